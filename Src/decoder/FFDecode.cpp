// TCustomDecoder: libraries, default options, opening, borrowing and closing.
#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"

#include <cstdarg>
#include <filesystem>

#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"
#include "foundation/MemoryIO.h"
#include "foundation/FormatRegistry.h"

namespace wodex {

TCustomDecoder::TCustomDecoder(TComponent* AOwner) : TFFBaseComponent(AOwner), FOptions(new TFFOptions()) {
  // With the libraries already loaded, default options given before the first
  // open must survive it.
  if (AVLibLoaded()) FOptions->init_opts();
  RefreshStreamsInfo();
}

TCustomDecoder::~TCustomDecoder() {
  // CloseFile is virtual: a descendant's destructor closes its own state first.
  TCustomDecoder::CloseFile();
}

bool TCustomDecoder::AVLibLoaded() { return FFLoader.Loaded(CDecoderLibraries); }

bool TCustomDecoder::LoadAVLib(const TPathFileName& APath) {
  FFLoader.SetLibraryPath(APath);
  if (FFLoader.Load(CDecoderLibraries)) {
    FOptions->init_opts();
    return true;
  }
  // The loader's message becomes LastErrMsg, but unlike DoErrLog this neither raises ErrorCount
  // nor writes to the log.
  std::lock_guard<std::mutex> LLock(FErrLock);
  FLastErrMsg = FFLoader.LastErrMsg();
  return false;
}

void TCustomDecoder::UnloadAVLib() { FFLoader.Unload(CDecoderLibraries); }

void TCustomDecoder::CheckLibAV() { FFLoader.CheckLibAV(CDecoderLibraries); }

std::string TCustomDecoder::LastErrMsg() const {
  std::lock_guard<std::mutex> LLock(FErrLock);
  return FLastErrMsg;
}

// There is no check here: a file must be open and AIndex must lie from 0 to its stream count less
// one.
AVStream* TCustomDecoder::Stream(int32_t AIndex) const { return FFileHandle->streams[AIndex]; }

// Restarts the timeout that DecoderInterrupt measures, on the same microsecond clock.
void TCustomDecoder::Touch() { FLastRead.store(av_gettime_relative()); }

uint64_t TCustomDecoder::ErrorCount() const {
  std::lock_guard<std::mutex> LLock(FErrLock);
  return FErrCount;
}

void TCustomDecoder::DoErrLog(int ALevel, const std::string& AMsg) {
  {
    // The lock ends before the logging call because the mutex is not recursive: a log handler that
    // asks for LastErrMsg or ErrorCount in this thread would otherwise deadlock.
    std::lock_guard<std::mutex> LLock(FErrLock);
    FLastErrMsg = AMsg;
    ++FErrCount;
  }
  ZEDavavi()->Log(this, IntToLogLevel(ALevel), AMsg);
}

void TCustomDecoder::DoErrLog(int ALevel, const char* AFormat, ...) {
  va_list LArgs;
  va_start(LArgs, AFormat);
  const std::string LMsg = FormatV(AFormat, LArgs);
  va_end(LArgs);
  DoErrLog(ALevel, LMsg);
}

bool TCustomDecoder::opt_default(const std::string& opt, const std::string& arg) {
  if (!AVLibLoaded()) {
    DoErrLog(AV_LOG_ERROR, "FFmpeg libraries not loaded.");
    return false;
  }
  return FOptions->opt_default(opt, arg) == 0;
}

bool TCustomDecoder::DefaultOptions(const std::string& AOptions) {
  if (AOptions.empty()) return true;
  ZEDavavi()->Log(this, llInfo, "ParseOptions: " + AOptions);
  return ForEachDefaultOption(
      AOptions, [this](const std::string& AName, const std::string& AValue) { return opt_default(AName, AValue); },
      [this](const std::string&) {
        if (AVLibLoaded()) av_log(nullptr, AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
      });
}

// FFmpeg polls this during blocking input, and a nonzero answer aborts the operation. No exception
// may unwind through its C frames, so one that is caught counts as a stop.
int TCustomDecoder::DecoderInterrupt(void* AOpaque) noexcept {
  try {
    auto* LSelf = static_cast<TCustomDecoder*>(AOpaque);
    // Tested before the timeout, so a stop request works even when a timeout of 0 or less turns
    // the time limit off.
    if (LSelf->FAbortRead.load()) return CInterruptStopped;
    const int32_t LTimeout = LSelf->ReadTimeout();
    if (LTimeout <= 0) return 0;
    // The timeout is in milliseconds and the clock in microseconds: 5000 allows 5,000,000 since
    // the last Touch.
    if (av_gettime_relative() - LSelf->FLastRead.load() <= int64_t(LTimeout) * 1000) return 0;
    ZEDavavi()->Log(LSelf, llInfo, "connecting/reading timeout");
    return CInterruptTimedOut;
  } catch (...) {
    return CInterruptStopped;
  }
}

bool TCustomDecoder::LoadFile(const TPathFileName& AFileName, const std::string& AFormatName) {
  CheckLibAV();
  CloseFile();
  // Runs only while the dictionaries are still missing, so that options set through opt_default
  // before this call are there when the input opens. Every return below runs init_opts again,
  // which readies the options for the next open.
  if (!FOptions->sws_dict()) FOptions->init_opts();

  const AVInputFormat* LFormat = nullptr;
  if (!AFormatName.empty()) {
    LFormat = FindInputFormat(AFormatName.c_str());
    if (!LFormat) {
      DoErrLog(AV_LOG_ERROR, "Unknown input format: %s", AFormatName.c_str());
      FOptions->init_opts();
      CloseFile();
      return false;
    }
  }

  std::string LName;
  try {
    LName = ffmpeg_filename(AFileName);
  } catch (const Exception& E) {
    DoErrLog(AV_LOG_ERROR, E.Message());
    FOptions->init_opts();
    CloseFile();
    return false;
  }

  TAVFormatContextPtr LAllocated(avformat_alloc_context());
  if (!LAllocated) {
    DoErrLog(AV_LOG_ERROR, print_error(AFileName, AVERROR(ENOMEM)));
    FOptions->init_opts();
    return false;
  }
  // The callback has to be in place before opening, since opening itself can block. It holds a
  // plain pointer to this decoder, which must therefore outlive the context. Touch comes first as
  // well, or an old read time could end the open at once.
  LAllocated->interrupt_callback.callback = &TCustomDecoder::DecoderInterrupt;
  LAllocated->interrupt_callback.opaque = this;
  Touch();

  // As the command-line tools do, every program of a transport stream is read
  // for its streams unless the caller chose otherwise.
  const bool LScanAllPmts = !av_dict_get(FOptions->format_opts(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  if (LScanAllPmts) av_dict_set(&FOptions->format_opts(), "scan_all_pmts", "1", 0);

  // avformat_open_input frees the context on failure.
  AVFormatContext* LContext = LAllocated.release();
  // A failure of the system's own input formats may name its cause; else the
  // error lines logged while the input opens say why it did not.
  std::string LFailure, LCause, LLogged;
  int LRet;
  {
    const TLogErrorLines LErrors;
    LRet = OpenInputURL(&LContext, LName.c_str(), LFormat, &FOptions->format_opts(), &LFailure, &LCause);
    if (LRet < 0) LLogged = LErrors.Text();
  }
  // The entry added above is taken out again, so that the loop over unused options does not report
  // something the caller never set.
  if (LScanAllPmts) av_dict_set(&FOptions->format_opts(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  if (LRet < 0) {
    DoErrLog(AV_LOG_ERROR, print_open_error(AFileName, LRet, LCause, LFailure, LLogged));
    FOptions->init_opts();
    CloseFile();
    return false;
  }
  // FOwnContext owns the context and FFileHandle is the view the other methods use. From here on a
  // failure must go through CloseFile, which clears both.
  FOwnContext.reset(LContext);
  FFileHandle = LContext;

  const AVDictionaryEntry* LEntry = nullptr;
  // Opening leaves only the options nobody consumed in the dictionary; each is logged and the open
  // goes on.
  while ((LEntry = av_dict_get(FOptions->format_opts(), "", LEntry, AV_DICT_IGNORE_SUFFIX)))
    ZEDavavi()->Log(this, llError, "Option %s not found, ignored.", LEntry->key);

  // Demuxers that honour this flag return AVERROR(EAGAIN) instead of waiting, so code that reads
  // packets must be ready for it.
  FFileHandle->flags |= AVFMT_FLAG_NONBLOCK;

  // The handler gets the context before the streams are probed, so its changes still affect
  // probing. The decoder's own stream counts are still -1 at this point, from CloseFile.
  if (OnBeforeFindStreamInfo) {
    if (FTriggerEventInMainThread)
      MySynchronize([this] { OnBeforeFindStreamInfo(this, FFileHandle); });
    else
      OnBeforeFindStreamInfo(this, FFileHandle);
  }

  int LFind;
  std::string LProbeLogged;
  {
    const TStreamInfoOpts LOpts = MakeStreamInfoOpts(FFileHandle, FOptions->codec_opts());
    // Restarts the clock, so that time spent in the handler above does not count against the
    // probing timeout.
    Touch();
    const TLogErrorLines LErrors;
    LFind = avformat_find_stream_info(FFileHandle, LOpts.get());
    if (LFind < 0) LProbeLogged = LErrors.Text();
  }
  if (LFind < 0) {
    DoErrLog(AV_LOG_ERROR, print_probe_error(AFileName, MemoryIOFailure(FFileHandle->pb), LProbeLogged));
    FOptions->init_opts();
    CloseFile();
    return false;
  }

  // The marks of the reads that looked for the streams go, unless a read
  // failed: decoding reports that failure instead of taking it for the end.
  if (FFileHandle->pb && !InputIOError(FFileHandle)) {
    FFileHandle->pb->eof_reached = 0;
    FFileHandle->pb->error = 0;
  }
  // The stream figures come before AfterOpen so that an override can rely on them.
  RefreshStreamsInfo();
  AfterOpen();
  FOptions->init_opts();
  // Set last because CloseFile clears it; it stays empty when the format was detected rather than
  // named.
  FForceFormat = AFormatName;
  return true;
}

// Hook for descendants, reached only from a successful LoadFile; SetFileHandle does not call it.
void TCustomDecoder::AfterOpen() {}

void TCustomDecoder::SetFileHandle(AVFormatContext* AValue) {
  // Setting the current handle again must do nothing: going on would close an own context and then
  // keep a pointer to freed memory.
  if (AValue == FFileHandle) return;
  CheckLibAV();
  CloseFile();
  // FOwnContext stays empty, so the caller still owns the context and must keep it alive until
  // another handle is set or CloseFile runs. Null simply closes the current file.
  FFileHandle = AValue;
  RefreshStreamsInfo();
}

// May be called repeatedly: with nothing open it only sets the figures back to -1.
void TCustomDecoder::CloseFile() {
  FForceFormat.clear();
  // A borrowed context is only forgotten; an own one is closed.
  FFileHandle = nullptr;
  FOwnContext.reset();
  TCustomDecoder::RefreshStreamsInfo();
}

void TCustomDecoder::RefreshStreamsInfo() {
  // -1 stands for no file; with a file open, a size of 0 means it could not be found out.
  FFileSize = -1;
  FStreamCount = FProgramCount = FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (!FFileHandle) return;

  FFileSize = 0;
  // Formats flagged AVFMT_NOFILE do their own input, so pb is not asked. avio_size gives a
  // negative error for streams without a known size, which becomes 0.
  if (!(FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_NOFILE)) && FFileHandle->pb) {
    const int64_t LSize = avio_size(FFileHandle->pb);
    FFileSize = LSize > 0 ? LSize : 0;
  }
  if (FFileSize <= 0 && FFileHandle->url) {
    std::error_code LError;
    const std::filesystem::path LPath(native_filename(FFileHandle->url));
    // The error_code overloads report failure without throwing; a URL that is no regular file on
    // disk leaves the size at 0.
    if (std::filesystem::is_regular_file(LPath, LError)) {
      const auto LSize = std::filesystem::file_size(LPath, LError);
      if (!LError) FFileSize = static_cast<int64_t>(LSize);
    }
  }

  FStreamCount = static_cast<int32_t>(FFileHandle->nb_streams);
  FProgramCount = static_cast<int32_t>(FFileHandle->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int32_t I = 0; I < FStreamCount; ++I) {
    switch (Stream(I)->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // The old count is tested, so only the first stream of a type sets the index: video,
        // audio, audio gives a first audio index of 1 and a count of 2.
        if (FVideoStreamCount++ == 0) FFirstVideoStreamIndex = I;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (FAudioStreamCount++ == 0) FFirstAudioStreamIndex = I;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (FSubtitleStreamCount++ == 0) FFirstSubtitleStreamIndex = I;
        break;
      default:
        break;
    }
  }
}

}  // namespace wodex
