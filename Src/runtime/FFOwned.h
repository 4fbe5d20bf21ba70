#pragma once
// Owning types for the FFmpeg objects the components hold. Each deleter calls
// the bound free routine; when the library has been unbound (the pointer is
// null) the object is left alone, as its memory went with the library's state.
#include <memory>

#include "runtime/AVCodecStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SwResampleStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

namespace owned_detail {
// Free routines taking the address of the pointer (av_frame_free(&f) ...).
template <typename T, auto& Free>
struct TFreeByAddress {
  void operator()(T* p) const {
    if (p && Free) Free(&p);
  }
};
// Free routines taking the pointer itself (sws_freeContext(s) ...).
template <typename T, auto& Free>
struct TFreeByValue {
  void operator()(T* p) const {
    if (p && Free) Free(p);
  }
};
}  // namespace owned_detail

using TAVFramePtr = std::unique_ptr<AVFrame, owned_detail::TFreeByAddress<AVFrame, av_frame_free>>;
using TAVPacketPtr = std::unique_ptr<AVPacket, owned_detail::TFreeByAddress<AVPacket, av_packet_free>>;
using TAVCodecContextPtr =
    std::unique_ptr<AVCodecContext, owned_detail::TFreeByAddress<AVCodecContext, avcodec_free_context>>;
using TAVFilterGraphPtr =
    std::unique_ptr<AVFilterGraph, owned_detail::TFreeByAddress<AVFilterGraph, avfilter_graph_free>>;
using TAVFilterInOutPtr =
    std::unique_ptr<AVFilterInOut, owned_detail::TFreeByAddress<AVFilterInOut, avfilter_inout_free>>;
using TSwrContextPtr = std::unique_ptr<SwrContext, owned_detail::TFreeByAddress<SwrContext, swr_free>>;
using TSwsContextPtr = std::unique_ptr<SwsContext, owned_detail::TFreeByValue<SwsContext, sws_freeContext>>;
using TAVBSFContextPtr = std::unique_ptr<AVBSFContext, owned_detail::TFreeByAddress<AVBSFContext, av_bsf_free>>;
using TAVBufferRefPtr = std::unique_ptr<AVBufferRef, owned_detail::TFreeByAddress<AVBufferRef, av_buffer_unref>>;
using TAVDictionaryPtr = std::unique_ptr<AVDictionary, owned_detail::TFreeByAddress<AVDictionary, av_dict_free>>;
using TAVParserContextPtr =
    std::unique_ptr<AVCodecParserContext, owned_detail::TFreeByValue<AVCodecParserContext, av_parser_close>>;
using TAVIOContextPtr = std::unique_ptr<AVIOContext, owned_detail::TFreeByAddress<AVIOContext, avio_context_free>>;
using TAVCodecParametersPtr =
    std::unique_ptr<AVCodecParameters, owned_detail::TFreeByAddress<AVCodecParameters, avcodec_parameters_free>>;
using TAVExprPtr = std::unique_ptr<AVExpr, owned_detail::TFreeByValue<AVExpr, av_expr_free>>;

// A FIFO of AVPacket* that owns the packets it still holds.
struct TAVPacketFifoFree {
  void operator()(AVFifo* p) const {
    if (!p || !av_fifo_freep2) return;
    AVPacket* LPkt = nullptr;
    while (av_fifo_read(p, &LPkt, 1) >= 0) av_packet_free(&LPkt);
    av_fifo_freep2(&p);
  }
};
using TAVPacketFifoPtr = std::unique_ptr<AVFifo, TAVPacketFifoFree>;

// A format context opened for reading by avformat_open_input (one opened by
// OpenInputURL, which may own its I/O context, is a TAVInputURLPtr).
struct TAVInputContextFree {
  void operator()(AVFormatContext* p) const {
    if (p && avformat_close_input) avformat_close_input(&p);
  }
};
using TAVInputContextPtr = std::unique_ptr<AVFormatContext, TAVInputContextFree>;
// A format context allocated for writing, or not yet opened.
using TAVFormatContextPtr =
    std::unique_ptr<AVFormatContext, owned_detail::TFreeByValue<AVFormatContext, avformat_free_context>>;

// Memory from av_malloc and the routines that return it (av_get_token,
// av_asprintf ...).
struct TAvFree {
  void operator()(void* p) const {
    if (p && av_free) av_free(p);
  }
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
  void Reset() {
    if (FDict && av_dict_free) av_dict_free(&FDict);
    FDict = nullptr;
  }

 private:
  AVDictionary* FDict = nullptr;
};

// Allocating helpers that return owners (empty when allocation fails or the
// library is not bound).
inline TAVFramePtr MakeFrame() { return TAVFramePtr(av_frame_alloc ? av_frame_alloc() : nullptr); }
inline TAVPacketPtr MakePacket() { return TAVPacketPtr(av_packet_alloc ? av_packet_alloc() : nullptr); }

}  // namespace wodex
