// Runs one task through the encoder component, on a converter thread while the
// main thread serves the component's events, for timing beside the ffmpeg CLI
// and the bare task (see transcodebench.sh):
//   encodertask [-i "<input options>" <input>]... -o "<output options>" <output>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/FFEncode.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"

using namespace wodex;

int main(int argc, char** argv) {
  struct TFile {
    std::string Options, Name;
  };
  std::vector<TFile> LInputs;
  TFile LOutput;
  for (int i = 1; i + 2 < argc; i += 3) {
    if (!strcmp(argv[i], "-i"))
      LInputs.push_back({argv[i + 1], argv[i + 2]});
    else if (!strcmp(argv[i], "-o"))
      LOutput = {argv[i + 1], argv[i + 2]};
  }
  if (LInputs.empty() || LOutput.Name.empty()) {
    fprintf(stderr, "usage: %s [-i \"<input options>\" <input>]... -o \"<output options>\" <output>\n", argv[0]);
    return 2;
  }
  ZEDavavi()->SetLogLevel(llError);
  TZOZavozer LEncoder;
  if (!LEncoder.LoadAVLib("")) {
    fprintf(stderr, "%s\n", LEncoder.LastErrMsg().c_str());
    return 1;
  }
  ZEDavavi()->InstallAVLogCallback();
  try {
    if (LEncoder.AddTask(LInputs[0].Name, LInputs[0].Options) < 0) {
      fprintf(stderr, "%s\n", LEncoder.LastErrMsg().c_str());
      return 1;
    }
    for (size_t i = 1; i < LInputs.size(); i++)
      if (LEncoder.AddInput(0, LInputs[i].Name, LInputs[i].Options) < 0) {
        fprintf(stderr, "%s\n", LEncoder.LastErrMsg().c_str());
        return 1;
      }
    if (LEncoder.SetOutput(0, LOutput.Name, LOutput.Options) < 0) {
      fprintf(stderr, "%s\n", LEncoder.LastErrMsg().c_str());
      return 1;
    }
    bool LDone = false;
    TTerminateInfo LResult;
    LEncoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex >= 0) LResult = AInfo;
      if (AInfo.TaskIndex < 0) LDone = true;
    });
    LEncoder.Start(1);
    while (!LDone) CheckSynchronize(std::chrono::milliseconds(100));
    if (!LResult.Finished) {
      fprintf(stderr, "%s\n", LResult.ExceptionMsg.c_str());
      return 1;
    }
  } catch (const std::exception& E) {
    fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
