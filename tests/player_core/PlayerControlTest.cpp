/*
 * Drives a test player through its control calls and settings and checks its event ring and the
 * TVideoState it shares with the test. The ControlTest cases start from an opened player, act on
 * it and drain the ring; positions come from setting a clock by hand and calling DoPosition, so no
 * real playback timing is involved. The PlayerSettings cases use a player that was not opened and
 * check defaults, resets, option parsing and change flags.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "common/PlayerTestSupport.h"

namespace wodex {
namespace {

using test::TTestPlayer;

class ControlTest : public testing::Test {
 protected:
  void SetUp() override {
    Player.OnState = [](TObject*, TPlayState) {};
    Player.OnPosition = [](TObject*, int64_t) {};
    is = Player.Open();
  }
  void Streams(bool AVideo, bool AAudio) { test::SetStreams(is.get(), AVideo, AAudio); }
  // The items waiting in the play event ring, taken out.
  std::vector<TEventItem> Items() {
    std::vector<TEventItem> LResult;
    for (TEventItem I = Player.PopupEvent(); I.EventType != etNone; I = Player.PopupEvent()) LResult.push_back(I);
    return LResult;
  }
  // Drains the ring as well, so position items waiting there are dropped.
  std::vector<TPlayState> States() {
    std::vector<TPlayState> LResult;
    for (const auto& I : Items())
      if (I.EventType == etState) LResult.push_back(I.State);
    return LResult;
  }
  // Reports the position with the (paused) clock at ASeconds; the reported
  // position or -1.
  int64_t ReportAt(TClock& AClock, double ASeconds) {
    // A paused clock stays at the value it is given, so the reported position does not depend on
    // how long the test takes.
    AClock.SetPaused(1);
    set_clock(&AClock, ASeconds, 0);
    Player.DoPosition();
    int64_t LResult = -1;
    for (const auto& I : Items())
      if (I.EventType == etPosition) LResult = I.Position;
    return LResult;
  }

  TTestPlayer Player;
  std::shared_ptr<TVideoState> is;
};

TEST_F(ControlTest, ControlOperationsRaiseTheirStatesOnce) {
  Streams(false, true);
  const std::function<void()> LOps[] = {
      [&] { Player.Pause(); },        [&] { Player.Pause(); },  // the second does nothing
      [&] { Player.Resume(); },       [&] { Player.Resume(); },
      [&] { Player.TogglePause(); },  [&] { Player.TogglePause(); },
      [&] { Player.StepToNextFrame(); }, [&] { Player.StepToNextFrame(); },  // psStep once
  };
  for (const auto& LOp : LOps) LOp();
  // Eight calls give five states: the repeated Pause and Resume and the second step add none,
  // while the two toggles give psPause and psResume.
  const std::vector<TPlayState> LWant{psPause, psResume, psPause, psResume, psStep};
  EXPECT_EQ(States(), LWant);
  EXPECT_EQ(is->step, 1);
  Player.Pause();
  EXPECT_EQ(is->step, 0);
  EXPECT_EQ(is->paused, 1);
  // Stepping from pause resumes until the renderer has shown one picture.
  Player.StepToNextFrame();
  EXPECT_EQ(is->paused, 0);
  Player.FlushQueue();
  EXPECT_EQ(is->flush_req, 1);
}

TEST_F(ControlTest, ControlWithoutAnOpenDoesNothing) {
  // SetUp has opened the player, so it must be closed first.
  Player.Close();
  Player.Pause();
  Player.TogglePause();
  Player.StepToNextFrame();
  Player.FlushQueue();
  EXPECT_TRUE(Items().empty());
  EXPECT_TRUE(Player.Paused());
  EXPECT_EQ(Player.AudioStreamIndex(), -1);
  EXPECT_EQ(Player.QueueSize(), -1);
  EXPECT_EQ(Player.SubtitleQueueuSize(), -1);
}

TEST_F(ControlTest, PositionsFollowTheIntervalAndStopAtTheEnd) {
  Streams(true, false);
  is->FileDuration = 5000000;
  Player.SetPositionInterval(1000000);
  struct {
    double Clock;
    int64_t Want;  // -1: no report
  } const LSteps[] = {
      {0.0, 0},         {0.5, -1}, {1.2, 1200000}, {1.9, -1}, {2.3, 2300000},
      {4.9, 4900000},   {5.2, 5000000},  // the end, reported once though close to the last
      {5.5, -1},        {6.0, -1},
  };
  // With an interval of 1000000 microseconds, 0.5 is too close to the report at 0, 1.2 is due, 1.9
  // is only 0.7 s later and 2.3 is 1.1 s later. At 5.2 the position is cut to the 5000000 duration
  // and reported although 4.9 was reported just before.
  for (const auto& S : LSteps) EXPECT_EQ(ReportAt(is->vidclk, S.Clock), S.Want) << S.Clock;
  EXPECT_EQ(Player.CurrentPTS(), 5000000);  // capped at the duration, as the reports are
}

TEST_F(ControlTest, PositionSourceChoice) {
  is->FileDuration = 5000000;
  is->AudioDuration = 3000000;
  // An interval of 0 takes spacing out of play, so a -1 below comes from the choice of source.
  Player.SetPositionInterval(0);
  // Audio only: nothing before the first block was played.
  Streams(false, true);
  EXPECT_EQ(ReportAt(is->audclk, 1.0), -1);
  is->audio_frame_available = 1;
  EXPECT_EQ(ReportAt(is->audclk, 1.0), 1000000);
  // Audio that ended before the video: the position jumps to the end.
  Streams(true, true);
  is->pictq_total_size = 5;
  Player.SetUseAudioPosition(true);
  // The video clock stands at 2.0 so that a report taken from it would show as 2000000; the audio
  // clock at 3.1 s is past the 3000000 audio duration.
  set_clock(&is->vidclk, 2.0, 0);
  EXPECT_EQ(ReportAt(is->audclk, 3.1), 5000000);
  // The video clock while the audio position is not wanted.
  Player.SetUseAudioPosition(false);
  EXPECT_EQ(ReportAt(is->vidclk, 2.5), 2500000);
  // The container's start time is taken off.
  is->StartTime = 1000000;
  EXPECT_EQ(ReportAt(is->vidclk, 3.7), 2700000);
  // An image sequence reports nothing.
  is->IsImage2 = 1;
  EXPECT_EQ(ReportAt(is->vidclk, 4.5), -1);
}

TEST_F(ControlTest, PlayTimeFromTheStartTimeAppliesTheRepeatRule) {
  Streams(true, false);
  Player.SetPositionInterval(0);
  Player.Setstart_time(5000000);
  Player.SetPlayTime(10000000);
  Player.SetRepeatType(rtPause);
  // The end is start time plus play time: 5000000 + 10000000 = 15000000, so 14.9 s plays on and
  // 15.0 s pauses. ReportAt pauses the clock but not the player, so is->paused changes through the
  // repeat rule.
  ReportAt(is->vidclk, 14.9);
  EXPECT_EQ(is->paused, 0);
  ReportAt(is->vidclk, 15.0);
  EXPECT_EQ(is->paused, 1);
}

TEST_F(ControlTest, ToggleAudioDisplayCycles) {
  struct {
    _TShowMode From;
    TShowMode Want;
  } const LCases[] = {{SHOW_MODE_AUTO, smVideo}, {SHOW_MODE_VIDEO, smWaves}, {SHOW_MODE_WAVES, smRDFT},
                      {SHOW_MODE_RDFT, smNone},  {SHOW_MODE_NONE, smVideo}};
  // Each case writes the mode directly, so none depends on the one before. The cycle is video,
  // waves, RDFT, none and video again; auto enters it at video.
  for (const auto& T : LCases) {
    is->show_mode = T.From;
    Player.ToggleAudioDisplay();
    EXPECT_EQ(Player.LastShowMode, T.Want) << int(T.From);
  }
}

TEST(PlayerSettings, PerFileSettingsLastOneOpen) {
  TTestPlayer LPlayer;
  const auto LSet = [&] {
    LPlayer.SetRepeatType(rtLoop);
    LPlayer.SetPlayTime(1000);
    LPlayer.Setstart_time(2000);
    LPlayer.Setwanted_audio_stream_spec("a:1");
    LPlayer.Setvideo_codec_name("h264");
    LPlayer.SetVerticalFlip(true);
    LPlayer.SetForceFormat("matroska");
  };
  LSet();
  LPlayer.FLoading = true;  // an open stopping the one before keeps them
  // ResetFlags keeps the per-file settings while FLoading is set; the second call, with it
  // cleared, puts them back to their defaults.
  LPlayer.ResetFlags();
  EXPECT_EQ(LPlayer.RepeatType(), rtLoop);
  EXPECT_EQ(LPlayer.wanted_audio_stream_spec(), "a:1");
  LPlayer.FLoading = false;
  LPlayer.ResetFlags();
  EXPECT_EQ(LPlayer.RepeatType(), rtNone);
  EXPECT_EQ(LPlayer.PlayTime(), AV_NOPTS_VALUE);
  EXPECT_EQ(LPlayer.start_time(), AV_NOPTS_VALUE);
  EXPECT_EQ(LPlayer.wanted_audio_stream_spec(), "");
  EXPECT_EQ(LPlayer.video_codec_name(), "");
  EXPECT_FALSE(LPlayer.VerticalFlip());
  EXPECT_EQ(LPlayer.ForceFormat(), "");
  EXPECT_EQ(LPlayer.PlayState(), psStop);
  EXPECT_EQ(LPlayer.CurrentPTS(), -1);
}

TEST(PlayerSettings, ForceFormatByName) {
  TTestPlayer LPlayer;
  LPlayer.SetForceFormat("wav");
  EXPECT_EQ(LPlayer.ForceFormat(), "wav");
  try {
    LPlayer.SetForceFormat("no_such_format");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unknown input format: no_such_format");
  }
  // The failed call leaves the earlier format in place; an empty name clears it.
  EXPECT_EQ(LPlayer.ForceFormat(), "wav");
  LPlayer.SetForceFormat("");
  EXPECT_EQ(LPlayer.ForceFormat(), "");
}

TEST(PlayerSettings, ColoursAndFlip) {
  TTestPlayer LPlayer;
  EXPECT_EQ(LPlayer.BackColor(), 0x000000u);
  EXPECT_EQ(LPlayer.LineColor(), 0xFF0000u);  // blue
  EXPECT_EQ(LPlayer.WaveColor(), 0xFFFFFFu);
  // Blue is the highest of the three colour bytes and red the lowest: 0x00FF8040 is blue FF, green
  // 80, red 40.
  LPlayer.SetBackColor(0x00FF8040);
  EXPECT_EQ(LPlayer.BackColor(), 0x00FF8040u);
  LPlayer.SetVerticalFlip(false);
  EXPECT_FALSE(LPlayer.FReconfigureVideoFilters);  // no change
  LPlayer.SetVerticalFlip(true);
  EXPECT_TRUE(LPlayer.FReconfigureVideoFilters);
}

TEST(PlayerSettings, DefaultOptionsTakeNameValuePairs) {
  struct {
    const char* Text;
    bool Result;
    int Invalid;  // "Invalid option" lines
  } const LCases[] = {
      {"-probesize 4096 foo -fflags", true, 1},  // foo is skipped; -fflags gets ""
      {"- -probesize 4096", true, 1},            // a lone dash is no option name
      {"-no_such_option 1", false, 0},
      {"", true, 0},
  };
  // Malformed words are logged and skipped with the result still true, while a well-formed pair
  // with an unknown name returns false without that log line. The log collector is made anew for
  // each case, so counts do not add up.
  for (const auto& T : LCases) {
    test::TLogLines LLines;
    TTestPlayer LPlayer;
    EXPECT_EQ(LPlayer.DefaultOptions(T.Text), T.Result) << T.Text;
    EXPECT_EQ(LLines.Count("Invalid option found while parsing options, ignore"), T.Invalid) << T.Text;
  }
}

}  // namespace
}  // namespace wodex
