#pragma once
// The window renderer's payload of a picture slot: its texture.
#include "player/FFPlayQueue.h"

namespace wodex {

struct TTextureSlot final : TSlotPayload {
  TSDLTexturePtr Texture;
};

// The texture of slot vp, which the slot then holds (empty until made).
inline TSDLTexturePtr& SlotTexture(TFFFrame* vp) {
  if (!vp->payload) vp->payload = std::make_unique<TTextureSlot>();
  return static_cast<TTextureSlot*>(vp->payload.get())->Texture;
}
inline SDL_Texture* TextureOf(const TFFFrame* vp) {
  return vp->payload ? static_cast<const TTextureSlot*>(vp->payload.get())->Texture.get() : nullptr;
}

}  // namespace wodex
