#pragma once
// Pointer types for indexing raw byte buffers.
#include <cstdint>

namespace wodex {

using PByte = uint8_t*;
using PByteArray = uint8_t*;
using PPByte = uint8_t**;
using PPPByte = uint8_t***;

}  // namespace wodex
