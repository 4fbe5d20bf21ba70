#pragma once
// The bitmap renderer's payload of a picture slot: the picture in the target
// format, and a converter of its own for bitmaps made while decoding.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/FormatConverter.h"
#include "player/FFPlayQueue.h"

namespace wodex {

struct TFF_Overlay final : TSlotPayload {
  int32_t w = 0;
  int32_t h = 0;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  std::mutex mutex;
  TAVPicture pict;
  // The planes point into it, unless they point into shared. The picture on
  // show may hold a reference to it: it is then written no more.
  TAVBufferRefPtr buf;
  TAVFramePtr shared;  // a reference to the decoded picture the planes show unchanged
  int32_t size = 0;
  std::atomic<int32_t> ready{0};
  std::unique_ptr<TFormatConverter> RGBConverter;
};

// The overlay of a slot of the bitmap renderer (null before one was made).
inline TFF_Overlay* OverlayOf(const TFFFrame* vp) { return static_cast<TFF_Overlay*>(vp->payload.get()); }

}  // namespace wodex
