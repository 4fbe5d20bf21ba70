/*
 * Scales the palette pictures of a bitmap subtitle to the video's size and mixes them into planar
 * 4:2:0 pictures. ConvertSubtitleRects takes each target box from PlaceSubtitleRect and scales
 * into a newly allocated picture; blend_subrect later needs only that record and the target
 * planes. No state is kept here: the scaler context and the rectangle list belong to the caller.
 * Blending changes the target in place, so a second pass over the same picture makes the subtitle
 * denser.
 */
#include "bitmapplayer/FXSubtitles.h"

#include <algorithm>
#include <new>

#include "player/FFPlayState.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

bool PlaceSubtitleRect(const AVSubtitleRect& AIn, int ASubW, int ASubH, int AVideoW, int AVideoH,
                       TSubRectPlacement& APlacement) {
  // A rectangle without source pixels has no scale.
  if (AIn.w <= 0 || AIn.h <= 0) return false;
  // An unknown authoring size falls back to the video's, which gives a scale of 1.
  const int64_t LSubW = ASubW > 0 ? ASubW : AVideoW;
  const int64_t LSubH = ASubH > 0 ? ASubH : AVideoH;
  const int64_t LOutW = AVideoW > 0 && LSubW > 0 ? int64_t(AIn.w) * AVideoW / LSubW : AIn.w;
  const int64_t LOutH = AVideoH > 0 && LSubH > 0 ? int64_t(AIn.h) * AVideoH / LSubH : AIn.h;
  if (LOutW <= 0 || LOutH <= 0 || LOutW > INT32_MAX || LOutH > INT32_MAX) return false;
  APlacement.W = int(LOutW);
  APlacement.H = int(LOutH);
  // The position follows the scaled size: 360 wide at x 180, authored for 720 and shown on 1920,
  // becomes 960 wide at x 480.
  APlacement.X = int(LOutW * AIn.x / AIn.w);
  APlacement.Y = int(LOutH * AIn.y / AIn.h);
  return true;
}

TSubConvertResult ConvertSubtitleRects(const AVSubtitle& ASub, int ASubW, int ASubH, int AVideoW, int AVideoH,
                                       TSwsContextPtr& AContext, int ASwsFlags, std::vector<TSubRectPtr>& ARects) {
  try {
    ARects.clear();
    ARects.resize(ASub.num_rects);
  } catch (const std::bad_alloc&) {
    return TSubConvertResult::scNoArray;
  }
  for (unsigned I = 0; I < ASub.num_rects; ++I) {
    const AVSubtitleRect* LIn = ASub.rects[I];
    TSubRectPlacement P;
    // A skipped rectangle leaves its entry null, so indexes still match ASub.rects.
    if (!LIn || !LIn->data[0] || !PlaceSubtitleRect(*LIn, ASubW, ASubH, AVideoW, AVideoH, P)) continue;
    TSubRectPtr LRect(static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect))));
    if (!LRect) return TSubConvertResult::scNoData;
    if (av_image_alloc(LRect->data, LRect->linesize, P.W, P.H, AV_PIX_FMT_YUVA420P, 16) < 0)
      return TSubConvertResult::scNoData;
    AVSubtitleRect* LOut = LRect.get();
    ARects[I] = std::move(LRect);
    if (!CachedScaler(AContext, LIn->w, LIn->h, AV_PIX_FMT_PAL8, P.W, P.H, AV_PIX_FMT_YUVA420P, ASwsFlags))
      return TSubConvertResult::scNoContext;
    sws_scale(AContext.get(), LIn->data, LIn->linesize, 0, LIn->h, LOut->data, LOut->linesize);
    LOut->w = P.W;
    LOut->h = P.H;
    LOut->x = P.X;
    LOut->y = P.Y;
  }
  return TSubConvertResult::scOk;
}

bool CanBlendSubtitles(AVPixelFormat APixFmt) {
  // The full-range variant has the same planes; sample values are mixed without any range
  // conversion.
  return APixFmt == AV_PIX_FMT_YUV420P || APixFmt == AV_PIX_FMT_YUVJ420P;
}

namespace {

// Integer mix that rounds down: 100 under 200 at alpha 128 gives 38300 / 255 = 150.
inline uint8_t Mix(int ADst, int ASrc, int AAlpha) { return uint8_t((ADst * (255 - AAlpha) + ASrc * AAlpha) / 255); }

}  // namespace

void blend_subrect(uint8_t* const AData[], const int ALineSize[], const AVSubtitleRect& ARect, int AImageW,
                   int AImageH) {
  const int LW = std::clamp(ARect.w, 0, std::max(AImageW, 0));
  const int LH = std::clamp(ARect.h, 0, std::max(AImageH, 0));
  // An overhanging rectangle is moved inwards, not cut: 40 wide at x 80 on a 100 wide picture
  // lands at x 60.
  const int LX = std::clamp(ARect.x, 0, AImageW - LW);
  const int LY = std::clamp(ARect.y, 0, AImageH - LH);
  const uint8_t* const* S = ARect.data;
  const int* SL = ARect.linesize;

  for (int Y = 0; Y < LH; ++Y) {
    uint8_t* D = AData[0] + ptrdiff_t(LY + Y) * ALineSize[0] + LX;
    const uint8_t* Ys = S[0] + ptrdiff_t(Y) * SL[0];
    const uint8_t* A = S[3] + ptrdiff_t(Y) * SL[3];
    for (int X = 0; X < LW; ++X) D[X] = Mix(D[X], Ys[X], A[X]);
  }
  // Halving rounds down, so the 2 x 2 alpha reads stay inside the rectangle; with 5 rows, 2 chroma
  // rows read alpha rows 0 to 3.
  for (int Y = 0; Y < LH / 2; ++Y) {
    uint8_t* U = AData[1] + ptrdiff_t(LY / 2 + Y) * ALineSize[1] + LX / 2;
    uint8_t* V = AData[2] + ptrdiff_t(LY / 2 + Y) * ALineSize[2] + LX / 2;
    const uint8_t* Us = S[1] + ptrdiff_t(Y) * SL[1];
    const uint8_t* Vs = S[2] + ptrdiff_t(Y) * SL[2];
    const uint8_t* A0 = S[3] + ptrdiff_t(2 * Y) * SL[3];
    const uint8_t* A1 = A0 + SL[3];
    for (int X = 0; X < LW / 2; ++X) {
      const int LAlpha = (A0[2 * X] + A0[2 * X + 1] + A1[2 * X] + A1[2 * X + 1]) >> 2;
      U[X] = Mix(U[X], Us[X], LAlpha);
      V[X] = Mix(V[X], Vs[X], LAlpha);
    }
  }
}

}  // namespace wodex
