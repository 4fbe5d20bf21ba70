/*
 * Checks how a whole output is opened: which input streams or graph outputs feed it, which
 * metadata, programs and times it gets, and what happens to the file on disk. Sources condenses
 * the stream records into short text, and CliSources obtains the same list from the ffmpeg
 * program, so the automatic choice is compared with real behaviour as well as with a table. Later
 * tests open several outputs on one task to show that graphs are bound once. The failure tests
 * require that records and newly created files disappear while anything that existed before stays.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <vector>

#include "SetupSupport.h"
#include "common/TestSupport.h"
#include "runtime/AVUtilStubs.h"

namespace wodex::test {
namespace {

// "v 1:0" = a video output stream fed by input file 1, stream 0; "v graph" =
// a video output stream fed by a complex graph.
std::vector<std::string> Sources(TSetupTask& t) {
  std::vector<std::string> r;
  for (TOutputStream* ost : Records(t.Foutput_streams)) {
    const char* type = av_get_media_type_string(ost->st->codecpar->codec_type);
    // Only the first letter is kept, so "video" becomes "v", "audio" becomes "a" and "subtitle"
    // becomes "s".
    std::string s = std::string(type ? type : "?").substr(0, 1) + " ";
    // The source_index counts through the streams of all inputs, so it is translated to file and
    // stream: with two files of two streams each, index 3 becomes "1:1". A negative index means
    // that no single input stream is the source.
    if (ost->source_index >= 0) {
      TInputStream* ist = t.Finput_streams[ost->source_index].get();
      s += std::to_string(ist->file_index) + ":" + std::to_string(ist->st->index);
    } else {
      s += ost->filter ? "graph" : "-";
    }
    r.push_back(s);
  }
  return r;
}

// The input streams that FFmpeg's own command-line program maps for the same
// inputs and options, as "file:stream" in output order.
std::vector<std::string> CliSources(const std::vector<std::string>& AInputs, const std::string& AOptions,
                                    const std::string& AOutput) {
  // Here -nostdin keeps the program from reading the test's own input, and -y lets it overwrite
  // the file left by the previous case.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-y"};
  for (const std::string& in : AInputs) {
    argv.push_back("-i");
    argv.push_back(in);
  }
  // Options are split at white space with no regard for quotes, so a case compared this way cannot
  // use an argument containing a space.
  std::istringstream words(AOptions);
  for (std::string w; words >> w;) argv.push_back(w);
  // The mapping is printed at the start, so 0.2 seconds of output are enough and keep the run
  // short.
  for (const char* a : {"-t", "0.2", "-f", "matroska"}) argv.push_back(a);
  argv.push_back(AOutput);
  const TRunResult run = RunProgram(argv);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::vector<std::string> r;
  // The program reports each mapping on its error output: "Stream #1:0 -> #0:0" yields "1:0".
  // Lines that only describe a stream lack the arrow and do not match.
  const std::regex line(R"(Stream #(\d+):(\d+) -> #0:(\d+))");
  for (std::sregex_iterator it(run.Err.begin(), run.Err.end(), line), end; it != end; ++it)
    r.push_back((*it)[1].str() + ":" + (*it)[2].str());
  return r;
}

TEST(FFmpegOutput, AutomaticAndExplicitSelection) {
  const std::string small = VideoAudioFixture();
  const std::string large = LargeVideo6chFixture();
  const std::string subs = SubtitleFixture();
  const std::string dir = TempDir("select");
  struct TCase {
    std::vector<std::string> inputs;
    std::string options;
    std::vector<std::string> expected;
  };
  // Without -map, the video with the larger picture and the audio with more channels win wherever
  // they stand, and a tie goes to the earlier input. With -map, the outputs follow the order of
  // the options. An unlabelled graph output replaces the automatic video stream.
  const TCase cases[] = {
      {{small, large}, "-c:v mpeg4 -c:a pcm_s16le", {"v 1:0", "a 1:1"}},
      {{large, small}, "-c:v mpeg4 -c:a pcm_s16le", {"v 0:0", "a 0:1"}},
      {{small, small}, "-c:v mpeg4 -c:a pcm_s16le", {"v 0:0", "a 0:1"}},
      {{subs}, "-c:v mpeg4", {"v 0:0", "s 0:1"}},
      {{small, large}, "-vn -c:a pcm_s16le", {"a 1:1"}},
      {{small, large}, "-an -c:v mpeg4", {"v 1:0"}},
      {{small, large}, "-map 1:0 -map 0:1 -c:v mpeg4 -c:a pcm_s16le", {"v 1:0", "a 0:1"}},
      {{subs}, "-map 0:2 -map 0:0 -c:v mpeg4", {"s 0:2", "v 0:0"}},
      {{small}, "-filter_complex [0:v]scale=160:120[small] -map [small] -map 0:a -c:v mpeg4 -c:a pcm_s16le",
       {"v graph", "a 0:1"}},
      {{small}, "-filter_complex hflip -c:v mpeg4 -c:a pcm_s16le", {"v graph", "a 0:1"}},
      {{small, large}, "-filter_complex [1:v]scale=320:240[s];[0:v][s]overlay -c:v mpeg4 -an", {"v graph"}},
      {{small, large}, "-filter_complex overlay -c:v mpeg4 -an", {"v graph"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TSetupTask task;
    // The result is the file index, so any value from 0 upwards is success.
    for (const std::string& in : c.inputs) ASSERT_GE(task.OpenInput("", in), 0) << task.LastErrMsg();
    ASSERT_EQ(task.OpenOutput(c.options, dir + "/out" + std::to_string(n++) + ".mkv"), 0) << task.LastErrMsg();
    EXPECT_EQ(Sources(task), c.expected);
    // A stream fed by a complex graph has no "file:stream" of its own, so only the other cases can
    // be compared with the program.
    if (c.options.find("filter_complex") == std::string::npos) {
      std::vector<std::string> mine;
      // Dropping the type letter and the blank turns "v 1:0" into the program's form "1:0".
      for (const std::string& e : Sources(task)) mine.push_back(e.substr(2));
      EXPECT_EQ(CliSources(c.inputs, c.options, dir + "/cli.mkv"), mine);
    }
    for (TOutputStream* ost : Records(task.Foutput_streams)) {
      if (ost->source_index >= 0) {
        // Being used as a source must clear the discard mark that the stream got when its input
        // was opened.
        EXPECT_EQ(task.Finput_streams[ost->source_index]->discard, 0);
        EXPECT_EQ(ost->sync_ist, task.Finput_streams[ost->source_index].get());
      }
      // Every encoded audio or video stream is fed by a graph.
      if (ost->encoding_needed &&
          (ost->enc->type == AVMEDIA_TYPE_VIDEO || ost->enc->type == AVMEDIA_TYPE_AUDIO)) {
        EXPECT_TRUE(ost->filter);
      }
    }
    for (TFilterGraph* fg : Records(task.Ffiltergraphs)) {
      // Simple graphs are not configured by opening the output, so the checks below would fail for
      // them.
      if (filtergraph_is_simple(fg)) continue;
      // Complex graphs are configured once all their outputs have streams.
      EXPECT_EQ(fg->reconfiguration, 1);
      EXPECT_TRUE(fg->graph);
    }
  }
}

TEST(FFmpegOutput, UnlabelledPadsTakeTheNextFreeStreams) {
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  ASSERT_EQ(task.OpenInput("", LargeVideo6chFixture()), 1);
  const std::string dir = TempDir("pads");
  ASSERT_EQ(task.OpenOutput("-filter_complex overlay -c:v mpeg4 -an", dir + "/o.mkv"), 0) << task.LastErrMsg();
  ASSERT_EQ(task.nb_filtergraphs(), 1);
  TFilterGraph* fg = task.Ffiltergraphs[0].get();
  ASSERT_EQ(fg->inputs.size(), 2u);
  // Both pads of the overlay need video. The first takes stream 0, which is then in use, and the
  // second moves on to stream 2, the video of the second file; stream 1 is audio.
  EXPECT_EQ(fg->inputs[0]->ist, task.Finput_streams[0].get());
  EXPECT_EQ(fg->inputs[1]->ist, task.Finput_streams[2].get());
  EXPECT_EQ(fg->inputs[0]->ist->decoding_needed & 2, 2);
  // A filter with several pads adds the pad's name to its own, as here for the overlay's first
  // input. With just one output the filter's name is enough.
  EXPECT_EQ(fg->inputs[0]->name, "Parsed_overlay_0:main");
  EXPECT_EQ(fg->outputs[0]->name, "Parsed_overlay_0");
}

TEST(FFmpegOutput, ComplexGraphIsBoundOnceAcrossOutputs) {
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  const std::string dir = TempDir("once");
  ASSERT_EQ(task.OpenOutput("-filter_complex hflip -c:v mpeg4 -an", dir + "/a.mkv"), 0) << task.LastErrMsg();
  TFilterGraph* fg = task.Ffiltergraphs[0].get();
  EXPECT_EQ(fg->reconfiguration, 1);
  // Kept so that a rebuild can be recognised: configuring again would put a different
  // AVFilterGraph in the record.
  AVFilterGraph* configured = fg->graph.get();
  // A further output neither binds the graph's unlabelled pad again nor rebuilds it.
  ASSERT_EQ(task.OpenOutput("-map 0:a -c:a pcm_s16le", dir + "/b.mkv"), 1) << task.LastErrMsg();
  EXPECT_EQ(fg->inputs.size(), 1u);
  // A second binding would add another entry here, and decoded frames would then be sent to the
  // graph twice.
  EXPECT_EQ(task.Finput_streams[0]->filters.size(), 1u);
  EXPECT_EQ(fg->graph.get(), configured);
  // The encoded audio stream brought a simple graph of its own, next to the complex one.
  EXPECT_EQ(task.nb_filtergraphs(), 2);
  ASSERT_EQ(task.nb_output_streams(), 2);
  EXPECT_EQ(task.Foutput_streams[1]->file_index, 1);
  EXPECT_EQ(task.Foutput_streams[1]->source_index, 1);
}

TEST(FFmpegOutput, GraphOutputsTakenOnce) {
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  const std::string dir = TempDir("taken");
  ASSERT_EQ(task.OpenOutput("-filter_complex [0:v]hflip[b] -map [b] -c:v mpeg4", dir + "/a.mkv"), 0)
      << task.LastErrMsg();
  // The parsed output pad carries the label from the graph text, which shows that this stream took
  // exactly the pad it was mapped to.
  EXPECT_STREQ(task.Foutput_streams[0]->filter->out_tmp->name, "b");
  // The label existed, but the first output has claimed it. One graph output cannot feed two
  // streams, so the second request fails as if the label were unknown.
  EXPECT_EQ(task.OpenOutput("-map [b] -c:v mpeg4", dir + "/c.mkv"), -1);
  EXPECT_EQ(task.LastErrMsg(),
            "Output with label \"b\" does not exist in any defined filter graph, or was already used elsewhere.");
}

TEST(FFmpegOutput, GraphOutputWithoutAStreamIsRefused) {
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  const std::string dir = TempDir("unconnected");
  // Only [a] is mapped, which leaves the second pad of split, output1, without a stream. This
  // raises an exception, so the text comes from OpenOutputRaised.
  EXPECT_EQ(task.OpenOutputRaised("-filter_complex [0:v]split=2[a][b] -map [a] -c:v mpeg4", dir + "/a.mkv"),
            "Filter Parsed_split_0:output1 has an unconnected output");
  EXPECT_FALSE(FileExists(dir + "/a.mkv"));
  EXPECT_EQ(task.nb_output_streams(), 0);
}

TEST(FFmpegOutput, MappingErrors) {
  const std::string dir = TempDir("maperr");
  struct TCase {
    std::string options;
    std::string message;
  };
  // The texts are beginnings, since some messages go on with help or library text. In the last
  // case the crop of 1000x1000 is larger than the 320x240 picture, so the graph parses but cannot
  // be configured.
  const TCase cases[] = {
      {"-map 0:v -c:v mpeg4 -map_metadata 5", "Invalid input file index 5 while processing metadata maps"},
      {"-map 0:v -c:v mpeg4 -ss 30 -to 20", "-to value smaller than -ss; aborting."},
      {"-map 0:v -c:v mpeg4 -map_chapters 3", "Invalid input file index 3 in chapter mapping."},
      {"-map 0:v -c:v mpeg4 -program title", "program string is empty."},
      {"-map 0:v -c:v mpeg4 -program foo=1", "Unknown program key foo."},
      {"-map 0:v -c:v mpeg4 -metadata novalue", "No \"=\" character in metadata string novalue."},
      {"-map 0:v -c:v mpeg4 -metadata:c:2 a=b", "Invalid chapter index 2 in metadata specifier."},
      {"-map 0:v -c:v mpeg4 -metadata:p:0 a=b", "Invalid program index 0 in metadata specifier."},
      {"-map [nolabel] -c:v mpeg4",
       "Output with label \"nolabel\" does not exist in any defined filter graph, or was already used elsewhere."},
      {"-map 0:v -c:v mpeg4 -skip_frame nokey", "Codec AVOption skip_frame ("},
      {"-vn -an", "Output file #0 does not contain any stream"},
      {"-map 0:v -c:v mpeg4 -filter_complex [0:v]crop=1000:1000[o] -map [o]",
       "Error configuring complex filters: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TSetupTask task;
    ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
    // A fresh task for each case keeps one failure from influencing the next. All of these errors
    // come back as -1 and none is raised.
    EXPECT_EQ(task.OpenOutput(c.options, dir + "/out.mkv"), -1);
    EXPECT_EQ(task.LastErrMsg().rfind(c.message, 0), 0u) << task.LastErrMsg();
    EXPECT_FALSE(FileExists(dir + "/out.mkv"));
    EXPECT_EQ(task.nb_output_files(), 0);
    EXPECT_EQ(task.nb_output_streams(), 0);
    // With no output left there is no duration to report, and -1 says so.
    EXPECT_EQ(task.OutputDuration(), -1);
  }
}

TEST(FFmpegOutput, MetadataProgramsAndTimes) {
  const std::string dir = TempDir("meta");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  ASSERT_EQ(task.OpenOutput("-map 0:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -t 1 -to 1.5 -metadata title=T "
                            "-metadata:s:a language=eng -program title=News:st=0 -muxpreload 0.5 -muxdelay 0.25",
                            dir + "/out.mkv"),
            0)
      << task.LastErrMsg();
  TOutputFile* of = task.Foutput_files[0].get();
  EXPECT_EQ(of->recording_time, 1000000);  // -t wins over -to
  EXPECT_EQ(task.OutputDuration(), 1000000);
  AVFormatContext* oc = of->ctx.get();
  // Both mux times are given in seconds and kept in microseconds: 0.25 becomes 250000. The preload
  // travels as a muxer option, so its 0.5 appears as the text "500000".
  EXPECT_EQ(oc->max_delay, 250000);
  EXPECT_STREQ(av_dict_get(of->opts.get(), "preload", nullptr, 0)->value, "500000");
  EXPECT_STREQ(av_dict_get(oc->metadata, "title", nullptr, 0)->value, "T");
  EXPECT_STREQ(av_dict_get(oc->streams[1]->metadata, "language", nullptr, 0)->value, "eng");
  // The specifier s:a limits the language to audio, so the video stream must have no such entry.
  EXPECT_EQ(av_dict_get(oc->streams[0]->metadata, "language", nullptr, 0), nullptr);
  ASSERT_EQ(oc->nb_programs, 1u);
  // No program number was given, so the first program gets id 1.
  EXPECT_EQ(oc->programs[0]->id, 1);
  EXPECT_STREQ(av_dict_get(oc->programs[0]->metadata, "title", nullptr, 0)->value, "News");
  ASSERT_EQ(oc->programs[0]->nb_stream_indexes, 1u);
  // The part "st=0" puts only output stream 0 into the program; the audio stream stays outside.
  EXPECT_EQ(oc->programs[0]->stream_index[0], 0u);
  // Writing through this context can then be stopped by the task in the same way as reading.
  EXPECT_EQ(oc->interrupt_callback.callback, task.FWriteCallback.callback);
  EXPECT_TRUE(FileExists(dir + "/out.mkv"));
}

// A failure after the file was opened: the output names what is at APath.
int FailingOpen(TSetupTask& ATask, const std::string& APath) {
  // Input file 5 does not exist, which is noticed only after the output was opened, so the
  // roll-back has a file to deal with. The format is named because a path like /dev/null has no
  // extension to guess it from.
  return ATask.OpenOutput("-f matroska -map 0:v -c:v mpeg4 -map_metadata 5", APath);
}

TEST(FFmpegOutput, RollBackDeletesOnlyAFileItCreated) {
  const std::string dir = TempDir("rollback");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);

  // The file did not exist before the call, so the failed open must remove what it created.
  EXPECT_EQ(FailingOpen(task, dir + "/new.mkv"), -1);
  EXPECT_FALSE(FileExists(dir + "/new.mkv"));

  // An empty file looks just like one that was newly created. It may be kept only because its
  // existence was known before the open.
  WriteFile(dir + "/empty.mkv", "");
  EXPECT_EQ(FailingOpen(task, dir + "/empty.mkv"), -1);
  EXPECT_TRUE(FileExists(dir + "/empty.mkv"));

  // A device must survive as well, even when the test has the rights to delete it. Type and device
  // number are compared, so a plain file put in its place would be noticed.
  struct stat before;
  ASSERT_EQ(stat("/dev/null", &before), 0);
  EXPECT_EQ(FailingOpen(task, "/dev/null"), -1);
  struct stat after;
  ASSERT_EQ(stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);

  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until someone reads it, so a reader is opened first.
  // O_NONBLOCK lets that open return although there is no writer yet.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(FailingOpen(task, fifo), -1);
  close(reader);
  struct stat fs;
  ASSERT_EQ(stat(fifo.c_str(), &fs), 0);
  EXPECT_TRUE(S_ISFIFO(fs.st_mode));

  // The task is still usable, without stale streams or graphs.
  EXPECT_EQ(task.nb_output_streams(), 0);
  EXPECT_EQ(task.nb_filtergraphs(), 0);
  // The input stream must also forget the graphs that were rolled back, or it would keep pointers
  // to deleted filter records.
  EXPECT_TRUE(task.Finput_streams[0]->filters.empty());
  ASSERT_EQ(task.OpenOutput("-map 0:v -map 0:a -c:v mpeg4 -c:a pcm_s16le", dir + "/good.mkv"), 0)
      << task.LastErrMsg();
  ASSERT_EQ(task.nb_output_streams(), 2);
  for (TOutputStream* ost : Records(task.Foutput_streams)) {
    EXPECT_EQ(ost->file_index, 0);
    // After four failures the numbering must start afresh: each record has to point to the stream
    // at its own index in the new context.
    EXPECT_EQ(ost->st, task.Foutput_files[0]->ctx->streams[ost->index]);
  }
  // One simple graph for each of the two encoded streams, and none left from the failed attempts.
  EXPECT_EQ(task.nb_filtergraphs(), 2);
}

TEST(FFmpegOutput, NoOverwriteIsHonouredForOutputs) {
  const std::string dir = TempDir("noover");
  WriteFile(dir + "/keep.mkv", "KEEP");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  // Unlike an attachment dump, which is just left out, an output that may not be written fails the
  // call.
  EXPECT_EQ(task.OpenOutput("-n -map 0:v -c:v mpeg4", dir + "/keep.mkv"), -1);
  EXPECT_EQ(task.LastErrMsg(), "File \"" + dir + "/keep.mkv\" already exists. Ignore.");
  EXPECT_EQ(ReadFile(dir + "/keep.mkv"), "KEEP");
  EXPECT_EQ(task.nb_output_files(), 0);
  // Without "-n" an existing file is overwritten.
  TSetupTask other;
  ASSERT_EQ(other.OpenInput("", VideoAudioFixture()), 0);
  ASSERT_EQ(other.OpenOutput("-map 0:v -c:v mpeg4", dir + "/keep.mkv"), 0) << other.LastErrMsg();
  // Opening truncates the file, and set-up ends before the header is written, so nothing of the
  // old content remains.
  EXPECT_EQ(ReadFile(dir + "/keep.mkv"), "");
}

TEST(FFmpegOutput, JoinAllowsOneOutput) {
  const std::string dir = TempDir("join");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 1);
  // The first output is opened without the join flag and succeeds, which leaves one output in
  // place for the next call.
  ASSERT_EQ(task.OpenOutput("-c:v mpeg4 -c:a pcm_s16le", dir + "/a.mkv"), 0) << task.LastErrMsg();
  // The last argument asks for joining, which allows a single output. It is refused because a.mkv
  // is already registered, and b.mkv must not be created.
  EXPECT_EQ(task.OpenOutput("-c:v mpeg4 -c:a pcm_s16le", dir + "/b.mkv", true), -1);
  EXPECT_EQ(task.LastErrMsg(), "Cannot join more than one output file.");
  EXPECT_FALSE(FileExists(dir + "/b.mkv"));
}

}  // namespace
}  // namespace wodex::test
