// The window player drawing into host X11 windows made here and into a window
// of its own, read back from the X server: colours at their times, resizes,
// the aspect rules, the window's life across opens, two players at once,
// mapping rectangles, the picture on show, the video hook and the end of a
// process while a player draws.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/MainThread.h"
#include "bitmapplayer/FXPlay.h"
#include "common/PlayerFixtures.h"
#include "player/FFPlayState.h"
#include "player_window/WindowHarness.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {
namespace {

using test::CBlack;
using test::CBlue;
using test::CGreen;
using test::CRed;
using test::CWhite;
using test::ColourClip;
using test::THostDisplay;
using test::TRGB;
using test::TWindowPlayer;
using test::WaitUntil;

// Plays APlayer on until its position reaches ATime and pauses it there. A
// player whose picture on show is not of that second (it ran on before the
// pause held, or its pictures lag behind the audio) is sought to the second's
// first picture, a key picture. The waits follow the player, with limits
// generous enough for a loaded machine.
void PauseWithin(TCustomPlayer& APlayer, int64_t ATime) {
  APlayer.Resume();
  ASSERT_TRUE(WaitUntil([&] { return APlayer.CurrentPTS() >= ATime; }, std::chrono::seconds(30)))
      << "position " << APlayer.CurrentPTS();
  APlayer.Pause();
  // The picture on show, once a refresh under way when the pause came has
  // ended: on a loaded machine it may lag behind the audio's position.
  int64_t LPTS = -1;
  APlayer.CurrentFrame(LPTS);
  const int64_t LSecond = ATime / 1000000;
  if (LPTS / 1000000 != LSecond) APlayer.Seek(LSecond * 1000000, TSeekFlags(), true);
}

// The picture of the paused position reaches the window.
void ExpectColour(THostDisplay& D, uintptr_t AWindow, const TRGB& AColour, TCustomPlayer& APlayer) {
  EXPECT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(AWindow, 160, 120), AColour); }))
      << "at " << APlayer.CurrentPTS() << " the window shows " << D.Pixel(AWindow, 160, 120) << ", not " << AColour;
}

// The pixels of C that differ from AInside inside ARect or from black outside
// it, the first five of them described in AWhat.
int WrongPixels(const test::TCapture& C, const SDL_Rect& ARect, const TRGB& AInside, std::string* AWhat = nullptr) {
  int LWrong = 0;
  for (int Y = 0; Y < C.Height; ++Y)
    for (int X = 0; X < C.Width; ++X) {
      const bool LIn = X >= ARect.x && X < ARect.x + ARect.w && Y >= ARect.y && Y < ARect.y + ARect.h;
      if (test::Near(C.At(X, Y), LIn ? AInside : CBlack) || ++LWrong > 5 || !AWhat) continue;
      std::ostringstream LOut;
      LOut << "pixel " << X << "," << Y << " is " << C.At(X, Y) << (LIn ? " inside " : " outside ") << ARect.x
           << "," << ARect.y << " " << ARect.w << "x" << ARect.h << "\n";
      *AWhat += LOut.str();
    }
  return LWrong;
}

// Every pixel inside ARect has AInside, every other one is black.
void ExpectPicture(const test::TCapture& C, const SDL_Rect& ARect, const TRGB& AInside) {
  ASSERT_GT(C.Width, 0);
  std::string LWhat;
  EXPECT_EQ(WrongPixels(C, ARect, AInside, &LWhat), 0) << LWhat;
}

SDL_Rect DisplayRect(int AWidth, int AHeight, int APicWidth, int APicHeight, float AAspect) {
  SDL_Rect R{};
  calculate_display_rect(&R, 0, 0, AWidth, AHeight, APicWidth, APicHeight, AVRational{1, 1}, AAspect);
  return R;
}

uint32_t WindowID(TCustomPlayer& APlayer) {
  TSDLGuard LSDL;
  SDL_Window* W = APlayer.ScreenWindow();
  return W ? SDL_GetWindowID(W) : 0;
}

TEST(WindowPlayer, ColoursAtTheirTimesAndAfterAHostResize) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(0, 0, 320, 240);
  TWindowPlayer T;
  // Opened paused until the first picture is up, so that the making of the
  // window does not count against the clip's first second.
  ASSERT_TRUE(T.Player.Open(ColourClip(320, 240), W, true)) << T.Player.LastErrMsg();
  ExpectColour(D, W, CRed, T.Player);
  ASSERT_NO_FATAL_FAILURE(PauseWithin(T.Player, 1250000));
  ExpectColour(D, W, CGreen, T.Player);

  // Wider: the picture keeps its aspect, centred between black bars.
  D.Resize(W, 480, 240);
  T.Player.NotifyHostResized(480, 240);
  ASSERT_NO_FATAL_FAILURE(PauseWithin(T.Player, 2250000));
  const SDL_Rect LRect = DisplayRect(480, 240, 320, 240, 0);
  EXPECT_EQ(LRect.x, 80);
  if (!WaitUntil([&] { return WrongPixels(D.Capture(W, 480, 240), LRect, CBlue) == 0; }))
    ExpectPicture(D.Capture(W, 480, 240), LRect, CBlue);
  T.Player.Resume();
  EXPECT_TRUE(T.WaitForState(psEnd));
  EXPECT_EQ(T.OpenFailed, 0);
}

TEST(WindowPlayer, TwoPlayersInTwoHostWindows) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t WA = D.Create(0, 300, 320, 240);
  const uintptr_t WB = D.Create(400, 300, 320, 240);
  TWindowPlayer A, B;
  ASSERT_TRUE(A.Player.Open(ColourClip(320, 240), WA, true)) << A.Player.LastErrMsg();
  ASSERT_TRUE(B.Player.Open(ColourClip(320, 240, {"0x0000FF", "0xFF0000", "0x00FF00"}), WB, true))
      << B.Player.LastErrMsg();
  const TRGB LColoursA[] = {CRed, CGreen, CBlue}, LColoursB[] = {CBlue, CRed, CGreen};
  ExpectColour(D, WA, LColoursA[0], A.Player);
  ExpectColour(D, WB, LColoursB[0], B.Player);
  // Both play on together to the middle of each later second.
  for (int S = 1; S < 3; ++S) {
    A.Player.Resume();
    ASSERT_NO_FATAL_FAILURE(PauseWithin(B.Player, S * 1000000 + 250000));
    ASSERT_NO_FATAL_FAILURE(PauseWithin(A.Player, S * 1000000 + 250000));
    ExpectColour(D, WA, LColoursA[S], A.Player);
    ExpectColour(D, WB, LColoursB[S], B.Player);
  }
  A.Player.Resume();
  B.Player.Resume();
  EXPECT_TRUE(A.WaitForState(psEnd));
  EXPECT_TRUE(B.WaitForState(psEnd));
}

struct TAspectCase {
  const char* Name;
  float AspectRatio;
  float Applied;  // what the display rectangle is computed with
};

void PrintTo(const TAspectCase& C, std::ostream* AOut) { *AOut << C.Name; }

class WindowPlayerAspect : public ::testing::TestWithParam<TAspectCase> {};

// A 2:3 picture in a 4:3 window.
TEST_P(WindowPlayerAspect, PictureFillsItsRectangle) {
  const TAspectCase& C = GetParam();
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(0, 600, 320, 240);
  TWindowPlayer T;
  T.Player.SetAspectRatio(C.AspectRatio);
  ASSERT_TRUE(T.Player.Open(ColourClip(160, 240, {"0xFF0000"}), W, true)) << T.Player.LastErrMsg();
  const SDL_Rect LRect = DisplayRect(320, 240, 160, 240, C.Applied);
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(W, LRect.x + LRect.w / 2, LRect.y + LRect.h / 2), CRed); }));
  ExpectPicture(D.Capture(W, 320, 240), LRect, CRed);
}

INSTANTIATE_TEST_SUITE_P(Rules, WindowPlayerAspect,
                         ::testing::Values(TAspectCase{"OwnAspect", 0.0f, 0.0f},
                                           TAspectCase{"Fixed235BarsAboveAndBelow", 2.35f, 2.35f},
                                           TAspectCase{"NegativeFillsTheArea", -1.0f, 320.0f / 240.0f}),
                         [](const auto& I) { return std::string(I.param.Name); });

// The window is kept for the next open unless the render driver is
// "software", whose window goes with the open.
struct TKeepCase {
  const char* Name;
  const char* RenderDriver;
  bool Kept;
};

void PrintTo(const TKeepCase& C, std::ostream* AOut) { *AOut << C.Name; }

class WindowPlayerKeep : public ::testing::TestWithParam<TKeepCase> {};

TEST_P(WindowPlayerKeep, WindowAcrossTwoOpens) {
  const TKeepCase& C = GetParam();
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(340, 600, 320, 240);
  TWindowPlayer T(C.RenderDriver);
  const std::string LClip = ColourClip(320, 240, {"0xFF0000"});
  ASSERT_TRUE(T.Player.Open(LClip, W, true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(W, 160, 120), CRed); }));
  const uint32_t LFirst = WindowID(T.Player);
  ASSERT_NE(LFirst, 0u);
  {
    TSDLGuard LSDL;
    SDL_RendererInfo LInfo{};
    ASSERT_EQ(SDL_GetRendererInfo(SDL_GetRenderer(T.Player.ScreenWindow()), &LInfo), 0);
    EXPECT_EQ(std::string(LInfo.name) != "software", C.Kept) << LInfo.name;
  }
  T.Player.Stop(true);
  EXPECT_EQ(T.Player.ScreenWindow() != nullptr, C.Kept);

  ASSERT_TRUE(T.Player.Open(LClip, W, true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return WindowID(T.Player) != 0 && test::Near(D.Pixel(W, 160, 120), CRed); }));
  EXPECT_EQ(WindowID(T.Player) == LFirst, C.Kept);
}

INSTANTIATE_TEST_SUITE_P(RenderDrivers, WindowPlayerKeep,
                         ::testing::Values(TKeepCase{"Accelerated", "", true},
                                           TKeepCase{"Software", "software", false}),
                         [](const auto& I) { return std::string(I.param.Name); });

struct TTitleCase {
  const char* Name;
  const char* WindowTitle;
};

void PrintTo(const TTitleCase& C, std::ostream* AOut) { *AOut << C.Name; }

class WindowPlayerTitle : public ::testing::TestWithParam<TTitleCase> {};

TEST_P(WindowPlayerTitle, OwnWindow) {
  const TTitleCase& C = GetParam();
  TWindowPlayer T;
  T.Player.SetName("Player1");
  T.Player.SetVideoDriver("x11");
  T.Player.SetWindowTitle(C.WindowTitle);
  const std::string LClip = ColourClip(320, 240, {"0xFF0000"});
  ASSERT_TRUE(T.Player.Open(LClip, 0, true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return WindowID(T.Player) != 0; }));
  EXPECT_NE(T.Player.ScreenHandle(), 0u);  // the X11 window SDL made
  TSDLGuard LSDL;
  const std::string LExpected = *C.WindowTitle ? C.WindowTitle : LClip + " @ TZIZuraer.Player1";
  EXPECT_EQ(SDL_GetWindowTitle(T.Player.ScreenWindow()), LExpected);
}

INSTANTIATE_TEST_SUITE_P(Titles, WindowPlayerTitle,
                         ::testing::Values(TTitleCase{"FromFileClassAndName", ""},
                                           TTitleCase{"Given", "My pictures"}),
                         [](const auto& I) { return std::string(I.param.Name); });

// Closing the player's own window ends its playback; with a renderer that
// keeps windows the window stays.
TEST(WindowPlayer, ClosingTheOwnWindowEndsPlayback) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  TWindowPlayer T("");
  T.Player.SetVideoDriver("x11");
  const std::string LClip = ColourClip(320, 240);
  ASSERT_TRUE(T.Player.Open(LClip, 0)) << T.Player.LastErrMsg();
  // A player without a window of its own, which a quit would end too.
  std::atomic<int> LOtherStops{0}, LOtherEnds{0};
  TFXPlayer LOther;
  LOther.SetAudioDriver("dummy");
  LOther.OnState = [&](TObject*, TPlayState S) {
    LOtherStops += S == psStop;
    LOtherEnds += S == psEnd;
  };
  ASSERT_TRUE(LOther.Open(LClip)) << LOther.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Player.ScreenHandle() != 0; }));

  XEvent E{};
  E.xclient.type = ClientMessage;
  E.xclient.window = Window(T.Player.ScreenHandle());
  E.xclient.message_type = XInternAtom(D.Handle(), "WM_PROTOCOLS", False);
  E.xclient.format = 32;
  E.xclient.data.l[0] = long(XInternAtom(D.Handle(), "WM_DELETE_WINDOW", False));
  E.xclient.data.l[1] = CurrentTime;
  XSendEvent(D.Handle(), E.xclient.window, False, NoEventMask, &E);
  XSync(D.Handle(), False);

  ASSERT_TRUE(T.WaitForState(psStop));
  EXPECT_EQ(T.StateCount(psEnd), 0);
  EXPECT_NE(T.Player.ScreenWindow(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return LOtherEnds > 0; }));
  EXPECT_EQ(LOtherStops, 0);
}

TEST(WindowPlayer, DisplayToActualRect) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(680, 600, 320, 240);
  TWindowPlayer T;
  EXPECT_EQ(T.Player.DisplayToActualRect(Rect(0, 0, 320, 240)), TRect{});
  // A 2:3 picture of 160x240 shown at 80..240 of a 320x240 window.
  ASSERT_TRUE(T.Player.Open(ColourClip(160, 240, {"0xFF0000"}), W, true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(W, 160, 120), CRed); }));
  struct TCase {
    TRect Display, Picture;
  };
  const TCase LCases[] = {
      {Rect(0, 0, 320, 240), Rect(0, 0, 160, 240)},      // the whole window: the whole picture
      {Rect(320, 240, 0, 0), Rect(0, 0, 160, 240)},      // given right to left
      {Rect(120, 60, 200, 180), Rect(40, 60, 120, 180)},  // inside
      {Rect(0, 10, 40, 50), Rect(0, 10, 0, 50)},          // left of the picture: its left edge
      {Rect(300, 10, 310, 20), Rect(160, 10, 160, 20)},   // right of it: its right edge
  };
  for (const TCase& C : LCases)
    EXPECT_EQ(T.Player.DisplayToActualRect(C.Display), C.Picture)
        << C.Display.Left << "," << C.Display.Top << "," << C.Display.Right << "," << C.Display.Bottom;
}

TEST(WindowPlayer, CurrentFrameIsThePictureOnShow) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(0, 0, 320, 240);
  TWindowPlayer T;
  int64_t LPTS = 0;
  TBitmap* B = T.Player.CurrentFrame(LPTS);
  EXPECT_EQ(LPTS, -1);
  EXPECT_EQ(B->Width(), 0);
  ASSERT_TRUE(T.Player.Open(ColourClip(320, 240), W)) << T.Player.LastErrMsg();
  ASSERT_NO_FATAL_FAILURE(PauseWithin(T.Player, 1300000));
  ExpectColour(D, W, CGreen, T.Player);
  B = T.Player.CurrentFrame(LPTS);
  EXPECT_GE(LPTS, 1000000);
  EXPECT_LT(LPTS, 2000000);
  ASSERT_EQ(B->Width(), 320);
  ASSERT_EQ(B->Height(), 240);
  const TColor LColor = B->GetPixel(160, 120);
  EXPECT_TRUE(test::Near({GetRValue(LColor), GetGValue(LColor), GetBValue(LColor)}, CGreen));
}

// The frame number the window shows: bit b lights column b across the middle.
int WindowFrameCode(THostDisplay& D, uintptr_t AWindow) {
  int LCode = 0;
  for (int B = 0; B < 16; ++B)
    if (D.Pixel(AWindow, B * 20 + 10, 120).G > 128) LCode |= 1 << B;
  return LCode;
}

// A seek that brings no picture (a transport stream sought near its end to
// any packet: no key frame follows) drops the pictures queued before it and
// draws nothing; the picture on show stays the one the window shows, also
// after the decoding thread refills the slot it was drawn from.
TEST(WindowPlayer, CurrentFrameStaysWhenASeekBringsNoPicture) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(0, 0, 320, 240);
  TWindowPlayer T;
  ASSERT_TRUE(T.Player.Open(test::CodedTransportClip(2), W, true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] {
    const auto S = T.Player.VideoState();
    return S && S->pictq.rindex_shown;
  }));
  // A step shows picture 1, which a black window cannot be taken for.
  T.Player.StepToNextFrame();
  ASSERT_TRUE(WaitUntil([&] { return T.Player.Paused() && WindowFrameCode(D, W) == 1; }));
  ASSERT_TRUE(WaitUntil([&] {
    const auto S = T.Player.VideoState();
    return S && S->pictq.size == S->pictq.max_size;
  }));
  T.Player.Seek(int64_t(1900000), TSeekFlags{sfAny}, false);
  ASSERT_TRUE(WaitUntil([&] {
    const auto S = T.Player.VideoState();
    return S && !S->seek_req && S->viddec.finished == S->videoq.serial && frame_queue_nb_remaining(&S->pictq) == 0;
  }));
  int64_t LPTS = 0;
  TBitmap* B = T.Player.CurrentFrame(LPTS);
  ASSERT_EQ(B->Width(), 320);
  int LCode = 0;
  for (int Bit = 0; Bit < 16; ++Bit)
    if (GetGValue(B->GetPixel(Bit * 20 + 10, 120)) > 128) LCode |= 1 << Bit;
  EXPECT_EQ(LCode, 1);
  EXPECT_EQ(WindowFrameCode(D, W), 1);
  EXPECT_EQ((LPTS + 20000) / 40000, 1) << LPTS;
}

// Paused, the position is the picture on show, also after seeks made while
// paused, forwards and back (the audio clock stands where the sound stopped).
TEST(WindowPlayer, PausedPositionIsThePictureOnShow) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(0, 0, 320, 240);
  TWindowPlayer T;
  ASSERT_TRUE(T.Player.Open(test::CodedClip(6), W, true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] {
    const auto S = T.Player.VideoState();
    return S && S->pictq.rindex_shown;
  }));
  struct TCase {
    int64_t Target;
    int Landing;  // the key picture at or before the target
  };
  for (const TCase& C : {TCase{4200000, 100}, TCase{1960000, 25}}) {
    T.Player.Seek(C.Target, TSeekFlags(), true);
    ASSERT_TRUE(WaitUntil([&] { return WindowFrameCode(D, W) == C.Landing; }))
        << "the window shows " << WindowFrameCode(D, W) << " after the seek to " << C.Target;
    EXPECT_TRUE(T.Player.Paused());
    int64_t LOnShow = 0;
    T.Player.CurrentFrame(LOnShow);
    EXPECT_EQ((LOnShow + 20000) / 40000, C.Landing) << LOnShow;
    EXPECT_TRUE(WaitUntil([&] { return std::llabs(T.Player.CurrentPTS() - LOnShow) <= 1000; }))
        << "position " << T.Player.CurrentPTS() << " with the picture of " << LOnShow << " on show";
  }
}

enum class THookThrow { No, StdException, Other };

struct THookCase {
  const char* Name;
  THookThrow Throw;
  bool Update;
  bool Drawn;           // the hook's drawing reaches the window
  const char* Logged;  // the log line a throwing hook leaves
};

void PrintTo(const THookCase& C, std::ostream* AOut) { *AOut << C.Name; }

class WindowPlayerHook : public ::testing::TestWithParam<THookCase> {};

TEST_P(WindowPlayerHook, DrawsIntoThePicture) {
  const THookCase& C = GetParam();
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(0, 0, 320, 240);
  TWindowPlayer T;
  std::atomic<bool> LLogged{false};
  ZEDavavi()->SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
    if (C.Logged && AMsg.find(C.Logged) != std::string::npos) LLogged = true;
  });
  T.Player.SetVideoHook(true);
  T.Player.OnVideoHook = [&](TObject*, TBitmap* ABitmap, int64_t, bool& AUpdate) {
    ABitmap->Canvas().Brush().SetStyle(bsSolid);
    ABitmap->Canvas().Brush().SetColor(clWhite);
    ABitmap->Canvas().FillRect(Rect(0, 0, 64, 64));
    if (C.Throw == THookThrow::StdException) throw Exception("hook failed");
    if (C.Throw == THookThrow::Other) throw 42;
    AUpdate = C.Update;
  };
  ASSERT_TRUE(T.Player.Open(ColourClip(320, 240, {"0xFF0000"}), W)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(W, 200, 200), CRed); }));
  EXPECT_TRUE(test::Near(D.Pixel(W, 32, 32), C.Drawn ? CWhite : CRed)) << D.Pixel(W, 32, 32);
  // The line is delivered by the logger's own thread.
  if (C.Logged) {
    EXPECT_TRUE(WaitUntil([&] { return LLogged.load(); }));
  }
  T.Player.Stop(true);
  EXPECT_EQ(LLogged.load(), C.Logged != nullptr);
  ZEDavavi()->SetOnLog(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowPlayerHook,
                         ::testing::Values(THookCase{"Updates", THookThrow::No, true, true, nullptr},
                                           THookCase{"LeavesAlone", THookThrow::No, false, false, nullptr},
                                           THookCase{"ThrowsAndIsLogged", THookThrow::StdException, true, false,
                                                     "Error occurs OnVideoHook: hook failed"},
                                           THookCase{"ThrowsNonStdAndIsLogged", THookThrow::Other, true, false,
                                                     "Error occurs OnVideoHook: unknown exception"}),
                         [](const auto& I) { return std::string(I.param.Name); });

// A picture one pixel wide keeps its width (it is not rounded down to none).
TEST(WindowPlayer, OnePixelWideVideoPlays) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(0, 0, 320, 240);
  TWindowPlayer T;
  const std::string LClip = test::Fixture(
      "window_1x64.mkv", {"-f", "lavfi", "-i", "color=c=0xFF0000:s=2x64:r=25:d=1,format=rgb24,crop=1:64:0:0,format=yuv420p",
                          "-c:v", "ffv1"});
  ASSERT_TRUE(T.Player.Open(LClip, W)) << T.Player.LastErrMsg();
  const SDL_Rect LRect = DisplayRect(320, 240, 1, 64, 0);
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(W, LRect.x, 120), CRed); }));
  EXPECT_EQ(T.Player.FrameWidth(), 1);
  EXPECT_TRUE(T.WaitForState(psEnd));
  EXPECT_EQ(T.OpenFailed, 0);
  EXPECT_EQ(T.Player.LastErrMsg(), "");
}

// Moving the display between two host windows and a window of the player's
// own again and again while pictures need new textures: every change is made
// by the thread that draws (an OpenGL renderer's context is current there
// only), every allocation completes and playback reaches its end.
TEST(WindowPlayer, AllocationsCompleteWhileTheHostWindowChanges) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t WA = D.Create(0, 0, 320, 240);
  const uintptr_t WB = D.Create(340, 0, 320, 240);
  TWindowPlayer T;
  ASSERT_TRUE(T.Player.Open(ColourClip(320, 240), WA)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(WA, 160, 120), CRed); }));
  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  int LChanges = 0;
  const uintptr_t LTargets[3] = {WB, 0, WA};
  while (std::chrono::steady_clock::now() < LEnd) {
    T.Player.SetScreenHandle(LTargets[LChanges % 3]);
    ++LChanges;
    CheckSynchronize();
  }
  T.Player.SetScreenHandle(WB);
  ASSERT_TRUE(T.WaitForState(psEnd, 1, std::chrono::seconds(15)));
  EXPECT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(WB, 160, 120), CBlue); }));
  EXPECT_GT(T.Player.CurrentPTS(), 2000000);
}

// A host-window change while paused: the paused picture is drawn again in the
// new window, not only once playback goes on.
TEST(WindowPlayer, PausedPictureFollowsTheHostWindow) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t WA = D.Create(0, 300, 320, 240);
  const uintptr_t WB = D.Create(340, 300, 320, 240);
  TWindowPlayer T;
  ASSERT_TRUE(T.Player.Open(ColourClip(320, 240), WA, true)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(WA, 160, 120), CRed); }));
  T.Player.SetScreenHandle(WB);
  EXPECT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(WB, 160, 120), CRed); })) << D.Pixel(WB, 160, 120);
  EXPECT_TRUE(T.Player.Paused());
}

// A host may destroy the window it moved the display away from as soon as
// SetScreenHandle returns, also while another thread of the host holds the
// player's data lock: the player draws into it no more, and no X error names
// it.
TEST(WindowPlayer, OldHostWindowMayGoOnceTheChangeReturns) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  test::TXErrors LErrors;
  const uintptr_t WA = D.Create(0, 560, 320, 240);
  const uintptr_t WB = D.Create(340, 560, 320, 240);
  TWindowPlayer T;
  ASSERT_TRUE(T.Player.Open(ColourClip(320, 240), WA)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return test::Near(D.Pixel(WA, 160, 120), CRed); }));
  std::atomic<bool> LHeld{false}, LRelease{false};
  std::thread LHolder([&] {
    T.Player.LockData(INFINITE);
    LHeld = true;
    WaitUntil([&] { return LRelease.load(); }, std::chrono::seconds(60));
    T.Player.UnlockData();
  });
  ASSERT_TRUE(WaitUntil([&] { return LHeld.load(); }));
  const auto LStart = std::chrono::steady_clock::now();
  T.Player.SetScreenHandle(WB);
  const auto LTook = std::chrono::steady_clock::now() - LStart;
  EXPECT_EQ(T.Player.ScreenHandle(), WB);
  D.Destroy(WA);
  LRelease = true;
  LHolder.join();
  EXPECT_LT(LTook, std::chrono::seconds(2));
  // Playback goes on in the new window; an X error about the old one would
  // have come back with the pictures drawn meanwhile.
  const int64_t LFrom = T.Player.CurrentPTS();
  EXPECT_TRUE(WaitUntil([&] { return !test::Near(D.Pixel(WB, 160, 120), CBlack); })) << D.Pixel(WB, 160, 120);
  EXPECT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() > LFrom + 300000 || T.StateCount(psEnd) > 0; }));
  EXPECT_TRUE(LErrors.About(WA).empty()) << LErrors.About(WA).size() << " X errors name the old window, the first "
                                         << int(LErrors.About(WA).front().error_code);
}

// NotifyHostClosing returns once the host has had psStop, so a host that
// frees the player right after still gets it. The position handler keeps the
// event thread busy until the playback has stopped and the close returned (or
// half a second passed), so that psStop comes late.
class WindowHostClosing : public ::testing::TestWithParam<bool> {};

TEST_P(WindowHostClosing, DeliversTheStopBeforeItReturns) {
  THostDisplay D;
  ASSERT_TRUE(D.Open()) << "no X display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset");
  const uintptr_t W = D.Create(680, 0, 320, 240);
  auto T = std::make_unique<TWindowPlayer>();
  TCustomPlayer& P = T->Player;
  P.SetTriggerEventInMainThread(GetParam());
  std::atomic<bool> LArmed{false}, LHolding{false}, LReturned{false};
  P.OnPosition = [&](TObject*, int64_t) {
    if (IsMainThread() || !LArmed.exchange(false)) return;
    LHolding = true;
    WaitUntil([&] { return P.PlayState() == psStop; }, std::chrono::seconds(20));
    WaitUntil([&] { return LReturned.load(); }, std::chrono::milliseconds(500));
  };
  ASSERT_TRUE(P.Open(ColourClip(320, 240), W)) << P.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return P.CurrentPTS() > 200000; }));
  if (!GetParam()) {
    LArmed = true;
    ASSERT_TRUE(WaitUntil([&] { return LHolding.load(); }));
  }
  P.NotifyHostClosing();
  const int LStops = T->StateCount(psStop);
  LReturned = true;
  T.reset();
  EXPECT_EQ(LStops, 1);
}

INSTANTIATE_TEST_SUITE_P(Events, WindowHostClosing, ::testing::Values(false, true),
                         [](const auto& I) { return std::string(I.param ? "InMainThread" : "InTheirThreads"); });

// How a host ends its process while a window player it never freed plays, or
// a task's preview window draws.
enum class TExitWay {
  Exit,              // std::exit from the main thread
  ExitHoldingSDL,    // std::exit from a thread holding the shared SDL lock, as
                     // one ended by Xlib's error handler in a drawing does
  ExitFromHandler,   // std::exit from OnPosition in the event thread
  ExitFromThread,    // std::exit from a thread of the host's own
  Return,            // the test returns, and the test program's main with it
  XlibErrorHandler,  // Xlib's default handler exits after an X error on the
                     // host's own connection
};

// What draws while the process ends.
enum class TDrawing {
  Player,            // a window player
  PlayerAndPreview,  // a window player and a task's preview window
  Preview,           // a task's preview window alone
};

struct TExitCase {
  const char* Name;
  TExitWay Way;
  bool HostWindow;  // else the player's own window
  int HostStatus;   // the exit status the host asks for
  TDrawing Drawing = TDrawing::Player;
};

void PrintTo(const TExitCase& C, std::ostream* AOut) { *AOut << C.Name; }

class WindowProcessExit : public ::testing::TestWithParam<TExitCase> {};

// The child's part: plays and ends the process the case's way. The display,
// the player and the task are never freed (kept where the leak checker sees
// them).
void PlayAndEndTheProcess(const TExitCase& C) {
  static THostDisplay* const D = new THostDisplay();
  ASSERT_TRUE(D->Open());
  const uintptr_t W = C.HostWindow ? D->Create(0, 0, 320, 240) : 0;
  test::UseRenderDriver();
  if (C.Drawing != TDrawing::Player) {
    // Drawing until the process ends.
    static test::TPreviewTask* const P = new test::TPreviewTask(ColourClip(320, 240), "-re -stream_loop -1");
    ASSERT_TRUE(P->Start()) << P->Error;
    // A few pictures have been shown.
    ASSERT_TRUE(WaitUntil([&] { return P->Frames > 5; }, std::chrono::seconds(20)));
  }
  if (C.Drawing != TDrawing::Preview) {
    static TWindowPlayer* const T = new TWindowPlayer();
    if (C.Way == TExitWay::ExitFromHandler) {
      T->Player.SetTriggerEventInMainThread(false);
      T->Player.OnPosition = [](TObject*, int64_t APosition) {
        if (APosition > 300000) std::exit(3);
      };
    }
    ASSERT_TRUE(T->Player.Open(ColourClip(320, 240), W)) << T->Player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return T->Player.CurrentPTS() > 200000; }));
  }
  switch (C.Way) {
    case TExitWay::Exit:
      std::exit(3);
    case TExitWay::ExitHoldingSDL:
      std::thread([] {
        TSDLGuard LSDL;
        // The SDL event thread and the refresh thread come to wait for the
        // lock meanwhile; nothing shows that they do.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::exit(3);
      }).join();
      break;
    case TExitWay::ExitFromHandler:
    case TExitWay::ExitFromThread:
      if (C.Way == TExitWay::ExitFromThread) std::thread([] { std::exit(3); }).detach();
      // The process ends meanwhile; until then the main thread paints the
      // preview's pictures.
      WaitUntil([] { return false; }, std::chrono::seconds(20));
      break;
    case TExitWay::Return:
      break;
    case TExitWay::XlibErrorHandler:
      XMapWindow(D->Handle(), Window(0x7fffffff));
      XSync(D->Handle(), False);
      break;
  }
}

// The process ends with the status the host asked for, within a limit, on
// either renderer: nothing draws into the libraries' teardown.
TEST_P(WindowProcessExit, EndsWithTheHostsStatus) {
  const TExitCase& C = GetParam();
  if (const char* LChild = getenv("WODEX_TEST_EXIT_CHILD")) {
    if (std::string(LChild) == C.Name) PlayAndEndTheProcess(C);
    return;
  }
  ColourClip(320, 240);
  setenv("WODEX_TEST_EXIT_CHILD", C.Name, 1);
  const test::TRunResult LRun = test::RunProgram(
      {"/proc/self/exe", std::string("--gtest_filter=Ways/WindowProcessExit.EndsWithTheHostsStatus/") + C.Name},
      std::chrono::seconds(60));
  unsetenv("WODEX_TEST_EXIT_CHILD");
  EXPECT_FALSE(LRun.TimedOut);
  EXPECT_EQ(LRun.ExitCode, C.HostStatus) << LRun.Out << LRun.Err;
  // A sanitizer's report would not show in a status of 1.
  EXPECT_EQ(LRun.Err.find("Sanitizer"), std::string::npos) << LRun.Err;
  EXPECT_EQ(LRun.Err.find("runtime error"), std::string::npos) << LRun.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowProcessExit,
    ::testing::Values(TExitCase{"ExitIntoAHostWindow", TExitWay::Exit, true, 3},
                      TExitCase{"ExitIntoItsOwnWindow", TExitWay::Exit, false, 3},
                      TExitCase{"ExitHoldingTheSDLLock", TExitWay::ExitHoldingSDL, false, 3},
                      TExitCase{"ExitFromAHandler", TExitWay::ExitFromHandler, true, 3},
                      TExitCase{"ReturnFromMain", TExitWay::Return, true, 0},
                      TExitCase{"XlibErrorHandlerExits", TExitWay::XlibErrorHandler, true, 1},
                      TExitCase{"ExitFromAHandlerWhileAPreviewDraws", TExitWay::ExitFromHandler, true, 3,
                                TDrawing::PlayerAndPreview},
                      TExitCase{"ExitFromAHostThreadWhileAPreviewDraws", TExitWay::ExitFromThread, false, 3,
                                TDrawing::Preview},
                      TExitCase{"ReturnFromMainWhileAPreviewDraws", TExitWay::Return, false, 0,
                                TDrawing::PlayerAndPreview}),
    [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
}  // namespace wodex
