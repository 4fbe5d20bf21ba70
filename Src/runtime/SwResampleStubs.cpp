/*
 * Generates the libswresample pointers, their table and both binding functions from one list.
 */
#include "runtime/SwResampleStubs.h"

namespace wodex {
WX_DEFINE_BINDING_MODULE(WX_SWRESAMPLE_ENTRIES, SwResampleFixupStubs, SwResampleUnfixStubs)
}  // namespace wodex
