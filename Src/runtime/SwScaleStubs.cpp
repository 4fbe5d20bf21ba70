#include "runtime/SwScaleStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_SWSCALE_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_SWSCALE_ENTRIES(WX_TABLE_ENTRY)};
}

void SwScaleFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
}

void SwScaleUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
