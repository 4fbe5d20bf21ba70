#pragma once
// Owning types for the FFmpeg objects the components hold. Each deleter calls
// the bound free routine; when the library has been unbound (the pointer is
// null) the object is left alone, as its memory went with the library's state.
#include <cstdint>
#include <memory>

#include "runtime/FFForward.h"

namespace wodex {

// One deleter per type, defined beside the bindings (runtime/FFOwned.cpp), so
// that a header holding an owner needs no FFmpeg interface.
struct TAVFrameFree { void operator()(AVFrame* p) const noexcept; };
struct TAVPacketFree { void operator()(AVPacket* p) const noexcept; };
struct TAVCodecContextFree { void operator()(AVCodecContext* p) const noexcept; };
struct TAVFilterGraphFree { void operator()(AVFilterGraph* p) const noexcept; };
struct TAVFilterInOutFree { void operator()(AVFilterInOut* p) const noexcept; };
struct TSwrContextFree { void operator()(SwrContext* p) const noexcept; };
struct TSwsContextFree { void operator()(SwsContext* p) const noexcept; };
struct TAVBSFContextFree { void operator()(AVBSFContext* p) const noexcept; };
struct TAVBufferRefFree { void operator()(AVBufferRef* p) const noexcept; };
struct TAVDictionaryFree { void operator()(AVDictionary* p) const noexcept; };
struct TAVParserContextFree { void operator()(AVCodecParserContext* p) const noexcept; };
struct TAVIOContextFree { void operator()(AVIOContext* p) const noexcept; };
struct TAVCodecParametersFree { void operator()(AVCodecParameters* p) const noexcept; };
struct TAVExprFree { void operator()(AVExpr* p) const noexcept; };

using TAVFramePtr = std::unique_ptr<AVFrame, TAVFrameFree>;
using TAVPacketPtr = std::unique_ptr<AVPacket, TAVPacketFree>;
using TAVCodecContextPtr = std::unique_ptr<AVCodecContext, TAVCodecContextFree>;
using TAVFilterGraphPtr = std::unique_ptr<AVFilterGraph, TAVFilterGraphFree>;
using TAVFilterInOutPtr = std::unique_ptr<AVFilterInOut, TAVFilterInOutFree>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextFree>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextFree>;
using TAVBSFContextPtr = std::unique_ptr<AVBSFContext, TAVBSFContextFree>;
using TAVBufferRefPtr = std::unique_ptr<AVBufferRef, TAVBufferRefFree>;
using TAVDictionaryPtr = std::unique_ptr<AVDictionary, TAVDictionaryFree>;
using TAVParserContextPtr = std::unique_ptr<AVCodecParserContext, TAVParserContextFree>;
using TAVIOContextPtr = std::unique_ptr<AVIOContext, TAVIOContextFree>;
using TAVCodecParametersPtr = std::unique_ptr<AVCodecParameters, TAVCodecParametersFree>;
using TAVExprPtr = std::unique_ptr<AVExpr, TAVExprFree>;
// An I/O context opened by avio_open2: flushed and closed by avio_closep.
struct TAVIOOpenedFree { void operator()(AVIOContext* p) const noexcept; };
using TAVIOOpenedPtr = std::unique_ptr<AVIOContext, TAVIOOpenedFree>;

// A FIFO of AVPacket* that owns the packets it still holds.
struct TAVPacketFifoFree {
  void operator()(AVFifo* p) const noexcept;
};
using TAVPacketFifoPtr = std::unique_ptr<AVFifo, TAVPacketFifoFree>;

// A format context opened for reading by avformat_open_input (one opened by
// OpenInputURL, which may own its I/O context, is a TAVInputURLPtr).
struct TAVInputContextFree {
  void operator()(AVFormatContext* p) const noexcept;
};
using TAVInputContextPtr = std::unique_ptr<AVFormatContext, TAVInputContextFree>;
// A format context allocated for writing, or not yet opened.
struct TAVFormatContextFree {
  void operator()(AVFormatContext* p) const noexcept;
};
using TAVFormatContextPtr = std::unique_ptr<AVFormatContext, TAVFormatContextFree>;

// Memory from av_malloc and the routines that return it (av_get_token,
// av_asprintf ...).
struct TAvFree {
  void operator()(void* p) const noexcept;
};
template <typename T>
using TAVMallocPtr = std::unique_ptr<T, TAvFree>;
using TAvString = std::unique_ptr<char, TAvFree>;

// A dictionary owned through its address, as FFmpeg's routines take
// AVDictionary** and may replace the pointer: use Ptr() for those calls.
class TAVDictionary {
 public:
  TAVDictionary() = default;
  // Takes ownership of ADict.
  explicit TAVDictionary(AVDictionary* ADict) : FDict(ADict) {}
  TAVDictionary(const TAVDictionary&) = delete;
  TAVDictionary& operator=(const TAVDictionary&) = delete;
  TAVDictionary(TAVDictionary&& AOther) noexcept : FDict(AOther.FDict) { AOther.FDict = nullptr; }
  TAVDictionary& operator=(TAVDictionary&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FDict = AOther.FDict;
      AOther.FDict = nullptr;
    }
    return *this;
  }
  ~TAVDictionary() { Reset(); }
  AVDictionary* Get() const { return FDict; }
  AVDictionary** Ptr() { return &FDict; }
  AVDictionary* Release() {
    AVDictionary* d = FDict;
    FDict = nullptr;
    return d;
  }
  void Reset() noexcept;

 private:
  AVDictionary* FDict = nullptr;
};

// Closes an opened I/O context now and gives avio_closep's result (0 when
// there is none), for callers that report a failed flush.
int CloseAVIO(TAVIOOpenedPtr& APb);

// Allocating helpers that return owners (empty when allocation fails or the
// library is not bound).
TAVFramePtr MakeFrame();
TAVPacketPtr MakePacket();

// sws_getCachedContext on an owned scaler: AContext is the context to use
// afterwards (empty when none can be made), which the call returns.
SwsContext* CachedScaler(TSwsContextPtr& AContext, int32_t ASrcW, int32_t ASrcH, AVPixelFormat ASrcFmt, int32_t ADstW,
                         int32_t ADstH, AVPixelFormat ADstFmt, int32_t AFlags);

}  // namespace wodex
