#pragma once
// Running a program beside a measured component (no shell), as the measuring
// programs do with the ffmpeg CLI.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace wodex::tools {

inline double CpuSeconds(const rusage& U) {
  return U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec + U.ru_stime.tv_usec / 1e6;
}

// Runs AArgs with stdin and stdout on /dev/null and stderr into AErrFile, in
// the environment AEnvp, and waits for it: false when it could not start, else
// its exit code (-1 when it did not exit) in AExit and its resource use in
// AUsage.
inline bool RunAndWait(const std::vector<std::string>& AArgs, const std::string& AErrFile, char* const* AEnvp,
                       int& AExit, rusage& AUsage) {
  std::vector<char*> LArgv;
  for (const std::string& A : AArgs) LArgv.push_back(const_cast<char*>(A.c_str()));
  LArgv.push_back(nullptr);
  posix_spawn_file_actions_t LActions;
  posix_spawn_file_actions_init(&LActions);
  posix_spawn_file_actions_addopen(&LActions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&LActions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&LActions, 2, AErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t LPid = 0;
  const int LErr = posix_spawnp(&LPid, LArgv[0], &LActions, nullptr, LArgv.data(), AEnvp);
  posix_spawn_file_actions_destroy(&LActions);
  if (LErr != 0) return false;
  int LStatus = 0;
  AUsage = rusage{};
  wait4(LPid, &LStatus, 0, &AUsage);
  AExit = WIFEXITED(LStatus) ? WEXITSTATUS(LStatus) : -1;
  return true;
}

// Runs AArgs in this process's environment; returns its exit code (-1 when it
// could not run or did not exit), and its CPU time in ACpu when given.
inline int RunProgram(const std::vector<std::string>& AArgs, const std::string& AErrFile = "/dev/null",
                      double* ACpu = nullptr) {
  int LExit = -1;
  rusage LUsage{};
  if (!RunAndWait(AArgs, AErrFile, environ, LExit, LUsage)) return -1;
  if (ACpu) *ACpu = CpuSeconds(LUsage);
  return LExit;
}

}  // namespace wodex::tools
