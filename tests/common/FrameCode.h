#pragma once
// Media whose pictures carry their frame number and whose audio clicks at
// every whole second: the lavfi sources that make it and the reading of the
// number. Shared by the player tests and the player benchmark.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wodex::test {

// Frame number code: 16 columns of equal width, column b light (235) when bit b
// of the frame number is set, dark (16) otherwise.
inline std::string FrameCodeFilter(int AWidth, int AHeight, int ARate, int ASeconds) {
  return "color=c=black:s=" + std::to_string(AWidth) + "x" + std::to_string(AHeight) + ":r=" + std::to_string(ARate) +
         ":d=" + std::to_string(ASeconds) +
         ",format=gray,geq=lum='if(bitand(floor(N/pow(2,floor(X*16/W))),1),235,16)'";
}

// The frame number a picture's luma plane carries (read across the middle row).
inline int ReadFrameCode(const uint8_t* ALuma, int ALineSize, int AWidth, int AHeight) {
  const uint8_t* LRow = ALuma + static_cast<ptrdiff_t>(AHeight / 2) * ALineSize;
  int LNumber = 0;
  for (int B = 0; B < 16; ++B)
    if (LRow[(2 * B + 1) * AWidth / 32] > 128) LNumber |= 1 << B;
  return LNumber;
}

// A 10 ms 1 kHz burst at every whole second, silence between.
inline std::string ClickFilter(int ASampleRate, int ASeconds) {
  return "aevalsrc='if(lt(mod(t,1),0.01),0.8*sin(2*PI*1000*t),0)':s=" + std::to_string(ASampleRate) +
         ":d=" + std::to_string(ASeconds);
}

// Finds where the clicks start in the blocks handed to the audio hook (a loud
// sample after at least half a second of quiet) and when each reaches the
// device: the blocks raised within one device callback follow each other in
// the buffer it fills, which the device takes at that moment and plays on.
class TClickFinder {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  // Calls AOnClick(frame offset in the block, moment it reaches the device)
  // for every click starting in the block handed at ANow.
  template <typename F>
  void Feed(TTime ANow, const int16_t* ASamples, int32_t AFrames, int32_t AChannels, int32_t ARate, F&& AOnClick) {
    if (ANow - FLastBlock > std::chrono::milliseconds(10)) {
      FCallback = ANow;
      FFramesBefore = 0;
    }
    FLastBlock = ANow;
    for (int32_t I = 0; I < AFrames; ++I) {
      const int V = ASamples[static_cast<ptrdiff_t>(I) * AChannels];
      if (V > -8000 && V < 8000) {
        ++FQuiet;
        continue;
      }
      if (FQuiet > ARate / 2)
        AOnClick(I, FCallback + std::chrono::microseconds((FFramesBefore + I) * INT64_C(1000000) / ARate));
      FQuiet = 0;
    }
    FFramesBefore += AFrames;
  }

 private:
  int64_t FQuiet = INT64_C(1) << 40;
  TTime FCallback{};
  TTime FLastBlock{};
  int64_t FFramesBefore = 0;
};

}  // namespace wodex::test
