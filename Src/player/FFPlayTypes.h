#pragma once
// The player types that the components' declarations name: the show modes and
// master clocks, and the per-open records, declared only (player/FFPlayState.h
// and player/FFPlayQueue.h define them for the engine and the renderers).
#include <cstdint>

#include "runtime/SDLOwned.h"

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

}  // namespace wodex
