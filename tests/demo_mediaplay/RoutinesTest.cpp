// The player demos' routines: file names in filter descriptions as FFmpeg's
// graph parser reads them back, the subtitle file found beside a media file,
// the speed and seek bars and the level meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PlayerRoutines.h"
#include "common/TestSupport.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/FFOwned.h"

namespace wodex::demo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The text is written in binary mode so that its line ends reach the disk unchanged. A failed
// ASSERT_TRUE leaves only this function: the failure is recorded, but the calling test goes on.
void WriteFile(const std::string& AName, const std::string& AText) {
  std::ofstream LOut(AName, std::ios::binary);
  LOut << AText;
  ASSERT_TRUE(LOut.good()) << AName;
}

constexpr const char* CSubtitle = "1\n00:00:00,000 --> 00:00:05,000\nHello\n";

// The graph FFmpeg makes of AFilters between a picture source and a sink: the
// names of its filters, sorted, and option AOption of the filter AFilter.
struct TParsed {
  // Stays -1 when the source or the sink cannot be made, so a check for a result of at least 0
  // catches that as well as a parse error.
  int Result = -1;
  Strings Filters;
  std::string Option;
};

// Builds the graph without configuring it or sending frames through. Parsing already creates and
// initialises the filters, and "subtitles" and "movie" open their file at that point, so callers
// must name real files.
TParsed ParseGraph(const std::string& AFilters, const char* AFilter, const char* AOption) {
  TParsed P;
  TAVFilterGraphPtr LGraph(avfilter_graph_alloc());
  AVFilterContext* LSource = nullptr;
  AVFilterContext* LSink = nullptr;
  if (avfilter_graph_create_filter(&LSource, avfilter_get_by_name("buffer"), "in",
                                   "video_size=320x240:pix_fmt=0:time_base=1/25:pixel_aspect=1/1", nullptr,
                                   LGraph.get()) < 0 ||
      avfilter_graph_create_filter(&LSink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                   LGraph.get()) < 0)
    return P;
  // The lists are named from the point of view of the graph around AFilters: the source's open
  // output feeds the description's first input, and the sink's open input takes its last output.
  // The names are made with av_strdup because avfilter_inout_free releases them.
  AVFilterInOut* LOutputs = avfilter_inout_alloc();
  AVFilterInOut* LInputs = avfilter_inout_alloc();
  LOutputs->name = av_strdup("in");
  LOutputs->filter_ctx = LSource;
  LInputs->name = av_strdup("out");
  LInputs->filter_ctx = LSink;
  // The parser changes both pointers to whatever is left unlinked, so the lists are freed after
  // the call whether it succeeded or not.
  P.Result = avfilter_graph_parse_ptr(LGraph.get(), AFilters.c_str(), &LInputs, &LOutputs, nullptr);
  avfilter_inout_free(&LInputs);
  avfilter_inout_free(&LOutputs);
  // The graph also holds the source and the sink, which is why "buffer" and "buffersink" stand in
  // the expected lists.
  for (unsigned I = 0; I < LGraph->nb_filters; I++) {
    AVFilterContext* F = LGraph->filters[I];
    P.Filters.push_back(F->filter->name);
    uint8_t* LValue = nullptr;
    // The option belongs to the filter's private data, not to AVFilterContext itself, so the
    // search has to include children. The returned string is the caller's to free.
    if (P.Option.empty() && std::string(F->filter->name) == AFilter &&
        av_opt_get(F, AOption, AV_OPT_SEARCH_CHILDREN, &LValue) >= 0) {
      P.Option = reinterpret_cast<char*>(LValue);
      av_free(LValue);
    }
  }
  // Sorting makes the comparison independent of the order of creation. Duplicates stay, so an
  // additional filter of the same kind is noticed.
  std::sort(P.Filters.begin(), P.Filters.end());
  return P;
}

// Names that end an option or a filter, or escape, where they stand unescaped.
const char* const CHostileNames[] = {
    "plain",   "movie,zmq,drawtext=text=x", "a;b",         "[x]y",          "it's",
    "c:d",     "back\\slash",               " spaced out ", "all ,;[]':\\ of them"};

// A name that broke out of its option would fail to parse, add filters such as "zmq" and
// "drawtext" to the list, or come back changed. The three checks cover these outcomes in turn.
TEST(FilterText, SubtitleFileNamesStayOneOption) {
  test::LoadMediaLibraries();
  const std::string LDir = test::TempDir("subnames") + "/";
  for (const char* LName : CHostileNames) {
    SCOPED_TRACE(LName);
    const std::string LFile = LDir + LName + ".srt";
    WriteFile(LFile, CSubtitle);
    // The equalizer's "hue" goes first, so the subtitle filter is joined to an existing chain.
    const TParsed P = ParseGraph(AddSubtitleFilter(EqualizerFilter(0, 1, 0), LFile), "subtitles", "filename");
    ASSERT_GE(P.Result, 0);
    EXPECT_EQ(P.Filters, (Strings{"buffer", "buffersink", "hue", "subtitles"}));
    EXPECT_EQ(P.Option, LFile);
  }
}

TEST(FilterText, WatermarkFileNamesStayOneOption) {
  test::LoadMediaLibraries();
  const std::string LPicture =
      test::Fixture("watermark.png", {"-f", "lavfi", "-i", "color=white:size=16x16", "-frames:v", "1"});
  const std::string LSubtitles = test::TempDir("wmsub") + "/plain.srt";
  WriteFile(LSubtitles, CSubtitle);
  const struct {
    bool Subtitle;
    Strings Filters;
  } kCases[] = {
      {false, {"buffer", "buffersink", "hue", "movie", "overlay"}},
      {true, {"buffer", "buffersink", "hue", "movie", "overlay", "subtitles"}},
  };
  for (const char* LName : CHostileNames) {
    // Here the hostile part is a directory, as the picture's own name is fixed. copy_file throws
    // if its target exists; the names all differ, so no two copies meet.
    const std::string LDir = test::TempDir("wm") + "/" + LName + "/";
    fs::create_directories(LDir);
    fs::copy_file(LPicture, LDir + "watermark.png");
    for (const auto& C : kCases) {
      SCOPED_TRACE(std::string(LName) + (C.Subtitle ? " with subtitles" : ""));
      std::string LFilters = EqualizerFilter(0, 1, 0);
      if (C.Subtitle) LFilters = AddSubtitleFilter(LFilters, LSubtitles);
      const TParsed P = ParseGraph(AddWatermarkFilter(LFilters, LDir + "watermark.png"), "movie", "filename");
      ASSERT_GE(P.Result, 0);
      EXPECT_EQ(P.Filters, C.Filters);
      EXPECT_EQ(P.Option, LDir + "watermark.png");
    }
  }
  // Without other filters the picture goes straight to the overlay.
  const TParsed P = ParseGraph(AddWatermarkFilter("", fs::path(LPicture).string()), "movie", "filename");
  ASSERT_GE(P.Result, 0);
  EXPECT_EQ(P.Filters, (Strings{"buffer", "buffersink", "movie", "overlay"}));
}

TEST(FilterText, NumbersUseAPointInACommaLocale) {
  // setlocale returns a pointer to storage that later calls may overwrite, so the name is copied
  // before the locale changes.
  const char* LOld = std::setlocale(LC_NUMERIC, nullptr);
  const std::string LSaved = LOld ? LOld : "C";
  bool LComma = false;
  for (const char* L : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, L)) {
      LComma = true;
      break;
    }
  // Without an installed comma locale the expectations below still run, but only in the current
  // locale.
  if (LComma) {
    char LBuffer[32];
    std::snprintf(LBuffer, sizeof(LBuffer), "%.1f", 0.5);
    EXPECT_STREQ(LBuffer, "0,5");  // the locale does write commas
  }
  // Six decimals, rounded: 3.14159265 becomes 3.141593.
  EXPECT_EQ(EqualizerFilter(-1.5, 0.25, 3.14159265), "hue=b=-1.500000:s=0.250000:H=3.141593");
  EXPECT_EQ(FormatFloat(16), "16.000000");
  // Later tests in this process share the locale. The checks above are EXPECTs, which do not
  // return early, so this line is reached even when one fails.
  std::setlocale(LC_NUMERIC, LSaved.c_str());
}

// The cases fix the order of choice: the media's exact base name wins over a longer one, so
// "m.ass" beats "m.en.srt"; among equals .srt comes before .smi and .ass. Brackets and stars are
// plain characters: read as a pattern, "m[1]" would match "m1.srt".
TEST(ExternalSubtitle, FoundBesideTheMedia) {
  const struct {
    const char* Media;
    Strings Files;
    const char* Expected;  // empty: none
  } kCases[] = {
      {"m.mp4", {"m.ass", "m.srt"}, "m.srt"},
      {"m.mp4", {"m.ass", "m.smi"}, "m.smi"},
      {"m.mp4", {"m.ass"}, "m.ass"},
      {"m.mp4", {"m.en.srt"}, "m.en.srt"},
      {"m.mp4", {"m.ass", "m.en.srt"}, "m.ass"},
      {"m.mp4", {"m.en.ass", "m.de.srt"}, "m.de.srt"},
      {"m.mp4", {"mx.srt", "m.txt", "n.srt"}, "mx.srt"},
      {"m.mp4", {"n.srt", "m.txt"}, ""},
      {"m[1].mp4", {"m1.srt", "m[1].x.srt"}, "m[1].x.srt"},
      {"m*.mp4", {"mm.srt"}, ""},
      {"movie.mp4", {"movie", "movie,zmq,drawtext=text=x.srt"}, "movie,zmq,drawtext=text=x.srt"},
      {"noext", {"noext.ssa"}, "noext.ssa"},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Media);
    // Each case needs an empty directory: an "m.srt" left from the first one would win in the
    // third, which expects "m.ass".
    const std::string LDir = test::TempDir("extsub") + "/";
    WriteFile(LDir + C.Media, "");
    for (const std::string& F : C.Files) WriteFile(LDir + F, CSubtitle);
    const std::string LFound = FindExternalSubtitle(LDir + C.Media);
    EXPECT_EQ(LFound, *C.Expected ? LDir + C.Expected : std::string());
  }
}

// The speeds follow two slopes that meet at 1: above zero each step adds 0.15, so 20 gives 1 + 20
// * 0.15 = 4; below zero each takes off 0.009375, so -100 gives 0.0625.
TEST(Bars, SpeedSeekAndLevels) {
  const struct {
    int Position;
    double Speed;
  } kSpeeds[] = {{20, 4.0}, {100, 16.0}, {1, 1.15}, {-1, 0.990625}, {-100, 0.0625}};
  for (const auto& C : kSpeeds) EXPECT_DOUBLE_EQ(SpeedFromPosition(C.Position), C.Speed) << C.Position;

  // A hidden seek bar has no width: nothing to seek to.
  EXPECT_EQ(SeekBarTime(10000000, 50, 0), std::nullopt);
  EXPECT_EQ(SeekBarTime(10000000, 50, 200), 2500000);
  // Thirty hours in microseconds times 799 is far beyond 32 bits. The expected value divides
  // first, which is exact here: 135000000 * 799.
  EXPECT_EQ(SeekBarTime(int64_t(30) * 3600 * 1000000, 799, 800), int64_t(30) * 3600 * 1000000 / 800 * 799);
  EXPECT_EQ(SeekBarPosition(2500000, 10000000, 200), 50);
  // A duration of zero gives position 0 instead of a division by zero.
  EXPECT_EQ(SeekBarPosition(2500000, 0, 200), 0);

  // Even channels count as left and odd ones as right, by magnitude: in the first row 100 and -300
  // give 300, -200 and 50 give 200. The peak of -32768 is 32768, which does not fit in int16_t,
  // hence the wider results.
  const struct {
    std::vector<int16_t> Samples;
    int32_t Channels, Left, Right;
  } kPeaks[] = {
      {{100, -200, -300, 50}, 2, 300, 200},
      {{1, -5, 3, -7, 2, 0}, 3, 7, 5},  // channels 0 and 2 are left
      {{-32768, 7}, 1, 32768, 0},
      {{1, 2, 3}, 2, 1, 2},  // a partial frame is left out
  };
  for (const auto& C : kPeaks) {
    // Starting at -1 shows that both results are written, the right one of a mono sound included.
    // The size is passed in bytes, two a sample.
    int32_t L = -1, R = -1;
    GetAudioPeaks(C.Samples.data(), int32_t(C.Samples.size() * 2), C.Channels, L, R);
    EXPECT_EQ(L, C.Left);
    EXPECT_EQ(R, C.Right);
  }
  EXPECT_EQ(PeakPercent(32768), 100);
  EXPECT_EQ(PeakPercent(16384), 50);
}

}  // namespace
}  // namespace wodex::demo
