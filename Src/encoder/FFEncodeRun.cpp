// Running an encoder's tasks: start, pause, resume, stop, the count of ended
// tasks with the all-done report, the delivery of termination reports, and
// the dispatchers that hand the tasks' events to the host.
#include <chrono>
#include <exception>
#include <utility>

#include "encoder/FFEncodeTask.h"
#include "foundation/FFLog.h"
#include "platform/Graphics.h"
#include "platform/Thread.h"

namespace wodex {

// ---------------------------------------------------------------------------
// Delivery of termination reports

TDoTerminateThread::TDoTerminateThread(TCustomEncoder& AEncoder) : FShared(std::make_shared<TShared>()) {
  FShared->Encoder.store(&AEncoder);
}

TDoTerminateThread::~TDoTerminateThread() {
  if (Delivering()) {
    // A handler frees the encoder: the thread that waits for it delivers
    // nothing more and ends after it.
    {
      std::lock_guard<std::mutex> LLock(FShared->Lock);
      FShared->Encoder.store(nullptr);
      FShared->Quit = true;
    }
    FShared->Changed.notify_all();
    if (FThread.joinable()) FThread.detach();
    return;
  }
  WaitIdle();
  {
    std::lock_guard<std::mutex> LLock(FShared->Lock);
    FShared->Quit = true;
  }
  FShared->Changed.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TDoTerminateThread::Queue(const TTerminateInfo& AInfo, uint64_t ATaskSerial, bool ATriggerEventInMainThread) {
  {
    std::lock_guard<std::mutex> LLock(FShared->Lock);
    FShared->Items.push_back(TItem{AInfo, ATaskSerial, ATriggerEventInMainThread});
    FShared->Pending++;
    if (!FThread.joinable()) FThread = std::thread([LShared = FShared] { Execute(LShared); });
  }
  FShared->Changed.notify_all();
}

int32_t TDoTerminateThread::Pending() {
  std::lock_guard<std::mutex> LLock(FShared->Lock);
  return FShared->Pending;
}

bool TDoTerminateThread::Delivering() const { return FShared->HandlerThread.load() == CurrentThreadId(); }

void TDoTerminateThread::WaitIdle() {
  const bool LMain = IsMainThread();
  std::unique_lock<std::mutex> LLock(FShared->Lock);
  while (FShared->Pending > 0) {
    if (LMain) {
      // A delivery may be waiting for the main thread.
      LLock.unlock();
      CheckSynchronize(std::chrono::milliseconds(10));
      MyProcessMessages();
      LLock.lock();
    } else {
      FShared->Changed.wait(LLock, [this] { return FShared->Pending == 0; });
    }
  }
}

void TDoTerminateThread::Execute(const std::shared_ptr<TShared>& AShared) {
  std::unique_lock<std::mutex> LLock(AShared->Lock);
  for (;;) {
    AShared->Changed.wait(LLock, [&] { return AShared->Quit || !AShared->Items.empty(); });
    // Once the encoder is gone, what is left has no one to go to.
    if (AShared->Items.empty() || !AShared->Encoder.load()) return;
    const TItem LItem = std::move(AShared->Items.front());
    AShared->Items.pop_front();
    LLock.unlock();
    DeliverItem(AShared, LItem);
    LLock.lock();
    AShared->Pending--;
    AShared->Changed.notify_all();
  }
}

void TDoTerminateThread::DeliverItem(const std::shared_ptr<TShared>& AShared, const TItem& AItem) {
  TCustomEncoder* const LEncoder = AShared->Encoder.load();
  if (!LEncoder->FDestroying) {
    // The handler in force now: one replaced since the report was queued
    // is not called any more.
    auto LCall = [&] {
      AShared->HandlerThread.store(CurrentThreadId());
      try {
        LEncoder->FOnTerminate(LEncoder, AItem.Info);
      } catch (...) {
        AShared->HandlerThread.store(0);
        throw;
      }
      AShared->HandlerThread.store(0);
    };
    try {
      Deliver(AItem.TriggerEventInMainThread, nullptr, LCall);
    } catch (const std::exception& E) {
      ZEDavavi()->Log(AShared->Encoder.load(), llError, Format("Error occurs OnTerminate: %s", E.what()));
    } catch (...) {
      ZEDavavi()->Log(AShared->Encoder.load(), llError, "Error occurs OnTerminate: unknown exception");
    }
  }
  // The handler may have freed the encoder.
  TCustomEncoder* const LStill = AShared->Encoder.load();
  if (LStill && AItem.Info.TaskIndex >= 0 && AItem.TaskSerial && LStill->AutoReleaseTask())
    LStill->FTasks->List.Release(AItem.TaskSerial);
}

// ---------------------------------------------------------------------------
// Running

void TCustomEncoder::Start(int32_t AThreadCount) {
  CheckWorking("StartTask");
  {
    std::lock_guard<TCriticalSection> LLock(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = FTasks->List.GetCount();
    // Only live tasks end: a slot freed before the run is passed over.
    FRunTasks = FTasks->List.LiveCount();
    FTerminated = false;
    FThreadMode = AThreadCount > 0;
    FWorking = true;
    FPaused = false;
    FAllDoneDeferred = false;
    FStopping = false;
    FCallerRunThread = FThreadMode ? 0 : CurrentThreadId();
  }
  // A task that cannot start ends as failed and the run goes on; its
  // exception reaches the caller once the tasks of this call are started.
  std::exception_ptr LStartError;
  for (;;) {
    {
      std::lock_guard<TCriticalSection> LLock(FTerminateLock);
      if (FPendingTasks <= 0) break;
    }
    try {
      StartNext(true);
    } catch (...) {
      if (!LStartError) LStartError = std::current_exception();
    }
    if (FThreadMode && --AThreadCount == 0) break;
  }
  bool LAllDone;
  {
    std::lock_guard<TCriticalSection> LLock(FTerminateLock);
    // Nothing to run at all: the run is over at once.
    if (FPendingTasks <= 0 && FCompleteTasks >= FRunTasks) DoTasksTerminated();
    FCallerRunThread = 0;
    LAllDone = std::exchange(FAllDoneDeferred, false);
  }
  if (LAllDone) RaiseTerminate(TTerminateInfo{-1, true, false, std::string()}, 0);
  if (LStartError) std::rethrow_exception(LStartError);
}

void TCustomEncoder::StartNext(bool ARaise) {
  std::unique_lock<TCriticalSection> LLock(FTerminateLock);
  TFFmpeg* LTask = nullptr;
  while (FPendingTasks > 0 && !LTask) {
    FPendingTasks--;
    const int32_t LIndex = FCurrentTask++;
    if (LIndex < FTasks->List.GetCount()) LTask = FTasks->List.Get(LIndex);
  }
  if (!LTask) return;
  const bool LThreadMode = FThreadMode;
  // Without threads the whole task runs inside this call, ending included.
  if (!LThreadMode) LLock.unlock();
  if (!LThreadMode && FStopping) {
    LTask->TerminateUnstarted();
    return;
  }
  try {
    LTask->StartTask(LThreadMode, FThreadPriority);
    if (LThreadMode && FPaused) LTask->Pause();
  } catch (...) {
    if (ARaise) throw;
  }
}

void TCustomEncoder::Pause() {
  if (!FWorking || FPaused) return;
  FPaused = true;
  FTasks->List.Pause();
}

void TCustomEncoder::Resume() {
  if (!FWorking || !FPaused) return;
  FPaused = false;
  FTasks->List.Resume();
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  bool LCallerRun;
  {
    std::lock_guard<TCriticalSection> LLock(FTerminateLock);
    // A run in the caller's thread (Stop comes from one of its handlers, or
    // from another thread) goes on to report each task that did not run, in
    // index order and in its own thread.
    LCallerRun = FWorking && !FThreadMode && FCallerRunThread != 0;
    if (LCallerRun)
      FStopping = true;
    else
      FPendingTasks = 0;
  }
  if (!FWorking) return;
  if (LCallerRun) {
    FTasks->List.StopRunning(AWaitForStop);
    return;
  }
  // Every task still passes through DoTerminate: a running one stops, one
  // that never ran is terminated, so the run ends with its all-done report.
  FTasks->List.Stop(AWaitForStop);
}

// ---------------------------------------------------------------------------
// Termination

void TCustomEncoder::RaiseTerminate(const TTerminateInfo& AInfo, uint64_t ATaskSerial) {
  // Nothing reaches the host once the destructor has begun.
  if (FDestroying || !FOnTerminate) return;
  if (FThreadMode || !FWorking) {
    FTasks->Deliveries.Queue(AInfo, ATaskSerial, FTriggerEventInMainThread);
    return;
  }
  // A run without threads raises at once in the current thread; a failing
  // handler must not keep the run from being counted.
  try {
    FOnTerminate(this, AInfo);
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llError, Format("Error occurs OnTerminate: %s", E.what()));
  } catch (...) {
    ZEDavavi()->Log(this, llError, "Error occurs OnTerminate: unknown exception");
  }
}

void TCustomEncoder::DoTerminate(TObject* Sender) {
  std::lock_guard<TCriticalSection> LLock(FTerminateLock);
  if (!Sender) {
    DoTasksTerminated();
    return;
  }
  auto* LTask = dynamic_cast<TFFmpeg*>(Sender);
  if (!LTask || LTask->FCounted) return;
  LTask->FCounted = true;
  // A task that left the list is counted, never reported.
  const int32_t LIndex = FTasks->List.IndexOf(LTask);
  if (LIndex >= 0)
    RaiseTerminate(TTerminateInfo{LIndex, LTask->Finished(), LTask->FatalException(), LTask->FatalMessage()},
                   LTask->FSerial);
  if (FWorking) CountTerminated();
}

void TCustomEncoder::TaskFreed(TFFmpeg* ATask) {
  // A task of the run freed before its end ends the run's wait for it.
  std::lock_guard<TCriticalSection> LLock(FTerminateLock);
  if (ATask->FCounted || !FWorking) return;
  ATask->FCounted = true;
  CountTerminated();
}

void TCustomEncoder::CountTerminated() {
  FCompleteTasks++;
  if (FPendingTasks > 0 && FThreadMode) StartNext(false);
  if (FPendingTasks <= 0 && FCompleteTasks >= FRunTasks) DoTasksTerminated();
}

void TCustomEncoder::DoTasksTerminated() {
  if (FTerminated) return;
  FTerminated = true;
  if (!FThreadMode && FWorking && FCallerRunThread == CurrentThreadId()) {
    // Start raises it after its loop, when no task is inside its run.
    FAllDoneDeferred = true;
    return;
  }
  RaiseTerminate(TTerminateInfo{-1, true, false, std::string()}, 0);
}

// ---------------------------------------------------------------------------
// Event dispatchers

int32_t TCustomEncoder::IndexOfSender(const TObject* Sender) const { return FTasks->List.IndexOf(Sender); }

template <typename F, typename R>
void TCustomEncoder::RaiseHook(const TEventProperty<F>& AEvent, const TObject* Sender, R&& ARaise) {
  if (FDestroying || !AEvent) return;
  const int32_t LIndex = IndexOfSender(Sender);
  if (LIndex >= 0) ARaise(LIndex);
}

void TCustomEncoder::DoInputAudioHook(TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize,
                                      int32_t ASampleRate, int32_t AChannels, AVSampleFormat ASampleFormat) {
  RaiseHook(FOnInputAudioHook, Sender, [&](int32_t AIndex) {
    Deliver(false, &FAudioHookLock,
            [&] { FOnInputAudioHook(this, AIndex, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat); });
  });
}

void TCustomEncoder::DoOutputAudioHook(TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize,
                                       int32_t ASampleRate, int32_t AChannels, AVSampleFormat ASampleFormat) {
  RaiseHook(FOnOutputAudioHook, Sender, [&](int32_t AIndex) {
    Deliver(false, &FAudioHookLock,
            [&] { FOnOutputAudioHook(this, AIndex, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat); });
  });
}

namespace {

void RaiseVideoHook(TObject* AEncoder, const TEventProperty<TEncVideoHookEvent>& AEvent, TCriticalSection& ALock,
                    int32_t AIndex, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS, bool& AUpdate,
                    bool& AStopHook) {
  THookInfo LInfo{AIndex, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
  Deliver(false, &ALock, [&] {
    ABitmap->Canvas().Lock();
    try {
      AEvent(AEncoder, &LInfo);
    } catch (...) {
      ABitmap->Canvas().Unlock();
      throw;
    }
    ABitmap->Canvas().Unlock();
  });
  AUpdate = LInfo.Update;
  AStopHook = LInfo.StopHook;
}

void RaiseFrameHook(TObject* AEncoder, const TEventProperty<TEncFrameHookEvent>& AEvent, TCriticalSection& ALock,
                    int32_t AIndex, AVFrame* APicture, AVPixelFormat APixFmt, int32_t AFrameNumber, int32_t AWidth,
                    int32_t AHeight, int64_t APTS) {
  // The task's own planes: what the host draws flows on.
  TAVPicture LPicture;
  for (int I = 0; I < AV_NUM_DATA_POINTERS; ++I) {
    LPicture.data[I] = APicture->data[I];
    LPicture.linesize[I] = APicture->linesize[I];
  }
  TFrameHookInfo LInfo{AIndex, AFrameNumber, &LPicture, APixFmt, AWidth, AHeight, APTS};
  Deliver(false, &ALock, [&] { AEvent(AEncoder, &LInfo); });
}

}  // namespace

void TCustomEncoder::DoInputVideoHook(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
  RaiseHook(FOnInputVideoHook, Sender, [&](int32_t AIndex) {
    RaiseVideoHook(this, FOnInputVideoHook, FVideoHookLock, AIndex, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
  });
}

void TCustomEncoder::DoOutputVideoHook(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook) {
  RaiseHook(FOnOutputVideoHook, Sender, [&](int32_t AIndex) {
    RaiseVideoHook(this, FOnOutputVideoHook, FVideoHookLock, AIndex, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
  });
}

void TCustomEncoder::DoInputFrameHook(TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                      int32_t AFrameNumber, int32_t AWidth, int32_t AHeight, int64_t APTS) {
  RaiseHook(FOnInputFrameHook, Sender, [&](int32_t AIndex) {
    RaiseFrameHook(this, FOnInputFrameHook, FFrameHookLock, AIndex, APicture, APixFmt, AFrameNumber, AWidth, AHeight,
                   APTS);
  });
}

void TCustomEncoder::DoOutputFrameHook(TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                       int32_t AFrameNumber, int32_t AWidth, int32_t AHeight, int64_t APTS) {
  RaiseHook(FOnOutputFrameHook, Sender, [&](int32_t AIndex) {
    RaiseFrameHook(this, FOnOutputFrameHook, FFrameHookLock, AIndex, APicture, APixFmt, AFrameNumber, AWidth, AHeight,
                   APTS);
  });
}

void TCustomEncoder::DoPreviewBitmap(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS) {
  RaiseHook(FOnPreviewBitmap, Sender, [&](int32_t AIndex) {
    const TPreviewInfo LInfo{AIndex, ABitmap, AFrameNumber, APTS};
    Deliver(FTriggerEventInMainThread, &FPreviewLock, [&] { FOnPreviewBitmap(this, LInfo); });
  });
}

void TCustomEncoder::DoProgress(TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS,
                                float AQuality, float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
  RaiseHook(FOnProgress, Sender, [&](int32_t AIndex) {
    TProgressInfo LInfo{AIndex,   AFileIndex,   AFrameNumber,     AFPS,          AQuality,
                        ABitRate, ACurrentSize, ACurrentDuration, ATotalDuration};
    Deliver(FTriggerEventInMainThread, &FProgressLock, [&] { FOnProgress(this, &LInfo); });
  });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TObject* Sender, AVFormatContext* AFormatContext) {
  if (FDestroying || !FOnBeforeFindStreamInfo) return;
  // The only event whose sender is the task.
  Deliver(FTriggerEventInMainThread, &FFindStreamLock, [&] { FOnBeforeFindStreamInfo(Sender, AFormatContext); });
}

}  // namespace wodex
