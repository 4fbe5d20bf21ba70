#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "common/PlayerTestSupport.h"

namespace wodex {
namespace {

using test::TTestPlayer;

class ClockTest : public testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    packet_queue_init(&Q);
    init_clock(&C, &Q.serial);
  }
  TPacketQueue Q;
  TClock C;
};

TEST_F(ClockTest, NewClockIsUnsetAndFollowsItsQueueSerial) {
  EXPECT_TRUE(std::isnan(get_clock(&C)));
  set_clock(&C, 5.0, Q.serial);
  EXPECT_NEAR(get_clock(&C), 5.0, 0.01);
  Q.serial = Q.serial + 1;  // a seek moved the queue on
  EXPECT_TRUE(std::isnan(get_clock(&C)));
  EXPECT_NEAR(get_clock(&C, false), 5.0, 0.01);  // position reports read it anyway
}

// Readings are judged against the moments taken around them, so that a thread
// held up between two calls still reads exactly what its clock says.
TEST_F(ClockTest, RunsAtItsSpeedAndStandsWhilePaused) {
  const double LNow = ClockNow();
  set_clock_at(&C, 10.0, 0, LNow - 1.0);
  {
    std::lock_guard<std::mutex> LLock(C.lock);
    C.speed = 2.0;
  }
  // Set at 10 one second ago, running at twice the speed.
  const auto LAt = [&](double AMoment) { return 10.0 + 2.0 * (AMoment - LNow + 1.0); };
  const double LRead = get_clock(&C);
  const double LReadBy = ClockNow();
  EXPECT_GE(LRead, 12.0 - 1e-9);
  EXPECT_LE(LRead, LAt(LReadBy) + 1e-9);
  C.SetPaused(1);
  EXPECT_EQ(get_clock(&C), 10.0);
  // A new speed keeps the value the clock has when it changes.
  C.SetPaused(0);
  const double LChangeFrom = ClockNow();
  set_clock_speed(&C, 1.0);
  const double LKept = get_clock(&C);
  const double LKeptBy = ClockNow();
  EXPECT_GE(LKept, LAt(LChangeFrom) - 1e-9);
  EXPECT_LE(LKept, LAt(LKeptBy) + 1e-9);
}

TEST_F(ClockTest, SyncToSlaveOnlyWhenUnsetOrFarApart) {
  struct {
    double Clock;  // NaN: unset
    double Slave;
    double Want;
  } const LCases[] = {
      {5.0, 16.0, 16.0},  // more than 10 s apart
      {5.0, 14.0, 5.0},   // close enough: left
      {NAN, 3.0, 3.0},    // unset: takes the slave's
      {5.0, NAN, 5.0},    // the slave unset: left
  };
  for (const auto& T : LCases) {
    TClock LClock, LSlave;
    init_clock(&LClock, nullptr);
    init_clock(&LSlave, nullptr);
    LClock.SetPaused(1);
    LSlave.SetPaused(1);
    set_clock(&LClock, T.Clock, 0);
    set_clock(&LSlave, T.Slave, 7);
    sync_clock_to_slave(&LClock, &LSlave);
    if (std::isnan(T.Want))
      EXPECT_TRUE(std::isnan(get_clock(&LClock)));
    else
      EXPECT_EQ(get_clock(&LClock), T.Want) << T.Clock << " <- " << T.Slave;
  }
}

// Writers set, speed up and pause a clock while readers read it and sync a
// second clock to it; every reading is a value some writer set, never a mix.
TEST_F(ClockTest, ConcurrentWritersAndReaders) {
  TClock LSlave;
  init_clock(&LSlave, nullptr);
  C.SetPaused(1);
  std::atomic<bool> LStop{false};
  std::atomic<int> LBad{0};
  std::atomic<int> LReads{0};
  std::vector<std::thread> LThreads;
  for (int W = 0; W < 3; ++W)
    LThreads.emplace_back([&, W] {
      for (int I = 0; !LStop; ++I) {
        set_clock(&C, W * 1000 + I % 1000, Q.serial);  // whole numbers only
        if (I % 7 == 0) set_clock_speed(&C, 1.0 + (I % 3) * 0.5);
      }
    });
  for (int R = 0; R < 3; ++R)
    LThreads.emplace_back([&] {
      while (!LStop) {
        const double V = get_clock(&C);
        if (!std::isnan(V) && V != std::floor(V)) ++LBad;  // paused: exactly what was set
        sync_clock_to_slave(&LSlave, &C);
        ++LReads;
      }
    });
  EXPECT_TRUE(test::WaitUntil([&] { return LReads > 100000; }, std::chrono::seconds(30)));
  LStop = true;
  for (auto& T : LThreads) T.join();
  EXPECT_EQ(LBad, 0);
}

// ---- synchronisation ----

class SyncTest : public testing::Test {
 protected:
  void SetUp() override { is = Player.Open(); }
  void Streams(bool AVideo, bool AAudio) { test::SetStreams(is.get(), AVideo, AAudio); }
  // Paused clocks read exactly what they were set to.
  static void Set(TClock& AClock, double AValue, int32_t ASerial = 0) {
    AClock.SetPaused(1);
    set_clock(&AClock, AValue, ASerial);
  }

  TTestPlayer Player;
  std::shared_ptr<TVideoState> is;
};

TEST_F(SyncTest, MasterClockChoice) {
  struct {
    _Tav_sync_type Wanted;
    bool Video, Audio;
    _Tav_sync_type Want;
  } const LCases[] = {
      {AV_SYNC_AUDIO_MASTER, true, true, AV_SYNC_AUDIO_MASTER},
      {AV_SYNC_AUDIO_MASTER, true, false, AV_SYNC_VIDEO_MASTER},  // not the external clock
      {AV_SYNC_AUDIO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
      {AV_SYNC_VIDEO_MASTER, true, true, AV_SYNC_VIDEO_MASTER},
      {AV_SYNC_VIDEO_MASTER, false, true, AV_SYNC_AUDIO_MASTER},
      {AV_SYNC_VIDEO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
      {AV_SYNC_EXTERNAL_CLOCK, true, true, AV_SYNC_EXTERNAL_CLOCK},
  };
  for (const auto& T : LCases) {
    is->av_sync_type = T.Wanted;
    Streams(T.Video, T.Audio);
    EXPECT_EQ(get_master_sync_type(is.get()), T.Want) << int(T.Wanted) << T.Video << T.Audio;
  }
  // The choice holds for the open until the sync type is set again.
  Streams(true, true);
  Player.Setav_sync_type(stAudio);
  EXPECT_EQ(get_master_sync_type(is.get()), AV_SYNC_AUDIO_MASTER);
  is->audio_st = nullptr;
  EXPECT_EQ(get_master_sync_type(is.get()), AV_SYNC_AUDIO_MASTER);
  Player.Setav_sync_type(stAudio);
  EXPECT_EQ(get_master_sync_type(is.get()), AV_SYNC_VIDEO_MASTER);
}

TEST_F(SyncTest, TargetDelay) {
  struct {
    _Tav_sync_type Master;
    double Speed;  // of the external clock
    double Delay, Diff, Want;
  } const LCases[] = {
      {AV_SYNC_EXTERNAL_CLOCK, 2.0, 0.04, 0.05, 0.02},  // late picture at speed 2: shorter
      {AV_SYNC_EXTERNAL_CLOCK, 1.0, 0.04, 0.05, 0.08},  // doubled
      // In step, a picture lasts its duration at the speed; the distance from
      // the clock is judged in playing time too.
      {AV_SYNC_EXTERNAL_CLOCK, 2.0, 0.04, 0.0, 0.02},
      {AV_SYNC_EXTERNAL_CLOCK, 0.5, 0.04, 0.0, 0.08},
      {AV_SYNC_EXTERNAL_CLOCK, 0.5, 0.04, 0.05, 0.16},
      {AV_SYNC_EXTERNAL_CLOCK, 2.0, 0.04, -0.1, 0.0},
      {AV_SYNC_AUDIO_MASTER, 1.0, 0.04, 0.05, 0.08},
      {AV_SYNC_AUDIO_MASTER, 1.0, 0.2, 0.15, 0.35},
      {AV_SYNC_AUDIO_MASTER, 1.0, 0.04, -0.5, 0.0},
      {AV_SYNC_AUDIO_MASTER, 1.0, 0.04, -0.02, 0.04},  // within the threshold
      {AV_SYNC_AUDIO_MASTER, 1.0, 0.04, 4000.0, 0.04},  // beyond max_frame_duration
      {AV_SYNC_VIDEO_MASTER, 1.0, 0.04, 0.5, 0.04},
  };
  Streams(true, true);
  for (const auto& T : LCases) {
    is->av_sync_type = T.Master;
    is->av_sync_type_ok = 0;
    {
      std::lock_guard<std::mutex> LLock(is->extclk.lock);
      is->extclk.speed = T.Speed;
    }
    TClock& LMaster = T.Master == AV_SYNC_EXTERNAL_CLOCK ? is->extclk : is->audclk;
    Set(LMaster, 100.0);
    Set(is->vidclk, 100.0 + T.Diff);
    EXPECT_NEAR(compute_target_delay(T.Delay, is.get()), T.Want, 1e-9) << T.Delay << " " << T.Diff;
  }
}

TEST_F(SyncTest, ExternalClockSpeedFollowsTheQueues) {
  struct {
    double Speed;
    int32_t Video, Audio;  // packets queued
    double Want;
  } const LCases[] = {
      {1.0, 5, 5, 1.0}, {1.0, 1, 5, 0.999}, {0.9, 1, 5, 0.9},  {0.95, 5, 5, 0.951},
      {1.005, 5, 5, 1.004}, {1.0, 20, 20, 1.001}, {1.01, 20, 20, 1.01},
  };
  Streams(true, true);
  for (const auto& T : LCases) {
    set_clock_speed(&is->extclk, T.Speed);
    is->videoq.nb_packets = T.Video;
    is->audioq.nb_packets = T.Audio;
    check_external_clock_speed(is.get());
    EXPECT_NEAR(is->extclk.Speed(), T.Want, 1e-9) << T.Speed << " " << T.Video;
  }
  is->videoq.nb_packets = 0;
  is->audioq.nb_packets = 0;
}

TEST_F(SyncTest, AudioDriftCorrectionAfterTwentyMeasurements) {
  Streams(true, true);
  is->av_sync_type = AV_SYNC_VIDEO_MASTER;
  is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
  is->audio_diff_threshold = 0.01;
  is->audio_src.freq = 48000;
  Set(is->vidclk, 10.0);
  Set(is->audclk, 10.5);  // audio ahead: more samples wanted, at most 10 % more
  for (int I = 0; I < AUDIO_DIFF_AVG_NB; ++I) EXPECT_EQ(synchronize_audio(is.get(), 1024), 1024);
  EXPECT_EQ(synchronize_audio(is.get(), 1024), 1024 * 110 / 100);
  Set(is->audclk, 30.0);  // too far apart: no correction, measurements start again
  EXPECT_EQ(synchronize_audio(is.get(), 1024), 1024);
  EXPECT_EQ(is->audio_diff_avg_count, 0);
}

// On the external clock the audio follows without a dead band, by a share of
// the difference that does not depend on the speed, within 10 %; a difference
// that stays teaches it how fast the device runs, until the clocks part.
TEST_F(SyncTest, AudioFollowsTheExternalClockWithoutADeadBand) {
  const auto Measured = [&](double ASpeed, double ADiff) {
    Player.Close();
    Player.SetPlaybackSpeed(ASpeed);
    Player.Setav_sync_type(stExternal);
    is = Player.Open();
    Streams(true, true);
    is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
    is->audio_diff_threshold = 0.04;
    is->audio_src.freq = 48000;
    Set(is->extclk, 10.0);
    Set(is->audclk, 10.0 + ADiff);
    for (int I = 0; I < AUDIO_DIFF_AVG_NB; ++I) EXPECT_EQ(synchronize_audio(is.get(), 1024), 1024);
  };
  struct {
    double Speed, Diff;
    int32_t Low, High;  // the first correction lies within
  } const LCases[] = {
      {1.0, 0.002, 1025, 1040},  // ahead by far less than the threshold: more samples
      {1.0, -0.002, 1008, 1023},
      {0.5, 0.002, 1025, 1040},
      {2.0, -0.002, 1008, 1023},
      {1.0, 0.5, 1126, 1126},  // at most 10 %
      {2.0, -0.5, 921, 921},
  };
  for (const auto& T : LCases) {
    Measured(T.Speed, T.Diff);
    const int32_t LFirst = synchronize_audio(is.get(), 1024);
    EXPECT_GE(LFirst, T.Low) << T.Speed << " " << T.Diff;
    EXPECT_LE(LFirst, T.High) << T.Speed << " " << T.Diff;
  }

  Measured(1.0, 0.002);
  const int32_t LFirst = synchronize_audio(is.get(), 1024);
  int32_t LLast = LFirst;
  for (int I = 0; I < 400; ++I) {
    const int32_t LNext = synchronize_audio(is.get(), 1024);
    EXPECT_GE(LNext, LLast);
    EXPECT_LE(LNext, 1126);
    LLast = LNext;
  }
  EXPECT_GT(LLast, LFirst);
  Set(is->audclk, 30.0);  // too far apart: measured and learnt again
  EXPECT_EQ(synchronize_audio(is.get(), 1024), 1024);
  EXPECT_EQ(is->audio_drift_correction, 0.0);
  Set(is->audclk, 10.002);
  for (int I = 0; I < AUDIO_DIFF_AVG_NB; ++I) synchronize_audio(is.get(), 1024);
  EXPECT_EQ(synchronize_audio(is.get(), 1024), LFirst);
}

// The video master keeps its threshold.
TEST_F(SyncTest, AudioOnTheVideoClockKeepsItsThreshold) {
  Streams(true, true);
  is->av_sync_type = AV_SYNC_VIDEO_MASTER;
  is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
  is->audio_diff_threshold = 0.04;
  is->audio_src.freq = 48000;
  Set(is->vidclk, 10.0);
  Set(is->audclk, 10.03);
  for (int I = 0; I < 100; ++I) EXPECT_EQ(synchronize_audio(is.get(), 1024), 1024);
}

TEST(DisplayRect, SinglePrecisionAspect) {
  struct {
    int32_t ScrW, ScrH, PicW, PicH;
    AVRational Sar;
    float Force;
    SDL_Rect Want;
  } const LCases[] = {
      {640, 640, 1920, 1080, {1, 1}, 0.0f, {0, 141, 640, 358}},
      {640, 640, 1920, 1080, {1, 1}, 1.0f, {0, 0, 640, 640}},
      {640, 360, 720, 576, {16, 15}, 0.0f, {80, 0, 480, 360}},
      {100, 100, 1, 1000, {0, 1}, 0.0f, {50, 0, 1, 100}},  // never below 1
      {640, 360, 1, 1, {33554433, 1}, 0.0f, {0, 180, 640, 1}},  // damaged ratio: no int overflow
      {640, 360, 0, 0, {1, 1}, 0.0f, {140, 0, 360, 360}},       // no picture size: square
  };
  for (const auto& T : LCases) {
    SDL_Rect LRect{};
    calculate_display_rect(&LRect, 0, 0, T.ScrW, T.ScrH, T.PicW, T.PicH, T.Sar, T.Force);
    EXPECT_EQ(LRect.x, T.Want.x);
    EXPECT_EQ(LRect.y, T.Want.y);
    EXPECT_EQ(LRect.w, T.Want.w);
    EXPECT_EQ(LRect.h, T.Want.h);
  }
}

TEST(DefaultWindowSize, FollowsTheSampleAspect) {
  TTestPlayer LPlayer;
  LPlayer.set_default_window_size(720, 576, AVRational{16, 15});
  EXPECT_EQ(LPlayer.Fdefault_width, 768);
  EXPECT_EQ(LPlayer.Fdefault_height, 576);
}

TEST_F(SyncTest, PauseStopsEveryClockAndResumeKeepsTheVideoTime) {
  Streams(true, true);
  set_clock(&is->vidclk, 3.0, 0);
  set_clock(&is->extclk, 3.0, 0);
  Player.stream_toggle_pause(is.get());
  EXPECT_EQ(is->paused, 1);
  EXPECT_EQ(is->vidclk.Paused(), 1);
  EXPECT_EQ(is->audclk.Paused(), 1);
  EXPECT_EQ(is->extclk.Paused(), 1);
  const double LPausedAt = get_clock(&is->vidclk);
  Player.stream_toggle_pause(is.get());
  EXPECT_EQ(is->paused, 0);
  EXPECT_EQ(is->extclk.Paused(), 0);
  EXPECT_NEAR(get_clock(&is->vidclk), LPausedAt, 0.05);
}

// The decoding thread queues a picture as the video thread would.
void QueuePicture(TVideoState* is, double APts, int32_t ASerial) {
  TFFFrame& F = is->pictq.queue[size_t(is->pictq.windex.load())];
  F.pts = APts;
  F.duration = 0.04;
  F.serial = ASerial;
  frame_queue_push(&is->pictq);
}

// A seek was carried out, and the decoding thread queued two pictures of the
// new position after the refresh step had seen the seek flagged but before it
// looked at the queue: the first of them is shown, playing or paused.
TEST_F(SyncTest, FirstPictureOfANewPositionIsShown) {
  Streams(true, false);
  for (const bool LPaused : {false, true}) {
    is = Player.Open();
    Streams(true, false);
    is->videoq.serial = 1;
    QueuePicture(is.get(), 1.0, 1);
    double LRemaining = 1.0;
    ASSERT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Picture);
    is->force_refresh = 0;  // as after each refresh

    is->videoq.serial = 2;
    is->paused = LPaused;
    // The decoding thread marks a paused seek's picture as queued.
    is->seek_paused = LPaused ? 2 : 0;
    QueuePicture(is.get(), 2.0, 2);
    QueuePicture(is.get(), 2.04, 2);
    EXPECT_EQ(Player.PickDuePicture(is.get(), LRemaining, true), TTestPlayer::TDueDisplay::Picture) << LPaused;
    EXPECT_EQ(frame_queue_peek_last(&is->pictq)->pts, 2.0) << LPaused;
    EXPECT_EQ(is->seek_paused, 0) << LPaused;
    if (LPaused) {
      // It stays on show while paused.
      is->force_refresh = 0;
      EXPECT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Nothing);
      EXPECT_EQ(frame_queue_peek_last(&is->pictq)->pts, 2.0);
    }
  }
}

// After a picture is shown the refresh thread sleeps until the next one is
// due, not longer; pictures follow the external clock at its speed, and the
// video clock runs at that speed between them.
TEST_F(SyncTest, SleepsUntilTheNextPictureAtThePlayingSpeed) {
  for (double LSpeed : {1.0, 2.0}) {
    Player.Close();
    Player.SetPlaybackSpeed(LSpeed);
    Player.Setav_sync_type(stExternal);
    is = Player.Open();
    Streams(true, false);
    QueuePicture(is.get(), 0.0, 0);
    QueuePicture(is.get(), 0.04, 0);
    double LRemaining = 1.0;
    ASSERT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Picture);
    EXPECT_LE(LRemaining, 0.04 / LSpeed) << LSpeed;
    EXPECT_EQ(is->vidclk.Speed(), LSpeed);
  }
}

// A refresh that comes late shows the picture with the time it was due: the
// video clock says where the pictures are, not when the refresh got to them.
TEST_F(SyncTest, VideoClockTakesThePictureAtItsDueTime) {
  Streams(true, false);
  QueuePicture(is.get(), 0.0, 0);
  QueuePicture(is.get(), 0.04, 0);
  double LRemaining = 1.0;
  ASSERT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Picture);
  is->force_refresh = 0;
  const double LLateBy = 0.05;  // below the 0.1 s after which the timer starts again
  is->frame_timer = ClockNow() - 0.04 - LLateBy;
  const double LDue = is->frame_timer + 0.04;
  ASSERT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Picture);
  EXPECT_EQ(frame_queue_peek_last(&is->pictq)->pts, 0.04);
  EXPECT_EQ(double(is->frame_timer), LDue);
  EXPECT_EQ(is->vidclk.LastUpdated(), LDue);
}

// The first picture of a new position is shown at once; the pictures after it
// are timed from when it was due by the master clock, up to 0.1 s either way.
TEST_F(SyncTest, PicturesAfterANewPositionFollowTheMasterClock) {
  struct {
    double Speed;
    double Ahead;  // of the picture before the external clock, media time
    double Want;   // timer after the moment it was shown, playing time
  } const LCases[] = {
      {1.0, 0.03, 0.03}, {2.0, 0.03, 0.015}, {0.5, -0.02, -0.04}, {1.0, 0.5, 0.1}, {1.0, -0.5, -0.1},
  };
  for (const auto& T : LCases) {
    Player.Close();
    Player.SetPlaybackSpeed(T.Speed);
    Player.Setav_sync_type(stExternal);
    is = Player.Open();
    Streams(true, false);
    is->videoq.serial = 1;
    QueuePicture(is.get(), 5.0, 1);
    Set(is->extclk, 5.0 - T.Ahead, 0);
    double LRemaining = 1.0;
    const double LBefore = ClockNow();
    ASSERT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Picture);
    const double LAfter = ClockNow();
    EXPECT_GE(is->frame_timer - LBefore, T.Want - 1e-9) << T.Speed << " " << T.Ahead;
    EXPECT_LE(is->frame_timer - LAfter, T.Want + 1e-9) << T.Speed << " " << T.Ahead;
  }
}

// Within the sync threshold, where the target delay changes nothing, each
// picture moves the timer toward the master clock by a share of the distance.
TEST_F(SyncTest, PicturesTakeOutADistanceInsideTheThreshold) {
  Player.Setav_sync_type(stExternal);
  is = Player.Open();
  Streams(true, false);
  QueuePicture(is.get(), 0.0, 0);
  QueuePicture(is.get(), 0.04, 0);
  double LRemaining = 1.0;
  ASSERT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Picture);
  is->force_refresh = 0;
  const double LDistance = 0.02;  // the picture is due by the clock this much after the timer says
  const double LStart = ClockNow();
  is->frame_timer = LStart - 0.04;
  Set(is->vidclk, 0.04);  // on the timer's schedule
  Set(is->extclk, 0.04 - LDistance);
  ASSERT_EQ(Player.PickDuePicture(is.get(), LRemaining, false), TTestPlayer::TDueDisplay::Picture);
  const double LEnd = ClockNow();
  const double LShare = 0.04 / VIDEO_SYNC_TIME;
  EXPECT_GE(is->frame_timer, LStart + LShare * LDistance - 1e-9);
  EXPECT_LE(is->frame_timer, LStart + LShare * (LDistance + LEnd - LStart) + 1e-9);
  EXPECT_LT(LShare * (LDistance + LEnd - LStart), LDistance);
}

TEST_F(SyncTest, SpeedGoesToTheExternalClock) {
  Player.SetPlaybackSpeed(2.0);
  EXPECT_EQ(is->extclk.Speed(), 2.0);
  Player.Close();
  Player.SetPlaybackSpeed(0.5);
  EXPECT_EQ(Player.PlaybackSpeed(), 0.5);
  is = Player.Open();
  EXPECT_EQ(is->extclk.Speed(), 0.5);
}

}  // namespace
}  // namespace wodex
