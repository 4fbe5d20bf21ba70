// The window player: window and renderer life cycle, host windows, closing an
// open, the file-open event, display-to-picture mapping, the picture on show,
// the aspect ratio and the video hook.
#include "player/ZIZura.h"
#include "player/ZIZuraSlot.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "foundation/FormatConverter.h"
#include "platform/MainThread.h"
#include "player/FFPlayState.h"
#include "player/HostWindow.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {

// Builds, lends out and tears down the SDL window and renderer a picture is drawn with, and turns
// the host's calls into work for the thread that draws. video_open is the way in: it settles a
// size, then DoCreateWindow takes over the host's window or makes one, and puts a renderer on it.
// The window, renderer and handle are shared under FwindowLock, with the SDL guard taken after it.
// A thread that did not make the renderer leaves a handle change as a request, which the
// renderer's thread carries out. At teardown textures go first, then the renderer, then the
// window.
TCustomPlayer::TCustomPlayer(TComponent* AOwner) : TFFBasePlayer(AOwner) {
  FIsFXP = false;
  Fdefault_width = 640;
  Fdefault_height = 480;
  Fscreen_width = 0;
  Fscreen_height = 0;
}

// Playback is ended before the display goes, so no refresh thread still draws with it. Quit comes
// last, after both locks are released, because destroying the renderer and window still needs SDL.
TCustomPlayer::~TCustomPlayer() {
  EndBeforeDestruction();
  {
    std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
    TSDLGuard LSDL;
    DestroyDisplay();
  }
  SDLLoader().Quit(this);
}

// ---- host operations ----

bool TCustomPlayer::Open(const TPathFileName& AFileName, uintptr_t AScreenHandle, bool APaused) {
  // Only SDL's x11 driver draws into another program's window.
  if (AScreenHandle) SetVideoDriver("x11");
  // The driver choice must precede this call, since the open may start SDL's video side. The last
  // argument is what separates the two ways of opening: true here waits for the outcome, false in
  // TryOpen does not.
  return _TryOpen(AFileName, AScreenHandle, APaused, true);
}

void TCustomPlayer::TryOpen(const TPathFileName& AFileName, uintptr_t AScreenHandle, bool APaused) {
  if (AScreenHandle) SetVideoDriver("x11");
  _TryOpen(AFileName, AScreenHandle, APaused, false);
}

// While a request waits, FScreenHandle still names the old window, so the requested handle is
// answered instead; a host that reads back what it just set gets the same value.
uintptr_t TCustomPlayer::ScreenHandle() const {
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  return FHandleRequested ? FRequestedHandle : FScreenHandle;
}

std::string TCustomPlayer::WindowTitle() const {
  std::lock_guard<std::mutex> LLock(FPropLock);
  return Fwindow_title;
}

void TCustomPlayer::SetWindowTitle(const std::string& AValue) {
  std::lock_guard<std::mutex> LLock(FPropLock);
  Fwindow_title = AValue;
}

int32_t TCustomPlayer::VideoHookBitsPixel() const { return ConvertersBitsPixel(); }

void TCustomPlayer::SetVideoHookBitsPixel(int32_t AValue) { SetConvertersBitsPixel(AValue); }

// An unchanged value returns early and sends no event. Otherwise the new ratio is stored before
// the event is pushed, so whoever handles the event already reads the new value.
void TCustomPlayer::SetAspectRatio(float AValue) {
  const float LOld = FAspectRatio;
  if (LOld == AValue && !std::isnan(AValue)) return;
  FAspectRatio = AValue;
  if (const std::shared_ptr<TVideoState> LState = VideoState()) PushAspectEvent(LState.get());
}

// FShowMode keeps the mode as asked for, also with nothing open, while the open's own show_mode
// gets the resolved one. The cast carries the number over, so both enumerations must stay numbered
// alike.
void TCustomPlayer::SetShowMode(TShowMode AShowMode) {
  FShowMode = AShowMode;
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  _TShowMode LMode = static_cast<_TShowMode>(AShowMode);
  // The automatic mode is settled by the streams: an open with a video stream shows its pictures,
  // one without shows the waves.
  if (LMode == SHOW_MODE_AUTO) LMode = LState->video_st ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
  // The exchange stores the new mode and yields the old in one step, so setting the mode already
  // in force asks for no redraw.
  if (LState->show_mode.exchange(LMode) == LMode) return;
  // The refresh thread, which owns the renderer, clears the area and draws
  // the new mode.
  RequestRefresh(LState.get());
}

// ---- host notifications ----

void TCustomPlayer::NotifyHostResized(int32_t AWidth, int32_t AHeight) {
  {
    // A window that is drawn into is resized by the renderer's thread, when
    // it takes the resize event below.
    std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
    // The player's own window is left out here, since SDL tracks that one itself.
    if (Fwindow && !FOwnWindow && (!Frenderer || OnRendererThread())) {
      TSDLGuard LSDL;
      if (!SDLEnded()) SDL_SetWindowSize(Fwindow, AWidth, AHeight);
    }
  }
  const std::shared_ptr<TVideoState> LState = VideoState();
  // With nothing open there is no thread to take an event, so the size is kept for the next
  // video_open, which prefers it to the default size.
  if (!LState) {
    Fscreen_width = AWidth;
    Fscreen_height = AHeight;
    return;
  }
  // The event is built as SDL would send it for a window of its own, so both kinds of window take
  // the same path through the queue.
  SDL_Event LEvent{};
  LEvent.type = SDL_WINDOWEVENT;
  LEvent.window.event = SDL_WINDOWEVENT_RESIZED;
  LEvent.window.data1 = AWidth;
  LEvent.window.data2 = AHeight;
  FEventQueue.Push(LEvent);
}

void TCustomPlayer::NotifyHostExposed() {
  if (!VideoState()) return;
  SDL_Event LEvent{};
  LEvent.type = SDL_WINDOWEVENT;
  LEvent.window.event = SDL_WINDOWEVENT_EXPOSED;
  FEventQueue.Push(LEvent);
}

// The stop must come before the window lock is taken: the refresh thread needs that lock to let go
// of its renderer as it ends. A window of the player's own is not the host's to close and stays.
void TCustomPlayer::NotifyHostClosing() {
  // The refresh thread has let go of its renderer when the stop returns.
  StopAndDeliver();
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  if (FOwnWindow) return;
  TSDLGuard LSDL;
  DestroyDisplay();
}

// ---- window and renderer ----

int32_t TCustomPlayer::video_open(PVideoState is, TFFFrame* vp) {
  // A handle change in progress refuses the display, as a window made now would belong to the old
  // handle.
  if (FHandleChanging) return -1;
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  if (vp && vp->width > 0) set_default_window_size(vp->width, vp->height, vp->sar);
  int32_t LWidth = Fdefault_width, LHeight = Fdefault_height;
  // A set screen width decides both dimensions. With 800 by 600 set, a 1920 by 1080 picture still
  // opens at 800 by 600; with width 0 the default size counts, which the picture may just have
  // replaced.
  if (Fscreen_width >= 1) {
    LWidth = Fscreen_width;
    LHeight = Fscreen_height;
  }
  if (!DoCreateWindow(FScreenHandle, LWidth, LHeight)) return -1;
  // The size is written only after success, and DoCreateWindow may have changed it: a host window
  // reports its real size through these variables.
  is->width = LWidth;
  is->height = LHeight;
  return 0;
}

// Makes what is missing and keeps what is there: both present means only a resize, a window
// without a renderer gets a new renderer, and neither means both are made. Any failure falls
// through to do_exit, which runs after the SDL guard has been given up but with the window lock
// still held.
bool TCustomPlayer::DoCreateWindow(uintptr_t AHandle, int32_t& AWidth, int32_t& AHeight) {
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  {
    TSDLGuard LSDL;
    if (SDLEnded()) return false;
    if (Fwindow) {
      // Kept from an earlier open.
      SDL_SetWindowSize(Fwindow, AWidth, AHeight);
      if (Frenderer) return true;
    } else if (!(AHandle ? CreateHostWindow(AHandle, AWidth, AHeight) : CreateOwnWindow(AWidth, AHeight))) {
      DoErrLog(Format("Could not create SDL window: %s", SDL_GetError()), true);
    }
    if (Fwindow && CreateRenderer()) {
      // An OpenGL renderer may have made the X window anew.
      if (FOwnWindow) ReadOwnWindowHandle();
      return true;
    }
  }
  do_exit();
  return false;
}

// The window already has a size, so the two arguments are overwritten with it rather than applied
// to it. FOwnWindow is cleared first, which keeps later code from treating the host's window as
// the player's.
bool TCustomPlayer::CreateHostWindow(uintptr_t AHandle, int32_t& AWidth, int32_t& AHeight) {
  FOwnWindow = false;
  TSDLWindowPtr LWindow(SDL_CreateWindowFrom(reinterpret_cast<const void*>(AHandle)));
  if (!LWindow) return false;
  SDL_GetWindowSize(LWindow.get(), &AWidth, &AHeight);
  Fwindow.reset(std::move(LWindow));
  return true;
}

std::string TCustomPlayer::OwnWindowTitle() const {
  std::string LTitle = WindowTitle();
  if (LTitle.empty()) LTitle = Format("%s @ %s.%s", FileName().c_str(), ClassName().c_str(), Name().c_str());
  return LTitle;
}

bool TCustomPlayer::CreateOwnWindow(int32_t AWidth, int32_t AHeight) {
  uint32_t LFlags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_ALLOW_HIGHDPI;
  if (Fis_full_screen) LFlags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // The size is only what is asked for. Unlike the host window's path, nothing is read back, so
  // the caller goes on with the requested numbers.
  TSDLWindowPtr LWindow(SDL_CreateWindow(OwnWindowTitle().c_str(), SDL_WINDOWPOS_UNDEFINED,
                                         SDL_WINDOWPOS_UNDEFINED, AWidth, AHeight, LFlags));
  if (!LWindow) return false;
  FOwnWindow = true;
  Fwindow.reset(std::move(LWindow));
  return true;
}

void TCustomPlayer::ReadOwnWindowHandle() {
  SDL_SysWMinfo LInfo{};
  // SDL compares this version with its own before filling the structure, so it must be set before
  // the call. If the call fails, FScreenHandle keeps its value.
  LInfo.version.major = 2;
  if (SDL_GetWindowWMInfo(Fwindow, &LInfo) && LInfo.subsystem == SDL_SYSWM_X11)
    FScreenHandle = static_cast<uintptr_t>(LInfo.info.x11.window);
  else
    ZEDavavi()->Log(this, llError, "SDL_GetWindowWMInfo(): %s", SDL_GetError());
}

// Needs Fwindow, the window lock and the SDL guard. On failure the window is destroyed too, so the
// next attempt starts from nothing.
bool TCustomPlayer::CreateRenderer() {
  // SDL reads this hint when a texture is created, so it has to be set before the first one.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  TSDLRendererPtr LRenderer(SDL_CreateRenderer(Fwindow, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
  if (!LRenderer) {
    DoErrLog(Format("Could not create SDL renderer: %s", SDL_GetError()), true);
    DestroyWindow();
    return false;
  }
  SDL_RendererInfo LInfo{};
  if (SDL_GetRendererInfo(LRenderer.get(), &LInfo) == 0)
    ZEDavavi()->Log(this, llInfo,
                    "Current render driver: %s, flags: %d, formats num: %d, formats: %d, width: %d, heigth: %d",
                    LInfo.name ? LInfo.name : "", int(LInfo.flags), int(LInfo.num_texture_formats),
                    int(LInfo.texture_formats[0]), LInfo.max_texture_width, LInfo.max_texture_height);
  // The hint is kept, not the name of the driver SDL picked. With no hint it is empty, and
  // ReleaseRenderer then keeps the window.
  const char* LHint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  FRenderDriver = LHint ? LHint : "";
  Frenderer = std::move(LRenderer);
  // The calling thread becomes the owner. From here on every other thread has to hand over its
  // window changes instead of making them.
  FRendererThread = std::this_thread::get_id();
  FPresents = 0;
  // The renderer has loaded its graphics libraries.
  EndClientsAtExit();
  return true;
}

// With no renderer the stored id is the empty one, which equals no running thread, so this is
// false for everybody. Callers therefore test for a missing renderer first.
bool TCustomPlayer::OnRendererThread() const {
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  return FRendererThread == std::this_thread::get_id();
}

void TCustomPlayer::ReleaseRenderer() {
  if (Frenderer && !SDLEnded()) {
    // One last frame in the back colour is presented before the renderer goes, so the kept window
    // does not go on showing the final picture.
    SDL_SetRenderDrawColor(Frenderer.get(), FBackColorR, FBackColorG, FBackColorB, 255);
    SDL_RenderClear(Frenderer.get());
    {
      std::lock_guard<std::mutex> LUpdate(FUpdateRectLock);
      SDL_RenderPresent(Frenderer.get());
    }
    DestroyRenderer();
  }
  // Other render drivers keep the window for the next open.
  if (FRenderDriver == "software") DestroyWindow();
}

void TCustomPlayer::DestroyRenderer() {
  Frenderer.reset();
  FRendererThread = std::thread::id();
}

void TCustomPlayer::DestroyWindow() {
  // The handle is zeroed with the window. Otherwise the X window of a destroyed own window would
  // be taken for a host window by the next video_open.
  Fwindow.reset();
  FOwnWindow = false;
  FScreenHandle = 0;
}

void TCustomPlayer::DestroyDisplay() {
  DestroyRenderer();
  DestroyWindow();
}

// Must run while the renderer still exists, because SDL frees a renderer's textures with it and a
// later reset would free them twice. The queue mutex covers the slots, which the decoding side
// also looks at.
void TCustomPlayer::ReleaseTextures(PVideoState is) {
  // A closing open let go of them (CloseDrawing) and is freeing its queues.
  if (is->drawing_closed) return;
  TFrameQueue& Q = is->pictq;
  {
    std::lock_guard<std::mutex> LLock(Q.mutex);
    for (int32_t I = 0; I < Q.max_size; ++I) SlotTexture(&Q.queue[size_t(I)]).reset();
  }
  is->vis_texture.reset();
  is->sub_texture.reset();
}

void TCustomPlayer::ForgetTextures(PVideoState is) {
  TFrameQueue& Q = is->pictq;
  {
    std::lock_guard<std::mutex> LLock(Q.mutex);
    // The renderer frees them with itself.
    for (int32_t I = 0; I < Q.max_size; ++I) static_cast<void>(SlotTexture(&Q.queue[size_t(I)]).release());
  }
  // Releasing gives up ownership without calling SDL, so this can be done on a thread that may not
  // touch the renderer.
  static_cast<void>(is->vis_texture.release());
  static_cast<void>(is->sub_texture.release());
}

void TCustomPlayer::SetScreenHandle(uintptr_t AHandle) {
  uint64_t LTicket;
  {
    std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
    if (!Frenderer || OnRendererThread()) {
      // Nobody else draws with the window: changed here (a change still
      // waiting for the refresh thread is overtaken).
      FHandleRequested = false;
      ApplyScreenHandle(AHandle);
      FHandleChanges = FHandleRequests;
      return;
    }
    // The comparison is with the newest request, not with the window now in use: going from A to B
    // and back to A before the change is made must still replace the waiting B.
    if (AHandle == (FHandleRequested ? FRequestedHandle : FScreenHandle)) return;
    FHandleRequested = true;
    FRequestedHandle = AHandle;
    // The ticket numbers this request. If requests 1 and 2 are both waiting, one change to the
    // later handle sets FHandleChanges to 2, which releases both callers.
    LTicket = ++FHandleRequests;
  }
  // The refresh thread makes the change between two refreshes, or as it ends.
  FEventQueue.Push(MakeUserEvent(CWindowChangeEvent, nullptr));
  // The window lock is released before this wait; the refresh thread needs it to make the change.
  if (!WaitInMainThread([this, LTicket] { return FHandleChanges >= LTicket; }, std::chrono::milliseconds(2),
                        std::chrono::seconds(5)))
    ZEDavavi()->Log(this, llWarning, "The display moves to the new window when the player draws again");
}

bool TCustomPlayer::ApplyRequestedScreenHandle() {
  if (!FHandleRequested) return false;
  // The flag is cleared before the change, and the counter raised after it, so a waiting caller
  // wakes only when the old window has been let go.
  FHandleRequested = false;
  ApplyScreenHandle(FRequestedHandle);
  FHandleChanges = FHandleRequests;
  return true;
}

void TCustomPlayer::ApplyScreenHandle(uintptr_t AHandle) {
  if (AHandle == FScreenHandle) return;
  // With no window yet the handle is just noted, and video_open uses it when something is to be
  // drawn.
  if (!Fwindow) {
    FScreenHandle = AHandle;
    return;
  }
  FHandleChanging = true;
  const std::shared_ptr<TVideoState> LState = VideoState();
  {
    TSDLGuard LSDL;
    if (LState) ReleaseTextures(LState.get());
    DestroyDisplay();
  }
  // Set after DestroyDisplay, which zeroes the handle on its way. The forced refresh then makes
  // the new window and redraws the picture, also while paused.
  FScreenHandle = AHandle;
  FScreenPos.window = AHandle;
  if (LState) LState->force_refresh = 1;
  FHandleChanging = false;
}

void TCustomPlayer::RendererEvent(PVideoState, const SDL_Event& AEvent) {
  if (AEvent.type != CWindowChangeEvent) return;
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  ApplyRequestedScreenHandle();
}

void TCustomPlayer::WhileDataLocked() {
  // Another thread of the host may hold the lock for long: the host may
  // destroy the old window as soon as its change returns.
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  if (!Frenderer || OnRendererThread()) ApplyRequestedScreenHandle();
}

void TCustomPlayer::ResetScreenPos() {
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  TFFBasePlayer::ResetScreenPos();
}

// Runs the waiting change first, so its caller is released even though nothing more will be drawn.
// That change may already have removed the renderer, hence the test before releasing it.
void TCustomPlayer::DrawingEnded() {
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  ApplyRequestedScreenHandle();
  // Left here by a close on another thread.
  TSDLGuard LSDL;
  if (Frenderer && OnRendererThread()) ReleaseRenderer();
}

void TCustomPlayer::CloseDrawing(PVideoState is) {
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  TSDLGuard LSDL;
  if (!Frenderer || OnRendererThread())
    ReleaseTextures(is);
  else
    ForgetTextures(is);
  // From now on ReleaseTextures leaves this open alone, so a later handle change cannot reach into
  // queues that are being freed.
  is->drawing_closed = true;
}

void TCustomPlayer::DrawingClosed() {
  // Closed on another thread, the renderer waits for the refresh thread,
  // which releases it as it ends.
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  if (Frenderer && !OnRendererThread()) return;
  // A change let go of the old window and its renderer: the new one is left.
  if (ApplyRequestedScreenHandle() && !Fwindow) return;
  TSDLGuard LSDL;
  ReleaseRenderer();
}

// A slot is reusable only with a texture and the same pixel format. A slot stripped by a handle
// change therefore does not fit until it is allocated again.
bool TCustomPlayer::SlotFits(const TFFFrame* vp, const AVFrame* src_frame) const {
  return TextureOf(vp) && vp->format == src_frame->format;
}

// ---- file opened ----

void TCustomPlayer::DoFileOpen() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  if (Hooked(OnFileOpen)) {
    // The hook works on copies and may change them; the result becomes the screen size that
    // video_open prefers. Returning 0 for either leaves the choice to the host window below.
    int32_t LWidth = Fscreen_width, LHeight = Fscreen_height;
    RaiseFileOpen(LState.get(), LWidth, LHeight);
    Fscreen_width = LWidth;
    Fscreen_height = LHeight;
  }
  uintptr_t LHost;
  {
    std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
    // An own window counts as no host, so its handle is never asked for a size.
    LHost = FOwnWindow ? 0 : FScreenHandle;
  }
  int32_t LWidth = 0, LHeight = 0;
  if (LHost && (Fscreen_width == 0 || Fscreen_height == 0) && HostWindowClientSize(LHost, LWidth, LHeight)) {
    Fscreen_width = LWidth;
    Fscreen_height = LHeight;
  }
}

// ---- mapping and the picture on show ----

void TCustomPlayer::UpdateDisplayRect(const SDL_Rect& ARect) {
  // SDL gives position and size, the stored rectangle holds edges: x 10, y 20, 320 by 240 becomes
  // 10, 20, 330, 260.
  const TRect LRect{ARect.x, ARect.y, ARect.x + ARect.w, ARect.y + ARect.h};
  std::lock_guard<std::mutex> LLock(FDisplayRectLock);
  if (!(FDisplayRect == LRect)) FDisplayRect = LRect;
}

TRect TCustomPlayer::DisplayToActualRect(const TRect& ADisplayRect) {
  TRect D;
  {
    std::lock_guard<std::mutex> LLock(FDisplayRectLock);
    // The rectangle is copied out under the lock and mapped after it, so the drawing thread is
    // held up only for the copy.
    D = FDisplayRect;
  }
  return SelectionToPicture(D, ADisplayRect);
}

TBitmap* TCustomPlayer::CurrentFrame(int64_t& APTS) {
  return FrameOnShow(APTS, [this](const AVFrame* F, TBitmap& ABitmap) {
    // A picture that cannot be converted gives an empty bitmap of 0 by 0 instead of the leftovers
    // of an earlier call.
    if (!FRGBConverter->PictureToBitmap(F->data, F->linesize, static_cast<AVPixelFormat>(F->format), F->width,
                                        F->height, ABitmap))
      ABitmap.SetSize(0, 0);
  });
}

}  // namespace wodex
