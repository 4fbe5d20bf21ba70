#pragma once
// Small media helpers shared by the decoder, the transcoding engine, the
// adapters and the player: error texts, file names for FFmpeg, durations,
// time zones, captions, codec names, metadata and audio mixing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/FormatRegistry.h"
#include "runtime/FFHeaders.h"
#include "runtime/MyUtils.h"

namespace wodex {

// Longest name, in bytes, that ffmpeg_filename hands on (a name of
// CMaxFFmpegFileName bytes or more is refused; a memory URL is not a path and
// may be longer).
constexpr std::size_t CMaxFFmpegFileName = 2048;

// "AFileName: <text>" (or the text alone for an empty name), where the text is
// the error table's row for AErrorCode or "Error number %d occurred".
std::string print_error(const std::string& AFileName, int32_t AErrorCode);
// print_error for a failed open or read, followed by ": " and ACause, the
// cause that the system's own input format kept for it; the text of an
// exception stands alone in place of AVERROR_EXTERNAL's text.
std::string print_input_error(const std::string& AFileName, int32_t AErrorCode, const std::string& ACause);
// The same for a failed read of AContext, with the cause kept for the context
// (TakeFormatErrorText).
std::string print_input_error(const std::string& AFileName, int32_t AErrorCode, const AVFormatContext* AContext);
// The text of an input that did not open: print_input_error with ACause, then
// AFailure, why a memory URL's I/O failed (both as OpenInputURL gives them);
// where the system names neither, ALogged, the error lines that were logged
// while the input opened (TLogErrorLines::Text) follow instead.
std::string print_open_error(const std::string& AFileName, int32_t AErrorCode, const std::string& ACause,
                             const std::string& AFailure, const std::string& ALogged);
// "AFileName: could not find codec parameters", then AFailure, why a memory
// URL's read failed (MemoryIOFailure), or else ALogged, the error lines logged
// while the streams were looked for.
std::string print_probe_error(const std::string& AFileName, const std::string& AFailure, const std::string& ALogged);
// "AText: ACause"; AText alone when the cause is empty.
std::string WithCause(const std::string& AText, const std::string& ACause);
// The error that the input's I/O context keeps from a failed read; 0 when it
// keeps none, the end of the data or "try again". A demuxer may report such a
// read as the end of its data.
int32_t InputIOError(const AVFormatContext* AContext);

// The 8-bit name that FFmpeg takes for a host file name (UTF-8 on both sides).
// Raises Exception for a name of CMaxFFmpegFileName bytes or more (other than a
// memory URL), or one with a zero byte inside, since FFmpeg would open a
// different, cut-off path; the message shows the start of a long name only.
std::string ffmpeg_filename(const TPathFileName& AFileName);
// The host file name for a name that FFmpeg gives back; empty for nullptr.
TPathFileName native_filename(const char* AName);

// The codec of an image-sequence file name, judged by its extension (compared
// without regard to case); AV_CODEC_ID_NONE when it is not one.
AVCodecID local_guess_image2_codec(const char* AName);

// "hh:mm:ss.zzz" of a duration in microseconds, rounded to the millisecond;
// "N/A" for AV_NOPTS_VALUE. Hours do not wrap at 24.
std::string DurationToStr(int64_t ADuration);
// The same for a duration in ATimeBase units.
std::string DurationToStr(int64_t ADuration, AVRational ATimeBase);
// Microseconds between frames at AFrameRate; 40000 when the rate is unset.
int64_t GetFrameInterval(AVRational AFrameRate);

// Time zone: the local standard time's offset from UTC (daylight saving is not
// applied). Date-times are the class library's: days since 1899-12-30.
// "UTC", or "UTC+hh:mm" / "UTC-hh:mm".
std::string GetTimeZoneAbbreviation();
// The local offset from UTC, in days.
double DateTimeOffset();
// Seconds since 1970-01-01 of a UTC date-time (Ex: of a local date-time).
int64_t DateTimeToUnix(double ADateTime);
int64_t DateTimeToUnixEx(double ADateTime);
// The UTC date-time of seconds since 1970-01-01 (Ex: the local date-time).
double UnixToDateTime(int64_t ASeconds);
double UnixToDateTimeEx(int64_t ASeconds);

// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
std::string AVMediaTypeCaption(AVMediaType AMediaType);
// "Intra", "Predicted", "Bi-dir predicted", ... or "Unknown".
std::string AVPictureTypeCaption(AVPictureType APictureType);

// Name of the context's encoder or decoder ("name(long name)" with
// ALongName); without one, the codec's descriptor name or its tag.
std::string GetCodecName(const AVCodecContext* ACodecContext, bool AEncoder, bool ALongName);

// The value of the entry AName of ADictionary, or ADefault.
std::string GetMetaValue(const AVDictionary* ADictionary, const char* AName, const std::string& ADefault);

// Volume of a mix: 0 to 128; 128 leaves the source unchanged.
using TAudioVolume = int32_t;
constexpr TAudioVolume CMaxAudioVolume = 128;

// Adds ALength bytes of ASource into ADestination at AVolume, clipping every
// sample (unsigned 8-bit sums to 0..254). Volume 0 leaves ADestination as is.
void MixAudioU8(const uint8_t* ASource, uint8_t* ADestination, int32_t ALength, TAudioVolume AVolume);
void MixAudioS16(const uint8_t* ASource, uint8_t* ADestination, int32_t ALength, TAudioVolume AVolume);
void MixAudioS32(const uint8_t* ASource, uint8_t* ADestination, int32_t ALength, TAudioVolume AVolume);

// MKTAG(a, b, c, d) comes from libavutil/macros.h: a + b*256 + c*65536 + d*16777216.

// The median of three values.
constexpr int32_t mid_pred(int32_t a, int32_t b, int32_t c) {
  if (a > b) {
    if (c > b) b = c > a ? a : c;
  } else if (b > c) {
    b = c > a ? c : a;
  }
  return b;
}

// Local forms of FFmpeg's av_ts2str / av_ts2timestr header macros: a time
// stamp, or its time in seconds, as text ("NOPTS" for a missing one).
std::string TsStr(int64_t ts);
std::string TsTimeStr(int64_t ts, AVRational tb);

}  // namespace wodex
