// A host that sets and clears the players' event handlers from a thread of
// its own while the player plays: every raise takes the handler in force, none
// is pulled out from under a call in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bitmapplayer/PlayerHarness.h"
#include "player/ZIZura.h"

namespace wodex {
namespace {

using test::WaitUntil;

struct THandlerCase {
  const char* Name;
  bool Window;      // the window player, else the bitmap player
  bool MainThread;  // TriggerEventInMainThread
};

void PrintTo(const THandlerCase& C, std::ostream* AOut) { *AOut << C.Name; }

class HandlerChange : public ::testing::TestWithParam<THandlerCase> {};

TEST_P(HandlerChange, WhilePlayingIsSafe) {
  const THandlerCase& C = GetParam();
  test::LoadMediaLibraries();
  ZEDavavi()->SetLogLevel(llError);
  // Outlive the player: a handler may still run while it closes.
  std::atomic<int> LCalls{0};
  std::atomic<bool> LStop{false};
  const auto LCount = [&] { ++LCalls; };

  std::unique_ptr<TFFBasePlayer> LPlayer;
  TCustomPlayerX* LBitmap = nullptr;
  if (C.Window) {
    setenv("SDL_RENDER_DRIVER", "software", 1);
    LPlayer = std::make_unique<TZIZuraer>();
  } else {
    auto P = std::make_unique<TFXPlayer>();
    LBitmap = P.get();
    LPlayer = std::move(P);
  }
  TFFBasePlayer& P = *LPlayer;
  P.SetAudioDriver("dummy");
  P.SetVideoDriver("dummy");
  P.SetTriggerEventInMainThread(C.MainThread);
  P.SetAudioHook(true);
  P.SetFrameHook(true);
  P.SetVideoHook(true);

  const auto LSetAll = [&] {
    P.OnState = [=](TObject*, TPlayState) { LCount(); };
    P.OnPosition = [=](TObject*, int64_t) { LCount(); };
    P.OnFileOpen = [=](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) { LCount(); };
    P.OnAudioHook = [=](TObject*, int64_t, uint8_t*, int32_t, int32_t, int32_t) { LCount(); };
    P.OnFrameHook = [=](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, int64_t) { LCount(); };
    P.OnVideoHook = [=](TObject*, TBitmap*, int64_t, bool&) { LCount(); };
    if (LBitmap) {
      LBitmap->OnDisplayFrame = [=](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t) {
        LCount();
      };
      LBitmap->OnDisplayVideo = [=](TObject*, TBitmap*, float, int64_t) { LCount(); };
      LBitmap->OnClearVideo = [=](TObject*) { LCount(); };
    }
  };
  const auto LClearAll = [&] {
    P.OnState = nullptr;
    P.OnPosition = nullptr;
    P.OnFileOpen = nullptr;
    P.OnAudioHook = nullptr;
    P.OnFrameHook = nullptr;
    P.OnVideoHook = nullptr;
    if (LBitmap) {
      LBitmap->OnDisplayFrame = nullptr;
      LBitmap->OnDisplayVideo = nullptr;
      LBitmap->OnClearVideo = nullptr;
    }
  };
  LSetAll();
  std::thread LHost([&] {
    while (!LStop) {
      LClearAll();
      std::this_thread::yield();
      LSetAll();
      std::this_thread::yield();
    }
  });

  const std::string LClip = test::CodedClip(2);
  const bool LOpened = C.Window ? static_cast<TZIZuraer&>(P).Open(LClip, 0, false)
                                : static_cast<TFXPlayer&>(P).Open(LClip, false);
  EXPECT_TRUE(LOpened) << P.LastErrMsg();
  // Played to its end; the main thread pumps meanwhile for the handed-over
  // events.
  const bool LEnded = LOpened && WaitUntil([&] { return P.PlayState() == psEnd; }, std::chrono::seconds(120));
  LStop = true;
  LHost.join();
  EXPECT_TRUE(LEnded);
  EXPECT_GT(LCalls.load(), 0);
  LPlayer.reset();
}

INSTANTIATE_TEST_SUITE_P(Table, HandlerChange,
                         ::testing::Values(THandlerCase{"BitmapWorkerThreads", false, false},
                                           THandlerCase{"BitmapMainThread", false, true},
                                           THandlerCase{"WindowWorkerThreads", true, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace wodex
