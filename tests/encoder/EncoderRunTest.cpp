// Running an encoder's tasks: threads, order of the reports, stop, pause,
// automatic release, hooks, failures and destruction during a run.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EncoderSupport.h"
#include "common/FrameHashes.h"
#include "platform/Graphics.h"
#include "platform/MainThread.h"

namespace wodex {
namespace {

using enctest::EncoderTest;
using enctest::TTerminations;

// Records the order in which tasks end, as the encoder counts them, and how
// many tasks run at once (from a task's first picture to its end).
class TWatchedEncoder : public TZOZavozer {
 public:
  // Has to be called here, while this class still stands: once the base destructor runs, FLock and
  // the lists are gone and virtual calls no longer reach the DoTerminate below.
  ~TWatchedEncoder() override { BeforeDestruction(); }
  TWatchedEncoder() {
    SetOnFrameOutputHook([this](TObject*, PFrameHookInfo AInfo) {
      std::lock_guard<std::recursive_mutex> LLock(FLock);
      // insert tells whether the index is new, so only a task's first picture raises the counters.
      if (!FStarted.insert(AInfo->TaskIndex).second) return;
      FRunning++;
      FMaxRunning = std::max(FMaxRunning, FRunning);
    });
  }
  std::vector<int32_t> Ended() {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    return FEnded;
  }
  int MaxRunning() {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    return FMaxRunning;
  }

 protected:
  void DoTerminate(TObject* Sender) override {
    // Held across the encoder's own handling, so the recorded order is the
    // order in which the encoder takes the ends.
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    const int32_t LIndex = GetTaskIndex(dynamic_cast<TFFmpeg*>(Sender));
    if (Sender) FEnded.push_back(LIndex);
    // A task that ends before its first picture was never counted as running, so it must not be
    // subtracted.
    if (FStarted.count(LIndex)) FRunning--;
    TZOZavozer::DoTerminate(Sender);
  }

 private:
  std::recursive_mutex FLock;
  std::set<int32_t> FStarted;
  std::vector<int32_t> FEnded;
  int FRunning = 0;
  int FMaxRunning = 0;
};

// Five tasks share two threads, so their order of ending is not fixed. The test therefore compares
// the delivered order with the one TWatchedEncoder recorded and checks the set of indexes
// separately. Each task needs -FrameOutputHook, as MaxRunning counts a task from its first hooked
// picture.
TEST_F(EncoderTest, TwoThreadsFiveTasksReportInOrderOfEnding) {
  TWatchedEncoder LEncoder;
  for (int i = 0; i < 5; i++)
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4 -FrameOutputHook",
                  Out("t" + std::to_string(i) + ".mkv"));
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(2);
  ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
  EXPECT_TRUE(LEncoder.Terminated());
  EXPECT_LE(LEncoder.MaxRunning(), 2);
  const std::vector<TTerminations::TReport> LReports = LEnded.Reports();
  ASSERT_EQ(LReports.size(), 6u);
  std::vector<int32_t> LDelivered;
  for (const auto& R : LReports) {
    LDelivered.push_back(R.Info.TaskIndex);
    EXPECT_TRUE(IsMainThread() && R.Thread == CurrentThreadId());  // delivered in the main thread
    EXPECT_TRUE(R.Info.Finished) << R.Info.ExceptionMsg;
    EXPECT_FALSE(R.Info.Exception);
  }
  LDelivered.pop_back();
  EXPECT_EQ(LDelivered, LEncoder.Ended());
  // Sorted only after the comparison above, which depends on the order; now a lost or doubled
  // index would show.
  std::sort(LDelivered.begin(), LDelivered.end());
  EXPECT_EQ(LDelivered, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(LReports.back().Info.ExceptionMsg, "");
}

// Start(0) works in the calling thread and returns after the last report, so nothing has to wait
// here. LInside is true only during the call: a callback outside it raises LOutside, one from
// another thread LElsewhere.
TEST_F(EncoderTest, RunInTheCallersThreadRaisesEverythingInsideTheCall) {
  TZOZavozer LEncoder;
  for (int i = 0; i < 3; i++)
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4 -FrameOutputHook",
                  Out("t" + std::to_string(i) + ".mkv"));
  bool LInside = false;
  const uint32_t LCaller = CurrentThreadId();
  int LOutside = 0, LElsewhere = 0, LFrames = 0, LProgress = 0;
  auto LCheck = [&] {
    if (!LInside) LOutside++;
    if (CurrentThreadId() != LCaller) LElsewhere++;
  };
  std::vector<int32_t> LEnded;
  LEncoder.SetOnFrameOutputHook([&](TObject*, PFrameHookInfo) {
    LCheck();
    LFrames++;
  });
  LEncoder.SetOnProgress([&](TObject*, PProgressInfo) {
    LCheck();
    LProgress++;
  });
  LEncoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    LCheck();
    LEnded.push_back(AInfo.TaskIndex);
    // The all-done report comes when no task is inside its run any more.
    if (AInfo.TaskIndex == -1) LEncoder.ClearTasks();
  });
  LInside = true;
  LEncoder.Start(0);
  LInside = false;
  EXPECT_EQ(LEnded, (std::vector<int32_t>{0, 1, 2, -1}));
  // Each clip has 10 pictures (0.4 s at 25 a second), and all three tasks pass theirs through the
  // hook.
  EXPECT_EQ(LFrames, 30);
  EXPECT_GE(LProgress, 3);  // at least each task's final report
  EXPECT_EQ(LOutside, 0);
  EXPECT_EQ(LElsewhere, 0);
  EXPECT_EQ(LEncoder.TasksCount(), 0);
  EXPECT_FALSE(LEncoder.Working());
}

// Stop from a handler of a run in the caller's thread: the tasks that did not
// run report their end in that thread too, in index order, -1 last.
TEST_F(EncoderTest, StopFromAHandlerOfARunInTheCallersThread) {
  TZOZavozer LEncoder;
  for (int i = 0; i < 3; i++)
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4 -FrameOutputHook",
                  Out("t" + std::to_string(i) + ".mkv"));
  LEncoder.SetOnFrameOutputHook([&](TObject*, PFrameHookInfo AInfo) {
    // Comes while the first task still has most of its ten pictures ahead, so it ends unfinished
    // like the two after it.
    if (AInfo->FrameNumber == 2) LEncoder.Stop(false);
  });
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  const std::vector<TTerminations::TReport> LReports = LEnded.Reports();
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, 1, 2, -1}));
  for (const TTerminations::TReport& R : LReports) EXPECT_EQ(R.Thread, CurrentThreadId()) << R.Info.TaskIndex;
  for (int i = 0; i < 3; i++) EXPECT_FALSE(LReports[i].Info.Finished) << i;
  EXPECT_TRUE(LEncoder.Terminated());
}

// -re reads the input at its own speed, so the 2 s clip takes about 2 s and the stop lands in the
// middle of task 0. With one thread the other two are still waiting, yet they too must report,
// before the final -1.
TEST_F(EncoderTest, StopRightAfterStartingOneOfThree) {
  TZOZavozer LEncoder;
  for (int i = 0; i < 3; i++)
    AddSimpleTask(LEncoder, "-re", enctest::AvClip(), "-c:v mpeg4 -c:a aac", Out("t" + std::to_string(i) + ".mkv"));
  LEncoder.SetProgressInterval(20);
  std::atomic<int> LFrames{0};
  LEncoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) { LFrames = AInfo->FrameNumber; });
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(1);
  ASSERT_TRUE(test::WaitUntil([&] { return LFrames.load() >= 3; }));
  LEncoder.Stop(true);
  ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
  const std::vector<TTerminations::TReport> LReports = LEnded.Reports();
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, 1, 2, -1}));
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(LReports[i].Info.Finished);
    EXPECT_FALSE(LReports[i].Info.Exception) << LReports[i].Info.ExceptionMsg;
  }
  EXPECT_TRUE(LReports[3].Info.Finished);
  // The file cut short can still be opened and lists both its streams.
  EXPECT_EQ(test::ProbeEntries(Out("t0.mkv"), "stream=codec_name"), "mpeg4\naac\n");
  EXPECT_LT(LFrames.load(), 50);
}

// Pauses do not add up: after two calls of Pause a single Resume lets the run go on.
TEST_F(EncoderTest, PauseTwiceThenResumeOnce) {
  TZOZavozer LEncoder;
  AddSimpleTask(LEncoder, "-re", enctest::AvClip(), "-c:v mpeg4 -c:a aac", Out("paused.mkv"));
  LEncoder.SetProgressInterval(20);
  std::atomic<int> LFrames{0};
  std::atomic<bool> LOffMain{false};
  LEncoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) {
    if (!IsMainThread()) LOffMain = true;
    LFrames = AInfo->FrameNumber;
  });
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(1);
  ASSERT_TRUE(test::WaitUntil([&] { return LFrames.load() >= 5; }));
  LEncoder.Pause();
  LEncoder.Pause();
  EXPECT_TRUE(LEncoder.Paused());
  // Up to two pictures already under way may still be reported after this. Without a pause, 600 ms
  // at 25 pictures a second would bring about 15, far beyond that margin.
  const int LAtPause = LFrames.load();
  // Paused: no progress for a while (a bounded wait for a change that must not come).
  EXPECT_FALSE(test::WaitUntil([&] { return LFrames.load() > LAtPause + 2; }, std::chrono::milliseconds(600)));
  LEncoder.Resume();
  EXPECT_FALSE(LEncoder.Paused());
  ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }, std::chrono::seconds(20)));
  EXPECT_EQ(LFrames.load(), 50);
  EXPECT_TRUE(LEnded.Reports()[0].Info.Finished);
  EXPECT_FALSE(LOffMain.load());
}

// The same three tasks run with two threads and then in the caller's thread, with automatic
// release on both times. With threads each task object is gone at the end; in the caller's thread
// all three stay.
TEST_F(EncoderTest, AutoReleaseFreesTasksOnlyInRunsWithThreads) {
  struct TCase {
    int32_t Threads;
    bool Freed;
  };
  for (const TCase C : {TCase{2, true}, TCase{0, false}}) {
    SCOPED_TRACE(C.Threads);
    TZOZavozer LEncoder;
    LEncoder.SetAutoReleaseTask(true);
    for (int i = 0; i < 3; i++)
      AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("t" + std::to_string(i) + ".mkv"));
    TTerminations LEnded;
    LEncoder.SetOnTerminate(LEnded.Handler());
    LEncoder.Start(C.Threads);
    ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
    EXPECT_EQ(LEnded.Reports().size(), 4u);
    // A released task leaves an empty slot, so the count and the indexes stay as they were until
    // ClearTasks.
    EXPECT_EQ(LEncoder.TasksCount(), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(LEncoder.FFmpegs(i) == nullptr, C.Freed) << i;
    LEncoder.ClearTasks();
    EXPECT_EQ(LEncoder.TasksCount(), 0);
  }
}

// Both tasks encode the same clip without loss (ffv1), so a differing hash points to the hook and
// not to the encoding. The handler is set for the whole encoder, but only the second task asks for
// it, with -VideoOutputHook.
TEST_F(EncoderTest, OutputVideoHookChangesExactlyTheFramesItUpdates) {
  const std::string LIn = enctest::ShortClip();
  const std::string LPlain = Out("plain.mkv"), LHooked = Out("hooked.mkv");
  TZOZavozer LEncoder;
  AddSimpleTask(LEncoder, "", LIn, "-c:v ffv1", LPlain);
  AddSimpleTask(LEncoder, "", LIn, "-c:v ffv1 -VideoOutputHook", LHooked);
  // A black square on every third picture; the others are left as they are.
  LEncoder.SetOnVideoOutputHook([](TObject*, PHookInfo AInfo) {
    // Frame numbers begin at 1, so pictures 3, 6 and 9 of the ten are drawn on; for the others the
    // handler leaves before it touches the bitmap.
    AInfo->Update = AInfo->FrameNumber % 3 == 0;
    if (!AInfo->Update) return;
    TCanvas& LCanvas = AInfo->Bitmap->Canvas();
    LCanvas.Brush().SetColor(clBlack);
    LCanvas.FillRect(TRect{20, 20, 60, 60});
  });
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(2);
  ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
  const std::vector<std::string> LA = test::FrameHashes(LPlain), LB = test::FrameHashes(LHooked);
  ASSERT_EQ(LA.size(), 10u);
  ASSERT_EQ(LB.size(), 10u);
  for (size_t i = 0; i < LA.size(); i++) EXPECT_EQ(LA[i] != LB[i], (i + 1) % 3 == 0) << "frame " << i + 1;
}

// One task breaks during its run, which only its report shows; another cannot even start, which
// Start also throws. The failing task stands in the middle, so the last one proves that the run
// went on.
TEST_F(EncoderTest, FailedTasksEndLikeOthersAndTheRunGoesOn) {
  {
    // Fails while running: the header cannot be written.
    TZOZavozer LEncoder;
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("a.mkv"));
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v rawvideo -f mp4", Out("b.mp4"));
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("c.mkv"));
    TTerminations LEnded;
    LEncoder.SetOnTerminate(LEnded.Handler());
    LEncoder.Start(1);
    ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
    const std::vector<TTerminations::TReport> LReports = LEnded.Reports();
    ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, 1, 2, -1}));
    EXPECT_TRUE(LReports[0].Info.Finished);
    EXPECT_FALSE(LReports[1].Info.Finished);
    EXPECT_TRUE(LReports[1].Info.Exception);
    // rfind with position 0 can match only at the start, so the rest of the message may vary.
    EXPECT_EQ(LReports[1].Info.ExceptionMsg.rfind("Could not write header for output file #0", 0), 0u)
        << LReports[1].Info.ExceptionMsg;
    EXPECT_TRUE(LReports[2].Info.Finished);
  }
  {
    // Cannot start without an output: the caller of Start gets the exception
    // after the other tasks ran.
    TZOZavozer LEncoder;
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("d.mkv"));
    ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 1);
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("e.mkv"));
    TTerminations LEnded;
    LEncoder.SetOnTerminate(LEnded.Handler());
    try {
      LEncoder.Start(0);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "At least one output file must be specified");
    }
    // The exception left Start only after the last report, so the list is complete here and needs
    // no wait.
    const std::vector<TTerminations::TReport> LReports = LEnded.Reports();
    ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, 1, 2, -1}));
    EXPECT_TRUE(LReports[1].Info.Exception);
    EXPECT_EQ(LReports[1].Info.ExceptionMsg, "At least one output file must be specified");
    EXPECT_TRUE(LReports[2].Info.Finished);
    EXPECT_TRUE(LEncoder.Terminated());
  }
}

// With no tasks at all, or with two whose objects are already deleted, a run has only the all-done
// report to give, with or without a thread.
TEST_F(EncoderTest, ARunWithoutLiveTasksEndsAtOnce) {
  struct TCase {
    int32_t Tasks;
    int32_t Threads;
  };
  for (const TCase C : {TCase{0, 1}, TCase{0, 0}, TCase{2, 1}, TCase{2, 0}}) {
    SCOPED_TRACE(std::to_string(C.Tasks) + " tasks, " + std::to_string(C.Threads) + " threads");
    TZOZavozer LEncoder;
    for (int i = 0; i < C.Tasks; i++) ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), i);
    for (int i = 0; i < C.Tasks; i++) delete LEncoder.FFmpegs(i);
    TTerminations LEnded;
    LEncoder.SetOnTerminate(LEnded.Handler());
    LEncoder.Start(C.Threads);
    // True as soon as Start returns, even when the report itself is still on its way to the
    // handler.
    EXPECT_TRUE(LEncoder.Terminated());
    if (C.Threads == 0) {
      EXPECT_TRUE(LEnded.AllDone());  // inside the call
    }
    ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
    EXPECT_EQ(LEnded.Indexes(), (std::vector<int32_t>{-1}));
    LEncoder.ClearTasks();
    EXPECT_FALSE(LEncoder.Working());
  }
}

TEST_F(EncoderTest, ConverterThreadsRunAtTheThreadPriority) {
  struct TCase {
    TThreadPriority Priority;
    int32_t Threads;
    int Nice;  // of the thread that runs the task
  };
  // On Linux the nice value belongs to the single thread, so getpriority is given a thread id in
  // place of a process id.
  const int LCallerNice = getpriority(PRIO_PROCESS, CurrentThreadId());
  // tpLower must give the new thread nice 5, and tpNormal the value of the caller. With 0 threads
  // the task runs in the caller's own thread, whose priority must stay as it was even for tpIdle.
  for (const TCase C : {TCase{tpLower, 1, 5}, TCase{tpNormal, 1, LCallerNice}, TCase{tpIdle, 0, LCallerNice}}) {
    SCOPED_TRACE(C.Priority);
    TZOZavozer LEncoder;
    LEncoder.SetThreadPriority(C.Priority);
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4 -FrameOutputHook", Out("p.mkv"));
    // Nice values go from -20 to 19, so -100 cannot pass for one if the hook never ran.
    std::atomic<int> LNice{-100};
    LEncoder.SetOnFrameOutputHook([&](TObject*, PFrameHookInfo) {
      LNice = getpriority(PRIO_PROCESS, CurrentThreadId());
    });
    TTerminations LEnded;
    LEncoder.SetOnTerminate(LEnded.Handler());
    LEncoder.Start(C.Threads);
    ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
    EXPECT_EQ(LNice.load(), C.Nice);
    EXPECT_EQ(getpriority(PRIO_PROCESS, CurrentThreadId()), LCallerNice);
  }
}

// The all-done handler of a run with threads may free the encoder, whether
// the report comes in the main thread or in the delivery thread.
TEST_F(EncoderTest, AllDoneHandlerFreesTheEncoder) {
  for (bool LMainThread : {true, false}) {
    SCOPED_TRACE(LMainThread);
    // Held by a plain pointer, since the handler below deletes it; a smart pointer here would free
    // it a second time.
    auto* LEncoder = new TZOZavozer;
    LEncoder->SetTriggerEventInMainThread(LMainThread);
    for (int i = 0; i < 2; i++)
      AddSimpleTask(*LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("t" + std::to_string(i) + ".mkv"));
    std::atomic<int> LReports{0};
    std::atomic<bool> LFreed{false};
    LEncoder->SetOnTerminate([&](TObject* Sender, const TTerminateInfo& AInfo) {
      LReports++;
      // Reports of single tasks come while the run is still going; only the last one, -1, may free
      // the encoder.
      if (AInfo.TaskIndex != -1) return;
      delete static_cast<TZOZavozer*>(Sender);
      LFreed = true;
    });
    LEncoder->Start(2);
    ASSERT_TRUE(test::WaitUntil([&] { return LFreed.load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(LReports.load(), 3);
  }
}

TEST_F(EncoderTest, DestroyingTheEncoderDuringAThreadedRun) {
  for (bool LAutoRelease : {false, true}) {
    auto LEncoder = std::make_unique<TZOZavozer>();
    LEncoder->SetAutoReleaseTask(LAutoRelease);
    for (int i = 0; i < 3; i++)
      AddSimpleTask(*LEncoder, "-re", enctest::AvClip(), "-c:v mpeg4 -c:a aac -FrameOutputHook",
                    Out("t" + std::to_string(i) + ".mkv"));
    std::atomic<int> LFrames{0};
    LEncoder->SetOnFrameOutputHook([&](TObject*, PFrameHookInfo) { LFrames++; });
    LEncoder->SetProgressInterval(10);
    LEncoder->SetOnProgress([](TObject*, PProgressInfo) {});
    TTerminations LEnded;
    LEncoder->SetOnTerminate(LEnded.Handler());
    LEncoder->Start(2);
    ASSERT_TRUE(test::WaitUntil([&] { return LFrames.load() >= 4; }));
    // The destructor has to end the run by itself, while LFrames and LEnded, which the handlers
    // refer to, are still alive.
    LEncoder.reset();
    // An encoder destroyed in mid-run gives no all-done report.
    EXPECT_FALSE(LEnded.AllDone());
  }
}

}  // namespace
}  // namespace wodex
