/*
 * Checks the table that turns error codes into texts, first by looking codes up, then by walking
 * its rows. The later tests call FFmpeg's string functions, so they load the media libraries
 * first; the table tests do without them. They cover the text, the cut to a short buffer, and
 * which thread owns the buffer.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "common/TestSupport.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/ErrorList.h"

namespace wodex {
namespace {

// Some errors are listed by macro and again as a plain number, which pins the value too:
// AVERROR(ENOENT) and -2 must give the same text.
struct TCodeCase {
  int32_t Code;
  const char* Text;  // nullptr: no row
};

// FFmpeg's codes, errno codes read with this system's numbers, unknown codes.
const TCodeCase GCodeCases[] = {
    {AVERROR_EOF, "End of file"},
    {-541478725, "End of file"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {-1414549496, "Option not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_HTTP_SERVER_ERROR, "HTTP or RTSP error: server error(5xx)"},
    {AVERROR(ENOENT), "No such file or directory"},
    {-2, "No such file or directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {AVERROR(EAGAIN), "Resource temporarily unavailable / Try again"},
    {AVERROR(ETIMEDOUT), "Connection timed out"},
    {-110, "Connection timed out"},
    {AVERROR(ECONNREFUSED), "Connection refused"},
    {AVERROR(EADDRNOTAVAIL), "Cannot assign requested address"},
    {-101, "Network is unreachable"},
    {AVERROR(ENOTRECOVERABLE), "State not recoverable"},
    {AVERROR(ENAMETOOLONG), "File name too long"},
    {-1, nullptr},
    {0, nullptr},
    {12345, nullptr},
    {-99999, nullptr},
};

TEST(ErrorList, CodesAndTexts) {
  for (const TCodeCase& C : GCodeCases) {
    SCOPED_TRACE(C.Code);
    const char* LText = ErrorListText(C.Code);
    if (!C.Text)
      EXPECT_EQ(LText, nullptr);
    else
      EXPECT_STREQ(LText, C.Text);
  }
}

TEST(ErrorList, EveryCodeHasOneRowAndErrnoRowsAreSystemErrnos) {
  std::set<int32_t> LSeen;
  for (std::size_t I = 0; I < CErrorListCount; ++I) {
    const TErrorItem& R = CErrorList[I];
    SCOPED_TRACE(R.msg);
    EXPECT_LT(R.err, 0);
    EXPECT_TRUE(LSeen.insert(R.err).second) << "code " << R.err << " repeats";
    // Splits errno rows from FFmpeg's own codes by size: -110 is looked up as errno 110, while
    // -541478725 is far below the limit and skipped.
    if (R.err > -4096) {
      EXPECT_NE(strerrorname_np(-R.err), nullptr) << R.err;
    }
  }
}

TEST(ErrorList, ErrorStringsAreFFmpegsAndCut) {
  test::LoadMediaLibraries();
  // The old content shows that the call really overwrites the buffer.
  char LBuf[AV_ERROR_MAX_STRING_SIZE] = "xx";
  EXPECT_EQ(av_make_error_string(LBuf, sizeof(LBuf), AVERROR_EOF), LBuf);
  EXPECT_STREQ(LBuf, "End of file");
  EXPECT_STREQ(av_err2str(AVERROR(ENOENT)), "No such file or directory");
  EXPECT_STREQ(av_err2str(-99999), "Error number -99999 occurred");
  // A short buffer gets a cut, terminated text.
  char LShort[8];
  // Eight bytes hold seven characters and the terminator, hence "End of " with its trailing space.
  EXPECT_STREQ(av_make_error_string(LShort, sizeof(LShort), AVERROR_EOF), "End of ");
}

TEST(ErrorList, Err2StrBufferBelongsToTheThread) {
  test::LoadMediaLibraries();
  const char* LMine = av_err2str(AVERROR_EOF);
  const char* LOther = nullptr;
  std::thread T([&] {
    // The text is checked inside the thread, because its buffer may not outlive it.
    LOther = av_err2str(AVERROR_OPTION_NOT_FOUND);
    EXPECT_STREQ(LOther, "Option not found");
  });
  // Joining first makes LOther readable here and ensures the other call has finished before LMine
  // is checked for changes.
  T.join();
  EXPECT_NE(LMine, LOther);
  EXPECT_STREQ(LMine, "End of file");
}

}  // namespace
}  // namespace wodex
