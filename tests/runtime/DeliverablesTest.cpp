/*
 * Runs readelf on the built libraries and checks that none names a media or X11 library as a
 * load-time dependency, since such an entry would stop it loading where that library is absent.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/TestSupport.h"

namespace wodex {
namespace {

TEST(Deliverables, NoMediaLibraryIsNeeded) {
  const char* const kDeliverables[] = {WODEX_RT_LIBRARY, WODEX_VCL_LIBRARY, WODEX_FULL_LIBRARY};
  const std::regex LMedia(R"(NEEDED.*\[(libav|libsw|libSDL2|libSoundTouch|libmfx|libxcb|libX11))", std::regex::icase);
  for (const std::string LFile : kDeliverables) {
    const test::TRunResult LRun = test::RunProgram({"readelf", "-d", LFile});
    ASSERT_EQ(LRun.ExitCode, 0) << LFile << ": " << LRun.Err;
    // Proves that the listing has dependency entries, as empty output would pass the next check.
    EXPECT_NE(LRun.Out.find("(NEEDED)"), std::string::npos) << LFile;
    EXPECT_FALSE(std::regex_search(LRun.Out, LMedia)) << LFile << "\n" << LRun.Out;
  }
}

}  // namespace
}  // namespace wodex
