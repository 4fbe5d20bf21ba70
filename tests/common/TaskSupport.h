#pragma once
// Transcoding tasks in tests: opening their files as the encoder does, and the
// ffmpeg CLI given the same files and options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex::test {

// One input of a task: its option text and name.
struct TTaskInput {
  std::string Options;
  std::string Name;
};

// Opening one file of a task: the open's result, or the message it raised.
struct TOpenResult {
  int Code = 0;
  std::string Raised;
};
TOpenResult OpenTaskFile(TCustomFFmpegOpt& ATask, const std::string& AOptions, const std::string& AName,
                         bool AOutput, bool AJoin = false);

// Opens the inputs, then the output; the failure names the file and the reason.
::testing::AssertionResult BuildTask(TCustomFFmpegOpt& ATask, const std::vector<TTaskInput>& AInputs,
                                     const std::string& AOutOptions, const std::string& AOutName, bool AJoin = false);

// The ffmpeg CLI with the same inputs and options (split at blanks).
TRunResult RunCliTask(const std::vector<TTaskInput>& AInputs, const std::string& AOutOptions,
                      const std::string& AOutName);

}  // namespace wodex::test
