#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FolderIncludes.h"
#include "common/TestSupport.h"

void PrintTo(const TFolderIncludes& ATarget, std::ostream* AOut) { *AOut << ATarget.Target; }

namespace wodex {
namespace {

using Folders = std::set<std::string>;

// The folder map: the folders whose headers each folder target may include.
Folders Reached(const std::string& ATarget) {
  const Folders LFoundation = {"platform", "runtime", "foundation"};
  const auto With = [](Folders ASet, const Folders& AMore) {
    ASet.insert(AMore.begin(), AMore.end());
    return ASet;
  };
  if (ATarget == "wodex_obj_platform") return {"platform"};
  if (ATarget == "wodex_obj_runtime") return {"platform", "runtime"};
  if (ATarget == "wodex_obj_foundation") return LFoundation;
  if (ATarget == "wodex_obj_decoder") return With(LFoundation, {"decoder"});
  if (ATarget == "wodex_obj_transcoder") return With(LFoundation, {"transcoder"});
  if (ATarget == "wodex_obj_encoder") return With(LFoundation, {"decoder", "transcoder", "encoder"});
  if (ATarget == "wodex_obj_player") return With(LFoundation, {"decoder", "player"});
  if (ATarget == "wodex_obj_bitmapplayer") return With(LFoundation, {"decoder", "player", "bitmapplayer"});
  const Folders LRegistry = With(LFoundation, {"decoder", "transcoder", "encoder", "player", "registry"});
  if (ATarget == "wodex_obj_registry") return LRegistry;
  if (ATarget == "wodex_obj_registry_vcl") return With(LRegistry, {"bitmapplayer"});
  ADD_FAILURE() << "no row of the map for " << ATarget;
  return {};
}

// One header of each folder.
const std::string kHeaders[] = {"platform/Thread.h",  "runtime/FFOwned.h",     "foundation/FFLog.h",
                                "decoder/FFDecode.h", "transcoder/FFmpeg.h",   "encoder/FFEncode.h",
                                "player/ZIZura.h",    "bitmapplayer/FXPlay.h", "registry/WodexReg.h"};

class FolderMap : public testing::TestWithParam<TFolderIncludes> {};

// A quoted include is looked up beside its file first: one that climbs out of
// its folder ("../") would pass by the include paths that hold the map.
TEST(FolderMap, NoIncludeClimbsOutOfItsFolder) {
  for (const auto& LEntry : std::filesystem::recursive_directory_iterator(WODEX_SOURCE_DIR "/Src")) {
    if (!LEntry.is_regular_file()) continue;
    std::istringstream LIn(test::ReadFile(LEntry.path().string()));
    for (std::string LLine; std::getline(LIn, LLine);)
      if (LLine.rfind("#include", 0) == 0 && LLine.find("../") != std::string::npos)
        ADD_FAILURE() << LEntry.path().string() << ": " << LLine;
  }
}

// A header of a folder the target does not reach is not found, so an include
// that goes up the map or across to a folder beside it fails the build.
TEST_P(FolderMap, IncludesReachOnlyTheFoldersBelow) {
  const TFolderIncludes& LTarget = GetParam();
  const Folders LReached = Reached(LTarget.Target);
  const std::string LSource = test::TempDir("folders") + "/probe.cpp";
  for (const std::string& LHeader : kHeaders) {
    SCOPED_TRACE(LTarget.Target + " includes " + LHeader);
    test::WriteFile(LSource, "#include \"" + LHeader + "\"\n");
    std::vector<std::string> LArgv = {WODEX_CXX_COMPILER, "-std=c++20", "-D__STDC_CONSTANT_MACROS", "-M", LSource};
    for (const std::string& LFolderPath : LTarget.Folders) LArgv.push_back("-I" + LFolderPath);
    const test::TRunResult LRun = test::RunProgram(LArgv);
    if (LReached.count(LHeader.substr(0, LHeader.find('/')))) {
      EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
    } else {
      EXPECT_NE(LRun.Err.find(LHeader + ": No such file"), std::string::npos)
          << "the header is found (exit code " << LRun.ExitCode << ")\n"
          << LRun.Err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FolderMap, testing::ValuesIn(kFolderIncludes),
                         [](const testing::TestParamInfo<TFolderIncludes>& AInfo) { return AInfo.param.Target; });

// Every header under Src, as "<folder>/<file>.h".
std::vector<std::string> SourceHeaders() {
  const std::filesystem::path LSrc = std::filesystem::path(WODEX_SOURCE_DIR) / "Src";
  std::vector<std::string> LHeaders;
  for (const auto& LEntry : std::filesystem::recursive_directory_iterator(LSrc))
    if (LEntry.is_regular_file() && LEntry.path().extension() == ".h")
      LHeaders.push_back(LEntry.path().lexically_relative(LSrc).string());
  return LHeaders;
}

class PublicView : public testing::TestWithParam<TFolderIncludes> {};

// What a library gives its users, and what a demo compiles with, finds every
// public header and no other header of Src. One preprocessor run asks for
// all of them.
TEST_P(PublicView, FindsThePublicHeadersOnly) {
  const TFolderIncludes& LTarget = GetParam();
  const std::set<std::string> LPublic(kPublicHeaders.begin(), kPublicHeaders.end());
  std::string LProbe;
  for (const std::string& LHeader : SourceHeaders()) {
    const bool LIsPublic = LPublic.count(LHeader) > 0;
    LProbe += std::string("#if ") + (LIsPublic ? "!" : "") + "__has_include(\"" + LHeader + "\")\n#error " +
              (LIsPublic ? "misses " : "reaches ") + LHeader + "\n#endif\n";
  }
  const std::string LSource = test::TempDir("public") + "/probe.cpp";
  test::WriteFile(LSource, LProbe);
  std::vector<std::string> LArgv = {WODEX_CXX_COMPILER, "-std=c++20", "-E", "-o", "/dev/null", LSource};
  for (const std::string& LFolderPath : LTarget.Folders) LArgv.push_back("-I" + LFolderPath);
  const test::TRunResult LRun = test::RunProgram(LArgv);
  EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
}

INSTANTIATE_TEST_SUITE_P(Targets, PublicView, testing::ValuesIn(kPublicIncludes),
                         [](const testing::TestParamInfo<TFolderIncludes>& AInfo) { return AInfo.param.Target; });

// The headers of the four components, preprocessed with the whole of Src in
// reach, take in no engine record, no binding stub and no player state.
TEST(ComponentHeaders, ReachNoEngineRecordsStubsOrPlayerState) {
  const std::string LSource = test::TempDir("components") + "/probe.cpp";
  for (const char* LHeader : {"decoder/FFDecode.h", "encoder/FFEncode.h", "player/ZIZura.h", "bitmapplayer/FXPlay.h"}) {
    SCOPED_TRACE(LHeader);
    test::WriteFile(LSource, std::string("#include \"") + LHeader + "\"\n");
    const test::TRunResult LRun = test::RunProgram(
        {WODEX_CXX_COMPILER, "-std=c++20", "-M", "-I" + std::string(WODEX_SOURCE_DIR) + "/Src", LSource});
    ASSERT_EQ(LRun.ExitCode, 0) << LRun.Err;
    for (const char* LUnwanted : {"/transcoder/", "Stubs.h", "/player/FFPlayState.h"})
      EXPECT_EQ(LRun.Out.find(LUnwanted), std::string::npos) << LUnwanted << " in\n" << LRun.Out;
  }
}

}  // namespace
}  // namespace wodex
