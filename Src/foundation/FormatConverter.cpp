/*
 * Converts decoded pictures to an RGB layout that matches a bitmap format, and back again, with
 * FFmpeg's scaler. A table ties the bitmap format to its pixel size and FFmpeg format, and
 * ResetFormat puts a newly chosen row into effect. Pictures go either into a packed RGB buffer,
 * from which rows may be copied to a bitmap, or straight into the bitmap when the width allows it.
 * FRGBPictureRef records whether the RGB buffer holds a converted picture: BitmapToRGB and
 * RGBToPicture raise an exception without one, so PictureToRGB has to succeed first. Conversion
 * failures return false with the reason in FLastErrMsg.
 */
#include "foundation/FormatConverter.h"

#include <algorithm>
#include <cstring>

#include "runtime/AVUtilStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

namespace {

// BitsPixel is the storage size, not the colour depth: the 15-bit layout takes 16 bits a pixel, so
// this number alone does not identify a row.
struct TLayout {
  TBMPPixelFormat Format;
  int BitsPixel;
  AVPixelFormat PixFmt;
};

// Red lies in the high bits of the 15- and 16-bit layouts, as in the bitmap.
constexpr TLayout kLayouts[] = {
    {pf8bit, 8, AV_PIX_FMT_BGR8},
    {pf15bit, 16, AV_PIX_FMT_RGB555LE},
    {pf16bit, 16, AV_PIX_FMT_RGB565LE},
    {pf24bit, 24, AV_PIX_FMT_BGR24},
    {pf32bit, 32, AV_PIX_FMT_BGRA},
};

// Null means an unsupported format. ResetFormat uses the result without a test, so a format must
// be checked before it is stored in FBMPPixFmt.
const TLayout* FindLayout(TBMPPixelFormat AFormat) {
  for (const TLayout& L : kLayouts)
    if (L.Format == AFormat) return &L;
  return nullptr;
}

// Some scaler output paths store a few bytes past the last row.
constexpr int kBufferPadding = 64;

}  // namespace

AVPixelFormat BMPPixFmtToAVPixFmt(TBMPPixelFormat AFormat) {
  const TLayout* L = FindLayout(AFormat);
  return L ? L->PixFmt : AV_PIX_FMT_NONE;
}

TFormatConverter::TFormatConverter() {
  FBitmap.Canvas().Brush().SetStyle(bsClear);
  ResetFormat();
}

TFormatConverter::~TFormatConverter() = default;

// Forgets the converted picture, since its bytes are in the old layout. The RGB buffer itself is
// kept: the next conversion compares its size in bytes, which does not depend on the format.
void TFormatConverter::ResetFormat() {
  FDIB = TDIB{};
  FRGBPicture = TAVPicture{};
  FRGBPictureRef = nullptr;
  const TLayout* L = FindLayout(FBMPPixFmt);
  FBitsPixel = L->BitsPixel;
  FAVPixFmt = L->PixFmt;
  FBitmap.SetPixelFormat(FBMPPixFmt);
  if (FBMPPixFmt == pf8bit) FBitmap.SetPalette(TBitmap::DefaultPalette());
  FBitmap.SetAlphaFormat(FBMPPixFmt == pf32bit ? afDefined : afIgnored);
}

TBMPPixelFormat TFormatConverter::BitsPixelFormat(int AValue) {
  switch (AValue) {
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: throw Exception(Format("Invalid BitsPixel %d", AValue));
  }
}

void TFormatConverter::SetBitsPixel(int AValue) {
  // An unsupported value raises here, before any member has changed.
  const TBMPPixelFormat LFormat = BitsPixelFormat(AValue);
  // Compared by layout: 15 and 16 both report 16 bits a pixel.
  if (LFormat == FBMPPixFmt) return;
  FBMPPixFmt = LFormat;
  ResetFormat();
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat AValue) {
  if (AValue == FBMPPixFmt) return;
  // Refused before the assignment, so the converter keeps its former format after the exception.
  if (!FindLayout(AValue)) throw Exception(Format("Invalid PixelFormat %d", int(AValue)));
  FBMPPixFmt = AValue;
  ResetFormat();
}

// ALine is the caller's line, so the message points to the method that was called too early and
// not to this check.
void TFormatConverter::CheckConverted(int ALine) const {
  if (!FRGBPictureRef) throw EAssertionFailed(Format("Assertion failed (%s, line %d)", __FILE_NAME__, ALine));
}

bool TFormatConverter::PictureToRGB(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt,
                                    int AWidth, int AHeight, bool AToBitmap) {
  // The bitmap takes the new size even if AToBitmap is false or a later step fails.
  FBitmap.SetSize(AWidth, AHeight);
  // Alignment 1 means rows without padding: a 24-bit picture 5 pixels wide has rows of 15 bytes
  // here, against 16 in the bitmap.
  int LSize = av_image_get_buffer_size(FAVPixFmt, AWidth, AHeight, 1);
  if (LSize < 0) {
    FRGBPictureRef = nullptr;
    FLastErrMsg = Format("Invalid picture size %dx%d", AWidth, AHeight);
    return false;
  }
  // The buffer only grows; smaller pictures reuse it. The old block is released before the new one
  // is requested, so the two never exist together. FRGBBufSize leaves the padding out, which keeps
  // those extra bytes available whenever the size test passes.
  if (!FRGBBuffer || FRGBBufSize < LSize) {
    FRGBBuffer.reset();
    FRGBBuffer.reset(static_cast<uint8_t*>(av_malloc(size_t(LSize) + kBufferPadding)));
    FRGBBufSize = FRGBBuffer ? LSize : 0;
    if (!FRGBBuffer) {
      // FRGBPicture may still point into the released block; clearing the reference keeps the
      // other methods from using it.
      FRGBPictureRef = nullptr;
      FLastErrMsg = "Out of memory";
      return false;
    }
  }
  // Pointers and row lengths are worked out anew on each call, as the block, the width or the
  // format may have changed.
  FRGBPicture = TAVPicture{};
  av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer.get(), FAVPixFmt, AWidth, AHeight, 1);

  if (!CachedScaler(FtoRGB_convert_ctx, AWidth, AHeight, APixFmt, AWidth, AHeight, FAVPixFmt, Fsws_flags)) {
    FRGBPictureRef = nullptr;
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  sws_scale(FtoRGB_convert_ctx.get(), AData, ALineSize, 0, AHeight, FRGBPicture.data, FRGBPicture.linesize);

  // Set only after the scaler has run; RGBToBitmap below checks it.
  FRGBPictureRef = &FRGBPicture;
  FDIB.bmType = 0;
  FDIB.bmWidth = AWidth;
  FDIB.bmHeight = AHeight;
  FDIB.bmWidthBytes = FRGBPicture.linesize[0];
  FDIB.bmPlanes = 1;
  FDIB.bmBitsPixel = uint16_t(FBitsPixel);
  // Borrowed from FRGBBuffer: the pointer is valid only until that buffer is replaced by a larger
  // one or freed.
  FDIB.bmBits = FRGBPicture.data[0];
  if (AToBitmap) RGBToBitmap();
  return true;
}

bool TFormatConverter::PictureToBitmap(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt,
                                       int AWidth, int AHeight) {
  // The scaler's output paths may store whole groups of pixels, past the end of
  // a row into the next: straight into the bitmap's rows only where they end
  // on such a group (and so carry no padding).
  if (AWidth % 16 != 0)
    return PictureToRGB(AData, ALineSize, APixFmt, AWidth, AHeight, true);
  // This path bypasses the RGB buffer, so an earlier picture there no longer matches the bitmap.
  // After it, BitmapToRGB and RGBToPicture raise until PictureToRGB succeeds again. A width of
  // 1280 comes this way; 1366 leaves a remainder of 6 and goes through the buffer.
  FRGBPictureRef = nullptr;
  return ScaleIntoBitmap(AData, ALineSize, APixFmt, AWidth, AHeight, FBitmap);
}

bool TFormatConverter::PictureToBitmap(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt,
                                       int AWidth, int AHeight, TBitmap& ADest) {
  // The converter's own bitmap is already set up, so it takes the shorter overload.
  if (&ADest == &FBitmap) return PictureToBitmap(AData, ALineSize, APixFmt, AWidth, AHeight);
  if (ADest.PixelFormat() != FBitmap.PixelFormat()) {
    // Emptied first, so that no pixels remain when the format changes; the size is set again
    // below.
    ADest.SetSize(0, 0);
    ADest.SetPixelFormat(FBitmap.PixelFormat());
  }
  ADest.SetPalette(FBitmap.Palette());
  ADest.SetAlphaFormat(FBitmap.AlphaFormat());
  if (AWidth % 16 == 0) {
    FRGBPictureRef = nullptr;
    return ScaleIntoBitmap(AData, ALineSize, APixFmt, AWidth, AHeight, ADest);
  }
  // Rows with padding: through the RGB picture.
  if (!PictureToRGB(AData, ALineSize, APixFmt, AWidth, AHeight, false)) return false;
  ADest.SetSize(AWidth, AHeight);
  // The shorter of the two row lengths keeps the copy inside both rows: 15 bytes for 5 pixels of
  // 24 bits, leaving the bitmap's padding byte alone.
  const size_t LBytes = size_t(std::min(FRGBPicture.linesize[0], ADest.Stride()));
  const uint8_t* LSrc = FRGBPicture.data[0];
  for (int Y = 0; Y < AHeight; ++Y, LSrc += FRGBPicture.linesize[0]) std::memcpy(ADest.ScanLine(Y), LSrc, LBytes);
  return true;
}

bool TFormatConverter::ScaleIntoBitmap(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt,
                                       int AWidth, int AHeight, TBitmap& ADest) {
  ADest.SetSize(AWidth, AHeight);
  // Only the sign matters here: the call serves as a check of the dimensions, and no buffer is
  // allocated. ADest has already been resized when this fails.
  if (av_image_get_buffer_size(FAVPixFmt, AWidth, AHeight, 1) < 0) {
    FLastErrMsg = Format("Invalid picture size %dx%d", AWidth, AHeight);
    return false;
  }
  if (!CachedScaler(FtoRGB_convert_ctx, AWidth, AHeight, APixFmt, AWidth, AHeight, FAVPixFmt, Fsws_flags)) {
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  // The bitmap is bottom-up: its top row steps down in memory.
  uint8_t* const LData[4] = {ADest.ScanLine(0), nullptr, nullptr, nullptr};
  // With a negative step the scaler walks down from the top row: in a 16 x 2 bitmap of 24 bits,
  // row 0 lies at offset 48 and row 1 at 48 - 48 = 0.
  const int LLineSize[4] = {-ADest.Stride(), 0, 0, 0};
  sws_scale(FtoRGB_convert_ctx.get(), AData, ALineSize, 0, AHeight, LData, LLineSize);
  return true;
}

// The RGB rows are packed, the bitmap's padded to four bytes: each side steps by
// its own row length. Only rows and bytes present on both sides are copied.
void TFormatConverter::RGBToBitmap() {
  CheckConverted(__LINE__);
  // The bitmap may have been resized since the conversion, so the smaller height limits the loop.
  const int LRows = std::min(FBitmap.Height(), FDIB.bmHeight);
  const size_t LBytes = size_t(std::min(FRGBPicture.linesize[0], FBitmap.Stride()));
  const uint8_t* LSrc = FRGBPicture.data[0];
  for (int Y = 0; Y < LRows; ++Y, LSrc += FRGBPicture.linesize[0]) std::memcpy(FBitmap.ScanLine(Y), LSrc, LBytes);
}

// Carries changes made on the bitmap back into the RGB buffer, ready for RGBToPicture. If the
// picture was converted with AToBitmap false, the bitmap does not hold it, and this call
// overwrites the RGB copy with the bitmap's content.
void TFormatConverter::BitmapToRGB() {
  CheckConverted(__LINE__);
  const int LRows = std::min(FBitmap.Height(), FDIB.bmHeight);
  const size_t LBytes = size_t(std::min(FRGBPicture.linesize[0], FBitmap.Stride()));
  uint8_t* LDst = FRGBPicture.data[0];
  for (int Y = 0; Y < LRows; ++Y, LDst += FRGBPicture.linesize[0]) std::memcpy(LDst, FBitmap.ScanLine(Y), LBytes);
}

bool TFormatConverter::RGBToPicture(uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt, int AWidth,
                                    int AHeight) {
  CheckConverted(__LINE__);
  // The scaler reads AWidth x AHeight pixels of the RGB picture.
  if (AWidth > FDIB.bmWidth || AHeight > FDIB.bmHeight || AWidth <= 0 || AHeight <= 0) {
    FLastErrMsg = Format("Picture size %dx%d does not fit the converted picture %dx%d", AWidth, AHeight, FDIB.bmWidth,
                         FDIB.bmHeight);
    return false;
  }
  // Source and target have the same size, so nothing is scaled: asking for 320 x 240 from a 640 x
  // 480 picture gives its upper left quarter. This direction has its own context, apart from the
  // one used toward RGB.
  if (!CachedScaler(FfromRGB_convert_ctx, AWidth, AHeight, FAVPixFmt, AWidth, AHeight, APixFmt, Fsws_flags)) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  sws_scale(FfromRGB_convert_ctx.get(), FRGBPicture.data, FRGBPicture.linesize, 0, AHeight, AData, ALineSize);
  return true;
}

}  // namespace wodex
