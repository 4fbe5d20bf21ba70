#pragma once
// The pictures of a file's video as the ffmpeg CLI decodes them, by md5.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace wodex::test {

// The md5 of each picture, in order; AExtra goes before the output
// ({"-vf", "crop=..."}). Fails the test when ffmpeg fails.
inline std::vector<std::string> FrameHashes(const std::string& AName, const std::vector<std::string>& AExtra = {}) {
  std::vector<std::string> LArgv = {"ffmpeg", "-nostdin", "-v", "error", "-i", AName};
  LArgv.insert(LArgv.end(), AExtra.begin(), AExtra.end());
  LArgv.insert(LArgv.end(), {"-map", "0:v", "-f", "framemd5", "-"});
  const TRunResult LRun = RunProgram(LArgv);
  EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
  std::vector<std::string> LRows;
  std::istringstream LIn(LRun.Out);
  for (std::string LLine; std::getline(LIn, LLine);)
    if (!LLine.empty() && LLine[0] != '#') LRows.push_back(LLine.substr(LLine.rfind(',') + 1));
  return LRows;
}

}  // namespace wodex::test
