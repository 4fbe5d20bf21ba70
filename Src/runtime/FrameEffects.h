#pragma once
// Integer picture effects on 8-bit planes: brightness and contrast of one plane,
// hue and saturation of the two chroma planes of a YUV picture. Brightness,
// contrast, hue and saturation run from -100 to 100 (0 = unchanged).
#include <cstdint>

namespace wodex {

void adjust_eq(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
               int32_t height, int32_t brightness, int32_t contrast);
void adjust_eq(uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t brightness, int32_t contrast);

void adjust_hue(uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride, const uint8_t* src_u, const uint8_t* src_v,
                int32_t src_stride, int32_t width, int32_t height, int32_t hue, int32_t saturation);
void adjust_hue(uint8_t* u, uint8_t* v, int32_t stride, int32_t width, int32_t height, int32_t hue,
                int32_t saturation);

}  // namespace wodex
