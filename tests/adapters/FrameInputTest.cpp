// The frameinput format: pictures from the host's handlers through the
// transcoding engine, and the demuxer's timing, sizes and errors read directly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "adapters/AdapterTestSupport.h"
#include "common/LogLines.h"
#include "common/TestSupport.h"
#include "encoder/FrameInput.h"
#include "platform/MainThread.h"

namespace wodex {
namespace {

using test::PrintTo;

// A bgr24 row takes 320 * 3 = 960 bytes, already a multiple of 4, so the padded and unpadded input
// types share one layout here. Padding has its own tests further down.
constexpr int CWidth = 320;
constexpr int CHeight = 240;
constexpr int CFrames = 30;

// The scene of frame AIndex (from 0): a yellow box moving right on blue.
struct TBGR {
  uint8_t B, G, R;
};
// The fields are initialised in the order blue, green, red: the background has blue 200, green 40
// and red 30.
constexpr TBGR CBack{200, 40, 30};
constexpr TBGR CBox{20, 220, 240};
// The box is 60 by 50 pixels and moves 8 pixels a frame. For the last index, 29, it spans 242 to
// 302, still inside the width of 320, so it is never clipped.
TRect BoxOf(int AIndex) { return Rect(10 + 8 * AIndex, 60, 70 + 8 * AIndex, 110); }

TBGR SceneAt(int AIndex, int X, int Y) {
  const TRect R = BoxOf(AIndex);
  // Right and Bottom are excluded, as FillRect excludes them, so the byte painters and the canvas
  // handler cover the same pixels.
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom ? CBox : CBack;
}

// Writes the scene into rows of bgr24 pixels; ATopRow is the address of the
// top row and AStep the distance to the next row down (negative bottom-up).
void PaintRows(int AIndex, uint8_t* ATopRow, ptrdiff_t AStep) {
  for (int Y = 0; Y < CHeight; Y++) {
    // With a negative AStep, row 0 lies at the highest address and each later row below it in
    // memory. ATopRow must therefore be the top row, not the start of the buffer.
    uint8_t* LRow = ATopRow + Y * AStep;
    for (int X = 0; X < CWidth; X++) {
      const TBGR C = SceneAt(AIndex, X, Y);
      LRow[3 * X] = C.B, LRow[3 * X + 1] = C.G, LRow[3 * X + 2] = C.R;
    }
  }
}

std::string ExpectedPictures() {
  // The frames lie back to back without padding, as rawvideo output has them: 230400 bytes for one
  // picture and 6912000 for 30.
  std::string LResult(size_t(CFrames) * CWidth * CHeight * 3, '\0');
  for (int I = 0; I < CFrames; I++)
    PaintRows(I, reinterpret_cast<uint8_t*>(LResult.data()) + size_t(I) * CWidth * CHeight * 3, CWidth * 3);
  return LResult;
}

class FrameInputRun : public ::testing::TestWithParam<const char*> {
 protected:
  // The formats must be registered before a task can name frameinput in its options.
  void SetUp() override { test::LoadAdapters(); }
};

// Each input type draws the same scene by its own means; the ffv1 output,
// decoded by the CLI, holds exactly the drawn pictures.
TEST_P(FrameInputRun, DrawnPicturesReachTheOutput) {
  const std::string LType = GetParam();
  TFrameInputAdapter LAdapter;
  // Atomic because a handler called off the main thread would run beside the test's own thread;
  // LOffMain counts such calls and must stay 0.
  std::atomic<int> LCalls{0}, LOffMain{0};
  auto LDone = [&](PInputFrameInfo AInfo) {
    LCalls++;
    if (!IsMainThread()) LOffMain++;
    // FrameNumber counts from 1, so pictures 1 to 30 are drawn and the 31st call ends the input.
    // The scene counts from 0, hence the FrameNumber - 1 in the handlers.
    return AInfo->FrameNumber > CFrames;
  };
  LAdapter.OnReadFrameCanvas = [&](TObject*, TCanvas* C, PInputFrameInfo AInfo) -> int32_t {
    if (LDone(AInfo)) return -1;
    C->Brush().SetColor(RGBColor(CBack.R, CBack.G, CBack.B));
    C->FillRect(Rect(0, 0, CWidth, CHeight));
    C->Brush().SetColor(RGBColor(CBox.R, CBox.G, CBox.B));
    C->FillRect(BoxOf(AInfo->FrameNumber - 1));
    return 0;
  };
  LAdapter.OnReadFrameBMP = [&](TObject*, void* AData, PInputFrameInfo AInfo) -> int32_t {
    if (LDone(AInfo)) return -1;
    auto* LLowest = static_cast<uint8_t*>(AData);
    // The buffer is bottom-up: AData points to the lowest row, and the top row starts 239 * 960 =
    // 229440 bytes further on. Stepping by the negated row size then walks down the picture.
    PaintRows(AInfo->FrameNumber - 1, LLowest + (CHeight - 1) * AInfo->BytesPerLine, -AInfo->BytesPerLine);
    return 0;
  };
  LAdapter.OnReadFrameDC = [&](TObject*, HFrameDC ADC, PInputFrameInfo AInfo) -> int32_t {
    if (LDone(AInfo)) return -1;
    EXPECT_EQ(ADC->BitsPerPixel, 24);
    // The same bottom-up layout as for the bitmap, but taken from the DC's own height and row size
    // instead of the frame record.
    PaintRows(AInfo->FrameNumber - 1, ADC->Bits + (ADC->Height - 1) * ADC->BytesPerLine, -ADC->BytesPerLine);
    return 0;
  };
  LAdapter.OnReadFrameYUV = [&](TObject*, void* AData, PInputFrameInfo AInfo) -> int32_t {
    if (LDone(AInfo)) return -1;
    EXPECT_EQ(AInfo->BytesPerFrame, CWidth * CHeight * 3);
    // This type is filled from the top row down with no padding, so the buffer start is the top
    // row and the step is positive.
    PaintRows(AInfo->FrameNumber - 1, static_cast<uint8_t*>(AData), CWidth * 3);
    return 0;
  };

  const std::string LOut = test::TempDir("frameinput_" + LType) + "/out.mkv";
  TLogLines LLog;
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(
      LTask,
      {{"-f frameinput -input_type " + LType + " -pixel_format bgr24 -framerate 15 -video_size 320x240",
        test::AddressOf(LAdapter)}},
      "-c:v ffv1", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  // 30 pictures and the one call that returned -1; a further call after the end would show here.
  EXPECT_EQ(LCalls.load(), CFrames + 1);
  EXPECT_EQ(LOffMain.load(), 0);
  // The host's -1 is a clean end of the input.
  EXPECT_EQ(LLog.Count("Operation not permitted"), 0) << LLog.All();

  // ffv1 is lossless, so the decoded bytes can be compared exactly and any difference comes from
  // how the pictures were handed over.
  const std::string LDecoded = test::RunCli({"-i", LOut, "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
  ASSERT_EQ(LDecoded.size(), size_t(CFrames) * CWidth * CHeight * 3);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of almost 7 million
  // bytes.
  EXPECT_TRUE(LDecoded == ExpectedPictures());
  EXPECT_EQ(test::ProbeCsv(LOut, {"-show_entries", "stream=r_frame_rate"}), "15/1\n");
}

INSTANTIATE_TEST_SUITE_P(Types, FrameInputRun, ::testing::Values("canvas", "bmp", "dc", "yuv"));

class FrameInput : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadAdapters();
    // Most tests on this fixture call av_read_frame directly, with no RunTask serving main-thread
    // calls, so the events are not sent through the main thread.
    FAdapter.SetTriggerEventInMainThread(false);
  }
  int Open(std::map<std::string, std::string> AOptions) {
    return test::OpenFormatInput("frameinput", test::AddressOf(FAdapter), AOptions, FContext);
  }
  // Reads packets until an error; their presentation times.
  std::vector<int64_t> ReadAll(int& AEnd) {
    std::vector<int64_t> LTimes;
    TAVPacketPtr LPacket = MakePacket();
    // The result that stops the loop stays in AEnd, so the caller can tell a normal AVERROR_EOF
    // from a failed read. The packet is emptied after every read because it is used again for the
    // next one.
    while ((AEnd = av_read_frame(FContext.get(), LPacket.get())) >= 0) {
      EXPECT_TRUE(LPacket->flags & AV_PKT_FLAG_KEY);
      LTimes.push_back(LPacket->pts);
      av_packet_unref(LPacket.get());
    }
    return LTimes;
  }
  // Declared before FContext: members are destroyed in reverse order, so the input is closed while
  // the adapter it reads from still exists.
  TFrameInputAdapter FAdapter;
  TAVInputContextPtr FContext;
};

// A small valid input for tests that look at timing and results rather than pixels. At 15 frames a
// second one frame lasts 66667 microseconds, the step seen in the expected times.
const std::map<std::string, std::string> CGray15 = {
    {"input_type", "yuv"}, {"pixel_format", "gray8"}, {"video_size", "16x8"}, {"framerate", "15"}};

struct TStampCase {
  const char* Name;
  int64_t SecondStamp;  // what the handler sets on the second frame
  std::vector<int64_t> Times;
  int Warnings;
};

class FrameInputStamps : public FrameInput, public ::testing::WithParamInterface<TStampCase> {};

TEST_P(FrameInputStamps, HandlerMayMoveTheClockOnlyForward) {
  const TStampCase& C = GetParam();
  FAdapter.OnReadFrameYUV = [&](TObject*, void*, PInputFrameInfo AInfo) -> int32_t {
    if (AInfo->FrameNumber > 3) return -1;
    // A negative SecondStamp leaves the computed time in place. The first and third frames are
    // never touched, so the third shows whether the clock goes on from the changed stamp.
    if (AInfo->FrameNumber == 2 && C.SecondStamp >= 0) AInfo->TimeStamp = C.SecondStamp;
    return 0;
  };
  TLogLines LLog;
  ASSERT_EQ(Open(CGray15), 0);
  int LEnd = 0;
  EXPECT_EQ(ReadAll(LEnd), C.Times);
  EXPECT_EQ(LEnd, AVERROR_EOF);
  // The warning carries the refused stamp itself, so the count covers just the value this case
  // set.
  EXPECT_EQ(LLog.Count("invalid pts " + std::to_string(C.SecondStamp)), C.Warnings) << LLog.All();
}

// In MovedLater the second frame takes 1000000 and the third follows one step after it, at
// 1066667. In NotLater the stamp 0 is not above the first frame's 0, so it is refused with one
// warning and the computed 66667 stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInputStamps,
    ::testing::Values(TStampCase{"Computed", -1, {0, 66667, 133333}, 0},
                      TStampCase{"MovedLater", 1000000, {0, 1000000, 1066667}, 0},
                      TStampCase{"NotLater", 0, {0, 66667, 133333}, 1},
                      // Beyond the frame clock's range: refused like a stamp not later.
                      TStampCase{"BeyondTheClock", INT64_MAX / 15, {0, 66667, 133333}, 1},
                      TStampCase{"Largest", INT64_MAX, {0, 66667, 133333}, 1}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TSizeCase {
  const char* Name;
  const char* InputType;
  const char* PixelFormat;
  const char* Size;
  int32_t BitsPerPixel, BytesPerLine, BytesPerFrame;
};

class FrameInputSizes : public FrameInput, public ::testing::WithParamInterface<TSizeCase> {};

TEST_P(FrameInputSizes, RowsArePaddedToFourBytes) {
  const TSizeCase& C = GetParam();
  TInputFrameInfo LAtHeader{};
  // The record is copied inside the event, before any picture is read. It already describes the
  // coming frame: FrameNumber is 1, and LastTimeStamp is AV_NOPTS_VALUE because no frame came
  // before it.
  FAdapter.OnReadHeader = [&](TObject*) { LAtHeader = *FAdapter.FrameInfo(); };
  FAdapter.OnReadFrameCanvas = [](TObject*, TCanvas*, PInputFrameInfo) { return 0; };
  FAdapter.OnReadFrameYUV = [](TObject*, void*, PInputFrameInfo) { return 0; };
  ASSERT_EQ(Open({{"input_type", C.InputType}, {"pixel_format", C.PixelFormat}, {"video_size", C.Size}}), 0);
  EXPECT_EQ(LAtHeader.BitsPerPixel, C.BitsPerPixel);
  EXPECT_EQ(LAtHeader.BytesPerLine, C.BytesPerLine);
  EXPECT_EQ(LAtHeader.BytesPerFrame, C.BytesPerFrame);
  EXPECT_EQ(LAtHeader.FrameNumber, 1);
  EXPECT_EQ(LAtHeader.LastTimeStamp, AV_NOPTS_VALUE);
  TAVPacketPtr LPacket = MakePacket();
  ASSERT_EQ(av_read_frame(FContext.get(), LPacket.get()), 0);
  EXPECT_EQ(LPacket->size, C.BytesPerFrame);
  // Closing the input ends the life of the frame record, so FrameInfo() returns null from here on
  // and a pointer kept from earlier must not be used.
  FContext.reset();
  EXPECT_EQ(FAdapter.FrameInfo(), nullptr);
}

// For bgr24, 321 * 3 = 963 bytes are padded to 964, and two rows make 1928. For rgb555le, 3 * 2 =
// 6 becomes 8. A bgra row of 12 needs no padding. The yuv type reports 0 for bits and row size,
// and its 4x4 yuv420p frame is 16 + 4 + 4 = 24 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, FrameInputSizes,
                         ::testing::Values(TSizeCase{"Bgr24", "canvas", "bgr24", "321x2", 24, 964, 1928},
                                           TSizeCase{"Rgb555", "canvas", "rgb555le", "3x2", 16, 8, 16},
                                           TSizeCase{"Bgra", "canvas", "bgra", "3x1", 32, 12, 12},
                                           TSizeCase{"Yuv420p", "yuv", "yuv420p", "4x4", 0, 0, 24}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A padded bgr24 row is read as such by FFmpeg's raw video decoder.
TEST_F(FrameInput, PaddedRowsDecodeAsDrawn) {
  FAdapter.OnReadFrameCanvas = [](TObject*, TCanvas* C, PInputFrameInfo AInfo) -> int32_t {
    if (AInfo->FrameNumber > 1) return -1;
    // The whole picture is cleared first, so the expected bytes are zero everywhere except in the
    // one pixel set below.
    C->Brush().SetColor(clBlack);
    C->FillRect(C->ClipRect());
    C->SetPixels(320, 1, RGBColor(1, 2, 3));  // the last pixel of the bottom row
    return 0;
  };
  const std::string LOut = test::TempDir("frameinput_padded") + "/out.nut";
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(
      LTask, {{"-f frameinput -input_type canvas -pixel_format bgr24 -video_size 321x2", test::AddressOf(FAdapter)}},
      "-c:v ffv1", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  const std::string LDecoded = test::RunCli({"-i", LOut, "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
  // The expected picture has no padding: 1926 bytes, against the 1928 of the packet. If the
  // decoder took the padding byte of the first row for a pixel, the second row would be shifted
  // and the marked pixel would be out of place.
  std::string LExpected(321 * 2 * 3, '\0');
  // RGBColor(1, 2, 3) has red 1, green 2 and blue 3; bgr24 stores blue first, so the picture ends
  // in 3, 2, 1.
  LExpected[LExpected.size() - 3] = 3, LExpected[LExpected.size() - 2] = 2, LExpected[LExpected.size() - 1] = 1;
  EXPECT_TRUE(LDecoded == LExpected);
}

TEST_F(FrameInput, Pal8HandlerFillsThePacketsPalette) {
  FAdapter.OnReadFrameBMP = [](TObject*, void* AData, PInputFrameInfo AInfo) -> int32_t {
    EXPECT_NE(AInfo->Palette, nullptr);
    // The palette has 256 entries of 4 bytes. The pattern wraps at 256, so the last byte is 1023 *
    // 7 = 7161, stored as 249; checking that byte shows that the palette was carried over to its
    // end.
    for (int I = 0; I < 1024; I++) AInfo->Palette[I] = uint8_t(I * 7);
    std::memset(AData, 5, AInfo->BytesPerFrame);
    return 0;
  };
  ASSERT_EQ(Open({{"input_type", "bmp"}, {"pixel_format", "pal8"}, {"video_size", "8x2"}}), 0);
  TAVPacketPtr LPacket = MakePacket();
  ASSERT_EQ(av_read_frame(FContext.get(), LPacket.get()), 0);
  size_t LSize = 0;
  // FFmpeg carries a packet's palette as side data, apart from the pixel bytes, so both are
  // checked.
  const uint8_t* LPalette = av_packet_get_side_data(LPacket.get(), AV_PKT_DATA_PALETTE, &LSize);
  ASSERT_NE(LPalette, nullptr);
  ASSERT_EQ(LSize, 1024u);
  EXPECT_EQ(LPalette[1023], uint8_t(1023 * 7));
  EXPECT_EQ(LPacket->data[0], 5);
}

struct TPaletteCase {
  const char* Name;
  const char* InputType;
  int Width;
};

class FrameInputPalette : public ::testing::TestWithParam<TPaletteCase> {
 protected:
  void SetUp() override { test::LoadAdapters(); }
};

// A palette picture whose rows are padded to 4 bytes decodes as the CLI
// decodes the same picture from a BMP file: the rows are not sheared.
TEST_P(FrameInputPalette, PicturesEqualTheClisFromABmpFile) {
  const TPaletteCase& C = GetParam();
  // The width is part of the file name, so each case has its own picture. The source is 660 pixels
  // wide, enough to crop the widest case, 641, from it.
  const std::string LBmp = test::Fixture(
      "palette_" + std::to_string(C.Width) + ".bmp",
      {"-f", "lavfi", "-i", "testsrc2=size=660x8:rate=1", "-frames:v", "1", "-vf",
       "format=rgb24,crop=" + std::to_string(C.Width) + ":8:0:0", "-pix_fmt", "pal8"});
  // The file's palette (blue, green, red, unused) and its rows, bottom-up and
  // padded as the adapter's buffers are.
  const std::string LFile = test::ReadFile(LBmp);
  // A BMP file starts with a 14-byte file header and a 40-byte info header, so the palette begins
  // at byte 54 and takes 256 * 4 = 1024 bytes. The size is checked before those offsets are read.
  ASSERT_GT(LFile.size(), 54u + 1024u);
  uint32_t LOffset = 0;
  // Bytes 10 to 13 of the file header hold the offset of the pixel rows.
  std::memcpy(&LOffset, LFile.data() + 10, 4);
  const std::string LPalette = LFile.substr(54, 1024), LRows = LFile.substr(LOffset);
  auto LFill = [&](uint8_t* ALowest, PInputFrameInfo AInfo) -> int32_t {
    if (AInfo->FrameNumber > 1) return -1;
    // BMP pads its rows to 4 bytes too, so the sizes must agree: at width 17 a row takes 20 bytes
    // and the 8 rows 160. The rows can then be copied in one block.
    EXPECT_EQ(size_t(AInfo->BytesPerFrame), LRows.size());
    std::memcpy(ALowest, LRows.data(), LRows.size());
    for (int I = 0; I < 256; I++) {
      // The fourth byte is unused in the file, but FFmpeg's palette keeps alpha there, so the
      // three colour bytes are copied and the entry is made opaque.
      std::memcpy(AInfo->Palette + 4 * I, LPalette.data() + 4 * I, 3);
      AInfo->Palette[4 * I + 3] = 0xFF;
    }
    return 0;
  };
  TFrameInputAdapter LAdapter;
  LAdapter.SetTriggerEventInMainThread(false);
  LAdapter.OnReadFrameBMP = [&](TObject*, void* AData, PInputFrameInfo AInfo) {
    return LFill(static_cast<uint8_t*>(AData), AInfo);
  };
  // Bits points to the lowest row, just as AData does for the bitmap type, so one fill function
  // serves both.
  LAdapter.OnReadFrameDC = [&](TObject*, HFrameDC ADC, PInputFrameInfo AInfo) { return LFill(ADC->Bits, AInfo); };

  const std::string LOut = test::TempDir("frameinput_palette") + "/out.md5";
  test::TAdapterTask LTask;
  // FFmpeg reads a single image at 25 frames a second by default. The task is given the same rate
  // because framemd5 also writes the time base and timestamps, which must match for the texts to
  // be equal.
  ASSERT_TRUE(test::BuildTask(LTask,
                              {{std::string("-f frameinput -framerate 25 -pixel_format pal8 -input_type ") +
                                    C.InputType + " -video_size " + std::to_string(C.Width) + "x8",
                                test::AddressOf(LAdapter)}},
                              "-f framemd5", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  EXPECT_EQ(test::ReadFile(LOut), test::RunCli({"-i", LBmp, "-f", "framemd5", "-"}));
}

// None of these widths is a multiple of 4, so every row has padding: 3 bytes at 17, 33 and 641,
// and 2 bytes at 18. A width without padding could not show sheared rows.
INSTANTIATE_TEST_SUITE_P(Cases, FrameInputPalette,
                         ::testing::Values(TPaletteCase{"Bmp17", "bmp", 17}, TPaletteCase{"Bmp18", "bmp", 18},
                                           TPaletteCase{"Dc33", "dc", 33}, TPaletteCase{"Bmp641", "bmp", 641}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TLayoutCase {
  const char* Name;
  const char* InputType;
  void (*Change)(TInputFrameInfo&);
};

class FrameInputLayout : public FrameInput, public ::testing::WithParamInterface<TLayoutCase> {};

// The sizes in the frame record are for reading: a handler that writes them
// changes neither the packets nor the rows copied into them.
TEST_P(FrameInputLayout, HandlerCannotResizeThePackets) {
  const TLayoutCase& C = GetParam();
  // All four handlers share this body, and the input type decides which of them is called. The
  // record is changed on both pictures, so the second one also shows whether the first change had
  // a lasting effect.
  auto LDraw = [&](PInputFrameInfo AInfo) -> int32_t {
    if (AInfo->FrameNumber > 2) return -1;
    C.Change(*AInfo);
    return 0;
  };
  FAdapter.OnReadFrameCanvas = [&](TObject*, TCanvas*, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  FAdapter.OnReadFrameBMP = [&](TObject*, void*, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  FAdapter.OnReadFrameDC = [&](TObject*, HFrameDC, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  FAdapter.OnReadFrameYUV = [&](TObject*, void*, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  ASSERT_EQ(Open({{"input_type", C.InputType}, {"pixel_format", C.InputType == std::string("yuv") ? "gray8" : "bgr24"},
                  {"video_size", "5x3"}, {"framerate", "15"}}),
            0);
  // Read after the open and before the first picture, while no handler has changed the record yet.
  const int32_t LBytes = FAdapter.FrameInfo()->BytesPerFrame;
  int LEnd = 0;
  EXPECT_EQ(ReadAll(LEnd), (std::vector<int64_t>{0, 66667}));
  EXPECT_EQ(LEnd, AVERROR_EOF);
  // The handler's changes are gone from the record after the reads, not merely ignored when the
  // packets are made.
  EXPECT_EQ(FAdapter.FrameInfo()->BytesPerFrame, LBytes);
  EXPECT_EQ(FAdapter.FrameInfo()->Width, 5);
  EXPECT_EQ(FAdapter.FrameInfo()->Height, 3);
}

// EarlierLastStamp tries to get round the forward-only clock: with LastTimeStamp set to -1, a
// TimeStamp of 0 would look later. The second packet still comes at 66667, so the written
// LastTimeStamp is not what the stamp is checked against.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInputLayout,
    ::testing::Values(TLayoutCase{"TallerCanvas", "canvas", [](TInputFrameInfo& I) { I.Height = 100000; }},
                      TLayoutCase{"WiderDcRows", "dc", [](TInputFrameInfo& I) { I.BytesPerLine = 1 << 20; }},
                      TLayoutCase{"WiderBmpRows", "bmp", [](TInputFrameInfo& I) { I.BytesPerLine = 1 << 20; }},
                      TLayoutCase{"LargerYuvFrame", "yuv", [](TInputFrameInfo& I) { I.BytesPerFrame = 1 << 30; }},
                      TLayoutCase{"EarlierLastStamp", "yuv",
                                  [](TInputFrameInfo& I) { I.LastTimeStamp = -1, I.TimeStamp = 0; }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class FrameInputHeaderErrors : public FrameInput, public ::testing::WithParamInterface<test::THeaderError> {};

TEST_P(FrameInputHeaderErrors, AreRefusedWithTheirMessage) {
  test::ExpectHeaderRefused("frameinput", FAdapter, GetParam());
  // A refused open leaves no frame record behind on the adapter.
  EXPECT_EQ(FAdapter.FrameInfo(), nullptr);
}

// Valid settings as a whole, so a case that changes one of them fails for that setting alone.
const std::map<std::string, std::string> CCanvas = {
    {"input_type", "canvas"}, {"pixel_format", "bgr24"}, {"video_size", "64x48"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> AOptions, const std::string& AKey,
                                        const std::string& AValue) {
  // AOptions is a copy, so the shared base map stays as it was for the other cases.
  AOptions[AKey] = AValue;
  return AOptions;
}

// The first three cases use a bad input name with good options: text that is no number, zero, and
// a number that belongs to no adapter. The others name the real adapter and spoil the options.
// CapitalType shows that input types are matched with their case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInputHeaderErrors,
    ::testing::Values(
        test::THeaderError{"NotANumber", "abc", CCanvas,
                     "Could not parse FrameInputAdapter: \"abc\", it should be address of FrameInputAdapter"},
        test::THeaderError{"Zero", "0", CCanvas, "Invalid FrameInputAdapter"},
        test::THeaderError{"NoAdapter", "12345", CCanvas, "Invalid FrameInputAdapter"},
        test::THeaderError{"CapitalType", "", With(CCanvas, "input_type", "Canvas"),
                     "Invalid frame input type: \"Canvas\", it should be one of canvas/bmp/dc/yuv"},
        test::THeaderError{"BadRate", "", With(CCanvas, "framerate", "fast"), "Could not parse framerate \"fast\"."},
        test::THeaderError{"BadSize", "", With(CCanvas, "video_size", "big"), "Couldn't parse video size."},
        test::THeaderError{"NoSize", "", {{"input_type", "yuv"}}, "Invalid frame size"},
        test::THeaderError{"UnknownPixelFormat", "", With(CCanvas, "pixel_format", "nosuch"),
                     "Unknown pixel format requested"},
        test::THeaderError{"PlanarOnCanvas", "", With(CCanvas, "pixel_format", "yuv420p"),
                     "Invalid pixel format for canvas/bmp/dc input, should be one of gray8/pal8/rgb555le/bgr24/bgra"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TEndCase {
  const char* Name;
  const char* InputType;
  bool Assigned;
  int32_t Result;
  int Expected;
  const char* Line;  // logged once, with its level
};

class FrameInputEnd : public FrameInput, public ::testing::WithParamInterface<TEndCase> {};

// The handler's result ends the input: -1 (also an unassigned handler's) is
// its normal end and no error of any input type.
TEST_P(FrameInputEnd, NegativeResultsEndTheInput) {
  const TEndCase& C = GetParam();
  // When Assigned is false no handler is set, and the read must then behave as if one had returned
  // -1; the case's Result is not used.
  if (C.Assigned) {
    FAdapter.OnReadFrameCanvas = [&](TObject*, TCanvas*, PInputFrameInfo) { return C.Result; };
    FAdapter.OnReadFrameBMP = [&](TObject*, void*, PInputFrameInfo) { return C.Result; };
    FAdapter.OnReadFrameDC = [&](TObject*, HFrameDC, PInputFrameInfo) { return C.Result; };
    FAdapter.OnReadFrameYUV = [&](TObject*, void*, PInputFrameInfo) { return C.Result; };
  }
  TLogLines LLog;
  // Puts the level, such as [Info], in front of each line, which the expected lines include.
  ZEDavavi()->SetLogFlags(LOG_FLAG_PRINT_LEVEL);
  std::map<std::string, std::string> LOptions = CGray15;
  LOptions["input_type"] = C.InputType;
  ASSERT_EQ(Open(LOptions), 0);
  TAVPacketPtr LPacket = MakePacket();
  EXPECT_EQ(av_read_frame(FContext.get(), LPacket.get()), C.Expected);
  EXPECT_EQ(LLog.Count(C.Line), 1) << LLog.All();
}

// A result of -1 becomes AVERROR_EOF, while -5 and -11 become AVERROR(EIO). The level depends on
// the input type as well: -5 is logged as Info for yuv and as Error for bmp.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInputEnd,
    ::testing::Values(TEndCase{"NoHandler", "yuv", false, -1, AVERROR_EOF, "[Info] reading frame (YUV) return -1"},
                      TEndCase{"End", "yuv", true, -1, AVERROR_EOF, "[Info] reading frame (YUV) return -1"},
                      TEndCase{"BmpEnd", "bmp", true, -1, AVERROR_EOF, "[Info] reading frame (BMP) return -1"},
                      TEndCase{"BmpNoHandler", "bmp", false, -1, AVERROR_EOF, "[Info] reading frame (BMP) return -1"},
                      TEndCase{"CanvasEnd", "canvas", true, -1, AVERROR_EOF, "[Info] reading frame (Canvas) return -1"},
                      TEndCase{"DcEnd", "dc", true, -1, AVERROR_EOF, "[Info] reading frame (DC) return -1"},
                      TEndCase{"Error", "yuv", true, -5, AVERROR(EIO), "[Info] reading frame (YUV) return -5"},
                      TEndCase{"BmpError", "bmp", true, -5, AVERROR(EIO), "[Error] reading frame (BMP) return -5"},
                      // Not "try again": every negative result ends the input.
                      TEndCase{"TryAgainEnds", "yuv", true, -11, AVERROR(EIO),
                               "[Info] reading frame (YUV) return -11"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(FrameInput, HandlerExceptionFailsTheRead) {
  FAdapter.OnReadFrameYUV = [](TObject*, void*, PInputFrameInfo) -> int32_t { throw Exception("drawing failed"); };
  TLogLines LLog;
  ASSERT_EQ(Open(CGray15), 0);
  TAVPacketPtr LPacket = MakePacket();
  // The exception does not pass through FFmpeg's C code to the caller: the read returns
  // AVERROR_EXTERNAL and the exception's text goes to the log.
  EXPECT_EQ(av_read_frame(FContext.get(), LPacket.get()), AVERROR_EXTERNAL);
  EXPECT_EQ(LLog.Count("drawing failed"), 1) << LLog.All();
}

// A task whose frame handler throws fails with the exception's text (what its
// termination reports), not with "Generic error in an external library".
TEST_F(FrameInput, HandlerExceptionTextEndsTheTask) {
  FAdapter.OnReadFrameYUV = [](TObject*, void*, PInputFrameInfo AInfo) -> int32_t {
    // Two pictures are delivered before the throw, so the failure comes while the task is already
    // reading and not when it is opened.
    if (AInfo->FrameNumber > 2) throw Exception("drawing failed");
    return 0;
  };
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"-f frameinput -video_size 64x48", test::AddressOf(FAdapter)}}, "-f null",
                              "-"));
  EXPECT_FALSE(test::RunTask(LTask));
  EXPECT_NE(LTask.FatalMessage().find("drawing failed"), std::string::npos) << LTask.FatalMessage();
}

struct TLoopCase {
  const char* Name;
  int32_t Result;       // the handler's result after ten pictures
  const char* Failure;  // what the task's error says after the input's name; empty: it finishes
};

class FrameInputLoop : public FrameInput, public ::testing::WithParamInterface<TLoopCase> {};

// A frame input cannot go back to its start. Looped, a read that failed ends
// the task with the handler's result; the normal end ends the input as the
// CLI ends one that cannot seek back, and the task finishes with every picture.
TEST_P(FrameInputLoop, EndsAsAnInputThatCannotSeekBack) {
  const TLoopCase& C = GetParam();
  std::atomic<int> LCalls{0};
  FAdapter.OnReadFrameYUV = [&](TObject*, void*, PInputFrameInfo AInfo) -> int32_t {
    LCalls++;
    // Ten pictures are given, and the eleventh call returns the case's result.
    return AInfo->FrameNumber > 10 ? C.Result : 0;
  };
  const std::string LOut = test::TempDir("frameinput_loop") + "/" + C.Name + ".mkv";
  TLogLines LLog;
  test::TAdapterTask LTask;
  // -stream_loop 1 asks for one more pass over the input, which makes the task try to go back to
  // the start at the end.
  ASSERT_TRUE(test::BuildTask(LTask, {{"-stream_loop 1 -f frameinput -video_size 64x48", test::AddressOf(FAdapter)}},
                              "-c:v ffv1", LOut));
  const bool LFinished = test::RunTask(LTask);
  // The handler is not called again after its negative result, neither for a second pass nor as a
  // retry.
  EXPECT_EQ(LCalls.load(), 11);
  if (*C.Failure) {
    EXPECT_FALSE(LFinished);
    EXPECT_EQ(LTask.FatalMessage(), test::AddressOf(FAdapter) + ": " + C.Failure);
    // A failed read ends the task before any seek is tried, so the warning of the other case must
    // be missing.
    EXPECT_EQ(LLog.Count("Seek to start failed."), 0) << LLog.All();
    return;
  }
  EXPECT_TRUE(LFinished) << LTask.FatalMessage();
  EXPECT_EQ(LLog.Count("[Warning] Seek to start failed."), 1) << LLog.All();
  // The pictures of one pass, not 20: the loop ends at the seek that fails, and what was read
  // before it is kept.
  EXPECT_EQ(test::ProbeCsv(LOut, {"-count_frames", "-show_entries", "stream=nb_read_frames"}), "10\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInputLoop,
    ::testing::Values(TLoopCase{"ReadFails", -5, "I/O error: FrameInputAdapter's OnReadFrameYUV returned -5"},
                      TLoopCase{"Ends", -1, ""}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The sizes that the open made its buffers with hold, whatever a handler
// writes into the record it is handed, from OnReadHeader on.
TEST_P(FrameInputLayout, RecordChangedAtTheHeaderChangesNothing) {
  const TLayoutCase& C = GetParam();
  FAdapter.OnReadHeader = [&](TObject*) {
    // A reference to the live record, not a copy, so the writes below reach what the adapter
    // holds. Of the case only InputType is used here; its Change function is not called.
    TInputFrameInfo& LInfo = *FAdapter.FrameInfo();
    LInfo.Width = LInfo.Height = 4000;
    LInfo.BytesPerLine = LInfo.BytesPerFrame = 1 << 24;
  };
  auto LDraw = [&](PInputFrameInfo AInfo) -> int32_t {
    if (AInfo->FrameNumber > 2) return -1;
    // The open set 3 and the header event 4000, so seeing 3 shows that the record is put right
    // before a picture handler gets it.
    EXPECT_EQ(AInfo->Height, 3);
    return 0;
  };
  FAdapter.OnReadFrameCanvas = [&](TObject*, TCanvas*, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  FAdapter.OnReadFrameBMP = [&](TObject*, void*, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  FAdapter.OnReadFrameDC = [&](TObject*, HFrameDC, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  FAdapter.OnReadFrameYUV = [&](TObject*, void*, PInputFrameInfo AInfo) { return LDraw(AInfo); };
  ASSERT_EQ(Open({{"input_type", C.InputType}, {"pixel_format", C.InputType == std::string("yuv") ? "gray8" : "bgr24"},
                  {"video_size", "5x3"}, {"framerate", "15"}}),
            0);
  TAVPacketPtr LPacket = MakePacket();
  for (int I = 0; I < 2; I++) {
    ASSERT_EQ(av_read_frame(FContext.get(), LPacket.get()), 0);
    // A 5x3 gray8 picture of the yuv type is 15 bytes without padding. A bgr24 row of 15 bytes is
    // padded to 16, which makes 48 for three rows.
    EXPECT_EQ(LPacket->size, C.InputType == std::string("yuv") ? 15 : 48);
    av_packet_unref(LPacket.get());
  }
}

// A handler that frees the adapter while a task's thread waits for it in the
// main thread: the close is delivered and the task ends.
TEST(FrameInputFreed, InItsOwnCloseHandler) {
  test::LoadAdapters();
  // Created with new because the close handler deletes it. The test must not use LAdapter once the
  // task has been run.
  auto* LAdapter = new TFrameInputAdapter;
  std::atomic<bool> LFreed{false};
  LAdapter->OnReadFrameYUV = [](TObject*, void*, PInputFrameInfo AInfo) { return AInfo->FrameNumber > 3 ? -1 : 0; };
  LAdapter->OnReadClose = [&](TObject* Sender) {
    EXPECT_TRUE(IsMainThread());
    delete static_cast<TFrameInputAdapter*>(Sender);
    LFreed = true;
  };
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"-f frameinput -video_size 64x48", test::AddressOf(*LAdapter)}}, "-f null",
                              "-"));
  EXPECT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  EXPECT_TRUE(LFreed.load());
}

// Raw pictures are key frames, so a stream copy keeps every one.
TEST_F(FrameInput, StreamCopyKeepsEveryPicture) {
  FAdapter.OnReadFrameYUV = [](TObject*, void* AData, PInputFrameInfo AInfo) -> int32_t {
    // The buffer is filled before the end is checked, so the eleventh call also writes to it, but
    // its -1 keeps that picture out of the output: 10 packets are expected.
    std::memset(AData, AInfo->FrameNumber * 10, AInfo->BytesPerFrame);
    return AInfo->FrameNumber > 10 ? -1 : 0;
  };
  const std::string LOut = test::TempDir("frameinput_copy") + "/out.nut";
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"-f frameinput -video_size 64x48 -framerate 25", test::AddressOf(FAdapter)}},
                              "-c copy", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  EXPECT_EQ(test::ProbeCsv(LOut, {"-count_packets", "-show_entries", "stream=codec_name,nb_read_packets"}),
            "rawvideo,10\n");
}

}  // namespace
}  // namespace wodex
