/*
 * Builds the player's video and audio filter graphs directly, without playing anything, and checks
 * what they are made of and what comes out. For video, one marked frame is pushed through a graph
 * the test allocates itself, so both the order of the filters and their effect on the picture are
 * seen. For audio, the format at the sink is read back from the graph kept in the player's state.
 * The last test sends commands to that audio graph, first with no open, then before and after it
 * exists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PipelineSupport.h"

namespace wodex {
namespace {

using test::TPipeline;
using test::TTestPlayer;

// Marks a stream as shown rotated by ADegrees clockwise.
void SetRotation(AVStream* AStream, double ADegrees) {
  // 36 bytes are the nine int32_t of a 3x3 display matrix; the stream owns the memory, so nothing
  // is freed here.
  auto* LMatrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, 36));
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_NE(LMatrix, nullptr);
  av_display_rotation_set(LMatrix, ADegrees);
}

// A grey 320x240 picture with a white 40x40 square in its top-left corner.
TAVFramePtr MarkedFrame() {
  TAVFramePtr LFrame = MakeFrame();
  LFrame->width = 320;
  LFrame->height = 240;
  LFrame->format = AV_PIX_FMT_YUV420P;
  // Size and format have to be set first, as the buffer's planes are laid out from them.
  EXPECT_EQ(av_frame_get_buffer(LFrame.get(), 0), 0);
  for (int P = 0; P < 3; ++P) {
    const int H = P ? 120 : 240;
    // Filled row by row, since linesize may be larger than the visible width. The chroma planes
    // are 160x120 at the neutral 128, which makes the picture grey.
    for (int Y = 0; Y < H; ++Y) memset(LFrame->data[P] + Y * LFrame->linesize[P], P ? 128 : 60, P ? 160 : 320);
  }
  // Luma 235 against 60 around it: the test's threshold of 200 tells the two apart.
  for (int Y = 0; Y < 40; ++Y) memset(LFrame->data[0] + Y * LFrame->linesize[0], 235, 40);
  LFrame->pts = 0;
  return LFrame;
}

// The instance names from the graph's source to its sink.
std::vector<std::string> Chain(AVFilterContext* ASource, AVFilterContext* ASink) {
  std::vector<std::string> LNames;
  // Follows the first output of each filter, which is enough for a graph without branches. If the
  // sink is never reached, the list ends at a filter without outputs and so differs from the
  // expected one.
  for (AVFilterContext* F = ASource; F; F = F->nb_outputs ? F->outputs[0]->dst : nullptr) {
    LNames.push_back(F->name);
    if (F == ASink) break;
  }
  return LNames;
}

// Each case gives the filters in the order the picture meets them, which matters when two are
// combined. With flip and 90 degrees, the flip takes the square from top left to bottom left, and
// the clockwise turn brings it back to top left, in a picture now 240x320. The last case has a
// rotated stream with auto-rotation off, and expects the picture untouched.
TEST(VideoGraph, FiltersInFrontOfTheSink) {
  struct {
    bool AutoRotate, Flip;
    double Rotation;  // display matrix, 0: none
    const char* Text;
    std::vector<std::string> Middle;  // between source and sink
    int Width, Height;
    bool MarkTopLeft, MarkTopRight;  // where the white square ends up (the rest: bottom)
  } const LCases[] = {
      {true, false, 0, "", {}, 320, 240, true, false},
      {true, false, 45, "", {"zizura_rotate"}, 320, 240, false, false},
      {false, true, 0, "", {"zizura_vflip"}, 320, 240, false, false},
      {false, false, 0, "hflip", {"Parsed_hflip_0"}, 320, 240, false, true},
      {true, false, 90, "", {"zizura_transpose"}, 240, 320, false, true},
      {true, true, 90, "", {"zizura_vflip", "zizura_transpose"}, 240, 320, true, false},
      {true, false, 180, "", {"zizura_vflip", "zizura_hflip"}, 320, 240, false, false},
      {false, false, 90, "", {}, 320, 240, true, false},
  };
  for (const auto& T : LCases) {
    SCOPED_TRACE(testing::Message() << T.AutoRotate << T.Flip << " " << T.Rotation << " " << T.Text);
    TTestPlayer LPlayer;
    TPipeline LPipe(LPlayer);
    LPipe.Open(test::MarkedClip());
    TVideoState* is = LPipe.S.get();
    is->video_st = is->ic->streams[LPipe.Best(AVMEDIA_TYPE_VIDEO)];
    // Put on the stream before the graph is configured, as the filters are chosen from it; with 0
    // the stream gets no matrix at all.
    if (T.Rotation) SetRotation(is->video_st, T.Rotation);
    LPlayer.SetAutoRotate(T.AutoRotate);
    LPlayer.SetVerticalFlip(T.Flip);
    TAVFramePtr LFrame = MarkedFrame();
    TAVFilterGraphPtr LGraph(avfilter_graph_alloc());
    ASSERT_GE(LPlayer.configure_video_filters(LGraph.get(), is, T.Text, LFrame.get()), 0);

    std::vector<std::string> LWant{"zizura_buffer"};
    LWant.insert(LWant.end(), T.Middle.begin(), T.Middle.end());
    LWant.push_back("zizura_buffersink");
    EXPECT_EQ(Chain(is->in_video_filter, is->out_video_filter), LWant);
    if (T.AutoRotate && T.Rotation == 45) {
      AVFilterContext* LRotate = avfilter_graph_get_filter(LGraph.get(), "zizura_rotate");
      ASSERT_NE(LRotate, nullptr);
      uint8_t* LAngle = nullptr;
      // The angle belongs to the filter's private options, hence the search in the children. The
      // string is allocated for the caller, who frees it.
      av_opt_get(LRotate, "angle", AV_OPT_SEARCH_CHILDREN, &LAngle);
      EXPECT_STREQ(reinterpret_cast<char*>(LAngle), "45.000000*PI/180");
      av_free(LAngle);
    }

    // On success the source takes over the frame's reference and leaves LFrame empty.
    ASSERT_GE(av_buffersrc_add_frame(is->in_video_filter, LFrame.get()), 0);
    TAVFramePtr LOut = MakeFrame();
    ASSERT_GE(av_buffersink_get_frame(is->out_video_filter, LOut.get()), 0);
    const test::TPicture LPic = test::Describe(LOut.get(), 0, 0);
    EXPECT_EQ(LPic.Width, T.Width);
    EXPECT_EQ(LPic.Height, T.Height);
    EXPECT_EQ(LPic.TopLeft > 200, T.MarkTopLeft);
    EXPECT_EQ(LPic.TopRight > 200, T.MarkTopRight);
    // LGraph owns both filters and is destroyed before LPipe, so the state must not keep pointers
    // to them.
    is->in_video_filter = is->out_video_filter = nullptr;
  }
}

// The source is 44100 Hz mono float, the device 48000 Hz stereo. Unforced, only the sample format
// changes to 16 bit; forced, rate and channels follow the device too, also with a filter text in
// between.
TEST(AudioGraph, SixteenBitOutForcedToTheDeviceWhenAsked) {
  struct {
    int Force;
    const char* Text;
    int WantRate, WantChannels;
  } const LCases[] = {{0, "", 44100, 1}, {1, "", 48000, 2}, {1, "volume=0.5", 48000, 2}};
  for (const auto& T : LCases) {
    TTestPlayer LPlayer;
    auto LState = LPlayer.Open();
    TVideoState* is = LState.get();
    is->audio_filter_src.freq = 44100;
    is->audio_filter_src.fmt = AV_SAMPLE_FMT_FLTP;
    is->audio_filter_src.SetDefaultLayout(1);
    is->audio_tgt.freq = 48000;
    is->audio_tgt.fmt = AV_SAMPLE_FMT_S16;
    is->audio_tgt.SetDefaultLayout(2);
    ASSERT_GE(LPlayer.configure_audio_filters(is, T.Text, T.Force), 0) << T.Text;
    EXPECT_EQ(av_buffersink_get_sample_rate(is->out_audio_filter), T.WantRate);
    EXPECT_EQ(av_buffersink_get_channels(is->out_audio_filter), T.WantChannels);
    EXPECT_EQ(av_buffersink_get_format(is->out_audio_filter), AV_SAMPLE_FMT_S16);
    EXPECT_STREQ(is->in_audio_filter->name, "zizura_abuffer");
    is->agraph.reset();
  }
}

TEST(FilterCommands, NeedTheirGraph) {
  TTestPlayer LPlayer;
  EXPECT_FALSE(LPlayer.SendAudioFilterCommand("volume", "volume", "0.5", 0));
  EXPECT_EQ(LPlayer.LastErrMsg(), "filter is not available");

  auto LState = LPlayer.Open();
  TVideoState* is = LState.get();
  EXPECT_FALSE(LPlayer.QueueVideoFilterCommand("hue", "s", "0", 0, 1.0));  // an open without a graph
  is->audio_filter_src.freq = 48000;
  is->audio_filter_src.fmt = AV_SAMPLE_FMT_S16;
  is->audio_filter_src.SetDefaultLayout(2);
  ASSERT_GE(LPlayer.configure_audio_filters(is, "volume=1", 0), 0);
  // A target may be a filter's type or its instance name, so the first two cases reach the same
  // filter.
  struct {
    const char* Target;
    const char* Cmd;
    const char* Arg;
    bool Want;
  } const LCases[] = {{"volume", "volume", "0.5", true},
                      {"Parsed_volume_0", "volume", "0.25", true},
                      {"no_such_filter", "volume", "1", false},
                      {"volume", "no_such_command", "", false}};
  for (const auto& T : LCases) {
    EXPECT_EQ(LPlayer.SendAudioFilterCommand(T.Target, T.Cmd, T.Arg, 0), T.Want) << T.Target << " " << T.Cmd;
    if (!T.Want) {
      // rfind from position 0 matches only at the start, so the error text that follows is left
      // open.
      EXPECT_EQ(LPlayer.LastErrMsg().rfind("avfilter_graph_send_command() failed", 0), 0u);
    }
  }
  EXPECT_TRUE(LPlayer.QueueAudioFilterCommand("volume", "volume", "0.5", 0, 1.0));
  // The graph is dropped under its lock, which is released before LState, the mutex's owner, goes.
  std::lock_guard<std::mutex> LLock(is->filter_lock);
  is->agraph.reset();
}

}  // namespace
}  // namespace wodex
