/*
 * Feeds a list of pictures to the encoder as frames drawn on request. LoadLibraries has to succeed
 * before Start, which works out the timing, adds the adapter as first input and the audio file as
 * second, sets the output and starts the encoder. The adapter's event then runs ReadFrameCanvas
 * for a frame, which moves on through NextPicture when the current picture has had its share. The
 * picture index and frame counter carry the position between these calls, and PrepareTiming resets
 * them for a new run.
 */
#include "Pictures2VideoLogic.h"

#include <strings.h>
#include <sys/stat.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <string>

#include "JpegImage.h"
#include "foundation/LiveRegistry.h"

namespace wodex::demo {

namespace {

bool FileExists(const std::string& AFileName) {
  struct stat LStat;
  return stat(AFileName.c_str(), &LStat) == 0 && S_ISREG(LStat.st_mode);
}

// The dot must belong to the file name itself: in "a.bmp/x" a slash follows it, so the name has no
// extension.
bool HasBmpExtension(const std::string& AFileName) {
  const size_t LDot = AFileName.rfind('.');
  return LDot != std::string::npos && AFileName.find('/', LDot) == std::string::npos &&
         strcasecmp(AFileName.c_str() + LDot, ".bmp") == 0;
}

// The number must take up the whole range: "30x" fails because parsing stops at the x. An empty
// range fails too.
template <typename T>
bool ParseWhole(const char* AFirst, const char* ALast, T& AValue) {
  const auto [LEnd, LError] = std::from_chars(AFirst, ALast, AValue);
  return LError == std::errc() && LEnd == ALast;
}

std::string Trimmed(const std::string& AText) {
  const size_t LFirst = AText.find_first_not_of(" \t");
  if (LFirst == std::string::npos) return {};
  return AText.substr(LFirst, AText.find_last_not_of(" \t") - LFirst + 1);
}

}  // namespace

void ParseFrameRate(const std::string& AText, int64_t& ANum, int64_t& ADen) {
  const std::string LText = Trimmed(AText);
  const size_t LSlash = LText.find('/');
  const char* LFirst = LText.data();
  const char* LLast = LFirst + LText.size();
  bool LOk;
  if (LSlash == std::string::npos) {
    ADen = 1;
    LOk = ParseWhole(LFirst, LLast, ANum);
  } else {
    LOk = ParseWhole(LFirst, LFirst + LSlash, ANum) && ParseWhole(LFirst + LSlash + 1, LLast, ADen);
  }
  // Only the outer blanks were trimmed, so "30 / 1" ends here, as do zero and negative parts. ANum
  // and ADen may already have been changed by then.
  if (!LOk || ANum <= 0 || ADen <= 0) throw EConvertError("'" + AText + "' is not a valid frame rate");
}

double ParseSeconds(const std::string& AText) {
  const std::string LText = Trimmed(AText);
  double LValue = 0;
  // from_chars also accepts "inf" and "nan", which the finite check turns away; negative numbers
  // pass.
  if (!ParseWhole(LText.data(), LText.data() + LText.size(), LValue) || !std::isfinite(LValue))
    throw EConvertError("'" + AText + "' is not a valid floating point value");
  return LValue;
}

TPictures2VideoLogic::TPictures2VideoLogic(const std::string& AExeDir)
    : TEncoderDemo(AExeDir), FAdapter(std::make_unique<TFrameInputAdapter>()) {
  FAdapter->OnReadHeader = [this](TObject*) { AddLog("FrameInput read header"); };
  FAdapter->OnReadClose = [this](TObject*) { AddLog("FrameInput read close"); };
  FAdapter->OnReadFrameCanvas = [this](TObject*, TCanvas* ACanvas, PInputFrameInfo AFrameInfo) {
    return ReadFrameCanvas(*ACanvas, *AFrameInfo);
  };
}

// Closes while the adapter and picture still exist; the base destructor runs after both are gone.
TPictures2VideoLogic::~TPictures2VideoLogic() { Close(); }

void TPictures2VideoLogic::Clear() {
  Pictures.clear();
  AudioFile.clear();
}

bool TPictures2VideoLogic::LoadLibraries() {
  if (!LoadAVLib()) return false;
  register_frameinput();
  return true;
}

void TPictures2VideoLogic::SetPreview(bool AValue) { FEncoder->SetPreview(AValue); }

// Chooses how long a picture lasts. With 2.0 seconds at 30/1, interpolation gives 30 * 2 / 1 = 60
// frames a picture; without it a picture is one frame, stamped 2000000 microseconds after the one
// before.
void TPictures2VideoLogic::PrepareTiming() {
  FDisplayTime = 0;
  FInterpolate = false;
  FFramesPerPicture = 1;
  if (Settings.FrameDelay) {
    const double LSeconds = ParseSeconds(Settings.FrameDelaySeconds);
    FDisplayTime = std::llround(LSeconds * 1000000);
    if (Settings.FrameInterpolate) {
      int64_t LNum = 0, LDen = 1;
      ParseFrameRate(Settings.FrameRate, LNum, LDen);
      FInterpolate = true;
      FFramesPerPicture = static_cast<int32_t>(std::llround(static_cast<double>(LNum) * LSeconds / LDen));
    }
  }
  // A short delay can round to nothing: 0.01 seconds at 30/1 is 0.3 frames, hence 0. At least one
  // frame keeps the picture from being lost.
  if (FFramesPerPicture < 1) FFramesPerPicture = 1;
  // Minus one means no picture is loaded yet, which makes the first frame request fetch picture 0.
  FPictureIndex = -1;
  FFrameCount = 0;
}

bool TPictures2VideoLogic::Start() {
  FEncoder->ClearTasks();
  PrepareTiming();
  const std::string LRealTime = Settings.Preview ? " -re" : "";
  // "-r" on an input makes the task number its pictures at that rate, which
  // would undo the time stamps this demo sets; the format's own frame rate
  // keeps them.
  std::string LOptions = "-f frameinput -input_type canvas -pix_fmt bgr24";
  LOptions += HostTimeStamps() ? " -framerate " : " -r ";
  LOptions += Settings.FrameRate + " -s " + Settings.FrameSize + LRealTime;
  // The adapter has no file name; its number in the live registry stands as the input's name.
  const int32_t LTask = AddTask(std::to_string(LiveRegistry<TFrameInputAdapter>::NumberOf(FAdapter.get())), LOptions);
  if (LTask < 0) return false;
  LogInputInfo(LTask, 0);

  // An empty or missing audio file is passed over without a message, and the task then has the
  // pictures alone.
  if (FileExists(AudioFile)) {
    if (AddInput(LTask, AudioFile, LRealTime) < 0) return false;
    LogInputInfo(LTask, 1);
  }

  // "-vsync 0" passes frames through with the time stamps set in ReadFrameCanvas; "-vsync -1"
  // leaves the choice to the encoder.
  const std::string LSync = FDisplayTime > 0 && !FInterpolate ? " -vsync 0" : " -vsync -1";
  if (SetOutput(LTask, OutputFile,
                "-c:v mpeg4 -c:a mp2 -r " + Settings.FrameRate + " -s " + Settings.FrameSize + LSync) < 0)
    return false;
  LogCanConvert();
  FEncoder->SetPreview(Settings.Preview);
  FEncoder->Start(1);
  return true;
}

// Whatever lacks a .bmp extension is read as JPEG. The canvas lock is released on failure too,
// before the exception goes on to the caller.
void TPictures2VideoLogic::LoadPicture(const std::string& AFileName) {
  if (HasBmpExtension(AFileName)) {
    FPicture.LoadFromFile(AFileName);
    return;
  }
  FPicture.Canvas().Lock();
  try {
    LoadJpegFromFile(FPicture, AFileName);
  } catch (...) {
    FPicture.Canvas().Unlock();
    throw;
  }
  FPicture.Canvas().Unlock();
}

// With three pictures the index runs 0, 1, 2 and loads each; at 3 nothing is loaded, so FPicture
// still holds the last one for the extra frame, and 4 ends the input.
bool TPictures2VideoLogic::NextPicture() {
  const int32_t LCount = static_cast<int32_t>(Pictures.size());
  ++FPictureIndex;
  if (FPictureIndex < LCount) {
    LoadPicture(Pictures[static_cast<size_t>(FPictureIndex)]);
    return true;
  }
  // With a display time, the last picture is drawn once more so that it
  // lasts its full time; the next step ends the input.
  return FPictureIndex == LCount && HostTimeStamps();
}

int32_t TPictures2VideoLogic::ReadFrameCanvas(TCanvas& ACanvas, TInputFrameInfo& AFrameInfo) {
  AddLog(Format("FrameInput [Canvas] read frame #%d", AFrameInfo.FrameNumber));
  if (FPictureIndex < 0 || FFrameCount >= FFramesPerPicture) {
    FFrameCount = 0;
    if (!NextPicture()) {
      // Stops the whole task; without this the -1 ends just the picture input, so the audio can go
      // on.
      if (Settings.BreakWhenNoPictures) FEncoder->Stop(false);
      return -1;
    }
  }
  ++FFrameCount;
  // Frame numbers count from 1: at two seconds a picture, frame 3 gets 4000000.
  if (HostTimeStamps()) AFrameInfo.TimeStamp = FDisplayTime * (AFrameInfo.FrameNumber - 1);
  // The picture is stretched over the whole frame, without keeping its proportions.
  if (!FPicture.Empty()) ACanvas.StretchDraw(ACanvas.ClipRect(), FPicture);
  // A clear brush keeps the text from painting a box over the picture.
  ACanvas.Brush().SetStyle(bsClear);
  ACanvas.Font().SetSize(30);
  ACanvas.Font().SetColor(clRed);
  ACanvas.TextOut(10, 10, Format("#%d - %" PRId64, AFrameInfo.FrameNumber, AFrameInfo.TimeStamp));
  return 0;
}

}  // namespace wodex::demo
