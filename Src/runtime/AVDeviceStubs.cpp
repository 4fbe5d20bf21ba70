#include "runtime/AVDeviceStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_AVDEVICE_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_AVDEVICE_ENTRIES(WX_TABLE_ENTRY)};
}

void AVDeviceFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  avdevice_register_all();
}

void AVDeviceUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
