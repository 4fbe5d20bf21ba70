// Opening a file or stream, choosing its streams, and stopping.
#include <climits>
#include <cstring>
#include <exception>
#include <optional>

#include "decoder/FFDecode.h"
#include "foundation/FFLoad.h"
#include "foundation/FFUtils.h"
#include "foundation/MemoryIO.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {

namespace {

constexpr int64_t CNoRead = INT64_MAX;

// Capture and grabbing inputs: they keep delivering until they are stopped,
// and their pictures are never dropped late. Other inputs of the device
// library (a lavfi graph, a CD) are finite and end as files do.
bool IsDeviceFormat(const AVInputFormat* AFormat) {
  return AFormat && av_match_name(AFormat->name,
                                  "video4linux2,v4l2,x11grab,alsa,pulse,fbdev,kmsgrab,jack,oss,sndio,openal,"
                                  "iec61883,libdc1394,decklink") != 0;
}

bool is_realtime(const AVFormatContext* ic) {
  const char* N = ic->iformat->name;
  if (!std::strcmp(N, "rtp") || !std::strcmp(N, "rtsp") || !std::strcmp(N, "sdp")) return true;
  return ic->pb && ic->url && (!std::strncmp(ic->url, "rtp:", 4) || !std::strncmp(ic->url, "udp:", 4));
}

// Counts a waiting caller as bypassing this player's hand-over to the main
// thread for as long as it lives.
class TSyncBypass {
 public:
  explicit TSyncBypass(std::atomic<int32_t>& ACount) : FCount(ACount) { ++FCount; }
  ~TSyncBypass() { --FCount; }
  TSyncBypass(const TSyncBypass&) = delete;
  TSyncBypass& operator=(const TSyncBypass&) = delete;

 private:
  std::atomic<int32_t>& FCount;
};

// One pass of a wait loop: the main thread runs the handed-over calls first.
void PumpAndSleep(std::chrono::milliseconds ATime) {
  if (IsMainThread()) MyProcessMessages();
  std::this_thread::sleep_for(ATime);
}

}  // namespace

// Marks the calling thread as the one raising the outcome of open ASerial for
// as long as it lives; calls made from that thread, or handed over from it,
// do not wait for that open.
class TFFBasePlayer::TOutcomeScope {
 public:
  TOutcomeScope(TFFBasePlayer& APlayer, uint64_t ASerial) : FPlayer(APlayer), FSerial(ASerial) {
    std::lock_guard<std::mutex> LLock(FPlayer.FOutcomeLock);
    // An open that is no longer under way (one that played nothing fails
    // late) leaves the mark to the open that is.
    if (FPlayer.FTryOpen != ASerial) return;
    FPlayer.FOutcomeSerial = ASerial;
    FPlayer.FOutcomeThread = std::this_thread::get_id();
  }
  ~TOutcomeScope() {
    {
      std::lock_guard<std::mutex> LLock(FPlayer.FOutcomeLock);
      if (FPlayer.FOutcomeSerial == FSerial) {
        FPlayer.FOutcomeSerial = 0;
        FPlayer.FOutcomeThread = std::thread::id();
      }
    }
    FPlayer.EndTryOpen(FSerial);
  }
  TOutcomeScope(const TOutcomeScope&) = delete;
  TOutcomeScope& operator=(const TOutcomeScope&) = delete;

 private:
  TFFBasePlayer& FPlayer;
  const uint64_t FSerial;
};

// ---- pending asynchronous opens ----

bool TFFBasePlayer::OpenPending() const {
  const uint64_t LSerial = FTryOpen;
  if (!LSerial) return false;
  std::lock_guard<std::mutex> LLock(FOutcomeLock);
  return FOutcomeSerial != LSerial || !RunsFor(FOutcomeThread);
}

uint64_t TFFBasePlayer::BeginTryOpen() {
  const uint64_t LSerial = ++FOpenSerial;
  FTryOpen = LSerial;
  return LSerial;
}

void TFFBasePlayer::EndTryOpen(uint64_t ASerial) { FTryOpen.compare_exchange_strong(ASerial, 0); }

void TFFBasePlayer::CancelOpening() {
  // An open that is raising OnFileOpen reads already: a stop closes it.
  std::lock_guard<std::mutex> LLock(FStateLock);
  if (!FOpeningState) return;
  FLastRead = 0;
  FOpeningState->abort_request = 1;
}

void TFFBasePlayer::CheckTryOpen() {
  TSyncBypass LBypass(FSyncBypass);
  // An open still under way ends at once, as a stop ends it.
  if (OpenPending()) CancelOpening();
  for (int I = 0; OpenPending() && I < 1000; ++I) PumpAndSleep(std::chrono::milliseconds(10));
  JoinFailThreads(false);
}

void TFFBasePlayer::StartOutcomeThread(std::function<void()> AOutcome) {
  std::lock_guard<std::mutex> LLock(FFailLock);
  auto LDone = std::make_shared<std::atomic<bool>>(false);
  FFailThreads.push_back({std::thread([this, LDone, AOutcome = std::move(AOutcome)] {
                            const TSDLEndWatch LWatch;  // a handler may end the process
                            try {
                              AOutcome();
                            } catch (const std::exception& E) {
                              ZEDavavi()->Log(this, llFatal, "%s", E.what());
                            } catch (...) {
                              ZEDavavi()->Log(this, llFatal, "unknown exception");
                            }
                            *LDone = true;
                          }),
                          LDone});
}

void TFFBasePlayer::StartFailThread(PVideoState is, bool AWait, std::shared_ptr<TVideoState> AClose) {
  const uint64_t LSerial = is->open_serial;
  StartOutcomeThread([this, is, AWait, LSerial, AClose = std::move(AClose)] {
    try {
      if (!AWait) DoReleaseResourceOnFailed(is);
    } catch (const std::exception& E) {
      ZEDavavi()->Log(this, llFatal, "%s", E.what());
    }
    DeliverOpenFailed(LSerial);
    // Held until here, the state's address names no later open.
    if (AClose) PushQuitEvent(AClose.get());
  });
}

void TFFBasePlayer::StartNotOpenedThread() {
  try {
    StartOutcomeThread([this] { DeliverOpenFailed(0); });
  } catch (const std::exception& E) {
    // No thread to be had: LastErrMsg and the log keep the reason.
    ZEDavavi()->Log(this, llFatal, "%s", E.what());
  }
}

void TFFBasePlayer::DeliverOpenFailed(uint64_t ASerial) {
  try {
    Deliver(EventsInMainThread(), nullptr, [this, ASerial] { DoOpenFailed(ASerial); });
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llError, "%s", E.what());
    EndTryOpen(ASerial);
  } catch (...) {
    EndTryOpen(ASerial);
  }
}

void TFFBasePlayer::JoinFailThreads(bool AAll) {
  std::vector<TOutcomeThread> LEnded;
  for (;;) {
    {
      std::lock_guard<std::mutex> LLock(FFailLock);
      bool LWaiting = false;
      for (auto I = FFailThreads.begin(); I != FFailThreads.end();)
        if (*I->Done) {
          LEnded.push_back(std::move(*I));
          I = FFailThreads.erase(I);
        } else {
          // A handler of OnOpenFailed or OnFileOpen that opens again runs on
          // that thread.
          LWaiting |= I->Thread.get_id() != std::this_thread::get_id();
          ++I;
        }
      if (!AAll || !LWaiting) break;
    }
    // A failure thread may wait for the main thread to raise OnOpenFailed.
    TSyncBypass LBypass(FSyncBypass);
    PumpAndSleep(std::chrono::milliseconds(1));
  }
  for (TOutcomeThread& T : LEnded) T.Thread.join();
}

void TFFBasePlayer::DoReleaseResourceOnFailed(PVideoState is) {
  stream_close(is);
  std::shared_ptr<TVideoState> LState;
  {
    std::lock_guard<std::mutex> LLock(FStateLock);
    if (FOpeningState.get() == is) LState = std::move(FOpeningState);
    if (FVideoState.get() == is) FVideoState.reset();
  }
  TVideoState* LExpected = is;
  FVideoStateCB.compare_exchange_strong(LExpected, nullptr);
  // LState goes here: the record is freed unless a caller still holds it.
}

void TFFBasePlayer::DoOpenFailed(uint64_t ASerial) {
  // An open that _TryOpen ended itself (0) has no outcome to mark: an earlier
  // open still under way keeps its own.
  std::optional<TOutcomeScope> LOutcome;
  if (ASerial) LOutcome.emplace(*this, ASerial);
  if (Hooked(OnOpenFailed)) HostCall("OnOpenFailed", [this] { OnOpenFailed(this); });
}

// ---- opening ----

bool TFFBasePlayer::_TryOpen(const TPathFileName& AFileName, uintptr_t AScreenHandle, bool AOpenPaused,
                             bool AWaitForOpened) {
  CheckTryOpen();
  if (!MayOpen()) {
    // Open returns the refusal; TryOpen, which returns nothing, raises it.
    if (!AWaitForOpened) StartNotOpenedThread();
    return false;
  }

  FLoading = true;
  try {
    StopPlayback(true);
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;

  FDisplayRect = TRect{};
  EndEventThread();
  ClearEvents();
  FLastPTS = AV_NOPTS_VALUE;
  if (IsMainThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MyProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FEventQueue.Reset();
  if (Fdisplay_disable) Fvideo_disable = true;
  InitMultiThread();

  const uint64_t LSerial = BeginTryOpen();
  HoldStatesUntilPlay();
  SetScreenHandle(AScreenHandle);
  {
    // The host sees the name of the file being opened from its first event on.
    std::lock_guard<std::mutex> LLock(FPropLock);
    Finput_filename = AFileName;
  }
  if (!stream_open(AFileName, Ffile_iformat, AOpenPaused, AWaitForOpened)) {
    // A handler of OnOpenFailed may have opened the next file: that open stays.
    if (FOpenSerial == LSerial) do_exit();
    EndTryOpen(LSerial);
    return false;
  }
  if (AWaitForOpened) DoStreamOpened(LSerial);
  return true;
}

bool TFFBasePlayer::MayOpen() {
  if (OpenPending()) {
    DoErrLog("Current trying open is not completed.", true);
    return false;
  }
  if (!FFmpegLoaded()) {
    DoErrLog("FFmpeg libraries not loaded.", true);
    return false;
  }
  if (!FFLoader.Loaded(libSDL2)) {
    DoErrLog("SDL2 not loaded.", true);
    return false;
  }
  if (!InitSDL()) return false;
  if (Faudio_disable && (Fvideo_disable || Fdisplay_disable)) {
    DoErrLog("Cannot disable audio and video/display at the same time.", true);
    return false;
  }
  return true;
}

// A state still set from an earlier open is closed before the new one starts:
// its threads are joined by stream_close, under the data lock, and its
// refresh thread, finding no open, ends before the new state is made.
void TFFBasePlayer::FreeVideoState() {
  std::shared_ptr<TVideoState> LState;
  {
    std::lock_guard<std::mutex> LLock(FStateLock);
    LState = FVideoState;
  }
  if (!LState) return;
  {
    std::unique_lock<std::timed_mutex> LLock = LockDataPumping();
    stream_close(LState.get());
    {
      std::lock_guard<std::mutex> LStateLock(FStateLock);
      if (FVideoState == LState) FVideoState.reset();
    }
    TVideoState* LExpected = LState.get();
    FVideoStateCB.compare_exchange_strong(LExpected, nullptr);
    FVideoPicture = nullptr;
  }
  while (FStopEvent.WaitFor(10) == TWaitResult::wrTimeout)
    if (IsMainThread()) MyProcessMessages();
  JoinPlayThread();
}

bool TFFBasePlayer::stream_open(const TPathFileName& filename, const AVInputFormat* iformat, bool AOpenPaused,
                                bool AWaitForOpened) {
  FreeVideoState();
  // A failure before the open has a thread of its own to report it: _TryOpen
  // ends the open, and one made without waiting raises OnOpenFailed as well.
  const auto LNotOpened = [this, AWaitForOpened] {
    if (!AWaitForOpened) StartNotOpenedThread();
    return false;
  };
  std::shared_ptr<TVideoState> LState;
  try {
    LState = std::make_shared<TVideoState>();
  } catch (const std::bad_alloc&) {
    DoErrLog("av_mallocz() failed.", true);
    return LNotOpened();
  }
  PVideoState is = LState.get();
  is->Owner = this;
  {
    std::lock_guard<std::mutex> LLock(FStateLock);
    FOpeningState = LState;
  }
  FVideoStateCB = is;
  if (AOpenPaused) {
    is->paused = 1;
    is->open_paused = 1;
    is->step = 0;
  }
  is->filename = filename;
  is->iformat = iformat;
  av_dict_copy(is->format_opts.Ptr(), FOptions->format_opts(), 0);
  av_dict_copy(is->codec_opts.Ptr(), FOptions->codec_opts(), 0);
  av_dict_copy(is->sws_dict.Ptr(), FOptions->sws_dict(), 0);
  av_dict_copy(is->swr_opts.Ptr(), FOptions->swr_opts(), 0);
  is->sws_flags = FOptions->FetchSwsFlags() >= 0 ? int64_t(FOptions->sws_flags()) : -1;
  is->ytop = 0;
  is->xleft = 0;

  if (frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1) < 0 ||
      frame_queue_init(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0) < 0 ||
      frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1) < 0 || packet_queue_init(&is->videoq) < 0 ||
      packet_queue_init(&is->audioq) < 0 || packet_queue_init(&is->subtitleq) < 0) {
    // The queues fail only for want of memory.
    DoErrLog(print_error(filename, AVERROR(ENOMEM)), true);
    DoReleaseResourceOnFailed(is);
    return LNotOpened();
  }
  init_clock(&is->vidclk, &is->videoq.serial);
  init_clock(&is->audclk, &is->audioq.serial);
  init_clock(&is->extclk, nullptr);
  is->audio_clock_serial = -1;
  is->av_sync_type = static_cast<_Tav_sync_type>(Fav_sync_type.load());
  set_clock_speed(&is->extclk, FPlaybackSpeed);
  is->wait_for_stream_opened = AWaitForOpened;
  is->open_in_caller_thread = FOpenInCallerThread;
  is->open_serial = FTryOpen;

  if (is->open_in_caller_thread && do_open_stream(is) < 0) {
    // Without waiting, the failure thread that the open started releases it.
    if (AWaitForOpened) {
      DoReleaseResourceOnFailed(is);
      JoinFailThreads(true);
    }
    return false;
  }
  // Closed from its own OnFileOpen (opened in this thread without waiting).
  if (is->abort_request) return true;
  try {
    std::lock_guard<std::mutex> LLock(is->read_tid_lock);
    is->read_tid = std::thread([this, is] {
      // What the thread sets off may close the open, which joins the thread:
      // it runs once the thread is stored.
      { std::lock_guard<std::mutex> LStored(is->read_tid_lock); }
      const TSDLEndWatch LWatch;  // a handler it raises may end the process
      ReadThreadEntry(is);
    });
  } catch (const std::system_error& E) {
    const std::string LText = Format("SDL_CreateThread(): %s", E.what());
    {
      std::lock_guard<std::mutex> LLock(FPropLock);
      FLastErrMsg = LText;
    }
    ZEDavavi()->Log(this, llFatal, LText);
    DoReleaseResourceOnFailed(is);
    return LNotOpened();
  }
  if (!AWaitForOpened) return true;

  while (is->FileOpened == 0) PumpAndSleep(std::chrono::milliseconds(10));
  if (is->FileOpened == 1) {
    std::lock_guard<std::mutex> LLock(FStateLock);
    FVideoState = std::move(FOpeningState);
    return true;
  }
  while (is->FileOpened == -1) PumpAndSleep(std::chrono::milliseconds(10));
  DoReleaseResourceOnFailed(is);
  // OnOpenFailed has been raised when the caller learns of the failure.
  JoinFailThreads(true);
  return false;
}

// ---- opening the input (read thread, or the caller's thread) ----

int32_t TFFBasePlayer::do_open_stream(PVideoState is) {
  int32_t LResult = OpenInput(is);
  if (LResult >= 0) LResult = OpenStreams(is);
  if (LResult < 0) {
    if (is->open_in_caller_thread) EndOpenOrRead(is, LResult);
    return LResult;
  }
  if (Finfinite_buffer < 0 && is->realtime) Finfinite_buffer = 1;
  FPictEvent.SetEvent();
  // The decoder's view is taken here, before reading starts on this context.
  FDecoder->SetFileHandle(is->ic.get());
  is->FileOpened = 1;
  if (!is->wait_for_stream_opened) {
    {
      std::lock_guard<std::mutex> LLock(FStateLock);
      FVideoState = std::move(FOpeningState);
    }
    // The read thread goes on reading: the handler of OnFileOpen may close
    // the open, which joins the read thread.
    const uint64_t LSerial = is->open_serial;
    if (is->open_in_caller_thread)
      DoStreamOpened(LSerial);
    else
      StartOutcomeThread([this, LSerial] { DoStreamOpened(LSerial); });
  }
  return 0;
}

// Allocates, opens and probes the input; seeks to the start time.
int32_t TFFBasePlayer::OpenInput(PVideoState is) {
  for (std::atomic<int32_t>* LIndex : {&is->video_stream, &is->audio_stream, &is->subtitle_stream,
                                       &is->last_video_stream, &is->last_audio_stream, &is->last_subtitle_stream})
    *LIndex = -1;
  is->eof = 0;

  TAVFormatContextPtr LAlloc(avformat_alloc_context());
  if (!LAlloc) {
    ZEDavavi()->Log(this, llFatal, "Could not allocate context.");
    return AVERROR(ENOMEM);
  }
  LAlloc->interrupt_callback.callback = PlayerInterrupt;
  LAlloc->interrupt_callback.opaque = this;
  AVDictionary*& LFormatOpts = *is->format_opts.Ptr();
  bool LScanAllPmtsSet = false;
  if (!av_dict_get(LFormatOpts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    av_dict_set(&LFormatOpts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    LScanAllPmtsSet = true;
  }

  FLastRead = av_gettime_relative();
  AVFormatContext* ic = LAlloc.release();
  int32_t LErr;
  // A failure of the system's own input formats may name its cause; else the
  // error lines logged while the input opens (in this thread, the read thread
  // or the caller's) say why it did not.
  std::string LFailure, LCause, LLogged;
  try {
    const std::string LName = ffmpeg_filename(is->filename);
    const TLogErrorLines LErrors;
    LErr = OpenInputURL(&ic, LName.c_str(), is->iformat, &LFormatOpts, &LFailure, &LCause);
    if (LErr < 0) LLogged = LErrors.Text();
  } catch (const std::exception& E) {
    // A file name FFmpeg cannot take; the context is still ours.
    avformat_free_context(ic);
    DoErrLog(E.what(), true);
    return AVERROR(EINVAL);
  }
  if (LErr < 0) {
    DoErrLog(print_open_error(is->filename, LErr, LCause, LFailure, LLogged), true);
    return LErr;
  }
  TAVInputURLPtr LInput(ic);
  if (is->abort_request) return -1;
  if (LScanAllPmtsSet) av_dict_set(&LFormatOpts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  for (const AVDictionaryEntry* E = nullptr; (E = av_dict_get(LFormatOpts, "", E, AV_DICT_IGNORE_SUFFIX));)
    ZEDavavi()->Log(this, llError, "Option %s not found, ignored.", E->key);

  is->ic = std::move(LInput);
  FAVFormatContext = ic;
  if (Fgenpts) ic->flags |= AVFMT_FLAG_GENPTS;
  av_format_inject_global_side_data(ic);
  if (Hooked(OnBeforeFindStreamInfo))
    Deliver(EventsInMainThread(), nullptr, [this, ic] {
      if (Hooked(OnBeforeFindStreamInfo)) OnBeforeFindStreamInfo(this, ic);
    });
  FLastRead = av_gettime_relative();

  AVDictionary** LStreamOpts = setup_find_stream_info_opts(ic, is->codec_opts.Get());
  const unsigned LStreams = ic->nb_streams;
  std::string LProbeLogged;
  if (!is->abort_request) {
    FLastRead = av_gettime_relative();
    const TLogErrorLines LErrors;
    LErr = avformat_find_stream_info(ic, LStreamOpts);
    if (LErr < 0) LProbeLogged = LErrors.Text();
  }
  free_stream_info_opts(LStreamOpts, LStreams);
  if (is->abort_request) return -1;
  if (LErr < 0) {
    DoErrLog(print_probe_error(is->filename, MemoryIOFailure(ic->pb), LProbeLogged), true);
    return -1;
  }

  // The marks of the reads that looked for the streams go, unless a read
  // failed: the read thread reports that failure instead of taking it for the end.
  if (ic->pb && !InputIOError(ic)) {
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
  }
  if (Fseek_by_bytes < 0)
    Fseek_by_bytes = (ic->iformat->flags & AVFMT_TS_DISCONT) && std::strcmp("ogg", ic->iformat->name) != 0;
  is->max_frame_duration = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
  is->IsImage2 = std::strcmp(ic->iformat->name, "image2") == 0;
  is->IsDevice = IsDeviceFormat(ic->iformat);
  if (ic->start_time != AV_NOPTS_VALUE) is->StartTime = ic->start_time;
  is->FileDuration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

  const int64_t LStart = Fstart_time;
  if (LStart != AV_NOPTS_VALUE) {
    int64_t LTimestamp = LStart;
    if (ic->start_time != AV_NOPTS_VALUE) LTimestamp += ic->start_time;
    FLastRead = av_gettime_relative();
    if (avformat_seek_file(ic, -1, INT64_MIN, LTimestamp, INT64_MAX, 0) < 0)
      ZEDavavi()->Log(this, llWarning, "%s: could not seek to position %0.3f", is->filename.c_str(),
                      double(LTimestamp) / AV_TIME_BASE);
  }
  is->realtime = is_realtime(ic);
  av_dump_format(ic, 0, is->filename.c_str(), 0);
  return 0;
}

// Chooses the streams and opens their components.
int32_t TFFBasePlayer::OpenStreams(PVideoState is) {
  AVFormatContext* ic = is->ic.get();
  int32_t LIndex[AVMEDIA_TYPE_NB];
  std::fill(std::begin(LIndex), std::end(LIndex), -1);
  for (unsigned I = 0; I < ic->nb_streams; ++I) {
    AVStream* LStream = ic->streams[I];
    const AVMediaType LType = LStream->codecpar->codec_type;
    LStream->discard = AVDISCARD_ALL;
    if (LType < 0 || LType >= AVMEDIA_TYPE_NB || LIndex[LType] != -1) continue;
    const std::string LSpec = WantedStreamSpec(LType);
    if (!LSpec.empty() && avformat_match_stream_specifier(ic, LStream, LSpec.c_str()) > 0) LIndex[LType] = int32_t(I);
  }
  for (int T = 0; T < AVMEDIA_TYPE_NB; ++T) {
    const std::string LSpec = WantedStreamSpec(AVMediaType(T));
    if (LSpec.empty() || LIndex[T] != -1) continue;
    ZEDavavi()->Log(this, llError, "Stream specifier %s does not match any %s stream", LSpec.c_str(),
                    av_get_media_type_string(AVMediaType(T)));
    LIndex[T] = INT_MAX;
  }
  int32_t& V = LIndex[AVMEDIA_TYPE_VIDEO];
  int32_t& A = LIndex[AVMEDIA_TYPE_AUDIO];
  int32_t& S = LIndex[AVMEDIA_TYPE_SUBTITLE];
  if (!Fvideo_disable) V = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, V, -1, nullptr, 0);
  if (!Faudio_disable) A = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, A, V, nullptr, 0);
  if (!Fvideo_disable && !Fsubtitle_disable)
    S = av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, S, A >= 0 ? A : V, nullptr, 0);

  is->show_mode = static_cast<_TShowMode>(FShowMode.load());
  if (V >= 0) {
    AVStream* LStream = ic->streams[V];
    const AVRational LSar = av_guess_sample_aspect_ratio(ic, LStream, nullptr);
    if (LStream->codecpar->width) set_default_window_size(LStream->codecpar->width, LStream->codecpar->height, LSar);
  }
  // Why the audio or video stream did not open.
  std::string LCauses;
  const auto LOpen = [&](int32_t AIndex) {
    std::string LCause;
    const int32_t LResult = OpenComponent(is, AIndex, LCause);
    if (LResult < 0 && LCauses.find(LCause) == std::string::npos) LCauses += (LCauses.empty() ? "" : "; ") + LCause;
    return LResult;
  };
  if (A >= 0) LOpen(A);
  const int32_t LVideo = V >= 0 ? LOpen(V) : -1;
  if (is->show_mode == SHOW_MODE_AUTO) {
    if (FIsFXP)
      is->show_mode = is->audio_stream >= 0 ? SHOW_MODE_WAVES : SHOW_MODE_NONE;
    else
      is->show_mode = LVideo >= 0 ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
  }
  if (S >= 0) stream_component_open(is, S);

  if (is->video_stream >= 0 || is->audio_stream >= 0) return 0;
  std::string LMessage;
  if (Faudio_disable && (Fvideo_disable || Fdisplay_disable))
    LMessage = "There is not any stream to play while audio and video/display disabled at the same time.";
  else if (Faudio_disable)
    LMessage = "There is no video stream to play while audio disabled.";
  else if (Fdisplay_disable)
    LMessage = "There is no audio stream to play while display disabled.";
  else if (Fvideo_disable)
    LMessage = "There is no audio stream to play while video disabled.";
  else
    LMessage = Format("Failed to open file \"%s\" or configure filtergraph", is->filename.c_str());
  LMessage = WithCause(LMessage, LCauses);
  {
    std::lock_guard<std::mutex> LLock(FPropLock);
    FLastErrMsg = LMessage;
  }
  ZEDavavi()->Log(this, llFatal, LMessage);
  return -1;
}

int32_t TFFBasePlayer::OpenComponent(PVideoState is, int32_t stream_index, std::string& ACause) {
  // What FFmpeg and the player log as errors while the stream opens says why
  // it did not.
  const TLogErrorLines LErrors;
  const int32_t LResult = stream_component_open(is, stream_index);
  ACause.clear();
  if (LResult < 0) ACause = LErrors.Text();
  if (LResult < 0 && ACause.empty()) ACause = print_error("", LResult);
  return LResult;
}

// The end of an open that failed, or of reading: the context is no longer
// the player's, and a failure is handed to a failure thread.
void TFFBasePlayer::EndOpenOrRead(PVideoState is, int32_t AResult) {
  int32_t LExpected = 0;
  is->FileOpened.compare_exchange_strong(LExpected, -1);
  FLastRead = CNoRead;
  if (is->ic) {
    is->ic->interrupt_callback.callback = nullptr;
    is->ic->interrupt_callback.opaque = nullptr;
  }
  TVideoState* LCB = is;
  FVideoStateCB.compare_exchange_strong(LCB, nullptr);
  FDecoder->SetFileHandle(nullptr);
  FAVFormatContext = nullptr;
  if (AResult != 0) {
    PushQuitEvent(is);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LExpected = -1;
  if (is->FileOpened.compare_exchange_strong(LExpected, -2)) StartFailThread(is, is->wait_for_stream_opened);
}

void TFFBasePlayer::ResetScreenPos() {
  FScreenPos = TScreenPos{};
  FScreenPos.window = FScreenHandle;
  FScreenPos.flags = 7;
}

void TFFBasePlayer::DoStreamOpened(uint64_t ASerial) {
  const TOutcomeScope LOutcome(*this, ASerial);
  // The open, unless it was closed meanwhile.
  const auto LOpen = [this, ASerial] {
    std::shared_ptr<TVideoState> LState = VideoState();
    return LState && LState->open_serial == ASerial ? LState : nullptr;
  };
  {
    const std::shared_ptr<TVideoState> LState = LOpen();
    if (!LState) return;
    FDecoder->SetFileHandle(LState->ic.get());
  }
  ResetScreenPos();
  FOptions->init_opts();
  Deliver(EventsInMainThread(), nullptr, [this] { DoFileOpen(); });
  {
    // A stop made meanwhile closes an open that has not started under this lock.
    const std::unique_lock<std::timed_mutex> LLock = LockDataPumping();
    if (!LOpen()) return;
    StartEventThread();
    FLooping = false;
    StartPlayThread();
  }
  // The refresh thread reports that its loop runs; it may also have ended.
  while (!FLooping && !FStopEvent.IsSet()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  StartSDLEventThread();
}

// ---- stopping ----

void TFFBasePlayer::Stop(bool AWaitForStop) {
  if (AWaitForStop)
    StopAndDeliver();
  else
    StopPlayback(false);
}

void TFFBasePlayer::StopPlayback(bool AWaitForStop) {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) {
    // An open may be under way: the interrupt callback cancels it.
    CancelOpening();
    return;
  }
  if (LState->paused) stream_toggle_pause(LState.get());
  LState->step = 0;
  PushQuitEvent(LState.get());
  if (!AWaitForStop) return;
  TSyncBypass LBypass(FSyncBypass);
  WaitForStop();
}

void TFFBasePlayer::StopAndDeliver() {
  TSyncBypass LBypass(FSyncBypass);
  StopPlayback(true);
  // A cancelled asynchronous open ends, or one that had opened is stopped.
  CheckTryOpen();
  StopPlayback(true);
  EndEventThread(true);
}

void TFFBasePlayer::WaitForStop() {
  int32_t LCount = 1;
  while (FStopEvent.WaitFor(10) == TWaitResult::wrTimeout) {
    if (IsMainThread()) MyProcessMessages();
    if (!LockData(10)) continue;
    std::unique_lock<std::timed_mutex> LLock(FDataLock, std::adopt_lock);
    ++LCount;
    const std::shared_ptr<TVideoState> LState = VideoState();
    if (!LState) break;
    if (LCount <= 20 && (LCount <= 10 || !LState->Reading)) {
      PushQuitEvent(LState.get());
      continue;
    }
    do_exit();
    break;
  }
  while (FStopEvent.WaitFor(100) == TWaitResult::wrTimeout)
    if (IsMainThread()) MyProcessMessages();
  CloseUnstarted();
}

void TFFBasePlayer::CloseUnstarted() {
  // The refresh thread sets the event as it ends, with the open closed.
  const auto LUnstarted = [this] { return FStopEvent.IsSet() && VideoState(); };
  if (!LUnstarted()) return;
  const std::unique_lock<std::timed_mutex> LLock = LockDataPumping();
  if (LUnstarted()) do_exit();
}

}  // namespace wodex
