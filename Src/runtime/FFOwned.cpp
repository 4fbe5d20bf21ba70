/*
 * Frees FFmpeg objects through function pointers that may be null while a library is not bound.
 * The deleters behind the smart pointers pass through two small templates, chosen by whether the
 * FFmpeg routine takes the pointer or its address. The remaining functions create owners or move a
 * raw pointer out of and back into one around a call that may free it.
 */
#include "runtime/FFOwned.h"

#include "runtime/AVCodecStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SwResampleStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

namespace {
// Free routines taking the address of the pointer (av_frame_free(&f) ...).
template <typename T, typename F>
void FreeByAddress(T* p, F AFree) noexcept {
  // The routine clears only this local copy of the pointer; the owner has already given up its
  // own.
  if (p && AFree) AFree(&p);
}
// Free routines taking the pointer itself (sws_freeContext(s) ...).
template <typename T, typename F>
void FreeByValue(T* p, F AFree) noexcept {
  if (p && AFree) AFree(p);
}
}  // namespace

void TAVFrameFree::operator()(AVFrame* p) const noexcept { FreeByAddress(p, av_frame_free); }
void TAVPacketFree::operator()(AVPacket* p) const noexcept { FreeByAddress(p, av_packet_free); }
void TAVCodecContextFree::operator()(AVCodecContext* p) const noexcept { FreeByAddress(p, avcodec_free_context); }
void TAVFilterGraphFree::operator()(AVFilterGraph* p) const noexcept { FreeByAddress(p, avfilter_graph_free); }
void TAVFilterInOutFree::operator()(AVFilterInOut* p) const noexcept { FreeByAddress(p, avfilter_inout_free); }
void TSwrContextFree::operator()(SwrContext* p) const noexcept { FreeByAddress(p, swr_free); }
void TSwsContextFree::operator()(SwsContext* p) const noexcept { FreeByValue(p, sws_freeContext); }
void TAVBSFContextFree::operator()(AVBSFContext* p) const noexcept { FreeByAddress(p, av_bsf_free); }
// Drops one reference; the data itself goes with the last reference to it.
void TAVBufferRefFree::operator()(AVBufferRef* p) const noexcept { FreeByAddress(p, av_buffer_unref); }
void TAVDictionaryFree::operator()(AVDictionary* p) const noexcept { FreeByAddress(p, av_dict_free); }
void TAVParserContextFree::operator()(AVCodecParserContext* p) const noexcept { FreeByValue(p, av_parser_close); }
void TAVIOContextFree::operator()(AVIOContext* p) const noexcept { FreeByAddress(p, avio_context_free); }
void TAVCodecParametersFree::operator()(AVCodecParameters* p) const noexcept {
  FreeByAddress(p, avcodec_parameters_free);
}
void TAVIOOpenedFree::operator()(AVIOContext* p) const noexcept { FreeByAddress(p, avio_closep); }
void TAVExprFree::operator()(AVExpr* p) const noexcept { FreeByValue(p, av_expr_free); }
void TAVFormatContextFree::operator()(AVFormatContext* p) const noexcept { FreeByValue(p, avformat_free_context); }
void TAvFree::operator()(void* p) const noexcept { FreeByValue(p, av_free); }

// Drains the queue before freeing it, since av_fifo_freep2 releases the storage of the pointers
// but not the packets they point to. av_fifo_read turns negative once no element is left, which
// ends the loop.
void TAVPacketFifoFree::operator()(AVFifo* p) const noexcept {
  if (!p || !av_fifo_freep2) return;
  AVPacket* LPkt = nullptr;
  while (av_fifo_read(p, &LPkt, 1) >= 0) av_packet_free(&LPkt);
  av_fifo_freep2(&p);
}

void TAVInputContextFree::operator()(AVFormatContext* p) const noexcept {
  if (p && avformat_close_input) avformat_close_input(&p);
}

void TAVDictionary::Reset() noexcept {
  if (FDict && av_dict_free) av_dict_free(&FDict);
  // Needed when av_dict_free is not bound, as nothing else clears the pointer then.
  FDict = nullptr;
}

int CloseAVIO(TAVIOOpenedPtr& APb) {
  // Released first, so the deleter cannot close the context a second time; APb ends up empty even
  // when the close reports an error.
  AVIOContext* LPb = APb.release();
  return LPb && avio_closep ? avio_closep(&LPb) : 0;
}

TAVFramePtr MakeFrame() { return TAVFramePtr(av_frame_alloc ? av_frame_alloc() : nullptr); }
TAVPacketPtr MakePacket() { return TAVPacketPtr(av_packet_alloc ? av_packet_alloc() : nullptr); }

// Ownership must leave AContext before the call. With unchanged parameters the same context comes
// back, and a reset on an owner still holding it would free the very scaler being returned. The
// result is borrowed: AContext keeps ownership, and a later call with other parameters may free
// it.
SwsContext* CachedScaler(TSwsContextPtr& AContext, int32_t ASrcW, int32_t ASrcH, AVPixelFormat ASrcFmt, int32_t ADstW,
                         int32_t ADstH, AVPixelFormat ADstFmt, int32_t AFlags) {
  // The call frees the context it is given whenever it does not return it.
  AContext.reset(sws_getCachedContext(AContext.release(), ASrcW, ASrcH, ASrcFmt, ADstW, ADstH, ADstFmt, AFlags, nullptr,
                                      nullptr, nullptr));
  return AContext.get();
}

}  // namespace wodex
