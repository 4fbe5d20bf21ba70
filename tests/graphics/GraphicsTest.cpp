/*
 * Draws on small bitmaps through their canvas and compares the pixels read back with exact
 * expectations, then checks row layout, format conversion, BMP reading and writing, font metrics
 * and the canvas lock. The CanvasFormats tests run once for each entry of kFormats and start from
 * the single-colour bitmap that Prepare makes. CountColor is usually called twice, on the drawn
 * area and on the whole bitmap, so that stray pixels fail a test as well as missing ones. Exact
 * comparison works in all five formats because the colours drawn have channels of 0 or 255, which
 * survive the reduction to fewer bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "common/TestSupport.h"
#include "platform/Graphics.h"

namespace wodex {
namespace {

const TPixelFormat kFormats[] = {pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};

// A bitmap of AFormat filled with ABackground.
void Prepare(TBitmap& B, TPixelFormat AFormat, int W, int H, TColor ABackground) {
  B.SetPixelFormat(AFormat);
  B.Canvas().Brush().SetColor(ABackground);
  // SetSize fills only pixels that are new, so the FillRect after it is what resets a bitmap that
  // already has this size. The brush must be solid at that point, since a clear one would paint
  // nothing.
  B.SetSize(W, H);
  B.Canvas().FillRect(B.Canvas().ClipRect());
}

// R is half-open like the canvas rectangles: Rect(0, 25, 40, 30) covers rows 25 to 29. Nothing is
// clipped here; the coordinates go to GetPixel as they are.
int CountColor(const TBitmap& B, TColor C, const TRect& R) {
  int N = 0;
  for (int Y = R.Top; Y < R.Bottom; ++Y)
    for (int X = R.Left; X < R.Right; ++X) N += B.GetPixel(X, Y) == C;
  return N;
}

class CanvasFormats : public ::testing::TestWithParam<TPixelFormat> {};

TEST_P(CanvasFormats, FillRectIsExclusiveAtRightAndBottom) {
  TBitmap B;
  Prepare(B, GetParam(), 20, 10, clWhite);
  B.Canvas().Brush().SetColor(clBlue);
  B.Canvas().FillRect(Rect(2, 3, 7, 8));
  // Columns 2 to 6 and rows 3 to 7 make 5 * 5 = 25 pixels; the same count over the whole bitmap
  // shows that none fell outside.
  EXPECT_EQ(CountColor(B, clBlue, Rect(2, 3, 7, 8)), 25);
  EXPECT_EQ(CountColor(B, clBlue, B.Canvas().ClipRect()), 25);
  // The nearest pixels that must stay white: one column past the right edge, then one row past the
  // bottom.
  EXPECT_EQ(B.GetPixel(7, 7), clWhite);
  EXPECT_EQ(B.GetPixel(6, 8), clWhite);
  // A clear brush fills nothing; rectangles outside the bitmap are clipped.
  B.Canvas().Brush().SetStyle(bsClear);
  // The brush colour is still blue, so a fill that ignored the style would raise the count from 25
  // to 200.
  B.Canvas().FillRect(Rect(0, 0, 20, 10));
  EXPECT_EQ(CountColor(B, clBlue, B.Canvas().ClipRect()), 25);
  B.Canvas().Brush().SetStyle(bsSolid);
  B.Canvas().Brush().SetColor(clLime);
  // Clipping leaves only row 0 over the full width, hence 20 pixels.
  B.Canvas().FillRect(Rect(-5, -5, 100, 1));
  EXPECT_EQ(CountColor(B, clLime, B.Canvas().ClipRect()), 20);
}

TEST_P(CanvasFormats, RectangleHasPenEdgesAndBrushInside) {
  struct Case {
    int PenWidth;
  } Cases[] = {{1}, {2}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.PenWidth);
    TBitmap B;
    Prepare(B, GetParam(), 20, 16, clWhite);
    TCanvas& Cv = B.Canvas();
    Cv.Pen().SetColor(clRed);
    Cv.Pen().SetWidth(C.PenWidth);
    Cv.Brush().SetColor(clBlue);
    // The box is 10 wide and 8 high, with its last column at 11 and its last row at 10. A wider
    // pen must grow inwards from these edges, which is why the pixels just outside are expected
    // white for both widths.
    Cv.Rectangle(2, 3, 12, 11);
    const int W = C.PenWidth;
    for (int X = 2; X < 12; ++X) {
      EXPECT_EQ(B.GetPixel(X, 3), clRed) << X;
      EXPECT_EQ(B.GetPixel(X, 10), clRed) << X;
      EXPECT_EQ(B.GetPixel(X, 3 + W - 1), clRed) << X;
    }
    for (int Y = 3; Y < 11; ++Y) {
      EXPECT_EQ(B.GetPixel(2, Y), clRed) << Y;
      EXPECT_EQ(B.GetPixel(11, Y), clRed) << Y;
      EXPECT_EQ(B.GetPixel(12, Y), clWhite) << Y;
      EXPECT_EQ(B.GetPixel(1, Y), clWhite) << Y;
    }
    EXPECT_EQ(B.GetPixel(5, 11), clWhite);
    // The pen takes W pixels from each side: width 1 leaves 8 * 6 = 48 blue pixels, width 2 leaves
    // 6 * 4 = 24.
    EXPECT_EQ(CountColor(B, clBlue, B.Canvas().ClipRect()), (10 - 2 * W) * (8 - 2 * W));
    // First and last pixel of the inside; for width 2 these are (4, 5) and (9, 8).
    EXPECT_EQ(B.GetPixel(2 + W, 3 + W), clBlue);
    EXPECT_EQ(B.GetPixel(11 - W, 10 - W), clBlue);
  }
}

TEST_P(CanvasFormats, EllipseFillsInsideAndLeavesCorners) {
  TBitmap B;
  Prepare(B, GetParam(), 40, 30, clWhite);
  TCanvas& Cv = B.Canvas();
  Cv.Pen().SetColor(clRed);
  Cv.Brush().SetColor(clLime);
  // The box spans columns 5 to 34 and rows 5 to 24, giving half axes of 15 and 10 around (20, 15).
  Cv.Ellipse(5, 5, 35, 25);
  EXPECT_EQ(B.GetPixel(20, 15), clLime);
  EXPECT_EQ(B.GetPixel(12, 15), clLime);
  // Extremes of the outline; the corners of the box stay untouched.
  EXPECT_EQ(B.GetPixel(5, 15), clRed);
  EXPECT_EQ(B.GetPixel(34, 14), clRed);
  EXPECT_EQ(B.GetPixel(20, 5), clRed);
  EXPECT_EQ(B.GetPixel(19, 24), clRed);
  for (auto [X, Y] : {std::pair{5, 5}, {34, 5}, {5, 24}, {34, 24}}) EXPECT_EQ(B.GetPixel(X, Y), clWhite);
  EXPECT_EQ(CountColor(B, clRed, Rect(0, 0, 40, 5)), 0);
  EXPECT_EQ(CountColor(B, clRed, Rect(35, 0, 40, 30)), 0);
  EXPECT_EQ(CountColor(B, clRed, Rect(0, 25, 40, 30)), 0);
  // Filled area close to pi * a * b.
  int LInside = CountColor(B, clLime, B.Canvas().ClipRect()) + CountColor(B, clRed, B.Canvas().ClipRect());
  // The outline belongs to the area, so both colours are added. The ideal is about 471 pixels, and
  // the tolerance of 20 allows for the stepped edge.
  EXPECT_NEAR(LInside, 3.14159 * 15 * 10, 20);
  // With a clear brush only the outline is drawn.
  Prepare(B, GetParam(), 40, 30, clWhite);
  // Set only after Prepare, which needs the solid brush to wipe the first ellipse.
  Cv.Brush().SetStyle(bsClear);
  Cv.Ellipse(5, 5, 35, 25);
  EXPECT_EQ(B.GetPixel(20, 15), clWhite);
  EXPECT_EQ(B.GetPixel(5, 15), clRed);
}

TEST_P(CanvasFormats, TextOutDrawsInkInsideItsBox) {
  struct Case {
    TBrushStyle Brush;
    bool Bold;
    bool Underline;
  } Cases[] = {{bsSolid, false, false}, {bsClear, false, false}, {bsClear, true, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.Brush) * 10 + C.Bold);
    TBitmap B;
    Prepare(B, GetParam(), 200, 60, clWhite);
    TCanvas& Cv = B.Canvas();
    Cv.Brush().SetColor(clBlue);
    Cv.Brush().SetStyle(C.Brush);
    Cv.Font().SetColor(clRed);
    Cv.Font().SetSize(12);
    Cv.Font().SetBold(C.Bold);
    Cv.Font().SetUnderline(C.Underline);
    Cv.TextOut(10, 20, "Hi 42");
    // Measured with the font still set as it was for drawing, because bold changes the width.
    TRect LBox = Rect(10, 20, 10 + Cv.TextWidth("Hi 42"), 20 + Cv.TextHeight("Hi 42"));
    EXPECT_EQ(LBox.Height(), 16);
    int LInk = CountColor(B, clRed, LBox);
    EXPECT_GT(LInk, 40);
    // The count over the whole bitmap equals the one in the box, so no glyph or underline pixel
    // leaves it.
    EXPECT_EQ(CountColor(B, clRed, B.Canvas().ClipRect()), LInk);
    int LArea = LBox.Width() * LBox.Height();
    if (C.Brush == bsSolid) {
      // Each pixel of the box is either pure ink or pure background. Smoothed glyph edges would
      // add mixed colours and break this sum.
      EXPECT_EQ(CountColor(B, clBlue, LBox), LArea - LInk);
    } else {
      EXPECT_EQ(CountColor(B, clWhite, LBox), LArea - LInk);
    }
    if (C.Underline) {
      // One full row of ink below the base line.
      int LFullRows = 0;
      // A row counts only when it is red from the left edge of the box to the right, including the
      // gaps between characters.
      for (int Y = LBox.Top; Y < LBox.Bottom; ++Y) LFullRows += CountColor(B, clRed, Rect(LBox.Left, Y, LBox.Right, Y + 1)) == LBox.Width();
      EXPECT_GE(LFullRows, 1);
    }
  }
}

TEST_P(CanvasFormats, StretchDrawAndDrawCopyPixels) {
  TBitmap LSrc(2, 2, pf24bit);
  LSrc.SetPixel(0, 0, clRed);
  LSrc.SetPixel(1, 0, clLime);
  LSrc.SetPixel(0, 1, clBlue);
  LSrc.SetPixel(1, 1, clWhite);
  TBitmap B;
  Prepare(B, GetParam(), 10, 10, clBlack);
  // Doubling 2x2 to 4x4 turns each source pixel into a 2x2 block, with no blending between
  // neighbours. The source stays 24-bit, so the other formats also go through a conversion.
  B.Canvas().StretchDraw(Rect(2, 2, 6, 6), LSrc);
  EXPECT_EQ(CountColor(B, clRed, Rect(2, 2, 4, 4)), 4);
  EXPECT_EQ(CountColor(B, clLime, Rect(4, 2, 6, 4)), 4);
  EXPECT_EQ(CountColor(B, clBlue, Rect(2, 4, 4, 6)), 4);
  EXPECT_EQ(CountColor(B, clWhite, Rect(4, 4, 6, 6)), 4);
  EXPECT_EQ(CountColor(B, clBlack, B.Canvas().ClipRect()), 100 - 16);
  // Unscaled, partly outside the bitmap.
  B.Canvas().Draw(9, 9, LSrc);
  EXPECT_EQ(B.GetPixel(9, 9), clRed);
  // Same format: a plain copy.
  TBitmap LSame(3, 1, GetParam());
  LSame.Canvas().Brush().SetColor(clFuchsia);
  LSame.Canvas().FillRect(LSame.Canvas().ClipRect());
  B.Canvas().Draw(0, 0, LSame);
  EXPECT_EQ(CountColor(B, clFuchsia, Rect(0, 0, 3, 1)), 3);
}

TEST_P(CanvasFormats, DrawBlendsByAlpha) {
  TBitmap LIcon(2, 1, pf32bit);
  LIcon.SetAlphaFormat(afDefined);
  uint8_t* P = LIcon.ScanLine(0);
  // Bytes run blue, green, red, alpha. The transparent pixel keeps a red of 255, so a draw that
  // ignored alpha would show it.
  const uint8_t LPixels[8] = {0, 0, 255, 255, /* opaque red */ 0, 0, 255, 0 /* transparent */};
  std::memcpy(P, LPixels, 8);
  TBitmap B;
  Prepare(B, GetParam(), 4, 1, clBlue);
  B.Canvas().Draw(0, 0, LIcon);
  EXPECT_EQ(B.GetPixel(0, 0), clRed);
  EXPECT_EQ(B.GetPixel(1, 0), clBlue);
  // Half transparent red over blue.
  P[3] = 128;
  B.Canvas().Draw(2, 0, LIcon);
  TColor C = B.GetPixel(2, 0);
  // The 8-bit format is left out because its palette is too coarse for a half tone: blue has just
  // two bits there. The tolerance of 8 covers the 5-bit channels of the 15-bit and 16-bit formats.
  if (GetParam() != pf8bit) {
    EXPECT_NEAR(GetRValue(C), 128, 8);
    EXPECT_NEAR(GetBValue(C), 127, 8);
    EXPECT_EQ(GetGValue(C), 0);
  }
}

// Gives the test instances readable suffixes such as pf15; they must be unique and free of
// punctuation for GoogleTest.
std::string FormatName(const ::testing::TestParamInfo<TPixelFormat>& AInfo) {
  return "pf" + std::to_string(AInfo.param == pf15bit ? 15 : AInfo.param == pf16bit ? 16 : AInfo.param == pf24bit ? 24 : AInfo.param == pf32bit ? 32 : 8);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, CanvasFormats, ::testing::ValuesIn(kFormats), FormatName);

TEST(Bitmap, RowsArePaddedAndStoredBottomUp) {
  TBitmap B(321, 5, pf24bit);
  // 321 pixels take 963 bytes, rounded up to a multiple of four.
  EXPECT_EQ(B.Stride(), 964);
  EXPECT_EQ(B.ImageSize(), 964u * 5);
  // Row 0 is the top of the picture but the last row in memory, four strides after Bits().
  EXPECT_EQ(B.ScanLine(0), B.Bits() + 4 * 964);
  EXPECT_EQ(B.ScanLine(4), B.Bits());
  struct Case {
    TPixelFormat F;
    int Width;
    int Stride;
    int Bits;
  } Cases[] = {{pf8bit, 5, 8, 8}, {pf15bit, 3, 8, 16}, {pf16bit, 2, 4, 16}, {pf24bit, 1, 4, 24}, {pf32bit, 3, 12, 32}};
  // Three 15-bit pixels take 6 bytes, padded to 8; that format reports 16 bits because each pixel
  // occupies two whole bytes.
  for (const Case& C : Cases) {
    TBitmap X(C.Width, 2, C.F);
    EXPECT_EQ(X.Stride(), C.Stride) << C.F;
    EXPECT_EQ(X.BitsPerPixel(), C.Bits) << C.F;
  }
}

TEST(Bitmap, PixelLayouts) {
  // An 8-bit index holds red in the low three bits, green in the next three and blue in the top
  // two. The 16-bit values are stored low byte first, so red in pf15bit, 0x7C00, becomes 00 7C.
  struct Case {
    TPixelFormat F;
    TColor Color;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {pf8bit, clRed, {0x07}},         {pf8bit, clBlue, {0xC0}},        {pf8bit, clLime, {0x38}},
      {pf15bit, clRed, {0x00, 0x7C}},  {pf15bit, clBlue, {0x1F, 0x00}}, {pf16bit, clRed, {0x00, 0xF8}},
      {pf16bit, clLime, {0xE0, 0x07}}, {pf24bit, clRed, {0, 0, 255}},   {pf32bit, clRed, {0, 0, 255, 255}},
  };
  for (const Case& C : Cases) {
    TBitmap B(1, 1, C.F);
    B.SetPixel(0, 0, C.Color);
    // Compares only the bytes of the pixel itself, not the padding that follows it in the row.
    EXPECT_EQ(std::vector<uint8_t>(B.ScanLine(0), B.ScanLine(0) + C.Bytes.size()), C.Bytes) << C.F;
    EXPECT_EQ(B.GetPixel(0, 0), C.Color) << C.F;
  }
  EXPECT_EQ(TBitmap::DefaultPalette()[0xFF], clWhite);
}

TEST(Bitmap, SetSizeKeepsPixelsAndFillsNewOnes) {
  TBitmap B;
  B.Canvas().Brush().SetColor(clRed);
  B.SetSize(4, 3);
  EXPECT_EQ(CountColor(B, clRed, B.Canvas().ClipRect()), 12);
  B.SetPixel(1, 1, clBlue);
  B.Canvas().Brush().SetColor(clLime);
  B.SetSize(6, 5);
  EXPECT_EQ(B.GetPixel(1, 1), clBlue);
  // One of the 12 old pixels was set to blue, leaving 11 red. The enlarged bitmap has 30 pixels,
  // so 18 are new and take the current brush colour.
  EXPECT_EQ(CountColor(B, clRed, Rect(0, 0, 4, 3)), 11);
  EXPECT_EQ(CountColor(B, clLime, B.Canvas().ClipRect()), 30 - 12);
  B.Canvas().Brush().SetStyle(bsClear);
  B.SetSize(7, 5);
  // With a clear brush there is no colour to fill with, and the new column comes out black.
  EXPECT_EQ(B.GetPixel(6, 0), clBlack);
  EXPECT_EQ(B.GetPixel(1, 1), clBlue);
}

TEST(Bitmap, SetPixelFormatConvertsPixels) {
  TBitmap B(3, 2, pf24bit);
  B.SetPixel(0, 0, clRed);
  B.SetPixel(2, 1, clAqua);
  // The conversions are chained on one bitmap, so a loss in one step would show in the later ones
  // too.
  for (TPixelFormat F : {pf32bit, pf16bit, pf15bit, pf8bit, pf24bit}) {
    B.SetPixelFormat(F);
    EXPECT_EQ(B.GetPixel(0, 0), clRed) << F;
    EXPECT_EQ(B.GetPixel(2, 1), clAqua) << F;
    EXPECT_EQ(B.GetPixel(1, 0), clWhite) << F;
  }
  EXPECT_THROW(B.SetPixelFormat(pf4bit), EInvalidGraphic);
  TBitmap C;
  // Reading B after the rejected format also shows that the failed call left its size and pixels
  // alone.
  C.Assign(B);
  EXPECT_EQ(C.Width(), 3);
  EXPECT_EQ(C.GetPixel(2, 1), clAqua);
}

TEST(Bitmap, BmpRoundTripInEveryFormat) {
  std::string LDir = test::TempDir("bmp");
  for (TPixelFormat F : kFormats) {
    TBitmap B(7, 3, F);
    B.SetPixel(0, 0, clRed);
    B.SetPixel(6, 2, clBlue);
    B.SetPixel(3, 1, clLime);
    std::string LName = LDir + "/x" + std::to_string(int(F)) + ".bmp";
    B.SaveToFile(LName);
    TBitmap L;
    L.LoadFromFile(LName);
    EXPECT_EQ(L.PixelFormat(), F);
    // Fatal, because the row comparison below would read past the rows of a smaller bitmap.
    ASSERT_EQ(L.Width(), 7);
    ASSERT_EQ(L.Height(), 3);
    for (int Y = 0; Y < 3; ++Y)
      EXPECT_EQ(0, std::memcmp(L.ScanLine(Y), B.ScanLine(Y), size_t(B.Stride()))) << F << " row " << Y;
  }
}

TEST(Bitmap, BmpMatchesTheCliAndLoadsTopDown) {
  // The ffmpeg CLI writes a bottom-up 24-bit file; our reading must agree
  // with the raw pixels it writes for the same picture.
  std::string LBmp = test::Fixture("blue_over_red.bmp",
                               {"-filter_complex",
                                "color=c=blue:s=5x1,format=bgr24[a];color=c=red:s=5x3,format=bgr24[b];[a][b]vstack",
                                "-frames:v", "1", "-pix_fmt", "bgr24"});
  TBitmap B;
  B.LoadFromFile(LBmp);
  ASSERT_EQ(B.PixelFormat(), pf24bit);
  ASSERT_EQ(B.Width(), 5);
  // The picture is one blue row above three red ones, so a reader that got the row order wrong
  // would find red here.
  EXPECT_EQ(B.GetPixel(2, 0), clBlue);
  EXPECT_EQ(B.GetPixel(2, 3), clRed);

  // The same file rewritten top-down (negative height, rows reversed).
  std::vector<uint8_t> V = B.SaveToMemory();
  int32_t LHeight = -4;
  // Byte 22 holds the height, and the pixels start at byte 54. The field is not aligned to four
  // bytes, hence memcpy.
  std::memcpy(V.data() + 22, &LHeight, 4);
  std::vector<uint8_t> LTop(V.begin(), V.begin() + 54);
  for (int Y = 0; Y < 4; ++Y) LTop.insert(LTop.end(), B.ScanLine(Y), B.ScanLine(Y) + B.Stride());
  TBitmap T;
  T.LoadFromMemory(LTop.data(), LTop.size());
  EXPECT_EQ(T.GetPixel(2, 0), clBlue);
  EXPECT_EQ(T.GetPixel(2, 3), clRed);
}

TEST(Bitmap, MalformedBmpIsRejected) {
  TBitmap B(4, 4, pf24bit);
  const std::vector<uint8_t> LGood = B.SaveToMemory();
  // Returns a copy of the good file with four bytes replaced, so each case differs from a loadable
  // file in one field.
  auto Patch32 = [&](size_t APos, uint32_t AValue) {
    std::vector<uint8_t> V = LGood;
    std::memcpy(V.data() + APos, &AValue, 4);
    return V;
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
  } Cases[] = {
      {"truncated", std::vector<uint8_t>(LGood.begin(), LGood.end() - 1)},
      {"header only", std::vector<uint8_t>(LGood.begin(), LGood.begin() + 54)},
      {"huge width", Patch32(18, 0x7FFFFFFF)},
      {"huge height", Patch32(22, 0x40000000)},
      {"offset past end", Patch32(10, 0xFFFFFFF0)},
      {"header size past end", Patch32(14, 0x7FFFFFFF)},
      {"compressed", Patch32(30, 1)},
      {"not a bmp", std::vector<uint8_t>(100, 'x')},
  };
  // Several values are chosen to defeat 32-bit arithmetic. A height of 0x40000000 times the stride
  // of 12 wraps to 0, and the offset 0xFFFFFFF0 plus 48 bytes of pixels wraps to 32, so both would
  // seem to fit.
  for (const Case& C : Cases) {
    TBitmap L;
    EXPECT_THROW(L.LoadFromMemory(C.Data.data(), C.Data.size()), EInvalidGraphic) << C.Name;
  }
  EXPECT_THROW(B.LoadFromFile(test::TempDir("bmp") + "/missing.bmp"), EInvalidGraphic);
}

TEST(Canvas, FontScalesWithPointSize) {
  TBitmap B(10, 10);
  TCanvas& Cv = B.Canvas();
  Cv.Font().SetSize(30);
  // Heights follow 96 dots per inch: 30 * 96 / 72 = 40, and 12 points give 16.
  EXPECT_EQ(Cv.TextHeight("A"), 40);
  int LWide = Cv.TextWidth("AB");
  Cv.Font().SetSize(12);
  EXPECT_EQ(Cv.TextHeight("A"), 16);
  EXPECT_LT(Cv.TextWidth("AB"), LWide);
  int LNormal = Cv.TextWidth("AB");
  Cv.Font().SetBold(true);
  EXPECT_GT(Cv.TextWidth("AB"), LNormal);
  // One cell a code point, also for characters the font lacks.
  Cv.Font().SetBold(false);
  // The left text is five bytes of UTF-8 but three code points, so measuring by bytes would make
  // it wider than "ete".
  EXPECT_EQ(Cv.TextWidth("\xC3\xA9t\xC3\xA9"), Cv.TextWidth("ete"));
}

TEST(Canvas, LockIsRecursiveAndExcludesOtherThreads) {
  TBitmap B(1, 1);
  B.Canvas().Lock();
  B.Canvas().Lock();
  // Starts as true so that the EXPECT_FALSE below proves the thread really tried and was refused.
  bool LOtherGot = true;
  // The attempt needs a second thread, since the owner could always lock again. Joining before the
  // check makes the result visible here.
  std::thread([&] { LOtherGot = B.Canvas().TryLock(); }).join();
  EXPECT_FALSE(LOtherGot);
  B.Canvas().Unlock();
  B.Canvas().Unlock();
  std::thread([&] {
    LOtherGot = B.Canvas().TryLock();
    // The thread that took the lock must also release it, before it ends.
    if (LOtherGot) B.Canvas().Unlock();
  }).join();
  EXPECT_TRUE(LOtherGot);
}

}  // namespace
}  // namespace wodex
