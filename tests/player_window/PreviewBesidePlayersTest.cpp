// The encoder's preview window beside window players in one process: one SDL
// initialisation, its windows made, drawn and closed while the players draw.
#include <gtest/gtest.h>

#include "foundation/Previewer.h"
#include "player_window/WindowHarness.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {
namespace {

using test::TPreviewTask;
using test::TWindowPlayer;
using test::WaitUntil;

// A player in its own window and a task with its preview both run to their
// end: the preview's window, made and drawn in the main thread while the
// player draws and its event thread pumps, waits for no lock held by them.
TEST(WindowBesideAPreview, BothRunToTheirEnd) {
  TWindowPlayer T;
  T.Player.SetRepeatType(rtStop);
  const std::string LClip = test::ColourClip(320, 240);
  TPreviewTask LTask(LClip);
  ASSERT_TRUE(LTask.Error.empty()) << LTask.Error;
  ASSERT_TRUE(T.Player.Open(LClip, 0)) << T.Player.LastErrMsg();
  ASSERT_TRUE(LTask.Start());
  EXPECT_TRUE(WaitUntil([&] { return LTask.Done && T.StateCount(psStop) > 0; }, std::chrono::seconds(60)))
      << "task done " << LTask.Done << ", frames " << LTask.Frames << ", player stopped " << T.StateCount(psStop);
  EXPECT_FALSE(LTask.Failed);
  EXPECT_EQ(T.OpenFailed, 0);
}

// The close box of a preview window ends the preview also when the players'
// event thread, which pumps SDL's events while a player has a window, takes
// the request from SDL's queue.
TEST(WindowBesideAPreview, ClosingThePreviewEndsItWhileAPlayerPumps) {
  TWindowPlayer T;
  test::UseRenderDriver();
  ASSERT_TRUE(T.Player.Open(test::ColourClip(320, 240), 0)) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() > 0; }, std::chrono::seconds(20)));
  TBitmap LPicture(160, 120, pf32bit);
  TPreviewer LPreview;
  ASSERT_TRUE(LPreview.PaintFrame(&LPicture, 1, 0));
  ASSERT_NE(LPreview.Form(), nullptr);
  const uint32_t LID = LPreview.Form()->WindowID();
  const auto LCloseQueued = [LID] {
    TSDLGuard LSDL;
    SDL_Event LEvents[64];
    const int N = SDL_PeepEvents(LEvents, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int I = 0; I < N; ++I)
      if (LEvents[I].window.windowID == LID && LEvents[I].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return false;
  };
  {
    TSDLGuard LSDL;
    SDL_Event E{};
    E.type = SDL_WINDOWEVENT;
    E.window.event = SDL_WINDOWEVENT_CLOSE;
    E.window.windowID = LID;
    ASSERT_EQ(SDL_PushEvent(&E), 1) << SDL_GetError();
  }
  // The event thread takes it from the queue, and hands it over as it goes
  // through what it took.
  ASSERT_TRUE(WaitUntil([&] { return !LCloseQueued(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(WaitUntil([&] { return !LPreview.PaintFrame(&LPicture, 2, 40000); }, std::chrono::seconds(10)));
  EXPECT_TRUE(LPreview.Closed());
  // The playback goes on.
  const int64_t LFrom = T.Player.CurrentPTS();
  EXPECT_TRUE(WaitUntil([&] { return T.Player.CurrentPTS() > LFrom || T.StateCount(psEnd) > 0; }));
  EXPECT_EQ(T.StateCount(psStop), 0);
}

}  // namespace
}  // namespace wodex
