/*
 * Runs one encoding task whose input frames are drawn by this program and whose encoded packets
 * come back to it. The constructor ties adapter events to the ReadFrame methods and to WriteFrame;
 * Start describes both ends as option strings, naming the adapters by their registry numbers, and
 * starts the encoder. LoadLibraries has to succeed before Start, since it registers the two
 * formats the task uses. Preview pictures take one of two ways to OnPreviewPicture: RGB and JPG
 * packets are decoded in WriteFrame, while YUV and H.264 runs use the encoder's preview bitmaps.
 */
#include "FrameInputOutputLogic.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "JpegImage.h"
#include "foundation/LiveRegistry.h"
#include "platform/MainThread.h"

namespace wodex::demo {

namespace {

// The application icon: an orange disc with a white triangle, on a
// transparent background (32-bit, alpha by pixel).
void MakeIcon(TBitmap& AIcon) {
  constexpr int CSize = 32;
  AIcon.SetPixelFormat(pf32bit);
  AIcon.SetSize(CSize, CSize);
  AIcon.SetAlphaFormat(afDefined);
  for (int Y = 0; Y < CSize; Y++) {
    uint8_t* LRow = AIcon.ScanLine(Y);
    for (int X = 0; X < CSize; X++) {
      // Distance of the pixel's centre from the centre of the icon. The cover falls from 1 to 0
      // over the last pixel of the radius, which smooths the edge: at X = 0, Y = 15 the distance
      // is about 15.51, the cover 0.49 and the alpha 125.
      const double LDistance = std::hypot(X + 0.5 - CSize / 2.0, Y + 0.5 - CSize / 2.0);
      const double LCover = std::clamp(CSize / 2.0 - LDistance, 0.0, 1.0);
      // The triangle points right: its half height is 6.6 at X = 12, giving 14 rows, and 0.6 at X
      // = 22, giving 2 rows.
      const bool LTriangle = X >= 12 && X < 23 && std::abs(Y + 0.5 - CSize / 2.0) < (23 - X) * 0.6;
      uint8_t* P = LRow + 4 * X;
      // The bytes are blue, green, red and alpha, so 0, 140, 255 is the orange of the disc.
      P[0] = LTriangle ? 255 : 0;
      P[1] = LTriangle ? 255 : 140;
      P[2] = 255;
      P[3] = static_cast<uint8_t>(std::lround(LCover * 255));
    }
  }
}

TPixelFormat PixelFormatOfBits(int ABitsPerPixel) {
  // 16 bits select pf15bit, and depths not listed fall back to 24 bits.
  switch (ABitsPerPixel) {
    case 8: return pf8bit;
    case 16: return pf15bit;
    case 32: return pf32bit;
    default: return pf24bit;
  }
}

// "-f ... -c:v ... -pix_fmt ..." of each output kind, after "-s 320x240".
std::string OutputOptions(TOutputKind AKind, const std::string& AH264Encoder) {
  switch (AKind) {
    case okJPG: return " -f rawmjpeg -c:v mjpeg -pix_fmt yuvj422p";
    case okYUV: return " -f rawyuv -c:v rawvideo -pix_fmt yuv420p";
    case okH264: return " -f rawh264 -c:v " + AH264Encoder + " -pix_fmt yuv420p";
    default: return " -f rawrgb -c:v rawvideo -pix_fmt bgr24";
  }
}

}  // namespace

void PacketToBitmap(TOutputKind AKind, const uint8_t* AData, std::size_t ASize, int AWidth, int AHeight,
                    TBitmap& ABitmap) {
  // The width and height are not used for MJPEG. Any other kind is read as raw bgr24, so callers
  // must pass okRGB or okJPG, as WriteFrame does.
  if (AKind == okJPG) {
    LoadJpegFromMemory(ABitmap, AData, ASize);
    return;
  }
  const size_t LRowSize = static_cast<size_t>(AWidth) * 3;
  // The signs are tested first, so a negative height never reaches the unsigned product. A 320x240
  // picture needs 230400 bytes; a longer packet is accepted and its tail ignored.
  if (AWidth <= 0 || AHeight <= 0 || ASize < LRowSize * static_cast<size_t>(AHeight))
    throw EInvalidGraphic(Format("A raw RGB packet of %zu bytes holds no %dx%d picture", ASize, AWidth, AHeight));
  ABitmap.SetPixelFormat(pf24bit);
  ABitmap.SetSize(AWidth, AHeight);
  // Packet rows are tightly packed; going through ScanLine leaves row order and padding to the
  // bitmap.
  for (int Y = 0; Y < AHeight; Y++) std::memcpy(ABitmap.ScanLine(Y), AData + Y * LRowSize, LRowSize);
}

TFrameInputOutputLogic::TFrameInputOutputLogic(const std::string& AExeDir)
    : TEncoderDemo(AExeDir),
      FInputAdapter(std::make_unique<TFrameInputAdapter>()),
      FOutputAdapter(std::make_unique<TFrameOutputAdapter>()) {
  MakeIcon(FIcon);
  FInputAdapter->OnReadHeader = [this](TObject*) { AddLog("FrameInput read header"); };
  FInputAdapter->OnReadClose = [this](TObject*) { AddLog("FrameInput read close"); };
  FInputAdapter->OnReadFrameCanvas = [this](TObject*, TCanvas* ACanvas, PInputFrameInfo AInfo) {
    return ReadFrameCanvas(*ACanvas, *AInfo);
  };
  FInputAdapter->OnReadFrameBMP = [this](TObject*, void* AData, PInputFrameInfo AInfo) {
    return ReadFrameBMP(static_cast<uint8_t*>(AData), *AInfo);
  };
  FInputAdapter->OnReadFrameDC = [this](TObject*, HFrameDC ADC, PInputFrameInfo AInfo) {
    return ReadFrameDC(*ADC, *AInfo);
  };
  FInputAdapter->OnReadFrameYUV = [this](TObject*, void* AData, PInputFrameInfo AInfo) {
    return ReadFrameYUV(static_cast<uint8_t*>(AData), *AInfo);
  };
  // Output events are raised in the converter thread, so the log line is handed to the main
  // thread.
  FOutputAdapter->OnWriteHeader = [this](TObject*) { MainThreadCall([this] { AddLog("FrameOutput write header"); }); };
  FOutputAdapter->OnWriteFrame = [this](TObject*, POutputFrameInfo AInfo) { WriteFrame(*AInfo); };
  FOutputAdapter->OnWriteClose = [this](TObject*) { MainThreadCall([this] { AddLog("FrameOutput write close"); }); };
  // Serves the YUV and H.264 outputs; SetPreview and Start switch these bitmaps on and off.
  FEncoder->SetOnPreviewBitmap([this](TObject*, const TPreviewInfo& AInfo) {
    if (AInfo.Bitmap && OnPreviewPicture) OnPreviewPicture(*AInfo.Bitmap, AInfo.FrameNumber);
  });
}

TFrameInputOutputLogic::~TFrameInputOutputLogic() {
  // The callback captures this object, so it is removed first. Close then runs while the adapters
  // and bitmaps still exist; by the time the base destructor runs they would be gone.
  FEncoder->SetOnPreviewBitmap(nullptr);
  Close();
}

bool TFrameInputOutputLogic::LoadLibraries() {
  if (!LoadAVLib()) return false;
  register_frameinput();
  register_frameoutput();
  return true;
}

void TFrameInputOutputLogic::SetPreview(bool AValue) {
  Preview = AValue;
  // Judged by the output of the started run, not by Output, which may already hold the choice for
  // the next one. For RGB and JPG, WriteFrame reads Preview itself, so a change works from the
  // next packet on.
  FEncoder->SetPreviewBitmap(AValue && (FRunOutput == okYUV || FRunOutput == okH264));
}

bool TFrameInputOutputLogic::Start() {
  FEncoder->ClearTasks();
  // Indexed by Input, so the order must match TInputKind. For ikBMP with the preview on, the
  // finished string is "-f frameinput -input_type bmp -pix_fmt bgr24 -r 15 -s 320x240 -re".
  static const char* const CTypes[] = {"canvas", "bmp", "dc", "yuv"};
  std::string LOptions = std::string("-f frameinput -input_type ") + CTypes[Input];
  LOptions += Input == ikYUV ? " -pix_fmt yuv420p" : " -pix_fmt bgr24";
  LOptions += " -r 15 -s 320x240";
  // In FFmpeg, -re reads the input at its own frame rate, so 100 frames at 15 a second take nearly
  // 7 seconds to watch. Without the preview the run goes as fast as it can.
  if (Preview) LOptions += " -re";
  const int32_t LTask =
      AddTask(std::to_string(LiveRegistry<TFrameInputAdapter>::NumberOf(FInputAdapter.get())), LOptions);
  if (LTask < 0) return false;
  LogInputInfo(LTask, 0);
  if (SetOutput(LTask, std::to_string(LiveRegistry<TFrameOutputAdapter>::NumberOf(FOutputAdapter.get())),
                "-s 320x240" + OutputOptions(Output, H264Encoder)) < 0)
    return false;
  LogCanConvert();
  // Set once both ends are open and before the encoder starts, because WriteFrame picks its
  // preview path by it.
  FRunOutput = Output;
  // The window is blanked before the encoder starts, so that the first picture is not wiped.
  if (Preview && OnPreviewStart) OnPreviewStart();
  FEncoder->SetPreviewBitmap(Preview && (Output == okYUV || Output == okH264));
  FEncoder->Start(1);
  return true;
}

bool TFrameInputOutputLogic::Ended(const char* AKind, const TInputFrameInfo& AFrameInfo) {
  AddLog(Format("FrameInput [%s] read frame #%d", AKind, AFrameInfo.FrameNumber));
  // Frame 100 is still drawn; a request for frame 101 is logged and then ends the input, as the
  // readers return -1 for it.
  return AFrameInfo.FrameNumber > CFrameCount;
}

int32_t TFrameInputOutputLogic::ReadFrameCanvas(TCanvas& ACanvas, const TInputFrameInfo& AFrameInfo) {
  if (Ended("Canvas", AFrameInfo)) return -1;
  const int W = AFrameInfo.Width, H = AFrameInfo.Height;
  // Rectangle and ellipse share one box, an eighth in from each side: at 320x240 it runs from (40,
  // 30) to (280, 210).
  ACanvas.Rectangle(W / 8, H / 8, W - W / 8, H - H / 8);
  ACanvas.Ellipse(W / 8, H / 8, W - W / 8, H - H / 8);
  ACanvas.TextOut(10, 10, Format("TimeStamp: %" PRId64, AFrameInfo.TimeStamp));
  ACanvas.TextOut(10, 30, Format("Frame Number: #%d", AFrameInfo.FrameNumber));
  ACanvas.Draw(W / 2, H / 2, FIcon);
  return 0;
}

int32_t TFrameInputOutputLogic::ReadFrameBMP(uint8_t* AData, const TInputFrameInfo& AFrameInfo) {
  if (Ended("BMP", AFrameInfo)) return -1;
  // Rows from the start of the buffer, which holds the lowest row first.
  const uint32_t N = static_cast<uint32_t>(AFrameInfo.FrameNumber);
  const int LBytes = AFrameInfo.BitsPerPixel / 8;
  for (int R = 0; R < AFrameInfo.Height; R++) {
    // BytesPerLine includes any padding, so rows are stepped by it and not by the width.
    uint8_t* LRow = AData + static_cast<size_t>(R) * AFrameInfo.BytesPerLine;
    for (int C = 0; C < AFrameInfo.Width; C++) {
      // Frame 3, column 5, row 7 gives 105, and the three bytes of a 24-bit pixel become 0, 105
      // and 210. With 8 bits the pixel is the base value itself.
      const uint32_t LBase = N * static_cast<uint32_t>(C) * static_cast<uint32_t>(R);
      for (int K = 0; K < LBytes; K++)
        LRow[C * LBytes + K] = static_cast<uint8_t>(LBytes == 1 ? LBase : static_cast<uint32_t>(K) * LBase);
    }
  }
  return 0;
}

int32_t TFrameInputOutputLogic::ReadFrameDC(TFrameDC& ADC, const TInputFrameInfo& AFrameInfo) {
  if (Ended("DC", AFrameInfo)) return -1;
  TBitmap LPicture(ADC.Width, ADC.Height, pf24bit);
  std::string LError;
  // A screen that cannot be read ends the input just as the last frame does, with the reason in
  // the log.
  if (!FScreen.CopyTo(LPicture, LError)) {
    AddLog(LError);
    return -1;
  }
  LPicture.Canvas().TextOut(10, 10, Format("TimeStamp: %" PRId64, AFrameInfo.TimeStamp));
  LPicture.Canvas().TextOut(10, 30, Format("Frame Number: #%d", AFrameInfo.FrameNumber));
  // The text is drawn at 24 bits first; the conversion to the depth of the target comes last, so
  // that the rows can be copied as they are.
  LPicture.SetPixelFormat(PixelFormatOfBits(ADC.BitsPerPixel));
  // Both are bottom-up with rows padded to four bytes.
  const size_t LRow = static_cast<size_t>(std::min(ADC.BytesPerLine, LPicture.Stride()));
  // Copies the smaller of the two strides, so neither row is overrun.
  for (int Y = 0; Y < ADC.Height; Y++)
    std::memcpy(ADC.Bits + static_cast<size_t>(Y) * ADC.BytesPerLine,
                LPicture.Bits() + static_cast<size_t>(Y) * LPicture.Stride(), LRow);
  return 0;
}

int32_t TFrameInputOutputLogic::ReadFrameYUV(uint8_t* AData, const TInputFrameInfo& AFrameInfo) {
  if (Ended("YUV", AFrameInfo)) return -1;
  const int W = AFrameInfo.Width, H = AFrameInfo.Height;
  // Chroma planes have half the size, rounded up: 320x240 gives 160x120, and 5x3 gives 3x2.
  const int CW = (W + 1) / 2, CH = (H + 1) / 2;
  const int N = AFrameInfo.FrameNumber;
  // The three planes follow each other without gaps. At 320x240, U starts at byte 76800 and V at
  // 96000.
  uint8_t* LY = AData;
  uint8_t* LU = LY + static_cast<size_t>(W) * H;
  uint8_t* LV = LU + static_cast<size_t>(CW) * CH;
  // The second half of the run fades from grey to white: the luma is 127 at frame 50 and 255 at
  // frame 100. Both chroma planes hold the same ramp from left to right, 0 to 255; a plane one
  // column wide gets 0, which avoids a division by zero.
  if (N >= 50) {
    std::memset(LY, N * 255 / 100, static_cast<size_t>(W) * H);
    for (int R = 0; R < CH; R++)
      for (int D = 0; D < CW; D++) {
        const uint8_t LRamp = static_cast<uint8_t>(CW > 1 ? D * 255 / (CW - 1) : 0);
        LU[R * CW + D] = LRamp;
        LV[R * CW + D] = LRamp;
      }
    return 0;
  }
  // A diagonal pattern that moves by 3 with each frame. The cast wraps at 256: row 100, column 200
  // in frame 10 gives 330, stored as 74.
  for (int R = 0; R < H; R++)
    for (int C = 0; C < W; C++) LY[R * W + C] = static_cast<uint8_t>(R + C + 3 * N);
  for (int R = 0; R < CH; R++)
    for (int C = 0; C < CW; C++) {
      // Negative values wrap too: row 0 in frame 10 gives -108, stored as 148.
      LU[R * CW + C] = static_cast<uint8_t>(R + 2 * N - 128);
      LV[R * CW + C] = static_cast<uint8_t>(C + 5 * N + 64);
    }
  return 0;
}

void TFrameInputOutputLogic::WriteFrame(const TOutputFrameInfo& AFrameInfo) {
  // The lambda refers to AFrameInfo by reference, so it must have finished before this method
  // returns.
  MainThreadCall([&] {
    const AVPacket& P = *AFrameInfo.Packet;
    AddLog(Format("FrameOutput write frame #%d, size=%d, key-frame=%d", AFrameInfo.FrameNumber, P.size,
                  (P.flags & AV_PKT_FLAG_KEY) ? 1 : 0));
    if (Preview && (FRunOutput == okRGB || FRunOutput == okJPG)) {
      // FPacketBitmap is reused for the next packet, so a receiver has to take what it needs
      // during the call, as TPictureBox does by copying the pixels.
      PacketToBitmap(FRunOutput, P.data, static_cast<size_t>(P.size), AFrameInfo.Width, AFrameInfo.Height,
                     FPacketBitmap);
      if (OnPreviewPicture) OnPreviewPicture(FPacketBitmap, AFrameInfo.FrameNumber);
    }
  });
}

}  // namespace wodex::demo
