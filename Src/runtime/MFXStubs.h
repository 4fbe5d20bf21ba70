#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/MFXHeaders.h"
#include "runtime/StubsCommon.h"

#define WX_MFX_ENTRIES(X) \
  X(MFXInit, false) \
  X(MFXClose, false) \
  X(MFXQueryIMPL, false) \
  X(MFXQueryVersion, false) \
  X(MFXVideoCORE_SetHandle, false) \
  X(MFXVideoCORE_GetHandle, false)

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_MFX_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void MFXFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
void MFXUnfixStubs();
} // namespace wodex
