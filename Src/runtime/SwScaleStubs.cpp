/*
 * Generates the libswscale pointers, their table and both binding functions from one list.
 */
#include "runtime/SwScaleStubs.h"

namespace wodex {
WX_DEFINE_BINDING_MODULE(WX_SWSCALE_ENTRIES, SwScaleFixupStubs, SwScaleUnfixStubs)
}  // namespace wodex
