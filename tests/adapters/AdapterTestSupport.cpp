#include "adapters/AdapterTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "common/TestSupport.h"
#include "encoder/FrameInput.h"
#include "encoder/FrameOutput.h"
#include "encoder/PacketInput.h"
#include "encoder/WaveInput.h"
#include "encoder/WaveOutput.h"
#include "foundation/FormatRegistry.h"

namespace wodex::test {

void LoadAdapters() {
  LoadMediaLibraries();
  static std::once_flag GOnce;
  std::call_once(GOnce, [] {
    register_frameinput();
    register_packetinput();
    register_waveinput();
    register_frameoutput();
    register_waveoutput();
  });
}

namespace {
template <typename F>
int Open(TCustomFFmpeg& ATask, F&& AOpen) {
  TOptionsContext o{};
  ATask.init_options(&o);
  int r;
  try {
    r = AOpen(&o);
  } catch (...) {
    ATask.uninit_options(&o);
    throw;
  }
  ATask.uninit_options(&o);
  return r;
}
}  // namespace

void BuildTask(TCustomFFmpeg& ATask, const std::vector<TTaskInput>& AInputs, const std::string& AOutOptions,
               const std::string& AOutName) {
  for (const TTaskInput& I : AInputs) {
    const int r = Open(ATask, [&](TOptionsContext* o) { return ATask.open_input_file(o, I.Options, "", I.Name); });
    ASSERT_GE(r, 0) << ATask.LastErrMsg();
  }
  const int r =
      Open(ATask, [&](TOptionsContext* o) { return ATask.open_output_file(o, AOutOptions, "", AOutName, false); });
  ASSERT_GE(r, 0) << ATask.LastErrMsg();
}

bool RunTask(TCustomFFmpeg& ATask) {
  ATask.StartConvert(true);
  EXPECT_TRUE(WaitUntil([&] { return ATask.Terminated(); }, std::chrono::seconds(60)));
  return ATask.Finished();
}

int OpenFormatInput(const char* AFormat, const std::string& AName,
                    const std::map<std::string, std::string>& AOptions, TAVInputContextPtr& AContext) {
  TAVDictionary LOptions;
  for (const auto& [K, V] : AOptions) av_dict_set(LOptions.Ptr(), K.c_str(), V.c_str(), 0);
  AVFormatContext* LContext = nullptr;
  const int r = avformat_open_input(&LContext, AName.c_str(), FindInputFormat(AFormat), LOptions.Ptr());
  AContext.reset(LContext);
  return r;
}

std::string RunCli(const std::vector<std::string>& AArgs) {
  std::vector<std::string> LArgv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  LArgv.insert(LArgv.end(), AArgs.begin(), AArgs.end());
  const TRunResult LRun = RunProgram(LArgv);
  EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
  return LRun.Out;
}

std::string Probe(const std::string& AName, const std::vector<std::string>& AArgs) {
  std::vector<std::string> LArgv = {"ffprobe", "-v", "error"};
  LArgv.insert(LArgv.end(), AArgs.begin(), AArgs.end());
  LArgv.insert(LArgv.end(), {"-of", "csv=p=0", AName});
  const TRunResult LRun = RunProgram(LArgv);
  EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
  return LRun.Out;
}

std::string ReadFile(const std::string& AName) {
  std::ifstream LIn(AName, std::ios::binary);
  std::stringstream LBuf;
  LBuf << LIn.rdbuf();
  return LBuf.str();
}

void WriteFile(const std::string& AName, const std::string& AData) {
  std::ofstream(AName, std::ios::binary) << AData;
}

}  // namespace wodex::test
