// The audio visualisation of a two-tone clip, read back from a host window and
// from the bitmap player's audio bitmap: the waves' extent in each channel's
// band, the line between the bands, and the bright row of each tone in the
// spectrum's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "bitmapplayer/FXPlay.h"
#include "player_window/WindowHarness.h"

namespace wodex {
namespace {

using test::THostDisplay;
using test::TRGB;
using test::TWindowPlayer;
using test::WaitUntil;

constexpr int kRate = 48000;
// The first channel a loud tone, the second a quieter one of three times its
// frequency; both lie on a spectrum bin of a 240-row display (93.75 Hz apart).
constexpr double kAmplitude[2] = {0.5, 0.25};
constexpr int kFrequency[2] = {1500, 4500};

std::string TwoToneClip() {
  return test::Fixture("vis_two_tones.wav",
                       {"-f", "lavfi", "-i",
                        "aevalsrc=0.5*sin(2*PI*1500*t)|0.25*sin(2*PI*4500*t):s=48000:d=3", "-c:a", "pcm_s16le"});
}

using TPixelAt = std::function<TRGB(int X, int Y)>;

// Where the waves of the two-tone clip reach in each band of a display of
// AWidth x AHeight, and whether the line between the bands is there; empty
// when all is as it should be.
std::string CheckWaves(const TPixelAt& APixel, int AWidth, int AHeight) {
  std::ostringstream LProblems;
  const int LBand = AHeight / 2;
  const int LHalf = LBand * 9 / 20;
  for (int C = 0; C < 2; ++C) {
    const int LCentre = C * LBand + LBand / 2;
    const int LPeak = int(kAmplitude[C] * 32767) * LHalf >> 15;
    int LTop = AHeight, LBottom = -1;
    for (int Y = C * LBand; Y < (C + 1) * LBand; ++Y)
      for (int X = 0; X < AWidth; ++X)
        if (test::Near(APixel(X, Y), test::CWhite)) {
          LTop = std::min(LTop, Y);
          LBottom = std::max(LBottom, Y);
        }
    if (std::abs(LTop - (LCentre - LPeak)) > 2 || std::abs(LBottom - (LCentre + LPeak - 1)) > 2)
      LProblems << "band " << C << ": rows " << LTop << ".." << LBottom << ", expected " << LCentre - LPeak << ".."
                << LCentre + LPeak - 1 << "; ";
  }
  for (int X = 0; X < AWidth; X += 7)
    if (!test::Near(APixel(X, LBand), test::CBlue)) {
      LProblems << "no line at " << X << "," << LBand << ": " << APixel(X, LBand) << "; ";
      break;
    }
  return LProblems.str();
}

// Every drawn spectrum column of a display AHeight rows high has the first
// tone brightest in red and the second in green, each at its frequency's row
// (the middle of the brightest rows, as the loud tones saturate); empty when
// so and at least AColumns columns were drawn.
std::string CheckSpectrum(const TPixelAt& APixel, int AWidth, int AHeight, int AColumns) {
  int LNbFreq = 1;
  while (LNbFreq < AHeight) LNbFreq *= 2;
  std::ostringstream LProblems;
  int LDrawn = 0;
  for (int X = 0; X < AWidth; ++X) {
    std::vector<TRGB> LColumn;
    for (int Y = 0; Y < AHeight; ++Y) LColumn.push_back(APixel(X, Y));
    for (int C = 0; C < 2; ++C) {
      const auto LValue = [&](int Y) { return C == 0 ? LColumn[size_t(Y)].R : LColumn[size_t(Y)].G; };
      int LMax = 0;
      for (int Y = 0; Y < AHeight; ++Y) LMax = std::max(LMax, LValue(Y));
      if (LMax < 100) break;  // not drawn yet, or drawn before the tones began
      int LFirst = -1, LLast = -1;
      for (int Y = 0; Y < AHeight; ++Y)
        if (LValue(Y) == LMax) {
          if (LFirst < 0) LFirst = Y;
          LLast = Y;
        }
      const double LRow = AHeight - 1 - double(kFrequency[C]) * 2 * LNbFreq / kRate;
      if (std::abs((LFirst + LLast) / 2.0 - LRow) > 1.5)
        LProblems << "column " << X << " channel " << C << ": brightest rows " << LFirst << ".." << LLast
                  << ", expected " << LRow << "; ";
      LDrawn += C == 1;
    }
  }
  if (LDrawn < AColumns) LProblems << LDrawn << " columns drawn; ";
  return LProblems.str();
}

struct TVisCase {
  const char* Name;
  TShowMode Mode;
};

void PrintTo(const TVisCase& C, std::ostream* AOut) { *AOut << C.Name; }

const TVisCase CVisCases[] = {{"Waves", smWaves}, {"Spectrum", smRDFT}};

std::string CheckMode(TShowMode AMode, const TPixelAt& APixel, int AWidth, int AHeight) {
  return AMode == smWaves ? CheckWaves(APixel, AWidth, AHeight) : CheckSpectrum(APixel, AWidth, AHeight, 10);
}

class WindowAudioDisplay : public ::testing::TestWithParam<TVisCase> {};

TEST_P(WindowAudioDisplay, DrawsTheTones) {
  const TVisCase& C = GetParam();
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display";
  const uintptr_t W = D.Create(0, 0, 320, 240);
  TWindowPlayer T;
  T.Player.SetShowMode(C.Mode);
  // Played again and again, so that a loaded machine only takes longer.
  T.Player.SetRepeatType(rtLoop);
  ASSERT_TRUE(T.Player.Open(TwoToneClip(), W)) << T.Player.LastErrMsg();
  std::string LProblems = "nothing read";
  WaitUntil([&] {
    const test::TCapture LCapture = D.Capture(W, 320, 240);
    if (LCapture.Width == 0) return false;
    LProblems = CheckMode(C.Mode, [&](int X, int Y) { return LCapture.At(X, Y); }, 320, 240);
    return LProblems.empty();
  }, std::chrono::seconds(60));
  EXPECT_EQ(LProblems, "");
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowAudioDisplay, ::testing::ValuesIn(CVisCases),
                         [](const auto& I) { return std::string(I.param.Name); });

// A bitmap player that keeps a copy of every audio bitmap it hands over.
struct TBitmapVis {
  TBitmapVis() {
    ZEDavavi()->SetLogLevel(llWarning);
    Player.SetAudioDriver("dummy");
    Player.SetVideoDriver("dummy");
    Player.OnDisplayAudio = [this](TObject*, TBitmap* ABitmap, float AAspect, int64_t) {
      ++Displays;
      Last.Assign(*ABitmap);
      Aspect = AAspect;
    };
  }
  TRGB At(int X, int Y) const {
    const TColor L = Last.GetPixel(X, Y);
    return {GetRValue(L), GetGValue(L), GetBValue(L)};
  }

  struct TLoaded {
    TLoaded() { test::LoadMediaLibraries(); }
  } Loaded;
  int Displays = 0;  // main thread only
  TBitmap Last;
  float Aspect = 0;
  TFXPlayer Player;
};

class BitmapAudioDisplay : public ::testing::TestWithParam<TVisCase> {};

TEST_P(BitmapAudioDisplay, DrawsTheTones) {
  const TVisCase& C = GetParam();
  TBitmapVis T;
  T.Player.OnMeasureAudioScreen = [](TObject*, int32_t& AWidth, int32_t& AHeight) {
    AWidth = 320;
    AHeight = 240;
  };
  T.Player.SetShowMode(C.Mode);
  T.Player.SetRepeatType(rtLoop);
  ASSERT_TRUE(T.Player.Open(TwoToneClip())) << T.Player.LastErrMsg();
  std::string LProblems = "nothing handed over";
  int LChecked = 0;
  WaitUntil([&] {
    // Judged once a drawing, so that the main thread is free for the hand-overs.
    if (T.Displays == LChecked) return false;
    LChecked = T.Displays;
    LProblems = CheckMode(C.Mode, [&](int X, int Y) { return T.At(X, Y); }, 320, 240);
    return LProblems.empty();
  }, std::chrono::seconds(60));
  EXPECT_EQ(LProblems, "");
  EXPECT_EQ(T.Last.Width(), 320);
  EXPECT_EQ(T.Last.Height(), 240);
  EXPECT_FLOAT_EQ(T.Aspect, 320.0f / 240.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, BitmapAudioDisplay, ::testing::ValuesIn(CVisCases),
                         [](const auto& I) { return std::string(I.param.Name); });

struct TMeasureCase {
  const char* Name;
  int32_t Width, Height;  // what the host measures
  int32_t BitmapWidth, BitmapHeight;  // handed over; 0: nothing handed over
};

void PrintTo(const TMeasureCase& C, std::ostream* AOut) { *AOut << C.Name; }

class BitmapAudioScreen : public ::testing::TestWithParam<TMeasureCase> {};

TEST_P(BitmapAudioScreen, SizedByTheHost) {
  const TMeasureCase& C = GetParam();
  TBitmapVis T;
  T.Player.OnMeasureAudioScreen = [&C](TObject*, int32_t& AWidth, int32_t& AHeight) {
    AWidth = C.Width;
    AHeight = C.Height;
  };
  std::atomic<int64_t> LPosition{-1};
  T.Player.OnPosition = [&](TObject*, int64_t APTS) { LPosition = APTS; };
  ASSERT_TRUE(T.Player.Open(TwoToneClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return LPosition >= 1000000 && (C.BitmapWidth == 0 || T.Displays > 0); }));
  if (C.BitmapWidth == 0) {
    EXPECT_EQ(T.Displays, 0);
    return;
  }
  EXPECT_EQ(T.Last.Width(), C.BitmapWidth);
  EXPECT_EQ(T.Last.Height(), C.BitmapHeight);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BitmapAudioScreen,
                         ::testing::Values(TMeasureCase{"BelowFiveRowsNothing", 320, 4, 0, 0},
                                           TMeasureCase{"NegativeDefaults", -1, -5, 640, 480}),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
}  // namespace wodex
