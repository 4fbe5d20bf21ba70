// The task object: start, stop, pause, termination and release of everything
// the task opened.
#include "transcoder/FFmpeg.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include "foundation/FFLoad.h"
#include "foundation/FFUtils.h"
#include "foundation/MemoryIO.h"
#include "runtime/MyUtils.h"
#include "transcoder/FFmpegQsv.h"

namespace wodex {

namespace {

uint32_t CurrentTid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Opening and closing codecs is thread-safe in FFmpeg; the lock only keeps the
// codec lists of all tasks consistent with each other. It guards FEncoderList
// and FDecoderList of every task and is taken with no other lock held.
std::mutex& CodecListLock() {
  static std::mutex LLock;
  return LLock;
}

void AssertLibrariesLoaded() {
  if (!FFLoader.Loaded(CEncoderLibraries))
    throw Exception("Assertion failed: encoder libraries not loaded (FFmpeg)");
}

}  // namespace

TCustomFFmpeg::TCustomFFmpeg() {
  AssertLibrariesLoaded();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  if (FOnDestroy) {
    try {
      FOnDestroy(this);
    } catch (...) {
    }
  }
  StopAndJoin();
  try {
    Finalize();
  } catch (...) {
  }
}

void TCustomFFmpeg::StopAndJoin() {
  Stop(true);
  for (std::thread* LThread : {&FConvertThread, &FTermThread}) {
    if (!LThread->joinable()) continue;
    if (LThread->get_id() == std::this_thread::get_id())
      LThread->detach();
    else
      LThread->join();
  }
}

void TCustomFFmpeg::Log(TLogLevel ALevel, const char* AFormat, ...) {
  if (!ZEDavavi()->WillLog(ALevel)) return;  // no text for a line nobody sees
  va_list LArgs;
  va_start(LArgs, AFormat);
  std::string LMsg = FormatV(AFormat, LArgs);
  va_end(LArgs);
  ZEDavavi()->Log(this, ALevel, LMsg);
}

std::string TCustomFFmpeg::SafeName(const char* AName) {
  if (!AName) return std::string();
  std::string LName(AName);
  const std::size_t LScheme = LName.find("://");
  if (LScheme == std::string::npos) return LName;
  const std::size_t LHostStart = LScheme + 3;
  std::size_t LHostEnd = LName.find_first_of("/?#", LHostStart);
  if (LHostEnd == std::string::npos) LHostEnd = LName.size();
  const std::size_t LAt = LName.rfind('@', LHostEnd - 1);
  if (LAt == std::string::npos || LAt < LHostStart) return LName;
  return LName.substr(0, LHostStart) + LName.substr(LAt + 1);
}

std::string TCustomFFmpeg::FatalMessage() const {
  std::lock_guard<std::mutex> LLock(FFatalLock);
  return FFatalMessage;
}

void TCustomFFmpeg::SetFatal(const std::string& AMessage) {
  {
    std::lock_guard<std::mutex> LLock(FFatalLock);
    FFatalMessage = AMessage;
  }
  FFatalException.store(true);
}

template <typename F>
void TCustomFFmpeg::Protected(F&& AStep) {
  try {
    AStep();
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llQuiet, std::string(E.what()));
    SetFatal(E.what());
  } catch (...) {
    ZEDavavi()->Log(this, llQuiet, std::string("Unknown exception"));
    SetFatal("Unknown exception");
  }
}

AVFormatContext* TCustomFFmpeg::Get_input_files(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(Finput_files.size())) return nullptr;
  return Finput_files[AIndex]->ctx.get();
}

AVFormatContext* TCustomFFmpeg::Get_output_files(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(Foutput_files.size())) return nullptr;
  return Foutput_files[AIndex]->ctx.get();
}

void TCustomFFmpeg::SetPostHooks(TPostHooks AValue) {
  std::lock_guard<std::mutex> LLock(FPostHooksLock);
  FPostHooks = AValue;
  FPostHooksChanged = true;
}

TPostHooks TCustomFFmpeg::PostHooks() {
  std::lock_guard<std::mutex> LLock(FPostHooksLock);
  return FPostHooks;
}

int TCustomFFmpeg::opt_VideoHookBitsPixel(void*, const char*, const char* arg) {
  const std::string LArg = arg ? arg : "";
  char* LEnd = nullptr;
  const long LValue = strtol(LArg.c_str(), &LEnd, 10);
  if (LArg.empty() || *LEnd != '\0') throw EConvertError(Format("'%s' is not a valid integer value", LArg.c_str()));
  if (LValue != 8 && LValue != 15 && LValue != 16 && LValue != 24 && LValue != 32)
    throw Exception(Format("Invalid BitsPixel %ld", LValue));
  SetVideoHookBitsPixel(static_cast<int32_t>(LValue));
  return 0;
}

// ---------------------------------------------------------------------------
// Running

void TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  if (FConverting.load() || FTerminated.load()) return;
  if (Foutput_files.empty()) {
    Finalize();
    throw FFmpegException("At least one output file must be specified");
  }
  FConverting.store(true);
  FBroken.store(false);
  FFinished.store(false);
  FTerminated.store(false);
  FSuspended.store(0);
  FPauseTime.store(0);
  FTotalPauseTime.store(0);
  FPriority = APriority;
  if (AUseThread) {
    // The thread resets FStopEvent itself; reset it here too so that a Stop(True)
    // right after the start waits for the run.
    FStopEvent.ResetEvent();
    std::thread LThread([this] { ConvertThreadProc(); });
    FConvertThread = std::move(LThread);
    return;
  }
  ConvertThreadProc();  // the same run, in the caller's thread
}

void TCustomFFmpeg::ConvertThreadProc() {
  FThreadID.store(CurrentTid());
  FStopEvent.ResetEvent();
  try {
    DoConvert();
  } catch (...) {
  }
  FStopEvent.SetEvent();
}

void TCustomFFmpeg::TerminateThreadProc() {
  try {
    DoTerminate();
  } catch (...) {
  }
  FTermEvent.SetEvent();
}

void TCustomFFmpeg::DoConvert() {
  FFinished.store(false);
  // From set-up to release this thread alone touches the filter graphs; the
  // owner's filter commands are handed to it.
  FFilterCommands.Enter();
  Protected([this] {
    if (!do_transcode_init()) throw Exception(FLastErrMsg);
    transcode();
  });
  Protected([this] { encoder_list_free(); });
  Protected([this] { decoder_list_close(); });
  Protected([this] { Finalize(); });
  FFilterCommands.Leave([this](TFilterCommand& C) { return ApplyFilterCommand(C); });
  Protected([this] { DoTerminate(); });
  if (av_log) av_log(nullptr, AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr));
}

void TCustomFFmpeg::DoTerminate() {
  FConverting.store(false);
  FTerminated.store(true);
  if (FOnTerminate) FOnTerminate(this);
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
  FBroken.store(true);
  FSuspender.SetEvent();
  if (!AWaitForStop || FSuspended.load() < 0) return;
  // The converting thread itself (an event handler run directly) cannot wait
  // for its own end.
  if (FThreadID.load() == CurrentTid() && FConverting.load()) return;
  for (;;) {
    if (FStopEvent.WaitFor(20) != TWaitResult::wrTimeout) return;
    if (IsMainThread()) {
      CheckSynchronize();
      MyProcessMessages();
    }
  }
}

void TCustomFFmpeg::Pause() {
  int32_t LRunning = 0;
  if (!FSuspended.compare_exchange_strong(LRunning, 1)) return;
  FPauseTime.store(av_gettime_relative());
  FSuspender.ResetEvent();
}

void TCustomFFmpeg::Resume() {
  int32_t LPaused = 1;
  if (!FSuspended.compare_exchange_strong(LPaused, 0)) return;
  FTotalPauseTime.fetch_add(av_gettime_relative() - FPauseTime.load());
  FSuspender.SetEvent();
}

void TCustomFFmpeg::StopAndDoTerminate(bool AWaitForStop) {
  if (FConverting.load()) {
    Stop(AWaitForStop);
    return;
  }
  if (FTerminated.load()) return;
  bool LExpected = false;
  if (!FTermThreadStarted.compare_exchange_strong(LExpected, true)) return;
  FTermEvent.ResetEvent();
  FTermThread = std::thread([this] { TerminateThreadProc(); });
  if (AWaitForStop) {
    if (FTermThread.get_id() != std::this_thread::get_id()) FTermEvent.WaitFor(INFINITE);
  }
}

// ---------------------------------------------------------------------------
// Codec lists

void TCustomFFmpeg::codec_list_add(std::vector<void*>& AList, void* AStream) {
  std::lock_guard<std::mutex> LLock(CodecListLock());
  AList.insert(AList.begin(), AStream);
}

void TCustomFFmpeg::codec_list_remove(std::vector<void*>& AList, void* AStream) {
  std::lock_guard<std::mutex> LLock(CodecListLock());
  for (auto LIt = AList.begin(); LIt != AList.end(); ++LIt) {
    if (*LIt == AStream) {
      AList.erase(LIt);
      return;
    }
  }
}

void TCustomFFmpeg::decoder_list_close() {
  std::lock_guard<std::mutex> LLock(CodecListLock());
  for (void* LItem : FDecoderList) {
    TInputStream* ist = static_cast<TInputStream*>(LItem);
    if (!ist->decoding_needed) continue;
    if (ist->hwaccel_uninit && ist->dec_ctx) ist->hwaccel_uninit(ist->dec_ctx.get());
    ist->dec_ctx.reset();
  }
  FDecoderList.clear();
}

void TCustomFFmpeg::encoder_list_free() {
  // A context's two-pass statistics go with the context.
  std::lock_guard<std::mutex> LLock(CodecListLock());
  FEncoderList.clear();
}

// ---------------------------------------------------------------------------
// Release

void TCustomFFmpeg::Finalize() {
  AssertLibrariesLoaded();
  if (FTranscodeInitialized && !FTranscodeCleanuped) transcode_cleanup();
  ffmpeg_cleanup();
}

void TCustomFFmpeg::ffmpeg_cleanup() {
  // A filter command of the owner may be working on a graph: wait for it.
  FFilterCommands.Enter();
  for (TFilterGraph* fg : Records(Ffiltergraphs)) fg->graph.reset();
  FFilterCommands.Leave([this](TFilterCommand& C) { return ApplyFilterCommand(C); });
  Fsubtitle_out.clear();
  Fsubtitle_out.shrink_to_fit();

  // The outputs are closed first (a further join group's file record holds
  // only views of the first one's context and options).
  for (TOutputFile* of : Records(Foutput_files)) of->Close();

  // The encoders close before the Quick Sync sessions; the rest of an output
  // stream's objects go with its record.
  for (TOutputStream* ost : Records(Foutput_streams))
    if (!ost->enc_ctx.Borrowed()) ost->enc_ctx.reset();

  for (TInputFile* f : Records(Finput_files)) f->ctx.reset();

  // The decoders close before the Quick Sync sessions; the rest of an input
  // stream's objects go with its record.
  for (TInputStream* ist : Records(Finput_streams)) {
    if (ist->dec_ctx && ist->hwaccel_uninit && ist->active_hwaccel_id != HWACCEL_NONE)
      ist->hwaccel_uninit(ist->dec_ctx.get());
    ist->dec_ctx.reset();
    ist->filters.clear();
  }
  // Quick Sync sessions close once no codec context uses them.
  for (TOutputStream* ost : Records(Foutput_streams)) qsv_transcode_uninit(ost);

  FDecodePkt.reset();
  FReadPkt.reset();
  FEncodePkt.reset();
  FBsfPkt.reset();
  FCopyPkt.reset();
  FSubPkt.reset();
  if (Fvstats_file && fclose(Fvstats_file.release()) != 0)
    Log(llError, "Error closing vstats file, loss of information possible");
  FreeRecords();
}

}  // namespace wodex
