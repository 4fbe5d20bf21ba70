/*
 * Binds and releases the SDL2 entry table, keeping the SDL loader's state in step with it.
 */
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {
WX_DEFINE_ENTRIES(WX_SDL2_ENTRIES, GEntries)

void SDL2FixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
  SDL2AfterFixup();
}

void SDL2UnfixStubs() {
  // Must come first: quitting SDL2 calls through the bound SDL_Quit pointer. The later refresh
  // runs after the clearing, so it no longer queries the library.
  SDL2BeforeUnfix();
  ClearEntries(GEntries);
  SDL2AfterUnfix();
}

}  // namespace wodex
