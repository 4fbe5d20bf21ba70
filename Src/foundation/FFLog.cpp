#include "foundation/FFLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MyUtils.h"

namespace wodex {

namespace {

constexpr size_t CQueueSize = 128;          // ring slots; one always stays free
constexpr size_t CMaxReporterInfo = 255;    // bytes of the reporter prefix
constexpr auto CHandlerWaitLimit = std::chrono::seconds(5);
constexpr auto CFinaliseWaitLimit = std::chrono::seconds(1);
const char* const CLevelNames[] = {"Quiet", "Panic", "Fatal", "Error", "Warning",
                                   "Info",  "Verbose", "Debug", "Trace"};

int32_t CurrentThreadID() {
  thread_local int32_t LTid = static_cast<int32_t>(syscall(SYS_gettid));
  return LTid;
}

// One queued line.
struct TLogItem {
  timespec LogTime{};            // when the line was started
  TLogType LogType = ltLogger;
  const void* Reporter = nullptr;  // the sender (ltLogger) or the FFmpeg context (ltAVLog)
  TObject* Sender = nullptr;       // ltLogger only
  int32_t ThreadID = 0;
  bool MainThread = false;
  TLogLevel LogLevel = llInfo;
  int32_t Repeats = 0;
  std::string Msg;           // UTF-8, line feeds inside
  std::string ReporterInfo;  // "[...] " prefix
};

// A handler assigned to OnLog. Deliveries hold a reference while they run it,
// so that replacing or clearing OnLog can wait until the old one has finished.
struct THandler {
  TLogEvent Proc;
  TZEDavavi* Logger;
};
thread_local const THandler* GRunningHandler = nullptr;

void AppendFormat(std::string& AText, const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& AText, const char* AFormat, ...) {
  va_list LArgs;
  va_start(LArgs, AFormat);
  AText += FormatV(AFormat, LArgs);
  va_end(LArgs);
}

// Formats AFormat with AArgs at the end of AText. glibc's vsnprintf returns the
// length it needed; the argument list is copied for every attempt.
void AppendFormatV(std::string& AText, const char* AFormat, va_list AArgs) {
  const size_t LOld = AText.size();
  size_t LRoom = std::max<size_t>(AText.capacity() - LOld, 256) + 1;
  for (int LAttempt = 0; LAttempt < 2; ++LAttempt) {
    AText.resize(LOld + LRoom);
    va_list LCopy;
    va_copy(LCopy, AArgs);
    const int LLen = std::vsnprintf(AText.data() + LOld, LRoom, AFormat, LCopy);
    va_end(LCopy);
    if (LLen < 0) {  // an encoding error: keep what was there
      AText.resize(LOld);
      return;
    }
    if (static_cast<size_t>(LLen) < LRoom) {
      AText.resize(LOld + static_cast<size_t>(LLen));
      return;
    }
    LRoom = static_cast<size_t>(LLen) + 1;
  }
  AText.resize(LOld);
}

// Every byte 1..7 and 14..31 becomes '?'.
void MaskControlBytes(std::string& AText, size_t AFrom) {
  for (size_t I = AFrom; I < AText.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if ((C >= 1 && C <= 7) || (C >= 14 && C <= 31)) AText[I] = '?';
  }
}

// Appends AText with every line break (LF, CR or CR LF) written as CR LF.
void AppendWithCRLF(std::string& ALine, const std::string& AText) {
  for (size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '\r' || C == '\n') {
      ALine += "\r\n";
      if (C == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n') ++I;
    } else {
      ALine += C;
    }
  }
}

void BuildReporterInfo(TLogItem& AItem) {
  AItem.ReporterInfo.clear();
  if (!AItem.Reporter) return;
  if (AItem.LogType == ltLogger) {
    const TObject* LSender = AItem.Sender;
    if (const TComponent* LFor = LSender->ReportsFor()) {
      AppendFormat(AItem.ReporterInfo, "[%s.%s] ", LFor->ClassName().c_str(), LFor->Name().c_str());
    } else if (const auto* LComponent = dynamic_cast<const TComponent*>(LSender)) {
      AppendFormat(AItem.ReporterInfo, "[%s.%s] ", LComponent->ClassName().c_str(), LComponent->Name().c_str());
    } else {
      AppendFormat(AItem.ReporterInfo, "[%s] ", LSender->ClassName().c_str());
    }
  } else {
    // An FFmpeg context: its first field points to its class record.
    void* LContext = const_cast<void*>(AItem.Reporter);
    const AVClass* LClass = *static_cast<const AVClass* const*>(LContext);
    if (!LClass) return;
    auto LItemName = [](const AVClass* AClass, void* AObject) -> const char* {
      const char* LName = AClass->item_name ? AClass->item_name(AObject) : nullptr;
      return LName ? LName : (AClass->class_name ? AClass->class_name : "");
    };
    if (LClass->parent_log_context_offset) {
      void* LParent =
          *reinterpret_cast<void**>(static_cast<uint8_t*>(LContext) + LClass->parent_log_context_offset);
      if (LParent && *static_cast<const AVClass* const*>(LParent)) {
        const AVClass* LParentClass = *static_cast<const AVClass* const*>(LParent);
        AppendFormat(AItem.ReporterInfo, "[%s @ %p] ", LItemName(LParentClass, LParent), LParent);
      }
    }
    AppendFormat(AItem.ReporterInfo, "[%s @ %p] ", LItemName(LClass, LContext), LContext);
  }
  if (AItem.ReporterInfo.size() > CMaxReporterInfo) AItem.ReporterInfo.resize(CMaxReporterInfo);
}

void InitLogItem(TLogItem& AItem, TLogType ALogType, const void* AReporter, TObject* ASender,
                 TLogLevel ALogLevel) {
  clock_gettime(CLOCK_REALTIME, &AItem.LogTime);
  AItem.LogType = ALogType;
  AItem.Reporter = AReporter;
  AItem.Sender = ASender;
  AItem.ThreadID = CurrentThreadID();
  AItem.MainThread = IsMainThread();
  AItem.LogLevel = ALogLevel;
  AItem.Repeats = 0;
  AItem.Msg.clear();
  BuildReporterInfo(AItem);
}

void ReportOnStderr(const std::string& AText) {
  std::string LLine = "Information: " + AText + "\n";
  // stderr is only a last resort here: a failed write has nowhere to go.
  (void)!::write(STDERR_FILENO, LLine.data(), LLine.size());
}

}  // namespace

// Process-wide state of the logger. Made on first use and never destroyed, so
// that late log calls (other modules' clean-up) find it intact.
//
// Thread rules. Four locks, each guarding the fields listed under it:
// - LoggerLock: Current, Handler and every logger's FOnLog; the settings a
//   logger passes on to FFmpeg (level, flags, callback) change under it.
// - CallbackLock: Pending, LastLogItem, HasLastLogItem.
// - QueueLock: Ring, Header, Tailer, Dropped and the delivery thread's state.
// - FileLock: FileName, ToFile, Fd, FileErrorReported.
// A thread holds at most two at a time, and only in one of two orders:
// LoggerLock then FileLock, or CallbackLock then QueueLock. None is held while
// a line is delivered (log file write aside, under FileLock alone), while OnLog
// runs or waits in MySynchronize, or while an old OnLog handler is destroyed;
// no lock is taken twice by one thread. The atomics (Threshold, Flags,
// Synchronous, Finalised, each logger's FSkip, FActive, FLogLevel, FLogFlags,
// FTriggerEventInMainThread) are read without a lock.
struct TLogCore {
  std::mutex LoggerLock;
  TZEDavavi* Current = nullptr;
  std::shared_ptr<THandler> Handler;  // of the current logger

  // FFmpeg lines in progress and repeat folding.
  std::mutex CallbackLock;
  std::vector<TLogItem> Pending;  // each thread's unfinished FFmpeg line
  TLogItem LastLogItem;
  bool HasLastLogItem = false;

  // The output queue and its delivery thread.
  std::mutex QueueLock;
  std::condition_variable QueueCond;
  std::array<TLogItem, CQueueSize> Ring;
  size_t Header = 0, Tailer = 0;
  int32_t Dropped = 0;
  bool ThreadStarted = false;
  bool Terminate = false;
  bool ThreadDone = false;
  std::thread Thread;

  // The log file (one stream for every logger).
  std::mutex FileLock;
  std::string FileName;
  bool ToFile = false;
  int Fd = -1;
  bool FileErrorReported = false;

  std::atomic<int> Threshold{32};  // FFmpeg level threshold
  std::atomic<int> Flags{3};
  std::atomic<bool> Synchronous{false};
  std::atomic<bool> Finalised{false};

  // Queues AItem for the delivery thread; false when the caller must deliver
  // it itself (synchronous mode), after releasing its own locks.
  bool Push(TLogItem& AItem) {
    if (Synchronous.load() || Finalised.load()) return false;
    {
      std::lock_guard<std::mutex> LLock(QueueLock);
      if (!ThreadStarted) {
        ThreadStarted = true;
        Thread = std::thread([this] { Execute(); });
      }
      if ((Tailer + 1) % CQueueSize == Header) {  // full: drop the oldest
        Ring[Header].Msg.clear();
        Header = (Header + 1) % CQueueSize;
        ++Dropped;
      }
      std::swap(Ring[Tailer], AItem);
      Tailer = (Tailer + 1) % CQueueSize;
    }
    QueueCond.notify_one();
    return true;
  }

  void Execute() {
    TLogItem LItem;
    for (;;) {
      int32_t LDropped = 0;
      bool LHave = false;
      {
        std::unique_lock<std::mutex> LLock(QueueLock);
        QueueCond.wait(LLock, [this] { return Terminate || Header != Tailer || Dropped > 0; });
        if (Terminate) break;
        LDropped = std::exchange(Dropped, 0);
        if (Header != Tailer) {
          std::swap(LItem, Ring[Header]);
          Header = (Header + 1) % CQueueSize;
          LHave = true;
        }
      }
      if (LDropped > 0) {
        TLogItem LNote;
        InitLogItem(LNote, ltLogger, nullptr, nullptr, llWarning);
        LNote.Msg = Format("%d log lines were dropped: the log queue was full", LDropped);
        Deliver(LNote);
      }
      if (LHave) Deliver(LItem);
    }
    std::lock_guard<std::mutex> LLock(QueueLock);
    ThreadDone = true;
    QueueCond.notify_all();
  }

  std::string FormatLine(const TLogItem& AItem) {
    std::string LLine;
    LLine.reserve(32 + AItem.ReporterInfo.size() + AItem.Msg.size());
    tm LTm{};
    localtime_r(&AItem.LogTime.tv_sec, &LTm);
    AppendFormat(LLine, "%02d:%02d:%02d.%03d ", LTm.tm_hour, LTm.tm_min, LTm.tm_sec,
                 static_cast<int>(AItem.LogTime.tv_nsec / 1000000));
    AppendFormat(LLine, AItem.MainThread ? "[%.8x]* " : "[%.8x] ", static_cast<unsigned>(AItem.ThreadID));
    LLine += AItem.ReporterInfo;
    if (Flags.load() & LOG_FLAG_PRINT_LEVEL) {
      LLine += '[';
      LLine += LogLevelName(AItem.LogLevel);
      LLine += "] ";
    }
    AppendWithCRLF(LLine, AItem.Msg);
    if (AItem.Repeats > 1) AppendFormat(LLine, " (repeated %d times)", AItem.Repeats);
    return LLine;
  }

  // Formats AItem and hands it out; called with none of the logger's locks held.
  void Deliver(TLogItem& AItem) noexcept {
    try {
      const std::string LLine = FormatLine(AItem);
      WriteLogFile(LLine);
      DoLog(AItem, LLine);
    } catch (const std::exception& E) {
      ReportOnStderr(E.what());
    } catch (...) {
      ReportOnStderr("unknown error while delivering a log line");
    }
  }

  void WriteLogFile(const std::string& ALine) {
    std::lock_guard<std::mutex> LLock(FileLock);
    if (!ToFile || FileName.empty()) return;
    if (Fd < 0) {
      Fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (Fd < 0) {
        FileFailed("open");
        return;
      }
    }
    std::string LOut;
    LOut.reserve(ALine.size() + 2);
    LOut += ALine;
    LOut += "\r\n";
    size_t LDone = 0;
    while (LDone < LOut.size()) {
      const ssize_t N = ::write(Fd, LOut.data() + LDone, LOut.size() - LDone);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        FileFailed("write");
        return;
      }
      LDone += static_cast<size_t>(N);
    }
  }

  // A log file that cannot be written is reported once until its settings change.
  void FileFailed(const char* AWhat) {
    const int LError = errno;
    if (FileErrorReported) return;
    FileErrorReported = true;
    ReportOnStderr(Format("Cannot %s log file %s: %s", AWhat, FileName.c_str(), std::strerror(LError)));
  }

  // Changes one setting of the log file; the file opens anew at the next line.
  template <typename T>
  bool ChangeFileSetting(T TLogCore::*AField, const T& AValue) {
    {
      std::lock_guard<std::mutex> LLock(FileLock);
      if (this->*AField == AValue) return false;
      this->*AField = AValue;
    }
    CloseLogFile();
    return true;
  }

  void CloseLogFile() {
    std::lock_guard<std::mutex> LLock(FileLock);
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    FileErrorReported = false;
  }

  void DoLog(const TLogItem& AItem, const std::string& ALine) {
    std::shared_ptr<THandler> LHandler;
    bool LTrigger;
    {
      std::lock_guard<std::mutex> LLock(LoggerLock);
      if (!Handler || !Current) return;
      LHandler = Handler;
      LTrigger = Current->FTriggerEventInMainThread.load();
    }
    TObject* LSender = AItem.LogType == ltLogger ? AItem.Sender : LHandler->Logger;
    auto LCall = [&] {
      {
        // Skip a handler that was replaced while this call waited for the main thread.
        std::lock_guard<std::mutex> LLock(LoggerLock);
        if (Handler != LHandler) return;
      }
      const THandler* LOuter = std::exchange(GRunningHandler, LHandler.get());
      try {
        LHandler->Proc(LSender, AItem.ThreadID, AItem.LogLevel, ALine);
      } catch (...) {
        GRunningHandler = LOuter;
        throw;
      }
      GRunningHandler = LOuter;
    };
    if (LTrigger)
      MySynchronize(LCall);
    else
      LCall();
  }

  // Waits until no delivery runs the handler AOld any more (pumping the
  // main-thread queue when called there).
  static void WaitHandlerDone(std::shared_ptr<THandler>&& AOld) {
    if (!AOld) return;
    const long LOwn = GRunningHandler == AOld.get() ? 1 : 0;
    std::weak_ptr<THandler> LWeak = AOld;
    AOld.reset();
    WaitInMainThread([&] { return LWeak.use_count() <= LOwn; }, std::chrono::milliseconds(2),
                     CHandlerWaitLimit);
  }

  // End of the process: stop the delivery thread (it may be waiting for a main
  // thread that no longer pumps: then it is left behind).
  void Finalise() {
    Finalised.store(true);
    bool LStopped = true;
    {
      std::unique_lock<std::mutex> LLock(QueueLock);
      if (ThreadStarted) {
        Terminate = true;
        QueueCond.notify_all();
        LStopped = QueueCond.wait_for(LLock, CFinaliseWaitLimit, [this] { return ThreadDone; });
      }
    }
    if (Thread.joinable()) {
      if (LStopped)
        Thread.join();
      else
        Thread.detach();
    }
    TZEDavavi* LAuto = nullptr;
    {
      std::lock_guard<std::mutex> LLock(LoggerLock);
      if (LStopped && Current && Current->FAutoCreated) LAuto = Current;
    }
    delete LAuto;
    CloseLogFile();
  }

  bool TakePending(int32_t AThreadID, TLogItem& AItem) {
    for (auto It = Pending.begin(); It != Pending.end(); ++It) {
      if (It->ThreadID == AThreadID) {
        AItem = std::move(*It);
        Pending.erase(It);
        return true;
      }
    }
    return false;
  }

  void PutPending(TLogItem&& AItem) {
    if (Pending.size() >= CQueueSize - 1) Pending.erase(Pending.begin());
    Pending.push_back(std::move(AItem));
  }

  void AVLog(void* AContext, int ALevel, const char* AFormat, va_list AArgs);
  // FFmpeg's text of an error level, for the thread's TLogErrorLines.
  static void CollectAVText(int ALevel, const char* AFormat, va_list AArgs);
};

namespace {

TLogCore& Core() {
  static TLogCore* LCore = new TLogCore();
  return *LCore;
}

struct TLogFinaliser {
  TLogFinaliser() { Core(); }
  ~TLogFinaliser() { Core().Finalise(); }
} GLogFinaliser;

bool IsEmptyTextArgument(const char* AFormat, va_list AArgs) {
  if (std::strcmp(AFormat, "%s") != 0) return false;
  va_list LCopy;
  va_copy(LCopy, AArgs);
  const char* LText = va_arg(LCopy, const char*);
  va_end(LCopy);
  return !LText || !*LText;
}

extern "C" void AVLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
  // No exception may leave into libavutil.
  try {
    if (!AFormat) return;
    TLogCore::CollectAVText(ALevel, AFormat, AArgs);
    if (ALevel > Core().Threshold.load()) return;
    Core().AVLog(AContext, ALevel, AFormat, AArgs);
  } catch (...) {
  }
}

}  // namespace

void TLogCore::CollectAVText(int ALevel, const char* AFormat, va_list AArgs) {
  if (!TLogErrorLines::Collects(IntToLogLevel(ALevel)) || IsEmptyTextArgument(AFormat, AArgs)) return;
  std::string LText;
  AppendFormatV(LText, AFormat, AArgs);
  TLogErrorLines::Collect(LText);
}

void TLogCore::AVLog(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
  if (Finalised.load()) return;
  if (ZEDavavi()->FSkip.load()) return;
  TLogItem LOut[2];
  int LCount = 0;
  {
    std::lock_guard<std::mutex> LLock(CallbackLock);
    const int32_t LThreadID = CurrentThreadID();
    TLogItem LEntry;
    if (!TakePending(LThreadID, LEntry)) InitLogItem(LEntry, ltAVLog, AContext, nullptr, IntToLogLevel(ALevel));
    if (!IsEmptyTextArgument(AFormat, AArgs)) {
      const size_t LFrom = LEntry.Msg.size();
      AppendFormatV(LEntry.Msg, AFormat, AArgs);
      MaskControlBytes(LEntry.Msg, LFrom);
    }
    const size_t LBreak = LEntry.Msg.rfind('\n');
    if (LBreak == std::string::npos) {
      PutPending(std::move(LEntry));
      return;
    }
    if (LBreak + 1 < LEntry.Msg.size()) {
      TLogItem LRest;
      InitLogItem(LRest, ltAVLog, AContext, nullptr, IntToLogLevel(ALevel));
      LRest.Msg.assign(LEntry.Msg, LBreak + 1, std::string::npos);
      PutPending(std::move(LRest));
    }
    LEntry.Msg.resize(LBreak);

    const bool LFold = (Flags.load() & LOG_FLAG_SKIP_REPEATED) != 0;
    if (LFold && HasLastLogItem && LEntry.ThreadID == LastLogItem.ThreadID &&
        LEntry.Reporter == LastLogItem.Reporter && LEntry.Msg == LastLogItem.Msg) {
      ++LastLogItem.Repeats;
      clock_gettime(CLOCK_REALTIME, &LastLogItem.LogTime);
      return;
    }
    if (HasLastLogItem && LastLogItem.Repeats > 0) {
      LOut[LCount++] = LastLogItem;
      HasLastLogItem = false;
    }
    if (LFold) {
      LastLogItem = LEntry;
      HasLastLogItem = true;
    }
    LOut[LCount++] = std::move(LEntry);
    // Queued in order; lines left to the caller are delivered after the lock.
    int LKeep = 0;
    for (int I = 0; I < LCount; ++I)
      if (!Push(LOut[I])) std::swap(LOut[LKeep++], LOut[I]);
    LCount = LKeep;
  }
  for (int I = 0; I < LCount; ++I) Deliver(LOut[I]);
}

int LogLevelToInt(TLogLevel ALogLevel) { return 8 * static_cast<int>(ALogLevel) - 8; }

TLogLevel IntToLogLevel(int AValue) {
  const int A = AValue / 8;  // rounds toward zero
  if (A < -1) return llQuiet;
  if (A < 7) return static_cast<TLogLevel>(A + 1);
  return llTrace;
}

const char* LogLevelName(TLogLevel ALogLevel) {
  const int I = static_cast<int>(ALogLevel);
  return I >= 0 && I <= static_cast<int>(llTrace) ? CLevelNames[I] : "";
}

TZEDavavi::TZEDavavi(TComponent* AOwner) : TFFBaseComponent(AOwner) {
  TLogCore& LCore = Core();
  for (;;) {
    TZEDavavi* LAuto = nullptr;
    {
      std::lock_guard<std::mutex> LLock(LCore.LoggerLock);
      if (LCore.Current && LCore.Current->FAutoCreated) {
        LAuto = LCore.Current;
      } else {
        if (LCore.Current) throw Exception("Allow creating only one instance of TZEDavavi.");
        Register();
        return;
      }
    }
    // The logger made on demand gives way (outside the lock: its end waits for
    // deliveries that may need the lock).
    delete LAuto;
  }
}

TZEDavavi::TZEDavavi(TOnDemand) : TFFBaseComponent(nullptr), FAutoCreated(true) {}

void TZEDavavi::Register() {
  TLogCore& LCore = Core();
  FLogFlags.store(LCore.Flags.load());
  FLogLevel.store(IntToLogLevel(LCore.Threshold.load()));
  LCore.Current = this;
  UpdateSkip();
}

TZEDavavi::~TZEDavavi() {
  TLogCore& LCore = Core();
  std::shared_ptr<THandler> LOld;
  TLogEvent LOldProc;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> LLock(LCore.LoggerLock);
    LOldProc = std::exchange(FOnLog, nullptr);
    FSkip.store(true);
    if (LCore.Current == this) {
      LCore.Current = nullptr;
      LOld = std::move(LCore.Handler);
    }
  }
  TLogCore::WaitHandlerDone(std::move(LOld));
  LCore.CloseLogFile();
}

void TZEDavavi::UpdateSkip() {
  TLogCore& LCore = Core();
  bool LFile;
  {
    std::lock_guard<std::mutex> LLock(LCore.FileLock);
    LFile = LCore.ToFile && !LCore.FileName.empty();
  }
  FSkip.store(!(FActive.load() && (FOnLog || LFile)));
}

void TZEDavavi::SetActive(bool AValue) {
  std::lock_guard<std::mutex> LLock(Core().LoggerLock);
  FActive.store(AValue);
  UpdateSkip();
}

void TZEDavavi::SetLogLevel(TLogLevel AValue) {
  std::lock_guard<std::mutex> LLock(Core().LoggerLock);
  if (FLogLevel.load() == AValue) return;
  FLogLevel.store(AValue);
  if (av_log_set_level) {
    Core().Threshold.store(LogLevelToInt(AValue));
    av_log_set_level(LogLevelToInt(AValue));
  }
}

std::string TZEDavavi::LogFile() const {
  std::lock_guard<std::mutex> LLock(Core().FileLock);
  return Core().FileName;
}

void TZEDavavi::SetLogFile(const std::string& AValue) {
  std::lock_guard<std::mutex> LLock(Core().LoggerLock);
  if (Core().ChangeFileSetting(&TLogCore::FileName, AValue)) UpdateSkip();
}

bool TZEDavavi::LogToFile() const {
  std::lock_guard<std::mutex> LLock(Core().FileLock);
  return Core().ToFile;
}

void TZEDavavi::SetLogToFile(bool AValue) {
  std::lock_guard<std::mutex> LLock(Core().LoggerLock);
  if (Core().ChangeFileSetting(&TLogCore::ToFile, AValue)) UpdateSkip();
}

TLogEvent TZEDavavi::OnLog() const {
  std::lock_guard<std::mutex> LLock(Core().LoggerLock);
  return FOnLog;
}

void TZEDavavi::SetOnLog(TLogEvent AValue) {
  TLogCore& LCore = Core();
  std::shared_ptr<THandler> LOld;
  TLogEvent LOldProc;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> LLock(LCore.LoggerLock);
    LOldProc = std::exchange(FOnLog, std::move(AValue));
    UpdateSkip();
    if (LCore.Current == this) {
      LOld = std::move(LCore.Handler);
      if (FOnLog) LCore.Handler = std::make_shared<THandler>(THandler{FOnLog, this});
    }
  }
  // Once the setter returns, the old handler is no longer running.
  TLogCore::WaitHandlerDone(std::move(LOld));
}

void TZEDavavi::SetLogFlags(int AValue) {
  std::lock_guard<std::mutex> LLock(Core().LoggerLock);
  if (FLogFlags.load() == AValue) return;
  FLogFlags.store(AValue);
  Core().Flags.store(AValue);
  if (av_log_set_flags) av_log_set_flags(AValue);
}

bool TZEDavavi::Synchronous() const { return Core().Synchronous.load(); }

void TZEDavavi::SetSynchronous(bool AValue) { Core().Synchronous.store(AValue); }

void TZEDavavi::InstallAVLogCallback() {
  if (!av_log_set_callback || !av_log_set_level)
    throw Exception("Assertion failed: av_log_set_callback and av_log_set_level must be bound");
  std::lock_guard<std::mutex> LLock(Core().LoggerLock);
  av_log_set_callback(AVLogCallback);
  Core().Flags.store(FLogFlags.load());
  if (av_log_set_flags) av_log_set_flags(FLogFlags.load());
  Core().Threshold.store(LogLevelToInt(FLogLevel.load()));
  av_log_set_level(LogLevelToInt(FLogLevel.load()));
}

void TZEDavavi::Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
  if (TLogErrorLines::Collects(ALogLevel)) TLogErrorLines::Collect(ALogMsg + "\n");
  if (FSkip.load() || ALogLevel > FLogLevel.load()) return;
  TLogItem LItem;
  InitLogItem(LItem, ltLogger, Sender, Sender, ALogLevel);
  LItem.Msg = ALogMsg;
  TLogCore& LCore = Core();
  if (!LCore.Push(LItem)) LCore.Deliver(LItem);
}

void TZEDavavi::Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
  if (!WillLog(ALogLevel)) return;
  va_list LArgs;
  va_start(LArgs, AFormat);
  std::string LText = FormatV(AFormat, LArgs);
  va_end(LArgs);
  Log(Sender, ALogLevel, LText);
}

void TZEDavavi::OptLogLevel(const std::string& AArg) {
  static const struct {
    const char* Name;
    int Level;
  } CNames[] = {{"quiet", -8},   {"panic", 0},    {"fatal", 8},  {"error", 16},  {"warning", 24},
                {"info", 32},    {"verbose", 40}, {"debug", 48}, {"trace", 56}};
  for (const auto& N : CNames) {
    if (strcasecmp(N.Name, AArg.c_str()) == 0) {
      SetLogLevel(IntToLogLevel(N.Level));
      return;
    }
  }
  int LValue = 0;
  const char* LFirst = AArg.data();
  const char* LLast = AArg.data() + AArg.size();
  if (LFirst != LLast && *LFirst == '+') ++LFirst;
  auto [LEnd, LError] = std::from_chars(LFirst, LLast, LValue);
  if (AArg.empty() || LError != std::errc() || LEnd != LLast)
    throw EConvertError(Format("'%s' is not a valid integer value", AArg.c_str()));
  SetLogLevel(IntToLogLevel(LValue));
}

void TZEDavavi::ClearLogFile() {
  TLogCore& LCore = Core();
  std::lock_guard<std::mutex> LLock(LCore.LoggerLock);
  std::lock_guard<std::mutex> LFileLock(LCore.FileLock);
  if (LCore.Fd >= 0) {
    if (::ftruncate(LCore.Fd, 0) != 0) ReportOnStderr("Cannot empty log file " + LCore.FileName);
  } else if (!LCore.FileName.empty()) {
    ::unlink(LCore.FileName.c_str());
  }
}

namespace {

thread_local TLogErrorLines* GErrorLines = nullptr;  // the thread's innermost scope
constexpr size_t CMaxErrorText = 4096;               // bytes of a scope's text at most

// The bytes of AText up to at most AMax, not splitting a UTF-8 character.
size_t Utf8Prefix(const std::string& AText, size_t AMax) {
  if (AText.size() <= AMax) return AText.size();
  size_t LCount = AMax;
  while (LCount > 0 && (static_cast<unsigned char>(AText[LCount]) & 0xC0) == 0x80) --LCount;
  return LCount;
}

}  // namespace

TLogErrorLines::TLogErrorLines() : FOuter(std::exchange(GErrorLines, this)) {}

TLogErrorLines::~TLogErrorLines() { GErrorLines = FOuter; }

bool TLogErrorLines::Collecting() { return GErrorLines != nullptr; }

void TLogErrorLines::Collect(const std::string& AText) {
  for (TLogErrorLines* L = GErrorLines; L; L = L->FOuter)
    if (L->FText.size() < CMaxErrorText) L->FText.append(AText, 0, Utf8Prefix(AText, CMaxErrorText - L->FText.size()));
}

std::vector<std::string> TLogErrorLines::Lines() const {
  std::vector<std::string> LLines;
  size_t LStart = 0;
  while (LStart < FText.size()) {
    size_t LEnd = FText.find_first_of("\r\n", LStart);
    if (LEnd == std::string::npos) LEnd = FText.size();
    const size_t LFirst = FText.find_first_not_of(" \t", LStart);
    const size_t LLast = FText.find_last_not_of(" \t", LEnd - 1);
    if (LFirst < LEnd && LLast != std::string::npos && LLast >= LFirst)
      LLines.push_back(FText.substr(LFirst, LLast - LFirst + 1));
    LStart = LEnd + 1;
  }
  return LLines;
}

std::string TLogErrorLines::Text() const {
  std::string LText;
  for (const std::string& L : Lines()) LText += (LText.empty() ? "" : "; ") + L;
  LText.resize(Utf8Prefix(LText, CMaxErrorText));
  return LText;
}

std::string TLogErrorLines::First() const {
  const std::vector<std::string> LLines = Lines();
  return LLines.empty() ? std::string() : LLines.front();
}

TZEDavavi* ZEDavavi() {
  TLogCore& LCore = Core();
  std::lock_guard<std::mutex> LLock(LCore.LoggerLock);
  if (!LCore.Current) {
    auto* LLogger = new TZEDavavi(TZEDavavi::TOnDemand{});
    LLogger->Register();
  }
  return LCore.Current;
}

}  // namespace wodex
