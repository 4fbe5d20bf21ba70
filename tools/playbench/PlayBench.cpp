// Player benchmark. Each measurement runs in rounds; in every round the player
// and the matching command-line tool run one after the other (their order
// alternating) as child processes measured alike: CPU time and peak memory
// from wait4, the load average around each run.
//   cpu     the bitmap player plays a 20 s 1280x720 30 fps h264+aac clip into
//           32-bit bitmaps, decoding on one thread, beside
//           "ffmpeg -re -threads 1 -i clip -pix_fmt bgra -f null -";
//   window  with an X display, the window player shows that clip in a
//           1280x720 window of its own, beside "ffplay -autoexit -threads 1",
//           both with SDL's software renderer and the dummy audio driver;
//   sync    on SDL's disk driver, the offset between each whole second's
//           picture and its audio click, at speeds 1.0 (audio master) and
//           0.5, 1.0, 2.0 (external clock), timed from the device;
//   seek    the mean time of a waiting seek.
// The median ratio is printed with its spread, and the pictures dropped. A
// progress line goes to stderr, and every figure also to a CSV file. The clips
// are made in a temporary folder, removed at the end unless --clips names one.
//
//   playbench [--rounds N] [--csv FILE] [--clips DIR] [cpu] [window] [sync] [seek]
//   (default: 3 rounds, playbench.csv, all four)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bitmapplayer/FXPlay.h"
#include "common/FrameCode.h"
#include "common/RunProgram.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"
#include "player/FFPlayState.h"
#include "player/ZIZura.h"

extern char** environ;

using namespace wodex;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

double LoadAverage() {
  double L[1] = {NAN};
  return getloadavg(L, 1) == 1 ? L[0] : NAN;
}

std::vector<double> Sorted(std::vector<double> V) {
  V.erase(std::remove_if(V.begin(), V.end(), [](double X) { return std::isnan(X); }), V.end());
  std::sort(V.begin(), V.end());
  return V;
}
double Median(const std::vector<double>& AValues) {
  const std::vector<double> V = Sorted(AValues);
  if (V.empty()) return NAN;
  return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}
double Lowest(const std::vector<double>& V) { return Sorted(V).empty() ? NAN : Sorted(V).front(); }
double Highest(const std::vector<double>& V) { return Sorted(V).empty() ? NAN : Sorted(V).back(); }

// ---- progress and figures ----

const Clock::time_point GStart = Clock::now();

// One line on stderr, rewritten in place on a terminal.
void Progress(const char* AFormat, ...) {
  char LText[256];
  va_list A;
  va_start(A, AFormat);
  vsnprintf(LText, sizeof(LText), AFormat, A);
  va_end(A);
  const int LElapsed = int(Seconds(Clock::now() - GStart));
  if (isatty(STDERR_FILENO))
    fprintf(stderr, "\r\033[Kplaybench %d:%02d  %s", LElapsed / 60, LElapsed % 60, LText);
  else
    fprintf(stderr, "playbench %d:%02d  %s\n", LElapsed / 60, LElapsed % 60, LText);
  fflush(stderr);
}

void EndProgress() {
  if (isatty(STDERR_FILENO)) fprintf(stderr, "\r\033[K");
}

// Rows of section, round, subject, metric, value.
class TFigures {
 public:
  void Add(const std::string& ASection, int ARound, const std::string& ASubject, const std::string& AMetric,
           double AValue) {
    FRows.push_back({ASection, ARound, ASubject, AMetric, AValue});
  }
  bool Write(const std::string& AFile) const {
    FILE* F = fopen(AFile.c_str(), "w");
    if (!F) return false;
    fprintf(F, "section,round,subject,metric,value\n");
    for (const TRow& R : FRows)
      fprintf(F, "%s,%d,%s,%s,%.6g\n", R.Section.c_str(), R.Round, R.Subject.c_str(), R.Metric.c_str(), R.Value);
    return fclose(F) == 0;
  }

 private:
  struct TRow {
    std::string Section;
    int Round;
    std::string Subject, Metric;
    double Value;
  };
  std::vector<TRow> FRows;
};

TFigures GFigures;

// ---- child processes ----

struct TRun {
  int Exit = -1;
  double Cpu = NAN;    // user + system seconds
  double MaxRss = NAN;  // kilobytes
  double Load = NAN;    // 1-minute load average, mean of before and after
};

// Runs AArgs with AEnv added to the environment, stdin and stdout on
// /dev/null and stderr into AErrFile.
TRun RunMeasured(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv,
                 const std::string& AErrFile) {
  std::vector<std::string> LEnvText;
  for (char** E = environ; *E; ++E) {
    const std::string LVar = *E;
    const bool LReplaced = std::any_of(AEnv.begin(), AEnv.end(), [&](const std::string& N) {
      return LVar.compare(0, N.find('=') + 1, N, 0, N.find('=') + 1) == 0;
    });
    if (!LReplaced) LEnvText.push_back(LVar);
  }
  LEnvText.insert(LEnvText.end(), AEnv.begin(), AEnv.end());
  std::vector<char*> LEnvp;
  for (const std::string& E : LEnvText) LEnvp.push_back(const_cast<char*>(E.c_str()));
  LEnvp.push_back(nullptr);
  TRun LRun;
  const double LLoadBefore = LoadAverage();
  rusage LUsage{};
  if (!tools::RunAndWait(AArgs, AErrFile, LEnvp.data(), LRun.Exit, LUsage)) return LRun;
  LRun.Cpu = tools::CpuSeconds(LUsage);
  LRun.MaxRss = double(LUsage.ru_maxrss);
  LRun.Load = (LLoadBefore + LoadAverage()) / 2;
  return LRun;
}

std::string SelfPath() {
  std::error_code E;
  return std::filesystem::read_symlink("/proc/self/exe", E).string();
}

// The last number after AKey in a text file (the CLIs' status lines).
double LastNumberAfter(const std::string& AFile, const char* AKey) {
  FILE* F = fopen(AFile.c_str(), "r");
  if (!F) return NAN;
  std::string LText;
  char LBuffer[4096];
  size_t N;
  while ((N = fread(LBuffer, 1, sizeof(LBuffer), F)) > 0) LText.append(LBuffer, N);
  fclose(F);
  const size_t LAt = LText.rfind(AKey);
  if (LAt == std::string::npos) return NAN;
  return strtod(LText.c_str() + LAt + strlen(AKey), nullptr);
}

// ---- the players in a child process ----

// What a player child reports: pictures shown and dropped.
struct TChildResult {
  double Shown = NAN, DroppedEarly = NAN, DroppedLate = NAN;
};

bool WriteChildResult(const std::string& AFile, int AShown, int AEarly, int ALate) {
  FILE* F = fopen(AFile.c_str(), "w");
  if (!F) return false;
  fprintf(F, "%d %d %d\n", AShown, AEarly, ALate);
  return fclose(F) == 0;
}

TChildResult ReadChildResult(const std::string& AFile) {
  TChildResult R;
  FILE* F = fopen(AFile.c_str(), "r");
  if (!F) return R;
  int S, E, L;
  if (fscanf(F, "%d %d %d", &S, &E, &L) == 3) R = {double(S), double(E), double(L)};
  fclose(F);
  return R;
}

// Plays AClip to its end: the bitmap player into 32-bit bitmaps, or the
// window player into a window of its own.
int ChildPlay(const std::string& AKind, const std::string& AClip, const std::string& AResult) {
  if (!FFLoader.Load(CPlayerLibraries)) {
    fprintf(stderr, "%s\n", FFLoader.LastErrMsg().c_str());
    return 1;
  }
  ZEDavavi()->SetLogLevel(llError);
  std::atomic<bool> LEnded{false};
  std::atomic<int> LShown{0};
  std::unique_ptr<TFFBasePlayer> LPlayer;
  if (AKind == "bitmap") {
    auto P = std::make_unique<TFXPlayer>();
    P->SetAudioDriver("dummy");
    P->SetVideoDriver("dummy");
    P->SetVideoBitsPixel(32);
    P->OnDisplayVideo = [&](TObject*, TBitmap*, float, int64_t) { ++LShown; };
    LPlayer = std::move(P);
  } else {
    auto P = std::make_unique<TZIZuraer>();
    P->SetAudioDriver("dummy");
    P->SetVideoDriver("x11");
    P->SetScreenWidth(1280);
    P->SetScreenHeight(720);
    LPlayer = std::move(P);
  }
  LPlayer->OnState = [&](TObject*, TPlayState S) {
    if (S == psEnd) LEnded = true;
  };
  LPlayer->opt_default("threads", "1");
  const bool LOpened = AKind == "bitmap" ? static_cast<TFXPlayer*>(LPlayer.get())->Open(AClip)
                                         : static_cast<TZIZuraer*>(LPlayer.get())->Open(AClip, 0);
  if (!LOpened) {
    fprintf(stderr, "%s\n", LPlayer->LastErrMsg().c_str());
    return 1;
  }
  if (!WaitInMainThread([&] { return LEnded.load(); }, std::chrono::milliseconds(50), std::chrono::seconds(120))) {
    fprintf(stderr, "the player did not reach the end\n");
    return 1;
  }
  int LEarly = 0, LLate = 0;
  if (const auto LState = LPlayer->VideoState()) {
    LEarly = LState->frame_drops_early;
    LLate = LState->frame_drops_late;
    // The window player draws every picture it queued and did not drop.
    if (AKind != "bitmap") LShown = LState->pictq_total_size - LLate;
  }
  LPlayer->Stop(true);
  return WriteChildResult(AResult, LShown, LEarly, LLate) ? 0 : 1;
}

// ---- rounds of a player against its CLI ----

struct TSide {
  std::string Name;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
  bool Player = false;
  // Pictures dropped, read from the CLI's status line (NaN: not reported).
  std::function<double(const std::string& AErrFile)> Dropped;
};

struct TSideFigures {
  std::vector<double> Cpu, Rss, Load, Shown, Dropped;
};

// Runs the player and the CLI ARounds times, interleaved, and prints their
// CPU time and peak memory with the median ratio and its spread.
int CompareRounds(const std::string& ASection, const std::string& AWork, int ARounds, const TSide& APlayer,
                  const TSide& ACli) {
  TSideFigures LFig[2];
  std::vector<double> LCpuRatio, LRssRatio;
  for (int R = 1; R <= ARounds; ++R) {
    TRun LRuns[2];
    const int LFirst = R % 2 ? 0 : 1;  // who goes first alternates
    for (int K = 0; K < 2; ++K) {
      const int I = (LFirst + K) % 2;
      const TSide& S = I == 0 ? APlayer : ACli;
      Progress("%s round %d/%d: %s", ASection.c_str(), R, ARounds, S.Name.c_str());
      const std::string LErr = AWork + "/" + ASection + "_" + std::to_string(I) + ".log";
      const std::string LResult = AWork + "/" + ASection + "_result.txt";
      std::vector<std::string> LArgs = S.Args;
      if (S.Player) LArgs.push_back(LResult);
      unlink(LResult.c_str());
      LRuns[I] = RunMeasured(LArgs, S.Env, LErr);
      if (LRuns[I].Exit != 0) {
        EndProgress();
        fprintf(stderr, "%s: %s failed (exit %d), see %s\n", ASection.c_str(), S.Name.c_str(), LRuns[I].Exit,
                LErr.c_str());
        return 1;
      }
      double LShown = NAN, LDropped = NAN;
      if (S.Player) {
        const TChildResult C = ReadChildResult(LResult);
        LShown = C.Shown;
        LDropped = C.DroppedEarly + C.DroppedLate;
      } else if (S.Dropped) {
        LDropped = S.Dropped(LErr);
      }
      TSideFigures& F = LFig[I];
      F.Cpu.push_back(LRuns[I].Cpu);
      F.Rss.push_back(LRuns[I].MaxRss);
      F.Load.push_back(LRuns[I].Load);
      F.Shown.push_back(LShown);
      F.Dropped.push_back(LDropped);
      GFigures.Add(ASection, R, S.Name, "cpu_s", LRuns[I].Cpu);
      GFigures.Add(ASection, R, S.Name, "max_rss_kb", LRuns[I].MaxRss);
      GFigures.Add(ASection, R, S.Name, "load1", LRuns[I].Load);
      if (!std::isnan(LShown)) GFigures.Add(ASection, R, S.Name, "pictures_shown", LShown);
      if (!std::isnan(LDropped)) GFigures.Add(ASection, R, S.Name, "pictures_dropped", LDropped);
    }
    LCpuRatio.push_back(LRuns[0].Cpu / LRuns[1].Cpu);
    LRssRatio.push_back(LRuns[0].MaxRss / LRuns[1].MaxRss);
    GFigures.Add(ASection, R, "ratio", "cpu", LCpuRatio.back());
    GFigures.Add(ASection, R, "ratio", "max_rss", LRssRatio.back());
  }
  EndProgress();
  printf("%s, %d rounds, player and CLI interleaved:\n", ASection.c_str(), ARounds);
  for (int I = 0; I < 2; ++I) {
    const TSide& S = I == 0 ? APlayer : ACli;
    const TSideFigures& F = LFig[I];
    printf("  %-44s CPU %6.2f s (%.2f-%.2f)  peak memory %6.1f MB", S.Name.c_str(), Median(F.Cpu), Lowest(F.Cpu),
           Highest(F.Cpu), Median(F.Rss) / 1024);
    if (!std::isnan(Median(F.Shown))) printf("  shown %.0f", Median(F.Shown));
    if (!std::isnan(Median(F.Dropped))) printf("  dropped %.0f (%.0f-%.0f)", Median(F.Dropped), Lowest(F.Dropped),
                                               Highest(F.Dropped));
    printf("\n");
  }
  std::vector<double> LLoads = LFig[0].Load;
  LLoads.insert(LLoads.end(), LFig[1].Load.begin(), LFig[1].Load.end());
  printf("  ratio player/CLI: CPU %.3f (%.3f-%.3f), peak memory %.3f (%.3f-%.3f); load average %.1f (%.1f-%.1f)\n",
         Median(LCpuRatio), Lowest(LCpuRatio), Highest(LCpuRatio), Median(LRssRatio), Lowest(LRssRatio),
         Highest(LRssRatio), Median(LLoads), Lowest(LLoads), Highest(LLoads));
  GFigures.Add(ASection, 0, "ratio", "cpu_median", Median(LCpuRatio));
  GFigures.Add(ASection, 0, "ratio", "max_rss_median", Median(LRssRatio));
  fflush(stdout);
  return 0;
}

int CpuRun(const std::string& AWork, const std::string& AClip, int ARounds) {
  TSide LPlayer{"bitmap player (32-bit bitmaps, 1 thread)", {SelfPath(), "--child", "bitmap", AClip}, {}, true, {}};
  TSide LCli{"ffmpeg -re -threads 1 -pix_fmt bgra -f null",
             {"ffmpeg", "-hide_banner", "-re", "-threads", "1", "-i", AClip, "-pix_fmt", "bgra", "-f", "null", "-"},
             {},
             false,
             [](const std::string& AErr) {
               const double D = LastNumberAfter(AErr, "drop=");
               return std::isnan(D) ? 0.0 : D;  // printed only when there are
             }};
  return CompareRounds("cpu", AWork, ARounds, LPlayer, LCli);
}

int WindowRun(const std::string& AWork, const std::string& AClip, int ARounds) {
  if (!getenv("DISPLAY")) {
    printf("window: skipped, no X display\n");
    return 0;
  }
  // The same drawing path for both: SDL's software renderer straight into
  // the X window, sound on the dummy device.
  const std::vector<std::string> LEnv{"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0",
                                      "SDL_AUDIODRIVER=dummy"};
  TSide LPlayer{"window player (software renderer, 1 thread)", {SelfPath(), "--child", "window", AClip}, LEnv, true,
                {}};
  TSide LCli{"ffplay -autoexit -threads 1",
             {"ffplay", "-hide_banner", "-autoexit", "-threads", "1", "-x", "1280", "-y", "720", AClip},
             LEnv,
             false,
             [](const std::string& AErr) { return LastNumberAfter(AErr, "fd="); }};
  return CompareRounds("window", AWork, ARounds, LPlayer, LCli);
}

// ---- A/V offset timed from the audio device ----

// Reads what SDL's disk driver writes into a named pipe, noting when each
// piece arrives: the driver writes a device buffer right after the callback
// that filled it, so a buffer's arrival is the moment it left the callback.
class TDeviceTap {
 public:
  explicit TDeviceTap(const std::string& APipe) : FPipe(APipe) {
    unlink(APipe.c_str());
    if (mkfifo(APipe.c_str(), 0600) == 0) FFile = open(APipe.c_str(), O_RDONLY | O_NONBLOCK);
    if (FFile >= 0) FThread = std::thread([this] { Read(); });
  }
  ~TDeviceTap() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FFile >= 0) close(FFile);
    unlink(FPipe.c_str());
  }
  bool Ready() const { return FFile >= 0; }

  struct TPiece {
    size_t End;  // bytes received with this piece
    Clock::time_point At;
  };
  // Starts a new recording.
  void Restart() {
    std::lock_guard<std::mutex> L(FLock);
    FBytes.clear();
    FPieces.clear();
  }
  void Take(std::vector<uint8_t>& ABytes, std::vector<TPiece>& APieces) {
    std::lock_guard<std::mutex> L(FLock);
    ABytes = FBytes;
    APieces = FPieces;
  }

 private:
  void Read() {
    std::vector<uint8_t> LBuffer(1 << 16);
    while (!FStop) {
      pollfd P{FFile, POLLIN, 0};
      if (poll(&P, 1, 100) <= 0) continue;
      const ssize_t N = read(FFile, LBuffer.data(), LBuffer.size());
      const auto LNow = Clock::now();
      if (N > 0) {
        std::lock_guard<std::mutex> L(FLock);
        FBytes.insert(FBytes.end(), LBuffer.begin(), LBuffer.begin() + N);
        FPieces.push_back({FBytes.size(), LNow});
      } else {
        // No writer at the moment: the pipe reports its end at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  std::string FPipe;
  int FFile = -1;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<uint8_t> FBytes;
  std::vector<TPiece> FPieces;
  std::thread FThread;
};

// Where clicks start in a 16-bit interleaved stream (first channel): a loud
// sample after at least a quarter of a second of quiet, so that the clicks of
// a clip played at 2.0x are told apart.
std::vector<size_t> ClickStarts(const int16_t* ASamples, size_t AFrames, int AChannels, int ARate, int64_t& AQuiet) {
  std::vector<size_t> LStarts;
  for (size_t I = 0; I < AFrames; ++I) {
    const int V = ASamples[I * size_t(AChannels)];
    if (V > -8000 && V < 8000) {
      ++AQuiet;
      continue;
    }
    if (AQuiet > ARate / 4) LStarts.push_back(I);
    AQuiet = 0;
  }
  return LStarts;
}

struct TSyncCase {
  const char* Name;
  double Speed;
  Tav_sync_type Sync;
};

// Plays the clip once on the disk driver; the offset of each whole second's
// picture from its click (positive: the picture comes late), in ms.
int SyncCase(const TSyncCase& C, const std::string& AClip, TDeviceTap& ATap) {
  struct TShown {
    Clock::time_point At;
    int64_t PTS;
  };
  std::mutex LLock;
  std::vector<TShown> LShown;
  std::vector<int64_t> LClickMedia;  // from the hook, in the order they are played
  int64_t LHookQuiet = int64_t(1) << 40;
  std::atomic<bool> LEnded{false};
  int32_t LRate = 0, LChannels = 0, LDeviceBuffer = 0;
  int LEarly = 0, LLate = 0;
  {
    TFXPlayer LPlayer;
    LPlayer.SetAudioDriver("disk");
    LPlayer.SetVideoDriver("dummy");
    LPlayer.SetAudioHook(true);
    LPlayer.SetSyncType(C.Sync);
    LPlayer.SetPlaybackSpeed(C.Speed);
    LPlayer.OnState = [&](TObject*, TPlayState S) {
      if (S == psEnd) LEnded = true;
    };
    LPlayer.OnDisplayFrame = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t APTS) {
      std::lock_guard<std::mutex> L(LLock);
      LShown.push_back({Clock::now(), APTS});
    };
    // The hook sees the samples in the order the device gets them: it names
    // the media second of each click the device stream carries.
    LPlayer.OnAudioHook = [&](TObject*, int64_t APTS, uint8_t* ASamples, int32_t ASize, int32_t ARate,
                              int32_t AChannels) {
      const int32_t LFrames = ASize / (2 * AChannels);
      std::lock_guard<std::mutex> L(LLock);
      LRate = ARate;
      LChannels = AChannels;
      for (size_t I : ClickStarts(reinterpret_cast<const int16_t*>(ASamples), size_t(LFrames), AChannels, ARate,
                                  LHookQuiet))
        LClickMedia.push_back(APTS - int64_t(double(LFrames - int64_t(I)) * C.Speed * 1e6 / ARate));
    };
    ATap.Restart();
    if (!LPlayer.Open(AClip)) {
      fprintf(stderr, "sync: %s\n", LPlayer.LastErrMsg().c_str());
      return 1;
    }
    if (const auto S = LPlayer.VideoState()) LDeviceBuffer = S->audio_hw_buf_size;
    const double LLimit = 60.0 / C.Speed;
    if (!WaitInMainThread([&] { return LEnded.load(); }, std::chrono::milliseconds(50),
                          std::chrono::milliseconds(int64_t(LLimit * 1000)))) {
      fprintf(stderr, "sync: the clip did not play to its end\n");
      return 1;
    }
    if (const auto S = LPlayer.VideoState()) {
      LEarly = S->frame_drops_early;
      LLate = S->frame_drops_late;
    }
    LPlayer.Stop(true);
  }
  std::vector<uint8_t> LBytes;
  std::vector<TDeviceTap::TPiece> LPieces;
  ATap.Take(LBytes, LPieces);
  if (!LRate || !LDeviceBuffer || LPieces.empty()) {
    fprintf(stderr, "sync: nothing came from the device\n");
    return 1;
  }
  // When each click is heard on a device that plays a buffer after the one
  // it is playing (the players' latency rule): the callback's moment, one
  // device buffer, and the click's place in its buffer.
  const int32_t LFrameBytes = 2 * LChannels;
  int64_t LQuiet = int64_t(1) << 40;
  const std::vector<size_t> LDeviceClicks = ClickStarts(reinterpret_cast<const int16_t*>(LBytes.data()),
                                                        LBytes.size() / size_t(LFrameBytes), LChannels, LRate, LQuiet);
  const auto BufferLeft = [&](size_t AByte) {
    const size_t LEnd = (AByte / size_t(LDeviceBuffer) + 1) * size_t(LDeviceBuffer);
    const auto P = std::lower_bound(LPieces.begin(), LPieces.end(), LEnd,
                                    [](const TDeviceTap::TPiece& X, size_t B) { return X.End < B; });
    return P == LPieces.end() ? LPieces.back().At : P->At;
  };
  const double LBufferSeconds = double(LDeviceBuffer) / (LFrameBytes * LRate);
  std::vector<double> LOffsets;
  const size_t LCount = std::min(LDeviceClicks.size(), LClickMedia.size());
  for (size_t K = 0; K < LCount; ++K) {
    const int64_t LSecond = (LClickMedia[K] + 500000) / 1000000;
    if (LSecond < 1) continue;
    const size_t LByte = LDeviceClicks[K] * size_t(LFrameBytes);
    const double LInBuffer = double(LByte % size_t(LDeviceBuffer)) / (LFrameBytes * LRate);
    const Clock::time_point LHeard =
        BufferLeft(LByte) + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(LBufferSeconds + LInBuffer));
    const auto LBest = std::min_element(LShown.begin(), LShown.end(), [&](const TShown& X, const TShown& Y) {
      return std::llabs(X.PTS - LSecond * 1000000) < std::llabs(Y.PTS - LSecond * 1000000);
    });
    if (LBest == LShown.end()) continue;
    const double LPictureAt = Seconds(LBest->At - LHeard) - (LBest->PTS - LSecond * 1000000) / 1e6 / C.Speed;
    LOffsets.push_back(LPictureAt * 1000);
  }
  if (LOffsets.size() < 4) {
    fprintf(stderr, "sync: %zu clicks matched\n", LOffsets.size());
    return 1;
  }
  const size_t Q = LOffsets.size() / 4;
  const std::vector<double> LFirst(LOffsets.begin(), LOffsets.begin() + Q);
  const std::vector<double> LLast(LOffsets.end() - Q, LOffsets.end());
  printf("  %-26s median %6.1f ms (%.1f to %.1f) over %zu clicks; first quarter %6.1f, last quarter %6.1f; "
         "dropped %d (early %d, late %d)\n",
         C.Name, Median(LOffsets), Lowest(LOffsets), Highest(LOffsets), LOffsets.size(), Median(LFirst),
         Median(LLast), LEarly + LLate, LEarly, LLate);
  GFigures.Add("sync", 0, C.Name, "offset_median_ms", Median(LOffsets));
  GFigures.Add("sync", 0, C.Name, "offset_first_quarter_ms", Median(LFirst));
  GFigures.Add("sync", 0, C.Name, "offset_last_quarter_ms", Median(LLast));
  GFigures.Add("sync", 0, C.Name, "pictures_dropped", LEarly + LLate);
  for (size_t K = 0; K < LOffsets.size(); ++K) GFigures.Add("sync", int(K + 1), C.Name, "offset_ms", LOffsets[K]);
  fflush(stdout);
  return 0;
}

int SyncRun(const std::string& AWork, const std::string& AClip) {
  TDeviceTap LTap(AWork + "/device.pipe");
  if (!LTap.Ready()) {
    fprintf(stderr, "sync: no pipe for the disk driver in %s\n", AWork.c_str());
    return 1;
  }
  setenv("SDL_DISKAUDIOFILE", (AWork + "/device.pipe").c_str(), 1);
  printf("A/V offset on SDL's disk driver (picture shown minus click heard; a device plays a buffer after the one "
         "it plays):\n");
  const TSyncCase LCases[] = {{"1.0, audio master", 1.0, stAudio},
                              {"0.5, external clock", 0.5, stExternal},
                              {"1.0, external clock", 1.0, stExternal},
                              {"2.0, external clock", 2.0, stExternal}};
  for (const TSyncCase& C : LCases) {
    Progress("sync: speed %s", C.Name);
    const int R = SyncCase(C, AClip, LTap);
    EndProgress();
    if (R) return R;
  }
  return 0;
}

int SeekRun(const std::string& AClip) {
  TFXPlayer LPlayer;
  LPlayer.SetAudioDriver("dummy");
  LPlayer.SetVideoDriver("dummy");
  std::atomic<int> LShown{0};
  LPlayer.OnDisplayFrame = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t) { ++LShown; };
  if (!LPlayer.Open(AClip)) return 1;
  WaitInMainThread([&] { return LShown > 0; }, std::chrono::milliseconds(5), std::chrono::seconds(10));
  std::mt19937 LRandom(7);
  std::uniform_int_distribution<int64_t> LPick(0, 18000000);
  const int LSeeks = 20;
  std::vector<double> LTimes;
  for (int I = 0; I < LSeeks; ++I) {
    Progress("seek %d/%d", I + 1, LSeeks);
    const auto T0 = Clock::now();
    LPlayer.Seek(LPick(LRandom), TSeekFlags(), true);
    LTimes.push_back(Seconds(Clock::now() - T0) * 1000);
    GFigures.Add("seek", I + 1, "bitmap player", "seek_ms", LTimes.back());
    WaitInMainThread([] { return false; }, std::chrono::milliseconds(5), std::chrono::milliseconds(200));
  }
  EndProgress();
  double LSum = 0;
  for (double T : LTimes) LSum += T;
  printf("Seek(..., True): %.1f ms mean, %.1f ms median (%.1f-%.1f) over %d seeks\n", LSum / LSeeks, Median(LTimes),
         Lowest(LTimes), Highest(LTimes), LSeeks);
  LPlayer.Stop(true);
  return 0;
}

// ---- clips ----

bool MakeClip(const std::string& AFile, const std::vector<std::string>& AArgs) {
  struct stat LStat;
  if (stat(AFile.c_str(), &LStat) == 0) return true;
  Progress("making %s", std::filesystem::path(AFile).filename().c_str());
  std::vector<std::string> LArgs{"ffmpeg", "-y", "-hide_banner", "-v", "error"};
  LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
  LArgs.push_back(AFile);
  return RunMeasured(LArgs, {}, "/dev/null").Exit == 0;
}

std::string MakeTempFolder() {
  const char* LBase = getenv("TMPDIR");
  std::string LTemplate = std::string(LBase && *LBase ? LBase : "/tmp") + "/playbench.XXXXXX";
  return mkdtemp(LTemplate.data()) ? LTemplate : std::string();
}

int Usage() {
  fprintf(stderr, "usage: playbench [--rounds N] [--csv FILE] [--clips DIR] [cpu] [window] [sync] [seek]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return ChildPlay(argv[2], argv[3], argv[4]);
  int LRounds = 3;
  std::string LCsv = "playbench.csv", LClips;
  std::vector<std::string> LWanted;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    if (A == "--rounds" && I + 1 < argc)
      LRounds = std::max(1, atoi(argv[++I]));
    else if (A == "--csv" && I + 1 < argc)
      LCsv = argv[++I];
    else if (A == "--clips" && I + 1 < argc)
      LClips = argv[++I];
    else if (A == "cpu" || A == "window" || A == "sync" || A == "seek")
      LWanted.push_back(A);
    else
      return Usage();
  }
  if (LWanted.empty()) LWanted = {"cpu", "window", "sync", "seek"};
  const auto Wanted = [&](const char* N) { return std::find(LWanted.begin(), LWanted.end(), N) != LWanted.end(); };

  const bool LTemporary = LClips.empty();
  const std::string LWork = LTemporary ? MakeTempFolder() : LClips;
  if (LWork.empty() || !std::filesystem::is_directory(LWork)) {
    fprintf(stderr, "no folder for the clips\n");
    return 1;
  }
  struct TRemove {
    std::string Folder;
    ~TRemove() {
      std::error_code E;
      if (!Folder.empty()) std::filesystem::remove_all(Folder, E);
    }
  } LRemove{LTemporary ? LWork : std::string()};

  const std::string L720 = LWork + "/playbench_720p30_20s_h264_aac.mkv";
  const std::string LCoded = LWork + "/playbench_coded_20s.mkv";
  const bool LNeed720 = Wanted("cpu") || Wanted("window");
  const bool LNeedCoded = Wanted("sync") || Wanted("seek");
  if ((LNeed720 && !MakeClip(L720, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-f", "lavfi",
                                    "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264",
                                    "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac",
                                    "2"})) ||
      (LNeedCoded && !MakeClip(LCoded, {"-f", "lavfi", "-i", test::FrameCodeFilter(320, 240, 25, 20), "-f", "lavfi",
                                        "-i", test::ClickFilter(48000, 20), "-c:v", "libx264", "-g", "25",
                                        "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ac", "2"}))) {
    EndProgress();
    fprintf(stderr, "could not make the clips with the ffmpeg CLI\n");
    return 1;
  }
  EndProgress();
  printf("load average at the start: %.1f; clips in %s\n", LoadAverage(), LWork.c_str());
  if (!FFLoader.Load(CPlayerLibraries)) {
    fprintf(stderr, "%s\n", FFLoader.LastErrMsg().c_str());
    return 1;
  }
  FFLoader.Load(libSoundTouch);
  ZEDavavi()->SetLogLevel(llError);

  int LResult = 0;
  if (!LResult && Wanted("cpu")) LResult = CpuRun(LWork, L720, LRounds);
  if (!LResult && Wanted("window")) LResult = WindowRun(LWork, L720, LRounds);
  if (!LResult && Wanted("sync")) LResult = SyncRun(LWork, LCoded);
  if (!LResult && Wanted("seek")) LResult = SeekRun(LCoded);
  printf("load average at the end: %.1f\n", LoadAverage());
  if (!GFigures.Write(LCsv)) {
    fprintf(stderr, "could not write %s\n", LCsv.c_str());
    return 1;
  }
  printf("figures in %s\n", LCsv.c_str());
  return LResult;
}
