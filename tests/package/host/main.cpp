// Lists the registered components of the library it is linked with, making
// each one, then opens the media file given on the command line with the
// decoder and decodes its first picture.
#include <cstdio>
#include <memory>

#include "registry/WodexReg.h"
#include "decoder/FFDecode.h"

int main(int argc, char** argv) {
  for (const wodex::TRegisteredComponent& LClass : wodex::component_registry()) {
    const std::unique_ptr<wodex::TComponent> LComponent(LClass.Create(nullptr));
    std::printf("%s %s %s\n", LClass.Page.c_str(), LClass.ClassName.c_str(), LComponent->ClassName().c_str());
  }
  if (argc < 2) return 0;
  wodex::TFFDecoder LDecoder;
  if (!LDecoder.LoadAVLib("") || !LDecoder.LoadFile(argv[1])) {
    std::fprintf(stderr, "%s\n", LDecoder.LastErrMsg().c_str());
    return 1;
  }
  if (!LDecoder.Decode()) {
    std::fprintf(stderr, "%s\n", LDecoder.LastErrMsg().c_str());
    return 1;
  }
  std::printf("streams %d, video %d, audio %d, first picture %dx%d\n", LDecoder.StreamCount(),
              LDecoder.VideoStreamCount(), LDecoder.AudioStreamCount(), LDecoder.FrameInfo().Width,
              LDecoder.FrameInfo().Height);
  return 0;
}
