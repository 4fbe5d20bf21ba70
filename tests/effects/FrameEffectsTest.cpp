/*
 * Runs adjust_eq and adjust_hue on small hand-made planes of 8-bit samples and compares the exact
 * bytes they give. The tables feed single samples; the stride tests use rows with padding to prove
 * that a row's step and its width are kept apart. Both forms of each function are covered: from a
 * source to a destination, and in place on one buffer. The last test uses settings beyond 100 to
 * prove that results are clipped.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/FrameEffects.h"

namespace wodex {
namespace {

TEST(FrameEffects, EqCases) {
  struct Case {
    int Brightness, Contrast;
    uint8_t In, Out;
  } Cases[] = {
      // Unchanged settings lower every value by one; 0 stays 0.
      {0, 0, 0, 0},     {0, 0, 1, 0},     {0, 0, 128, 127},   {0, 0, 255, 254},
      // Full contrast: 2 x value - 129.
      {0, 100, 128, 127}, {0, 100, 64, 0}, {0, 100, 65, 1},   {0, 100, 191, 253}, {0, 100, 192, 255},
      {0, 100, 255, 255},
      // Brightness shifts, contrast -100 flattens.
      {100, 0, 0, 255},  {-100, 0, 255, 0}, {50, 0, 100, 227}, {0, -100, 200, 127}, {100, -100, 17, 255},
  };
  // The table fits (value - 128) x (100 + contrast) / 100 + 127, plus the brightness shift. With
  // {50, 0, 100, 227}, 100 becomes 99 and the shift of 128 makes it 227.
  for (const Case& C : Cases) {
    uint8_t Src = C.In, Dst = 0;
    adjust_eq(&Dst, 1, &Src, 1, 1, 1, C.Brightness, C.Contrast);
    EXPECT_EQ(int(Dst), int(C.Out)) << C.Brightness << "/" << C.Contrast << " of " << int(C.In);
  }
}

TEST(FrameEffects, EqWalksStridesAndWorksInPlace) {
  // 3 x 2 pixels in rows of 5 bytes; the padding must stay untouched.
  std::vector<uint8_t> Src = {10, 20, 30, 99, 99, 40, 50, 60, 99, 99};
  std::vector<uint8_t> Dst(8, 7);
  adjust_eq(Dst.data(), 4, Src.data(), 5, 3, 2, 0, 0);
  EXPECT_EQ(Dst, (std::vector<uint8_t>{9, 19, 29, 7, 39, 49, 59, 7}));
  // With full contrast even 60 gives 2 x 60 - 129 = -9, clipped to 0. A padding byte treated as a
  // pixel would show as 2 x 99 - 129 = 69.
  adjust_eq(Src.data(), 5, 3, 2, 0, 100);
  EXPECT_EQ(Src, (std::vector<uint8_t>{0, 0, 0, 99, 99, 0, 0, 0, 99, 99}));
  std::vector<uint8_t> Mid = {128, 200};
  adjust_eq(Mid.data(), 2, 2, 1, 0, 100);
  EXPECT_EQ(Mid, (std::vector<uint8_t>{127, 255}));
}

TEST(FrameEffects, HueCases) {
  struct Case {
    int Hue, Saturation;
    uint8_t U, V, OutU, OutV;
  } Cases[] = {
      // Unchanged.
      {0, 0, 138, 100, 138, 100}, {0, 0, 0, 255, 0, 255}, {0, 0, 128, 128, 128, 128},
      // No saturation: grey.
      {0, -100, 0, 255, 128, 128}, {37, -100, 200, 10, 128, 128},
      // Half a turn mirrors around 128.
      {100, 0, 138, 118, 118, 138}, {100, 0, 255, 0, 1, 255}, {-100, 0, 0, 255, 255, 1},
      // A quarter turn: u' = -v, v' = u.
      {50, 0, 138, 128, 128, 138}, {50, 0, 128, 138, 118, 128},
      // Double saturation clips.
      {0, 100, 138, 28, 148, 0}, {0, 100, 250, 128, 255, 128},
  };
  for (const Case& C : Cases) {
    uint8_t U = C.U, V = C.V, DU = 0, DV = 0;
    adjust_hue(&DU, &DV, 1, &U, &V, 1, 1, 1, C.Hue, C.Saturation);
    EXPECT_EQ(int(DU), int(C.OutU)) << C.Hue << "/" << C.Saturation << " of " << int(C.U) << "," << int(C.V);
    EXPECT_EQ(int(DV), int(C.OutV)) << C.Hue << "/" << C.Saturation << " of " << int(C.U) << "," << int(C.V);
    // The in-place form overwrites its inputs, so it runs last. A new V must come from the old U:
    // for {50, 0, 138, 128}, using the new U of 128 would give V 128 instead of 138.
    adjust_hue(&U, &V, 1, 1, 1, C.Hue, C.Saturation);
    EXPECT_EQ(U, DU);
    EXPECT_EQ(V, DV);
  }
}

TEST(FrameEffects, HueWalksStrides) {
  std::vector<uint8_t> U = {138, 255, 9, 0, 0, 9};
  std::vector<uint8_t> V = {118, 0, 9, 255, 128, 9};
  // Half a turn gives 256 - value, so 0 becomes 256 and clips to 255. The third byte of a row is
  // padding; if processed, its 9 would become 247.
  adjust_hue(U.data(), V.data(), 3, 2, 2, 100, 0);
  EXPECT_EQ(U, (std::vector<uint8_t>{118, 1, 9, 255, 255, 9}));
  EXPECT_EQ(V, (std::vector<uint8_t>{138, 255, 9, 1, 128, 9}));
}

TEST(FrameEffects, SettingsFarOutOfRangeStillClip) {
  // 11 x 100 + 128 = 1228 must clip to 255, not wrap.
  uint8_t U = 228, V = 60, DU = 0, DV = 0;
  adjust_hue(&DU, &DV, 1, &U, &V, 1, 1, 1, 0, 1000);
  EXPECT_EQ(DU, 255);
  // The low side clips as well: (60 - 128) x 11 + 128 = -620 becomes 0.
  EXPECT_EQ(DV, 0);
  uint8_t S = 200, D = 0;
  adjust_eq(&D, 1, &S, 1, 1, 1, 0, 2000);
  EXPECT_EQ(D, 255);
}

}  // namespace
}  // namespace wodex
