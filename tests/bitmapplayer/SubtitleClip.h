#pragma once
// A clip with bitmap (DVD) subtitles: the CLI cannot turn text into bitmaps, so
// the subtitle stream is encoded here and muxed beside CLI-made pictures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "runtime/FFOwned.h"
#include "runtime/FFStubs.h"

namespace wodex::test {

// Where the subtitle's rectangle lies on its canvas of 640x480: a band across
// the whole width. The pictures are 320x240, so it shows at half these values.
struct TSubtitleBox {
  int X, Y, W, H;
};
constexpr TSubtitleBox CSubtitleBox{0, 360, 640, 80};
// Shown from 0.5 s to 1.5 s.
constexpr int64_t CSubtitleStartMs = 500;
constexpr int64_t CSubtitleEndMs = 1500;

namespace subtitle_detail {

// One opaque white rectangle as a DVD subtitle packet of a Matroska file.
inline void WriteSubtitleOnly(const std::string& AFile) {
  LoadMediaLibraries();
  const AVCodec* LCodec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  ASSERT_NE(LCodec, nullptr);
  TAVCodecContextPtr LEnc(avcodec_alloc_context3(LCodec));
  LEnc->width = 640;
  LEnc->height = 480;
  LEnc->time_base = AVRational{1, 1000};
  ASSERT_GE(avcodec_open2(LEnc.get(), LCodec, nullptr), 0);

  AVFormatContext* LRaw = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&LRaw, nullptr, "matroska", AFile.c_str()), 0);
  TAVFormatContextPtr LOut(LRaw);
  AVStream* LStream = avformat_new_stream(LOut.get(), nullptr);
  ASSERT_NE(LStream, nullptr);
  ASSERT_GE(avcodec_parameters_from_context(LStream->codecpar, LEnc.get()), 0);
  LStream->time_base = AVRational{1, 1000};
  ASSERT_GE(avio_open(&LOut->pb, AFile.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(LOut.get(), nullptr), 0);

  std::vector<uint8_t> LIndexes(size_t(CSubtitleBox.W) * CSubtitleBox.H, 1);
  uint32_t LPalette[4] = {0x00000000u, 0xFFFFFFFFu, 0, 0};
  AVSubtitleRect LRect{};
  LRect.x = CSubtitleBox.X;
  LRect.y = CSubtitleBox.Y;
  LRect.w = CSubtitleBox.W;
  LRect.h = CSubtitleBox.H;
  LRect.nb_colors = 4;
  LRect.type = SUBTITLE_BITMAP;
  LRect.data[0] = LIndexes.data();
  LRect.linesize[0] = CSubtitleBox.W;
  LRect.data[1] = reinterpret_cast<uint8_t*>(LPalette);
  AVSubtitleRect* LRects[] = {&LRect};
  AVSubtitle LSub{};
  LSub.num_rects = 1;
  LSub.rects = LRects;
  LSub.start_display_time = 0;
  LSub.end_display_time = uint32_t(CSubtitleEndMs - CSubtitleStartMs);
  LSub.pts = CSubtitleStartMs * 1000;
  std::vector<uint8_t> LBuffer(1 << 20);
  const int LSize = avcodec_encode_subtitle(LEnc.get(), LBuffer.data(), int(LBuffer.size()), &LSub);
  ASSERT_GT(LSize, 0);

  TAVPacketPtr LPacket = MakePacket();
  ASSERT_GE(av_new_packet(LPacket.get(), LSize), 0);
  std::copy_n(LBuffer.data(), LSize, LPacket->data);
  LPacket->stream_index = LStream->index;
  LPacket->pts = LPacket->dts = av_rescale_q(CSubtitleStartMs, AVRational{1, 1000}, LStream->time_base);
  LPacket->duration = av_rescale_q(CSubtitleEndMs - CSubtitleStartMs, AVRational{1, 1000}, LStream->time_base);
  ASSERT_GE(av_interleaved_write_frame(LOut.get(), LPacket.get()), 0);
  ASSERT_GE(av_write_trailer(LOut.get()), 0);
  avio_closep(&LOut->pb);
}

}  // namespace subtitle_detail

// 2 s of black 320x240 pictures (luma 16) with the DVD subtitle above.
inline std::string BitmapSubtitleClip() {
  const std::string LSubs = std::string(WODEX_FIXTURE_DIR) + "/play_dvdsub_only_" + std::to_string(getpid()) + ".mkv";
  const std::string LName = "play_dvdsub_band.mkv";
  struct stat LStat;
  if (stat((std::string(WODEX_FIXTURE_DIR) + "/" + LName).c_str(), &LStat) != 0) {
    subtitle_detail::WriteSubtitleOnly(LSubs);
    if (::testing::Test::HasFatalFailure()) return {};
  }
  const std::string LClip =
      Fixture(LName, {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=2", "-i", LSubs, "-map", "0:v", "-map",
                      "1:s", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:s", "copy"});
  unlink(LSubs.c_str());
  return LClip;
}

}  // namespace wodex::test
