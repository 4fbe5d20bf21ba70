// Runs one task through the encoder component, on a converter thread while the
// main thread serves the component's events, for timing beside the ffmpeg CLI
// and the bare task (see TranscodeBench.cpp):
//   encodertask [-i "<input options>" <input>]... -o "<output options>" <output>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "TaskArgs.h"
#include "encoder/FFEncode.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"

using namespace wodex;

int main(int argc, char** argv) {
  TTaskArgs LArgs;
  if (!ParseTaskArgs(argc, argv, LArgs)) return 2;
  ZEDavavi()->SetLogLevel(llError);
  TZOZavozer LEncoder;
  if (!LEncoder.LoadAVLib("")) {
    fprintf(stderr, "%s\n", LEncoder.LastErrMsg().c_str());
    return 1;
  }
  ZEDavavi()->InstallAVLogCallback();
  try {
    auto LOpened = [&LEncoder](int32_t AResult) {
      if (AResult < 0) fprintf(stderr, "%s\n", LEncoder.LastErrMsg().c_str());
      return AResult >= 0;
    };
    if (!LOpened(LEncoder.AddTask(LArgs.Inputs[0].Name, LArgs.Inputs[0].Options))) return 1;
    for (size_t i = 1; i < LArgs.Inputs.size(); i++)
      if (!LOpened(LEncoder.AddInput(0, LArgs.Inputs[i].Name, LArgs.Inputs[i].Options))) return 1;
    if (!LOpened(LEncoder.SetOutput(0, LArgs.Output.Name, LArgs.Output.Options))) return 1;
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
