#pragma once
// Media fixtures and oracle helpers shared by the decoder tests.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"

namespace wodex::test {

// 2 s of 320x240 h264 (B-frames) with 48 kHz mono AAC, a title and a language.
inline std::string Mp4Fixture() {
  return Fixture("dec_h264_aac.mp4",
                 {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                  "aac", "-metadata", "title=Wodex clip", "-metadata:s:a:0", "language=eng"});
}

// Non-square pixels, stereo AC-3, languages on both streams.
inline std::string MkvFixture() {
  return Fixture("dec_sar.mkv",
                 {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100:duration=2", "-vf", "setsar=4/3", "-c:v", "libx264",
                  "-pix_fmt", "yuv420p", "-c:a", "ac3", "-ac", "2", "-metadata:s:a:0", "language=ger",
                  "-metadata:s:v:0", "language=fre"});
}

// Two programs of one video and one audio stream each.
inline std::string TsFixture() {
  return Fixture("dec_2prog.ts",
                 {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a", "-map", "0:v",
                  "-map", "1:a", "-c:v", "mpeg2video", "-c:a", "mp2", "-program", "title=One:st=0:st=1", "-program",
                  "title=Two:st=2:st=3"});
}

// "key=value" lines of ffprobe's flat output, quotes removed.
inline std::map<std::string, std::string> Probe(const std::string& AFile, const std::vector<std::string>& AShow) {
  std::vector<std::string> LArgs{"ffprobe", "-v", "error", "-of", "flat"};
  LArgs.insert(LArgs.end(), AShow.begin(), AShow.end());
  LArgs.push_back(AFile);
  const TRunResult R = RunProgram(LArgs);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  std::map<std::string, std::string> LResult;
  std::istringstream LIn(R.Out);
  std::string LLine;
  while (std::getline(LIn, LLine)) {
    const size_t P = LLine.find('=');
    if (P == std::string::npos) continue;
    std::string V = LLine.substr(P + 1);
    if (V.size() >= 2 && V.front() == '"' && V.back() == '"') V = V.substr(1, V.size() - 2);
    LResult[LLine.substr(0, P)] = V;
  }
  return LResult;
}

// One framemd5 row: pts and md5 of a video frame.
struct TMd5Row {
  int64_t Pts;
  std::string Md5;
};

// The CLI's decoded pictures of a file (first video stream, every picture).
inline std::vector<TMd5Row> FrameMd5(const std::string& AFile, const std::vector<std::string>& AExtra = {}) {
  std::vector<std::string> LArgs{"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:v:0", "-fps_mode", "passthrough"};
  LArgs.insert(LArgs.end(), AExtra.begin(), AExtra.end());
  LArgs.insert(LArgs.end(), {"-f", "framemd5", "-"});
  const TRunResult R = RunProgram(LArgs);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  std::vector<TMd5Row> LRows;
  std::istringstream LIn(R.Out);
  std::string LLine;
  while (std::getline(LIn, LLine)) {
    if (LLine.empty() || LLine[0] == '#') continue;
    // stream, dts, pts, duration, size, hash
    std::vector<std::string> LCols;
    std::istringstream LCells(LLine);
    std::string C;
    while (std::getline(LCells, C, ',')) {
      const size_t B = C.find_first_not_of(' ');
      LCols.push_back(B == std::string::npos ? std::string() : C.substr(B));
    }
    if (LCols.size() < 6) continue;
    LRows.push_back({std::stoll(LCols[2]), LCols[5]});
  }
  return LRows;
}

// The md5 of a decoded picture's planes, as the CLI's framemd5 sums them.
inline std::string PictureMd5(const TFrameInfo& AFrame) {
  const int LSize = av_image_get_buffer_size(AFrame.PixFmt, AFrame.Width, AFrame.Height, 1);
  std::vector<uint8_t> LBuf(static_cast<size_t>(LSize));
  av_image_copy_to_buffer(LBuf.data(), LSize, AFrame.Picture.data, AFrame.Picture.linesize, AFrame.PixFmt,
                          AFrame.Width, AFrame.Height, 1);
  uint8_t LSum[16];
  av_md5_sum(LSum, LBuf.data(), LBuf.size());
  char LHex[33];
  for (int I = 0; I < 16; ++I) snprintf(LHex + 2 * I, 3, "%02x", LSum[I]);
  return LHex;
}

}  // namespace wodex::test
