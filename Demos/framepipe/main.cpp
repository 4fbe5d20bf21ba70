// framepipe_demo: 100 pictures drawn by the program go through the encoder
// and come back as encoded packets.
//   framepipe_demo                          the form
//   framepipe_demo [-i INPUT] [-o OUTPUT]   one run without a window, printing
//                                           what the form's log shows
// INPUT: canvas (default), bmp, dc (a copy of the screen) or yuv; OUTPUT:
// rgb (default), jpg, yuv or h264.
#include <cstdio>
#include <string>

#include "DemoApp.h"
#include "FrameInputOutputFrm.h"
#include "FrameInputOutputLogic.h"

namespace {

using wodex::demo::TFrameInputOutputLogic;

template <typename T, size_t N>
bool Choose(const std::string& AText, const char* const (&ANames)[N], T& AValue) {
  for (size_t I = 0; I < N; I++)
    if (AText == ANames[I]) {
      AValue = static_cast<T>(I);
      return true;
    }
  return false;
}

bool ParseArguments(int argc, char** argv, TFrameInputOutputLogic& ALogic) {
  static const char* const CInputs[] = {"canvas", "bmp", "dc", "yuv"};
  static const char* const COutputs[] = {"rgb", "jpg", "yuv", "h264"};
  ALogic.Preview = false;
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string LOption = argv[I], LValue = argv[I + 1];
    if (!(LOption == "-i" && Choose(LValue, CInputs, ALogic.Input)) &&
        !(LOption == "-o" && Choose(LValue, COutputs, ALogic.Output)))
      return false;
  }
  return argc % 2 == 1;
}

int RunOnce(int argc, char** argv) {
  TFrameInputOutputLogic LLogic(wodex::demo::ExeDir());
  if (!ParseArguments(argc, argv, LLogic)) {
    std::fprintf(stderr, "usage: framepipe_demo [-i canvas|bmp|dc|yuv] [-o rgb|jpg|yuv|h264]\n");
    return 2;
  }
  return wodex::demo::RunWithoutWindow(LLogic, [&] { return LLogic.LoadLibraries() && LLogic.Start(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return RunOnce(argc, argv);
  return wodex::demo::RunForm<wodex::demo::TfrmFrameInputOutput>("give -i and -o to run without a window.");
}
