/*
 * Binds the SoundTouch pointers and keeps the bound library's version id beside them.
 */
#include "runtime/SoundTouchStubs.h"

namespace wodex {
std::atomic<uint32_t> SoundTouchVersion{0};
WX_DEFINE_ENTRIES(WX_SOUNDTOUCH_ENTRIES, GEntries)

void SoundTouchFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  // Goes through the pointer bound just above, so it must come after FixupEntries.
  SoundTouchVersion = soundtouch_getVersionId();
}

void SoundTouchUnfixStubs() {
  SoundTouchVersion = 0;
  ClearEntries(GEntries);
}

}  // namespace wodex
