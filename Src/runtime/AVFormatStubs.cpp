#include "runtime/AVFormatStubs.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_AVFORMAT_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_AVFORMAT_ENTRIES(WX_TABLE_ENTRY)};
}

void AVFormatFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  avformat_network_init();
}

void AVFormatUnfixStubs() {
  if (avformat_network_deinit) avformat_network_deinit();
  ClearEntries(GEntries);
}

}  // namespace wodex
