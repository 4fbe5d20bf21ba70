/*
 * Feeds PCM from a host callback into FFmpeg as a demuxer. Opening checks the options, describes
 * one audio stream and publishes a record that the host's handlers can read. Each read then puts
 * the bytes left from the last one at the front of a new packet, lets the host fill in the rest,
 * cuts the packet to whole sample frames and times it by the bytes delivered so far. Closing takes
 * the state back from the format's private data and withdraws the record before that state is
 * freed.
 */
#include "encoder/WaveInput.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/AdapterSupport.h"
#include "foundation/LiveRegistry.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {

// Lets the file's callbacks reach the adapter's private record pointer. It stays outside the
// unnamed namespace because the adapter's friend declaration names this type in wodex.
struct TWaveInputAccess {
  static void SetWaveInfo(TWaveInputAdapter& AAdapter, PInputWaveInfo AInfo) { AAdapter.FWaveInfo.store(AInfo); }
  // Clears the record pointer when it still names AInfo (a later open may own it).
  static void ClearWaveInfo(TWaveInputAdapter& AAdapter, PInputWaveInfo AInfo) {
    // When the exchange fails, it overwrites AInfo with the current pointer, which changes only
    // this function's own copy.
    AAdapter.FWaveInfo.compare_exchange_strong(AInfo, nullptr);
  }
};

namespace {

constexpr const char* CKindName = "WaveInputAdapter";
constexpr int CSamplesPerPacket = 1024;

struct TSampleType {
  const char* Name;
  int32_t Bits;
  AVCodecID Codec;
  AVSampleFormat Format;
};

const TSampleType CSampleTypes[] = {
    {"u8", 8, AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8},
    {"s16", 16, AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16},
    {"s32", 32, AV_CODEC_ID_PCM_S32LE, AV_SAMPLE_FMT_S32},
};

// One open, made by the header callback and freed by the close callback.
struct TWaveInputState {
  TInputWaveInfo Facts{};  // the open's own record
  // WaveInfo() hands out this member's address, so the state must not move while it is published.
  TInputWaveInfo Info{};   // the handlers' copy of it, made before each call and never read back
  // Divisor in KeepRest, so never below 1.
  int32_t BlockAlign = 1;
  int32_t Delivered = 0;      // packets delivered
  std::vector<uint8_t> Rest;  // bytes past the last whole sample frame, delivered next
  adapter::TAdapterRef<TWaveInputAdapter> Adapter;
};

// The format's private data, zeroed by FFmpeg; the options write the fields.
struct TWaveInputContext {
  const AVClass* Class;
  int SampleRate;
  int Channels;
  char* SampleFormat;
  TWaveInputState* State;
};

// A null or empty text selects s16; other names must match exactly, case included. AType points
// into the static table and so outlives the call.
int ParseSampleFormat(AVFormatContext* s, const char* AText, const TSampleType*& AType) {
  const std::string LText = AText && *AText ? AText : "s16";
  for (const TSampleType& T : CSampleTypes)
    if (LText == T.Name) {
      AType = &T;
      return 0;
    }
  return adapter::Refuse(s, AVERROR(EINVAL), "Invalid sample format: \"%s\", it should be u8, s16 or s32", LText.c_str());
}

int DoReadHeader(AVFormatContext* s) {
  auto* LContext = static_cast<TWaveInputContext*>(s->priv_data);
  TLivePin<TWaveInputAdapter> LAdapter = adapter::FindAdapter<TWaveInputAdapter>(s, CKindName);
  if (!LAdapter) return AVERROR(EINVAL);

  auto LState = std::make_unique<TWaveInputState>();
  LState->Adapter.Set(LAdapter);
  const TSampleType* LType = nullptr;
  int ret = ParseSampleFormat(s, LContext->SampleFormat, LType);
  if (ret < 0) return ret;
  TInputWaveInfo& LInfo = LState->Facts;
  LInfo.SampleRate = LContext->SampleRate;
  LInfo.Channels = LContext->Channels;
  LInfo.SampleFormat = LType->Bits;
  // The rate and the channel count both divide in the time stamp formula, so zero must not get
  // past here. The channel limit also leaves room for the kept bytes in the int packet size: s32
  // takes 4096 bytes per channel, which allows at most 262143 channels.
  if (LInfo.SampleRate <= 0) return adapter::Refuse(s, AVERROR(EINVAL), "Invalid sample rate %d", LInfo.SampleRate);
  // A packet of 1024 sample frames must fit a packet's size.
  if (LInfo.Channels <= 0 || int64_t(LInfo.Channels) * LType->Bits / 8 * CSamplesPerPacket > INT_MAX / 2)
    return adapter::Refuse(s, AVERROR(EINVAL), "Invalid channels %d", LInfo.Channels);

  AVStream* LStream = adapter::NewInputStream(s);
  if (!LStream) return AVERROR(ENOMEM);
  AVCodecParameters* LPar = LStream->codecpar;
  LPar->codec_type = AVMEDIA_TYPE_AUDIO;
  LPar->codec_id = LType->Codec;
  LPar->format = LType->Format;
  LPar->sample_rate = LInfo.SampleRate;
  av_channel_layout_default(&LPar->ch_layout, LInfo.Channels);
  LPar->bits_per_coded_sample = av_get_bits_per_sample(LType->Codec);
  // For s16 stereo this is 16 * 2 / 8 = 4 bytes, which makes FrameSize 4096.
  LState->BlockAlign = std::max(LPar->bits_per_coded_sample * LInfo.Channels / 8, 1);
  LPar->block_align = LState->BlockAlign;
  LPar->bit_rate = int64_t(LInfo.SampleRate) * LInfo.Channels * LPar->bits_per_coded_sample;
  LPar->frame_size = CSamplesPerPacket;
  LInfo.FrameSize = LState->BlockAlign * CSamplesPerPacket;

  LState->Info = LInfo;
  // Published before the handler runs, so that WaveInfo() already works inside OnReadHeader.
  TWaveInputAccess::SetWaveInfo(*LAdapter, &LState->Info);
  try {
    LAdapter->ReadHeader();
  } catch (...) {
    // The state is freed as the exception leaves, so the adapter must stop pointing into it first.
    TWaveInputAccess::ClearWaveInfo(*LAdapter, &LState->Info);
    throw;
  }
  // Ownership passes to the private data only once nothing can fail any more; DoReadClose takes it
  // back.
  LContext->State = LState.release();
  return 0;
}

// Keeps the bytes past the last whole sample frame of the packet for the next
// one; the size of the whole frames.
int32_t KeepRest(TWaveInputState& AState, AVPacket* pkt, int32_t ATotal) {
  // With a BlockAlign of 4, 10 bytes give 8 whole ones and 2 kept.
  const int32_t LWhole = ATotal - ATotal % AState.BlockAlign;
  AState.Rest.assign(pkt->data + LWhole, pkt->data + ATotal);
  return LWhole;
}

int DoReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TWaveInputState& LState = *static_cast<TWaveInputContext*>(s->priv_data)->State;
  TInputWaveInfo& LInfo = LState.Facts;
  TLivePin<TWaveInputAdapter> LAdapter = LState.Adapter.Find();
  if (!LAdapter) {
    adapter::LogInvalid(s, CKindName);
    return AVERROR(EINVAL);
  }
  const int32_t LKept = static_cast<int32_t>(LState.Rest.size());
  // The kept bytes come on top of FrameSize, so the handler can write a full FrameSize behind
  // them. They are fewer than one sample frame, so the whole frames delivered never exceed
  // FrameSize.
  if (av_new_packet(pkt, LKept + LInfo.FrameSize) < 0) return AVERROR(ENOMEM);
  if (LKept) std::memcpy(pkt->data, LState.Rest.data(), LState.Rest.size());
  LInfo.FrameNumber = LState.Delivered + 1;
  // Bytes to microseconds: at 44100 Hz s16 stereo, 4096 delivered bytes give 500000 * 4096 / 88200
  // = 23219. TotalSize leaves out the kept bytes, as they open this packet.
  LInfo.TimeStamp = (1000000 / (LInfo.SampleFormat / 8)) * LInfo.TotalSize / (int64_t(LInfo.SampleRate) * LInfo.Channels);

  int32_t LResult;
  LState.Info = LInfo;
  try {
    LResult = LAdapter->ReadWaveData(pkt->data + LKept, &LState.Info);
  } catch (...) {
    av_packet_unref(pkt);
    throw;
  }
  if (LResult < 0) {
    av_log(s, AV_LOG_INFO, "reading wave data return %d\n", LResult);
    av_packet_unref(pkt);
    return adapter::HandlerEndsInput(s, CKindName, "OnReadWaveData", LResult);
  }
  if (LResult > LInfo.FrameSize) {
    av_packet_unref(pkt);
    return adapter::Refuse(s, AVERROR(EINVAL), "Wave data of %d bytes is larger than the frame size of %d bytes",
                           LResult, LInfo.FrameSize);
  }
  // Copies the remainder out of the packet, so it must come before the packet is unreferenced or
  // shrunk.
  const int32_t LWhole = KeepRest(LState, pkt, LKept + LResult);
  if (LWhole == 0) {
    // Nothing yet, or not one whole sample frame: ask again later.
    av_packet_unref(pkt);
    // The counters stay as they are, so the next try has the same FrameNumber and TimeStamp, while
    // Rest holds what has come so far.
    return AVERROR(EAGAIN);
  }
  av_shrink_packet(pkt, LWhole);
  pkt->pts = pkt->dts = LInfo.TimeStamp;
  pkt->stream_index = 0;
  LInfo.TotalSize += LWhole;
  LState.Delivered++;
  return LWhole;
}

int DoReadClose(AVFormatContext* s) {
  auto* LContext = static_cast<TWaveInputContext*>(s->priv_data);
  // Owning the state here frees it on each way out, a rethrow included; clearing the pointer makes
  // a second close do nothing.
  std::unique_ptr<TWaveInputState> LState(LContext->State);
  LContext->State = nullptr;
  if (!LState) return 0;
  TLivePin<TWaveInputAdapter> LAdapter = LState->Adapter.Find();
  if (!LAdapter) return 0;
  try {
    LAdapter->ReadClose();
  } catch (...) {
    TWaveInputAccess::ClearWaveInfo(*LAdapter, &LState->Info);
    throw;
  }
  // Withdrawn only after the handler has returned, since OnReadClose may still read the record,
  // and before LState is destroyed.
  TWaveInputAccess::ClearWaveInfo(*LAdapter, &LState->Info);
  return 0;
}

#define OFFSET(x) offsetof(TWaveInputContext, x)
#define DEC AV_OPT_FLAG_DECODING_PARAM
// The ranges let 0 through for the rate and the channels; DoReadHeader refuses it.
const AVOption COptions[] = {
    {"sample_rate", "set audio sampling rate (in Hz)", OFFSET(SampleRate), AV_OPT_TYPE_INT, {.i64 = 44100}, 0,
     INT_MAX, DEC, nullptr},
    {"channels", "set number of audio channels", OFFSET(Channels), AV_OPT_TYPE_INT, {.i64 = 2}, 0, INT_MAX, DEC,
     nullptr},
    {"sample_fmt", "set sample format", OFFSET(SampleFormat), AV_OPT_TYPE_STRING, {.str = "s16"}, 0, 0, DEC,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};
#undef OFFSET
#undef DEC

AVClass GClass = adapter::MakeFormatClass("WaveInputFormat", COptions);
const AVInputFormat GFormat = adapter::MakeGuardedInputFormat<DoReadHeader, DoReadPacket, DoReadClose>(
    "waveinput", "Wave input", &GClass, sizeof(TWaveInputContext));

}  // namespace

TWaveInputAdapter::TWaveInputAdapter(TComponent* AOwner) : TInputAdapter(AOwner) {}

TWaveInputAdapter::~TWaveInputAdapter() = default;

void TWaveInputAdapter::ReadHeader() { OnReadHeader(this); }

void TWaveInputAdapter::ReadClose() { OnReadClose(this); }

int32_t TWaveInputAdapter::ReadWaveData(void* AData, PInputWaveInfo AWaveInfo) {
  const auto LCall = OnReadWaveData.Enter();
  // Without a handler, -1 ends the input at once, where 0 would have the read tried again.
  return LCall ? LCall(this, AData, AWaveInfo) : -1;
}

void register_waveinput() { adapter::RegisterInputAdapterFormat(GClass, GFormat, __FILE_NAME__, __LINE__); }

}  // namespace wodex
