#include "encoder/PacketInput.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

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

// One open, made by the header callback and freed by the close callback.
struct TPacketInputState {
  AVCodecID Codec = AV_CODEC_ID_NONE;
  TAVMallocPtr<uint8_t> Buffer;
  int32_t BufferSize = 0;
  int64_t Delivered = 0;  // bytes delivered so far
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

bool IsKeyPacket(AVCodecID ACodec, const uint8_t* AData, int ASize) {
  switch (ACodec) {
    case AV_CODEC_ID_MJPEG: return true;
    case AV_CODEC_ID_H264:
      // An access unit with an IDR slice.
      return AnyStartCode(AData, ASize, [](const uint8_t* P, int N) { return N > 0 && (P[0] & 0x1F) == 5; });
    case AV_CODEC_ID_MPEG4:
      // A VOP coded as I.
      return AnyStartCode(AData, ASize, [](const uint8_t* P, int N) { return N > 1 && P[0] == 0xB6 && P[1] >> 6 == 0; });
    case AV_CODEC_ID_MPEG1VIDEO:
      // A picture header of coding type I.
      return AnyStartCode(AData, ASize, [](const uint8_t* P, int N) { return N > 2 && P[0] == 0 && (P[2] >> 3 & 7) == 1; });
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
  av_log(s, AV_LOG_ERROR,
         "Invalid packet input type: \"%s\", it should be one of h264, h263, mjpeg, m4v, mpegvideo, vc1\n",
         LText.c_str());
  return AVERROR(EINVAL);
}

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
  LAdapter->ReadHeader();
  LContext->State = LState.release();
  return 0;
}

int DoReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TPacketInputState& LState = *static_cast<TPacketInputContext*>(s->priv_data)->State;
  TLivePin<TPacketInputAdapter> LAdapter = LState.Adapter.Find();
  if (!LAdapter) {
    adapter::LogInvalid(s, CKindName);
    return AVERROR(EINVAL);
  }
  const int32_t LLength = LAdapter->ReadPacket(LState.Buffer.get(), LState.BufferSize);
  if (LLength < 0) return adapter::EndOfInput(LLength);
  // An empty packet would count as a picture: ask again later instead.
  if (LLength == 0) return AVERROR(EAGAIN);
  if (LLength > LState.BufferSize) {
    av_log(s, AV_LOG_ERROR, "Packet of %d bytes is larger than the buffer of %d bytes\n", LLength,
           LState.BufferSize);
    return AVERROR(EINVAL);
  }
  if (av_new_packet(pkt, LLength) < 0) return AVERROR(ENOMEM);
  std::memcpy(pkt->data, LState.Buffer.get(), static_cast<size_t>(LLength));
  if (IsKeyPacket(LState.Codec, pkt->data, LLength)) pkt->flags |= AV_PKT_FLAG_KEY;
  pkt->pos = LState.Delivered;
  pkt->stream_index = 0;
  LState.Delivered += LLength;
  return LLength;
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

TPacketInputAdapter::TPacketInputAdapter(TComponent* AOwner) : TFFBaseComponent(AOwner) {
  LiveRegistry<TPacketInputAdapter>::Add(this);
}

TPacketInputAdapter::~TPacketInputAdapter() {
  LiveRegistry<TPacketInputAdapter>::Remove(this);
  OnReadHeader = nullptr;
  OnReadClose = nullptr;
  OnReadPacket = nullptr;
}

void TPacketInputAdapter::ReadHeader() {
  if (OnReadHeader) OnReadHeader(this);
}

void TPacketInputAdapter::ReadClose() {
  if (OnReadClose) OnReadClose(this);
}

int32_t TPacketInputAdapter::ReadPacket(void* ABuffer, int32_t ACount) {
  return OnReadPacket ? OnReadPacket(this, ABuffer, ACount) : -1;
}

void register_packetinput() { adapter::RegisterInputAdapterFormat(GClass, GFormat, __FILE_NAME__, __LINE__); }

}  // namespace wodex
