/*
 * Tests the process-wide loader that initialises SDL2 on behalf of several clients, each known by
 * a pointer. Init checks the requested driver names, passes them to SDL2 through environment
 * variables and records the client; Quit removes it, and the last one to leave shuts SDL2 down.
 * The fixture binds the SDL2 functions before each test and makes the loader quit for its clients
 * afterwards. The loader, the environment and the function pointers outlive a single test. The
 * dummy drivers need neither display nor sound card.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "runtime/MyUtils.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {
namespace {

// Binds SDL2 for each test and leaves it bound and not initialised.
class SDLLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    uint32_t LError = 0;
    FHandle = MyLoadLibrary("", "libSDL2-2.0.so.0", LError);
    ASSERT_NE(FHandle, nullptr) << LError;
    SDL2FixupStubs("libSDL2-2.0.so.0", FHandle);
    // SDL_WasInit(0) returns the mask of initialised subsystems, so 0 means that nothing is
    // running.
    ASSERT_EQ(SDL_WasInit(0), 0u);
  }
  void TearDown() override {
    // The unbinding test leaves the pointers null, and the SDL_WasInit check below calls through
    // one of them.
    if (!SDL_Init) SDL2FixupStubs("libSDL2-2.0.so.0", FHandle);
    SDLLoader().QuitAll();
    EXPECT_EQ(SDL_WasInit(0), 0u);
  }
  // The marker keeps a missing variable apart from one that is set to empty text.
  static std::string Env(const char* AName) {
    const char* LValue = std::getenv(AName);
    return LValue ? LValue : "<unset>";
  }
  TLibHandle FHandle = nullptr;
  // Only the addresses matter, as the identities of two clients; the values are not read.
  int FClientA = 0, FClientB = 0;
};

TEST_F(SDLLoaderTest, TwoClientsShareOneInitialisation) {
  TSDLLoader& L = SDLLoader();
  EXPECT_EQ(L.SDLVersion().major, 2);
  ASSERT_TRUE(L.Init(&FClientA, "dummy", "dummy")) << L.LastErrMsg();
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(L.CurrentAudioDriver(), "dummy");
  EXPECT_EQ(L.CurrentVideoDriver(), "dummy");
  // The second client is only counted; its drivers are not looked at.
  EXPECT_TRUE(L.Init(&FClientB, "no-such-driver", "no-such-driver"));
  // The first Quit only drops its own client. SDL2 has to keep running until the second one
  // leaves.
  L.Quit(&FClientA);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_TRUE(L.WasInit(&FClientB));
  L.Quit(&FClientB);
  EXPECT_EQ(SDL_WasInit(0), 0u);
  EXPECT_FALSE(L.WasInit(&FClientB));
  EXPECT_EQ(L.CurrentVideoDriver(), "");
}

// The process's signals stay the host's: with SDL initialised, Ctrl-C and a
// termination request still end the process (SDL would turn them into quit
// events, which stop the players and leave the host running).
TEST_F(SDLLoaderTest, SignalHandlersStayTheHosts) {
  // SDL installs its own handlers only where it finds the default one, so the defaults must be in
  // place for a takeover to show.
  for (const int LSignal : {SIGINT, SIGTERM}) {
    struct sigaction LDefault {};
    LDefault.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(LSignal, &LDefault, nullptr), 0);
  }
  TSDLLoader& L = SDLLoader();
  ASSERT_TRUE(L.Init(&FClientA, "dummy", "dummy")) << L.LastErrMsg();
  for (const int LSignal : {SIGINT, SIGTERM}) {
    struct sigaction LNow {};
    // A null new action makes sigaction report the current handler without changing it.
    ASSERT_EQ(sigaction(LSignal, nullptr, &LNow), 0);
    EXPECT_EQ(LNow.sa_handler, SIG_DFL) << "signal " << LSignal;
  }
  L.Quit(&FClientA);
}

TEST_F(SDLLoaderTest, RefusedDriverLeavesTheEnvironmentAsItWas) {
  // The second row has two bad names and expects the audio message, so audio is checked first. In
  // the third row audio is acceptable, yet its variable must still hold the old value after video
  // is refused.
  const struct {
    const char* Audio;
    const char* Video;
    const char* Message;
  } kCases[] = {
      {"no-such-audio", "dummy", "Audio driver \"no-such-audio\" not available"},
      {"no-such-audio", "no-such-video", "Audio driver \"no-such-audio\" not available"},
      {"dummy", "no-such-video", "Video driver \"no-such-video\" not available"},
  };
  for (const auto& C : kCases) {
    // One variable starts set and the other unset, so both forms of "as it was" are covered: the
    // old value and no variable at all.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_VIDEODRIVER");
    EXPECT_FALSE(SDLLoader().Init(&FClientA, C.Audio, C.Video));
    EXPECT_EQ(SDLLoader().LastErrMsg(), C.Message);
    EXPECT_EQ(Env("SDL_AUDIODRIVER"), "disk");
    EXPECT_EQ(Env("SDL_VIDEODRIVER"), "<unset>");
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_FALSE(SDLLoader().WasInit(&FClientA));
  }
}

TEST_F(SDLLoaderTest, DriverNamesIgnoreLetterCase) {
  ASSERT_TRUE(SDLLoader().Init(&FClientA, "DUMMY", "Dummy")) << SDLLoader().LastErrMsg();
  // SDL2 gets its own spelling: its dummy video driver compares case-sensitively.
  EXPECT_EQ(Env("SDL_VIDEODRIVER"), "dummy");
  EXPECT_EQ(SDLLoader().CurrentVideoDriver(), "dummy");
  EXPECT_EQ(SDLLoader().CurrentAudioDriver(), "dummy");
}

TEST_F(SDLLoaderTest, EmptyDriverNameRemovesTheVariable) {
  // A leftover value like this would make SDL2 fail on the unknown driver. An empty name leaves
  // the choice to SDL2, so the variable has to go.
  setenv("SDL_AUDIODRIVER", "no-such-audio", 1);
  const bool LOk = SDLLoader().Init(&FClientA, "", "dummy");
  EXPECT_EQ(Env("SDL_AUDIODRIVER"), "<unset>");
  // Without a sound system SDL2 may find no audio driver of its own choice.
  if (!LOk) {
    // A failure is accepted here only if it was reported by SDL2's own initialisation, not by the
    // check of the names.
    EXPECT_EQ(SDLLoader().LastErrMsg().rfind("Could not initialize SDL2: ", 0), 0u);
  }
}

TEST_F(SDLLoaderTest, FailedInitialisationLeavesSDLQuit) {
  // Wayland is compiled in but no compositor runs here.
  bool LHasWayland = false;
  for (const std::string& D : SDLLoader().VideoDrivers()) LHasWayland |= D == "wayland";
  if (!LHasWayland) GTEST_SKIP() << "SDL2 built without wayland";
  // Without these two settings the driver cannot find a compositor. Its name is still in the list,
  // so it passes the name check and fails later, inside SDL2.
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_FALSE(SDLLoader().Init(&FClientA, "dummy", "wayland"));
  EXPECT_EQ(SDLLoader().LastErrMsg().rfind("Could not initialize SDL2: ", 0), 0u) << SDLLoader().LastErrMsg();
  EXPECT_EQ(SDL_WasInit(0), 0u);
  EXPECT_FALSE(SDLLoader().WasInit(&FClientA));
  // The same client can start over, which shows that the failed attempt left no record behind.
  EXPECT_TRUE(SDLLoader().Init(&FClientA, "dummy", "dummy")) << SDLLoader().LastErrMsg();
}

TEST_F(SDLLoaderTest, UnbindingQuitsSDLAndClearsTheLists) {
  ASSERT_TRUE(SDLLoader().Init(&FClientA, "dummy", "dummy"));
  ASSERT_FALSE(SDLLoader().AudioDrivers().empty());
  // Keeps a copy of the pointer, because unbinding sets the global one to null. The library stays
  // mapped, so the copy can still be called to ask whether SDL2 was shut down.
  auto LWasInit = SDL_WasInit;
  SDL2UnfixStubs();
  EXPECT_EQ(LWasInit(0), 0u);
  const SDL_version LVersion = SDLLoader().SDLVersion();
  // The three parts are unsigned, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(LVersion.major + LVersion.minor + LVersion.patch, 0);
  EXPECT_TRUE(SDLLoader().AudioDrivers().empty());
  EXPECT_TRUE(SDLLoader().VideoDrivers().empty());
  EXPECT_FALSE(SDLLoader().Init(&FClientA, "dummy", "dummy"));
  EXPECT_EQ(SDLLoader().LastErrMsg(), "SDL2 not loaded.");
}

}  // namespace
}  // namespace wodex
