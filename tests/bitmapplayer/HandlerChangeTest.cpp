// A host that sets and clears the players' event handlers while the player
// plays: every raise takes the handler in force, none is pulled out from under
// a call in progress, a clearing returns once the call of the handler it
// cleared has, and no hook starts once the destructor has begun.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "bitmapplayer/PlayerHarness.h"
#include "common/HeldCall.h"
#include "common/Watchdog.h"
#include "player/ZIZura.h"

namespace wodex {
namespace {

using test::WaitUntil;

// A window player (software renderer) or a bitmap player (ABitmap) on SDL's
// dummy drivers with every hook on.
std::unique_ptr<TFFBasePlayer> HookedPlayer(bool AWindow, bool AInMainThread, TCustomPlayerX*& ABitmap) {
  std::unique_ptr<TFFBasePlayer> LPlayer;
  if (AWindow) {
    setenv("SDL_RENDER_DRIVER", "software", 1);
    LPlayer = std::make_unique<TZIZuraer>();
  } else {
    auto P = std::make_unique<TFXPlayer>();
    ABitmap = P.get();
    LPlayer = std::move(P);
  }
  LPlayer->SetAudioDriver("dummy");
  LPlayer->SetVideoDriver("dummy");
  LPlayer->SetTriggerEventInMainThread(AInMainThread);
  LPlayer->SetAudioHook(true);
  LPlayer->SetFrameHook(true);
  LPlayer->SetVideoHook(true);
  return LPlayer;
}

// Opens AClip, waiting, playing.
bool Open(TFFBasePlayer& APlayer, bool AWindow, const std::string& AClip) {
  return AWindow ? static_cast<TZIZuraer&>(APlayer).Open(AClip, 0, false)
                 : static_cast<TFXPlayer&>(APlayer).Open(AClip, false);
}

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

  TCustomPlayerX* LBitmap = nullptr;
  std::unique_ptr<TFFBasePlayer> LPlayer = HookedPlayer(C.Window, C.MainThread, LBitmap);
  TFFBasePlayer& P = *LPlayer;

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

  const bool LOpened = Open(P, C.Window, test::CodedClip(2));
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

// The handlers a host replaces while a call of them runs: the event, which
// player raises it and in which thread.
enum class THookedEvent { FrameHook, VideoHook, AudioHook, DisplayFrame, Position };

struct TReplaceCase {
  const char* Name;
  bool Window;  // the window player, else the bitmap player
  THookedEvent Event;
};

void PrintTo(const TReplaceCase& C, std::ostream* AOut) { *AOut << C.Name; }

class HandlerReplace : public ::testing::TestWithParam<TReplaceCase> {};

// Clearing a handler returns once its call in progress has returned, so that
// the host may free what the handler used.
TEST_P(HandlerReplace, ClearingReturnsAfterTheRunningCall) {
  const TReplaceCase& C = GetParam();
  test::LoadMediaLibraries();
  ZEDavavi()->SetLogLevel(llError);
  test::THeldCall LHeld;
  const auto LCall = [&LHeld] { LHeld(); };
  TCustomPlayerX* LBitmap = nullptr;
  std::unique_ptr<TFFBasePlayer> LPlayer = HookedPlayer(C.Window, false, LBitmap);
  TFFBasePlayer& P = *LPlayer;
  std::function<void()> LClear;
  switch (C.Event) {
    case THookedEvent::FrameHook:
      P.OnFrameHook = [=](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, int64_t) { LCall(); };
      LClear = [&P] { P.OnFrameHook = nullptr; };
      break;
    case THookedEvent::VideoHook:
      P.OnVideoHook = [=](TObject*, TBitmap*, int64_t, bool&) { LCall(); };
      LClear = [&P] { P.OnVideoHook = nullptr; };
      break;
    case THookedEvent::AudioHook:
      P.OnAudioHook = [=](TObject*, int64_t, uint8_t*, int32_t, int32_t, int32_t) { LCall(); };
      LClear = [&P] { P.OnAudioHook = nullptr; };
      break;
    case THookedEvent::DisplayFrame:
      LBitmap->OnDisplayFrame = [=](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t) {
        LCall();
      };
      LClear = [LBitmap] { LBitmap->OnDisplayFrame = nullptr; };
      break;
    case THookedEvent::Position:
      P.OnPosition = [=](TObject*, int64_t) { LCall(); };
      LClear = [&P] { P.OnPosition = nullptr; };
      break;
  }
  const bool LOpened = Open(P, C.Window, test::CodedClip(2));
  ASSERT_TRUE(LOpened) << P.LastErrMsg();
  EXPECT_TRUE(LHeld.ClearAfterTheCall(LClear));
  LPlayer.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandlerReplace,
    ::testing::Values(TReplaceCase{"BitmapFrameHook", false, THookedEvent::FrameHook},
                      TReplaceCase{"BitmapVideoHook", false, THookedEvent::VideoHook},
                      TReplaceCase{"BitmapAudioHook", false, THookedEvent::AudioHook},
                      TReplaceCase{"BitmapDisplayFrame", false, THookedEvent::DisplayFrame},
                      TReplaceCase{"BitmapPosition", false, THookedEvent::Position},
                      TReplaceCase{"WindowVideoHook", true, THookedEvent::VideoHook}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// No hook starts once the player's destructor has begun, also not one that had
// been checked for before and waits for its picture meanwhile: the video hook's
// bitmap, locked by the host from the end of one call on, holds the decoding
// thread between the two for the next picture until the destructor has shut
// the handlers off (or a second has passed).
TEST(DestructorHooks, NoneStartsOnceTheDestructorBegins) {
  test::LoadMediaLibraries();
  ZEDavavi()->SetLogLevel(llError);
  auto LPlayer = std::make_unique<TFXPlayer>();
  TFXPlayer& P = *LPlayer;
  P.SetAudioDriver("dummy");
  P.SetVideoDriver("dummy");
  P.SetFrameHook(true);
  P.SetVideoHook(true);
  std::atomic<TBitmap*> LHookBitmap{nullptr};
  std::atomic<int> LFrames{0}, LFramesBefore{0}, LLate{0};
  std::atomic<bool> LHoldNext{false}, LInCall{false}, LLocking{false}, LLocked{false}, LDestroying{false};
  // In the decoding thread the frame hook comes just before the video hook.
  P.OnFrameHook = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, int64_t) { ++LFrames; };
  P.OnVideoHook = [&](TObject*, TBitmap* ABitmap, int64_t, bool&) {
    LHookBitmap = ABitmap;
    if (LDestroying) ++LLate;
    if (!LHoldNext.exchange(false)) return;
    LInCall = true;
    WaitUntil([&] { return LLocking.load(); }, std::chrono::seconds(20));
  };
  ASSERT_TRUE(P.Open(test::CodedClip(4), false)) << P.LastErrMsg();
  LHoldNext = true;
  std::thread LHost([&] {
    WaitUntil([&] { return LInCall.load(); }, std::chrono::seconds(20));
    TCanvas& LCanvas = LHookBitmap.load()->Canvas();
    LFramesBefore = LFrames.load();
    LLocking = true;
    LCanvas.Lock();  // as the call ends, long before the next picture's
    LLocked = true;
    WaitUntil([&] { return LDestroying.load(); }, std::chrono::seconds(20));
    WaitUntil([&] { return !P.OnVideoHook; }, std::chrono::seconds(1));
    LCanvas.Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return LLocked.load(); }));
  // The next picture's video hook has been checked for and waits for the bitmap.
  const bool LHeld = WaitUntil([&] { return LFrames > LFramesBefore; });
  LDestroying = true;
  LPlayer.reset();
  LHost.join();
  EXPECT_TRUE(LHeld);
  EXPECT_EQ(LLate, 0);
}

// A drawing handler of the bitmap player replaces OnPosition while the call
// of OnPosition it replaces asks for the picture on show: the replacement
// waits for that call, which does not wait for the drawing.
struct TDrawingCase {
  const char* Name;
  bool Video;       // OnDisplayVideo (main thread), else OnDisplayFrame (refresh thread)
  bool MainThread;  // TriggerEventInMainThread
};
void PrintTo(const TDrawingCase& C, std::ostream* AOut) { *AOut << C.Name; }

class ReplaceFromADrawingHandler : public ::testing::TestWithParam<TDrawingCase> {};

TEST_P(ReplaceFromADrawingHandler, WhileTheReplacedCallAsksForThePicture) {
  const TDrawingCase& C = GetParam();
  test::TWatchdog LLimit("a handler replaced from a drawing handler", std::chrono::seconds(120));
  test::TTestPlayer T;
  T.Player.SetTriggerEventInMainThread(C.MainThread);
  std::atomic<bool> LInPosition{false}, LReplacing{false}, LReplaced{false};
  std::atomic<int64_t> LAsked{-2};
  T.Player.OnPosition = [&](TObject*, int64_t) {
    if (LInPosition.exchange(true)) return;
    WaitUntil([&] { return LReplacing.load(); }, std::chrono::seconds(10));
    int64_t LPTS = -2;
    T.Player.CurrentFrame(LPTS);
    LAsked = LPTS;
  };
  // Once a call of OnPosition runs: the first position comes after the first
  // drawing, in the same refresh step.
  const auto LReplace = [&] {
    if (!LInPosition || LReplacing.exchange(true)) return;
    T.Player.OnPosition = [](TObject*, int64_t) {};
    LReplaced = true;
  };
  if (C.Video)
    T.Player.OnDisplayVideo = [&](TObject*, TBitmap*, float, int64_t) { LReplace(); };
  else
    T.Player.OnDisplayFrame = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t) {
      LReplace();
    };
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return LReplaced.load(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(WaitUntil([&] { return LAsked != -2; }));
  EXPECT_GE(LAsked, 0);
  T.Player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceFromADrawingHandler,
                         ::testing::Values(TDrawingCase{"DisplayFrameInMainThread", false, true},
                                           TDrawingCase{"DisplayFrameInTheirThreads", false, false},
                                           TDrawingCase{"DisplayVideoInMainThread", true, true},
                                           TDrawingCase{"DisplayVideoInTheirThreads", true, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace wodex
