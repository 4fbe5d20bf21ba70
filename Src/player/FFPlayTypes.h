#pragma once
// The player types that the components' declarations name: the show modes and
// master clocks, and the per-open records, declared only (player/FFPlayState.h
// and player/FFPlayQueue.h define them for the engine and the renderers).
#include <cstdint>
#include <memory>

struct SDL_Texture;

namespace wodex {

// Same order as Tav_sync_type (stAudio, stVideo, stExternal).
enum _Tav_sync_type : uint8_t { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };
enum TShowMode : uint8_t { smDefault, smVideo, smWaves, smRDFT, smNone };

struct TAudioParams;
struct TDecoder;
struct TFFFrame;
struct TFrameQueue;
struct TPacketQueue;
struct TVideoState;
using PVideoState = TVideoState*;
struct TSDLTextureFree;
using TSDLTexturePtr = std::unique_ptr<::SDL_Texture, TSDLTextureFree>;

}  // namespace wodex
