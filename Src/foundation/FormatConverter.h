#pragma once
// Conversion of FFmpeg pictures of any pixel format into packed RGB pictures of
// the five bitmap layouts, into a bitmap and back, through cached scalers.
#include <cstdint>
#include <string>

#include "foundation/FFBaseComponent.h"  // TAVPicture
#include "platform/Component.h"
#include "platform/Exception.h"
#include "platform/Graphics.h"
#include "runtime/FFForward.h"
#include "runtime/FFOwned.h"
extern "C" {
#include <libswscale/swscale.h>  // SWS_BICUBIC
}

namespace wodex {

// The bitmap layouts a converter produces: pf8bit to pf32bit.
using TBMPPixelFormat = TPixelFormat;


// The RGB picture described as a device-independent bitmap.
struct TDIB {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes;
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  void* bmBits;
};

// A call made in a state that the caller had to rule out.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// The FFmpeg pixel format of the packed RGB picture of a bitmap layout:
// bgr8 (3-3-2), rgb555le, rgb565le, bgr24, bgra.
AVPixelFormat BMPPixFmtToAVPixFmt(TBMPPixelFormat AFormat);

class TFormatConverter : public TObject {
 public:
  TFormatConverter();
  ~TFormatConverter() override;
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  std::string ClassName() const override { return "TFormatConverter"; }

  // Converts the picture AData/ALineSize into the RGB picture of the current
  // layout (and into Bitmap with AToBitmap). False with LastErrMsg when the
  // scaler cannot convert.
  bool PictureToRGB(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt, int AWidth,
                    int AHeight, bool AToBitmap);
  // Converts the picture into Bitmap, straight into its rows where their
  // layout allows (RGBPictureRef is nullptr then), else as PictureToRGB does.
  // False with LastErrMsg as above.
  bool PictureToBitmap(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt, int AWidth,
                       int AHeight);
  // The same into another bitmap ADest, which takes the current layout (its
  // palette and alpha format too); Bitmap keeps its picture.
  bool PictureToBitmap(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt, int AWidth,
                       int AHeight, TBitmap& ADest);
  // Copies the RGB picture into Bitmap, or Bitmap into the RGB picture.
  // Raise EAssertionFailed before the first converted picture.
  void RGBToBitmap();
  void BitmapToRGB();
  // Converts the RGB picture into the picture AData/ALineSize of APixFmt.
  bool RGBToPicture(uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt, int AWidth, int AHeight);

  TBitmap& Bitmap() { return FBitmap; }
  int BitsPixel() const { return FBitsPixel; }
  // 8, 15, 16, 24 or 32; any other value raises "Invalid BitsPixel %d".
  void SetBitsPixel(int AValue);
  // The value SetBitsPixel takes for the current layout: 15 for 5-5-5.
  int BitsPixelSetting() const { return FBMPPixFmt == pf15bit ? 15 : FBitsPixel; }
  // The layout of a SetBitsPixel value; raises as SetBitsPixel does.
  static TBMPPixelFormat BitsPixelFormat(int AValue);
  TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  // pf8bit to pf32bit; any other value raises "Invalid PixelFormat %d".
  void SetBMPPixFmt(TBMPPixelFormat AValue);
  AVPixelFormat AVPixFmt() const { return FAVPixFmt; }
  const TDIB* DIB() const { return &FDIB; }
  TAVPicture* RGBPicture() { return &FRGBPicture; }
  // The RGB picture once a picture was converted, else nullptr.
  TAVPicture* RGBPictureRef() const { return FRGBPictureRef; }
  int RGBBufSize() const { return FRGBBufSize; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  int sws_flags() const { return Fsws_flags; }
  void Setsws_flags(int AValue) { Fsws_flags = AValue; }

 private:
  void ResetFormat();
  void CheckConverted(int ALine) const;
  // Scales straight into ADest's rows (whose width holds no padding).
  bool ScaleIntoBitmap(const uint8_t* const AData[], const int ALineSize[], AVPixelFormat APixFmt, int AWidth,
                       int AHeight, TBitmap& ADest);

  AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGRA;
  int FBitsPixel = 32;
  TBitmap FBitmap;
  TBMPPixelFormat FBMPPixFmt = pf32bit;
  TDIB FDIB{};
  TAVMallocPtr<uint8_t> FRGBBuffer;
  int FRGBBufSize = 0;
  TAVPicture FRGBPicture{};
  TAVPicture* FRGBPictureRef = nullptr;
  int Fsws_flags = SWS_BICUBIC;
  TSwsContextPtr FtoRGB_convert_ctx;
  TSwsContextPtr FfromRGB_convert_ctx;
  std::string FLastErrMsg;
};

}  // namespace wodex
