/*
 * Instantiates the binding module for the MFX entry list through one macro.
 */
#include "runtime/MFXStubs.h"

namespace wodex {
WX_DEFINE_BINDING_MODULE(WX_MFX_ENTRIES, MFXFixupStubs, MFXUnfixStubs)
}  // namespace wodex
