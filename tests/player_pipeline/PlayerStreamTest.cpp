/*
 * Opens the video stream of short generated clips through the player and checks what the chosen
 * decoder settings lead to. The decoder name and the lowres value are set before the component is
 * opened; packets are then fed and the sizes of the queued pictures collected through a callback.
 * A second test opens the component without feeding it and reads the frame delay.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "PipelineSupport.h"

namespace wodex {
namespace {

using test::TPipeline;
using test::TTestPlayer;
using test::WaitUntil;

// 10 pictures of 320x240 MJPEG (a decoder that can decode at lower resolutions).
std::string MjpegClip() {
  return test::Fixture("pipe_mjpeg.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v",
                                          "mjpeg", "-pix_fmt", "yuvj420p"});
}

// Lowres halves each side per step, so 1 turns 320x240 into 160x120. A value above the decoder's
// maximum is logged and the clip still decodes at full size, while an unknown forced name makes
// the open fail.
TEST(StreamComponent, VideoDecoderChoiceAndLowres) {
  struct {
    const char* Name;
    std::string (*Clip)();
    std::string ForcedName;
    int32_t Lowres;
    int32_t Result;
    const char* LogLine;  // "" when none is expected
    int32_t Width, Height;
  } const LCases[] = {
      {"unknown forced decoder", test::MarkedClip, "nosuchdecoder", 0, AVERROR(EINVAL),
       "No codec could be found with name \"nosuchdecoder\"", 0, 0},
      {"forced decoder", MjpegClip, "mjpeg", 0, 0, "", 320, 240},
      {"lowres above the decoder's maximum", test::MarkedClip, "", 3, 0,
       "The maximum value for lowres supported by the decoder is 0", 320, 240},
      {"lowres", MjpegClip, "", 1, 0, "", 160, 120},
  };
  for (const auto& T : LCases) {
    SCOPED_TRACE(T.Name);
    test::TLogLines LLines;
    TTestPlayer LPlayer;
    std::mutex LLock;
    std::vector<std::pair<int, int>> LSizes;
    LPlayer.OnQueuePicture = [&](PVideoState, AVFrame* AFrame, double, int32_t) {
      // Pictures can arrive while the test's thread polls the list, so both sides take the lock.
      std::lock_guard<std::mutex> L(LLock);
      LSizes.emplace_back(AFrame->width, AFrame->height);
      return 0;
    };
    LPlayer.Setvideo_codec_name(T.ForcedName);
    LPlayer.Setlowres(T.Lowres);
    TPipeline LPipe(LPlayer);
    LPipe.Open(T.Clip());
    ASSERT_EQ(LPipe.OpenComponent(LPipe.Best(AVMEDIA_TYPE_VIDEO)), T.Result);
    if (*T.LogLine) {
      EXPECT_EQ(LLines.Count(T.LogLine), 1) << LLines.All();
    }
    if (T.Result < 0) {
      // A failed open must leave no stream selected; there is nothing to feed, so the case ends
      // here.
      EXPECT_EQ(LPipe.S->video_stream, -1);
      continue;
    }
    LPipe.StartFeeding();
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> L(LLock);
      return LSizes.size() >= 5;
    }));
    // Closed first, because the loop below reads LSizes without the lock.
    LPipe.Close();
    for (const auto& S : LSizes) EXPECT_EQ(S, std::make_pair(T.Width, T.Height));
  }
}

// The picture duration comes from the guessed frame rate, 0 when the stream
// has none.
TEST(StreamComponent, FrameDelay) {
  struct {
    std::string (*Clip)();
    bool ClearRates;
    double Delay;
  } const LCases[] = {{test::MarkedClip, false, 0.04}, {MjpegClip, false, 0.04}, {MjpegClip, true, 0.0}};
  for (const auto& T : LCases) {
    TTestPlayer LPlayer;
    TPipeline LPipe(LPlayer);
    LPipe.Open(T.Clip());
    const int LIndex = LPipe.Best(AVMEDIA_TYPE_VIDEO);
    // Both rates are cleared between opening the file and the component, so that no guess is left.
    // As 0/0 would divide to NaN, the delay is checked for that as well; at 25 pictures a second
    // it is 1/25 = 0.04.
    if (T.ClearRates) {
      LPipe.S->ic->streams[LIndex]->r_frame_rate = AVRational{0, 0};
      LPipe.S->ic->streams[LIndex]->avg_frame_rate = AVRational{0, 0};
    }
    ASSERT_EQ(LPipe.OpenComponent(LIndex), 0);
    const double LDelay = LPipe.S->frame_delay;
    EXPECT_FALSE(std::isnan(LDelay));
    EXPECT_NEAR(LDelay, T.Delay, 1e-9) << T.ClearRates;
  }
}

}  // namespace
}  // namespace wodex
