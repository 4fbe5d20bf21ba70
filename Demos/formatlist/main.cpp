// formatlist_demo: which output format and default encoders FFmpeg would use
// for an output file extension.
//   formatlist_demo              the form
//   formatlist_demo EXT [EXT...] prints what the form shows for each extension;
//                                exits with 1 when one has no output format
#include <cstdio>
#include <string>

#include "DemoApp.h"
#include "OutputFormatFrm.h"
#include "OutputFormatLogic.h"

namespace {

void PrintLog(wodex::demo::TOutputFormatLogic& ALogic) {
  for (const std::string& LLine : ALogic.TakeLog()) std::printf("  %s\n", LLine.c_str());
}

int PrintExtensions(int ACount, char** AExtensions) {
  wodex::demo::TOutputFormatLogic LLogic;
  const bool LLoaded = LLogic.Init(wodex::demo::ExeDir());
  if (!LLoaded) {
    for (const std::string& LLine : LLogic.TakeLog()) std::fprintf(stderr, "%s\n", LLine.c_str());
    return 1;
  }
  LLogic.TakeLog();
  std::printf("%zu extensions known\n", LLogic.Extensions().size());
  int LResult = 0;
  for (int I = 0; I < ACount; ++I) {
    const wodex::demo::TFormatFields LFields = LLogic.ExtensionChanged(AExtensions[I]);
    std::printf("\nExtension: %s\n", AExtensions[I]);
    const struct {
      const char* Label;
      const std::string& Value;
    } kRows[] = {{"Format Name", LFields.Format},           {"Format Long Name", LFields.FormatLong},
                 {"Video Codec Name", LFields.VideoCodec},  {"Video Codec Long Name", LFields.VideoCodecLong},
                 {"Audio Codec Name", LFields.AudioCodec},  {"Audio Codec Long Name", LFields.AudioCodecLong}};
    for (const auto& R : kRows) std::printf("  %-22s %s\n", R.Label, R.Value.c_str());
    PrintLog(LLogic);
    if (LFields.Format.empty()) LResult = 1;
  }
  return LResult;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return PrintExtensions(argc - 1, argv + 1);
  return wodex::demo::RunForm<wodex::demo::TfrmOutputFormat>(
      "give extensions on the command line to print what the form shows.");
}
