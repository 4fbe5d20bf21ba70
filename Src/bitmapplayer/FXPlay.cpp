#include "bitmapplayer/FXPlay.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>

#include "bitmapplayer/FXOverlay.h"
#include "bitmapplayer/FXSubtitles.h"
#include "foundation/FormatConverter.h"
#include "player/FFPlayState.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SDLLoader.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

namespace {

// Scaler output paths may store a few bytes past the last row.
constexpr int kOverlayPadding = 64;

// A picture buffer of one slot in the target format, with a converter of its
// own for bitmaps made while decoding. Its own buffer and the converter's
// bitmap are made when first needed: a decoded picture the overlay shares,
// handed over through the player's display converter, needs neither. Null
// when the size cannot be held.
std::unique_ptr<TFF_Overlay> alloc_overlay(int32_t AWidth, int32_t AHeight, AVPixelFormat APixFmt,
                                           int32_t ABitsPixel) {
  auto LOverlay = std::make_unique<TFF_Overlay>();
  LOverlay->w = AWidth;
  LOverlay->h = AHeight;
  LOverlay->PixFmt = APixFmt;
  const int LSize = av_image_get_buffer_size(APixFmt, AWidth, AHeight, 1);
  if (LSize < 0) return nullptr;
  LOverlay->size = LSize;
  LOverlay->RGBConverter = std::make_unique<TFormatConverter>();
  LOverlay->RGBConverter->SetBitsPixel(ABitsPixel);
  return LOverlay;
}

bool SharesFrame(const TFF_Overlay* o) { return o->shared && o->shared->data[0]; }

// The overlay's planes point at the decoded picture, holding a reference to
// it, so that a picture nobody writes into is never copied.
bool ShareFrame(TFF_Overlay* o, const AVFrame* AFrame) {
  if (!o->shared) o->shared = MakeFrame();
  if (!o->shared) return false;
  av_frame_unref(o->shared.get());
  if (av_frame_ref(o->shared.get(), AFrame) < 0) return false;
  for (int I = 0; I < AV_NUM_DATA_POINTERS; ++I) {
    o->pict.data[I] = o->shared->data[I];
    o->pict.linesize[I] = o->shared->linesize[I];
  }
  return true;
}

// Makes the overlay's own buffer writable: made on first use, and made anew
// while the picture on show holds it, so that a new picture never overwrites
// the one on show. False when no buffer can be had.
bool WritableOwnBuffer(TFF_Overlay* o) {
  if (o->buf && av_buffer_is_writable(o->buf.get())) return true;
  TAVBufferRefPtr LBuffer(av_buffer_allocz(size_t(o->size) + kOverlayPadding));
  if (!LBuffer) return false;
  o->buf = std::move(LBuffer);
  if (!SharesFrame(o)) av_image_fill_arrays(o->pict.data, o->pict.linesize, o->buf->data, o->PixFmt, o->w, o->h, 1);
  return true;
}

// Points the overlay's planes at its own buffer; AKeep copies the picture
// they showed into it. False when no buffer can be had.
bool UseOwnBuffer(TFF_Overlay* o, bool AKeep) {
  if (!SharesFrame(o)) return o->buf != nullptr;
  if (!WritableOwnBuffer(o)) return false;
  TAVPicture LOwn;
  av_image_fill_arrays(LOwn.data, LOwn.linesize, o->buf->data, o->PixFmt, o->w, o->h, 1);
  if (AKeep)
    av_image_copy(LOwn.data, LOwn.linesize, const_cast<const uint8_t**>(o->pict.data), o->pict.linesize, o->PixFmt,
                  o->w, o->h);
  o->pict = LOwn;
  av_frame_unref(o->shared.get());
  return true;
}

// Copies the decoded picture into the overlay's own buffer.
bool CopyFrame(TFF_Overlay* o, const AVFrame* AFrame) {
  if (!WritableOwnBuffer(o) || !UseOwnBuffer(o, false)) return false;
  av_image_copy(o->pict.data, o->pict.linesize, const_cast<const uint8_t**>(AFrame->data), AFrame->linesize,
                o->PixFmt, o->w, o->h);
  return true;
}

// The display aspect of a slot: its sample aspect ratio (1 when unknown)
// times width over height.
float FrameAspectRatio(const TFFFrame* vp) {
  float LRatio = vp->sar.num == 0 ? 0.0f : float(av_q2d(vp->sar));
  if (LRatio <= 0.0f) LRatio = 1.0f;
  return vp->height > 0 ? LRatio * float(vp->width) / float(vp->height) : LRatio;
}

}  // namespace

TCustomPlayerX::TCustomPlayerX(TComponent* AOwner)
    : TFFBasePlayer(AOwner), FDisplayConverter(std::make_unique<TFormatConverter>()) {
  FIsFXP = true;
}

TCustomPlayerX::~TCustomPlayerX() {
  EndBeforeDestruction();
  SDLLoader().Quit(this);
}

void TCustomPlayerX::ForEachEvent(const std::function<void(TEventPropertyBase&)>& AProc) {
  TFFBasePlayer::ForEachEvent(AProc);
  for (TEventPropertyBase* E : std::initializer_list<TEventPropertyBase*>{
           &OnClearAudio, &OnClearVideo, &OnDisplayFrame, &OnDisplayVideo, &OnDisplayAudio, &OnMeasureAudioScreen})
    AProc(*E);
}

// ---- host operations ----

bool TCustomPlayerX::Open(const TPathFileName& AFileName, bool APaused) {
  return _TryOpen(AFileName, 0, APaused, true);
}

void TCustomPlayerX::TryOpen(const TPathFileName& AFileName, bool APaused) { _TryOpen(AFileName, 0, APaused, false); }

void TCustomPlayerX::Repaint() {
  if (const std::shared_ptr<TVideoState> LState = VideoState())
    FEventQueue.Push(MakeUserEvent(CRepaintEvent, LState.get()));
}

void TCustomPlayerX::SetFrameTgtFmt(AVPixelFormat AValue) {
  if (AValue == AV_PIX_FMT_NONE) return;
  FFrameTgtFmt = AValue;
  FFrameTgtFmts[0] = AValue;
}

int32_t TCustomPlayerX::VideoBitsPixel() const { return ConvertersBitsPixel(); }

void TCustomPlayerX::SetVideoBitsPixel(int32_t AValue) {
  SetConvertersBitsPixel(AValue);
  SetAudioScreenBitsPixel(AValue);
}

TBitmap* TCustomPlayerX::CurrentFrame(int64_t& APTS) {
  // The held picture is the overlay's as handed over: the bitmap made while
  // decoding, if any, was made from it.
  return FrameOnShow(APTS, [this](const AVFrame* F, TBitmap& ABitmap) {
    ABitmap.Canvas().Brush().SetStyle(bsClear);
    if (!FRGBConverter->PictureToBitmap(F->data, F->linesize, static_cast<AVPixelFormat>(F->format), F->width,
                                        F->height, ABitmap))
      ABitmap.SetSize(0, 0);
  });
}

void TCustomPlayerX::HoldPictureOnShow(PVideoState is, TFFFrame* vp) {
  TFF_Overlay* o = OverlayOf(vp);
  if (!o) return;
  std::lock_guard<std::mutex> LLock(o->mutex);
  std::lock_guard<std::mutex> LShownLock(FShownLock);
  if (!is->shown_frame) is->shown_frame = MakeFrame();
  AVFrame* LHeld = is->shown_frame.get();
  if (!LHeld) return;
  av_frame_unref(LHeld);
  if (SharesFrame(o)) {
    if (av_frame_ref(LHeld, o->shared.get()) < 0) return;
  } else {
    if (!o->buf || !(LHeld->buf[0] = av_buffer_ref(o->buf.get()))) return;
  }
  for (int I = 0; I < AV_NUM_DATA_POINTERS; ++I) {
    LHeld->data[I] = o->pict.data[I];
    LHeld->linesize[I] = o->pict.linesize[I];
  }
  LHeld->extended_data = LHeld->data;
  LHeld->format = o->PixFmt;
  LHeld->width = o->w;
  LHeld->height = o->h;
  LHeld->sample_aspect_ratio = vp->sar;
  is->shown_pts = vp->pts.load();
}

TRect TCustomPlayerX::DisplayToActualRect(const TRect& ADisplayRect, const TRect& ASelectRect) const {
  return SelectionToPicture(ADisplayRect, ASelectRect);
}

// ---- renderer operations ----

void TCustomPlayerX::alloc_picture(PVideoState is) {
  TFFFrame* vp = &is->pictq.queue[is->pictq.windex];
  free_picture(vp);
  FFrameWidth = vp->width;
  FFrameHeight = vp->height;
  vp->payload = alloc_overlay(vp->width, vp->height, FFrameTgtFmt, RGBBitsPixel());
  std::lock_guard<std::mutex> LLock(is->pictq.mutex);
  vp->allocated = 1;
  is->pictq.cond.notify_all();
}

int32_t TCustomPlayerX::queue_picture(PVideoState is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                                      int32_t serial) {
  TFFFrame* vp = AllocatedSlot(is, src_frame);
  if (!vp) return -1;
  if (vp->payload) {
    const int32_t LResult = FillOverlay(is, vp, src_frame, pts);
    if (LResult < 0) return LResult;
  }
  PushPicture(is, vp, src_frame, pts, duration, pos, serial);
  return 0;
}

int32_t TCustomPlayerX::FillOverlay(PVideoState is, TFFFrame* vp, AVFrame* src_frame, double pts) {
  TFF_Overlay* o = OverlayOf(vp);
  std::lock_guard<std::mutex> LLock(o->mutex);
  o->ready = 0;
  const auto LNoBuffer = [this] {
    ZEDavavi()->Log(this, llError, "av_buffer_allocz() failed");
    return AVERROR(ENOMEM);
  };
  const auto LSrcFmt = static_cast<AVPixelFormat>(src_frame->format);
  const bool LFiltered = !FDisableVideoFilter;
  if (LFiltered && LSrcFmt == o->PixFmt) {
    if ((PictureWritten(is) || !ShareFrame(o, src_frame)) && !CopyFrame(o, src_frame)) return LNoBuffer();
    // A hook switched on meanwhile gets a picture of the overlay's own.
    if (PictureWritten(is) && !UseOwnBuffer(o, true)) return LNoBuffer();
    DoFrameHook(is, o->pict.data, o->pict.linesize, o->PixFmt, vp->width, vp->height, pts);
    FinishOverlay(is, vp, RunOverlayHook(is, vp, src_frame, pts));
    return 0;
  }
  if (!WritableOwnBuffer(o) || !UseOwnBuffer(o, false)) return LNoBuffer();
  DoFrameHook(is, src_frame->data, src_frame->linesize, LSrcFmt, vp->width, vp->height, pts);
  const bool LHooked = RunOverlayHook(is, vp, src_frame, pts);
  if (!LHooked) {
    if (is->sws_flags < 0) {
      ZEDavavi()->Log(this, llError, "Cannot fetch sws flags");
      return -1;
    }
    if (!CachedScaler(is->img_convert_ctx, vp->width, vp->height, LSrcFmt, vp->width, vp->height, o->PixFmt,
                      int(is->sws_flags))) {
      ZEDavavi()->Log(this, llError, "Cannot initialize the conversion context.");
      return -1;
    }
    sws_scale(is->img_convert_ctx.get(), src_frame->data, src_frame->linesize, 0, vp->height, o->pict.data,
              o->pict.linesize);
  }
  FinishOverlay(is, vp, LHooked);
  return 0;
}

// Hooks, subtitles and the host's raw-picture handler write into the overlay:
// the decoder's picture must stay as it is.
bool TCustomPlayerX::PictureWritten(PVideoState is) const {
  return (FFrameHook && Hooked(OnFrameHook)) || (FVideoHook && Hooked(OnVideoHook)) || is->subtitle_st ||
         Hooked(OnDisplayFrame);
}

bool TCustomPlayerX::RunOverlayHook(PVideoState is, TFFFrame* vp, const AVFrame* src_frame, double pts) {
  TFF_Overlay* o = OverlayOf(vp);
  return RunVideoHook(is, src_frame, static_cast<AVPixelFormat>(src_frame->format), o->PixFmt, vp->width, vp->height,
                      pts, [o](uint8_t* const*& AData, const int*& ALinesize) {
                        AData = o->pict.data;
                        ALinesize = o->pict.linesize;
                        return true;
                      });
}

// With ConvertToBitmapWhileDecoding and OnDisplayVideo assigned, the decoding
// thread blends the subtitle and makes the bitmap, so that the display only
// hands it on.
void TCustomPlayerX::FinishOverlay(PVideoState is, TFFFrame* vp, bool AHooked) {
  if (!FConvertToBitmapWhileDecoding || !Hooked(OnDisplayVideo)) return;
  TFF_Overlay* o = OverlayOf(vp);
  BlendDueSubtitle(is, vp, vp->pts);
  o->RGBConverter->SetBitsPixel(RGBBitsPixel());
  if (AHooked) {
    AssignHookBitmap(o->RGBConverter->Bitmap());
    o->ready = 1;
  } else if (o->RGBConverter->PictureToBitmap(o->pict.data, o->pict.linesize, o->PixFmt, o->w, o->h)) {
    o->ready = 1;
  } else {
    ZEDavavi()->Log(this, llError, o->RGBConverter->LastErrMsg());
  }
}

void TCustomPlayerX::BlendDueSubtitle(PVideoState is, TFFFrame* vp, double APTS) {
  if (!is->subtitle_st) return;
  TFF_Overlay* o = OverlayOf(vp);
  if (!o || !CanBlendSubtitles(o->PixFmt)) return;
  std::lock_guard<std::mutex> LLock(FSubtitleLock);
  if (frame_queue_nb_remaining(&is->subpq) <= 0) return;
  TFFFrame* sp = frame_queue_peek(&is->subpq);
  if (!(APTS >= sp->pts + sp->sub.start_display_time / 1000.0)) return;
  if (!UseOwnBuffer(o, true)) return;
  for (const TSubRectPtr& LRect : sp->subrects)
    if (LRect) blend_subrect(o->pict.data, o->pict.linesize, *LRect, o->w, o->h);
}

int32_t TCustomPlayerX::do_subtitle_thread(PVideoState is) {
  while (TFFFrame* sp = decode_bitmap_subtitle(is)) {
    const AVCodecContext* LCodec = is->subdec.avctx.get();
    std::lock_guard<std::mutex> LLock(FSubtitleLock);
    switch (ConvertSubtitleRects(sp->sub, LCodec->width, LCodec->height, is->viddec_width, is->viddec_height,
                                 is->sub_convert_ctx, int(is->sws_flags >= 0 ? is->sws_flags : SWS_BICUBIC),
                                 sp->subrects)) {
      case TSubConvertResult::scNoArray:
        ZEDavavi()->Log(this, llFatal, "Cannot allocate subrects");
        avsubtitle_free(&sp->sub);
        return 0;
      case TSubConvertResult::scNoData:
        ZEDavavi()->Log(this, llFatal, "Cannot allocate subtitle data");
        break;
      case TSubConvertResult::scNoContext:
        av_log(nullptr, AV_LOG_FATAL, "Cannot initialize the sub conversion context\n");
        break;
      case TSubConvertResult::scOk:
        break;
    }
    frame_queue_push(&is->subpq);
  }
  return 0;
}

// A new buffer for a new size, and for a new target format, so that the
// buffer always holds what it was made for.
bool TCustomPlayerX::SlotFits(const TFFFrame* vp, const AVFrame* /*src_frame*/) const {
  const TFF_Overlay* LOverlay = OverlayOf(vp);
  return LOverlay && LOverlay->PixFmt == FFrameTgtFmt;
}

void TCustomPlayerX::DrawingClosed() { FDisplayBitmap = nullptr; }

void TCustomPlayerX::DoFileOpen() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  PVideoState is = LState.get();
  int32_t LWidth = is->width, LHeight = is->height;
  RaiseFileOpen(is, LWidth, LHeight);
  if (LWidth == 0 || LHeight == 0) {
    LWidth = 640;
    LHeight = 480;
  }
  is->width = LWidth;
  is->height = LHeight;
  DoClearVideo();
  DoClearAudio();
}

// ---- refresh ----

void TCustomPlayerX::video_refresh(PVideoState is, double& remaining_time) {
  const bool LDropAll = BeginRefresh(is);
  if (is->video_st) {
    if (PickDuePicture(is, remaining_time, LDropAll) != TDueDisplay::Nothing) video_display(is);
  } else if (is->audio_st) {
    video_display(is);
    // Without pictures the waves or the spectrum are drawn at every step.
    if (OnDisplayAudio && is->show_mode != SHOW_MODE_NONE) remaining_time = std::min(remaining_time, REFRESH_RATE);
  }
  DoPosition();
  is->force_refresh = 0;
}

std::unique_lock<std::mutex> TCustomPlayerX::LockSubtitles() { return std::unique_lock<std::mutex>(FSubtitleLock); }

void TCustomPlayerX::video_display(PVideoState is) {
  if (is->audio_st && Hooked(OnDisplayAudio) && is->show_mode != SHOW_MODE_NONE) video_audio_display(is);
  if (is->video_st && (Hooked(OnDisplayFrame) || Hooked(OnDisplayVideo))) video_image_display(is);
}

void TCustomPlayerX::video_image_display(PVideoState is) {
  // The slot on show is the last one shown; with nothing shown or queued yet
  // only the background is, as the decoding thread is filling that slot.
  is->pictq.cindex = is->pictq.rindex.load();
  TFFFrame* vp = frame_queue_peek_last(&is->pictq);
  TFF_Overlay* o = frame_queue_nothing_to_show(&is->pictq) ? nullptr : OverlayOf(vp);
  if (!o) {
    {
      std::lock_guard<std::mutex> LLock(FShownLock);
      if (is->shown_frame) av_frame_unref(is->shown_frame.get());
    }
    Deliver(!SyncBypassed(), nullptr, [this] { DoClearVideo(); });
    return;
  }
  HoldPictureOnShow(is, vp);
  std::unique_lock<std::mutex> LLock(o->mutex);
  const bool LMadeWhileDecoding = o->ready && FConvertToBitmapWhileDecoding;
  if (!LMadeWhileDecoding) BlendDueSubtitle(is, vp, vp->pts);
  const float LAspect = FrameAspectRatio(vp);
  const int64_t LTime = PictureTime(is, vp->pts);
  // The host's handler may write into the picture: never into the decoder's.
  if (Hooked(OnDisplayFrame) && UseOwnBuffer(o, true)) {
    TAVPicture LPicture = o->pict;
    OnDisplayFrame(this, &LPicture, o->PixFmt, vp->width, vp->height, LAspect, LTime);
  }
  if (!Hooked(OnDisplayVideo)) return;
  // A bitmap made while decoding is the slot's; any other is made here, into
  // the one bitmap of the display.
  TFormatConverter* LConverter = LMadeWhileDecoding ? o->RGBConverter.get() : FDisplayConverter.get();
  LConverter->SetBitsPixel(RGBBitsPixel());
  if (!LMadeWhileDecoding && !LConverter->PictureToBitmap(o->pict.data, o->pict.linesize, o->PixFmt, o->w, o->h)) {
    ZEDavavi()->Log(this, llError, LConverter->LastErrMsg());
    Deliver(!SyncBypassed(), nullptr, [this] { DoClearVideo(); });
    return;
  }
  FVideoPicture = vp;
  FDisplayBitmap = &LConverter->Bitmap();
  Deliver(!SyncBypassed(), nullptr, [this] { DoDisplayVideo(); });
}

void TCustomPlayerX::DoDisplayVideo() {
  TFFFrame* vp = FVideoPicture;
  TBitmap* LBitmap = FDisplayBitmap;
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!Hooked(OnDisplayVideo) || !vp || !LBitmap || !LState) return;
  OnDisplayVideo(this, LBitmap, FrameAspectRatio(vp), PictureTime(LState.get(), vp->pts));
}

void TCustomPlayerX::DoClearVideo() {
  if (Hooked(OnClearVideo)) OnClearVideo(this);
}

void TCustomPlayerX::DoClearAudio() {
  if (Hooked(OnClearAudio)) OnClearAudio(this);
}

}  // namespace wodex
