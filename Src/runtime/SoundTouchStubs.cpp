#include "runtime/SoundTouchStubs.h"

namespace wodex {
std::atomic<uint32_t> SoundTouchVersion{0};
WX_BEGIN_ENTRY_DECLS
WX_SOUNDTOUCH_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_SOUNDTOUCH_ENTRIES(WX_TABLE_ENTRY)};
}

void SoundTouchFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  SoundTouchVersion = soundtouch_getVersionId();
}

void SoundTouchUnfixStubs() {
  SoundTouchVersion = 0;
  ClearEntries(GEntries);
}

}  // namespace wodex
