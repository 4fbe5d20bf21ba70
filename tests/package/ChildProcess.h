#pragma once
// A program run by a test while the test talks to it: its output is read line
// by line as it comes, and the test may signal it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wodex::test {

class TChildProcess {
 public:
  // Starts AArgv[0] (a path) in the folder ADir (empty: the test's own) with
  // the test's environment plus the "NAME=value" entries of AEnv.
  explicit TChildProcess(const std::vector<std::string>& AArgv, const std::string& ADir = std::string(),
                         const std::vector<std::string>& AEnv = {});
  // Kills a program that still runs.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return FPid > 0; }
  const std::string& StartError() const { return FStartError; }

  enum TStream { sOut, sErr };
  // The next line of the stream (ended by '\n' or '\r') that APred accepts,
  // waiting for output up to ALimit; nothing when the time is up or the
  // stream ended first. Lines passed over are not looked at again.
  std::optional<std::string> WaitForLine(TStream AStream, const std::function<bool(const std::string&)>& APred,
                                         std::chrono::milliseconds ALimit);
  std::optional<std::string> WaitForLine(TStream AStream, const std::string& ALine, std::chrono::milliseconds ALimit) {
    return WaitForLine(AStream, [&ALine](const std::string& L) { return L == ALine; }, ALimit);
  }

  void Signal(int ASignal);
  // Reads the output to its end and collects the program: its exit code, or
  // -1 when it ended by a signal or was killed after ALimit.
  int Wait(std::chrono::milliseconds ALimit);

  // Everything read so far.
  const std::string& Out() const { return FText[sOut]; }
  const std::string& Err() const { return FText[sErr]; }

 private:
  // Waits at most ATimeout for output and reads what came; false when both
  // streams have ended.
  bool ReadSome(std::chrono::milliseconds ATimeout);

  pid_t FPid = -1;
  bool FCollected = false;
  int FExitCode = -1;
  std::string FStartError;
  int FFd[2] = {-1, -1};
  std::string FText[2];
  size_t FScanned[2] = {0, 0};
};

}  // namespace wodex::test
