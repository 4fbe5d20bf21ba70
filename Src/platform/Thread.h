#pragma once
// Thread helpers standing in for the class library's: thread ids, a worker
// thread with a terminate flag, and a list guarded by its own lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Sync.h"

namespace wodex {

// The kernel id of the calling thread (gettid).
uint32_t CurrentThreadId();

// The class library's thread priorities, as a host asks for them. A
// transcoding task keeps the value; the encoder's converter threads ask the
// system for a matching nice value, best effort.
enum TThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A worker thread: derive, implement Execute, call Start. The destructor of the
// derived class must call TerminateAndWait (or WaitFor) before its members go.
class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  // Asks Execute to end; it polls Terminated.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  // Waits until Execute has returned and joins the thread; false after
  // ATimeout milliseconds (INFINITE: no limit). Not from the thread itself.
  bool WaitFor(uint32_t ATimeout = INFINITE);
  void TerminateAndWait() {
    Terminate();
    WaitFor();
  }
  uint32_t ThreadID() const { return FThreadID; }
  // The thread's id once it runs (before Execute); a default id until then.
  std::thread::id Id() const { return FId.load(); }

 protected:
  virtual void Execute() = 0;

 private:
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<std::thread::id> FId{};
  TEvent FDone{true, false};
};

// A list guarded by its own lock: LockList gives the list and the lock.
template <typename T>
class TThreadList {
 public:
  class TLocked {
   public:
    explicit TLocked(TThreadList& AOwner) : FGuard(AOwner.FLock), FList(AOwner.FList) {}
    std::vector<T>& operator*() { return FList; }
    std::vector<T>* operator->() { return &FList; }

   private:
    std::unique_lock<std::recursive_mutex> FGuard;
    std::vector<T>& FList;
  };

  TLocked LockList() { return TLocked(*this); }
  void Add(const T& AItem) {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    FList.push_back(AItem);
  }
  void Remove(const T& AItem) {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    for (auto I = FList.begin(); I != FList.end(); ++I)
      if (*I == AItem) {
        FList.erase(I);
        break;
      }
  }
  void Clear() {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    FList.clear();
  }
  size_t Count() {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    return FList.size();
  }

 private:
  std::recursive_mutex FLock;
  std::vector<T> FList;
};

}  // namespace wodex
