// Outputs of tasks built by the set-up side and run to the end, probed with
// ffprobe next to what FFmpeg's own command-line program makes of the same
// options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SetupSupport.h"
#include "common/TaskSupport.h"
#include "foundation/FormatRegistry.h"
#include "runtime/AVFormatStubs.h"
#include "transcoder/FFmpeg.h"

namespace wodex::test {
namespace {

// Runs one task in the caller's thread; false with the reason on failure.
::testing::AssertionResult RunTask(const std::vector<TTaskInput>& AInputs, const std::string& AOutOptions,
                                   const std::string& AOutName) {
  TCustomFFmpeg task;
  // A build failure comes back as it is, before anything runs, so a failed case shows whether
  // set-up or the run broke.
  const ::testing::AssertionResult built = BuildTask(task, AInputs, AOutOptions, AOutName);
  if (!built) return built;
  task.StartConvert(false);
  // StartConvert hands back nothing here, so success is read from Finished(), and the task's own
  // fatal message becomes the reason.
  if (!task.Finished()) return ::testing::AssertionFailure() << "run: " << task.FatalMessage();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunCli(const std::vector<TTaskInput>& AInputs, const std::string& AOutOptions,
                                  const std::string& AOutName) {
  // The program's error text becomes the assertion message, so a rejected option shows up in the
  // test output.
  const TRunResult run = RunCliTask(AInputs, AOutOptions, AOutName);
  if (run.ExitCode != 0) return ::testing::AssertionFailure() << run.Err;
  return ::testing::AssertionSuccess();
}

// Text that does not begin with a number reads as 0, so a result of 0 may also mean that the entry
// gave nothing.
double ProbeNumber(const std::string& AName, const std::string& AEntry) {
  return std::strtod(ProbeEntries(AName, AEntry).c_str(), nullptr);
}

class FFmpegSetupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any task is built, since "-f wodexmkv" is looked up by name.
    RegisteredMatroska();
    FDir = TempDir("run");
  }
  std::string FDir;
};

TEST_F(FFmpegSetupRun, InputOptionsOnAStreamCopiedOutput) {
  const std::string in = VideoAudioFixture();
  struct TCase {
    std::string options;      // ours
    // Differs from ours in the wodexmkv row alone, because FFmpeg's program knows that demuxer as
    // matroska.
    std::string cli_options;  // the same for FFmpeg's program
    double start;
    double duration;
  };
  // Durations follow from the 2 s fixture: "-t 1" leaves 1 s, and an offset of 2 s plus 2 s of
  // sound ends at 4 s.
  const TCase cases[] = {
      {"", "", 0, 2.0},
      {"-ss 0.5 -t 1", "-ss 0.5 -t 1", 0, 1.0},
      {"-sseof -0.5", "-sseof -0.5", 0, 0.55},
      {"-itsoffset 2", "-itsoffset 2", 2.0, 4.0},  // the container counts from 0
      {"-f wodexmkv -t 1", "-f matroska -t 1", 0, 1.0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string mine = FDir + "/mine" + std::to_string(n) + ".mkv";
    // The increment sits in the second name, so both files of a case carry the same number.
    const std::string cli = FDir + "/cli" + std::to_string(n++) + ".mkv";
    ASSERT_TRUE(RunTask({{c.options, in}}, "-map 0:a -c:a copy", mine));
    ASSERT_TRUE(RunCli({{c.cli_options, in}}, "-map 0:a -c:a copy", cli));
    const double start = ProbeNumber(mine, "format=start_time");
    const double duration = ProbeNumber(mine, "format=duration");
    EXPECT_NEAR(start, c.start, 0.05);
    EXPECT_NEAR(duration, c.duration, 0.05);
    // Closeness to the program's result is held tighter, 0.03 s, than closeness to the table, 0.05
    // s.
    EXPECT_NEAR(start, ProbeNumber(cli, "format=start_time"), 0.03);
    EXPECT_NEAR(duration, ProbeNumber(cli, "format=duration"), 0.03);
  }
}

TEST_F(FFmpegSetupRun, SelectedAndFilteredStreamsReachTheOutput) {
  const std::string small = VideoAudioFixture();
  const std::string large = LargeVideo6chFixture();
  struct TCase {
    std::vector<std::string> inputs;
    std::string options;
  };
  // Without -map FFmpeg takes the largest picture and the most channels, here both from the second
  // input. The second row crosses the inputs: 640x480 video from one, stereo sound from the other.
  // The overlay row leaves its output unlabelled, so it must reach the file without a -map.
  const TCase cases[] = {
      {{small, large}, "-c:v mpeg4 -c:a pcm_s16le"},
      {{small, large}, "-map 1:0 -map 0:1 -c:v mpeg4 -c:a pcm_s16le"},
      {{small}, "-filter_complex [0:v]scale=160:120[small] -map [small] -map 0:a -c:v mpeg4 -c:a pcm_s16le"},
      {{small, large}, "-filter_complex [1:v]scale=320:240[s];[0:v][s]overlay -c:v mpeg4 -an"},
      {{small}, "-map 0:v -c:v mpeg4 -s 160x120 -pix_fmt yuv420p -t 1"},
  };
  const std::string entries = "stream=codec_type,codec_name,width,height,channels";
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<TTaskInput> inputs;
    for (const std::string& i : c.inputs) inputs.push_back({"", i});
    const std::string mine = FDir + "/sel" + std::to_string(n) + ".mkv";
    const std::string cli = FDir + "/selcli" + std::to_string(n++) + ".mkv";
    ASSERT_TRUE(RunTask(inputs, c.options, mine));
    ASSERT_TRUE(RunCli(inputs, c.options, cli));
    // The whole probe text is compared, so a missing, extra or reordered stream fails as well as a
    // wrong size or codec.
    EXPECT_EQ(ProbeEntries(mine, entries), ProbeEntries(cli, entries));
    EXPECT_NEAR(ProbeNumber(mine, "format=duration"), ProbeNumber(cli, "format=duration"), 0.1);
  }
}

}  // namespace
}  // namespace wodex::test
