/*
 * Turns the AVCodec entry list into definitions plus a fixup and unfix pair.
 */
#include "runtime/AVCodecStubs.h"

namespace wodex {
WX_DEFINE_BINDING_MODULE(WX_AVCODEC_ENTRIES, AVCodecFixupStubs, AVCodecUnfixStubs)
}  // namespace wodex
