// The player component: construction, properties, libraries, SDL, options and
// the bitmap of the picture on show.
#include "player/FFBasePlay.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "decoder/FFDecode.h"
#include "foundation/FFLoad.h"
#include "foundation/FormatConverter.h"
#include "player/FFPlayState.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {

namespace {
// SDL's name lookups can return null, from which a std::string must not be built.
std::string Text(const char* AText) { return AText ? std::string(AText) : std::string(); }

// The bitmaps of the pictures on show that this thread asked for, one for
// each player (known by its token): each is this thread's alone until its
// next call of that player. Those of players that have gone are freed at this
// thread's next call, or with the thread.
struct TCallerFrame {
  // A weak reference, so this thread's cache doesn't keep the token alive. A new player at the
  // address of an old one has another token and can't pick up its bitmap.
  std::weak_ptr<const int> Player;
  std::unique_ptr<TBitmap> Bitmap;
};
thread_local std::vector<TCallerFrame> GCallerFrames;

// One pass both finds the player's entry and drops those whose token has expired. LFound stays
// valid while the vector moves its entries, because each bitmap is a heap object of its own.
// APlayer must not be null: an expired entry would then match and be erased in the same step.
TBitmap& CallerFrame(const std::shared_ptr<const int>& APlayer) {
  TBitmap* LFound = nullptr;
  std::erase_if(GCallerFrames, [&](const TCallerFrame& F) {
    const std::shared_ptr<const int> LPlayer = F.Player.lock();
    if (LPlayer == APlayer) LFound = F.Bitmap.get();
    return !LPlayer;
  });
  if (!LFound) LFound = GCallerFrames.emplace_back(TCallerFrame{APlayer, std::make_unique<TBitmap>()}).Bitmap.get();
  return *LFound;
}
}  // namespace

// FHookBitsPixel is read from FHookConverter, and members are initialized in the order of their
// declaration, so the converter has to be declared before it.
TFFBasePlayer::TFFBasePlayer(TComponent* AOwner)
    : TFFBaseComponent(AOwner),
      FOptions(new TFFOptions()),
      FDecoder(new TFFDecoder(nullptr)),
      FRGBConverter(new TFormatConverter()),
      FHookConverter(new TFormatConverter()),
      FHookBitsPixel(FHookConverter->BitsPixelSetting()) {
  ResetFlags();
  ZIZuraerList().Add(this);
}

TFFBasePlayer::~TFFBasePlayer() {
  // A descendant stops the open before its own part goes; what is left here is
  // to leave the list and end the threads that may still be finishing.
  ZIZuraerList().Remove(this);
  FFFEventThread.reset();
  FRetiredEventThreads.clear();
  JoinPlayThread();
}

void TFFBasePlayer::EndBeforeDestruction() {
  // The host's data may already be going: no call of its handlers starts from
  // here on, also not what the stop below raises, and those in progress in
  // other threads end first.
  if (!FDestroying.exchange(true)) {
    // Two passes on purpose: all handlers are cleared before any wait begins. Waiting within the
    // first pass would leave the later handlers callable in the meantime. The exchange on
    // FDestroying lets this run once, while the steps below run on every call.
    ForEachEvent([](TEventPropertyBase& E) { E.ClearWithoutWaiting(); });
    ForEachEvent([](TEventPropertyBase& E) { E.WaitForReplaced(); });
  }
  CheckTryOpen();
  StopPlayback(true);
  JoinFailThreads(true);
  EndEventThread();
  JoinPlayThread();
  ClearEvents();
}

// The list is kept by hand. EndBeforeDestruction reaches the handlers through it, so a new event
// property has to be added here to be cleared before the player goes.
void TFFBasePlayer::ForEachEvent(const std::function<void(TEventPropertyBase&)>& AProc) {
  for (TEventPropertyBase* E : std::initializer_list<TEventPropertyBase*>{
           &OnAudioHook, &OnBeforeFindStreamInfo, &OnFileOpen, &OnFrameHook, &OnOpenFailed, &OnPosition, &OnState,
           &OnVideoHook})
    AProc(*E);
}

// ---- errors ----

void TFFBasePlayer::DoErrLog(const std::string& ALogMsg, bool ASetLastError) {
  // The lock covers just the store and is released before logging, so a log handler that asks for
  // LastErrMsg doesn't deadlock.
  if (ASetLastError) {
    std::lock_guard<std::mutex> LLock(FPropLock);
    FLastErrMsg = ALogMsg;
  }
  ZEDavavi()->Log(this, llError, ALogMsg);
}

std::string TFFBasePlayer::LastErrMsg() const {
  std::lock_guard<std::mutex> LLock(FPropLock);
  return FLastErrMsg;
}

// ---- libraries, SDL, options ----

bool TFFBasePlayer::FFmpegLoaded() { return FFLoader.Loaded(CPlayerLibraries - TLibraries{libSDL2}); }

// More than a query: when the libraries are there, it also has the options initialized.
bool TFFBasePlayer::AVLibLoaded() {
  if (!FFLoader.Loaded(CPlayerLibraries)) return false;
  FOptions->init_opts();
  return true;
}

// At design time this reports success without loading anything. The search path has to be set
// before Load. A failure in the player libraries ends the call with false, while the driver lists
// after that are for the log only.
bool TFFBasePlayer::LoadAVLib(const TPathFileName& APath) {
  if (Designing() || AVLibLoaded()) return true;
  FFLoader.SetLibraryPath(APath);
  if (!FFLoader.Load(CPlayerLibraries)) {
    DoErrLog(FFLoader.LastErrMsg(), true);
    return false;
  }
  FOptions->init_opts();
  // This library is optional: without it a warning is logged and loading still succeeds.
  if (!FFLoader.Load(libSoundTouch)) ZEDavavi()->Log(this, llWarning, FFLoader.LastErrMsg());
  for (int I = 0, N = SDL_GetNumAudioDrivers(); I < N; ++I)
    ZEDavavi()->Log(this, llInfo, "Available audio driver #%d: %s", I + 1, Text(SDL_GetAudioDriver(I)).c_str());
  if (FIsFXP) return true;
  for (int I = 0, N = SDL_GetNumVideoDrivers(); I < N; ++I)
    ZEDavavi()->Log(this, llInfo, "Available video driver #%d: %s", I + 1, Text(SDL_GetVideoDriver(I)).c_str());
  for (int I = 0, N = SDL_GetNumRenderDrivers(); I < N; ++I) {
    SDL_RendererInfo LInfo{};
    // A driver that can't be described is left out of the list; the others keep their numbers,
    // which start at 1 while SDL's indexes start at 0.
    if (SDL_GetRenderDriverInfo(I, &LInfo) != 0) continue;
    ZEDavavi()->Log(this, llInfo,
                    "Available render driver #%d: %s, flags: %d, formats num: %d, formats: %d, width: %d, heigth: %d",
                    I + 1, Text(LInfo.name).c_str(), static_cast<int>(LInfo.flags),
                    static_cast<int>(LInfo.num_texture_formats), static_cast<int>(LInfo.texture_formats[0]),
                    LInfo.max_texture_width, LInfo.max_texture_height);
  }
  return true;
}

void TFFBasePlayer::UnloadAVLib() {
  // Matches the two separate Load calls in LoadAVLib.
  FFLoader.Unload(CPlayerLibraries);
  FFLoader.Unload(libSoundTouch);
}

// Returns at once when SDL is already initialized for this player, so driver names set after that
// are not passed on by a further call.
bool TFFBasePlayer::InitSDL() {
  TSDLLoader& LSDL = SDLLoader();
  if (LSDL.WasInit(this)) return true;
  std::string LAudio, LVideo;
  {
    // The names are copied so that the lock is free again before Init. DoErrLog takes the same
    // non-recursive mutex, and holding it until there would block this thread for good.
    std::lock_guard<std::mutex> LLock(FPropLock);
    LAudio = FAudioDriver;
    LVideo = FVideoDriver;
  }
  if (!LSDL.Init(this, LAudio, LVideo)) {
    DoErrLog(LSDL.LastErrMsg(), true);
    return false;
  }
  ZEDavavi()->Log(this, llInfo, "Current video driver: %s", LSDL.CurrentVideoDriver().c_str());
  ZEDavavi()->Log(this, llInfo, "Current audio driver: %s", LSDL.CurrentAudioDriver().c_str());
  const std::vector<std::string> LDevices = LSDL.AudioDevices();
  for (size_t I = 0; I < LDevices.size(); ++I)
    ZEDavavi()->Log(this, llInfo, "Available audio device #%d: %s", static_cast<int>(I + 1), LDevices[I].c_str());
  return true;
}

// A missing SDL2 is recorded as the last error too, so asking can replace an earlier message.
bool TFFBasePlayer::SDLWasInit() {
  if (!FFLoader.Loaded(libSDL2)) {
    DoErrLog("SDL2 not loaded.", true);
    return false;
  }
  return SDLLoader().WasInit(this);
}

void TFFBasePlayer::QuitSDL() { SDLLoader().Quit(nullptr); }

bool TFFBasePlayer::opt_default(const std::string& opt, const std::string& arg) {
  if (!FFmpegLoaded()) {
    DoErrLog("FFmpeg libraries not loaded.", true);
    return false;
  }
  // A refused option becomes the last error but is not logged here, unlike the missing libraries
  // above.
  if (FOptions->opt_default(opt, arg) != 0) {
    std::lock_guard<std::mutex> LLock(FPropLock);
    FLastErrMsg = GOptionError();
    return false;
  }
  return true;
}

// An empty string is a success and needs no libraries. Otherwise each name and value goes through
// opt_default, which fails while FFmpeg is not loaded.
bool TFFBasePlayer::DefaultOptions(const std::string& AOptions) {
  if (AOptions.empty()) return true;
  ZEDavavi()->Log(this, llInfo, "ParseOptions: " + AOptions);
  return ForEachDefaultOption(
      AOptions, [this](const std::string& AName, const std::string& AValue) { return opt_default(AName, AValue); },
      [this](const std::string&) {
        ZEDavavi()->Log(this, llError, "Invalid option found while parsing options, ignore");
      });
}

TBitmap* TFFBasePlayer::CurrentFrame() {
  int64_t LPTS = 0;
  return CurrentFrame(LPTS);
}

// Works in two stages: under FShownLock it takes a reference to the held picture, then under
// FConverterLock it prepares this thread's own bitmap and lets AFill draw into it. The result is
// never null. With no video it is an empty bitmap, with a stream but no picture a black one of the
// stream's size, and APTS is -1 in both cases. The player keeps ownership of the bitmap.
TBitmap* TFFBasePlayer::FrameOnShow(int64_t& APTS,
                                     const std::function<void(const AVFrame* AShown, TBitmap& ABitmap)>& AFill) {
  // Not under the data lock, which a refresh step may hold while a handler of
  // the host's runs: the picture on show is a reference taken under its own
  // lock, which also keeps the video stream from going.
  const std::shared_ptr<TVideoState> LState = VideoState();
  // A width still negative after the block below means that there is no open file or no video
  // stream.
  int32_t LWidth = -1, LHeight = -1;
  TAVFramePtr LShown;
  double LShownPts = NAN;
  if (LState) {
    std::lock_guard<std::mutex> LLock(FShownLock);
    if (const AVStream* LVideo = LState->video_st.load()) {
      LWidth = LVideo->codecpar->width;
      LHeight = LVideo->codecpar->height;
      const AVFrame* LHeld = LState->shown_frame.get();
      // LShown stays empty if nothing is held, if no frame can be allocated or if the reference
      // fails; the caller then gets the black bitmap.
      if (LHeld && LHeld->data[0] && (LShown = MakeFrame()) && av_frame_ref(LShown.get(), LHeld) < 0) LShown.reset();
      LShownPts = LState->shown_pts;
    }
  }
  TBitmap& LBitmap = CallerFrame(FFrameToken);
  std::lock_guard<std::mutex> LLock(FConverterLock);
  // In the converter's layout, which a new bits per pixel may have changed.
  const TBitmap& LLayout = FRGBConverter->Bitmap();
  if (LBitmap.PixelFormat() != LLayout.PixelFormat()) {
    // Emptied first, so the change of format finds no pixels of the old layout.
    LBitmap.SetSize(0, 0);
    LBitmap.SetPixelFormat(LLayout.PixelFormat());
  }
  LBitmap.SetPalette(LLayout.Palette());
  LBitmap.SetAlphaFormat(LLayout.AlphaFormat());
  if (LWidth < 0) {
    LBitmap.SetSize(0, 0);
    APTS = -1;
    return &LBitmap;
  }
  LBitmap.SetSize(LWidth, LHeight);
  LBitmap.Canvas().Brush().SetColor(clBlack);
  LBitmap.Canvas().Brush().SetStyle(bsSolid);
  // Painted before AFill runs, so whatever AFill leaves untouched is black and not a rest of the
  // previous picture.
  LBitmap.Canvas().FillRect(LBitmap.Canvas().ClipRect());
  if (!LShown) {
    APTS = -1;
    return &LBitmap;
  }
  APTS = PictureTime(LState.get(), LShownPts);
  AFill(LShown.get(), LBitmap);
  return &LBitmap;
}

// Keeps a counted reference to the picture instead of copying its pixels, so the queue slot can be
// reused while FrameOnShow still reads the data.
void TFFBasePlayer::HoldPictureOnShow(PVideoState is, TFFFrame* vp) {
  std::lock_guard<std::mutex> LLock(FShownLock);
  if (!is->shown_frame) is->shown_frame = MakeFrame();
  AVFrame* LHeld = is->shown_frame.get();
  if (!LHeld) return;
  // The old reference goes first: av_frame_ref needs an empty target, and if it fails the held
  // frame has no data, which FrameOnShow treats as no picture.
  av_frame_unref(LHeld);
  if (!vp->frame || !vp->frame->data[0] || av_frame_ref(LHeld, vp->frame.get()) < 0) return;
  // The slot's size is used, which can differ from the decoded one because AllocatedSlot passes it
  // through EvenSize.
  LHeld->width = vp->width;
  LHeld->height = vp->height;
  is->shown_pts = vp->pts.load();
}

// SetConvertersBitsPixel changes both values under one lock, so a difference here means that
// FRGBConverter was set by some other way. The guard frees the lock when the exception leaves.
int32_t TFFBasePlayer::ConvertersBitsPixel() const {
  std::lock_guard<std::mutex> LLock(FConverterLock);
  if (FRGBConverter->BitsPixelSetting() != FHookBitsPixel)
    throw EAssertionFailed("Assertion failed: the picture converters disagree on the bits per pixel");
  return FRGBConverter->BitsPixelSetting();
}

void TFFBasePlayer::SetConvertersBitsPixel(int32_t AValue) {
  std::lock_guard<std::mutex> LLock(FConverterLock);
  // The hook converter is left alone, because a handler may be drawing on its bitmap without the
  // lock; RunVideoHook applies the new value before its next picture. Reading the setting back
  // stores what the converter took, which need not be AValue.
  FRGBConverter->SetBitsPixel(AValue);
  FHookBitsPixel = FRGBConverter->BitsPixelSetting();
}

// Converts the picture to a bitmap, lets the host draw on it, then converts it into the planes
// that ATarget supplies. True means the target was written. It is false without a hook, when a
// conversion fails, when the handler throws or declines, or when ATarget gives no planes.
bool TFFBasePlayer::RunVideoHook(PVideoState is, const AVFrame* APicture, AVPixelFormat ASrcFmt,
                                 AVPixelFormat ADstFmt, int32_t AWidth, int32_t AHeight, double APTS,
                                 const THookTarget& ATarget) {
  if (!FVideoHook || !Hooked(OnVideoHook)) return false;
  const auto LFailed = [this](const std::string& AMsg) {
    ZEDavavi()->Log(this, llError, AMsg);
    return false;
  };
  TBitmap* LBitmap;
  {
    std::lock_guard<std::mutex> LLock(FConverterLock);
    FHookConverter->SetBitsPixel(FHookBitsPixel);
    if (!FHookConverter->PictureToRGB(APicture->data, APicture->linesize, ASrcFmt, AWidth, AHeight, true))
      return LFailed(FHookConverter->LastErrMsg());
    // The pointer is used after the lock is released, so that the handler can call methods such as
    // RGBBitsPixel or AssignHookBitmap, which take the same non-recursive lock.
    LBitmap = &FHookConverter->Bitmap();
  }
  // Starts as true, so a handler that leaves it alone has its drawing used.
  bool LUpdate = true;
  LBitmap->Canvas().Lock();
  try {
    // Whether the handler is still in force is taken with the call, after
    // the conversion: a destructor that began meanwhile has cleared it.
    if (const auto LCall = OnVideoHook.Enter())
      LCall(this, LBitmap, PictureTime(is, APTS), LUpdate);
    else
      LUpdate = false;
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llError, std::string("Error occurs OnVideoHook: ") + E.what());
    LUpdate = false;
  } catch (...) {
    ZEDavavi()->Log(this, llError, "Error occurs OnVideoHook: unknown exception");
    LUpdate = false;
  }
  // Reached on every path, because both catch blocks swallow the exception; otherwise the canvas
  // would stay locked for later pictures.
  LBitmap->Canvas().Unlock();
  if (!LUpdate) return false;
  uint8_t* const* LData = nullptr;
  const int* LLinesize = nullptr;
  // Asked for only now, so no target is requested for a picture that the handler declined.
  if (!ATarget(LData, LLinesize)) return false;
  std::lock_guard<std::mutex> LLock(FConverterLock);
  FHookConverter->BitmapToRGB();
  if (FHookConverter->RGBToPicture(LData, LLinesize, ADstFmt, AWidth, AHeight)) return true;
  return LFailed(FHookConverter->LastErrMsg());
}

void TFFBasePlayer::AssignHookBitmap(TBitmap& ADest) {
  std::lock_guard<std::mutex> LLock(FConverterLock);
  ADest.Assign(FHookConverter->Bitmap());
}

int32_t TFFBasePlayer::RGBBitsPixel() const {
  std::lock_guard<std::mutex> LLock(FConverterLock);
  return FRGBConverter->BitsPixelSetting();
}

// Maps a rectangle dragged on the display to picture coordinates. With the display at (100, 50),
// 640 x 360 in size, and a 1920 x 1080 picture, the point (420, 230) becomes (320, 180) relative
// to the display and then (960, 540). With nothing open the result is an empty rectangle.
TRect TFFBasePlayer::SelectionToPicture(const TRect& ADisplay, const TRect& ASelect) const {
  if (!VideoState()) return TRect{};
  // A drag may run up or to the left, so the corners are put in order first.
  TRect R{std::min(ASelect.Left, ASelect.Right), std::min(ASelect.Top, ASelect.Bottom),
          std::max(ASelect.Left, ASelect.Right), std::max(ASelect.Top, ASelect.Bottom)};
  const TRect& D = ADisplay;
  // The inner max keeps the upper bound from falling below the lower one, for which std::clamp is
  // undefined.
  R.Left = std::clamp(R.Left, D.Left, std::max(D.Left, D.Right)) - D.Left;
  R.Right = std::clamp(R.Right, D.Left, std::max(D.Left, D.Right)) - D.Left;
  R.Top = std::clamp(R.Top, D.Top, std::max(D.Top, D.Bottom)) - D.Top;
  R.Bottom = std::clamp(R.Bottom, D.Top, std::max(D.Top, D.Bottom)) - D.Top;
  // Held in 64 bits so that the products below can't overflow. If a display or picture dimension
  // is not positive, that axis stays in display units.
  const int64_t LW = D.Width(), LH = D.Height(), LFW = FFrameWidth, LFH = FFrameHeight;
  if (LW > 0 && LFW > 0) {
    R.Left = int(R.Left * LFW / LW);
    R.Right = int(R.Right * LFW / LW);
  }
  if (LH > 0 && LFH > 0) {
    R.Top = int(R.Top * LFH / LH);
    R.Bottom = int(R.Bottom * LFH / LH);
  }
  return R;
}

// Fills the slot completely before frame_queue_push hands it to the reading side. The move leaves
// src_frame blank and ready for reuse; the slot's own frame must be empty beforehand, since
// av_frame_move_ref doesn't release what it overwrites.
void TFFBasePlayer::PushPicture(PVideoState is, TFFFrame* vp, AVFrame* src_frame, double pts, double duration,
                                int64_t pos, int32_t serial) {
  vp->pts = pts;
  vp->duration = duration;
  vp->pos = pos;
  vp->serial = serial;
  av_frame_move_ref(vp->frame.get(), src_frame);
  frame_queue_push(&is->pictq);
  ++is->pictq_total_size;
}

// Returns a writable slot whose picture storage suits src_frame, or null when the queue gives none
// or playback is being aborted. Storage that already fits is reused. Otherwise it is requested
// through the event queue, and this thread sleeps until it is there, so the event has to be
// handled by another thread.
TFFFrame* TFFBasePlayer::AllocatedSlot(PVideoState is, const AVFrame* src_frame) {
  TFFFrame* vp = frame_queue_peek_writable(&is->pictq);
  if (!vp) return nullptr;
  vp->sar = src_frame->sample_aspect_ratio;
  const int32_t LWidth = EvenSize(src_frame->width), LHeight = EvenSize(src_frame->height);
  std::unique_lock<std::mutex> LLock(is->pictq.mutex);
  if (vp->allocated && LWidth == vp->width && LHeight == vp->height && SlotFits(vp, src_frame)) return vp;
  // Cleared before the request goes out, or the wait below could end at once on the old value. The
  // mutex is held from here until the wait releases it.
  vp->allocated = 0;
  vp->abort_allocate = 0;
  vp->width = LWidth;
  vp->height = LHeight;
  vp->format = src_frame->format;
  FEventQueue.Push(MakeUserEvent(CAllocPictureEvent, is));
  is->pictq.cond.wait(LLock, [&] { return vp->allocated || vp->abort_allocate || is->videoq.abort_request; });
  return is->videoq.abort_request || !vp->allocated ? nullptr : vp;
}

bool TFFBasePlayer::BeginRefresh(PVideoState is) {
  const bool LSeekDone = is->seek_done;
  // Only a live source that runs on the external clock has its clock speed adjusted, and not while
  // it is paused.
  if (!is->paused && get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime)
    check_external_clock_speed(is);
  return LSeekDone;
}

// Drops subtitles from the front until one is still due. It stays if it belongs to the current
// serial, its end is not past and the next one has not begun. With pts 10 and an end time of 3000
// ms it lasts until 13.0, but a successor starting at 12.0 retires it as soon as the video clock
// passes 12.0.
void TFFBasePlayer::RetireSubtitles(PVideoState is) {
  const std::unique_lock<std::mutex> LLock = LockSubtitles();
  const double LVideoPts = is->vidclk.Pts();
  while (frame_queue_nb_remaining(&is->subpq) > 0) {
    TFFFrame* sp = frame_queue_peek(&is->subpq);
    TFFFrame* sp2 = frame_queue_nb_remaining(&is->subpq) > 1 ? frame_queue_peek_next(&is->subpq) : nullptr;
    if (sp->serial == is->subtitleq.serial && LVideoPts <= sp->pts + sp->sub.end_display_time / 1000.0 &&
        !(sp2 && LVideoPts > sp2->pts + sp2->sub.start_display_time / 1000.0))
      break;
    // Called while the slot is still at the front, since frame_queue_next moves the queue past it.
    SubtitleRetired(is, sp);
    frame_queue_next(&is->subpq);
  }
}

// An image source is reported with duration 0, and a missing video stream or an unknown width with
// a size of -1 x -1. Without a handler AWidth and AHeight keep the values given.
void TFFBasePlayer::RaiseFileOpen(PVideoState is, int32_t& AWidth, int32_t& AHeight) {
  if (!Hooked(OnFileOpen)) return;
  const int64_t LDuration = is->IsImage2 ? 0 : is->FileDuration;
  AVStream* LVideo = is->video_st;
  int32_t LFrameWidth = -1, LFrameHeight = -1;
  if (LVideo && LVideo->codecpar->width > 0) {
    LFrameWidth = LVideo->codecpar->width;
    LFrameHeight = LVideo->codecpar->height;
  }
  HostCall("OnFileOpen", [&] { OnFileOpen(this, LDuration, LFrameWidth, LFrameHeight, AWidth, AHeight); });
}

// Drawing is closed before the stream, and both before the player lets go of the state. LState
// keeps the state alive throughout. With nothing open, only the closing notice and the flag reset
// remain.
void TFFBasePlayer::do_exit() {
  if (const std::shared_ptr<TVideoState> LState = VideoState()) {
    CloseDrawing(LState.get());
    stream_close(LState.get());
    SetVideoState(nullptr);
    TVideoState* LExpected = LState.get();
    // Cleared only if it still points to the state being closed; a pointer to another state is
    // left in place.
    FVideoStateCB.compare_exchange_strong(LExpected, nullptr);
    FVideoPicture = nullptr;
  }
  DrawingClosed();
  ResetFlags();
  av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

// Turns seconds into microseconds counted from the start of the file: 12.5 with a StartTime of
// 2000000 gives 10500000. A time that is not a number counts as 0, since llround has no defined
// result for it.
int64_t TFFBasePlayer::PictureTime(PVideoState is, double APTS) {
  return std::isnan(APTS) ? -is->StartTime : std::llround(APTS * 1000000.0) - is->StartTime;
}

// ---- properties ----

namespace {
// AValue has to be a reference: passed by value, it would be copied before the lock is taken,
// while another thread may be writing it.
std::string Locked(std::mutex& ALock, const std::string& AValue) {
  std::lock_guard<std::mutex> LLock(ALock);
  return AValue;
}
void StoreLocked(std::mutex& ALock, std::string& ADest, const std::string& AValue) {
  std::lock_guard<std::mutex> LLock(ALock);
  ADest = AValue;
}
}  // namespace

std::string TFFBasePlayer::AudioDevice() const { return Locked(FPropLock, FAudioDevice); }
void TFFBasePlayer::SetAudioDevice(const std::string& AValue) { StoreLocked(FPropLock, FAudioDevice, AValue); }
std::string TFFBasePlayer::VideoFilters() const { return Locked(FPropLock, Fvfilters); }
void TFFBasePlayer::SetVideoFilters(const std::string& AValue) { StoreLocked(FPropLock, Fvfilters, AValue); }
std::string TFFBasePlayer::AudioFilters() const { return Locked(FPropLock, Fafilters); }
void TFFBasePlayer::SetAudioFilters(const std::string& AValue) { StoreLocked(FPropLock, Fafilters, AValue); }
std::string TFFBasePlayer::audio_codec_name() const { return Locked(FPropLock, Faudio_codec_name); }
void TFFBasePlayer::Setaudio_codec_name(const std::string& AValue) {
  StoreLocked(FPropLock, Faudio_codec_name, AValue);
}
std::string TFFBasePlayer::video_codec_name() const { return Locked(FPropLock, Fvideo_codec_name); }
void TFFBasePlayer::Setvideo_codec_name(const std::string& AValue) {
  StoreLocked(FPropLock, Fvideo_codec_name, AValue);
}
std::string TFFBasePlayer::subtitle_codec_name() const { return Locked(FPropLock, Fsubtitle_codec_name); }
void TFFBasePlayer::Setsubtitle_codec_name(const std::string& AValue) {
  StoreLocked(FPropLock, Fsubtitle_codec_name, AValue);
}
TPathFileName TFFBasePlayer::FileName() const { return Locked(FPropLock, Finput_filename); }

std::string TFFBasePlayer::WantedStreamSpec(AVMediaType AType) const {
  // AVMEDIA_TYPE_UNKNOWN is -1, so the array is shifted by one: unknown sits at index 0 and video
  // at 1. A type outside the range reads as empty.
  if (AType < AVMEDIA_TYPE_UNKNOWN || AType >= AVMEDIA_TYPE_NB) return std::string();
  return Locked(FPropLock, Fwanted_stream_spec[AType + 1]);
}

void TFFBasePlayer::SetWantedStreamSpec(AVMediaType AType, const std::string& AValue) {
  // A type outside the range is ignored without an error.
  if (AType < AVMEDIA_TYPE_UNKNOWN || AType >= AVMEDIA_TYPE_NB) return;
  StoreLocked(FPropLock, Fwanted_stream_spec[AType + 1], AValue);
}

// Reports the driver SDL is using, while the setter only stores a wish for InitSDL, so a value
// just set need not read back.
std::string TFFBasePlayer::AudioDriver() const { return SDLLoader().CurrentAudioDriver(); }
void TFFBasePlayer::SetAudioDriver(const std::string& AValue) { StoreLocked(FPropLock, FAudioDriver, AValue); }
std::string TFFBasePlayer::VideoDriver() const { return SDLLoader().CurrentVideoDriver(); }
void TFFBasePlayer::SetVideoDriver(const std::string& AValue) { StoreLocked(FPropLock, FVideoDriver, AValue); }
std::vector<std::string> TFFBasePlayer::AudioDrivers() const { return SDLLoader().AudioDrivers(); }
std::vector<std::string> TFFBasePlayer::AudioDevices() const { return SDLLoader().AudioDevices(); }
std::vector<std::string> TFFBasePlayer::VideoDrivers() const { return SDLLoader().VideoDrivers(); }

// The copy returned keeps the state alive while the caller uses it, even if do_exit drops it
// meanwhile. Callers hold it in a local variable and test it for null.
std::shared_ptr<TVideoState> TFFBasePlayer::VideoState() const {
  std::lock_guard<std::mutex> LLock(FStateLock);
  return FVideoState;
}

void TFFBasePlayer::SetVideoState(std::shared_ptr<TVideoState> AState) {
  // Declared outside the locked block so that it outlives the guard. Destroying a state under
  // FStateLock would block if anything on that way called VideoState.
  std::shared_ptr<TVideoState> LOld;
  {
    std::lock_guard<std::mutex> LLock(FStateLock);
    LOld = std::move(FVideoState);
    FVideoState = std::move(AState);
  }
  // LOld goes here, outside the lock, unless a caller still holds it.
}

// Gives -1 when nothing is open, as do the other stream index and queue size getters.
int32_t TFFBasePlayer::AudioStreamIndex() const {
  const auto LState = VideoState();
  return LState ? LState->audio_stream.load() : -1;
}

int32_t TFFBasePlayer::VideoStreamIndex() const {
  const auto LState = VideoState();
  return LState ? LState->video_stream.load() : -1;
}

int32_t TFFBasePlayer::SubtitleStreamIndex() const {
  const auto LState = VideoState();
  return LState ? LState->subtitle_stream.load() : -1;
}

// Red takes the lowest byte: 255, 128 and 0 for red, green and blue give 0x0080FF.
uint32_t TFFBasePlayer::ColorOf(const std::atomic<uint8_t>& R, const std::atomic<uint8_t>& G,
                                const std::atomic<uint8_t>& B) const {
  return uint32_t(R.load()) | uint32_t(G.load()) << 8 | uint32_t(B.load()) << 16;
}

uint32_t TFFBasePlayer::BackColor() const { return ColorOf(FBackColorR, FBackColorG, FBackColorB); }
uint32_t TFFBasePlayer::LineColor() const { return ColorOf(FLineColorR, FLineColorG, FLineColorB); }
uint32_t TFFBasePlayer::WaveColor() const { return ColorOf(FWaveColorR, FWaveColorG, FWaveColorB); }

void TFFBasePlayer::SetBackColor(uint32_t AValue) {
  FBackColorR = AValue & 0xFF;
  FBackColorG = (AValue >> 8) & 0xFF;
  FBackColorB = (AValue >> 16) & 0xFF;
  // The background is redrawn at once by request; the line and wave colours below ask for no
  // refresh.
  if (const auto LState = VideoState()) RequestRefresh(LState.get());
}

void TFFBasePlayer::SetLineColor(uint32_t AValue) {
  FLineColorR = AValue & 0xFF;
  FLineColorG = (AValue >> 8) & 0xFF;
  FLineColorB = (AValue >> 16) & 0xFF;
}

void TFFBasePlayer::SetWaveColor(uint32_t AValue) {
  FWaveColorR = AValue & 0xFF;
  FWaveColorG = (AValue >> 8) & 0xFF;
  FWaveColorB = (AValue >> 16) & 0xFF;
}

// A player with nothing open counts as paused.
bool TFFBasePlayer::Paused() const {
  const auto LState = VideoState();
  return !LState || LState->paused != 0;
}

int32_t TFFBasePlayer::QueueSize() const {
  const auto LState = VideoState();
  // Audio and video together; subtitles are not counted.
  return LState ? LState->audioq.size + LState->videoq.size : -1;
}

int32_t TFFBasePlayer::AudioQueueSize() const {
  const auto LState = VideoState();
  return LState ? LState->audioq.size.load() : -1;
}

int32_t TFFBasePlayer::VideoQueueSize() const {
  const auto LState = VideoState();
  return LState ? LState->videoq.size.load() : -1;
}

int32_t TFFBasePlayer::SubtitleQueueuSize() const {
  const auto LState = VideoState();
  return LState ? LState->subtitleq.size.load() : -1;
}

// ---- event hand-over ----

void TFFBasePlayer::CallDoPosition(int64_t APTS) {
  // Without a handler HostCall is not entered at all.
  if (Hooked(OnPosition)) HostCall("OnPosition", [&] { OnPosition(this, APTS); });
}

void TFFBasePlayer::CallDoState(TPlayState AState) {
  if (Hooked(OnState)) HostCall("OnState", [&] { OnState(this, AState); });
}

// Building the text or logging it may throw as well. An exception leaving a noexcept function ends
// the process, so it is dropped here and the message is lost.
void TFFBasePlayer::LogHandlerError(const char* AName, const char* AText) noexcept {
  try {
    ZEDavavi()->Log(this, llError, std::string("Error occurs ") + AName + ": " + AText);
  } catch (...) {
  }
}

}  // namespace wodex
