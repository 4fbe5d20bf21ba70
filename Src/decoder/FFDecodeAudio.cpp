// TFFDecoder: audio stream selection, decoding, resampling and reading.
#include <cstring>

#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"

namespace wodex {

namespace {

// Gives 0 when FFmpeg's default for the channel count is not a plain bit mask; for 2 channels the
// mask is 3, front left and front right.
int64_t DefaultMask(int AChannels) {
  AVChannelLayout L{};
  av_channel_layout_default(&L, AChannels);
  const int64_t M = L.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(L.u.mask) : 0;
  av_channel_layout_uninit(&L);
  return M;
}

// FFmpeg returns null for a format it does not know, and the result goes straight into %s log
// arguments, so a fixed word stands in.
const char* SampleFmtName(int AFormat) {
  const char* N = av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat));
  return N ? N : "none";
}

// A channel layout of a mask; the default order of AChannels when the mask is 0.
void MakeLayout(AVChannelLayout& ALayout, int64_t AMask, int AChannels) {
  // A mask FFmpeg rejects is handled like a missing one, so ALayout is filled from the channel
  // count instead.
  if (AMask == 0 || av_channel_layout_from_mask(&ALayout, static_cast<uint64_t>(AMask)) < 0)
    av_channel_layout_default(&ALayout, AChannels);
}

}  // namespace

// Samples still held in the resampler are lost. DoAudioResample builds a new one on the next frame
// that needs converting.
void TFFDecoder::CloseAudioResampler() { FAudioParam.swr_ctx.reset(); }

void TFFDecoder::ResetResampler(TAudioParam& AParam) {
  // Re-initialising drops the samples it holds; one that fails is rebuilt on
  // the next frame.
  if (AParam.swr_ctx && swr_init(AParam.swr_ctx.get()) < 0) AParam.swr_ctx.reset();
}

// Planar formats map to their interleaved form, so output has a single plane and one byte pointer
// is enough for AppendAudio and ConvertAudio.
AVSampleFormat TFFDecoder::OutSampleFormat() const { return av_get_packed_sample_fmt(FDesireAudioSampleFormat); }

// Only the description of the block is cleared; FAudioBuffer keeps its memory for the next block.
// With the defaults, BytesPerSecond is 44100 * 2 * 2 = 176400.
void TFFDecoder::ResetWaveInfo() {
  FWaveInfo.Channels = FDesireAudioChannels;
  FWaveInfo.SampleRate = FDesireAudioSampleRate;
  FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
  // The function's address can be null, and the sizes then become 0 instead of the call being
  // made.
  const bool LBound = av_get_bytes_per_sample != nullptr;
  FWaveInfo.BytesPerSample = LBound ? av_get_bytes_per_sample(FDesireAudioSampleFormat) : 0;
  FWaveInfo.BytesPerSecond = FWaveInfo.SampleRate * FWaveInfo.Channels * FWaveInfo.BytesPerSample;
  FWaveInfo.PTS = FWaveInfo.OriginalDTS = FWaveInfo.OriginalPTS = AV_NOPTS_VALUE;
  FWaveInfo.StreamIndex = -1;
  FWaveInfo.Ready = false;
  FWaveInfo.Buffer = nullptr;
  FWaveInfo.Size = 0;
  FWaveInfo.Duration = AV_NOPTS_VALUE;
}

void TFFDecoder::SetDesireAudioChannels(int32_t AValue) {
  if (Refused("SetDesireAudioChannels()")) return;
  if (AValue == FDesireAudioChannels) return;
  FDesireAudioChannels = AValue;
  // Zero makes DoAudioResample derive the layout again from the new channel count; the old mask
  // would describe the wrong number of channels.
  FDesireChannelLayout = 0;
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  CloseAudioResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int32_t AValue) {
  if (Refused("SetDesireAudioSampleRate()")) return;
  if (AValue == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = AValue;
  ResetWaveInfo();
  // ResetWaveInfo has just set Buffer to null, so a remainder left standing would make ReadAudio
  // copy from it. The resampler goes too, because its output rate is fixed when it is built.
  FRemainsAudioSize = 0;
  CloseAudioResampler();
}

void TFFDecoder::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
  if (Refused("SetDesireAudioSampleFormat()")) return;
  if (AValue == FDesireAudioSampleFormat) return;
  FDesireAudioSampleFormat = AValue;
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  CloseAudioResampler();
}

int32_t TFFDecoder::SelectAudioStreamIndex(int32_t AIndex) {
  if (!CheckHandle()) return -1;
  // A negative index keeps the stream chosen earlier and falls back to the first audio stream when
  // none was.
  if (AIndex < 0) AIndex = FDesireAudioIndex >= 0 ? FDesireAudioIndex : FFirstAudioStreamIndex;
  if (!CheckStreamIndex(AIndex, static_cast<int32_t>(FFileHandle->nb_streams), AVMEDIA_TYPE_AUDIO, "audio")) return -1;
  // The unread bytes, source format and resampler belong to the previous stream. The codec is not
  // touched here; OpenAudioDecoder replaces it when it sees the index differ.
  if (AIndex != FDesireAudioIndex) {
    ResetWaveInfo();
    FRemainsAudioSize = 0;
    FAudioParam = TAudioParam();
  }
  FDesireAudioIndex = FSeekIndex = AIndex;
  return AIndex;
}

bool TFFDecoder::OpenAudioDecoder(int32_t AIndex) {
  if (FAudioCodec && FAudioCodecIndex == AIndex) return true;
  FAudioCodec = OpenDecoder(AIndex, AVMEDIA_TYPE_AUDIO);
  // After a failed open the index is -1, so the next call tries again instead of taking the codec
  // as ready.
  FAudioCodecIndex = FAudioCodec ? AIndex : -1;
  return FAudioCodec != nullptr;
}

// Joins the pieces of one block: AOffset is the number of bytes already in it, and the return
// value is what the caller adds to that. FAudioSize is the capacity and only grows here, while
// FWaveInfo.Size is the end of the data.
int TFFDecoder::AppendAudio(int32_t AOffset, const uint8_t* AData, int32_t ASize) {
  if (ASize <= 0) return 0;
  const int64_t LNeed = int64_t(AOffset) + ASize;
  if (LNeed > INT32_MAX) return AVERROR(ENOMEM);
  if (!FAudioBuffer || FAudioSize < LNeed) {
    // av_realloc leaves the old block alone when it fails.
    auto* LNew = static_cast<uint8_t*>(av_realloc(FAudioBuffer.get(), static_cast<size_t>(LNeed)));
    if (!LNew) {
      DoErrLog(AV_LOG_ERROR, "av_realloc() failed");
      return AVERROR(ENOMEM);
    }
    (void)FAudioBuffer.release();
    // The old pointer was released first because av_realloc has already freed or reused that
    // block; reset() would otherwise free it a second time.
    FAudioBuffer.reset(LNew);
    FAudioSize = static_cast<int32_t>(LNeed);
  }
  std::memcpy(FAudioBuffer.get() + AOffset, AData, static_cast<size_t>(ASize));
  // Set on every append, since growing the buffer may have moved it.
  FWaveInfo.Buffer = FAudioBuffer.get();
  FWaveInfo.Size = static_cast<int32_t>(LNeed);
  return ASize;
}

int TFFDecoder::DoAudioResample(int32_t AOffset, AVFrame* AFrame, TAudioParam& AParam) {
  const int LChannels = AFrame->ch_layout.nb_channels;
  int64_t LMask = 0;
  // The frame's own mask counts only if it has one bit per channel; otherwise the default layout
  // for the channel count is used.
  if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE &&
      av_popcount64(AFrame->ch_layout.u.mask) == LChannels)
    LMask = static_cast<int64_t>(AFrame->ch_layout.u.mask);
  else
    LMask = DefaultMask(LChannels);

  if (LMask != AParam.channel_layout || LChannels != AParam.channels || AFrame->sample_rate != AParam.freq ||
      AFrame->format != AParam.fmt) {
    // A channel count of -1 marks the stream's first frame, where there is no earlier format to
    // report and no resampler to drop.
    if (AParam.channels != -1) {
      ZEDavavi()->Log(this, llInfo,
                      "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
                      AParam.st_idx, AParam.freq, SampleFmtName(AParam.fmt), AParam.channels, AFrame->sample_rate,
                      SampleFmtName(AFrame->format), LChannels);
      AParam.swr_ctx.reset();
    }
    AParam.channel_layout = LMask;
    AParam.channels = LChannels;
    AParam.freq = AFrame->sample_rate;
    AParam.fmt = static_cast<AVSampleFormat>(AFrame->format);
  }
  if (FDesireChannelLayout == 0) FDesireChannelLayout = DefaultMask(FDesireAudioChannels);

  const AVSampleFormat LOutFmt = OutSampleFormat();
  const int LBps = av_get_bytes_per_sample(LOutFmt);
  // The formats agree and the output is packed, so data[0] holds all channels interleaved and can
  // be copied as it is: 1024 stereo 16-bit samples give 1024 * 2 * 2 = 4096 bytes.
  if (AParam.channel_layout == FDesireChannelLayout && AParam.channels == FDesireAudioChannels &&
      AParam.freq == FDesireAudioSampleRate && AParam.fmt == LOutFmt) {
    return AppendAudio(AOffset, AFrame->data[0], AFrame->nb_samples * LChannels * LBps);
  }

  if (!AParam.swr_ctx) {
    AVChannelLayout LOut{}, LIn{};
    MakeLayout(LOut, FDesireChannelLayout, FDesireAudioChannels);
    MakeLayout(LIn, AParam.channel_layout, AParam.channels);
    SwrContext* LSwr = nullptr;
    if (swr_alloc_set_opts2(&LSwr, &LOut, LOutFmt, FDesireAudioSampleRate, &LIn, AParam.fmt, AParam.freq, 0,
                            nullptr) >= 0) {
      AParam.swr_ctx.reset(LSwr);
      if (swr_init(AParam.swr_ctx.get()) < 0) {
        ZEDavavi()->Log(this, llFatal, "swr_init() failed");
        AParam.swr_ctx.reset();
      }
    }
    av_channel_layout_uninit(&LOut);
    av_channel_layout_uninit(&LIn);
    if (!AParam.swr_ctx) {
      DoErrLog(AV_LOG_ERROR, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels", AParam.freq,
               SampleFmtName(AParam.fmt), AParam.channels, FDesireAudioSampleRate, SampleFmtName(LOutFmt),
               FDesireAudioChannels);
      return -1;
    }
    ZEDavavi()->Log(this, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels", AParam.freq,
                    SampleFmtName(AParam.fmt), AParam.channels, FDesireAudioSampleRate, SampleFmtName(LOutFmt),
                    FDesireAudioChannels);
  }
  // Room for the rate change plus 256 samples of margin for what the resampler held back. 1024
  // samples from 48000 to 44100 Hz give 940 + 256 = 1196. The product is formed in 64 bits so that
  // it does not overflow.
  const int LOutCount =
      static_cast<int>(int64_t(AFrame->nb_samples) * FDesireAudioSampleRate / AParam.freq + 256);
  const int LConverted = ConvertAudio(AParam, const_cast<const uint8_t**>(AFrame->extended_data),
                                      AFrame->nb_samples, LOutCount);
  if (LConverted < 0) return LConverted;
  // A completely filled buffer means more output may be waiting inside. The reset drops that rest,
  // while the samples already converted are still appended.
  if (LConverted == LOutCount) {
    DoErrLog(AV_LOG_ERROR, "warning: audio buffer is probably too small");
    ResetResampler(AParam);
  }
  return AppendAudio(AOffset, FResampledBuffer.get(), LConverted * FDesireAudioChannels * LBps);
}

int TFFDecoder::ConvertAudio(TAudioParam& AParam, const uint8_t** AIn, int AInCount, int AOutCount) {
  const int LSize = av_samples_get_buffer_size(nullptr, FDesireAudioChannels, AOutCount, OutSampleFormat(), 0);
  if (LSize < 0) return LSize;
  uint8_t* LBuffer = FResampledBuffer.release();
  // av_fast_malloc may free the old block and does not keep its contents, so ownership is given up
  // before the call and taken back after it, even when the result is null.
  av_fast_malloc(&LBuffer, &FResampledSize, static_cast<size_t>(LSize));
  FResampledBuffer.reset(LBuffer);
  if (!LBuffer) {
    DoErrLog(AV_LOG_ERROR, "av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  const int R = swr_convert(AParam.swr_ctx.get(), &LBuffer, AOutCount, AIn, AInCount);
  if (R < 0) DoErrLog(AV_LOG_ERROR, print_error("swr_convert() failed", R));
  return R;
}

int TFFDecoder::FlushResampler(int32_t AOffset, TAudioParam& AParam) {
  if (!AParam.swr_ctx) return 0;
  // The delay is asked for at the output rate, so it directly counts the samples still to come
  // out.
  const int LOutCount = static_cast<int>(swr_get_delay(AParam.swr_ctx.get(), FDesireAudioSampleRate)) + 256;
  const int LConverted = ConvertAudio(AParam, nullptr, 0, LOutCount);
  if (LConverted <= 0) return LConverted;
  return AppendAudio(AOffset, FResampledBuffer.get(),
                     LConverted * FDesireAudioChannels * av_get_bytes_per_sample(OutSampleFormat()));
}

int TFFDecoder::DoDecodeAudio(TAudioParam& AParam, AVCodecContext* ACodec, const AVPacket* APacket,
                              int32_t AStreamIndex) {
  ResetWaveInfo();
  if (!FAudioDecodedFrame) FAudioDecodedFrame = MakeFrame();
  if (!FAudioDecodedFrame) return AVERROR(ENOMEM);
  const int LSend = avcodec_send_packet(ACodec, APacket);
  // A rejected packet is logged and counts as no audio, so the caller goes on to the next one. A
  // failed drain request is passed over, and the loop below still collects what the decoder holds.
  if (LSend < 0 && APacket) {
    ZEDavavi()->Log(this, llError, "%s",
                    print_error(Format("Error while decoding audio stream #%d", AStreamIndex), LSend).c_str());
    return 0;
  }
  int32_t LSum = 0;
  int LFrames = 0;
  int64_t LFirst = AV_NOPTS_VALUE;
  for (;;) {
    const int R = avcodec_receive_frame(ACodec, FAudioDecodedFrame.get());
    // The first code means the decoder wants another packet, the second that it is fully drained;
    // both end the block normally.
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) break;
    if (R < 0) {
      ZEDavavi()->Log(this, llError, "%s",
                      print_error(Format("Error while decoding audio stream #%d", AStreamIndex), R).c_str());
      break;
    }
    if (++LFrames == 2 && APacket)
      ZEDavavi()->Log(this, llWarning, "Multiple frames in a packet from stream %d", AStreamIndex);
    if (LFrames == 1) LFirst = FAudioDecodedFrame->best_effort_timestamp;
    AParam.st_idx = AStreamIndex;
    // Each frame lands behind the previous ones, so several frames from one packet form one
    // continuous block.
    const int N = DoAudioResample(LSum, FAudioDecodedFrame.get(), AParam);
    av_frame_unref(FAudioDecodedFrame.get());
    if (N < 0) return N;
    LSum += N;
  }
  if (!APacket) {
    const int N = FlushResampler(LSum, AParam);
    if (N < 0) return N;
    LSum += N;
  }
  if (LSum <= 0) return 0;

  const AVStream* S = Stream(AStreamIndex);
  int64_t LStamp = LFirst;
  // The block is timed by its packet, decoding time first. When draining there is no packet, and
  // the first frame's own time stamp is used.
  if (APacket) LStamp = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
  if (LStamp != AV_NOPTS_VALUE) {
    // Times count from the stream's start: with a time base of 1/48000, start 1024 and stamp
    // 49024, the difference of 48000 becomes 1000000 microseconds.
    if (S->start_time != AV_NOPTS_VALUE) LStamp -= S->start_time;
    FWaveInfo.PTS = av_rescale_q(LStamp, S->time_base, AVRational{1, AV_TIME_BASE});
  }
  FWaveInfo.OriginalDTS = APacket ? APacket->dts : AV_NOPTS_VALUE;
  FWaveInfo.OriginalPTS = APacket ? APacket->pts : AV_NOPTS_VALUE;
  FWaveInfo.StreamIndex = AStreamIndex;
  FWaveInfo.Ready = true;
  // Computed from the bytes delivered: 4096 / 2 / 44100 / 2 seconds, rounded to 23220
  // microseconds.
  FWaveInfo.Duration = std::llrint(double(FWaveInfo.Size) * 1000000.0 / FWaveInfo.BytesPerSample /
                                   FDesireAudioSampleRate / FDesireAudioChannels);
  return 1;
}

bool TFFDecoder::DecodeAudio(int32_t AStreamIndex) {
  if (Refused("DecodeAudio()")) return false;
  return DoDecodeAudioStream(AStreamIndex);
}

// Reads until one block for the chosen stream is ready. DecodeAudio and ReadAudio both come here
// after their own Refused check, so a refusal is logged under the name of the method called.
bool TFFDecoder::DoDecodeAudioStream(int32_t AStreamIndex) {
  static const char CMethod[] = "DecodeAudio()";
  if (SelectAudioStreamIndex(AStreamIndex) < 0) return false;
  if (FEOF && FEOFpkt) {
    ZEDavavi()->Log(this, llInfo, "%s.%s: stream eof reached.", ClassName().c_str(), CMethod);
    return false;
  }
  if (!OpenAudioDecoder(FDesireAudioIndex)) return false;
  FLastPTS = AV_NOPTS_VALUE;
  AVPacket* LPacket = Packet();
  if (!LPacket) return false;
  for (;;) {
    if (FEOFpkt) {
      if (FAudioDrained) return EndOfInput(CMethod);
      // Marked before decoding so that draining happens once. If it yields audio, that block is
      // returned and the next call reports the end; if not, the next pass does.
      FAudioDrained = true;
      const int R = DoDecodeAudio(FAudioParam, FAudioCodec.get(), nullptr, FDesireAudioIndex);
      if (R != 0) return R > 0;
      continue;
    }
    const int LRead = ReadPacket(LPacket, CMethod);
    if (LRead == 0) return false;
    // ReadPacket has set FEOFpkt, so the next pass drains the decoder instead of reading.
    if (LRead < 0) continue;
    if (LPacket->stream_index == FDesireAudioIndex) {
      const int R = DoDecodeAudio(FAudioParam, FAudioCodec.get(), LPacket, FDesireAudioIndex);
      av_packet_unref(LPacket);
      if (R != 0) return R > 0;
    } else {
      // Packets of other streams read on the way are discarded, not kept for a later video decode.
      av_packet_unref(LPacket);
    }
  }
}

// Hands out one decoded block over several calls: 4096 bytes read 1500 at a time come as 1500,
// 1500 and 1096. AStreamIndex matters only when a new block has to be decoded.
int32_t TFFDecoder::ReadAudio(void* ABuffer, int32_t ACount, int32_t AStreamIndex) {
  if (Refused("ReadAudio()")) return -1;
  if (FRemainsAudioSize <= 0) {
    if (!DoDecodeAudioStream(AStreamIndex)) return -1;
    FRemainsAudioSize = FWaveInfo.Size;
  }
  const int32_t N = ACount < FRemainsAudioSize ? ACount : FRemainsAudioSize;
  // With a null buffer nothing is consumed, so the caller can ask for the size first and then read
  // the same bytes.
  if (ABuffer && N > 0) {
    std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), static_cast<size_t>(N));
    FRemainsAudioSize -= N;
  }
  return N;
}

}  // namespace wodex
