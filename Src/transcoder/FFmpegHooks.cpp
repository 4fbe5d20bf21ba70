// Picture, frame and audio hooks of a running task and its throttled preview.
// A hook gets a picture that nothing else references (made writable first), so
// what it draws flows on to the filters or the encoder and never reaches a
// frame that a filter or encoder still holds.
#include <cinttypes>

#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVUtilStubs.h"
#include "transcoder/FFmpeg.h"

namespace wodex {

namespace {

// A converter of the task's bits per pixel, made on first use.
TFormatConverter* ConverterOf(std::unique_ptr<TFormatConverter>& AConverter, int ABitsPixel) {
  if (!AConverter) {
    AConverter = std::make_unique<TFormatConverter>();
    AConverter->SetBitsPixel(ABitsPixel);
  }
  return AConverter.get();
}

}  // namespace

void TCustomFFmpeg::SetVideoHookBitsPixel(int32_t AValue) {
  if (AValue != 8 && AValue != 15 && AValue != 16 && AValue != 24 && AValue != 32)
    throw Exception(Format("Invalid BitsPixel %d", AValue));
  FVideoHookBitsPixel = AValue;
  if (FInputVideoHook) FInputVideoHook->SetBitsPixel(AValue);
  if (FOutputVideoHook.converter) FOutputVideoHook.converter->SetBitsPixel(AValue);
}

void TCustomFFmpeg::pre_process_video_frame(TInputStream* ist, AVFrame* picture) {
  ist->frame_number++;
  const int64_t APTS = ist->pts;
  if (!OnInputFrameHook && !OnInputVideoHook) return;
  if (av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width, picture->height, 1) < 0) {
    Log(llError, "avpicture_get_size() returns error.");
    return;
  }
  // The decoder may keep the picture as a reference: the hooks draw on a copy
  // that replaces it on the way to the filters.
  if (av_frame_make_writable(picture) < 0) {
    Log(llError, "memory malloc error in pre_process_video_frame().");
    return;
  }
  if (OnInputFrameHook)
    OnInputFrameHook(this, picture, static_cast<AVPixelFormat>(picture->format), ist->frame_number, picture->width,
                     picture->height, APTS);
  if (OnInputVideoHook) {
    bool LConverted = false;
    DoVideoHook(true, ConverterOf(FInputVideoHook, FVideoHookBitsPixel), picture, ist->frame_number, APTS,
                LConverted);
  }
}

void TCustomFFmpeg::do_output_video_hooks(TOutputStream* ost, AVFrame* picture) {
  const int32_t AFrameNumber = ost->frame_number + 1;
  const int64_t APTS = picture->pts == AV_NOPTS_VALUE
                           ? AV_NOPTS_VALUE
                           : av_rescale_q(picture->pts, ost->enc_ctx->time_base, AV_TIME_BASE_Q);
  bool LConverted = false;
  if (OnOutputVideoHook || OnOutputFrameHook) {
    if (av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width, picture->height, 1) <
        0) {
      Log(llError, "avpicture_get_size() returns error.");
      return;
    }
    // Filters (tblend, fps, overlay) and the last-frame copy may still hold
    // this picture: the hooks draw on a picture of their own.
    if (av_frame_make_writable(picture) < 0) {
      Log(llError, "hook buf malloc error.");
      return;
    }
    if (OnOutputVideoHook)
      DoVideoHook(false, ConverterOf(FOutputVideoHook.converter, FVideoHookBitsPixel), picture, AFrameNumber, APTS,
                  LConverted);
    if (OnOutputFrameHook)
      OnOutputFrameHook(this, picture, static_cast<AVPixelFormat>(picture->format), AFrameNumber, picture->width,
                        picture->height, APTS);
  }
  bool LPreview;
  {
    std::lock_guard<std::mutex> LLock(FPostHooksLock);
    LPreview = !FPostHooks.Empty();
  }
  if (LPreview || FOutputVideoHook.previewer) DoPostHooks(picture, AFrameNumber, APTS, LConverted);
}

void TCustomFFmpeg::DoVideoHook(bool AInput, TFormatConverter* AConverter, AVFrame* APicture, int32_t AFrameNumber,
                                int64_t APTS, bool& AConverted) {
  TFFVideoHookEvent& LHook = AInput ? OnInputVideoHook : OnOutputVideoHook;
  const auto LPixFmt = static_cast<AVPixelFormat>(APicture->format);
  const bool LOk = AConverter->PictureToRGB(APicture->data, APicture->linesize, LPixFmt, APicture->width,
                                            APicture->height, true);
  AConverted = LOk;
  bool LStopHook = false;
  if (LOk) {
    if (!LHook) return;
    bool LUpdate = true;
    try {
      LHook(this, &AConverter->Bitmap(), AFrameNumber, APTS, LUpdate, LStopHook);
    } catch (const std::exception& E) {
      Log(llError, "Error occurs VideoHook event: %s", E.what());
      LUpdate = false;
    } catch (...) {
      Log(llError, "Error occurs VideoHook event: %s", "unknown exception");
      LUpdate = false;
    }
    if (LUpdate) {
      AConverter->BitmapToRGB();
      if (AConverter->RGBPictureRef() &&
          !AConverter->RGBToPicture(APicture->data, APicture->linesize, LPixFmt, APicture->width, APicture->height)) {
        Log(llError, "%s", AConverter->LastErrMsg().c_str());
        LStopHook = true;
      }
    } else if (!PostHooks().Empty()) {
      // The bitmap may no longer show the picture: the preview converts again.
      AConverted = false;
    }
  } else {
    Log(llError, "%s", AConverter->LastErrMsg().c_str());
  }
  if (LStopHook || !LOk) LHook = nullptr;
}

void TCustomFFmpeg::DoPostHooks(AVFrame* APicture, int32_t AFrameNumber, int64_t APTS, bool AConverted) {
  // The lock guards the set only; conversion and painting, which may wait for
  // the main thread, run without it.
  TPostHooks LHooks, LSnapshot;
  bool LChanged;
  {
    std::lock_guard<std::mutex> LLock(FPostHooksLock);
    LHooks = LSnapshot = FPostHooks;
    LChanged = FPostHooksChanged;
  }
  TPostHookContext& LCtx = FOutputVideoHook;
  auto LConvert = [&]() {
    if (AConverted && !LChanged) return true;
    TFormatConverter* LConv = ConverterOf(LCtx.converter, FVideoHookBitsPixel);
    if (LConv->PictureToRGB(APicture->data, APicture->linesize, static_cast<AVPixelFormat>(APicture->format),
                            APicture->width, APicture->height, true))
      return true;
    Log(llError, "%s", LConv->LastErrMsg().c_str());
    return false;
  };

  if (LHooks.Contains(phBitmap) && FOnPreviewBitmap) {
    LCtx.preview_cur_time = av_gettime_relative();
    if (LCtx.preview_cur_time - LCtx.preview_last_time > FPreviewInterval) {
      if (LConvert()) {
        try {
          FOnPreviewBitmap(this, &LCtx.converter->Bitmap(), AFrameNumber, APTS);
        } catch (const std::exception& E) {
          Log(llError, "%s", E.what());
        }
      } else {
        LHooks = LHooks - TPostHooks{phBitmap};
      }
      LCtx.preview_last_time = LCtx.preview_cur_time;
    }
  } else if (LHooks.Contains(phPreview)) {
    LCtx.preview_cur_time = av_gettime_relative();
    if (LCtx.preview_cur_time - LCtx.preview_last_time > FPreviewInterval) {
      bool LOk = LConvert();
      if (LOk) {
        try {
          if (!LCtx.previewer) LCtx.previewer = std::make_unique<TPreviewer>();
          LOk = LCtx.previewer->PaintFrame(&LCtx.converter->Bitmap(), AFrameNumber, APTS);
        } catch (const std::exception& E) {
          Log(llError, "%s", E.what());
          LOk = false;
        }
      }
      if (!LOk) LHooks = LHooks - TPostHooks{phPreview};
      LCtx.preview_last_time = LCtx.preview_cur_time;
    }
  }

  bool LNoPreview;
  {
    std::lock_guard<std::mutex> LLock(FPostHooksLock);
    // What failed here leaves the set; a change the owner made meanwhile stays.
    FPostHooks = FPostHooks - (LSnapshot - LHooks);
    if (FPostHooks == LSnapshot || LHooks != LSnapshot) FPostHooksChanged = false;
    LNoPreview = !FPostHooks.Contains(phPreview);
  }
  // Closing the window waits for the main thread: never under the lock.
  if (LNoPreview && LCtx.previewer) LCtx.previewer.reset();
}

}  // namespace wodex
