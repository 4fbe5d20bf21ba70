#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/FFHeaders.h"
#include "runtime/StubsCommon.h"

#define WX_AVDEVICE_ENTRIES(X) \
  X(avdevice_register_all, false) \
  X(avdevice_list_input_sources, false) \
  X(avdevice_free_list_devices, false) \
  X(av_input_audio_device_next, false) \
  X(av_input_video_device_next, false) \
  X(av_output_audio_device_next, false) \
  X(av_output_video_device_next, false) \
  X(avdevice_version, false)

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_AVDEVICE_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void AVDeviceFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
void AVDeviceUnfixStubs();
} // namespace wodex
