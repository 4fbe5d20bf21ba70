/*
 * Checks TFormatConverter against pictures converted by the ffmpeg CLI and against values worked
 * out by hand. Raw testsrc frames come from cached fixtures, are loaded into a TYuvPicture with
 * padded rows, and pass through the converter into its RGB picture and its bitmap, which are then
 * compared byte by byte. Other tests send a bitmap to a picture and back, where only a bounded
 * loss is accepted, and check buffer reuse and reported failures. The fixture class loads the
 * media libraries before each test body, as the picture helpers call into them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "common/TestSupport.h"
#include "foundation/FormatConverter.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {
namespace {

// An unreadable file gives an empty vector, which the size checks of the callers then catch.
std::vector<uint8_t> ReadBytes(const std::string& AName) {
  const std::string LBytes = test::ReadFile(AName);
  return std::vector<uint8_t>(LBytes.begin(), LBytes.end());
}

std::string SizeText(int W, int H) { return std::to_string(W) + "x" + std::to_string(H); }

// One testsrc frame as raw yuv420p, made by the CLI.
std::string TestsrcYuv(int W, int H) {
  // The size is part of the name, so each size has a cached file of its own.
  return test::Fixture("testsrc_" + SizeText(W, H) + ".yuv",
                       {"-f", "lavfi", "-i", "testsrc=size=" + SizeText(W, H) + ":rate=1", "-frames:v", "1", "-pix_fmt",
                        "yuv420p", "-f", "rawvideo"});
}

// The CLI's conversion of that frame into a packed RGB format.
std::vector<uint8_t> CliRgb(int W, int H, const std::string& APixFmt) {
  std::string LYuv = TestsrcYuv(W, H);
  // Raw video has no header, so the input's format and size must be spelled out before -i.
  return ReadBytes(test::Fixture("testsrc_" + SizeText(W, H) + "." + APixFmt,
                                {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", SizeText(W, H), "-i", LYuv, "-pix_fmt",
                                 APixFmt, "-f", "rawvideo"}));
}

// A yuv420p picture in an FFmpeg image buffer.
struct TYuvPicture {
  uint8_t* Data[4] = {};
  int LineSize[4] = {};
  int W = 0, H = 0;
  TYuvPicture(int AW, int AH) : W(AW), H(AH) {
    // Rows are padded to multiples of 32 bytes: a luma row 321 pixels wide takes 352. A converter
    // that mistook the width for the line size would fail on such a picture.
    EXPECT_GE(av_image_alloc(Data, LineSize, W, H, AV_PIX_FMT_YUV420P, 32), 0);
  }
  // All planes lie in one allocation that starts at the first, so one free covers them.
  ~TYuvPicture() { av_freep(&Data[0]); }
  void LoadRaw(const std::vector<uint8_t>& ARaw) {
    const uint8_t* LSrcData[4];
    int LSrcLines[4];
    // Alignment 1 describes the file's rows, which have no padding. The size returned must match
    // the file: 321x241 has 77361 luma bytes and two chroma planes of 161x121, 116323 in all.
    ASSERT_EQ(av_image_fill_arrays(const_cast<uint8_t**>(LSrcData), LSrcLines, ARaw.data(), AV_PIX_FMT_YUV420P, W, H, 1),
              int(ARaw.size()));
    // Copies row by row, from the tight lines of the file to the padded ones of the buffer.
    av_image_copy(Data, LineSize, LSrcData, LSrcLines, AV_PIX_FMT_YUV420P, W, H);
  }
};

class Converter : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadMediaLibraries(); }
};

TEST_F(Converter, StartsAt32BitsBgra) {
  TFormatConverter C;
  EXPECT_EQ(C.BitsPixel(), 32);
  EXPECT_EQ(C.AVPixFmt(), AV_PIX_FMT_BGRA);
  EXPECT_EQ(C.BMPPixFmt(), pf32bit);
  EXPECT_EQ(C.Bitmap().PixelFormat(), pf32bit);
  EXPECT_EQ(C.Bitmap().AlphaFormat(), afDefined);
  // There is no RGB picture before the first conversion.
  EXPECT_EQ(C.RGBPictureRef(), nullptr);
  EXPECT_EQ(C.sws_flags(), SWS_BICUBIC);
}

TEST_F(Converter, BitsPixelSelectsTheLayout) {
  // Reported differs from Bits only for 15, whose pixels occupy 16 bits. The last row returns to
  // 15 so that the request for 16 after the loop starts from there.
  struct Case {
    int Bits;
    TBMPPixelFormat Format;
    int Reported;
    AVPixelFormat PixFmt;
  } Cases[] = {{8, pf8bit, 8, AV_PIX_FMT_BGR8},          {15, pf15bit, 16, AV_PIX_FMT_RGB555LE},
               {16, pf16bit, 16, AV_PIX_FMT_RGB565LE},   {24, pf24bit, 24, AV_PIX_FMT_BGR24},
               {32, pf32bit, 32, AV_PIX_FMT_BGRA},       {15, pf15bit, 16, AV_PIX_FMT_RGB555LE}};
  TFormatConverter C;
  for (const Case& K : Cases) {
    C.SetBitsPixel(K.Bits);
    EXPECT_EQ(C.BMPPixFmt(), K.Format) << K.Bits;
    EXPECT_EQ(C.BitsPixel(), K.Reported) << K.Bits;
    EXPECT_EQ(C.AVPixFmt(), K.PixFmt) << K.Bits;
    EXPECT_EQ(C.Bitmap().PixelFormat(), K.Format) << K.Bits;
  }
  // From 15 bits, asking for 16 selects 5-6-5 although both report 16.
  C.SetBitsPixel(16);
  EXPECT_EQ(C.BMPPixFmt(), pf16bit);

  try {
    // An unsupported depth raises and leaves the layout as it was, which the check after the
    // handler confirms.
    C.SetBitsPixel(12);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Invalid BitsPixel 12");
  }
  EXPECT_EQ(C.BMPPixFmt(), pf16bit);
  try {
    C.SetBMPPixFmt(pf4bit);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    // The 2 is the ordinal of pf4bit in its enumeration.
    EXPECT_EQ(E.Message(), "Invalid PixelFormat 2");
  }
  C.SetBMPPixFmt(pf24bit);
  EXPECT_EQ(C.BitsPixel(), 24);
}

// Bitmap rows equal the CLI's conversion of the same frame, row by row.
TEST_F(Converter, TestsrcFrameMatchesTheCli) {
  // The odd size 321x241 brings in chroma planes rounded up and rows whose length is no multiple
  // of four.
  struct Case {
    int W, H, Bits;
    const char* CliFormat;
  } Cases[] = {{320, 240, 32, "bgra"},     {321, 241, 32, "bgra"},     {320, 240, 24, "bgr24"},
               {321, 241, 24, "bgr24"},    {321, 241, 16, "rgb565le"}, {321, 241, 15, "rgb555le"},
               {321, 241, 8, "bgr8"},      {320, 240, 16, "rgb565le"}, {320, 240, 8, "bgr8"}};
  for (const Case& K : Cases) {
    SCOPED_TRACE(SizeText(K.W, K.H) + " " + K.CliFormat);
    TYuvPicture P(K.W, K.H);
    P.LoadRaw(ReadBytes(TestsrcYuv(K.W, K.H)));
    std::vector<uint8_t> LCli = CliRgb(K.W, K.H, K.CliFormat);
    TFormatConverter C;
    C.SetBitsPixel(K.Bits);
    ASSERT_TRUE(C.PictureToRGB(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, K.W, K.H, true)) << C.LastErrMsg();
    // Bytes in a row without padding. 15-bit pixels are stored in 16 bits, so 321 of them take 642
    // bytes; at 24 bits a row takes 963, not rounded up to 964.
    const int LRow = K.W * (K.Bits == 15 ? 16 : K.Bits) / 8;
    // Checked before the comparison, which would otherwise read past the end of a short fixture.
    ASSERT_EQ(LCli.size(), size_t(LRow) * size_t(K.H));
    EXPECT_EQ(C.DIB()->bmWidthBytes, LRow);
    EXPECT_EQ(C.DIB()->bmHeight, K.H);
    EXPECT_EQ(C.RGBPictureRef(), C.RGBPicture());
    ASSERT_EQ(C.Bitmap().Width(), K.W);
    ASSERT_EQ(C.Bitmap().Height(), K.H);
    // Counts differing rows, in the bitmap and in the RGB picture alike, so that a mismatch gives
    // one failure and not hundreds.
    int LBad = 0;
    for (int Y = 0; Y < K.H; ++Y) {
      LBad += std::memcmp(C.Bitmap().ScanLine(Y), LCli.data() + size_t(Y) * size_t(LRow), size_t(LRow)) != 0;
      LBad += std::memcmp(C.RGBPicture()->data[0] + size_t(Y) * size_t(LRow), LCli.data() + size_t(Y) * size_t(LRow),
                          size_t(LRow)) != 0;
    }
    EXPECT_EQ(LBad, 0);
    // Into the bitmap, straight into its rows where they allow it.
    TFormatConverter D;
    // A second converter, so nothing left in the first one's bitmap can make this pass.
    D.SetBitsPixel(K.Bits);
    ASSERT_TRUE(D.PictureToBitmap(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, K.W, K.H)) << D.LastErrMsg();
    ASSERT_EQ(D.Bitmap().Width(), K.W);
    ASSERT_EQ(D.Bitmap().Height(), K.H);
    for (int Y = 0; Y < K.H; ++Y)
      LBad += std::memcmp(D.Bitmap().ScanLine(Y), LCli.data() + size_t(Y) * size_t(LRow), size_t(LRow)) != 0;
    EXPECT_EQ(LBad, 0);
  }
}

TEST_F(Converter, BufferKeepsItsLargestSize) {
  TFormatConverter C;
  TYuvPicture P(640, 480);
  ASSERT_TRUE(C.PictureToRGB(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, 640, 480, false));
  // 640 x 480 pixels of 4 bytes are 1228800 bytes, in rows of 2560.
  EXPECT_EQ(C.RGBBufSize(), 1228800);
  EXPECT_EQ(C.DIB()->bmWidthBytes, 2560);
  TYuvPicture Q(320, 240);
  ASSERT_TRUE(C.PictureToRGB(Q.Data, Q.LineSize, AV_PIX_FMT_YUV420P, 320, 240, true));
  // The smaller picture needs only 307200 bytes, yet the buffer keeps its size; the row length and
  // the bitmap do follow the new picture.
  EXPECT_EQ(C.RGBBufSize(), 1228800);
  EXPECT_EQ(C.DIB()->bmWidthBytes, 1280);
  EXPECT_EQ(C.Bitmap().Width(), 320);
}

TEST_F(Converter, SolidRedInEveryLayout) {
  const int W = 8, H = 3;
  // The vector starts zeroed, so setting every third byte below yields pure red.
  std::vector<uint8_t> LRgb(size_t(W * H * 3));
  for (size_t I = 0; I < LRgb.size(); I += 3) LRgb[I] = 255;
  const uint8_t* LData[4] = {LRgb.data()};
  const int LLines[4] = {W * 3};
  struct Case {
    // Pixel holds the bytes in memory order. In BGR8 red is the low three bits, 0x07; in 5-5-5 it
    // is 31 << 10 = 0x7C00 and in 5-6-5 31 << 11 = 0xF800, both with the low byte first. 24 and 32
    // bits store blue first, and the latter ends with an opaque alpha.
    int Bits;
    std::vector<uint8_t> Pixel;
  } Cases[] = {{8, {0x07}}, {15, {0x00, 0x7C}}, {16, {0x00, 0xF8}}, {24, {0, 0, 255}}, {32, {0, 0, 255, 255}}};
  for (const Case& K : Cases) {
    TFormatConverter C;
    C.SetBitsPixel(K.Bits);
    ASSERT_TRUE(C.PictureToRGB(LData, LLines, AV_PIX_FMT_RGB24, W, H, true));
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        // The pixel's byte count is also the step along the row: X = 3 at 24 bits starts at byte
        // 9.
        const uint8_t* P = C.Bitmap().ScanLine(Y) + size_t(X) * K.Pixel.size();
        ASSERT_EQ(std::vector<uint8_t>(P, P + K.Pixel.size()), K.Pixel) << K.Bits << " at " << X << "," << Y;
      }
    // Reading through the bitmap must widen the short layouts again, so that a red of 31 comes
    // back as 255.
    EXPECT_EQ(C.Bitmap().GetPixel(2, 1), clRed) << K.Bits;
  }
}

// Peak signal-to-noise ratio in decibels over the three colour channels, leaving out alpha. An
// error of 1 in every channel gives about 48. B must be at least as large as A, whose size sets
// the loops.
double Psnr(const TBitmap& A, const TBitmap& B) {
  double LSum = 0;
  size_t N = 0;
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width(); ++X) {
      TColor CA = A.GetPixel(X, Y), CB = B.GetPixel(X, Y);
      for (int S = 0; S < 24; S += 8) {
        double D = double((CA >> S) & 0xFF) - double((CB >> S) & 0xFF);
        LSum += D * D;
        ++N;
      }
    }
  double LMse = LSum / double(N);
  // Equal bitmaps have no error to divide by, so 99 stands for a perfect match.
  return LMse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / LMse);
}

// A bitmap to a picture and back: a testsrc frame through yuv444p, and a smooth
// picture through yuv420p, each with a white box drawn on the bitmap.
TEST_F(Converter, BitmapToPictureAndBackKeepsQuality) {
  // testsrc has sharp colour edges, which the halved chroma of yuv420p would blur below the limit;
  // only the smooth picture goes that way.
  struct Case {
    int Bits;
    AVPixelFormat PixFmt;
    bool Testsrc;
  } Cases[] = {{32, AV_PIX_FMT_YUV444P, true}, {24, AV_PIX_FMT_YUV444P, true},
               {32, AV_PIX_FMT_YUV420P, false}, {24, AV_PIX_FMT_YUV420P, false}};
  for (const Case& K : Cases) {
    SCOPED_TRACE(std::to_string(K.Bits) + " " + av_get_pix_fmt_name(K.PixFmt));
    const int W = 321, H = 241;
    TFormatConverter C;
    C.SetBitsPixel(K.Bits);
    TYuvPicture P(W, H);
    if (K.Testsrc) {
      P.LoadRaw(ReadBytes(TestsrcYuv(W, H)));
    } else {
      // Luma climbs along the diagonal from 16 to 215, within the limited video range.
      for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) P.Data[0][Y * P.LineSize[0] + X] = uint8_t(16 + (X + Y) * 200 / (W + H));
      // Chroma planes are half the size rounded up, here 161x121. One rises from left to right
      // from 64 to 127, the other falls from top to bottom from 192 to 129.
      for (int Y = 0; Y < (H + 1) / 2; ++Y)
        for (int X = 0; X < (W + 1) / 2; ++X) {
          P.Data[1][Y * P.LineSize[1] + X] = uint8_t(64 + X * 128 / W);
          P.Data[2][Y * P.LineSize[2] + X] = uint8_t(192 - Y * 128 / H);
        }
    }
    // The source is yuv420p in every case; K.PixFmt is only the format of the round trip.
    ASSERT_TRUE(C.PictureToRGB(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, W, H, true));
    // Draw on the bitmap; the drawing must travel through the picture.
    TCanvas& Cv = C.Bitmap().Canvas();
    Cv.Brush().SetStyle(bsSolid);
    Cv.Brush().SetColor(clWhite);
    Cv.FillRect(Rect(10, 10, 60, 40));
    Cv.Brush().SetStyle(bsClear);
    TBitmap LOriginal;
    // The reference is taken after the drawing, so it contains the white box.
    LOriginal.Assign(C.Bitmap());

    // Carries the drawing into the RGB picture, which is what RGBToPicture converts; without it
    // the box would be missing from the result.
    C.BitmapToRGB();
    uint8_t* LData[4] = {};
    int LLines[4] = {};
    ASSERT_GE(av_image_alloc(LData, LLines, W, H, K.PixFmt, 32), 0);
    ASSERT_TRUE(C.RGBToPicture(LData, LLines, K.PixFmt, W, H)) << C.LastErrMsg();
    Cv.Brush().SetStyle(bsSolid);
    Cv.Brush().SetColor(clBlack);
    // Blackens the bitmap so that the old pixels cannot pass for the converted ones if the way
    // back writes nothing.
    Cv.FillRect(Cv.ClipRect());
    Cv.Brush().SetStyle(bsClear);
    ASSERT_TRUE(C.PictureToRGB(LData, LLines, K.PixFmt, W, H, true));
    av_freep(&LData[0]);
    // 35 dB allows a mean squared error of about 20, or some 4.5 steps per channel.
    EXPECT_GT(Psnr(LOriginal, C.Bitmap()), 35.0);
    // This point lies well inside the box, away from edges blurred by scaled chroma; 250 leaves
    // room for rounding.
    TColor LWhite = C.Bitmap().GetPixel(30, 25);
    EXPECT_GE(GetRValue(LWhite), 250);
    EXPECT_GE(GetBValue(LWhite), 250);
  }
}

TEST_F(Converter, FailuresAreReported) {
  TFormatConverter C;
  TYuvPicture P(64, 48);
  // Nothing has been converted yet, so all three calls lack an RGB picture and must raise instead
  // of returning false.
  EXPECT_THROW(C.RGBToPicture(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, 64, 48), EAssertionFailed);
  EXPECT_THROW(C.RGBToBitmap(), EAssertionFailed);
  EXPECT_THROW(C.BitmapToRGB(), EAssertionFailed);

  // A hardware format cannot be scaled; the bitmap keeps its new size.
  EXPECT_FALSE(C.PictureToRGB(P.Data, P.LineSize, AV_PIX_FMT_VAAPI, 64, 48, true));
  EXPECT_EQ(C.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  EXPECT_EQ(C.RGBPictureRef(), nullptr);
  EXPECT_EQ(C.Bitmap().Width(), 64);

  // A good conversion must still work after the failed one, and it supplies the RGB picture the
  // next calls need.
  ASSERT_TRUE(C.PictureToRGB(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, 64, 48, true));
  EXPECT_FALSE(C.RGBToPicture(P.Data, P.LineSize, AV_PIX_FMT_VAAPI, 64, 48));
  EXPECT_EQ(C.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
  // A picture larger than the converted one would be read past its end.
  TYuvPicture Big(128, 96);
  EXPECT_FALSE(C.RGBToPicture(Big.Data, Big.LineSize, AV_PIX_FMT_YUV420P, 128, 96));
  // A bitmap enlarged by the host is copied only where both sides have rows.
  C.Bitmap().SetSize(100, 100);
  // The bitmap is now 100x100 against a picture of 64x48. Neither call returns a result to check;
  // the test goes on if they do not raise.
  C.BitmapToRGB();
  C.RGBToBitmap();
  // Converting straight into the bitmap forgets the RGB picture.
  ASSERT_TRUE(C.PictureToRGB(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, 64, 48, true));
  // The conversion just before set an RGB picture, so the null check that follows shows that this
  // call dropped it.
  ASSERT_TRUE(C.PictureToBitmap(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, 64, 48));
  EXPECT_EQ(C.RGBPictureRef(), nullptr);
  EXPECT_FALSE(C.PictureToBitmap(P.Data, P.LineSize, AV_PIX_FMT_VAAPI, 64, 48));
  EXPECT_EQ(C.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  // An empty size is refused with a message of its own, not the one about the conversion context.
  EXPECT_FALSE(C.PictureToBitmap(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, 0, 48));
  EXPECT_EQ(C.LastErrMsg(), "Invalid picture size 0x48");
  // Brings the RGB picture back first; otherwise it would already be null before the layout
  // changes.
  ASSERT_TRUE(C.PictureToRGB(P.Data, P.LineSize, AV_PIX_FMT_YUV420P, 64, 48, true));
  // Changing the layout forgets the converted picture.
  C.SetBitsPixel(24);
  EXPECT_EQ(C.RGBPictureRef(), nullptr);
}

}  // namespace
}  // namespace wodex
