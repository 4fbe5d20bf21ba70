/*
 * Runs external programs and builds on that the cached fixtures, the ffprobe queries and the
 * generated locale the tests need. RunProgram is the base: it spawns without a shell, drains both
 * output pipes until they close or time runs out, and reaps the child. Fixtures go through
 * MadeFixture, whose file lock and rename let parallel test processes share one folder. The rest
 * are small file helpers, a one-time library load and a bounded wait.
 */
#include "common/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/FFLoad.h"
#include "platform/MainThread.h"

extern char** environ;

namespace wodex::test {

TRunResult RunProgram(const std::vector<std::string>& AArgv, std::chrono::milliseconds ATimeout) {
  TRunResult LResult;
  int LOut[2], LErr[2];
  // Close-on-exec keeps these descriptors out of children spawned by other threads, which would
  // otherwise hold the pipes open and delay their end. On failure the result keeps its exit code
  // of -1.
  if (pipe2(LOut, O_CLOEXEC) != 0 || pipe2(LErr, O_CLOEXEC) != 0) return LResult;
  posix_spawn_file_actions_t LActions;
  posix_spawn_file_actions_init(&LActions);
  // The duplicates at 1 and 2 lose the close-on-exec flag, so they are what the child keeps of the
  // pipes.
  posix_spawn_file_actions_adddup2(&LActions, LOut[1], 1);
  posix_spawn_file_actions_adddup2(&LActions, LErr[1], 2);
  // Reading standard input gives end of file at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&LActions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> LArgs;
  // The pointers borrow from AArgv, which outlives the spawn; the list must end with a null.
  for (const auto& A : AArgv) LArgs.push_back(const_cast<char*>(A.c_str()));
  LArgs.push_back(nullptr);
  pid_t LPid = -1;
  int LRc = posix_spawnp(&LPid, LArgs[0], &LActions, nullptr, LArgs.data(), environ);
  posix_spawn_file_actions_destroy(&LActions);
  // The parent's write ends must go, or the reads below would never see end of file.
  close(LOut[1]);
  close(LErr[1]);
  if (LRc != 0) {
    close(LOut[0]);
    close(LErr[0]);
    // posix_spawnp returns the error number itself, so the text comes from LRc and not from errno.
    LResult.Err = std::string("spawn failed: ") + std::strerror(LRc);
    return LResult;
  }
  const auto LDeadline = std::chrono::steady_clock::now() + ATimeout;
  pollfd LFds[2] = {{LOut[0], POLLIN, 0}, {LErr[0], POLLIN, 0}};
  int LOpen = 2;
  char LBuf[65536];
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other, full one.
  while (LOpen > 0) {
    auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - std::chrono::steady_clock::now());
    if (LLeft.count() <= 0) {
      LResult.TimedOut = true;
      kill(LPid, SIGKILL);
      break;
    }
    if (poll(LFds, 2, static_cast<int>(LLeft.count())) < 0 && errno != EINTR) break;
    for (int I = 0; I < 2; ++I) {
      // A hang-up must lead to a read too, as only a read of 0 bytes closes the pipe here. Closed
      // entries hold -1, which poll ignores.
      if (LFds[I].fd < 0 || !(LFds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t N = read(LFds[I].fd, LBuf, sizeof(LBuf));
      if (N > 0) {
        (I == 0 ? LResult.Out : LResult.Err).append(LBuf, static_cast<size_t>(N));
      } else if (N == 0 || errno != EINTR) {
        close(LFds[I].fd);
        LFds[I].fd = -1;
        --LOpen;
      }
    }
  }
  for (auto& F : LFds)
    if (F.fd >= 0) close(F.fd);
  int LStatus = 0;
  // Also reaps a child that was killed, so no zombie stays behind.
  waitpid(LPid, &LStatus, 0);
  // A program ended by a signal keeps -1, like one that timed out.
  if (!LResult.TimedOut && WIFEXITED(LStatus)) LResult.ExitCode = WEXITSTATUS(LStatus);
  return LResult;
}

std::string MadeFixture(const std::string& AName, const std::function<bool(const std::string& APath)>& AMake) {
  const std::string LPath = std::string(WODEX_FIXTURE_DIR) + "/" + AName;
  struct stat LStat;
  // No lock is needed for this look: the final name appears only by rename, so a file found here
  // is complete.
  if (stat(LPath.c_str(), &LStat) == 0) return LPath;
  // Several test processes may ask for one fixture: make it under a file lock,
  // into a temporary name, then rename.
  const std::string LLockName = LPath + ".lock";
  int LLock = open(LLockName.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  EXPECT_GE(LLock, 0);
  if (LLock >= 0) flock(LLock, LOCK_EX);
  // Checked again under the lock, as another process may have made the file while this one waited.
  if (stat(LPath.c_str(), &LStat) != 0) {
    // The temporary name ends in the same extension because ffmpeg picks the container by it:
    // "a.mkv" is written as "a.mkv.tmp123.mkv" for process 123. A name without a dot gets no
    // extension.
    const std::string LExt = AName.substr(AName.rfind('.') == std::string::npos ? AName.size() : AName.rfind('.'));
    const std::string LTemp = LPath + ".tmp" + std::to_string(getpid()) + LExt;
    if (AMake(LTemp))
      rename(LTemp.c_str(), LPath.c_str());
    else
      unlink(LTemp.c_str());
  }
  // Closing the descriptor releases the lock; the empty lock file stays for later runs.
  if (LLock >= 0) close(LLock);
  // The path is returned even when making it failed. Nothing is left under that name then, so the
  // next call tries again.
  return LPath;
}

std::string Fixture(const std::string& AName, const std::vector<std::string>& AFfmpegArgs) {
  return MadeFixture(AName, [&](const std::string& ATemp) {
    std::vector<std::string> LArgv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    LArgv.insert(LArgv.end(), AFfmpegArgs.begin(), AFfmpegArgs.end());
    LArgv.push_back(ATemp);
    TRunResult LRun = RunProgram(LArgv, std::chrono::minutes(5));
    EXPECT_EQ(LRun.ExitCode, 0) << "fixture " << AName << ": " << LRun.Err;
    return LRun.ExitCode == 0;
  });
}

std::string TempDir(const std::string& ATag) {
  static std::atomic<int> GCount{0};
  const auto* LInfo = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite, test, tag, process and a running count together keep folders apart, even for two calls
  // with one tag. Outside a test both names are "x".
  std::string LName = std::string(WODEX_BINARY_DIR) + "/testtmp/" + (LInfo ? LInfo->test_suite_name() : "x") + "." +
                      (LInfo ? LInfo->name() : "x") + "." + ATag + "." + std::to_string(getpid()) + "." +
                      std::to_string(GCount++);
  // A process number can come round again, so leftovers of an earlier run are removed first.
  std::filesystem::remove_all(LName);
  std::filesystem::create_directories(LName);
  return LName;
}

std::string ReadFile(const std::string& AName) {
  std::ifstream LIn(AName, std::ios::binary);
  std::stringstream LBytes;
  LBytes << LIn.rdbuf();
  return LBytes.str();
}

void WriteFile(const std::string& AName, const std::string& ABytes) {
  std::ofstream(AName, std::ios::binary | std::ios::trunc) << ABytes;
}

bool FileExists(const std::string& AName) {
  struct stat LStat;
  return lstat(AName.c_str(), &LStat) == 0;
}

int64_t FileSize(const std::string& AName) {
  struct stat LStat;
  return stat(AName.c_str(), &LStat) == 0 ? static_cast<int64_t>(LStat.st_size) : -1;
}

std::vector<std::string> SplitWords(const std::string& AText) {
  std::vector<std::string> LWords;
  std::istringstream LIn(AText);
  for (std::string LWord; LIn >> LWord;) LWords.push_back(LWord);
  return LWords;
}

std::string ProbeCsv(const std::string& AName, const std::vector<std::string>& AArgs) {
  std::vector<std::string> LArgv = {"ffprobe", "-v", "error"};
  LArgv.insert(LArgv.end(), AArgs.begin(), AArgs.end());
  LArgv.insert(LArgv.end(), {"-of", "csv=p=0", AName});
  const TRunResult LRun = RunProgram(LArgv);
  EXPECT_EQ(LRun.ExitCode, 0) << LRun.Err;
  return LRun.Out;
}

std::string ProbeEntries(const std::string& AName, const std::string& AEntries) {
  return ProbeCsv(AName, {"-show_entries", AEntries});
}

TCommaLocale::TCommaLocale() {
  const char* const LName = "de_DE.UTF-8";
  if (!setlocale(LC_ALL, LName)) {
    const std::string LDir = TempDir("locale");
    const TRunResult LRun = RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", LDir + "/" + LName});
    if (LRun.ExitCode == 0 || LRun.ExitCode == 1) {  // 1: made, with warnings
      // glibc looks for locales in LOCPATH, so it has to be set before the second setlocale.
      setenv("LOCPATH", LDir.c_str(), 1);
      FOwnPath = true;
    }
    if (!setlocale(LC_ALL, LName)) return;
  }
  // Having the locale is not enough: the separator in force decides.
  FActive = std::strcmp(localeconv()->decimal_point, ",") == 0;
}

TCommaLocale::~TCommaLocale() {
  setlocale(LC_ALL, "C");
  // Unset only if set here; a LOCPATH from the environment stays as it was.
  if (FOwnPath) unsetenv("LOCPATH");
}

void LoadMediaLibraries() {
  static std::once_flag GOnce;
  std::call_once(GOnce, [] {
    // ASSERT_TRUE leaves only this lambda, and call_once counts that as done: a failed load is
    // reported once and not tried again.
    ASSERT_TRUE(FFLoader.Load(CPlayerLibraries + TLibraries{libSoundTouch})) << FFLoader.LastErrMsg();
    FFLoader.Load(libMFX);  // optional
  });
}

bool WaitUntil(const std::function<bool()>& APred, std::chrono::milliseconds ALimit) {
  return WaitInMainThread(APred, std::chrono::milliseconds(5), ALimit);
}

}  // namespace wodex::test
