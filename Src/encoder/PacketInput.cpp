#include "encoder/PacketInput.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "encoder/AdapterSupport.h"
#include "foundation/LiveRegistry.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/FFOwned.h"

namespace wodex {

namespace {

constexpr const char* CKindName = "PacketInputAdapter";
constexpr int CDefaultPacketSize = 65536;

struct TPacketType {
  const char* Name;
  AVCodecID Codec;
};

const TPacketType CPacketTypes[] = {
    {"h264", AV_CODEC_ID_H264}, {"h263", AV_CODEC_ID_H263},       {"mjpeg", AV_CODEC_ID_MJPEG},
    {"m4v", AV_CODEC_ID_MPEG4}, {"mpegvideo", AV_CODEC_ID_MPEG1VIDEO}, {"vc1", AV_CODEC_ID_VC1},
};

// Time stamps of MPEG-1/2 video packets as FFmpeg's reader of such an
// elementary stream gives them: decoding times count frame periods from 0; a
// B picture, or any picture of a stream without reordering, is shown at its
// decoding time; the presentation time of another picture stays open, as only
// the pictures after it tell it. The reordering of an MPEG-1 stream (it has no
// low-delay flag) is known only once a picture was decoded, so its first
// packet counts as not reordered.
struct TMpegVideoStamps {
  bool Active = false;  // the stream's reordering was learnt when the input opened
  bool Mpeg2 = false;   // a sequence extension came with the first picture
  int Delay = 0;        // pictures held back by the decoder
  AVRational Period{1, 25};
  int64_t Count = 0;  // packets stamped so far
};

// One open, made by the header callback and freed by the close callback.
struct TPacketInputState {
  AVCodecID Codec = AV_CODEC_ID_NONE;
  TAVMallocPtr<uint8_t> Buffer;
  int32_t BufferSize = 0;
  int64_t Delivered = 0;  // bytes delivered so far
  // Packets read while the input opened, delivered first, then the end or
  // error the host gave meanwhile (0: none).
  std::deque<TAVPacketPtr> Probed;
  int ProbeEnd = 0;
  TMpegVideoStamps Stamps;
  adapter::TAdapterRef<TPacketInputAdapter> Adapter;
};

// The format's private data, zeroed by FFmpeg; the options write the fields.
struct TPacketInputContext {
  const AVClass* Class;
  char* InputType;
  char* PixelFormat;
  char* VideoSize;
  char* FrameRate;
  int MaxPacketSize;
  TPacketInputState* State;
};

// ---- key pictures, read from the bitstream ----

// Calls AVisit with the bytes after each 00 00 01 start code until it
// returns true.
template <typename F>
bool AnyStartCode(const uint8_t* AData, int ASize, F&& AVisit) {
  for (int I = 0; I + 3 < ASize; I++) {
    if (AData[I] != 0 || AData[I + 1] != 0 || AData[I + 2] != 1) continue;
    if (AVisit(AData + I + 3, ASize - I - 3)) return true;
    I += 2;
  }
  return false;
}

// Bits of a byte string, most significant first; reads past the end as 0.
class TBits {
 public:
  TBits(const uint8_t* AData, int ASize) : FData(AData), FSize(ASize) {}
  uint32_t Read(int ACount) {
    uint32_t LValue = 0;
    for (int I = 0; I < ACount; I++, FPos++) {
      const int LByte = FPos / 8;
      const uint32_t LBit = LByte < FSize ? (FData[LByte] >> (7 - FPos % 8)) & 1 : 0;
      LValue = LValue << 1 | LBit;
    }
    return LValue;
  }

 private:
  const uint8_t* FData;
  int FSize;
  int FPos = 0;
};

// An H.263 picture header (at the picture start code) of an intra picture.
bool IsH263Intra(const uint8_t* AData, int ASize) {
  TBits LBits(AData, ASize);
  LBits.Read(22 + 8 + 5);  // start code, temporal reference, PTYPE bits 1-5
  const uint32_t LSourceFormat = LBits.Read(3);
  if (LSourceFormat != 7) return LBits.Read(1) == 0;
  // Extended PTYPE: the picture type follows the optional part when present.
  if (LBits.Read(3) == 1) LBits.Read(18);
  return LBits.Read(3) == 0;
}

// Bytes of the NAL unit at AData: up to the next start code.
int NalSize(const uint8_t* AData, int ASize) {
  for (int I = 0; I + 2 < ASize; I++)
    if (AData[I] == 0 && AData[I + 1] == 0 && AData[I + 2] <= 1) return I;
  return ASize;
}

// An H.264 SEI NAL unit (after its header byte) holds a recovery point.
bool HasRecoveryPoint(const uint8_t* AData, int ASize) {
  // The payload without its emulation prevention bytes (00 00 03).
  std::vector<uint8_t> LRbsp;
  LRbsp.reserve(static_cast<size_t>(ASize));
  for (int I = 0; I < ASize; I++) {
    if (I >= 2 && AData[I] == 3 && AData[I - 1] == 0 && AData[I - 2] == 0) continue;
    LRbsp.push_back(AData[I]);
  }
  // Messages: a type and a size, each a run of 255s and a last byte, then the payload.
  size_t LPos = 0;
  auto ReadNumber = [&](uint32_t& AValue) {
    AValue = 0;
    while (LPos < LRbsp.size() && LRbsp[LPos] == 0xFF) AValue += 255, LPos++;
    if (LPos >= LRbsp.size()) return false;
    AValue += LRbsp[LPos++];
    return true;
  };
  // The trailing bits (a single 1 bit) end the list.
  while (LPos < LRbsp.size() && LRbsp[LPos] != 0x80) {
    uint32_t LType = 0, LSize = 0;
    if (!ReadNumber(LType) || !ReadNumber(LSize)) return false;
    if (LType == 6) return true;
    LPos += LSize;
  }
  return false;
}

// An H.264 access unit with an IDR slice, or with a recovery point before its
// first slice.
bool IsH264Key(const uint8_t* AData, int ASize) {
  bool LRecovery = false;
  bool LKey = false;
  AnyStartCode(AData, ASize, [&](const uint8_t* P, int N) {
    if (N < 1) return false;
    const int LType = P[0] & 0x1F;
    if (LType == 6 && HasRecoveryPoint(P + 1, NalSize(P, N) - 1)) LRecovery = true;
    if (LType == 5 || (LType == 1 && LRecovery)) LKey = true;
    return LType == 1 || LType == 5;
  });
  return LKey;
}

// The coding type of the first MPEG-1/2 picture header (1 I, 2 P, 3 B); 0
// without one.
int MpegPictureType(const uint8_t* AData, int ASize) {
  int LType = 0;
  AnyStartCode(AData, ASize, [&](const uint8_t* P, int N) {
    if (N > 2 && P[0] == 0) LType = P[2] >> 3 & 7;
    return LType != 0;
  });
  return LType;
}

// An MPEG-2 sequence extension in the packet (an MPEG-1 stream has none).
bool HasSequenceExtension(const uint8_t* AData, int ASize) {
  return AnyStartCode(AData, ASize, [](const uint8_t* P, int N) { return N > 1 && P[0] == 0xB5 && P[1] >> 4 == 1; });
}

bool IsKeyPacket(AVCodecID ACodec, const uint8_t* AData, int ASize) {
  switch (ACodec) {
    case AV_CODEC_ID_MJPEG: return true;
    case AV_CODEC_ID_H264: return IsH264Key(AData, ASize);
    case AV_CODEC_ID_MPEG4:
      // A VOP coded as I.
      return AnyStartCode(AData, ASize, [](const uint8_t* P, int N) { return N > 1 && P[0] == 0xB6 && P[1] >> 6 == 0; });
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return MpegPictureType(AData, ASize) == 1;
    case AV_CODEC_ID_H263:
      for (int I = 0; I + 2 < ASize; I++)
        if (AData[I] == 0 && AData[I + 1] == 0 && (AData[I + 2] & 0xFC) == 0x80) return IsH263Intra(AData + I, ASize - I);
      return false;
    default: return false;
  }
}

// ---- format callbacks ----

int ParseInputType(AVFormatContext* s, const char* AText, AVCodecID& ACodec) {
  const std::string LText = AText && *AText ? AText : "h264";
  for (const TPacketType& T : CPacketTypes)
    if (LText == T.Name) {
      ACodec = T.Codec;
      return 0;
    }
  return adapter::Refuse(s, AVERROR(EINVAL),
                         "Invalid packet input type: \"%s\", it should be one of h264, h263, mjpeg, m4v, mpegvideo, vc1",
                         LText.c_str());
}

// The host's packet: its length, or the code that ends the input (0:
// nothing yet).
int ReadHostPacket(AVFormatContext* s, TPacketInputAdapter& AAdapter, TPacketInputState& AState) {
  const int32_t LLength = AAdapter.ReadPacket(AState.Buffer.get(), AState.BufferSize);
  if (LLength < 0) return adapter::HandlerEndsInput(s, CKindName, "OnReadPacket", LLength);
  if (LLength > AState.BufferSize)
    return adapter::Refuse(s, AVERROR(EINVAL), "Packet of %d bytes is larger than the buffer of %d bytes", LLength,
                           AState.BufferSize);
  return LLength;
}

// ---- probing the first packets ----

constexpr size_t CProbePackets = 16;          // read at most while the input opens
constexpr int64_t CProbeWait = 1000000;        // microseconds the open waits for packets
constexpr unsigned CProbeSleep = 10000;        // between asks while the host has nothing yet

bool Interrupted(AVFormatContext* s) {
  const AVIOInterruptCB& LCallback = s->interrupt_callback;
  return LCallback.callback && LCallback.callback(LCallback.opaque);
}

// A decoder of the stream's codec for the probe; empty when there is none.
TAVCodecContextPtr OpenProbeDecoder(const AVCodecParameters* APar) {
  const AVCodec* LCodec = avcodec_find_decoder(APar->codec_id);
  TAVCodecContextPtr LContext(LCodec ? avcodec_alloc_context3(LCodec) : nullptr);
  if (!LContext || avcodec_parameters_to_context(LContext.get(), APar) < 0) return {};
  LContext->thread_count = 1;
  if (avcodec_open2(LContext.get(), LCodec, nullptr) < 0) return {};
  return LContext;
}

// Decodes one packet; true once a picture came out.
bool DecodeProbe(AVCodecContext* AContext, const AVPacket* APacket) {
  TAVFramePtr LFrame = MakeFrame();
  if (!LFrame || avcodec_send_packet(AContext, APacket) < 0) return false;
  bool LPicture = false;
  while (avcodec_receive_frame(AContext, LFrame.get()) >= 0) {
    LPicture = true;
    av_frame_unref(LFrame.get());
  }
  return LPicture;
}

// FFmpeg's parser of the codec over whole packets, for what it reads from the
// headers and the decoder does not tell (the field order of the pictures).
class TProbeParser {
 public:
  explicit TProbeParser(AVCodecID ACodec)
      : FParser(av_parser_init(ACodec)), FContext(FParser ? avcodec_alloc_context3(nullptr) : nullptr) {
    if (!FContext) return;
    FParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    FContext->codec_id = ACodec;
  }
  void Parse(const AVPacket* APacket) {
    if (!FContext) return;
    uint8_t* LOut = nullptr;
    int LOutSize = 0;
    av_parser_parse2(FParser.get(), FContext.get(), &LOut, &LOutSize, APacket->data, APacket->size, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
  }
  AVFieldOrder FieldOrder() const { return FContext ? FParser->field_order : AV_FIELD_UNKNOWN; }

 private:
  TAVParserContextPtr FParser;
  TAVCodecContextPtr FContext;
};

// Reads the first packets while the input opens, as FFmpeg's readers of
// elementary streams do: decoded, they tell the stream's parameters (above all
// how many pictures the decoder holds back for reordering, and MPEG-2 from
// MPEG-1), which the timing of every packet depends on. The packets are kept
// for the first reads. Ends at the first picture, after CProbePackets, at the
// host's end or error, or when the host had nothing for CProbeWait.
void ProbeStream(AVFormatContext* s, TPacketInputAdapter& AAdapter, TPacketInputState& AState) {
  AVCodecParameters* LPar = s->streams[0]->codecpar;
  TAVCodecContextPtr LDecoder;
  std::unique_ptr<TProbeParser> LParser;
  bool LPicture = false;
  int64_t LWaited = 0;
  while (!LPicture && AState.Probed.size() < CProbePackets) {
    const int LLength = ReadHostPacket(s, AAdapter, AState);
    if (LLength < 0) {
      AState.ProbeEnd = LLength;
      break;
    }
    if (LLength == 0) {
      if (LWaited >= CProbeWait || Interrupted(s)) break;
      av_usleep(CProbeSleep);
      LWaited += CProbeSleep;
      continue;
    }
    TAVPacketPtr LPacket = MakePacket();
    if (!LPacket || av_new_packet(LPacket.get(), LLength) < 0) {
      AState.ProbeEnd = AVERROR(ENOMEM);
      break;
    }
    std::memcpy(LPacket->data, AState.Buffer.get(), static_cast<size_t>(LLength));
    const AVPacket* LData = AState.Probed.emplace_back(std::move(LPacket)).get();
    if (AState.Probed.size() == 1) {
      if (AState.Codec == AV_CODEC_ID_MPEG1VIDEO) {
        AState.Stamps.Active = true;
        AState.Stamps.Mpeg2 = HasSequenceExtension(LData->data, LLength);
        if (AState.Stamps.Mpeg2) LPar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
      }
      LDecoder = OpenProbeDecoder(LPar);
      LParser = std::make_unique<TProbeParser>(LPar->codec_id);
    }
    LParser->Parse(LData);
    if (LDecoder) LPicture = DecodeProbe(LDecoder.get(), LData);
  }
  if (AState.Probed.empty()) {
    if (!AState.ProbeEnd)
      av_log(s, AV_LOG_WARNING, "No packet came while the input opened: the reordering of its pictures is unknown\n");
    return;
  }
  if (LDecoder && LPicture) {
    const AVCodecID LCodec = LPar->codec_id;
    avcodec_parameters_from_context(LPar, LDecoder.get());
    LPar->codec_id = LCodec;
  } else if (LDecoder) {
    LPar->video_delay = LDecoder->has_b_frames;
  }
  if (LParser->FieldOrder() != AV_FIELD_UNKNOWN) LPar->field_order = LParser->FieldOrder();
  AState.Stamps.Delay = LPar->video_delay;
}

// ---- format callbacks ----

int DoReadHeader(AVFormatContext* s) {
  auto* LContext = static_cast<TPacketInputContext*>(s->priv_data);
  TLivePin<TPacketInputAdapter> LAdapter = adapter::FindAdapter<TPacketInputAdapter>(s, CKindName);
  if (!LAdapter) return AVERROR(EINVAL);

  auto LState = std::make_unique<TPacketInputState>();
  LState->Adapter.Set(LAdapter);
  int ret = ParseInputType(s, LContext->InputType, LState->Codec);
  if (ret < 0) return ret;
  adapter::TVideoOptions LVideo;
  ret = adapter::ParseVideoOptions(s, LContext->FrameRate, LContext->VideoSize, LContext->PixelFormat, LVideo);
  if (ret < 0) return ret;
  LState->BufferSize = LContext->MaxPacketSize < 1 ? CDefaultPacketSize : LContext->MaxPacketSize;
  LState->Buffer.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(LState->BufferSize))));
  if (!LState->Buffer) {
    av_log(s, AV_LOG_ERROR, "Out of memory");
    return AVERROR(ENOMEM);
  }
  if (!adapter::NewVideoStream(s, LState->Codec, LVideo)) return AVERROR(ENOMEM);
  LState->Stamps.Period = av_inv_q(LVideo.FrameRate);
  LAdapter->ReadHeader();
  ProbeStream(s, *LAdapter, *LState);
  LContext->State = LState.release();
  return 0;
}

// MPEG-1/2 packet times (TMpegVideoStamps).
void StampMpegVideo(TMpegVideoStamps& AStamps, AVPacket* pkt) {
  if (!AStamps.Active) return;
  const int LDelay = AStamps.Count == 0 && !AStamps.Mpeg2 ? 0 : AStamps.Delay;
  pkt->dts = av_rescale_q(AStamps.Count++, AStamps.Period, AVRational{1, AV_TIME_BASE});
  if (LDelay == 0 || MpegPictureType(pkt->data, pkt->size) == 3) pkt->pts = pkt->dts;
}

// Flags, places and times the packet the host's bytes were copied into.
int DeliverPacket(TPacketInputState& AState, AVPacket* pkt) {
  if (IsKeyPacket(AState.Codec, pkt->data, pkt->size)) pkt->flags |= AV_PKT_FLAG_KEY;
  pkt->pos = AState.Delivered;
  pkt->stream_index = 0;
  if (AState.Codec == AV_CODEC_ID_MPEG1VIDEO) StampMpegVideo(AState.Stamps, pkt);
  AState.Delivered += pkt->size;
  return pkt->size;
}

int DoReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TPacketInputState& LState = *static_cast<TPacketInputContext*>(s->priv_data)->State;
  if (!LState.Probed.empty()) {
    av_packet_move_ref(pkt, LState.Probed.front().get());
    LState.Probed.pop_front();
    return DeliverPacket(LState, pkt);
  }
  if (LState.ProbeEnd) return LState.ProbeEnd;
  TLivePin<TPacketInputAdapter> LAdapter = LState.Adapter.Find();
  if (!LAdapter) {
    adapter::LogInvalid(s, CKindName);
    return AVERROR(EINVAL);
  }
  const int LLength = ReadHostPacket(s, *LAdapter, LState);
  if (LLength < 0) return LLength;
  // An empty packet would count as a picture: ask again later instead.
  if (LLength == 0) return AVERROR(EAGAIN);
  if (av_new_packet(pkt, LLength) < 0) return AVERROR(ENOMEM);
  std::memcpy(pkt->data, LState.Buffer.get(), static_cast<size_t>(LLength));
  return DeliverPacket(LState, pkt);
}

int DoReadClose(AVFormatContext* s) {
  auto* LContext = static_cast<TPacketInputContext*>(s->priv_data);
  std::unique_ptr<TPacketInputState> LState(LContext->State);
  LContext->State = nullptr;
  if (!LState) return 0;
  LState->Buffer.reset();
  if (TLivePin<TPacketInputAdapter> LAdapter = LState->Adapter.Find())
    LAdapter->ReadClose();
  return 0;
}

#define OFFSET(x) offsetof(TPacketInputContext, x)
#define DEC AV_OPT_FLAG_DECODING_PARAM
const AVOption COptions[] = {
    {"input_type", "one of {h264, h263, mjpeg, m4v, mpegvideo, vc1}, default h264", OFFSET(InputType),
     AV_OPT_TYPE_STRING, {.str = "h264"}, 0, 0, DEC, nullptr},
    {"video_size", "A string describing frame size, such as 640x480 or hd720.", OFFSET(VideoSize),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"framerate", "", OFFSET(FrameRate), AV_OPT_TYPE_STRING, {.str = "ntsc"}, 0, 0, DEC, nullptr},
    {"pixel_format", "", OFFSET(PixelFormat), AV_OPT_TYPE_STRING, {.str = "yuv420p"}, 0, 0, DEC, nullptr},
    {"max_packet_size", "default 65536(64KB)", OFFSET(MaxPacketSize), AV_OPT_TYPE_INT, {.i64 = CDefaultPacketSize},
     0, INT_MAX, DEC, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};
#undef OFFSET
#undef DEC

AVClass GClass = adapter::MakeFormatClass("PacketInputFormat", COptions);
const AVInputFormat GFormat = adapter::MakeGuardedInputFormat<DoReadHeader, DoReadPacket, DoReadClose>(
    "packetinput", "Packet input", &GClass, sizeof(TPacketInputContext));

}  // namespace

TPacketInputAdapter::TPacketInputAdapter(TComponent* AOwner) : TInputAdapter(AOwner) {}

TPacketInputAdapter::~TPacketInputAdapter() = default;

void TPacketInputAdapter::ReadHeader() { OnReadHeader(this); }

void TPacketInputAdapter::ReadClose() { OnReadClose(this); }

int32_t TPacketInputAdapter::ReadPacket(void* ABuffer, int32_t ACount) {
  const auto LCall = OnReadPacket.Enter();
  return LCall ? LCall(this, ABuffer, ACount) : -1;
}

void register_packetinput() { adapter::RegisterInputAdapterFormat(GClass, GFormat, __FILE_NAME__, __LINE__); }

}  // namespace wodex
