// Tasks run end to end with hooks, filter commands and join mode; the outputs
// are checked with the ffmpeg and ffprobe CLIs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FrameHashes.h"
#include "common/TaskSupport.h"
#include "platform/Graphics.h"
#include "transcoder/FFmpeg.h"

namespace wodex {
namespace {

class THookTask : public TCustomFFmpeg {};

std::string ClipA() {
  return test::Fixture("hooks-a.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                       "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-q:v", "3", "-c:a",
                                       "pcm_s16le", "-pix_fmt", "yuv420p"});
}

std::string ClipB() {
  return test::Fixture("hooks-b.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi",
                                       "-i", "sine=frequency=880:duration=1", "-c:v", "mpeg4", "-q:v", "3", "-c:a",
                                       "pcm_s16le", "-pix_fmt", "yuv420p"});
}

std::string Sine4s() {
  return test::Fixture("hooks-sine4.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=4:sample_rate=8000",
                                           "-c:a", "pcm_s16le"});
}

// Opens the inputs and the output; fails the test on error.
void Build(TCustomFFmpeg& ATask, const std::vector<std::string>& AInputs, const std::string& AOutOptions,
           const std::string& AOutName, bool AJoin = false) {
  std::vector<test::TTaskInput> LInputs;
  for (const std::string& I : AInputs) LInputs.push_back({"", I});
  ASSERT_TRUE(test::BuildTask(ATask, LInputs, AOutOptions, AOutName, AJoin));
}

std::vector<double> Numbers(const std::string& AText) {
  std::vector<double> r;
  std::istringstream in(AText);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") r.push_back(std::stod(line));
  return r;
}

class HooksRun : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    FDir = test::TempDir("hooks_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  // Runs a prepared task in the caller's thread.
  static void Run(THookTask& ATask) {
    ATask.StartConvert(false);
    EXPECT_TRUE(ATask.Terminated());
    EXPECT_TRUE(ATask.Finished()) << ATask.FatalMessage();
  }
  std::string FDir;
};

TEST_F(HooksRun, JoinTwoClips) {
  struct TCase {
    std::string options;
  };
  const TCase cases[] = {{"-c:v mpeg4 -c:a aac"}, {"-c copy"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = FDir + "/joined" + std::to_string(&c - cases) + ".mkv";
    THookTask task;
    Build(task, {ClipA(), ClipB()}, c.options, out, true);
    Run(task);
    EXPECT_EQ(test::ProbeCsv(out, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"}),
              "75\n");
    const std::vector<double> duration = Numbers(test::ProbeCsv(out, {"-show_entries", "format=duration"}));
    ASSERT_EQ(duration.size(), 1u);
    EXPECT_NEAR(duration[0], 3.0, 0.1);
    for (const char* stream : {"v:0", "a:0"}) {
      SCOPED_TRACE(stream);
      const std::vector<double> dts =
          Numbers(test::ProbeCsv(out, {"-select_streams", stream, "-show_entries", "packet=dts_time"}));
      ASSERT_GT(dts.size(), 10u);
      for (size_t i = 1; i < dts.size(); i++) ASSERT_GT(dts[i], dts[i - 1]) << "packet " << i;
      EXPECT_GT(dts.back(), 2.8);
    }
  }
}

TEST_F(HooksRun, OutputVideoHookPaintsUntilItStops) {
  const std::string options = "-an -c:v rawvideo -pix_fmt yuv420p";
  const std::string plain = FDir + "/plain.nut";
  {
    THookTask task;
    Build(task, {ClipA()}, options, plain);
    Run(task);
  }
  const std::string hooked = FDir + "/hooked.nut";
  std::vector<int32_t> calls;
  {
    THookTask task;
    Build(task, {ClipA()}, options, hooked);
    task.OnOutputVideoHook = [&](TObject*, TBitmap* ABitmap, int32_t AFrameNumber, int64_t, bool& AUpdate,
                                 bool& AStopHook) {
      calls.push_back(AFrameNumber);
      const int bytes = ABitmap->PixelFormat() == pf32bit ? 4 : 3;
      for (int y = 0; y < 32; y++) std::memset(ABitmap->ScanLine(y), 0xFF, 32 * bytes);
      AUpdate = true;
      AStopHook = AFrameNumber == 5;
    };
    Run(task);
  }
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Inside the square, away from its edges, where chroma is its own.
  const std::vector<std::string> want = test::FrameHashes(plain, {"-vf", "crop=16:16:8:8"});
  const std::vector<std::string> got = test::FrameHashes(hooked, {"-vf", "crop=16:16:8:8"});
  ASSERT_EQ(got.size(), 50u);
  ASSERT_EQ(want.size(), 50u);
  for (size_t i = 0; i < got.size(); i++) {
    if (i < 5) {
      EXPECT_EQ(got[i], got[0]) << "frame " << i + 1;  // the same white square
      EXPECT_NE(got[i], want[i]) << "frame " << i + 1;
    } else {
      EXPECT_EQ(got[i], want[i]) << "frame " << i + 1;
    }
  }
}

TEST_F(HooksRun, NoOpFrameHooksLeaveTheOutputAlone) {
  // tblend keeps the previous picture and the encoder references B-frames.
  const std::string options = "-an -vf tblend=all_mode=average -c:v mpeg4 -bf 2 -q:v 3 -threads 1";
  const std::string plain = FDir + "/plain.mkv";
  {
    THookTask task;
    Build(task, {ClipA()}, options, plain);
    Run(task);
  }
  const std::string hooked = FDir + "/hooked.mkv";
  std::atomic<int> inputs{0}, outputs{0};
  {
    THookTask task;
    Build(task, {ClipA()}, options, hooked);
    task.OnInputFrameHook = [&](TObject*, AVFrame*, AVPixelFormat, int32_t, int32_t, int32_t, int64_t) { inputs++; };
    task.OnOutputFrameHook = [&](TObject*, AVFrame*, AVPixelFormat, int32_t, int32_t, int32_t, int64_t) { outputs++; };
    Run(task);
  }
  EXPECT_EQ(inputs.load(), 50);
  EXPECT_EQ(outputs.load(), 49);  // tblend gives one picture less
  const std::vector<std::string> want = test::FrameHashes(plain);
  EXPECT_EQ(want.size(), 49u);
  EXPECT_EQ(test::FrameHashes(hooked), want);
}

TEST_F(HooksRun, FailingInputVideoHookIsCalledAgainAndChangesNothing) {
  const std::string options = "-an -c:v rawvideo -pix_fmt yuv420p";
  const std::string plain = FDir + "/plain.nut";
  {
    THookTask task;
    Build(task, {ClipA()}, options, plain);
    Run(task);
  }
  const std::string hooked = FDir + "/hooked.nut";
  int calls = 0;
  {
    THookTask task;
    Build(task, {ClipA()}, options, hooked);
    task.OnInputVideoHook = [&](TObject*, TBitmap* ABitmap, int32_t, int64_t, bool&, bool&) {
      calls++;
      std::memset(ABitmap->ScanLine(0), 0, 16);
      throw Exception("hook failed");
    };
    Run(task);
  }
  EXPECT_EQ(calls, 50);
  EXPECT_EQ(test::FrameHashes(hooked), test::FrameHashes(plain));
}

TEST_F(HooksRun, PreviewBitmapForEveryPictureAtIntervalZero) {
  const std::string out = FDir + "/out.nut";
  THookTask task;
  Build(task, {ClipA()}, "-an -c:v rawvideo -frames:v 10", out);
  std::vector<int32_t> frames;
  task.FPreviewInterval = -1;
  task.SetPostHooks(TPostHooks{phBitmap});
  task.FOnPreviewBitmap = [&](TObject*, TBitmap* ABitmap, int32_t AFrameNumber, int64_t) {
    EXPECT_EQ(ABitmap->Width(), 320);
    frames.push_back(AFrameNumber);
  };
  Run(task);
  EXPECT_EQ(frames, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Mean square level of s16 mono samples from AFrom to ATo seconds at 8 kHz.
double Level(const std::string& ASamples, double AFrom, double ATo) {
  const auto* s = reinterpret_cast<const int16_t*>(ASamples.data());
  const size_t n = ASamples.size() / 2;
  double sum = 0;
  size_t count = 0;
  for (size_t i = static_cast<size_t>(AFrom * 8000); i < n && i < static_cast<size_t>(ATo * 8000); i++, count++)
    sum += static_cast<double>(s[i]) * s[i];
  return count ? std::sqrt(sum / count) : 0;
}

TEST_F(HooksRun, VolumeCommandAtTwoSeconds) {
  const std::string out = FDir + "/out.wav";
  THookTask task;
  Build(task, {Sine4s()}, "-af volume=1.0 -c:a pcm_s16le", out);
  ASSERT_TRUE(task.do_transcode_init()) << task.LastErrMsg();
  ASSERT_TRUE(task.QueueFilterCommand("volume", "volume", "0.1", 0, 2.0)) << task.LastErrMsg();
  Run(task);
  const test::TRunResult raw =
      test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "s16le", "-ac", "1", "-"});
  ASSERT_EQ(raw.ExitCode, 0) << raw.Err;
  const double before = Level(raw.Out, 0.2, 1.9);
  const double after = Level(raw.Out, 2.1, 3.8);
  ASSERT_GT(before, 1000);
  EXPECT_NEAR(after / before, 0.1, 0.01);
}

TEST_F(HooksRun, OutputAudioHookChangesTheSamples) {
  const std::string out = FDir + "/out.wav";
  THookTask task;
  Build(task, {Sine4s()}, "-c:a pcm_s16le", out);
  task.OnOutputAudioHook = [](TObject*, int64_t APTS, AVFrame* AFrame, int32_t ASize, int32_t, int32_t,
                              AVSampleFormat) {
    if (APTS >= 2000000) std::memset(AFrame->data[0], 0, static_cast<size_t>(ASize));
  };
  Run(task);
  const test::TRunResult raw =
      test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "s16le", "-ac", "1", "-"});
  ASSERT_EQ(raw.ExitCode, 0) << raw.Err;
  EXPECT_GT(Level(raw.Out, 0.2, 1.9), 1000);
  EXPECT_EQ(Level(raw.Out, 2.1, 3.9), 0);
}

TEST_F(HooksRun, ManyCommandsDuringARun) {
  const std::string out = FDir + "/out.wav";
  THookTask task;
  Build(task, {Sine4s()}, "-af volume=1.0,aresample=16000 -c:a pcm_s16le", out);
  std::atomic<int> sent{0}, failed{0};
  std::atomic<bool> done{false};
  task.FOnTerminate = [&](TObject*) { done = true; };
  task.StartConvert(true);
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; t++)
    senders.emplace_back([&, t] {
      for (int i = 0; !done && i < 2000; i++) {
        const bool ok = i % 2 ? task.SendFilterCommand("volume", "volume", t ? "0.5" : "0.8", 0)
                              : task.QueueFilterCommand("volume", "volume", "0.9", 0, i * 0.001);
        (ok ? sent : failed)++;
      }
    });
  // The main thread sends too while it waits, serving main-thread calls.
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        if (!done) (task.SendFilterCommand("volume", "volume", "1.0", 0) ? sent : failed)++;
        return done.load();
      },
      std::chrono::seconds(60)));
  for (auto& s : senders) s.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(sent.load(), 0);
  EXPECT_TRUE(task.Finished()) << task.FatalMessage();
}

}  // namespace
}  // namespace wodex
