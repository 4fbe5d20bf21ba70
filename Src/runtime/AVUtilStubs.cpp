#include "runtime/AVUtilStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_AVUTIL_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_AVUTIL_ENTRIES(WX_TABLE_ENTRY)};
}

void AVUtilFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
}

void AVUtilUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
