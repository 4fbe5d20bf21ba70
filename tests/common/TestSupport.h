#pragma once
// Shared helpers of the test programs: media fixtures made by the ffmpeg CLI,
// running programs, loading the media libraries and bounded waits.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace wodex::test {

struct TRunResult {
  int ExitCode = -1;  // -1 when the program could not run or timed out
  bool TimedOut = false;
  std::string Out;
  std::string Err;
};

// Runs a program (no shell) and collects its output; kills it after ATimeout.
TRunResult RunProgram(const std::vector<std::string>& AArgv,
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(120));

// Path of a cached fixture made by "ffmpeg -y <AArgs> <path>"; made once, also
// when several test processes ask at the same time. Fails the test on error.
std::string Fixture(const std::string& AName, const std::vector<std::string>& AFfmpegArgs);

// Path of a cached fixture that AMake writes into the path it is given (true on
// success); made once, like Fixture(). For media derived from other fixtures.
std::string MadeFixture(const std::string& AName, const std::function<bool(const std::string& APath)>& AMake);

// A fresh empty folder below the build tree for one test's files.
std::string TempDir(const std::string& ATag);

// Loads and binds every media library of the full set (FFmpeg, SDL2,
// SoundTouch; libmfx when present) through FFLoader, once per process.
void LoadMediaLibraries();

// Waits until APred holds, pumping the main-thread queue; false after ALimit.
bool WaitUntil(const std::function<bool()>& APred,
               std::chrono::milliseconds ALimit = std::chrono::seconds(10));

}  // namespace wodex::test
