// Runs one transcoding task from the command line, for timing beside the
// ffmpeg CLI (see transcodebench.sh):
//   transcodetask [-i "<input options>" <input>]... -o "<output options>" <output>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"
#include "transcoder/FFmpeg.h"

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
    auto LOpen = [&LTask](const TFile& AFile, bool AOutput) {
      TScopedOptionsContext o(LTask);
      const int r = AOutput ? LTask.open_output_file(o.Get(), AFile.Options, "", AFile.Name, false)
                            : LTask.open_input_file(o.Get(), AFile.Options, "", AFile.Name);
      if (r < 0) fprintf(stderr, "%s\n", LTask.LastErrMsg().c_str());
      return r >= 0;
    };
    for (const TFile& F : LInputs)
      if (!LOpen(F, false)) return 1;
    if (!LOpen(LOutput, true)) return 1;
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
