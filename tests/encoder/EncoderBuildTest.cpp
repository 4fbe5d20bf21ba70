// Building an encoder's tasks: records, the task list, misuse and failed opens.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EncoderSupport.h"
#include "foundation/FFLog.h"

namespace wodex {
namespace {

using enctest::EncoderTest;
using enctest::TTerminations;

TEST(EncoderWithoutLibraries, AddTaskRaises) {
  // Whether the libraries are loaded is state of the whole process, so this case can be tested
  // only before something else has loaded them.
  if (TCustomEncoder::AVLibLoaded()) GTEST_SKIP() << "an earlier test of this process loaded the libraries";
  TZOZavozer LEncoder;
  try {
    LEncoder.AddTask("in.mkv");
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "FFmpeg libraries not loaded.");
  }
  // The exception comes before a task enters the list, so a caller may catch it and find the
  // encoder unchanged.
  EXPECT_EQ(LEncoder.TasksCount(), 0);
}

TEST_F(EncoderTest, TasksFromRecordsAndTexts) {
  TZOZavozer LEncoder;
  TInputOptions LIn;
  InitInputOptions(&LIn);
  LIn.Options = "-t 0.2";
  LIn.Tag = 7;
  // The tag and the options travel in the record. AddTask returns the index of the new task, 0 for
  // the first, while a negative result means failure.
  EXPECT_EQ(LEncoder.AddTask(enctest::ShortClip(), &LIn), 0) << LEncoder.LastErrMsg();
  EXPECT_EQ(LIn.FileName, enctest::ShortClip());  // an empty name is filled in
  // AddInput returns the index of the input within its task, so the second input gives 1.
  EXPECT_EQ(LEncoder.AddInput(0, enctest::AvClip(), "-t 0.2"), 1) << LEncoder.LastErrMsg();
  EXPECT_EQ(LEncoder.InputCount(0), 2);
  EXPECT_EQ(LEncoder.InputOptions(0, 0).Tag, 7);
  EXPECT_EQ(LEncoder.InputOptions(0, 1).FileName, enctest::AvClip());
  EXPECT_EQ(LEncoder.InputOptions(0, 1).Options, "-t 0.2");
  // Each input has its stream-information view.
  ASSERT_NE(LEncoder.Decoders(0, 1), nullptr);
  EXPECT_EQ(LEncoder.Decoders(0, 1)->AudioStreamCount(), 1);
  EXPECT_EQ(LEncoder.Decoders(0, 0)->AudioStreamCount(), 0);
  // The view shares the handle of the task's own input and does not open the file a second time.
  EXPECT_EQ(LEncoder.Decoders(0, 0)->FileHandle(), LEncoder.InputFiles(0, 0));
  // An input index past the end gives null here, whereas a task index past the end raises.
  EXPECT_EQ(LEncoder.Decoders(0, 2), nullptr);
  EXPECT_EQ(LEncoder.OutputFiles(0, 0), nullptr);

  const std::string LOut = Out("out.mkv");
  // Video is mapped from input 0 and audio from input 1. The first clip has no audio stream, so
  // the aac stream found in the result can have come only from the second.
  EXPECT_EQ(LEncoder.SetOutput(0, LOut, "-map 0:v -map 1:a -c:v mpeg4 -c:a aac"), 0) << LEncoder.LastErrMsg();
  EXPECT_NE(LEncoder.OutputFiles(0, 0), nullptr);
  const TOutputOptions LStored = LEncoder.OutputOptions(0, 0);
  EXPECT_EQ(LStored.FileName, LOut);
  EXPECT_EQ(LStored.VideoHookBitsPixel, 32);
  EXPECT_FALSE(LStored.VideoOutputHook || LStored.Join);

  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  // Start(0) returns after the run is over, so the reports can be read without waiting. The task
  // reports with its index, and -1 closes the run as a whole.
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_TRUE(LEnded.Reports()[0].Info.Finished) << LEnded.Reports()[0].Info.ExceptionMsg;
  EXPECT_EQ(test::ProbeEntries(LOut, "stream=codec_name"), "mpeg4\naac\n");
  // After the run the views show nothing of the released inputs.
  EXPECT_EQ(LEncoder.FFmpegs(0)->GetDecoder(0)->FileHandle(), nullptr);
}

TEST_F(EncoderTest, MisuseRaisesWithItsMessage) {
  TZOZavozer LEncoder;
  const std::string LIn = enctest::ShortClip();
  AddSimpleTask(LEncoder, "", LIn, "-c:v mpeg4", Out("a.mkv"));
  LEncoder.Start(0);
  // A finished run still counts as working: Working stays true beside Terminated until ClearTasks
  // is called. The calls below are therefore refused although nothing runs any more.
  ASSERT_TRUE(LEncoder.Working() && LEncoder.Terminated());

  struct TCase {
    std::function<void()> Call;
    const char* Message;
  };
  // The task index 0 used here is valid, so the refusal must come from the working state and not
  // from a range check.
  const TCase LWhileWorking[] = {
      {[&] { LEncoder.AddTask(LIn); }, "Cannot AddTask while working."},
      {[&] { LEncoder.AddInput(0, LIn); }, "Cannot AddInput while working."},
      {[&] { LEncoder.SetOutput(0, Out("b.mkv")); }, "Cannot SetOutput while working."},
      {[&] { LEncoder.Exchange(0, 0); }, "Cannot Exchange while working."},
      {[&] { LEncoder.RemoveTask(0); }, "Cannot RemoveTask while working."},
      {[&] { LEncoder.Start(1); }, "Cannot StartTask while working."},
  };
  auto LExpectRaise = [](const TCase& C) {
    try {
      C.Call();
      // This failure is not fatal, so the remaining cases of the table are still tried after one
      // that does not raise.
      ADD_FAILURE() << "no exception, expected " << C.Message;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  };
  for (const TCase& C : LWhileWorking) LExpectRaise(C);
  EXPECT_EQ(LEncoder.TasksCount(), 1);

  // ClearTasks ends the working state and empties the list. Without it, the range cases below
  // would stop at the "while working" messages.
  LEncoder.ClearTasks();
  EXPECT_FALSE(LEncoder.Working());
  EXPECT_EQ(LEncoder.TasksCount(), 0);
  EXPECT_EQ(LEncoder.AddTask(LIn), 0);
  // One task exists, so 0 is the sole valid index. The message carries the index at fault:
  // Exchange(0, 1) names 1, not the valid 0.
  const TCase LOutOfRange[] = {
      {[&] { LEncoder.FFmpegs(1); }, "List index out of bounds (1)"},
      {[&] { LEncoder.AddInput(3, LIn); }, "List index out of bounds (3)"},
      {[&] { LEncoder.SetOutput(-1, Out("c.mkv")); }, "List index out of bounds (-1)"},
      {[&] { LEncoder.Exchange(0, 1); }, "List index out of bounds (1)"},
      {[&] { LEncoder.RemoveTask(2); }, "List index out of bounds (2)"},
      {[&] { LEncoder.InputCount(5); }, "List index out of bounds (5)"},
  };
  for (const TCase& C : LOutOfRange) LExpectRaise(C);
  EXPECT_EQ(LEncoder.TasksCount(), 1);
}

TEST_F(EncoderTest, ClearTasksWhileARunGoesOnRaises) {
  TZOZavozer LEncoder;
  // With -re the clip is read at its natural speed, which keeps the run going long enough for
  // ClearTasks to meet it. Start(1) runs the task in a thread and returns at once.
  AddSimpleTask(LEncoder, "-re", enctest::AvClip(), "-c:v mpeg4 -c:a aac", Out("a.mkv"));
  LEncoder.Start(1);
  try {
    LEncoder.ClearTasks();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Cannot ClearTasks while working.");
  }
  LEncoder.Stop(true);
  // Stop does not mean that the task has ended by the time it returns. ClearTasks would raise
  // again if it were called before Terminated is true.
  ASSERT_TRUE(test::WaitUntil([&] { return LEncoder.Terminated(); }));
  LEncoder.ClearTasks();
  EXPECT_FALSE(LEncoder.Working());
}

TEST_F(EncoderTest, FailedOpensLeaveTheTaskAsItWas) {
  TZOZavozer LEncoder;
  LEncoder.SetName("Enc1");
  // The task's own log lines are labelled with its encoder.
  std::vector<std::string> LLines;
  // ZEDavavi's settings outlive this test, so they are saved here and put back after the call. The
  // log handler writes to the local LLines and must be removed before that goes out of scope.
  const bool LSynchronous = ZEDavavi()->Synchronous(), LInMain = ZEDavavi()->TriggerEventInMainThread();
  ZEDavavi()->SetSynchronous(true);
  ZEDavavi()->SetTriggerEventInMainThread(false);
  ZEDavavi()->SetOnLog([&](TObject*, int32_t, TLogLevel ALevel, const std::string& AMsg) {
    // Less severe levels have higher values and are dropped, so LLines[0] is the first error line
    // and not some informational one.
    if (ALevel <= llError) LLines.push_back(AMsg);
  });
  EXPECT_LT(LEncoder.AddTask(FDir + "/missing.mkv"), 0);
  ZEDavavi()->SetOnLog(nullptr);
  ZEDavavi()->SetSynchronous(LSynchronous);
  ZEDavavi()->SetTriggerEventInMainThread(LInMain);
  EXPECT_NE(LEncoder.LastErrMsg(), "");
  EXPECT_EQ(LEncoder.TasksCount(), 0);  // the half-built task is gone
  ASSERT_FALSE(LLines.empty());
  EXPECT_NE(LLines[0].find("[TZOZavozer.Enc1] "), std::string::npos) << LLines[0];

  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 0) << LEncoder.LastErrMsg();
  std::atomic<int> LHooks{0};
  // Both handlers are installed before the failing calls that ask for hooks. If a failed SetOutput
  // left a binding behind, the later run would reach these handlers and raise the count.
  LEncoder.SetOnVideoOutputHook([&](TObject*, PHookInfo) { LHooks++; });
  LEncoder.SetOnFrameInputHook([&](TObject*, PFrameHookInfo) { LHooks++; });

  // An output that cannot be opened: a negative result at once.
  EXPECT_LT(LEncoder.SetOutput(0, FDir + "/no/such/folder/out.mkv", "-c:v mpeg4 -VideoOutputHook"), 0);
  EXPECT_NE(LEncoder.LastErrMsg(), "");
  // An option the engine refuses by raising.
  EXPECT_LT(LEncoder.SetOutput(0, Out("x.mkv"), "-c:v no_such_encoder -FrameInputHook"), 0);
  EXPECT_NE(LEncoder.LastErrMsg(), "");
  // The stored record still has its empty name and cleared switches: the options of a failed call
  // are not kept, even when parsing had already seen the hook switch.
  const TOutputOptions LStored = LEncoder.OutputOptions(0, 0);
  EXPECT_EQ(LStored.FileName, "");
  EXPECT_FALSE(LStored.VideoOutputHook || LStored.FrameInputHook);

  // Neither failed call left a hook bound.
  ASSERT_EQ(LEncoder.SetOutput(0, Out("ok.mkv"), "-c:v mpeg4"), 0) << LEncoder.LastErrMsg();
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_TRUE(LEnded.Reports()[0].Info.Finished);
  // The successful SetOutput asked for no hook, so a count above 0 could stem only from one of the
  // failed calls.
  EXPECT_EQ(LHooks.load(), 0);
}

// One row of the table below. Named is searched for as a part of LastErrMsg, so the rest of the
// message may change without breaking the test.
struct TBadOptionCase {
  const char* Name;
  bool Output;          // SetOutput, else AddInput
  const char* Options;
  const char* Named;    // what LastErrMsg names
};

// GoogleTest finds this function by the type of its argument, so it must stay in the namespace of
// TBadOptionCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const TBadOptionCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// Joins the encoder fixture with the parameter interface, so GetParam() and the fixture's helpers
// such as Out() are both at hand in the test body.
class EncoderBadOptions : public EncoderTest, public ::testing::WithParamInterface<TBadOptionCase> {};

// Bad option text gives a negative result (nothing raises), LastErrMsg names
// the option or value at fault, and the task stays as it was.
TEST_P(EncoderBadOptions, GiveAResultCodeNamingTheFault) {
  const TBadOptionCase& C = GetParam();
  TZOZavozer LEncoder;
  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 0) << LEncoder.LastErrMsg();
  int32_t LResult = 0;
  // LResult starts at 0, so a call that raises fails twice: here, and at the check for a negative
  // result below.
  EXPECT_NO_THROW(LResult = C.Output ? LEncoder.SetOutput(0, Out("x.mkv"), C.Options)
                                     : LEncoder.AddInput(0, enctest::ShortClip(), C.Options));
  EXPECT_LT(LResult, 0);
  EXPECT_NE(LEncoder.LastErrMsg().find(C.Named), std::string::npos) << LEncoder.LastErrMsg();
  // Both checks apply to both kinds of call: a refused input must not raise the count from 1 to 2,
  // and a refused output must not appear in the task.
  EXPECT_EQ(LEncoder.InputCount(0), 1);
  EXPECT_EQ(LEncoder.OutputFiles(0, 0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderBadOptions,
    ::testing::Values(TBadOptionCase{"UnknownEncoder", true, "-c:v libnope", "libnope"},
                      TBadOptionCase{"UnknownOutputOption", true, "-nosuchoption 1", "nosuchoption"},
                      TBadOptionCase{"MalformedNumber", true, "-c:v mpeg4 -frames:v lots", "lots"},
                      TBadOptionCase{"MalformedTime", true, "-c:v mpeg4 -t soon", "soon"},
                      TBadOptionCase{"BadStreamSpecifier", true, "-c:v mpeg4 -b:q 100k", "Invalid stream specifier: q."},
                      TBadOptionCase{"UnknownDecoder", false, "-c:v libnope", "libnope"},
                      TBadOptionCase{"UnknownInputOption", false, "-nosuchoption 1", "nosuchoption"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A task whose output failed to open: its start reports that failure.
TEST_F(EncoderTest, StartAfterAFailedSetOutputReportsThatFailure) {
  TZOZavozer LEncoder;
  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 0) << LEncoder.LastErrMsg();
  // The failed call leaves the task in the list, so it can still be started. It also remembers its
  // error, which the start below gives back.
  ASSERT_LT(LEncoder.SetOutput(0, Out("x.mkv"), "-c:v libnope"), 0);
  // The text is copied now because Start may change LastErrMsg.
  const std::string LFailure = LEncoder.LastErrMsg();
  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  try {
    LEncoder.Start(0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), LFailure);
  }
  // Raising from Start does not replace the events: the handler still gets the report for task 0
  // and the closing -1, with the same text as the exception.
  ASSERT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_TRUE(LEnded.Reports()[0].Info.Exception);
  EXPECT_EQ(LEnded.Reports()[0].Info.ExceptionMsg, LFailure);
}

TEST_F(EncoderTest, AFreedTaskLeavesItsSlotAndTheRunEnds) {
  TZOZavozer LEncoder;
  for (int i = 0; i < 3; i++)
    AddSimpleTask(LEncoder, "", enctest::ShortClip(), "-c:v mpeg4", Out("t" + std::to_string(i) + ".mkv"));
  TFFmpeg* LLast = LEncoder.FFmpegs(2);
  // Deleting the task directly empties its slot but does not close the gap, unlike RemoveTask. The
  // count stays 3 and the last task keeps index 2, so indexes a host has stored stay valid.
  delete LEncoder.FFmpegs(1);
  EXPECT_EQ(LEncoder.TasksCount(), 3);
  EXPECT_EQ(LEncoder.FFmpegs(1), nullptr);
  EXPECT_EQ(LEncoder.FFmpegs(2), LLast);
  EXPECT_EQ(LEncoder.GetTaskIndex(LLast), 2);
  // An emptied slot answers with -1, null or an empty record. It does not raise, because index 1
  // is still within the list; that also tells it from a task with 0 inputs.
  EXPECT_EQ(LEncoder.InputCount(1), -1);
  EXPECT_EQ(LEncoder.Decoders(1, 0), nullptr);
  EXPECT_EQ(LEncoder.InputOptions(1, 0).FileName, "");
  // The same holds for calls that would change the task: they return -1 and leave the reason in
  // LastErrMsg.
  EXPECT_EQ(LEncoder.AddInput(1, enctest::ShortClip()), -1);
  EXPECT_EQ(LEncoder.LastErrMsg(), "The task #1 had been released.");
  EXPECT_EQ(LEncoder.SetOutput(1, Out("x.mkv")), -1);
  EXPECT_EQ(LEncoder.LastErrMsg(), "The task #1 had been released.");

  TTerminations LEnded;
  LEncoder.SetOnTerminate(LEnded.Handler());
  LEncoder.Start(0);
  // The empty slot is passed over without a report, and the run still ends with -1. Task 2 reports
  // under its slot number, not as the second task run.
  EXPECT_EQ(LEnded.Indexes(), (std::vector<int32_t>{0, 2, -1}));
  EXPECT_TRUE(LEncoder.Terminated());
  LEncoder.ClearTasks();
  EXPECT_EQ(LEncoder.TasksCount(), 0);

  TFFmpegList LList;
  TFFmpeg LStranger;
  // Removing a task that the list does not hold gives -1 and changes nothing.
  EXPECT_EQ(LList.Remove(&LStranger), -1);
  EXPECT_EQ(LList.GetCount(), 0);
}

TEST_F(EncoderTest, HookSwitchesInAnyCaseBindTheHooks) {
  TZOZavozer LEncoder;
  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 0);
  // Written in capitals at the end of the text: the parser gets the table's
  // spelling, or the open would fail on an unknown option.
  ASSERT_EQ(LEncoder.SetOutput(0, Out("a.mkv"), "-c:v mpeg4 -VIDEOINPUTHOOK"), 0) << LEncoder.LastErrMsg();
  EXPECT_TRUE(LEncoder.OutputOptions(0, 0).VideoInputHook);
  std::vector<int32_t> LFrames;
  // The sender is the encoder, and the task is told by TaskIndex. Update arrives as true and
  // StopHook as false, so a handler that touches neither lets the hook go on.
  LEncoder.SetOnVideoInputHook([&](TObject* Sender, PHookInfo AInfo) {
    EXPECT_EQ(Sender, &LEncoder);
    EXPECT_EQ(AInfo->TaskIndex, 0);
    EXPECT_TRUE(AInfo->Update);
    EXPECT_FALSE(AInfo->StopHook);
    LFrames.push_back(AInfo->FrameNumber);
  });
  LEncoder.Start(0);
  // Frame numbers start at 1, and the ten frames of the clip arrive in order without gaps.
  EXPECT_EQ(LFrames, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(EncoderTest, IntervalsAreAtLeastTenAndReachEveryTask) {
  TZOZavozer LEncoder;
  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 0);
  struct TCase {
    int32_t Set, Stored;
  };
  // 5 is below the minimum and is raised to 10, 10 is the limit itself, and 250 passes unchanged.
  // The last row also leaves 250 in force for the task added after the loop.
  for (const TCase C : {TCase{5, 10}, TCase{10, 10}, TCase{250, 250}}) {
    LEncoder.SetPreviewInterval(C.Set);
    LEncoder.SetProgressInterval(C.Set);
    EXPECT_EQ(LEncoder.PreviewInterval(), C.Stored);
    EXPECT_EQ(LEncoder.ProgressInterval(), C.Stored);
    // The encoder keeps the value as set, while the task holds it multiplied by 1000: a setting of
    // 5 is stored as 10 and reaches the task as 10000.
    EXPECT_EQ(LEncoder.FFmpegs(0)->FPreviewInterval.load(), C.Stored * 1000);
    EXPECT_EQ(LEncoder.FFmpegs(0)->FReportInterval.load(), C.Stored * 1000);
  }
  // A task added later starts with the stored values.
  ASSERT_EQ(LEncoder.AddTask(enctest::ShortClip()), 1);
  EXPECT_EQ(LEncoder.FFmpegs(1)->FReportInterval.load(), 250000);
}

}  // namespace
}  // namespace wodex
