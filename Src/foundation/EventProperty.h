#pragma once
// Host event handlers that the host may set or clear from any thread while
// worker threads raise them, and the one routine that hands an event to the
// host.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/MainThread.h"
#include "platform/Sync.h"

namespace wodex {

// One handler of the host. A raiser takes a reference to the handler in force
// (Handler, or the call operator), so that replacing or clearing it never
// pulls a handler out from under a call in progress, and a handler that frees
// the component that holds it does not free itself.
template <typename F>
class TEventProperty {
 public:
  using THandler = F;

  TEventProperty() = default;
  TEventProperty(const TEventProperty&) = delete;
  TEventProperty& operator=(const TEventProperty&) = delete;

  // The handler in force; nullptr when none is set.
  std::shared_ptr<const F> Handler() const {
    std::lock_guard<std::mutex> LLock(FLock);
    return FHandler;
  }
  // A copy of the handler in force (empty when none is set).
  F Get() const {
    const std::shared_ptr<const F> LHandler = Handler();
    return LHandler ? *LHandler : F();
  }
  void Set(F AValue) {
    std::shared_ptr<const F> LNew = AValue ? std::make_shared<const F>(std::move(AValue)) : nullptr;
    {
      std::lock_guard<std::mutex> LLock(FLock);
      FHandler.swap(LNew);
    }
    // The handler replaced goes here, outside the lock: its captures may
    // raise or set events themselves when they go.
  }
  TEventProperty& operator=(F AValue) {
    Set(std::move(AValue));
    return *this;
  }
  explicit operator bool() const { return static_cast<bool>(Handler()); }

  // Calls the handler in force with AArgs; without one, does nothing and
  // gives the result type's default.
  template <typename... A>
  typename F::result_type operator()(A&&... AArgs) const {
    const std::shared_ptr<const F> LHandler = Handler();
    if (!LHandler) return typename F::result_type();
    return (*LHandler)(std::forward<A>(AArgs)...);
  }

 private:
  mutable std::mutex FLock;
  std::shared_ptr<const F> FHandler;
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
