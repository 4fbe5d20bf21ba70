#include <gtest/gtest.h>

#include <cstdlib>
#include <glob.h>

#include "common/TestSupport.h"
#include "runtime/FFDXUtils.h"
#include "runtime/SDL2Stubs.h"

namespace wodex {
namespace {

bool MachineHasVideoNodes() {
  glob_t G{};
  bool LAny = glob("/dev/video*", 0, nullptr, &G) == 0 && G.gl_pathc > 0;
  globfree(&G);
  return LAny;
}

// Each test runs in a process of its own, so the audio driver can be chosen
// before SDL2 starts.
TEST(CaptureDevices, DiskDriverGivesOneAudioDevice) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", (test::TempDir("devices") + "/in.raw").c_str(), 1);
  test::LoadMediaLibraries();
  std::vector<std::string> L = {"keep"};
  ASSERT_TRUE(EnumDirectShowInputDevices(L, dtAudio, true));
  ASSERT_GE(L.size(), 2u);
  EXPECT_EQ(L[0], "keep");
  EXPECT_EQ(L[1].rfind("audio=", 0), 0u) << L[1];
  std::vector<std::string> N;
  ASSERT_TRUE(EnumDirectShowInputDevices(N, dtAudio, false));
  EXPECT_EQ("audio=" + N[0], L[1]);
  // Both kinds: video first, audio after it.
  std::vector<std::string> B;
  EXPECT_TRUE(EnumDirectShowInputDevices(B));
  EXPECT_EQ(B.back(), L.back());
  for (size_t I = 0; I + 1 < B.size(); ++I) {
    if (B[I].rfind("audio=", 0) == 0) {
      EXPECT_EQ(B[I + 1].rfind("audio=", 0), 0u);
    }
  }
  // The listing leaves SDL2's audio as it found it.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// Without a sound system SDL2 starts no audio driver (its dummy and disk
// drivers run only on request), as with a driver name that does not exist.
TEST(CaptureDevices, NoDevicesGiveFalseAndAnUnchangedList) {
  setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  test::LoadMediaLibraries();
  std::vector<std::string> L = {"keep"};
  EXPECT_FALSE(EnumDirectShowInputDevices(L, dtAudio, true));
  if (!MachineHasVideoNodes()) {
    EXPECT_FALSE(EnumDirectShowInputDevices(L, dtVideo, true));
    EXPECT_FALSE(EnumDirectShowInputDevices(L));
  }
  EXPECT_EQ(L, std::vector<std::string>{"keep"});
}

TEST(CaptureDevices, VideoDevicesAreDevicePaths) {
  if (!MachineHasVideoNodes()) GTEST_SKIP() << "no /dev/video* here";
  std::vector<std::string> L;
  if (EnumDirectShowInputDevices(L, dtVideo, true)) {
    for (const std::string& S : L) EXPECT_EQ(S.rfind("video=/dev/video", 0), 0u) << S;
  }
}

}  // namespace
}  // namespace wodex
