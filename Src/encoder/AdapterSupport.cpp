/*
 * Gives the adapters' formats their common ground: building format descriptions and streams,
 * parsing video options, reporting failures and running a bitstream filter. A failure goes two
 * ways, to FFmpeg's log and, for an input context, to a text kept for its reader, while the
 * numeric code goes back through the callback. Reporting routines are noexcept and swallow errors
 * from keeping the text, because FFmpeg's C code calls the callbacks that use them. A format is
 * made from its class, and must be registered through RegisterInputAdapterFormat, which completes
 * that class.
 */
#include "encoder/AdapterSupport.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/FormatConverter.h"  // EAssertionFailed
#include "foundation/FormatRegistry.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex::adapter {

namespace {

// Keeps AText as the cause of an input context's failure for its reader.
void KeepCause(const AVFormatContext* s, const char* AText) noexcept {
  // FFmpeg sets iformat on input contexts, so the text for an output context is dropped here.
  if (!s || !s->iformat) return;
  // Building the string can throw, and an exception leaving a noexcept function would end the
  // process. Losing the text is the lesser harm.
  try {
    SetFormatErrorText(s, AText);
  } catch (...) {
  }
}

}  // namespace

void LogNotANumber(AVFormatContext* s, const char* AKindName) {
  Refuse(s, AVERROR(EINVAL), "Could not parse %s: \"%s\", it should be address of %s", AKindName,
         s->url ? s->url : "", AKindName);
}

void LogInvalid(AVFormatContext* s, const char* AKindName) { Refuse(s, AVERROR(EINVAL), "Invalid %s", AKindName); }

void LogException(AVFormatContext* s, const char* AText) noexcept {
  // av_log is bound at run time, so it is tested before the call; the text is kept for the reader
  // either way.
  if (av_log) av_log(s, AV_LOG_ERROR, "%s\n", AText);
  try {
    SetFormatErrorText(s, AText);
  } catch (...) {
  }
}

int HandlerEndsInput(AVFormatContext* s, const char* AKindName, const char* AHandler, int32_t AHostResult) noexcept {
  // The text carries the host's own number, not the translated one: where EAGAIN is 11, a result
  // of -11 returns AVERROR(EIO), yet the text says "returned -11". A plain end of input keeps no
  // text.
  const int LCode = EndOfInput(AHostResult);
  if (LCode == AVERROR_EOF) return LCode;
  try {
    SetFormatErrorText(s, std::string(AKindName) + "'s " + AHandler + " returned " + std::to_string(AHostResult));
  } catch (...) {
  }
  return LCode;
}

int Refuse(AVFormatContext* s, int ACode, const char* AFormat, ...) noexcept {
  // A fixed buffer avoids allocating while a failure is reported. vsnprintf cuts a longer text to
  // 1023 characters and still ends it with a zero.
  char LText[1024];
  va_list LArgs;
  va_start(LArgs, AFormat);
  std::vsnprintf(LText, sizeof(LText), AFormat, LArgs);
  va_end(LArgs);
  av_log(s, AV_LOG_ERROR, "%s\n", LText);
  KeepCause(s, LText);
  return ACode;
}

void ForgetErrorText(AVFormatContext* s) noexcept {
  try {
    TakeFormatErrorText(s);
  } catch (...) {
  }
}

int ParseVideoOptions(AVFormatContext* s, const char* AFrameRate, const char* AVideoSize, const char* APixelFormat,
                      TVideoOptions& AResult) {
  // A null rate is read as an empty string, so the message below can print it.
  const char* LRate = AFrameRate ? AFrameRate : "";
  // Takes numbers, ratios and FFmpeg's rate names: "25" gives 25/1, "ntsc" gives 30000/1001.
  if (av_parse_video_rate(&AResult.FrameRate, LRate) < 0)
    return Refuse(s, AVERROR(EINVAL), "Could not parse framerate \"%s\".", LRate);
  if (AResult.FrameRate.num == 0 || AResult.FrameRate.den == 0) return Refuse(s, AVERROR(EINVAL), "Invalid frame rate");
  // An empty size keeps what AResult already holds. With a fresh record that is 0x0, which the
  // next check refuses, so a size must come from the option or from the caller.
  if (AVideoSize && *AVideoSize && av_parse_video_size(&AResult.Width, &AResult.Height, AVideoSize) < 0)
    return Refuse(s, AVERROR(EINVAL), "Couldn't parse video size.");
  if (AResult.Width < 1 || AResult.Height < 1) return Refuse(s, AVERROR(EINVAL), "Invalid frame size");
  AResult.PixelFormat = av_get_pix_fmt(APixelFormat && *APixelFormat ? APixelFormat : "yuv420p");
  if (AResult.PixelFormat == AV_PIX_FMT_NONE) return Refuse(s, AVERROR(EINVAL), "Unknown pixel format requested");
  return 0;
}

AVStream* NewInputStream(AVFormatContext* s) {
  AVStream* LStream = avformat_new_stream(s, nullptr);
  if (!LStream) return nullptr;
  // One second is 1000000 units, so at 25 frames per second successive pictures lie 40000 apart.
  avpriv_set_pts_info(LStream, 64, 1, AV_TIME_BASE);
  s->flags |= AVFMT_FLAG_NOPARSE;
  s->probesize = 0;
  return LStream;
}

AVStream* NewVideoStream(AVFormatContext* s, AVCodecID ACodec, const TVideoOptions& AOptions) {
  AVStream* LStream = NewInputStream(s);
  if (!LStream) return nullptr;
  AVCodecParameters* LPar = LStream->codecpar;
  LPar->codec_type = AVMEDIA_TYPE_VIDEO;
  LPar->codec_id = ACodec;
  LPar->width = AOptions.Width;
  LPar->height = AOptions.Height;
  LPar->format = AOptions.PixelFormat;
  // Nothing is probed on this stream, so both rates are given here instead of being estimated from
  // packets.
  LStream->r_frame_rate = AOptions.FrameRate;
  LStream->avg_frame_rate = AOptions.FrameRate;
  return LStream;
}

AVClass MakeFormatClass(const char* AName, const AVOption* AOptions) {
  AVClass C{};
  C.class_name = AName;
  C.option = AOptions;
  C.version = LIBAVUTIL_VERSION_INT;
  return C;
}

AVInputFormat MakeInputFormat(const char* AName, const char* ALongName, const AVClass* AClass, int APrivateSize,
                              int (*AReadHeader)(AVFormatContext*), int (*AReadPacket)(AVFormatContext*, AVPacket*),
                              int (*AReadClose)(AVFormatContext*)) {
  AVInputFormat F{};
  F.name = AName;
  F.long_name = ALongName;
  F.flags = AVFMT_NOFILE;
  // Only the address is stored, so the class must outlive the format.
  F.priv_class = AClass;
  F.priv_data_size = APrivateSize;
  F.read_header = AReadHeader;
  F.read_packet = AReadPacket;
  F.read_close = AReadClose;
  return F;
}

void RegisterInputAdapterFormat(AVClass& AClass, const AVInputFormat& AFormat, const char* AFile, int ALine) {
  // One lock for every format, so registrations from several threads run one after another.
  static std::mutex LLock;
  std::lock_guard<std::mutex> LGuard(LLock);
  if (!av_default_item_name) throw EAssertionFailed(Format("Assertion failed (%s, line %d)", AFile, ALine));
  // Written only when it changed (the libraries were loaded anew), so that a
  // second registration does not write under a running input's feet.
  if (AClass.item_name != av_default_item_name) AClass.item_name = av_default_item_name;
  RegisterInputFormat(&AFormat);
}

int TMuxFilter::Open(const char* AName, const AVStream* st) {
  const AVBitStreamFilter* LFilter = av_bsf_get_by_name(AName);
  if (!LFilter) return AVERROR_BSF_NOT_FOUND;
  AVBSFContext* LContext = nullptr;
  int ret = av_bsf_alloc(LFilter, &LContext);
  // The member takes the context before the result is tested, so each later return leaves it owned
  // and freed with the filter.
  FContext.reset(LContext);
  if (ret < 0) return ret;
  if ((ret = avcodec_parameters_copy(LContext->par_in, st->codecpar)) < 0) return ret;
  // The parameters and time base must be in place before av_bsf_init, which reads them to set up
  // the output side.
  LContext->time_base_in = st->time_base;
  if ((ret = av_bsf_init(LContext)) < 0) return ret;
  FPacket = MakePacket();
  return FPacket ? 0 : AVERROR(ENOMEM);
}

int TMuxFilter::Filter(const AVPacket* APacket, const std::function<void(AVPacket*)>& ADeliver) {
  // The muxer's packet stays its caller's: the filter gets a reference.
  int ret = APacket ? av_packet_ref(FPacket.get(), APacket) : 0;
  if (ret < 0) return ret;
  // A successful send moves the reference out of FPacket; after a failed one it is still there,
  // and the unref below releases it. Either way the packet is blank for receiving.
  ret = av_bsf_send_packet(FContext.get(), APacket ? FPacket.get() : nullptr);
  av_packet_unref(FPacket.get());
  if (ret < 0) return ret;
  // One packet in may give none, one or several out, so the filter is drained each time. ADeliver
  // gets the packet for the length of the call and must take its own reference to keep the data.
  while ((ret = av_bsf_receive_packet(FContext.get(), FPacket.get())) >= 0) {
    ADeliver(FPacket.get());
    av_packet_unref(FPacket.get());
  }
  // EAGAIN means the filter wants more input and EOF that it has been flushed; both are the normal
  // end of the loop.
  return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : ret;
}

}  // namespace wodex::adapter
