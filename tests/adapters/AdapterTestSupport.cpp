/*
 * Gives the adapter tests their common steps: registering the formats once per process, running a
 * built task to its end, opening a format directly through FFmpeg, and running the ffmpeg program
 * for comparison.
 */
#include "adapters/AdapterTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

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

bool RunTask(TCustomFFmpeg& ATask) {
  ATask.StartConvert(true);
  // A task still running after 60 seconds fails the test here, but the function goes on and
  // returns Finished().
  EXPECT_TRUE(WaitUntil([&] { return ATask.Terminated(); }, std::chrono::seconds(60)));
  return ATask.Finished();
}

int OpenFormatInput(const char* AFormat, const std::string& AName,
                    const std::map<std::string, std::string>& AOptions, TAVInputContextPtr& AContext) {
  TAVDictionary LOptions;
  for (const auto& [K, V] : AOptions) av_dict_set(LOptions.Ptr(), K.c_str(), V.c_str(), 0);
  AVFormatContext* LContext = nullptr;
  const int r = avformat_open_input(&LContext, AName.c_str(), FindInputFormat(AFormat), LOptions.Ptr());
  // A failed avformat_open_input frees the context and nulls LContext, so AContext then holds
  // nothing to close.
  AContext.reset(LContext);
  return r;
}

std::string RunCli(const std::vector<std::string>& AArgs) {
  // With -nostdin and -y the program cannot stop to wait for an answer.
  std::vector<std::string> LArgv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  LArgv.insert(LArgv.end(), AArgs.begin(), AArgs.end());
  const TRunResult LRun = RunProgram(LArgv);
  EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
  return LRun.Out;
}

}  // namespace wodex::test
