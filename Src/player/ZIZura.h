#pragma once
// The window renderer of the playback engine: pictures, subtitles and the
// audio visualisation drawn with SDL2 into a host's X11 window, or into a
// window of the player's own.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <SDL2/SDL_render.h>

#include "player/FFBasePlay.h"

namespace wodex {

class TCustomPlayer : public TFFBasePlayer {
 public:
  explicit TCustomPlayer(TComponent* AOwner = nullptr);
  ~TCustomPlayer() override;
  std::string ClassName() const override { return "TCustomPlayer"; }

  // Opens a file or URL and waits for the outcome (False with LastErrMsg).
  // AScreenHandle is the X11 window to draw into (SDL's x11 video driver is
  // then asked for); 0 makes the player open a window of its own.
  bool Open(const TPathFileName& AFileName, uintptr_t AScreenHandle = 0, bool APaused = false);
  // The same without waiting; a failure raises OnOpenFailed.
  void TryOpen(const TPathFileName& AFileName, uintptr_t AScreenHandle = 0, bool APaused = false);
  // The picture on show as a bitmap of VideoHookBitsPixel and its time; APTS
  // -1 without pictures. The bitmap is the calling thread's: no other
  // thread's call changes it, and it stays valid until this thread's next
  // call of this player.
  TBitmap* CurrentFrame(int64_t& APTS) override;
  using TFFBasePlayer::CurrentFrame;
  // Maps a rectangle in window coordinates onto picture pixels.
  TRect DisplayToActualRect(const TRect& ADisplayRect);
  // Moves the display to another host window (0: a window of the player's
  // own); the next display makes the window there. While an open draws, the
  // refresh thread, which owns window and renderer, makes the change, also
  // while another thread holds the data lock; the caller waits for it (a few
  // seconds at most). Nothing is drawn into the old window once this returns:
  // a change still waiting is made before anything is drawn.
  void SetScreenHandle(uintptr_t AHandle) override;
  void SetShowMode(TShowMode AShowMode) override;

  // SDL hears nothing of a host window's changes; the host tells the player.
  // The host window now has this inner size.
  void NotifyHostResized(int32_t AWidth, int32_t AHeight);
  // Part of the host window needs drawing again.
  void NotifyHostExposed();
  // The host window is about to go: playback stops (an open under way too),
  // the host has had psStop and the player has let go of the window before
  // this returns.
  void NotifyHostClosing();

  // ---- properties ----
  bool DisableDisplay() const { return Fdisplay_disable; }
  void SetDisableDisplay(bool AValue) { Fdisplay_disable = AValue; }
  int32_t ScreenWidth() const { return Fscreen_width; }
  void SetScreenWidth(int32_t AValue) { Fscreen_width = AValue; }
  int32_t ScreenHeight() const { return Fscreen_height; }
  void SetScreenHeight(int32_t AValue) { Fscreen_height = AValue; }
  // The host window (the one asked for while a change waits), or the
  // player's own window once it was made.
  uintptr_t ScreenHandle() const;
  SDL_Window* ScreenWindow() const { return Fwindow; }
  // Kept for hosts that set it; an X11 window's events are not taken over.
  bool HijackWndProc() const { return FHijackWndProc; }
  void SetHijackWndProc(bool AValue) { FHijackWndProc = AValue; }
  // Above 0 a fixed display aspect, below 0 the picture fills the display
  // area, 0 the picture's own aspect.
  float AspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(float AValue);
  // Title of a window the player makes; empty: "<file> @ <class>.<name>".
  std::string WindowTitle() const;
  void SetWindowTitle(const std::string& AValue);
  // Bits a pixel of the bitmaps of the video hook and CurrentFrame.
  int32_t VideoHookBitsPixel() const;
  void SetVideoHookBitsPixel(int32_t AValue);
  // Least seconds between two drawings of the audio visualisation.
  double rdftspeed() const { return Frdftspeed; }
  void Setrdftspeed(double AValue) { Frdftspeed = AValue; }

 protected:
  // ---- renderer operations ----
  int32_t queue_picture(PVideoState is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                        int32_t serial) override;
  int32_t do_subtitle_thread(PVideoState is) override;
  void CloseDrawing(PVideoState is) override;
  void DrawingClosed() override;
  bool SlotFits(const TFFFrame* vp, const AVFrame* src_frame) const override;
  void video_refresh(PVideoState is, double& remaining_time) override;
  void alloc_picture(PVideoState is) override;
  void DoFileOpen() override;
  void RendererEvent(PVideoState is, const SDL_Event& AEvent) override;
  void DrawingEnded() override;
  void WhileDataLocked() override;
  void ResetScreenPos() override;

  // ---- window and renderer ----
  // Makes window and renderer when missing (refresh thread); -1 on failure.
  int32_t video_open(PVideoState is, TFFFrame* vp);
  bool DoCreateWindow(uintptr_t AHandle, int32_t& AWidth, int32_t& AHeight);
  void UpdateDisplayRect(const SDL_Rect& ARect);

  // ---- drawing (refresh thread, window lock held) ----
  // False when the redraw was skipped because the window was being changed.
  bool video_display(PVideoState is);
  void video_image_display(PVideoState is);
  void video_audio_display(PVideoState is);
  int32_t realloc_texture(TSDLTexturePtr& texture, uint32_t new_format, int32_t new_width, int32_t new_height,
                          SDL_BlendMode blendmode, bool init_texture);
  int32_t upload_texture(SDL_Texture* tex, AVFrame* frame, TSwsContextPtr& img_convert_ctx, int64_t sws_flags);
  void fill_rectangle(int32_t x, int32_t y, int32_t w, int32_t h);

 private:
  // Steps of the refresh.
  void RefreshVisualisation(PVideoState is, double& remaining_time);
  void SubtitleRetired(PVideoState is, TFFFrame* sp) override;
  void DisplayResized(PVideoState is) override;
  // Steps of the picture display.
  bool UploadSubtitle(PVideoState is, TFFFrame* vp, TFFFrame* sp);
  // A texture for the picture on show made anew from its frame.
  bool RemakeTexture(PVideoState is, TFFFrame* vp);
  float DisplayAspect(PVideoState is) const;
  // Steps of window handling (window lock held).
  bool CreateHostWindow(uintptr_t AHandle, int32_t& AWidth, int32_t& AHeight);
  bool CreateOwnWindow(int32_t AWidth, int32_t AHeight);
  bool CreateRenderer();
  // The X window of the player's own window becomes FScreenHandle.
  void ReadOwnWindowHandle();
  // Window and renderer belong to the thread that made the renderer: the
  // OpenGL context of an accelerated renderer is current there only.
  bool OnRendererThread() const;
  // Clears the renderer to the back colour and destroys it, and with the
  // "software" render driver the window too (renderer thread, window and SDL
  // locks held).
  void ReleaseRenderer();
  // The teardown, window and SDL locks held, on the renderer's thread or with
  // no thread drawing. The renderer goes with the textures made on it.
  void DestroyRenderer();
  // The SDL window goes (a host window itself stays), with the window it was
  // made from.
  void DestroyWindow();
  // Both of them.
  void DestroyDisplay();
  // The host-window change itself (window lock held; renderer thread, or no
  // renderer).
  void ApplyScreenHandle(uintptr_t AHandle);
  // A change asked for by another thread, made now (window lock held): the
  // refresh thread's first step before it draws or lets go of its drawing.
  // False when none was asked for.
  bool ApplyRequestedScreenHandle();
  // Destroys the textures of an open: picture slots, visualisation, subtitles.
  void ReleaseTextures(PVideoState is);
  // Drops the open's texture pointers without touching the renderer, which
  // frees them with itself on its own thread.
  void ForgetTextures(PVideoState is);
  std::string OwnWindowTitle() const;

  std::atomic<double> Frdftspeed{0.02};
  // Guards the SDL window, the renderer, FScreenHandle and FRenderDriver.
  // Lock order: the player's data lock, this lock, the shared SDL lock.
  mutable std::recursive_mutex FwindowLock;
  TSDLRendererPtr Frenderer;
  std::thread::id FRendererThread;  // the thread that made Frenderer
  int FPresents = 0;  // pictures Frenderer has drawn, counted up to CPresentsBeforeExitHandlers
  std::string FRenderDriver;  // the render-driver hint when the renderer was made
  // A host-window change waiting for the renderer thread, and the count of
  // changes asked for and made (under FwindowLock).
  bool FHandleRequested = false;
  uintptr_t FRequestedHandle = 0;
  uint64_t FHandleRequests = 0;
  std::atomic<uint64_t> FHandleChanges{0};
  // Set only while SetScreenHandle holds the window lock.
  std::atomic<bool> FHandleChanging{false};
  std::string Fwindow_title;  // under FPropLock
  std::atomic<bool> FHijackWndProc{true};
  std::atomic<bool> FOwnWindow{false};
  std::mutex FUpdateRectLock;  // rectangle fills and presenting
  std::atomic<float> FAspectRatio{0.0f};
  mutable std::mutex FDisplayRectLock;  // FDisplayRect
};

inline constexpr char CZIZuraerClassName[] = "TZIZuraer";
// The window player with its properties published.
using TZIZuraer = TPublishedPlayer<TCustomPlayer, CZIZuraerClassName>;

}  // namespace wodex
