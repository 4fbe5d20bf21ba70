#pragma once
// The process-wide logger: the system's own messages (TZEDavavi::Log) and
// FFmpeg's log (through the callback installed into libavutil) become text
// lines "hh:nn:ss.zzz [tid]* [reporter] [Level] text", written to the log file
// and handed to OnLog by a delivery thread, or by the logging thread itself in
// synchronous mode.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/FFBaseComponent.h"

namespace wodex {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace };

// FFmpeg's level of ALogLevel (llQuiet -8, llPanic 0, ..., llTrace 56).
int LogLevelToInt(TLogLevel ALogLevel);
// The level of an FFmpeg level number (rounded toward zero to a multiple of 8).
TLogLevel IntToLogLevel(int AValue);
// "Quiet", "Panic", ... "Trace".
const char* LogLevelName(TLogLevel ALogLevel);

// OnLog(Sender, AThreadID, ALogLevel, ALogMsg): Sender is the object that logged
// (possibly nullptr) for the system's own lines and the logger for FFmpeg's.
using TLogEvent = std::function<void(TObject* Sender, int32_t AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

enum TLogType { ltAVLog, ltLogger };

// Flags (LogFlags), the same bits as FFmpeg's log flags.
constexpr int LOG_FLAG_SKIP_REPEATED = 1;  // fold repeats of FFmpeg lines
constexpr int LOG_FLAG_PRINT_LEVEL = 2;    // print the level name

class TZEDavavi;
// The logger in force; one is made on demand (by whichever thread asks first).
TZEDavavi* ZEDavavi();

// Collects the error lines (llPanic to llError) that FFmpeg and the system
// log in the calling thread while it lives, whatever the logger's level and
// settings, each without its reporter: the reason of a step that failed, for
// its error text. Scopes nest, and a line goes to each scope open in the
// thread. Lines that FFmpeg logs in threads of its own are not collected.
class TLogErrorLines {
 public:
  TLogErrorLines();
  ~TLogErrorLines();
  TLogErrorLines(const TLogErrorLines&) = delete;
  TLogErrorLines& operator=(const TLogErrorLines&) = delete;
  // The lines so far, joined by "; "; empty when there are none.
  std::string Text() const;
  // The first line so far.
  std::string First() const;

 private:
  friend struct TLogCore;
  friend class TZEDavavi;
  // Whether the thread collects lines of the level.
  static bool Collects(TLogLevel ALogLevel) { return ALogLevel >= llPanic && ALogLevel <= llError && Collecting(); }
  static bool Collecting();
  // Hands text logged at an error level to the thread's scopes; a line ends
  // at a line break, so FFmpeg's lines may come in pieces.
  static void Collect(const std::string& AText);
  std::vector<std::string> Lines() const;

  TLogErrorLines* FOuter;
  std::string FText;
};

class TZEDavavi : public TFFBaseComponent {
 public:
  // Replaces a logger made on demand by ZEDavavi(); raises when another logger
  // is in force.
  explicit TZEDavavi(TComponent* AOwner = nullptr);
  // Once it returns, OnLog of this logger is no longer running anywhere.
  ~TZEDavavi() override;
  std::string ClassName() const override { return "TZEDavavi"; }

  bool Active() const { return FActive.load(); }
  void SetActive(bool AValue);
  TLogLevel LogLevel() const { return FLogLevel.load(); }
  void SetLogLevel(TLogLevel AValue);
  // The log file name and log-to-file switch are shared by every logger.
  std::string LogFile() const;
  void SetLogFile(const std::string& AValue);
  bool LogToFile() const;
  void SetLogToFile(bool AValue);
  // OnLog runs through MySynchronize in the main thread while this is on.
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread.store(AValue); }
  // OnLog may be set from any thread; it is called without any of the logger's
  // locks held.
  TLogEvent OnLog() const;
  void SetOnLog(TLogEvent AValue);
  int LogFlags() const { return FLogFlags.load(); }
  void SetLogFlags(int AValue);
  // Process-wide: lines are delivered in the thread that logs them.
  bool Synchronous() const;
  void SetSynchronous(bool AValue);

  // Installs the FFmpeg log callback and passes the flags and level on to
  // libavutil (which must be bound).
  void InstallAVLogCallback();
  // Whether a line of the level would go anywhere now, a TLogErrorLines of
  // the thread included (so that costly texts are made only for lines that are
  // delivered).
  bool WillLog(TLogLevel ALogLevel) const {
    return (!FSkip.load() && ALogLevel <= FLogLevel.load()) || TLogErrorLines::Collects(ALogLevel);
  }
  void Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
  void Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...) __attribute__((format(printf, 4, 5)));
  // Sets LogLevel from a name ("quiet" ... "trace", any case) or a number;
  // raises EConvertError for anything else.
  void OptLogLevel(const std::string& AArg);
  // Empties the log file (deletes it when it is not open).
  void ClearLogFile();

 private:
  friend struct TLogCore;
  friend TZEDavavi* ZEDavavi();
  // The logger ZEDavavi() makes on demand (it holds the logger lock).
  struct TOnDemand {};
  explicit TZEDavavi(TOnDemand);
  // Becomes the logger in force; called with the logger lock held.
  void Register();
  // Called with the logger lock held.
  void UpdateSkip();

  bool FAutoCreated = false;
  std::atomic<bool> FSkip{true};
  std::atomic<bool> FActive{true};
  std::atomic<bool> FTriggerEventInMainThread{true};
  std::atomic<int> FLogFlags{3};
  std::atomic<TLogLevel> FLogLevel{llInfo};
  TLogEvent FOnLog;  // guarded by the logger lock (thread rules in FFLog.cpp)
};

}  // namespace wodex
