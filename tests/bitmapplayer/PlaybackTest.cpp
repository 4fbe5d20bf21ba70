// Playing through the bitmap player: pictures against their times and the
// audio, seeking, the states of a run and the repeat rules.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <thread>

#include "bitmapplayer/PlayerHarness.h"
#include "common/LogLines.h"
#include "platform/MainThread.h"

namespace wodex {
namespace {

using test::TPlayRecorder;
using test::TTestPlayer;
using test::TWallClock;
using test::WaitUntil;

constexpr int64_t CFrame = 40000;  // 25 fps

// Pictures carry their frame number: each shown picture's number belongs to
// its time.
void ExpectCodesMatchTimes(const std::vector<TPlayRecorder::TShown>& AShown) {
  for (const auto& S : AShown) ASSERT_EQ(S.Code, (S.PTS + CFrame / 2) / CFrame) << "picture at " << S.PTS;
}

// The frame numbers shown, with their generation, for failure messages.
std::string ShownText(const std::vector<TPlayRecorder::TShown>& AShown) {
  std::string LText = "shown:";
  for (const auto& S : AShown) LText += " " + std::to_string(S.Code) + (S.Generation ? "'" : "");
  return LText;
}

// The moment the picture of media time AMedia was (or would have been) shown.
double ShownAt(const std::vector<TPlayRecorder::TShown>& AShown, int64_t AMedia, TWallClock::time_point AOrigin) {
  const auto LBest = std::min_element(AShown.begin(), AShown.end(), [&](const auto& A, const auto& B) {
    return std::llabs(A.PTS - AMedia) < std::llabs(B.PTS - AMedia);
  });
  return test::Seconds(LBest->At - AOrigin) - (LBest->PTS - AMedia) / 1e6;
}

TEST(Playback, PicturesFollowTheirTimesAndTheAudio) {
  const std::string LClip = test::CodedClip(11);
  TTestPlayer T;
  T.Player.SetAudioHook(true);
  ASSERT_TRUE(T.Player.Open(LClip)) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd, 1, std::chrono::seconds(30)));

  const auto LShown = T.Rec.Shown();
  ASSERT_GT(LShown.size(), 100u);
  ExpectCodesMatchTimes(LShown);

  // Each whole second's picture against its click. A loaded machine may hold
  // up a single picture, so most seconds, and their median, must be within
  // the bound; broken synchronisation misses it on every second.
  const auto LOrigin = LShown.front().At;
  std::vector<double> LOffsets;
  for (const auto& C : T.Rec.Clicks()) {
    const int64_t LSecond = (C.PTS + 500000) / 1000000;
    if (LSecond < 1 || LSecond > 10) continue;
    ASSERT_NEAR(double(C.PTS), double(LSecond) * 1e6, 30000.0);
    LOffsets.push_back(std::fabs(ShownAt(LShown, LSecond * 1000000, LOrigin) - test::Seconds(C.At - LOrigin)));
  }
  ASSERT_EQ(LOffsets.size(), 10u);
  std::sort(LOffsets.begin(), LOffsets.end());
  EXPECT_LT(LOffsets[5], 0.100);
  EXPECT_LT(LOffsets[7], 0.100) << "the worst three: " << LOffsets[7] << " " << LOffsets[8] << " " << LOffsets[9];

  // Positions advance with the wall clock.
  std::vector<std::pair<double, double>> LPoints;
  for (const auto& P : T.Rec.Positions())
    if (P.PTS >= 1000000 && P.PTS <= 10000000) LPoints.push_back({test::Seconds(P.At - LOrigin), P.PTS / 1e6});
  ASSERT_GT(LPoints.size(), 20u);
  double SX = 0, SY = 0, SXX = 0, SXY = 0;
  for (const auto& [X, Y] : LPoints) {
    SX += X;
    SY += Y;
    SXX += X * X;
    SXY += X * Y;
  }
  const double N = double(LPoints.size());
  EXPECT_NEAR((N * SXY - SX * SY) / (N * SXX - SX * SX), 1.0, 0.05);
}

struct TSeekCase {
  const char* Name;
  int64_t From;   // where the player stands before the seek
  bool Paused;
  int64_t Target;
  int Expected;  // the first picture shown: the key frame at or before the target
  bool Transport = false;  // the clip in a transport stream
};
void PrintTo(const TSeekCase& C, std::ostream* AOut) { *AOut << C.Name; }


class PlaybackSeek : public ::testing::TestWithParam<TSeekCase> {};

TEST_P(PlaybackSeek, FirstPictureAfterTheSeek) {
  const TSeekCase& C = GetParam();
  TTestPlayer T;
  // A loaded machine must not drop the landing picture as late.
  T.Player.Setframedrop(0);
  ASSERT_TRUE(T.Player.Open(C.Transport ? test::CodedTransportClip(6) : test::CodedClip(6), C.Paused))
      << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > 0; }));
  if (C.From > 0) {
    T.Player.Seek(C.From, TSeekFlags(), true);
    ASSERT_TRUE(WaitUntil([&] {
      const auto S = T.Rec.Shown();
      return !S.empty() && S.back().PTS >= C.From - 1000000;
    })) << ShownText(T.Rec.Shown());
  }
  // Pictures of the old position may still be shown while the seek goes on;
  // the first of the new position breaks their run.
  T.Rec.Generation = 1;
  T.Player.Seek(C.Target, TSeekFlags(), true);
  const auto LFirstNew = [&](const std::vector<TPlayRecorder::TShown>& S) {
    for (size_t I = 1; I < S.size(); ++I)
      if (S[I].Generation == 1 && std::abs(S[I].Code - S[I - 1].Code) > 10) return int(I);
    return -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return LFirstNew(T.Rec.Shown()) >= 0; })) << ShownText(T.Rec.Shown());
  const auto LShown = T.Rec.Shown();
  EXPECT_EQ(LShown[size_t(LFirstNew(LShown))].Code, C.Expected);
  EXPECT_EQ(T.Player.Paused(), C.Paused);
  ExpectCodesMatchTimes(LShown);
  // A paused player stands, and reports, at the picture on show.
  if (C.Paused) {
    const int64_t LOnShow = LShown.back().PTS;
    const auto LReported = [&] {
      const auto P = T.Rec.Positions();
      return P.empty() ? int64_t(-1) : P.back().PTS;
    };
    EXPECT_TRUE(WaitUntil([&] { return std::llabs(T.Player.CurrentPTS() - LOnShow) <= 1000; }))
        << "position " << T.Player.CurrentPTS() << " with the picture of " << LOnShow << " on show";
    EXPECT_TRUE(WaitUntil([&] { return std::llabs(LReported() - LOnShow) <= 1000; }))
        << "reported " << LReported() << " with the picture of " << LOnShow << " on show";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaybackSeek,
    ::testing::Values(TSeekCase{"KeyForward", 0, false, 2000000, 50}, TSeekCase{"BetweenKeysForward", 0, false, 3480000, 75},
                      TSeekCase{"KeyBack", 4000000, false, 1000000, 25},
                      TSeekCase{"BetweenKeysBack", 4000000, false, 2520000, 50},
                      TSeekCase{"PausedForward", 0, true, 4200000, 100}, TSeekCase{"PausedBack", 3000000, true, 1960000, 25},
                      TSeekCase{"ToTheStart", 3000000, false, 0, 0},
                      TSeekCase{"ToTheStartTransport", 3000000, false, 0, 0, true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// No position comes before the start of the media: not the first one of an
// open, nor the first after a seek back to the start, whichever clock gives
// it.
struct TStartCase {
  const char* Name;
  std::string (*Clip)();
  bool UseAudioPosition;
};
void PrintTo(const TStartCase& C, std::ostream* AOut) { *AOut << C.Name; }

class PlaybackPosition : public ::testing::TestWithParam<TStartCase> {};

TEST_P(PlaybackPosition, NeverBeforeTheStart) {
  const TStartCase& C = GetParam();
  TTestPlayer T;
  T.Player.SetPositionInterval(0);
  T.Player.SetUseAudioPosition(C.UseAudioPosition);
  std::atomic<int64_t> LLeast{INT64_MAX};
  // CurrentPTS() reads -1 until the first position.
  const auto LNote = [&](int64_t APTS) {
    for (int64_t L = LLeast; APTS != -1 && APTS < L && !LLeast.compare_exchange_weak(L, APTS);) {
    }
  };
  T.Player.OnPosition = [&](TObject*, int64_t APTS) { LNote(APTS); };
  ASSERT_TRUE(T.Player.Open(C.Clip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] {
    LNote(T.Player.CurrentPTS());
    return T.Player.CurrentPTS() > 500000;
  }, std::chrono::seconds(20)));
  T.Player.Seek(int64_t(0), TSeekFlags(), true);
  ASSERT_TRUE(WaitUntil([&] {
    LNote(T.Player.CurrentPTS());
    return T.Player.CurrentPTS() > 300000;
  }, std::chrono::seconds(20)));
  T.Player.Stop(true);
  EXPECT_GE(LLeast, 0);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlaybackPosition,
                         ::testing::Values(TStartCase{"VideoAndAudio", test::ShortClip, false},
                                           TStartCase{"VideoAndAudioByTheSound", test::ShortClip, true},
                                           TStartCase{"AudioOnly", test::TwoAudioClip, false},
                                           TStartCase{"BFrames", [] { return test::CodedClip(3); }, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(PlaybackStates, PlayFirstAndOneStopAtTheEnd) {
  TTestPlayer T;
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd));
  T.Player.Stop(true);
  ASSERT_TRUE(T.WaitForState(psStop));
  // Nothing more arrives later.
  WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  const auto S = T.Rec.States();
  ASSERT_FALSE(S.empty());
  EXPECT_EQ(S.front(), psPlay);
  EXPECT_EQ(S.back(), psStop);
  EXPECT_EQ(T.Rec.StateCount(psStop), 1);
  EXPECT_EQ(T.Rec.StateCount(psEnd), 1);
}

TEST(PlaybackStates, AnExceptionInTheEventLoopEndsWithOneStop) {
  TTestPlayer T;
  T.Rec.ThrowAt = 5;
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psStop));
  EXPECT_TRUE(WaitUntil([&] { return T.Player.VideoState() == nullptr; }));
  WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  const auto S = T.Rec.States();
  EXPECT_EQ(S.front(), psPlay);
  EXPECT_EQ(T.Rec.StateCount(psStop), 1);
  // The player opens again afterwards.
  T.Rec.ThrowAt = -1;
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  EXPECT_TRUE(WaitUntil([&] { return T.Rec.StateCount(psPlay) == 2; }));
}

struct TRepeatCase {
  const char* Name;
  TRepeatType Repeat;
  bool Transport = false;  // the clip in a transport stream
};
void PrintTo(const TRepeatCase& C, std::ostream* AOut) { *AOut << C.Name; }


class PlaybackRepeat : public ::testing::TestWithParam<TRepeatCase> {};

TEST_P(PlaybackRepeat, AtTheEnd) {
  const TRepeatCase& C = GetParam();
  TTestPlayer T;
  T.Player.SetRepeatType(C.Repeat);
  T.Player.SetUseAudioPosition(C.Repeat == rtPause);
  ASSERT_TRUE(T.Player.Open(C.Transport ? test::CodedTransportClip(2) : test::CodedClip(2))) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd));
  const size_t LAtEnd = T.Rec.ShownCount();
  switch (C.Repeat) {
    case rtLoop:
      // Plays again from the start, to a second end.
      ASSERT_TRUE(T.WaitForState(psEnd, 2));
      EXPECT_EQ(T.Rec.Shown()[LAtEnd].Code, 0);
      EXPECT_EQ(T.Rec.StateCount(psPause), 0);
      break;
    case rtRewind:
      // Pauses, and stands at the start showing the first picture.
      ASSERT_TRUE(T.WaitForState(psPause));
      ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > LAtEnd; }));
      EXPECT_EQ(T.Rec.Shown().back().Code, 0);
      EXPECT_TRUE(T.Player.Paused());
      break;
    case rtPause: {
      // Pauses at the end and stands at the last picture, also after a repaint
      // shows it again (the audio clock stands where the sound stopped).
      ASSERT_TRUE(T.WaitForState(psPause));
      T.Player.Repaint();
      ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > LAtEnd; }));
      const auto LShown = T.Rec.Shown();
      EXPECT_EQ(LShown.back().Code, 49);
      EXPECT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() == LShown.back().PTS; }))
          << "position " << T.Player.CurrentPTS();
      break;
    }
    default:
      // Stays at the end.
      WaitUntil([] { return false; }, std::chrono::milliseconds(500));
      EXPECT_EQ(T.Rec.ShownCount(), LAtEnd);
      EXPECT_EQ(T.Rec.Shown().back().Code, 49);
      EXPECT_EQ(T.Rec.StateCount(psStop), 0);
      // The clock runs on; the position stops at the duration.
      ASSERT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() >= T.Player.VideoState()->FileDuration; }));
      EXPECT_EQ(T.Player.CurrentPTS(), T.Player.VideoState()->FileDuration);
      break;
  }
  EXPECT_EQ(T.Rec.States().front(), psPlay);
}

INSTANTIATE_TEST_SUITE_P(Table, PlaybackRepeat,
                         ::testing::Values(TRepeatCase{"Loop", rtLoop}, TRepeatCase{"Rewind", rtRewind},
                                           TRepeatCase{"Pause", rtPause},
                                           TRepeatCase{"None", rtNone}, TRepeatCase{"LoopTransport", rtLoop, true},
                                           TRepeatCase{"RewindTransport", rtRewind, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Paused while the sound goes on after the last picture, the position from
// the audio stays with the sound rather than going back to the picture.
TEST(PlaybackStates, PausedAfterTheLastPictureStaysWithTheSound) {
  const std::string LClip =
      test::Fixture("play_sound_outlasts_video.mkv",
                    {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset", "veryfast",
                     "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
  TTestPlayer T;
  T.Player.SetUseAudioPosition(true);
  ASSERT_TRUE(T.Player.Open(LClip)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() >= 2000000; }, std::chrono::seconds(30)))
      << "position " << T.Player.CurrentPTS();
  T.Player.Pause();
  const size_t LShown = T.Rec.ShownCount();
  T.Player.Repaint();
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > LShown; }));
  // The refresh that showed it has reported the position once the data lock is free.
  ASSERT_TRUE(WaitUntil([&] {
    if (!T.Player.LockData(0)) return false;
    T.Player.UnlockData();
    return true;
  }));
  EXPECT_LT(T.Rec.Shown().back().PTS, 1000000);
  EXPECT_GT(T.Player.CurrentPTS(), 1500000);
}

// Paused while playing, the position is the picture on show, with no other
// request to the player after the pause.
TEST(PlaybackStates, PausedWhilePlayingStandsAtThePictureOnShow) {
  TTestPlayer T;
  ASSERT_TRUE(T.Player.Open(test::CodedClip(6))) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() >= 1000000; }, std::chrono::seconds(30)))
      << "position " << T.Player.CurrentPTS();
  T.Player.Pause();
  int64_t LOnShow = -1;
  T.Player.CurrentFrame(LOnShow);
  ASSERT_GE(LOnShow, 0);
  EXPECT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() == LOnShow; }))
      << "position " << T.Player.CurrentPTS() << " with the picture of " << LOnShow << " on show";
}

TEST(PlaybackStates, PlayTimeWithStopEndsThere) {
  TTestPlayer T;
  T.Player.Setframedrop(0);  // the last picture shown is judged
  T.Player.SetPlayTime(1000000);
  T.Player.SetRepeatType(rtStop);
  ASSERT_TRUE(T.Player.Open(test::CodedClip(2))) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psStop));
  const auto LShown = T.Rec.Shown();
  ASSERT_FALSE(LShown.empty());
  EXPECT_GE(LShown.back().PTS, 1000000 - 2 * CFrame);
  EXPECT_LE(LShown.back().PTS, 1000000 + 3 * CFrame);
  EXPECT_EQ(T.Rec.StateCount(psEnd), 0);
  // The per-file settings went with the stop.
  EXPECT_EQ(T.Player.PlayTime(), AV_NOPTS_VALUE);
  EXPECT_EQ(T.Player.RepeatType(), rtNone);
}

struct TFlushCase {
  const char* Name;
  std::string (*Clip)();
};
void PrintTo(const TFlushCase& C, std::ostream* AOut) { *AOut << C.Name; }

class PlaybackFlush : public ::testing::TestWithParam<TFlushCase> {};

// A flush once the input has been read to its end: the end is reached again
// and reported once.
TEST_P(PlaybackFlush, AfterTheInputIsReadTheEndComesOnce) {
  TTestPlayer T;
  ASSERT_TRUE(T.Player.Open(GetParam().Clip())) << T.Player.LastErrMsg();
  const auto LState = T.Player.VideoState();
  ASSERT_TRUE(LState);
  ASSERT_TRUE(WaitUntil([&] { return LState->eof != 0; }));
  ASSERT_EQ(T.Rec.StateCount(psEnd), 0) << "the clip ended before the flush";
  T.Player.FlushQueue();
  ASSERT_TRUE(T.WaitForState(psEnd));
  WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(T.Rec.StateCount(psEnd), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaybackFlush,
    ::testing::Values(TFlushCase{"VideoAndAudio", [] { return test::CodedClip(2); }},
                      TFlushCase{"AudioOnly",
                                 [] {
                                   return test::Fixture("flush_sine.wav", {"-f", "lavfi", "-i",
                                                                           "sine=frequency=440:duration=2"});
                                 }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A finite input of the device library (a lavfi graph) is no capture device:
// it reaches its end like a file. It cannot seek, so the loop cannot take it
// back to the start: the open ends as at the end with rtStop, and LastErrMsg
// says why.
TEST(PlaybackStates, AFiniteInputThatCannotSeekEndsInsteadOfLooping) {
  TTestPlayer T;
  TLogLines LLog;
  ZEDavavi()->SetLogLevel(llWarning);
  T.Player.SetForceFormat("lavfi");
  T.Player.SetRepeatType(rtLoop);
  const std::string LGraph = "testsrc2=size=160x120:rate=25:duration=1[out0];sine=duration=1[out1]";
  ASSERT_TRUE(T.Player.Open(LGraph)) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psStop));
  EXPECT_EQ(T.Rec.States(), (std::vector<TPlayState>{psPlay, psEnd, psStop}));
  EXPECT_EQ(T.Player.LastErrMsg(), LGraph + ": error while seeking: the input cannot go back to its start to loop");
  EXPECT_EQ(LLog.Count("error while seeking"), 1) << LLog.All();
}

// Two seconds of h264 pictures in Matroska cut a little after the start of its
// first cluster: the header opens, but no picture can be decoded.
std::string TruncatedClip() {
  const std::string LFull = test::Fixture(
      "truncated_source.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const std::string LCut = std::string(WODEX_FIXTURE_DIR) + "/truncated_cut.mkv";
  std::ifstream LIn(LFull, std::ios::binary);
  const std::string LBytes((std::istreambuf_iterator<char>(LIn)), std::istreambuf_iterator<char>());
  const size_t LCluster = LBytes.find("\x1F\x43\xB6\x75");
  if (LCluster == std::string::npos) return std::string();
  std::ofstream(LCut, std::ios::binary).write(LBytes.data(), std::streamsize(LCluster + 64));
  return LCut;
}

// A file that opens but from which nothing can be decoded ends as a failed
// open does: LastErrMsg and OnOpenFailed, then the stop; not as a played file.
TEST(PlaybackStates, NothingDecodableFailsLikeAnOpen) {
  const std::string LClip = TruncatedClip();
  ASSERT_FALSE(LClip.empty());
  TTestPlayer T;
  T.Player.SetRepeatType(rtLoop);
  ASSERT_TRUE(T.Player.Open(LClip)) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psStop));
  EXPECT_EQ(T.Rec.OpenFailed, 1);
  EXPECT_EQ(T.Player.LastErrMsg(), LClip + ": no picture or sample could be decoded");
  EXPECT_EQ(T.Rec.States(), (std::vector<TPlayState>{psPlay, psStop}));
  EXPECT_EQ(T.Player.PlayState(), psStop);
}

// The end of a sound played out while a waiting Open is still starting the
// open (held up by a slow OnFileOpen, which returns once the sound has played
// out and the read thread had its time to see it) comes after psPlay, and
// PlayState() is the state of the last event.
TEST(PlaybackStates, EndOfASoundPlayedOutBeforePlayComesAfterIt) {
  const std::string LClip =
      test::Fixture("order_tiny.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.02"});
  TTestPlayer T;
  T.Player.OnFileOpen = [&T](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) {
    const auto LState = T.Player.VideoState();
    ASSERT_TRUE(LState);
    EXPECT_TRUE(WaitUntil([&] {
      return LState->eof && LState->auddec.finished == LState->audioq.serial &&
             frame_queue_nb_remaining(&LState->sampq) == 0;
    }));
    WaitUntil([&] { return LState->EndEventDone != 0; }, std::chrono::milliseconds(300));
  };
  ASSERT_TRUE(T.Player.Open(LClip)) << T.Player.LastErrMsg();
  ASSERT_TRUE(T.WaitForState(psEnd));
  WaitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(T.Rec.States(), (std::vector<TPlayState>{psPlay, psEnd}));
  EXPECT_EQ(T.Player.PlayState(), psEnd);
}

// The audio hook serves the open from its first sample, also while the opening
// thread is still busy: a main-thread call, queued while the input is probed,
// holds that thread until the hook has run.
TEST(PlaybackHooks, AudioHookSeesEverySampleWhileTheOpenerIsBusy) {
  const std::string LClip = test::Fixture(
      "play_hook_sine.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le"});
  // The hook runs until the player is freed: what it uses outlives the player.
  std::mutex LLock;
  std::condition_variable LSignal;
  bool LQueued = false;
  std::atomic<bool> LHeldRan{false};
  // The player hands over calls too (OnBeforeFindStreamInfo itself): only the
  // holder's own call counts as queued.
  static thread_local bool GInHolder = false;
  TTestPlayer T;
  T.Player.SetAudioHook(true);
  auto LHook = T.Player.OnAudioHook.Get();
  T.Player.OnAudioHook = [&, LHook](TObject* S, int64_t APTS, uint8_t* A, int32_t ASize, int32_t ARate,
                                    int32_t AChannels) {
    LHook(S, APTS, A, ASize, ARate, AChannels);
    std::lock_guard<std::mutex> LGuard(LLock);
    LSignal.notify_all();
  };
  SetWakeMainThread([&] {
    if (!GInHolder) return;
    std::lock_guard<std::mutex> LGuard(LLock);
    LQueued = true;
    LSignal.notify_all();
  });
  bool LHeldHeard = false;
  std::thread LHolder;
  T.Player.OnBeforeFindStreamInfo = [&](TObject*, AVFormatContext*) {
    LHolder = std::thread([&] {
      GInHolder = true;
      MainThreadCall([&] {
        std::unique_lock<std::mutex> LWait(LLock);
        LHeldHeard = LSignal.wait_for(LWait, std::chrono::seconds(5), [&] { return T.Rec.SampleCount() > 0; });
        LHeldRan = true;
      });
    });
    // Once the holder's call is queued, this hand-over's pump runs it next.
    std::unique_lock<std::mutex> LWait(LLock);
    LSignal.wait_for(LWait, std::chrono::seconds(5), [&] { return LQueued; });
  };
  const bool LOpened = T.Player.Open(LClip);
  const bool LHeldDuringOpen = LHeldRan;
  // The holder waits for the main thread: it is joined once its call has run
  // (during the open, unless that went wrong).
  EXPECT_TRUE(WaitUntil([&] { return !LHolder.joinable() || LHeldRan.load(); }));
  SetWakeMainThread(nullptr);
  if (LHolder.joinable()) LHolder.join();
  ASSERT_TRUE(LOpened) << T.Player.LastErrMsg();
  ASSERT_TRUE(LQueued);
  EXPECT_TRUE(LHeldDuringOpen);
  EXPECT_TRUE(LHeldHeard);
  ASSERT_TRUE(T.WaitForState(psEnd));
  EXPECT_EQ(T.Rec.SampleCount(), 48000u);
}

}  // namespace
}  // namespace wodex
