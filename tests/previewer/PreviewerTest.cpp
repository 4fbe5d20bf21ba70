/*
 * Drives a preview window through SDL2 and inspects the real window by its id: size, title and
 * pixels read back. The fixture makes one picture, a blue band on red, and the tests send it
 * through PaintFrame from the main thread or from a worker. GEnabledSynchronize is a global switch
 * that decides whether a worker's call is handed to the main thread, so a test that clears it sets
 * it again before going on. While a worker depends on that hand-over, the main thread has to wait
 * in WaitUntil and not in a bare join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/TestSupport.h"
#include "foundation/FFUtils.h"
#include "foundation/Previewer.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {
namespace {

// Each test runs in a process of its own; windows need an X server (xvfb-run).
class Previewer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display; run under xvfb-run";
    // Set before a window exists, because SDL reads these when it starts video and creates the
    // renderer.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Software drawing without a GL-backed window surface (Xvfb has no GPU).
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    // Red goes into the brush before SetSize because nothing else paints red: the new area is
    // expected to take the brush colour.
    LPicture.Canvas().Brush().SetColor(clRed);
    LPicture.SetSize(160, 120);
    LPicture.Canvas().Brush().SetColor(clBlue);
    // The band covers rows 0 to 9. Drawn upside down it would land on rows 110 to 119, and row 2
    // would read red instead of blue.
    LPicture.Canvas().FillRect(Rect(0, 0, 160, 10));
  }
  TBitmap LPicture{0, 0, pf32bit};
};

SDL_Window* WindowOf(const TPreviewer& P) { return P.Form() ? SDL_GetWindowFromID(P.Form()->WindowID()) : nullptr; }

// Fetches one pixel as ARGB, so 0xFF0000FF splits into 0, 0, 255 and alpha is dropped. A failed
// read gives a value that matches neither clRed nor clBlue.
TColor ReadBack(SDL_Window* AWindow, int X, int Y) {
  uint32_t V = 0;
  SDL_Rect R{X, Y, 1, 1};
  if (SDL_RenderReadPixels(SDL_GetRenderer(AWindow), &R, SDL_PIXELFORMAT_ARGB8888, &V, 4) != 0) return 0xFFFFFFFF;
  return RGBColor(uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V));
}

TEST_F(Previewer, FirstPictureOpensAWindowOfItsSize) {
  TPreviewer P;
  EXPECT_EQ(P.Form(), nullptr);
  ASSERT_TRUE(P.PaintFrame(&LPicture, 1, 1500000)) << "window failed";
  SDL_Window* W = WindowOf(P);
  ASSERT_NE(W, nullptr);
  int LWidth = 0, LHeight = 0;
  SDL_GetWindowSize(W, &LWidth, &LHeight);
  EXPECT_EQ(LWidth, 160);
  EXPECT_EQ(LHeight, 120);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(W)), DurationToStr(1500000));
  uint32_t LFlags = SDL_GetWindowFlags(W);
  EXPECT_TRUE(LFlags & SDL_WINDOW_ALWAYS_ON_TOP);
  EXPECT_TRUE(LFlags & SDL_WINDOW_UTILITY);
  // The picture is drawn the right way up.
  EXPECT_EQ(ReadBack(W, 80, 2), clBlue);
  EXPECT_EQ(ReadBack(W, 80, 100), clRed);

  // A later picture of another size keeps the window's size.
  TBitmap LSmall(40, 30, pf24bit);
  ASSERT_TRUE(P.PaintFrame(&LSmall, 2, 2000000));
  SDL_GetWindowSize(W, &LWidth, &LHeight);
  EXPECT_EQ(LWidth, 160);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(W)), DurationToStr(2000000));
  // This pixel was red before, just below the band, so white shows that the untouched small bitmap
  // replaced the first picture.
  EXPECT_EQ(ReadBack(W, 10, 10), clWhite);
}

TEST_F(Previewer, PicturesFromAWorkerArePaintedInTheMainThread) {
  TPreviewer P;
  std::atomic<int> LPainted{0};
  std::atomic<bool> LDone{false};
  std::thread LWorker([&] {
    for (int I = 1; I <= 3; ++I) LPainted += P.PaintFrame(&LPicture, I, I * 40000) ? 1 : 0;
    LDone = true;
  });
  // Joining at once would block the main thread that the worker's pictures need for painting.
  EXPECT_TRUE(test::WaitUntil([&] { return LDone.load(); }));
  LWorker.join();
  EXPECT_EQ(LPainted.load(), 3);
  ASSERT_NE(WindowOf(P), nullptr);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(WindowOf(P))), DurationToStr(120000));
}

TEST_F(Previewer, ClosingTheWindowEndsPreviewing) {
  TPreviewer P;
  ASSERT_TRUE(P.PaintFrame(&LPicture, 1, 0));
  const uint32_t LID = P.Form()->WindowID();
  SDL_Event E{};
  E.type = SDL_WINDOWEVENT;
  E.window.event = SDL_WINDOWEVENT_CLOSE;
  E.window.windowID = LID;
  ASSERT_EQ(SDL_PushEvent(&E), 1);
  // The close event sits in SDL's queue until this call handles it, so the same call already
  // reports the end.
  EXPECT_FALSE(P.PaintFrame(&LPicture, 2, 40000));
  EXPECT_TRUE(P.Closed());
  // Later pictures, also from a worker, return False and open no new window.
  bool LResult = true;
  // The main thread is blocked in join here, so the refusal has to come without its help.
  std::thread([&] { LResult = P.PaintFrame(&LPicture, 3, 80000); }).join();
  EXPECT_FALSE(LResult);
  ASSERT_NE(P.Form(), nullptr);
  EXPECT_EQ(P.Form()->WindowID(), LID);
  // The title still belongs to the first picture, so neither refused picture reached the window.
  EXPECT_EQ(std::string(SDL_GetWindowTitle(WindowOf(P))), DurationToStr(0));
}

TEST_F(Previewer, WithoutHandOverAWorkerPaintsNothing) {
  TPreviewer P;
  GEnabledSynchronize = false;
  bool LResult = false;
  std::thread([&] { LResult = P.PaintFrame(&LPicture, 1, 0); }).join();
  GEnabledSynchronize = true;
  // A skipped picture still counts as success; False is kept for a closed preview, so the caller
  // carries on.
  EXPECT_TRUE(LResult);
  EXPECT_EQ(P.Form(), nullptr);
}

TEST_F(Previewer, FreedInAWorkerTheWindowGoesInTheMainThread) {
  struct Case {
    bool HandOver;
  } Cases[] = {{true}, {false}};
  // Another SDL2 client keeps SDL2 running, so that window ids stay unique.
  test::LoadMediaLibraries();
  int LClient = 0;
  ASSERT_TRUE(SDLLoader().Init(&LClient, "", "")) << SDLLoader().LastErrMsg();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.HandOver);
    auto* P = new TPreviewer();
    ASSERT_TRUE(P->PaintFrame(&LPicture, 1, 0));
    // Taken now, since the form can't be asked once P is deleted.
    const uint32_t LID = P->Form()->WindowID();
    GEnabledSynchronize = C.HandOver;
    std::atomic<bool> LDone{false};
    std::thread LWorker([&] {
      delete P;
      LDone = true;
    });
    EXPECT_TRUE(test::WaitUntil([&] { return LDone.load(); }));
    LWorker.join();
    GEnabledSynchronize = true;
    if (C.HandOver) {
      EXPECT_EQ(SDL_GetWindowFromID(LID), nullptr);
    } else {
      // Left for the main thread, which frees it on its next preview.
      EXPECT_NE(SDL_GetWindowFromID(LID), nullptr);
      TPreviewer Q;
      ASSERT_TRUE(Q.PaintFrame(&LPicture, 1, 0));
      EXPECT_EQ(SDL_GetWindowFromID(LID), nullptr);
    }
  }
  SDLLoader().Quit(&LClient);
}

}  // namespace
}  // namespace wodex
