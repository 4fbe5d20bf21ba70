// The host examples of README.md, taken from the README itself so that they
// cannot go stale: built as a host builds them, against an installed copy and
// with the sources embedded by add_subdirectory, then run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "XKeyboard.h"
#include "common/TestSupport.h"

namespace wodex {
namespace {

using namespace std::chrono_literals;
using test::TChildProcess;
using test::TXKeyboard;
using Strings = std::vector<std::string>;

constexpr std::chrono::minutes kBuildTime{10};
constexpr std::chrono::seconds kRunTime{60};

// The files of the README's code blocks whose first line names one
// ("// grab.cpp: ..." or "# CMakeLists.txt: ..."), by name.
std::map<std::string, std::string> ReadmeFiles() {
  std::map<std::string, std::string> LFiles;
  std::istringstream LIn(test::ReadFile(WODEX_README));
  std::string LLine, LName, LText;
  bool LInBlock = false;
  while (std::getline(LIn, LLine)) {
    if (!LInBlock && LLine.rfind("```", 0) == 0 && LLine.size() > 3) {
      LInBlock = true;
      LName.clear();
      LText.clear();
    } else if (LInBlock && LLine == "```") {
      LInBlock = false;
      if (!LName.empty()) LFiles[LName] = LText;
    } else if (LInBlock) {
      if (LText.empty()) {
        for (const char* LPrefix : {"// ", "# "}) {
          const size_t LColon = LLine.find(':');
          if (LLine.rfind(LPrefix, 0) == 0 && LColon != std::string::npos)
            LName = LLine.substr(std::strlen(LPrefix), LColon - std::strlen(LPrefix));
        }
      }
      LText += LLine + "\n";
    }
  }
  return LFiles;
}

// Writes the files into AFolder, leaving those whose text is the same.
void WriteFiles(const std::map<std::string, std::string>& AFiles, const std::string& AFolder) {
  std::filesystem::create_directories(AFolder);
  for (const auto& [LName, LText] : AFiles)
    if (test::ReadFile(AFolder + "/" + LName) != LText) test::WriteFile(AFolder + "/" + LName, LText);
}

bool StartsWith(const std::string& AText, const std::string& APrefix) { return AText.rfind(APrefix, 0) == 0; }

class ReadmeExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles = ReadmeFiles();
    for (const char* LName : {"CMakeLists.txt", "transcode.cpp", "frames.cpp", "grab.cpp", "memread.cpp", "play.cpp",
                              "bitmaps.cpp", "playlist.cpp"})
      ASSERT_EQ(FFiles.count(LName), 1u) << "README.md has no code block that starts with the name " << LName;
    // Ten pictures a second with a key frame every second, and sound.
    FClip = test::Fixture("readme_examples.mp4",
                          {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=7", "-f", "lavfi", "-i",
                           "sine=duration=7", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-g", "10", "-c:a", "aac",
                           "-shortest"});
  }

  // Configures and builds the examples in ABuild with the extra CMake
  // arguments; ABuildEnv adds to the environment of the build.
  void Build(const std::string& ASource, const std::string& ABuild, const Strings& AArguments,
             const Strings& ABuildEnv = {}) {
    Strings LConfigure = {WODEX_CMAKE_COMMAND, "-S", ASource, "-B", ABuild, "-G", "Ninja",
                          "-DCMAKE_MAKE_PROGRAM=" WODEX_MAKE_PROGRAM, "-DCMAKE_CXX_COMPILER=" WODEX_CXX_COMPILER};
    LConfigure.insert(LConfigure.end(), AArguments.begin(), AArguments.end());
    test::TRunResult LRun = test::RunProgram(LConfigure, kBuildTime);
    ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
    Strings LBuild = {"env"};
    LBuild.insert(LBuild.end(), ABuildEnv.begin(), ABuildEnv.end());
    LBuild.insert(LBuild.end(), {WODEX_CMAKE_COMMAND, "--build", ABuild});
    LRun = test::RunProgram(LBuild, kBuildTime);
    ASSERT_EQ(LRun.ExitCode, 0) << LRun.Out << LRun.Err;
  }

  // Runs each example as its README text says.
  void RunExamples(const std::string& ABin) {
    SCOPED_TRACE(ABin);
    {
      SCOPED_TRACE("transcode to the end");
      TranscodeToTheEnd(ABin + "/transcode");
    }
    {
      SCOPED_TRACE("transcode stopped by Ctrl-C");
      TranscodeUntilInterrupted(ABin + "/transcode");
    }
    {
      SCOPED_TRACE("frames");
      Frames(ABin + "/frames");
    }
    {
      SCOPED_TRACE("grab");
      Grab(ABin + "/grab");
    }
    {
      SCOPED_TRACE("memread");
      MemRead(ABin + "/memread");
    }
    {
      SCOPED_TRACE("play");
      Play(ABin + "/play");
    }
    {
      SCOPED_TRACE("bitmaps");
      Bitmaps(ABin + "/bitmaps");
    }
    {
      SCOPED_TRACE("playlist");
      Playlist(ABin + "/playlist");
    }
  }

  void TranscodeToTheEnd(const std::string& AProgram) {
    const std::string LOut = test::TempDir("transcoded") + "/out.mp4";
    TChildProcess LRun({AProgram, FClip, LOut});
    ASSERT_TRUE(LRun.Started()) << LRun.StartError();
    ASSERT_EQ(LRun.Wait(kRunTime), 0) << LRun.Out() << LRun.Err();
    EXPECT_EQ(LRun.Out(), "done\n");
    EXPECT_NE(LRun.Err().find("frame "), std::string::npos) << LRun.Err();  // the progress line
    EXPECT_EQ(test::ProbeCsv(LOut, {"-select_streams", "v", "-count_frames", "-show_entries", "stream=nb_read_frames"}),
              "70\n");
  }

  // An endless generated input, read at its own rate, stopped by SIGINT once
  // the progress shows: the output is complete up to there.
  void TranscodeUntilInterrupted(const std::string& AProgram) {
    const std::string LOut = test::TempDir("interrupted") + "/out.mkv";
    TChildProcess LRun({AProgram, "testsrc2=size=160x120:rate=25", LOut, "-c:v mpeg4", "-f lavfi -re"});
    ASSERT_TRUE(LRun.Started()) << LRun.StartError();
    ASSERT_TRUE(LRun.WaitForLine(TChildProcess::sErr, [](const std::string& L) { return L.find(" frame ") != std::string::npos; },
                                 kRunTime))
        << LRun.Out() << LRun.Err();
    LRun.Signal(SIGINT);
    ASSERT_EQ(LRun.Wait(kRunTime), 0) << LRun.Out() << LRun.Err();
    EXPECT_EQ(LRun.Out(), "stopped\n");
    EXPECT_EQ(test::ProbeCsv(LOut, {"-show_entries", "stream=codec_name"}), "mpeg4\n");
    const std::string LDuration = test::ProbeCsv(LOut, {"-show_entries", "format=duration"});
    EXPECT_GT(std::atof(LDuration.c_str()), 0.0) << LDuration;
  }

  // The drawn pictures, all of them, as H.264 of the size and rate asked for.
  void Frames(const std::string& AProgram) {
    const std::string LOut = test::TempDir("frames") + "/drawn.mp4";
    TChildProcess LRun({AProgram, LOut, "30"});
    ASSERT_TRUE(LRun.Started()) << LRun.StartError();
    ASSERT_EQ(LRun.Wait(kRunTime), 0) << LRun.Out() << LRun.Err();
    EXPECT_EQ(LRun.Out(), "30 pictures\n");
    EXPECT_EQ(test::ProbeCsv(LOut, {"-select_streams", "v", "-count_frames", "-show_entries",
                                    "stream=codec_name,width,height,r_frame_rate,nb_read_frames"}),
              "h264,320,240,25/1,30\n");
  }

  // Every picture of the clip read from memory; a clip cut short fails with
  // FFmpeg's reason.
  void MemRead(const std::string& AProgram) {
    {
      TChildProcess LRun({AProgram, FClip});
      ASSERT_TRUE(LRun.Started()) << LRun.StartError();
      ASSERT_EQ(LRun.Wait(kRunTime), 0) << LRun.Out() << LRun.Err();
      EXPECT_EQ(LRun.Out(), "70 pictures\n");
    }
    const std::string LCut = test::TempDir("memread") + "/cut.mp4";
    test::WriteFile(LCut, test::ReadFile(FClip).substr(0, 3000));
    TChildProcess LRun({AProgram, LCut});
    ASSERT_TRUE(LRun.Started()) << LRun.StartError();
    EXPECT_EQ(LRun.Wait(kRunTime), 1) << LRun.Out() << LRun.Err();
    EXPECT_NE(LRun.Err().find("Invalid data found when processing input"), std::string::npos) << LRun.Err();
  }

  // Pictures inside a group of pictures and on a key frame, with the one
  // before each: their times as ffprobe reads them.
  void Grab(const std::string& AProgram) {
    std::vector<double> LTimes;  // from the stream's start, as the decoder counts
    std::istringstream LIn(test::ProbeCsv(FClip, {"-select_streams", "v", "-show_entries", "frame=pts_time"}));
    for (std::string L; std::getline(LIn, L);) LTimes.push_back(std::atof(L.c_str()));
    ASSERT_EQ(LTimes.size(), 70u);
    for (const int LNumber : {17, 20}) {
      SCOPED_TRACE(LNumber);
      const std::string LDir = test::TempDir("grab");
      TChildProcess LRun({AProgram, FClip, std::to_string(LNumber)}, LDir);
      ASSERT_TRUE(LRun.Started()) << LRun.StartError();
      ASSERT_EQ(LRun.Wait(kRunTime), 0) << LRun.Out() << LRun.Err();
      for (const int N : {LNumber, LNumber - 1}) {
        char LExpected[96];
        std::snprintf(LExpected, sizeof LExpected, "picture %d at %.3f s", N, LTimes[size_t(N)] - LTimes[0]);
        EXPECT_NE(LRun.Out().find(LExpected), std::string::npos) << LExpected << " in\n" << LRun.Out();
        const std::string LFile = LDir + "/grab-" + std::to_string(N) + ".bmp";
        EXPECT_EQ(test::ProbeCsv(LFile, {"-show_entries", "stream=width,height"}), "160,120\n") << LFile;
      }
    }
  }

  // Played in its window under the test's X display: paused, sought 5 s
  // forward while paused, resumed, played to its end.
  void Play(const std::string& AProgram) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    TXKeyboard LKeyboard;
    ASSERT_TRUE(LKeyboard.Open());
    // The window is named after the file: a name of this test's own.
    const std::string LDir = test::TempDir("play");
    const std::string LClip = LDir + "/clip.mp4";
    std::filesystem::create_symlink(FClip, LClip);
    // No accelerated renderer is at hand here (the window player does not fall
    // back on its own); the software renderer draws straight into the window,
    // without an OpenGL driver that would be unloaded under the leak checker.
    TChildProcess LRun({AProgram, LClip}, LDir, {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"});
    ASSERT_TRUE(LRun.Started()) << LRun.StartError();
    const auto LFailed = [&] { return LRun.Out() + LRun.Err(); };
    ASSERT_TRUE(LRun.WaitForLine(TChildProcess::sOut, "play", kRunTime)) << LFailed();
    // The window is mapped before the file opens.
    const uintptr_t LWindow = LKeyboard.FindWindow(LClip);
    ASSERT_NE(LWindow, 0u);
    LKeyboard.Press(LWindow, "space");
    ASSERT_TRUE(LRun.WaitForLine(TChildProcess::sOut, "pause", kRunTime)) << LFailed();
    LKeyboard.Press(LWindow, "Right");
    // While paused, the seek is reported at the sought position. A pause that
    // comes before the first picture (a loaded machine) may still be followed
    // by the first picture's position, so earlier positions are passed over.
    const auto LSought = [](const std::string& L) { return StartsWith(L, "at ") && std::atof(L.c_str() + 3) >= 4.5; };
    ASSERT_TRUE(LRun.WaitForLine(TChildProcess::sOut, LSought, kRunTime)) << LFailed();
    LKeyboard.Press(LWindow, "space");
    ASSERT_TRUE(LRun.WaitForLine(TChildProcess::sOut, "resume", kRunTime)) << LFailed();
    ASSERT_TRUE(LRun.WaitForLine(TChildProcess::sOut, "end", kRunTime)) << LFailed();
    ASSERT_TRUE(LRun.WaitForLine(TChildProcess::sOut, "stop", kRunTime)) << LFailed();
    EXPECT_EQ(LRun.Wait(kRunTime), 0) << LFailed();
  }

  // Played headless, with neither an X display nor a runtime folder: as many
  // pictures as ffprobe reads from the clip, the last at its time, the states
  // up to the stop, and nothing on standard error. The last picture's PPM has
  // the colours that FFmpeg decodes, the right way up: the bars at the bottom
  // (red on the left, blue further right) and the dark box at the top left.
  void Bitmaps(const std::string& AProgram) {
    std::vector<double> LTimes;
    std::istringstream LIn(test::ProbeCsv(FClip, {"-select_streams", "v", "-show_entries", "frame=pts_time"}));
    for (std::string L; std::getline(LIn, L);) LTimes.push_back(std::atof(L.c_str()));
    ASSERT_EQ(LTimes.size(), 70u);
    const double LStart = std::atof(test::ProbeCsv(FClip, {"-show_entries", "format=start_time"}).c_str());
    const std::string LDir = test::TempDir("bitmaps");
    TChildProcess LRun({AProgram, FClip, LDir + "/last.ppm"}, std::string(), {"DISPLAY=", "XDG_RUNTIME_DIR="});
    ASSERT_TRUE(LRun.Started()) << LRun.StartError();
    ASSERT_EQ(LRun.Wait(kRunTime), 0) << LRun.Out() << LRun.Err();
    char LSummary[128];
    std::snprintf(LSummary, sizeof LSummary, "%zu pictures of 160x120, aspect ratio 1.33, the last at %.3f s\n",
                  LTimes.size(), LTimes.back() - LStart);
    EXPECT_EQ(LRun.Out(), std::string("play\nend\nstop\n") + LSummary);
    EXPECT_EQ(LRun.Err(), "");

    const std::string LHeader = "P6\n160 120\n255\n";
    const std::string LPPM = test::ReadFile(LDir + "/last.ppm");
    ASSERT_EQ(LPPM.size(), LHeader.size() + 160 * 120 * 3);
    ASSERT_EQ(LPPM.substr(0, LHeader.size()), LHeader);
    const test::TRunResult LDecoded = test::RunProgram({"ffmpeg", "-v", "error", "-i", FClip, "-vf", "select=eq(n\\,69)",
                                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(LDecoded.ExitCode, 0) << LDecoded.Err;
    ASSERT_EQ(LDecoded.Out.size(), 160u * 120 * 3);
    const auto LPixel = [](const std::string& ARGB, size_t AOffset, int X, int Y) {
      const size_t I = AOffset + (size_t(Y) * 160 + size_t(X)) * 3;
      return std::vector<int>{uint8_t(ARGB[I]), uint8_t(ARGB[I + 1]), uint8_t(ARGB[I + 2])};
    };
    for (const auto& [X, Y] : {std::pair{5, 115}, std::pair{90, 115}, std::pair{5, 4}}) {
      const std::vector<int> LSaved = LPixel(LPPM, LHeader.size(), X, Y), LExpected = LPixel(LDecoded.Out, 0, X, Y);
      for (size_t C = 0; C < 3; ++C)
        EXPECT_NEAR(LSaved[C], LExpected[C], 8) << "channel " << C << " of pixel " << X << "," << Y;
    }
  }

  // The files in turn: the clips play to their end, the missing and the
  // damaged file are passed over with the player's reason, and the list ends
  // with status 0.
  void Playlist(const std::string& AProgram) {
    const std::string LDir = test::TempDir("playlist");
    const std::string LMissing = LDir + "/missing.mp4";
    const std::string LDamaged = LDir + "/damaged.mp4";
    test::WriteFile(LDamaged, test::ReadFile(FClip).substr(0, 3000));
    const std::string LTone = test::Fixture("readme_playlist.wav", {"-f", "lavfi", "-i", "sine=duration=0.5"});
    const std::string LClip =
        test::Fixture("readme_playlist.mkv", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=1", "-f",
                                              "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
    const auto LOpened = [](const std::string& AFile, const char* ASize) {
      char LLine[64];
      std::snprintf(LLine, sizeof LLine, ": %.3f s, %s\n",
                    std::atof(test::ProbeCsv(AFile, {"-show_entries", "format=duration"}).c_str()), ASize);
      return AFile + LLine + AFile + ": played\n";
    };
    TChildProcess LRun({AProgram, LClip, LMissing, LDamaged, LTone}, std::string(), {"DISPLAY=", "XDG_RUNTIME_DIR="});
    ASSERT_TRUE(LRun.Started()) << LRun.StartError();
    ASSERT_EQ(LRun.Wait(kRunTime), 0) << LRun.Out() << LRun.Err();
    EXPECT_EQ(LRun.Out(), LOpened(LClip, "96x64") + LMissing + ": cannot open: " + LMissing +
                              ": No such file or directory\n" + LDamaged + ": cannot open: " + LDamaged +
                              ": Invalid data found when processing input: moov atom not found\n" + LOpened(LTone, "-1x-1") +
                              "2 of 4 files played\n");
  }

  std::map<std::string, std::string> FFiles;
  std::string FClip;
};

TEST_F(ReadmeExamples, BuildAgainstTheInstalledCopyAndRun) {
  const std::string LPrefix = test::TempDir("prefix");
  const test::TRunResult LInstall =
      test::RunProgram({WODEX_CMAKE_COMMAND, "--install", WODEX_BINARY_DIR, "--prefix", LPrefix}, kBuildTime);
  ASSERT_EQ(LInstall.ExitCode, 0) << LInstall.Out << LInstall.Err;
  const std::string LSource = test::TempDir("source");
  WriteFiles(FFiles, LSource);
  const std::string LBuild = test::TempDir("build");
  ASSERT_NO_FATAL_FAILURE(Build(LSource, LBuild, {"-DCMAKE_PREFIX_PATH=" + LPrefix, "-DCMAKE_CXX_FLAGS=" WODEX_HOST_FLAGS}));
  RunExamples(LBuild);
}

// The parent project is built beside this build tree, at the same depth below
// the sources, so that ccache (with CCACHE_BASEDIR at the sources) serves the
// library's objects from this build's.
TEST_F(ReadmeExamples, BuildWithTheSourcesEmbeddedAndRun) {
  const std::string LBuild = WODEX_EMBEDDED_BUILD_DIR;
  const std::string LSource = LBuild + "/examples";
  WriteFiles(FFiles, LSource);
  Strings LArguments = {"-DWODEX_SOURCES=" WODEX_SOURCE_DIR, "-DCMAKE_BUILD_TYPE=" WODEX_BUILD_TYPE};
  if (WODEX_SANITIZE_BUILD)
    LArguments.insert(LArguments.end(), {"-DWODEX_SANITIZE=ON", "-DCMAKE_EXE_LINKER_FLAGS=" WODEX_HOST_FLAGS});
  ASSERT_NO_FATAL_FAILURE(
      Build(LSource, LBuild, LArguments, {"CCACHE_BASEDIR=" WODEX_SOURCE_DIR, "CCACHE_NOHASHDIR=true"}));
  RunExamples(LBuild);
}

}  // namespace
}  // namespace wodex
