// The frame input and output demo: 100 pictures through each input type to
// each raw output, the preview pictures and their captions, and the failures
// the form logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "FrameInputOutputFrm.h"
#include "FrameInputOutputLogic.h"
#include "common/TestSupport.h"

namespace wodex::demo {
namespace {

using Strings = std::vector<std::string>;

// Drives the logic without its form: the callbacks that would update the form fill the log, the
// warnings and the idle flag instead, and the tests judge a run by these.
class Framepipe : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }

  // Kept apart from SetUp so that a test can change the environment and then build a second logic
  // object under it.
  void Make() {
    FLogic = std::make_unique<TFrameInputOutputLogic>(test::TempDir("exe") + "/");
    FLogic->OnLog = [this](const std::string& ALine) { FLog.push_back(ALine); };
    FLogic->OnIdle = [this] { FIdle = true; };
    FLogic->OnWarning = [this](const std::string&, const std::string& AMessage) { FWarnings.push_back(AMessage); };
    FLogic->Preview = false;
    ASSERT_TRUE(FLogic->LoadLibraries());
  }

  // Runs the task to its end.
  void Run(TInputKind AInput, TOutputKind AOutput) {
    // Both are reset before Start: an idle flag left from the previous run would end the wait at
    // once, and old lines would spoil the counts of log lines.
    FLog.clear();
    FIdle = false;
    FLogic->Input = AInput;
    FLogic->Output = AOutput;
    ASSERT_TRUE(FLogic->Start()) << Logged();
    ASSERT_TRUE(test::WaitUntil([this] { return FIdle; }, std::chrono::seconds(60))) << Logged();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(FWarnings.empty()) << FWarnings.front();
    // Drops the finished task so that the same logic object can be run again with another input or
    // output.
    FLogic->Encoder().ClearTasks();
  }

  // The log lines that start with APrefix.
  Strings Logged(const std::string& APrefix) const {
    Strings LLines;
    for (const std::string& L : FLog)
      if (L.rfind(APrefix, 0) == 0) LLines.push_back(L);
    return LLines;
  }
  std::string Logged() const {
    std::string LText;
    for (const std::string& L : FLog) LText += L + "\n";
    return LText;
  }

  std::unique_ptr<TFrameInputOutputLogic> FLogic;
  Strings FLog;
  Strings FWarnings;
  bool FIdle = false;
};

// The output is the test parameter, giving each output a test of its own; the inputs are looped
// over inside it, on one logic object.
class FramepipeRun : public Framepipe, public ::testing::WithParamInterface<TOutputKind> {};

// Every input type gives 100 pictures, the 101st event ends the input, and the
// output adapter receives 100 packets in order.
TEST_P(FramepipeRun, HundredFramesFromEachInput) {
  const struct {
    TInputKind Input;
    const char* Name;
  } kInputs[] = {{ikCanvas, "Canvas"}, {ikBMP, "BMP"}, {ikDC, "DC"}, {ikYUV, "YUV"}};
  for (const auto& I : kInputs) {
    SCOPED_TRACE(I.Name);
    Run(I.Input, GetParam());
    const Strings LRead = Logged("FrameInput [");
    // An assertion, not an expectation, because front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(LRead.size(), 101u) << Logged();
    EXPECT_EQ(LRead.front(), std::string("FrameInput [") + I.Name + "] read frame #1");
    EXPECT_EQ(LRead.back(), std::string("FrameInput [") + I.Name + "] read frame #101");
    const Strings LWritten = Logged("FrameOutput write frame #");
    ASSERT_EQ(LWritten.size(), 100u) << Logged();
    for (size_t N = 0; N < LWritten.size(); N++)
      EXPECT_EQ(LWritten[N].rfind("FrameOutput write frame #" + std::to_string(N + 1) + ", size=", 0), 0u)
          << LWritten[N];
    // Raw pictures are whole frames of 320x240, each a key frame.
    static const char* const CRawFirst[] = {"FrameOutput write frame #1, size=230400, key-frame=1", nullptr,
                                            "FrameOutput write frame #1, size=115200, key-frame=1", nullptr};
    // The parameter's value is the index, so the table must follow the order of the output kinds,
    // as must the names in OutputName. RGB takes 3 bytes a pixel, 320 * 240 * 3 = 230400; YUV
    // takes 1.5, giving 115200. Compressed outputs have no fixed size and hold null.
    if (CRawFirst[GetParam()] != nullptr) {
      EXPECT_EQ(LWritten[0], CRawFirst[GetParam()]);
    }
    // Run empties the log each time, so exactly one of each line means once per run, not once per
    // test.
    for (const char* L : {"FrameInput read header", "FrameInput read close", "FrameOutput write header",
                          "FrameOutput write close", "***Can do convert."})
      EXPECT_EQ(Logged(L).size(), 1u) << L;
  }
}

// The test framework accepts only letters, digits and underscores in these names, and each must be
// unique.
std::string OutputName(const ::testing::TestParamInfo<TOutputKind>& AInfo) {
  static const char* const CNames[] = {"RGB", "JPG", "YUV", "H264"};
  return CNames[AInfo.param];
}

INSTANTIATE_TEST_SUITE_P(Outputs, FramepipeRun, ::testing::Values(okRGB, okJPG, okYUV, okH264), OutputName);

// With the preview on, the raw RGB packets (every one) and the encoder's
// preview bitmaps of the YUV output (as often as its interval allows) reach
// the preview window, which takes their size and "#<frame number>" as caption.
// The bitmap-buffer pictures arrive unchanged.
TEST_F(Framepipe, PreviewShowsTheFramesInTurn) {
  // Without a display the window is left out, but numbers, sizes and pixels of the pictures are
  // still checked.
  const bool LDisplay = getenv("DISPLAY") != nullptr;
  std::unique_ptr<TPreviewWindow> LWindow;
  if (LDisplay) LWindow = std::make_unique<TPreviewWindow>();
  const struct {
    const char* Name;
    TInputKind Input;
    TOutputKind Output;
    bool EveryFrame;
  } kCases[] = {{"raw RGB packets", ikBMP, okRGB, true}, {"preview bitmaps", ikYUV, okYUV, false}};
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Name);
    // The callbacks hold these by reference and are assigned anew for each case, so every case
    // starts with empty lists and a zero count.
    std::vector<int32_t> LFrames;
    Strings LCaptions;
    int LStarts = 0;
    FLogic->OnPreviewStart = [&] {
      LStarts++;
      if (LWindow) LWindow->Restart();
    };
    FLogic->OnPreviewPicture = [&](const TBitmap& ABitmap, int32_t AFrameNumber) {
      LFrames.push_back(AFrameNumber);
      // A failed assertion here leaves just the callback, not the test; it keeps the pixel reads
      // below from running on a bitmap of the wrong size.
      ASSERT_EQ(ABitmap.Width(), 320);
      ASSERT_EQ(ABitmap.Height(), 240);
      if (LWindow) {
        LWindow->ShowPicture(ABitmap, AFrameNumber, true);
        LCaptions.push_back(LWindow->label());
        EXPECT_TRUE(LWindow->shown());
        EXPECT_EQ(LWindow->w(), 320);
        EXPECT_EQ(LWindow->h(), 240);
      }
      // The pattern below is known for the bitmap-buffer input alone.
      if (C.Input != ikBMP) return;
      // Byte k of the pixel in column c of buffer row r (from the lowest row)
      // is k * n * c * r modulo 256.
      const uint32_t N = static_cast<uint32_t>(AFrameNumber);
      // Example for column 5, row 7: picture 2 gives 0, 70, 140; picture 100 gives 3500 and 7000,
      // which wrap to 172 and 88. The casts to a byte do the modulo.
      for (const auto& [X, R] : {std::pair{5u, 7u}, std::pair{319u, 239u}, std::pair{100u, 1u}}) {
        const uint8_t* P = ABitmap.ScanLine(static_cast<int>(239 - R)) + 3 * X;
        EXPECT_EQ(P[0], 0) << AFrameNumber;
        EXPECT_EQ(P[1], static_cast<uint8_t>(N * X * R)) << AFrameNumber;
        EXPECT_EQ(P[2], static_cast<uint8_t>(2 * N * X * R)) << AFrameNumber;
      }
    };
    FLogic->Preview = true;
    Run(C.Input, C.Output);
    EXPECT_EQ(LStarts, 1);
    ASSERT_FALSE(LFrames.empty());
    if (C.EveryFrame) {
      std::vector<int32_t> LExpected(100);
      for (int32_t I = 0; I < 100; I++) LExpected[static_cast<size_t>(I)] = I + 1;
      EXPECT_EQ(LFrames, LExpected);
    } else {
      // Sorted with no equal neighbours means strictly ascending; gaps are allowed, as the preview
      // may skip pictures.
      EXPECT_TRUE(std::is_sorted(LFrames.begin(), LFrames.end()) &&
                  std::adjacent_find(LFrames.begin(), LFrames.end()) == LFrames.end());
      EXPECT_GE(LFrames.front(), 1);
      EXPECT_LE(LFrames.back(), 100);
    }
    if (LWindow) {
      Strings LExpected;
      // Captions and numbers were appended in the same callback, so they must match entry by
      // entry.
      for (const int32_t N : LFrames) LExpected.push_back("#" + std::to_string(N));
      EXPECT_EQ(LCaptions, LExpected);
    }
  }
}

// Calls Start directly, since Run would treat the refusal as a failed test.
TEST_F(Framepipe, MissingEncoderCannotConvert) {
  FLogic->H264Encoder = "libx264_missing";
  FLogic->Output = okH264;
  EXPECT_FALSE(FLogic->Start());
  ASSERT_GE(FLog.size(), 3u);
  // The log closes with an empty line, so the reason is the entry before it; the size check above
  // keeps this index in range.
  EXPECT_EQ(FLog[FLog.size() - 2].rfind("***Cannot do convert, error: ", 0), 0u) << Logged();
  EXPECT_NE(FLog[FLog.size() - 2].find("libx264_missing"), std::string::npos) << Logged();
  EXPECT_EQ(FLog.back(), "");
  // A refused start must leave no half-prepared task in the encoder.
  EXPECT_EQ(FLogic->Encoder().TasksCount(), 0);
}

// Without a screen to copy, the first device-context picture ends the input
// with the reason logged.
TEST_F(Framepipe, ScreenThatCannotBeReadEndsTheInput) {
  // The first logic object goes before DISPLAY changes, and Make then builds one that sees the new
  // value. Start still succeeds; the failure comes when the first picture is wanted.
  FLogic.reset();
  setenv("DISPLAY", ":wodex-none", 1);
  Make();
  Run(ikDC, okRGB);
  EXPECT_EQ(Logged("FrameInput [DC] read frame #"), Strings({"FrameInput [DC] read frame #1"}));
  EXPECT_EQ(Logged("Cannot open display \":wodex-none\"").size(), 1u) << Logged();
  EXPECT_TRUE(Logged("FrameOutput write frame #").empty());
}

TEST(FramepipePackets, PicturesOfRawRgbAndMjpegPackets) {
  const std::string LJpeg = test::Fixture("framepipe_packet.jpg", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1",
                                                                    "-frames:v", "1", "-pix_fmt", "yuvj422p"});
  const std::string LData = test::ReadFile(LJpeg);
  TBitmap LBitmap;
  PacketToBitmap(okJPG, reinterpret_cast<const uint8_t*>(LData.data()), LData.size(), 320, 240, LBitmap);
  EXPECT_EQ(LBitmap.Width(), 320);
  EXPECT_EQ(LBitmap.Height(), 240);

  // Raw RGB: rows top first.
  std::vector<uint8_t> LRaw(2 * 3 * 3);
  // Two rows of three pixels make 18 bytes, each holding its own index, so a colour tells which
  // bytes it was read from.
  for (size_t I = 0; I < LRaw.size(); I++) LRaw[I] = static_cast<uint8_t>(I);
  PacketToBitmap(okRGB, LRaw.data(), LRaw.size(), 3, 2, LBitmap);
  // Bytes are stored blue, green, red: the first pixel's 0, 1, 2 read as red 2, green 1, blue 0.
  // Column 2 of row 1 starts at (1 * 3 + 2) * 3 = 15, hence 17, 16, 15. Packet rows are 9 bytes
  // long, without padding.
  EXPECT_EQ(LBitmap.GetPixel(0, 0), RGBColor(2, 1, 0));
  EXPECT_EQ(LBitmap.GetPixel(2, 1), RGBColor(17, 16, 15));

  // One byte less than a whole picture is refused, and bytes that are no JPEG raise the same
  // exception.
  EXPECT_THROW(PacketToBitmap(okRGB, LRaw.data(), LRaw.size() - 1, 3, 2, LBitmap), EInvalidGraphic);
  EXPECT_THROW(PacketToBitmap(okJPG, LRaw.data(), LRaw.size(), 3, 2, LBitmap), EInvalidGraphic);
}

#ifdef FRAMEPIPE_DEMO
TEST(FramepipeDemo, RunsWithoutAWindow) {
  // Runs the whole chain in a separate process; the last read event, the last packet and the close
  // line together show that it reached its end.
  const test::TRunResult LRun = test::RunProgram({FRAMEPIPE_DEMO, "-i", "yuv", "-o", "h264"}, std::chrono::seconds(60));
  ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
  EXPECT_NE(LRun.Out.find("FrameInput [YUV] read frame #101\n"), std::string::npos) << LRun.Out;
  EXPECT_NE(LRun.Out.find("FrameOutput write frame #100, size="), std::string::npos) << LRun.Out;
  EXPECT_NE(LRun.Out.find("FrameOutput write close\n"), std::string::npos) << LRun.Out;
  EXPECT_EQ(test::RunProgram({FRAMEPIPE_DEMO, "-i", "screen"}).ExitCode, 2);
}
#endif

}  // namespace
}  // namespace wodex::demo
