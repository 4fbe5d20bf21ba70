// The picture on show asked for by two threads of the host at once, of each
// player: the host's thread in a loop and OnPosition in the event thread,
// through seeks and the open of a second file of another size. Each checks
// that the bitmap it got keeps its size and pixels until it asks again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "bitmapplayer/FXPlay.h"
#include "common/PlayerFixtures.h"
#include "player_window/WindowHarness.h"

namespace wodex {
namespace {

using test::WaitUntil;

struct TSize {
  int Width, Height;
};

// The two files: their sizes differ, and only the first one's width lets the
// bitmap player convert straight into the bitmap's rows.
const TSize CFirst{320, 240}, CSecond{200, 120};

// A caller of CurrentFrame: before each call it checks that the bitmap of its
// last call still has the size and pixels it had then; after it, that the
// new bitmap has a file's size and carries the frame number of its time.
class TCaller {
 public:
  // Asks APlayer; the problems found go to AProblems. The file whose picture
  // it got (0 the first, 1 the second), -1 for none.
  int Ask(TFFBasePlayer& APlayer, std::string& AProblems) {
    if (FBitmap && (FBitmap->Width() != FWidth || FBitmap->Height() != FHeight || Sum(*FBitmap) != FSum))
      AProblems += "the bitmap of " + std::to_string(FPTS) + " changed before its caller asked again; ";
    FBitmap = APlayer.CurrentFrame(FPTS);
    FWidth = FBitmap->Width();
    FHeight = FBitmap->Height();
    FSum = Sum(*FBitmap);
    if (FWidth == 0 && FHeight == 0) return -1;  // no video stream (yet)
    if (!Is(CFirst) && !Is(CSecond)) {
      AProblems += "a bitmap of " + std::to_string(FWidth) + "x" + std::to_string(FHeight) + "; ";
      return -1;
    }
    if (FPTS < 0) return -1;  // black: no picture shown yet
    if (Code() != (FPTS + 20000) / 40000)
      AProblems += "picture " + std::to_string(Code()) + " at " + std::to_string(FPTS) + "; ";
    return Is(CFirst) ? 0 : 1;
  }

 private:
  bool Is(const TSize& S) const { return FWidth == S.Width && FHeight == S.Height; }
  // The frame number across the middle row: bit b lights column b.
  int Code() const {
    int LCode = 0;
    for (int B = 0; B < 16; ++B)
      if (GetGValue(FBitmap->GetPixel((2 * B + 1) * FWidth / 32, FHeight / 2)) > 128) LCode |= 1 << B;
    return LCode;
  }
  static uint64_t Sum(const TBitmap& B) {
    uint64_t LSum = 0;
    for (int Y = 0; Y < B.Height(); ++Y) {
      const uint8_t* LRow = B.ScanLine(Y);
      for (int X = 0; X < B.Stride(); ++X) LSum = LSum * 31 + LRow[X];
    }
    return LSum;
  }

  TBitmap* FBitmap = nullptr;
  int64_t FPTS = -1;
  int FWidth = 0, FHeight = 0;
  uint64_t FSum = 0;
};

struct TPlayerCase {
  const char* Name;
  std::function<std::unique_ptr<TFFBasePlayer>()> Make;
  // Opens AFile, in AWindow where the player draws into a window.
  std::function<bool(TFFBasePlayer&, const std::string& AFile, uintptr_t AWindow)> Open;
};

void PrintTo(const TPlayerCase& C, std::ostream* AOut) { *AOut << C.Name; }

const TPlayerCase CPlayers[] = {
    {"TFXPlayer",
     [] {
       auto P = std::make_unique<TFXPlayer>();
       P->SetVideoDriver("dummy");
       P->SetVideoBitsPixel(32);
       return std::unique_ptr<TFFBasePlayer>(std::move(P));
     },
     [](TFFBasePlayer& P, const std::string& F, uintptr_t) { return static_cast<TFXPlayer&>(P).Open(F); }},
    {"TZIZuraer",
     [] {
       setenv("SDL_RENDER_DRIVER", "software", 1);
       setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
       auto P = std::make_unique<TZIZuraer>();
       P->SetVideoHookBitsPixel(32);
       return std::unique_ptr<TFFBasePlayer>(std::move(P));
     },
     [](TFFBasePlayer& P, const std::string& F, uintptr_t W) { return static_cast<TZIZuraer&>(P).Open(F, W); }},
};

class CurrentFrameCallers : public ::testing::TestWithParam<TPlayerCase> {};

TEST_P(CurrentFrameCallers, EachKeepsItsBitmapUntilItAsksAgain) {
  const TPlayerCase& C = GetParam();
  test::LoadMediaLibraries();
  ZEDavavi()->SetLogLevel(llWarning);
  test::THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display";
  const uintptr_t W = D.Create(0, 0, CFirst.Width, CFirst.Height);
  const std::string LFirst = test::CodedClip(2, CFirst.Width, CFirst.Height);
  const std::string LSecond = test::CodedClip(2, CSecond.Width, CSecond.Height);

  std::mutex LLock;
  std::string LProblems;
  // The pictures each side got of each file.
  std::atomic<int> LHostGot[2] = {0, 0}, LEventsGot[2] = {0, 0};
  TCaller LHost;
  std::unique_ptr<TFFBasePlayer> P = C.Make();
  P->SetAudioDriver("dummy");
  P->SetRepeatType(rtLoop);
  P->SetTriggerEventInMainThread(false);
  // Each open has an event thread of its own: a caller per thread.
  P->OnPosition = [&, LPlayer = P.get()](TObject*, int64_t) {
    thread_local TCaller LCaller;
    std::string LFound;
    const int LFile = LCaller.Ask(*LPlayer, LFound);
    if (LFile >= 0) ++LEventsGot[LFile];
    std::lock_guard<std::mutex> L(LLock);
    LProblems += LFound;
  };
  // The host asks again and again until the event thread has got ACount more
  // pictures of file AFile.
  const auto Hammer = [&](int ACount, int AFile) {
    const int LTarget = LEventsGot[AFile] + ACount;
    return WaitUntil(
        [&] {
          std::string LFound;
          const int LFile = LHost.Ask(*P, LFound);
          if (LFile >= 0) ++LHostGot[LFile];
          std::lock_guard<std::mutex> L(LLock);
          LProblems += LFound;
          return LEventsGot[AFile] >= LTarget;
        },
        std::chrono::seconds(60));
  };

  ASSERT_TRUE(C.Open(*P, LFirst, W)) << P->LastErrMsg();
  EXPECT_TRUE(Hammer(10, 0));
  for (const int64_t LTo : {1500000, 300000}) {
    P->Seek(LTo);
    EXPECT_TRUE(Hammer(5, 0)) << "after the seek to " << LTo;
  }
  // The event thread goes on asking while the first open ends.
  ASSERT_TRUE(C.Open(*P, LSecond, W)) << P->LastErrMsg();
  EXPECT_TRUE(Hammer(10, 1));
  P->Seek(int64_t(1000000));
  EXPECT_TRUE(Hammer(5, 1));
  P.reset();
  EXPECT_GT(LHostGot[0], 0);
  EXPECT_GT(LHostGot[1], 0);
  std::lock_guard<std::mutex> L(LLock);
  EXPECT_EQ(LProblems.substr(0, 2000), "");
}

INSTANTIATE_TEST_SUITE_P(Players, CurrentFrameCallers, ::testing::ValuesIn(CPlayers),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
}  // namespace wodex
