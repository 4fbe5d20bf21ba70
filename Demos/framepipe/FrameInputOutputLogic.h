#pragma once
// What the frame input and output form does, without the toolkit: one task
// whose input is a frame input adapter and whose output is a frame output
// adapter. The program draws 100 pictures of 320x240 at 15 frames a second
// (on a canvas, into a bitmap buffer, over a copy of the screen or as YUV
// planes), the encoder makes raw RGB, MJPEG, raw YUV or H.264 of them, and
// every encoded packet comes back to the program for its log and preview.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "EncoderDemo.h"
#include "ScreenCopy.h"
#include "encoder/FrameInput.h"
#include "encoder/FrameOutput.h"
#include "platform/Graphics.h"

namespace wodex::demo {

// The input choices, in the order of the form's list.
enum TInputKind { ikCanvas, ikBMP, ikDC, ikYUV };
// The output choices.
enum TOutputKind { okRGB, okJPG, okYUV, okH264 };

// Turns a received raw RGB (bgr24, top row first) or MJPEG packet into
// ABitmap; raises EInvalidGraphic for a packet that does not hold the picture.
void PacketToBitmap(TOutputKind AKind, const uint8_t* AData, std::size_t ASize, int AWidth, int AHeight,
                    TBitmap& ABitmap);

class TFrameInputOutputLogic : public TEncoderDemo {
 public:
  static constexpr int CFrameCount = 100;

  explicit TFrameInputOutputLogic(const std::string& AExeDir);
  ~TFrameInputOutputLogic() override;

  bool Preview = true;
  TInputKind Input = ikCanvas;
  TOutputKind Output = okRGB;
  // The H.264 encoder the output asks for.
  std::string H264Encoder = "libx264";

  // Loads the libraries when needed and registers the frame input and raw
  // video output formats; false (the error logged) when they cannot be loaded.
  bool LoadLibraries();
  // Builds the task and starts it on a converter thread; false (the reason
  // logged) when the input or the output cannot be opened.
  bool Start();
  // The encoder hands preview bitmaps to the program for the YUV and H.264
  // outputs while the preview is on.
  void SetPreview(bool AValue);

  // To the form, in the main thread. A run with the preview on starts: the
  // preview window is shown, blank.
  std::function<void()> OnPreviewStart;
  // A picture for the preview window, captioned "#<frame number>".
  std::function<void(const TBitmap& ABitmap, int32_t AFrameNumber)> OnPreviewPicture;

 private:
  // Logs the frame event; true past the last frame.
  bool Ended(const char* AKind, const TInputFrameInfo& AFrameInfo);
  int32_t ReadFrameCanvas(TCanvas& ACanvas, const TInputFrameInfo& AFrameInfo);
  int32_t ReadFrameBMP(uint8_t* AData, const TInputFrameInfo& AFrameInfo);
  int32_t ReadFrameDC(TFrameDC& ADC, const TInputFrameInfo& AFrameInfo);
  int32_t ReadFrameYUV(uint8_t* AData, const TInputFrameInfo& AFrameInfo);
  // Raised in the converter thread; the work is done in the main thread.
  void WriteFrame(const TOutputFrameInfo& AFrameInfo);

  std::unique_ptr<TFrameInputAdapter> FInputAdapter;
  std::unique_ptr<TFrameOutputAdapter> FOutputAdapter;
  // The output kind of the run.
  TOutputKind FRunOutput = okRGB;
  TBitmap FPacketBitmap;
  TBitmap FIcon;
  TScreenCopy FScreen;
};

}  // namespace wodex::demo
