#pragma once
// Helpers shared by the adapters' input and output formats: finding the live
// adapter a format context names, the video options of the input formats,
// the input stream set-up, and the guards of the format callbacks.
#include <cstdint>
#include <exception>
#include <functional>

#include "foundation/LiveRegistry.h"
#include "runtime/FFHeaders.h"
#include "runtime/FFOwned.h"

namespace wodex::adapter {

// Log the parse or look-up failure with the adapter's class name (without its
// "T") and keep it as the cause for an input context's reader
// (SetFormatErrorText); the caller fails with AVERROR(EINVAL).
void LogNotANumber(AVFormatContext* s, const char* AKindName);
void LogInvalid(AVFormatContext* s, const char* AKindName);

// The live adapter of kind T whose decimal address is the context's url,
// pinned for as long as the result lives; empty (after the Part's log line)
// when the url is not a number or names no live adapter of that kind.
template <typename T>
TLivePin<T> FindAdapter(AVFormatContext* s, const char* AKindName) {
  uint64_t LNumber = 0;
  if (!ParseObjectNumber(s->url ? s->url : "", LNumber)) {
    LogNotANumber(s, AKindName);
    return {};
  }
  TLivePin<T> LPin = LNumber ? LiveRegistry<T>::Find(LNumber) : TLivePin<T>();
  if (!LPin) LogInvalid(s, AKindName);
  return LPin;
}

// The adapter an open found at its header, named again by the later
// callbacks: its number and the serial of its registration, so that another
// adapter that took the same address is not taken for it.
template <typename T>
struct TAdapterRef {
  uint64_t Number = 0;
  uint64_t Serial = 0;
  void Set(const TLivePin<T>& APin) {
    Number = LiveRegistry<T>::NumberOf(APin.get());
    Serial = APin.Serial();
  }
  // Pinned; empty once the adapter is gone.
  TLivePin<T> Find() const { return Number ? LiveRegistry<T>::Find(Number, Serial) : TLivePin<T>(); }
};

// A host handler's negative result as FFmpeg's: -1, the usual "end", becomes
// the end of the input; any other code ends it with an error. A code FFmpeg
// would take for "try again" (-11) becomes an I/O error, so that it ends the
// input too.
inline int EndOfInput(int32_t AHostResult) {
  if (AHostResult == -1) return AVERROR_EOF;
  return AHostResult == AVERROR(EAGAIN) ? AVERROR(EIO) : AHostResult;
}

// EndOfInput for the negative result of the handler AHandler of an adapter of
// kind AKindName; an error keeps "<kind>'s <handler> returned <result>" as the
// cause for the context's reader (SetFormatErrorText).
int HandlerEndsInput(AVFormatContext* s, const char* AKindName, const char* AHandler, int32_t AHostResult) noexcept;

// Logs a refusal at error level, keeps its text as the cause for an input
// context's reader (SetFormatErrorText) and returns ACode. An output context's
// writer reads no cause: there the text is only logged.
int Refuse(AVFormatContext* s, int ACode, const char* AFormat, ...) noexcept __attribute__((format(printf, 3, 4)));

// The picture options of the video input formats.
struct TVideoOptions {
  AVRational FrameRate{0, 1};
  int Width = 0;
  int Height = 0;
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
};

// Parses framerate, video_size and pixel_format (yuv420p when empty); refuses
// (Refuse) with AVERROR(EINVAL).
int ParseVideoOptions(AVFormatContext* s, const char* AFrameRate, const char* AVideoSize, const char* APixelFormat,
                      TVideoOptions& AResult);

// The one stream of an input format: microsecond time base with 64-bit time
// stamps, starting at 0; the context reads without parsers and probes nothing.
AVStream* NewInputStream(AVFormatContext* s);
// A video stream of the options' size, pixel format and rate.
AVStream* NewVideoStream(AVFormatContext* s, AVCodecID ACodec, const TVideoOptions& AOptions);

// The private class of an input format; its item-name routine is set at
// registration.
AVClass MakeFormatClass(const char* AName, const AVOption* AOptions);
// An input format that opens no file of its own.
AVInputFormat MakeInputFormat(const char* AName, const char* ALongName, const AVClass* AClass, int APrivateSize,
                              int (*AReadHeader)(AVFormatContext*), int (*AReadPacket)(AVFormatContext*, AVPacket*),
                              int (*AReadClose)(AVFormatContext*));
// Stores FFmpeg's item-name routine in the format's class (raising
// EAssertionFailed, naming the file and line, when the library is not bound)
// and registers the format.
void RegisterInputAdapterFormat(AVClass& AClass, const AVInputFormat& AFormat, const char* AFile, int ALine);

// A bitstream filter between a muxer and its host, as FFmpeg's own muxers
// insert one when a packet's form does not suit the format.
class TMuxFilter {
 public:
  // The filter AName for the stream; a negative code when it cannot be made.
  int Open(const char* AName, const AVStream* st);
  // Sends APacket (nullptr: the end of the stream) and hands every packet that
  // comes out to ADeliver.
  int Filter(const AVPacket* APacket, const std::function<void(AVPacket*)>& ADeliver);

 private:
  TAVBSFContextPtr FContext;
  TAVPacketPtr FPacket;
};

void LogException(AVFormatContext* s, const char* AText) noexcept;

// Runs the body of a format callback: an exception (from a host's handler) is
// logged on the context, its text kept for the context's reader
// (SetFormatErrorText), and becomes AVERROR_EXTERNAL, so none reaches FFmpeg.
template <typename F>
int Guarded(AVFormatContext* s, F&& ABody) noexcept {
  try {
    return ABody();
  } catch (const std::exception& E) {
    LogException(s, E.what());
  } catch (...) {
    LogException(s, "unknown exception");
  }
  return AVERROR_EXTERNAL;
}

// Forgets the error text kept for the context (SetFormatErrorText).
void ForgetErrorText(AVFormatContext* s) noexcept;

// An input format that opens no file of its own, whose callbacks run the
// bodies AReadHeader, AReadPacket and AReadClose through Guarded. An error
// text kept for the context lives from the failed callback until the next
// header or the close.
template <int (*AReadHeader)(AVFormatContext*), int (*AReadPacket)(AVFormatContext*, AVPacket*),
          int (*AReadClose)(AVFormatContext*)>
AVInputFormat MakeGuardedInputFormat(const char* AName, const char* ALongName, const AVClass* AClass,
                                     int APrivateSize) {
  return MakeInputFormat(
      AName, ALongName, AClass, APrivateSize,
      [](AVFormatContext* s) {
        ForgetErrorText(s);
        return Guarded(s, [s] { return AReadHeader(s); });
      },
      [](AVFormatContext* s, AVPacket* pkt) { return Guarded(s, [s, pkt] { return AReadPacket(s, pkt); }); },
      [](AVFormatContext* s) {
        const int ret = Guarded(s, [s] { return AReadClose(s); });
        ForgetErrorText(s);
        return ret;
      });
}

}  // namespace wodex::adapter
