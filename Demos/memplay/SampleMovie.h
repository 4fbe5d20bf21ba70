#pragma once
// The FLV file (video and audio, a few seconds) built into the memory player demo.
#include <cstdint>
#include <span>

namespace wodex::demo {

std::span<const uint8_t> SampleMovie();

}  // namespace wodex::demo
