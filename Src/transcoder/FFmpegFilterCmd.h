#pragma once
// Filter commands of a running task. FFmpeg's filter graphs may be touched by
// one thread at a time, so a command from the owner is handed to the thread
// that runs the graphs, applied there between two steps, and its result handed
// back. While no thread runs them, the caller applies the command itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wodex {

struct TFilterCommand {
  std::string target;
  std::string cmd;
  std::string arg;
  int32_t flags = 0;
  double time = 0;     // seconds, for a queued command
  bool queue = false;  // queue for `time` instead of sending now
  // Filled in by whoever applies it.
  bool result = false;
  std::string error;
  bool done = false;
};

class TFilterCommandQueue {
 public:
  // Applies a command to the graphs and returns its result.
  using TApply = std::function<bool(TFilterCommand& ACmd)>;

  // Owner's side: the command runs on the graphs' thread while one is inside
  // Enter/Leave, else in this thread; returns its result. On the main thread
  // the main-thread queue is served while waiting.
  bool Run(TFilterCommand& ACmd, const TApply& AApply);

  // The graphs' thread: from Enter to Leave it alone touches the graphs and
  // applies handed-over commands at ApplyPending. Enter/Leave pairs nest.
  void Enter();
  void ApplyPending(const TApply& AApply) {
    if (FHasPending.load(std::memory_order_acquire)) DoApplyPending(AApply);
  }
  void Leave(const TApply& AApply);
  // Leaves all nested levels for a while (a pause) and enters them again.
  int Release(const TApply& AApply);
  void Reacquire(int ADepth);

 private:
  void DoApplyPending(const TApply& AApply);
  template <typename P>
  void WaitLocked(std::unique_lock<std::mutex>& ALock, P APred);

  // Guards every field below but FHasPending (a hint read without it) and the
  // commands in FPending, up to their `done`: the applying thread reads a
  // command's fields after taking it from FPending and writes its result before
  // setting `done` under the lock; the owner reads the result after seeing
  // `done`. Not held while a command is applied or the main thread is served.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TFilterCommand*> FPending;
  std::atomic<bool> FHasPending{false};
  bool FBusy = false;     // a thread runs the graphs
  int FDepth = 0;         // its nested Enter calls
  bool FApplier = false;  // a caller applies a command itself
  std::thread::id FOwner;
};

}  // namespace wodex
