#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_SDL2_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

namespace {
const TStubEntry GEntries[] = {WX_SDL2_ENTRIES(WX_TABLE_ENTRY)};
}

void SDL2FixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  SDL2AfterFixup();
}

void SDL2UnfixStubs() {
  SDL2BeforeUnfix();
  ClearEntries(GEntries);
  SDL2AfterUnfix();
}

}  // namespace wodex
