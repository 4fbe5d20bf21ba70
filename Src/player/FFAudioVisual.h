#pragma once
// The audio visualisation both renderers draw: which samples of the ring are
// shown, the wave bars of each channel band and the intensities of one
// spectrum column. The renderers only paint what these routines compute.
#include <cstdint>
#include <vector>

#include "player/FFPlayState.h"

namespace wodex {

// The transform that suits a display area of a given height.
struct TVisGeometry {
  int32_t rdft_bits = 1;  // the smallest b >= 1 with 2^b >= 2 x height
  int32_t nb_freq = 1;    // 2^(b - 1): frequency bins, at least the height
  int32_t channels = 1;   // of the device, 1 when unknown
};

TVisGeometry vis_geometry(PVideoState is, int32_t AHeight);

// ACount samples of the ring (channels interleaved) from the first one to show
// on. Paused, that is the one chosen last time; else the one the device plays
// now, less ADataUsed sample frames of margin, and for waves the steepest
// falling zero crossing within 1000 samples before it. The choice is kept in
// last_i_start. ACallbackTime is when the device last asked for samples (0:
// never).
std::vector<int16_t> vis_samples(PVideoState is, bool AWaves, int32_t ADataUsed, int32_t AChannels,
                                 int64_t ACallbackTime, int32_t ACount);

// The waves display of width x height at (xleft, ytop) of the samples
// vis_samples picks (ACallbackTime as there): ABar(x, y, h) for every
// 1-pixel-wide bar of height h above or below the centre line of its channel's
// band, then ALine(y) for the line between two bands.
template <typename TBar, typename TLine>
void vis_waves(PVideoState is, int64_t ACallbackTime, int32_t xleft, int32_t ytop, int32_t width, int32_t height,
               TBar&& ABar, TLine&& ALine) {
  const int32_t LChannels = vis_geometry(is, height).channels;
  const std::vector<int16_t> LSamples = vis_samples(is, true, width, LChannels, ACallbackTime, width * LChannels);
  const int32_t h = height / LChannels;
  const int32_t h2 = h * 9 / 20;
  for (int32_t c = 0; c < LChannels; ++c) {
    const int32_t LCentre = ytop + c * h + h / 2;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t y = (int32_t(LSamples[size_t(c + x * LChannels)]) * h2) >> 15;
      if (y < 0)
        ABar(xleft + x, LCentre + y, -y);
      else
        ABar(xleft + x, LCentre, y);
    }
  }
  for (int32_t c = 1; c < LChannels; ++c) ALine(ytop + c * h);
}

// Makes the transform and its buffer again when the geometry asks for another
// size; false when either cannot be had.
bool vis_prepare_rdft(PVideoState is, const TVisGeometry& G);

// The windowed transform of each shown channel into rdft_data.
int32_t vis_transform(PVideoState is, const TVisGeometry& G, const std::vector<int16_t>& ASamples);
// The intensity of bin y of a transformed channel.
int32_t vis_intensity(const FFTSample* AData, int32_t y, int32_t nb_freq);

// One spectrum column of the samples vis_samples picks (ACallbackTime as
// there): APixel(y, a, b) for each row y of AHeight from the lowest frequency
// up, a and b (0..255) the intensities of the first and the second channel
// shown (b = a with one). False, with show_mode switched to waves, when the
// transform cannot be had.
template <typename TPixel>
bool vis_spectrum(PVideoState is, int32_t AHeight, int64_t ACallbackTime, TPixel&& APixel) {
  const TVisGeometry G = vis_geometry(is, AHeight);
  if (!vis_prepare_rdft(is, G)) {
    is->show_mode = SHOW_MODE_WAVES;
    return false;
  }
  const std::vector<int16_t> LSamples =
      vis_samples(is, false, 2 * G.nb_freq, G.channels, ACallbackTime, 2 * G.nb_freq * G.channels);
  const int32_t LShown = vis_transform(is, G, LSamples);
  const FFTSample* LFirst = is->rdft_data.get();
  const FFTSample* LSecond = LShown == 2 ? is->rdft_data.get() + 2 * G.nb_freq : nullptr;
  for (int32_t y = 0; y < AHeight; ++y) {
    const int32_t a = vis_intensity(LFirst, y, G.nb_freq);
    const int32_t b = LSecond ? vis_intensity(LSecond, y, G.nb_freq) : a;
    APixel(y, a, b);
  }
  return true;
}

}  // namespace wodex
