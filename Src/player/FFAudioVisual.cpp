/*
 * Picks samples from the audio ring and turns them into values a renderer can paint. For waves the
 * samples are used as they are; for a spectrum, vis_geometry gives the sizes, vis_prepare_rdft
 * must succeed next, then vis_transform fills rdft_data and vis_intensity reads it bin by bin.
 */
#include "player/FFAudioVisual.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "player/FFBasePlay.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {

namespace {

int32_t wrap(int32_t AIndex) { return compute_mod(AIndex, SAMPLE_ARRAY_SIZE); }

// The start index of what the device plays now (sample_lock held).
int32_t playing_start(PVideoState is, int32_t ADataUsed, int32_t AChannels, int64_t ACallbackTime) {
  // Bytes still to be played become sample frames, at two bytes a sample: 8192 bytes in stereo are
  // 2048 frames. If the device asked 10 ms ago at 48000 Hz, 480 are taken off, leaving 1568.
  int64_t LDelay = is->audio_write_buf_size / (2 * AChannels);
  if (ACallbackTime != 0)
    LDelay -= (av_gettime_relative() - ACallbackTime) * is->audio_tgt.freq / 1000000;
  LDelay += 2 * int64_t(ADataUsed);
  LDelay = std::max<int64_t>(LDelay, ADataUsed);
  // The remainder is taken in 64 bits before narrowing and keeps its sign, so wrap can receive a
  // negative index.
  return wrap(int32_t((is->sample_array_index - LDelay * AChannels) % SAMPLE_ARRAY_SIZE));
}

// Within 1000 samples before AStart, the index whose sample falls most over
// the next nine sample frames where the signal crosses zero between the
// fourth and the fifth (sample_lock held). AStart itself when none does.
int32_t wave_start(PVideoState is, int32_t AStart, int32_t AChannels) {
  const int16_t* S = is->sample_array.get();
  int32_t LBest = AStart;
  int32_t LScore = INT32_MIN;
  for (int32_t i = 0; i < 1000; i += AChannels) {
    const int32_t idx = wrap(AStart - i);
    const int32_t a = S[idx];
    const int32_t b = S[wrap(idx + 4 * AChannels)];
    const int32_t c = S[wrap(idx + 5 * AChannels)];
    const int32_t d = S[wrap(idx + 9 * AChannels)];
    const int32_t LDiff = a - d;
    // The exclusive or of two values is negative just when their signs differ; zero counts as
    // positive.
    if (LScore < LDiff && (b ^ c) < 0) {
      LScore = LDiff;
      LBest = idx;
    }
  }
  return LBest;
}

}  // namespace

TVisGeometry vis_geometry(PVideoState is, int32_t AHeight) {
  TVisGeometry G;
  // A height of 480 needs 2^b >= 960, so b ends at 10 and nb_freq is 512.
  G.rdft_bits = 1;
  while ((int64_t(1) << G.rdft_bits) < 2 * int64_t(AHeight)) ++G.rdft_bits;
  G.nb_freq = 1 << (G.rdft_bits - 1);
  G.channels = std::max(is->audio_tgt.channels(), 1);
  return G;
}

std::vector<int16_t> vis_samples(PVideoState is, bool AWaves, int32_t ADataUsed, int32_t AChannels,
                                 int64_t ACallbackTime, int32_t ACount) {
  std::vector<int16_t> LSamples(size_t(std::max(ACount, 0)));
  std::lock_guard<std::mutex> LLock(is->sample_lock);
  int32_t LStart = is->last_i_start;
  if (!is->paused) {
    LStart = playing_start(is, ADataUsed, AChannels, ACallbackTime);
    if (AWaves) LStart = wave_start(is, LStart, AChannels);
    // Kept so that a paused display goes on showing the same stretch of sound.
    is->last_i_start = LStart;
  }
  const int16_t* S = is->sample_array.get();
  int32_t i = wrap(LStart);
  for (int16_t& V : LSamples) {
    V = S[i];
    if (++i >= SAMPLE_ARRAY_SIZE) i = 0;
  }
  return LSamples;
}

bool vis_prepare_rdft(PVideoState is, const TVisGeometry& G) {
  if (G.rdft_bits != is->rdft_bits) {
    is->rdft.reset();
    is->rdft_data.reset();
    is->rdft.reset(av_rdft_init(G.rdft_bits, DFT_R2C));
    is->rdft_bits = G.rdft_bits;
    // Room for two channels of 2 x nb_freq four-byte values, hence 16 bytes a bin.
    if (G.nb_freq < 0x7FFFFFF) is->rdft_data.reset(static_cast<FFTSample*>(av_malloc(size_t(G.nb_freq) * 16)));
  }
  return is->rdft && is->rdft_data;
}

int32_t vis_transform(PVideoState is, const TVisGeometry& G, const std::vector<int16_t>& ASamples) {
  const int32_t LShown = std::min(G.channels, 2);
  const int32_t N = 2 * G.nb_freq;
  for (int32_t c = 0; c < LShown; ++c) {
    FFTSample* LData = is->rdft_data.get() + c * N;
    for (int32_t x = 0; x < N; ++x) {
      // w runs from -1 to just under 1, so the factor 1 - w * w is 0 at the first sample and 1 in
      // the middle, which softens the edges of the block.
      const double w = double(x - G.nb_freq) / G.nb_freq;
      LData[x] = FFTSample(ASamples[size_t(c + x * G.channels)] * (1.0 - w * w));
    }
    av_rdft_calc(is->rdft.get(), LData);
  }
  return LShown;
}

int32_t vis_intensity(const FFTSample* AData, int32_t y, int32_t nb_freq) {
  const double re = AData[2 * y];
  const double im = AData[2 * y + 1];
  // With re 30000, im 40000 and 256 bins: 50000 / 16 is 3125, whose root rounds to 56.
  const double LValue = std::sqrt(std::sqrt(re * re + im * im) / std::sqrt(double(nb_freq)));
  return int32_t(std::min(std::lround(LValue), 255L));
}

}  // namespace wodex
