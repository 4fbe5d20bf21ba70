// TFFDecoder: construction, closing and conversion of the current picture.
#include <algorithm>
#include <cstring>

#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"
#include "foundation/FFLog.h"
#include "foundation/FormatConverter.h"

namespace wodex {

TFFDecoder::TFFDecoder(TComponent* AOwner) : TCustomDecoder(AOwner), FFormatConv(new TFormatConverter()) {
  ResetWaveInfo();
}

// Closing here, while the codecs and the converter still exist, lets CloseFile release them in its
// own order. It also works on a decoder that has no file open, since the picture is reset only
// when there is something to reset.
TFFDecoder::~TFFDecoder() { TFFDecoder::CloseFile(); }

void TFFDecoder::AfterOpen() {
  // A negative result leaves the converter's own scaling flags in place.
  if (FOptions->FetchSwsFlags() >= 0) FFormatConv->Setsws_flags(static_cast<int>(FOptions->sws_flags()));
}

void TFFDecoder::CloseFile() {
  FSeekIndex = FDesireVideoIndex = -1;
  FFrameRate = AVRational{0, 0};
  FEOF = false;
  FEOFpkt = false;
  FAudioDrained = false;
  FReadError = 0;
  FPending.clear();
  // A decoder with no file, frame or filter graph skips this. The base class closes last, so
  // FFileHandle still has its old value in this test.
  if (FFileHandle || FPictureFrame || Ffilter_graph) ResetPicture();
  FLastPTS = AV_NOPTS_VALUE;
  FDesireAudioIndex = -1;
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  FAudioParam = TAudioParam();
  FVideoCodec.reset();
  FAudioCodec.reset();
  FVideoCodecIndex = FAudioCodecIndex = -1;
  TCustomDecoder::CloseFile();
}

int TFFDecoder::BitmapBitsPixel() const { return FFormatConv->BitsPixel(); }

void TFFDecoder::SetBitmapBitsPixel(int AValue) { FFormatConv->SetBitsPixel(AValue); }

bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap) {
  if (!FPicture.Ready) {
    DoErrLog(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  // The picture is scaled straight into the caller's bitmap: the same result as
  // a copy of the converter's bitmap, without the copy.
  const bool LResult = FFormatConv->PictureToBitmap(FPicture.Picture.data, FPicture.Picture.linesize,
                                                    FPicture.PixFmt, FPicture.Width, FPicture.Height, ABitmap);
  // On failure the caller still gets a defined bitmap: a 640x360 picture that cannot be converted
  // leaves a 640x360 black one, and the result is false.
  if (!LResult) {
    ABitmap.SetSize(FPicture.Width, FPicture.Height);
    ABitmap.Canvas().Brush().SetColor(clBlack);
    ABitmap.Canvas().Brush().SetStyle(bsSolid);
    ABitmap.Canvas().FillRect(TRect{0, 0, ABitmap.Width(), ABitmap.Height()});
    DoErrLog(AV_LOG_ERROR, FFormatConv->LastErrMsg());
  }
  return LResult;
}

// Converts into the converter's own bitmap and returns a pointer to that, not a copy, so the
// caller must not free it.
const TDIB* TFFDecoder::GetBitmapPtr() {
  if (!FPicture.Ready) {
    DoErrLog(AV_LOG_ERROR, "picture not ready, please decode first");
    return nullptr;
  }
  if (!FFormatConv->PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt, FPicture.Width,
                                 FPicture.Height, false)) {
    DoErrLog(AV_LOG_ERROR, FFormatConv->LastErrMsg());
    return nullptr;
  }
  return FFormatConv->DIB();
}

}  // namespace wodex
