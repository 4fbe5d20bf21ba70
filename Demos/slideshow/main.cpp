// slideshow_demo: pictures (BMP or JPEG) and an optional audio file into an
// AVI file (mpeg4 + mp2).
//   slideshow_demo                          the form
//   slideshow_demo [options] PICTURE...     makes the file without a window,
//                                           printing what the form's log shows
// Options: -o FILE output (pictures2video.avi), -a FILE audio, -d SECONDS
// display time of a picture (2.0; 0 turns the fixed display time off), -n no
// frame interpolation, -r RATE frame rate (30/1), -s SIZE frame size
// (320x240), -k keep on with the audio when the pictures end.
#include <cstdio>
#include <cstring>
#include <string>

#include "DemoApp.h"
#include "Pictures2VideoFrm.h"
#include "Pictures2VideoLogic.h"

namespace {

using wodex::demo::TPictures2VideoLogic;

int Usage() {
  std::fprintf(stderr,
               "usage: slideshow_demo [-o FILE] [-a AUDIO] [-d SECONDS] [-n] [-r RATE] [-s SIZE] [-k] PICTURE...\n");
  return 2;
}

// Reads the options into ALogic; false on a malformed command line.
bool ParseArguments(int argc, char** argv, TPictures2VideoLogic& ALogic) {
  wodex::demo::TPictures2VideoSettings& S = ALogic.Settings;
  S.Preview = false;
  ALogic.OutputFile = TPictures2VideoLogic::CDefaultOutput;
  for (int I = 1; I < argc; I++) {
    const std::string LArg = argv[I];
    const bool LHasValue = I + 1 < argc;
    if (LArg == "-n") {
      S.FrameInterpolate = false;
    } else if (LArg == "-k") {
      S.BreakWhenNoPictures = false;
    } else if (LArg == "-o" && LHasValue) {
      ALogic.OutputFile = argv[++I];
    } else if (LArg == "-a" && LHasValue) {
      ALogic.AudioFile = argv[++I];
    } else if (LArg == "-d" && LHasValue) {
      S.FrameDelaySeconds = argv[++I];
      S.FrameDelay = wodex::demo::ParseSeconds(S.FrameDelaySeconds) != 0;
    } else if (LArg == "-r" && LHasValue) {
      S.FrameRate = argv[++I];
    } else if (LArg == "-s" && LHasValue) {
      S.FrameSize = argv[++I];
    } else if (!LArg.empty() && LArg[0] != '-') {
      ALogic.Pictures.push_back(LArg);
    } else {
      return false;
    }
  }
  return !ALogic.Pictures.empty();
}

int MakeVideo(int argc, char** argv) {
  TPictures2VideoLogic LLogic(wodex::demo::ExeDir());
  try {
    if (!ParseArguments(argc, argv, LLogic)) return Usage();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return Usage();
  }
  const int LResult = wodex::demo::RunWithoutWindow(LLogic, [&] { return LLogic.LoadLibraries() && LLogic.Start(); });
  if (LResult == 0) std::printf("Output: %s\n", LLogic.OutputFile.c_str());
  return LResult;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return MakeVideo(argc, argv);
  return wodex::demo::RunForm<wodex::demo::TfrmPictures2Video>(
      "give pictures on the command line to make the video without a window.");
}
