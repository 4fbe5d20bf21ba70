/*
 * Wraps dlopen, dlsym and dlclose for binding libraries at run time, and adds helpers for command
 * lines, paths, text and timing. A handle from MyLoadLibrary goes to FixupStub or LoadVariable for
 * each symbol, and finally to MyFreeLibrary. A failed load is reported by a null handle and an
 * error number, whereas a missing required symbol raises an exception. Apart from the last tick
 * kept by CountTimeTickEx, the helpers hold no state between calls.
 */
#include "runtime/MyUtils.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <mutex>

namespace wodex {

namespace {

// Follows links and rejects directories, so a folder named like the library is not passed to
// dlopen.
bool FileExists(const std::string& AName) {
  struct stat LStat;
  return ::stat(AName.c_str(), &LStat) == 0 && !S_ISDIR(LStat.st_mode);
}

// dlerror() is per thread in glibc; read it right after the failing call.
std::string LastDlError() {
  const char* LText = ::dlerror();
  return LText ? LText : "unknown error";
}

}  // namespace

TLibHandle MyLoadLibrary(const TPathFileName& APath, const TPathFileName& AName, uint32_t& AError) {
  std::string LFull;
  if (!APath.empty()) {
    LFull = APath;
    if (LFull.back() != '/') LFull += '/';
    LFull += AName;
  }
  errno = 0;
  // The system search is used only when the folder lacks the file; a file that is there but fails
  // to load is not retried elsewhere. RTLD_NOW makes unresolved functions fail here rather than at
  // their first call, and RTLD_LOCAL keeps the symbols out of the lookups of other libraries.
  void* LHandle = (!LFull.empty() && FileExists(LFull)) ? ::dlopen(LFull.c_str(), RTLD_NOW | RTLD_LOCAL)
                                                          : ::dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlopen need not set errno, so ENOENT stands in for 0. On success AError keeps its old value.
  if (!LHandle) AError = errno ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(ENOENT);
  return LHandle;
}

void FixupStub(const TPathFileName& ALibName, TLibHandle AHandle, const char* AProcName, void*& AProc,
               bool AIgnoreError) {
  ::dlerror();
  // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the whole
  // process. AProc is overwritten even when the lookup fails, so no earlier pointer survives the
  // exception.
  AProc = AHandle ? ::dlsym(AHandle, AProcName) : nullptr;
  if (!AProc && !AIgnoreError)
    throw Exception(Format("Load function %s@%s error: %s", AProcName, ALibName.c_str(),
                           AHandle ? LastDlError().c_str() : "library not loaded"));
}

void LoadVariable(const TPathFileName& ALibName, TLibHandle AHandle, const char* AVarName, void** AVar,
                  bool AIgnoreError) {
  ::dlerror();
  *AVar = AHandle ? ::dlsym(AHandle, AVarName) : nullptr;
  // Here dlsym yields the address of the variable, not its value; the caller still has to
  // dereference it.
  if (!*AVar && !AIgnoreError)
    throw Exception(Format("Load variable %s@%s error: %s", AVarName, ALibName.c_str(),
                           AHandle ? LastDlError().c_str() : "library not loaded"));
}

// dlclose drops one reference, so true does not prove that the library was unmapped. A null handle
// gives false.
bool MyFreeLibrary(TLibHandle AHandle) { return AHandle && ::dlclose(AHandle) == 0; }

namespace {
// A writable array, because argv holds char* and a string literal is const.
char GEmptyArg[1] = "";

bool IsBlank(char C) { return C == ' ' || C == '\t'; }
}  // namespace

// The counting and the filling pass run the same code, and only the stores depend on argv and
// args, so the counts match what is written. For a "b c" the result is numargs 3 (two arguments
// and the final entry) and numchars 6 (2 + 4 bytes with their zeros).
void parse_cmdline(const char* cmdstart, char** argv, char* args, int32_t& numargs, int32_t& numchars) {
  const char* P = cmdstart ? cmdstart : "";
  bool LInQuote = false;
  numargs = 0;
  numchars = 0;
  for (;;) {
    while (IsBlank(*P)) ++P;
    if (!*P) break;
    if (argv) *argv++ = args;
    ++numargs;
    // Builds one argument, which may mix quoted and plain stretches. A bare pair of quotes still
    // yields an empty argument, since the slot was taken before this loop.
    for (;;) {
      bool LCopy = true;
      int32_t N = 0;
      while (*P == '\\') {
        ++P;
        ++N;
      }
      if (*P == '"') {
        // An even count leaves the quote as a delimiter, an odd one makes it literal. With three
        // backslashes and a quote, N becomes 1 and LCopy stays true: one backslash and the quote
        // are stored.
        if (N % 2 == 0) {
          if (LInQuote && P[1] == '"')
            ++P;  // a doubled quote inside quotes: one literal quote
          else {
            LCopy = false;
            LInQuote = !LInQuote;
          }
        }
        N /= 2;
      }
      for (; N > 0; --N) {
        if (args) *args++ = '\\';
        ++numchars;
      }
      // Tested after the backslashes are stored, so trailing ones are kept. An unclosed quote runs
      // to the end of the text.
      if (!*P || (!LInQuote && IsBlank(*P))) break;
      if (LCopy) {
        if (args) *args++ = *P;
        ++numchars;
      }
      ++P;
    }
    if (args) *args++ = '\0';
    ++numchars;
  }
  if (argv) *argv = GEmptyArg;
  ++numargs;
}

std::vector<std::string> parse_cmdline(const std::string& ACmdLine) {
  int32_t LNumArgs = 0, LNumChars = 0;
  parse_cmdline(ACmdLine.c_str(), nullptr, nullptr, LNumArgs, LNumChars);
  std::vector<char*> LArgv(static_cast<size_t>(LNumArgs));
  // The extra byte keeps the buffer non-empty when the command line is blank and numchars is 0.
  std::vector<char> LArgs(static_cast<size_t>(LNumChars) + 1);
  parse_cmdline(ACmdLine.c_str(), LArgv.data(), LArgs.data(), LNumArgs, LNumChars);
  // The strings are copied before LArgs goes away. numargs is at least 1, so end() - 1 is valid
  // even without arguments.
  return std::vector<std::string>(LArgv.begin(), LArgv.end() - 1);
}

int64_t GetFileSize(const TPathFileName& AFileName) {
  struct stat LStat;
  if (AFileName.empty() || ::stat(AFileName.c_str(), &LStat) != 0) return -1;
  return static_cast<int64_t>(LStat.st_size);
}

TPathFileName ExeName() {
  std::string LBuffer(4096, '\0');
  for (;;) {
    const ssize_t N = ::readlink("/proc/self/exe", LBuffer.data(), LBuffer.size());
    if (N < 0) return std::string();
    // readlink cuts a long path silently and adds no zero byte, so a completely filled buffer may
    // be truncated and is doubled for another try.
    if (static_cast<size_t>(N) < LBuffer.size()) {
      LBuffer.resize(static_cast<size_t>(N));
      return LBuffer;
    }
    LBuffer.resize(LBuffer.size() * 2);
  }
}

TPathFileName ExePath() {
  const std::string LName = ExeName();
  // For /usr/bin/app, rfind gives 8 and the first 9 characters are kept. If ExeName failed, npos +
  // 1 wraps to 0 and the result is empty.
  return LName.substr(0, LName.rfind('/') + 1);
}

TPathFileName ExeFile() {
  const std::string LName = ExeName();
  return LName.substr(LName.rfind('/') + 1);
}

std::string Fetch(std::string& AInput, const std::string& ADelim, bool ADelete) {
  // An empty delimiter counts as not found; find would match it at 0 and a loop over Fetch would
  // never advance.
  const size_t P = ADelim.empty() ? std::string::npos : AInput.find(ADelim);
  std::string LResult;
  if (P != std::string::npos) {
    LResult = AInput.substr(0, P);
    if (ADelete) AInput.erase(0, P + ADelim.size());
  } else {
    // With ADelete, "a" and "a," both return "a" and leave AInput empty, so the caller cannot tell
    // whether a delimiter ended the text.
    LResult = AInput;
    if (ADelete) AInput.clear();
  }
  return LResult;
}

std::string FileSizeToStr(int64_t ASize) {
  // The limits are exclusive: 1048576 bytes print as 1024.00 KB and 1024 as 1024 Byte. Negative
  // sizes end up in the Byte case.
  if (ASize > 1073741824) return Format("%.2f GB", static_cast<double>(ASize) / 1073741824.0);
  if (ASize > 1048576) return Format("%.2f MB", static_cast<double>(ASize) / 1048576.0);
  if (ASize <= 1024) return Format("%" PRId64 " Byte", ASize);
  return Format("%.2f KB", static_cast<double>(ASize) / 1024.0);
}

std::string CountTimeTickEx() {
  static std::atomic<int64_t> GLastTick{0};
  timespec LNow;
  ::clock_gettime(CLOCK_MONOTONIC, &LNow);
  const int64_t LTick = static_cast<int64_t>(LNow.tv_sec) * 1000000 + LNow.tv_nsec / 1000;
  // The exchange is atomic, so concurrent callers never share a start tick. All threads use the
  // same one, and the first call measures from the clock's own origin.
  const int64_t LLast = GLastTick.exchange(LTick);
  return Format("%" PRId64, LTick - LLast);
}

size_t MyStrLen(const char* AText) { return AText ? std::strlen(AText) : 0; }

int32_t MySAR(int32_t AValue, uint8_t AShift) {
  const unsigned S = AShift & 31u;
  // Division truncates where a shift would round down: -5 by 1 gives -2, not -3. The 64-bit
  // divisor is needed for a shift of 31.
  if (AValue < 0) return static_cast<int32_t>(static_cast<int64_t>(AValue) / (int64_t(1) << S));
  return AValue >> S;
}

}  // namespace wodex
