#pragma once
// Media fixtures of the player tests: pictures that carry their frame number,
// audio with a click at every whole second, two audio streams, a subtitle-only
// file and an odd picture size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/FrameCode.h"
#include "common/TestSupport.h"

namespace wodex::test {

// Frame-coded h264 pictures (a key frame at every whole second, B-frames)
// with stereo 48 kHz PCM clicks, in Matroska.
inline std::string CodedClip(int ASeconds, int AWidth = 320, int AHeight = 240, int ARate = 25) {
  const std::string LName = "play_coded_" + std::to_string(AWidth) + "x" + std::to_string(AHeight) + "_" +
                            std::to_string(ARate) + "_" + std::to_string(ASeconds) + ".mkv";
  const std::string LRate = std::to_string(ARate);
  return Fixture(LName, {"-f", "lavfi", "-i", FrameCodeFilter(AWidth, AHeight, ARate, ASeconds), "-f", "lavfi", "-i",
                         ClickFilter(48000, ASeconds), "-c:v", "libx264", "-preset", "veryfast", "-g", LRate,
                         "-keyint_min", LRate, "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a",
                         "pcm_s16le", "-ac", "2"});
}

// Audio only: stream 0 a 440 Hz sine, stream 1 an 880 Hz sine.
inline std::string TwoAudioClip() {
  return Fixture("play_two_audio.mkv",
                 {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-f", "lavfi", "-i",
                  "sine=frequency=880:sample_rate=48000:duration=4", "-map", "0:a", "-map", "1:a", "-c:a",
                  "pcm_s16le"});
}

// The frame-coded clip in an MPEG transport stream, which seeks by decoding
// time: its first key frame is decoded before the first picture's time.
inline std::string CodedTransportClip(int ASeconds) {
  return Fixture("play_coded_" + std::to_string(ASeconds) + ".ts",
                 {"-i", CodedClip(ASeconds), "-c:v", "copy", "-c:a", "mp2"});
}

// Two seconds of small video with audio (any content).
inline std::string ShortClip() {
  return Fixture("play_short.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi",
                                    "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
                                    "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
}

// Two pictures of 1281 x 721 (an odd size), losslessly coded.
inline std::string OddSizeClip() {
  return Fixture("play_odd_1281x721.mkv", {"-f", "lavfi", "-i", "testsrc2=size=1281x721:rate=25:duration=0.08", "-c:v",
                                           "ffv1", "-pix_fmt", "yuv420p"});
}

// Matroska with one text subtitle stream and nothing else.
inline std::string SubtitleOnlyClip() {
  // Written aside and renamed, as other test processes may read it meanwhile.
  const std::string LSrt = std::string(WODEX_FIXTURE_DIR) + "/play_subtitles.srt";
  const std::string LTemp = LSrt + "." + std::to_string(getpid());
  {
    std::ofstream LOut(LTemp, std::ios::trunc);
    LOut << "1\n00:00:00,000 --> 00:00:01,000\nOne\n\n2\n00:00:01,000 --> 00:00:02,000\nTwo\n";
  }
  std::rename(LTemp.c_str(), LSrt.c_str());
  return Fixture("play_subtitle_only.mkv", {"-i", LSrt, "-c:s", "srt"});
}

}  // namespace wodex::test
