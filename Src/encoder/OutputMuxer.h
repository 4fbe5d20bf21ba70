#pragma once
// The muxer callbacks of the output adapters. TAdapter derives from
// TOutputAdapter<TInfo> (encoder/AdapterBase.h), TInfo being the record handed
// to the host, and provides to TOutputMuxer<TAdapter>:
//   static constexpr const char* CKindName;  for the log lines
//   static void FillInfo(TInfo&, AVFormatContext*);
//   static const char* BitstreamFilter(AVFormatContext*, const AVPacket*);
//                                            the filter the first packet of the
//                                            first stream needs, or nullptr
//   void WriteHeader(); void WriteClose(); void WritePacket(TInfo*);
// The record lives in the muxer's private data; the adapter points at it from
// the header until the trailer, or until FFmpeg frees the output without one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "encoder/AdapterSupport.h"
#include "foundation/LiveRegistry.h"
#include "runtime/FFStubs.h"

namespace wodex::adapter {

template <typename TAdapter>
struct TOutputMuxer {
  using TInfo = typename TAdapter::TInfo;

  // FFmpeg's private data: C memory, zeroed and freed without destructors, so
  // the filter is held by a plain pointer that Deinit frees.
  struct TContext {
    TInfo Info;
    TAdapterRef<TAdapter> Adapter;
    bool Checked;        // the first packet of the first stream was seen
    TMuxFilter* Filter;  // between the first stream and the host, when its packets need one
  };

  static TContext& Context(AVFormatContext* s) { return *static_cast<TContext*>(s->priv_data); }

  static void ClearInfo(TAdapter& AAdapter, TInfo* AInfo) { AAdapter.FInfo.compare_exchange_strong(AInfo, nullptr); }

  static int DoWriteHeader(AVFormatContext* s) {
    TLivePin<TAdapter> LAdapter = FindAdapter<TAdapter>(s, TAdapter::CKindName);
    if (!LAdapter) return AVERROR(EINVAL);
    TContext& LContext = Context(s);
    LContext.Adapter.Set(LAdapter);
    LContext.Info = TInfo{};
    LContext.Info.FormatContext = s;
    TAdapter::FillInfo(LContext.Info, s);
    LAdapter->FInfo.store(&LContext.Info);
    LAdapter->WriteHeader();
    return 0;
  }

  static void Deliver(TContext& AContext, TAdapter& AAdapter, AVPacket* pkt) {
    AContext.Info.FrameNumber++;
    AContext.Info.Packet = pkt;
    try {
      AAdapter.WritePacket(&AContext.Info);
    } catch (...) {
      AContext.Info.Packet = nullptr;
      throw;
    }
    AContext.Info.Packet = nullptr;
  }

  // As FFmpeg's muxers check the first packet of a stream: a bitstream filter
  // goes in when its form does not suit the format (unless the output turned
  // automatic filters off).
  static int CheckBitstream(AVFormatContext* s, TContext& AContext, const AVPacket* pkt) {
    AContext.Checked = true;
    const char* LName = (s->flags & AVFMT_FLAG_AUTO_BSF) ? TAdapter::BitstreamFilter(s, pkt) : nullptr;
    if (!LName) return 0;
    auto LFilter = std::make_unique<TMuxFilter>();
    const int ret = LFilter->Open(LName, s->streams[0]);
    if (ret < 0) {
      av_log(s, AV_LOG_ERROR, "Failed to open bitstream filter %s for stream 0\n", LName);
      return ret;
    }
    AContext.Filter = LFilter.release();
    return 0;
  }

  static int DoWritePacket(AVFormatContext* s, AVPacket* pkt) {
    TContext& LContext = Context(s);
    TLivePin<TAdapter> LAdapter = LContext.Adapter.Find();
    if (!LAdapter) {
      LogInvalid(s, TAdapter::CKindName);
      return AVERROR(EINVAL);
    }
    if (pkt->stream_index == 0 && !LContext.Checked) {
      const int ret = CheckBitstream(s, LContext, pkt);
      if (ret < 0) return ret;
    }
    if (pkt->stream_index != 0 || !LContext.Filter) {
      Deliver(LContext, *LAdapter, pkt);
      return 0;
    }
    return LContext.Filter->Filter(pkt, [&](AVPacket* AOut) { Deliver(LContext, *LAdapter, AOut); });
  }

  static int DoWriteTrailer(AVFormatContext* s) {
    TContext& LContext = Context(s);
    TLivePin<TAdapter> LAdapter = LContext.Adapter.Find();
    if (!LAdapter) return 0;
    // What a filter still holds comes before the close.
    if (LContext.Filter) {
      const int ret = LContext.Filter->Filter(nullptr, [&](AVPacket* AOut) { Deliver(LContext, *LAdapter, AOut); });
      if (ret < 0) return ret;
    }
    try {
      LAdapter->WriteClose();
    } catch (...) {
      ClearInfo(*LAdapter, &LContext.Info);
      throw;
    }
    ClearInfo(*LAdapter, &LContext.Info);
    return 0;
  }

  static int WriteHeader(AVFormatContext* s) { return Guarded(s, [s] { return DoWriteHeader(s); }); }
  static int WritePacket(AVFormatContext* s, AVPacket* pkt) {
    return Guarded(s, [s, pkt] { return DoWritePacket(s, pkt); });
  }
  static int WriteTrailer(AVFormatContext* s) { return Guarded(s, [s] { return DoWriteTrailer(s); }); }

  // Runs when FFmpeg frees the output, after a trailer or without one.
  static void Deinit(AVFormatContext* s) {
    Guarded(s, [s] {
      TContext& LContext = Context(s);
      delete std::exchange(LContext.Filter, nullptr);
      if (TLivePin<TAdapter> LAdapter = LContext.Adapter.Find())
        ClearInfo(*LAdapter, &LContext.Info);
      return 0;
    });
    ForgetErrorText(s);
  }

  static AVOutputFormat Make(const char* AName, const char* ALongName, const char* AMimeType,
                             const char* AExtensions, AVCodecID AAudioCodec, AVCodecID AVideoCodec) {
    AVOutputFormat F{};
    F.name = AName;
    F.long_name = ALongName;
    F.mime_type = AMimeType;
    F.extensions = AExtensions;
    F.audio_codec = AAudioCodec;
    F.video_codec = AVideoCodec;
    F.subtitle_codec = AV_CODEC_ID_NONE;
    F.flags = AVFMT_NOFILE | AVFMT_NOTIMESTAMPS;
    F.priv_data_size = sizeof(TContext);
    F.write_header = WriteHeader;
    F.write_packet = WritePacket;
    F.write_trailer = WriteTrailer;
    F.deinit = Deinit;
    return F;
  }
};

}  // namespace wodex::adapter
