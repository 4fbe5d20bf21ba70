// Bitmap subtitles: placement on the decoded pictures, conversion to YUVA and
// blending into 4:2:0 pictures.
#include <gtest/gtest.h>

#include <vector>

#include "bitmapplayer/FXSubtitles.h"
#include "common/TestSupport.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {
namespace {

// Feeds small hand-made rectangles and flat pictures to the three subtitle steps and compares the
// results with values worked out by hand. Placement is plain arithmetic and runs without the
// fixture, while the conversion and blending tests load the media libraries first because they
// allocate or convert images. The helper picture and rectangle own their planes for one scope, and
// each blend writes straight into the picture, whose samples are then read back.
class SubtitleTest : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadMediaLibraries(); }
};

// Everything but the geometry is zeroed, so the data pointers are null: enough for placement,
// while the conversion test attaches pixels and a palette itself.
AVSubtitleRect SourceRect(int X, int Y, int W, int H) {
  AVSubtitleRect R{};
  R.x = X;
  R.y = Y;
  R.w = W;
  R.h = H;
  return R;
}

// A SubW and SubH of 0 stand for a subtitle without its own canvas size, whose coordinates are
// kept. Out counts only when Placed is true.
struct TPlaceCase {
  const char* Name;
  AVSubtitleRect In;
  int SubW, SubH, VideoW, VideoH;
  bool Placed;
  TSubRectPlacement Out;
};

TEST(SubtitlePlacement, Table) {
  // Each axis scales by video size over subtitle size: 720 to 360 turns x 100 into 50, and 320 to
  // 640 turns x 7 into 14. A 1x1 rectangle halved comes to 0 in whole numbers, so it is refused
  // like one that was empty from the start.
  const TPlaceCase LCases[] = {
      {"half size", SourceRect(100, 400, 200, 50), 720, 576, 360, 288, true, {100 / 2, 400 / 2, 100, 25}},
      {"authored for the picture size", SourceRect(10, 20, 30, 40), 0, 0, 640, 480, true, {10, 20, 30, 40}},
      {"no picture size yet", SourceRect(10, 20, 30, 40), 0, 0, 0, 0, true, {10, 20, 30, 40}},
      {"double size", SourceRect(7, 9, 3, 5), 320, 240, 640, 480, true, {14, 18, 6, 10}},
      {"zero width", SourceRect(10, 20, 0, 40), 720, 576, 360, 288, false, {}},
      {"zero height", SourceRect(10, 20, 30, 0), 720, 576, 360, 288, false, {}},
      {"scaled to nothing", SourceRect(0, 0, 1, 1), 720, 576, 360, 288, false, {}},
  };
  for (const TPlaceCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    TSubRectPlacement P;
    ASSERT_EQ(PlaceSubtitleRect(C.In, C.SubW, C.SubH, C.VideoW, C.VideoH, P), C.Placed);
    if (!C.Placed) continue;
    EXPECT_EQ(P.X, C.Out.X);
    EXPECT_EQ(P.Y, C.Out.Y);
    EXPECT_EQ(P.W, C.Out.W);
    EXPECT_EQ(P.H, C.Out.H);
  }
}

// A 4:2:0 picture of one grey level.
struct TPicture {
  uint8_t* Data[4] = {};
  int LineSize[4] = {};
  int W, H;
  // Rows are filled one at a time because the alignment of 16 can make a line longer than the
  // picture is wide. The halved chroma sizes need an even W and H.
  TPicture(int AW, int AH, uint8_t AY, uint8_t AUV) : W(AW), H(AH) {
    EXPECT_GE(av_image_alloc(Data, LineSize, W, H, AV_PIX_FMT_YUV420P, 16), 0);
    for (int Y = 0; Y < H; ++Y) std::fill_n(Data[0] + Y * LineSize[0], W, AY);
    for (int P = 1; P < 3; ++P)
      for (int Y = 0; Y < H / 2; ++Y) std::fill_n(Data[P] + Y * LineSize[P], W / 2, AUV);
  }
  // av_image_alloc puts all planes in one buffer starting at the first pointer, so this frees the
  // chroma too.
  ~TPicture() { av_freep(&Data[0]); }
  uint8_t Luma(int X, int Y) const { return Data[0][Y * LineSize[0] + X]; }
  // Takes luma coordinates; the four pixels of a 2x2 block share one sample, so X 2 and 3 both
  // read column 1.
  uint8_t U(int X, int Y) const { return Data[1][(Y / 2) * LineSize[1] + X / 2]; }
  uint8_t V(int X, int Y) const { return Data[2][(Y / 2) * LineSize[2] + X / 2]; }
};

// A converted rectangle: one luma, chroma and alpha level, or an alpha per
// column pair given by AAlphaRows (rows of alpha, repeated).
struct TYuvaRect {
  AVSubtitleRect Rect{};
  TYuvaRect(int X, int Y, int W, int H, uint8_t AY, uint8_t AU, uint8_t AV, uint8_t AA) {
    Rect.x = X;
    Rect.y = Y;
    Rect.w = W;
    Rect.h = H;
    EXPECT_GE(av_image_alloc(Rect.data, Rect.linesize, W, H, AV_PIX_FMT_YUVA420P, 16), 0);
    for (int R = 0; R < H; ++R) {
      std::fill_n(Rect.data[0] + R * Rect.linesize[0], W, AY);
      std::fill_n(Rect.data[3] + R * Rect.linesize[3], W, AA);
    }
    // Chroma sizes round up so that an odd width or height still has a sample for its last column
    // or row; alpha above is at full size, like luma.
    for (int R = 0; R < (H + 1) / 2; ++R) {
      std::fill_n(Rect.data[1] + R * Rect.linesize[1], (W + 1) / 2, AU);
      std::fill_n(Rect.data[2] + R * Rect.linesize[2], (W + 1) / 2, AV);
    }
  }
  ~TYuvaRect() { av_freep(&Rect.data[0]); }
  void SetAlpha(int X, int Y, uint8_t A) { Rect.data[3][Y * Rect.linesize[3] + X] = A; }
};

// InR and InB are exclusive. An area of all zeros is empty, so every pixel must then keep the
// background.
struct TBlendCase {
  const char* Name;
  int X, Y, W, H;
  uint8_t Alpha;
  // The picture area that must hold the blended values; the rest keeps its own.
  int InL, InT, InR, InB;
  uint8_t Luma, Chroma;
};

// Half alpha gives luma 38300 / 255 = 150 and U 23936 / 255 = 93, rounded down. The 6x4 rectangle
// at (14, 10) moves to 16 - 6 = 10 and 12 - 4 = 8 with its size kept. All area edges are even, so
// no chroma block lies half inside.
TEST_F(SubtitleTest, BlendTable) {
  // Picture 16x12 at Y 100 / UV 128; rectangle Y 200, U 60, V 90.
  const TBlendCase LCases[] = {
      {"opaque inside", 4, 2, 6, 4, 255, 4, 2, 10, 6, 200, 60},
      {"transparent leaves the picture", 4, 2, 6, 4, 0, 0, 0, 0, 0, 100, 128},
      {"half alpha", 4, 2, 6, 4, 128, 4, 2, 10, 6, (100 * 127 + 200 * 128) / 255, (128 * 127 + 60 * 128) / 255},
      {"larger than the picture is clipped to it", -5, -3, 40, 30, 255, 0, 0, 16, 12, 200, 60},
      {"past the right and bottom edges moves inside", 14, 10, 6, 4, 255, 10, 8, 16, 12, 200, 60},
  };
  for (const TBlendCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    TPicture P(16, 12, 100, 128);
    TYuvaRect R(C.X, C.Y, C.W, C.H, 200, 60, 90, C.Alpha);
    blend_subrect(P.Data, P.LineSize, R.Rect, P.W, P.H);
    // Visits the whole picture, so a write outside the area fails as surely as a missing one
    // inside it.
    for (int Y = 0; Y < P.H; ++Y)
      for (int X = 0; X < P.W; ++X) {
        const bool LIn = X >= C.InL && X < C.InR && Y >= C.InT && Y < C.InB;
        ASSERT_EQ(P.Luma(X, Y), LIn ? C.Luma : 100) << X << "," << Y;
        ASSERT_EQ(P.U(X, Y), LIn ? C.Chroma : 128) << X << "," << Y;
      }
  }
}

// Blending 255 over 0 leaves the alpha itself as the result, so each sample read back shows the
// alpha used for it. The block sums are 510 / 4 = 127 and 1017 / 4 = 254, rounded down.
TEST_F(SubtitleTest, ChromaTakesTheMeanAlphaOfEachBlock) {
  TPicture P(4, 2, 0, 0);
  TYuvaRect R(0, 0, 4, 2, 255, 255, 255, 0);
  // Block 0: alphas 255, 255, 0, 0 -> 127; block 1: 255, 254, 254, 254 -> 254.
  R.SetAlpha(0, 0, 255);
  R.SetAlpha(1, 0, 255);
  R.SetAlpha(2, 0, 255);
  R.SetAlpha(3, 0, 254);
  R.SetAlpha(2, 1, 254);
  R.SetAlpha(3, 1, 254);
  blend_subrect(P.Data, P.LineSize, R.Rect, P.W, P.H);
  EXPECT_EQ(P.U(0, 0), 127);
  EXPECT_EQ(P.V(2, 0), 254);
  // Luma goes by each pixel's own alpha: 255 over 0 within the block whose chroma took 127.
  EXPECT_EQ(P.Luma(0, 0), 255);
  EXPECT_EQ(P.Luma(0, 1), 0);
  EXPECT_EQ(P.Luma(3, 0), 254);
}

TEST_F(SubtitleTest, ConvertsPalettedRectanglesAndSkipsEmptyOnes) {
  // Rectangle 0: 8x4 at (16, 8) in a 64x32 subtitle, left half opaque white,
  // right half transparent; rectangle 1 has no width; rectangle 2 is 2x2.
  std::vector<uint8_t> LIdx0(8 * 4), LIdx2(2 * 2, 1);
  for (int Y = 0; Y < 4; ++Y)
    for (int X = 0; X < 8; ++X) LIdx0[Y * 8 + X] = X < 4 ? 1 : 0;
  // Index 0 is fully transparent and index 1 opaque white, with alpha in the top byte of each
  // entry.
  uint32_t LPalette[256] = {0x00000000u, 0xFFFFFFFFu};
  AVSubtitleRect R0 = SourceRect(16, 8, 8, 4), R1 = SourceRect(0, 0, 0, 4), R2 = SourceRect(2, 2, 2, 2);
  R0.data[0] = LIdx0.data();
  R0.linesize[0] = 8;
  R2.data[0] = LIdx2.data();
  R2.linesize[0] = 2;
  // The empty rectangle gets valid pixels and a palette, so its zero width is the only reason to
  // skip it.
  R1.data[0] = LIdx2.data();
  R1.linesize[0] = 2;
  for (AVSubtitleRect* R : {&R0, &R1, &R2}) R->data[1] = reinterpret_cast<uint8_t*>(LPalette);
  AVSubtitleRect* LRects[] = {&R0, &R1, &R2};
  AVSubtitle LSub{};
  LSub.num_rects = 3;
  // The subtitle only borrows these locals, so it must not be passed to avsubtitle_free.
  LSub.rects = LRects;

  TSwsContextPtr LContext;
  std::vector<TSubRectPtr> LOut;
  // Pictures twice the subtitle's size.
  ASSERT_EQ(ConvertSubtitleRects(LSub, 64, 32, 128, 64, LContext, SWS_POINT, LOut), TSubConvertResult::scOk);
  // The output keeps one slot per source rectangle, null where one was skipped, so indexes still
  // match the input.
  ASSERT_EQ(LOut.size(), 3u);
  ASSERT_NE(LOut[0], nullptr);
  EXPECT_EQ(LOut[1], nullptr);
  ASSERT_NE(LOut[2], nullptr);
  EXPECT_EQ(LOut[0]->x, 32);
  EXPECT_EQ(LOut[0]->y, 16);
  EXPECT_EQ(LOut[0]->w, 16);
  EXPECT_EQ(LOut[0]->h, 8);
  EXPECT_EQ(LOut[2]->w, 4);
  const AVSubtitleRect& C = *LOut[0];
  for (int Y = 0; Y < 8; ++Y) {
    // Columns 2 and 13 of the doubled 16 come from source columns 1 and 6, well away from the
    // colour edge at 8.
    EXPECT_EQ(C.data[3][Y * C.linesize[3] + 2], 255);
    EXPECT_EQ(C.data[3][Y * C.linesize[3] + 13], 0);
    EXPECT_GE(C.data[0][Y * C.linesize[0] + 2], 235);
  }
}

}  // namespace
}  // namespace wodex
