/*
 * Destroys SDL objects through bound pointers, testing each pointer for null first, since a call
 * through an unbound one would crash, and asking SDLEnded last.
 */
#include "runtime/SDLOwned.h"

#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {

void TSDLWindowFree::operator()(SDL_Window* p) const noexcept {
  if (p && SDL_DestroyWindow && !SDLEnded()) SDL_DestroyWindow(p);
}

void TSDLRendererFree::operator()(SDL_Renderer* p) const noexcept {
  if (p && SDL_DestroyRenderer && !SDLEnded()) SDL_DestroyRenderer(p);
}

void TSDLTextureFree::operator()(SDL_Texture* p) const noexcept {
  if (p && SDL_DestroyTexture && !SDLEnded()) SDL_DestroyTexture(p);
}

}  // namespace wodex
