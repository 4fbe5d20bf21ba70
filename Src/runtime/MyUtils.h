#pragma once
// Process utilities: run-time loading and binding of libraries, the hand-over of
// work to the main thread and the message pump.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace wodex {

// Host file and folder names: UTF-8.
using TPathFileName = std::string;
// A loaded library (dlopen handle); nullptr means "not loaded".
using TLibHandle = void*;

// Loads AName from the folder APath when that folder holds it, otherwise by the
// system's search. Returns nullptr on failure and sets AError to errno.
TLibHandle MyLoadLibrary(const TPathFileName& APath, const TPathFileName& AName, uint32_t& AError);
// Binds the export AProcName into AProc; raises "Load function %s@%s error: %s"
// when it is missing, unless AIgnoreError.
void FixupStub(const TPathFileName& ALibName, TLibHandle AHandle, const char* AProcName, void*& AProc,
               bool AIgnoreError);
// Binds the address of the exported variable AVarName into *AVar.
void LoadVariable(const TPathFileName& ALibName, TLibHandle AHandle, const char* AVarName, void** AVar,
                  bool AIgnoreError);
bool MyFreeLibrary(TLibHandle AHandle);

// Runs AMethod in the main thread (see platform/MainThread.h).
inline void MySynchronize(const std::function<void()>& AMethod) { MainThreadCall(AMethod); }
// Runs the queued main-thread calls and the host's pump hook.
inline void MyProcessMessages() { PumpMainThread(); }

// Splits cmdstart into arguments by the C run-time's command-line rules: blanks
// (space, tab) separate arguments, double quotes group (and are dropped),
// 2n backslashes before a quote give n backslashes and a grouping quote, 2n+1
// give n backslashes and a literal quote, other backslashes stay as they are;
// inside quotes a doubled quote gives a literal quote. Never a shell.
// Call once with argv and args null to count, then with argv of numargs slots
// and args of numchars bytes. numargs counts a final empty entry (argv's last
// slot points to an empty text); numchars counts every byte with the zero bytes.
void parse_cmdline(const char* cmdstart, char** argv, char* args, int32_t& numargs, int32_t& numchars);
// The same, as a list of arguments (without the final empty entry).
std::vector<std::string> parse_cmdline(const std::string& ACmdLine);

// Size of a file in bytes (links followed); -1 when it does not exist.
int64_t GetFileSize(const TPathFileName& AFileName);
// The running program: full path, its folder with a trailing '/', its file name.
TPathFileName ExeName();
TPathFileName ExePath();
TPathFileName ExeFile();
// The text before the first ADelim in AInput (all of it when there is none);
// with ADelete AInput keeps what follows the delimiter (empty when none).
std::string Fetch(std::string& AInput, const std::string& ADelim, bool ADelete);
// "%d Byte", "%.2f KB", "%.2f MB" or "%.2f GB".
std::string FileSizeToStr(int64_t ASize);
// Microseconds since the previous call (monotonic clock), as decimal text.
std::string CountTimeTickEx();
// Bytes before the first zero byte; 0 for null.
size_t MyStrLen(const char* AText);
// Arithmetic shift right by AShift mod 32, rounding toward zero for negatives.
int32_t MySAR(int32_t AValue, uint8_t AShift);

}  // namespace wodex
