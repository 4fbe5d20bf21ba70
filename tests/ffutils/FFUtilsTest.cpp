/*
 * Runs small conversion helpers against tables of known inputs and results: error texts, file
 * names, codec and caption texts, durations, time zones, audio mixing and a median. Most tests
 * loop over a local table, so a new case is usually one more row. Tests that open media, format
 * durations, name codecs or read dictionaries call test::LoadMediaLibraries() before anything
 * else. The time zone table changes the process environment, so each row holds a TZone object that
 * restores it when the row ends. The mixers are fed raw byte buffers with a guard byte on either
 * side of the sample.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/TestSupport.h"
#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {
namespace {

// A file name, when present, is put before the text with a colon and a space; an empty one adds
// nothing, not even the separator. Codes without a known text, positive or negative, give the
// numbered fallback.
TEST(PrintError, TableTextFallbackAndFileName) {
  struct TCase {
    const char* FileName;
    int32_t Code;
    const char* Expected;
  };
  const TCase LCases[] = {
      {"", -2, "No such file or directory"},
      {"a.avi", 12345, "a.avi: Error number 12345 occurred"},
      {"", -1, "Error number -1 occurred"},
      {"in.mp4", AVERROR_EOF, "in.mp4: End of file"},
      {"rtsp://cam", AVERROR(ETIMEDOUT), "rtsp://cam: Connection timed out"},
      {"", AVERROR_OPTION_NOT_FOUND, "Option not found"},
  };
  for (const TCase& C : LCases) EXPECT_EQ(print_error(C.FileName, C.Code), C.Expected);
}

// Covers Latin, Cyrillic and Japanese text, an emoji outside the 16-bit range, and %03d patterns,
// which must pass through as plain characters. The empty name is valid in both directions, and a
// null pointer converts back to an empty string.
TEST(FileName, NonAsciiNamesRoundTrip) {
  const char* LNames[] = {
      "movie.mp4",
      "clip%03d.PNG",
      "/tmp/Ünïcödé/vidéo été.mkv",
      "/данные/видео клип.avi",
      "映像/動画%03d.jpg",
      "sound 🎵.wav",
      "",
  };
  for (const char* N : LNames) {
    SCOPED_TRACE(N);
    const std::string LName = ffmpeg_filename(N);
    EXPECT_EQ(LName, N);  // UTF-8 bytes unchanged
    EXPECT_EQ(native_filename(LName.c_str()), N);
  }
  EXPECT_EQ(native_filename(nullptr), "");
}

// The message shows the start of a refused name only; a memory URL names a
// stream, not a path, and may be longer.
TEST(FileName, TooLongOrCutNamesFail) {
  // The longest accepted name is one byte below the constant, and the first refused row below has
  // exactly CMaxFFmpegFileName bytes, so the two pin the limit from both sides.
  const std::string LLongest(CMaxFFmpegFileName - 1, 'a');
  EXPECT_EQ(ffmpeg_filename(LLongest), LLongest);
  const std::pair<std::string, const char*> LRefused[] = {
      {std::string(CMaxFFmpegFileName, 'a'), "...: File name too long"},
      {std::string(10000, 'b') + ".mp4", "...: File name too long"},
      {"/" + std::string(2000, 'c') + std::string("\0.txt", 5), "...: Invalid argument"},
  };
  // Each refused name must keep its first 20 bytes at the start of the message while the whole
  // message stays under 150 bytes, even for the name of 10004 bytes.
  for (const auto& [LName, LText] : LRefused) {
    try {
      ffmpeg_filename(LName);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_LT(E.Message().size(), 150u) << E.Message();
      EXPECT_EQ(E.Message().compare(0, 20, LName, 0, 20), 0) << E.Message();
      EXPECT_NE(E.Message().find(LText), std::string::npos) << E.Message();
    }
  }
  // The explicit length 10 keeps the zero byte and the ".txt" behind it in the string. A C
  // function would stop at the zero and use "a.mp4", so the name is refused instead of being cut.
  EXPECT_THROW(ffmpeg_filename(std::string("a.mp4\0.txt", 10)), Exception);
  const std::string LMemory = "memory:12345:" + std::string(CMaxFFmpegFileName, 'm');
  EXPECT_EQ(ffmpeg_filename(LMemory), LMemory);
}

// Takes a non-ASCII name through a real open, so the converted bytes must suit FFmpeg's own file
// access and not just compare equal.
TEST(FileName, NonAsciiInputOpens) {
  test::LoadMediaLibraries();
  const std::string LSource =
      test::Fixture("ffutils_tiny.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1",
                                         "-pix_fmt", "yuv420p", "-c:v", "ffv1"});
  const std::string LName = test::TempDir("utf8") + "/Ünïcödé видео 映像.mkv";
  std::filesystem::copy_file(LSource, LName);

  AVFormatContext* LCtx = nullptr;
  // The temporary string from ffmpeg_filename lives until the end of this full expression, which
  // is long enough because FFmpeg keeps its own copy of the URL in the context.
  ASSERT_EQ(avformat_open_input(&LCtx, ffmpeg_filename(LName).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(native_filename(LCtx->url), LName);
  EXPECT_GE(avformat_find_stream_info(LCtx, nullptr), 0);
  ASSERT_EQ(LCtx->nb_streams, 1u);
  EXPECT_EQ(LCtx->streams[0]->codecpar->width, 160);
  avformat_close_input(&LCtx);
}


// Only the text after the last dot counts, and its case is ignored: "a.tar.JPEG" is looked up as
// jpeg. A dot in a folder name is no extension, so "dir.png/file" gives AV_CODEC_ID_NONE, as do a
// trailing dot and a null name.
TEST(Image2, ExtensionTable) {
  struct TCase {
    const char* Name;
    AVCodecID Id;
  };
  const TCase LCases[] = {
      {"clip%03d.PNG", AV_CODEC_ID_PNG}, {"movie.mp4", AV_CODEC_ID_NONE},    {"noextension", AV_CODEC_ID_NONE},
      {"a.tar.JPEG", AV_CODEC_ID_MJPEG}, {"frame.pic", AV_CODEC_ID_QDRAW},   {"x.Y", AV_CODEC_ID_RAWVIDEO},
      {"s.yuv10", AV_CODEC_ID_V210X},    {"p.ljpg", AV_CODEC_ID_LJPEG},      {"dir.png/file", AV_CODEC_ID_NONE},
      {"name.", AV_CODEC_ID_NONE},       {"im.sunras", AV_CODEC_ID_SUNRAST}, {"x.xwd", AV_CODEC_ID_XWD},
  };
  for (const TCase& C : LCases) EXPECT_EQ(local_guess_image2_codec(C.Name), C.Id) << C.Name;
  EXPECT_EQ(local_guess_image2_codec(nullptr), AV_CODEC_ID_NONE);
}

// The expected texts include 5 ms added before the time is split into fields. 3599995000
// microseconds is 3599.995 s, which becomes 3600.000 s and carries into the hour, and zero shows
// as .005. Hours run past 24 without a day field.
TEST(Duration, Texts) {
  test::LoadMediaLibraries();
  EXPECT_EQ(DurationToStr(3599995000), "01:00:00.000");
  EXPECT_EQ(DurationToStr(90061001000), "25:01:01.006");
  EXPECT_EQ(DurationToStr(1001000), "00:00:01.006");
  EXPECT_EQ(DurationToStr(0), "00:00:00.005");
  EXPECT_EQ(DurationToStr(AV_NOPTS_VALUE), "N/A");
  EXPECT_EQ(DurationToStr(AV_NOPTS_VALUE, AVRational{1, 90000}), "N/A");
  // With a time base the value is in ticks: 61 * 90000 ticks of 1/90000 s are 61 s, shown with the
  // added 5 ms.
  EXPECT_EQ(DurationToStr(61 * 90000, AVRational{1, 90000}), "00:01:01.005");
  EXPECT_EQ(DurationToStr(1001000, AVRational{1, 1000000}), "00:00:01.006");
  // The interval is in microseconds and cut, not rounded: 1000000 * 1001 / 30000 is 33366.67,
  // giving 33366. A rate with a zero on either side falls back to 40000, the interval of 25 frames
  // per second.
  EXPECT_EQ(GetFrameInterval(AVRational{30000, 1001}), 33366);
  EXPECT_EQ(GetFrameInterval(AVRational{25, 1}), 40000);
  EXPECT_EQ(GetFrameInterval(AVRational{0, 1}), 40000);
  EXPECT_EQ(GetFrameInterval(AVRational{1, 0}), 40000);
}

// Sets TZ for one test and puts the old value back.
class TZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. FHad
  // keeps an unset TZ apart from one set to an empty string.
  explicit TZone(const char* AZone) {
    const char* LOld = getenv("TZ");
    FHad = LOld != nullptr;
    if (FHad) FOld = LOld;
    setenv("TZ", AZone, 1);
  }
  ~TZone() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    // Makes the C library reread TZ, so its cached zone data does not outlive the row.
    tzset();
  }

 private:
  bool FHad;
  std::string FOld;
};

// POSIX zone strings count hours west of UTC as positive, so the sign is the reverse of the
// expected text: "XXX-2" is UTC+02:00 and "NST3:30NDT" is -(3 * 60 + 30) = -210 minutes.
TEST(TimeZone, StandardOffsetTexts) {
  struct TCase {
    const char* Zone;
    const char* Abbreviation;
    int32_t Minutes;  // east of UTC
  };
  const TCase LCases[] = {
      {"UTC0", "UTC", 0},
      {"XXX-2", "UTC+02:00", 120},
      {"XXX5:30", "UTC-05:30", -330},
      // Daylight saving is not applied, whatever the season.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "UTC+01:00", 60},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "UTC+10:00", 600},
      {"NST3:30NDT,M3.2.0,M11.1.0", "UTC-03:30", -210},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Zone);
    TZone LZone(C.Zone);
    EXPECT_EQ(GetTimeZoneAbbreviation(), C.Abbreviation);
    // Date values count days, so minutes are divided by the 1440 in a day; 120 minutes east is
    // 1/12 of a day.
    EXPECT_DOUBLE_EQ(DateTimeOffset(), C.Minutes / 1440.0);
    EXPECT_DOUBLE_EQ(UnixToDateTimeEx(0), 25569.0 + C.Minutes / 1440.0);
    EXPECT_EQ(DateTimeToUnixEx(25569.0 + C.Minutes / 1440.0), 0);
  }
}

// These conversions apply no zone. Day 25569.0 is Unix time 0, so 25570.5 is 1.5 * 86400 = 129600
// seconds, and day 0.0 lies 25569 * 86400 seconds before it.
TEST(TimeZone, UnixDateTimes) {
  EXPECT_EQ(DateTimeToUnix(25569.0), 0);
  EXPECT_EQ(DateTimeToUnix(25570.5), 129600);
  EXPECT_DOUBLE_EQ(UnixToDateTime(86400), 25570.0);
  // 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  EXPECT_EQ(DateTimeToUnix(0.0), -2209161600);
  // Out of range or not a number: no undefined conversion.
  EXPECT_EQ(DateTimeToUnix(1e300), INT64_MAX);
  // Values too large for 64 bits stop at the nearest limit, and NaN, which has no nearest limit,
  // becomes 0.
  EXPECT_EQ(DateTimeToUnix(-1e300), INT64_MIN);
  EXPECT_EQ(DateTimeToUnix(std::nan("")), 0);
}

TEST(Captions, MediaAndPictureTypes) {
  EXPECT_EQ(AVMediaTypeCaption(AVMEDIA_TYPE_VIDEO), "Video");
  EXPECT_EQ(AVMediaTypeCaption(AVMEDIA_TYPE_AUDIO), "Audio");
  EXPECT_EQ(AVMediaTypeCaption(AVMEDIA_TYPE_DATA), "Data");
  EXPECT_EQ(AVMediaTypeCaption(AVMEDIA_TYPE_SUBTITLE), "Subtitle");
  EXPECT_EQ(AVMediaTypeCaption(AVMEDIA_TYPE_ATTACHMENT), "Attachment");
  EXPECT_EQ(AVMediaTypeCaption(AVMEDIA_TYPE_UNKNOWN), "Unknown");
  EXPECT_EQ(AVMediaTypeCaption(AVMEDIA_TYPE_NB), "Unknown");
  const char* LPictures[] = {"Unknown",          "Intra",           "Predicted",           "Bi-dir predicted",
                             "S(GMC)-VOP MPEG4", "Switching Intra", "Switching Predicted", "BI type",
                             "Unknown"};
  // The index is the enum value itself, so the order of LPictures must follow AVPictureType. Value
  // 8 lies past the last named type and checks the fallback.
  for (int I = 0; I <= 8; ++I) EXPECT_EQ(AVPictureTypeCaption(static_cast<AVPictureType>(I)), LPictures[I]);
}

TEST(Codec, Names) {
  test::LoadMediaLibraries();
  struct TCase {
    AVCodecID Id;
    uint32_t Tag;
    bool Encoder, Long;
    const char* Expected;
  };
  // With no codec id the name comes from the tag, whose lowest byte is its first character: 'X' is
  // 0x58, so XVID reads 0x44495658. A tag with an unprintable byte such as 0x7F is shown as hex
  // alone.
  const TCase LCases[] = {
      {AV_CODEC_ID_MPEG4, 0, false, false, "mpeg4"},
      {AV_CODEC_ID_MPEG4, 0, true, false, "mpeg4"},
      {AV_CODEC_ID_MPEG4, 0, false, true, "mpeg4(MPEG-4 part 2)"},
      {AV_CODEC_ID_VP6, 0, true, false, "vp6"},  // no encoder: the codec's name
      {AV_CODEC_ID_MPEG2TS, 0, false, false, "mpeg2ts"},
      {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false, false, "XVID / 0x44495658"},
      {AV_CODEC_ID_NONE, 0x0001, false, true, "0x0001"},
      {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 0x7F), false, false, "0x7f636261"},
  };
  // One context without a bound codec serves all rows; id and tag are both rewritten each time, so
  // nothing carries over from the row before.
  AVCodecContext* LCtx = avcodec_alloc_context3(nullptr);
  ASSERT_NE(LCtx, nullptr);
  for (const TCase& C : LCases) {
    LCtx->codec_id = C.Id;
    LCtx->codec_tag = C.Tag;
    EXPECT_EQ(GetCodecName(LCtx, C.Encoder, C.Long), C.Expected);
  }
  avcodec_free_context(&LCtx);
  EXPECT_EQ(GetCodecName(nullptr, false, false), "");
}

TEST(Codec, MetaValues) {
  test::LoadMediaLibraries();
  AVDictionary* LDict = nullptr;
  av_dict_set(&LDict, "title", "Été — 夏", 0);
  EXPECT_EQ(GetMetaValue(LDict, "title", "none"), "Été — 夏");
  EXPECT_EQ(GetMetaValue(LDict, "TITLE", "none"), "Été — 夏");  // FFmpeg's keys ignore case
  EXPECT_EQ(GetMetaValue(LDict, "artist", "none"), "none");
  EXPECT_EQ(GetMetaValue(nullptr, "title", "x"), "x");
  av_dict_free(&LDict);
}

// The source is scaled by volume / 128, added to the destination and clipped. Unsigned 8-bit
// samples are centred on 128: 255 at volume 64 gives 127 * 64 / 128 = 63, and silence plus 63 is
// 191. Their upper limit here is 254, not 255.
TEST(Mix, SamplesClipAndScale) {
  struct TCase {
    int Bits;
    int64_t Source, Dest;
    TAudioVolume Volume;
    int64_t Expected;
  };
  const TCase LCases[] = {
      {8, 255, 255, 128, 254},      {8, 0, 0, 128, 0},           {8, 128, 128, 128, 128},
      {8, 255, 128, 64, 191},       {8, 0, 128, 64, 64},         {8, 255, 200, 0, 200},
      {8, 255, 255, 500, 254},  // volume held to 128
      {16, 30000, 30000, 128, 32767},
      {16, -30000, -30000, 128, -32768},
      {16, 1001, 0, 64, 500},
      {16, -1001, 0, 64, -500},  // truncated towards zero
      {16, 1234, -55, 0, -55},
      {32, 2000000000, 2000000000, 128, 2147483647},
      {32, -2000000000, -2000000000, 128, -2147483647 - 1},
      {32, 2000000001, 7, 64, 1000000007},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(testing::Message() << C.Bits << " " << C.Source << " " << C.Dest << " " << C.Volume);
    // Samples one byte into the buffers: the mixers take unaligned data.
    uint8_t LSrc[8] = {}, LDst[8] = {};
    const int LSize = C.Bits / 8;
    if (C.Bits == 8) {
      LSrc[1] = static_cast<uint8_t>(C.Source);
      LDst[1] = static_cast<uint8_t>(C.Dest);
      MixAudioU8(LSrc + 1, LDst + 1, LSize, C.Volume);
      EXPECT_EQ(LDst[1], C.Expected);
    } else if (C.Bits == 16) {
      int16_t S = static_cast<int16_t>(C.Source), D = static_cast<int16_t>(C.Dest);
      // At an odd address the sample cannot be read or written through an int16_t pointer without
      // undefined behaviour, so its bytes are copied in and out.
      std::memcpy(LSrc + 1, &S, 2);
      std::memcpy(LDst + 1, &D, 2);
      MixAudioS16(LSrc + 1, LDst + 1, LSize, C.Volume);
      std::memcpy(&D, LDst + 1, 2);
      EXPECT_EQ(D, C.Expected);
    } else {
      int32_t S = static_cast<int32_t>(C.Source), D = static_cast<int32_t>(C.Dest);
      std::memcpy(LSrc + 1, &S, 4);
      std::memcpy(LDst + 1, &D, 4);
      MixAudioS32(LSrc + 1, LDst + 1, LSize, C.Volume);
      std::memcpy(&D, LDst + 1, 4);
      EXPECT_EQ(D, C.Expected);
    }
    EXPECT_EQ(LDst[0], 0);  // nothing written outside the samples
    EXPECT_EQ(LDst[1 + LSize], 0);
  }
}

TEST(Mix, PartialSampleIsLeftAlone) {
  const int16_t LSrc[2] = {100, 100};
  int16_t LDst[2] = {1, 1};
  // The length is in bytes: 3 bytes hold one whole 16-bit sample and half of the next. The first
  // becomes 100 + 1, the second must stay 1.
  MixAudioS16(reinterpret_cast<const uint8_t*>(LSrc), reinterpret_cast<uint8_t*>(LDst), 3, 128);
  EXPECT_EQ(LDst[0], 101);
  EXPECT_EQ(LDst[1], 1);
}

TEST(Median, OfThree) {
  // The fourth number is the expected median. The last row spans the full 32-bit range, where the
  // difference of two inputs would overflow.
  const int32_t LCases[][4] = {{1, 2, 3, 2},  {3, 1, 2, 2},   {2, 3, 1, 2},         {5, 5, 1, 5},
                               {-1, -7, 4, -1}, {7, 7, 7, 7}, {INT32_MIN, INT32_MAX, 0, 0}};
  for (const auto& C : LCases) EXPECT_EQ(mid_pred(C[0], C[1], C[2]), C[3]);
}

}  // namespace
}  // namespace wodex
