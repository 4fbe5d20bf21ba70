// The task object without media: start refusals, termination of a task that
// never ran, pause and stop without a run, and names shown in log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/TestSupport.h"
#include "transcoder/FFmpeg.h"

namespace wodex {
namespace {

class TTestTask : public TCustomFFmpeg {
 public:
  using TCustomFFmpeg::SafeName;
};

class TaskLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadMediaLibraries(); }
};

TEST_F(TaskLifecycle, StartWithoutOutputRaisesAndNeverTerminates) {
  TTestTask LTask;
  std::atomic<int> LTerminated{0};
  LTask.FOnTerminate = [&](TObject*) { LTerminated++; };
  try {
    LTask.StartConvert(true);
    FAIL() << "no exception";
  } catch (const FFmpegException& E) {
    EXPECT_STREQ(E.what(), "At least one output file must be specified");
  }
  EXPECT_FALSE(LTask.Converting());
  EXPECT_EQ(LTerminated.load(), 0);
}

TEST_F(TaskLifecycle, NeverStartedTaskTerminatesOnceFromAnotherThread) {
  TTestTask LTask;
  std::atomic<int> LTerminated{0};
  std::thread::id LThread;
  LTask.FOnTerminate = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &LTask);
    LThread = std::this_thread::get_id();
    LTerminated++;
  };
  LTask.StopAndDoTerminate(true);
  EXPECT_EQ(LTerminated.load(), 1);
  EXPECT_NE(LThread, std::this_thread::get_id());
  EXPECT_TRUE(LTask.Terminated());
  EXPECT_FALSE(LTask.Finished());
  EXPECT_FALSE(LTask.FatalException());
  EXPECT_EQ(LTask.FatalMessage(), "");
  // Again after the event: nothing more.
  LTask.StopAndDoTerminate(true);
  LTask.StopAndDoTerminate(false);
  EXPECT_EQ(LTerminated.load(), 1);
}

TEST_F(TaskLifecycle, DestroyRightAfterTerminateWithoutWaiting) {
  // The destructor waits for the terminate thread still running the event.
  std::atomic<int> LTerminated{0};
  for (int i = 0; i < 20; i++) {
    auto LTask = std::make_unique<TTestTask>();
    LTask->FOnTerminate = [&](TObject*) {
      std::this_thread::yield();
      LTerminated++;
    };
    LTask->StopAndDoTerminate(false);
  }
  EXPECT_EQ(LTerminated.load(), 20);
}

TEST_F(TaskLifecycle, StopPauseResumeWithoutRun) {
  TTestTask LTask;
  LTask.Pause();
  EXPECT_EQ(LTask.Suspended(), -1);
  LTask.Resume();
  EXPECT_EQ(LTask.Suspended(), -1);
  LTask.Stop(true);  // never started: returns at once
  EXPECT_FALSE(LTask.Converting());
  EXPECT_FALSE(LTask.Terminated());
}

TEST_F(TaskLifecycle, NamesInLogLinesHideCredentials) {
  struct TCase {
    const char* In;
    const char* Out;
  };
  const TCase LCases[] = {
      {"rtmp://user:secret@host:1935/live/key", "rtmp://host:1935/live/key"},
      {"http://bob@example.com/a@b", "http://example.com/a@b"},
      {"/tmp/out@1.mp4", "/tmp/out@1.mp4"},
      {"udp://239.0.0.1:1234", "udp://239.0.0.1:1234"},
      {"file:name.mkv", "file:name.mkv"},
  };
  for (const TCase& C : LCases) EXPECT_EQ(TTestTask::SafeName(C.In), C.Out) << C.In;
}

}  // namespace
}  // namespace wodex
