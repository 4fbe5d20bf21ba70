#include "encoder/FrameInput.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>

#include "encoder/AdapterSupport.h"
#include "foundation/LiveRegistry.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {

// The format's callbacks reach the adapter's record pointer through this.
struct TFrameInputAccess {
  // Turns false when the adapter is freed (a handler may free it).
  static std::shared_ptr<std::atomic<bool>> Alive(const TFrameInputAdapter& AAdapter) { return AAdapter.FAlive; }
  static void SetFrameInfo(TFrameInputAdapter& AAdapter, PInputFrameInfo AInfo) { AAdapter.FFrameInfo.store(AInfo); }
  // Clears the record pointer when it still names AInfo (a later open may own it).
  static void ClearFrameInfo(TFrameInputAdapter& AAdapter, PInputFrameInfo AInfo) {
    AAdapter.FFrameInfo.compare_exchange_strong(AInfo, nullptr);
  }
};

namespace {

constexpr const char* CKindName = "FrameInputAdapter";
constexpr int64_t CFrameTicks = 1000000;  // the frame clock's steps in one frame period

enum TFrameInputType { itYUV, itBMP, itCanvas, itDC };

// One open, made by the header callback and freed by the close callback.
// The handlers see copies of the frame record and of the device context, made
// before each call; of the record only the time stamp is read back, so the
// sizes the buffers were made with are the open's own (Facts, DCFacts)
// whatever a host writes into its copy, from any thread.
struct TFrameInputState {
  TInputFrameInfo Facts{};
  TInputFrameInfo Info{};  // the handlers' copy (the adapter's FrameInfo)
  TFrameInputType InputType = itYUV;
  std::unique_ptr<TBitmap> Bitmap;  // canvas, bmp and dc pictures
  TFrameDC DCFacts{};
  TFrameDC DC{};  // the handlers' copy
  AVRational FrameDuration{1, 1};  // seconds, the inverse of the frame rate
  int64_t FrameClock = 0;          // in millionths of a frame period
  adapter::TAdapterRef<TFrameInputAdapter> Adapter;
};

// The format's private data, zeroed by FFmpeg; the options write the strings.
struct TFrameInputContext {
  const AVClass* Class;
  char* InputType;
  char* PixelFormat;
  char* VideoSize;
  char* FrameRate;
  TFrameInputState* State;
};

int ParseInputType(AVFormatContext* s, const char* AText, TFrameInputType& AType) {
  const std::string LText = AText ? AText : "";
  if (LText.empty() || LText == "yuv")
    AType = itYUV;
  else if (LText == "bmp")
    AType = itBMP;
  else if (LText == "canvas")
    AType = itCanvas;
  else if (LText == "dc")
    AType = itDC;
  else
    return adapter::Refuse(s, AVERROR(EINVAL), "Invalid frame input type: \"%s\", it should be one of canvas/bmp/dc/yuv",
                           LText.c_str());
  return 0;
}

// The bitmap layout of a pixel format that canvas, bmp and dc pictures take.
bool BitmapFormatOf(AVPixelFormat AFormat, int32_t& ABits, TPixelFormat& ABitmapFormat) {
  switch (AFormat) {
    case AV_PIX_FMT_BGR24: ABits = 24, ABitmapFormat = pf24bit; return true;
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_PAL8: ABits = 8, ABitmapFormat = pf8bit; return true;
    case AV_PIX_FMT_BGRA: ABits = 32, ABitmapFormat = pf32bit; return true;
    case AV_PIX_FMT_RGB555LE: ABits = 16, ABitmapFormat = pf15bit; return true;
    default: return false;
  }
}

// Sizes of a picture and the bitmap that the host draws on.
int PreparePictures(AVFormatContext* s, TFrameInputState& AState) {
  TInputFrameInfo& LInfo = AState.Facts;
  TPixelFormat LBitmapFormat = pf24bit;
  if (AState.InputType != itYUV && !BitmapFormatOf(LInfo.PixelFormat, LInfo.BitsPerPixel, LBitmapFormat))
    return adapter::Refuse(s, AVERROR(EINVAL),
                           "Invalid pixel format for canvas/bmp/dc input, should be one of gray8/pal8/rgb555le/bgr24/bgra");
  const int64_t LBytesPerLine = (int64_t(LInfo.Width) * LInfo.BitsPerPixel / 8 + 3) / 4 * 4;
  if (LBytesPerLine * LInfo.Height > INT32_MAX) return adapter::Refuse(s, AVERROR(EINVAL), "Invalid frame size");
  LInfo.BytesPerLine = static_cast<int32_t>(LBytesPerLine);
  if (AState.InputType == itYUV) {
    LInfo.BytesPerFrame = av_image_get_buffer_size(LInfo.PixelFormat, LInfo.Width, LInfo.Height, 1);
    if (LInfo.BytesPerFrame < 0) {
      av_log(s, AV_LOG_ERROR, "avpicture_get_size() failed\n");
      return AVERROR(EIO);
    }
    return 0;
  }
  LInfo.BytesPerFrame = LInfo.BytesPerLine * LInfo.Height;
  AState.Bitmap = std::make_unique<TBitmap>(LInfo.Width, LInfo.Height, LBitmapFormat);
  if (AState.InputType == itDC)
    AState.DCFacts = TFrameDC{AState.Bitmap->Bits(), LInfo.Width, LInfo.Height, LInfo.BitsPerPixel,
                              AState.Bitmap->Stride()};
  return 0;
}

int DoReadHeader(AVFormatContext* s) {
  auto* LContext = static_cast<TFrameInputContext*>(s->priv_data);
  TLivePin<TFrameInputAdapter> LAdapter = adapter::FindAdapter<TFrameInputAdapter>(s, CKindName);
  if (!LAdapter) return AVERROR(EINVAL);

  auto LState = std::make_unique<TFrameInputState>();
  LState->Adapter.Set(LAdapter);
  int ret = ParseInputType(s, LContext->InputType, LState->InputType);
  if (ret < 0) return ret;
  adapter::TVideoOptions LVideo;
  ret = adapter::ParseVideoOptions(s, LContext->FrameRate, LContext->VideoSize, LContext->PixelFormat, LVideo);
  if (ret < 0) return ret;
  TInputFrameInfo& LInfo = LState->Facts;
  LInfo.Width = LVideo.Width;
  LInfo.Height = LVideo.Height;
  LInfo.PixelFormat = LVideo.PixelFormat;
  LState->FrameDuration = AVRational{LVideo.FrameRate.den, LVideo.FrameRate.num};
  ret = PreparePictures(s, *LState);
  if (ret < 0) return ret;

  AVStream* LStream = adapter::NewVideoStream(s, AV_CODEC_ID_RAWVIDEO, LVideo);
  if (!LStream) return AVERROR(ENOMEM);
  LStream->codecpar->bit_rate =
      av_rescale(int64_t(LInfo.BytesPerFrame) * 8, LVideo.FrameRate.num, LVideo.FrameRate.den);
  // As FFmpeg's raw video input: the raw video decoder then reads the rows of
  // a palette picture padded as the bitmap's are.
  LStream->codecpar->bits_per_coded_sample = av_get_bits_per_pixel(av_pix_fmt_desc_get(LVideo.PixelFormat));

  LInfo.LastTimeStamp = AV_NOPTS_VALUE;
  LInfo.FrameNumber = 1;
  LState->Info = LInfo;
  TFrameInputAccess::SetFrameInfo(*LAdapter, &LState->Info);
  const std::shared_ptr<std::atomic<bool>> LAlive = TFrameInputAccess::Alive(*LAdapter);
  try {
    LAdapter->ReadHeader();
  } catch (...) {
    if (LAlive->load()) TFrameInputAccess::ClearFrameInfo(*LAdapter, &LState->Info);
    throw;
  }
  LContext->State = LState.release();
  return 0;
}

// Copies the bitmap's rows into the packet, the top row first.
void CopyBitmap(const TBitmap& ABitmap, const TInputFrameInfo& AInfo, uint8_t* ADest) {
  const size_t LRow = static_cast<size_t>(std::min(AInfo.BytesPerLine, ABitmap.Stride()));
  for (int Y = 0; Y < AInfo.Height; Y++) std::memcpy(ADest + size_t(Y) * AInfo.BytesPerLine, ABitmap.ScanLine(Y), LRow);
}

// Raises the event of the input type with fresh copies of the record and the
// device context.
int32_t RaiseFrameEvent(TFrameInputAdapter& AAdapter, TFrameInputState& AState, uint8_t* APalette, AVPacket* pkt) {
  AState.Info = AState.Facts;
  AState.Info.Palette = APalette;
  AState.DC = AState.DCFacts;
  TInputFrameInfo* LInfo = &AState.Info;
  switch (AState.InputType) {
    case itYUV: return AAdapter.ReadFrameYUV(pkt->data, LInfo);
    case itBMP: return AAdapter.ReadFrameBMP(AState.Bitmap->Bits(), LInfo);
    case itCanvas: return AAdapter.ReadFrameCanvas(&AState.Bitmap->Canvas(), LInfo);
    case itDC: return AAdapter.ReadFrameDC(&AState.DC, LInfo);
    default: return AVERROR_BUG;
  }
}

// Raises the frame event; copies a drawn picture into the packet, by the
// sizes of the open. AStamp gets the time stamp the handler left.
int32_t ReadPicture(TFrameInputAdapter& AAdapter, TFrameInputState& AState, uint8_t* APalette, AVPacket* pkt,
                    int64_t& AStamp) {
  int32_t LResult;
  try {
    LResult = RaiseFrameEvent(AAdapter, AState, APalette, pkt);
  } catch (...) {
    AState.Info.Palette = nullptr;
    throw;
  }
  AStamp = AState.Info.TimeStamp;
  AState.Info.Palette = nullptr;
  if (LResult >= 0 && AState.InputType != itYUV) CopyBitmap(*AState.Bitmap, AState.Facts, pkt->data);
  return LResult;
}

// A time stamp the handler set is taken when it is later than the previous
// frame's and the frame clock it gives keeps room to count on.
bool StampAccepted(int64_t AStamp, int64_t ALastStamp, int64_t AClock) {
  constexpr int64_t CClockRange = INT64_MAX / 2;
  return AStamp > ALastStamp && AClock > -CClockRange && AClock < CClockRange;
}

// Holds a canvas's lock for a scope.
class TCanvasLock {
 public:
  explicit TCanvasLock(TCanvas& ACanvas) : FCanvas(ACanvas) { FCanvas.Lock(); }
  ~TCanvasLock() { FCanvas.Unlock(); }
  TCanvasLock(const TCanvasLock&) = delete;
  TCanvasLock& operator=(const TCanvasLock&) = delete;

 private:
  TCanvas& FCanvas;
};

const char* const CTypeNames[] = {"YUV", "BMP", "Canvas", "DC"};
const char* const CHandlerNames[] = {"OnReadFrameYUV", "OnReadFrameBMP", "OnReadFrameCanvas", "OnReadFrameDC"};

int DoReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TFrameInputState& LState = *static_cast<TFrameInputContext*>(s->priv_data)->State;
  TInputFrameInfo& LFacts = LState.Facts;
  TLivePin<TFrameInputAdapter> LAdapter = LState.Adapter.Find();
  if (!LAdapter) {
    adapter::LogInvalid(s, CKindName);
    return AVERROR(EINVAL);
  }
  if (av_new_packet(pkt, LFacts.BytesPerFrame) < 0) return AVERROR(ENOMEM);
  uint8_t* LPalette = nullptr;
  if (LFacts.PixelFormat == AV_PIX_FMT_PAL8 && LState.InputType != itYUV) {
    LPalette = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (!LPalette) {
      av_packet_unref(pkt);
      return AVERROR(ENOMEM);
    }
  }
  const int64_t LComputed = av_rescale(LState.FrameClock, LState.FrameDuration.num, LState.FrameDuration.den);
  LFacts.TimeStamp = LComputed;
  pkt->pts = pkt->dts = LComputed;

  int64_t LStamp = LComputed;
  int32_t LResult;
  try {
    LResult = ReadPicture(*LAdapter, LState, LPalette, pkt, LStamp);
  } catch (...) {
    av_packet_unref(pkt);
    throw;
  }
  if (LResult < 0) {
    av_packet_unref(pkt);
    // -1 is the input's normal end.
    av_log(s, LState.InputType == itBMP && LResult != -1 ? AV_LOG_ERROR : AV_LOG_INFO,
           "reading frame (%s) return %d\n", CTypeNames[LState.InputType], LResult);
    return adapter::HandlerEndsInput(s, CKindName, CHandlerNames[LState.InputType], LResult);
  }
  // Every raw picture stands alone.
  pkt->flags |= AV_PKT_FLAG_KEY;
  if (LStamp != LComputed) {
    const int64_t LClock = av_rescale(LStamp, LState.FrameDuration.den, LState.FrameDuration.num);
    if (StampAccepted(LStamp, LFacts.LastTimeStamp, LClock)) {
      pkt->pts = pkt->dts = LFacts.TimeStamp = LStamp;
      LState.FrameClock = LClock;
    } else {
      av_log(s, AV_LOG_WARNING, "invalid pts %" PRId64 "\n", LStamp);
    }
  }
  LState.FrameClock += CFrameTicks;
  LFacts.FrameNumber++;
  LFacts.LastTimeStamp = pkt->pts;
  LState.Info = LFacts;
  return LFacts.BytesPerFrame;
}

int DoReadClose(AVFormatContext* s) {
  auto* LContext = static_cast<TFrameInputContext*>(s->priv_data);
  std::unique_ptr<TFrameInputState> LState(LContext->State);
  LContext->State = nullptr;
  if (!LState) return 0;
  LState->Bitmap.reset();
  TLivePin<TFrameInputAdapter> LAdapter = LState->Adapter.Find();
  if (!LAdapter) return 0;
  // The handler may free the adapter; then it is not touched again.
  const std::shared_ptr<std::atomic<bool>> LAlive = TFrameInputAccess::Alive(*LAdapter);
  try {
    LAdapter->ReadClose();
  } catch (...) {
    if (LAlive->load()) TFrameInputAccess::ClearFrameInfo(*LAdapter, &LState->Info);
    throw;
  }
  if (LAlive->load()) TFrameInputAccess::ClearFrameInfo(*LAdapter, &LState->Info);
  return 0;
}

#define OFFSET(x) offsetof(TFrameInputContext, x)
#define DEC AV_OPT_FLAG_DECODING_PARAM
const AVOption COptions[] = {
    {"input_type", "one of {canvas, bmp, dc, yuv}, default yuv", OFFSET(InputType), AV_OPT_TYPE_STRING,
     {.str = "yuv"}, 0, 0, DEC, nullptr},
    {"video_size", "A string describing frame size, such as 640x480 or hd720.", OFFSET(VideoSize),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"framerate", "", OFFSET(FrameRate), AV_OPT_TYPE_STRING, {.str = "ntsc"}, 0, 0, DEC, nullptr},
    {"pixel_format", "gray8/pal8/rgb555le/bgr24/bgra for canvas/bmp/dc", OFFSET(PixelFormat), AV_OPT_TYPE_STRING,
     {.str = "yuv420p"}, 0, 0, DEC, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};
#undef OFFSET
#undef DEC

AVClass GClass = adapter::MakeFormatClass("FrameInputFormat", COptions);
const AVInputFormat GFormat = adapter::MakeGuardedInputFormat<DoReadHeader, DoReadPacket, DoReadClose>(
    "frameinput", "Frame input", &GClass, sizeof(TFrameInputContext));

}  // namespace

TFrameInputAdapter::TFrameInputAdapter(TComponent* AOwner) : TInputAdapter(AOwner) {
  LiveRegistry<TFrameInputAdapter>::Add(this);
}

TFrameInputAdapter::~TFrameInputAdapter() {
  // A handler of this adapter that a reading thread waits for may be what
  // frees it: leaving the registry does not wait for that thread.
  LiveRegistry<TFrameInputAdapter>::Remove(this);
  FAlive->store(false);
}

void TFrameInputAdapter::Deliver(bool AInMainThread, const std::function<void()>& ACall) {
  const std::thread::id LRaiser = std::this_thread::get_id();
  wodex::Deliver(AInMainThread, nullptr, [&] {
    TLiveDelivery<TFrameInputAdapter> LDelivery(this, LRaiser);
    ACall();
  });
}

// Each call holds the handler it calls, taken where it runs: the handler may
// free the adapter, and with it the event's own member.

void TFrameInputAdapter::ReadHeader() {
  if (OnReadHeader) Deliver(TriggerEventInMainThread(), [&] { OnReadHeader(this); });
}

void TFrameInputAdapter::ReadClose() {
  if (OnReadClose) Deliver(TriggerEventInMainThread(), [&] { OnReadClose(this); });
}

int32_t TFrameInputAdapter::ReadFrameCanvas(TCanvas* ACanvas, PInputFrameInfo AFrameInfo) {
  // Read once: the canvas is locked only for a call that stays in this thread.
  if (TriggerEventInMainThread()) return ReadFrame(true, OnReadFrameCanvas, ACanvas, AFrameInfo);
  TCanvasLock LLock(*ACanvas);
  return ReadFrame(false, OnReadFrameCanvas, ACanvas, AFrameInfo);
}

int32_t TFrameInputAdapter::ReadFrameBMP(void* AData, PInputFrameInfo AFrameInfo) {
  return ReadFrame(TriggerEventInMainThread(), OnReadFrameBMP, AData, AFrameInfo);
}

int32_t TFrameInputAdapter::ReadFrameDC(HFrameDC ADC, PInputFrameInfo AFrameInfo) {
  return ReadFrame(TriggerEventInMainThread(), OnReadFrameDC, ADC, AFrameInfo);
}

int32_t TFrameInputAdapter::ReadFrameYUV(void* AData, PInputFrameInfo AFrameInfo) {
  return ReadFrame(TriggerEventInMainThread(), OnReadFrameYUV, AData, AFrameInfo);
}

void register_frameinput() { adapter::RegisterInputAdapterFormat(GClass, GFormat, __FILE_NAME__, __LINE__); }

}  // namespace wodex
