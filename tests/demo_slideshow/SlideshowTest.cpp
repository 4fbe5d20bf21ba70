// The pictures-to-video demo: its timing modes, the end of the pictures with
// and without stopping the task, open failures, JPEG pictures, and the AVI as
// ffprobe reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "JpegImage.h"
#include "Pictures2VideoLogic.h"
#include "common/TestSupport.h"

namespace wodex::demo {
namespace {

using Strings = std::vector<std::string>;

// Three pictures of a size other than the frame's: BMP, JPEG, BMP.
Strings Pictures() {
  // One frame is taken from an FFmpeg test source, and the extension of AName decides the picture
  // format.
  auto LPicture = [](const char* AName, const char* ASource) {
    return test::Fixture(AName, {"-f", "lavfi", "-i", std::string(ASource) + "=size=400x300:rate=1", "-frames:v", "1"});
  };
  // The order matters to SlideshowJpeg below, which takes the second entry as its JPEG.
  return {LPicture("slide1.bmp", "testsrc2"), LPicture("slide2.jpg", "smptebars"), LPicture("slide3.bmp", "rgbtestsrc")};
}

std::string Tone() { return test::Fixture("slide_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=8"}); }

// Empty lines are dropped so that the number of entries equals the number of streams or frames
// reported.
Strings Lines(const std::string& AText) {
  Strings LLines;
  std::istringstream LIn(AText);
  for (std::string L; std::getline(LIn, L);)
    if (!L.empty()) LLines.push_back(L);
  return LLines;
}

// ffprobe's view of one entry of each stream ("codec_name,duration" ...).
Strings ProbeStreams(const std::string& AFile, const std::string& AEntries) {
  return Lines(test::ProbeEntries(AFile, "stream=" + AEntries));
}

// Presentation times of the decoded video frames.
Strings ProbeFrameTimes(const std::string& AFile) {
  return Lines(test::ProbeCsv(AFile, {"-select_streams", "v", "-show_entries", "frame=pts_time"}));
}

// Text that is not a number, such as "N/A", gives 0, which fails either check of the audio length.
double Seconds(const std::string& AText) { return std::strtod(AText.c_str(), nullptr); }

// The callbacks collect log lines, warnings and the idle signal in the fixture. Each test gets a
// new fixture, but the cases looped over inside one test share it and must reset what they depend
// on.
class Slideshow : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = test::TempDir("out");
    FLogic = std::make_unique<TPictures2VideoLogic>(FDir + "/");
    FLogic->OnLog = [this](const std::string& ALine) { FLog.push_back(ALine); };
    FLogic->OnIdle = [this] { FIdle = true; };
    FLogic->OnWarning = [this](const std::string&, const std::string& AMessage) { FWarnings.push_back(AMessage); };
    FLogic->Settings.Preview = false;
    FLogic->Pictures = Pictures();
    FLogic->OutputFile = FDir + "/out.avi";
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(FLogic->LoadLibraries());
  }

  // Runs the task to its end.
  void Run() {
    // FIdle must be false on entry; left true by an earlier run, it would end the wait below
    // before the task is done.
    ASSERT_TRUE(FLogic->Start()) << Logged();
    ASSERT_TRUE(test::WaitUntil([this] { return FIdle; }, std::chrono::seconds(60))) << Logged();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(FWarnings.empty()) << FWarnings.front();
  }

  // Counts over the whole log, so a caller that wants the figure of one run clears FLog first.
  int FramesAsked() const {
    int LCount = 0;
    for (const std::string& L : FLog) LCount += L.rfind("FrameInput [Canvas] read frame #", 0) == 0;
    return LCount;
  }

  std::string Logged() const {
    std::string LText;
    for (const std::string& L : FLog) LText += L + "\n";
    return LText;
  }

  std::string FDir;
  std::unique_ptr<TPictures2VideoLogic> FLogic;
  Strings FLog;
  Strings FWarnings;
  bool FIdle = false;
};

// The figures rest on 30 frames a second. Three pictures of 2 s make 180 repeated frames, the last
// at 179/30 = 5.966667. By time stamp there are four frames, and the last, at 6 s, lasts 1/30 s
// more, giving 6.033333. One frame a picture ends at 3/30 = 0.1 s.
TEST_F(Slideshow, TimingModes) {
  const struct {
    const char* Name;
    bool FrameDelay;
    bool Interpolate;
    // One more than Frames in each case, for example 181 requests for 180 frames.
    int FramesAsked;  // the event that ends the input included
    size_t Frames;
    const char* LastTime;
    const char* Duration;
  } kCases[] = {
      // Each picture shown for 2 s by its time stamp; the last one again at 6 s.
      {"display time", true, false, 5, 4, "6.000000", "6.033333"},
      // Each picture repeated for 60 frames.
      {"interpolation", true, true, 181, 180, "5.966667", "6.000000"},
      // One frame a picture.
      {"no display time", false, true, 4, 3, "0.066667", "0.100000"},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Name);
    FLog.clear();
    FIdle = false;
    FLogic->Settings.FrameDelay = C.FrameDelay;
    FLogic->Settings.FrameInterpolate = C.Interpolate;
    Run();
    EXPECT_EQ(FramesAsked(), C.FramesAsked) << Logged();
    const Strings LTimes = ProbeFrameTimes(FLogic->OutputFile);
    // Has to be an ASSERT: with no frames, back() below would read an empty list.
    ASSERT_EQ(LTimes.size(), C.Frames);
    EXPECT_EQ(LTimes.back(), C.LastTime);
    // Only the display time case has four frames. The 2 s gaps show that each picture is stored
    // once and held by its time stamp.
    if (C.Frames == 4) {
      EXPECT_EQ(LTimes, Strings({"0.000000", "2.000000", "4.000000", "6.000000"}));
    }
    EXPECT_EQ(ProbeStreams(FLogic->OutputFile, "codec_name,width,height,duration"),
              Strings({std::string("mpeg4,320,240,") + C.Duration}));
    // Removes the finished task so that the next case does not add to a list that still holds it.
    FLogic->Encoder().ClearTasks();
  }
}

// A tone longer than the pictures: the task stops when the pictures end, or
// runs on with the tone.
TEST_F(Slideshow, EndOfPicturesWithAudio) {
  // The video is 6 s long either way; only the audio tells the two modes apart. When stopped it
  // may run a little past the pictures, hence the upper limit of 6.6 s; otherwise the whole 8 s
  // tone is expected.
  for (const bool LBreak : {true, false}) {
    SCOPED_TRACE(LBreak ? "break" : "run on");
    FIdle = false;
    FLogic->AudioFile = Tone();
    FLogic->Settings.BreakWhenNoPictures = LBreak;
    Run();
    const Strings LStreams = ProbeStreams(FLogic->OutputFile, "codec_name,duration");
    ASSERT_EQ(LStreams.size(), 2u);
    EXPECT_EQ(LStreams[0], "mpeg4,6.000000");
    // Checked before the substr(4) below, which skips exactly these four characters and would
    // throw on a shorter text.
    ASSERT_EQ(LStreams[1].rfind("mp2,", 0), 0u) << LStreams[1];
    const double LAudio = Seconds(LStreams[1].substr(4));
    if (LBreak) {
      EXPECT_GT(LAudio, 5.9);
      EXPECT_LT(LAudio, 6.6);
    } else {
      EXPECT_NEAR(LAudio, 8.0, 0.1);
    }
    FLogic->Encoder().ClearTasks();
  }
}

// The faults pile up, as no setting is put back. The bad frame size is reported although the
// output directory is still missing, and the bad delay throws although both earlier faults remain.
TEST_F(Slideshow, OpenFailuresAreLogged) {
  FLogic->OutputFile = FDir + "/missing/out.avi";
  EXPECT_FALSE(FLogic->Start());
  const Strings LLog = FLog;
  // Guards the size() - 3 below, which would wrap round on a shorter log. FLog only grows in this
  // test, so the later size() - 2 is covered too.
  ASSERT_GE(LLog.size(), 3u);
  EXPECT_EQ(LLog[LLog.size() - 3], "");
  EXPECT_EQ(LLog[LLog.size() - 2].rfind("***Cannot do convert, error: ", 0), 0u) << Logged();
  // Some reason must follow the fixed prefix.
  EXPECT_GT(LLog[LLog.size() - 2].size(), std::string("***Cannot do convert, error: ").size());
  // A failed start leaves no task behind in the encoder.
  EXPECT_EQ(FLogic->Encoder().TasksCount(), 0);

  FLogic->Settings.FrameSize = "0x0";
  EXPECT_FALSE(FLogic->Start());
  EXPECT_EQ(FLog[FLog.size() - 2].rfind("***File open error: ", 0), 0u) << Logged();

  // The delay is read with a decimal point, so a comma is refused. The exception passes out of
  // Start instead of becoming a logged failure.
  FLogic->Settings.FrameDelaySeconds = "2,0";
  EXPECT_THROW(FLogic->Start(), EConvertError);
}

TEST(SlideshowJpeg, PicturesAndBrokenData) {
  const std::string LFile = Pictures()[1];
  TBitmap LBitmap;
  LoadJpegFromFile(LBitmap, LFile);
  EXPECT_EQ(LBitmap.Width(), 400);
  EXPECT_EQ(LBitmap.Height(), 300);
  EXPECT_EQ(LBitmap.PixelFormat(), pf24bit);
  // smptebars: the top left bar is light grey, the bar at the middle blue-ish green.
  const TColor LTopLeft = LBitmap.GetPixel(20, 20);
  // The bar is 75% white, 0.75 * 255 = 191; the tolerance allows for JPEG loss and colour
  // conversion.
  EXPECT_NEAR(GetRValue(LTopLeft), 191, 12);
  EXPECT_NEAR(GetGValue(LTopLeft), 191, 12);
  EXPECT_NEAR(GetBValue(LTopLeft), 191, 12);

  // The first 40 bytes of a real file begin as a valid JPEG does, so this case gets past a look at
  // the opening bytes alone and must fail while the header is read.
  const std::string LData = test::ReadFile(LFile);
  const struct {
    const char* Name;
    std::string Data;
  } kBroken[] = {{"empty", ""}, {"not a picture", "BM this is not a JPEG picture"}, {"header cut", LData.substr(0, 40)}};
  for (const auto& C : kBroken)
    EXPECT_THROW(LoadJpegFromMemory(LBitmap, C.Data.data(), C.Data.size()), EInvalidGraphic) << C.Name;
}

#ifdef SLIDESHOW_DEMO
TEST(SlideshowDemo, MakesTheVideoWithoutAWindow) {
  const std::string LOut = test::TempDir("cli") + "/cli.avi";
  // Three pictures of 1.0 s at 15 frames a second make the 45 frames expected below. The size
  // differs from the 320x240 of the other tests, which shows that the option takes effect.
  Strings LArgv = {SLIDESHOW_DEMO, "-o", LOut, "-a", Tone(), "-d", "1.0", "-r", "15/1", "-s", "160x120"};
  for (const std::string& P : Pictures()) LArgv.push_back(P);
  const test::TRunResult LRun = test::RunProgram(LArgv, std::chrono::seconds(60));
  ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
  EXPECT_NE(LRun.Out.find("***Can do convert.\n"), std::string::npos) << LRun.Out;
  // The line end belongs to the search; without it "#450" would match as well.
  EXPECT_NE(LRun.Out.find("FrameInput [Canvas] read frame #45\n"), std::string::npos) << LRun.Out;
  EXPECT_NE(LRun.Out.find("Output: " + LOut + "\n"), std::string::npos) << LRun.Out;
  const Strings LStreams = ProbeStreams(LOut, "codec_name,width,height,nb_frames");
  ASSERT_EQ(LStreams.size(), 2u);
  EXPECT_EQ(LStreams[0], "mpeg4,160,120,45");
  EXPECT_EQ(LStreams[1].rfind("mp2,", 0), 0u);
}
#endif

}  // namespace
}  // namespace wodex::demo
