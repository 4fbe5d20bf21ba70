/*
 * Turns the AVFilter entry list into definitions plus a fixup and unfix pair.
 */
#include "runtime/AVFilterStubs.h"

namespace wodex {
WX_DEFINE_BINDING_MODULE(WX_AVFILTER_ENTRIES, AVFilterFixupStubs, AVFilterUnfixStubs)
}  // namespace wodex
