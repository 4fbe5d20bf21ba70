#pragma once
// The "gdicapture" input format: the screen (the whole X11 desktop, a window or
// its frame) as raw video, and a recording device as PCM audio, in one input.
// URL: "video=<window id>" and/or "audio=<device number>", joined by ':'.
#include <atomic>
#include <cstdint>

#include "foundation/LiveRegistry.h"

namespace wodex {

// A host-owned pause flag for captures: while its value is non-zero, both
// sources of every capture naming it pause and the pause is left out of their
// time stamps. A capture names it by Handle() in its "pause_pointer" option.
class TCapturePauseFlag {
 public:
  TCapturePauseFlag() { LiveRegistry<TCapturePauseFlag>::Add(this); }
  ~TCapturePauseFlag() { LiveRegistry<TCapturePauseFlag>::Remove(this); }
  TCapturePauseFlag(const TCapturePauseFlag&) = delete;
  TCapturePauseFlag& operator=(const TCapturePauseFlag&) = delete;

  uint64_t Handle() const { return LiveRegistry<TCapturePauseFlag>::NumberOf(this); }
  int32_t Value() const { return FValue.load(); }
  void SetValue(int32_t AValue) { FValue.store(AValue); }

 private:
  std::atomic<int32_t> FValue{0};
};

// Registers "gdicapture" in the format registry; call after loading the
// FFmpeg libraries. X11 (libxcb) is loaded when a capture of the screen opens,
// SDL2 when a capture of sound opens.
void register_gdicapture();

}  // namespace wodex
