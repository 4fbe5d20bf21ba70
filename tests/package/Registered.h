#pragma once
// The classes each library registers, in order.
#include <string>
#include <vector>

namespace wodex::test {

// wodex_vcl: every component.
inline std::vector<std::string> RegisteredVcl() {
  return {"TZEDavavi", "TFFDecoder", "TZOZavozer", "TZIZuraer", "TFXPlayer", "TMemoryAccessAdapter", "TFrameInputAdapter",
          "TPacketInputAdapter", "TWaveInputAdapter", "TFrameOutputAdapter", "TWaveOutputAdapter"};
}

// wodex_full: every component but the bitmap player TFXPlayer.
inline std::vector<std::string> RegisteredFull() {
  return {"TZEDavavi", "TFFDecoder", "TZOZavozer", "TZIZuraer", "TMemoryAccessAdapter", "TFrameInputAdapter",
          "TPacketInputAdapter", "TWaveInputAdapter", "TFrameOutputAdapter", "TWaveOutputAdapter"};
}

}  // namespace wodex::test
