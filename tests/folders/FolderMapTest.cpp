#include <gtest/gtest.h>

#include <ostream>
#include <set>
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

}  // namespace
}  // namespace wodex
