/*
 * Binds the AVDevice entries and then registers FFmpeg's devices; unfixing just clears the
 * entries.
 */
#include "runtime/AVDeviceStubs.h"

namespace wodex {
WX_DEFINE_ENTRIES(WX_AVDEVICE_ENTRIES, GEntries)

void AVDeviceFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  // Called through an entry, so it must follow FixupEntries.
  avdevice_register_all();
}

void AVDeviceUnfixStubs() {
  ClearEntries(GEntries);
}

}  // namespace wodex
