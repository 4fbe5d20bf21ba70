#include "runtime/AVFilterStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_AVFILTER_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_AVFILTER_ENTRIES(WX_TABLE_ENTRY)};
}

void AVFilterFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
}

void AVFilterUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
