#pragma once
// Owning types for the SDL windows, renderers and textures that the players and
// the preview window hold. Each deleter calls the bound SDL_Destroy* routine;
// once SDL2 has been unbound, or the process ends (SDLEnded), the object is
// left alone, as it went with SDL or goes with the process.
// An owner destroys where it is reset or goes: its holder sees to the thread
// (SDL frees a renderer and its textures on the thread that draws with them)
// and to the shared SDL lock (runtime/SDLLoader.h) where it takes that lock.
#include <memory>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace wodex {

// Defined beside the bindings (runtime/SDLOwned.cpp), so that a header holding
// an owner needs no SDL2 interface.
struct TSDLWindowFree { void operator()(SDL_Window* p) const noexcept; };
// A renderer destroys the textures made on it with itself.
struct TSDLRendererFree { void operator()(SDL_Renderer* p) const noexcept; };
struct TSDLTextureFree { void operator()(SDL_Texture* p) const noexcept; };

using TSDLWindowPtr = std::unique_ptr<SDL_Window, TSDLWindowFree>;
using TSDLRendererPtr = std::unique_ptr<SDL_Renderer, TSDLRendererFree>;
using TSDLTexturePtr = std::unique_ptr<SDL_Texture, TSDLTextureFree>;

}  // namespace wodex
