/*
 * Formats printf-style text into a string as long as the result needs; a formatting error gives an
 * empty string.
 */
#include "platform/Exception.h"

#include <cstdio>
#include <vector>

namespace wodex {

std::string FormatV(const char* AFormat, va_list AArgs) {
  char LSmall[512];
  va_list LCopy;
  va_copy(LCopy, AArgs);
  int LLen = std::vsnprintf(LSmall, sizeof(LSmall), AFormat, LCopy);
  va_end(LCopy);
  if (LLen < 0) return std::string();
  if (static_cast<size_t>(LLen) < sizeof(LSmall)) return std::string(LSmall, LLen);
  std::string LResult(static_cast<size_t>(LLen), '\0');
  // A va_list is used up by one pass, so a text of 512 bytes or more is formatted again from a
  // fresh copy.
  va_copy(LCopy, AArgs);
  std::vsnprintf(LResult.data(), LResult.size() + 1, AFormat, LCopy);
  va_end(LCopy);
  return LResult;
}

std::string Format(const char* AFormat, ...) {
  va_list LArgs;
  va_start(LArgs, AFormat);
  std::string LResult = FormatV(AFormat, LArgs);
  va_end(LArgs);
  return LResult;
}

}  // namespace wodex
