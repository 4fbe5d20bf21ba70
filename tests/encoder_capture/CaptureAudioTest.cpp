// Sound capture through SDL's disk driver, which records a generated sweep
// file in real time: the samples, their stamps, pausing through the handle
// and a lost device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "CaptureSupport.h"
#include "common/LogLines.h"
#include "common/TestSupport.h"
#include "encoder/GDICapture.h"
#include "runtime/SDLLoader.h"

namespace wodex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int CBytesPerSecond = 44100 * 4;
// wavebufsize 8192: buffers of 2048 frames, 46 ms.
constexpr int64_t CBuffer = 8192 * 1000000LL / CBytesPerSecond;

std::string SweepFile() {
  return test::Fixture("capture_sweep.raw", {"-f", "lavfi", "-i",
                                             "aevalsrc=sin(2*PI*(300+200*t)*t)|sin(2*PI*(500+100*t)*t):s=44100:d=8",
                                             "-f", "s16le", "-ac", "2"});
}

struct TPacketInfo {
  int Stream;
  int64_t Pts;
  int Size;
  Clock::time_point Arrival;
};

// Buffers are stamped where they begin: each follows the one before (a
// loaded machine delivers some late, never early), no step reaches ALimit,
// and the usual step is one buffer.
void ExpectBufferSteps(const std::vector<int64_t>& AStamps, int64_t ALimit) {
  ASSERT_GE(AStamps.size(), 3u);
  std::vector<int64_t> LSteps;
  for (size_t i = 1; i < AStamps.size(); i++) LSteps.push_back(AStamps[i] - AStamps[i - 1]);
  for (size_t i = 0; i < LSteps.size(); i++) {
    EXPECT_GE(LSteps[i], CBuffer - 15000) << i;
    EXPECT_LT(LSteps[i], ALimit) << i;
  }
  std::nth_element(LSteps.begin(), LSteps.begin() + LSteps.size() / 2, LSteps.end());
  EXPECT_NEAR(LSteps[LSteps.size() / 2], CBuffer, 10000);
}

class CaptureAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    FPacket = MakePacket();
    FFile = SweepFile();
    FDisplay = std::make_unique<test::TPrivateDisplay>(160, 120, 24);
    ASSERT_TRUE(FDisplay->Ok());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", FFile.c_str(), 1);
  }
  void TearDown() override {
    FInput.Close();
    FDisplay.reset();
  }
  // Reads what arrives until ADuration has passed.
  void ReadFor(milliseconds ADuration, std::string* AData = nullptr) {
    const auto LEnd = Clock::now() + ADuration;
    while (Clock::now() < LEnd) {
      const int LRet = FInput.Read(FPacket.get(), milliseconds(5));
      if (LRet == AVERROR(EAGAIN)) continue;
      ASSERT_EQ(LRet, 0) << FLog.All();
      FPackets.push_back({FPacket->stream_index, FPacket->pts, FPacket->size, Clock::now()});
      if (AData) AData->append(reinterpret_cast<const char*>(FPacket->data), FPacket->size);
      av_packet_unref(FPacket.get());
    }
  }
  std::vector<int64_t> Stamps(int AStream) const {
    std::vector<int64_t> LResult;
    for (const TPacketInfo& P : FPackets)
      if (P.Stream == AStream) LResult.push_back(P.Pts);
    return LResult;
  }
  // The least time from a stamp to the packet's arrival, over the packets of
  // AStream from AFirst on: the lag of the stream's time line behind the clock.
  int64_t SmallestLag(int AStream, size_t AFirst = 0) const {
    int64_t LResult = INT64_MAX;
    for (size_t i = AFirst; i < FPackets.size(); i++)
      if (FPackets[i].Stream == AStream)
        LResult = std::min<int64_t>(
            LResult,
            std::chrono::duration_cast<std::chrono::microseconds>(FPackets[i].Arrival.time_since_epoch()).count() -
                FPackets[i].Pts);
    return LResult;
  }
  TLogLines FLog;
  std::string FFile;
  std::unique_ptr<test::TPrivateDisplay> FDisplay;
  test::TCaptureInput FInput;
  TAVPacketPtr FPacket;
  std::vector<TPacketInfo> FPackets;
};

TEST_F(CaptureAudio, RecordsAContiguousStretchOfTheDriversFile) {
  // Each buffer the driver delivers before the first read is logged and let go.
  const char* const CSkipped = "not started, skip wave data 8192 bytes";
  ZEDavavi()->SetLogLevel(llDebug);
  const int LFlags = ZEDavavi()->LogFlags();
  ZEDavavi()->SetLogFlags(0);
  struct TRestore {
    int Flags;
    ~TRestore() {
      ZEDavavi()->SetLogFlags(Flags);
      ZEDavavi()->SetLogLevel(llVerbose);
    }
  } LRestore{LFlags};
  ASSERT_EQ(FInput.Open("audio=", {{"wavebufsize", "8192"}}, true), 0) << FLog.All();
  const AVCodecParameters* LPar = FInput.Stream(0);
  EXPECT_EQ(LPar->codec_id, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(LPar->sample_rate, 44100);
  EXPECT_EQ(LPar->ch_layout.nb_channels, 2);
  EXPECT_EQ(LPar->block_align, 4);
  ASSERT_TRUE(test::WaitUntil([&] { return FLog.Count(CSkipped) >= 4; })) << FLog.All();
  std::string LData;
  ReadFor(milliseconds(1000), &LData);
  ASSERT_GE(LData.size(), static_cast<size_t>(CBytesPerSecond / 2));

  // Sound alone: the first buffer opens the time line at its first sample.
  const std::vector<int64_t> LStamps = Stamps(0);
  EXPECT_EQ(LStamps.front(), 0);
  ExpectBufferSteps(LStamps, 1000000);

  // The recording begins where the file had got to at the first read: just
  // after the buffers let go before it.
  const std::string LFile = test::ReadFile(FFile);
  const size_t LOffset = static_cast<size_t>(FLog.Count(CSkipped)) * 8192;
  ASSERT_LE(LOffset + LData.size(), LFile.size());
  EXPECT_TRUE(LFile.compare(LOffset, LData.size(), LData) == 0);
}

TEST_F(CaptureAudio, PausingThroughTheHandlePausesBothAndLeavesTheGapOut) {
  TCapturePauseFlag LPause;
  ASSERT_EQ(FInput.Open("video=:audio=", {{"capture_flags", "0"}, {"video_size", "32x24"}, {"framerate", "10"},
                                          {"wavebufsize", "8192"}, {"pause_pointer", std::to_string(LPause.Handle())}},
                        true),
            0)
      << FLog.All();
  const auto LStart = Clock::now();
  ReadFor(milliseconds(1000));
  const size_t LBefore = FPackets.size();
  ASSERT_GT(LBefore, 5u);
  const std::vector<int64_t> LAudioBefore = Stamps(1);
  ASSERT_FALSE(LAudioBefore.empty());
  // Sound waits for the first picture; its first buffer began about then.
  EXPECT_GE(LAudioBefore.front(), -CBuffer - 20000);
  EXPECT_LE(LAudioBefore.front(), CBuffer + 20000);
  // Both streams share one time line: a picture arrives just after its stamp,
  // a buffer one buffer after its stamp (when its last sample is recorded).
  const int64_t LVideoLag = SmallestLag(0), LAudioLag = SmallestLag(1);
  EXPECT_NEAR(LAudioLag - CBuffer, LVideoLag, 25000);

  const auto LPaused = Clock::now();
  LPause.SetValue(1);
  ReadFor(milliseconds(200));  // what was on its way
  const size_t LAtPause = FPackets.size();
  EXPECT_FALSE(test::WaitUntil(
      [&] {
        const int LRet = FInput.Read(FPacket.get(), milliseconds(0));
        av_packet_unref(FPacket.get());
        return LRet != AVERROR(EAGAIN);
      },
      milliseconds(1000)));
  LPause.SetValue(0);
  const auto LPauseLength = Clock::now() - LPaused;
  ReadFor(milliseconds(1000));
  ASSERT_GT(FPackets.size(), LAtPause + 5);
  const double LWall = std::chrono::duration<double>(Clock::now() - LStart - LPauseLength).count();

  const std::vector<int64_t> LVideo = Stamps(0), LAudio = Stamps(1);
  for (size_t i = 1; i < LVideo.size(); i++) {
    EXPECT_GT(LVideo[i], LVideo[i - 1]);
    EXPECT_LT(LVideo[i] - LVideo[i - 1], 600000) << i;  // the pause is not in the stamps
  }
  ExpectBufferSteps(LAudio, 600000);
  EXPECT_NEAR(LVideo.back() / 1e6, LWall, 0.35);
  // Each source measures the pause itself, sound from its next buffer and the
  // picture from its next frame (100 ms): afterwards the time lines agree
  // within a buffer and a frame.
  EXPECT_NEAR(SmallestLag(1, LAtPause) - CBuffer, SmallestLag(0, LAtPause), CBuffer + 100000 + 50000);
}

TEST_F(CaptureAudio, LostDeviceEndsTheInputWithAnError) {
  ASSERT_EQ(FInput.Open("audio=", {{"wavebufsize", "8192"}}), 0) << FLog.All();
  ASSERT_EQ(FInput.Read(FPacket.get()), 0);
  av_packet_unref(FPacket.get());
  // Another client quits SDL2, which closes every device.
  SDLLoader().QuitAll();
  EXPECT_EQ(FInput.Read(FPacket.get()), AVERROR(EIO));
  EXPECT_EQ(FInput.Read(FPacket.get()), AVERROR(EIO));
  EXPECT_EQ(FLog.Count("waveIn device closed."), 1) << FLog.All();
}

}  // namespace
}  // namespace wodex
