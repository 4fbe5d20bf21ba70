/*
 * Checks how extension text typed by a user is split, looked up and turned into the format and
 * codec fields and log lines a form shows. The fixture initialises one logic object per test; a
 * lookup through ExtensionChanged returns its fields directly, while its messages wait until
 * TakeLog collects them. Init must succeed before a lookup can find anything, and a separate test
 * makes it fail through the loader object shared by the process. With FORMATLIST_DEMO defined, the
 * same lookups are run through the demo program and judged by its output and exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OutputFormatLogic.h"
#include "common/TestSupport.h"
#include "foundation/FFLoad.h"

namespace wodex::demo {
namespace {

using Strings = std::vector<std::string>;

// Commas separate, blanks around a name are trimmed and letters become lower case. Pieces left
// empty are dropped, so " , " gives no names at all, not two empty ones.
TEST(FormatList, SplitExtensions) {
  EXPECT_EQ(SplitExtensions("mkv"), Strings({"mkv"}));
  EXPECT_EQ(SplitExtensions("MP4, M4A ,3gp"), Strings({"mp4", "m4a", "3gp"}));
  EXPECT_EQ(SplitExtensions(" ts,m2t "), Strings({"ts", "m2t"}));
  EXPECT_EQ(SplitExtensions(""), Strings());
  EXPECT_EQ(SplitExtensions(" , "), Strings());
}

class FormatListLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FLogic.Init(test::TempDir("exe"))) << FFLoader.LastErrMsg();
    // Taking the prompt here also empties the log, so a test's next TakeLog returns just the lines
    // its own lookup caused.
    EXPECT_EQ(FLogic.TakeLog(), Strings({"Please input/select the extension of the output filename"}));
  }
  TOutputFormatLogic FLogic;
};

TEST_F(FormatListLogic, ExtensionsAreSortedUniqueLowerCase) {
  const Strings& LExts = FLogic.Extensions();
  // A lower bound, since the exact number depends on the formats the loaded library was built
  // with.
  ASSERT_GT(LExts.size(), 50u);
  EXPECT_TRUE(std::is_sorted(LExts.begin(), LExts.end()));
  // Only neighbours are compared, so this proves uniqueness because the order was checked first;
  // the binary search below relies on the same order.
  EXPECT_EQ(std::adjacent_find(LExts.begin(), LExts.end()), LExts.end());
  for (const char* LExt : {"mp4", "mkv", "avi", "wav", "mp3", "webm", "m2ts"})
    EXPECT_TRUE(std::binary_search(LExts.begin(), LExts.end(), LExt)) << LExt;
  for (const auto& E : LExts) {
    // Comma and blank are in the set too: either one would mean that a format's extension list was
    // not fully split.
    EXPECT_EQ(E.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ, "), std::string::npos) << E;
    EXPECT_FALSE(E.empty());
  }
}

TEST_F(FormatListLogic, LookUps) {
  // The cases run in turn on one logic object, so "zzz" after "wav" also shows that no field
  // survives from an earlier lookup. Blank text is no error: empty fields, nothing logged.
  const struct {
    const char* Text;
    TFormatFields Fields;
    Strings Log;
  } kCases[] = {
      {"mp4", {"mp4", "MP4 (MPEG-4 Part 14)", "libx264", "", "aac", "AAC (Advanced Audio Coding)"}, {}},
      {" MP4 ", {"mp4", "MP4 (MPEG-4 Part 14)", "libx264", "", "aac", "AAC (Advanced Audio Coding)"}, {}},
      {"wav", {"wav", "WAV / WAVE (Waveform Audio)", "", "", "pcm_s16le", "PCM signed 16-bit little-endian"},
       {"No video stream for .wav"}},
      {"zzz", {}, {"Unable to find a suitable output format for .zzz"}},
      {"  ", {}, {}},
  };
  for (const auto& C : kCases) {
    const TFormatFields LFields = FLogic.ExtensionChanged(C.Text);
    EXPECT_EQ(LFields.Format, C.Fields.Format) << C.Text;
    EXPECT_EQ(LFields.FormatLong, C.Fields.FormatLong) << C.Text;
    EXPECT_EQ(LFields.VideoCodec, C.Fields.VideoCodec) << C.Text;
    // The encoder's long name is matched by a part of it, and just where a video codec is
    // expected.
    if (!C.Fields.VideoCodec.empty()) {
      EXPECT_NE(LFields.VideoCodecLong.find("H.264"), std::string::npos);
    }
    EXPECT_EQ(LFields.AudioCodec, C.Fields.AudioCodec) << C.Text;
    EXPECT_EQ(LFields.AudioCodecLong, C.Fields.AudioCodecLong) << C.Text;
    EXPECT_EQ(FLogic.TakeLog(), C.Log) << C.Text;
  }
}

TEST(FormatListNoLibraries, LoaderErrorIsShown) {
  // The name has to be set before Init, which is where the load is attempted.
  FFLoader.SetLibraryNames(avFormat, "libwodex-missing.so.59");
  TOutputFormatLogic LLogic;
  EXPECT_FALSE(LLogic.Init(test::TempDir("exe")));
  EXPECT_FALSE(LLogic.Loaded());
  EXPECT_TRUE(LLogic.Extensions().empty());
  const Strings LLog = LLogic.TakeLog();
  ASSERT_EQ(LLog.size(), 1u);
  // Searching backwards from position 0 is a test for a prefix; the error number and the system's
  // text after it are left open.
  EXPECT_EQ(LLog[0].rfind("Load library libwodex-missing.so.59 error(#", 0), 0u) << LLog[0];
  EXPECT_EQ(LLogic.ExtensionChanged("mp4").Format, "");
  // The loader outlives this test, so the made-up name must not stay set for later ones.
  FFLoader.SetLibraryNames(avFormat, "");
}

#ifdef FORMATLIST_DEMO
// Every extension is printed; one that no format claims makes the exit
// status 1, also after others that were placed.
TEST(FormatListDemo, PrintsWhatTheFormShows) {
  const test::TRunResult LRun = test::RunProgram({FORMATLIST_DEMO, "mp4", "zzz"}, std::chrono::seconds(60));
  EXPECT_EQ(LRun.ExitCode, 1) << LRun.Err;
  const std::string& LOut = LRun.Out;
  // Heading and format line are sought as one string, which proves that the format stands directly
  // below its own extension.
  EXPECT_NE(LOut.find("Extension: mp4\n  Format Name            mp4\n"), std::string::npos) << LOut;
  EXPECT_NE(LOut.find("  Video Codec Name       libx264\n"), std::string::npos) << LOut;
  EXPECT_NE(LOut.find("  Audio Codec Name       aac\n"), std::string::npos) << LOut;
  EXPECT_NE(LOut.find("Extension: zzz\n"), std::string::npos) << LOut;
  EXPECT_NE(LOut.find("  Unable to find a suitable output format for .zzz\n"), std::string::npos) << LOut;
}

TEST(FormatListDemo, ExitStatus) {
  // The pair "xyz", "mp4" shows that a later success does not clear an earlier failure. A blank
  // argument counts as a failure here, although the lookup itself logs nothing for it.
  const struct {
    std::vector<std::string> Extensions;
    int ExitCode;
  } kCases[] = {
      {{"mp4"}, 0},
      {{"wav"}, 0},  // a format without a video encoder is still a format
      {{"mp4", "wav"}, 0},
      {{"xyz"}, 1},
      {{"xyz", "mp4"}, 1},
      {{" "}, 1},
  };
  for (const auto& C : kCases) {
    std::vector<std::string> LCommand = {FORMATLIST_DEMO};
    LCommand.insert(LCommand.end(), C.Extensions.begin(), C.Extensions.end());
    const test::TRunResult LRun = test::RunProgram(LCommand, std::chrono::seconds(60));
    EXPECT_EQ(LRun.ExitCode, C.ExitCode) << ::testing::PrintToString(C.Extensions) << "\n" << LRun.Out << LRun.Err;
  }
}
#endif

}  // namespace
}  // namespace wodex::demo
