// The encoder component: libraries, building tasks from inputs and outputs,
// the list operations, the indexed getters and the settings passed to tasks.
#include "encoder/FFEncode.h"

#include <cctype>
#include <exception>
#include <initializer_list>

#include "encoder/FFEncodeTask.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "foundation/MemoryIO.h"

namespace wodex {

namespace {

// The hook switches as the option text spells them, and as the option table does.
struct THookSwitch {
  const char* Lower;
  const char* Proper;
  // Points at the record's member for this switch, so one table serves both the parsing and the
  // rewriting of option text.
  bool TOutputOptions::*Field;
};
// The blanks around each spelling make it match whole words only, so the searched text must be
// padded with a blank at both ends. Both spellings of a row must keep the same length, because
// RewriteHookSwitches replaces in place at offsets found in another copy.
constexpr THookSwitch CHookSwitches[] = {
    {" -audioinputhook ", " -AudioInputHook ", &TOutputOptions::AudioInputHook},
    {" -audiooutputhook ", " -AudioOutputHook ", &TOutputOptions::AudioOutputHook},
    {" -videoinputhook ", " -VideoInputHook ", &TOutputOptions::VideoInputHook},
    {" -videooutputhook ", " -VideoOutputHook ", &TOutputOptions::VideoOutputHook},
    {" -frameinputhook ", " -FrameInputHook ", &TOutputOptions::FrameInputHook},
    {" -frameoutputhook ", " -FrameOutputHook ", &TOutputOptions::FrameOutputHook},
    {" -join ", " -Join ", &TOutputOptions::Join},
};

std::string LowerAscii(std::string AText) {
  // std::tolower is undefined for negative values other than EOF, hence the cast through unsigned
  // char. One byte gives one byte, so offsets stay valid.
  for (char& C : AText) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return AText;
}

// The hooks of a task that SetOutput binds, kept to put back after a failure.
struct TTaskHooks {
  // Must be taken before BindHooks runs, otherwise it would record the new handlers as the old
  // ones.
  explicit TTaskHooks(const TFFmpeg& ATask)
      : InputAudio(ATask.OnInputAudioHook),
        OutputAudio(ATask.OnOutputAudioHook),
        InputVideo(ATask.OnInputVideoHook),
        OutputVideo(ATask.OnOutputVideoHook),
        InputFrame(ATask.OnInputFrameHook),
        OutputFrame(ATask.OnOutputFrameHook),
        BitsPixel(ATask.GetVideoHookBitsPixel()) {}
  // Assigns all six events, also those that were empty before. BindHooks cannot undo itself, since
  // it sets handlers but clears none.
  void Restore(TFFmpeg& ATask) const {
    ATask.OnInputAudioHook = InputAudio;
    ATask.OnOutputAudioHook = OutputAudio;
    ATask.OnInputVideoHook = InputVideo;
    ATask.OnOutputVideoHook = OutputVideo;
    ATask.OnInputFrameHook = InputFrame;
    ATask.OnOutputFrameHook = OutputFrame;
    ATask.SetVideoHookBitsPixel(BitsPixel);
  }
  TFFAudioHookEvent InputAudio, OutputAudio;
  TFFVideoHookEvent InputVideo, OutputVideo;
  TFFFrameHookEvent InputFrame, OutputFrame;
  int32_t BitsPixel;
};

}  // namespace

void InitInputOptions(PInputOptions AOptions) { *AOptions = TInputOptions(); }

void InitOutputOptions(POutputOptions AOptions) { *AOptions = TOutputOptions(); }

// ---------------------------------------------------------------------------
// Life

TCustomEncoder::TCustomEncoder(TComponent* AOwner)
    : TFFBaseComponent(AOwner), FDecoder(std::make_unique<TFFDecoder>()), FTasks(std::make_unique<TTasks>(*this)) {
  // Lets the encoder learn of each task the list frees. BeforeDestruction drops the callback once
  // the list is empty, as it captures this encoder.
  FTasks->List.OnTaskFreed = [this](TFFmpeg* ATask) { TaskFreed(ATask); };
}

TCustomEncoder::~TCustomEncoder() {
  // Needed for an encoder that is destroyed without an earlier call; if there was one, the
  // exchange on FDestroying turns this into a no-op.
  BeforeDestruction();
  FDecoder.reset();
}

void TCustomEncoder::BeforeDestruction() {
  if (FDestroying.exchange(true)) return;
  // From here on no event reaches the host's handlers: each raise tests
  // FDestroying, and a raise past that test finds no handler. Calls already
  // running in other threads end first; an OnTerminate handler that frees
  // the encoder does not wait for itself.
  const auto LEachEvent = [this](void (*AProc)(TEventPropertyBase&)) {
    for (TEventPropertyBase* E : std::initializer_list<TEventPropertyBase*>{
             &FOnInputAudioHook, &FOnOutputAudioHook, &FOnBeforeFindStreamInfo, &FOnInputVideoHook,
             &FOnOutputVideoHook, &FOnPreviewBitmap, &FOnProgress, &FOnTerminate, &FOnInputFrameHook,
             &FOnOutputFrameHook})
      AProc(*E);
  };
  // Two passes on purpose: all events lose their handlers before the first wait. With one pass, a
  // handler of a later event could still be started while an earlier one is waited for.
  LEachEvent([](TEventPropertyBase& E) { E.ClearWithoutWaiting(); });
  LEachEvent([](TEventPropertyBase& E) { E.WaitForReplaced(); });
  {
    // The count is shared with the ending of tasks, so it is reset under its lock, before the
    // tasks are freed below.
    std::lock_guard<TCriticalSection> LLock(FTerminateLock);
    FPendingTasks = 0;
  }
  // Each task still running is stopped and waited for while it is freed.
  FTasks->List.Clear();
  FTasks->List.OnTaskFreed = nullptr;
  // From inside a report's handler (it frees the encoder) that report is
  // not waited for.
  if (!FTasks->Deliveries.Delivering()) FTasks->Deliveries.WaitIdle();
}

// ---------------------------------------------------------------------------
// Libraries

bool TCustomEncoder::AVLibLoaded() { return FFLoader.Loaded(CEncoderLibraries); }

bool TCustomEncoder::LoadAVLib(const TPathFileName& APath) {
  // At design time success is reported without touching any library.
  if (Designing()) return true;
  FFLoader.SetLibraryPath(APath);
  if (!FFLoader.Load(CEncoderLibraries)) {
    FLastErrMsg = FFLoader.LastErrMsg();
    return false;
  }
  // This library is optional: when it is missing a warning is logged and loading still succeeds.
  if (!FFLoader.Load(libMFX)) ZEDavavi()->Log(this, llWarning, FFLoader.LastErrMsg());
  return true;
}

void TCustomEncoder::UnloadAVLib() { FFLoader.Unload(CEncoderLibraries); }

// ---------------------------------------------------------------------------
// Building

void TCustomEncoder::CheckWorking(const char* AOperation) {
  if (FWorking) throw Exception(Format("Cannot %s while working.", AOperation));
}

// Looks up a task for an operation that needs one. A missing task leaves its text in FLastErrMsg
// and the log, so callers just return their own failure value.
TFFmpeg* TCustomEncoder::TaskOf(int32_t ATaskIndex) {
  TFFmpeg* LTask = FTasks->List.Get(ATaskIndex);
  if (!LTask) {
    FLastErrMsg = Format("The task #%d had been released.", ATaskIndex);
    ZEDavavi()->Log(this, llError, FLastErrMsg);
  }
  return LTask;
}

void TCustomEncoder::PrepareOpen(TFFmpeg* ATask) {
  // ContainedOpen takes a text that is not empty as one the engine set during this open, so a
  // leftover from an earlier call would hide the new cause.
  ATask->FLastErrMsg.clear();
  ATask->HaltOnInvalidOption = FHaltOnInvalidOption;
  ATask->FReadTimeout = ReadTimeout();
  ATask->FWriteTimeout = WriteTimeout();
}

// Runs an open and turns any exception into AVERROR(EINVAL), so that OpenInput and SetOutput
// handle a thrown failure and a returned one on the same path. PrepareOpen must have run first.
int32_t TCustomEncoder::ContainedOpen(TFFmpeg* ATask, const std::function<int32_t()>& AOpen) {
  std::string LText;
  try {
    return AOpen();
  } catch (const std::exception& E) {
    LText = E.what();
  } catch (...) {
    LText = "unknown exception";
  }
  // The engine's own raises have set and logged their text already.
  if (ATask->FLastErrMsg.empty()) {
    ATask->FLastErrMsg = LText;
    ZEDavavi()->Log(ATask, llError, ATask->FLastErrMsg);
  }
  return AVERROR(EINVAL);
}

int32_t TCustomEncoder::OpenInput(TFFmpeg* ATask, const TPathFileName& AFileName, PInputOptions AOptions) {
  PrepareOpen(ATask);
  // The count before the open is the index the new input will get: with two inputs present, its
  // options are stored under 2.
  const int32_t LIndex = ATask->InputCount();
  std::string LOptions, LPresets;
  if (AOptions) {
    // This writes into the caller's record, so the name is still there after the call.
    if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
    ATask->SetInputOptions(LIndex, *AOptions);
    LOptions = AOptions->Options;
    LPresets = AOptions->Presets;
  } else {
    // Clears whatever may be stored under this index, so that an input opened without options does
    // not pick up another's.
    ATask->ClearInputOptions(LIndex);
  }
  const int32_t LResult = ContainedOpen(ATask, [&] {
    // The scope lives inside the contained call, so it is also left properly when the open throws.
    TScopedOptionsContext LScope(*ATask);
    return ATask->open_input_file(LScope.Get(), LOptions, LPresets, AFileName);
  });
  if (LResult < 0) {
    // The options were stored before the open, so a failure must take them back or they would wait
    // for the next input at this index.
    ATask->ClearInputOptions(LIndex);
    FLastErrMsg = ATask->LastErrMsg();
    return LResult;
  }
  ATask->GetDecoder(LResult);  // the stream-information view of the new input
  return LResult;
}

// Builds a task around its first input and returns its index in the list, or a negative code. The
// task joins the list as the last step, so a failed open leaves the list unchanged.
int32_t TCustomEncoder::AddTask(const TPathFileName& AFileName, PInputOptions AOptions) {
  if (!AVLibLoaded()) throw Exception("FFmpeg libraries not loaded.");
  CheckWorking("AddTask");
  auto LTask = std::make_unique<TFFmpeg>();
  // Widened before multiplying: an interval of 3000000 becomes 3000000000, which does not fit in
  // 32 bits. SetPreviewInterval and SetProgressInterval keep both values at 10 or more.
  LTask->FPreviewInterval = int64_t{FPreviewInterval} * 1000;
  LTask->FReportInterval = int64_t{FProgressInterval} * 1000;
  LTask->InitOptionDef();
  // These handlers and the parent are set before OpenInput, since the stream information is looked
  // up while the input opens.
  LTask->FOnBeforeFindStreamInfo = [this](TObject* S, AVFormatContext* C) { DoBeforeFindStreamInfo(S, C); };
  LTask->FOnPreviewBitmap = [this](TObject* S, TBitmap* B, int32_t N, int64_t P) { DoPreviewBitmap(S, B, N, P); };
  LTask->FParent = this;
  TPostHooks LHooks;
  if (FPreview) LHooks.Include(phPreview);
  if (FPreviewBitmap) LHooks.Include(phBitmap);
  LTask->SetPostHooks(LHooks);
  const int32_t LResult = OpenInput(LTask.get(), AFileName, AOptions);
  if (LResult < 0) return LResult;  // the half-built task goes
  // Progress and termination are bound once the open has succeeded, so a task dropped above has no
  // such handler to call.
  LTask->FOnProgress = [this](TObject* S, int32_t AFile, int32_t AFrame, int32_t AFPS, float AQ, float ABitRate,
                              int64_t ASize, int64_t ACur, int64_t ATotal) {
    DoProgress(S, AFile, AFrame, AFPS, AQ, ABitRate, ASize, ACur, ATotal);
  };
  LTask->FOnTerminate = [this](TObject* S) { DoTerminate(S); };
  return FTasks->List.Add(std::move(LTask));
}

int32_t TCustomEncoder::AddTask(const TPathFileName& AFileName, const std::string& AOptions,
                                const std::string& APresets) {
  // The record lives just for this call, which is enough because OpenInput hands its contents to
  // the task.
  TInputOptions LOptions;
  LOptions.FileName = AFileName;
  LOptions.Options = AOptions;
  LOptions.Presets = APresets;
  return AddTask(AFileName, &LOptions);
}

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, const TPathFileName& AFileName, PInputOptions AOptions) {
  CheckWorking("AddInput");
  TFFmpeg* LTask = TaskOf(ATaskIndex);
  // No open was tried here, so the failure is a plain -1 and the reason is in FLastErrMsg, set by
  // TaskOf.
  if (!LTask) return -1;
  return OpenInput(LTask, AFileName, AOptions);
}

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, const TPathFileName& AFileName, const std::string& AOptions,
                                 const std::string& APresets) {
  TInputOptions LOptions;
  LOptions.FileName = AFileName;
  LOptions.Options = AOptions;
  LOptions.Presets = APresets;
  return AddInput(ATaskIndex, AFileName, &LOptions);
}

// Routes the task's hooks to the encoder's own Do methods for each switch that is on. Since the
// others stay as they were, a handler bound by an earlier output, or set on the task directly,
// survives a later output without that switch.
void TCustomEncoder::BindHooks(TFFmpeg* ATask, const TOutputOptions& AOptions) {
  // A switch that is off unbinds nothing.
  if (AOptions.AudioInputHook)
    ATask->OnInputAudioHook = [this](TObject* S, int64_t P, AVFrame* F, int32_t N, int32_t R, int32_t C,
                                     AVSampleFormat Fmt) { DoInputAudioHook(S, P, F, N, R, C, Fmt); };
  if (AOptions.AudioOutputHook)
    ATask->OnOutputAudioHook = [this](TObject* S, int64_t P, AVFrame* F, int32_t N, int32_t R, int32_t C,
                                      AVSampleFormat Fmt) { DoOutputAudioHook(S, P, F, N, R, C, Fmt); };
  if (AOptions.VideoInputHook)
    ATask->OnInputVideoHook = [this](TObject* S, TBitmap* B, int32_t N, int64_t P, bool& U, bool& H) {
      DoInputVideoHook(S, B, N, P, U, H);
    };
  if (AOptions.VideoOutputHook)
    ATask->OnOutputVideoHook = [this](TObject* S, TBitmap* B, int32_t N, int64_t P, bool& U, bool& H) {
      DoOutputVideoHook(S, B, N, P, U, H);
    };
  if (AOptions.FrameInputHook)
    ATask->OnInputFrameHook = [this](TObject* S, AVFrame* F, AVPixelFormat Fmt, int32_t N, int32_t W, int32_t H,
                                     int64_t P) { DoInputFrameHook(S, F, Fmt, N, W, H, P); };
  if (AOptions.FrameOutputHook)
    ATask->OnOutputFrameHook = [this](TObject* S, AVFrame* F, AVPixelFormat Fmt, int32_t N, int32_t W, int32_t H,
                                      int64_t P) { DoOutputFrameHook(S, F, Fmt, N, W, H, P); };
  // Set even when no switch is on, so the last output set decides the depth for the whole task.
  ATask->SetVideoHookBitsPixel(AOptions.VideoHookBitsPixel);
}

// Gives the hook switches the exact case that the option table expects and leaves other text
// alone, apart from trimming the ends. "-y -join -AUDIOINPUTHOOK" becomes "-y -Join
// -AudioInputHook".
std::string TCustomEncoder::RewriteHookSwitches(const std::string& AOptions) {
  // Each switch is one left-to-right pass without overlaps; the spellings have
  // the same length, so the lower-case copy keeps its offsets.
  std::string LText = " " + AOptions + " ";
  // Searching is done in this copy and replacing in LText. As the copy stays unchanged, two
  // different switches can share the blank between them: each is found in its own pass.
  std::string LLower = LowerAscii(LText);
  for (const THookSwitch& S : CHookSwitches) {
    const size_t LLength = std::char_traits<char>::length(S.Lower);
    for (size_t LPos = LLower.find(S.Lower); LPos != std::string::npos; LPos = LLower.find(S.Lower, LPos + LLength))
      LText.replace(LPos, LLength, S.Proper);
  }
  // Counts control characters such as tabs and line ends as blanks too. Through unsigned char, the
  // bytes of UTF-8 text beyond ASCII are above the blank and are kept.
  auto LBlank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  size_t LBegin = 0, LEnd = LText.size();
  while (LBegin < LEnd && LBlank(LText[LBegin])) ++LBegin;
  while (LEnd > LBegin && LBlank(LText[LEnd - 1])) --LEnd;
  // For text of blanks alone both ends meet at the text's size, which substr accepts, and the
  // result is empty.
  return LText.substr(LBegin, LEnd - LBegin);
}

// Adds an output to a task and returns the engine's result, negative on failure. Options, hooks
// and the open all run inside ContainedOpen, so an exception from any of them leads to the same
// roll-back.
int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, const TPathFileName& AFileName, POutputOptions AOptions) {
  CheckWorking("SetOutput");
  TFFmpeg* LTask = TaskOf(ATaskIndex);
  if (!LTask) return -1;
  PrepareOpen(LTask);
  // The snapshot comes before anything is changed; the options record needs none, because it is
  // stored under an index not yet in use.
  const TTaskHooks LBefore(*LTask);
  const int32_t LIndex = LTask->nb_output_files();
  // A failed call leaves the task as it was: record and hooks.
  auto LRollBack = [&] {
    LTask->ClearOutputOptions(LIndex);
    LBefore.Restore(*LTask);
    // Copied to the encoder here, since callers see just the code and read the reason from the
    // encoder's last error.
    FLastErrMsg = LTask->LastErrMsg();
  };
  const int32_t LResult = ContainedOpen(LTask, [&] {
    std::string LOptions, LPresets;
    bool LJoin = false;
    if (AOptions) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      LTask->SetOutputOptions(LIndex, *AOptions);
      BindHooks(LTask, *AOptions);
      LOptions = AOptions->Options;
      LPresets = AOptions->Presets;
      // Join acts through this argument as well as through the option text, so a host that fills
      // the record need not spell the switch.
      LJoin = AOptions->Join;
    } else {
      LTask->ClearOutputOptions(LIndex);
    }
    TScopedOptionsContext LScope(*LTask);
    // The rewritten text goes to the parser, while the record stored in the task keeps the
    // spelling the caller gave.
    return LTask->open_output_file(LScope.Get(), RewriteHookSwitches(LOptions), LPresets, AFileName, LJoin);
  });
  if (LResult < 0) {
    LRollBack();
    // A start without an output reports this failure.
    LTask->FOutputError = FLastErrMsg;
  } else {
    // A later output that opens makes the earlier failure void, so a start no longer has it to
    // report.
    LTask->FOutputError.clear();
  }
  return LResult;
}

// Takes the hook switches out of the option text into a record, so that hosts passing plain
// strings get the same bindings as those filling TOutputOptions.
int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, const TPathFileName& AFileName, const std::string& AOptions,
                                  const std::string& APresets) {
  TOutputOptions LOptions;
  const std::string LText = LowerAscii(" " + AOptions + " ");
  // Assigns each listed field, true or false. "-y -Join" is searched as " -y -join " and sets
  // Join; "-joined" does not, as no blank follows the matched letters.
  for (const THookSwitch& S : CHookSwitches) LOptions.*S.Field = LText.find(S.Lower) != std::string::npos;
  LOptions.Options = AOptions;
  LOptions.Presets = APresets;
  return SetOutput(ATaskIndex, AFileName, &LOptions);
}

int32_t TCustomEncoder::AddTask(TStream* AStream, const std::string& APrivateData, PInputOptions AOptions) {
  // MemoryURL turns the stream and its private data into a name that the file-name overload can
  // open. Checks, options and errors are therefore the same as for files, and this holds for the
  // stream versions of AddInput and SetOutput below.
  return AddTask(MemoryURL(AStream, APrivateData), AOptions);
}

int32_t TCustomEncoder::AddTask(TStream* AStream, const std::string& APrivateData, const std::string& AOptions,
                                const std::string& APresets) {
  return AddTask(MemoryURL(AStream, APrivateData), AOptions, APresets);
}

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                 PInputOptions AOptions) {
  return AddInput(ATaskIndex, MemoryURL(AStream, APrivateData), AOptions);
}

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                 const std::string& AOptions, const std::string& APresets) {
  return AddInput(ATaskIndex, MemoryURL(AStream, APrivateData), AOptions, APresets);
}

int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                  POutputOptions AOptions) {
  return SetOutput(ATaskIndex, MemoryURL(AStream, APrivateData), AOptions);
}

int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                  const std::string& AOptions, const std::string& APresets) {
  return SetOutput(ATaskIndex, MemoryURL(AStream, APrivateData), AOptions, APresets);
}

// False when the task is missing or its initialisation fails. TaskOf has set the error text in the
// first case.
bool TCustomEncoder::InitTask(int32_t ATaskIndex) {
  TFFmpeg* LTask = TaskOf(ATaskIndex);
  return LTask && LTask->do_transcode_init();
}

bool TCustomEncoder::SendFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                       const std::string& AArg, int32_t AFlags) {
  // A command needs an initialised task, so sending one to a task that has not been started
  // initialises it as a side effect. Success also proves that the index is valid, which is why the
  // next lookup is not tested.
  if (!InitTask(ATaskIndex)) return false;
  return FTasks->List.Get(ATaskIndex)->SendFilterCommand(ATarget, ACmd, AArg, AFlags);
}

bool TCustomEncoder::QueueFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                        const std::string& AArg, int32_t AFlags, double APTS) {
  // Initialises the task just as sending does; the difference is APTS, the time stamp at which the
  // queued command is to take effect.
  if (!InitTask(ATaskIndex)) return false;
  return FTasks->List.Get(ATaskIndex)->QueueFilterCommand(ATarget, ACmd, AArg, AFlags, APTS);
}

void TCustomEncoder::ClearTasks() {
  // A run that has been marked as terminated may be cleared although FWorking is still set; the
  // other list operations refuse in that state.
  if (FWorking && !FTerminated) throw Exception("Cannot ClearTasks while working.");
  // Reports of the run still on their way come first, unless this is one of
  // their handlers.
  if (!FTasks->Deliveries.Delivering()) FTasks->Deliveries.WaitIdle();
  // Done before the lock is taken: freeing a task can call back into TaskFreed, and may have to
  // wait for its thread to end.
  FTasks->List.Clear();
  FLastErrMsg.clear();
  // The counters and flags change together under the lock, so a thread holding it sees either the
  // old run's state or an empty encoder's.
  std::lock_guard<TCriticalSection> LLock(FTerminateLock);
  FCompleteTasks = 0;
  FRunTasks = 0;
  FCurrentTask = -1;
  FPendingTasks = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
}

void TCustomEncoder::Exchange(int32_t ATaskIndex1, int32_t ATaskIndex2) {
  // Both operations change which task an index means, so they are refused during a run.
  CheckWorking("Exchange");
  FTasks->List.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int32_t ATaskIndex) {
  CheckWorking("RemoveTask");
  FTasks->List.Delete(ATaskIndex);
}

int32_t TCustomEncoder::GetTaskIndex(const TFFmpeg* AFFmpeg) const { return FTasks->List.IndexOf(AFFmpeg); }

int32_t TCustomEncoder::TasksCount() const { return FTasks->List.GetCount(); }

// ---------------------------------------------------------------------------
// Indexed getters

TFFmpeg* TCustomEncoder::FFmpegs(int32_t ATaskIndex) const { return FTasks->List.Get(ATaskIndex); }

TFFDecoder* TCustomEncoder::Decoders(int32_t ATaskIndex, int32_t AInputIndex) const {
  // The getters ask the list directly instead of going through TaskOf, so probing for a missing
  // task neither logs an error nor changes FLastErrMsg.
  TFFmpeg* LTask = FTasks->List.Get(ATaskIndex);
  // Valid input indexes run from 0 to the count less one: with two inputs, 0 and 1 pass while -1
  // and 2 give nullptr.
  if (!LTask || AInputIndex < 0 || AInputIndex >= LTask->InputCount()) return nullptr;
  return LTask->GetDecoder(AInputIndex);
}

int32_t TCustomEncoder::InputCount(int32_t ATaskIndex) const {
  TFFmpeg* LTask = FTasks->List.Get(ATaskIndex);
  // -1 tells a missing task from one that has no inputs.
  return LTask ? LTask->InputCount() : -1;
}

AVFormatContext* TCustomEncoder::InputFiles(int32_t ATaskIndex, int32_t AFileIndex) const {
  TFFmpeg* LTask = FTasks->List.Get(ATaskIndex);
  return LTask ? LTask->Get_input_files(AFileIndex) : nullptr;
}

AVFormatContext* TCustomEncoder::OutputFiles(int32_t ATaskIndex, int32_t AFileIndex) const {
  TFFmpeg* LTask = FTasks->List.Get(ATaskIndex);
  return LTask ? LTask->Get_output_files(AFileIndex) : nullptr;
}

TInputOptions TCustomEncoder::InputOptions(int32_t ATaskIndex, int32_t AFileIndex) const {
  TFFmpeg* LTask = FTasks->List.Get(ATaskIndex);
  // A missing task gives a default record, so the result alone does not tell it from a task with
  // default options.
  return LTask ? LTask->GetInputOptions(AFileIndex) : TInputOptions();
}

TOutputOptions TCustomEncoder::OutputOptions(int32_t ATaskIndex, int32_t AFileIndex) const {
  TFFmpeg* LTask = FTasks->List.Get(ATaskIndex);
  return LTask ? LTask->GetOutputOptions(AFileIndex) : TOutputOptions();
}

// ---------------------------------------------------------------------------
// Settings passed to every task

void TCustomEncoder::SetPreview(bool AValue) {
  // Tasks already in the list get the value now; the field is kept for AddTask, which turns it
  // into the post hooks of later tasks.
  FTasks->List.SetPreview(AValue);
  FPreview = AValue;
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
  FTasks->List.SetPreviewBitmap(AValue);
  FPreviewBitmap = AValue;
}

void TCustomEncoder::SetPreviewInterval(int32_t AValue) {
  // The floor is 10: both 0 and -5 become 10, while 11 stays 11. The list then gets the corrected
  // value, not the argument.
  FPreviewInterval = AValue <= 10 ? 10 : AValue;
  FTasks->List.SetPreviewInterval(FPreviewInterval);
}

void TCustomEncoder::SetProgressInterval(int32_t AValue) {
  FProgressInterval = AValue <= 10 ? 10 : AValue;
  FTasks->List.SetProgressInterval(FProgressInterval);
}

void TCustomEncoder::SetReadTimeout(int32_t AValue) {
  // The base class stores the value first and the tasks get what it then reports, so they agree
  // with PrepareOpen, which reads the same getter at each open.
  TFFBaseComponent::SetReadTimeout(AValue);
  FTasks->List.SetReadTimeout(ReadTimeout());
}

void TCustomEncoder::SetWriteTimeout(int32_t AValue) {
  // Same order as for reading: stored first, then read back for the tasks in the list.
  TFFBaseComponent::SetWriteTimeout(AValue);
  FTasks->List.SetWriteTimeout(WriteTimeout());
}

}  // namespace wodex
