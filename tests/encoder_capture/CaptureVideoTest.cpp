// Screen capture under a private X server: windows of known colours, the
// pointer, sizes, pixel formats, the queue's drop rule, pacing through a task,
// the ring window and the errors of the set-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureSupport.h"
#include "common/LogLines.h"
#include "common/TaskSupport.h"
#include "common/TestSupport.h"
#include "encoder/GDICapture.h"
#include "runtime/XCBStubs.h"
#include "transcoder/FFmpeg.h"

namespace wodex {
namespace {

using std::chrono::milliseconds;
using TOptions = std::map<std::string, std::string>;

// Written as 0xRRGGBB, the form PixelAt returns. At the fixture's depth of 24 the same number also
// serves as a window's background pixel, so these need no AllocColor.
constexpr uint32_t CBlue = 0x0000FF, CGreen = 0x00FF00, CRed = 0xFF0000;

class CaptureVideo : public ::testing::Test {
 protected:
  // The display comes before the client, because the client connects to the server that DISPLAY
  // names at that moment. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    test::LoadMediaLibraries();
    FPacket = MakePacket();
    FDisplay = std::make_unique<test::TPrivateDisplay>(320, 240, 24);
    ASSERT_TRUE(FDisplay->Ok());
    FX = std::make_unique<test::TXClient>();
    ASSERT_TRUE(FX->Conn());
  }
  // The reverse of the set-up: the capture and the client let go of the X server before the server
  // itself ends.
  void TearDown() override {
    FInput.Close();
    FX.reset();
    FDisplay.reset();
  }
  // Opens AUrl and reads one picture into FPacket.
  void Capture(const std::string& AUrl, const TOptions& AOptions) {
    // A failed ASSERT leaves Capture only; the calling test goes on with its next statement.
    ASSERT_EQ(FInput.Open(AUrl, AOptions), 0) << FLog.All();
    ASSERT_EQ(FInput.Read(FPacket.get()), 0) << FLog.All();
  }
  TLogLines FLog;
  std::unique_ptr<test::TPrivateDisplay> FDisplay;
  std::unique_ptr<test::TXClient> FX;
  test::TCaptureInput FInput;
  TAVPacketPtr FPacket;
};

TEST_F(CaptureVideo, SetUpErrors) {
  struct TCase {
    std::string Url;
    TOptions Options;
    int Code;
    std::string Message;
  };
  // A live flag whose handle gives a base number; 8 past it is a number the open must report as an
  // unknown flag.
  TCapturePauseFlag LGone;
  const std::string LGoneHandle = std::to_string(LGone.Handle() + 8);
  // Text that cannot be parsed and values out of range give EINVAL, while areas and windows the
  // screen cannot supply give EIO. An option that was not set appears as nothing in the message,
  // as in "size , aborting". In the first bound case the offset 400 lies beyond the 320 pixel wide
  // screen.
  const TCase LCases[] = {
      {"screen", {}, AVERROR(EINVAL), "Invalid parameters, it should be \"video=hwnd:audio=device_id\""},
      {"video=abc", {}, AVERROR(EINVAL), "Failed to parse \"video=abc\": 'abc' is not a valid integer value"},
      {"video=:audio=1x", {}, AVERROR(EINVAL), "Failed to parse \"video=:audio=1x\""},
      {"audio=:video=2.5", {}, AVERROR(EINVAL), "Failed to parse \"audio=:video=2.5\""},
      {"video=", {{"framerate", "fast"}}, AVERROR(EINVAL), "Could not parse framerate \"fast\"."},
      {"video=", {{"video_size", "big"}}, AVERROR(EINVAL), "Could not parse video size \"big\"."},
      {"video=", {{"capture_offset", "1,2,3"}}, AVERROR(EINVAL), "Could not parse capture-offset \"1,2,3\"."},
      {"video=", {{"capture_offset", "400,0"}, {"capture_flags", "checkbound"}}, AVERROR(EIO),
       "Invalid offset 400,0 or size , aborting."},
      // Offsets and sizes no screen can hold are refused before any sum with them.
      {"video=", {{"capture_offset", "2147483647,0"}, {"capture_flags", "checkbound"}}, AVERROR(EIO),
       "Invalid offset 2147483647,0 or size , aborting."},
      {"video=", {{"capture_offset", "-2147483648,-2147483648"}, {"capture_flags", "showframe"}}, AVERROR(EIO),
       "Invalid offset -2147483648,-2147483648 or size , aborting."},
      {"video=", {{"video_size", "40000x10"}}, AVERROR(EIO), "Invalid offset  or size 40000x10, aborting."},
      {"video=123456789", {}, AVERROR(EIO), "Could not get window DC: window 123456789 not found (X error 9)."},
      {"video=-5", {{"capture_flags", "client"}}, AVERROR(EIO), "Could not get window DC: window -5 not found"},
      {"audio=", {{"sample_fmt", "flt"}}, AVERROR(EINVAL), "Invalid sample format: \"flt\", it should be u8 or s16"},
      {"audio=", {{"sample_rate", "0"}}, AVERROR(EINVAL), "Invalid sample rate 0"},
      {"audio=", {{"channels", "0"}}, AVERROR(EINVAL), "Invalid channels 0"},
      {"video=", {{"pause_pointer", LGoneHandle}}, AVERROR(EINVAL), "Unknown pause flag " + LGoneHandle + "."},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Url);
    test::TCaptureInput LInput;
    EXPECT_EQ(LInput.Open(C.Url, C.Options), C.Code);
    // FLog gathers the lines of every case so far, so each message has to be unique in the table:
    // a text shared by two cases would count 2 at the second.
    EXPECT_EQ(FLog.Count(C.Message), 1) << FLog.All();
  }
  // No ring or other window is left behind by a failed open.
  EXPECT_TRUE(FX->OverrideRedirectWindows().empty());
}

TEST_F(CaptureVideo, SizeFromTheScreenTheRequestAndTheBound) {
  struct TCase {
    TOptions Options;
    int Width, Height;
    bool BlackCorner;  // the area reaches past the screen, which reads black
  };
  // With checkbound and no size, the area shrinks to what is left of the screen: 320 - 100 = 220
  // by 240 - 100 = 140. Without checkbound it stays 320x240, so its last pixel lies at 419,339 on
  // the root, outside the screen.
  const TCase LCases[] = {
      {{}, 320, 240, false},
      {{{"video_size", "64x48"}}, 64, 48, false},
      {{{"capture_offset", "100,100"}, {"capture_flags", "checkbound"}}, 220, 140, false},
      {{{"capture_offset", "100,100"}, {"video_size", "32x16"}, {"capture_flags", "checkbound"}}, 32, 16, false},
      {{{"capture_offset", "100,100"}, {"capture_flags", "0"}}, 320, 240, true},
  };
  // Green covers the whole screen, so a black pixel can only come from beyond its edge.
  FX->Create(0, 0, 0, 320, 240, CGreen);
  for (const TCase& C : LCases) {
    SCOPED_TRACE(::testing::PrintToString(C.Options));
    Capture("video=", C.Options);
    const AVCodecParameters* LPar = FInput.Stream(0);
    EXPECT_EQ(LPar->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(LPar->format, AV_PIX_FMT_BGR0);
    EXPECT_EQ(LPar->width, C.Width);
    EXPECT_EQ(LPar->height, C.Height);
    // Four bytes per pixel, so 64x48 gives 12288. This is an ASSERT because PixelAt reads from the
    // packet at places worked out from this size.
    ASSERT_EQ(FPacket->size, C.Width * C.Height * 4);
    EXPECT_EQ(test::PixelAt(FPacket.get(), C.Width, 0, 0), CGreen);
    EXPECT_EQ(test::PixelAt(FPacket.get(), C.Width, C.Width - 1, C.Height - 1), C.BlackCorner ? 0u : CGreen);
    // The packet is reused by the next case, so its reference is dropped before another read fills
    // it.
    av_packet_unref(FPacket.get());
    FInput.Close();
  }
}

TEST_F(CaptureVideo, WindowColoursThroughTheRootTheClientAndTheFrame) {
  // A frame (blue) holding a client window (green) that holds a red corner.
  const xcb_window_t LFrame = FX->Create(0, 40, 30, 200, 150, CBlue);
  // On the root the client starts at 40 + 20, 30 + 10 = 60,40 and its red corner ends before
  // 90,60.
  const xcb_window_t LClient = FX->Create(LFrame, 20, 10, 100, 80, CGreen);
  FX->Create(LClient, 0, 0, 30, 20, CRed);
  struct TCase {
    std::string Url;
    std::string Flags;
    int Width, Height;
    std::vector<std::pair<std::pair<int, int>, uint32_t>> Pixels;
  };
  const std::string LId = std::to_string(LClient);
  // The same spots seen from three origins. Root 65,45 is client 5,5 and so red; root 95,65 is
  // client 35,25, past the 30x20 corner and so green. With the client's id but without the client
  // flag the picture is the whole 200x150 frame, where the client starts at 20,10: there 25,15 is
  // red and 70,50 green.
  const TCase LCases[] = {
      {"video=", "0", 320, 240, {{{45, 35}, CBlue}, {{65, 45}, CRed}, {{95, 65}, CGreen}, {{300, 5}, 0}}},
      {"video=" + LId, "client", 100, 80, {{{5, 5}, CRed}, {{50, 50}, CGreen}, {{99, 79}, CGreen}}},
      {"video=" + LId, "0", 200, 150, {{{5, 5}, CBlue}, {{25, 15}, CRed}, {{70, 50}, CGreen}, {{199, 149}, CBlue}}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Url + " " + C.Flags);
    Capture(C.Url, {{"capture_flags", C.Flags}});
    EXPECT_EQ(FInput.Stream(0)->width, C.Width);
    EXPECT_EQ(FInput.Stream(0)->height, C.Height);
    ASSERT_EQ(FPacket->size, C.Width * C.Height * 4);
    for (const auto& [LAt, LColour] : C.Pixels)
      EXPECT_EQ(test::PixelAt(FPacket.get(), C.Width, LAt.first, LAt.second), LColour)
          << LAt.first << "," << LAt.second;
    av_packet_unref(FPacket.get());
    FInput.Close();
  }
}

TEST_F(CaptureVideo, CursorDrawnWherethePointerIs) {
  // The pointer rests in the middle of the screen, over this window.
  const xcb_window_t LWindow = FX->Create(0, 100, 80, 120, 80, CGreen);
  // XFixes wants its version negotiated on a connection before other requests, so this goes ahead
  // of the cursor request although the reply is not used.
  XCBReply(xcb_xfixes_query_version_reply(FX->Conn(), xcb_xfixes_query_version(FX->Conn(), 4, 0), nullptr));
  auto LCursor =
      XCBReply(xcb_xfixes_get_cursor_image_reply(FX->Conn(), xcb_xfixes_get_cursor_image(FX->Conn()), nullptr));
  ASSERT_TRUE(LCursor);
  const uint32_t* LImage = xcb_xfixes_get_cursor_image_cursor_image(LCursor.get());
  // The image's top-left on the root is the pointer position less the hot spot; taking off the
  // window's origin 100,80 gives picture coordinates. A pointer at 160,120 puts the hot spot at
  // 60,40 in the picture.
  const int LLeft = LCursor->x - LCursor->xhot - 100, LTop = LCursor->y - LCursor->yhot - 80;

  // The second pass, without the cursor flag, is the control: the same pixels must then show the
  // plain window.
  for (const bool LWithCursor : {true, false}) {
    SCOPED_TRACE(LWithCursor);
    Capture("video=" + std::to_string(LWindow), {{"capture_flags", LWithCursor ? "client+cursor" : "client"}});
    int LOpaque = 0, LChanged = 0;
    for (int j = 0; j < LCursor->height; j++)
      for (int i = 0; i < LCursor->width; i++) {
        const uint32_t v = LImage[j * LCursor->width + i];
        const uint32_t LSeen = test::PixelAt(FPacket.get(), 120, LLeft + i, LTop + j);
        if (LSeen != CGreen) LChanged++;
        // The top byte is alpha. Pixels that are not fully opaque would mix with the green below,
        // so only opaque ones have an exact colour to compare.
        if (v >> 24 != 255) continue;
        LOpaque++;
        EXPECT_EQ(LSeen, LWithCursor ? (v & 0xFFFFFF) : CGreen) << i << "," << j;
      }
    // Guards against an empty or transparent cursor image, with which the loop would pass without
    // comparing anything.
    EXPECT_GT(LOpaque, 20);
    if (LWithCursor) {
      EXPECT_GT(LChanged, 20);
    }
    // A spot near the window's corner, away from the pointer, stays green in both passes.
    EXPECT_EQ(test::PixelAt(FPacket.get(), 120, 2, 2), CGreen);
    av_packet_unref(FPacket.get());
    FInput.Close();
  }
}

TEST_F(CaptureVideo, VanishedWindowEndsTheInputWithAnError) {
  const xcb_window_t LWindow = FX->Create(0, 10, 10, 40, 30, CRed);
  Capture("video=" + std::to_string(LWindow), {{"capture_flags", "client"}, {"framerate", "50"}});
  av_packet_unref(FPacket.get());
  FX->Destroy(LWindow);
  int LRet = 0;
  // Pictures taken before the window went may still be queued, so reads go on until one fails. The
  // limit of 100 ends the loop if none does.
  for (int i = 0; i < 100 && LRet >= 0; i++) {
    LRet = FInput.Read(FPacket.get());
    av_packet_unref(FPacket.get());
  }
  EXPECT_EQ(LRet, AVERROR(EIO));
  // Exactly one line: the failure is not logged again for further frames.
  EXPECT_EQ(FLog.Count("Failed to capture image: GetImage() error 3"), 1) << FLog.All();
}

TEST_F(CaptureVideo, PixelFormatFollowsTheScreenDepth) {
  struct TCase {
    int Depth;
    AVPixelFormat Format;
  };
  // AV_PIX_FMT_NONE marks a depth whose open must be refused.
  const TCase LCases[] = {
      {15, AV_PIX_FMT_RGB555LE},
      {16, AV_PIX_FMT_RGB565LE},
      {8, AV_PIX_FMT_PAL8},
      {30, AV_PIX_FMT_NONE},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Depth);
    // A second server beside the fixture's. DISPLAY names this one until the end of the loop body,
    // so both the client and the capture below reach it.
    test::TPrivateDisplay LDisplay(64, 48, C.Depth);
    ASSERT_TRUE(LDisplay.Ok());
    test::TXClient LX;
    // The pixel value of red differs with the depth, so the server is asked for it instead of
    // using CRed.
    const uint32_t LRed = LX.AllocColor(0xFFFF, 0, 0);
    LX.Create(0, 0, 0, 64, 48, LRed);
    test::TCaptureInput LInput;
    const int LRet = LInput.Open("video=", {{"capture_flags", "0"}});
    if (C.Format == AV_PIX_FMT_NONE) {
      EXPECT_EQ(LRet, AVERROR(EIO));
      EXPECT_EQ(FLog.Count("image depth 30 not supported ... aborting"), 1) << FLog.All();
      continue;
    }
    ASSERT_EQ(LRet, 0) << FLog.All();
    EXPECT_EQ(LInput.Stream(0)->format, C.Format);
    ASSERT_EQ(LInput.Read(FPacket.get()), 0);
    ASSERT_EQ(FPacket->size, av_image_get_buffer_size(C.Format, 64, 48, 1));
    if (C.Format == AV_PIX_FMT_PAL8) {
      size_t LSize = 0;
      const uint8_t* LPalette = av_packet_get_side_data(FPacket.get(), AV_PKT_DATA_PALETTE, &LSize);
      ASSERT_EQ(LSize, static_cast<size_t>(AVPALETTE_SIZE));
      uint32_t LEntry;
      // The picture's byte is an index into a palette of 4-byte entries, so index 3 would be read
      // at offset 12. The expected entry is ARGB: full alpha, then red.
      memcpy(&LEntry, LPalette + 4 * FPacket->data[0], 4);
      EXPECT_EQ(LEntry, 0xFFFF0000u);
    } else {
      // Two bytes, low one first. Red is the top five colour bits: bits 10 to 14 in RGB555, which
      // is 0x7C00, and bits 11 to 15 in RGB565, which is 0xF800.
      const uint16_t LPixel = FPacket->data[0] | FPacket->data[1] << 8;
      EXPECT_EQ(LPixel, C.Depth == 15 ? 0x7C00 : 0xF800);
    }
    av_packet_unref(FPacket.get());
  }
}

TEST_F(CaptureVideo, NonBlockingReadOfAnEmptyQueueReturnsAtOnce) {
  ASSERT_EQ(FInput.Open("video=", {{"video_size", "16x16"}, {"capture_flags", "0"}}, true), 0);
  const auto LStart = std::chrono::steady_clock::now();
  // Calls av_read_frame directly, since FInput.Read would retry EAGAIN and hide the result under
  // test.
  EXPECT_EQ(av_read_frame(FInput.Context(), FPacket.get()), AVERROR(EAGAIN));
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, milliseconds(100));
  // That first read started the capture.
  EXPECT_EQ(FInput.Read(FPacket.get()), 0);
  EXPECT_EQ(FPacket->pts, 0);
}

TEST_F(CaptureVideo, PauseFlagPausesUntilItIsFreed) {
  // Held by pointer so that the test can free the flag while the capture still has its handle.
  auto LFlag = std::make_unique<TCapturePauseFlag>();
  LFlag->SetValue(1);
  ASSERT_EQ(FInput.Open("video=", {{"video_size", "16x16"}, {"framerate", "20"}, {"capture_flags", "0"},
                                   {"pause_pointer", std::to_string(LFlag->Handle())}},
                        true),
            0);
  // Anything but EAGAIN counts as an arrival. The input is open without blocking, so each call
  // returns at once and WaitUntil can poll it.
  auto LArrived = [&] {
    const int LRet = av_read_frame(FInput.Context(), FPacket.get());
    av_packet_unref(FPacket.get());
    return LRet != AVERROR(EAGAIN);
  };
  // At 20 frames a second, 300 ms span six slots of 50 ms, so a capture that was not paused would
  // have delivered a picture.
  EXPECT_FALSE(test::WaitUntil(LArrived, milliseconds(300)));
  // A flag that is gone pauses nothing.
  LFlag.reset();
  EXPECT_TRUE(test::WaitUntil(LArrived));
}

TEST_F(CaptureVideo, StalledReaderDropsFramesInTurn) {
  // Every drop is its own line.
  const int LFlags = ZEDavavi()->LogFlags();
  ZEDavavi()->SetLogFlags(0);
  // Puts the log flags back on every way out, including an ASSERT that returns early.
  struct TRestore {
    int Flags;
    ~TRestore() { ZEDavavi()->SetLogFlags(Flags); }
  } LRestore{LFlags};
  // Pictures of 1280 bytes against a real-time buffer of 10240: the queue is
  // 12.5 % fuller with each picture kept. At 20 a second, the queue is read
  // empty well before the next picture.
  ASSERT_EQ(FInput.Open("video=", {{"video_size", "20x16"}, {"framerate", "20"}, {"rtbufsize", "1024"},
                                   {"capture_flags", "0"}},
                        true),
            0);
  // The drop arithmetic below rests on this size: 10240 / 1280 is room for eight pictures.
  EXPECT_EQ(FInput.Context()->max_picture_buffer, 10240);
  // Starts the capture; from here on nothing is read until the drops have been counted, so the
  // queue only fills.
  EXPECT_EQ(av_read_frame(FInput.Context(), FPacket.get()), AVERROR(EAGAIN));
  ASSERT_TRUE(test::WaitUntil([&] { return FLog.Count("full! frame dropped!") >= 6; })) << FLog.All();
  std::vector<std::string> LDrops;
  // Cuts off whatever precedes "real-time" in the line, so that the texts compare exactly.
  for (const std::string& L : FLog.Lines())
    if (L.find("full! frame dropped!") != std::string::npos) LDrops.push_back(L.substr(L.find("real-time")));
  // Pictures 1-7 are kept (the queue reaches 87 %); 8, 9 and 10 meet the
  // thresholds 62, 75 and 87 and go; 11 is kept below 100 %; then all go.
  ASSERT_GE(LDrops.size(), 6u);
  // Seven pictures are 8960 of 10240 bytes, 87.5 %, logged as 87. Once the eighth is kept the
  // queue stands at 100 %.
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(LDrops[i], i < 3 ? "real-time buffer 87% full! frame dropped!" : "real-time buffer 100% full! frame dropped!");
  int LQueued = 0;
  while (av_read_frame(FInput.Context(), FPacket.get()) == 0) {
    EXPECT_EQ(FPacket->size, 1280);
    av_packet_unref(FPacket.get());
    LQueued++;
  }
  // Pictures 1 to 7 and 11.
  EXPECT_EQ(LQueued, 8);
}

TEST_F(CaptureVideo, RingAroundTheCapturedAreaWhileCapturing) {
  const xcb_window_t LFrame = FX->Create(0, 40, 30, 200, 150, CBlue);
  const xcb_window_t LClient = FX->Create(LFrame, 20, 10, 100, 80, CGreen);
  ASSERT_TRUE(FX->OverrideRedirectWindows().empty());
  // The default flags show the ring and capture the client area.
  Capture("video=" + std::to_string(LClient), {{"capture_offset", "10,5"}});
  // The offset moves the area without shrinking it, as checkbound is not among the flags given or
  // expected here.
  EXPECT_EQ(FInput.Stream(0)->width, 100);
  EXPECT_EQ(FInput.Stream(0)->height, 80);
  // The captured area starts at 70,45 on the root; a border of 2 pixels on each side gives a ring
  // at 68,43 of 104x84.
  const test::TGeometry LRing{40 + 20 + 10 - 2, 30 + 10 + 5 - 2, 100 + 4, 80 + 4};
  ASSERT_TRUE(test::WaitUntil([&] {
    const auto LWindows = FX->OverrideRedirectWindows();
    return LWindows.size() == 1 && LWindows[0] == LRing;
  }));
  // The ring lies outside the captured area.
  EXPECT_EQ(test::PixelAt(FPacket.get(), 100, 0, 0), CGreen);
  // It follows the window.
  const uint32_t LMoveTo[] = {50, 40};
  // The frame moves by 10,10 and carries the client along. The client's position within its parent
  // stays the same, so the ring has to follow the place on the root.
  xcb_configure_window(FX->Conn(), LFrame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, LMoveTo);
  FX->Sync();
  const test::TGeometry LMoved{LRing.X + 10, LRing.Y + 10, LRing.Width, LRing.Height};
  EXPECT_TRUE(test::WaitUntil([&] {
    const auto LWindows = FX->OverrideRedirectWindows();
    return LWindows.size() == 1 && LWindows[0] == LMoved;
  }));
  FInput.Close();
  // Checked without waiting: the ring must be gone by the time Close returns.
  EXPECT_TRUE(FX->OverrideRedirectWindows().empty());
}

// Frame lines of a framemd5 file: stream index and pts.
std::vector<std::pair<int, int64_t>> FramePts(const std::string& AFile) {
  std::vector<std::pair<int, int64_t>> LResult;
  std::ifstream LIn(AFile);
  for (std::string L; std::getline(LIn, L);) {
    // Header lines start with '#'; the others are frames.
    if (L.empty() || L[0] == '#') continue;
    std::stringstream LLine(L);
    int LStream;
    int64_t LDts, LPts;
    char c;
    // Fields are separated by commas, which c swallows, while >> skips the blanks. "0, 100000,
    // 100000, ..." gives stream 0 and pts 100000; the rest of the line is ignored.
    LLine >> LStream >> c >> LDts >> c >> LPts;
    LResult.push_back({LStream, LPts});
  }
  return LResult;
}

TEST_F(CaptureVideo, TaskCapturesPacedAtTheFrameRate) {
  const std::string LOut = test::TempDir("capture_pacing") + "/out.framemd5";
  TCustomFFmpeg LTask;
  // Registered before the task is built, since its options name the format in "-f gdicapture".
  register_gdicapture();
  ASSERT_TRUE(test::BuildTask(LTask, {{"-f gdicapture -framerate 10 -video_size 32x24 -capture_flags 0", "video="}},
                              "-t 3 -c copy -f framemd5", LOut));
  LTask.StartConvert(false);
  ASSERT_TRUE(LTask.Finished()) << LTask.FatalMessage();

  const auto LFrames = FramePts(LOut);
  // Three seconds at 10 a second make 30 pictures. The lower bound leaves room for a slow machine,
  // the upper one for a single extra picture at the end.
  EXPECT_GE(LFrames.size(), 20u);
  EXPECT_LE(LFrames.size(), 31u);
  int LOnTime = 0;
  for (size_t i = 0; i < LFrames.size(); i++) {
    if (i > 0) {
      EXPECT_GT(LFrames[i].second, LFrames[i - 1].second);
    }
    // Stamps are capture times: at or just after the frame's slot.
    if (LFrames[i].second % 100000 < 40000) LOnTime++;
  }
  // At least 80 % on time, in whole numbers: of 30 pictures, 24 must be.
  EXPECT_GE(LOnTime * 10, static_cast<int>(LFrames.size()) * 8);
}

}  // namespace
}  // namespace wodex
