/*
 * Checks the filter graphs that the set-up code puts between decoders and encoders. Tests open an
 * input first and an output second, because the output's options create the graphs and refer to
 * streams that must already exist. The simple graphs are then configured by hand through the task,
 * and the results are looked up by filter instance name and by the option values libavfilter
 * holds. The subtitle test needs no such step and inspects the input stream's record directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "SetupSupport.h"
#include "common/TestSupport.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex::test {
namespace {

// Configures every simple graph of the task; the names of all filters, or the
// first failure's code.
int ConfigureSimpleGraphs(TSetupTask& ATask, std::set<std::string>& ANames) {
  for (TFilterGraph* fg : Records(ATask.Ffiltergraphs)) {
    // Complex graphs are left out because opening an output already configures them, once all
    // their outputs have streams.
    if (!filtergraph_is_simple(fg)) continue;
    const int ret = ATask.configure_filtergraph(fg);
    if (ret < 0) return ret;
  }
  // Names are gathered only after all simple graphs succeeded, so ANames is untouched on failure.
  // A record without an AVFilterGraph contributes nothing.
  for (TFilterGraph* fg : Records(ATask.Ffiltergraphs))
    for (unsigned i = 0; fg->graph && i < fg->graph->nb_filters; i++) ANames.insert(fg->graph->filters[i]->name);
  return 0;
}

// A missing filter or option comes back as marker text, so a failed comparison shows which of the
// two lookups went wrong.
std::string OptionOf(AVFilterGraph* AGraph, const char* AFilterName, const char* AOption) {
  AVFilterContext* f = avfilter_graph_get_filter(AGraph, AFilterName);
  if (!f) return "<no filter>";
  uint8_t* v = nullptr;
  // The options of a filter such as scale belong to its private child object, so a search without
  // AV_OPT_SEARCH_CHILDREN would not find "w" or "h". The call allocates the string, which is why
  // it is copied and then released with av_free.
  if (av_opt_get(f, AOption, AV_OPT_SEARCH_CHILDREN, &v) < 0) return "<no option>";
  std::string s(reinterpret_cast<char*>(v));
  av_free(v);
  return s;
}

TEST(FFmpegFilter, SimpleGraphsGetTheEnginesFilters) {
  const std::string dir = TempDir("graphs");
  // The filters field lists names that must be present, not the complete graph. An empty list
  // means that no rotating filter may appear.
  struct TCase {
    std::string input;
    std::string input_options;
    std::string options;
    std::vector<std::string> filters;
  };
  const std::string va = VideoAudioFixture();
  const TCase cases[] = {
      {va, "", "-map 0:v -c:v mpeg4 -s 160x120",
       {"graph 0 input from stream 0:0", "scaler for output stream 0:0", "pixel format for output stream 0:0",
        "output stream 0:0"}},
      {va, "", "-map 0:v -c:v mpeg4 -ss 0.5 -t 1", {"trim for output stream 0:0"}},
      {va, "-ss 0.5 -t 1", "-map 0:v -c:v mpeg4", {"trim for input stream 0:0"}},
      {va, "-r 10", "-map 0:v -c:v mpeg4 -deinterlace",
       {"force CFR for input from stream 0:0", "deinterlace input from stream 0:0"}},
      {va, "", "-map 0:a -c:a pcm_s16le -async 1 -vol 512",
       {"graph 0 input from stream 0:1", "graph 0 aresample for input stream 0:1",
        "graph 0 volume for input stream 0:1", "audio format for output stream 0:0", "output stream 0:0"}},
      {va, "", "-map 0:a -c:a pcm_s16le -map_channel 0.1.1 -map_channel 0.1.0", {"pan"}},
      {va, "", "-map 0:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -apad pad_len=100 -shortest", {"apad"}},
      {RotatedFixture(90), "", "-c:v mpeg4", {"transpose"}},
      {RotatedFixture(180), "", "-c:v mpeg4", {"hflip", "vflip"}},
      {RotatedFixture(90), "-autorotate 0", "-c:v mpeg4", {}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.input_options + " / " + c.options);
    TSetupTask task;
    ASSERT_EQ(task.OpenInput(c.input_options, c.input), 0) << task.LastErrMsg();
    // The counter gives each case its own file: o0.mkv, o1.mkv and so on.
    ASSERT_EQ(task.OpenOutput(c.options, dir + "/o" + std::to_string(n++) + ".mkv"), 0) << task.LastErrMsg();
    std::set<std::string> names;
    ASSERT_EQ(ConfigureSimpleGraphs(task, names), 0);
    for (const std::string& f : c.filters) EXPECT_TRUE(names.count(f)) << f;
    // Without this branch an empty list would check nothing: the 90 degree fixture with
    // "-autorotate 0" must not get the transpose that the same fixture gets by default.
    if (c.filters.empty()) {
      EXPECT_FALSE(names.count("transpose"));
      EXPECT_FALSE(names.count("rotate"));
    }
    for (TFilterGraph* fg : Records(task.Ffiltergraphs)) {
      EXPECT_EQ(fg->reconfiguration, 1);
      for (TOutputFilter* of : Records(fg->outputs)) EXPECT_TRUE(of->filter);
      for (TInputFilter* inf : Records(fg->inputs)) EXPECT_TRUE(inf->filter);
    }
  }
}

TEST(FFmpegFilter, FilterArgumentsAreBuiltInFull) {
  const std::string dir = TempDir("args");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  // The order of the two maps fixes the numbering used below: graph 0 is video and graph 1 is
  // audio, hence "graph 1 aresample".
  ASSERT_EQ(task.OpenOutput("-map 0:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -s 640x360 -async 1 -t 1",
                            dir + "/o.mkv"),
            0)
      << task.LastErrMsg();
  std::set<std::string> names;
  ASSERT_EQ(ConfigureSimpleGraphs(task, names), 0);
  AVFilterGraph* vg = task.Ffiltergraphs[0]->graph.get();
  AVFilterGraph* ag = task.Ffiltergraphs[1]->graph.get();
  EXPECT_EQ(OptionOf(vg, "scaler for output stream 0:0", "w"), "640");
  EXPECT_EQ(OptionOf(vg, "scaler for output stream 0:0", "h"), "360");
  EXPECT_EQ(OptionOf(vg, "scaler for output stream 0:0", "flags"), "bicubic");
  EXPECT_EQ(OptionOf(vg, "trim for output stream 0:0", "durationi"), "1");  // seconds
  // Floating-point options are printed with six decimals, so "-async 1" reads back as "1.000000",
  // while the integer first_pts reads "0".
  EXPECT_EQ(OptionOf(ag, "graph 1 aresample for input stream 0:1", "async"), "1.000000");
  EXPECT_EQ(OptionOf(ag, "graph 1 aresample for input stream 0:1", "first_pts"), "0");
  EXPECT_EQ(OptionOf(ag, "graph 1 aresample for input stream 0:1", "min_hard_comp"), "0.100000");
  // A second configuration (new input parameters) adds no first_pts.
  ASSERT_EQ(task.configure_filtergraph(task.Ffiltergraphs[1].get()), 0);
  // The graph is fetched from its record again, because configuring builds a new AVFilterGraph and
  // ag still points to the earlier one.
  EXPECT_NE(OptionOf(task.Ffiltergraphs[1]->graph.get(), "graph 1 aresample for input stream 0:1", "first_pts"), "0");
}

TEST(FFmpegFilter, SimpleGraphWithTwoOutputsIsRefused) {
  const std::string dir = TempDir("two");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  ASSERT_EQ(task.OpenOutput("-map 0:v -c:v mpeg4 -vf split=2", dir + "/o.mkv"), 0) << task.LastErrMsg();
  // A simple graph joins one input to one output, and split=2 has two. Opening the output still
  // succeeds; the count is refused only when the graph is configured.
  EXPECT_EQ(task.configure_filtergraph(task.Ffiltergraphs[0].get()), AVERROR(EINVAL));
}

TEST(FFmpegFilter, SubtitlesIntoAVideoGraphGetACanvas) {
  const std::string dir = TempDir("sub2video");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", SubtitleFixture()), 0);
  // A text subtitle decoder has no picture size: the canvas is the input's video size.
  ASSERT_EQ(task.OpenOutput("-filter_complex [0:s:0]scale=320:240[s];[0:v][s]overlay -c:v mpeg4 -sn",
                            dir + "/o.mkv"),
            0)
      << task.LastErrMsg();
  // Stream 0 of this fixture is the video, so [0:s:0] is the task's input stream 1.
  TInputStream* sub = task.Finput_streams[1].get();
  EXPECT_EQ(sub->sub2video.w, 320);
  EXPECT_EQ(sub->sub2video.h, 240);
  // BGRA carries alpha, so the overlay can leave the video visible wherever the canvas is
  // transparent.
  EXPECT_EQ(sub->resample_pix_fmt, AV_PIX_FMT_BGRA);
  EXPECT_TRUE(sub->sub2video.frame);
  EXPECT_EQ(sub->sub2video.last_pts, INT64_MIN);
}

}  // namespace
}  // namespace wodex::test
