// The encoder's events and settings on their way to and from its tasks: audio
// hooks, the find-stream-info event, filter commands, settings changed while
// tasks run, list changes, lenient option parsing, a failing termination
// handler and unloading the libraries.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EncoderSupport.h"
#include "common/HeldCall.h"
#include "common/LogLines.h"
#include "foundation/FFLoad.h"
#include "platform/MainThread.h"

namespace wodex {
namespace {

using enctest::EncoderTest;
using enctest::TTerminations;

TEST_F(EncoderTest, AudioHooksSeeEverySampleWithTheTaskIndex) {
  TZOZavozer LEncoder;
  // This task without audio hooks takes index 0, so the hooked task gets index 1. A hook that
  // reported a default index of 0 would be noticed.
  AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("v.mkv"));
  AddSimpleTask(LEncoder, "", enctest::AvClip(), "-c:v mpeg4 -c:a aac -AudioInputHook -AudioOutputHook",
                Out("av.mkv"));
  // The counts are atomic so that the hooks may be called from another thread. Others counts calls
  // whose index, rate or channels differ from what is expected.
  struct TSeen {
    std::atomic<int64_t> Samples{0};
    std::atomic<int> Calls{0}, Others{0};
  } LIn, LOut;
  // Builds a handler bound to one of the two counters, so the input and output hooks are judged by
  // the same code but counted apart.
  auto LHook = [](TSeen& ASeen) {
    return [&ASeen](TObject*, int32_t ATaskIndex, int64_t, AVFrame* AFrame, int32_t, int32_t ASampleRate,
                    int32_t AChannels, AVSampleFormat) {
      ASeen.Calls++;
      ASeen.Samples += AFrame->nb_samples;
      if (ATaskIndex != 1 || ASampleRate != 44100 || AChannels != 1) ASeen.Others++;
    };
  };
  LEncoder.SetOnAudioInputHook(LHook(LIn));
  LEncoder.SetOnAudioOutputHook(LHook(LOut));
  LEncoder.Start(0);
  // 2 s at 44100 Hz go in; the AAC encoder takes them in frames of 1024.
  EXPECT_EQ(LIn.Samples.load(), 88200);
  // 88200 samples make 86 full frames of 1024 and a rest of 136. The number of output calls
  // depends on how that rest is handled, so the test asks just for one or more.
  EXPECT_GT(LOut.Calls.load(), 0);
  EXPECT_EQ(LIn.Others.load() + LOut.Others.load(), 0);
}

// Raised while AddTask opens the input, with the task as sender.
TEST_F(EncoderTest, BeforeFindStreamInfoComesFromTheTaskDuringAddTask) {
  TZOZavozer LEncoder;
  TObject* LSender = nullptr;
  AVFormatContext* LContext = nullptr;
  LEncoder.SetOnBeforeFindStreamInfo([&](TObject* Sender, AVFormatContext* AContext) {
    LSender = Sender;
    LContext = AContext;
  });
  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 0) << LEncoder.LastErrMsg();
  // The sender is compared after AddTask has returned, because the task has no place in the list
  // to compare with until then.
  EXPECT_EQ(LSender, LEncoder.FFmpegs(0));
  EXPECT_EQ(LContext, LEncoder.InputFiles(0, 0));
}

// A handler that throws, whatever it throws, fails the open it was raised
// in: AddTask and AddInput give a negative result with the exception's text
// in LastErrMsg, and leave the encoder as it was.
TEST_F(EncoderTest, ABeforeFindStreamInfoHandlerThatThrowsFailsTheOpen) {
  // Throw is a plain function pointer, which works because the lambdas in the table capture
  // nothing. The thrown 42 carries no text, so a fixed message stands in for it.
  struct TCase {
    const char* Name;
    void (*Throw)();
    const char* Error;
  };
  const TCase LCases[] = {
      {"Exception", [] { throw Exception("the host's handler failed"); }, "the host's handler failed"},
      {"std::runtime_error", [] { throw std::runtime_error("a runtime error"); }, "a runtime error"},
      {"anything else", [] { throw 42; }, "unknown exception"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    TZOZavozer LEncoder;
    LEncoder.SetOnBeforeFindStreamInfo([&](TObject*, AVFormatContext*) { C.Throw(); });
    int32_t LResult = 0;
    EXPECT_NO_THROW(LResult = LEncoder.AddTask(enctest::ShortClip()));
    EXPECT_LT(LResult, 0);
    EXPECT_EQ(LEncoder.LastErrMsg(), C.Error);
    // A failed AddTask removes the task it had begun, so the list is empty and the next AddTask
    // gets index 0 again.
    EXPECT_EQ(LEncoder.TasksCount(), 0);

    // The handler is taken off so that a first input can open, then put back to make AddInput fail
    // on a task that already exists.
    LEncoder.SetOnBeforeFindStreamInfo(nullptr);
    ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 0) << LEncoder.LastErrMsg();
    LEncoder.SetOnBeforeFindStreamInfo([&](TObject*, AVFormatContext*) { C.Throw(); });
    EXPECT_NO_THROW(LResult = LEncoder.AddInput(0, enctest::ShortClip()));
    EXPECT_LT(LResult, 0);
    EXPECT_EQ(LEncoder.LastErrMsg(), C.Error);
    EXPECT_EQ(LEncoder.InputCount(0), 1);
  }
}

// (Audio only: a command goes to every filter graph of the task.)
TEST_F(EncoderTest, FilterCommandsThroughTheEncoder) {
  TZOZavozer LEncoder;
  AddSimpleTask(LEncoder, "", enctest::AvClip(), "-vn -af lowpass@v=f=1000 -c:a aac", Out("f.mkv"));
  // The commands below need filter graphs to act on, so the task is initialised before it is
  // started.
  EXPECT_TRUE(LEncoder.InitTask(0)) << LEncoder.FFmpegs(0)->LastErrMsg();
  // "lowpass@v" is the instance name given in the -af text; the command finds its filter by that
  // name. Sending reports at once whether a filter took the command, hence the false for an
  // unknown one.
  EXPECT_TRUE(LEncoder.SendFilterCommand(0, "lowpass@v", "f", "250", 0));
  EXPECT_FALSE(LEncoder.SendFilterCommand(0, "lowpass@v", "nosuchcommand", "", 0));
  // The queued command carries a time of 0.5, which lies within the 2 s clip, so it falls due
  // during the run and must not disturb it.
  EXPECT_TRUE(LEncoder.QueueFilterCommand(0, "lowpass@v", "f", "500", 0, 0.5));
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_TRUE(LEnded.Reports()[0].Info.Finished) << LEnded.Reports()[0].Info.ExceptionMsg;
}

// Preview and time-out settings reach a task that already runs.
TEST_F(EncoderTest, SettingsReachRunningTasks) {
  TZOZavozer LEncoder;
  // -re slows the run to the natural speed of the clip. Without it the task could be over before
  // the new settings arrive.
  AddSimpleTask(LEncoder, "-re", enctest::AvClip(), "-c:v mpeg4 -c:a aac", Out("r.mkv"));
  std::atomic<int> LPreviews{0}, LProgress{0};
  LEncoder.SetOnPreviewBitmap([&](TObject*, const TPreviewInfo& AInfo) {
    if (AInfo.Bitmap && AInfo.TaskIndex == 0) LPreviews++;
  });
  LEncoder.SetProgressInterval(20);
  LEncoder.SetOnProgress([&](TObject*, PProgressInfo) { LProgress++; });
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(1);
  // The first progress event proves that the task is running. Settings changed before it might be
  // taken over at the start and would prove nothing about a running task.
  ASSERT_TRUE(test::WaitUntil([&] { return LProgress.load() > 0; }));
  EXPECT_EQ(LPreviews.load(), 0);
  LEncoder.SetPreviewInterval(20);
  LEncoder.SetPreviewBitmap(true);
  // The time-outs reach the task unchanged, whereas the preview interval of 20 arrives as 20000.
  LEncoder.SetReadTimeout(1234);
  LEncoder.SetWriteTimeout(2345);
  EXPECT_EQ(LEncoder.FFmpegs(0)->FReadTimeout.load(), 1234);
  EXPECT_EQ(LEncoder.FFmpegs(0)->FWriteTimeout.load(), 2345);
  EXPECT_EQ(LEncoder.FFmpegs(0)->FPreviewInterval.load(), 20000);
  EXPECT_TRUE(test::WaitUntil([&] { return LPreviews.load() >= 2; }));
  LEncoder.Stop(true);
  // The handlers refer to local variables of this test, so it waits for the last report before
  // those go out of scope.
  ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
}

// A host that sets and clears every handler from another thread while two
// tasks run in threads: each raise calls the handler in force or none, and
// the run ends as usual.
TEST_F(EncoderTest, HandlersSetAndClearedWhileTasksRun) {
  TZOZavozer LEncoder;
  const std::string LHooks = " -AudioInputHook -AudioOutputHook -VideoInputHook -FrameInputHook -FrameOutputHook";
  AddSimpleTask(LEncoder, "", enctest::AvClip(), "-c:v mpeg4 -c:a aac" + LHooks, Out("a.mkv"));
  AddSimpleTask(LEncoder, "", enctest::AvClip(), "-c:v mpeg4 -c:a aac" + LHooks, Out("b.mkv"));
  LEncoder.SetTriggerEventInMainThread(false);
  LEncoder.SetProgressInterval(10);
  LEncoder.SetPreviewInterval(10);
  LEncoder.SetPreviewBitmap(true);
  std::atomic<int> LCalls{0};
  std::atomic<bool> LStop{false};
  // Sets or clears all the handlers in one pass. The two output hooks are filled from the getters
  // of the input hooks, so reading a handler is exercised under the same load as setting it.
  const auto LSet = [&](bool AOn) {
    LEncoder.SetOnAudioInputHook(AOn ? TEncAudioHookEvent([&](TObject*, int32_t, int64_t, AVFrame*, int32_t, int32_t,
                                                                  int32_t, AVSampleFormat) { ++LCalls; })
                                     : nullptr);
    LEncoder.SetOnAudioOutputHook(LEncoder.OnAudioInputHook());
    LEncoder.SetOnVideoInputHook(AOn ? TEncVideoHookEvent([&](TObject*, PHookInfo) { ++LCalls; }) : nullptr);
    LEncoder.SetOnFrameInputHook(AOn ? TEncFrameHookEvent([&](TObject*, PFrameHookInfo) { ++LCalls; }) : nullptr);
    LEncoder.SetOnFrameOutputHook(LEncoder.OnFrameInputHook());
    LEncoder.SetOnPreviewBitmap(AOn ? TEncPreviewBitmapEvent([&](TObject*, const TPreviewInfo&) { ++LCalls; })
                                    : nullptr);
    LEncoder.SetOnProgress(AOn ? TEncProgressEvent([&](TObject*, PProgressInfo) { ++LCalls; }) : nullptr);
    LEncoder.SetOnTerminate(AOn ? TTerminateEvent([&](TObject*, const TTerminateInfo&) { ++LCalls; }) : nullptr);
  };
  // The handlers are in force before the host thread and the run begin. The host thread then
  // starts with a pass that clears them.
  LSet(true);
  std::thread LHost([&] {
    for (bool LOn = false; !LStop; LOn = !LOn) {
      LSet(LOn);
      std::this_thread::yield();
    }
  });
  LEncoder.Start(2);
  // The result is kept and checked after the join. Leaving the test early with the host thread
  // still running would end the whole process, as a joinable std::thread must not be destroyed.
  const bool LEnded = test::WaitUntil([&] { return LEncoder.Terminated(); }, std::chrono::seconds(120));
  LStop = true;
  LHost.join();
  EXPECT_TRUE(LEnded);
  EXPECT_GT(LCalls.load(), 0);
  EXPECT_EQ(LEncoder.LastErrMsg(), "");
}

// Clearing a hook while a call of it runs in a converter thread returns once
// that call has returned.
TEST_F(EncoderTest, ClearingAHookReturnsAfterTheRunningCall) {
  TZOZavozer LEncoder;
  AddSimpleTask(LEncoder, "", enctest::AvClip(), "-c:v mpeg4 -an -FrameOutputHook", Out("h.mkv"));
  test::THeldCall LHeld;
  // LHeld keeps the hook's call from returning, so that the clearing below meets a call in
  // progress.
  LEncoder.SetOnFrameOutputHook([&](TObject*, PFrameHookInfo) { LHeld(); });
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(1);
  EXPECT_TRUE(LHeld.ClearAfterTheCall([&] { LEncoder.SetOnFrameOutputHook(nullptr); }));
  // With the hook gone the conversion must still run to its end, so neither the held call nor the
  // clearing may leave the task blocked.
  EXPECT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }, std::chrono::seconds(60)));
}

TEST_F(EncoderTest, ExchangeAndRemoveTaskMoveTheSlots) {
  TZOZavozer LEncoder;
  for (int i = 0; i < 3; i++)
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("t" + std::to_string(i) + ".mkv"));
  // The pointers are noted before the slots move, so that tasks can be told apart from the indexes
  // they hold.
  TFFmpeg* LTasks[] = {LEncoder.FFmpegs(0), LEncoder.FFmpegs(1), LEncoder.FFmpegs(2)};
  LEncoder.Exchange(0, 2);
  EXPECT_EQ(LEncoder.FFmpegs(0), LTasks[2]);
  EXPECT_EQ(LEncoder.FFmpegs(2), LTasks[0]);
  EXPECT_EQ(LEncoder.OutputOptions(0, 0).FileName, Out("t2.mkv"));
  LEncoder.RemoveTask(1);
  EXPECT_EQ(LEncoder.TasksCount(), 2);
  // After the exchange the slots hold tasks 2, 1, 0. Removing the middle one closes the gap, so
  // the former task 0 moves from slot 2 to slot 1.
  EXPECT_EQ(LEncoder.FFmpegs(1), LTasks[0]);
  // The pointer of the removed task serves for comparison alone; the task behind it must not be
  // used any more.
  EXPECT_EQ(LEncoder.GetTaskIndex(LTasks[1]), -1);
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  // Reports carry the slot numbers at the time of the run, 0 and 1, not the order in which the
  // tasks were added.
  EXPECT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, 1, -1}));
  EXPECT_TRUE(test::FileExists(Out("t0.mkv")) && test::FileExists(Out("t2.mkv")));
  EXPECT_FALSE(test::FileExists(Out("t1.mkv")));
}

// With HaltOnInvalidOption off an unknown option is passed over.
TEST_F(EncoderTest, LenientParsingPassesOverUnknownOptions) {
  TZOZavozer LEncoder;
  // This must come before AddTask and SetOutput, because they parse the option text as soon as
  // they are called.
  LEncoder.SetHaltOnInvalidOption(false);
  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip(), "-nosuchinputoption 1"), 0) << LEncoder.LastErrMsg();
  ASSERT_EQ(LEncoder.SetOutput(0, Out("l.mkv"), "-nosuchoption 1 -c:v mpeg4"), 0) << LEncoder.LastErrMsg();
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_TRUE(LEnded.Reports()[0].Info.Finished);
}

// A handler that raises is logged; every report still comes, -1 last.
TEST_F(EncoderTest, ATerminateHandlerThatRaises) {
  // With 0 threads the tasks run inside Start, with 2 they run beside it. An exception from the
  // handler must be stopped on both paths.
  for (int32_t LThreads : {0, 2}) {
    SCOPED_TRACE(LThreads);
    TZOZavozer LEncoder;
    for (int i = 0; i < 2; i++)
      AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("t" + std::to_string(i) + ".mkv"));
    TLogLines LLog;
    TTerminations LEnded;
    const TTerminateEvent LRecord = LEnded.Handler();
    LEncoder.SetOnTerminate([&](TObject* Sender, const TTerminateInfo& AInfo) {
      // The report is recorded before the throw, or the failing calls would be missing from LEnded
      // and the wait for the end would not succeed.
      LRecord(Sender, AInfo);
      // The closing report with index -1 does not throw. Three reports therefore give two log
      // lines, one for each task.
      if (AInfo.TaskIndex >= 0) throw Exception("handler failed");
    });
    LEncoder.Start(LThreads);
    ASSERT_TRUE(test::WaitUntil([&] { return LEnded.AllDone(); }));
    // The number is compared and not the order, since two tasks in threads may finish in either
    // order.
    EXPECT_EQ(LEnded.Indexes().size(), 3u);
    EXPECT_EQ(LLog.Count("Error occurs OnTerminate: handler failed"), 2) << LLog.All();
    EXPECT_TRUE(LEncoder.Terminated());
  }
}

TEST_F(EncoderTest, UnloadAVLibAndLoadAgain) {
  TZOZavozer LEncoder;
  // The path is read while the libraries are still loaded, so that the same ones can be loaded
  // again below.
  const TPathFileName LPath = FFLoader.LibraryPath();
  TCustomEncoder::UnloadAVLib();
  EXPECT_FALSE(TCustomEncoder::AVLibLoaded());
  // The encoder was made before the unloading and stays usable: its AddTask raises while the
  // libraries are gone and works again once they are back.
  EXPECT_THROW(LEncoder.AddTask(enctest::ShortClip()), Exception);
  // Loading again also restores the process for later tests, which find the libraries as this one
  // did.
  ASSERT_TRUE(LEncoder.LoadAVLib(LPath)) << LEncoder.LastErrMsg();
  EXPECT_TRUE(TCustomEncoder::AVLibLoaded());
  AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("u.mkv"));
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_TRUE(LEnded.Reports()[0].Info.Finished) << LEnded.Reports()[0].Info.ExceptionMsg;
}

}  // namespace
}  // namespace wodex
