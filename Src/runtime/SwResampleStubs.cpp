#include "runtime/SwResampleStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_SWRESAMPLE_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_SWRESAMPLE_ENTRIES(WX_TABLE_ENTRY)};
}

void SwResampleFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
}

void SwResampleUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
