#include "foundation/MemoryIO.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <exception>
#include <string>
#include <thread>

#include "foundation/FFLog.h"
#include "foundation/FormatRegistry.h"
#include "foundation/LiveRegistry.h"
#include "platform/Stream.h"
#include "runtime/FFOwned.h"
#include "runtime/FFStubs.h"

namespace wodex {

namespace {

constexpr int kBufferSize = 65536;

std::atomic<const TMemoryProtocol*> GProtocol{nullptr};

// The opaque of a memory I/O context.
struct TMemoryHandle : TMemoryURLContext {
  const TMemoryProtocol* Protocol = nullptr;
  // The last read ended as the reader's interrupt callback cut short the
  // host's "try again": reads that the callback keeps cutting short fail alike.
  bool TriedAgainTooLong = false;
};

TMemoryHandle& HandleOf(void* AOpaque) { return *static_cast<TMemoryHandle*>(AOpaque); }

// 0, or why the reader's interrupt callback ends the operation.
int Interrupted(const TMemoryURLContext& AContext) {
  return AContext.Interrupt.callback ? AContext.Interrupt.callback(AContext.Interrupt.opaque) : 0;
}

// Runs a protocol callback; an exception is logged and becomes AOnError, as no
// exception may reach FFmpeg. The exception's text is the failure.
template <typename R, typename F>
R Guarded(TMemoryURLContext& AContext, const char* AOperation, R AOnError, F&& AProc) noexcept {
  try {
    // The text is copied while the exception lives: it goes with it.
    std::string LWhat = "unknown exception";
    try {
      return AProc();
    } catch (const std::exception& E) {
      LWhat = E.what();
    } catch (...) {
    }
    ZEDavavi()->Log(nullptr, llError, "Error occurs in memory %s: %s", AOperation, LWhat.c_str());
    AContext.Failure = "the host's " + std::string(AOperation) + " handler failed: " + LWhat;
  } catch (...) {
  }
  return AOnError;
}

// Says why an operation failed, unless the callback has said it.
template <typename F>
void NoteFailure(TMemoryURLContext& AContext, F&& AText) noexcept {
  try {
    if (AContext.Failure.empty()) AContext.Failure = AText();
  } catch (...) {
  }
}

constexpr std::chrono::milliseconds CTryAgainPause(10);

int ReadPacket(void* AOpaque, uint8_t* ABuffer, int ASize) {
  TMemoryHandle& H = HandleOf(AOpaque);
  for (bool LTryingAgain = false;; LTryingAgain = true) {
    if (const int LInterrupt = Interrupted(H)) {
      // A stop, or a time-out of reads that were not waiting for data.
      if (LInterrupt != CInterruptTimedOut || (!LTryingAgain && !H.TriedAgainTooLong)) return AVERROR_EXIT;
      // The reader's time-out ends the wait for the data.
      H.TriedAgainTooLong = true;
      NoteFailure(H, [] {
        return std::string("the host's read handler answered \"try again\" (-11) for longer than the read time-out");
      });
      return AVERROR(EIO);
    }
    H.TriedAgainTooLong = false;
    H.Failure.clear();
    const int32_t LRet = Guarded(H, "read", int32_t(-1), [&] { return H.Protocol->Read(&H, ABuffer, ASize); });
    if (LRet == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(CTryAgainPause);
      continue;
    }
    if (LRet > 0 && LRet <= ASize) return LRet;
    if (LRet == 0 || LRet == AVERROR_EOF) return AVERROR_EOF;
    NoteFailure(H, [&] {
      return LRet > 0 ? Format("the host's read handler returned %d for %d bytes", LRet, ASize)
                      : Format("the host's read handler returned %d", LRet);
    });
    return LRet > 0 || LRet == -1 ? AVERROR(EIO) : LRet;
  }
}

int WritePacket(void* AOpaque, uint8_t* ABuffer, int ASize) {
  TMemoryHandle& H = HandleOf(AOpaque);
  if (Interrupted(H)) return AVERROR_EXIT;
  H.Failure.clear();
  const int32_t LRet = Guarded(H, "write", int32_t(-1), [&] { return H.Protocol->Write(&H, ABuffer, ASize); });
  if (LRet == ASize) return LRet;
  // FFmpeg takes any positive count as done: the bytes not taken would be lost.
  NoteFailure(H, [&] {
    return LRet < 0 ? Format("the host's write handler returned %d", LRet)
                    : Format("the host's write handler returned %d for %d bytes", LRet, ASize);
  });
  return LRet < -1 ? LRet : AVERROR(EIO);
}

int64_t SeekPacket(void* AOpaque, int64_t AOffset, int AWhence) {
  TMemoryHandle& H = HandleOf(AOpaque);
  const int32_t LWhence = AWhence & ~AVSEEK_FORCE;
  int64_t LRet = Guarded(H, "seek", int64_t(-1), [&] { return H.Protocol->Seek(&H, AOffset, LWhence); });
  if (LRet == -1) LRet = AVERROR(EIO);
  // A muxer goes on writing after a failed seek back (to patch a size, say):
  // the output is broken, and its trailer and close must say so.
  if (LRet < 0 && LWhence != AVSEEK_SIZE && H.IO && H.IO->write_flag) H.IO->error = static_cast<int>(LRet);
  return LRet;
}

bool IsMemoryIO(const AVIOContext* APb) { return APb && APb->read_packet == &ReadPacket; }

struct TMemoryIOFree {
  void operator()(AVIOContext* APb) const {
    delete &HandleOf(APb->opaque);
    av_freep(&APb->buffer);  // FFmpeg may have replaced the first buffer
    avio_context_free(&APb);
  }
};
using TMemoryIOPtr = std::unique_ptr<AVIOContext, TMemoryIOFree>;

int OpenMemoryIO(const TMemoryProtocol& AProtocol, const char* AURL, int32_t AFlags,
                 const AVIOInterruptCB* AInterrupt, AVIOContext** APb, std::string* AFailure) {
  auto LHandle = std::make_unique<TMemoryHandle>();
  LHandle->Protocol = &AProtocol;
  LHandle->Flags = AFlags & AVIO_FLAG_READ_WRITE;
  if (AInterrupt) LHandle->Interrupt = *AInterrupt;
  TAVMallocPtr<uint8_t> LBuffer(static_cast<uint8_t*>(av_malloc(kBufferSize)));
  if (!LBuffer) return AVERROR(ENOMEM);
  AVIOContext* LIO = avio_alloc_context(LBuffer.get(), kBufferSize, (AFlags & AVIO_FLAG_WRITE) ? 1 : 0,
                                        LHandle.get(), &ReadPacket, &WritePacket, &SeekPacket);
  if (!LIO) return AVERROR(ENOMEM);
  LBuffer.release();
  LHandle->IO = LIO;
  TMemoryHandle* LRaw = LHandle.release();
  TMemoryIOPtr LOwner(LIO);
  const int32_t LRet =
      Guarded(*LRaw, "open", int32_t(AVERROR(EIO)), [&] { return AProtocol.Open(LRaw, AURL, LRaw->Flags); });
  if (LRet < 0) {
    if (AFailure) *AFailure = LRaw->Failure;
    return LRet;
  }
  // As for a pipe, a stream that cannot seek is not offered as seekable, so
  // that a muxer that must seek refuses it.
  LOwner->seekable = LRaw->Seekable ? AVIO_SEEKABLE_NORMAL : 0;
  *APb = LOwner.release();
  return 0;
}

int CloseMemoryIO(AVIOContext** APb) {
  TMemoryIOPtr LOwner(*APb);
  *APb = nullptr;
  if (LOwner->write_flag) avio_flush(LOwner.get());
  const int LError = LOwner->error;
  TMemoryHandle& H = HandleOf(LOwner->opaque);
  const int32_t LRet = Guarded(H, "close", int32_t(AVERROR(EIO)), [&] { return H.Protocol->Close(&H); });
  return LError < 0 ? LError : LRet < 0 ? LRet : 0;
}

const TMemoryProtocol* ProtocolFor(const char* AURL) {
  return AURL && IsMemoryURL(AURL) ? GProtocol.load() : nullptr;
}

}  // namespace

void SetMemoryProtocol(const TMemoryProtocol* AProtocol) { GProtocol.store(AProtocol); }

bool IsMemoryURL(std::string_view AURL) { return AURL.substr(0, 7) == "memory:"; }

std::string MemoryIOFailure(const AVIOContext* APb) {
  return IsMemoryIO(APb) ? HandleOf(APb->opaque).Failure : std::string();
}

std::string MemoryURL(const TStream* AStream, std::string_view APrivateData) {
  std::string LURL = "memory:" + std::to_string(LiveRegistry<TStream>::NumberOf(AStream)) + ":";
  LURL += APrivateData;
  return LURL;
}

namespace {

int OpenInput(AVFormatContext** AContext, const char* AURL, const AVInputFormat* AFormat, AVDictionary** AOptions,
              std::string* AFailure) {
  const TMemoryProtocol* LProtocol = ProtocolFor(AURL);
  if (!LProtocol || (*AContext && (*AContext)->pb)) return avformat_open_input(AContext, AURL, AFormat, AOptions);
  AVFormatContext* LContext = *AContext ? *AContext : avformat_alloc_context();
  if (!LContext) return AVERROR(ENOMEM);
  AVIOContext* LIO = nullptr;
  int LRet = OpenMemoryIO(*LProtocol, AURL, AVIO_FLAG_READ, &LContext->interrupt_callback, &LIO, AFailure);
  if (LRet < 0) {
    // As avformat_open_input does, a failed open frees the caller's context.
    avformat_free_context(LContext);
    *AContext = nullptr;
    return LRet;
  }
  LContext->pb = LIO;
  *AContext = LContext;
  LRet = avformat_open_input(AContext, AURL, AFormat, AOptions);
  if (LRet < 0) {
    // A read that failed while the input was probed, say.
    if (AFailure) *AFailure = MemoryIOFailure(LIO);
    CloseMemoryIO(&LIO);
  }
  return LRet;
}

}  // namespace

int OpenInputURL(AVFormatContext** AContext, const char* AURL, const AVInputFormat* AFormat,
                 AVDictionary** AOptions, std::string* AFailure, std::string* ACause) {
  TFormatOpenCause LCause(*AContext);
  const int LRet = OpenInput(AContext, AURL, AFormat, AOptions, AFailure);
  if (LRet < 0) {
    std::string LText = LCause.Take();
    if (ACause) *ACause = std::move(LText);
  }
  return LRet;
}

void CloseInputURL(AVFormatContext** AContext) {
  if (!AContext || !*AContext) return;
  AVIOContext* LIO = (*AContext)->pb;
  const bool LMemory = ((*AContext)->flags & AVFMT_FLAG_CUSTOM_IO) && IsMemoryIO(LIO);
  avformat_close_input(AContext);
  if (LMemory) CloseMemoryIO(&LIO);
}

int OpenOutputURL(AVIOContext** APb, const char* AURL, int32_t AFlags, const AVIOInterruptCB* AInterrupt,
                  AVDictionary** AOptions, std::string* AFailure) {
  const TMemoryProtocol* LProtocol = ProtocolFor(AURL);
  if (!LProtocol) return avio_open2(APb, AURL, AFlags, AInterrupt, AOptions);
  return OpenMemoryIO(*LProtocol, AURL, AFlags, AInterrupt, APb, AFailure);
}

int CloseOutputURL(AVIOContext** APb) {
  if (APb && IsMemoryIO(*APb)) return CloseMemoryIO(APb);
  return avio_closep(APb);
}

}  // namespace wodex
