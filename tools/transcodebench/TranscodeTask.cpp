// Runs one transcoding task from the command line, for timing beside the
// ffmpeg CLI (see TranscodeBench.cpp):
//   transcodetask [-i "<input options>" <input>]... -o "<output options>" <output>
#include <cstdio>
#include <string>
#include <vector>

#include "TaskArgs.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"
#include "transcoder/FFmpeg.h"

using namespace wodex;

int main(int argc, char** argv) {
  TTaskArgs LArgs;
  if (!ParseTaskArgs(argc, argv, LArgs)) return 2;
  if (!FFLoader.Load(CEncoderLibraries)) {
    fprintf(stderr, "%s\n", FFLoader.LastErrMsg().c_str());
    return 1;
  }
  GEnabledSynchronize.store(false);
  ZEDavavi()->SetLogLevel(llError);
  ZEDavavi()->InstallAVLogCallback();
  try {
    TCustomFFmpeg LTask;
    // Each open with its own option record, released also when the open raises.
    auto LOpen = [&LTask](const TTaskFile& AFile, bool AOutput) {
      TScopedOptionsContext o(LTask);
      const int r = AOutput ? LTask.open_output_file(o.Get(), AFile.Options, "", AFile.Name, false)
                            : LTask.open_input_file(o.Get(), AFile.Options, "", AFile.Name);
      if (r < 0) fprintf(stderr, "%s\n", LTask.LastErrMsg().c_str());
      return r >= 0;
    };
    for (const TTaskFile& F : LArgs.Inputs)
      if (!LOpen(F, false)) return 1;
    if (!LOpen(LArgs.Output, true)) return 1;
    LTask.StartConvert(false);
    if (!LTask.Finished()) {
      fprintf(stderr, "%s\n", LTask.FatalMessage().c_str());
      return 1;
    }
  } catch (const std::exception& E) {
    fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
