// Tasks run end to end, checked against the ffmpeg CLI given the same options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TaskSupport.h"
#include "transcoder/FFmpeg.h"

namespace wodex {
namespace {

class TTestTask : public TCustomFFmpeg {
 public:
  int32_t Dups() const { return Fnb_frames_dup; }
  int32_t Drops() const { return Fnb_frames_drop; }
};

using test::FileSize;
using test::ReadFile;
using TInput = test::TTaskInput;

std::string Fixture320() {
  return test::Fixture("engrun_av.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f",
                                         "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset",
                                         "veryfast", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// Video with a 15 s gap after its first second.
std::string FixtureGap() {
  return test::Fixture("engrun_gap.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-vf",
                                          "setpts='if(gte(N,25),PTS+15/TB,PTS)'", "-c:v", "ffv1", "-pix_fmt",
                                          "yuv420p"});
}

// 48 kHz AAC in whole milliseconds: packet times step 21 or 22 ms.
std::string FixtureMsAudio() {
  return test::Fixture("engrun_ms.mka", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                                         "-c:a", "aac"});
}

// Transport stream: its time stamps start at 1.4 s.
std::string FixtureTs() {
  return test::Fixture("engrun_ts.ts", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                        "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2"});
}

std::string FixtureSrt() {
  const std::string LDir = test::TempDir("engrun_srt");
  const std::string LName = LDir + "/sub.srt";
  std::ofstream(LName) << "1\n00:00:00,200 --> 00:00:00,900\nHello\n\n2\n00:00:01,000 --> 00:00:01,600\nWorld\n\n";
  return LName;
}

// The ffmpeg CLI with the same options, expected to succeed; returns its stderr.
std::string RunCli(const std::vector<TInput>& AInputs, const std::string& AOutOptions, const std::string& AOutName) {
  const test::TRunResult LRun = test::RunCliTask(AInputs, AOutOptions, AOutName);
  EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
  return LRun.Err;
}

// A generated file with some of its bytes changed or cut off by AEdit.
std::string DamagedFixture(const std::string& AName, const std::string& ASource,
                           const std::function<void(std::string&)>& AEdit) {
  return test::MadeFixture(AName, [&](const std::string& ATemp) {
    std::string LBytes = ReadFile(ASource);
    if (LBytes.empty()) return false;
    AEdit(LBytes);
    std::ofstream(ATemp, std::ios::binary) << LBytes;
    return true;
  });
}

// Byte position and size of each packet of a file's first stream.
std::vector<std::pair<int64_t, int64_t>> Packets(const std::string& AName) {
  std::vector<std::pair<int64_t, int64_t>> LResult;
  std::istringstream LLines(test::ProbeEntries(AName, "packet=size,pos"));  // ffprobe writes size first
  std::string LLine;
  long long LPos = 0, LSize = 0;
  while (std::getline(LLines, LLine))
    if (sscanf(LLine.c_str(), "%lld,%lld", &LSize, &LPos) == 2) LResult.push_back({LPos, LSize});
  return LResult;
}

// h264 with B-frames in avi: the demuxer gives no presentation times.
std::string BFramesAvi() {
  return test::Fixture("mal_bframes.avi", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v",
                                           "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"});
}

// Cut in the middle of a packet near the end.
std::string CutAvi() {
  const std::string LSource = BFramesAvi();
  const auto LPackets = Packets(LSource);
  const auto LAt = LPackets.at(LPackets.size() * 85 / 100);
  return DamagedFixture("mal_cut.avi", LSource, [&](std::string& B) { B.resize(LAt.first + LAt.second / 2); });
}

std::string FastStartMp4() {
  return test::Fixture("mal_faststart.mp4",
                       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264", "-bf", "2",
                        "-g", "12", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
}

std::string HalfMp4() {
  return DamagedFixture("mal_half.mp4", FastStartMp4(), [](std::string& B) { B.resize(B.size() / 2); });
}

// hevc (frame threads) with a wrong length field in packet 44 of 50.
std::string HevcBadLength() {
  const std::string LSource = test::Fixture(
      "mal_hevc.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx265",
                       "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"});
  const int64_t LPos = Packets(LSource).at(43).first;
  return DamagedFixture("mal_hevc_len.mp4", LSource, [&](std::string& B) { B[LPos + 1] ^= 0x40; });
}

std::string SineFlac() {
  return test::Fixture("mal_sine.flac",
                       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "flac"});
}

// One flac frame near the end with garbage inside.
std::string FlacBadFrame() {
  const std::string LSource = SineFlac();
  const auto LPackets = Packets(LSource);
  const int64_t LPos = LPackets.at(LPackets.size() - 4).first;
  return DamagedFixture("mal_flac_frame.flac", LSource, [&](std::string& B) {
    for (int64_t i = 20; i < 40; i++) B[LPos + i] ^= 0xff;
  });
}

// Frames of an output: lines of a framemd5 file, or packets ffprobe counts.
int CountFrames(const std::string& AName) {
  if (AName.size() > 4 && AName.compare(AName.size() - 4, 4, ".md5") == 0) {
    std::istringstream LLines(ReadFile(AName));
    int LCount = 0;
    for (std::string LLine; std::getline(LLines, LLine);)
      if (!LLine.empty() && LLine[0] != '#') LCount++;
    return LCount;
  }
  int LCount = 0;
  std::istringstream LLines(test::ProbeCsv(AName, {"-count_packets", "-show_entries", "stream=nb_read_packets"}));
  for (std::string LLine; std::getline(LLines, LLine);) LCount += atoi(LLine.c_str());
  return LCount;
}

class Transcode : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    if (getenv("WODEX_TEST_LOG")) {
      ZEDavavi()->SetSynchronous(true);
      ZEDavavi()->SetLogLevel(llVerbose);
      ZEDavavi()->SetTriggerEventInMainThread(false);
      ZEDavavi()->SetOnLog([](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
        fprintf(stderr, "%s\n", AMsg.c_str());
      });
    }
    FDir = test::TempDir("engrun_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  // Runs a task in the caller's thread; the task is kept for inspection.
  void RunTask(const std::vector<TInput>& AInputs, const std::string& AOutOptions, const std::string& AOutName) {
    FTask = std::make_unique<TTestTask>();
    ASSERT_TRUE(test::BuildTask(*FTask, AInputs, AOutOptions, AOutName));
    FTerminations = 0;
    FTask->FOnTerminate = [this](TObject*) { FTerminations++; };
    FTask->StartConvert(false);
    EXPECT_TRUE(FTask->Terminated());
    EXPECT_EQ(FTerminations.load(), 1);
  }
  std::string FDir;
  std::unique_ptr<TTestTask> FTask;
  std::atomic<int> FTerminations{0};
};

TEST_F(Transcode, StreamCopyGivesTheCliPackets) {
  struct TCase {
    const char* Options;
    const char* Ext;
  };
  const TCase LCases[] = {
      {"-c copy", "mkv"},
      {"-an -c:v copy -bsf:v h264_mp4toannexb -f h264", "h264"},
  };
  const std::string LIn = Fixture320();
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Options);
    const std::string LOurs = FDir + "/ours." + C.Ext;
    const std::string LCli = FDir + "/cli." + C.Ext;
    RunTask({{"", LIn}}, C.Options, LOurs);
    EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
    RunCli({{"", LIn}}, C.Options, LCli);
    EXPECT_EQ(test::ProbeEntries(LOurs, "packet=stream_index,pts,dts,size,flags"),
              test::ProbeEntries(LCli, "packet=stream_index,pts,dts,size,flags"));
    if (std::string(C.Ext) == "h264") {
      EXPECT_EQ(ReadFile(LOurs), ReadFile(LCli));
    }
  }
}

// A clip whose only key frame is its first picture.
std::string OneGopFixture() {
  return test::Fixture("engrun_onegop.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f",
                                             "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264",
                                             "-g", "100", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// Bitstream filters, also ones that hold a packet back (setts), give the
// CLI's packets: none is dropped before the first one comes out, and what
// they hold at the end of the stream is written.
TEST_F(Transcode, StreamCopyThroughBitstreamFiltersGivesTheCliPackets) {
  struct TCase {
    std::string (*Input)();
    const char* Options;
    const char* Ext;
  };
  const TCase LCases[] = {
      {OneGopFixture, "-c copy -bsf:v setts=ts=TS", "mkv"},
      {Fixture320, "-c copy -bsf:v setts=ts=TS", "mkv"},
      {Fixture320, "-c copy -bsf:v setts=pts=PTS+1000", "mkv"},
      {Fixture320, "-c copy -bsf:v setts=pts=PTS+1000", "mp4"},
      {OneGopFixture, "-c copy -bsf:v h264_mp4toannexb,setts=ts=TS -bsf:a setts=ts=TS", "ts"},
      {Fixture320, "-c copy -t 1 -bsf:v setts=ts=TS", "mkv"},
      {OneGopFixture, "-c:v copy -c:a pcm_s16le -bsf:v setts=ts=TS -bsf:a setts=ts=TS", "mkv"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Options);
    const std::string LIn = C.Input();
    const std::string LOurs = FDir + "/ours." + C.Ext;
    const std::string LCli = FDir + "/cli." + C.Ext;
    RunTask({{"", LIn}}, C.Options, LOurs);
    EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
    RunCli({{"", LIn}}, C.Options, LCli);
    const std::string LPackets = test::ProbeEntries(LCli, "packet=stream_index,pts,dts,size,flags");
    EXPECT_GE(std::count(LPackets.begin(), LPackets.end(), '\n'), 25);
    EXPECT_EQ(test::ProbeEntries(LOurs, "packet=stream_index,pts,dts,size,flags"), LPackets);
  }
}

// An encoded video stream's field order comes from its first picture, also in
// containers that write it in their header.
TEST_F(Transcode, FieldOrderFromTheFirstPicture) {
  const std::string LProgressive = test::Fixture(
      "engrun_progressive.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.4", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p"});
  const std::string LInterlaced = test::Fixture(
      "engrun_tff.mpg", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.4", "-vf", "setfield=tff",
                         "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1"});
  const std::pair<const char*, const char*> LOutputs[] = {
      {"mpeg4", "mkv"}, {"mjpeg", "mkv"}, {"ffv1", "mkv"}, {"mjpeg", "mov"}};
  for (const std::string& LIn : {LProgressive, LInterlaced})
    for (const auto& [LCodec, LExt] : LOutputs) {
      SCOPED_TRACE(LIn + " " + LCodec + " " + LExt);
      const std::string LOptions = std::string("-c:v ") + LCodec;
      const std::string LOurs = FDir + "/ours." + LExt;
      const std::string LCliOut = FDir + "/cli." + LExt;
      RunTask({{"", LIn}}, LOptions, LOurs);
      EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
      RunCli({{"", LIn}}, LOptions, LCliOut);
      const std::string LCli = test::ProbeEntries(LCliOut, "stream=field_order");
      EXPECT_NE(LCli, "unknown\n");
      EXPECT_EQ(test::ProbeEntries(LOurs, "stream=field_order"), LCli);
    }
}

// Raw outputs are compared frame by frame; encoded ones by their streams.
TEST_F(Transcode, TableAgainstTheCli) {
  struct TCase {
    const char* Name;
    const char* InOptions;
    const char* OutOptions;
    const char* Ext;
    bool Raw;  // framemd5 of both outputs must be identical
  };
  const TCase LCases[] = {
      {"raw", "", "-c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      {"x264aac", "", "-c:v libx264 -preset veryfast -c:a aac", "mp4", false},
      {"t", "", "-t 1.2 -c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      {"frames", "", "-frames:v 10 -an -c:v rawvideo -f framemd5", "md5", true},
      {"ss_in", "-ss 0.8", "-c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      {"ss_out", "", "-ss 0.8 -c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      {"rate", "", "-r 40 -vsync cfr -an -c:v rawvideo -f framemd5", "md5", true},
      {"rate_drop", "", "-r 15 -vsync cfr -an -c:v rawvideo -f framemd5", "md5", true},
      {"loop", "-stream_loop 1", "-c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      {"scale", "", "-vf scale=160:120,hue=s=0 -c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      // A gap of 15 s in constant-rate output is filled, as the CLI does.
      {"gap", "", "-r 25 -vsync cfr -c:v rawvideo -f framemd5", "md5", true},
      // Sample times follow the packet times wherever a packet comes later than its duration.
      {"ms_audio", "", "-c:a pcm_s16le -f framemd5", "md5", true},
      // -copyts and -start_at_zero hold for the inputs also when given with the output.
      {"copyts", "", "-copyts -c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      {"copyts_ss", "-ss 0.3", "-copyts -c:v rawvideo -c:a pcm_s16le -f framemd5", "md5", true},
      {"copyts_zero", "-ss 0.3", "-copyts -start_at_zero -an -c:v rawvideo -f framemd5", "md5", true},
      // The end of a stream reaches the filters with its end time.
      {"fps_end", "", "-vf fps=17/4 -c:v rawvideo -af aresample=22050 -c:a pcm_s16le -f framemd5", "md5", true},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    const std::string LIn = std::string(C.Name) == "gap"        ? FixtureGap()
                            : std::string(C.Name) == "ms_audio"         ? FixtureMsAudio()
                            : std::string(C.Name).compare(0, 6, "copyts") == 0 ? FixtureTs()
                                                                               : Fixture320();
    const std::string LOurs = FDir + "/ours_" + C.Name + "." + C.Ext;
    const std::string LCli = FDir + "/cli_" + C.Name + "." + C.Ext;
    RunTask({{C.InOptions, LIn}}, C.OutOptions, LOurs);
    EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
    const std::string LErr = RunCli({{C.InOptions, LIn}}, C.OutOptions, LCli);
    if (C.Raw) {
      const std::string LA = ReadFile(LOurs);
      EXPECT_FALSE(LA.empty());
      EXPECT_EQ(LA, ReadFile(LCli));
    } else {
      EXPECT_EQ(test::ProbeEntries(LOurs, "stream=codec_name,nb_frames,duration"),
                test::ProbeEntries(LCli, "stream=codec_name,nb_frames,duration"));
    }
    if (std::string(C.Name).compare(0, 4, "rate") == 0) {
      // The CLI's last status line carries its dup and drop counts.
      const std::size_t p = LErr.rfind("dup=");
      ASSERT_NE(p, std::string::npos) << LErr;
      int dup = -1, drop = -1;
      sscanf(LErr.c_str() + p, "dup=%d drop=%d", &dup, &drop);
      EXPECT_EQ(FTask->Dups(), dup);
      EXPECT_EQ(FTask->Drops(), drop);
      EXPECT_GT(dup + drop, 0);
    }
  }
}

TEST_F(Transcode, ForcedKeyFramesAndTwoPasses) {
  const std::string LIn = Fixture320();
  {
    const std::string LOpts = "-an -c:v libx264 -preset veryfast -g 250 -force_key_frames 0.4,1.2";
    RunTask({{"", LIn}}, LOpts, FDir + "/ours_kf.mp4");
    EXPECT_TRUE(FTask->Finished());
    RunCli({{"", LIn}}, LOpts, FDir + "/cli_kf.mp4");
    const std::string LOurs = test::ProbeEntries(FDir + "/ours_kf.mp4", "packet=pts,flags");
    EXPECT_EQ(LOurs, test::ProbeEntries(FDir + "/cli_kf.mp4", "packet=pts,flags"));
    EXPECT_NE(LOurs.find("5120,K"), std::string::npos) << LOurs;  // 0.4 s at 1/12800
  }
  {
    const std::string LLog = FDir + "/ours2pass";
    RunTask({{"", LIn}}, "-an -c:v mpeg4 -b:v 200k -pass 1 -passlogfile " + LLog + " -f null", "/dev/null");
    EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
    EXPECT_GT(FileSize(LLog + "-0.log"), 0);
    RunTask({{"", LIn}}, "-an -c:v mpeg4 -b:v 200k -pass 2 -passlogfile " + LLog, FDir + "/ours2pass.mp4");
    EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
    EXPECT_EQ(test::ProbeEntries(FDir + "/ours2pass.mp4", "stream=codec_name,nb_frames"), "mpeg4,50\n");
  }
}

TEST_F(Transcode, SubtitlesFromSrtIntoMkv) {
  const std::string LIn = Fixture320();
  const std::string LSrt = FixtureSrt();
  const std::string LOpts = "-map 0:v -map 1:s -c:v copy -c:s ass";
  RunTask({{"", LIn}, {"", LSrt}}, LOpts, FDir + "/ours.mkv");
  EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
  RunCli({{"", LIn}, {"", LSrt}}, LOpts, FDir + "/cli.mkv");
  const std::string LOurs = test::ProbeEntries(FDir + "/ours.mkv", "packet=stream_index,pts,duration,size");
  EXPECT_EQ(LOurs, test::ProbeEntries(FDir + "/cli.mkv", "packet=stream_index,pts,duration,size"));
  EXPECT_NE(LOurs.find("1,200,700"), std::string::npos) << LOurs;
}

TEST_F(Transcode, ProgressEventsAtTheInterval) {
  struct TEvent {
    int64_t Time;
    int32_t FileIndex, Frame, Fps;
    int64_t Size, Duration, Total;
  };
  std::vector<TEvent> LEvents;
  const std::string LOut = FDir + "/out.mkv";
  const std::string LProgress = FDir + "/progress.txt";
  FTask = std::make_unique<TTestTask>();
  ASSERT_TRUE(test::BuildTask(*FTask, {{"-re", Fixture320()}}, "-c copy -progress " + LProgress, LOut));
  FTask->FReportInterval = 200000;
  FTask->FOnProgress = [&](TObject*, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS, float, float,
                           int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration) {
    LEvents.push_back({av_gettime_relative(), AFileIndex, AFrameNumber, AFPS, ACurrentSize, ACurrentDuration,
                       ATotalDuration});
  };
  const int64_t LStart = av_gettime_relative();
  FTask->StartConvert(false);
  const int64_t LTook = av_gettime_relative() - LStart;
  ASSERT_TRUE(FTask->Finished()) << FTask->FatalMessage();
  // At least 2 s of native-rate reading give several reports, at most one per
  // interval however long the run took, and the last one.
  ASSERT_GE(LEvents.size(), 5u);
  EXPECT_LE(static_cast<int64_t>(LEvents.size()), LTook / 200000 + 2);
  for (std::size_t i = 0; i + 1 < LEvents.size(); i++) {
    EXPECT_EQ(LEvents[i].FileIndex, 0);
    EXPECT_GT(LEvents[i].Frame, 0);
    EXPECT_EQ(LEvents[i].Total, 2000000);  // the input's duration
  }
  const TEvent& LLast = LEvents.back();
  EXPECT_EQ(LLast.FileIndex, -1);
  EXPECT_EQ(LLast.Frame, 50);
  EXPECT_EQ(LLast.Size, FileSize(LOut));
  EXPECT_GE(LLast.Duration, 1900000);
  const std::string LText = ReadFile(LProgress);
  EXPECT_NE(LText.find("out_time_ms="), std::string::npos);
  EXPECT_EQ(LText.substr(LText.size() - 13), "progress=end\n");
}

TEST_F(Transcode, StopDuringARunWritesTheTrailer) {
  const std::string LOut = FDir + "/stopped.mkv";
  FTask = std::make_unique<TTestTask>();
  ASSERT_TRUE(test::BuildTask(*FTask, {{"-re", Fixture320()}}, "-c:v mpeg4 -c:a aac", LOut));
  std::atomic<int> LFrames{0};
  std::atomic<int> LTerminations{0};
  FTask->FReportInterval = 50000;
  FTask->FOnProgress = [&](TObject*, int32_t, int32_t AFrameNumber, int32_t, float, float, int64_t, int64_t,
                           int64_t) { LFrames = AFrameNumber; };
  FTask->FOnTerminate = [&](TObject*) { LTerminations++; };
  FTask->StartConvert(true);
  ASSERT_TRUE(test::WaitUntil([&] { return LFrames.load() >= 5; }));
  FTask->Stop(true);
  EXPECT_EQ(LTerminations.load(), 1);
  EXPECT_FALSE(FTask->Finished());
  EXPECT_FALSE(FTask->FatalException()) << FTask->FatalMessage();
  const std::string LStreams = test::ProbeEntries(LOut, "stream=codec_name");
  EXPECT_EQ(LStreams, "mpeg4\naac\n");
  FTask.reset();
  EXPECT_EQ(LTerminations.load(), 1);
}

TEST_F(Transcode, JoinedInputsFollowEachOther) {
  struct TCase {
    const char* Options;
    const char* Ext;
  };
  const TCase LCases[] = {{"-c copy", "mkv"}, {"-c:v mpeg4 -c:a aac", "mkv"}};
  const std::string LIn = Fixture320();
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Options);
    const std::string LOut = FDir + "/joined." + C.Ext;
    FTask = std::make_unique<TTestTask>();
    ASSERT_TRUE(test::BuildTask(*FTask, {{"", LIn}, {"", LIn}}, C.Options, LOut, true));
    FTask->StartConvert(false);
    EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
    FTask.reset();
    // Video: twice the frames, strictly increasing times across the seam.
    const std::string LPts = test::ProbeEntries(LOut, "packet=stream_index,dts");
    std::istringstream LLines(LPts);
    std::string LLine;
    int64_t LLast[2] = {INT64_MIN, INT64_MIN};
    int LCount[2] = {0, 0};
    while (std::getline(LLines, LLine)) {
      int s = -1;
      long long dts = 0;
      const int n = sscanf(LLine.c_str(), "%d,%lld", &s, &dts);
      if (n < 1 || s < 0 || s > 1) continue;
      LCount[s]++;
      if (n < 2) continue;  // mkv leaves the first times of reordered video unknown
      EXPECT_GT(dts, LLast[s]) << LLine;
      LLast[s] = dts;
    }
    EXPECT_EQ(LCount[0], 100);
    EXPECT_GE(LLast[0], 3800);  // milliseconds in mkv
    EXPECT_GE(LLast[1], 3800);
  }
}

TEST_F(Transcode, StopFromAHandlerOfTheConvertingThread) {
  // Stop(True) inside an event of a run in the caller's thread must not wait
  // for itself.
  FTask = std::make_unique<TTestTask>();
  ASSERT_TRUE(test::BuildTask(*FTask, {{"-re", Fixture320()}}, "-c copy", FDir + "/selfstop.mkv"));
  std::atomic<int> LTerminations{0};
  FTask->FReportInterval = 50000;
  FTask->FOnProgress = [&](TObject*, int32_t AFileIndex, int32_t AFrameNumber, int32_t, float, float, int64_t,
                           int64_t, int64_t) {
    if (AFileIndex >= 0 && AFrameNumber >= 3) FTask->Stop(true);
  };
  FTask->FOnTerminate = [&](TObject*) { LTerminations++; };
  FTask->StartConvert(false);
  EXPECT_EQ(LTerminations.load(), 1);
  EXPECT_FALSE(FTask->Finished());
  EXPECT_EQ(test::ProbeEntries(FDir + "/selfstop.mkv", "stream=codec_name"), "h264\naac\n");
  // The run ended at the stop, long before the input's 50 pictures.
  const std::string LPackets = test::ProbeCsv(
      FDir + "/selfstop.mkv", {"-count_packets", "-select_streams", "v:0", "-show_entries", "stream=nb_read_packets"});
  EXPECT_LT(atoi(LPackets.c_str()), 25) << LPackets;
}

TEST_F(Transcode, PausedTimeIsLeftOutOfNativeRatePacing) {
  FTask = std::make_unique<TTestTask>();
  ASSERT_TRUE(test::BuildTask(*FTask, {{"-re", Fixture320()}}, "-c copy", FDir + "/paused.mkv"));
  std::atomic<int> LFrames{0};
  std::mutex LLock;
  std::vector<std::pair<int64_t, int>> LReports;  // time, pictures written
  FTask->FReportInterval = 20000;
  FTask->FOnProgress = [&](TObject*, int32_t, int32_t AFrameNumber, int32_t, float, float, int64_t, int64_t,
                           int64_t) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LReports.push_back({av_gettime_relative(), AFrameNumber});
    LFrames = AFrameNumber;
  };
  const int64_t LStart = av_gettime_relative();
  FTask->StartConvert(true);
  ASSERT_TRUE(test::WaitUntil([&] { return LFrames.load() >= 10; }));
  FTask->Pause();
  FTask->Pause();  // twice: nothing more
  EXPECT_EQ(FTask->Suspended(), 1);
  const int LAtPause = LFrames.load();
  const int64_t LPauseStart = av_gettime_relative();
  // Paused: no progress for a while (bounded wait for a change that must not come).
  EXPECT_FALSE(test::WaitUntil([&] { return LFrames.load() > LAtPause + 2; }, std::chrono::milliseconds(600)));
  const int64_t LResumeAt = av_gettime_relative();
  const int64_t LPaused = LResumeAt - LPauseStart;  // at most the task's own pause
  FTask->Resume();
  ASSERT_TRUE(test::WaitUntil([&] { return FTask->Terminated(); }, std::chrono::seconds(20)));
  // After the pause the pace is still real time, without a burst: no report
  // shows more pictures than 25 a second of unpaused time allow (and a few
  // read ahead of the first one's time).
  {
    std::lock_guard<std::mutex> LGuard(LLock);
    for (const auto& [LTime, LCount] : LReports)
      if (LTime > LResumeAt) {
        EXPECT_LE(LCount, 25 * (LTime - LStart - LPaused) / 1000000 + 5) << LTime - LStart;
      }
  }
  EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
  const int64_t LTotal = av_gettime_relative() - LStart;
  EXPECT_GE(LTotal, 1800000 + LPaused);
}

TEST_F(Transcode, AHeaderThatCannotBeWrittenEndsTheTask) {
  RunTask({{"", Fixture320()}}, "-c:v rawvideo -an -f mp4", FDir + "/raw.mp4");
  EXPECT_FALSE(FTask->Finished());
  EXPECT_TRUE(FTask->FatalException());
  EXPECT_EQ(FTask->FatalMessage().rfind("Could not write header for output file #0 (incorrect codec parameters ?): ", 0),
            0u)
      << FTask->FatalMessage();
  FTask.reset();
  EXPECT_EQ(FileSize(FDir + "/raw.mp4"), -1);  // the empty file this task made is gone
}

TEST_F(Transcode, DestroyRightAfterStartIsClean) {
  for (int i = 0; i < 3; i++) {
    auto LTask = std::make_unique<TTestTask>();
    ASSERT_TRUE(test::BuildTask(*LTask, {{"", Fixture320()}}, "-c:v mpeg4 -c:a aac",
                                FDir + "/quick" + std::to_string(i) + ".mkv"));
    LTask->StartConvert(true);
  }
}

TEST_F(Transcode, DeviceOutputsStay) {
  RunTask({{"", Fixture320()}}, "-c:v rawvideo -an -f matroska", "/dev/full");
  EXPECT_FALSE(FTask->Finished());
  EXPECT_TRUE(FTask->FatalException());
  EXPECT_EQ(FTask->FatalMessage(),
            "At least one output file failed to be written trailer: Error writing trailer of /dev/full: No space left "
            "on device");
  FTask.reset();
  RunTask({{"", Fixture320()}}, "-t 0.2 -c:v mpeg4 -an -f matroska", "/dev/null");
  EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
  FTask.reset();
  struct stat LStat;
  ASSERT_EQ(stat("/dev/full", &LStat), 0);
  EXPECT_TRUE(S_ISCHR(LStat.st_mode));
  ASSERT_EQ(stat("/dev/null", &LStat), 0);
  EXPECT_TRUE(S_ISCHR(LStat.st_mode));
}

TEST_F(Transcode, EmptyOutputThisTaskCreatedIsRemoved) {
  // The task fails before anything is written: its new file goes away, a
  // file that was there before stays.
  const std::string LNew = FDir + "/new.mkv";
  const std::string LOld = FDir + "/old.mkv";
  std::ofstream(LOld).close();
  for (const std::string& LName : {LNew, LOld}) {
    auto LTask = std::make_unique<TTestTask>();
    ASSERT_TRUE(test::BuildTask(*LTask, {{"", Fixture320()}}, "-c:v mpeg4 -an -disposition:v bogus", LName));
    LTask->StartConvert(false);
    EXPECT_TRUE(LTask->FatalException());
  }
  EXPECT_EQ(FileSize(LNew), -1);
  EXPECT_EQ(FileSize(LOld), 0);
}

}  // namespace
}  // namespace wodex

namespace wodex {
namespace {

// Damaged media and hostile options: the task neither crashes nor reports a
// failure as success; it fails where the CLI fails, with its reason in the
// failure text, and gives the CLI's frames where both succeed.
TEST_F(Transcode, MalformedInputsAndOptionsAgainstTheCli) {
  const std::string LLong(50000, 'x');
  struct TCase {
    const char* Name;
    std::string (*Input)();
    std::string OutOptions;
    const char* Ext;
    const char* Error;  // part of the task's failure text; none: both succeed
  };
  const TCase LCases[] = {
      {"long_value", FastStartMp4, "-metadata title=" + LLong + " -c copy", "mkv", nullptr},
      {"long_codec", FastStartMp4, "-c:v " + LLong, "mkv", "Unknown encoder"},
      {"no_timestamps", BFramesAvi, "-c copy", "mkv", "av_interleaved_write_frame(): "},
      // A time stamp that goes back with -xerror ends the task in the muxing step.
      {"xerror_dts", FastStartMp4, "-xerror -c copy -bsf:v setts=ts=if(eq(N\\,10)\\,TS-200\\,TS)", "mkv",
       "Non-monotonous DTS in output stream 0:0; previous: 280, current: 120"},
      // With -xerror a damaged packet or a failed decode ends the task.
      {"xerror_corrupt", CutAvi, "-xerror -f framemd5", "md5", "corrupt input packet in stream 0"},
      {"xerror_decode", FlacBadFrame, "-xerror -c:a pcm_s16le -f framemd5", "md5", "decode audio error"},
      {"cut_avi", CutAvi, "-f framemd5", "md5", nullptr},
      {"half_mp4", HalfMp4, "-f framemd5", "md5", nullptr},
      {"hevc_length", HevcBadLength, "-f framemd5", "md5", nullptr},
      {"flac_frame", FlacBadFrame, "-c:a pcm_s16le -f framemd5", "md5", nullptr},
      {"error_rate", FlacBadFrame, "-max_error_rate 0 -c:a pcm_s16le -f framemd5", "md5", "-max_error_rate 0"},
      {"channels", SineFlac, "-ac 1000", "wav", "Cannot convert the audio of output stream #0:0 to 1000 channels"},
      {"text_to_bitmap_sub", FixtureSrt, "-c:s dvdsub", "mkv", "Subtitle encoding failed"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    const std::string LIn = C.Input();
    const std::string LOurs = FDir + "/ours_" + C.Name + "." + C.Ext;
    const std::string LCli = FDir + "/cli_" + C.Name + "." + C.Ext;
    const test::TRunResult LCliRun = test::RunCliTask({{"", LIn}}, C.OutOptions, LCli);
    ASSERT_FALSE(LCliRun.TimedOut);

    FTask = std::make_unique<TTestTask>();
    std::string LFailure;
    test::TOpenResult LOpen = test::OpenTaskFile(*FTask, "", LIn, false);
    if (LOpen.Code >= 0) LOpen = test::OpenTaskFile(*FTask, C.OutOptions, LOurs, true);
    if (LOpen.Code < 0) {
      LFailure = LOpen.Raised.empty() ? FTask->LastErrMsg() : LOpen.Raised;
    } else {
      FTask->StartConvert(false);
      ASSERT_TRUE(FTask->Terminated());
      if (!FTask->Finished()) LFailure = FTask->FatalMessage();
    }
    if (C.Error) {
      EXPECT_NE(LCliRun.ExitCode, 0);
      EXPECT_NE(LFailure.find(C.Error), std::string::npos) << LFailure;
      continue;
    }
    ASSERT_EQ(LCliRun.ExitCode, 0) << LCliRun.Err;
    EXPECT_EQ(LFailure, "");
    const int LFrames = CountFrames(LCli);
    EXPECT_GT(LFrames, 0);
    EXPECT_EQ(CountFrames(LOurs), LFrames);
  }
  EXPECT_EQ(test::ProbeEntries(FDir + "/ours_long_value.mkv", "format_tags=title"), LLong + "\n");
}

// The command-line runner of the benchmark with hostile options: it ends with
// a message, without a crash and without a sanitizer report.
TEST_F(Transcode, RunnerWithMalformedOptions) {
  const std::string LLong(50000, 'x');
  const std::string LOptions[] = {
      "-c:v " + LLong, "-metadata title=" + LLong + " -c copy", "-ac 1000", "-map 5", "-c:v nosuchcodec",
      "-vf nosuchfilter", "-frames:v many", "-disposition:v bogus",
  };
  for (const std::string& O : LOptions) {
    SCOPED_TRACE(O.substr(0, 40));
    const test::TRunResult LRun =
        test::RunProgram({WODEX_TRANSCODETASK, "-i", "", FastStartMp4(), "-o", O, FDir + "/runner.mkv"});
    EXPECT_TRUE(LRun.ExitCode == 0 || LRun.ExitCode == 1) << LRun.ExitCode << LRun.Err;
    EXPECT_EQ(LRun.Err.find("Sanitizer"), std::string::npos) << LRun.Err;
  }
}

}  // namespace
}  // namespace wodex

namespace wodex {
namespace {

// JPEG pictures: mjpeg takes the full-range formats, as the CLI chooses them.
TEST_F(Transcode, JpegPicturesGiveTheCliFiles) {
  struct TCase {
    const char* Options;
    const char* Name;
  };
  const TCase LCases[] = {{"-frames:v 1", "picture.jpg"}, {"-c:v mjpeg -f image2 -t 0.4", "picture%03d.jpg"}};
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Options);
    const std::string LOurs = test::TempDir("jpeg_ours");
    const std::string LCli = test::TempDir("jpeg_cli");
    RunTask({{"", Fixture320()}}, C.Options, LOurs + "/" + C.Name);
    EXPECT_TRUE(FTask->Finished()) << FTask->FatalMessage();
    RunCli({{"", Fixture320()}}, C.Options, LCli + "/" + C.Name);
    auto LNames = [](const std::string& ADir) {
      std::set<std::string> LResult;
      for (const auto& E : std::filesystem::directory_iterator(ADir)) LResult.insert(E.path().filename().string());
      return LResult;
    };
    const std::set<std::string> LFiles = LNames(LCli);
    EXPECT_EQ(LFiles.size(), std::string(C.Name).find('%') == std::string::npos ? 1u : 10u);
    EXPECT_EQ(LNames(LOurs), LFiles);
    for (const std::string& N : LFiles) EXPECT_EQ(ReadFile(LOurs + "/" + N), ReadFile(LCli + "/" + N)) << N;
  }
}

}  // namespace
}  // namespace wodex
