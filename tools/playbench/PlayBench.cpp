// Player benchmark: the bitmap player plays a generated 20 s 1280x720 30 fps
// clip at speed 1.0 into 32-bit bitmaps, decoding on one thread; its process
// CPU time is printed beside that of
// "ffmpeg -re -threads 1 -i clip -pix_fmt bgra -f null -" on the same clip.
// Then the median offset between each whole second's picture and its audio
// click over a 60 s clip, and the mean time of a waiting seek. Last, with
// an X display, the window player shows the 720p clip in a 1280x720 window of
// its own; its CPU time is printed beside that of "ffplay -autoexit -threads 1"
// on the same clip, both with SDL's software renderer.
//
//   playbench [work-folder [cpu|sync|seek|window]]   (default: all four)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bitmapplayer/FXPlay.h"
#include "common/FrameCode.h"
#include "common/RunProgram.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"
#include "player/ZIZura.h"

using namespace wodex;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

double ProcessCpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return tools::CpuSeconds(U);
}

bool MakeClip(const std::string& AFile, const std::vector<std::string>& AArgs) {
  struct stat LStat;
  if (stat(AFile.c_str(), &LStat) == 0) return true;
  printf("making %s ...\n", AFile.c_str());
  std::vector<std::string> LArgv{"ffmpeg", "-y"};
  LArgv.insert(LArgv.end(), AArgs.begin(), AArgs.end());
  LArgv.push_back(AFile);
  return tools::RunProgram(LArgv) == 0;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? NAN : V[V.size() / 2];
}

// A bitmap player on SDL's dummy drivers.
struct TBenchPlayer {
  TBenchPlayer() {
    Player.SetAudioDriver("dummy");
    Player.SetVideoDriver("dummy");
    Player.OnState = [this](TObject*, TPlayState S) {
      if (S == psEnd) Ended = true;
    };
  }
  // Runs the main thread's hand-over until the end, or at most ALimit.
  bool PlayToEnd(std::chrono::seconds ALimit) {
    return WaitInMainThread([this] { return Ended.load(); }, std::chrono::milliseconds(50), ALimit);
  }
  std::atomic<bool> Ended{false};
  TFXPlayer Player;
};

int CpuRun(const std::string& AClip) {
  double LPlayerCpu = 0;
  int LFrames = 0;
  {
    TBenchPlayer B;
    std::atomic<int> LShown{0};
    B.Player.SetVideoBitsPixel(32);
    B.Player.OnDisplayVideo = [&](TObject*, TBitmap*, float, int64_t) { ++LShown; };
    const double C0 = ProcessCpuSeconds();
    B.Player.opt_default("threads", "1");
    if (!B.Player.Open(AClip)) {
      fprintf(stderr, "%s\n", B.Player.LastErrMsg().c_str());
      return 1;
    }
    if (!B.PlayToEnd(std::chrono::seconds(60))) {
      fprintf(stderr, "the player did not reach the end\n");
      return 1;
    }
    B.Player.Stop(true);
    LPlayerCpu = ProcessCpuSeconds() - C0;
    LFrames = LShown;
  }
  double LCliCpu = 0;
  if (tools::RunProgram({"ffmpeg", "-hide_banner", "-re", "-threads", "1", "-i", AClip, "-pix_fmt", "bgra", "-f",
                          "null", "-"},
                         "/dev/null", &LCliCpu) != 0) {
    fprintf(stderr, "the ffmpeg CLI run failed\n");
    return 1;
  }
  printf("bitmaps shown: %d (20 s, 1280x720, 30 fps)\n", LFrames);
  printf("CPU time: bitmap player %.2f s, ffmpeg -re -threads 1 -pix_fmt bgra -f null %.2f s, ratio %.3f\n",
         LPlayerCpu, LCliCpu, LPlayerCpu / LCliCpu);
  return 0;
}

int SyncRun(const std::string& AClip) {
  struct TShown {
    Clock::time_point At;
    int64_t PTS;
  };
  struct TClick {
    Clock::time_point At;
    int64_t PTS;
  };
  std::mutex LLock;
  std::vector<TShown> LShown;
  std::vector<TClick> LClicks;
  test::TClickFinder LFinder;
  TBenchPlayer B;
  B.Player.SetAudioHook(true);
  B.Player.OnDisplayFrame = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t APTS) {
    std::lock_guard<std::mutex> L(LLock);
    LShown.push_back({Clock::now(), APTS});
  };
  B.Player.OnAudioHook = [&](TObject*, int64_t APTS, uint8_t* ASample, int32_t ASize, int32_t ARate,
                             int32_t AChannels) {
    const auto LNow = Clock::now();
    const int32_t LFrames = ASize / (2 * AChannels);
    std::lock_guard<std::mutex> L(LLock);
    LFinder.Feed(LNow, reinterpret_cast<const int16_t*>(ASample), LFrames, AChannels, ARate,
                 [&](int32_t I, Clock::time_point AAt) {
                   LClicks.push_back({AAt, APTS - int64_t(LFrames - I) * 1000000 / ARate});
                 });
  };
  if (!B.Player.Open(AClip) || !B.PlayToEnd(std::chrono::seconds(120))) {
    fprintf(stderr, "the 60 s clip did not play to its end: %s\n", B.Player.LastErrMsg().c_str());
    return 1;
  }
  B.Player.Stop(true);
  std::vector<double> LOffsets;
  for (const TClick& C : LClicks) {
    const int64_t LSecond = (C.PTS + 500000) / 1000000;
    const auto LBest = std::min_element(LShown.begin(), LShown.end(), [&](const TShown& X, const TShown& Y) {
      return std::llabs(X.PTS - LSecond * 1000000) < std::llabs(Y.PTS - LSecond * 1000000);
    });
    if (LBest == LShown.end() || LSecond == 0) continue;
    const double LAt = Seconds(LBest->At - C.At) - (LBest->PTS - LSecond * 1000000) / 1e6;
    LOffsets.push_back(LAt * 1000);
  }
  printf("A/V offset (picture shown minus click reaching the device), median of %zu clicks: %.1f ms\n",
         LOffsets.size(), Median(LOffsets));
  return 0;
}

int SeekRun(const std::string& AClip) {
  TBenchPlayer B;
  std::atomic<int> LShown{0};
  B.Player.OnDisplayFrame = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t) { ++LShown; };
  if (!B.Player.Open(AClip)) return 1;
  WaitInMainThread([&] { return LShown > 0; }, std::chrono::milliseconds(5), std::chrono::seconds(10));
  std::mt19937 LRandom(7);
  std::uniform_int_distribution<int64_t> LPick(0, 55000000);
  const int LSeeks = 20;
  double LTotal = 0;
  for (int I = 0; I < LSeeks; ++I) {
    const auto T0 = Clock::now();
    B.Player.Seek(LPick(LRandom), TSeekFlags(), true);
    LTotal += Seconds(Clock::now() - T0);
    WaitInMainThread([] { return false; }, std::chrono::milliseconds(5), std::chrono::milliseconds(200));
  }
  printf("Seek(..., True): %.1f ms mean over %d seeks\n", LTotal / LSeeks * 1000, LSeeks);
  B.Player.Stop(true);
  return 0;
}

int WindowRun(const std::string& AClip) {
  if (!getenv("DISPLAY")) {
    printf("window player: skipped, no X display\n");
    return 0;
  }
  // The same drawing path for both: SDL's software renderer straight into the
  // X window, sound on the dummy device.
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  double LPlayerCpu = 0;
  {
    std::atomic<bool> LEnded{false};
    TZIZuraer LPlayer;
    LPlayer.SetAudioDriver("dummy");
    LPlayer.SetVideoDriver("x11");
    LPlayer.SetScreenWidth(1280);
    LPlayer.SetScreenHeight(720);
    LPlayer.OnState = [&](TObject*, TPlayState S) {
      if (S == psEnd) LEnded = true;
    };
    const double C0 = ProcessCpuSeconds();
    LPlayer.opt_default("threads", "1");
    if (!LPlayer.Open(AClip)) {
      fprintf(stderr, "%s\n", LPlayer.LastErrMsg().c_str());
      return 1;
    }
    if (!WaitInMainThread([&] { return LEnded.load(); }, std::chrono::milliseconds(50), std::chrono::seconds(60))) {
      fprintf(stderr, "the window player did not reach the end\n");
      return 1;
    }
    LPlayer.Stop(true);
    LPlayerCpu = ProcessCpuSeconds() - C0;
  }
  double LCliCpu = 0;
  if (tools::RunProgram({"ffplay", "-hide_banner", "-autoexit", "-threads", "1", "-x", "1280", "-y", "720", AClip},
                        "/dev/null", &LCliCpu) != 0) {
    fprintf(stderr, "the ffplay run failed\n");
    return 1;
  }
  printf("CPU time: window player %.2f s, ffplay -autoexit -threads 1 %.2f s, ratio %.3f\n", LPlayerCpu, LCliCpu,
         LPlayerCpu / LCliCpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string LFolder = argc > 1 ? argv[1] : ".";
  const std::string L720 = LFolder + "/playbench_720p30_20s.mkv";
  const std::string L60 = LFolder + "/playbench_coded_60s.mkv";
  if (!MakeClip(L720, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-f", "lavfi", "-i",
                       test::ClickFilter(48000, 20), "-c:v", "libx264", "-g", "60", "-pix_fmt", "yuv420p", "-c:a",
                       "pcm_s16le", "-ac", "2"}) ||
      !MakeClip(L60, {"-f", "lavfi", "-i", test::FrameCodeFilter(320, 240, 25, 60), "-f", "lavfi", "-i",
                      test::ClickFilter(48000, 60), "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a",
                      "pcm_s16le", "-ac", "2"})) {
    fprintf(stderr, "could not make the clips with the ffmpeg CLI\n");
    return 1;
  }
  if (!FFLoader.Load(CPlayerLibraries)) {
    fprintf(stderr, "%s\n", FFLoader.LastErrMsg().c_str());
    return 1;
  }
  FFLoader.Load(libSoundTouch);
  ZEDavavi()->SetLogLevel(llError);
  const std::string LOnly = argc > 2 ? argv[2] : "";
  if (LOnly.empty() || LOnly == "cpu")
    if (int R = CpuRun(L720)) return R;
  if (LOnly.empty() || LOnly == "sync")
    if (int R = SyncRun(L60)) return R;
  if (LOnly.empty() || LOnly == "seek")
    if (int R = SeekRun(L60)) return R;
  if (LOnly.empty() || LOnly == "window")
    if (int R = WindowRun(L720)) return R;
  return 0;
}
