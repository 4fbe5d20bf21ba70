// Memory URLs: host streams read and written by the decoder and the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/DecoderFixtures.h"
#include "common/HostStream.h"
#include "common/LogLines.h"
#include "common/TaskSupport.h"
#include "common/TestSupport.h"
#include "decoder/FFDecode.h"
#include "encoder/FFEncode.h"
#include "encoder/MemoryAccess.h"
#include "encoder/MemoryProtocol.h"
#include "encoder_memory/HostBytes.h"
#include "foundation/LiveRegistry.h"
#include "foundation/MemoryIO.h"
#include "transcoder/FFmpeg.h"

namespace wodex {
namespace {

using test::THostBytes;

// Fixture for the tests below: it makes the memory protocol known to FFmpeg before a test opens a
// URL, and gives the test a directory for the files it writes.
class MemoryUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    // Must come before the first memory URL is opened. ASSERT in SetUp makes a failed registration
    // skip the test body, so the cause is reported once instead of as a row of failed opens.
    ASSERT_TRUE(register_memory_protocol(true));
    // The test's own name is part of the directory, so outputs with equal names, such as out.mkv
    // in two tests, do not meet.
    FDir = test::TempDir("memory_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  std::string FDir;
};

// Has the ffmpeg program decode a file and print one checksum row per frame, so two files compare
// by decoded content and not by container bytes. A failed run is recorded, but the function still
// returns what was printed; a caller must therefore check that the text holds rows, since two
// empty results would compare equal.
std::string CliFrameMd5(const std::string& AFile) {
  const test::TRunResult R = test::RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-f", "framemd5", "-"});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  return R.Out;
}

// Decodes the same clip twice, through a host stream and straight from disk, and steps both
// decoders in lockstep, comparing each pair of pictures.
TEST_F(MemoryUrl, DecoderReadsTheSamePicturesAsFromTheFile) {
  const std::string LFile = test::Mp4Fixture();
  // The host is declared before the adapter, and the adapter before the decoders. Destruction runs
  // backwards, so the decoders go first and the bytes are still there for as long as handlers
  // refer to them.
  THostBytes LHost(test::ReadFile(LFile));
  TMemoryAccessAdapter A;
  LHost.Serve(A);
  int LOpens = 0, LCloses = 0;
  void* LContext = nullptr;
  int32_t LFlags = 0;
  // Replaces the open handler and keeps its arguments for the checks after the load. Returning
  // true accepts the open; false would make it fail with "Permission denied", as the table in
  // UrlsAndHostsThatOpenOrFail shows.
  A.OnOpen = [&](TObject* ASender, void* AURLContext, const std::string&, int32_t AFlags) {
    EXPECT_EQ(ASender, static_cast<TObject*>(A.Stream()));
    LOpens++;
    LContext = AURLContext;
    LFlags = AFlags;
    return true;
  };
  A.OnClose = [&](TObject*) { LCloses++; };

  TFFDecoder LOurs, LTheirs;
  ASSERT_TRUE(LOurs.LoadFile(MemoryURL(A.Stream(), "clip.mp4"))) << LOurs.LastErrMsg();
  ASSERT_TRUE(LTheirs.LoadFile(LFile)) << LTheirs.LastErrMsg();
  EXPECT_TRUE(A.Opened());
  EXPECT_EQ(A.PrivateData(), "clip.mp4");
  EXPECT_EQ(LFlags, AVIO_FLAG_READ);
  EXPECT_EQ(A.URLContext(), LContext);
  EXPECT_EQ(LOurs.FileSize(), static_cast<int64_t>(LHost.Data.size()));

  const auto LRows = test::FrameMd5(LFile);
  size_t LCount = 0;
  // The disk decoder sets the pace: for each picture it yields, the memory decoder must yield one
  // too. Surplus pictures of the memory decoder would go unnoticed here, so the Decode() after the
  // loop must fail.
  while (LTheirs.Decode()) {
    ASSERT_TRUE(LOurs.Decode()) << "picture " << LCount;
    const TFrameInfo& F = LOurs.FrameInfo();
    const TFrameInfo& G = LTheirs.FrameInfo();
    ASSERT_EQ(F.PTS, G.PTS);
    ASSERT_EQ(F.Width, G.Width);
    // Rows are compared one at a time because linesize may exceed the width, and the padding bytes
    // after the picture need not agree. Just the first plane is compared.
    for (int Y = 0; Y < F.Height; ++Y)
      ASSERT_EQ(0, std::memcmp(F.Picture.data[0] + Y * F.Picture.linesize[0],
                               G.Picture.data[0] + Y * G.Picture.linesize[0], static_cast<size_t>(F.Width)))
          << "picture " << LCount << " row " << Y;
    LCount++;
  }
  EXPECT_FALSE(LOurs.Decode());
  // A count from a separate source: without it, two decoders that both stopped early would still
  // agree with each other.
  EXPECT_EQ(LCount, LRows.size());
  // Closed by hand so that the close event has arrived before LCloses and Opened() are checked;
  // the destructor would run too late for that.
  LOurs.CloseFile();
  EXPECT_EQ(LOpens, 1);
  EXPECT_EQ(LCloses, 1);
  EXPECT_FALSE(A.Opened());
}

// Converts from a host stream with the engine and from the file with the ffmpeg program, using the
// same options, then compares the decoded frames of both results. The codecs are lossless, so a
// wrong input byte is not hidden by encoding loss.
TEST_F(MemoryUrl, EngineTranscodesFromMemoryLikeTheCliFromTheFile) {
  const std::string LFile = test::Mp4Fixture();
  const std::string LOptions = "-c:v ffv1 -c:a pcm_s16le";
  THostBytes LHost(test::ReadFile(LFile));
  TMemoryAccessAdapter A;
  LHost.Serve(A);
  // Counts reads that arrive outside the main thread. It is atomic because such a read would
  // change it from the converter's thread while the test runs in this one.
  std::atomic<int> LOffMain{0};
  A.OnRead = [&](TObject*, void* ABuffer, int32_t ACount) {
    if (!IsMainThread()) LOffMain++;
    return LHost.Read(ABuffer, ACount);
  };

  const std::string LOurs = FDir + "/ours.mkv", LCli = FDir + "/cli.mkv";
  TCustomFFmpeg LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"", MemoryURL(A.Stream(), "")}}, LOptions, LOurs));
  // With true the task runs in its own thread and the call returns at once, which leaves this
  // thread free to serve the reads while it waits.
  LTask.StartConvert(true);
  // The converter thread's reads reach the handler in this thread.
  ASSERT_TRUE(test::WaitUntil([&] { return LTask.Terminated(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(LTask.Finished()) << LTask.FatalMessage();
  EXPECT_EQ(LOffMain.load(), 0);
  std::vector<std::string> LArgv{"ffmpeg", "-v", "error", "-y", "-i", LFile};
  // Splits the options at blanks. Reading the last word, pcm_s16le, reaches the end of the text
  // but still succeeds, so the loop goes round once more; that extraction fails, and the inner
  // test keeps the empty W out of the arguments.
  for (std::istringstream LIn(LOptions); LIn;) {
    std::string W;
    if (LIn >> W) LArgv.push_back(W);
  }
  LArgv.push_back(LCli);
  ASSERT_EQ(test::RunProgram(LArgv).ExitCode, 0);
  const std::string LExpected = CliFrameMd5(LCli);
  // Makes sure there is at least one row of checksums, so that the comparison below cannot pass on
  // two empty texts.
  EXPECT_NE(LExpected.find("0,"), std::string::npos);
  EXPECT_EQ(CliFrameMd5(LOurs), LExpected);
}

// Muxers that go back to patch what they wrote: the bytes equal a file's.
TEST_F(MemoryUrl, OutputToMemoryEqualsTheFileOutput) {
  const std::string LFile = test::Mp4Fixture();
  for (const char* LFormat : {"mp4", "matroska"}) {
    SCOPED_TRACE(LFormat);
    // The bitexact flag keeps varying data, such as random identifiers, out of the container;
    // without it two runs over the same input could differ and a byte comparison would mean
    // nothing.
    const std::string LOptions = std::string("-c copy -fflags +bitexact -f ") + LFormat;
    const std::string LOnDisk = FDir + "/out." + LFormat;
    {
      TCustomFFmpeg LTask;
      ASSERT_TRUE(test::BuildTask(LTask, {{"", LFile}}, LOptions, LOnDisk));
      LTask.StartConvert(false);
      ASSERT_TRUE(LTask.Finished()) << LTask.FatalMessage();
    }
    THostBytes LHost;
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    int LCloses = 0;
    A.OnClose = [&](TObject*) { LCloses++; };
    {
      TCustomFFmpeg LTask;
      ASSERT_TRUE(test::BuildTask(LTask, {{"", LFile}}, LOptions, MemoryURL(A.Stream(), "")));
      // Holds before StartConvert: building the task already opens the output URL, and the adapter
      // records the direction it was opened for.
      EXPECT_EQ(A.Flags(), AVIO_FLAG_WRITE);
      LTask.StartConvert(false);
      ASSERT_TRUE(LTask.Finished()) << LTask.FatalMessage();
    }
    // The task's own block has ended here, so its destructor has run and the output is closed
    // before the close count and the bytes are looked at.
    EXPECT_EQ(LCloses, 1);
    const std::string LExpected = test::ReadFile(LOnDisk);
    // Rules out that two empty or stunted outputs pass as equal.
    ASSERT_GT(LExpected.size(), 1000u);
    // Compared inside EXPECT_TRUE, so a mismatch prints two sizes instead of two whole binary
    // files.
    EXPECT_TRUE(LHost.Data == LExpected) << LHost.Data.size() << " bytes against " << LExpected.size();
  }
}

// Hands TZOZavozer the stream objects themselves with a private text, without building a URL in
// the test. The texts must turn up in PrivateData(), and the output must equal that of a plain
// file-to-file task.
TEST_F(MemoryUrl, EncoderTakesHostStreamsForInputAndOutput) {
  const std::string LFile = test::Mp4Fixture();
  const std::string LOptions = "-c copy -fflags +bitexact -f matroska";
  const std::string LOnDisk = FDir + "/out.mkv";
  {
    TCustomFFmpeg LTask;
    ASSERT_TRUE(test::BuildTask(LTask, {{"", LFile}}, LOptions, LOnDisk));
    LTask.StartConvert(false);
    ASSERT_TRUE(LTask.Finished()) << LTask.FatalMessage();
  }
  THostBytes LIn(test::ReadFile(LFile)), LOut;
  TMemoryAccessAdapter AIn, AOut;
  LIn.Serve(AIn);
  LOut.Serve(AOut);
  TZOZavozer E;
  // AddTask returns the index of the new task, 0 for the first one, and SetOutput takes that
  // index; its own result of 0 means success.
  const int32_t LTask = E.AddTask(AIn.Stream(), "in.mp4", "");
  ASSERT_EQ(LTask, 0) << E.LastErrMsg();
  ASSERT_EQ(E.SetOutput(LTask, AOut.Stream(), "out.mkv", LOptions), 0) << E.LastErrMsg();
  EXPECT_EQ(AIn.PrivateData(), "in.mp4");
  EXPECT_EQ(AOut.PrivateData(), "out.mkv");
  // The bytes are compared in the next statement, so this test relies on Start(0) coming back with
  // the conversion done.
  E.Start(0);
  EXPECT_TRUE(LOut.Data == test::ReadFile(LOnDisk)) << LOut.Data.size() << " bytes";
}

// Runs a table of URL spellings against a fresh host and adapter each. The URL is memory:, a
// stream number, and optionally a colon and private data: for number 7, "memory:7:a:b::c" gives
// "a:b::c", since just the first colon after the number separates.
TEST_F(MemoryUrl, UrlsAndHostsThatOpenOrFail) {
  const std::string LBytes = test::ReadFile(test::Mp4Fixture());
  auto LFreed = std::make_unique<TMemoryAccessAdapter>();
  // The number has to be taken while the stream lives. The adapter is then freed, and the end of
  // the test opens this number again.
  const std::string LFreedNumber = std::to_string(LiveRegistry<TStream>::NumberOf(LFreed->Stream()));
  LFreed.reset();

  struct TCase {
    const char* Name;
    // Builds the URL from the number of the case's own adapter, which is known only once the loop
    // has made it.
    std::string (*Url)(const std::string& ANumber);
    void (*Host)(TMemoryAccessAdapter& A);
    const char* PrivateData;  // nullptr: the open fails
    const char* Error;
  };
  const TCase LCases[] = {
      {"no second colon", [](const std::string& N) { return "memory:" + N; }, nullptr, "", nullptr},
      {"colons in the private data", [](const std::string& N) { return "memory:" + N + ":a:b::c"; }, nullptr,
       "a:b::c", nullptr},
      {"blanks around", [](const std::string& N) { return "memory:" + N + ":x \t\n"; }, nullptr, "x", nullptr},
      {"not a number", [](const std::string& N) { return "memory:x" + N + ":"; }, nullptr, nullptr,
       "No such file or directory"},
      {"no address", [](const std::string&) { return std::string("memory:"); }, nullptr, nullptr,
       "No such file or directory"},
      {"zero", [](const std::string&) { return std::string("memory:0:"); }, nullptr, nullptr,
       "No such file or directory"},
      {"unknown", [](const std::string& N) { return "memory:" + std::to_string(std::stoull(N) + 8) + ":"; },
       nullptr, nullptr, "No such file or directory"},
      {"open refused", [](const std::string& N) { return "memory:" + N + ":"; },
       [](TMemoryAccessAdapter& A) { A.OnOpen = [](TObject*, void*, const std::string&, int32_t) { return false; }; },
       nullptr, "Permission denied"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    THostBytes LHost(LBytes);
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    if (C.Host) C.Host(A);
    const std::string LNumber = std::to_string(LiveRegistry<TStream>::NumberOf(A.Stream()));
    // Declared after the adapter, so it is destroyed first and closes its input while the adapter
    // still exists.
    TFFDecoder D;
    const bool LOpened = D.LoadFile(C.Url(LNumber));
    if (C.PrivateData) {
      ASSERT_TRUE(LOpened) << D.LastErrMsg();
      EXPECT_EQ(A.PrivateData(), C.PrivateData);
      EXPECT_TRUE(D.Decode());
    } else {
      EXPECT_FALSE(LOpened);
      EXPECT_NE(D.LastErrMsg().find(C.Error), std::string::npos) << D.LastErrMsg();
      EXPECT_FALSE(A.Opened());
    }
  }
  TFFDecoder D;
  // The number was valid once, but its stream is gone. The open must fail just as for a number
  // that was not given out, instead of reaching the freed object.
  EXPECT_FALSE(D.LoadFile("memory:" + LFreedNumber + ":"));
  EXPECT_NE(D.LastErrMsg().find("No such file or directory"), std::string::npos) << D.LastErrMsg();
}

// The texts a host reads when a memory URL fails: FFmpeg's text for the
// error, and after it, in brackets, the cause: a malformed URL, a number no
// live stream has, or what the host's read handler did.
TEST_F(MemoryUrl, ErrorTextsNameTheCause) {
  enum TWhere { wOpen, wDecode, wTask };  // the decoder's open, its Decode(), a task's run
  // Stands for "half of the input", because the table is written before the input's size is known.
  // It is negative so that it cannot be mistaken for a real byte count.
  constexpr int64_t CHalf = -1;
  struct TCase {
    const char* Name;
    TWhere Where;
    std::string (*Url)(const std::string& ANumber);  // nullptr: the adapter's URL
    int64_t After;  // the host serves this many bytes first (CHalf: half of the input)
    int32_t Read;   // then its reads return this (0: it serves all its bytes)
    bool Throws;    // or raise "host read failed"
    const char* Text;  // after the URL; "#" stands for the adapter's number
  };
  const TCase LCases[] = {
      {"open: a first read that throws", wOpen, nullptr, 0, 0, true,
       ": I/O error: the host's read handler failed: host read failed"},
      {"open: a read that throws", wOpen, nullptr, 4096, 0, true,
       ": Invalid data found when processing input: the host's read handler failed: host read failed"},
      {"open: a read that fails", wOpen, nullptr, 4096, -1, false,
       ": Invalid data found when processing input: the host's read handler returned -1"},
      {"open: an unknown error number", wOpen, nullptr, 0, -1000, false,
       ": Error number -1000 occurred: the host's read handler returned -1000"},
      {"decode: a read that throws", wDecode, nullptr, CHalf, 0, true,
       ": I/O error: the host's read handler failed: host read failed"},
      {"decode: a read that throws while the streams are looked for", wDecode, nullptr, 4096, 0, true,
       ": I/O error: the host's read handler failed: host read failed"},
      {"decode: an unknown error number", wDecode, nullptr, CHalf, -1000, false,
       ": Error number -1000 occurred: the host's read handler returned -1000"},
      {"task: an unknown error number", wTask, nullptr, CHalf, -1000, false,
       ": Error number -1000 occurred: the host's read handler returned -1000"},
      {"not a number", wOpen, [](const std::string&) { return std::string("memory:abc:priv"); }, 0, 0, false,
       ": No such file or directory: the memory URL is malformed: \"abc\" is not a stream number"},
      {"negative", wOpen, [](const std::string& N) { return "memory:-" + N + ":priv"; }, 0, 0, false,
       ": No such file or directory: the memory URL is malformed: \"-#\" is not a stream number"},
      {"signed", wOpen, [](const std::string& N) { return "memory:+" + N + ":priv"; }, 0, 0, false,
       ": No such file or directory: the memory URL is malformed: \"+#\" is not a stream number"},
      {"spaced", wOpen, [](const std::string& N) { return "memory: " + N + ":priv"; }, 0, 0, false,
       ": No such file or directory: the memory URL is malformed: \" #\" is not a stream number"},
      {"hex", wOpen, [](const std::string&) { return std::string("memory:0x1f:priv"); }, 0, 0, false,
       ": No such file or directory: the memory URL is malformed: \"0x1f\" is not a stream number"},
      {"empty number", wOpen, [](const std::string&) { return std::string("memory::priv"); }, 0, 0, false,
       ": No such file or directory: the memory URL is malformed: it has no stream number"},
      {"bare", wOpen, [](const std::string&) { return std::string("memory:"); }, 0, 0, false,
       ": No such file or directory: the memory URL is malformed: it has no stream number"},
      {"zero", wOpen, [](const std::string&) { return std::string("memory:0:priv"); }, 0, 0, false,
       ": No such file or directory: no live stream has the number 0"},
      {"no live stream", wOpen, [](const std::string& N) { return "memory:" + N + "0:priv"; }, 0, 0, false,
       ": No such file or directory: no live stream has the number #0"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    // An mp4 (its index at its end) whose open reads all of it; a Matroska
    // file that decodes what it could read.
    THostBytes LHost(test::ReadFile(C.Where == wOpen ? test::Mp4Fixture() : test::MkvFixture()));
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    // Turns the case's After into a position: an input of 1000 bytes with CHalf gives 500, while
    // 4096 stays 4096.
    const int64_t LAfter = C.After == CHalf ? static_cast<int64_t>(LHost.Data.size() / 2) : C.After;
    // Without a cap one large read could run far past the point of failure. With After 4096 a read
    // takes at most 4096 bytes, so the host fails close to that position; for half of a large
    // input 65536 is the cap. With After 0 the very first read fails and no cap is needed.
    if (C.After > 0) LHost.MaxRead = static_cast<int32_t>(std::min<int64_t>(LAfter, 65536));
    A.OnRead = [&](TObject*, void* ABuffer, int32_t ACount) {
      // Failure depends on the position, not on the number of reads: after a seek back below
      // LAfter the host serves bytes again. Cases with neither Read nor Throws, those about
      // malformed or unknown numbers, would serve everything.
      if (LHost.Position < LAfter || (!C.Read && !C.Throws)) return LHost.Read(ABuffer, ACount);
      if (C.Throws) throw Exception("host read failed");
      return C.Read;
    };
    const std::string LNumber = std::to_string(LiveRegistry<TStream>::NumberOf(A.Stream()));
    const std::string LURL = C.Url ? C.Url(LNumber) : MemoryURL(A.Stream(), "");
    std::string LText = LURL + C.Text;
    // Puts the real number in place of each "#". With number 7, "-#" becomes "-7" and "#0" becomes
    // "70", the number of the URL with a 0 appended. The loop ends because the inserted digits
    // contain no "#".
    for (size_t P; (P = LText.find('#')) != std::string::npos;) LText.replace(P, 1, LNumber);
    std::string LError;
    if (C.Where == wTask) {
      TCustomFFmpeg LTask;
      // Building must succeed, since opening reads the input's first half at most freely; the
      // error is expected from the run and is read from FatalMessage().
      ASSERT_TRUE(test::BuildTask(LTask, {{"", LURL}}, "-c copy -f null", "-"));
      LTask.StartConvert(false);
      EXPECT_FALSE(LTask.Finished());
      LError = LTask.FatalMessage();
    } else {
      TFFDecoder D;
      const bool LOpened = D.LoadFile(LURL);
      // The decode cases must get past the open, and the open cases must not; otherwise the right
      // text could come from the wrong step.
      EXPECT_EQ(LOpened, C.Where == wDecode) << D.LastErrMsg();
      // Decodes up to the first failure. Whether that was the end of the input or an error is told
      // by Eof() below, which must be false.
      while (LOpened && D.Decode()) {
      }
      EXPECT_FALSE(D.Eof());
      LError = D.LastErrMsg();
    }
    // Errors from Decode() carry this prefix in front of the URL, while those from LoadFile()
    // begin with the URL itself.
    if (C.Where == wDecode) LText = "TFFDecoder.Decode() for video: " + LText;
    EXPECT_EQ(LError, LText);
  }
}

// A copying task whose host serves the first half and then returns -1. The run must not pass for
// one that merely reached the end of its input: it stays unfinished and reports an I/O error.
TEST_F(MemoryUrl, AReadErrorMidFileEndsTheTaskWithItsError) {
  THostBytes LHost(test::ReadFile(test::MkvFixture()));
  TMemoryAccessAdapter A;
  LHost.Serve(A);
  A.OnRead = [&](TObject*, void* ABuffer, int32_t ACount) {
    return LHost.Position >= static_cast<int64_t>(LHost.Data.size() / 2) ? -1 : LHost.Read(ABuffer, ACount);
  };
  TCustomFFmpeg LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"", MemoryURL(A.Stream(), "")}}, "-c copy -f null", "-"));
  LTask.StartConvert(false);
  EXPECT_FALSE(LTask.Finished());
  EXPECT_NE(LTask.FatalMessage().find("I/O error"), std::string::npos) << LTask.FatalMessage();
}

// The adapter is not required: a plain host stream gets a memory URL too, and the decoder must
// find as many pictures through it as the file has.
TEST_F(MemoryUrl, AnyRegisteredStreamServesTheDecoder) {
  const std::string LFile = test::Mp4Fixture();
  test::THostStream LStream(test::ReadFile(LFile));
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(MemoryURL(&LStream, ""))) << D.LastErrMsg();
  size_t LCount = 0;
  while (D.Decode()) LCount++;
  EXPECT_EQ(LCount, test::FrameMd5(LFile).size());
}

// The callbacks FFmpeg calls on an open: a direction the open did not ask
// for is refused without an event, and the size query is three seeks.
TEST_F(MemoryUrl, OperationsOutsideTheOpenFlagsAndTheSizeQuery) {
  THostBytes LHost(std::string(1000, 'x'));
  TMemoryAccessAdapter A;
  LHost.Serve(A);
  int LWrites = 0, LReads = 0;
  std::vector<std::pair<int64_t, TSeekOrigin>> LSeeks;
  // The comma operator counts the call and then returns ACount, the answer of a full write. If the
  // callback did let the event through, it would seem to succeed, and both the count and the EIO
  // check would show it.
  A.OnWrite = [&](TObject*, const void*, int32_t ACount) { return LWrites++, ACount; };
  A.OnRead = [&](TObject*, void*, int32_t ACount) { return LReads++, ACount; };
  // Keeps the seek handler that Serve installed before it is replaced below, so that the recording
  // handler can pass each call on and the seeks still work.
  auto LSeek = A.OnSeek.Get();
  A.OnSeek = [&](TObject* S, int64_t AOffset, TSeekOrigin AOrigin) {
    LSeeks.emplace_back(AOffset, AOrigin);
    return LSeek(S, AOffset, AOrigin);
  };
  uint8_t LBuffer[16] = {};
  for (int32_t LFlags : {AVIO_FLAG_READ, AVIO_FLAG_WRITE}) {
    AVIOContext* LIO = nullptr;
    ASSERT_EQ(OpenOutputURL(&LIO, MemoryURL(A.Stream(), "").c_str(), LFlags, nullptr, nullptr), 0);
    // Calls the context's callbacks directly, past FFmpeg's buffer, with the direction that the
    // open did not name.
    if (LFlags == AVIO_FLAG_READ)
      EXPECT_EQ(LIO->write_packet(LIO->opaque, LBuffer, 16), AVERROR(EIO));
    else
      EXPECT_EQ(LIO->read_packet(LIO->opaque, LBuffer, 16), AVERROR(EIO));
    // A position other than 0 shows whether the size query puts it back. Clearing the list drops
    // any seeks made by the open. The query then asks for the current position (10), goes to the
    // end (1000, the size), and returns to 10.
    LHost.Position = 10;
    LSeeks.clear();
    EXPECT_EQ(avio_size(LIO), 1000);
    const std::vector<std::pair<int64_t, TSeekOrigin>> LExpected{
        {0, TSeekOrigin::soCurrent}, {0, TSeekOrigin::soEnd}, {10, TSeekOrigin::soBeginning}};
    EXPECT_EQ(LSeeks, LExpected);
    EXPECT_EQ(CloseOutputURL(&LIO), 0);
    EXPECT_EQ(LIO, nullptr);
  }
  EXPECT_EQ(LWrites, 0);
  EXPECT_EQ(LReads, 0);
}

// Drives the callbacks by hand and changes the handlers between calls, to see what each answer of
// a host becomes on FFmpeg's side.
TEST_F(MemoryUrl, HostErrorsAndShortWritesReachFFmpegAsErrors) {
  THostBytes LHost(std::string(100, 'x'));
  TMemoryAccessAdapter A;
  LHost.Serve(A);
  A.SetTriggerEventInMainThread(false);
  AVIOContext* LIO = nullptr;
  ASSERT_EQ(OpenOutputURL(&LIO, MemoryURL(A.Stream(), "").c_str(), AVIO_FLAG_READ, nullptr, nullptr), 0);
  uint8_t LBuffer[64];
  // The host has 100 bytes: the first read fills all 64, the second gets the remaining 36, and the
  // third must report AVERROR_EOF, as a count of 0 is not FFmpeg's sign for the end.
  EXPECT_EQ(LIO->read_packet(LIO->opaque, LBuffer, 64), 64);
  EXPECT_EQ(LIO->read_packet(LIO->opaque, LBuffer, 64), 36);
  EXPECT_EQ(LIO->read_packet(LIO->opaque, LBuffer, 64), AVERROR_EOF);
  A.OnRead = [](TObject*, void*, int32_t) { return -1; };
  EXPECT_EQ(LIO->read_packet(LIO->opaque, LBuffer, 64), AVERROR(EIO));
  // FFmpeg is C code, so an exception must not unwind through it; the callback has to turn it into
  // an error code.
  A.OnRead = [](TObject*, void*, int32_t) -> int32_t { throw Exception("host failure"); };
  EXPECT_EQ(LIO->read_packet(LIO->opaque, LBuffer, 64), AVERROR(EIO));
  CloseOutputURL(&LIO);

  // Takes 32 of 64 bytes. A short write counts as an error here, since the rest would otherwise be
  // lost without notice.
  A.OnWrite = [](TObject*, const void*, int32_t ACount) { return ACount / 2; };
  ASSERT_EQ(OpenOutputURL(&LIO, MemoryURL(A.Stream(), "").c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), 0);
  // avio_write returns no status and may just fill the buffer, so the failure is read from the
  // result of the close, which flushes.
  avio_write(LIO, LBuffer, 64);
  EXPECT_EQ(CloseOutputURL(&LIO), AVERROR(EIO));
}

// A host stream of its own whose position cannot be moved (a pipe, say).
class TPipeStream : public test::THostStream {
 public:
  using THostStream::THostStream;
  // Refuses even a move by 0 from the current position, so a probe that changes nothing fails as
  // well.
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
};

// FFmpeg may seek a memory URL only where the stream can: an adapter with an
// OnSeek handler (also one set by OnOpen), a host stream whose seek works.
TEST_F(MemoryUrl, SeekingIsOfferedOnlyWhereTheStreamCanSeek) {
  TMemoryAccessAdapter A;
  THostBytes LHost;
  LHost.Serve(A);
  test::THostStream LFile("bytes");
  TPipeStream LPipe("bytes");
  struct TCase {
    const char* Name;
    // A function, since it must run right before each open: some cases first change the adapter's
    // handlers, and their captures rule out a plain function pointer.
    std::function<std::string()> Url;
    bool Seekable;
  };
  // The adapter cases share A, so their order matters: the first needs the OnSeek from Serve, the
  // second removes it, and the third relies on it being gone when OnOpen sets a new one.
  const TCase LCases[] = {
      {"adapter with OnSeek", [&] { return MemoryURL(A.Stream(), ""); }, true},
      {"adapter without OnSeek",
       [&] {
         A.OnSeek = nullptr;
         return MemoryURL(A.Stream(), "");
       },
       false},
      {"OnSeek set by OnOpen",
       [&] {
         A.OnOpen = [&](TObject*, void*, const std::string&, int32_t) {
           A.OnSeek = [](TObject*, int64_t, TSeekOrigin) -> int64_t { return 0; };
           return true;
         };
         return MemoryURL(A.Stream(), "");
       },
       true},
      {"host stream that seeks", [&] { return MemoryURL(&LFile, ""); }, true},
      {"host stream that cannot seek", [&] { return MemoryURL(&LPipe, ""); }, false},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    for (int32_t LFlags : {AVIO_FLAG_READ, AVIO_FLAG_WRITE}) {
      AVIOContext* LIO = nullptr;
      ASSERT_EQ(OpenOutputURL(&LIO, C.Url().c_str(), LFlags, nullptr, nullptr), 0);
      // FFmpeg reads this field to decide whether it may seek, so it has to be settled by the time
      // the open returns, after OnOpen has run.
      EXPECT_EQ(LIO->seekable, C.Seekable ? AVIO_SEEKABLE_NORMAL : 0);
      CloseOutputURL(&LIO);
    }
  }
}

// A muxer that must seek refuses a stream that cannot, as the CLI refuses a
// pipe; one that need not writes what the CLI writes into a pipe; a seek that
// fails fails the run.
TEST_F(MemoryUrl, OutputsToStreamsThatCannotSeek) {
  const std::string LFile = test::MkvFixture();
  struct TCase {
    const char* Name;
    const char* Options;
    int64_t (*Seek)(THostBytes& AHost, int64_t AOffset, TSeekOrigin AOrigin);  // nullptr: no OnSeek
    const char* Error;  // nullptr: the run succeeds and equals the CLI's output into a pipe
    const char* Logged;
  };
  // An OnSeek that exists but fails: the stream is offered as seekable, so the muxer accepts it
  // and meets the error later.
  const auto LFailingSeek = [](THostBytes&, int64_t, TSeekOrigin) -> int64_t { return -1; };
  // Plain mp4 has to go back and patch its output. Without OnSeek it is refused at the header;
  // with failing seeks it gets past the header and breaks at the trailer. The empty_moov flag
  // writes the index up front, and Matroska can leave its patches out, so these two run through.
  const TCase LCases[] = {
      {"mp4", "-c copy -f mp4", nullptr, "Could not write header for output file #0", "muxer does not support non seekable output"},
      {"mp4 whose seeks fail", "-c copy -f mp4", LFailingSeek, "failed to be written trailer", ": I/O error"},
      {"fragmented mp4", "-c copy -an -fflags +bitexact -movflags frag_keyframe+empty_moov -f mp4", nullptr, nullptr, ""},
      {"matroska", "-c copy -fflags +bitexact -f matroska", nullptr, nullptr, ""},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    TLogLines LLog;
    THostBytes LHost;
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    // Serve has installed a working seek handler, so it must be removed after that call; the cases
    // with a Seek of their own then put it in its place.
    A.OnSeek = nullptr;
    if (C.Seek)
      A.OnSeek = [&](TObject*, int64_t AOffset, TSeekOrigin AOrigin) { return C.Seek(LHost, AOffset, AOrigin); };
    TCustomFFmpeg LTask;
    ASSERT_TRUE(test::BuildTask(LTask, {{"", LFile}}, C.Options, MemoryURL(A.Stream(), "")));
    LTask.StartConvert(false);
    EXPECT_GT(LLog.Count(C.Logged), 0) << LLog.All();
    if (C.Error) {
      EXPECT_FALSE(LTask.Finished());
      // Joined, so that the expected text is found whichever of the two messages carries it.
      const std::string LError = LTask.LastErrMsg() + "\n" + LTask.FatalMessage();
      EXPECT_NE(LError.find(C.Error), std::string::npos) << LError;
      continue;
    }
    ASSERT_TRUE(LTask.Finished()) << LTask.FatalMessage();
    std::vector<std::string> LArgv{"ffmpeg", "-v", "error", "-i", LFile};
    for (const std::string& W : test::SplitWords(C.Options)) LArgv.push_back(W);
    // Sends the muxed bytes to standard output, which cannot seek either, so R.Out holds what the
    // same muxer writes under the same limits.
    LArgv.push_back("pipe:1");
    const test::TRunResult R = test::RunProgram(LArgv);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    ASSERT_GT(R.Out.size(), 1000u);
    EXPECT_TRUE(LHost.Data == R.Out) << LHost.Data.size() << " bytes against " << R.Out.size();
  }
}

// An mp4 whose index follows its data, from a stream that cannot seek back:
// the file opens, but its pictures cannot be read, and the error says so.
TEST_F(MemoryUrl, AnMp4ThatNeedsSeekingFromAStreamThatCannot) {
  struct TCase {
    const char* Name;
    // Runs one kind of reader over the URL and returns its error text for the comparison in the
    // loop.
    std::string (*Run)(const std::string& AURL);
    const char* Error;
  };
  const TCase LCases[] = {
      {"decoder",
       [](const std::string& AURL) {
         TFFDecoder D;
         // The prefix tells in a failure message that the open, and not the decoding, gave the
         // error.
         if (!D.LoadFile(AURL)) return "open: " + D.LastErrMsg();
         EXPECT_FALSE(D.Decode());
         // The missing pictures must be reported as an error and not as a normal end of the input.
         EXPECT_FALSE(D.Eof());
         return D.LastErrMsg();
       },
       ": Invalid data found when processing input"},
      {"task",
       [](const std::string& AURL) {
         TCustomFFmpeg LTask;
         const ::testing::AssertionResult LBuilt = test::BuildTask(LTask, {{"", AURL}}, "-f null", "-");
         if (!LBuilt) return "open: " + std::string(LBuilt.message());
         LTask.StartConvert(false);
         EXPECT_FALSE(LTask.Finished());
         return LTask.LastErrMsg();
       },
       "Cannot determine format of input stream 0:0: unspecified pixel format"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    THostBytes LHost(test::ReadFile(test::Mp4Fixture()));
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    A.OnSeek = nullptr;
    const std::string LURL = MemoryURL(A.Stream(), "");
    const std::string LError = C.Run(LURL);
    EXPECT_NE(LError.find(C.Error), std::string::npos) << LError;
  }
}

// A host whose read blocks until released: once it returns, the stop request
// ends the task without another read.
TEST_F(MemoryUrl, StopEndsReadingOnceABlockedReadReturns) {
  THostBytes LHost(test::ReadFile(test::Mp4Fixture()));
  LHost.MaxRead = 256;  // one packet takes several reads
  TMemoryAccessAdapter A;
  // The handler has to run in the converter's thread. In the main thread it would wait for
  // LRelease, which the main thread itself sets further down.
  A.SetTriggerEventInMainThread(false);
  LHost.Serve(A);
  std::atomic<bool> LStarted{false}, LBlocked{false}, LRelease{false};
  std::atomic<int> LReadsAfterRelease{0};
  A.OnRead = [&](TObject*, void* ABuffer, int32_t ACount) {
    // Counted on entry, so the blocked read, which came in before the release, is not included; a
    // count above 0 means that the task went on reading after the stop.
    if (LRelease.load()) LReadsAfterRelease++;
    // Reads made while the task is built pass, as LStarted is still false. Afterwards exchange()
    // lets just the first read block, because it returns the old value, false, a single time.
    if (LStarted.load() && !LBlocked.exchange(true)) {
      EXPECT_TRUE(test::WaitUntil([&] { return LRelease.load(); }));
    }
    return LHost.Read(ABuffer, ACount);
  };
  TCustomFFmpeg LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"", MemoryURL(A.Stream(), "")}}, "-c:v rawvideo -an -f null", "-"));
  // Set after BuildTask, which opens and reads the input in this thread: blocking there would
  // leave nobody to release the read.
  LStarted = true;
  LTask.StartConvert(true);
  ASSERT_TRUE(test::WaitUntil([&] { return LBlocked.load(); }));
  // The request must stand before the read is released, or the task could start another one. The
  // argument false matters because the task cannot end while its read is blocked, so waiting for
  // it here would not return.
  LTask.Stop(false);
  LRelease = true;
  ASSERT_TRUE(test::WaitUntil([&] { return LTask.Terminated(); }));
  EXPECT_EQ(LReadsAfterRelease.load(), 0);
  EXPECT_FALSE(LTask.Finished());
}

// The adapter is freed while a task reads from it: its last read completes,
// later reads fail, and nothing touches the freed adapter.
TEST_F(MemoryUrl, FreeingTheAdapterWhileATaskReads) {
  THostBytes LHost(test::ReadFile(test::Mp4Fixture()));
  // Small reads spread the input over many calls, so the task is still at work when the adapter is
  // freed.
  LHost.MaxRead = 256;
  auto A = std::make_unique<TMemoryAccessAdapter>();
  LHost.Serve(*A);
  std::atomic<int> LCloses{0};
  A->OnClose = [&](TObject*) { LCloses++; };
  TCustomFFmpeg LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"", MemoryURL(A->Stream(), "")}}, "-c:v rawvideo -an -f null", "-"));
  // Opening the input has already read from the host; this baseline lets the wait below count the
  // reads of the run itself.
  const int LOpenReads = LHost.Reads.load();
  LTask.StartConvert(true);
  // With 30 reads at the open, waits for the 51st, which puts the task in the middle of its input.
  // An early end also stops the wait, and the assertion below then reports it.
  ASSERT_TRUE(test::WaitUntil([&] { return LHost.Reads.load() > LOpenReads + 20 || LTask.Terminated(); }));
  ASSERT_FALSE(LTask.Terminated());
  // By default the reads run in the main thread, as the engine test above checks, so none can be
  // inside the handler while this thread frees the adapter.
  A.reset();
  const int LReadsAtFree = LHost.Reads.load();
  ASSERT_TRUE(test::WaitUntil([&] { return LTask.Terminated(); }));
  // The count taken right after the free must not move while the task runs to its end, which shows
  // that later reads failed without reaching the host.
  EXPECT_EQ(LHost.Reads.load(), LReadsAtFree);
  // The task closes its input after the adapter has gone, and that must not raise OnClose on it.
  EXPECT_EQ(LCloses.load(), 0);
}

}  // namespace
}  // namespace wodex
