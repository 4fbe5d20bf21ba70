/*
 * Declares one pointer per libswresample function from a single list, which is expanded again to
 * define and bind them.
 */
#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/FFHeaders.h"
#include "runtime/StubsCommon.h"

// Both swr_alloc_set_opts and swr_alloc_set_opts2 are mandatory, so a library with only one of
// them fails to bind.
#define WX_SWRESAMPLE_ENTRIES(X) \
  X(swr_alloc, false) \
  X(swr_alloc_set_opts, false) \
  X(swr_convert, false) \
  X(swr_free, false) \
  X(swr_get_class, false) \
  X(swr_init, false) \
  X(swr_set_compensation, false) \
  X(swr_alloc_set_opts2, false) \
  X(swr_get_delay, false) \
  X(swr_convert_frame, false) \
  X(swr_is_initialized, false) \
  X(swr_close, false) \
  X(swr_next_pts, false) \
  X(swr_config_frame, false) \
  X(swr_get_out_samples, false) \
  X(swresample_version, false) \
  X(swr_set_channel_mapping, false) \
  X(swr_set_matrix, false) \
  X(swr_drop_output, false) \
  X(swr_inject_silence, false)

namespace wodex {
// Naming a deprecated function in decltype would raise a warning; it is silenced for these
// declarations only.
WX_BEGIN_ENTRY_DECLS
WX_SWRESAMPLE_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void SwResampleFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
void SwResampleUnfixStubs();
} // namespace wodex
