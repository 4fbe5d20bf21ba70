/*
 * Checks the logger that takes lines from the program and from FFmpeg's av_log and passes them to
 * a log file, to an OnLog handler and to scopes that collect error text. Delivery is asynchronous
 * by default, so most tests attach a TCollector, log something and wait for a number of lines
 * before they compare. In synchronous mode a line is delivered before the Log call returns. The
 * logger from ZEDavavi is shared by the whole process, and av_log can be called only after avUtil
 * is loaded, which the LogTest fixture does first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {
namespace {

// The arguments of one OnLog call. Text is a copy, because the handler receives it by reference;
// Sender is not owned.
struct TLine {
  TObject* Sender;
  int32_t ThreadID;
  TLogLevel Level;
  std::string Text;
};

// Collects the lines that reach OnLog.
class TCollector {
 public:
  // The handler keeps this and may run on the logger's delivery thread while the test reads, hence
  // the lock around FLines.
  explicit TCollector(TZEDavavi* ALogger) : FLogger(ALogger) {
    FLogger->SetOnLog([this](TObject* S, int32_t T, TLogLevel L, const std::string& M) {
      std::lock_guard<std::mutex> LLock(FLock);
      FLines.push_back({S, T, L, M});
    });
  }
  // Detaches the handler, which would otherwise use FLock and FLines after they are gone. The
  // logger must still exist at this point.
  ~TCollector() { FLogger->SetOnLog(nullptr); }
  // Returns a copy, so a test can walk through the lines while more arrive.
  std::vector<TLine> Lines() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FLines;
  }
  size_t Count() { return Lines().size(); }
  // Waits for at least ACount lines. A test that needs an exact number checks it afterwards.
  bool WaitFor(size_t ACount) {
    return test::WaitUntil([&] { return Count() >= ACount; });
  }
  // The text after the time, thread tag and reporter of the line.
  std::vector<std::string> Texts() {
    std::vector<std::string> LResult;
    // The text goes in whole, with its time and thread tag; tests that compare an exact text strip
    // the head themselves, as ReporterPrefixes does.
    for (const auto& L : Lines()) LResult.push_back(L.Text);
    return LResult;
  }

 private:
  TZEDavavi* FLogger;
  std::mutex FLock;
  std::vector<TLine> FLines;
};

using test::ReadFile;

bool EndsWith(const std::string& AText, const std::string& ATail) {
  // The size test comes first because the unsigned subtraction would wrap around for a text
  // shorter than the tail.
  return AText.size() >= ATail.size() && AText.compare(AText.size() - ATail.size(), ATail.size(), ATail) == 0;
}

// A context as FFmpeg's: the first field points to the class record.
const char* TestItemName(void*) { return "tester"; }
// Lines from this context are headed by the item name "tester", not by the class name "Tester".
const AVClass kTestClass = {"Tester", TestItemName, nullptr, LIBAVUTIL_VERSION_INT};
struct TTestContext {
  const AVClass* Class = &kTestClass;
};

class TEncoderLike : public TComponent {
 public:
  std::string ClassName() const override { return "TEncoderLike"; }
};
class TTaskLike : public TObject {
 public:
  explicit TTaskLike(TComponent* AParent) : FParent(AParent) {}
  std::string ClassName() const override { return "TTaskLike"; }
  // The logger puts the name of this component in front of the line, while OnLog still receives
  // the task itself as the sender.
  TComponent* ReportsFor() const override { return FParent; }

 private:
  TComponent* FParent;
};
class TPlainSender : public TObject {
 public:
  std::string ClassName() const override { return "TPlainSender"; }
};

class LogTest : public ::testing::Test {
 protected:
  // Loading avUtil binds av_log and, as InstallLogger is on by default, also routes FFmpeg's lines
  // to the logger.
  void SetUp() override { ASSERT_TRUE(FFLoader.Load(avUtil)) << FFLoader.LastErrMsg(); }
};

TEST(LogLevels, Conversions) {
  // Values between two levels fall to the lower one: 7 lies in the step from 0 to 7 and gives
  // llPanic. Values outside the scale are clamped, -16 to llQuiet and 100 to llTrace.
  const struct {
    int Value;
    TLogLevel Level;
  } kCases[] = {{-8, llQuiet}, {-16, llQuiet}, {-1, llPanic}, {0, llPanic},    {7, llPanic},
                {16, llError}, {24, llWarning}, {32, llInfo}, {56, llTrace}, {100, llTrace}};
  for (const auto& C : kCases) EXPECT_EQ(IntToLogLevel(C.Value), C.Level) << C.Value;
  for (int L = llQuiet; L <= llTrace; ++L)
    EXPECT_EQ(IntToLogLevel(LogLevelToInt(static_cast<TLogLevel>(L))), L);
  EXPECT_EQ(LogLevelToInt(llInfo), 32);
  EXPECT_EQ(LogLevelToInt(llQuiet), -8);
  EXPECT_STREQ(LogLevelName(llWarning), "Warning");
}

TEST_F(LogTest, LineInTheLogFile) {
  const std::string LFile = test::TempDir("file") + "/wodex.log";
  TZEDavavi* LLogger = ZEDavavi();
  LLogger->SetLogFile(LFile);
  LLogger->SetLogToFile(true);
  TEncoderLike LSender;
  LSender.SetName("enc1");
  LLogger->Log(&LSender, llError, "main %d", 1);
  // The join puts the worker's line behind the main thread's, which the two patterns rely on.
  std::thread([&] { LLogger->Log(&LSender, llWarning, std::string("worker")); }).join();
  // The wait includes the line end, so the file is not read before the last line is complete.
  ASSERT_TRUE(test::WaitUntil([&] { return ReadFile(LFile).find("worker\r\n") != std::string::npos; }));
  const std::string LText = ReadFile(LFile);
  // The star after the thread tag marks a line of the main thread; the worker's pattern has none.
  const std::regex LMain(R"(^\d\d:\d\d:\d\d\.\d\d\d \[[0-9a-f]{8}\]\* \[TEncoderLike\.enc1\] \[Error\] main 1\r\n)");
  const std::regex LWorker(R"(\r\n\d\d:\d\d:\d\d\.\d\d\d \[[0-9a-f]{8}\] \[TEncoderLike\.enc1\] \[Warning\] worker\r\n$)");
  EXPECT_TRUE(std::regex_search(LText, LMain)) << LText;
  EXPECT_TRUE(std::regex_search(LText, LWorker)) << LText;

  LLogger->ClearLogFile();
  EXPECT_EQ(ReadFile(LFile), "");
  LLogger->Log(nullptr, llInfo, "after clearing");
  ASSERT_TRUE(test::WaitUntil([&] { return EndsWith(ReadFile(LFile), "after clearing\r\n"); }));
}

TEST_F(LogTest, ReporterPrefixes) {
  TZEDavavi* LLogger = ZEDavavi();
  // With flags 0 the level tag such as [Info] is left out, so the message follows the reporter
  // directly.
  LLogger->SetLogFlags(0);
  TCollector LLines(LLogger);
  TEncoderLike LEncoder;
  LEncoder.SetName("enc");
  TTaskLike LTask(&LEncoder);
  TPlainSender LPlain;
  LLogger->Log(&LTask, llInfo, "a");
  LLogger->Log(&LPlain, llInfo, "b");
  LLogger->Log(nullptr, llInfo, "c");
  ASSERT_TRUE(LLines.WaitFor(3));
  const auto LTexts = LLines.Texts();
  const std::regex LHead(R"(^\d\d:\d\d:\d\d\.\d\d\d \[[0-9a-f]{8}\]\* )");
  EXPECT_EQ(std::regex_replace(LTexts[0], LHead, ""), "[TEncoderLike.enc] a");
  EXPECT_EQ(std::regex_replace(LTexts[1], LHead, ""), "[TPlainSender] b");
  EXPECT_EQ(std::regex_replace(LTexts[2], LHead, ""), "c");
  // The text names the encoder, but the sender is the task that logged.
  EXPECT_EQ(LLines.Lines()[0].Sender, &LTask);
  EXPECT_EQ(LLines.Lines()[2].Sender, nullptr);
  EXPECT_EQ(LLines.Lines()[0].Level, llInfo);
}

TEST_F(LogTest, LevelActiveAndReceivers) {
  TZEDavavi* LLogger = ZEDavavi();
  // No handler is attached yet. The line is dropped and not kept for the collector made next,
  // which the count below confirms.
  LLogger->Log(nullptr, llError, "nobody receives this");
  TCollector LLines(LLogger);
  LLogger->Log(nullptr, llDebug, "above the level");
  LLogger->SetActive(false);
  LLogger->Log(nullptr, llError, "inactive");
  LLogger->SetActive(true);
  LLogger->Log(nullptr, llError, "delivered");
  ASSERT_TRUE(LLines.WaitFor(1));
  // Proves an absence: the wait is expected to run out after 100 ms without a second line.
  EXPECT_FALSE(test::WaitUntil([&] { return LLines.Count() > 1; }, std::chrono::milliseconds(100)));
  EXPECT_TRUE(EndsWith(LLines.Texts()[0], "[Error] delivered"));
}

TEST_F(LogTest, FFmpegLinesReachOnLogOnceInstalled) {
  ASSERT_TRUE(FFLoader.Load({avCodec, avFormat})) << FFLoader.LastErrMsg();
  TCollector LLines(ZEDavavi());
  // A truncated mp4: FFmpeg logs its own error line.
  const std::string LSource = test::Fixture("log_src.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1",
                                                            "-pix_fmt", "yuv420p", "-c:v", "mpeg4"});
  const std::string LTruncated = test::TempDir("trunc") + "/truncated.mp4";
  {
    const std::string LData = ReadFile(LSource);
    // ffmpeg writes the index of an mp4 at the end by default, so the first third of the file
    // lacks it and opening it gives an error line.
    std::ofstream(LTruncated, std::ios::binary).write(LData.data(), static_cast<std::streamsize>(LData.size() / 3));
  }
  AVFormatContext* LContext = nullptr;
  const int LRet = avformat_open_input(&LContext, LTruncated.c_str(), nullptr, nullptr);
  // A failed open frees the context and sets it to null itself, so there is something to close
  // only after success.
  if (LRet >= 0) {
    avformat_find_stream_info(LContext, nullptr);
    avformat_close_input(&LContext);
  }
  ASSERT_TRUE(LLines.WaitFor(1));
  bool LFound = false;
  for (const auto& L : LLines.Lines()) {
    // Lower levels are more severe, so this accepts errors and anything worse.
    if (L.Text.find("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x") != std::string::npos && L.Level <= llError) LFound = true;
    EXPECT_EQ(L.Sender, ZEDavavi());
  }
  EXPECT_TRUE(LFound) << LLines.Texts()[0];
}

TEST(LogInstall, WithoutInstallLoggerFFmpegKeepsItsOwnLog) {
  // Must come before the load, because the load is what installs the callback.
  FFLoader.SetInstallLogger(false);
  ASSERT_TRUE(FFLoader.Load(avUtil)) << FFLoader.LastErrMsg();
  TCollector LLines(ZEDavavi());
  testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_ERROR, "to stderr\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("to stderr"), std::string::npos);
  ZEDavavi()->InstallAVLogCallback();
  av_log(nullptr, AV_LOG_ERROR, "to OnLog\n");
  ASSERT_TRUE(LLines.WaitFor(1));
  EXPECT_TRUE(EndsWith(LLines.Texts()[0], "[Error] to OnLog")) << LLines.Texts()[0];
  // One line in total shows that the earlier message went to stderr alone.
  EXPECT_EQ(LLines.Count(), 1u);
  // The setting belongs to the shared loader, so it is put back.
  FFLoader.SetInstallLogger(true);
}

TEST_F(LogTest, PartialLinesAreJoinedPerThread) {
  TZEDavavi* LLogger = ZEDavavi();
  LLogger->SetLogFlags(0);
  TCollector LLines(LLogger);
  TTestContext LContext;
  std::atomic<int> LStep{0};
  // Two threads take turns writing parts of their own lines.
  auto LWriter = [&](int AMe) {
    // Thread 0 writes on even steps and thread 1 on odd ones. The fourth part is the line end, so
    // thread 0 finishes its line at step 6 and thread 1 at step 7, which fixes the order of the
    // two results.
    for (int LPart = 0; LPart < 4; ++LPart) {
      while (LStep.load() % 2 != AMe) std::this_thread::yield();
      if (LPart < 3)
        av_log(&LContext, AV_LOG_ERROR, "t%d-p%d ", AMe, LPart);
      else
        av_log(&LContext, AV_LOG_ERROR, "\n");
      LStep.fetch_add(1);
    }
  };
  std::thread LA(LWriter, 0), LB(LWriter, 1);
  LA.join();
  LB.join();
  ASSERT_TRUE(LLines.WaitFor(2));
  std::vector<std::string> LTexts;
  // Cuts off the time and thread tag, which differ from run to run. Without a reporter in the text
  // find returns npos and substr throws.
  for (const auto& T : LLines.Texts()) LTexts.push_back(T.substr(T.find("[tester @ ")));
  ASSERT_EQ(LTexts.size(), 2u);
  EXPECT_NE(LTexts[0].find("] t0-p0 t0-p1 t0-p2 "), std::string::npos) << LTexts[0];
  EXPECT_NE(LTexts[1].find("] t1-p0 t1-p1 t1-p2 "), std::string::npos) << LTexts[1];
}

TEST_F(LogTest, RepeatsAreFolded) {
  TZEDavavi* LLogger = ZEDavavi();
  // The expected texts below depend on these default flags, for both folding and the level tag.
  ASSERT_EQ(LLogger->LogFlags(), 3);
  TCollector LLines(LLogger);
  TTestContext LContext;
  for (int I = 0; I < 3; ++I) av_log(&LContext, AV_LOG_WARNING, "same\n");
  av_log(&LContext, AV_LOG_WARNING, "other\n");
  av_log(&LContext, AV_LOG_WARNING, "other\n");
  av_log(&LContext, AV_LOG_WARNING, "last\n");
  ASSERT_TRUE(LLines.WaitFor(5));
  std::vector<std::string> LTexts;
  for (const auto& T : LLines.Texts()) LTexts.push_back(T.substr(T.find("[Warning]")));
  // The first "same" is delivered at once and the next two are counted until "other" arrives and
  // releases the summary. A single repeat is not summed up, so the second "other" appears as
  // itself, which makes five lines from six calls.
  const std::vector<std::string> LExpected = {"[Warning] same", "[Warning] same (repeated 2 times)",
                                              "[Warning] other", "[Warning] other", "[Warning] last"};
  EXPECT_EQ(LTexts, LExpected);
}

TEST_F(LogTest, NoFoldingWithoutFlag) {
  TZEDavavi* LLogger = ZEDavavi();
  LLogger->SetLogFlags(0);
  TCollector LLines(LLogger);
  TTestContext LContext;
  for (int I = 0; I < 3; ++I) av_log(&LContext, AV_LOG_INFO, "same\n");
  ASSERT_TRUE(LLines.WaitFor(3));
  // The context's address varies, so it is taken from the line itself. The first "] " closes the
  // reporter, because the main thread's tag is followed by a star and not by a space.
  for (const auto& T : LLines.Texts()) EXPECT_TRUE(EndsWith(T, "[tester @ " + T.substr(T.find(" @ ") + 3, T.find("] ") - T.find(" @ ") - 3) + "] same")) << T;
}

TEST_F(LogTest, MessageContents) {
  TZEDavavi* LLogger = ZEDavavi();
  LLogger->SetLogFlags(0);
  TCollector LLines(LLogger);
  TTestContext LContext;
  av_log(&LContext, AV_LOG_ERROR, "%s", static_cast<const char*>(nullptr));  // adds nothing
  av_log(&LContext, AV_LOG_ERROR, "bell\a here\n");
  const std::string LLong(5000, 'x');
  // Two runs of 5000 and a dash make 10001 characters, which must arrive uncut.
  av_log(&LContext, AV_LOG_ERROR, "%s-%s\n", LLong.c_str(), LLong.c_str());
  // A line end inside the message does not split it into two lines; it becomes CR LF within one.
  av_log(&LContext, AV_LOG_ERROR, "two\nlines\n");
  ASSERT_TRUE(LLines.WaitFor(3));
  const auto LTexts = LLines.Texts();
  ASSERT_EQ(LTexts.size(), 3u);
  EXPECT_TRUE(EndsWith(LTexts[0], "] bell? here")) << LTexts[0];
  EXPECT_TRUE(EndsWith(LTexts[1], "] " + LLong + "-" + LLong));
  EXPECT_TRUE(EndsWith(LTexts[2], "] two\r\nlines")) << LTexts[2];
}

// The error lines that a thread logs during a step, for the step's error
// text: FFmpeg's (pieces joined) and the system's own, without reporters,
// whatever the logger's level; no other level, no other thread's lines; a
// nested scope gets the lines of its own time.
TEST_F(LogTest, ErrorLinesOfTheThreadAreCollected) {
  TZEDavavi* LLogger = ZEDavavi();
  const TLogLevel LLevel = LLogger->LogLevel();
  // A quiet logger delivers none of these lines, so what the scopes hold shows that collecting
  // does not depend on the level.
  LLogger->SetLogLevel(llQuiet);
  TTestContext LContext;
  TPlainSender LSender;
  std::string LOuterText, LOuterFirst, LInnerText;
  {
    TLogErrorLines LOuter;
    av_log(&LContext, AV_LOG_ERROR, "first ");
    av_log(&LContext, AV_LOG_ERROR, "in two pieces\n");
    av_log(&LContext, AV_LOG_WARNING, "a warning\n");
    LLogger->Log(&LSender, llInfo, "information");
    // Joined inside the outer scope, so these lines fall within its time and are left out because
    // of their thread alone.
    std::thread([&] {
      av_log(&LContext, AV_LOG_ERROR, "another thread's\n");
      LLogger->Log(&LSender, llError, "another thread's own");
    }).join();
    {
      TLogErrorLines LInner;
      LLogger->Log(&LSender, llFatal, "own %d", 2);
      // The inner line end turns into "; " in the collected text, the same separator that stands
      // between two lines.
      av_log(&LContext, AV_LOG_PANIC, "two\nlines\n");
      LInnerText = LInner.Text();
    }
    LOuterText = LOuter.Text();
    LOuterFirst = LOuter.First();
  }
  LLogger->SetLogLevel(LLevel);
  EXPECT_EQ(LInnerText, "own 2; two; lines");
  // The outer scope also keeps what was logged while the inner one was open, in the order of
  // logging.
  EXPECT_EQ(LOuterText, "first in two pieces; own 2; two; lines");
  EXPECT_EQ(LOuterFirst, "first in two pieces");
}

// However long the lines, a scope keeps a bounded text, cut between
// characters.
TEST_F(LogTest, CollectedErrorLinesAreBounded) {
  TZEDavavi* LLogger = ZEDavavi();
  const TLogLevel LLevel = LLogger->LogLevel();
  LLogger->SetLogLevel(llQuiet);
  TTestContext LContext;
  TPlainSender LSender;
  std::string LLong(1 << 20, 'x');
  LLong[4094] = '\xC3';  // "é" across the bound
  LLong[4095] = '\xA9';
  struct TCase {
    const char* Name;
    std::function<void()> Log;
  } const LCases[] = {
      {"one long line of the system's", [&] { LLogger->Log(&LSender, llError, LLong); }},
      {"one long line of FFmpeg's", [&] { av_log(&LContext, AV_LOG_ERROR, "%s\n", LLong.c_str()); }},
      {"a short line, then a long one", [&] {
         LLogger->Log(&LSender, llError, "short");
         LLogger->Log(&LSender, llError, LLong);
       }},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    std::string LText;
    {
      TLogErrorLines LLines;
      C.Log();
      LText = LLines.Text();
    }
    // Guards against a scope that meets the bound by dropping the long line altogether, also when
    // a short line came first.
    EXPECT_GT(LText.size(), 1000u);
    EXPECT_LE(LText.size(), 4096u);
    // A lead byte such as 0xC3 has both top bits set, while 0xA9 gives 0x80 and "x" gives 0x40. A
    // text that ends in a lead byte has lost the rest of its character.
    EXPECT_NE(static_cast<unsigned char>(LText.back()) & 0xC0, 0xC0) << "a character cut in two";
  }
  LLogger->SetLogLevel(LLevel);
}

TEST_F(LogTest, SynchronousModeWithMainThreadEvents) {
  TZEDavavi* LLogger = ZEDavavi();
  LLogger->SetSynchronous(true);
  // Both settings together make the worker wait in each call until the main thread has run the
  // handler.
  ASSERT_TRUE(LLogger->TriggerEventInMainThread());
  TCollector LLines(LLogger);
  constexpr int kLines = 200;
  std::atomic<bool> LDone{false};
  std::thread LWorker([&] {
    TTestContext LContext;
    for (int I = 0; I < kLines; ++I) {
      LLogger->Log(nullptr, llInfo, "worker %d", I);
      av_log(&LContext, AV_LOG_INFO, "ffmpeg %d\n", I);
    }
    LDone.store(true);
  });
  for (int I = 0; I < kLines; ++I) {
    LLogger->Log(nullptr, llInfo, "main %d", I);
    // Runs the calls that the worker has handed to the main thread; without it the worker could
    // not go on.
    CheckSynchronize();
  }
  const bool LFinished = test::WaitUntil([&] { return LDone.load(); }, std::chrono::seconds(20));
  // The join comes before the assertion, because leaving the test with a joinable thread would end
  // the process.
  LWorker.join();  // returns: the worker was not deadlocked, or WaitUntil ran out
  ASSERT_TRUE(LFinished);
  // 200 lines from the main thread and 400 from the worker make 600. No wait is needed, as each
  // was delivered before its call returned.
  EXPECT_EQ(LLines.Count(), 3u * kLines);
  LLogger->SetSynchronous(false);
}

TEST_F(LogTest, FullQueueReportsDroppedLines) {
  TZEDavavi* LLogger = ZEDavavi();
  // The handler blocks, so it must run on the delivery thread; on the main thread it would stop
  // the test itself.
  LLogger->SetTriggerEventInMainThread(false);
  std::mutex LLock;
  std::condition_variable LCond;
  bool LEntered = false, LRelease = false;
  std::vector<std::string> LTexts;
  LLogger->SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
    std::unique_lock<std::mutex> L(LLock);
    LTexts.push_back(AMsg);
    LEntered = true;
    LCond.notify_all();
    // Waiting gives up LLock, so the test can set LRelease. The time limit keeps a failed test
    // from hanging.
    LCond.wait_for(L, std::chrono::seconds(10), [&] { return LRelease; });
  });
  LLogger->Log(nullptr, llInfo, "first");
  {
    std::unique_lock<std::mutex> L(LLock);
    // Once the handler is entered, the first line has left the queue and the lines that follow
    // meet an empty one.
    ASSERT_TRUE(LCond.wait_for(L, std::chrono::seconds(10), [&] { return LEntered; }));
  }
  // The delivery thread is held inside OnLog: 127 lines fit, 172 are dropped.
  for (int I = 1; I < 300; ++I) LLogger->Log(nullptr, llInfo, "line %d", I);
  {
    std::lock_guard<std::mutex> L(LLock);
    // Set under the lock, so the handler cannot miss the change between its check and its wait.
    LRelease = true;
  }
  LCond.notify_all();
  auto LCount = [&] {
    std::lock_guard<std::mutex> L(LLock);
    return LTexts.size();
  };
  ASSERT_TRUE(test::WaitUntil([&] { return LCount() >= 129; }));
  // The handler refers to locals of this test, so it must be detached before they go out of scope.
  LLogger->SetOnLog(nullptr);
  ASSERT_EQ(LTexts.size(), 129u);
  EXPECT_TRUE(EndsWith(LTexts[1], "[Warning] 172 log lines were dropped: the log queue was full")) << LTexts[1];
  EXPECT_TRUE(EndsWith(LTexts[2], "] line 173")) << LTexts[2];
  EXPECT_TRUE(EndsWith(LTexts[128], "] line 299")) << LTexts[128];
}

TEST_F(LogTest, UnwritableLogFileIsReportedOnce) {
  TZEDavavi* LLogger = ZEDavavi();
  // Synchronous, so the failed attempts to open the file happen while stderr is being captured.
  LLogger->SetSynchronous(true);
  LLogger->SetLogFile(test::TempDir("nofile") + "/missing/folder/x.log");
  LLogger->SetLogToFile(true);
  testing::internal::CaptureStderr();
  for (int I = 0; I < 5; ++I) LLogger->Log(nullptr, llError, "line %d", I);
  const std::string LErr = testing::internal::GetCapturedStderr();
  size_t LCount = 0;
  for (size_t P = LErr.find("Cannot open log file"); P != std::string::npos; P = LErr.find("Cannot open log file", P + 1))
    ++LCount;
  EXPECT_EQ(LCount, 1u) << LErr;
  LLogger->SetSynchronous(false);
}

TEST_F(LogTest, OneLoggerAtATime) {
  TZEDavavi* LAuto = ZEDavavi();
  ASSERT_NE(LAuto, nullptr);
  EXPECT_EQ(ZEDavavi(), LAuto);
  {
    // Owns the host's logger and deletes it at the end of the block.
    TComponent LOwner;
    auto* LHost = new TZEDavavi(&LOwner);  // the one made on demand gives way
    EXPECT_EQ(ZEDavavi(), LHost);
    try {
      // The constructor throws, so the line after it is reached only if a second logger was
      // allowed.
      TZEDavavi LSecond;
      ADD_FAILURE() << "a second logger was made";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "Allow creating only one instance of TZEDavavi.");
    }
    EXPECT_EQ(ZEDavavi(), LHost);
  }
  // The host's logger went with its owner; a new one is made on demand.
  EXPECT_NE(ZEDavavi(), nullptr);
}

TEST_F(LogTest, OneLoggerWhenThreadsAskAtOnce) {
  std::vector<std::thread> LThreads;
  std::vector<TZEDavavi*> LSeen(8);
  for (int I = 0; I < 8; ++I) LThreads.emplace_back([&, I] { LSeen[I] = ZEDavavi(); });
  for (auto& T : LThreads) T.join();
  for (TZEDavavi* L : LSeen) EXPECT_EQ(L, LSeen[0]);
}

TEST_F(LogTest, OptLogLevel) {
  TZEDavavi* LLogger = ZEDavavi();
  // Names are accepted in any case of letters, and numbers are read as FFmpeg levels.
  const struct {
    const char* Arg;
    TLogLevel Level;
  } kCases[] = {{"VERBOSE", llVerbose}, {"24", llWarning}, {"quiet", llQuiet}, {"Trace", llTrace}, {"-8", llQuiet},
                {"info", llInfo}};
  for (const auto& C : kCases) {
    LLogger->OptLogLevel(C.Arg);
    EXPECT_EQ(LLogger->LogLevel(), C.Level) << C.Arg;
  }
  EXPECT_THROW(LLogger->OptLogLevel("loud"), EConvertError);
  EXPECT_THROW(LLogger->OptLogLevel(""), EConvertError);
  // The rejected arguments left the level as the last row of the table set it.
  EXPECT_EQ(LLogger->LogLevel(), llInfo);
  LLogger->SetLogLevel(llDebug);
  // Setting the level also sets FFmpeg's own.
  EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
}

}  // namespace
}  // namespace wodex
