/*
 * Adjusts 8-bit image planes in 16.16 fixed point: adjust_eq applies a gain and an offset to one
 * plane, adjust_hue rotates and scales the U/V pair as a vector. The settings become integer
 * factors once per call, so the pixel loops use no floating point. Results are clamped to 0..255.
 * The shorter overloads pass the same planes as source and destination.
 */
#include "runtime/FrameEffects.h"

#include <cmath>

namespace wodex {

namespace {

uint8_t Clip8(int64_t V) { return V < 0 ? 0 : V > 255 ? 255 : uint8_t(V); }

// Clamps before the cast, because converting a double outside the int32_t range is undefined.
int32_t ToInt32(double V) { return int32_t(std::fmax(std::fmin(V, 2147483647.0), -2147483648.0)); }

}  // namespace

void adjust_eq(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
               int32_t height, int32_t brightness, int32_t contrast) {
  // Gain scaled by 65536: contrast 50 gives 98304, that is 1.5.
  const int32_t c = int32_t((int64_t(contrast) + 100) * 65536 / 100);
  // The offset falls as the gain rises, which keeps mid-grey near its place. With contrast 50 and
  // brightness 0, b = 255 - 192 - 128 = -65, so 128 becomes 192 - 65 = 127 and 200 becomes 235.
  const int32_t b = int32_t((int64_t(brightness) + 100) * 511 / 200 - int64_t(uint32_t(c) >> 9) - 128);
  for (int32_t y = 0; y < height; ++y) {
    // The widening to int64_t comes before b is added, since a negative b would wrap in unsigned
    // arithmetic.
    for (int32_t x = 0; x < width; ++x) dst[x] = Clip8(int64_t((uint32_t(src[x]) * uint32_t(c)) >> 16) + b);
    // Strides count bytes and may exceed width; the padding between rows is not written.
    dst += dst_stride;
    src += src_stride;
  }
}

void adjust_eq(uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t brightness, int32_t contrast) {
  adjust_eq(data, stride, data, stride, width, height, brightness, contrast);
}

void adjust_hue(uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride, const uint8_t* src_u, const uint8_t* src_v,
                int32_t src_stride, int32_t width, int32_t height, int32_t hue, int32_t saturation) {
  // Hue 100 is half a turn, 180 degrees.
  const double a = double(hue) * M_PI / 100.0;
  const double f = (double(saturation) + 100.0) / 100.0;
  const int64_t s = ToInt32(std::floor(std::sin(a) * 65536.0 * f + 0.5));
  const int64_t c = ToInt32(std::floor(std::cos(a) * 65536.0 * f + 0.5));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Chroma is centred on 128. Both samples are read before either is written, which lets the
      // in-place overload work.
      const int64_t u = int32_t(src_u[x]) - 128;
      const int64_t v = int32_t(src_v[x]) - 128;
      // Division rounds toward zero, as the shift of the reference formula does.
      const int64_t nu = (c * u - s * v + 0x808000) / 65536;
      // 0x808000 is 128.5 * 65536: it restores the centre and adds one half for rounding.
      const int64_t nv = (s * u + c * v + 0x808000) / 65536;
      dst_u[x] = Clip8(nu);
      dst_v[x] = Clip8(nv);
    }
    dst_u += dst_stride;
    dst_v += dst_stride;
    src_u += src_stride;
    src_v += src_stride;
  }
}

void adjust_hue(uint8_t* u, uint8_t* v, int32_t stride, int32_t width, int32_t height, int32_t hue,
                int32_t saturation) {
  adjust_hue(u, v, stride, u, v, stride, width, height, hue, saturation);
}

}  // namespace wodex
