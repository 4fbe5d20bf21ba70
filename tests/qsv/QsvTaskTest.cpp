// Tasks that ask for Quick Sync on a machine without Intel graphics: without
// libmfx, with the real libmfx, with the recording stand-in, and with a QSV
// decoder whose output is not encoded on Quick Sync.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TaskSupport.h"
#include "qsv/QsvSupport.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/MFXStubs.h"
#include "transcoder/FFmpeg.h"

namespace wodex {
namespace {

const char* const CQsvIn = "-hwaccel qsv -c:v h264_qsv";
const char* const CInitFailed = "Error initializing qsv transcode";

std::string H264Fixture() {
  return test::Fixture("qsv_h264.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v",
                                        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
}

class QsvTask : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    if (!avcodec_find_encoder_by_name("h264_qsv") || !avcodec_find_decoder_by_name("h264_qsv"))
      GTEST_SKIP() << "libavcodec without the QSV codecs";
    if (HasRenderNode()) GTEST_SKIP() << "a render node is present: Quick Sync may really start";
    FOut = test::TempDir("qsv_task") + "/out.mkv";
    FTask = std::make_unique<TCustomFFmpeg>();
  }
  void TearDown() override { ::unsetenv("WODEX_MFX_STUB_RECORD"); }

  // Opens the inputs and the output; false (with a test failure) when one fails.
  bool Build(const std::string& AInOptions, const std::string& AOutOptions, int AInputs = 1, bool AJoin = false) {
    const std::vector<test::TTaskInput> LInputs(AInputs, {AInOptions, H264Fixture()});
    const ::testing::AssertionResult LBuilt = test::BuildTask(*FTask, LInputs, AOutOptions, FOut, AJoin);
    EXPECT_TRUE(LBuilt);
    return LBuilt;
  }
  void Run() {
    FTask->StartConvert(false);
    EXPECT_FALSE(FTask->Converting());
  }

  std::unique_ptr<TCustomFFmpeg> FTask;
  std::string FOut;
};

TEST_F(QsvTask, WithoutLibmfxOnlyTheQuickSyncTaskWarns) {
  FFLoader.Unload(libMFX);
  ASSERT_EQ(MFXInit, nullptr);
  TLogLines LLog;
  {
    // Eligible for nothing: no message about libmfx, and the task completes.
    TCustomFFmpeg LPlain;
    ASSERT_TRUE(test::BuildTask(LPlain, {{"", H264Fixture()}}, "-c:v mpeg4", FOut));
    LPlain.StartConvert(false);
    EXPECT_TRUE(LPlain.Finished()) << LPlain.FatalMessage();
  }
  EXPECT_EQ(LLog.Count(CNotLoaded), 0) << LLog.All();

  ASSERT_TRUE(Build(CQsvIn, "-c:v h264_qsv"));
  Run();
  EXPECT_EQ(LLog.Count(CNotLoaded), 1) << LLog.All();
  EXPECT_EQ(LLog.Count(CSettingUp), 0);
  // Without Intel graphics the QSV encoder cannot open on its own either.
  EXPECT_FALSE(FTask->Finished());
}

TEST_F(QsvTask, RealLibmfxWithoutDeviceEndsTheTask) {
  if (!FFLoader.Loaded(libMFX)) GTEST_SKIP() << "libmfx.so.1 is not installed";
  TLogLines LLog;
  ASSERT_TRUE(Build(CQsvIn, "-c:v h264_qsv"));
  Run();
  EXPECT_FALSE(FTask->Finished());
  EXPECT_TRUE(FTask->FatalException());
  EXPECT_EQ(FTask->FatalMessage(), CInitFailed);
  EXPECT_EQ(LLog.Count(CSettingUp), 1) << LLog.All();
  EXPECT_EQ(LLog.Count("Error initializing an MFX session: -3"), 1) << LLog.All();
  EXPECT_EQ(LLog.Count(CNotLoaded), 0);
}

TEST_F(QsvTask, DeviceOptionReachesMFXInit) {
  const std::string LRecord = UseMfxStub();
  ASSERT_FALSE(LRecord.empty()) << FFLoader.LastErrMsg();
  TLogLines LLog;
  ASSERT_TRUE(Build(std::string(CQsvIn) + " -hwaccel_device hw", "-c:v h264_qsv"));
  Run();
  EXPECT_EQ(FTask->FatalMessage(), CInitFailed);
  EXPECT_EQ(ReadLines(LRecord), std::vector<std::string>{"2 1 3"});
  EXPECT_EQ(LLog.Count("Error initializing an MFX session: -3"), 1) << LLog.All();
}

TEST_F(QsvTask, QsvDecoderWithoutSetUpFailsNegotiation) {
  // The output is not encoded on Quick Sync: nothing is set up, and the QSV
  // decoder then cannot take the hardware format.
  const std::string LRecord = UseMfxStub();
  ASSERT_FALSE(LRecord.empty()) << FFLoader.LastErrMsg();
  TLogLines LLog;
  ASSERT_TRUE(Build(CQsvIn, "-c:v mpeg4"));
  Run();
  EXPECT_TRUE(ReadLines(LRecord).empty());
  EXPECT_GE(LLog.Count(CNotInitialized), 1) << LLog.All();
  EXPECT_GE(LLog.Count("qsv hwaccel requested for input stream #0:0, but cannot be initialized."), 1) << LLog.All();
  EXPECT_EQ(LLog.Count(CSettingUp), 0);
}

TEST_F(QsvTask, JoinModeSetsNothingUp) {
  const std::string LRecord = UseMfxStub();
  ASSERT_FALSE(LRecord.empty()) << FFLoader.LastErrMsg();
  TLogLines LLog;
  ASSERT_TRUE(Build(CQsvIn, "-c:v h264_qsv", 2, true));
  Run();
  EXPECT_TRUE(ReadLines(LRecord).empty());
  // One refusal for each input's group of output streams.
  EXPECT_GE(LLog.Count("QSV transcoding is not available in join mode."), 1) << LLog.All();
  EXPECT_EQ(LLog.Count(CSettingUp), 0);
  EXPECT_FALSE(FTask->Finished());
}

}  // namespace
}  // namespace wodex
