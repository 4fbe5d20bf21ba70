// The player demos' script mode under the test's X display: a generated clip
// played, paused, stepped, sought, switched to its second sound track, sped
// up, its hue turned under a comma locale and captured; external subtitles
// burnt in; the built-in movie played from memory twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MemPlayerLogic.h"
#include "PlayerScript.h"
#include "common/TestSupport.h"
#include "foundation/FFLog.h"
#include "platform/Graphics.h"
#include "platform/MainThread.h"

namespace wodex::demo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Runs the test in a user's locale that writes decimal commas, as the demo
// takes it on; false when there is none.
bool UseCommaLocale() {
  std::string LName;
  for (const char* L : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, L)) {
      LName = L;
      break;
    }
  if (LName.empty()) {
    const std::string LDir = test::TempDir("locale");
    const test::TRunResult LRun =
        test::RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", LDir + "/de_DE.UTF-8"});
    if (LRun.ExitCode != 0 && LRun.ExitCode != 1) return false;  // 1: made, with warnings
    setenv("LOCPATH", LDir.c_str(), 1);
    LName = "de_DE.UTF-8";
  }
  setenv("LC_ALL", LName.c_str(), 1);
  UseUserLocale();
  return std::string(std::localeconv()->mon_decimal_point) == ",";
}

// Colours of a saved picture at a point.
TColor PixelOf(const std::string& AFile, int X, int Y) {
  TBitmap LBitmap;
  LBitmap.LoadFromFile(AFile);
  return LBitmap.GetPixel(X, Y);
}

std::string Rgb(TColor C) {
  return "(" + std::to_string(GetRValue(C)) + "," + std::to_string(GetGValue(C)) + "," +
         std::to_string(GetBValue(C)) + ")";
}

// A script run in this process, its log read back line by line.
template <typename TLogic>
class TScriptRun {
 public:
  explicit TScriptRun(const std::string& AExeDir) : FOut(std::tmpfile()), FLogic(AExeDir), FScript(FLogic, FOut) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    ZEDavavi()->SetLogLevel(llWarning);
  }
  ~TScriptRun() { std::fclose(FOut); }

  int Run(const Strings& ACommands) { return FScript.RunAll(ACommands); }

  Strings Lines() const {
    std::fflush(FOut);
    std::rewind(FOut);
    Strings LLines;
    char LBuffer[4096];
    while (std::fgets(LBuffer, sizeof(LBuffer), FOut)) {
      std::string L = LBuffer;
      if (!L.empty() && L.back() == '\n') L.pop_back();
      LLines.push_back(L);
    }
    return LLines;
  }

  std::string Text() const {
    std::string LText;
    for (const std::string& L : Lines()) LText += L + "\n";
    return LText;
  }

  // The lines equal to one of ANames, in order.
  Strings Only(const Strings& ANames) const {
    Strings LResult;
    for (const std::string& L : Lines())
      if (std::find(ANames.begin(), ANames.end(), L) != ANames.end()) LResult.push_back(L);
    return LResult;
  }

  FILE* FOut;
  TLogic FLogic;
  TPlayerScript FScript;
};

bool HasLine(const Strings& ALines, const std::string& APrefix) {
  return std::any_of(ALines.begin(), ALines.end(), [&](const std::string& L) { return L.rfind(APrefix, 0) == 0; });
}

// 4 s of a picture red on the left and blue on the right, with two sound tracks.
std::string TwoTrackClip() {
  return test::Fixture(
      "mediaplay_two_tracks.mkv",
      {"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=25:duration=4,drawbox=x=160:y=0:w=160:h=240:c=blue:t=fill",
       "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-f", "lavfi", "-i", "sine=frequency=880:duration=4",
       "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
       "25", "-c:a", "aac"});
}

TEST(PlayerScript, ControlsTheClip) {
  ASSERT_TRUE(UseCommaLocale()) << "no locale with decimal commas";
  const std::string LDir = test::TempDir("script") + "/";
  TScriptRun<TPlayerLogic> R(LDir);
  const std::string LBefore = LDir + "before.bmp", LAfter = LDir + "after.bmp";
  // Seeks (stream and speed changes seek too) are made while playing: a seek
  // in a pause shows one picture and pauses again in its own time.
  const int LResult = R.Run({"open " + TwoTrackClip(), "wait open", "wait play", "streams",  //
                             "pause", "wait pause", "step", "wait step", "wait paused",       //
                             "pause", "seek 1.5", "audio 2", "speed 20", "speed 0",           //
                             "wait pts 2", "wait shown 1.8", "streams",                       //
                             "pause", "wait pause", "capture " + LBefore,                     //
                             "hue 100", "saturation 10",                                      //
                             "pause", "wait pts 3", "wait shown 2.8",                         //
                             "pause", "wait pause", "capture " + LAfter,                      //
                             "stop", "wait stop"});
  ASSERT_EQ(LResult, 0) << R.Text();
  const Strings LLines = R.Lines();
  EXPECT_EQ(R.Only({"Play", "Pause", "Step", "Stop", "Playback Speed 400%", "Playback Speed 100%"}),
            (Strings{"Play", "Pause", "Step", "Playback Speed 400%", "Playback Speed 100%", "Pause", "Pause", "Stop"}))
      << R.Text();
  EXPECT_TRUE(HasLine(LLines, "aspect ratio: 1.333333")) << R.Text();
  EXPECT_TRUE(HasLine(LLines, "duration: 4.0")) << R.Text();
  EXPECT_TRUE(HasLine(LLines, "streams: Audio#1 Audio#2 [Audio#1]")) << R.Text();
  EXPECT_TRUE(HasLine(LLines, "playing: video #0 audio #2")) << R.Text();
  EXPECT_EQ(R.FLogic.Player.VideoFilters(), "hue=b=0.000000:s=1.000000:H=0.000000");

  // Red and blue before the hue turned half round, cyan and dark yellow after.
  const TColor LRed = PixelOf(LBefore, 80, 120), LBlue = PixelOf(LBefore, 240, 120);
  EXPECT_TRUE(GetRValue(LRed) > 180 && GetGValue(LRed) < 80 && GetBValue(LRed) < 80) << Rgb(LRed);
  EXPECT_TRUE(GetBValue(LBlue) > 180 && GetRValue(LBlue) < 80 && GetGValue(LBlue) < 80) << Rgb(LBlue);
  const TColor LCyan = PixelOf(LAfter, 80, 120), LYellow = PixelOf(LAfter, 240, 120);
  EXPECT_TRUE(GetRValue(LCyan) < 60 && GetGValue(LCyan) > 110 && GetBValue(LCyan) > 110) << Rgb(LCyan);
  EXPECT_TRUE(GetBValue(LYellow) < 30 && GetRValue(LYellow) > 30 && GetGValue(LYellow) > 30) << Rgb(LYellow);
}

// The subtitle white in its default style, red in the one of the .ass file.
constexpr const char* CSrt = "1\n00:00:00,000 --> 00:00:09,000\nHELLO WORLD\n";
constexpr const char* CAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, "
    "ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
    "Encoding\nStyle: Default,Sans,40,&H000000FF,&H000000FF,&H000000FF,&H000000FF,0,0,0,0,100,100,0,0,1,0,0,2,"
    "10,10,10,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
    "Text\nDialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,HELLO WORLD\n";

// Pixels of the lower half of a saved picture near white and near red.
void CountSubtitlePixels(const std::string& AFile, int& AWhite, int& ARed) {
  TBitmap LBitmap;
  LBitmap.LoadFromFile(AFile);
  AWhite = ARed = 0;
  for (int Y = LBitmap.Height() / 2; Y < LBitmap.Height(); Y++)
    for (int X = 0; X < LBitmap.Width(); X++) {
      const TColor C = LBitmap.GetPixel(X, Y);
      AWhite += GetRValue(C) > 200 && GetGValue(C) > 200 && GetBValue(C) > 200;
      ARed += GetRValue(C) > 200 && GetGValue(C) < 60 && GetBValue(C) < 60;
    }
}

// A script that ends while its player plays (the demo's end of input): what
// the player raises afterwards, a pause not yet delivered among it, reaches
// nothing of the script.
TEST(PlayerScript, EndsWhileThePlayerPlays) {
  const std::string LDir = test::TempDir("script_end") + "/";
  std::unique_ptr<FILE, int (*)(FILE*)> LOut(std::tmpfile(), std::fclose);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  ZEDavavi()->SetLogLevel(llWarning);
  TPlayerLogic LLogic(LDir);
  {
    TPlayerScript LScript(LLogic, LOut.get());
    ASSERT_EQ(LScript.RunAll({"open " + TwoTrackClip(), "wait play", "pause", "capture " + LDir + "c.bmp"}), 0);
  }
  std::fflush(LOut.get());
  const long LEnd = std::ftell(LOut.get());
  WaitInMainThread([] { return false; }, std::chrono::milliseconds(5), std::chrono::milliseconds(500));
  LLogic.Player.Stop(true);
  std::fflush(LOut.get());
  EXPECT_EQ(std::ftell(LOut.get()), LEnd);
}

// "Water Mark / Logo" overlays the picture shipped beside the program at the
// top right of the video.
TEST(PlayerScript, WaterMarkFromBesideTheProgram) {
#ifndef MEDIAPLAY_DIR
  GTEST_SKIP() << "built without the demo programs";
#else
  const std::string LDir = test::TempDir("watermark") + "/";
  TScriptRun<TPlayerLogic> R(MEDIAPLAY_DIR);
  const std::string LCapture = LDir + "marked.bmp";
  ASSERT_EQ(R.Run({"set watermark on", "open " + TwoTrackClip(), "wait play", "wait shown 0.2", "pause", "wait pause",
                   "capture " + LCapture}),
            0)
      << R.Text();
  // The logo's half-transparent yellow square over the blue right half, and
  // blue beside it.
  const TColor LMark = PixelOf(LCapture, 238, 34), LBeside = PixelOf(LCapture, 238, 120);
  EXPECT_TRUE(GetRValue(LMark) > 70 && GetGValue(LMark) > 50) << Rgb(LMark);
  EXPECT_TRUE(GetRValue(LBeside) < 60 && GetBValue(LBeside) > 180) << Rgb(LBeside);
#endif
}

TEST(PlayerScript, BurnsInTheExternalSubtitle) {
  const std::string LClip =
      test::Fixture("mediaplay_black.mp4", {"-f", "lavfi", "-i", "color=c=black:size=320x240:rate=25:duration=3",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const struct {
    const char* Name;
    Strings Files;  // beside movie.mp4; a .ass file is red
    const char* Found;
  } kCases[] = {
      {"srt before ass", {"movie.ass", "movie.srt"}, "movie.srt"},
      {"name that reads as filters", {"movie", "movie,zmq,drawtext=text=x.srt"}, "movie,zmq,drawtext=text=x.srt"},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Name);
    const std::string LDir = test::TempDir("subtitle") + "/";
    fs::copy_file(LClip, LDir + "movie.mp4");
    for (const std::string& F : C.Files) {
      std::ofstream LOut(LDir + F);
      LOut << (F.ends_with(".ass") ? CAss : F.ends_with(".srt") ? CSrt : "");
    }
    TScriptRun<TPlayerLogic> R(LDir);
    const int LResult = R.Run({"open " + LDir + "movie.mp4", "wait open", "wait shown 1", "pause", "wait pause",
                               "capture " + LDir + "shot.bmp", "stop", "wait stop"});
    ASSERT_EQ(LResult, 0) << R.Text();
    EXPECT_TRUE(HasLine(R.Lines(), std::string("Found external subtitle: ") + LDir + C.Found)) << R.Text();
    int LWhite = 0, LRed = 0;
    CountSubtitlePixels(LDir + "shot.bmp", LWhite, LRed);
    EXPECT_GT(LWhite, 30);
    EXPECT_EQ(LRed, 0);
  }
}

TEST(MemoryPlayerScript, PlaysTheBuiltInMovieTwice) {
  const std::string LDir = test::TempDir("memplay") + "/";
  TScriptRun<TMemPlayerLogic> R(LDir);
  int LCleared = 0;
  R.FLogic.OnClearLog = [&] {
    LCleared++;
    std::fprintf(R.FOut, "(log cleared)\n");
  };
  const int LResult = R.Run({"open", "wait open", "wait play", "wait end 30", "wait shown 0", "open", "wait open",
                             "wait play", "wait pts 1", "stop", "wait stop"});
  ASSERT_EQ(LResult, 0) << R.Text();
  EXPECT_EQ(LCleared, 1) << R.Text();
  // Each open logs at most the limit of reads and seeks, then one notice.
  const Strings LLines = R.Lines();
  int LOpens = 0, LEvents = 0, LNotices = 0, LMostEvents = 0;
  for (const std::string& L : LLines) {
    if (L == "MAA open") {
      LOpens++;
      LEvents = 0;
    }
    LEvents += L.rfind("MAA read from input stream ", 0) == 0 || L.rfind("MAA seek input stream [whence: ", 0) == 0;
    LMostEvents = std::max(LMostEvents, LEvents);
    LNotices += L == "show only 100 event log lines...";
  }
  EXPECT_EQ(LOpens, 2) << R.Text();
  EXPECT_GE(LNotices, 1) << R.Text();
  EXPECT_EQ(LMostEvents, TMemPlayerLogic::CEventLogLimit) << R.Text();
  EXPECT_TRUE(HasLine(LLines, "PrivateData: SAMPLEMOVIE")) << R.Text();
  EXPECT_TRUE(HasLine(LLines, "duration: 4.0")) << R.Text();
  // The end of the movie pauses it at the start.
  EXPECT_EQ(R.Only({"End", "Pause"}), (Strings{"End", "Pause"})) << R.Text();
}

TEST(MemoryPlayerScript, AnUnknownMemoryNumberFailsToOpen) {
  const std::string LDir = test::TempDir("memurl") + "/";
  TScriptRun<TMemPlayerLogic> R(LDir);
  ASSERT_TRUE(R.FLogic.LoadLibraries());
  // A number that names no live stream; reading it as an address would crash.
  ASSERT_TRUE(R.FLogic.TPlayerLogic::Open("memory:4096:SAMPLEMOVIE", true));
  ASSERT_EQ(R.Run({"wait failed"}), 0) << R.Text();
}

}  // namespace
}  // namespace wodex::demo
