#pragma once
// A task for the set-up tests: opens inputs and outputs as the encoder does
// and frees everything the opens made.
#include <string>

#include "common/TestSupport.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex::test {

class TSetupTask : public TCustomFFmpegOpt {
 public:
  TSetupTask();
  ~TSetupTask() override;
  int opt_VideoHookBitsPixel(void*, const char*, const char*) override { return 0; }

  // Opens with an option record of its own, released also when the open raises.
  int OpenInput(const std::string& AOptions, const std::string& AFileName);
  int OpenOutput(const std::string& AOptions, const std::string& AFileName, bool AJoin = false);
  // The same, catching FFmpegException: its message, or "" when nothing was raised.
  std::string OpenOutputRaised(const std::string& AOptions, const std::string& AFileName);
};

// Media fixtures shared by the set-up tests.
std::string VideoAudioFixture();     // 320x240 mpeg4 2 s, stereo pcm, mkv
std::string LargeVideo6chFixture();  // 640x480 mpeg4 1 s, 6-channel pcm, mkv
std::string SubtitleFixture();       // 320x240 video with two srt subtitle streams, mkv
// A mkv whose attachment carries the filename tag ATag; APayload is its content.
std::string AttachmentFixture(const std::string& AName, const std::string& ATag, const std::string& APayload);

// A copy of FFmpeg's matroska demuxer registered as "wodexmkv" (libraries
// loaded first).
const AVInputFormat* RegisteredMatroska();

// A 320x240 mpeg4 video whose display matrix rotates it by ADegrees, mp4.
std::string RotatedFixture(int ADegrees);

}  // namespace wodex::test
