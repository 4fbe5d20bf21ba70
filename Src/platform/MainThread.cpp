/*
 * Worker threads append a call to one shared queue and sleep until it is marked done; the main
 * thread takes calls off the front, runs them with the lock released and wakes the callers. The
 * queue mutex guards the calls, their Done flags and both host hooks. An exception travels back
 * inside the queued call and is raised again in the worker. A handed-over call finishes only if
 * the main thread keeps calling CheckSynchronize, directly or through PumpMainThread or
 * WaitInMainThread.
 */
#include "platform/MainThread.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Thread.h"

namespace wodex {

std::atomic<bool> GEnabledSynchronize{true};

namespace {

struct TQueuedCall {
  std::function<void()> Proc;
  std::thread::id Caller;
  std::exception_ptr Error;
  bool Done = false;
};

// The handed-over calls the main thread runs, innermost first.
struct TRunningFor {
  std::thread::id Caller;
  const TRunningFor* Outer;
};
thread_local const TRunningFor* GRunningFor = nullptr;

struct TMainQueue {
  std::mutex Mutex;
  std::condition_variable Queued;  // main thread waits for work
  std::condition_variable Ran;     // workers wait for their call
  std::deque<std::shared_ptr<TQueuedCall>> Calls;
  std::function<void()> Wake;
  std::function<void()> Pump;
};

TMainQueue& Queue() {
  static TMainQueue* LQueue = new TMainQueue();  // lives until exit, used by late threads
  return *LQueue;
}

// On Linux the first thread's kernel id equals the process id, so IsMainThread works before
// SetMainThread was ever called.
std::atomic<pid_t> GMainTid{static_cast<pid_t>(getpid())};

pid_t CurrentTid() { return static_cast<pid_t>(CurrentThreadId()); }

}  // namespace

void SetMainThread() { GMainTid.store(CurrentTid()); }

bool IsMainThread() { return CurrentTid() == GMainTid.load(); }

void MainThreadCall(const std::function<void()>& AProc) {
  if (!GEnabledSynchronize.load() || IsMainThread()) {
    AProc();
    return;
  }
  auto LCall = std::make_shared<TQueuedCall>();
  LCall->Proc = AProc;
  LCall->Caller = std::this_thread::get_id();
  TMainQueue& LQueue = Queue();
  std::function<void()> LWake;
  {
    std::lock_guard<std::mutex> LLock(LQueue.Mutex);
    LQueue.Calls.push_back(LCall);
    // The hook is copied under the lock and called after it, so it may itself queue work or
    // replace the hook without deadlock.
    LWake = LQueue.Wake;
  }
  LQueue.Queued.notify_all();
  if (LWake) LWake();
  {
    std::unique_lock<std::mutex> LLock(LQueue.Mutex);
    LQueue.Ran.wait(LLock, [&] { return LCall->Done; });
  }
  if (LCall->Error) std::rethrow_exception(LCall->Error);
}

bool RunsFor(std::thread::id AThread) {
  if (AThread == std::this_thread::get_id()) return true;
  // If A's call pumps the queue and so runs B's call, the chain is B, then A, and both match while
  // B's call runs.
  for (const TRunningFor* F = GRunningFor; F; F = F->Outer)
    if (F->Caller == AThread) return true;
  return false;
}

bool CheckSynchronize(std::chrono::milliseconds AWait) {
  if (!IsMainThread()) return false;
  TMainQueue& LQueue = Queue();
  bool LAny = false;
  std::unique_lock<std::mutex> LLock(LQueue.Mutex);
  if (LQueue.Calls.empty() && AWait.count() > 0)
    LQueue.Queued.wait_for(LLock, AWait, [&] { return !LQueue.Calls.empty(); });
  while (!LQueue.Calls.empty()) {
    std::shared_ptr<TQueuedCall> LCall = LQueue.Calls.front();
    LQueue.Calls.pop_front();
    LLock.unlock();
    // The chain node lives on this stack frame, so GRunningFor must be set back to Outer before
    // the loop goes on, also after an exception.
    const TRunningFor LFor{LCall->Caller, GRunningFor};
    GRunningFor = &LFor;
    try {
      LCall->Proc();
    } catch (...) {
      LCall->Error = std::current_exception();
    }
    GRunningFor = LFor.Outer;
    LAny = true;
    LLock.lock();
    // Done is set under the mutex and after Error, so the waiting caller can't miss the wake-up
    // and sees the exception.
    LCall->Done = true;
    LQueue.Ran.notify_all();
  }
  return LAny;
}

void SetWakeMainThread(std::function<void()> AWake) {
  std::lock_guard<std::mutex> LLock(Queue().Mutex);
  Queue().Wake = std::move(AWake);
}

void SetMessagePump(std::function<void()> APump) {
  std::lock_guard<std::mutex> LLock(Queue().Mutex);
  Queue().Pump = std::move(APump);
}

void PumpMainThread() {
  CheckSynchronize();
  std::function<void()> LPump;
  {
    std::lock_guard<std::mutex> LLock(Queue().Mutex);
    LPump = Queue().Pump;
  }
  if (LPump && IsMainThread()) LPump();
}

bool WaitInMainThread(const std::function<bool()>& APredicate, std::chrono::milliseconds ASlice,
                      std::chrono::milliseconds ALimit) {
  const auto LDeadline = std::chrono::steady_clock::now() + ALimit;
  const bool LMain = IsMainThread();
  while (!APredicate()) {
    // One last check, so a predicate that came true during the final slice still counts.
    if (std::chrono::steady_clock::now() >= LDeadline) return APredicate();
    if (LMain) {
      PumpMainThread();
      // Unlike a plain sleep, this wait ends early when a call is queued.
      CheckSynchronize(ASlice);
    } else {
      std::this_thread::sleep_for(ASlice);
    }
  }
  return true;
}

}  // namespace wodex
