/*
 * Checks a registry of the program's own container formats that is consulted before FFmpeg's. The
 * tests build small format records, register them and look them up by name; the last one also
 * opens a context through such a record, so FFmpeg calls the callbacks defined here. Registrations
 * outlast the test that makes them, so each test uses names of its own. The records are static
 * because lookups hand back the very address that was registered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"

namespace wodex {
namespace {

// A tiny input format of our own: one raw video stream, no packets, no file.
int TinyReadHeader(AVFormatContext* s) {
  // The new stream belongs to the context and is freed with it; null here means the allocation
  // failed.
  AVStream* LStream = avformat_new_stream(s, nullptr);
  if (!LStream) return AVERROR(ENOMEM);
  LStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  LStream->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
  LStream->codecpar->width = 16;
  LStream->codecpar->height = 8;
  return 0;
}

// Reports the end at once, so a read loop over this format finishes on its first call.
int TinyReadPacket(AVFormatContext*, AVPacket*) { return AVERROR_EOF; }

// The record stores the name pointer without copying the text, so callers pass string literals.
// Zeroing it first leaves the optional callbacks null.
AVInputFormat MakeInput(const char* AName) {
  AVInputFormat F = {};
  F.name = AName;
  F.long_name = "Registry test input";
  // Tells FFmpeg not to open the URL itself, so a name such as "wxtiny:anything" needs no file or
  // protocol behind it.
  F.flags = AVFMT_NOFILE;
  F.read_header = TinyReadHeader;
  F.read_packet = TinyReadPacket;
  return F;
}

AVOutputFormat MakeOutput(const char* AName) {
  AVOutputFormat F = {};
  F.name = AName;
  F.long_name = "Registry test output";
  F.flags = AVFMT_NOFILE;
  return F;
}

template <typename T>
int CountNamed(const std::vector<const T*>& AList, const char* AName) {
  int N = 0;
  // Compares the text, not the pointer, so a second record of the same name would be counted too;
  // each match adds 1.
  for (const T* F : AList) N += std::string(F->name) == AName;
  return N;
}

TEST(FormatRegistry, RegisteringTwiceKeepsOneEntry) {
  static const AVInputFormat LFirst = MakeInput("wxtestin");
  static const AVInputFormat LSameName = MakeInput("wxtestin");
  RegisterInputFormat(&LFirst);
  RegisterInputFormat(&LFirst);
  RegisterInputFormat(&LSameName);  // another record of the same name
  RegisterInputFormat(nullptr);
  EXPECT_EQ(CountNamed(RegisteredInputFormats(), "wxtestin"), 1);
  // The first registration wins: LSameName is ignored and does not replace LFirst.
  EXPECT_EQ(FindRegisteredInputFormat("wxtestin"), &LFirst);
  EXPECT_EQ(FindRegisteredInputFormat("WXTESTIN"), nullptr);  // names compare byte for byte
  EXPECT_EQ(FindRegisteredInputFormat(nullptr), nullptr);

  static const AVOutputFormat LOut = MakeOutput("wxtestout");
  static const AVOutputFormat LOutSameName = MakeOutput("wxtestout");
  RegisterOutputFormat(&LOut);
  RegisterOutputFormat(&LOutSameName);
  RegisterOutputFormat(&LOut);
  EXPECT_EQ(CountNamed(RegisteredOutputFormats(), "wxtestout"), 1);
  EXPECT_EQ(FindRegisteredOutputFormat("wxtestout"), &LOut);
}

TEST(FormatRegistry, OwnNamesComeBeforeFFmpegs) {
  test::LoadMediaLibraries();
  // Before registration the names are FFmpeg's.
  const AVInputFormat* LFFmpegIn = FindInputFormat("rawvideo");
  // These lookups must run before the registrations below, after which the same names lead to the
  // own records.
  ASSERT_NE(LFFmpegIn, nullptr);
  EXPECT_EQ(LFFmpegIn, av_find_input_format("rawvideo"));
  const AVOutputFormat* LFFmpegOut = GuessOutputFormat("null", nullptr, nullptr);
  ASSERT_NE(LFFmpegOut, nullptr);
  EXPECT_STREQ(LFFmpegOut->name, "null");

  static const AVInputFormat LOwnIn = MakeInput("rawvideo");
  static const AVOutputFormat LOwnOut = MakeOutput("null");
  RegisterInputFormat(&LOwnIn);
  RegisterOutputFormat(&LOwnOut);
  EXPECT_EQ(FindInputFormat("rawvideo"), &LOwnIn);
  // The extension .mkv alone would suggest matroska, but the registered short name takes
  // precedence.
  EXPECT_EQ(GuessOutputFormat("null", "out.mkv", nullptr), &LOwnOut);

  // Other names still reach FFmpeg; unknown ones find nothing.
  const AVInputFormat* LWav = FindInputFormat("wav");
  ASSERT_NE(LWav, nullptr);
  EXPECT_STREQ(LWav->name, "wav");
  // Without a short name the choice falls to the file extension, which FFmpeg maps to matroska.
  const AVOutputFormat* LMkv = GuessOutputFormat(nullptr, "out.mkv", nullptr);
  ASSERT_NE(LMkv, nullptr);
  EXPECT_STREQ(LMkv->name, "matroska");
  EXPECT_EQ(FindInputFormat("no-such-format"), nullptr);
  EXPECT_EQ(GuessOutputFormat("no-such-format", nullptr, nullptr), nullptr);
  EXPECT_EQ(FindInputFormat(nullptr), nullptr);
}

TEST(FormatRegistry, RegisteredInputOpensThroughItsCallbacks) {
  test::LoadMediaLibraries();
  static const AVInputFormat LOwn = MakeInput("wxtiny");
  RegisterInputFormat(&LOwn);
  AVFormatContext* LCtx = nullptr;
  // Passing the format explicitly skips probing, which would have no data to look at.
  ASSERT_EQ(avformat_open_input(&LCtx, "wxtiny:anything", FindInputFormat("wxtiny"), nullptr), 0);
  EXPECT_EQ(LCtx->iformat, &LOwn);
  ASSERT_EQ(LCtx->nb_streams, 1u);
  // The width 16 is set in TinyReadHeader, so this shows that the callback ran during the open.
  EXPECT_EQ(LCtx->streams[0]->codecpar->width, 16);
  AVPacket* LPacket = av_packet_alloc();
  EXPECT_EQ(av_read_frame(LCtx, LPacket), AVERROR_EOF);
  av_packet_free(&LPacket);
  avformat_close_input(&LCtx);
}

}  // namespace
}  // namespace wodex
