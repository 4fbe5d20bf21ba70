#pragma once
// Texts for the negative error codes that FFmpeg and the system return, and
// local forms of FFmpeg's error-string helpers (the header's inline versions
// call into avutil directly and cannot be linked).
#include <cstddef>
#include <cstdint>

namespace wodex {

struct TErrorItem {
  int32_t err;      // negative error code
  const char* msg;  // its text
};

// FFmpeg's own codes followed by the negated errno values of this system.
// A look-up takes the first row whose code matches.
extern const TErrorItem CErrorList[];
extern const std::size_t CErrorListCount;

// Text of the first row of CErrorList with code AErrorCode; nullptr when none.
const char* ErrorListText(int32_t AErrorCode);

// Fills errbuf with FFmpeg's text for errnum (av_strerror) and returns it.
char* av_make_error_string(char* errbuf, std::size_t errbuf_size, int errnum);

// FFmpeg's text for errnum, at most 63 bytes, in a buffer of the calling
// thread that the thread's next call overwrites.
const char* av_err2str(int errnum);

}  // namespace wodex
