/*
 * Lists the SoundTouch functions once and declares one pointer for each; the same list builds the
 * table that fills them, so the two cannot drift apart.
 */
#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/SoundTouchHeaders.h"
#include "runtime/StubsCommon.h"

#include <atomic>
#include <cstdint>

// False marks an entry as mandatory, as all are here: a library that lacks one, say
// soundtouch_putSamples_i16, fails to bind. A name added here must be declared by the SoundTouch
// header, which gives its pointer type.
#define WX_SOUNDTOUCH_ENTRIES(X) \
  X(soundtouch_createInstance, false) \
  X(soundtouch_destroyInstance, false) \
  X(soundtouch_getVersionString, false) \
  X(soundtouch_getVersionString2, false) \
  X(soundtouch_getVersionId, false) \
  X(soundtouch_setRate, false) \
  X(soundtouch_setTempo, false) \
  X(soundtouch_setRateChange, false) \
  X(soundtouch_setTempoChange, false) \
  X(soundtouch_setPitch, false) \
  X(soundtouch_setPitchOctaves, false) \
  X(soundtouch_setPitchSemiTones, false) \
  X(soundtouch_setChannels, false) \
  X(soundtouch_setSampleRate, false) \
  X(soundtouch_flush, false) \
  X(soundtouch_putSamples, false) \
  X(soundtouch_clear, false) \
  X(soundtouch_setSetting, false) \
  X(soundtouch_getSetting, false) \
  X(soundtouch_numUnprocessedSamples, false) \
  X(soundtouch_receiveSamples, false) \
  X(soundtouch_numSamples, false) \
  X(soundtouch_isEmpty, false) \
  X(soundtouch_putSamples_i16, false) \
  X(soundtouch_receiveSamples_i16, false)

namespace wodex {
// The row X(soundtouch_setRate, false) becomes extern decltype(&::soundtouch_setRate)
// soundtouch_setRate.
WX_BEGIN_ENTRY_DECLS
WX_SOUNDTOUCH_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void SoundTouchFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
void SoundTouchUnfixStubs();
// soundtouch_getVersionId() of the bound library, 0 while none is bound.
extern std::atomic<uint32_t> SoundTouchVersion;
} // namespace wodex
