#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <mutex>
#include <optional>

#include "common/TestSupport.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {
namespace {

class TTestTask : public TCustomFFmpegOpt {
 public:
  TTestTask() { InitOptionDef(); }
  int opt_VideoHookBitsPixel(void*, const char*, const char* arg) override {
    bpp = atoi(arg);
    return 0;
  }
  // Opens a media file as the task's next input (enough for maps and targets).
  void AddInput(const std::string& path) {
    AVFormatContext* ic = nullptr;
    ASSERT_EQ(avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    Finput_files.emplace_back(std::make_unique<TInputFile>())->ctx.reset(ic);
  }
  int bpp = 0;
};

std::string DictGet(AVDictionary* d, const char* key) {
  AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "<none>";
}
std::string DictGet(const TAVDictionary& d, const char* key) { return DictGet(d.Get(), key); }

// "spec=value" of every entry of a string list, joined by blanks.
std::string Specs(TSpecifierOpt* list, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += std::string(i ? " " : "") + list[i].specifier + "=" + list[i].u.str;
  return s;
}

std::string MediaMkv() {
  return test::Fixture("opt_av.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f",
                                      "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "mp2"});
}
std::string MediaAvi() {
  return test::Fixture("opt_av.avi", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f",
                                      "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "mp2"});
}

class ParseFixture : public ::testing::Test {
 public:
  void SetUp() override {
    test::LoadMediaLibraries();
    task = std::make_unique<TTestTask>();
    task->AddInput(MediaMkv());
    scope.emplace(*task);
  }
  void TearDown() override {
    scope.reset();
    task.reset();
  }
  // One file's options as the engine parses them; the record stays for checks.
  int Parse(const std::string& opts, const std::string& presets = "", uint32_t flags = OPT_OUTPUT) {
    scope.reset();
    scope.emplace(*task);
    task->FLastErrMsg.clear();
    return task->ParseOptions(&o(), opts, presets, flags == OPT_INPUT ? "input file" : "output file", "out.mkv",
                              flags);
  }
  AVStream* InStream(int i) { return task->Finput_files[0]->ctx->streams[i]; }
  AVFormatContext* In() { return task->Finput_files[0]->ctx.get(); }

  TOptionsContext& o() { return *scope->Get(); }

  std::unique_ptr<TTestTask> task;
  std::optional<TScopedOptionsContext> scope;
};

struct TCase {
  const char* name;
  const char* options;
  const char* presets;
  uint32_t flags;
  int ret;
  std::function<void(ParseFixture&)> check;
};

TEST_F(ParseFixture, OptionStringsIntoRecords) {
  static constexpr int64_t NOPTS = AV_NOPTS_VALUE;
  const std::vector<TCase> cases = {
      {"stream specifier precedence", "-c:v mpeg4 -c:v:0 libx264", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(Specs(f.o().codec_names, f.o().nb_codec_names), "v=mpeg4 v:0=libx264");
         const char* name = nullptr;
         f.task->MATCH_PER_STREAM_OPT_codec_names_str(&f.o(), f.In(), f.InStream(0), name);
         EXPECT_STREQ(name, "libx264");
         const char* perType = nullptr;
         f.task->MATCH_PER_TYPE_OPT_codec_names_str(&f.o(), "v", perType);
         EXPECT_STREQ(perType, "mpeg4");
       }},
      {"vcodec is a per-type choice", "-vcodec mpeg4 -acodec mp2", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) { EXPECT_EQ(Specs(f.o().codec_names, f.o().nb_codec_names), "v=mpeg4 a=mp2"); }},
      {"maps", "-map 0:v -map 0:a", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         ASSERT_EQ(f.o().nb_stream_maps, 2);
         EXPECT_EQ(f.o().stream_maps[0].stream_index, 0);
         EXPECT_EQ(f.o().stream_maps[1].stream_index, 1);
         EXPECT_EQ(f.o().stream_maps[1].sync_stream_index, 1);
       }},
      {"negative map", "-map 0 -map -0:a", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         ASSERT_EQ(f.o().nb_stream_maps, 2);
         EXPECT_EQ(f.o().stream_maps[0].disabled, 0);
         EXPECT_EQ(f.o().stream_maps[1].disabled, 1);
       }},
      {"optional map that matches nothing", "-map 0:s?", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) { EXPECT_EQ(f.o().nb_stream_maps, 0); }},
      {"map with sync stream", "-map 0:a,0:v", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         ASSERT_EQ(f.o().nb_stream_maps, 1);
         EXPECT_EQ(f.o().stream_maps[0].stream_index, 1);
         EXPECT_EQ(f.o().stream_maps[0].sync_stream_index, 0);
       }},
      {"map of a filter-graph output", "-map [out]", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         ASSERT_EQ(f.o().nb_stream_maps, 1);
         EXPECT_STREQ(f.o().stream_maps[0].linklabel, "out");
       }},
      {"presets against collected options", "-g 5 -b:v 200k", "g=50\nb=2M", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         // A preset replaces a collected AVOption; an option row is applied last and wins.
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "g"), "50");
         AVDictionary* stripped = TCustomFFmpegOpt::strip_specifiers(f.o().g->codec_opts.Get());
         EXPECT_EQ(DictGet(stripped, "b"), "200k");
         av_dict_free(&stripped);
       }},
      {"preset codec loses to the option text", "-c:v mpeg4", "vcodec=mpeg2video", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         const char* perType = nullptr;
         f.task->MATCH_PER_TYPE_OPT_codec_names_str(&f.o(), "v", perType);
         EXPECT_STREQ(perType, "mpeg4");
         EXPECT_EQ(Specs(f.o().codec_names, f.o().nb_codec_names), "v=mpeg2video v=mpeg4");
       }},
      {"preset lines joined by the token", "", "g=50<CRLF> bf=2 <crlf>x\n# comment\n   \n", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "g"), "50");
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "bf"), "2 <crlf>x");
       }},
      {"bad preset line halts", "", "g", OPT_OUTPUT, AVERROR(EINVAL),
       [](ParseFixture& f) { EXPECT_EQ(f.task->LastErrMsg().rfind("Invalid syntax: \"g\"\r\n", 0), 0u); }},
      {"unknown preset key halts", "", "nosuchoption=1", OPT_OUTPUT, AVERROR_OPTION_NOT_FOUND,
       [](ParseFixture& f) {
         EXPECT_NE(f.task->LastErrMsg().find(
                       "Invalid option or argument: \"nosuchoption=1\", parsed as \"nosuchoption\" = \"1\""),
                   std::string::npos);
       }},
      {"target with a norm", "-target pal-dvd", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_STREQ(f.o().format, "dvd");
         EXPECT_EQ(Specs(f.o().frame_sizes, f.o().nb_frame_sizes), "=720x576");
         EXPECT_EQ(Specs(f.o().frame_rates, f.o().nb_frame_rates), "=25");
         EXPECT_EQ(Specs(f.o().codec_names, f.o().nb_codec_names), "v=mpeg2video a=ac3");
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "g"), "15");
         EXPECT_EQ(DictGet(f.o().g->format_opts, "muxrate"), "10080000");
       }},
      {"target dv50 for NTSC", "-target ntsc-dv50", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(Specs(f.o().frame_pix_fmts, f.o().nb_frame_pix_fmts), "=yuv422p");
         EXPECT_EQ(Specs(f.o().frame_rates, f.o().nb_frame_rates), "=30000/1001");
       }},
      {"unknown target", "-target pal-xyz", "", OPT_OUTPUT, AVERROR(EINVAL),
       [](ParseFixture& f) { EXPECT_EQ(f.task->LastErrMsg().rfind("Unknown target: xyz\r\n", 0), 0u); }},
      {"seconds and durations", "-ss 1.5 -t 00:00:02.5 -to 4", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(f.o().start_time, 1500000);
         EXPECT_EQ(f.o().recording_time, 2500000);
         EXPECT_EQ(f.o().stop_time, 4000000);
       }},
      {"own time options", "-TimeStart 1.25 -TimeLength 2.5", "", OPT_INPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(f.o().start_time, 1250000);
         EXPECT_EQ(f.o().recording_time, 2500000);
       }},
      {"microsecond options", "-ss_microsecond 700 -t_microsecond 2500000 -itsoffset_microsecond -5", "",
       OPT_INPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(f.o().start_time, 700);
         EXPECT_EQ(f.o().recording_time, 2500000);
         EXPECT_EQ(f.o().input_ts_offset, -5);
       }},
      {"TimeStart rounds halves to even", "-timestart 0.0000025", "", OPT_INPUT, 0,
       [](ParseFixture& f) { EXPECT_EQ(f.o().start_time, 2); }},
      {"malformed own time", "-TimeStart abc", "", OPT_INPUT, AVERROR(EINVAL),
       [](ParseFixture& f) {
         EXPECT_EQ(f.o().start_time, NOPTS);
         EXPECT_EQ(f.task->LastErrMsg().rfind("'abc' is not a valid floating point value\r\n", 0), 0u);
       }},
      {"refused option", "-report", "", OPT_OUTPUT, AVERROR(EINVAL),
       [](ParseFixture& f) {
         EXPECT_EQ(f.task->LastErrMsg().rfind("options \"report\" not supported\r\nFailed to set value", 0), 0u);
       }},
      {"removed option", "-sameq", "", OPT_OUTPUT, AVERROR(EINVAL),
       [](ParseFixture& f) { EXPECT_EQ(f.task->LastErrMsg().rfind("Option \"sameq\" was removed.", 0), 0u); }},
      {"refused flag options", "-benchmark", "", OPT_OUTPUT, AVERROR(EINVAL), nullptr},
      {"ignored options only warn", "-hide_banner -version -abort_on empty_output -y", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) { EXPECT_EQ(f.task->Ffile_overwrite, 1); }},
      {"input option on an output", "-itsoffset 1", "", OPT_OUTPUT, AVERROR(EINVAL),
       [](ParseFixture& f) { EXPECT_EQ(f.o().input_ts_offset, 0); }},
      {"output option on an input", "-map 0", "", OPT_INPUT, AVERROR(EINVAL), nullptr},
      {"unknown option", "-bogus 1", "", OPT_OUTPUT, AVERROR_OPTION_NOT_FOUND,
       [](ParseFixture& f) {
         EXPECT_EQ(f.task->LastErrMsg(), "Unrecognized option \"bogus\".\r\n" + print_error("", AVERROR_OPTION_NOT_FOUND));
       }},
      {"global and file options", "-y -f mp4 -vsync drop -filter_complex [0:v]null[out]", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(f.task->Ffile_overwrite, 1);
         EXPECT_STREQ(f.o().format, "mp4");
         EXPECT_EQ(f.task->Fvideo_sync_method, 255);
         ASSERT_EQ(f.task->nb_filtergraphs(), 1);
         EXPECT_EQ(*f.task->Ffiltergraphs[0]->graph_desc, "[0:v]null[out]");
         EXPECT_EQ(f.task->Finput_stream_potentially_available, 1);
       }},
      {"bad vsync", "-vsync 3", "", OPT_OUTPUT, AVERROR(EINVAL),
       [](ParseFixture& f) {
         EXPECT_EQ(f.task->LastErrMsg().rfind("The value for \"vsync\" was \"3\" which is invalid", 0), 0u);
       }},
      {"ambiguous shorthands", "-b 1M -ab 128k -qscale 3 -qscale:a 2 -vtag xvid -profile main", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "b:v"), "1M");
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "b:a"), "128k");
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "profile:v"), "main");
         ASSERT_EQ(f.o().nb_qscale, 2);
         EXPECT_STREQ(f.o().qscale[0].specifier, "v");
         EXPECT_DOUBLE_EQ(f.o().qscale[0].u.dbl, 3);
         EXPECT_STREQ(f.o().qscale[1].specifier, "a");
         EXPECT_EQ(Specs(f.o().codec_tags, f.o().nb_codec_tags), "v=xvid");
       }},
      {"channel layout", "-channel_layout:a 5.1", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "ch_layout:a"), "5.1");
         ASSERT_EQ(f.o().nb_audio_channels, 1);
         EXPECT_STREQ(f.o().audio_channels[0].specifier, "a");
         EXPECT_EQ(f.o().audio_channels[0].u.i, 6);
       }},
      {"unknown channel layout", "-channel_layout bogus", "", OPT_OUTPUT, AVERROR(EINVAL),
       [](ParseFixture& f) { EXPECT_EQ(f.task->LastErrMsg().rfind("Unknown channel layout: bogus", 0), 0u); }},
      {"creation time in UTC", "-timestamp 20240301T120000Z", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(Specs(f.o().metadata, f.o().nb_metadata), "=creation_time=2024-03-01T12:00:00.000000Z");
       }},
      {"timecode", "-timecode 01:00:00:00", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(Specs(f.o().metadata, f.o().nb_metadata), "g=timecode=01:00:00:00");
         EXPECT_EQ(DictGet(f.o().g->codec_opts, "gop_timecode"), "01:00:00:00");
       }},
      {"channel maps", "-map_channel -1 -map_channel 0.1.0:0.1", "", OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         ASSERT_EQ(f.o().nb_audio_channel_maps, 2);
         EXPECT_EQ(f.o().audio_channel_maps[0].channel_idx, -1);
         EXPECT_EQ(f.o().audio_channel_maps[0].ofile_idx, -1);
         EXPECT_EQ(f.o().audio_channel_maps[1].stream_idx, 1);
         EXPECT_EQ(f.o().audio_channel_maps[1].ostream_idx, 1);
       }},
      {"own switches pass", "-VideoInputHook -Join -VideoHookBitsPixel 24 -attach a.ttf -streamid 1:33", "",
       OPT_OUTPUT, 0,
       [](ParseFixture& f) {
         EXPECT_EQ(f.task->bpp, 24);
         ASSERT_EQ(f.o().nb_attachments, 1);
         EXPECT_STREQ(f.o().attachments[0], "a.ttf");
         ASSERT_EQ(f.o().nb_streamid_map, 2);
         EXPECT_EQ(f.o().streamid_map[1], 33);
       }},
      {"capitalised row names are case-sensitive", "-TIMESTART 1", "", OPT_INPUT, AVERROR_OPTION_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.options);
    task->Ffile_overwrite = 0;
    task->Fvideo_sync_method = -1;
    EXPECT_EQ(Parse(c.options, c.presets, c.flags), c.ret);
    if (c.check) c.check(*this);
  }
}

TEST_F(ParseFixture, RaisingHandlers) {
  struct TRaise {
    const char* options;
    const char* message;
  };
  const TRaise cases[] = {
      {"-map 0:s", "Stream map \"0:s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map."},
      {"-map -0:s", "Stream map \"0:s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map."},
      {"-map 5", "Invalid input file index: 5."},
      {"-map 0:v,3", "Invalid sync file index: 3."},
      {"-map 0:v,0:s", "Sync stream specification in map 0:v,0:s does not match any streams."},
      {"-map_channel 0.1", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
      {"-map_channel 0.0.0", "mapchan: stream #0.0 is not an audio stream."},
      {"-map_channel 0.1.5", "mapchan: invalid audio channel #0.1.5"},
      {"-target dvd",
       "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target with \"pal-\", "
       "\"ntsc-\" or \"film-\",\r\nor set a framerate with \"-r xxx\"."},
      {"-ss xyz", "Invalid duration specification for \"ss\": \"xyz\""},
      {"-ar 44.1k", "'44.1k' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    try {
      Parse(c.options);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The handlers' own exceptions are FFmpegException and set LastErrMsg.
  EXPECT_THROW(Parse("-map 5"), FFmpegException);
  EXPECT_EQ(task->LastErrMsg(), "Invalid input file index: 5.");
}

// The system's own seconds options read the host locale's decimal separator.
TEST_F(ParseFixture, OwnTimesInACommaLocale) {
  int comma, bad;
  int64_t start, length;
  {
    test::TCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no de_DE.UTF-8 locale (run.sh generates it)";
    comma = Parse("-TimeStart 1,5 -TimeLength 2.5", "", OPT_INPUT);
    start = o().start_time;
    length = o().recording_time;
    bad = Parse("-TimeStart abc", "", OPT_INPUT);
  }
  EXPECT_EQ(comma, 0);
  EXPECT_EQ(start, 1500000);
  EXPECT_EQ(length, 2500000);
  EXPECT_EQ(bad, AVERROR(EINVAL));
  EXPECT_EQ(Parse("-TimeStart 1,5", "", OPT_INPUT), AVERROR(EINVAL));  // no comma in the C locale
  EXPECT_EQ(Parse("-timestart 1.5", "", OPT_INPUT), 0);
  EXPECT_EQ(o().start_time, 1500000);
}

TEST_F(ParseFixture, TargetNormFromTheInputs) {
  // An avi video stream's time base is the frame period: 1/25 reads as PAL.
  task->AddInput(MediaAvi());
  EXPECT_EQ(Parse("-target vcd"), 0);
  EXPECT_EQ(Specs(o().frame_sizes, o().nb_frame_sizes), "=352x288");
  EXPECT_EQ(Specs(o().frame_rates, o().nb_frame_rates), "=25");
  EXPECT_FLOAT_EQ(o().mux_preload, 0.44f);
}

TEST_F(ParseFixture, LenientParsing) {
  task->HaltOnInvalidOption = false;
  EXPECT_EQ(Parse("-bogus 1 stray -f mp4", "nosuchoption=1\ng=7"), 0);
  EXPECT_STREQ(o().format, "mp4");
  EXPECT_EQ(DictGet(o().g->codec_opts, "g"), "7");
  EXPECT_EQ(task->LastErrMsg(), "");
  // A failing group is only logged.
  EXPECT_EQ(Parse("-itsoffset 1"), 0);
}

TEST_F(ParseFixture, PresetFiles) {
  std::string dir = test::TempDir("presets");
  std::string good = dir + "/good.ffpreset";
  std::ofstream(good) << "# a comment\n  \nvcodec=mpeg4\n g=9 \nbf=1\n";
  std::string bad = dir + "/bad.ffpreset";
  std::ofstream(bad) << "nosuchoption=1\nbf=3\n";

  EXPECT_EQ(Parse("-vpre " + good), 0);
  EXPECT_EQ(Specs(o().codec_names, o().nb_codec_names), "v=mpeg4");
  EXPECT_EQ(DictGet(o().g->codec_opts, "g"), "9");
  EXPECT_EQ(DictGet(o().g->codec_opts, "bf"), "1");

  EXPECT_EQ(Parse("-fpre " + bad), AVERROR_OPTION_NOT_FOUND);
  EXPECT_NE(task->LastErrMsg().find("bad.ffpreset: Invalid option or argument: \"nosuchoption=1\""),
            std::string::npos);
  EXPECT_EQ(DictGet(o().g->codec_opts, "bf"), "<none>");

  // Blanks around "=" stay in key and value, so FFmpeg knows no such option.
  std::string blanks = dir + "/blanks.ffpreset";
  std::ofstream(blanks) << "bf = 2\n";
  EXPECT_EQ(Parse("-fpre " + blanks), AVERROR_OPTION_NOT_FOUND);
  EXPECT_NE(task->LastErrMsg().find("parsed as \"bf \" = \" 2\""), std::string::npos);

  task->HaltOnInvalidOption = false;
  EXPECT_EQ(Parse("-fpre " + bad), 0);
  EXPECT_EQ(DictGet(o().g->codec_opts, "bf"), "3");
  task->HaltOnInvalidOption = true;

  EXPECT_EQ(Parse("-apre " + dir + "/missing.ffpreset"), AVERROR(EINVAL));
  EXPECT_EQ(task->LastErrMsg().rfind("Preset file \"" + dir + "/missing.ffpreset\" not found", 0), 0u);
}

TEST_F(ParseFixture, TaskWideHandlers) {
  std::string dir = test::TempDir("taskwide");
  std::string script = dir + "/graph.txt";
  std::ofstream(script) << "[0:a]anull[aout]";

  EXPECT_EQ(Parse("-sdp_file " + dir + "/a.sdp -sdp_file " + dir + "/b.sdp -vstats -filter_complex_script " + script +
                  " -progress " + dir + "/progress.txt"),
            0);
  EXPECT_EQ(std::string(task->Fsdp_filename.get()), dir + "/b.sdp");
  std::string vstats = task->Fvstats_filename.get();
  EXPECT_EQ(vstats.size(), std::string("vstats_hhnnss.log").size());
  EXPECT_EQ(vstats.rfind("vstats_", 0), 0u);
  ASSERT_EQ(task->nb_filtergraphs(), 1);
  EXPECT_EQ(*task->Ffiltergraphs[0]->graph_desc, "[0:a]anull[aout]");
  EXPECT_NE(task->Fprogress_avio, nullptr);

  struct TFail {
    std::string options;
    int ret;
    std::string message;
  };
  const TFail fails[] = {
      {"-max_alloc 12abc", AVERROR(EINVAL), "Invalid max_alloc \"12abc\"."},
      {"-cpuflags nosuchflag", 0, "Failed to parse cpu flags \"nosuchflag\": "},
      {"-progress " + dir + "/missing/dir/p.txt", 0, "Failed to open progress URL \"" + dir + "/missing/dir/p.txt\": "},
      {"-filter_complex_script " + dir + "/missing.txt", AVERROR(EINVAL), "Failed to set value"},
      {"-streamid 5", AVERROR(EINVAL), "Invalid value \"5\" for option \"streamid\", required syntax is \"index:value\""},
      {"-streamid 2000:1", AVERROR(EINVAL), "The value for \"streamid\" was \"2000\" which is not within 0 - 1023"},
  };
  for (const auto& f : fails) {
    SCOPED_TRACE(f.options);
    int ret = Parse(f.options);
    EXPECT_LT(ret, 0);
    if (f.ret) {
      EXPECT_EQ(ret, f.ret);
    }
    EXPECT_EQ(task->LastErrMsg().rfind(f.message, 0), 0u) << task->LastErrMsg();
  }
}

TEST_F(ParseFixture, CodecLookUp) {
  EXPECT_EQ(task->find_codec_or_die("mpeg4", AVMEDIA_TYPE_VIDEO, 1)->id, AV_CODEC_ID_MPEG4);
  // A descriptor's name finds a codec of that id ("h264" names no encoder).
  ASSERT_EQ(avcodec_find_encoder_by_name("h264"), nullptr);
  EXPECT_EQ(task->find_codec_or_die("h264", AVMEDIA_TYPE_VIDEO, 1)->id, AV_CODEC_ID_H264);
  EXPECT_EQ(task->find_codec_or_die("pcm_s16le", AVMEDIA_TYPE_AUDIO, 1)->id, AV_CODEC_ID_PCM_S16LE);
  EXPECT_THROW(task->find_codec_or_die("nosuchcodec", AVMEDIA_TYPE_VIDEO, 1), FFmpegException);
  EXPECT_EQ(task->LastErrMsg(), "Unknown encoder \"nosuchcodec\"");
  EXPECT_THROW(task->find_codec_or_die("mp2", AVMEDIA_TYPE_VIDEO, 0), FFmpegException);
  EXPECT_EQ(task->LastErrMsg(), "Invalid decoder type \"mp2\"");
  // The table is built once.
  const TOptionDef* table = task->OptionDef();
  task->InitOptionDef();
  EXPECT_EQ(task->OptionDef(), table);
}

TEST(MaskSecrets, HidesCredentials) {
  struct TMask {
    const char* text;
    const char* masked;
  };
  const TMask cases[] = {
      {"-headers \"Authorization: Basic abc\" -f mp4", "-headers \"Authorization: ***\" -f mp4"},
      {"-i rtmp://bob:hunter2@example.org/app", "-i rtmp://bob:***@example.org/app"},
      {"-passphrase s3cret -c copy", "-passphrase *** -c copy"},
      {"-decryption_key 00112233 -ss 1", "-decryption_key *** -ss 1"},
      {"-password \"two words\" -y", "-password *** -y"},
      {"g=50<CRLF>password=topsecret<CRLF>b=1M", "g=50<CRLF>password=***<CRLF>b=1M"},
      {"-pass 1 -keyint_min 25 -c:v mpeg4", "-pass 1 -keyint_min 25 -c:v mpeg4"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
  // Long values cost a linear scan, not a recursion per character.
  const std::string LLong(200000, 'x');
  EXPECT_EQ(MaskSecrets("-metadata title=" + LLong + " -password " + LLong + " -i http://u:" + LLong + "@h/a"),
            "-metadata title=" + LLong + " -password *** -i http://u:***@h/a");
}

TEST_F(ParseFixture, LoggedOptionsHideSecrets) {
  std::mutex lock;
  std::string logged;
  TZEDavavi* logger = ZEDavavi();
  logger->SetTriggerEventInMainThread(false);
  logger->SetSynchronous(true);
  logger->SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& msg) {
    std::lock_guard<std::mutex> g(lock);
    logged += msg + "\n";
  });
  task->HaltOnInvalidOption = false;
  Parse("-headers \"Authorization: Basic abc\" -http_proxy http://user:password123@proxy:3128 -y",
        "password=topsecret\nheaders=Authorization: Bearer tok987");
  // A failing row with a URL: the error lines hide its user information too.
  Parse("-progress http://bob:pw777@127.0.0.1:1/p");
  logger->SetOnLog(nullptr);
  logger->SetSynchronous(false);
  logger->SetTriggerEventInMainThread(true);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_NE(logged.find("ParseOptions for output file: "), std::string::npos) << logged;
  EXPECT_NE(logged.find("ParsePresets for output file:"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Failed to open progress URL \"http://bob:***@127.0.0.1:1/p\""), std::string::npos)
      << logged;
  for (const char* secret : {"Basic abc", "password123", "topsecret", "tok987", "pw777"})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in:\n" << logged;
}

}  // namespace
}  // namespace wodex
