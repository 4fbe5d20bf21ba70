#pragma once
// A bitmap player on SDL's dummy drivers with a recorder of what it shows and
// raises, each with its wall-clock moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bitmapplayer/FXPlay.h"
#include "common/PlayerAccess.h"
#include "common/PlayerFixtures.h"
#include "common/TestSupport.h"
#include "foundation/FFLog.h"
#include "player/FFPlayState.h"

namespace wodex::test {

using TWallClock = std::chrono::steady_clock;

inline double Seconds(TWallClock::duration D) { return std::chrono::duration<double>(D).count(); }

class TPlayRecorder {
 public:
  struct TShown {
    TWallClock::time_point At;
    int64_t PTS;
    int Code;  // frame number read from the picture, -1 when not 4:2:0
    int Width, Height;
    int Generation;  // of the recorder when the picture reached the handler
  };
  struct TPosition {
    TWallClock::time_point At;
    int64_t PTS;
  };
  struct TClick {
    TWallClock::time_point At;  // when it reaches the device
    int64_t PTS;                // its time in the media
  };

  void Attach(TCustomPlayerX& APlayer) {
    APlayer.OnDisplayFrame = [this](TObject*, TAVPicture* APicture, AVPixelFormat APixFmt, int32_t AWidth,
                                    int32_t AHeight, float, int64_t APTS) {
      const int LGeneration = Generation;
      if (ThrowAt >= 0 && ++FDisplayCount > ThrowAt) throw std::runtime_error("display handler failed");
      const bool LYuv = APixFmt == AV_PIX_FMT_YUV420P || APixFmt == AV_PIX_FMT_YUVJ420P;
      const int LCode = LYuv ? ReadFrameCode(APicture->data[0], APicture->linesize[0], AWidth, AHeight) : -1;
      if (OnPicture) OnPicture(*APicture, AWidth, AHeight, APTS);
      std::lock_guard<std::mutex> LLock(FLock);
      FShown.push_back({TWallClock::now(), APTS, LCode, AWidth, AHeight, LGeneration});
    };
    APlayer.OnState = [this](TObject*, TPlayState AState) {
      std::lock_guard<std::mutex> LLock(FLock);
      FStates.push_back(AState);
    };
    APlayer.OnPosition = [this](TObject*, int64_t APTS) {
      std::lock_guard<std::mutex> LLock(FLock);
      FPositions.push_back({TWallClock::now(), APTS});
    };
    APlayer.OnOpenFailed = [this](TObject*) { ++OpenFailed; };
    APlayer.OnAudioHook = [this](TObject*, int64_t APTS, uint8_t* ASample, int32_t ASize, int32_t ARate,
                                 int32_t AChannels) { Audio(APTS, ASample, ASize, ARate, AChannels); };
  }

  std::vector<TShown> Shown() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FShown;
  }
  size_t ShownCount() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FShown.size();
  }
  std::vector<TPlayState> States() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FStates;
  }
  int StateCount(TPlayState AState) {
    const auto S = States();
    return int(std::count(S.begin(), S.end(), AState));
  }
  std::vector<TPosition> Positions() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FPositions;
  }
  std::vector<TClick> Clicks() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FClicks;
  }
  // Samples of the first channel as handed to the device, from AFrom on.
  std::vector<int16_t> Samples(size_t AFrom = 0) {
    std::lock_guard<std::mutex> LLock(FLock);
    return std::vector<int16_t>(FSamples.begin() + std::min(AFrom, FSamples.size()), FSamples.end());
  }
  size_t SampleCount() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FSamples.size();
  }

  std::atomic<int> OpenFailed{0};
  // Stamped on each picture shown from then on.
  std::atomic<int> Generation{0};
  // OnDisplayFrame throws after this many pictures (-1: never).
  std::atomic<int> ThrowAt{-1};
  // Extra look at each raw picture (refresh thread).
  std::function<void(const TAVPicture&, int, int, int64_t)> OnPicture;

 private:
  void Audio(int64_t APTS, uint8_t* ASample, int32_t ASize, int32_t ARate, int32_t AChannels) {
    const auto LNow = TWallClock::now();
    const auto* S = reinterpret_cast<const int16_t*>(ASample);
    const int32_t LChannels = std::max(AChannels, 1);
    const int32_t LFrames = ASize / (2 * LChannels);
    std::lock_guard<std::mutex> LLock(FLock);
    for (int32_t I = 0; I < LFrames; ++I) FSamples.push_back(S[I * LChannels]);
    FClickFinder.Feed(LNow, S, LFrames, LChannels, ARate, [&](int32_t I, TWallClock::time_point AAt) {
      FClicks.push_back({AAt, APTS - int64_t(LFrames - I) * 1000000 / ARate});
    });
  }

  std::mutex FLock;
  std::vector<TShown> FShown;
  std::vector<TPlayState> FStates;
  std::vector<TPosition> FPositions;
  std::vector<TClick> FClicks;
  std::vector<int16_t> FSamples;
  TClickFinder FClickFinder;
  int FDisplayCount = 0;
};

// A bitmap player on the dummy audio and video drivers.
struct TTestPlayer {
  TTestPlayer() {
    ZEDavavi()->SetLogLevel(llWarning);
    Player.SetAudioDriver("dummy");
    Player.SetVideoDriver("dummy");
    Rec.Attach(Player);
  }

  bool WaitForState(TPlayState AState, int ACount = 1, std::chrono::milliseconds ALimit = std::chrono::seconds(20)) {
    return WaitUntil([&] { return Rec.StateCount(AState) >= ACount; }, ALimit);
  }

  struct TLoaded {
    TLoaded() { LoadMediaLibraries(); }
  } Loaded;
  // The recorder outlives the player, whose destructor may still raise events.
  TPlayRecorder Rec;
  TPlayerAccess<TFXPlayer> Player;
};

// Frequency of a sine from its zero crossings.
inline double Frequency(const std::vector<int16_t>& ASamples, int ARate) {
  int LCrossings = 0;
  for (size_t I = 1; I < ASamples.size(); ++I)
    if ((ASamples[I - 1] < 0) != (ASamples[I] < 0)) ++LCrossings;
  return ASamples.size() < 2 ? 0.0 : LCrossings * double(ARate) / (2.0 * double(ASamples.size() - 1));
}

}  // namespace wodex::test
