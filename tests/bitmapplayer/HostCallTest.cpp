// What a host's handler may do inside a player's call: raise an exception, or
// close the player it was called for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "bitmapplayer/PlayerHarness.h"
#include "common/LogLines.h"
#include "player/ZIZura.h"

namespace wodex {
namespace {

using test::WaitUntil;

// The handler that throws: set on the bitmap player of the harness, after
// its recorder (an OnState that throws records the state first).
struct TThrowCase {
  const char* Name;
  std::function<void(test::TTestPlayer&)> Set;
  bool Hooks = false;  // frame and audio hooks on
};
void PrintTo(const TThrowCase& C, std::ostream* AOut) { *AOut << C.Name; }

class ThrowingHandler : public ::testing::TestWithParam<TThrowCase> {};

// The exception is logged with the handler's name; the playback and its
// events go on to the end and the stop.
TEST_P(ThrowingHandler, IsLoggedAndPlaybackGoesOn) {
  const TThrowCase& C = GetParam();
  test::TTestPlayer T;
  TLogLines LLog;
  ZEDavavi()->SetLogLevel(llError);
  T.Player.SetFrameHook(C.Hooks);
  T.Player.SetAudioHook(C.Hooks);
  C.Set(T);
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd));
  T.Player.Stop(true);
  ASSERT_TRUE(T.WaitForState(psStop));
  EXPECT_GE(LLog.Count(std::string("Error occurs ") + C.Name + ": "), 1);
}

const auto CRecordThenThrow = [](test::TTestPlayer& T) {
  T.Player.OnState = [LRecord = T.Player.OnState.Get()](TObject* ASender, TPlayState AState) {
    LRecord(ASender, AState);
    throw std::runtime_error("state handler failed");
  };
};

INSTANTIATE_TEST_SUITE_P(
    Handlers, ThrowingHandler,
    ::testing::Values(
        TThrowCase{"OnState", CRecordThenThrow},
        TThrowCase{"OnPosition",
                   [](test::TTestPlayer& T) {
                     T.Player.SetPositionInterval(100000);
                     T.Player.OnPosition = [](TObject*, int64_t) { throw 42; };
                   }},
        TThrowCase{"OnFrameHook",
                   [](test::TTestPlayer& T) {
                     T.Player.OnFrameHook = [](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, int64_t) {
                       throw std::runtime_error("frame hook failed");
                     };
                   },
                   true},
        TThrowCase{"OnAudioHook",
                   [](test::TTestPlayer& T) {
                     T.Player.OnAudioHook = [](TObject*, int64_t, uint8_t*, int32_t, int32_t, int32_t) {
                       throw std::runtime_error("audio hook failed");
                     };
                   },
                   true},
        TThrowCase{"OnFileOpen",
                   [](test::TTestPlayer& T) {
                     T.Player.OnFileOpen = [](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) {
                       throw std::runtime_error("open handler failed");
                     };
                   }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A player whose own state handler closes it when the playback ends, in the
// main thread or in the player's threads: the call returns, with the
// playback's psStop delivered inside it, as a call nested in the handler's,
// and no second psStop follows.
struct TCloseCase {
  const char* Name;
  bool Window;      // the window player (its own window), else the bitmap player
  bool Notify;      // NotifyHostClosing, else Stop(true)
  bool MainThread;  // TriggerEventInMainThread
};
void PrintTo(const TCloseCase& C, std::ostream* AOut) { *AOut << C.Name; }

class CloseFromTheStateHandler : public ::testing::TestWithParam<TCloseCase> {};

TEST_P(CloseFromTheStateHandler, Returns) {
  const TCloseCase& C = GetParam();
  test::LoadMediaLibraries();
  setenv("SDL_RENDER_DRIVER", "software", 1);
  std::atomic<int> LStops{0}, LStopsAtReturn{-1};
  std::unique_ptr<TFFBasePlayer> LPlayer;
  std::function<bool()> LOpen;
  std::function<void()> LClose;
  if (C.Window) {
    auto P = std::make_unique<TZIZuraer>();
    LOpen = [P = P.get()] { return P->Open(test::ShortClip(), 0, false); };
    LClose = [&C, P = P.get()] { C.Notify ? P->NotifyHostClosing() : P->Stop(true); };
    LPlayer = std::move(P);
  } else {
    auto P = std::make_unique<TFXPlayer>();
    LOpen = [P = P.get()] { return P->Open(test::ShortClip()); };
    LClose = [P = P.get()] { P->Stop(true); };
    LPlayer = std::move(P);
  }
  TFFBasePlayer& P = *LPlayer;
  P.SetAudioDriver("dummy");
  P.SetVideoDriver("dummy");
  P.SetTriggerEventInMainThread(C.MainThread);
  P.OnState = [&](TObject*, TPlayState AState) {
    if (AState == psStop) ++LStops;
    if (AState != psEnd) return;
    LClose();
    LStopsAtReturn = LStops.load();
  };
  ASSERT_TRUE(LOpen()) << P.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return LStopsAtReturn >= 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(LStopsAtReturn, 1);
  P.Stop(true);
  EXPECT_EQ(LStops, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Events, CloseFromTheStateHandler,
    ::testing::Values(TCloseCase{"InMainThread", true, true, true}, TCloseCase{"InTheirThreads", true, true, false},
                      TCloseCase{"StopInMainThread", true, false, true},
                      TCloseCase{"StopInTheirThreads", true, false, false},
                      TCloseCase{"BitmapStopInMainThread", false, false, true},
                      TCloseCase{"BitmapStopInTheirThreads", false, false, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A host that plays the next file from its state handler when a playback
// ends: the open goes ahead, the first playback's psStop comes before the
// second's psPlay, and each has one.
struct TNextCase {
  const char* Name;
  bool Wait;        // Open, else TryOpen
  bool MainThread;  // TriggerEventInMainThread
};
void PrintTo(const TNextCase& C, std::ostream* AOut) { *AOut << C.Name; }

class NextFromTheStateHandler : public ::testing::TestWithParam<TNextCase> {};

TEST_P(NextFromTheStateHandler, Plays) {
  const TNextCase& C = GetParam();
  test::TTestPlayer T;
  T.Player.SetTriggerEventInMainThread(C.MainThread);
  std::atomic<bool> LOpened{false};
  T.Player.OnState = [&, LRecord = T.Player.OnState.Get()](TObject* ASender, TPlayState AState) {
    LRecord(ASender, AState);
    if (AState != psEnd || LOpened.exchange(true)) return;
    if (C.Wait)
      T.Player.Open(test::ShortClip());
    else
      T.Player.TryOpen(test::ShortClip());
  };
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psPlay, 2, std::chrono::seconds(30)));
  T.Player.Stop(true);
  ASSERT_TRUE(T.WaitForState(psStop, 2));
  const auto S = T.Rec.States();
  const auto LFirstStop = std::find(S.begin(), S.end(), psStop);
  const auto LSecondPlay = std::find(std::find(S.begin(), S.end(), psPlay) + 1, S.end(), psPlay);
  EXPECT_LT(LFirstStop, LSecondPlay);
  EXPECT_EQ(T.Rec.StateCount(psPlay), 2);
  EXPECT_EQ(T.Rec.StateCount(psStop), 2);
}

INSTANTIATE_TEST_SUITE_P(Opens, NextFromTheStateHandler,
                         ::testing::Values(TNextCase{"TryOpenInMainThread", false, true},
                                           TNextCase{"TryOpenInTheirThreads", false, false},
                                           TNextCase{"OpenInMainThread", true, true},
                                           TNextCase{"OpenInTheirThreads", true, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

std::string MissingFile() { return std::string(WODEX_BINARY_DIR) + "/no/such/file.mkv"; }

// A window player that its host closes from the handler of its open's outcome
// (OnFileOpen of a file that opened, OnOpenFailed of one that did not), in the
// main thread or in the player's threads: the close returns at once, with the
// open closed, and an open closed before it played raises no state.
struct TOutcomeCase {
  const char* Name;
  bool Opens;       // the file opens: closed from OnFileOpen, else from OnOpenFailed
  bool Wait;        // Open, else TryOpen
  bool MainThread;  // TriggerEventInMainThread
};
void PrintTo(const TOutcomeCase& C, std::ostream* AOut) { *AOut << C.Name; }

class CloseFromTheOutcomeHandler : public ::testing::TestWithParam<TOutcomeCase> {};

TEST_P(CloseFromTheOutcomeHandler, ReturnsWithTheOpenClosed) {
  const TOutcomeCase& C = GetParam();
  test::LoadMediaLibraries();
  setenv("SDL_RENDER_DRIVER", "software", 1);
  TZIZuraer P;
  P.SetAudioDriver("dummy");
  P.SetVideoDriver("dummy");
  P.SetTriggerEventInMainThread(C.MainThread);
  std::atomic<bool> LClosed{false}, LOpenAfter{true};
  std::atomic<double> LTook{-1.0};
  std::atomic<int> LStates{0};
  const auto LClose = [&] {
    const auto LStart = test::TWallClock::now();
    P.NotifyHostClosing();
    LTook = test::Seconds(test::TWallClock::now() - LStart);
    LOpenAfter = P.VideoState() != nullptr;
    LClosed = true;
  };
  P.OnState = [&](TObject*, TPlayState) { ++LStates; };
  if (C.Opens)
    P.OnFileOpen = [&](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) { LClose(); };
  else
    P.OnOpenFailed = [&](TObject*) { LClose(); };
  const std::string LFile = C.Opens ? test::ShortClip() : MissingFile();
  if (C.Wait)
    EXPECT_EQ(P.Open(LFile, 0), C.Opens) << P.LastErrMsg();
  else
    P.TryOpen(LFile, 0);
  ASSERT_TRUE(WaitUntil([&] { return LClosed.load(); }, std::chrono::seconds(30)));
  EXPECT_LT(LTook, 5.0);
  EXPECT_FALSE(LOpenAfter);
  EXPECT_EQ(P.PlayState(), psStop);
  EXPECT_EQ(LStates, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseFromTheOutcomeHandler,
    ::testing::Values(TOutcomeCase{"FileOpenOfTryOpenInMainThread", true, false, true},
                      TOutcomeCase{"FileOpenOfTryOpenInTheirThreads", true, false, false},
                      TOutcomeCase{"FileOpenOfOpenInMainThread", true, true, true},
                      TOutcomeCase{"FileOpenOfOpenInTheirThreads", true, true, false},
                      TOutcomeCase{"OpenFailedOfTryOpenInMainThread", false, false, true},
                      TOutcomeCase{"OpenFailedOfTryOpenInTheirThreads", false, false, false},
                      TOutcomeCase{"OpenFailedOfOpenInMainThread", false, true, true},
                      TOutcomeCase{"OpenFailedOfOpenInTheirThreads", false, true, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A list that skips a file it cannot open: the handler of OnOpenFailed opens
// the next file, which plays, and the failed open's error stays.
class NextFromTheFailureHandler : public ::testing::TestWithParam<TNextCase> {};

TEST_P(NextFromTheFailureHandler, Plays) {
  const TNextCase& C = GetParam();
  test::TTestPlayer T;
  T.Player.SetTriggerEventInMainThread(C.MainThread);
  std::atomic<int> LNext{-1};
  T.Player.OnOpenFailed = [&](TObject*) {
    if (LNext < 0) LNext = T.Player.Open(test::ShortClip()) ? 1 : 0;
  };
  if (C.Wait)
    EXPECT_FALSE(T.Player.Open(MissingFile()));
  else
    T.Player.TryOpen(MissingFile());
  ASSERT_TRUE(WaitUntil([&] { return LNext >= 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(LNext, 1) << T.Player.LastErrMsg();
  EXPECT_TRUE(T.WaitForState(psPlay));
  EXPECT_NE(T.Player.LastErrMsg().find("No such file or directory"), std::string::npos) << T.Player.LastErrMsg();
}

INSTANTIATE_TEST_SUITE_P(Opens, NextFromTheFailureHandler,
                         ::testing::Values(TNextCase{"AfterTryOpenInMainThread", false, true},
                                           TNextCase{"AfterTryOpenInTheirThreads", false, false},
                                           TNextCase{"AfterOpenInMainThread", true, true},
                                           TNextCase{"AfterOpenInTheirThreads", true, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace wodex
