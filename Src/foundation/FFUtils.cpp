/*
 * Turns codes, names, times and samples from the FFmpeg side into text or values that the rest of
 * the program can show or use. The error texts are built in layers: print_error gives the base
 * text, print_input_error puts a cause to it, and the open and probe variants append further
 * detail through WithCause. The local date-time conversions and the zone caption share one source,
 * StandardOffsetMinutes, so they agree with each other. The 16- and 32-bit mixers are one
 * template, while the 8-bit mixer clips through a lookup table. Missing input mostly yields a
 * neutral result such as an empty text, a default or zero; ffmpeg_filename instead raises an
 * exception.
 */
#include "foundation/FFUtils.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

#include "foundation/MemoryIO.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/ErrorList.h"

namespace wodex {

// A code without a row in the error table still gives a usable text that carries the number.
std::string print_error(const std::string& AFileName, int32_t AErrorCode) {
  const char* LText = ErrorListText(AErrorCode);
  std::string LMsg = LText ? std::string(LText) : Format("Error number %d occurred", AErrorCode);
  if (AFileName.empty()) return LMsg;
  return AFileName + ": " + LMsg;
}

// With a cause there are two shapes: AVERROR_EXTERNAL has its own text replaced by the cause,
// while other codes keep their text and get the cause after it, as in "name: text: cause".
std::string print_input_error(const std::string& AFileName, int32_t AErrorCode, const std::string& ACause) {
  if (ACause.empty()) return print_error(AFileName, AErrorCode);
  if (AErrorCode == AVERROR_EXTERNAL) return AFileName.empty() ? ACause : AFileName + ": " + ACause;
  return WithCause(print_error(AFileName, AErrorCode), ACause);
}

std::string print_input_error(const std::string& AFileName, int32_t AErrorCode, const AVFormatContext* AContext) {
  return print_input_error(AFileName, AErrorCode, TakeFormatErrorText(AContext));
}

std::string WithCause(const std::string& AText, const std::string& ACause) {
  return ACause.empty() ? AText : AText + ": " + ACause;
}

std::string print_open_error(const std::string& AFileName, int32_t AErrorCode, const std::string& ACause,
                             const std::string& AFailure, const std::string& ALogged) {
  // The logged lines are a last resort: they are used only when both the cause and the failure are
  // empty. Otherwise the result grows from left to right as name, error text, ACause, AFailure,
  // and WithCause leaves out whichever is empty.
  if (ACause.empty() && AFailure.empty()) return WithCause(print_error(AFileName, AErrorCode), ALogged);
  return WithCause(print_input_error(AFileName, AErrorCode, ACause), AFailure);
}

std::string print_probe_error(const std::string& AFileName, const std::string& AFailure, const std::string& ALogged) {
  // AFailure wins over ALogged; when both are empty WithCause adds nothing, not even the colon.
  return WithCause(AFileName + ": could not find codec parameters", AFailure.empty() ? ALogged : AFailure);
}

int32_t InputIOError(const AVFormatContext* AContext) {
  const AVIOContext* LPb = AContext ? AContext->pb : nullptr;
  // FFmpeg's error codes are negative, so zero or more means that no error is kept. A null context
  // or one without an I/O context also counts as no error.
  if (!LPb || LPb->error >= 0 || LPb->error == AVERROR_EOF || LPb->error == AVERROR(EAGAIN)) return 0;
  return LPb->error;
}

namespace {

// A name as a message shows it: a long one is cut at a character boundary and
// marked, so that a refused name of kilobytes does not fill the message.
std::string NameForMessage(std::string_view AName) {
  constexpr size_t CShown = 64;
  // The allowance of 3 is the length of "...": a name of 65 to 67 bytes would not get shorter by
  // being cut, so it is shown whole.
  if (AName.size() <= CShown + 3) return std::string(AName);
  // The cut moves back while the first dropped byte is a UTF-8 continuation byte (binary
  // 10xxxxxx). If a two-byte character occupies bytes 63 and 64, the cut goes from 64 to 63 and
  // the character is dropped whole. The index is in range because the name has more than 67 bytes
  // here.
  size_t LCut = CShown;
  while (LCut > 0 && (static_cast<unsigned char>(AName[LCut]) & 0xC0) == 0x80) --LCut;
  return std::string(AName.substr(0, LCut)) + "...";
}

}  // namespace

std::string ffmpeg_filename(const TPathFileName& AFileName) {
  // A memory URL names a stream, not a path: its private data may be long.
  if (AFileName.size() >= CMaxFFmpegFileName && !IsMemoryURL(AFileName))
    throw Exception(print_error(NameForMessage(AFileName), AVERROR(ENAMETOOLONG)));
  // This test also covers memory URLs, which the length test lets through. The message is built
  // from c_str(), so it ends at the zero byte and shows the part that a C string reader would have
  // seen.
  if (AFileName.find('\0') != std::string::npos)
    throw Exception(print_error(NameForMessage(AFileName.c_str()), AVERROR(EINVAL)));
  return AFileName;
}

// A std::string must not be built from a null pointer, hence the test first.
TPathFileName native_filename(const char* AName) { return AName ? TPathFileName(AName) : TPathFileName(); }

namespace {

struct TImage2Tag {
  AVCodecID Id;
  const char* Ext;
};

// Extensions of image-sequence files and their codecs, searched in order.
const TImage2Tag CImage2Tags[] = {
    {AV_CODEC_ID_MJPEG, "jpeg"},       {AV_CODEC_ID_MJPEG, "jpg"},         {AV_CODEC_ID_MJPEG, "jps"},
    {AV_CODEC_ID_MJPEG, "mpo"},        {AV_CODEC_ID_LJPEG, "ljpg"},        {AV_CODEC_ID_JPEGLS, "jls"},
    {AV_CODEC_ID_PNG, "png"},          {AV_CODEC_ID_PNG, "pns"},           {AV_CODEC_ID_PNG, "mng"},
    {AV_CODEC_ID_PPM, "ppm"},          {AV_CODEC_ID_PPM, "pnm"},           {AV_CODEC_ID_PGM, "pgm"},
    {AV_CODEC_ID_PGMYUV, "pgmyuv"},    {AV_CODEC_ID_PBM, "pbm"},           {AV_CODEC_ID_PAM, "pam"},
    {AV_CODEC_ID_ALIAS_PIX, "pix"},    {AV_CODEC_ID_DDS, "dds"},           {AV_CODEC_ID_MPEG1VIDEO, "mpg1-img"},
    {AV_CODEC_ID_MPEG2VIDEO, "mpg2-img"}, {AV_CODEC_ID_MPEG4, "mpg4-img"}, {AV_CODEC_ID_FFV1, "ffv1-img"},
    {AV_CODEC_ID_RAWVIDEO, "y"},       {AV_CODEC_ID_RAWVIDEO, "raw"},      {AV_CODEC_ID_BMP, "bmp"},
    {AV_CODEC_ID_TARGA, "tga"},        {AV_CODEC_ID_TIFF, "tiff"},         {AV_CODEC_ID_TIFF, "tif"},
    {AV_CODEC_ID_SGI, "sgi"},          {AV_CODEC_ID_PTX, "ptx"},           {AV_CODEC_ID_PCX, "pcx"},
    {AV_CODEC_ID_QDRAW, "pic"},        {AV_CODEC_ID_QDRAW, "pct"},         {AV_CODEC_ID_QDRAW, "pict"},
    {AV_CODEC_ID_SUNRAST, "sun"},      {AV_CODEC_ID_SUNRAST, "ras"},       {AV_CODEC_ID_SUNRAST, "rs"},
    {AV_CODEC_ID_SUNRAST, "im1"},      {AV_CODEC_ID_SUNRAST, "im8"},       {AV_CODEC_ID_SUNRAST, "im24"},
    {AV_CODEC_ID_SUNRAST, "im32"},     {AV_CODEC_ID_SUNRAST, "sunras"},    {AV_CODEC_ID_JPEG2000, "j2c"},
    {AV_CODEC_ID_JPEG2000, "jp2"},     {AV_CODEC_ID_JPEG2000, "jpc"},      {AV_CODEC_ID_JPEG2000, "j2k"},
    {AV_CODEC_ID_DPX, "dpx"},          {AV_CODEC_ID_EXR, "exr"},           {AV_CODEC_ID_PICTOR, "pic"},
    {AV_CODEC_ID_V210X, "yuv10"},      {AV_CODEC_ID_WEBP, "webp"},         {AV_CODEC_ID_XBM, "xbm"},
    {AV_CODEC_ID_XFACE, "xface"},      {AV_CODEC_ID_XWD, "xwd"},
};

// ASCII comparison without regard to case, as av_strcasecmp.
bool SameTextAscii(const char* A, const char* B) {
  // Works on unsigned values and changes A to Z only, so the result does not depend on the locale
  // and bytes of UTF-8 characters compare as they are.
  auto Lower = [](unsigned char C) { return C >= 'A' && C <= 'Z' ? C + ('a' - 'A') : C; };
  for (; *A && *B; ++A, ++B)
    if (Lower(*A) != Lower(*B)) return false;
  // The loop ends when either text does; the two are equal only if both ended, so "jp" does not
  // match "jpg".
  return *A == *B;
}

// Leading and trailing characters up to the space removed.
std::string Trim(const char* AText) {
  if (!AText) return std::string();
  // The comparisons with the space are done on unsigned bytes; as signed ones, UTF-8 bytes from
  // 0x80 up would be negative and be trimmed as well. A text of blanks only leaves B at its end,
  // and the result is empty.
  const char* B = AText;
  while (*B && static_cast<unsigned char>(*B) <= ' ') ++B;
  const char* E = B + std::strlen(B);
  while (E > B && static_cast<unsigned char>(E[-1]) <= ' ') --E;
  return std::string(B, E);
}

// The local standard time's offset from UTC in whole minutes, east positive.
int32_t StandardOffsetMinutes() {
  tzset();  // pick up a changed TZ
  const time_t LNow = time(nullptr);
  struct tm LTm;
  // When the local time cannot be had, the zone is treated as UTC.
  if (!localtime_r(&LNow, &LTm)) return 0;
  long LOffset = LTm.tm_gmtoff;
  // January and July are both tried because summer time falls in opposite halves of the year north
  // and south of the equator. With +7200 seconds now and +3600 on 1 January, the result is 60
  // minutes. If neither day is free of daylight saving, the present offset stays.
  if (LTm.tm_isdst > 0) {
    // Daylight saving now: take the offset of a day of this year without it.
    for (int LMonth : {0, 6}) {
      struct tm LDay = {};
      LDay.tm_year = LTm.tm_year;
      LDay.tm_mon = LMonth;
      LDay.tm_mday = 1;
      LDay.tm_hour = 12;
      // timegm reads the fields as UTC; noon keeps the probe within the same month in zones on
      // either side of it.
      const time_t LTime = timegm(&LDay);
      struct tm LLocal;
      if (localtime_r(&LTime, &LLocal) && LLocal.tm_isdst == 0) {
        LOffset = LLocal.tm_gmtoff;
        break;
      }
    }
  }
  return static_cast<int32_t>(LOffset / 60);
}

// Nearest integer, halves to the even one; clamped to the range of int64_t.
int64_t RoundToInt64(double AValue) {
  if (std::isnan(AValue)) return 0;
  // The literal is rounded to 2^63 as a double, which is one more than int64_t can hold, so
  // equality must clamp too: casting such a value would be undefined behaviour.
  if (AValue >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (AValue <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  double LRound = std::round(AValue);  // halves away from zero
  // Halving, rounding and doubling gives the even neighbour: 2.5 becomes 1.25, then 1, then 2,
  // while 3.5 becomes 1.75, then 2, then 4.
  if (std::fabs(AValue - std::trunc(AValue)) == 0.5) LRound = 2.0 * std::round(AValue / 2.0);
  return static_cast<int64_t>(LRound);
}

constexpr double CUnixEpoch = 25569.0;  // 1970-01-01 as a date-time
constexpr double CSecondsPerDay = 86400.0;

// The mixers rely on this range: it bounds the scaled sample, and with it the table index in
// MixAudioU8.
TAudioVolume ClampVolume(TAudioVolume AVolume) {
  return AVolume < 0 ? 0 : AVolume > CMaxAudioVolume ? CMaxAudioVolume : AVolume;
}

// TWide must hold a sample times 128 plus another sample without overflow; the sum is brought back
// into the range of T only at the end.
template <typename T, typename TWide>
void MixSamples(const uint8_t* ASource, uint8_t* ADestination, int32_t ALength, TAudioVolume AVolume) {
  AVolume = ClampVolume(AVolume);
  if (AVolume == 0 || ALength <= 0 || !ASource || !ADestination) return;
  // ALength counts bytes; an incomplete sample at the end is left untouched.
  const int32_t LCount = ALength / static_cast<int32_t>(sizeof(T));
  constexpr TWide LMin = std::numeric_limits<T>::min();
  constexpr TWide LMax = std::numeric_limits<T>::max();
  for (int32_t I = 0; I < LCount; ++I) {
    T S, D;  // buffers need not be aligned
    std::memcpy(&S, ASource + I * sizeof(T), sizeof(T));
    std::memcpy(&D, ADestination + I * sizeof(T), sizeof(T));
    // Full volume skips the scaling, which would give S back anyway. The division truncates toward
    // zero: a sample of -3 at volume 64 adds -192 / 128 = -1. For 16 bits, 30000 + 10000 = 40000
    // is then held to 32767.
    TWide LSum = AVolume == CMaxAudioVolume ? TWide(S) + D : TWide(S) * AVolume / CMaxAudioVolume + D;
    D = static_cast<T>(LSum < LMin ? LMin : LSum > LMax ? LMax : LSum);
    std::memcpy(ADestination + I * sizeof(T), &D, sizeof(T));
  }
}

}  // namespace

AVCodecID local_guess_image2_codec(const char* AName) {
  if (!AName) return AV_CODEC_ID_NONE;
  // FFmpeg's own function is used when it is bound; the table stands in for it otherwise.
  if (ff_guess_image2_codec) return ff_guess_image2_codec(AName);
  // Only the text after the last dot counts, so "img.001.PNG" is looked up as "PNG". A dot in a
  // directory name leaves a text with a slash in it, which matches no row.
  const char* LDot = std::strrchr(AName, '.');
  if (!LDot) return AV_CODEC_ID_NONE;
  // The first matching row wins: "pic" gives AV_CODEC_ID_QDRAW, whose row comes before the
  // AV_CODEC_ID_PICTOR one.
  for (const TImage2Tag& T : CImage2Tags)
    if (SameTextAscii(LDot + 1, T.Ext)) return T.Id;
  return AV_CODEC_ID_NONE;
}

std::string DurationToStr(int64_t ADuration) {
  if (ADuration == AV_NOPTS_VALUE) return "N/A";
  const int64_t R = ADuration > std::numeric_limits<int64_t>::max() - 5000 ? ADuration : ADuration + 5000;
  const int64_t S = R / 1000000;
  return Format("%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, S / 3600, (S / 60) % 60, S % 60,
                ((R % 1000000) * 1000) / 1000000);
}

std::string DurationToStr(int64_t ADuration, AVRational ATimeBase) {
  // Tested before the rescaling, which would treat the marker as an ordinary number.
  if (ADuration == AV_NOPTS_VALUE) return "N/A";
  if (ATimeBase.num != 1 || ATimeBase.den != AV_TIME_BASE) ADuration = av_rescale_q(ADuration, ATimeBase, AV_TIME_BASE_Q);
  return DurationToStr(ADuration);
}

int64_t GetFrameInterval(AVRational AFrameRate) {
  // The 64-bit factor comes first so that the product does not overflow an int. The quotient is
  // truncated: 30000/1001 gives 33366.
  if (AFrameRate.num != 0 && AFrameRate.den != 0) return int64_t(1000000) * AFrameRate.den / AFrameRate.num;
  return 40000;
}

std::string GetTimeZoneAbbreviation() {
  const int32_t LOffset = StandardOffsetMinutes() * 60;
  if (LOffset == 0) return "UTC";
  const int32_t LAbs = LOffset < 0 ? -LOffset : LOffset;
  // The sign is written separately and the parts are taken from the absolute value: -12600 seconds
  // gives "UTC-03:30".
  return Format("%s%s%.2d:%.2d", "UTC", LOffset > 0 ? "+" : "-", LAbs / 3600, (LAbs % 3600) / 60);
}

double DateTimeOffset() { return StandardOffsetMinutes() / 1440.0; }

// Days held in a double seldom hit a whole second exactly, so the product is rounded; truncating
// could lose a second. 25569.5 gives 43200.
int64_t DateTimeToUnix(double ADateTime) { return RoundToInt64((ADateTime - CUnixEpoch) * CSecondsPerDay); }

int64_t DateTimeToUnixEx(double ADateTime) {
  // Local time is UTC plus the offset, so the offset is taken off here and added in
  // UnixToDateTimeEx. Both use the standard offset found at the time of the call, not one looked
  // up for the date being converted.
  return RoundToInt64((ADateTime - DateTimeOffset() - CUnixEpoch) * CSecondsPerDay);
}

double UnixToDateTime(int64_t ASeconds) { return ASeconds / CSecondsPerDay + CUnixEpoch; }

double UnixToDateTimeEx(int64_t ASeconds) { return ASeconds / CSecondsPerDay + DateTimeOffset() + CUnixEpoch; }

std::string AVMediaTypeCaption(AVMediaType AMediaType) {
  switch (AMediaType) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
  }
}

std::string AVPictureTypeCaption(AVPictureType APictureType) {
  switch (APictureType) {
    case AV_PICTURE_TYPE_I: return "Intra";
    case AV_PICTURE_TYPE_P: return "Predicted";
    case AV_PICTURE_TYPE_B: return "Bi-dir predicted";
    case AV_PICTURE_TYPE_S: return "S(GMC)-VOP MPEG4";
    case AV_PICTURE_TYPE_SI: return "Switching Intra";
    case AV_PICTURE_TYPE_SP: return "Switching Predicted";
    case AV_PICTURE_TYPE_BI: return "BI type";
    default: return "Unknown";
  }
}

// The name is sought in falling order of quality: the registered encoder or decoder, a fixed name
// for MPEG-2 TS, the codec descriptor, and finally the raw codec tag.
std::string GetCodecName(const AVCodecContext* ACodecContext, bool AEncoder, bool ALongName) {
  if (!ACodecContext) return std::string();
  const AVCodecID LId = ACodecContext->codec_id;
  const AVCodec* LCodec = AEncoder ? avcodec_find_encoder(LId) : avcodec_find_decoder(LId);
  if (LCodec) {
    std::string LName = LCodec->name;
    if (ALongName) {
      const std::string LLong = Trim(LCodec->long_name);
      if (!LLong.empty()) LName += "(" + LLong + ")";
    }
    return LName;
  }
  if (LId == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  if (LId != AV_CODEC_ID_NONE)
    if (const AVCodecDescriptor* D = avcodec_descriptor_get(LId)) {
      const std::string LName = Trim(D->name);
      if (!LName.empty()) return LName;
    }
  const uint32_t LTag = ACodecContext->codec_tag;
  // The tag keeps its first character in the lowest byte: 0x31637661 reads as "avc1" and is shown
  // as "avc1 / 0x31637661". If one byte is not printable ASCII, only the number is shown.
  const unsigned char C[4] = {static_cast<unsigned char>(LTag), static_cast<unsigned char>(LTag >> 8),
                              static_cast<unsigned char>(LTag >> 16), static_cast<unsigned char>(LTag >> 24)};
  bool LPrintable = true;
  for (unsigned char B : C) LPrintable = LPrintable && B >= 32 && B <= 126;
  if (LPrintable) return Format("%c%c%c%c / 0x%04X", C[0], C[1], C[2], C[3], LTag);
  return Format("0x%04x", LTag);
}

std::string GetMetaValue(const AVDictionary* ADictionary, const char* AName, const std::string& ADefault) {
  if (!ADictionary || !AName) return ADefault;
  // Flags of 0 make av_dict_get match the whole key without regard to case. An entry with an empty
  // value is returned as such and does not give way to ADefault.
  const AVDictionaryEntry* E = av_dict_get(ADictionary, AName, nullptr, 0);
  return E && E->value ? std::string(E->value) : ADefault;
}

void MixAudioU8(const uint8_t* ASource, uint8_t* ADestination, int32_t ALength, TAudioVolume AVolume) {
  // T[k] = k - 128 held to 0..254.
  static const auto CClip = [] {
    std::array<uint8_t, 512> T{};
    // The bias of 128 lets a negative result index the table: two silent samples give 128 + 128 =
    // 256, which maps back to 128, and 200 + 200 = 400 is held to 254.
    for (int K = 0; K < 512; ++K) T[K] = static_cast<uint8_t>(K < 128 ? 0 : K > 382 ? 254 : K - 128);
    return T;
  }();
  AVolume = ClampVolume(AVolume);
  if (AVolume == 0 || ALength <= 0 || !ASource || !ADestination) return;
  if (AVolume == CMaxAudioVolume) {
    for (int32_t I = 0; I < ALength; ++I) ADestination[I] = CClip[ADestination[I] + ASource[I]];
  } else {
    // ASource is centred on zero before scaling, so lower volumes pull it toward silence. With
    // volumes of 1 to 127 the index stays within 1 to 509, inside the table.
    for (int32_t I = 0; I < ALength; ++I)
      ADestination[I] = CClip[ADestination[I] + (ASource[I] - 128) * AVolume / CMaxAudioVolume + 128];
  }
}

void MixAudioS16(const uint8_t* ASource, uint8_t* ADestination, int32_t ALength, TAudioVolume AVolume) {
  MixSamples<int16_t, int32_t>(ASource, ADestination, ALength, AVolume);
}

void MixAudioS32(const uint8_t* ASource, uint8_t* ADestination, int32_t ALength, TAudioVolume AVolume) {
  // The sum of two 32-bit samples can already exceed 32 bits, hence the 64-bit intermediate.
  MixSamples<int32_t, int64_t>(ASource, ADestination, ALength, AVolume);
}

std::string TsStr(int64_t ts) {
  if (ts == AV_NOPTS_VALUE) return "NOPTS";
  return Format("%" PRId64, ts);
}

std::string TsTimeStr(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE) return "NOPTS";
  // Six significant digits are kept, so large times lose their fraction or turn to exponent form;
  // 90000 in units of 1/90000 gives "1".
  return Format("%.6g", av_q2d(tb) * ts);
}

}  // namespace wodex
