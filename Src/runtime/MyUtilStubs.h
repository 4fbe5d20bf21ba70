#pragma once
// C run-time functions bound by name from libc.so.6 under variable names of
// their own ("my_" + the function).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "runtime/StubsCommon.h"

// variable, exported name, pointer type
#define WX_MYUTIL_ENTRIES(X)       \
  X(my_atoi, "atoi", decltype(&::atoi))         \
  X(my_fclose, "fclose", decltype(&::fclose))   \
  X(my_ferror, "ferror", decltype(&::ferror))   \
  X(my_fopen, "fopen", decltype(&::fopen))      \
  X(my_fprintf, "fprintf", decltype(&::fprintf)) \
  X(my_fread, "fread", decltype(&::fread))      \
  X(my_fseek, "fseek", decltype(&::fseek))      \
  X(my_ftell, "ftell", decltype(&::ftell))      \
  X(my_fwrite, "fwrite", decltype(&::fwrite))   \
  X(my_snprintf, "snprintf", decltype(&::snprintf)) \
  X(my_sscanf, "__isoc99_sscanf", decltype(&::sscanf)) \
  X(my_strchr, "strchr", my_strchr_t) \
  X(my_strcmp, "strcmp", decltype(&::strcmp))   \
  X(my_strcspn, "strcspn", decltype(&::strcspn)) \
  X(my_strncmp, "strncmp", decltype(&::strncmp)) \
  X(my_strrchr, "strrchr", my_strrchr_t) \
  X(my_strstr, "strstr", my_strstr_t) \
  X(my_strtod, "strtod", decltype(&::strtod))   \
  X(my_strtok, "strtok", decltype(&::strtok))   \
  X(my_strtol, "strtol", decltype(&::strtol))   \
  X(my_vsprintf, "vsprintf", decltype(&::vsprintf)) \
  X(my_vsnprintf, "vsnprintf", decltype(&::vsnprintf))

namespace wodex {
// The C++ library overloads these three; bind the C signatures.
using my_strchr_t = char* (*)(const char*, int);
using my_strrchr_t = char* (*)(const char*, int);
using my_strstr_t = char* (*)(const char*, const char*);

#define WX_MYUTIL_DECLARE(var, name, type) extern type var;
WX_MYUTIL_ENTRIES(WX_MYUTIL_DECLARE)
#undef WX_MYUTIL_DECLARE

void MyUtilFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
void MyUtilUnfixStubs();

// Byte-wise comparison of n > 0 bytes at two non-null addresses, as unsigned
// bytes: 1, -1 or 0.
int32_t my_memcmp(const void* p1, const void* p2, uint32_t n);
}  // namespace wodex
