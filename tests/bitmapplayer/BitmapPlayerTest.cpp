// What the bitmap player hands to the host: picture sizes and formats, bitmaps,
// subtitles, the picture on show, rectangles, two players at once, and a
// player reading a host's stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "bitmapplayer/FXOverlay.h"
#include "bitmapplayer/PlayerHarness.h"
#include "bitmapplayer/SubtitleClip.h"
#include "common/HostStream.h"
#include "encoder/MemoryProtocol.h"
#include "foundation/FormatConverter.h"
#include "foundation/LiveRegistry.h"
#include "foundation/MemoryIO.h"
#include "platform/Stream.h"

namespace wodex {
namespace {

using test::TTestPlayer;
using test::WaitUntil;

TEST(BitmapPlayer, OddPictureSizeArrivesEven) {
  TTestPlayer T;
  std::atomic<int> LBitmapW{0}, LBitmapH{0};
  T.Player.OnDisplayVideo = [&](TObject*, TBitmap* ABitmap, float, int64_t) {
    LBitmapW = ABitmap->Width();
    LBitmapH = ABitmap->Height();
  };
  ASSERT_TRUE(T.Player.Open(test::OddSizeClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return LBitmapW > 0 && T.Rec.ShownCount() > 0; }));
  const auto LShown = T.Rec.Shown().front();
  EXPECT_EQ(LShown.Width, 1280);
  EXPECT_EQ(LShown.Height, 720);
  EXPECT_EQ(LBitmapW, 1280);
  EXPECT_EQ(LBitmapH, 720);
  EXPECT_EQ(T.Player.FrameWidth(), 1280);
  EXPECT_EQ(T.Player.FrameHeight(), 720);
}

// Without display events the pictures are decoded and timed, and no bitmap is
// ever made from them.
TEST(BitmapPlayer, NoDisplayEventConvertsNothing) {
  TTestPlayer T;
  T.Player.OnDisplayFrame = nullptr;
  std::atomic<int> LHooked{0};
  T.Player.SetFrameHook(true);
  T.Player.OnFrameHook = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, int64_t) { ++LHooked; };
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd));
  EXPECT_GE(LHooked, 10);
  const auto LState = T.Player.VideoState();
  ASSERT_TRUE(LState);
  for (const TFFFrame& LSlot : LState->pictq.queue) {
    const TFF_Overlay* O = OverlayOf(&LSlot);
    if (O) {
      EXPECT_EQ(O->RGBConverter->RGBPictureRef(), nullptr);
    }
  }
  EXPECT_FALSE(T.Rec.Positions().empty());
}

TEST(BitmapPlayer, BitmapsInTheChosenLayout) {
  TTestPlayer T;
  T.Player.SetVideoBitsPixel(24);
  EXPECT_EQ(T.Player.VideoBitsPixel(), 24);
  EXPECT_THROW(T.Player.SetVideoBitsPixel(12), Exception);
  std::atomic<int> LFormat{-1};
  T.Player.OnDisplayVideo = [&](TObject*, TBitmap* ABitmap, float, int64_t) { LFormat = ABitmap->PixelFormat(); };
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return LFormat >= 0; }));
  EXPECT_EQ(LFormat, pf24bit);
}

// Raw pictures in the format the host chose; the frame number survives.
TEST(BitmapPlayer, RawPicturesInTheTargetFormat) {
  TTestPlayer T;
  T.Player.SetFrameTgtFmt(AV_PIX_FMT_BGRA);
  std::atomic<int> LFormat{-1};
  std::atomic<int> LGreen{-1};
  T.Player.OnDisplayFrame = [&](TObject*, TAVPicture* APicture, AVPixelFormat AFormat, int32_t AWidth,
                                int32_t AHeight, float, int64_t) {
    LFormat = AFormat;
    // The middle of the first column: light or dark, as the first bit says.
    LGreen = APicture->data[0][(AHeight / 2) * APicture->linesize[0] + (AWidth / 32) * 4 + 1];
  };
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2))) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return LFormat >= 0; }));
  EXPECT_EQ(LFormat, AV_PIX_FMT_BGRA);
  EXPECT_TRUE(LGreen < 40 || LGreen > 215) << LGreen;
}

// In the decoded format the host gets the decoded pictures byte for byte.
TEST(BitmapPlayer, PicturesInTheirOwnFormatAreTheDecodedOnes) {
  for (const char* LFormat : {"yuv422p", "yuv444p", "yuv420p10le"}) {
    SCOPED_TRACE(LFormat);
    const std::string LClip =
        test::Fixture(std::string("play_lossless_") + LFormat + ".mkv",
                      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.2", "-c:v", "ffv1", "-pix_fmt",
                       LFormat});
    std::mutex LLock;
    std::string LFirst;
    TTestPlayer T;
    T.Player.SetFrameTgtFmt(av_get_pix_fmt(LFormat));
    T.Player.OnDisplayFrame = [&](TObject*, TAVPicture* APicture, AVPixelFormat AFormat, int32_t AWidth,
                                  int32_t AHeight, float, int64_t) {
      const int LSize = av_image_get_buffer_size(AFormat, AWidth, AHeight, 1);
      std::string LBytes(size_t(std::max(LSize, 0)), '\0');
      av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(LBytes.data()), LSize, APicture->data, APicture->linesize,
                              AFormat, AWidth, AHeight, 1);
      std::lock_guard<std::mutex> LGuard(LLock);
      if (LFirst.empty()) LFirst = LBytes;
    };
    ASSERT_TRUE(T.Player.Open(LClip)) << T.Player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> LGuard(LLock);
      return !LFirst.empty();
    }));
    const test::TRunResult LCli = test::RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", LClip, "-frames:v", "1", "-f", "rawvideo", "-"});
    ASSERT_EQ(LCli.ExitCode, 0) << LCli.Err;
    std::lock_guard<std::mutex> LGuard(LLock);
    EXPECT_TRUE(LFirst == LCli.Out) << LFirst.size() << " bytes against " << LCli.Out.size();
  }
}

// Bitmaps made in the decoding thread are handed on by the display as they are.
TEST(BitmapPlayer, BitmapsMadeWhileDecoding) {
  TTestPlayer T;
  T.Player.SetConvertToBitmapWhileDecoding(true);
  std::mutex LLock;
  std::vector<std::pair<int64_t, int>> LSeen;
  T.Player.OnDisplayVideo = [&](TObject*, TBitmap* ABitmap, float, int64_t APTS) {
    int LCode = 0;
    for (int B = 0; B < 16; ++B)
      if (GetGValue(ABitmap->GetPixel((2 * B + 1) * ABitmap->Width() / 32, ABitmap->Height() / 2)) > 128)
        LCode |= 1 << B;
    std::lock_guard<std::mutex> L(LLock);
    LSeen.push_back({APTS, LCode});
  };
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2))) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd));
  const auto LState = T.Player.VideoState();
  ASSERT_TRUE(LState);
  for (const TFFFrame& LSlot : LState->pictq.queue) {
    const TFF_Overlay* O = OverlayOf(&LSlot);
    if (O) {
      EXPECT_EQ(O->ready, 1);
    }
  }
  std::lock_guard<std::mutex> L(LLock);
  ASSERT_GT(LSeen.size(), 10u);
  for (const auto& [LPTS, LCode] : LSeen) EXPECT_EQ(LCode, (LPTS + 20000) / 40000);
}

enum class THookThrow { No, StdException, Other };

struct THookCase {
  const char* Name;
  THookThrow Throw;
  bool Update;
  int Expected;         // luma at the hooked spot afterwards
  const char* Logged;  // the log line a throwing hook leaves
};

void PrintTo(const THookCase& C, std::ostream* AOut) { *AOut << C.Name; }

class BitmapPlayerHook : public ::testing::TestWithParam<THookCase> {};

// The video hook gets each picture as a bitmap; what it draws reaches the
// display when it asks for it, and an exception leaves the picture as it was.
TEST_P(BitmapPlayerHook, DrawsIntoThePicture) {
  const THookCase& C = GetParam();
  TTestPlayer T;
  T.Player.SetVideoHook(true);
  T.Player.OnVideoHook = [&](TObject*, TBitmap* ABitmap, int64_t, bool& AUpdate) {
    ABitmap->Canvas().Brush().SetStyle(bsSolid);
    ABitmap->Canvas().Brush().SetColor(clWhite);
    ABitmap->Canvas().FillRect(Rect(0, 0, 16, 16));
    if (C.Throw == THookThrow::StdException) throw Exception("hook failed");
    if (C.Throw == THookThrow::Other) throw 42;
    AUpdate = C.Update;
  };
  std::atomic<int> LLuma{-1};
  T.Rec.OnPicture = [&](const TAVPicture& P, int, int, int64_t) { LLuma = P.data[0][8 * P.linesize[0] + 8]; };
  std::atomic<bool> LLogged{false};
  ZEDavavi()->SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
    if (C.Logged && AMsg.find(C.Logged) != std::string::npos) LLogged = true;
  });
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2))) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > 5; }));
  // Column 0 of the frame code alternates light and dark; the spot stays
  // white only where the drawing reached the picture.
  if (C.Expected > 128)
    EXPECT_FALSE(WaitUntil([&] { return LLuma < 200; }, std::chrono::milliseconds(500)));
  else
    EXPECT_TRUE(WaitUntil([&] { return LLuma < 40; }, std::chrono::seconds(2)));
  if (C.Logged) {
    EXPECT_TRUE(WaitUntil([&] { return LLogged.load(); }));
  }
  T.Player.Stop(true);
  ZEDavavi()->SetOnLog(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BitmapPlayerHook,
    ::testing::Values(THookCase{"Update", THookThrow::No, true, 235, nullptr},
                      THookCase{"NoUpdate", THookThrow::No, false, 16, nullptr},
                      THookCase{"Throws", THookThrow::StdException, true, 16, "Error occurs OnVideoHook: hook failed"},
                      THookCase{"ThrowsNonStd", THookThrow::Other, true, 16,
                                "Error occurs OnVideoHook: unknown exception"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The host changes the bits per pixel while the hook draws: the bitmap in the
// handler's hands keeps its layout, the drawing still reaches the picture,
// and the next hook's bitmap has the new layout.
TEST(BitmapPlayer, BitsPixelChangesWhileTheHookDraws) {
  TTestPlayer T;
  std::mutex LLock;
  std::condition_variable LCond;
  int LEntered = 0, LReleased = 0;
  std::vector<std::pair<TBMPPixelFormat, TBMPPixelFormat>> LLayouts;  // at entry and at exit
  std::atomic<bool> LStopped{false};
  T.Player.SetVideoHook(true);
  T.Player.OnVideoHook = [&](TObject*, TBitmap* ABitmap, int64_t, bool& AUpdate) {
    const TBMPPixelFormat LAtEntry = ABitmap->PixelFormat();
    {
      std::unique_lock<std::mutex> L(LLock);
      const int LRound = ++LEntered;
      LCond.notify_all();
      LCond.wait_for(L, std::chrono::seconds(5), [&] { return LReleased >= LRound || LStopped.load(); });
    }
    ABitmap->Canvas().Brush().SetStyle(bsSolid);
    ABitmap->Canvas().Brush().SetColor(clWhite);
    ABitmap->Canvas().FillRect(Rect(0, 0, 16, 16));
    AUpdate = true;
    std::lock_guard<std::mutex> L(LLock);
    LLayouts.emplace_back(LAtEntry, ABitmap->PixelFormat());
  };
  std::atomic<int> LLuma{-1};
  T.Rec.OnPicture = [&](const TAVPicture& P, int, int, int64_t) { LLuma = P.data[0][8 * P.linesize[0] + 8]; };
  std::atomic<int> LErrors{0};
  ZEDavavi()->SetOnLog([&](TObject*, int32_t, TLogLevel ALevel, const std::string&) {
    if (ALevel <= llError) ++LErrors;
  });
  T.Player.SetVideoBitsPixel(32);
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2))) << T.Player.LastErrMsg();
  constexpr int kRounds = 8;
  for (int I = 1; I <= kRounds; ++I) {
    {
      std::unique_lock<std::mutex> L(LLock);
      ASSERT_TRUE(LCond.wait_for(L, std::chrono::seconds(10), [&] { return LEntered >= I; })) << I;
    }
    T.Player.SetVideoBitsPixel(I % 2 ? 24 : 32);
    std::lock_guard<std::mutex> L(LLock);
    LReleased = I;
    LCond.notify_all();
  }
  {
    std::lock_guard<std::mutex> L(LLock);
    LReleased = 1 << 30;
    LCond.notify_all();
  }
  EXPECT_TRUE(WaitUntil([&] { return LLuma > 200; }));
  LStopped = true;
  T.Player.Stop(true);
  ZEDavavi()->SetOnLog(nullptr);
  EXPECT_EQ(LErrors.load(), 0);
  EXPECT_EQ(T.Player.VideoBitsPixel(), 32);
  std::lock_guard<std::mutex> L(LLock);
  ASSERT_GE(LLayouts.size(), size_t(kRounds));
  for (size_t I = 0; I < LLayouts.size(); ++I) {
    EXPECT_EQ(LLayouts[I].first, LLayouts[I].second) << I;
    // Round I set the layout the next hook sees.
    if (I >= 1 && I <= size_t(kRounds)) {
      EXPECT_EQ(LLayouts[I].first, I % 2 ? pf24bit : pf32bit) << I;
    }
  }
}

TEST(BitmapPlayer, SubtitlesAreScaledAndBlended) {
  const std::string LClip = test::BitmapSubtitleClip();
  ASSERT_FALSE(LClip.empty());
  TTestPlayer T;
  struct TLuma {
    int64_t PTS;
    int Inside, Outside, Edge;
  };
  std::mutex LLock;
  std::vector<TLuma> LSeen;
  T.Rec.OnPicture = [&](const TAVPicture& P, int W, int H, int64_t APTS) {
    const auto Y = [&](int X, int R) { return int(P.data[0][R * P.linesize[0] + X]); };
    std::lock_guard<std::mutex> L(LLock);
    // The band spans y 180..220 across the whole width.
    LSeen.push_back({APTS, Y(160, 200), Y(160, 100), Y(W - 1, 200)});
  };
  ASSERT_TRUE(T.Player.Open(LClip)) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd));
  std::lock_guard<std::mutex> L(LLock);
  int LWith = 0, LWithout = 0;
  for (const TLuma& S : LSeen) {
    SCOPED_TRACE(S.PTS);
    EXPECT_LT(S.Outside, 40);
    const bool LDue = S.PTS >= test::CSubtitleStartMs * 1000 + 40000 && S.PTS < test::CSubtitleEndMs * 1000 - 40000;
    const bool LNotDue = S.PTS < test::CSubtitleStartMs * 1000 - 40000 || S.PTS > test::CSubtitleEndMs * 1000 + 80000;
    if (LDue) {
      EXPECT_GT(S.Inside, 200);
      EXPECT_GT(S.Edge, 200);
      ++LWith;
    } else if (LNotDue) {
      EXPECT_LT(S.Inside, 40);
      ++LWithout;
    }
  }
  EXPECT_GT(LWith, 10);
  EXPECT_GT(LWithout, 10);
}

TEST(BitmapPlayer, CurrentFrameIsThePictureOnShow) {
  TTestPlayer T;
  int64_t LPTS = 0;
  EXPECT_EQ(T.Player.CurrentFrame(LPTS)->Width(), 0);
  EXPECT_EQ(LPTS, -1);
  T.Player.SetVideoBitsPixel(32);
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2), true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > 0; }));
  T.Player.Seek(int64_t(1000000), TSeekFlags(), true);
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.Shown().back().Code == 25; }));
  TBitmap* LBitmap = T.Player.CurrentFrame(LPTS);
  EXPECT_EQ(LPTS, 1000000);
  ASSERT_EQ(LBitmap->Width(), 320);
  ASSERT_EQ(LBitmap->Height(), 240);
  // 25 = bits 0, 3 and 4: columns 0, 3 and 4 light.
  for (int B = 0; B < 6; ++B) {
    const TColor C = LBitmap->GetPixel(B * 20 + 10, 120);
    EXPECT_EQ(GetGValue(C) > 128, B == 0 || B == 3 || B == 4) << B;
  }
}

// A seek that brings no picture (a transport stream sought near its end to
// any packet: no key frame follows) drops the pictures queued before it; the
// picture on show stays the one last handed to the host, also after the
// decoding thread refills the slots it was shown from.
TEST(BitmapPlayer, CurrentFrameStaysWhenASeekBringsNoPicture) {
  TTestPlayer T;
  T.Player.SetVideoBitsPixel(32);
  ASSERT_TRUE(T.Player.Open(test::CodedTransportClip(2), true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] {
    const auto S = T.Player.VideoState();
    return T.Rec.ShownCount() > 0 && S && S->pictq.size == S->pictq.max_size;
  }));
  T.Player.Seek(int64_t(1900000), TSeekFlags{sfAny}, false);
  ASSERT_TRUE(WaitUntil([&] {
    const auto S = T.Player.VideoState();
    return S && !S->seek_req && S->viddec.finished == S->videoq.serial && frame_queue_nb_remaining(&S->pictq) == 0;
  }));
  const auto LLast = T.Rec.Shown().back();
  int64_t LPTS = 0;
  TBitmap* LBitmap = T.Player.CurrentFrame(LPTS);
  EXPECT_EQ(LPTS, LLast.PTS);
  ASSERT_EQ(LBitmap->Width(), 320);
  // The frame number across the middle row: bit b in column b.
  int LCode = 0;
  for (int B = 0; B < 16; ++B)
    if (GetGValue(LBitmap->GetPixel(B * 20 + 10, 120)) > 128) LCode |= 1 << B;
  EXPECT_EQ(LCode, LLast.Code);
}

// A refresh forced while the first picture is being made, and the host's
// picture on show then, show only the background: the slot they would read is
// the one the decoding thread is filling. The video hook holds the decoding
// thread inside the first picture until the test lets it go.
TEST(BitmapPlayer, RefreshBeforeTheFirstPictureShowsOnlyTheBackground) {
  TTestPlayer T;
  std::mutex LLock;
  std::condition_variable LCond;
  bool LHeld = false, LRelease = false;
  const auto Release = [&] {
    std::lock_guard<std::mutex> L(LLock);
    LRelease = true;
    LCond.notify_all();
  };
  T.Player.SetVideoHook(true);
  T.Player.OnVideoHook = [&](TObject*, TBitmap*, int64_t, bool& AUpdate) {
    AUpdate = false;
    std::unique_lock<std::mutex> L(LLock);
    if (LHeld) return;
    LHeld = true;
    LCond.notify_all();
    LCond.wait_for(L, std::chrono::seconds(20), [&] { return LRelease; });
  };
  std::atomic<int> LClears{0};
  T.Player.OnClearVideo = [&](TObject*) { ++LClears; };
  T.Player.SetVideoBitsPixel(32);
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2), true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> L(LLock);
    return LHeld;
  }));
  const int LBefore = LClears;
  T.Player.Repaint();
  const bool LCleared = WaitUntil([&] { return LClears > LBefore; }, std::chrono::seconds(5));
  int64_t LPTS = 0;
  TBitmap* LBitmap = T.Player.CurrentFrame(LPTS);
  const int LWidth = LBitmap->Width(), LHeight = LBitmap->Height();
  const TColor LColor = LBitmap->GetPixel(10, 120);
  const size_t LShownWhileHeld = T.Rec.ShownCount();
  Release();
  EXPECT_TRUE(LCleared);
  EXPECT_EQ(LShownWhileHeld, 0u);
  EXPECT_EQ(LWidth, 320);
  EXPECT_EQ(LHeight, 240);
  EXPECT_EQ(LColor, clBlack);
  // Once queued, the first picture is shown as usual.
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > 0; }));
  EXPECT_EQ(T.Rec.Shown().front().Code, 0);
  EXPECT_EQ(T.Rec.Shown().front().PTS, 0);
}

TEST(BitmapPlayer, DisplayToActualRectMapsToPicturePixels) {
  TTestPlayer T;
  EXPECT_EQ(T.Player.DisplayToActualRect(Rect(0, 0, 640, 480), Rect(10, 10, 20, 20)), TRect{});
  T.Player.Repaint();  // without an open: nothing
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2), true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Player.FrameWidth() == 320; }));
  struct {
    TRect Display, Select, Expected;
  } const LCases[] = {
      {Rect(0, 0, 640, 480), Rect(64, 48, 320, 240), Rect(32, 24, 160, 120)},
      {Rect(0, 0, 640, 480), Rect(320, 240, 64, 48), Rect(32, 24, 160, 120)},
      {Rect(100, 50, 420, 290), Rect(90, 40, 200, 100), Rect(0, 0, 100, 50)},
      {Rect(0, 0, 640, 480), Rect(700, 500, 800, 600), Rect(320, 240, 320, 240)},
  };
  for (const auto& C : LCases) EXPECT_EQ(T.Player.DisplayToActualRect(C.Display, C.Select), C.Expected);
  // A repaint shows the picture again.
  const size_t LShown = T.Rec.ShownCount();
  T.Player.Repaint();
  EXPECT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > LShown; }));
}

TEST(BitmapPlayer, TwoPlayersPlayDifferentFilesAtOnce) {
  TTestPlayer A, B;
  // The checks count pictures shown: a loaded machine must not drop them as late.
  A.Player.Setframedrop(0);
  B.Player.Setframedrop(0);
  ASSERT_TRUE(A.Player.Open(test::CodedClip(2))) << A.Player.LastErrMsg();
  ASSERT_TRUE(B.Player.Open(test::CodedClip(2, 160, 120))) << B.Player.LastErrMsg();
  ASSERT_TRUE(A.WaitForState(psEnd));
  ASSERT_TRUE(B.WaitForState(psEnd));
  for (TTestPlayer* P : {&A, &B}) {
    const auto S = P->Rec.Shown();
    ASSERT_GT(S.size(), 10u);
    const int LWidth = P == &A ? 320 : 160;
    for (const auto& X : S) {
      ASSERT_EQ(X.Width, LWidth);
      ASSERT_EQ(X.Code, (X.PTS + 20000) / 40000);
    }
  }
}

// A "memory:" URL plays as the file does, seeks included.
TEST(BitmapPlayer, PlaysFromAMemoryURL) {
  // The stream outlives the player, which reads it until it stops.
  test::THostStream LStream(test::ReadFile(test::CodedClip(2)));
  TTestPlayer T;
  T.Player.Setframedrop(0);
  ASSERT_TRUE(register_memory_protocol(true));
  ASSERT_TRUE(T.Player.Open(MemoryURL(&LStream, ""))) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > 0; }));
  T.Player.Seek(int64_t(1000000), TSeekFlags(), true);
  ASSERT_TRUE(T.WaitForState(psEnd));
  const auto S = T.Rec.Shown();
  ASSERT_GT(S.size(), 10u);
  for (const auto& X : S) ASSERT_EQ(X.Code, (X.PTS + 20000) / 40000);
  EXPECT_TRUE(std::any_of(S.begin(), S.end(), [](const auto& X) { return X.Code == 25; }));
  EXPECT_GT(LStream.Reads, 0);
  T.Player.Stop(true);
}

}  // namespace
}  // namespace wodex
