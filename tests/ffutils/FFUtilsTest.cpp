#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/TestSupport.h"
#include "foundation/FFUtils.h"
#include "runtime/AVFormatStubs.h"

namespace wodex {
namespace {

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

TEST(FileName, TooLongOrCutNamesFail) {
  const std::string LLongest(CMaxFFmpegFileName - 1, 'a');
  EXPECT_EQ(ffmpeg_filename(LLongest), LLongest);
  try {
    ffmpeg_filename(std::string(CMaxFFmpegFileName, 'a'));
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_NE(E.Message().find(": File name too long"), std::string::npos);
  }
  EXPECT_THROW(ffmpeg_filename(std::string("a.mp4\0.txt", 10)), Exception);
}

TEST(FileName, NonAsciiInputOpens) {
  test::LoadMediaLibraries();
  const std::string LSource =
      test::Fixture("ffutils_tiny.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1",
                                         "-pix_fmt", "yuv420p", "-c:v", "ffv1"});
  const std::string LName = test::TempDir("utf8") + "/Ünïcödé видео 映像.mkv";
  std::filesystem::copy_file(LSource, LName);

  AVFormatContext* LCtx = nullptr;
  ASSERT_EQ(avformat_open_input(&LCtx, ffmpeg_filename(LName).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(native_filename(LCtx->url), LName);
  EXPECT_GE(avformat_find_stream_info(LCtx, nullptr), 0);
  ASSERT_EQ(LCtx->nb_streams, 1u);
  EXPECT_EQ(LCtx->streams[0]->codecpar->width, 160);
  avformat_close_input(&LCtx);
}

}  // namespace
}  // namespace wodex
