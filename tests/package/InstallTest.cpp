#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Registered.h"
#include "common/TestSupport.h"

namespace wodex {
namespace {

using Strings = std::vector<std::string>;
constexpr std::chrono::minutes kBuildTime{5};

Strings Words(const std::string& AText) {
  std::istringstream LIn(AText);
  Strings LWords;
  for (std::string W; LIn >> W;) LWords.push_back(W);
  return LWords;
}

// What the host prints for the registry: "page class made-class" lines; the
// names of classes whose factory made an object of that class.
Strings RegisteredBy(const std::string& AOut) {
  Strings LNames;
  std::istringstream LIn(AOut);
  for (std::string LLine; std::getline(LIn, LLine);) {
    const Strings W = Words(LLine);
    if (W.size() == 3 && W[0] == "FFmpeg" && W[1] == W[2]) LNames.push_back(W[1]);
  }
  return LNames;
}

void Append(Strings& AArgv, const Strings& AMore) { AArgv.insert(AArgv.end(), AMore.begin(), AMore.end()); }

// Runs the commands, a few at a time; their results in the same order.
std::vector<test::TRunResult> RunAll(const std::vector<Strings>& ACommands) {
  std::vector<test::TRunResult> LResults(ACommands.size());
  std::atomic<size_t> LNext{0};
  std::vector<std::thread> LWorkers;
  for (unsigned I = 0; I < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); ++I)
    LWorkers.emplace_back([&] {
      for (size_t N; (N = LNext++) < ACommands.size();) LResults[N] = test::RunProgram(ACommands[N], kBuildTime);
    });
  for (std::thread& W : LWorkers) W.join();
  return LResults;
}

// The headers a host is told to include (the components, the adapters and the
// encoder's input formats, the logger, the loader, the main-thread hand-over,
// the bitmap, the registry) and those the demos include beside them.
const char* const CHostHeaders[] = {
    "decoder/FFDecode.h",        "encoder/FFEncode.h",       "encoder/FrameInput.h",     "encoder/FrameOutput.h",
    "encoder/PacketInput.h",     "encoder/WaveInput.h",      "encoder/WaveOutput.h",     "encoder/MemoryAccess.h",
    "encoder/GDICapture.h",      "player/ZIZura.h",          "bitmapplayer/FXPlay.h",    "foundation/FFLog.h",
    "foundation/FFLoad.h",       "platform/MainThread.h",    "platform/Graphics.h",      "registry/WodexReg.h",
    "foundation/LiveRegistry.h", "foundation/FFUtils.h",     "foundation/MemoryIO.h",    "platform/Exception.h",
    "runtime/FrameEffects.h",    "runtime/AVCodecStubs.h",   "runtime/AVFormatStubs.h",  "runtime/AVFilterStubs.h"};

class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    FPrefix = test::TempDir("prefix");
    const test::TRunResult LRun =
        test::RunProgram({WODEX_CMAKE_COMMAND, "--install", WODEX_BINARY_DIR, "--prefix", FPrefix}, kBuildTime);
    ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
    FClip = test::Fixture("package_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1",
                                               "-f", "lavfi", "-i", "sine=duration=1", "-pix_fmt", "yuv420p",
                                               "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
  }

  // Runs the host program; its output.
  std::string RunHost(const std::string& AHost) {
    const test::TRunResult LRun = test::RunProgram({AHost, FClip}, std::chrono::seconds(60));
    EXPECT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
    EXPECT_NE(LRun.Out.find("streams 2, video 1, audio 1, first picture 160x120\n"), std::string::npos) << LRun.Out;
    return LRun.Out;
  }

  std::string FPrefix;
  std::string FClip;
};

TEST_F(InstalledPackage, HoldsLibrariesHeadersAndPackageFiles) {
  const std::string LLib = FPrefix + "/lib";
  for (const char* LFile :
       {"/lib/libwodex_rt.so.6", "/lib/libwodex_vcl.so.6", "/lib/libwodex_full.so", "/lib/cmake/Wodex/WodexConfig.cmake",
        "/lib/cmake/Wodex/WodexConfigVersion.cmake", "/lib/pkgconfig/wodex_full.pc", "/lib/pkgconfig/wodex_rt.pc",
        "/lib/pkgconfig/wodex_vcl.pc", "/include/wodex/encoder/FFEncode.h", "/include/wodex/platform/Graphics.h",
        "/include/wodex/registry/WodexReg.h"})
    EXPECT_TRUE(std::filesystem::exists(FPrefix + LFile)) << LFile;
  const test::TRunResult LRun = test::RunProgram({"readelf", "-d", LLib + "/libwodex_vcl.so.6"});
  EXPECT_NE(LRun.Out.find("Library soname: [libwodex_vcl.so.6]"), std::string::npos) << LRun.Out;
  EXPECT_NE(LRun.Out.find("Shared library: [libwodex_rt.so.6]"), std::string::npos) << LRun.Out;
}

// The installed headers are those a host reaches, and each compiles on its
// own against the installed tree: none includes a header left out.
TEST_F(InstalledPackage, HoldsTheHeadersAHostReachesEachStandingAlone) {
  const std::string LInclude = FPrefix + "/include/wodex";
  std::set<std::string> LInstalled;
  for (const auto& LEntry : std::filesystem::recursive_directory_iterator(LInclude))
    if (LEntry.is_regular_file()) LInstalled.insert(LEntry.path().lexically_relative(LInclude).string());

  const std::string LDir = test::TempDir("headers");
  std::string LAll;
  for (const char* LHeader : CHostHeaders) LAll += std::string("#include \"") + LHeader + "\"\n";
  test::WriteFile(LDir + "/all.cpp", LAll);
  const test::TRunResult LDeps =
      test::RunProgram({WODEX_CXX_COMPILER, "-std=c++20", "-M", "-I" + LInclude, LDir + "/all.cpp"}, kBuildTime);
  ASSERT_EQ(LDeps.ExitCode, 0) << LDeps.Err;
  std::set<std::string> LReached;
  for (const std::string& LWord : Words(LDeps.Out))
    if (LWord.rfind(LInclude + "/", 0) == 0) LReached.insert(LWord.substr(LInclude.size() + 1));
  EXPECT_EQ(LInstalled, LReached);

  std::vector<Strings> LCompiles;
  for (const std::string& LHeader : LInstalled) {
    const std::string LSource = LDir + "/" + std::to_string(LCompiles.size()) + ".cpp";
    test::WriteFile(LSource, "#include \"" + LHeader + "\"\n");
    LCompiles.push_back({WODEX_CXX_COMPILER, "-std=c++20", "-fsyntax-only", "-I" + LInclude, LSource});
  }
  const std::vector<test::TRunResult> LRuns = RunAll(LCompiles);
  size_t N = 0;
  for (const std::string& LHeader : LInstalled) {
    EXPECT_EQ(LRuns[N].ExitCode, 0) << LHeader << "\n" << LRuns[N].Err;
    ++N;
  }
}

// A host project that finds the package with CMake and links wodex_vcl.
TEST_F(InstalledPackage, CMakeHostBuildsAndRuns) {
  const std::string LBuild = test::TempDir("host");
  Strings LConfigure = {WODEX_CMAKE_COMMAND, "-S", WODEX_HOST_SOURCE_DIR, "-B", LBuild, "-G", "Ninja",
                        "-DCMAKE_MAKE_PROGRAM=" WODEX_MAKE_PROGRAM, "-DCMAKE_CXX_COMPILER=" WODEX_CXX_COMPILER,
                        "-DCMAKE_PREFIX_PATH=" + FPrefix, "-DWODEX_HOST_LIBRARY=wodex_vcl",
                        "-DCMAKE_CXX_FLAGS=" WODEX_HOST_FLAGS};
  test::TRunResult LRun = test::RunProgram(LConfigure, kBuildTime);
  ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
  LRun = test::RunProgram({WODEX_CMAKE_COMMAND, "--build", LBuild}, kBuildTime);
  ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
  EXPECT_EQ(RegisteredBy(RunHost(LBuild + "/wodex_host")), test::RegisteredVcl());
}

// A host compiled by hand with the flags pkg-config gives for wodex_full.
TEST_F(InstalledPackage, PkgConfigHostBuildsAndRuns) {
  const test::TRunResult LFlags = test::RunProgram(
      {"env", "PKG_CONFIG_PATH=" + FPrefix + "/lib/pkgconfig", "pkg-config", "--cflags", "--libs", "wodex_full"});
  ASSERT_EQ(LFlags.ExitCode, 0) << LFlags.Err;
  EXPECT_NE(LFlags.Out.find("-lwodex_full"), std::string::npos) << LFlags.Out;
  const std::string LHost = test::TempDir("host") + "/wodex_host";
  Strings LCompile = {WODEX_CXX_COMPILER, "-std=c++20", std::string(WODEX_HOST_SOURCE_DIR) + "/main.cpp", "-o", LHost};
  Append(LCompile, Words(WODEX_HOST_FLAGS));
  Append(LCompile, Words(LFlags.Out));
  LCompile.push_back("-Wl,-rpath," + FPrefix + "/lib");
  const test::TRunResult LRun = test::RunProgram(LCompile, kBuildTime);
  ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
  EXPECT_EQ(RegisteredBy(RunHost(LHost)), test::RegisteredFull());
}

// A host file that includes one component's header compiles against the
// installed headers without the Quick Sync (libmfx), SoundTouch and X11
// headers, and without SDL2's unless the component is a player, which takes
// SDL's event, audio, video and render headers but not SDL.h. Each header a
// host must not need is shadowed by one that stops the compiler.
TEST_F(InstalledPackage, ComponentHeadersIncludeOnlyWhatTheirDeclarationsUse) {
  const std::string LShadow = test::TempDir("shadow");
  for (const char* LHeader : {"mfx/mfxvideo.h", "SoundTouchDLL.h", "SDL2/SDL.h", "SDL2/SDL_syswm.h", "X11/Xlib.h"}) {
    std::filesystem::create_directories(std::filesystem::path(LShadow + "/" + LHeader).parent_path());
    test::WriteFile(LShadow + "/" + LHeader, std::string("#error ") + LHeader + " is not for this host\n");
  }
  struct THost {
    const char* Header;
    bool Player;
  };
  const THost CHosts[] = {{"decoder/FFDecode.h", false},       {"encoder/FFEncode.h", false},
                          {"encoder/FrameInput.h", false},     {"encoder/FrameOutput.h", false},
                          {"encoder/MemoryAccess.h", false},   {"encoder/PacketInput.h", false},
                          {"encoder/WaveInput.h", false},      {"encoder/WaveOutput.h", false},
                          {"foundation/FFLoad.h", false},      {"foundation/FFLog.h", false},
                          {"registry/WodexReg.h", false},      {"player/ZIZura.h", true},
                          {"bitmapplayer/FXPlay.h", true}};
  const std::string LSource = test::TempDir("host") + "/host.cpp";
  for (const THost& H : CHosts) {
    SCOPED_TRACE(H.Header);
    test::WriteFile(LSource, std::string("#include \"") + H.Header + "\"\nint main() {}\n");
    const test::TRunResult LRun = test::RunProgram(
        {WODEX_CXX_COMPILER, "-std=c++20", "-M", "-I" + LShadow, "-I" + FPrefix + "/include/wodex", LSource});
    ASSERT_EQ(LRun.ExitCode, 0) << LRun.Err;
    EXPECT_EQ(LRun.Out.find("/mfx/"), std::string::npos);
    EXPECT_EQ(LRun.Out.find("SDL2/") != std::string::npos, H.Player) << LRun.Out;
  }
}

}  // namespace
}  // namespace wodex
