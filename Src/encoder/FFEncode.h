#pragma once
// The encoder component: a list of transcoding tasks, each built from inputs
// and outputs with option text in the syntax of FFmpeg's command line, run on
// converter threads or in the caller's thread, with hooks, preview, progress
// and termination events.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decoder/FFDecode.h"
#include "foundation/EventProperty.h"
#include "foundation/FFBaseComponent.h"
#include "platform/Exception.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "runtime/FFForward.h"

namespace wodex {

class TBitmap;
class TStream;
// A task: the transcoding engine of one run of inputs to outputs. A host
// names it by its index; the class itself is the encoder's own.
class TFFmpeg;
class TDoTerminateThread;

// ---------------------------------------------------------------------------
// Records

// One input of a task.
struct TInputOptions {
  TPathFileName FileName;
  std::string Options;
  std::string Presets;
  int32_t Tag = 0;
  void* Data = nullptr;
};
using PInputOptions = TInputOptions*;

// One output of a task. A hook switch that is on connects the task's engine
// event of that kind to the encoder, for the whole task.
struct TOutputOptions {
  TPathFileName FileName;
  std::string Options;
  std::string Presets;
  bool AudioInputHook = false;
  bool AudioOutputHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int32_t VideoHookBitsPixel = 32;
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  bool Join = false;
  int32_t Tag = 0;
  void* Data = nullptr;
};
using POutputOptions = TOutputOptions*;

// Handed to the video hooks. Bitmap belongs to the task and is valid during
// the event. Update enters True: left so, the bitmap is written back into the
// picture. StopHook enters False: set, the task raises this hook no more.
struct THookInfo {
  int32_t TaskIndex = -1;
  TBitmap* Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0;
  bool Update = true;
  bool StopHook = false;
};
using PHookInfo = THookInfo*;

// Handed to the frame hooks: the planes of the task's picture, valid during
// the event; the host may change the pixels in place.
struct TFrameHookInfo {
  int32_t TaskIndex = -1;
  int32_t FrameNumber = 0;
  TAVPicture* Picture = nullptr;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t PTS = 0;
};
using PFrameHookInfo = TFrameHookInfo*;

struct TPreviewInfo {
  int32_t TaskIndex = -1;
  TBitmap* Bitmap = nullptr;  // the task's, valid during the event
  int32_t FrameNumber = 0;
  int64_t PTS = 0;
};

struct TProgressInfo {
  int32_t TaskIndex = -1;
  int32_t FileIndex = 0;  // -1 in the task's final report
  int32_t FrameNumber = 0;
  int32_t FPS = 0;
  float Quality = 0;
  float BitRate = 0;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;  // microseconds
  int64_t TotalDuration = 0;    // microseconds
};
using PProgressInfo = TProgressInfo*;

// TaskIndex -1: every task of the run is done (Finished True, Exception False).
struct TTerminateInfo {
  int32_t TaskIndex = -1;
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
};

// Empties the texts; Tag 0, Data nil.
void InitInputOptions(PInputOptions AOptions);
// Empties the texts, every switch off, VideoHookBitsPixel 32, Tag 0, Data nil.
void InitOutputOptions(POutputOptions AOptions);

// Events; the sender is the encoder (the task for OnBeforeFindStreamInfo).
using TEncAudioHookEvent =
    std::function<void(TObject* Sender, int32_t ATaskIndex, int64_t APTS, AVFrame* AFrame, int32_t ASize,
                       int32_t ASampleRate, int32_t AChannels, AVSampleFormat ASampleFormat)>;
using TEncVideoHookEvent = std::function<void(TObject* Sender, PHookInfo AHookInfo)>;
using TEncFrameHookEvent = std::function<void(TObject* Sender, PFrameHookInfo AHookInfo)>;
using TEncPreviewBitmapEvent = std::function<void(TObject* Sender, const TPreviewInfo& APreviewInfo)>;
using TEncProgressEvent = std::function<void(TObject* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(TObject* Sender, const TTerminateInfo& ATerminateInfo)>;

// "List index out of bounds (%d)".
class EListError : public Exception {
 public:
  using Exception::Exception;
};

class TCustomEncoder : public TFFBaseComponent {
 public:
  explicit TCustomEncoder(TComponent* AOwner = nullptr);
  // Runs BeforeDestruction.
  ~TCustomEncoder() override;
  std::string ClassName() const override { return "TCustomEncoder"; }

  // ---- libraries ----
  static bool AVLibLoaded();
  // Loads the encoder's libraries from APath, then libmfx (a failure there is
  // only a warning).
  bool LoadAVLib(const TPathFileName& APath);
  static void UnloadAVLib();

  // ---- building ----
  // Each opens its file at once; a negative FFmpeg code (or -1) with LastErrMsg
  // on failure. AddTask gives the new task's index, AddInput and SetOutput
  // the file's index within the task.
  int32_t AddTask(const TPathFileName& AFileName, PInputOptions AOptions = nullptr);
  int32_t AddTask(const TPathFileName& AFileName, const std::string& AOptions, const std::string& APresets = "");
  int32_t AddInput(int32_t ATaskIndex, const TPathFileName& AFileName, PInputOptions AOptions = nullptr);
  int32_t AddInput(int32_t ATaskIndex, const TPathFileName& AFileName, const std::string& AOptions,
                   const std::string& APresets = "");
  int32_t SetOutput(int32_t ATaskIndex, const TPathFileName& AFileName, POutputOptions AOptions = nullptr);
  int32_t SetOutput(int32_t ATaskIndex, const TPathFileName& AFileName, const std::string& AOptions,
                    const std::string& APresets = "");
  // The same with a host stream, named by its memory URL (register_memory_protocol).
  int32_t AddTask(TStream* AStream, const std::string& APrivateData, PInputOptions AOptions = nullptr);
  int32_t AddTask(TStream* AStream, const std::string& APrivateData, const std::string& AOptions,
                  const std::string& APresets = "");
  int32_t AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                   PInputOptions AOptions = nullptr);
  int32_t AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                   const std::string& AOptions, const std::string& APresets = "");
  int32_t SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                    POutputOptions AOptions = nullptr);
  int32_t SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                    const std::string& AOptions, const std::string& APresets = "");

  bool InitTask(int32_t ATaskIndex);
  bool SendFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                         const std::string& AArg, int32_t AFlags);
  bool QueueFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                          const std::string& AArg, int32_t AFlags, double APTS);
  // The way back to an idle encoder after a run; raises while a run goes on.
  void ClearTasks();
  void Exchange(int32_t ATaskIndex1, int32_t ATaskIndex2);
  void RemoveTask(int32_t ATaskIndex);
  int32_t GetTaskIndex(const TFFmpeg* AFFmpeg) const;

  // ---- running ----
  // AThreadCount > 0: up to that many tasks at once on converter threads;
  // otherwise one after another in the caller's thread before it returns.
  void Start(int32_t AThreadCount);
  void Pause();
  void Resume();
  void Stop(bool AWaitForStop);

  // ---- indexed getters (an index outside the list raises EListError) ----
  TFFmpeg* FFmpegs(int32_t ATaskIndex) const;
  TFFDecoder* Decoders(int32_t ATaskIndex, int32_t AInputIndex) const;
  int32_t InputCount(int32_t ATaskIndex) const;
  AVFormatContext* InputFiles(int32_t ATaskIndex, int32_t AFileIndex) const;
  AVFormatContext* OutputFiles(int32_t ATaskIndex, int32_t AFileIndex) const;
  TInputOptions InputOptions(int32_t ATaskIndex, int32_t AFileIndex) const;
  TOutputOptions OutputOptions(int32_t ATaskIndex, int32_t AFileIndex) const;

  // ---- properties ----
  TFFDecoder* Decoder() const { return FDecoder.get(); }
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  int32_t TasksCount() const;
  bool AutoReleaseTask() const { return FAutoReleaseTask.load(); }
  void SetAutoReleaseTask(bool AValue) { FAutoReleaseTask.store(AValue); }
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool AValue) { FHaltOnInvalidOption = AValue; }
  bool Preview() const { return FPreview; }
  void SetPreview(bool AValue);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool AValue);
  int32_t PreviewInterval() const { return FPreviewInterval; }
  void SetPreviewInterval(int32_t AValue);  // milliseconds, at least 10
  int32_t ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int32_t AValue);  // milliseconds, at least 10
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread.store(AValue); }
  void* UserData() const { return FData; }
  void SetUserData(void* AValue) { FData = AValue; }
  // All tasks of the run are done (the all-done report, TaskIndex -1, follows).
  bool Terminated() const { return FTerminated.load(); }
  // From Start until ClearTasks: it stays True after all tasks have ended, so
  // the end of a run shows in Terminated or OnTerminate, not here.
  bool Working() const { return FWorking.load(); }
  bool Paused() const { return FPaused.load(); }
  void SetReadTimeout(int32_t AValue) override;
  void SetWriteTimeout(int32_t AValue) override;

  // ---- events (may be set from any thread) ----
  TEncAudioHookEvent OnAudioInputHook() const { return FOnInputAudioHook.Get(); }
  void SetOnAudioInputHook(TEncAudioHookEvent AValue) { FOnInputAudioHook.Set(std::move(AValue)); }
  TEncAudioHookEvent OnAudioOutputHook() const { return FOnOutputAudioHook.Get(); }
  void SetOnAudioOutputHook(TEncAudioHookEvent AValue) { FOnOutputAudioHook.Set(std::move(AValue)); }
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo.Get(); }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AValue) {
    FOnBeforeFindStreamInfo.Set(std::move(AValue));
  }
  TEncPreviewBitmapEvent OnPreviewBitmap() const { return FOnPreviewBitmap.Get(); }
  void SetOnPreviewBitmap(TEncPreviewBitmapEvent AValue) { FOnPreviewBitmap.Set(std::move(AValue)); }
  TEncProgressEvent OnProgress() const { return FOnProgress.Get(); }
  void SetOnProgress(TEncProgressEvent AValue) { FOnProgress.Set(std::move(AValue)); }
  TTerminateEvent OnTerminate() const { return FOnTerminate.Get(); }
  void SetOnTerminate(TTerminateEvent AValue) { FOnTerminate.Set(std::move(AValue)); }
  TEncVideoHookEvent OnVideoInputHook() const { return FOnInputVideoHook.Get(); }
  void SetOnVideoInputHook(TEncVideoHookEvent AValue) { FOnInputVideoHook.Set(std::move(AValue)); }
  TEncVideoHookEvent OnVideoOutputHook() const { return FOnOutputVideoHook.Get(); }
  void SetOnVideoOutputHook(TEncVideoHookEvent AValue) { FOnOutputVideoHook.Set(std::move(AValue)); }
  TEncFrameHookEvent OnFrameInputHook() const { return FOnInputFrameHook.Get(); }
  void SetOnFrameInputHook(TEncFrameHookEvent AValue) { FOnInputFrameHook.Set(std::move(AValue)); }
  TEncFrameHookEvent OnFrameOutputHook() const { return FOnOutputFrameHook.Get(); }
  void SetOnFrameOutputHook(TEncFrameHookEvent AValue) { FOnOutputFrameHook.Set(std::move(AValue)); }

  // Clears the events, stops and frees the tasks and waits for the delivery
  // of reports; once is enough. The tasks call the dispatchers below while
  // they run, so a class that overrides one runs this first in its destructor.
  void BeforeDestruction();

 protected:
  // Raises "Cannot %s while working." while Working.
  void CheckWorking(const char* AOperation);

  // Dispatchers bound to every task's engine events.
  void DoInputAudioHook(TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize, int32_t ASampleRate,
                        int32_t AChannels, AVSampleFormat ASampleFormat);
  void DoOutputAudioHook(TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize, int32_t ASampleRate,
                         int32_t AChannels, AVSampleFormat ASampleFormat);
  void DoBeforeFindStreamInfo(TObject* Sender, AVFormatContext* AFormatContext);
  virtual void DoInputVideoHook(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS,
                                bool& AUpdate, bool& AStopHook);
  virtual void DoOutputVideoHook(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS,
                                 bool& AUpdate, bool& AStopHook);
  virtual void DoInputFrameHook(TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt, int32_t AFrameNumber,
                                int32_t AWidth, int32_t AHeight, int64_t APTS);
  virtual void DoOutputFrameHook(TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt, int32_t AFrameNumber,
                                 int32_t AWidth, int32_t AHeight, int64_t APTS);
  virtual void DoPreviewBitmap(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS);
  virtual void DoProgress(TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS, float AQuality,
                          float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
  virtual void DoTerminate(TObject* Sender);

 private:
  friend class TDoTerminateThread;

  // Building steps.
  TFFmpeg* TaskOf(int32_t ATaskIndex);
  // The copy of the encoder's settings that every open starts with.
  void PrepareOpen(TFFmpeg* ATask);
  int32_t OpenInput(TFFmpeg* ATask, const TPathFileName& AFileName, PInputOptions AOptions);
  // Runs AOpen. An exception of any type (an option the engine refuses by
  // raising, a host handler's) makes it a failed open like any other: the
  // task's error text (the exception's when it has none) and a negative result.
  static int32_t ContainedOpen(TFFmpeg* ATask, const std::function<int32_t()>& AOpen);
  void BindHooks(TFFmpeg* ATask, const TOutputOptions& AOptions);
  // The output's option text with the hook switches written as the option
  // table spells them.
  static std::string RewriteHookSwitches(const std::string& AOptions);

  // Running steps (under FTerminateLock where they touch the counters).
  // Starts the next pending task; a start failure is raised again with ARaise.
  void StartNext(bool ARaise);
  void CountTerminated();
  void DoTasksTerminated();
  void TaskFreed(TFFmpeg* ATask);
  void RaiseTerminate(const TTerminateInfo& AInfo, uint64_t ATaskSerial);
  // The task's index for an event; -1 for a task that left the list.
  int32_t IndexOfSender(const TObject* Sender) const;
  // Runs ARaise(task index) when the event is assigned and the sender is
  // still in the list; ARaise calls the handler in force where it runs.
  template <typename F, typename R>
  void RaiseHook(const TEventProperty<F>& AEvent, const TObject* Sender, R&& ARaise);

  std::string FLastErrMsg;
  void* FData = nullptr;
  std::atomic<bool> FAutoReleaseTask{false};
  bool FHaltOnInvalidOption = true;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  int32_t FPreviewInterval = 100;
  int32_t FProgressInterval = 500;
  TThreadPriority FThreadPriority = tpNormal;
  std::atomic<bool> FTriggerEventInMainThread{true};

  TEventProperty<TEncAudioHookEvent> FOnInputAudioHook, FOnOutputAudioHook;
  TEventProperty<TBeforeFindStreamInfoEvent> FOnBeforeFindStreamInfo;
  TEventProperty<TEncVideoHookEvent> FOnInputVideoHook, FOnOutputVideoHook;
  TEventProperty<TEncPreviewBitmapEvent> FOnPreviewBitmap;
  TEventProperty<TEncProgressEvent> FOnProgress;
  TEventProperty<TTerminateEvent> FOnTerminate;
  TEventProperty<TEncFrameHookEvent> FOnInputFrameHook, FOnOutputFrameHook;

  // One lock per kind of event: each is held around the host's handler only,
  // wherever it runs, never while waiting for the main thread.
  TCriticalSection FAudioHookLock, FPreviewLock, FProgressLock, FTerminateLock, FVideoHookLock, FFrameHookLock,
      FFindStreamLock;

  std::unique_ptr<TFFDecoder> FDecoder;

  // The run; the counters are guarded by FTerminateLock.
  int32_t FCompleteTasks = 0;
  int32_t FRunTasks = 0;  // live tasks when the run started
  int32_t FCurrentTask = -1;
  int32_t FPendingTasks = 0;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FThreadMode{false};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FDestroying{false};
  // A run in the caller's thread raises its all-done report once Start's
  // loop is over, when no task is inside its run any more.
  uint32_t FCallerRunThread = 0;
  bool FAllDoneDeferred = false;
  // Stop came during a run in the caller's thread: Start's loop reports the
  // end of each task that did not run yet, in index order, in that thread.
  std::atomic<bool> FStopping{false};
  // The task list and the delivery of termination reports
  // (encoder/FFEncodeTask.h). Declared last: the deliveries end first.
  struct TTasks;
  std::unique_ptr<TTasks> FTasks;
};

// The component a host places: TCustomEncoder with its properties published.
class TZOZavozer : public TCustomEncoder {
 public:
  explicit TZOZavozer(TComponent* AOwner = nullptr) : TCustomEncoder(AOwner) {}
  ~TZOZavozer() override { BeforeDestruction(); }
  std::string ClassName() const override { return "TZOZavozer"; }
};

}  // namespace wodex
