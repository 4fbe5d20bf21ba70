#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "PipelineSupport.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SoundTouchStubs.h"

namespace wodex {
namespace {

using test::TPipeline;
using test::TTestPlayer;
using test::WaitUntil;

constexpr int kRate = 48000;
constexpr int kFrameSamples = 1024;
constexpr double kAmplitude = 4096.0;  // 1/8 of full scale

AVStream GAudioStream{};

// What came out of the audio output: interleaved stereo samples.
struct TSound {
  std::vector<int16_t> Samples;

  // The samples without their silent stretches (runs of 16 or more silent
  // sample frames): the device plays silence before the first frame, after
  // the last and whenever the decoder falls behind on a loaded machine.
  std::vector<int16_t> Sounding() const {
    constexpr size_t kSilentRun = 32;
    std::vector<int16_t> LResult;
    size_t I = 0;
    while (I < Samples.size()) {
      size_t E = I;
      while (E < Samples.size() && Samples[E] == 0) ++E;
      if (E - I < kSilentRun) LResult.insert(LResult.end(), Samples.begin() + I, Samples.begin() + E);
      if (E == Samples.size()) break;
      LResult.push_back(Samples[E]);
      I = E + 1;
    }
    return LResult;
  }
  // Left channel: frequency by rising zero crossings, RMS over the middle.
  static double Frequency(const std::vector<int16_t>& S, int ARate) {
    int LCrossings = 0;
    for (size_t I = 2; I < S.size(); I += 2)
      if (S[I - 2] < 0 && S[I] >= 0) ++LCrossings;
    return LCrossings * double(ARate) / (S.size() / 2.0);
  }
  static double Rms(const std::vector<int16_t>& S) {
    double LSum = 0;
    size_t N = 0;
    for (size_t I = S.size() / 10; I < S.size() * 9 / 10; ++I, ++N) LSum += double(S[I]) * S[I];
    return N ? std::sqrt(LSum / N) : 0;
  }
};

// An open with a 48 kHz stereo device whose callback the test calls itself;
// the sample queue is filled with a 1 kHz sine from another thread.
class AudioOutput : public testing::Test {
 protected:
  void SetUp() override {
    S = P.Open();
    packet_queue_start(&S->audioq);
    S->audio_st = &GAudioStream;
    S->audio_stream = 0;
    for (TAudioParams* A : {&S->audio_tgt, &S->audio_src}) {
      A->freq = kRate;
      A->fmt = AV_SAMPLE_FMT_S16;
      A->SetDefaultLayout(2);
      A->frame_size = 4;
      A->bytes_per_sec = kRate * 4;
    }
    S->audio_hw_buf_size = 4096;
    S->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
    S->audio_diff_threshold = 4096.0 / (kRate * 4);
  }

  // Plays AFrames sine frames (serial of the audio queue) and collects the
  // device output until the end of the audio has gone through.
  TSound Play(int AFrames) {
    std::thread LProducer([&] {
      for (int F = 0; F < AFrames; ++F) {
        TFFFrame* LSlot = frame_queue_peek_writable(&S->sampq);
        if (!LSlot) return;
        AVFrame* LFrame = LSlot->frame.get();
        LFrame->format = AV_SAMPLE_FMT_S16;
        LFrame->sample_rate = kRate;
        av_channel_layout_default(&LFrame->ch_layout, 2);
        LFrame->nb_samples = kFrameSamples;
        av_frame_get_buffer(LFrame, 0);
        auto* D = reinterpret_cast<int16_t*>(LFrame->data[0]);
        for (int I = 0; I < kFrameSamples; ++I)
          D[2 * I] = D[2 * I + 1] =
              static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * 1000.0 * (F * kFrameSamples + I) / kRate)));
        LSlot->pts = double(F) * kFrameSamples / kRate;
        LSlot->serial = S->audioq.serial.load();
        frame_queue_push(&S->sampq);
      }
      S->audioq.eof = 1;
      frame_queue_signal(&S->sampq);
    });
    TSound LSound;
    std::vector<uint8_t> LBlock(4096);
    int LTail = 0;
    for (int N = 0; N < 100000 && LTail < 20; ++N) {
      P.sdl_audio_callback(S.get(), LBlock.data(), int32_t(LBlock.size()));
      // The blocks come faster than a device takes them: an external master
      // clock keeps with the audio, as with a device that plays in real time.
      if (get_master_sync_type(S.get()) == AV_SYNC_EXTERNAL_CLOCK && FollowAudio)
        set_clock(&S->extclk, get_clock(&S->audclk), S->audclk.Serial());
      const auto* L = reinterpret_cast<const int16_t*>(LBlock.data());
      LSound.Samples.insert(LSound.Samples.end(), L, L + LBlock.size() / 2);
      if (S->audioq.eof && frame_queue_nb_remaining(&S->sampq) == 0) ++LTail;
    }
    LProducer.join();
    return LSound;
  }

  // A fresh open for the next case.
  void Reopen() {
    S.reset();
    P.Close();
    SetUp();
    FollowAudio = true;
  }

  TTestPlayer P;
  std::shared_ptr<TVideoState> S;
  bool FollowAudio = true;
};

TEST_F(AudioOutput, VolumeAndMute) {
  struct {
    TAudioVolume Volume;
    bool Mute;
    double RmsRatio;
  } const LCases[] = {{128, false, 1.0}, {64, false, 0.5}, {0, false, 0.0}, {128, true, 0.0}, {64, true, 0.0}};
  const double LFull = kAmplitude / std::sqrt(2.0);
  for (const auto& T : LCases) {
    Reopen();
    P.SetAudioVolume(T.Volume);
    P.SetMute(T.Mute);
    const TSound LSound = Play(40);
    const double LRms = TSound::Rms(LSound.Sounding());
    EXPECT_NEAR(LRms / LFull, T.RmsRatio, 0.01) << T.Volume << " " << T.Mute;
    if (T.RmsRatio > 0) {
      EXPECT_NEAR(TSound::Frequency(LSound.Sounding(), kRate), 1000.0, 10.0);
      EXPECT_GT(S->audio_frame_available, 0);
    }
  }
}

// Playback speed 2.0: with the external clock as master it shortens the audio,
// keeping the pitch through SoundTouch or doubling it by resampling each frame;
// with the audio clock as master it has no effect.
TEST_F(AudioOutput, PlaybackSpeed) {
  struct {
    _Tav_sync_type Master;
    bool SoundTouch;
    double Frequency, Length;  // length relative to the input
  } const LCases[] = {
      {AV_SYNC_EXTERNAL_CLOCK, true, 1000.0, 0.5},
      {AV_SYNC_EXTERNAL_CLOCK, false, 2000.0, 0.5},
      {AV_SYNC_AUDIO_MASTER, true, 1000.0, 1.0},
  };
  constexpr int kFrames = 90;  // about 2 s
  for (const auto& T : LCases) {
    SCOPED_TRACE(testing::Message() << int(T.Master) << T.SoundTouch);
    Reopen();
    P.SetUseSoundTouch(T.SoundTouch);
    P.SetPlaybackSpeed(2.0);
    S->av_sync_type = T.Master;
    S->av_sync_type_ok = 0;
    const std::vector<int16_t> LOut = Play(kFrames).Sounding();
    EXPECT_EQ(P.CanUseSoundTouch(), T.SoundTouch);
    EXPECT_NEAR(TSound::Frequency(LOut, kRate), T.Frequency, T.Frequency * 0.02);
    EXPECT_NEAR(LOut.size() / 2.0 / (kFrames * kFrameSamples), T.Length, 0.05);
    S->soundtouch.reset();
  }
}

// At other speeds the audio clock stands at the media time of what was
// handed to the device: SoundTouch holds samples before any come out, and
// holds some all along; the device's block is counted at the speed. At the
// end what it holds is played out.
TEST_F(AudioOutput, TheClockCountsWhatSoundTouchHolds) {
  constexpr int kFrames = 90;
  for (double LSpeed : {0.5, 2.0}) {
    SCOPED_TRACE(testing::Message() << "speed " << LSpeed);
    Reopen();
    P.SetPlaybackSpeed(LSpeed);
    S->av_sync_type = AV_SYNC_EXTERNAL_CLOCK;
    S->av_sync_type_ok = 0;
    // The blocks handed over (silence played while the queue runs dry is not
    // among them): the clock at the end of each against the media time that
    // many stretched samples stand for.
    size_t LHanded = 0;
    int LChecked = 0;
    P.SetAudioHook(true);
    P.OnAudioHook = [&](TObject*, int64_t, uint8_t*, int32_t ASize, int32_t, int32_t AChannels) {
      LHanded += size_t(ASize / (2 * AChannels));
      const double LMedia = double(LHanded) * LSpeed / kRate;
      if (LMedia > double(kFrames - 8) * kFrameSamples / kRate) return;  // SoundTouch is drained at the end
      EXPECT_NEAR(S->audio_clock, LMedia, 0.04);
      ++LChecked;
    };
    const std::vector<int16_t> LOut = Play(kFrames).Sounding();
    P.OnAudioHook = nullptr;
    EXPECT_GT(LChecked, 10);
    // All of it is played, what SoundTouch still held at the end too.
    EXPECT_NEAR(LOut.size() / 2.0 * LSpeed / kRate, double(kFrames) * kFrameSamples / kRate, 0.03);
    S->soundtouch.reset();
  }
}

// At other speeds the audio is drawn toward the master clock as at 1.0: a
// master that stands still behind the audio stretches it by up to 10 %,
// through SoundTouch's tempo (the pitch stays) or through the resampler.
TEST_F(AudioOutput, DriftIsCorrectedAtOtherSpeeds) {
  constexpr int kFrames = 90;
  for (bool LSoundTouch : {true, false})
    for (double LSpeed : {0.5, 2.0}) {
      SCOPED_TRACE(testing::Message() << "speed " << LSpeed << (LSoundTouch ? " SoundTouch" : " resampled"));
      Reopen();
      FollowAudio = false;
      P.SetUseSoundTouch(LSoundTouch);
      P.SetPlaybackSpeed(LSpeed);
      S->av_sync_type = AV_SYNC_EXTERNAL_CLOCK;
      S->av_sync_type_ok = 0;
      set_clock(&S->extclk, 0.0, 0);
      S->extclk.SetPaused(1);
      const std::vector<int16_t> LOut = Play(kFrames).Sounding();
      // The first AUDIO_DIFF_AVG_NB frames are measured only.
      const double LLength = LOut.size() / 2.0 / (kFrames * kFrameSamples) * LSpeed;
      EXPECT_GT(LLength, 1.05);
      EXPECT_LT(LLength, 1.12);
      const double LPitch = LSoundTouch ? 1000.0 : 1000.0 * LSpeed / 1.1;
      EXPECT_NEAR(TSound::Frequency(LOut, kRate), LPitch, LPitch * 0.03);
      S->soundtouch.reset();
    }
}

TEST_F(AudioOutput, TheHookMayChangeTheSamples) {
  P.SetAudioHook(true);
  int LCalls = 0;
  int64_t LLastPts = -1;
  P.OnAudioHook = [&](TObject*, int64_t APTS, uint8_t* ASample, int32_t ASize, int32_t ARate, int32_t AChannels) {
    ++LCalls;
    LLastPts = APTS;
    EXPECT_EQ(ARate, kRate);
    EXPECT_EQ(AChannels, 2);
    memset(ASample, 0, size_t(ASize));
  };
  const TSound LSound = Play(10);
  EXPECT_EQ(LCalls, 10);
  EXPECT_EQ(LLastPts, std::llround(10.0 * kFrameSamples / kRate * 1000000));  // the end of the last block
  EXPECT_TRUE(LSound.Sounding().empty());
}

TEST_F(AudioOutput, TheAudioClockStandsAtTheEnd) {
  Play(10);
  EXPECT_EQ(S->last_decode_result, AVERROR_EOF);
  const double LUpdated = S->audclk.LastUpdated();
  std::vector<uint8_t> LBlock(4096);
  P.sdl_audio_callback(S.get(), LBlock.data(), int32_t(LBlock.size()));
  EXPECT_EQ(S->audclk.LastUpdated(), LUpdated);
  EXPECT_NEAR(S->audclk.Pts(), 10.0 * kFrameSamples / kRate - (2 * 4096.0 + 0) / (kRate * 4), 0.03);
}

// ---- opening the device ----

struct TAttempt {
  int Channels, Rate, Allowed;
};
std::vector<TAttempt> GAttempts;
bool (*GRefuse)(const SDL_AudioSpec&) = nullptr;
int GGrantChannels = 0;

SDL_AudioDeviceID FakeOpen(const char*, int, const SDL_AudioSpec* ADesired, SDL_AudioSpec* AObtained, int AAllowed) {
  GAttempts.push_back({ADesired->channels, ADesired->freq, AAllowed});
  if (GRefuse(*ADesired)) return 0;
  *AObtained = *ADesired;
  if (GGrantChannels) AObtained->channels = static_cast<Uint8>(GGrantChannels);
  AObtained->size = ADesired->samples * 2u * AObtained->channels;
  return 77;
}

TEST(AudioOpen, FallsBackInOrder) {
  struct {
    bool (*Refuse)(const SDL_AudioSpec&);
    int Grant;
    std::vector<std::pair<int, int>> Tried;
    int WantChannels;  // 0: the open fails
  } const LCases[] = {
      {[](const SDL_AudioSpec&) { return true; },
       0,
       {{6, 48000}, {4, 48000}, {2, 48000}, {1, 48000}, {6, 44100}, {4, 44100}, {2, 44100}, {1, 44100}},
       0},
      {[](const SDL_AudioSpec& A) { return A.channels == 6; }, 0, {{6, 48000}, {4, 48000}}, 4},
      {[](const SDL_AudioSpec&) { return false; }, 2, {{6, 48000}}, 2},  // SDL gives two channels
  };
  const auto LReal = SDL_OpenAudioDevice;
  for (const auto& T : LCases) {
    test::TLogLines LLines;
    TTestPlayer LPlayer;
    LPlayer.SetAudioDevice("test device");
    auto LState = LPlayer.Open();
    GAttempts.clear();
    GRefuse = T.Refuse;
    GGrantChannels = T.Grant;
    SDL_OpenAudioDevice = FakeOpen;
    AVChannelLayout L51{};
    av_channel_layout_default(&L51, 6);
    const int32_t LSize = LPlayer.audio_open(LState.get(), &L51, 48000, &LState->audio_tgt);
    SDL_OpenAudioDevice = LReal;
    std::vector<std::pair<int, int>> LTried;
    for (const auto& A : GAttempts) {
      LTried.emplace_back(A.Channels, A.Rate);
      EXPECT_EQ(A.Allowed, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    }
    EXPECT_EQ(LTried, T.Tried);
    if (!T.WantChannels) {
      EXPECT_EQ(LSize, -1);
      EXPECT_EQ(LLines.Count("No more combinations to try, audio open failed"), 1);
    } else {
      EXPECT_GT(LSize, 0);
      EXPECT_EQ(LState->audio_tgt.channels(), T.WantChannels);
      EXPECT_EQ(LState->audio_tgt.fmt, AV_SAMPLE_FMT_S16);
      EXPECT_EQ(LState->audio_tgt.bytes_per_sec, 48000 * 2 * T.WantChannels);
    }
    EXPECT_EQ(LLines.Count("SDL_OpenAudio ("), int(T.Tried.size()) - (T.WantChannels ? 1 : 0));
    LPlayer.FAudioDeviceID = 0;
  }
}

// A 1 kHz sine played through SDL's disk driver: the device file holds it at
// the source's level.
TEST(AudioDevice, SinePlayedThroughTheDiskDriver) {
  const std::string LFile = test::TempDir("player_disk_audio") + "/out.raw";
  setenv("SDL_DISKAUDIOFILE", LFile.c_str(), 1);
  TTestPlayer LPlayer;
  LPlayer.SetAudioDriver("disk");
  ASSERT_TRUE(LPlayer.InitSDL()) << LPlayer.LastErrMsg();
  {
    TPipeline LPipe(LPlayer);
    LPipe.Open(test::SineClip());
    ASSERT_EQ(LPipe.OpenComponent(LPipe.Best(AVMEDIA_TYPE_AUDIO)), 0);
    EXPECT_NE(LPlayer.FAudioDeviceID, 0u);
    LPipe.StartFeeding();
    TVideoState* is = LPipe.S.get();
    ASSERT_TRUE(WaitUntil([&] { return is->last_decode_result == AVERROR_EOF; }, std::chrono::seconds(20)));
    LPipe.Close();
    EXPECT_EQ(LPlayer.FAudioDeviceID, 0u);  // closed with the component
  }
  LPlayer.QuitSDL();
  std::ifstream LIn(LFile, std::ios::binary);
  const std::vector<char> LBytes((std::istreambuf_iterator<char>(LIn)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(LBytes.empty());
  TSound LSound;
  LSound.Samples.resize(LBytes.size() / 2);
  memcpy(LSound.Samples.data(), LBytes.data(), LSound.Samples.size() * 2);
  const std::vector<int16_t> LOut = LSound.Sounding();
  EXPECT_NEAR(TSound::Frequency(LOut, 48000), 1000.0, 10.0);
  EXPECT_NEAR(TSound::Rms(LOut), 32767.0 / 8 / std::sqrt(2.0), 32767.0 / 8 / std::sqrt(2.0) * 0.02);
  EXPECT_NEAR(LOut.size() / 2.0 / 48000, 2.0, 0.1);
}

}  // namespace
}  // namespace wodex
