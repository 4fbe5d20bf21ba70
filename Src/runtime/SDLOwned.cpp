#include "runtime/SDLOwned.h"

#include "runtime/SDL2Stubs.h"

namespace wodex {

void TSDLWindowFree::operator()(SDL_Window* p) const noexcept {
  if (p && SDL_DestroyWindow) SDL_DestroyWindow(p);
}

void TSDLRendererFree::operator()(SDL_Renderer* p) const noexcept {
  if (p && SDL_DestroyRenderer) SDL_DestroyRenderer(p);
}

void TSDLTextureFree::operator()(SDL_Texture* p) const noexcept {
  if (p && SDL_DestroyTexture) SDL_DestroyTexture(p);
}

}  // namespace wodex
