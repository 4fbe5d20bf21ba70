#pragma once
// The classes each library registers, in order.
#include <string>
#include <vector>

namespace wodex::test {

// wodex_vcl: every component.
inline std::vector<std::string> RegisteredVcl() {
  return {"TZEDavavi", "TFFDecoder", "TZOZavozer", "TFXPlayer", "TMemoryAccessAdapter", "TFrameInputAdapter",
          "TPacketInputAdapter", "TWaveInputAdapter", "TFrameOutputAdapter", "TWaveOutputAdapter"};
}

// wodex_full: every component but the bitmap player TFXPlayer.
inline std::vector<std::string> RegisteredFull() {
  return {"TZEDavavi", "TFFDecoder", "TZOZavozer", "TMemoryAccessAdapter", "TFrameInputAdapter",
          "TPacketInputAdapter", "TWaveInputAdapter", "TFrameOutputAdapter", "TWaveOutputAdapter"};
}

}  // namespace wodex::test
