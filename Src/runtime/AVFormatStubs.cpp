/*
 * Binds the AVFormat entries and brackets their use with the start and stop of FFmpeg's network
 * layer.
 */
#include "runtime/AVFormatStubs.h"

namespace wodex {
WX_DEFINE_ENTRIES(WX_AVFORMAT_ENTRIES, GEntries)

void AVFormatFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  // Called through an entry, so it must follow FixupEntries.
  avformat_network_init();
}

void AVFormatUnfixStubs() {
  // Has to run before ClearEntries takes the entry away; the test skips it when the entry was not
  // bound.
  if (avformat_network_deinit) avformat_network_deinit();
  ClearEntries(GEntries);
}

}  // namespace wodex
