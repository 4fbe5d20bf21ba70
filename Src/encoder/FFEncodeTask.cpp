// The encoder's tasks and their list.
#include <sys/resource.h>

#include <atomic>
#include <utility>

#include "encoder/FFEncodeTask.h"
#include "foundation/LiveRegistry.h"

namespace wodex {

namespace {

std::atomic<uint64_t> GNextSerial{1};

// The nice value of a converter thread priority.
int NiceOf(TThreadPriority APriority) {
  switch (APriority) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
  }
  return 0;
}

// Grows AList to hold Index and gives that slot.
template <typename T>
std::unique_ptr<T>& SlotOf(std::vector<std::unique_ptr<T>>& AList, int32_t Index) {
  if (Index < 0) throw EListError(Format("List index out of bounds (%d)", Index));
  if (AList.size() <= static_cast<size_t>(Index)) AList.resize(static_cast<size_t>(Index) + 1);
  return AList[static_cast<size_t>(Index)];
}

// The record of that slot, made (reset) when there is none.
template <typename T>
std::unique_ptr<T>& RecordOf(std::vector<std::unique_ptr<T>>& AList, int32_t Index) {
  std::unique_ptr<T>& LSlot = SlotOf(AList, Index);
  if (!LSlot) LSlot = std::make_unique<T>();
  return LSlot;
}

// Resets the record of that slot when there is one; makes none.
template <typename T>
void ResetRecord(std::vector<std::unique_ptr<T>>& AList, int32_t Index) {
  std::unique_ptr<T>& LSlot = SlotOf(AList, Index);
  if (LSlot) *LSlot = T();
}

}  // namespace

// ---------------------------------------------------------------------------
// TFFmpeg

TFFmpeg::TFFmpeg() : FSerial(GNextSerial.fetch_add(1)) { LiveRegistry<TFFmpeg>::Add(this); }

TFFmpeg::~TFFmpeg() {
  // Leave the list first, so that no broadcast and no count of the encoder
  // reaches a task being freed; a broadcast that pinned the task is waited for.
  TNotifyEvent LOnDestroy = std::move(FOnDestroy);
  FOnDestroy = nullptr;
  if (LOnDestroy) {
    try {
      LOnDestroy(this);
    } catch (...) {
    }
  }
  LiveRegistry<TFFmpeg>::Remove(this);
  // The run calls this object's overrides and events: it ends before any
  // member goes.
  StopAndJoin();
  OnInputAudioHook = nullptr;
  OnOutputAudioHook = nullptr;
  OnInputVideoHook = nullptr;
  OnOutputVideoHook = nullptr;
  OnInputFrameHook = nullptr;
  OnOutputFrameHook = nullptr;
  FOnPreviewBitmap = nullptr;
  FOnProgress = nullptr;
  FOnTerminate = nullptr;
  FDecoders.clear();
  FInputOptions.clear();
  FOutputOptions.clear();
}

TFFDecoder* TFFmpeg::GetDecoder(int32_t Index) {
  std::unique_ptr<TFFDecoder>& LView = SlotOf(FDecoders, Index);
  if (!LView) LView = std::make_unique<TFFDecoder>();
  // The engine frees its inputs at the end of the run: the view never keeps a
  // context the task no longer holds.
  AVFormatContext* LContext = Get_input_files(Index);
  if (LView->FileHandle() != LContext) LView->SetFileHandle(LContext);
  return LView.get();
}

TInputOptions TFFmpeg::GetInputOptions(int32_t Index) { return *RecordOf(FInputOptions, Index); }

void TFFmpeg::SetInputOptions(int32_t Index, const TInputOptions& AOptions) {
  *RecordOf(FInputOptions, Index) = AOptions;
}

void TFFmpeg::ClearInputOptions(int32_t Index) { ResetRecord(FInputOptions, Index); }

TOutputOptions TFFmpeg::GetOutputOptions(int32_t Index) { return *RecordOf(FOutputOptions, Index); }

void TFFmpeg::SetOutputOptions(int32_t Index, const TOutputOptions& AOptions) {
  *RecordOf(FOutputOptions, Index) = AOptions;
}

void TFFmpeg::ClearOutputOptions(int32_t Index) { ResetRecord(FOutputOptions, Index); }

void TFFmpeg::StartTask(bool AUseThread, TThreadPriority APriority) {
  FUseThread = AUseThread;
  try {
    if (nb_output_files() == 0 && !FOutputError.empty()) {
      Finalize();
      throw FFmpegException(FOutputError);
    }
    StartConvert(AUseThread, APriority);
  } catch (const std::exception& E) {
    // A task that cannot start ends like a failed one.
    SetFatal(E.what());
    DoTerminate();
    throw;
  }
}

void TFFmpeg::TerminateUnstarted() {
  if (!Terminated()) DoTerminate();
}

void TFFmpeg::DoConvert() {
  // Best effort: raising the priority needs a privilege the process may lack.
  if (FUseThread && FPriority != tpNormal) setpriority(PRIO_PROCESS, ThreadID(), NiceOf(FPriority));
  TCustomFFmpeg::DoConvert();
}

// ---------------------------------------------------------------------------
// TFFmpegList

TFFmpegList::~TFFmpegList() { Clear(); }

void TFFmpegList::CheckIndex(int32_t Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FList.size())
    throw EListError(Format("List index out of bounds (%d)", Index));
}

int32_t TFFmpegList::Add(std::unique_ptr<TFFmpeg> AFFmpeg) {
  AFFmpeg->FOnDestroy = [this](TObject* Sender) { FFmpegToBeFree(Sender); };
  std::lock_guard<std::mutex> LLock(FLock);
  FList.push_back(std::move(AFFmpeg));
  return static_cast<int32_t>(FList.size()) - 1;
}

void TFFmpegList::FFmpegToBeFree(TObject* Sender) {
  TFFmpeg* LTask = nullptr;
  {
    std::lock_guard<std::mutex> LLock(FLock);
    for (std::unique_ptr<TFFmpeg>& LSlot : FList) {
      if (LSlot && LSlot.get() == Sender) {
        // The task is being freed by whoever deleted it: the slot only lets go.
        LTask = LSlot.release();
        break;
      }
    }
  }
  if (LTask && OnTaskFreed) OnTaskFreed(LTask);
}

std::unique_ptr<TFFmpeg> TFFmpegList::Take(int32_t Index) {
  std::lock_guard<std::mutex> LLock(FLock);
  if (Index < 0 || static_cast<size_t>(Index) >= FList.size()) return nullptr;
  return std::move(FList[static_cast<size_t>(Index)]);
}

void TFFmpegList::Clear() {
  // One slot at a time, freed outside the lock: freeing waits for the task,
  // whose own events look up the list meanwhile.
  for (int32_t I = 0; I < GetCount(); ++I) Take(I).reset();
  // A task put in meanwhile is freed outside the lock too: its destructor
  // looks the list up.
  std::vector<std::unique_ptr<TFFmpeg>> LLeft;
  {
    std::lock_guard<std::mutex> LLock(FLock);
    LLeft.swap(FList);
  }
}

void TFFmpegList::Delete(int32_t Index) {
  std::unique_ptr<TFFmpeg> LTask;
  {
    std::lock_guard<std::mutex> LLock(FLock);
    CheckIndex(Index);
    LTask = std::move(FList[static_cast<size_t>(Index)]);
    FList.erase(FList.begin() + Index);
  }
}

int32_t TFFmpegList::Remove(TFFmpeg* AFFmpeg) {
  const int32_t LIndex = IndexOf(AFFmpeg);
  if (LIndex >= 0) Delete(LIndex);
  return LIndex;
}

void TFFmpegList::Release(uint64_t ASerial) {
  std::unique_ptr<TFFmpeg> LTask;
  {
    std::lock_guard<std::mutex> LLock(FLock);
    for (std::unique_ptr<TFFmpeg>& LSlot : FList) {
      if (LSlot && LSlot->FSerial == ASerial) {
        LTask = std::move(LSlot);
        break;
      }
    }
  }
}

void TFFmpegList::Exchange(int32_t Index1, int32_t Index2) {
  std::lock_guard<std::mutex> LLock(FLock);
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
}

TFFmpeg* TFFmpegList::First() const { return Get(0); }

TFFmpeg* TFFmpegList::Last() const { return Get(GetCount() - 1); }

TFFmpeg* TFFmpegList::Get(int32_t Index) const {
  std::lock_guard<std::mutex> LLock(FLock);
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)].get();
}

int32_t TFFmpegList::IndexOf(const TObject* AFFmpeg) const {
  if (!AFFmpeg) return -1;
  std::lock_guard<std::mutex> LLock(FLock);
  for (size_t I = 0; I < FList.size(); ++I)
    if (FList[I].get() == AFFmpeg) return static_cast<int32_t>(I);
  return -1;
}

int32_t TFFmpegList::GetCount() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return static_cast<int32_t>(FList.size());
}

int32_t TFFmpegList::LiveCount() const {
  std::lock_guard<std::mutex> LLock(FLock);
  int32_t LCount = 0;
  for (const std::unique_ptr<TFFmpeg>& LTask : FList)
    if (LTask) ++LCount;
  return LCount;
}

template <typename F>
void TFFmpegList::ForEach(F&& AProc) {
  std::lock_guard<std::mutex> LLock(FLock);
  for (const std::unique_ptr<TFFmpeg>& LTask : FList)
    if (LTask) AProc(*LTask);
}

void TFFmpegList::Pause() {
  ForEach([](TFFmpeg& T) { T.Pause(); });
}

void TFFmpegList::Resume() {
  ForEach([](TFFmpeg& T) { T.Resume(); });
}

void TFFmpegList::StopRunning(bool AWaitForStop) {
  // Each in turn, waited for without the lock (see Stop).
  for (int32_t I = 0;; ++I) {
    TLivePin<TFFmpeg> LPin;
    {
      std::lock_guard<std::mutex> LLock(FLock);
      if (static_cast<size_t>(I) >= FList.size()) break;
      if (!FList[static_cast<size_t>(I)] || !FList[static_cast<size_t>(I)]->Converting()) continue;
      LPin = LiveRegistry<TFFmpeg>::Find(LiveRegistry<TFFmpeg>::NumberOf(FList[static_cast<size_t>(I)].get()));
    }
    if (LPin) LPin->Stop(AWaitForStop);
  }
}

void TFFmpegList::Stop(bool AWaitForStop) {
  if (!AWaitForStop) {
    ForEach([](TFFmpeg& T) { T.StopAndDoTerminate(false); });
    return;
  }
  // Each task in turn, waited for without the lock: the pin keeps a task that
  // another thread frees meanwhile alive until the wait is over.
  for (int32_t I = 0;; ++I) {
    TLivePin<TFFmpeg> LPin;
    {
      std::lock_guard<std::mutex> LLock(FLock);
      if (static_cast<size_t>(I) >= FList.size()) break;
      if (!FList[static_cast<size_t>(I)]) continue;
      LPin = LiveRegistry<TFFmpeg>::Find(LiveRegistry<TFFmpeg>::NumberOf(FList[static_cast<size_t>(I)].get()));
    }
    if (LPin) LPin->StopAndDoTerminate(true);
  }
}

void TFFmpegList::SetPreview(bool AValue) {
  ForEach([AValue](TFFmpeg& T) {
    T.SetPostHooks(AValue ? T.PostHooks() + TPostHooks{phPreview} : T.PostHooks() - TPostHooks{phPreview});
  });
}

void TFFmpegList::SetPreviewBitmap(bool AValue) {
  ForEach([AValue](TFFmpeg& T) {
    T.SetPostHooks(AValue ? T.PostHooks() + TPostHooks{phBitmap} : T.PostHooks() - TPostHooks{phBitmap});
  });
}

void TFFmpegList::SetPreviewInterval(int32_t AValue) {
  ForEach([AValue](TFFmpeg& T) { T.FPreviewInterval = int64_t{AValue} * 1000; });
}

void TFFmpegList::SetProgressInterval(int32_t AValue) {
  ForEach([AValue](TFFmpeg& T) { T.FReportInterval = int64_t{AValue} * 1000; });
}

void TFFmpegList::SetReadTimeout(int32_t AValue) {
  ForEach([AValue](TFFmpeg& T) { T.FReadTimeout = AValue; });
}

void TFFmpegList::SetWriteTimeout(int32_t AValue) {
  ForEach([AValue](TFFmpeg& T) { T.FWriteTimeout = AValue; });
}

}  // namespace wodex
