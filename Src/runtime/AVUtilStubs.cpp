/*
 * Turns the AVUtil entry list into definitions plus a fixup and unfix pair.
 */
#include "runtime/AVUtilStubs.h"

namespace wodex {
WX_DEFINE_BINDING_MODULE(WX_AVUTIL_ENTRIES, AVUtilFixupStubs, AVUtilUnfixStubs)
}  // namespace wodex
