// TCustomDecoder: stream information records, programs and the file description.
// The getters only read the format context: it may be borrowed and read by its
// owner's threads at the same time.
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>

#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"

namespace wodex {

namespace {

constexpr char CNotLoaded[] = "file not loaded.";

// The whole value has to be one decimal number that fits 32 bits: "7" gives 7, while "3/12",
// "2004-05-01", an empty value and an overflowing one give 0. A result of 0 therefore also stands
// for a tag that is missing or unusable.
int32_t MetaInt(const AVDictionary* ADict, const char* AName) {
  const std::string LValue = GetMetaValue(ADict, AName, std::string());
  int32_t LResult = 0;
  const char* LEnd = LValue.data() + LValue.size();
  const auto [LPtr, LErr] = std::from_chars(LValue.data(), LEnd, LResult);
  return (LErr == std::errc() && LPtr == LEnd && !LValue.empty()) ? LResult : 0;
}

// The stream's time base with a zero denominator repaired.
AVRational TimeBase(const AVStream* AStream) {
  AVRational LBase = AStream->time_base;
  // A base of 3/0 becomes 3/3, which counts whole seconds, and 0/0 becomes 0/1. Either way the
  // rescaling that follows has no zero divisor.
  if (LBase.den == 0) LBase.den = LBase.num != 0 ? LBase.num : 1;
  return LBase;
}

// Converts to microseconds: 180000 in a base of 1/90000 gives 2000000. An unset time gives -1 and
// must be caught before the rescale, which would treat AV_NOPTS_VALUE as a number.
int64_t Scaled(int64_t AValue, AVRational ABase) {
  return AValue == AV_NOPTS_VALUE ? -1 : av_rescale_q(AValue, ABase, AVRational{1, AV_TIME_BASE});
}

// Start time and duration (in the stream's time base and in microseconds) and bit rate.
template <typename TInfo>
void ReadTiming(TInfo& R, const AVStream* AStream) {
  const AVRational LBase = TimeBase(AStream);
  // The unscaled fields keep AV_NOPTS_VALUE when the time is unknown, while their scaled partners
  // hold -1, so a caller has to test each pair differently.
  R.StartTime = AStream->start_time;
  R.StartTimeScaled = Scaled(R.StartTime, LBase);
  R.Duration = AStream->duration;
  R.DurationScaled = Scaled(R.Duration, LBase);
  R.BitRate = static_cast<int32_t>(AStream->codecpar->bit_rate);
}

// The decoder name of a stream's codec parameters.
std::string CodecName(const AVCodecParameters* APar, bool ALongName) {
  // GetCodecName works on a codec context, so a temporary one is filled with just the type, id and
  // tag. The stream itself stays untouched, and the context is freed on return.
  TAVCodecContextPtr LContext(avcodec_alloc_context3(nullptr));
  if (!LContext) return std::string();
  LContext->codec_type = APar->codec_type;
  LContext->codec_id = APar->codec_id;
  LContext->codec_tag = APar->codec_tag;
  return GetCodecName(LContext.get(), false, ALongName);
}

// Multiplies the picture size by the sample ratio and reduces it: 720x576 with 16:15 gives
// 11520:8640, so 4:3. The products are formed in 64 bits because they can exceed an int. A zero
// height leaves a zero denominator, which the caller has to test before dividing.
AVRational DisplayRatio(int AWidth, int AHeight, AVRational ASAR) {
  AVRational LDAR{0, 1};
  av_reduce(&LDAR.num, &LDAR.den, int64_t(AWidth) * ASAR.num, int64_t(AHeight) * ASAR.den, 1024 * 1024);
  return LDAR;
}

}  // namespace

// Picks the shortest form from the value in hundredths. 29.97 gives 2997 and prints two decimals;
// 25 gives 2500 and prints "25"; 90000 gives 9000000, a multiple of 100000, and prints "90k". A
// value that rounds to zero hundredths gets four decimals, so 0.001 still shows as 0.0010.
std::string FormatRateValue(double AValue, const char* AUnit) {
  const long long V = std::llrint(AValue * 100);
  if (V == 0) return Format("%1.4f %s", AValue, AUnit);
  if (V % 100) return Format("%3.2f %s", AValue, AUnit);
  if (V % (100 * 1000)) return Format("%1.0f %s", AValue, AUnit);
  return Format("%1.0fk %s", AValue / 1000, AUnit);
}

std::string FormatDumpTime(int64_t ATime, AVRational ATimeBase) {
  if (ATime == AV_NOPTS_VALUE) return std::string();
  int64_t LTime = ATime;
  if (!(ATimeBase.num == 1 && ATimeBase.den == AV_TIME_BASE))
    LTime = av_rescale_q(ATime, ATimeBase, AVRational{1, AV_TIME_BASE});
  // The magnitude is taken in unsigned arithmetic, as negating the lowest int64_t would overflow.
  // The sign is printed separately because the whole seconds can be zero: -500000 becomes
  // "-0.500000".
  const uint64_t LAbs = LTime < 0 ? 0 - static_cast<uint64_t>(LTime) : static_cast<uint64_t>(LTime);
  return Format("%s%d.%.6d", LTime < 0 ? "-" : "", static_cast<int>(LAbs / AV_TIME_BASE),
                static_cast<int>(LAbs % AV_TIME_BASE));
}

// Appends one aligned line per tag below a heading. The "language" tag is left out; StreamBlock
// puts it in the stream's own header line.
void DumpMetadata(std::string& AText, const AVDictionary* ADict, const char* AIndent) {
  if (!ADict) return;
  const int LCount = av_dict_count(ADict);
  // Tested before the heading is written, so a dictionary holding nothing but the language does
  // not leave a heading with no lines below it.
  if (LCount == 0 || (LCount == 1 && av_dict_get(ADict, "language", nullptr, 0))) return;
  AText += AIndent;
  AText += "Metadata:\r\n";
  const AVDictionaryEntry* LEntry = nullptr;
  // Passing the previous entry back resumes the search after it, which is how the loop walks the
  // dictionary.
  while ((LEntry = av_dict_get(ADict, "", LEntry, AV_DICT_IGNORE_SUFFIX))) {
    if (std::strcmp(LEntry->key, "language") == 0) continue;
    std::string LLine = Format("%s  %-16s: ", AIndent, LEntry->key);
    const char* P = LEntry->value;
    while (*P) {
      // Splits the value at backspace, line feed, vertical tab, form feed and carriage return, so
      // that these characters do not reach the text and upset its layout.
      const size_t LLen = std::strcspn(P, "\x8\xa\xb\xc\xd");
      // At most 255 characters of a run are kept. P still advances by the full run, so the rest of
      // a longer one is dropped.
      LLine.append(P, LLen < 255 ? LLen : 255);
      P += LLen;
      // A carriage return becomes a space and a line feed starts a continuation line with a blank
      // key column; the other separators vanish. "a\r\nb" gives "a " on the key's line and "b"
      // aligned below it.
      if (*P == 0xd) LLine += ' ';
      if (*P == 0xa) {
        AText += LLine + "\r\n";
        LLine = Format("%s  %-16s: ", AIndent, "");
      }
      // Steps over the separator, but not over the terminating zero, where the loop has to end.
      if (*P) ++P;
    }
    AText += LLine + "\r\n";
  }
}

TFileStreamInfo TCustomDecoder::GetFileStreamInfo() {
  TFileStreamInfo R;
  if (!FFileHandle) {
    // With no file open, -1 marks these numbers as unknown. With a file open, a missing year or
    // track reads 0 instead.
    R.Duration = R.BitRate = R.Year = R.Track = -1;
    DoErrLog(AV_LOG_WARNING, CNotLoaded);
    return R;
  }
  R.StartTime = FFileHandle->start_time;
  // An unknown duration is reported as -1, but the start time above is passed on as it stands and
  // can be AV_NOPTS_VALUE.
  R.Duration = FFileHandle->duration == AV_NOPTS_VALUE ? -1 : FFileHandle->duration;
  R.BitRate = static_cast<int32_t>(FFileHandle->bit_rate);
  const AVDictionary* M = FFileHandle->metadata;
  R.Year = MetaInt(M, "year");
  R.Track = MetaInt(M, "track");
  R.Title = GetMetaValue(M, "title", "");
  R.Author = GetMetaValue(M, "author", "");
  R.Copyright = GetMetaValue(M, "copyright", "");
  R.Comment = GetMetaValue(M, "comment", "");
  R.Album = GetMetaValue(M, "album", "");
  R.Genre = GetMetaValue(M, "genre", "");
  return R;
}

// The stream getters replace a negative index by the first stream of their kind before calling
// this, so an index that is still negative means the file has none. The range test has to come
// before the type test, which reads the stream.
bool TCustomDecoder::CheckStreamIndex(int32_t AIndex, int32_t ALimit, AVMediaType AType, const char* AKind) {
  if (AIndex < 0) {
    DoErrLog(AV_LOG_ERROR, "no %s stream.", AKind);
    return false;
  }
  if (AIndex >= ALimit) {
    DoErrLog(AV_LOG_ERROR, "stream index #%d is invalid.", AIndex);
    return false;
  }
  if (Stream(AIndex)->codecpar->codec_type != AType) {
    DoErrLog(AV_LOG_ERROR, "stream #%d is not %s stream.", AIndex, AKind);
    return false;
  }
  return true;
}

// Streams found after the file was opened are not described.
#define WX_STREAM_GETTER_PROLOGUE(FIRST, TYPE, KIND)                         \
  if (!FFileHandle) {                                                        \
    DoErrLog(AV_LOG_WARNING, CNotLoaded);                                    \
    return R;                                                                \
  }                                                                          \
  if (AIndex < 0) AIndex = FIRST;                                            \
  if (!CheckStreamIndex(AIndex, FStreamCount, TYPE, KIND)) return R;         \
  const AVStream* LStream = Stream(AIndex);                                  \
  const AVCodecParameters* LPar = LStream->codecpar;           \
  R.Language = GetMetaValue(LStream->metadata, "language", ""); \
  R.CodecName = CodecName(LPar, FGetLongCodecName);

TAudioStreamInfo TCustomDecoder::GetAudioStreamInfos(int32_t AIndex) {
  TAudioStreamInfo R;
  // The macro returns R early on failure and otherwise declares LStream and LPar for the lines
  // below. A negative AIndex selects the first audio stream.
  WX_STREAM_GETTER_PROLOGUE(FFirstAudioStreamIndex, AVMEDIA_TYPE_AUDIO, "audio")
  ReadTiming(R, LStream);
  R.Channels = LPar->ch_layout.nb_channels;
  R.SampleRate = LPar->sample_rate;
  // The codec parameters store the format as a plain int whose meaning depends on the codec type.
  // The cast holds because the prologue has already checked that this is an audio stream.
  R.SampleFormat = static_cast<AVSampleFormat>(LPar->format);
  return R;
}

TVideoStreamInfo TCustomDecoder::GetVideoStreamInfos(int32_t AIndex) {
  TVideoStreamInfo R;
  WX_STREAM_GETTER_PROLOGUE(FFirstVideoStreamIndex, AVMEDIA_TYPE_VIDEO, "video")
  ReadTiming(R, LStream);
  R.Height = LPar->height;
  R.Width = LPar->width;
  // The container's sample ratio takes precedence; the codec's is used when the container gives
  // none.
  R.SAR = LStream->sample_aspect_ratio.num ? LStream->sample_aspect_ratio : LPar->sample_aspect_ratio;
  // In lowest terms, as the tools report it; a ratio that is not positive is unknown.
  if (R.SAR.num <= 0 || R.SAR.den <= 0)
    R.SAR = AVRational{0, 1};
  else
    av_reduce(&R.SAR.num, &R.SAR.den, R.SAR.num, R.SAR.den, INT_MAX);
  // The denominator is positive on both paths above, so an unknown ratio of 0/1 gives 0 here and
  // not a division by zero.
  R.SampleAspectRatio = static_cast<float>(R.SAR.num) / static_cast<float>(R.SAR.den);
  // With an unknown sample ratio, both display ratio fields keep the defaults of the record.
  if (R.SAR.num != 0) {
    R.DAR = DisplayRatio(R.Width, R.Height, R.SAR);
    if (R.DAR.den != 0) R.DisplayAspectRatio = static_cast<float>(R.DAR.num) / static_cast<float>(R.DAR.den);
  }
  R.PixFmt = static_cast<AVPixelFormat>(LPar->format);
  // The average rate is preferred. When either of its parts is zero, r_frame_rate is passed on
  // without a further test.
  if (LStream->avg_frame_rate.num && LStream->avg_frame_rate.den)
    R.FrameRate = LStream->avg_frame_rate;
  else
    R.FrameRate = LStream->r_frame_rate;
  return R;
}

// Fills no timing, unlike the audio and video getters.
TSubtitleStreamInfo TCustomDecoder::GetSubtitleStreamInfos(int32_t AIndex) {
  TSubtitleStreamInfo R;
  WX_STREAM_GETTER_PROLOGUE(FFirstSubtitleStreamIndex, AVMEDIA_TYPE_SUBTITLE, "subtitle")
  if (const AVCodecDescriptor* D = avcodec_descriptor_get(LPar->codec_id)) {
    // Bitmap is tested first and wins if a descriptor carries both properties. A codec with
    // neither, or without a descriptor, leaves SubFormat at its default.
    if (D->props & AV_CODEC_PROP_BITMAP_SUB)
      R.SubFormat = 0;
    else if (D->props & AV_CODEC_PROP_TEXT_SUB)
      R.SubFormat = 1;
  }
  return R;
}

#undef WX_STREAM_GETTER_PROLOGUE

TProgramInfo TCustomDecoder::GetProgrames(int32_t AIndex) {
  TProgramInfo R;
  R.discard = AVDISCARD_NONE;
  if (!FFileHandle) {
    DoErrLog(AV_LOG_WARNING, CNotLoaded);
    return R;
  }
  if (FFileHandle->nb_programs == 0) {
    DoErrLog(AV_LOG_ERROR, "no program found.");
    return R;
  }
  // A negative index is an error here and does not select the first program, in contrast to the
  // stream getters.
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FFileHandle->nb_programs)) {
    DoErrLog(AV_LOG_ERROR, "program index #%d is invalid.", AIndex);
    return R;
  }
  const AVProgram* P = FFileHandle->programs[AIndex];
  R.id = P->id;
  R.flags = P->flags;
  R.discard = P->discard;
  // The indexes are copied, so the record does not depend on the program's array after the call.
  R.stream_index.assign(P->stream_index, P->stream_index + P->nb_stream_indexes);
  R.program_num = P->program_num;
  R.pmt_pid = P->pmt_pid;
  R.pcr_pid = P->pcr_pid;
  R.pmt_version = P->pmt_version;
  R.start_time = P->start_time;
  R.end_time = P->end_time;
  const AVDictionaryEntry* E = nullptr;
  while ((E = av_dict_get(P->metadata, "", E, AV_DICT_IGNORE_SUFFIX))) R.metadata.emplace_back(E->key, E->value);
  return R;
}

// The range is the current nb_streams and not FStreamCount, so a stream that appeared after
// opening can be tested here although the stream getters refuse it.
#define WX_IS_STREAM(NAME, TYPE)                                                \
  bool TCustomDecoder::NAME(int32_t AStreamIndex) {                             \
    if (!FFileHandle) {                                                         \
      DoErrLog(AV_LOG_WARNING, CNotLoaded);                                     \
      return false;                                                             \
    }                                                                           \
    if (AStreamIndex < 0 || AStreamIndex >= static_cast<int32_t>(FFileHandle->nb_streams)) { \
      DoErrLog(AV_LOG_ERROR, "stream index #%d is invalid.", AStreamIndex);     \
      return false;                                                             \
    }                                                                           \
    return Stream(AStreamIndex)->codecpar->codec_type == TYPE;                  \
  }
WX_IS_STREAM(IsAudioStream, AVMEDIA_TYPE_AUDIO)
WX_IS_STREAM(IsVideoStream, AVMEDIA_TYPE_VIDEO)
WX_IS_STREAM(IsSubtitleStream, AVMEDIA_TYPE_SUBTITLE)
#undef WX_IS_STREAM

std::string TCustomDecoder::GetFileName() {
  if (!FFileHandle) {
    DoErrLog(AV_LOG_WARNING, CNotLoaded);
    return std::string();
  }
  return native_filename(FFileHandle->url);
}

std::string TCustomDecoder::GetFormatName() {
  if (!FFileHandle) {
    DoErrLog(AV_LOG_WARNING, CNotLoaded);
    return std::string();
  }
  // Both pointers are tested because building a std::string from a null pointer is undefined.
  return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::GetFormatLongName() {
  if (!FFileHandle) {
    DoErrLog(AV_LOG_WARNING, CNotLoaded);
    return std::string();
  }
  // FFmpeg can be built without long names, which leaves this pointer null even for a known
  // format.
  return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

// Appends the header line and metadata of one stream. The caller must have an open file and an
// AIndex below nb_streams, as neither is tested here. If the temporary codec context cannot be set
// up, nothing is appended.
void TCustomDecoder::StreamBlock(std::string& AText, unsigned AIndex) {
  const AVStream* S = FFileHandle->streams[AIndex];
  TAVCodecContextPtr LContext(avcodec_alloc_context3(nullptr));
  if (!LContext || avcodec_parameters_to_context(LContext.get(), S->codecpar) < 0) return;
  uint8_t* LRawSeparator = nullptr;
  const bool LHasSeparator = av_opt_get(FFileHandle, "dump_separator", 0, &LRawSeparator) >= 0;
  // av_opt_get hands over an allocated string; this owner frees it on return.
  const TAVMallocPtr<uint8_t> LSeparator(LRawSeparator);
  // avcodec_string reads the separator from the codec context, so the file's setting is copied
  // there to make its fields match the rates appended below.
  if (LHasSeparator && LSeparator)
    av_opt_set(LContext.get(), "dump_separator", reinterpret_cast<const char*>(LSeparator.get()), 0);
  char LBuf[256];
  avcodec_string(LBuf, sizeof(LBuf), LContext.get(), 0);
  const std::string LSep = LSeparator ? reinterpret_cast<const char*>(LSeparator.get()) : "";

  std::string L = Format("  Stream #%u", AIndex);
  // The id is shown just for formats that flag it as meaningful: 256 prints as "[0x100]".
  if (FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_SHOW_IDS)) L += Format("[0x%x]", S->id);
  const std::string LLang = GetMetaValue(S->metadata, "language", "");
  if (!LLang.empty()) L += "(" + LLang + ")";
  L += Format(", %d/%d", S->time_base.num, S->time_base.den);
  L += ": ";
  L += LBuf;
  const AVCodecParameters* P = S->codecpar;
  // avcodec_string already prints the codec's own ratio, so the container's is added when it
  // differs.
  if (S->sample_aspect_ratio.num && av_cmp_q(S->sample_aspect_ratio, P->sample_aspect_ratio) != 0) {
    const AVRational LDAR = DisplayRatio(P->width, P->height, S->sample_aspect_ratio);
    L += Format(", SAR %d:%d DAR %d:%d", S->sample_aspect_ratio.num, S->sample_aspect_ratio.den, LDAR.num, LDAR.den);
  }
  if (P->codec_type == AVMEDIA_TYPE_VIDEO) {
    auto LRate = [&](AVRational R, const char* AUnit) {
      if (R.num && R.den) L += LSep + FormatRateValue(av_q2d(R), AUnit);
    };
    LRate(S->avg_frame_rate, "fps");
    LRate(S->r_frame_rate, "tbr");
    // Time bases are inverted to read as rates: 1/90000 prints as "90k tbn".
    LRate(av_inv_q(S->time_base), "tbn");
    LRate(av_inv_q(av_stream_get_codec_timebase(S)), "tbc");
  }
  static const char* const CDisp[] = {" (default)",  " (dub)",    " (original)", " (comment)",
                                      " (lyrics)",   " (karaoke)", " (forced)",  " (hearing impaired)",
                                      " (visual impaired)", " (clean effects)"};
  for (int I = 0; I < 10; ++I)
    if (S->disposition & (1 << I)) L += CDisp[I];
  // The times use the repaired base, while the header above prints the base as the stream gives
  // it.
  const AVRational LBase = TimeBase(S);
  if (S->start_time != AV_NOPTS_VALUE) L += ", start: " + FormatDumpTime(S->start_time, LBase);
  if (S->duration != AV_NOPTS_VALUE) L += ", duration: " + DurationToStr(S->duration, LBase);
  AText += L + "\r\n";
  DumpMetadata(AText, S->metadata, "  ");
}

// Builds the text from the top down: file, chapters, streams grouped by program, then the streams
// no program listed. Each part is appended with its own line ends, so the order of the steps is
// the order of the output.
std::string TCustomDecoder::GetFileInfoText() {
  if (!FFileHandle) {
    DoErrLog(AV_LOG_WARNING, CNotLoaded);
    return std::string();
  }
  AVFormatContext* C = FFileHandle;
  std::string T;
  T += "File Name: " + native_filename(C->url) + "\r\n";
  T += "Format Name: " + std::string(C->iformat && C->iformat->name ? C->iformat->name : "") + "\r\n";
  if (C->iformat && C->iformat->long_name) T += "Format Long Name: " + std::string(C->iformat->long_name) + "\r\n";
  int64_t LSize = 0;
  // Formats flagged AVFMT_NOFILE do their own input, so there is no byte stream whose size could
  // be asked for. avio_size returns a negative code on failure, which the next test treats like an
  // unknown size.
  if (!(C->iformat && (C->iformat->flags & AVFMT_NOFILE)) && C->pb) LSize = avio_size(C->pb);
  if (LSize <= 0) {
    LSize = 0;
    // The overloads taking an error code report failures without throwing; a size that cannot be
    // read stays 0.
    std::error_code LError;
    const std::filesystem::path LPath(native_filename(C->url));
    if (C->url && std::filesystem::is_regular_file(LPath, LError)) {
      const auto LDisk = std::filesystem::file_size(LPath, LError);
      if (!LError) LSize = static_cast<int64_t>(LDisk);
    }
  }
  T += "File Size: " + FileSizeToStr(LSize) + "\r\n";
  DumpMetadata(T, C->metadata, "");
  std::string L = "Duration: " + DurationToStr(C->duration);
  if (C->start_time != AV_NOPTS_VALUE) L += ", start: " + FormatDumpTime(C->start_time, AVRational{1, AV_TIME_BASE});
  L += ", bitrate: ";
  // Integer division drops the fraction: 128500 bits per second prints as "128 kb/s".
  L += C->bit_rate < 1 ? std::string("N/A") : Format("%d kb/s", static_cast<int>(C->bit_rate / 1000));
  T += L + "\r\n";
  for (unsigned I = 0; I < C->nb_chapters; ++I) {
    const AVChapter* CH = C->chapters[I];
    // Chapter times are converted to seconds with the chapter's own time base: a start of 90000 in
    // 1/1000 prints as 90.000000.
    T += Format("Chapter #%u: start %.6f, end %.6f", I, CH->start * av_q2d(CH->time_base),
                CH->end * av_q2d(CH->time_base)) +
         "\r\n";
    DumpMetadata(T, CH->metadata, "  ");
  }
  // Marks the streams printed under a program, so that the last loop does not repeat them.
  std::vector<bool> LShown(C->nb_streams, false);
  if (C->nb_programs) {
    unsigned LTotal = 0;
    for (unsigned J = 0; J < C->nb_programs; ++J) {
      const AVProgram* P = C->programs[J];
      T += Format("Program %d %s", P->id, GetMetaValue(P->metadata, "name", "").c_str()) + "\r\n";
      DumpMetadata(T, P->metadata, "  ");
      for (unsigned K = 0; K < P->nb_stream_indexes; ++K) {
        // An index past the stream array would be out of bounds both in StreamBlock and in LShown.
        if (P->stream_index[K] >= C->nb_streams) continue;
        // A stream that belongs to several programs is printed under each of them.
        StreamBlock(T, P->stream_index[K]);
        LShown[P->stream_index[K]] = true;
      }
      LTotal += P->nb_stream_indexes;
    }
    if (LTotal < C->nb_streams) T += "No Program\r\n";
  }
  // Without programs nothing has been marked, and this loop prints every stream.
  for (unsigned I = 0; I < C->nb_streams; ++I)
    if (!LShown[I]) StreamBlock(T, I);
  return T;
}

}  // namespace wodex
