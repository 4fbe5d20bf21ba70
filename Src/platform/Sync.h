#pragma once
// Locks and events standing in for the class library's.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wodex {

// Re-entrant lock, as the class library's critical section is.
class TCriticalSection {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // BasicLockable, so that std::lock_guard / std::unique_lock work on it.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Event object with manual or automatic reset.
class TEvent {
 public:
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FSignaled(AInitialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent() {
    {
      std::lock_guard<std::mutex> LLock(FMutex);
      FSignaled = true;
    }
    if (FManualReset)
      FCond.notify_all();
    else
      FCond.notify_one();
  }
  void ResetEvent() {
    std::lock_guard<std::mutex> LLock(FMutex);
    FSignaled = false;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> LLock(FMutex);
    return FSignaled;
  }
  // Waits at most ATimeout milliseconds (INFINITE: no limit). An automatic-reset
  // event is reset by the wait that sees it signaled.
  TWaitResult WaitFor(uint32_t ATimeout = INFINITE) {
    std::unique_lock<std::mutex> LLock(FMutex);
    if (ATimeout == INFINITE) {
      FCond.wait(LLock, [this] { return FSignaled; });
    } else if (!FCond.wait_for(LLock, std::chrono::milliseconds(ATimeout), [this] { return FSignaled; })) {
      return TWaitResult::wrTimeout;
    }
    if (!FManualReset) FSignaled = false;
    return TWaitResult::wrSignaled;
  }

 private:
  const bool FManualReset;
  bool FSignaled;
  std::mutex FMutex;
  std::condition_variable FCond;
};

}  // namespace wodex
