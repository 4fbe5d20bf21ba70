/*
 * Declares the libswscale pointers from one list, whose order is also the binding order, so the
 * first missing name is the one reported.
 */
#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/FFHeaders.h"
#include "runtime/StubsCommon.h"

// A missing function, even a late one such as sws_freeFilter, raises its error after the rows
// above it were bound.
#define WX_SWSCALE_ENTRIES(X) \
  X(sws_alloc_context, false) \
  X(sws_freeContext, false) \
  X(sws_get_class, false) \
  X(sws_getCachedContext, false) \
  X(sws_getContext, false) \
  X(sws_scale, false) \
  X(sws_scale_frame, false) \
  X(sws_isSupportedInput, false) \
  X(sws_isSupportedOutput, false) \
  X(sws_init_context, false) \
  X(sws_setColorspaceDetails, false) \
  X(sws_getColorspaceDetails, false) \
  X(sws_getCoefficients, false) \
  X(swscale_version, false) \
  X(sws_getDefaultFilter, false) \
  X(sws_freeFilter, false) \
  X(sws_isSupportedEndiannessConversion, false)

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_SWSCALE_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void SwScaleFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
void SwScaleUnfixStubs();
} // namespace wodex
