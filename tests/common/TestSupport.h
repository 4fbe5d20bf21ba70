#pragma once
// Shared helpers of the test programs: media fixtures made by the ffmpeg CLI,
// running programs, loading the media libraries and bounded waits.
#include <chrono>
#include <cstdint>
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

// Files of a test.
std::string ReadFile(const std::string& AName);  // the bytes, empty when unreadable
void WriteFile(const std::string& AName, const std::string& ABytes);
bool FileExists(const std::string& AName);      // also a dangling link or a device
int64_t FileSize(const std::string& AName);     // -1 when missing

// Words of a text split at blanks ("-a -b c" -> {"-a", "-b", "c"}).
std::vector<std::string> SplitWords(const std::string& AText);

// ffprobe's csv rows ("-of csv=p=0") of a file for AArgs; fails the test when
// ffprobe fails.
std::string ProbeCsv(const std::string& AName, const std::vector<std::string>& AArgs);
// The same for "-show_entries AEntries".
std::string ProbeEntries(const std::string& AName, const std::string& AEntries);

// The process in a locale whose decimal separator is a comma (de_DE.UTF-8,
// which run.sh generates; else one made by localedef below the build tree)
// until destroyed, then back in "C". Active() is false when the host has none.
class TCommaLocale {
 public:
  TCommaLocale();
  ~TCommaLocale();
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  bool Active() const { return FActive; }

 private:
  bool FActive = false;
  bool FOwnPath = false;
};

// Loads and binds every media library of the full set (FFmpeg, SDL2,
// SoundTouch; libmfx when present) through FFLoader, once per process.
void LoadMediaLibraries();

// Waits until APred holds, pumping the main-thread queue; false after ALimit.
bool WaitUntil(const std::function<bool()>& APred,
               std::chrono::milliseconds ALimit = std::chrono::seconds(10));

}  // namespace wodex::test
