#pragma once
// The playback engine of both players. It owns the per-open state, the read,
// decoding, refresh and event threads, the clocks, the filter graphs and the
// events, and leaves everything that draws to a renderer through eighteen
// virtual operations: seven that every renderer provides (queue_picture,
// do_subtitle_thread, video_refresh, alloc_picture, DoFileOpen, SetShowMode,
// CurrentFrame) and eleven with a default (SetScreenHandle, SlotFits,
// HoldPictureOnShow, LockSubtitles, SubtitleRetired, DisplayResized,
// RendererEvent, WhileDataLocked, CloseDrawing, DrawingClosed, DrawingEnded).
//
// Threads of a player and of one open (the per-open record is TVideoState,
// player/FFPlayState.h, whose fields are grouped by these owners; what it
// names per thread is that thread's to write):
//
//   thread         | runs                          | owns
//   ---------------+-------------------------------+------------------------------
//   host           | properties, Open, Stop, Seek, | the settings (atomic, texts
//                  | CurrentFrame, deliveries      | under FPropLock); the fields
//                  | handed over by MySynchronize  | stream_open fixes; requests
//                  |                               | to the read thread; pumps
//                  |                               | MySynchronize while it waits
//   read           | do_read_thread, and the       | the opening's results (ic,
//                  | opening (do_open_stream)      | StartTime...), the packet
//                  | unless OpenInCallerThread     | queues' input, eof, the read
//                  |                               | errors; takes the requests
//   video, audio,  | do_video_thread,              | viddec/auddec/subdec, the
//   subtitle       | do_audio_thread,              | writable slots of pictq/sampq/
//   (decoding)     | do_subtitle_thread            | subpq; video: FilterGraph, the
//                  |                               | video hook; audio: agraph and
//                  |                               | its input's format; bitmap
//                  |                               | renderer: the slot overlays'
//                  |                               | pictures, img_convert_ctx,
//                  |                               | sub_convert_ctx
//   refresh        | event_loop: video_refresh,    | the readable slots, the frame
//   (FPlayThread)  | alloc_picture, do_exit        | timer, the visualisation,
//                  |                               | shown_frame; window renderer:
//                  |                               | window, renderer, textures
//                  |                               | and their scalers
//   event          | TFFEventThread                | delivery of OnState/OnPosition
//   outcome        | StartOutcomeThread            | OnOpenFailed, a failed state;
//                  |                               | OnFileOpen and the start of
//                  |                               | the playback of an open made
//                  |                               | without waiting
//   stream change  | ChangeStream (audio)          | closing and reopening a stream
//                  |                               | while the caller waits
//   audio callback | sdl_audio_callback (SDL's)    | the audio output (audio_buf*,
//                  |                               | swr_ctx, soundtouch,
//                  |                               | audio_clock...), the readable
//                  |                               | slots of sampq, the sample
//                  |                               | ring's input
//   SDL events     | one per process               | pumps SDL's queue, hands window
//                  |                               | events to each player's queue
//
// Locks. Where one is taken while another is held, the one held comes first
// in this order:
//   1. FDataLock (timed): a refresh step and each event of the event loop, a
//      close (do_exit, the stop's timed tries, FreeVideoState, CloseUnstarted),
//      the start of an open's threads (DoStreamOpened), a stream switch.
//   2. The renderer's locks. Window player: FwindowLock, then the shared SDL
//      lock (TSDLGuard, runtime/SDLLoader.h; the engine takes it itself
//      around opening and closing the audio device, under FDataLock where a
//      stream switch or a close holds it), then FUpdateRectLock or
//      FDisplayRectLock.
//      Bitmap player: FAudioScreenLock, then the audio bitmap's canvas lock;
//      a slot's overlay lock, then FSubtitleLock.
//   3. FConverterLock (FRGBConverter, FHookConverter and FHookBitsPixel):
//      FrameOnShow, the bitmap renderer's overlay steps under an overlay lock,
//      the video hook.
//   4. The per-open locks: a frame queue's lock (pictq's under the SDL lock,
//      subpq's under FSubtitleLock), then a clock's lock or the player's event
//      queue's (a picture slot asking for its allocation); filter_lock,
//      sample_lock, read_tid_lock and the packet queues' locks.
//   5. Locks under which no other lock of the player's is taken: FStateLock
//      (FVideoState and FOpeningState; VideoState() may take it under any of
//      the above), FShownLock (the picture on show and the life of the open's
//      input; under a slot's overlay lock in the bitmap renderer), FPropLock
//      (the texts: names, filters, file name, last error), FSeekLock (one
//      seek request at a time), FFailLock (FFailThreads), FOutcomeLock (the
//      open whose outcome is raised), FEventThreadLock (FFFEventThread and
//      FRetiredEventThreads), FStateOrderLock (FPlayRaised and FHeldStates;
//      only the play event ring's lock and the events' own are taken under
//      it), the mutex of an open's continue_read_thread condition.
//   Process-wide: the list of players is locked before the SDL lock, a
//   player's FStateLock and its event queue (DispatchSDLEvent); the SDL lock
//   comes before the player module's thread lock (a new window wakes the SDL
//   event thread). The SDL event thread's own lock (its wake-up) is taken
//   under the module's thread lock, and no other lock is taken under it.
// Handlers raised in a worker thread may run with that thread's locks held (a
// refresh step's FDataLock, the bitmap renderer's overlay and audio-screen
// locks, the hook bitmap's canvas lock), never with FConverterLock, FShownLock,
// the window lock or the SDL lock: the picture on show (CurrentFrame) can be
// had from any handler. The refresh thread may hand a display event to the
// main thread (MySynchronize) while it holds FDataLock: the engine's
// main-thread waits for FDataLock run handed-over calls meanwhile
// (LockDataPumping, the stop's timed tries); a host that holds it with
// LockData(INFINITE) on the main thread must not block on the refresh thread.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL_audio.h>
#include <SDL2/SDL_video.h>

#include "foundation/EventProperty.h"
#include "foundation/FFBaseComponent.h"
#include "foundation/FFLog.h"
#include "foundation/FFOptions.h"
#include "platform/Graphics.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "player/FFPlayEvents.h"
#include "player/FFPlayTypes.h"
#include "runtime/FFOwned.h"
#include "runtime/MyUtils.h"

namespace wodex {

class TFFDecoder;
class TFormatConverter;
class TFFBasePlayer;

// The window renderer's position request for the host window.
struct TScreenPos {
  uintptr_t window = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  uint32_t flags = 0;
};

// Delivers the player's position and state events to the host; ends after
// delivering psStop and, when it ends any other way, delivers one psStop.
class TFFEventThread : public TThread {
 public:
  explicit TFFEventThread(TFFBasePlayer* AOwner);
  ~TFFEventThread() override;
  // Asks the thread to end and wakes it.
  void Stop();
  // True once: the psStop is the caller's to deliver, and the thread
  // delivers none (false when it delivers or has delivered one).
  bool TakeStop() { return !FStopTaken.exchange(true); }

 protected:
  void Execute() override;

 private:
  TFFBasePlayer* FOwner;
  std::atomic<bool> FStopTaken{false};
};

// The SDL window of a player, which owns it and routes SDL's window events to
// it. Setting a window wakes the process-wide SDL event thread, which pumps
// SDL's events only while some player has a window.
class TPlayerWindow {
 public:
  TPlayerWindow() = default;
  ~TPlayerWindow() { reset(); }
  TPlayerWindow(const TPlayerWindow&) = delete;
  TPlayerWindow& operator=(const TPlayerWindow&) = delete;
  operator SDL_Window*() const { return FWindow.load(); }
  SDL_Window* load() const { return FWindow.load(); }
  // Takes AWindow; the window held until then is destroyed here, in the
  // caller's thread and under the locks it holds.
  void reset(TSDLWindowPtr AWindow = nullptr);

 private:
  std::atomic<SDL_Window*> FWindow{nullptr};
};

// The process-wide list of live players.
TThreadList<TFFBasePlayer*>& ZIZuraerList();
// Sends an SDL event to the players it concerns: window events to the player
// owning the window, a quit to every player.
void DispatchSDLEvent(const SDL_Event& AEvent);
// Whether some live player has an SDL window.
bool AnyPlayerWindow();
// Starts the process-wide SDL event thread when none runs.
void StartSDLEventThread();
// Whether the process-wide SDL event thread runs.
bool SDLEventThreadRunning();

// Module routines.
uintptr_t GetDesktopHandle();  // no desktop window to play on here: 0
void InitMultiThread();
void UninitMultiThread();
// Picture sizes are made even, so that 4:2:0 planes divide; a size below 2 stays.
constexpr int32_t EvenSize(int32_t a) { return a >= 2 ? a & ~1 : a; }
inline float* PtrIdx(float* p, int32_t i) { return p + i; }
constexpr int32_t ALPHA_BLEND(int32_t a, int32_t oldp, int32_t newp, int32_t s) {
  return ((oldp << s) * (255 - a) + newp * a) / (255 << s);
}
constexpr int32_t compute_mod(int32_t a, int32_t b) { return a < 0 ? a % b + b : a % b; }

// Master-clock choice, delays and speed (free routines on the per-open state).
_Tav_sync_type get_master_sync_type(PVideoState is);
double get_master_clock(PVideoState is);
// Seconds of media a second of playing shows: the external clock's speed
// while it is the master, else 1.
double playing_speed(PVideoState is);
// The wall time until the next picture after one of media duration delay.
double compute_target_delay(double delay, PVideoState is);
void check_external_clock_speed(PVideoState is);
double vp_duration(PVideoState is, TFFFrame* vp, TFFFrame* nextvp);
void update_video_pts(PVideoState is, double pts, int64_t pos, int32_t serial);
// The wanted number of samples after drift correction.
int32_t synchronize_audio(PVideoState is, int32_t nb_samples);
// Where a picture goes on the screen; the aspect ratio is computed in single
// precision.
void calculate_display_rect(SDL_Rect* rect, int32_t scr_xleft, int32_t scr_ytop, int32_t scr_width,
                            int32_t scr_height, int32_t pic_width, int32_t pic_height, AVRational pic_sar,
                            float AForceAspectRatio);

// The decoding routine shared by the decoding threads: -1 aborted, 0 drained,
// 1 a frame (or a subtitle into sub).
int32_t decoder_decode_frame(TDecoder* d, AVFrame* frame, AVSubtitle* sub, TFFBasePlayer* player);

class TFFBasePlayer : public TFFBaseComponent {
 public:
  explicit TFFBasePlayer(TComponent* AOwner = nullptr);
  ~TFFBasePlayer() override;
  std::string ClassName() const override { return "TFFBasePlayer"; }

  // ---- libraries, SDL, options ----
  bool AVLibLoaded();
  bool LoadAVLib(const TPathFileName& APath);
  void UnloadAVLib();
  bool InitSDL();
  bool SDLWasInit();
  void QuitSDL();
  bool opt_default(const std::string& opt, const std::string& arg);
  bool DefaultOptions(const std::string& AOptions);

  // ---- opening and stopping ----
  // Asks the playback to stop (an open under way is ended too). With
  // AWaitForStop it returns once the playback has stopped and the host has
  // had its events, psStop last (StopAndDeliver).
  void Stop(bool AWaitForStop = false);

  // ---- control ----
  void Pause();
  void Resume();
  void TogglePause();
  void StepToNextFrame();
  void ToggleAudioDisplay();
  void FlushQueue();
  // Absolute: APTS in microseconds from the start (a byte position with sfByte).
  void Seek(int64_t APTS, TSeekFlags ASeekFlags = TSeekFlags(), bool AWaitForSeekEnd = false);
  template <std::integral T>
  void Seek(T APTS, TSeekFlags ASeekFlags = TSeekFlags(), bool AWaitForSeekEnd = false) {
    Seek(static_cast<int64_t>(APTS), ASeekFlags, AWaitForSeekEnd);
  }
  // Relative: ADelta in seconds from the current position.
  void Seek(double ADelta, TSeekFlags ASeekFlags = TSeekFlags(), bool AWaitForSeekEnd = false);
  // The renderer's picture on show, without its time.
  TBitmap* CurrentFrame();

  // ---- filter commands ----
  bool SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                              int32_t flags);
  bool SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                              int32_t flags);
  bool QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                               int32_t flags, double pts);
  bool QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                               int32_t flags, double pts);

  // ---- properties ----
  bool DisableAudio() const { return Faudio_disable; }
  void SetDisableAudio(bool AValue) { Faudio_disable = AValue; }
  bool DisableVideo() const { return Fvideo_disable; }
  void SetDisableVideo(bool AValue) { Fvideo_disable = AValue; }
  bool DisableSubtitle() const { return Fsubtitle_disable; }
  void SetDisableSubtitle(bool AValue) { Fsubtitle_disable = AValue; }
  std::string AudioDevice() const;
  void SetAudioDevice(const std::string& AValue);
  bool AudioHook() const { return FAudioHook; }
  void SetAudioHook(bool AValue) { FAudioHook = AValue; }
  TAudioVolume AudioVolume() const { return FAudioVolume; }
  void SetAudioVolume(TAudioVolume AValue) { FAudioVolume = AValue; }
  bool Mute() const { return FMute; }
  void SetMute(bool AValue) { FMute = AValue; }
  bool CheckIOEOF() const { return FCheckIOEOF; }
  void SetCheckIOEOF(bool AValue) { FCheckIOEOF = AValue; }
  bool CheckIOERR() const { return FCheckIOERR; }
  void SetCheckIOERR(bool AValue) { FCheckIOERR = AValue; }
  bool CheckReadPause() const { return FCheckReadPause; }
  void SetCheckReadPause(bool AValue) { FCheckReadPause = AValue; }
  bool NegativeOneAsEOF() const { return FNegativeOneAsEOF; }
  void SetNegativeOneAsEOF(bool AValue) { FNegativeOneAsEOF = AValue; }
  bool DisableAudioFilter() const { return FDisableAudioFilter; }
  void SetDisableAudioFilter(bool AValue) { FDisableAudioFilter = AValue; }
  bool DisableVideoFilter() const { return FDisableVideoFilter; }
  void SetDisableVideoFilter(bool AValue) { FDisableVideoFilter = AValue; }
  bool ResetFilterAfterSeeking() const { return FResetFilterAfterSeeking; }
  void SetResetFilterAfterSeeking(bool AValue) { FResetFilterAfterSeeking = AValue; }
  bool FrameHook() const { return FFrameHook; }
  void SetFrameHook(bool AValue) { FFrameHook = AValue; }
  bool VideoHook() const { return FVideoHook; }
  void SetVideoHook(bool AValue) { FVideoHook = AValue; }
  bool OpenInCallerThread() const { return FOpenInCallerThread; }
  void SetOpenInCallerThread(bool AValue) { FOpenInCallerThread = AValue; }
  int64_t PlayTime() const { return FPlayTime; }
  void SetPlayTime(int64_t AValue) { FPlayTime = AValue; }
  bool UseSoundTouch() const { return FUseSoundTouch; }
  void SetUseSoundTouch(bool AValue) { FUseSoundTouch = AValue; }
  // What the end of the input (or of PlayTime) does. rtLoop on an input that
  // cannot go back to its start ends the open as rtStop does, with LastErrMsg
  // saying why.
  TRepeatType RepeatType() const { return FRepeatType; }
  void SetRepeatType(TRepeatType AValue) { FRepeatType = AValue; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  bool UseAudioPosition() const { return FUseAudioPosition; }
  void SetUseAudioPosition(bool AValue) { FUseAudioPosition = AValue; }
  int64_t PositionInterval() const { return FPositionInterval; }
  void SetPositionInterval(int64_t AValue) { FPositionInterval = AValue; }
  std::string VideoFilters() const;
  void SetVideoFilters(const std::string& AValue);
  std::string AudioFilters() const;
  void SetAudioFilters(const std::string& AValue);
  bool AutoRotate() const { return Fautorotate; }
  void SetAutoRotate(bool AValue) { Fautorotate = AValue; }
  bool is_full_screen() const { return Fis_full_screen; }
  void Setis_full_screen(bool AValue) { Fis_full_screen = AValue; }
  int32_t seek_by_bytes() const { return Fseek_by_bytes; }
  void Setseek_by_bytes(int32_t AValue) { Fseek_by_bytes = AValue; }
  int64_t start_time() const { return Fstart_time; }
  void Setstart_time(int64_t AValue) { Fstart_time = AValue; }
  bool fast() const { return Ffast; }
  void Setfast(bool AValue) { Ffast = AValue; }
  bool genpts() const { return Fgenpts; }
  void Setgenpts(bool AValue) { Fgenpts = AValue; }
  int32_t decoder_reorder_pts() const { return Fdecoder_reorder_pts; }
  void Setdecoder_reorder_pts(int32_t AValue) { Fdecoder_reorder_pts = AValue; }
  int32_t framedrop() const { return Fframedrop; }
  void Setframedrop(int32_t AValue) { Fframedrop = AValue; }
  int32_t infinite_buffer() const { return Finfinite_buffer; }
  void Setinfinite_buffer(int32_t AValue) { Finfinite_buffer = AValue; }
  std::string audio_codec_name() const;
  void Setaudio_codec_name(const std::string& AValue);
  std::string video_codec_name() const;
  void Setvideo_codec_name(const std::string& AValue);
  std::string subtitle_codec_name() const;
  void Setsubtitle_codec_name(const std::string& AValue);
  int32_t lowres() const { return Flowres; }
  void Setlowres(int32_t AValue) { Flowres = AValue; }
  // Writes the wanted driver; reads the driver SDL uses.
  std::string AudioDriver() const;
  void SetAudioDriver(const std::string& AValue);
  std::string VideoDriver() const;
  void SetVideoDriver(const std::string& AValue);
  std::vector<std::string> AudioDrivers() const;
  std::vector<std::string> AudioDevices() const;
  std::vector<std::string> VideoDrivers() const;

  int32_t FrameWidth() const { return FFrameWidth; }
  int32_t FrameHeight() const { return FFrameHeight; }
  AVFormatContext* GetAVFormatContext() const { return FAVFormatContext; }
  TPathFileName FileName() const;
  std::string LastErrMsg() const;
  TFFDecoder* Decoder() const { return FDecoder.get(); }
  int64_t CurrentPTS() const { return FCurrentPTS; }
  int64_t CurrentPos() const { return FCurrentPos; }
  TPlayState PlayState() const { return FState; }
  bool Seeking() const { return FSeeking; }

  // -1 without an open; writing switches the stream.
  int32_t AudioStreamIndex() const;
  void SetAudioStream(int32_t AIndex);
  int32_t VideoStreamIndex() const;
  void SetVideoStream(int32_t AIndex);
  int32_t SubtitleStreamIndex() const;
  void SetSubtitleStream(int32_t AIndex);

  // Colours as R + G * 256 + B * 65536.
  uint32_t BackColor() const;
  void SetBackColor(uint32_t AValue);
  uint32_t LineColor() const;
  void SetLineColor(uint32_t AValue);
  uint32_t WaveColor() const;
  void SetWaveColor(uint32_t AValue);

  std::string ForceFormat() const { return GetForceFormat(); }
  std::string GetForceFormat() const;
  // Raises Exception "Unknown input format: %s" for a name nobody knows.
  void SetForceFormat(const std::string& AValue);
  double PlaybackSpeed() const { return FPlaybackSpeed; }
  void SetPlaybackSpeed(double AValue);
  Tav_sync_type SyncType() const { return Fav_sync_type; }
  void SetSyncType(Tav_sync_type AValue) { Setav_sync_type(AValue); }
  Tav_sync_type av_sync_type() const { return Fav_sync_type; }
  void Setav_sync_type(Tav_sync_type AValue);
  int64_t StartTime() const { return Fstart_time; }
  void SetStartTime(int64_t AValue);
  bool VerticalFlip() const { return FVerticalFlip; }
  void SetVerticalFlip(bool AValue);
  TShowMode ShowMode() const { return FShowMode; }
  bool Paused() const;
  int32_t QueueSize() const;
  int32_t AudioQueueSize() const;
  int32_t VideoQueueSize() const;
  int32_t SubtitleQueueuSize() const;
  std::string wanted_video_stream_spec() const { return WantedStreamSpec(AVMEDIA_TYPE_VIDEO); }
  void Setwanted_video_stream_spec(const std::string& AValue) { SetWantedStreamSpec(AVMEDIA_TYPE_VIDEO, AValue); }
  std::string wanted_audio_stream_spec() const { return WantedStreamSpec(AVMEDIA_TYPE_AUDIO); }
  void Setwanted_audio_stream_spec(const std::string& AValue) { SetWantedStreamSpec(AVMEDIA_TYPE_AUDIO, AValue); }
  std::string wanted_subtitle_stream_spec() const { return WantedStreamSpec(AVMEDIA_TYPE_SUBTITLE); }
  void Setwanted_subtitle_stream_spec(const std::string& AValue) {
    SetWantedStreamSpec(AVMEDIA_TYPE_SUBTITLE, AValue);
  }
  std::string WantedStreamSpec(AVMediaType AType) const;
  void SetWantedStreamSpec(AVMediaType AType, const std::string& AValue);

  // The current per-open state, held for as long as the caller keeps it.
  std::shared_ptr<TVideoState> VideoState() const;

  // ---- events ----
  // The host may set or clear any of them at any time, also while playing.
  TEventProperty<TAudioHookEvent> OnAudioHook;
  TEventProperty<TBeforeFindStreamInfoEvent> OnBeforeFindStreamInfo;
  TEventProperty<TFileOpenEvent> OnFileOpen;
  TEventProperty<TFrameHookEvent> OnFrameHook;
  TEventProperty<TNotifyEvent> OnOpenFailed;
  TEventProperty<TPositionEvent> OnPosition;
  TEventProperty<TPlayStateEvent> OnState;
  TEventProperty<TVideoHookEvent> OnVideoHook;

  // ---- renderer operations a host calls ----
  virtual void SetShowMode(TShowMode AShowMode) = 0;
  virtual TBitmap* CurrentFrame(int64_t& APTS) = 0;
  virtual void SetScreenHandle(uintptr_t /*AHandle*/) {}
  // Waits at most ATimeout ms for the data lock, which keeps the refresh
  // thread and the open's changes away while held.
  bool LockData(uint32_t ATimeout);
  void UnlockData();

  // The engine's own steps below are for the player's threads and its
  // renderers (tests reach them through tests/common/PlayerTestSupport.h).
 protected:
  // ---- renderer operations ----
  // Copies the picture into the next writable slot of pictq (waiting for it),
  // fills the slot's time fields, pushes it and counts pictq_total_size. A
  // negative result ends the video thread.
  virtual int32_t queue_picture(PVideoState is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                                int32_t serial) = 0;
  // The body of the subtitle decoding thread.
  virtual int32_t do_subtitle_thread(PVideoState is) = 0;
  // The next bitmap subtitle decoded into the writable slot of subpq, its time
  // and serial set (not pushed); nullptr once the queue aborts or decoding ends.
  // Text subtitles are skipped: the "subtitles" filter draws them.
  TFFFrame* decode_bitmap_subtitle(PVideoState is);
  // Closes the open: the renderer's drawing of it (CloseDrawing), stream_close,
  // the state released, the renderer's own drawing resources (DrawingClosed),
  // ResetFlags, an empty quiet log line.
  virtual void do_exit();
  // One refresh step under FDataLock; may lower remaining_time.
  virtual void video_refresh(PVideoState is, double& remaining_time) = 0;
  // Allocates the buffer of pictq's writable slot (on CAllocPictureEvent).
  virtual void alloc_picture(PVideoState is) = 0;
  // Raises OnFileOpen; once per successful open.
  virtual void DoFileOpen() = 0;

  // ---- engine routines the threads and renderers share ----
  void DoErrLog(const std::string& ALogMsg, bool ASetLastError);
  void DoState(TPlayState AState);
  void DoRepeat();
  void DoPosition();
  // The hooks take the open they serve: the caller's state is published
  // only after the streams run.
  void DoAudioHook(PVideoState is, double pts, uint8_t* buffer, int32_t size);
  void DoFrameHook(PVideoState is, uint8_t* const planes[3], const int32_t linesizes[3], AVPixelFormat pix_fmt,
                   int32_t width, int32_t height, double pts);
  // Runs ACall, a call of the host's handler AName: whatever it raises is
  // logged ("Error occurs <AName>: <text>") and goes no further, so that a
  // throwing handler ends neither the thread that raised it nor the playback.
  template <typename C>
  void HostCall(const char* AName, C&& ACall) noexcept {
    try {
      ACall();
    } catch (const std::exception& E) {
      LogHandlerError(AName, E.what());
    } catch (...) {
      LogHandlerError(AName, "unknown exception");
    }
  }
  void LogHandlerError(const char* AName, const char* AText) noexcept;
  // Where the video hook's drawing goes once the host asks for it: planes of
  // the destination format (false: nowhere to write, the target logged why).
  using THookTarget = std::function<bool(uint8_t* const*& AData, const int*& ALinesize)>;
  // The host's video hook on a decoded picture (decoding thread): converted
  // into the hook converter's bitmap under the converter lock, handed to
  // OnVideoHook with its canvas locked (whatever the handler raises is logged
  // and leaves the picture as it was), and written through ATarget in ADstFmt
  // when the host asks for it. True when the drawing was written.
  bool RunVideoHook(PVideoState is, const AVFrame* APicture, AVPixelFormat ASrcFmt, AVPixelFormat ADstFmt,
                    int32_t AWidth, int32_t AHeight, double APTS, const THookTarget& ATarget);
  // Copies the bitmap of the last video hook into ADest (decoding thread).
  void AssignHookBitmap(TBitmap& ADest);
  void ResetFlags();
  void PushEvent(const TEventItem& AItem);
  TEventItem PopupEvent();
  void ClearEvents();
  void PushQuitEvent(void* AData);
  void PushAspectEvent(void* AData);
  // While bypassed (an open in the caller's thread), events run in the
  // raising thread.
  bool SyncBypassed() const { return FSyncBypass.load() > 0; }
  // Whether the handlers of OnState, OnPosition, OnFileOpen, OnOpenFailed and
  // OnBeforeFindStreamInfo run in the main thread (handed over by Deliver).
  bool EventsInMainThread() const { return FTriggerEventInMainThread && !SyncBypassed(); }
  void CallDoPosition(int64_t APTS);
  void CallDoState(TPlayState AState);
  void stream_toggle_pause(PVideoState is);
  void set_default_window_size(int32_t width, int32_t height, AVRational sar);
  bool CanUseSoundTouch();

  // Filter graphs.
  int32_t configure_video_filters(AVFilterGraph* graph, PVideoState is, const std::string& vfilters, AVFrame* frame);
  int32_t configure_audio_filters(PVideoState is, const std::string& afilters, int32_t force_output_format);

  // Decoding threads.
  int32_t decoder_start(TDecoder* d, std::function<int32_t(PVideoState)> AFunc, PVideoState is);
  int32_t get_video_frame(PVideoState is, AVFrame* frame);
  int32_t do_video_thread(PVideoState is);
  int32_t do_audio_thread(PVideoState is);
  bool push_audio_frame(PVideoState is, AVFrame* frame, AVRational tb);
  // Seek and open-paused bookkeeping after each queued picture.
  void AfterPictureQueued(PVideoState is);

  // Audio output.
  int32_t audio_open(PVideoState is, const AVChannelLayout* wanted_channel_layout, int32_t wanted_sample_rate,
                     TAudioParams* audio_hw_params);
  int32_t audio_decode_frame(PVideoState is, double& pts);
  void sdl_audio_callback(PVideoState is, uint8_t* stream, int32_t len);
  // SDL's callback on the audio device's thread: sdl_audio_callback of the
  // open in opaque, with silence for whatever it raises.
  static void SDLCALL AudioCallback(void* opaque, Uint8* stream, int len);
  static void update_sample_display(PVideoState is, const int16_t* samples, int32_t size);
  // SoundTouch at ATempo on the block in audio_buf, samples of serial
  // ASerial (what it holds of another serial is dropped first): the new size,
  // -1 while none comes out.
  int32_t change_tempo(PVideoState is, int32_t ASize, double ATempo, int32_t ASerial);
  // At the end of the audio: the next block of what SoundTouch held (its
  // size), -1 once it is empty.
  int32_t drain_tempo(PVideoState is);

  // Stream components.
  int32_t stream_component_open(PVideoState is, int32_t stream_index);
  void stream_component_close(PVideoState is, int32_t stream_index);
  // The audio part of stream_component_open: graph, device, decoder thread.
  int32_t open_audio_component(PVideoState is, int32_t stream_index, TAVCodecContextPtr AContext);
  void stream_close(PVideoState is);

  // Reading, seeking and stream switching.
  int32_t do_read_thread(PVideoState is);
  static int PlayerInterrupt(void* opaque) noexcept;
  // ALoop: the loop at the end asks to go back to the start.
  void stream_seek(PVideoState is, int64_t pos, int64_t rel, TSeekFlags flags, bool wait, bool ALoop = false);
  // Seek(APTS, ...) for the host, or for the loop at the end (ALoop).
  void SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd, bool ALoop);
  bool stream_change_channel(PVideoState is, AVMediaType codec_type, int32_t stream_index);
  void stream_cycle_channel(PVideoState is, AVMediaType codec_type);

  // Opening.
  bool _TryOpen(const TPathFileName& AFileName, uintptr_t AScreenHandle, bool AOpenPaused, bool AWaitForOpened);
  void CheckTryOpen();
  bool stream_open(const TPathFileName& filename, const AVInputFormat* iformat, bool AOpenPaused,
                   bool AWaitForOpened);
  int32_t do_open_stream(PVideoState is);
  // What follows a successful open, ASerial (its FTryOpen): OnFileOpen, then
  // the delivery and refresh threads, unless the open was closed meanwhile
  // (a handler of OnFileOpen stops the player or opens another file).
  void DoStreamOpened(uint64_t ASerial);
  void WaitForStop();
  void DoReleaseResourceOnFailed(PVideoState is);
  void DoOpenFailed(uint64_t ASerial);

  // The refresh thread's loop.
  void event_loop();
  bool refresh_loop_wait_event(SDL_Event& AEvent);
  // The longest sleep of the refresh thread after a step: a paused open waits
  // for a request; a playing one comes back for its position report (the
  // position interval, within REFRESH_RATE and REFRESH_PLAYING_MAX), and
  // every REFRESH_RATE while a real-time source adjusts the external clock.
  double RefreshInterval(PVideoState is) const;
  // Ends the refresh thread's sleep: something changed that its next step
  // acts on.
  void WakeRefresh();
  // Makes the next refresh step redraw, at once.
  void RequestRefresh(PVideoState is);

  friend class TFFEventThread;
  friend int32_t decoder_decode_frame(TDecoder* d, AVFrame* frame, AVSubtitle* sub, TFFBasePlayer* player);
  friend void DispatchSDLEvent(const SDL_Event& AEvent);
  friend bool AnyPlayerWindow();

  // First step of a descendant's destructor: the host's handlers are shut off
  // (no handler call starts once the destructor has begun) and the calls of
  // them in progress in other threads are waited for, then the open and every
  // thread that may raise an event end, and the events are cleared. A class
  // derived from a player whose handlers use its own members calls it first in
  // its destructor.
  void EndBeforeDestruction();
  // Runs AProc on each host event of the player (a renderer adds its own).
  virtual void ForEachEvent(const std::function<void(TEventPropertyBase&)>& AProc);
  // AHandler is assigned and the player is not being destroyed.
  template <typename THandler>
  bool Hooked(const THandler& AHandler) const {
    return !FDestroying && static_cast<bool>(AHandler);
  }
  // Sets the state and hands it to the event thread (DoState's order kept).
  void RaiseState(TPlayState AState);
  // A new open's states wait for its psPlay.
  void HoldStatesUntilPlay();
  // Starts the refresh thread (psPlay, the event loop, psStop, FStopEvent set).
  void StartPlayThread();
  // Joins a refresh thread that has ended (never the calling thread).
  void JoinPlayThread();
  // Frees the event thread once it has ended: at once terminated, or with
  // ADeliverAll once it has delivered what the open raised, psStop last. The
  // main thread keeps running handed-over calls meanwhile, so that a delivery
  // in progress can end.
  void EndEventThread(bool ADeliverAll = false);
  // Starts the event thread of an open that has started.
  void StartEventThread();
  // The playback stopped and waited for, an asynchronous open under way
  // ending as well, and the events of the open delivered (psStop last), in
  // the player's own threads (a call already handed to the main thread runs
  // there, as the main thread waits).
  void StopAndDeliver();
  // Ends the open (an open under way through the interrupt callback); with
  // AWaitForStop waits until its refresh thread has ended, without waiting
  // for the delivery of its events.
  void StopPlayback(bool AWaitForStop);
  void PlayThreadBody();
  // Replaces the current per-open state.
  void SetVideoState(std::shared_ptr<TVideoState> AState);
  // What the picture step of a refresh leaves the renderer to draw.
  enum class TDueDisplay { Nothing, NothingShown, Picture };
  // The picture step of a refresh, under the data lock: skips pictures of an
  // old serial (all of them while a seek asked for in a pause waits), keeps the
  // frame timer, drops late pictures (while ADropAll or a finished seek says
  // so, every one but the first of a new position), retires subtitles and
  // moves on to the picture due now; lowers remaining_time to when the next
  // one is due. NothingShown: a refresh is forced before any picture was shown.
  TDueDisplay PickDuePicture(PVideoState is, double& remaining_time, bool ADropAll);
  // The picture-on-show bitmap of the calling thread, which no other thread's
  // call touches; it stays until this thread's next call of this player.
  // Under the converter lock, in the layout of FRGBConverter: sized to the
  // video stream's pictures and cleared to black, then drawn by AFill from
  // the picture on show (held by HoldPictureOnShow), whose time goes to APTS;
  // it stays black, with APTS -1, while no picture was shown. Without a video
  // stream the bitmap is empty and APTS is -1.
  TBitmap* FrameOnShow(int64_t& APTS, const std::function<void(const AVFrame* AShown, TBitmap& ABitmap)>& AFill);
  // The picture of slot vp is on show now (refresh thread, data lock held):
  // the open holds its planes until the next picture replaces it, so that
  // dropping stale pictures and refilling the slot leave it alone. The
  // engine's form holds the slot's decoded picture.
  virtual void HoldPictureOnShow(PVideoState is, TFFFrame* vp);
  // Microseconds from the start of the media of a picture time in seconds.
  static int64_t PictureTime(PVideoState is, double APTS);
  // ASelect, a rectangle in the host's coordinates, in pixels of the picture
  // shown in ADisplay: put in order, clamped to ADisplay and scaled to the
  // picture's size. Empty without an open.
  TRect SelectionToPicture(const TRect& ADisplay, const TRect& ASelect) const;
  // Stamps the writable slot vp with the picture's time, position and serial,
  // moves src_frame into it and queues it (end of queue_picture).
  static void PushPicture(PVideoState is, TFFFrame* vp, AVFrame* src_frame, double pts, double duration, int64_t pos,
                          int32_t serial);
  // The bits-per-pixel setting of both picture converters, under the converter
  // lock; raises EAssertionFailed should the two disagree.
  int32_t ConvertersBitsPixel() const;
  // Sets both converters' bits per pixel (raises as TFormatConverter does).
  void SetConvertersBitsPixel(int32_t AValue);
  // The setting of the picture-on-show converter, under the converter lock.
  int32_t RGBBitsPixel() const;
  // Takes the subtitles that are over out of subpq (refresh step): those of an
  // old serial, ended at the video clock, or followed by one that began.
  void RetireSubtitles(PVideoState is);
  // The renderer's part of retiring: a lock that keeps subpq's reader side
  // from its decoding threads (none by default), and what goes with a subtitle
  // as it leaves subpq.
  virtual std::unique_lock<std::mutex> LockSubtitles() { return {}; }
  virtual void SubtitleRetired(PVideoState /*is*/, TFFFrame* /*sp*/) {}
  // The first step of a refresh: the external clock follows a real-time
  // source; the result says whether a seek had finished as the step began.
  bool BeginRefresh(PVideoState is);
  // The writable slot of pictq for a picture of src_frame (its aspect ratio
  // set), with a payload the renderer made for it: when the slot is not allocated, has another (even)
  // size or SlotFits says no, it takes the picture's size and format, and the
  // refresh thread makes its payload (alloc_picture) while this waits. Null
  // once the open stops or the payload could not be made (abort_allocate).
  TFFFrame* AllocatedSlot(PVideoState is, const AVFrame* src_frame);
  // Whether the renderer's payload of slot vp holds a picture of src_frame
  // (pictq's lock held).
  virtual bool SlotFits(const TFFFrame* /*vp*/, const AVFrame* /*src_frame*/) const { return true; }
  // Raises OnFileOpen for the open: its duration (0 for an image sequence),
  // the video stream's picture size (-1 without), and the display size in
  // AWidth/AHeight, which the handler may change.
  void RaiseFileOpen(PVideoState is, int32_t& AWidth, int32_t& AHeight);
  // The renderer lets go of what it drew the open with (its first step of
  // do_exit), and of its own drawing resources once the open is closed.
  virtual void CloseDrawing(PVideoState /*is*/) {}
  virtual void DrawingClosed() {}
  // The display area has a new size (refresh thread, data lock held): what a
  // renderer made for the old size goes.
  virtual void DisplayResized(PVideoState /*is*/) {}
  // A private event of the renderer's own (refresh thread, data lock held).
  virtual void RendererEvent(PVideoState /*is*/, const SDL_Event& /*AEvent*/) {}
  // The refresh thread's last step, after its open has closed: a renderer
  // lets go of what it drew with on this thread.
  virtual void DrawingEnded() {}
  // The position request of the host window starts anew for an open (the
  // renderer's window lock held).
  virtual void ResetScreenPos();
  // The refresh thread waits for the data lock, which another thread holds:
  // what a renderer must not put off is done meanwhile.
  virtual void WhileDataLocked() {}
  // Takes the data lock for the refresh thread, running WhileDataLocked
  // every few milliseconds while another thread holds it.
  std::unique_lock<std::timed_mutex> LockDataForRefresh();
  // The bound FFmpeg libraries of the player set other than SDL2.
  static bool FFmpegLoaded();

  // Steps of the read thread.
  void ReadThreadEntry(PVideoState is);
  void ReadSeek(PVideoState is);
  void FlushPacketQueues(PVideoState is);
  bool QueuesFull(PVideoState is);
  void CheckPlayedOut(PVideoState is);
  void DecodedNothing(PVideoState is);
  void ReadFailed(PVideoState is, int32_t ARet);
  void ReachedEnd(PVideoState is);
  // The open streams' decoders get their drain packets once.
  void QueueDrainPackets(PVideoState is);
  // Reading ends on AError: LastErrMsg says so, what is queued plays out and
  // the open then closes.
  void EndReading(PVideoState is, int32_t AError);
  void QueuePacket(PVideoState is, AVPacket* pkt);
  // Takes the data lock; the main thread keeps running handed-over calls while
  // it waits, as the refresh thread may hold the lock while it hands an event
  // to the main thread.
  std::unique_lock<std::timed_mutex> LockDataPumping();
  // Switches a stream under the data lock, on a thread of its own for audio.
  void ChangeStream(AVMediaType AType, int32_t AIndex, bool AOnOwnThread);

  // Steps of opening.
  int32_t OpenInput(PVideoState is);
  int32_t OpenStreams(PVideoState is);
  // stream_component_open; when it fails, ACause gets the error lines that
  // FFmpeg and the player logged meanwhile, or the text of its result.
  int32_t OpenComponent(PVideoState is, int32_t stream_index, std::string& ACause);
  void EndOpenOrRead(PVideoState is, int32_t AResult);
  // Closes a state still set from an earlier open (its threads joined).
  void FreeVideoState();
  // A failure thread raises OnOpenFailed and, for an open nobody waits for,
  // releases its state; given AClose, it then closes that open, which the
  // thread keeps until then.
  void StartFailThread(PVideoState is, bool AWait, std::shared_ptr<TVideoState> AClose = nullptr);
  // A TryOpen that _TryOpen ends itself (refused, or failed before a thread
  // of the open could report it) raises OnOpenFailed from an outcome thread
  // too; it marks no open's outcome, so an earlier open under way keeps its own.
  void StartNotOpenedThread();
  // Raises OnOpenFailed for open ASerial (0: one that never began) from the
  // calling outcome thread, in the main thread when the events go there.
  void DeliverOpenFailed(uint64_t ASerial);
  // Whether an open may begin now; when not, LastErrMsg says why.
  bool MayOpen();
  // Raises the outcome of an open (AOutcome) on a thread of its own, so that
  // a handler of it may stop or open the player: the threads of the open
  // never wait for it. Finished ones are joined by the next open; AAll waits
  // for every one (destructors).
  void StartOutcomeThread(std::function<void()> AOutcome);
  void JoinFailThreads(bool AAll);
  // Whether an open is under way whose outcome the calling thread does not
  // raise: a handler of OnFileOpen or OnOpenFailed may open and stop.
  bool OpenPending() const;
  // Numbers a new open under way (FTryOpen); EndTryOpen ends it, unless a
  // later open has begun meanwhile.
  uint64_t BeginTryOpen();
  void EndTryOpen(uint64_t ASerial);
  // The asynchronous open under way ends: the interrupt callback cancels it.
  void CancelOpening();
  // Closes an open whose refresh thread never started (its OnFileOpen handler
  // stops it), under the data lock.
  void CloseUnstarted();
  class TOutcomeScope;

  std::shared_ptr<TVideoState> FVideoState;  // under FStateLock
  // The state of an open from stream_open until it becomes FVideoState or is
  // released (under FStateLock).
  std::shared_ptr<TVideoState> FOpeningState;
  // Guards FVideoState and FOpeningState (taken after FDataLock).
  mutable std::mutex FStateLock;
  // Guards the picture on show of an open (shown_frame, held by the refresh
  // step) and the life of its input, whose video stream's size the picture on
  // show reads: host calls take it instead of the data lock.
  std::mutex FShownLock;
  std::mutex FSeekLock;  // one seek request at a time
  struct TOutcomeThread {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::mutex FFailLock;  // guards FFailThreads
  std::vector<TOutcomeThread> FFailThreads;
  std::unique_ptr<TFFOptions> FOptions;
  TPlayerWindow Fwindow;
  std::atomic<int64_t> Faudio_callback_time{0};

  std::atomic<bool> Fautorotate{true};
  std::atomic<int32_t> Fdecoder_reorder_pts{-1};
  std::atomic<int32_t> Fframedrop{-1};
  std::atomic<int32_t> Flowres{0};
  std::atomic<bool> Ffast{false};
  std::atomic<bool> Fgenpts{false};
  std::atomic<int32_t> Fseek_by_bytes{-1};
  std::atomic<int64_t> Fstart_time{AV_NOPTS_VALUE};
  std::atomic<bool> Faudio_disable{false};
  std::atomic<bool> Fvideo_disable{false};
  std::atomic<bool> Fsubtitle_disable{false};
  std::atomic<bool> Fdisplay_disable{false};
  std::atomic<int32_t> Finfinite_buffer{-1};
  std::atomic<Tav_sync_type> Fav_sync_type{stAudio};
  std::atomic<bool> Fis_full_screen{false};
  std::atomic<const AVInputFormat*> Ffile_iformat{nullptr};
  std::atomic<int32_t> Fscreen_width{0};
  std::atomic<int32_t> Fscreen_height{0};
  std::atomic<int32_t> Fdefault_width{0};
  std::atomic<int32_t> Fdefault_height{0};

  // Texts, under FPropLock.
  mutable std::mutex FPropLock;
  std::string Faudio_codec_name;
  std::string Fvideo_codec_name;
  std::string Fsubtitle_codec_name;
  std::string Fvfilters;
  std::string Fafilters;
  TPathFileName Finput_filename;
  std::string Fwanted_stream_spec[AVMEDIA_TYPE_NB + 1];  // index: media type + 1
  std::string FAudioDevice;
  std::string FAudioDriver;
  std::string FVideoDriver;
  std::string FLastErrMsg;

  std::atomic<bool> FIsFXP{false};
  std::atomic<bool> FSeeking{false};
  TEvent FSeekEvent{true, true};
  TEvent FPictEvent{true, true};
  TEvent FStopEvent{true, true};
  TPlayEvent FPlayEvent;
  TEventQueue FEventQueue;
  // Held by a refresh step, a close, a stream switch and the readers of the
  // picture on show: what one of them changes the others see whole. Taken
  // before every other lock of the player.
  std::timed_mutex FDataLock;
  // Under FEventThreadLock, which is never held while a thread is joined.
  std::mutex FEventThreadLock;
  std::unique_ptr<TFFEventThread> FFFEventThread;
  // Delivery threads let go of from inside one of their own calls (a state
  // handler that opens or closes): each ends once that call has returned and
  // is joined by the next EndEventThread made from outside.
  std::vector<std::unique_ptr<TFFEventThread>> FRetiredEventThreads;
  std::thread FPlayThread;
  std::atomic<bool> FLooping{false};
  // The number of the open under way, from _TryOpen until its outcome has
  // been raised; 0 without one. Each open takes the next FOpenSerial.
  std::atomic<uint64_t> FTryOpen{0};
  std::atomic<uint64_t> FOpenSerial{0};
  // The open whose outcome is being raised, and the thread raising it.
  mutable std::mutex FOutcomeLock;
  uint64_t FOutcomeSerial = 0;
  std::thread::id FOutcomeThread;
  std::unique_ptr<TFFDecoder> FDecoder;
  // While above 0 this player's events run in the raising thread.
  std::atomic<int32_t> FSyncBypass{0};
  // Set when the destructor begins, as the host's handlers are shut off.
  std::atomic<bool> FDestroying{false};
  // States come in their order: until an open has raised psPlay, the states
  // its threads raise wait here (under FStateOrderLock).
  std::mutex FStateOrderLock;
  std::atomic<bool> FPlayRaised{true};
  std::vector<TPlayState> FHeldStates;

  std::atomic<bool> FTriggerEventInMainThread{true};
  std::atomic<bool> FMute{false};
  std::atomic<TAudioVolume> FAudioVolume{AUDIO_VOLUME_MAX};
  std::atomic<bool> FCheckIOEOF{true};
  std::atomic<bool> FCheckIOERR{true};
  std::atomic<bool> FNegativeOneAsEOF{true};
  std::atomic<bool> FUseSoundTouch{true};
  std::atomic<bool> FDisableAudioFilter{false};
  std::atomic<bool> FDisableVideoFilter{false};
  std::atomic<bool> FResetFilterAfterSeeking{false};
  std::atomic<bool> FReconfigureVideoFilters{false};
  std::atomic<bool> FCheckReadPause{false};
  std::atomic<TShowMode> FShowMode{smDefault};
  std::atomic<double> FPlaybackSpeed{1.0};
  std::atomic<bool> FOpenInCallerThread{false};

  std::atomic<uint8_t> FBackColorR{0}, FBackColorG{0}, FBackColorB{0};
  std::atomic<uint8_t> FLineColorR{0}, FLineColorG{0}, FLineColorB{255};
  std::atomic<uint8_t> FWaveColorR{255}, FWaveColorG{255}, FWaveColorB{255};

  std::atomic<SDL_AudioDeviceID> FAudioDeviceID{0};
  std::atomic<TVideoState*> FVideoStateCB{nullptr};
  std::atomic<int64_t> FLastRead{INT64_MAX};


  uintptr_t FScreenHandle = 0;
  TScreenPos FScreenPos;
  TRect FDisplayRect;
  std::atomic<TFFFrame*> FVideoPicture{nullptr};
  std::atomic<AVPixelFormat> FFrameTgtFmt{AV_PIX_FMT_YUV420P};
  std::atomic<AVPixelFormat> FFrameTgtFmts[3] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE};

  std::atomic<AVFormatContext*> FAVFormatContext{nullptr};
  std::atomic<TPlayState> FState{psStop};
  std::atomic<int64_t> FLastPTS{AV_NOPTS_VALUE};
  std::atomic<int64_t> FCurrentPTS{-1};
  std::atomic<int64_t> FCurrentPos{-1};
  std::atomic<int32_t> FFrameWidth{0};
  std::atomic<int32_t> FFrameHeight{0};
  std::atomic<bool> FLoading{false};
  std::atomic<int64_t> FPlayTime{AV_NOPTS_VALUE};
  std::atomic<TRepeatType> FRepeatType{rtNone};
  std::atomic<bool> FVerticalFlip{false};
  std::atomic<bool> FUseAudioPosition{false};
  std::atomic<int64_t> FPositionInterval{30000};
  std::atomic<bool> FAudioHook{false};
  std::atomic<bool> FFrameHook{false};
  std::atomic<bool> FVideoHook{false};
  // Converts the picture on show (FrameOnShow) into the calling thread's
  // bitmap, which takes the layout of the converter's own.
  std::unique_ptr<TFormatConverter> FRGBConverter;
  // Names this player to the bitmaps FrameOnShow keeps for each calling
  // thread: they go once it has gone.
  const std::shared_ptr<const int> FFrameToken = std::make_shared<const int>(0);
  // Only the video hook step converts with it: a new bits-per-pixel setting
  // (FHookBitsPixel) reaches it as a step begins, never while the host's
  // handler draws into its bitmap.
  std::unique_ptr<TFormatConverter> FHookConverter;
  int32_t FHookBitsPixel;
  // Guards the two converters and FHookBitsPixel between the host's thread,
  // which sets the bits per pixel and asks for the picture on show, and the
  // threads that convert. Taken after the data lock; never held while a host
  // handler runs.
  mutable std::mutex FConverterLock;

 private:
  uint32_t ColorOf(const std::atomic<uint8_t>& R, const std::atomic<uint8_t>& G,
                   const std::atomic<uint8_t>& B) const;
  // Filter commands into the graph *AGraph under the open's filter lock.
  bool FilterCommand(bool AVideo, const std::string& target, const std::string& cmd, const std::string& arg,
                     int32_t flags, const double* pts);
};

// A renderer's player with its properties published, named AClassName. The
// threads call the player's virtual steps: they end before a base destructor
// changes the object's dynamic type.
template <typename TRenderer, const char* AClassName>
class TPublishedPlayer : public TRenderer {
 public:
  explicit TPublishedPlayer(TComponent* AOwner = nullptr) : TRenderer(AOwner) {}
  ~TPublishedPlayer() override { this->EndBeforeDestruction(); }
  std::string ClassName() const override { return AClassName; }
};

}  // namespace wodex
