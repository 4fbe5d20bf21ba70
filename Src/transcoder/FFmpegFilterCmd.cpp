// Filter commands: the hand-over to the graphs' thread and the commands
// themselves.
#include "transcoder/FFmpegFilterCmd.h"

#include <chrono>
#include <cinttypes>

#include "foundation/FFUtils.h"
#include "platform/MainThread.h"
#include "runtime/AVFilterStubs.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

// Lets a caller on any thread change running filter graphs while one thread at a time touches
// them. SendFilterCommand and QueueFilterCommand fill a command and pass it through
// RunFilterCommand to the queue's Run, which applies it in the calling thread or parks it until
// the graphs' thread takes it up in DoApplyPending; both ways end in ApplyFilterCommand. FLock
// guards the shared flags, and FChanged is signalled after a change that a waiter may depend on.
// Waits go through WaitLocked, which on the main thread gives up the lock and serves synchronized
// calls between two checks.
template <typename P>
void TFilterCommandQueue::WaitLocked(std::unique_lock<std::mutex>& ALock, P APred) {
  if (!IsMainThread() || !GEnabledSynchronize.load()) {
    FChanged.wait(ALock, APred);
    return;
  }
  // The graphs' thread may itself wait for the main thread (hooks, preview).
  while (!APred()) {
    ALock.unlock();
    CheckSynchronize(std::chrono::milliseconds(1));
    ALock.lock();
  }
}

bool TFilterCommandQueue::Run(TFilterCommand& ACmd, const TApply& AApply) {
  {
    std::unique_lock<std::mutex> LLock(FLock);
    // A call made inside the graphs' thread, say from a hook, is applied at once: parked, it would
    // wait for the very thread that is waiting.
    if (FBusy && std::this_thread::get_id() == FOwner) {
      LLock.unlock();
      return AApply(ACmd);
    }
    WaitLocked(LLock, [this] { return !FApplier; });
    if (FBusy) {
      ACmd.done = false;
      // Only the address of the caller's command is stored, so this call may not return before
      // `done` is set.
      FPending.push_back(&ACmd);
      FHasPending.store(true, std::memory_order_release);
      WaitLocked(LLock, [&ACmd] { return ACmd.done; });
      return ACmd.result;
    }
    FApplier = true;
  }
  bool LResult = false;
  try {
    LResult = AApply(ACmd);
  } catch (...) {
    // The flag must fall on a throw too, or Enter and later Run calls would wait for ever.
    std::lock_guard<std::mutex> LLock(FLock);
    FApplier = false;
    FChanged.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> LLock(FLock);
  FApplier = false;
  FChanged.notify_all();
  return LResult;
}

void TFilterCommandQueue::Enter() { Reacquire(1); }

// Adds ADepth levels when this thread already owns the graphs, else waits until there is neither
// an owner nor an applying caller. Passing back the 2 that Release returned makes two Leave calls
// necessary again.
void TFilterCommandQueue::Reacquire(int ADepth) {
  std::unique_lock<std::mutex> LLock(FLock);
  if (FBusy && FOwner == std::this_thread::get_id()) {
    FDepth += ADepth;
    return;
  }
  WaitLocked(LLock, [this] { return !FApplier && !FBusy; });
  FBusy = true;
  FDepth = ADepth;
  FOwner = std::this_thread::get_id();
}

void TFilterCommandQueue::DoApplyPending(const TApply& AApply) {
  for (;;) {
    TFilterCommand* LCmd;
    {
      std::lock_guard<std::mutex> LLock(FLock);
      if (FPending.empty()) {
        // Cleared under the same lock that Run holds to push, so a command added meanwhile cannot
        // lose its hint.
        FHasPending.store(false, std::memory_order_release);
        return;
      }
      LCmd = FPending.front();
      FPending.pop_front();
    }
    // Nothing thrown may escape before `done` is set, or the caller in Run would never wake.
    bool LResult = false;
    try {
      LResult = AApply(*LCmd);
    } catch (const std::exception& E) {
      LCmd->error = E.what();
    } catch (...) {
    }
    std::lock_guard<std::mutex> LLock(FLock);
    LCmd->result = LResult;
    LCmd->done = true;
    FChanged.notify_all();
  }
}

void TFilterCommandQueue::Leave(const TApply& AApply) {
  {
    std::lock_guard<std::mutex> LLock(FLock);
    if (!FBusy || FOwner != std::this_thread::get_id()) return;
    if (FDepth > 1) {
      FDepth--;
      return;
    }
  }
  Release(AApply);
}

int TFilterCommandQueue::Release(const TApply& AApply) {
  for (;;) {
    DoApplyPending(AApply);
    std::lock_guard<std::mutex> LLock(FLock);
    // A command may arrive between the drain and this lock; giving up the graphs now would leave
    // its caller waiting, so drain again.
    if (!FPending.empty()) continue;
    if (!FBusy || FOwner != std::this_thread::get_id()) return 0;
    const int LDepth = FDepth;
    FBusy = false;
    FDepth = 0;
    FOwner = std::thread::id();
    FChanged.notify_all();
    return LDepth;
  }
}

// ---------------------------------------------------------------------------

bool TCustomFFmpegOpt::ApplyFilterCommand(TFilterCommand& ACmd) {
  bool LResult = true;
  // Each configured graph gets the command. One failure makes the result false but does not stop
  // the loop, and `error` keeps the text of the last failure.
  for (int i = 0; i < nb_filtergraphs(); i++) {
    AVFilterGraph* graph = Ffiltergraphs[i]->graph.get();
    if (!graph) continue;
    const char* arg = ACmd.arg.empty() ? nullptr : ACmd.arg.c_str();
    if (!ACmd.queue) {
      char response[4096];
      response[0] = 0;
      const int ret =
          avfilter_graph_send_command(graph, ACmd.target.c_str(), ACmd.cmd.c_str(), arg, response, sizeof(response),
                                      ACmd.flags);
      if (ret < 0 || response[0])
        LogMsg(llInfo, Format("Command reply for stream %d: ret:%d response:%s", i, ret, response));
      if (ret < 0) {
        ACmd.error = print_error("avfilter_graph_send_command() failed for stream " + std::to_string(i), ret);
        LogMsg(llError, ACmd.error);
        LResult = false;
      }
    } else {
      const int ret =
          avfilter_graph_queue_command(graph, ACmd.target.c_str(), ACmd.cmd.c_str(), arg, ACmd.flags, ACmd.time);
      if (ret < 0) {
        ACmd.error = print_error("Queing command failed with error for stream #" + std::to_string(i), ret);
        LogMsg(llError, ACmd.error);
        LResult = false;
      }
    }
  }
  return LResult;
}

bool TCustomFFmpegOpt::RunFilterCommand(TFilterCommand& ACmd) {
  const bool LResult = FFilterCommands.Run(ACmd, [this](TFilterCommand& C) { return ApplyFilterCommand(C); });
  // The text is taken over in the calling thread, once the command is finished.
  if (!LResult && !ACmd.error.empty()) FLastErrMsg = ACmd.error;
  return LResult;
}

bool TCustomFFmpegOpt::SendFilterCommand(const std::string& ATarget, const std::string& ACmd,
                                         const std::string& AArg, int32_t AFlags) {
  LogMsg(llVerbose, Format("Sending filter command target:%s cmd:%s arg:%s flags:%d", ATarget.c_str(), ACmd.c_str(),
                           AArg.c_str(), AFlags));
  TFilterCommand LCmd;
  LCmd.target = ATarget;
  LCmd.cmd = ACmd;
  LCmd.arg = AArg;
  LCmd.flags = AFlags;
  return RunFilterCommand(LCmd);
}

bool TCustomFFmpegOpt::QueueFilterCommand(const std::string& ATarget, const std::string& ACmd,
                                          const std::string& AArg, int32_t AFlags, double ATime) {
  LogMsg(llVerbose, Format("Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d", ATarget.c_str(),
                           ACmd.c_str(), AArg.c_str(), ATime, AFlags));
  TFilterCommand LCmd;
  LCmd.target = ATarget;
  LCmd.cmd = ACmd;
  LCmd.arg = AArg;
  LCmd.flags = AFlags;
  LCmd.time = ATime;
  LCmd.queue = true;
  return RunFilterCommand(LCmd);
}

}  // namespace wodex
