/*
 * Starts a program with its output on two pipes and collects the text, lines and exit code for a
 * test. WaitForLine and Wait both read through ReadSome, which serves the two pipes together, so a
 * program that fills one of them does not stall while the test waits on the other. An FFd entry of
 * -1 marks a stream that has ended. FCollected marks a process already waited for, whose number
 * must no longer be signalled because the system may reuse it.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace wodex::test {

namespace {

using TClock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as waiting without end.
std::chrono::milliseconds Left(TClock::time_point ADeadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()));
}

// The environment of the test with AEnv's entries set.
std::vector<std::string> Environment(const std::vector<std::string>& AEnv) {
  std::vector<std::string> LEnv;
  for (char** E = environ; *E; ++E) {
    const std::string LEntry = *E;
    // The name keeps its '=' so that an entry for "DISPLAY=" does not also replace a variable
    // whose name merely begins with DISPLAY.
    const std::string LName = LEntry.substr(0, LEntry.find('=') + 1);
    bool LReplaced = false;
    for (const std::string& A : AEnv) LReplaced |= A.compare(0, LName.size(), LName) == 0;
    if (!LReplaced) LEnv.push_back(LEntry);
  }
  LEnv.insert(LEnv.end(), AEnv.begin(), AEnv.end());
  return LEnv;
}

// The pointers refer into ATexts, which must stay alive and unchanged while they are used. The
// closing null is how posix_spawn finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& ATexts) {
  std::vector<char*> LPointers;
  for (std::string& T : ATexts) LPointers.push_back(T.data());
  LPointers.push_back(nullptr);
  return LPointers;
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& AArgv, const std::string& ADir,
                             const std::vector<std::string>& AEnv) {
  int LOut[2], LErr[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 below
  // do not carry the flag.
  if (pipe2(LOut, O_CLOEXEC) != 0) {
    FStartError = std::strerror(errno);
    return;
  }
  if (pipe2(LErr, O_CLOEXEC) != 0) {
    FStartError = std::strerror(errno);
    close(LOut[0]);
    close(LOut[1]);
    return;
  }
  posix_spawn_file_actions_t LActions;
  posix_spawn_file_actions_init(&LActions);
  posix_spawn_file_actions_adddup2(&LActions, LOut[1], 1);
  posix_spawn_file_actions_adddup2(&LActions, LErr[1], 2);
  posix_spawn_file_actions_addopen(&LActions, 0, "/dev/null", O_RDONLY, 0);
  if (!ADir.empty()) posix_spawn_file_actions_addchdir_np(&LActions, ADir.c_str());
  // The program gets SIGINT as a terminal would send it, whatever the test
  // runner did with the signal.
  posix_spawnattr_t LAttr;
  posix_spawnattr_init(&LAttr);
  sigset_t LSignals;
  sigemptyset(&LSignals);
  posix_spawnattr_setsigmask(&LAttr, &LSignals);
  // The attribute already holds its own copy of the empty mask, so the set can be reused. An
  // ignored signal would stay ignored across exec, hence the explicit default for SIGINT.
  sigaddset(&LSignals, SIGINT);
  posix_spawnattr_setsigdefault(&LAttr, &LSignals);
  posix_spawnattr_setflags(&LAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> LArgv = AArgv, LEnv = Environment(AEnv);
  std::vector<char*> LArgs = Pointers(LArgv), LEnvp = Pointers(LEnv);
  const int LRc = posix_spawn(&FPid, LArgs[0], &LActions, &LAttr, LArgs.data(), LEnvp.data());
  posix_spawnattr_destroy(&LAttr);
  posix_spawn_file_actions_destroy(&LActions);
  // The parent must drop its write ends, or the pipes would never report their end and Wait would
  // run to its limit.
  close(LOut[1]);
  close(LErr[1]);
  FFd[sOut] = LOut[0];
  FFd[sErr] = LErr[0];
  if (LRc != 0) {
    // posix_spawn returns its error instead of setting errno and may leave the pid undefined, so
    // it is reset for Started().
    FPid = -1;
    FStartError = std::strerror(LRc);
  }
}

TChildProcess::~TChildProcess() {
  if (FPid > 0 && !FCollected) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  for (int F : FFd)
    if (F >= 0) close(F);
}

bool TChildProcess::ReadSome(std::chrono::milliseconds ATimeout) {
  pollfd LFds[2] = {{FFd[sOut], POLLIN, 0}, {FFd[sErr], POLLIN, 0}};
  if (LFds[0].fd < 0 && LFds[1].fd < 0) return false;
  // A timeout and an interrupted poll both count as "not ended yet"; the callers check their own
  // deadline.
  if (poll(LFds, 2, static_cast<int>(ATimeout.count())) <= 0) return true;
  char LBuf[65536];
  for (int I = 0; I < 2; ++I) {
    // A hang-up without data must be read too, as the read of 0 bytes is what closes the stream.
    if (LFds[I].fd < 0 || !(LFds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t N = read(LFds[I].fd, LBuf, sizeof LBuf);
    if (N > 0) {
      FText[I].append(LBuf, static_cast<size_t>(N));
    } else if (N == 0 || errno != EINTR) {
      close(FFd[I]);
      FFd[I] = -1;
    }
  }
  return true;
}

std::optional<std::string> TChildProcess::WaitForLine(TStream AStream,
                                                      const std::function<bool(const std::string&)>& APred,
                                                      std::chrono::milliseconds ALimit) {
  const TClock::time_point LDeadline = TClock::now() + ALimit;
  for (;;) {
    const std::string& LText = FText[AStream];
    size_t LEnd;
    // FScanned is where the first unfinished line begins. For "a\r\nb" this yields "a", then an
    // empty line, and "b" waits for its ending.
    while ((LEnd = LText.find_first_of("\r\n", FScanned[AStream])) != std::string::npos) {
      std::string LLine = LText.substr(FScanned[AStream], LEnd - FScanned[AStream]);
      FScanned[AStream] = LEnd + 1;
      if (APred(LLine)) return LLine;
    }
    // Checked after the scan, so lines that arrived before the stream ended are still found.
    if (FFd[AStream] < 0 || Left(LDeadline).count() == 0) return std::nullopt;
    ReadSome(std::min(Left(LDeadline), std::chrono::milliseconds(100)));
  }
}

void TChildProcess::Signal(int ASignal) {
  if (FPid > 0 && !FCollected) kill(FPid, ASignal);
}

int TChildProcess::Wait(std::chrono::milliseconds ALimit) {
  if (FPid <= 0) return -1;
  if (FCollected) return FExitCode;
  const TClock::time_point LDeadline = TClock::now() + ALimit;
  while (Left(LDeadline).count() > 0 && ReadSome(std::min(Left(LDeadline), std::chrono::milliseconds(100)))) {
  }
  int LStatus = 0;
  // A stream still open means that the loop above stopped on time, not at the end of the output.
  if (FFd[sOut] >= 0 || FFd[sErr] >= 0) {
    // Still writing after the time: it hangs.
    kill(FPid, SIGKILL);
    waitpid(FPid, &LStatus, 0);
    FCollected = true;
    return FExitCode = -1;
  }
  // The output ended: the program is ending.
  waitpid(FPid, &LStatus, 0);
  FCollected = true;
  FExitCode = WIFEXITED(LStatus) ? WEXITSTATUS(LStatus) : -1;
  return FExitCode;
}

}  // namespace wodex::test
