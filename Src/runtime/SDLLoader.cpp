#include "runtime/SDLLoader.h"

#include "runtime/SDL2Stubs.h"

namespace wodex {
void SDL2AfterFixup() { SDL_SetHint("SDL_WINDOWS_DISABLE_THREAD_NAMING", "1"); }
void SDL2BeforeUnfix() {}
void SDL2AfterUnfix() {}
}  // namespace wodex
