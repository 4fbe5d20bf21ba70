// The window player's drawing: the refresh step that decides which picture is
// due, the picture with its subtitle or the audio visualisation drawn through
// the SDL renderer, picture textures made on request of the decoding thread,
// and the subtitle thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "player/FFAudioVisual.h"
#include "player/ZIZura.h"
#include "player/ZIZuraSlot.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

namespace {

// Draws what is due and prepares the slots it is drawn from. The decoding side fills a slot
// through queue_picture, whose texture alloc_picture makes and whose waiting thread it wakes;
// video_refresh later picks the due picture and has video_display draw it, or the audio
// visualisation, and present it. Pixels reach a texture only at the first drawing, tracked by the
// uploaded flags. The window lock comes first, then the SDL guard, then the picture queue's mutex.
// Drawing can close the open, so callers check that it is still the current one before touching it
// again.
bool PlanarYuv420(int32_t AFormat) { return AFormat == AV_PIX_FMT_YUV420P; }

// A negative line size means the picture is stored bottom up, which SDL's update calls cannot
// take; such pictures go to the scaler in upload_texture.
bool PositiveLineSizes(const AVFrame* AFrame, int APlanes) {
  for (int I = 0; I < APlanes; ++I)
    if (AFrame->linesize[I] <= 0) return false;
  return true;
}

}  // namespace

// ---- refresh ----

void TCustomPlayer::video_refresh(PVideoState is, double& remaining_time) {
  // The refresh is dropped whole, before any queue is advanced, so no picture is used up while the
  // window is being exchanged.
  if (FHandleChanging) return;
  const bool LSeekDone = BeginRefresh(is);
  RefreshVisualisation(is, remaining_time);
  if (VideoState().get() != is) return;  // the display closed the open
  bool LDrawn = true;
  if (is->video_st) {
    // A refresh forced before any picture was shown draws in any show mode.
    const TDueDisplay LDue = PickDuePicture(is, remaining_time, LSeekDone);
    // In the second case all three conditions count: with another show mode the visualisation has
    // already been drawn above, and drawing again would present twice.
    if (LDue == TDueDisplay::NothingShown ||
        (LDue == TDueDisplay::Picture && !Fdisplay_disable && is->show_mode == SHOW_MODE_VIDEO))
      LDrawn = video_display(is);
    // A window or renderer that could not be made ends in do_exit, after which this open is no
    // longer the current one and nothing below may use it.
    if (VideoState().get() != is) return;
  }
  DoPosition();
  // A redraw skipped while the window was busy is tried again soon: paused,
  // nothing else would draw the picture taken as on show.
  is->force_refresh = !LDrawn;
  // Shortens the caller's sleep, never lengthens it, so the skipped drawing is repeated within one
  // refresh interval.
  if (!LDrawn) remaining_time = std::min(remaining_time, REFRESH_RATE);
}

// Draws at most once per Frdftspeed seconds unless forced. With 0.02 and a last drawing at 10.00,
// a call at 10.01 only caps the sleep at 0.01; one at 10.03 draws, sets the time to 10.03 and caps
// the sleep at 0.02.
void TCustomPlayer::RefreshVisualisation(PVideoState is, double& remaining_time) {
  if (Fdisplay_disable || is->show_mode == SHOW_MODE_VIDEO || !is->audio_st) return;
  const double LTime = av_gettime_relative() / 1000000.0;
  if (is->force_refresh || is->last_vis_time + Frdftspeed < LTime) {
    video_display(is);
    if (VideoState().get() != is) return;
    is->last_vis_time = LTime;
  }
  remaining_time = std::min(remaining_time, is->last_vis_time + Frdftspeed - LTime);
}

void TCustomPlayer::DisplayResized(PVideoState is) {
  // The spectrum texture has the old size. A host window drawn into is
  // resized here, on the renderer's thread.
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  // Done before resizing, so that the new size goes to the window asked for and not to the one
  // being left.
  ApplyRequestedScreenHandle();
  TSDLGuard LSDL;
  // video_audio_display makes the texture again in the new size when it next draws the spectrum.
  is->vis_texture.reset();
  if (Fwindow && !FOwnWindow && Frenderer && OnRendererThread() && !SDLEnded())
    SDL_SetWindowSize(Fwindow, is->width, is->height);
}

// realloc_texture keeps a texture of the same size with its contents, so without this clearing the
// old text would stay visible under the next subtitle. A subtitle that was never uploaded has left
// nothing there.
void TCustomPlayer::SubtitleRetired(PVideoState is, TFFFrame* sp) {
  if (!sp->uploaded) return;
  // Its rectangles leave the subtitle texture.
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  TSDLGuard LSDL;
  if (SDLEnded()) return;
  for (unsigned I = 0; is->sub_texture && I < sp->sub.num_rects; ++I) {
    const AVSubtitleRect* R = sp->sub.rects[I];
    // UploadSubtitle has already clamped these rectangles to the texture and written them back, so
    // they can be locked as they stand.
    const SDL_Rect LRect{R->x, R->y, R->w, R->h};
    uint8_t* LPixels;
    int LPitch;
    if (LRect.w <= 0 || LRect.h <= 0 ||
        SDL_LockTexture(is->sub_texture.get(), &LRect, reinterpret_cast<void**>(&LPixels), &LPitch) != 0)
      continue;
    // Zero is fully transparent in this format. A row of 100 pixels is 400 bytes, but the next row
    // starts one pitch further on, which may be more.
    for (int32_t Y = 0; Y < LRect.h; ++Y, LPixels += LPitch) std::memset(LPixels, 0, size_t(LRect.w) * 4);
    SDL_UnlockTexture(is->sub_texture.get());
  }
}

// ---- display ----

bool TCustomPlayer::video_display(PVideoState is) {
  // False means only that the drawing was skipped and is worth repeating. A failed window or an
  // ended SDL gives true, so that video_refresh does not keep trying.
  if (FHandleChanging) return false;
  // The host's thread may be changing the window: this redraw is skipped then.
  std::unique_lock<std::recursive_mutex> LLock(FwindowLock, std::try_to_lock);
  if (!LLock.owns_lock()) return false;
  ApplyRequestedScreenHandle();
  // No picture is passed, so the default size is not changed here. It runs before the SDL guard is
  // taken because its failure path calls do_exit.
  if ((!Fwindow || !Frenderer) && video_open(is, nullptr) < 0) return true;
  TSDLGuard LSDL;
  if (SDLEnded()) return true;
  SDL_SetRenderDrawColor(Frenderer.get(), FBackColorR, FBackColorG, FBackColorB, 255);
  SDL_RenderClear(Frenderer.get());
  // Without an audio stream the picture is drawn whatever the show mode. If neither branch
  // applies, the cleared background alone is presented.
  if (is->audio_st && is->show_mode != SHOW_MODE_VIDEO)
    video_audio_display(is);
  else if (is->video_st)
    video_image_display(is);
  {
    std::lock_guard<std::mutex> LUpdate(FUpdateRectLock);
    SDL_RenderPresent(Frenderer.get());
  }
  // The first drawings have the graphics libraries set up what they need.
  if (FPresents < CPresentsBeforeExitHandlers) {
    ++FPresents;
    EndClientsAtExit();
  }
  return true;
}

float TCustomPlayer::DisplayAspect(PVideoState is) const {
  const float a = FAspectRatio;
  // A negative ratio is answered with the area's own: 1280 by 720 gives about 1.78, so the picture
  // fills it. The zero tests avoid dividing by an empty area, and 0 stands for the picture's own
  // aspect.
  if (a < 0) return is->width != 0 && is->height != 0 ? float(is->width) / float(is->height) : 0.0f;
  return a > 0 ? a : 0.0f;
}

void TCustomPlayer::video_image_display(PVideoState is) {
  // The spectrum and other readers may look at the index later, so it is noted before any of the
  // early returns.
  is->pictq.cindex = is->pictq.rindex.load();  // the slot on show
  if (frame_queue_nothing_to_show(&is->pictq)) return;  // only the background
  TFFFrame* vp = frame_queue_peek_last(&is->pictq);
  // A slot can be on show without a texture after a handle change. If none can be made, only the
  // background is presented.
  if (!TextureOf(vp) && !RemakeTexture(is, vp)) return;
  TFFFrame* sp = nullptr;
  if (is->subtitle_st && frame_queue_nb_remaining(&is->subpq) > 0) {
    TFFFrame* LFirst = frame_queue_peek(&is->subpq);
    // The start offset is in milliseconds and the times in seconds: a subtitle at 12.0 with an
    // offset of 500 appears with the first picture at or after 12.5.
    if (vp->pts >= LFirst->pts + LFirst->sub.start_display_time / 1000.0) {
      sp = LFirst;
      if ((!sp->uploaded || !is->sub_texture) && !UploadSubtitle(is, vp, sp)) return;
    }
  }
  SDL_Rect LRect{};
  calculate_display_rect(&LRect, is->xleft, is->ytop, is->width, is->height, vp->width, vp->height, vp->sar,
                         DisplayAspect(is));
  // The flag saves the upload when the same picture is drawn again, for instance after an expose
  // while paused. It is set only after success, so a failed upload is tried again.
  if (!vp->uploaded) {
    if (upload_texture(TextureOf(vp), vp->frame.get(), is->img_convert_ctx, is->sws_flags) < 0) return;
    vp->uploaded = 1;
  }
  UpdateDisplayRect(LRect);
  SDL_RenderCopy(Frenderer.get(), TextureOf(vp), nullptr, &LRect);
  // The subtitle texture spans the whole picture, so it is stretched into the same rectangle and
  // its text keeps its place at any window size.
  if (sp) SDL_RenderCopy(Frenderer.get(), is->sub_texture.get(), nullptr, &LRect);
  // Reached only when the picture was really drawn; the early returns above leave the held picture
  // as it was.
  HoldPictureOnShow(is, vp);
}

bool TCustomPlayer::UploadSubtitle(PVideoState is, TFFFrame* vp, TFFFrame* sp) {
  // A bitmap subtitle's decoder may not know its frame size; zero in either dimension takes the
  // size of the picture under it.
  if (!sp->width || !sp->height) {
    sp->width = vp->width;
    sp->height = vp->height;
  }
  if (realloc_texture(is->sub_texture, SDL_PIXELFORMAT_ARGB8888, sp->width, sp->height, SDL_BLENDMODE_BLEND, true) <
      0)
    return false;
  for (unsigned I = 0; I < sp->sub.num_rects; ++I) {
    AVSubtitleRect* R = sp->sub.rects[I];
    // Position is clamped before size, since the room left depends on it: at a width of 720, x 700
    // with w 50 is cut to w 20. The results are written back, and SubtitleRetired relies on them.
    R->x = std::clamp(R->x, 0, sp->width);
    R->y = std::clamp(R->y, 0, sp->height);
    R->w = std::clamp(R->w, 0, sp->width - R->x);
    R->h = std::clamp(R->h, 0, sp->height - R->y);
    if (R->w == 0 || R->h == 0) continue;  // nothing of it is on the picture
    // The size stays the same; only palette indices are turned into colours. On a little-endian
    // machine this byte order is what the ARGB8888 texture holds.
    if (!CachedScaler(is->sub_convert_ctx, R->w, R->h, AV_PIX_FMT_PAL8, R->w, R->h, AV_PIX_FMT_BGRA, 0)) {
      ZEDavavi()->Log(this, llFatal, "Cannot initialize the conversion context");
      return false;
    }
    const SDL_Rect LRect{R->x, R->y, R->w, R->h};
    uint8_t* LPixels[4] = {};
    int LPitch[4] = {};
    // A rectangle that cannot be locked is left out, and the others are still drawn.
    if (SDL_LockTexture(is->sub_texture.get(), &LRect, reinterpret_cast<void**>(LPixels), LPitch) != 0) continue;
    sws_scale(is->sub_convert_ctx.get(), R->data, R->linesize, 0, R->h, LPixels, LPitch);
    SDL_UnlockTexture(is->sub_texture.get());
  }
  // Set only at the end, so a conversion that failed halfway is repeated at the next display.
  sp->uploaded = 1;
  return true;
}

int32_t TCustomPlayer::upload_texture(SDL_Texture* tex, AVFrame* frame, TSwsContextPtr& img_convert_ctx,
                                      int64_t sws_flags) {
  const int32_t LWidth = EvenSize(frame->width), LHeight = EvenSize(frame->height);
  // These two formats match their textures' layout and are copied without conversion. The texture
  // was made from the slot's format by the same rule, planar 4:2:0 or else ARGB.
  if (frame->format == AV_PIX_FMT_YUV420P && PositiveLineSizes(frame, 3))
    return SDL_UpdateYUVTexture(tex, nullptr, frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                frame->data[2], frame->linesize[2]);
  if (frame->format == AV_PIX_FMT_BGRA && PositiveLineSizes(frame, 1))
    return SDL_UpdateTexture(tex, nullptr, frame->data[0], frame->linesize[0]);
  // Any other layout (and flipped pictures) go through the scaler.
  const AVPixelFormat LTarget = frame->format == AV_PIX_FMT_YUV420P ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA;
  // A negative flags value means no scaling is wanted; the context is dropped and the picture is
  // refused below.
  if (sws_flags >= 0)
    CachedScaler(img_convert_ctx, LWidth, LHeight, static_cast<AVPixelFormat>(frame->format), LWidth, LHeight, LTarget,
                 int(sws_flags));
  else
    img_convert_ctx.reset();
  if (!img_convert_ctx) {
    ZEDavavi()->Log(this, llFatal, "Cannot initialize the conversion context");
    return -1;
  }
  uint8_t* LPixels[4] = {};
  int LPitch[4] = {};
  if (SDL_LockTexture(tex, nullptr, reinterpret_cast<void**>(LPixels), LPitch) != 0) return -1;
  if (LTarget == AV_PIX_FMT_YUV420P) {
    // The texture holds Y, V, U planes one after another.
    LPitch[2] = LPitch[1] = (LPitch[0] + 1) / 2;
    // SDL locks all planes as one block and returns a single pointer and pitch, so the others are
    // worked out. For pitch 640 and height 480 the chroma pitch is 320, V starts at 307200 and U
    // at 384000. Index 1 is U for the scaler, although U lies last.
    LPixels[2] = LPixels[0] + ptrdiff_t(LPitch[0]) * LHeight;
    LPixels[1] = LPixels[2] + ptrdiff_t(LPitch[2]) * ((LHeight + 1) / 2);
  }
  sws_scale(img_convert_ctx.get(), frame->data, frame->linesize, 0, LHeight, LPixels, LPitch);
  SDL_UnlockTexture(tex);
  return 0;
}

// Uses the colour last set on the renderer. Empty or negative sizes are dropped, so callers need
// not check what they computed.
void TCustomPlayer::fill_rectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  const SDL_Rect LRect{x, y, w, h};
  std::lock_guard<std::mutex> LLock(FUpdateRectLock);
  SDL_RenderFillRect(Frenderer.get(), &LRect);
}

void TCustomPlayer::video_audio_display(PVideoState is) {
  const int32_t LWidth = is->width, LHeight = is->height;
  const _TShowMode LMode = is->show_mode;
  // Fewer than five rows leave no useful room, and the picture mode has nothing to draw here.
  if (LHeight < 5 || (LMode != SHOW_MODE_WAVES && LMode != SHOW_MODE_RDFT)) return;
  if (LMode == SHOW_MODE_WAVES) {
    SDL_SetRenderDrawColor(Frenderer.get(), FWaveColorR, FWaveColorG, FWaveColorB, 255);
    // Each wave column is one pixel wide. The second callback changes the draw colour and does not
    // restore it, so a column filled after it would take the line colour.
    vis_waves(
        is, Faudio_callback_time, is->xleft, is->ytop, LWidth, LHeight,
        [this](int32_t x, int32_t y, int32_t h) { fill_rectangle(x, y, 1, h); },
        [this, is, LWidth](int32_t y) {
          SDL_SetRenderDrawColor(Frenderer.get(), FLineColorR, FLineColorG, FLineColorB, 255);
          fill_rectangle(is->xleft, y, LWidth, 1);
        });
    return;
  }
  if (realloc_texture(is->vis_texture, SDL_PIXELFORMAT_ARGB8888, LWidth, LHeight, SDL_BLENDMODE_NONE, true) < 0)
    return;
  // Only the column at xpos is rewritten; the rest of the texture keeps the earlier spectra, which
  // gives the scrolling trace.
  const SDL_Rect LColumn{is->xpos, 0, 1, LHeight};
  uint8_t* LPixels = nullptr;
  int LPitch = 0;
  const bool LLocked = SDL_LockTexture(is->vis_texture.get(), &LColumn, reinterpret_cast<void**>(&LPixels), &LPitch) == 0;
  // Row 0 is the bottom: at height 200, y 0 goes to row 199 and y 199 to row 0. The values 200 and
  // 100 give red 200, green 100 and blue 150. Alpha stays 0, which does not matter as the texture
  // is not blended.
  const bool LDrawn = vis_spectrum(is, LHeight, Faudio_callback_time, [&](int32_t y, int32_t a, int32_t b) {
    if (LLocked)
      *reinterpret_cast<uint32_t*>(LPixels + ptrdiff_t(LHeight - 1 - y) * LPitch) =
          uint32_t(a) << 16 | uint32_t(b) << 8 | uint32_t((a + b) / 2);
  });
  if (LLocked) SDL_UnlockTexture(is->vis_texture.get());
  if (!LDrawn) {
    ZEDavavi()->Log(this, llError, "Failed to allocate buffers for RDFT, switching to waves display");
    return;
  }
  SDL_RenderCopy(Frenderer.get(), is->vis_texture.get(), nullptr, nullptr);
  // Paused, the same column is drawn over again. At the right edge the trace starts again at
  // xleft.
  if (!is->paused) ++is->xpos;
  if (is->xpos >= LWidth) is->xpos = is->xleft.load();
}

// Returns 0 with a texture of the wanted format and size. A match is kept with its contents, so
// init_texture clears only a newly made one. After -1 the pointer may be empty, when creation
// failed, or set, when a later step did; alloc_picture words its error by that.
int32_t TCustomPlayer::realloc_texture(TSDLTexturePtr& texture, uint32_t new_format, int32_t new_width,
                                       int32_t new_height, SDL_BlendMode blendmode, bool init_texture) {
  uint32_t LFormat;
  int LAccess, LWidth, LHeight;
  if (texture && SDL_QueryTexture(texture.get(), &LFormat, &LAccess, &LWidth, &LHeight) == 0 &&
      LFormat == new_format && LWidth == new_width && LHeight == new_height)
    return 0;
  texture.reset();
  // Streaming access is required, because the pixels are written through SDL_LockTexture.
  texture.reset(SDL_CreateTexture(Frenderer.get(), new_format, SDL_TEXTUREACCESS_STREAMING, new_width, new_height));
  if (!texture || SDL_SetTextureBlendMode(texture.get(), blendmode) < 0) return -1;
  if (init_texture) {
    uint8_t* LPixels;
    int LPitch;
    if (SDL_LockTexture(texture.get(), nullptr, reinterpret_cast<void**>(&LPixels), &LPitch) < 0) return -1;
    std::memset(LPixels, 0, size_t(LPitch) * size_t(new_height));
    SDL_UnlockTexture(texture.get());
  }
  return 0;
}

// ---- picture slots ----

bool TCustomPlayer::RemakeTexture(PVideoState is, TFFFrame* vp) {
  // The picture on show lost its texture with a host-window change: it is
  // drawn again from its frame, also while paused.
  TSDLTexturePtr LTexture;
  {
    std::lock_guard<std::mutex> LSlot(is->pictq.mutex);
    // Without frame data or a size there is nothing to redraw from. The answer then only says
    // whether a texture is there already.
    if (TextureOf(vp) || !vp->frame || !vp->frame->data[0] || vp->width <= 0 || vp->height <= 0)
      return TextureOf(vp) != nullptr;
  }
  // The texture is made in a local variable with the queue mutex released, so the decoding side is
  // not held up by the renderer.
  if (realloc_texture(LTexture, PlanarYuv420(vp->format) ? SDL_PIXELFORMAT_YV12 : SDL_PIXELFORMAT_ARGB8888, vp->width,
                      vp->height, SDL_BLENDMODE_NONE, false) < 0)
    return false;
  std::lock_guard<std::mutex> LSlot(is->pictq.mutex);
  SlotTexture(vp) = std::move(LTexture);
  // The new texture is empty, so video_image_display must upload the frame again.
  vp->uploaded = 0;
  return true;
}

void TCustomPlayer::alloc_picture(PVideoState is) {
  // Waiting for the window lock lets a host-window change end first, so the
  // allocation is never given up for it.
  std::lock_guard<std::recursive_mutex> LLock(FwindowLock);
  ApplyRequestedScreenHandle();
  // The slot at the write index is the one the decoding thread is waiting for; it does not move on
  // until the slot is allocated or given up.
  TFFFrame* vp = &is->pictq.queue[size_t(is->pictq.windex.load())];
  const auto LAbort = [is, vp] {
    std::lock_guard<std::mutex> LSlot(is->pictq.mutex);
    vp->abort_allocate = 1;
    is->pictq.cond.notify_all();
  };
  // Once the process ends, the picture waits for its slot with the
  // process: its decoding thread goes on waiting.
  if (video_open(is, vp) < 0) {
    if (!SDLEnded()) LAbort();
    return;
  }
  FFrameWidth = vp->width;
  FFrameHeight = vp->height;
  bool LMade;
  bool LExisted;
  {
    TSDLGuard LSDL;
    if (SDLEnded()) return;
    TSDLTexturePtr LTexture;
    {
      std::lock_guard<std::mutex> LSlot(is->pictq.mutex);
      // The texture is moved out under the mutex and put back later, so the slow work between
      // needs no queue lock.
      LTexture = std::move(SlotTexture(vp));
    }
    LMade = realloc_texture(LTexture, PlanarYuv420(vp->format) ? SDL_PIXELFORMAT_YV12 : SDL_PIXELFORMAT_ARGB8888,
                            vp->width, vp->height, SDL_BLENDMODE_NONE, false) >= 0;
    LExisted = LTexture != nullptr;
    std::lock_guard<std::mutex> LSlot(is->pictq.mutex);
    SlotTexture(vp) = std::move(LTexture);
    if (LMade) {
      // Set under the same lock that puts the texture back, so the woken thread finds both
      // together.
      vp->allocated = 1;
      is->pictq.cond.notify_all();
    }
  }
  if (LMade) return;
  if (LExisted)
    ZEDavavi()->Log(this, llFatal,
                    "Error: the video system does not support an image size of %dx%d pixels. Try using -lowres or "
                    "-vf \"scale=w:h\" to reduce the image size.",
                    vp->width, vp->height);
  else
    ZEDavavi()->Log(this, llFatal, "SDL_CreateTexture() error: %s", SDL_GetError());
  // The waiting thread is told before do_exit closes the open, so it is not left waiting for an
  // allocation that will not come.
  LAbort();
  do_exit();
}

// Runs on the decoding side: obtains a slot, lets the hooks see or alter the picture, then queues
// it. Without a slot it returns -1 and queues nothing.
int32_t TCustomPlayer::queue_picture(PVideoState is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                                     int32_t serial) {
  TFFFrame* vp = AllocatedSlot(is, src_frame);
  if (!vp) return -1;
  vp->uploaded = 0;
  const int32_t LWidth = vp->width, LHeight = vp->height;
  bool LHasTexture;
  {
    // Read under the mutex because a handle change on another thread can take the texture away. In
    // that case the hooks are skipped but the picture is still queued, and RemakeTexture supplies
    // a texture when it is shown.
    std::lock_guard<std::mutex> LLock(is->pictq.mutex);
    LHasTexture = TextureOf(vp) != nullptr;
  }
  if (LHasTexture) {
    const auto LFormat = static_cast<AVPixelFormat>(src_frame->format);
    RunVideoHook(is, src_frame, LFormat, static_cast<AVPixelFormat>(vp->format), LWidth, LHeight, pts,
                 [&](uint8_t* const*& AData, const int*& ALinesize) {
                   // The decoder may still read the picture's buffers
                   // (reference pictures): the drawing goes into a copy.
                   if (av_frame_make_writable(src_frame) < 0) {
                     ZEDavavi()->Log(this, llError, "Cannot make the picture writable for the video hook");
                     return false;
                   }
                   AData = src_frame->data;
                   ALinesize = src_frame->linesize;
                   return true;
                 });
    DoFrameHook(is, src_frame->data, src_frame->linesize, LFormat, LWidth, LHeight, pts);
  }
  // Comes after the hooks, because a queued picture may be drawn by the refresh thread at any
  // moment.
  PushPicture(is, vp, src_frame, pts, duration, pos, serial);
  return 0;
}

// Ends when decode_bitmap_subtitle hands out no more slots. Every field is set before the push,
// after which the refresh thread may read it; uploaded is cleared because slots are reused.
int32_t TCustomPlayer::do_subtitle_thread(PVideoState is) {
  while (TFFFrame* sp = decode_bitmap_subtitle(is)) {
    sp->width = is->subdec.avctx->width;
    sp->height = is->subdec.avctx->height;
    sp->uploaded = 0;
    frame_queue_push(&is->subpq);
  }
  return 0;
}

}  // namespace wodex
