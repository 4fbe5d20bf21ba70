#pragma once
// Host event handlers that the host may set or clear from any thread while
// worker threads raise them, and the one routine that hands an event to the
// host.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/MainThread.h"
#include "platform/Sync.h"

namespace wodex {

// The calls in progress of one event, each with the generation of the handler
// it called (every replacement starts a new one). Each call holds it as well,
// so that a handler that frees the component holding the event ends cleanly.
class TEventCalls {
 public:
  struct TCall {
    uint64_t Generation = 0;
    std::thread::id Thread;
    TCall* Prev = nullptr;
    TCall* Next = nullptr;
  };

  std::mutex Lock;
  uint64_t Generation = 0;  // of the handler in force, under Lock

  // Counts ACall as running with the handler in force (Lock held).
  void Enter(TCall& ACall);
  void Leave(TCall& ACall);
  // Returns once no call of a generation before AGeneration runs, other than
  // the calling thread's own: those in the calling thread, and those of a
  // thread whose handed-over call the calling thread runs (a call of the
  // handler that replaces it through the main thread). On the main thread the
  // handed-over calls run meanwhile, as a call may wait for one. A call that
  // runs can wait for nothing else of the system's; the thread that replaces
  // a handler must not hold what the handler waits for.
  void WaitBefore(uint64_t AGeneration);

 private:
  bool Running(uint64_t AGeneration) const;

  std::condition_variable FEnded;
  TCall* FFirst = nullptr;
  int32_t FWaiters = 0;
};

// What a component does with all its events alike.
class TEventPropertyBase {
 public:
  TEventPropertyBase() = default;
  TEventPropertyBase(const TEventPropertyBase&) = delete;
  TEventPropertyBase& operator=(const TEventPropertyBase&) = delete;
  virtual ~TEventPropertyBase() = default;

  // Clears the handler at once: calls that begin afterwards find none.
  virtual void ClearWithoutWaiting() = 0;
  // Returns once the calls of the handlers replaced so far have returned
  // (other than the caller's own, see TEventCalls::WaitBefore).
  void WaitForReplaced() const;

 protected:
  const std::shared_ptr<TEventCalls> FCalls = std::make_shared<TEventCalls>();
};

// One handler of the host. Replacing or clearing it returns once the calls of
// the handler it replaced that were running have returned, except a call the
// replacement is made from; calls that begin meanwhile have the new handler.
template <typename F>
class TEventProperty : public TEventPropertyBase {
 public:
  using THandler = F;
  using TResult = typename F::result_type;

  // One call: takes the handler in force (none once it is cleared) and counts
  // as running until it goes.
  class TCall {
   public:
    explicit TCall(const TEventProperty& AEvent) {
      std::lock_guard<std::mutex> LLock(AEvent.FCalls->Lock);
      if (!AEvent.FHandler) return;
      FHandler = AEvent.FHandler;
      FCalls = AEvent.FCalls;
      FCalls->Enter(FEntry);
    }
    ~TCall() {
      if (FCalls) FCalls->Leave(FEntry);
    }
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;

    explicit operator bool() const { return static_cast<bool>(FHandler); }
    template <typename... A>
    TResult operator()(A&&... AArgs) const {
      return (*FHandler)(std::forward<A>(AArgs)...);
    }

   private:
    std::shared_ptr<const F> FHandler;
    std::shared_ptr<TEventCalls> FCalls;
    TEventCalls::TCall FEntry;
  };

  TEventProperty() = default;

  // Takes the handler in force for one call.
  TCall Enter() const { return TCall(*this); }
  // A copy of the handler in force (empty when none is set).
  F Get() const {
    std::lock_guard<std::mutex> LLock(FCalls->Lock);
    return FHandler ? *FHandler : F();
  }
  void Set(F AValue) {
    std::shared_ptr<const F> LHandler = AValue ? std::make_shared<const F>(std::move(AValue)) : nullptr;
    FCalls->WaitBefore(Replace(LHandler));
    // The handler replaced goes here, outside the lock: its captures may
    // raise or set events themselves when they go.
  }
  TEventProperty& operator=(F AValue) {
    Set(std::move(AValue));
    return *this;
  }
  explicit operator bool() const {
    std::lock_guard<std::mutex> LLock(FCalls->Lock);
    return static_cast<bool>(FHandler);
  }
  void ClearWithoutWaiting() override {
    std::shared_ptr<const F> LHandler;
    Replace(LHandler);
  }

  // Calls the handler in force with AArgs; without one, does nothing and
  // gives the result type's default.
  template <typename... A>
  TResult operator()(A&&... AArgs) const {
    const TCall LCall(*this);
    if (!LCall) return TResult();
    return LCall(std::forward<A>(AArgs)...);
  }

 private:
  // Puts AHandler in force and gives back the one replaced in it; the result
  // is the new generation.
  uint64_t Replace(std::shared_ptr<const F>& AHandler) {
    std::lock_guard<std::mutex> LLock(FCalls->Lock);
    FHandler.swap(AHandler);
    return ++FCalls->Generation;
  }

  std::shared_ptr<const F> FHandler;  // under FCalls->Lock
};

// Hands one event to the host: runs ACall in the main thread, the caller
// waiting for it, when AInMainThread (directly when the caller is the main
// thread), else in the calling thread. ALock (may be nullptr) is held around
// ACall only, where it runs, so that no thread holds it while waiting for the
// main thread. An exception of ACall reaches the caller, which contains it.
// ACall is taken as it is, so that a delivery in the raising thread makes no
// function object.
template <typename C>
void Deliver(bool AInMainThread, TCriticalSection* ALock, C&& ACall) {
  const auto LCall = [ALock, &ACall] {
    if (!ALock) {
      ACall();
      return;
    }
    std::lock_guard<TCriticalSection> LLock(*ALock);
    ACall();
  };
  if (AInMainThread)
    MainThreadCall(LCall);
  else
    LCall();
}

}  // namespace wodex
