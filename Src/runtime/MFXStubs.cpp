#include "runtime/MFXStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_MFX_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_MFX_ENTRIES(WX_TABLE_ENTRY)};
}

void MFXFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
}

void MFXUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
