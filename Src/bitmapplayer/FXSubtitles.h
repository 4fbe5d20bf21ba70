#pragma once
// Bitmap subtitles for the bitmap player: rectangles scaled to the size of the
// decoded pictures as YUVA 4:2:0, and blended into 4:2:0 planar pictures.
#include <cstdint>
#include <vector>

#include "player/FFPlayQueue.h"
#include "runtime/FFHeaders.h"

namespace wodex {

// Where a subtitle rectangle of AIn goes on pictures of AVideoW x AVideoH when
// the subtitle was authored for ASubW x ASubH (0: the pictures' size).
struct TSubRectPlacement {
  int X = 0, Y = 0, W = 0, H = 0;
};
// False for a rectangle that cannot be placed: no source pixels, or nothing
// left after scaling.
bool PlaceSubtitleRect(const AVSubtitleRect& AIn, int ASubW, int ASubH, int AVideoW, int AVideoH,
                       TSubRectPlacement& APlacement);

enum class TSubConvertResult { scOk, scNoArray, scNoData, scNoContext };

// Converts every rectangle of the bitmap subtitle ASub into ARects, one entry
// per rectangle: a zeroed rectangle record (av_mallocz) holding one YUVA 4:2:0
// picture (av_image_alloc, alignment 16), or null for a rectangle that cannot
// be placed. On scNoData and scNoContext the entries from the failing one on
// stay null; on scNoArray ARects stays empty.
TSubConvertResult ConvertSubtitleRects(const AVSubtitle& ASub, int ASubW, int ASubH, int AVideoW, int AVideoH,
                                       TSwsContextPtr& AContext, int ASwsFlags, std::vector<TSubRectPtr>& ARects);

// Whether a picture of APixFmt has the planar 4:2:0 layout the blend writes.
bool CanBlendSubtitles(AVPixelFormat APixFmt);
// Blends a converted rectangle into the 4:2:0 planar picture AData/ALineSize of
// AImageW x AImageH, clipped to it: Y' = (Y (255 - A) + Ys A) / 255, the
// chroma with the mean alpha of each 2 x 2 block.
void blend_subrect(uint8_t* const AData[], const int ALineSize[], const AVSubtitleRect& ARect, int AImageW,
                   int AImageH);

}  // namespace wodex
