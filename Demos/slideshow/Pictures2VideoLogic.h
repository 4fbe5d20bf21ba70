#pragma once
// What the pictures-to-video form does, without the toolkit: pictures (BMP or
// JPEG) and an optional audio file become an AVI through the encoder and a
// frame input adapter whose canvas event draws the current picture with its
// frame number and time stamp.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EncoderDemo.h"
#include "encoder/FrameInput.h"
#include "platform/Graphics.h"

namespace wodex::demo {

// The form's choices.
struct TPictures2VideoSettings {
  bool Preview = true;              // "Preview while encoding": the encoder's preview and real-time input
  bool BreakWhenNoPictures = true;  // stop the task when the pictures end
  bool FrameDelay = true;           // a fixed display time per picture
  std::string FrameDelaySeconds = "2.0";
  bool FrameInterpolate = true;     // repeat each picture for its display time
  std::string FrameRate = "30/1";
  std::string FrameSize = "320x240";
};

class TPictures2VideoLogic : public TEncoderDemo {
 public:
  static constexpr const char* CDefaultOutput = "pictures2video.avi";

  explicit TPictures2VideoLogic(const std::string& AExeDir);
  ~TPictures2VideoLogic() override;

  TPictures2VideoSettings Settings;
  std::vector<std::string> Pictures;
  std::string AudioFile;  // empty: none
  std::string OutputFile;

  // The list and the audio file are emptied.
  void Clear();
  // Loads the libraries when needed and registers the frame input format;
  // false (the error logged) when the libraries cannot be loaded.
  bool LoadLibraries();
  // Builds the task and starts it on a converter thread; false (the reason
  // logged) when an input or the output cannot be opened. Raises
  // EConvertError for a malformed display time or frame rate.
  bool Start();
  void SetPreview(bool AValue);

 private:
  void PrepareTiming();
  // A display time without interpolation: the frame event sets the time stamps.
  bool HostTimeStamps() const { return FDisplayTime > 0 && !FInterpolate; }
  int32_t ReadFrameCanvas(TCanvas& ACanvas, TInputFrameInfo& AFrameInfo);
  // Moves to the next picture; false when the input ends.
  bool NextPicture();
  void LoadPicture(const std::string& AFileName);

  std::unique_ptr<TFrameInputAdapter> FAdapter;
  TBitmap FPicture;
  int64_t FDisplayTime = 0;  // microseconds a picture; 0: off
  bool FInterpolate = false;
  int32_t FFramesPerPicture = 1;
  int32_t FPictureIndex = -1;
  int32_t FFrameCount = 0;
};

// Numerator and denominator of a frame-rate text ("30/1" or "25"); raises
// EConvertError for anything else.
void ParseFrameRate(const std::string& AText, int64_t& ANum, int64_t& ADen);
// A decimal number written with a dot, in any locale; raises EConvertError.
double ParseSeconds(const std::string& AText);

}  // namespace wodex::demo
