/*
 * Table-driven tests for small helpers: splitting a command line, cutting text at a delimiter,
 * formatting sizes, shifting signed numbers, file and program names, and comparing bytes. Most
 * tables pair an input with its exact result, with rows chosen at the limits where behaviour
 * changes. The command-line splitter gets the closest look because its caller must size the
 * buffers itself: a first call counts and a second one fills.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/TestSupport.h"
#include "runtime/MyUtilStubs.h"
#include "runtime/MyUtils.h"

namespace wodex {
namespace {

TEST(ParseCmdline, SplitsByTheRunTimeRules) {
  const struct {
    const char* Text;
    std::vector<std::string> Args;
  } kCases[] = {
      {R"(-i "a b.avi" -y)", {"-i", "a b.avi", "-y"}},
      {R"(a\\"b c")", {R"(a\b c)"}},             // even run: half the backslashes, quote groups
      {R"(a\"b)", {R"(a"b)"}},                    // odd run: literal quote
      {R"(a\\\"b)", {R"(a\"b)"}},                 // three backslashes: one and a literal quote
      {R"(a\\\\"b c")", {R"(a\\b c)"}},           // four: two and a grouping quote
      {R"(C:\dir\ D:\x\\ y)", {R"(C:\dir\)", R"(D:\x\\)", "y"}},  // no quote follows: kept
      {"", {}},
      {"   \t ", {}},
      {"  a   b \t ", {"a", "b"}},                // trailing blanks
      {"a\tb", {"a", "b"}},
      {R"("")", {""}},                            // an empty argument
      {R"(x "" y)", {"x", "", "y"}},
      {R"("a"b c)", {"ab", "c"}},
      {R"("a b)", {"a b"}},                       // unterminated quote runs to the end
      {R"("a ""b"" c")", {R"(a "b" c)"}},         // doubled quote inside quotes
      {R"("x"")", {R"(x")"}},
      {R"(-vf "drawtext=text='a b'" -f null)", {"-vf", "drawtext=text='a b'", "-f", "null"}},
      {"ä \"ö ü\"", {"ä", "ö ü"}},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Text);
    int32_t LNumArgs = -1, LNumChars = -1;
    // With null buffers the call only counts. The counters start at -1, so a call that left them
    // untouched would be noticed.
    parse_cmdline(C.Text, nullptr, nullptr, LNumArgs, LNumChars);
    int32_t LExpectedChars = 0;
    // Each argument takes its bytes plus a terminator. The argument count is one higher than the
    // number of arguments, for a closing slot.
    for (const std::string& A : C.Args) LExpectedChars += static_cast<int32_t>(A.size()) + 1;
    EXPECT_EQ(LNumArgs, static_cast<int32_t>(C.Args.size()) + 1);
    EXPECT_EQ(LNumChars, LExpectedChars);

    // The second call fills exactly the sizes the first one gave.
    std::vector<char*> LArgv(static_cast<size_t>(LNumArgs), nullptr);
    // One byte more than was asked for. It must still be '#' afterwards, or the second call wrote
    // past the size it had announced.
    std::vector<char> LArgs(static_cast<size_t>(LNumChars) + 1, '#');
    int32_t LArgs2 = 0, LChars2 = 0;
    parse_cmdline(C.Text, LArgv.data(), LArgs.data(), LArgs2, LChars2);
    EXPECT_EQ(LArgs2, LNumArgs);
    EXPECT_EQ(LChars2, LNumChars);
    EXPECT_EQ(LArgs.back(), '#');
    for (size_t I = 0; I < C.Args.size(); ++I) EXPECT_EQ(std::string(LArgv[I]), C.Args[I]);
    // The closing slot points to an empty string, unlike the null pointer that ends argv in C.
    ASSERT_NE(LArgv.back(), nullptr);
    EXPECT_STREQ(LArgv.back(), "");
    // The overload that returns a vector yields just the arguments, without the closing slot.
    EXPECT_EQ(parse_cmdline(std::string(C.Text)), C.Args);
  }
}

TEST(ParseCmdline, FirstExampleCounts) {
  int32_t LNumArgs = 0, LNumChars = 0;
  parse_cmdline(R"(-i "a b.avi" -y)", nullptr, nullptr, LNumArgs, LNumChars);
  // Three arguments and the closing slot make 4. The characters are 3 for "-i", 8 for "a b.avi"
  // and 3 for "-y", terminators included.
  EXPECT_EQ(LNumArgs, 4);
  EXPECT_EQ(LNumChars, 14);
}

TEST(Utils, Fetch) {
  const struct {
    const char* Input;
    const char* Delim;
    // When set, the result and the delimiter are removed from the input, so "a::b::c" becomes
    // "b::c". Without a match, or with an empty delimiter, the whole text is the result and
    // nothing remains. When clear, the input is left alone.
    bool Delete;
    const char* Result;
    const char* Rest;
  } kCases[] = {
      {"key=value", "=", true, "key", "value"}, {"flag", "=", true, "flag", ""},
      {"key=value", "=", false, "key", "key=value"}, {"a::b::c", "::", true, "a", "b::c"},
      {"=x", "=", true, "", "x"}, {"abc", "", true, "abc", ""},
  };
  for (const auto& C : kCases) {
    std::string LInput = C.Input;
    EXPECT_EQ(Fetch(LInput, C.Delim, C.Delete), C.Result) << C.Input;
    EXPECT_EQ(LInput, C.Rest) << C.Input;
  }
}

// A unit changes only above its limit: 1024 is still shown in bytes and 1025 becomes 1.00 KB. GB
// is the largest unit, so 5 * 2^40 gives 5120.00 GB, and a negative size is printed as bytes.
TEST(Utils, FileSizeToStr) {
  const struct {
    int64_t Size;
    const char* Text;
  } kCases[] = {
      {1024, "1024 Byte"},        {1025, "1.00 KB"},        {1048576, "1024.00 KB"}, {1048577, "1.00 MB"},
      {-1, "-1 Byte"},            {0, "0 Byte"},            {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"},    {int64_t(5) << 40, "5120.00 GB"},
  };
  for (const auto& C : kCases) EXPECT_EQ(FileSizeToStr(C.Size), C.Text) << C.Size;
}

// The result is rounded towards zero, not down: -7 by 1 gives -3, where a plain arithmetic shift
// gives -4. Only the low five bits of the shift count, so 33 acts as 1 and 32 as 0.
TEST(Utils, MySAR) {
  const struct {
    int32_t Value;
    uint8_t Shift;
    int32_t Result;
  } kCases[] = {
      {-1, 1, 0},  {-8, 1, -4}, {8, 33, 4},   {-7, 1, -3},           {7, 1, 3},
      {5, 0, 5},   {-5, 32, -5}, {INT32_MIN, 31, -1}, {INT32_MAX, 31, 0},
  };
  // The cast makes the shift print as a number, since a uint8_t would be written as a character.
  for (const auto& C : kCases) EXPECT_EQ(MySAR(C.Value, C.Shift), C.Result) << C.Value << " " << int(C.Shift);
}

TEST(Utils, FilesAndProgram) {
  const std::string LDir = test::TempDir("utils");
  // The temporary stream closes at the end of this statement, so the five bytes are in the file
  // before its size is read.
  std::ofstream(LDir + "/five.bin") << "12345";
  EXPECT_EQ(GetFileSize(LDir + "/five.bin"), 5);
  EXPECT_EQ(GetFileSize(LDir + "/missing.bin"), -1);
  EXPECT_EQ(GetFileSize(""), -1);

  // Ties the test to the name of its own executable; renaming that program means changing this
  // line.
  EXPECT_EQ(ExeFile(), "test_runtime");
  EXPECT_EQ(ExePath() + ExeFile(), ExeName());
  EXPECT_EQ(ExePath().back(), '/');
  EXPECT_EQ(ExeName().front(), '/');

  EXPECT_EQ(MyStrLen("abc"), 3u);
  EXPECT_EQ(MyStrLen(""), 0u);
  // Null counts as length 0, where the C function strlen would have undefined behaviour.
  EXPECT_EQ(MyStrLen(nullptr), 0u);

  CountTimeTickEx();
  // The result is text and must start with a whole number, because stoll throws otherwise.
  const long long LMicros = std::stoll(CountTimeTickEx());
  EXPECT_GE(LMicros, 0);
  EXPECT_LT(LMicros, 10000000);
}

}  // namespace
}  // namespace wodex

namespace wodex {
namespace {

TEST(Utils, MyMemcmpComparesUnsignedBytes) {
  const uint8_t A[] = {1, 2, 0x80, 4};
  const uint8_t B[] = {1, 2, 0x7F, 9};
  EXPECT_EQ(my_memcmp(A, B, 2), 0);
  EXPECT_EQ(my_memcmp(A, B, 3), 1);  // 0x80 is greater as an unsigned byte
  // The third byte decides with 0x7F against 0x80, so the larger 9 after it has no effect. The
  // result is exactly 1 or -1, while the C function memcmp promises only a sign.
  EXPECT_EQ(my_memcmp(B, A, 4), -1);
  // A null pointer and a count of 0 are both errors here, although memcmp accepts a zero count.
  EXPECT_THROW(my_memcmp(nullptr, B, 1), Exception);
  EXPECT_THROW(my_memcmp(A, B, 0), Exception);
}

}  // namespace
}  // namespace wodex
