#include "runtime/AVCodecStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_AVCODEC_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_AVCODEC_ENTRIES(WX_TABLE_ENTRY)};
}

void AVCodecFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
}

void AVCodecUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
