// Decoding benchmark: decodes a generated 10 s 1280x720 clip to 32-bit bitmaps
// (GetBitmapPtr, and CopyToBitmap into a bitmap of the host) beside the ffmpeg
// CLI doing the same work on one thread, plus the mean CPU time of a seek with
// decoding to an exact frame beside that of decoding one group of pictures.
// The clip has a key frame every 2 s.
//
// Each round runs every side once, in an order that turns from round to round.
// CPU time is compared in the steady state: the decoder's thread time of its
// decoding loop after the first picture, the CLI's process time less that of a
// run of one picture (its start, probing and first picture), both per picture; each path prints the
// median of the per-round ratios CLI/decoder with their range, of CPU time
// (steady on a busy machine) and of wall time. A progress line goes to
// stderr; every run is also a row of decodebench.csv in the work folder, which
// is made when missing.
//
//   decodebench [work-folder] [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/Figures.h"
#include "common/RunProgram.h"
#include "decoder/FFDecode.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "platform/Graphics.h"

using namespace wodex;
using Clock = std::chrono::steady_clock;

using wodex::tools::LoadAverage;
using wodex::tools::Median;

namespace {

using tools::RunProgram;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

double ThreadCpuSeconds() {
  timespec T;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec + T.tv_nsec / 1e9;
}

struct TRun {
  double Wall = -1;  // the CLI's: rtime, the run without opening the input
  double Cpu = -1;   // the decoder's: its thread's; the CLI's: the whole process
};

// The CLI's -benchmark run: rtime from its line, CPU time of the process. With
// AOneThread the conversion to bgra runs on one thread too (the scale filter is
// threaded otherwise); AFrames limits the pictures (0: all).
TRun CliRun(const std::string& AClip, const std::string& ALog, bool AOneThread, int AFrames) {
  TRun LRun;
  std::vector<std::string> LArgs{"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", "1"};
  if (AOneThread) LArgs.insert(LArgs.end(), {"-filter_threads", "1"});
  LArgs.insert(LArgs.end(), {"-i", AClip});
  if (AFrames > 0) LArgs.insert(LArgs.end(), {"-frames:v", std::to_string(AFrames)});
  LArgs.insert(LArgs.end(), {"-pix_fmt", "bgra", "-f", "null", "-"});
  double LCpu = -1;
  if (RunProgram(LArgs, ALog, &LCpu) != 0) return LRun;
  FILE* F = fopen(ALog.c_str(), "r");
  if (!F) return LRun;
  char LLine[1024];
  while (fgets(LLine, sizeof(LLine), F)) {
    double U = 0, S = 0, R = 0;
    if (const char* P = strstr(LLine, "bench: utime="))
      if (sscanf(P, "bench: utime=%lfs stime=%lfs rtime=%lfs", &U, &S, &R) == 3) LRun.Wall = R;
  }
  fclose(F);
  LRun.Cpu = LCpu;
  return LRun;
}

// Decodes the whole clip; ACopy: into a bitmap of the host, else GetBitmapPtr.
TRun DecoderRun(const std::string& AClip, bool ACopy, int& AFrames) {
  TRun LRun;
  TFFDecoder D;
  if (!D.LoadFile(AClip)) {
    fprintf(stderr, "\n%s\n", D.LastErrMsg().c_str());
    return LRun;
  }
  TBitmap LBitmap;
  auto Picture = [&] { return D.Decode() && (ACopy ? D.CopyToBitmap(LBitmap) : D.GetBitmapPtr() != nullptr); };
  // Wall time, as the CLI's rtime, with the first picture; CPU time, as the
  // CLI's, without the opening of the decoder and converter and the first
  // picture.
  const auto T0 = Clock::now();
  if (!Picture()) return LRun;
  int N = 1;
  const double C0 = ThreadCpuSeconds();
  while (D.Decode()) {
    if (ACopy ? !D.CopyToBitmap(LBitmap) : !D.GetBitmapPtr()) return LRun;
    ++N;
  }
  LRun.Cpu = ThreadCpuSeconds() - C0;
  LRun.Wall = Seconds(Clock::now() - T0);
  AFrames = N;
  return LRun;
}

enum TSide { sPtr, sCopy, sCli, sCliOne, sCliThreaded, sSides };
const char* const CSideNames[] = {"GetBitmapPtr", "CopyToBitmap", "cli", "cli_1_picture", "cli_threaded_scaling"};

}  // namespace

int main(int argc, char** argv) {
  const std::string LFolder = argc > 1 ? argv[1] : ".";
  const int LRounds = argc > 2 && atoi(argv[2]) > 0 ? atoi(argv[2]) : 9;
  std::error_code LError;
  std::filesystem::create_directories(LFolder, LError);
  if (LError) {
    fprintf(stderr, "cannot make the folder %s: %s\n", LFolder.c_str(), LError.message().c_str());
    return 1;
  }
  const std::string LClip = LFolder + "/decodebench_720p_g50.mp4";
  struct stat LStat;
  if (stat(LClip.c_str(), &LStat) != 0) {
    fprintf(stderr, "making %s ...\n", LClip.c_str());
    if (RunProgram({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=10", "-c:v", "libx264",
             "-g", "50", "-pix_fmt", "yuv420p", LClip}) != 0) {
      fprintf(stderr, "could not make the clip with the ffmpeg CLI\n");
      return 1;
    }
  }
  if (!FFLoader.Load(CDecoderLibraries)) {
    fprintf(stderr, "%s\n", FFLoader.LastErrMsg().c_str());
    return 1;
  }
  ZEDavavi()->SetLogLevel(llError);
  const std::string LCsvName = LFolder + "/decodebench.csv";
  FILE* LCsv = fopen(LCsvName.c_str(), "w");
  if (!LCsv) {
    fprintf(stderr, "cannot write %s\n", LCsvName.c_str());
    return 1;
  }
  fprintf(LCsv, "round,side,wall_s,cpu_s,pictures,load1\n");
  printf("load average %.2f at the start\n", LoadAverage());

  const std::string LLog = LFolder + "/decodebench_cli.log";
  int LFrames = 0;
  std::vector<TRun> LRuns[sSides];
  for (int R = 0; R < LRounds; ++R) {
    for (int I = 0; I < sSides; ++I) {
      const TSide LSide = static_cast<TSide>((R + I) % sSides);
      fprintf(stderr, "\rround %d/%d: %-22s", R + 1, LRounds, CSideNames[LSide]);
      fflush(stderr);
      TRun LRun;
      int LPictures = LFrames;
      switch (LSide) {
        case sPtr:
        case sCopy:
          LRun = DecoderRun(LClip, LSide == sCopy, LPictures);
          LFrames = LPictures;
          break;
        case sCli:
        case sCliThreaded:
          LRun = CliRun(LClip, LLog, LSide == sCli, 0);
          break;
        case sCliOne:
          LRun = CliRun(LClip, LLog, true, 1);
          LPictures = 1;
          break;
        default:
          break;
      }
      if (LRun.Cpu < 0) {
        fprintf(stderr, "\nthe %s run failed\n", CSideNames[LSide]);
        return 1;
      }
      LRuns[LSide].push_back(LRun);
      fprintf(LCsv, "%d,%s,%.4f,%.4f,%d,%.2f\n", R + 1, CSideNames[LSide], LRun.Wall, LRun.Cpu, LPictures,
              LoadAverage());
      fflush(LCsv);
    }
  }
  fprintf(stderr, "\r%60s\r", "");
  printf("pictures: %d (1280x720), %d rounds; ratios CLI/decoder (above 1: the decoder is faster), median of rounds "
         "[min-max]\n",
         LFrames, LRounds);
  auto Range = [](const std::vector<double>& V) {
    return Format("%.3f [%.3f-%.3f]", Median(V), *std::min_element(V.begin(), V.end()),
                  *std::max_element(V.begin(), V.end()));
  };
  std::vector<double> LCliCpu, LCliWall, LThreadedWall;
  for (int R = 0; R < LRounds; ++R) {
    // The CLI's steady state: its run less its start and first picture.
    LCliCpu.push_back((LRuns[sCli][R].Cpu - LRuns[sCliOne][R].Cpu) / std::max(LFrames - 1, 1));
    LCliWall.push_back(LRuns[sCli][R].Wall / LFrames);
    LThreadedWall.push_back(LRuns[sCliThreaded][R].Wall / LFrames);
  }
  printf("ffmpeg -threads 1 -filter_threads 1 -pix_fmt bgra -f null: %.1f fps wall, %.2f ms CPU a picture\n",
         1 / Median(LCliWall), Median(LCliCpu) * 1000);
  printf("ffmpeg -threads 1 -pix_fmt bgra -f null (threaded scaling): %.1f fps wall\n", 1 / Median(LThreadedWall));
  for (TSide LSide : {sPtr, sCopy}) {
    std::vector<double> LCpu, LWall, LWallThreaded, LOwnCpu;
    for (int R = 0; R < LRounds; ++R) {
      const double LPicCpu = LRuns[LSide][R].Cpu / std::max(LFrames - 1, 1), LPicWall = LRuns[LSide][R].Wall / LFrames;
      LOwnCpu.push_back(LPicCpu);
      LCpu.push_back(LCliCpu[R] / LPicCpu);
      LWall.push_back(LCliWall[R] / LPicWall);
      LWallThreaded.push_back(LThreadedWall[R] / LPicWall);
    }
    printf("decoder, Decode + %-12s: %.2f ms CPU a picture; CPU %s  wall %s  wall beside threaded scaling %.3f\n",
           CSideNames[LSide], Median(LOwnCpu) * 1000, Range(LCpu).c_str(), Range(LWall).c_str(),
           Median(LWallThreaded));
  }
  fflush(stdout);

  // One group of pictures decoded from its key frame, for each group of the clip.
  const int LGop = 50;
  TFFDecoder D;
  D.LoadFile(LClip);
  D.SelectVideoStreamIndex(-1);
  const int LGops = LFrames / LGop;
  double LGopTotal = 0;
  for (int G = 0; G < LGops; ++G) {
    fprintf(stderr, "\rgroup %d/%d", G + 1, LGops);
    const double T0 = ThreadCpuSeconds();
    if (!D.Seek(int64_t(G) * LGop * 40000, TSeekFlags{sfBackward})) return 1;
    for (int I = 0; I < LGop; ++I)
      if (!D.Decode()) return 1;
    LGopTotal += ThreadCpuSeconds() - T0;
  }
  const double LGopTime = LGopTotal / std::max(LGops, 1);
  printf("decode one group of %d pictures from its key frame: %.1f ms CPU mean over %d groups\n", LGop,
         LGopTime * 1000, LGops);

  // Seeks to exact frames: a backward seek, then decoding on to the frame.
  std::mt19937 LRandom(7);
  std::uniform_int_distribution<int> LPick(0, LFrames - 1);
  const int LSeeks = 40;
  double LTotal = 0;
  for (int I = 0; I < LSeeks; ++I) {
    fprintf(stderr, "\rseek %d/%d  ", I + 1, LSeeks);
    const int64_t LTarget = int64_t(LPick(LRandom)) * 40000;
    const double T0 = ThreadCpuSeconds();
    if (!D.Seek(LTarget, TSeekFlags{sfBackward})) return 1;
    bool LOk = D.Decode();
    while (LOk && D.FrameInfo().PTS < LTarget) LOk = D.Decode();
    if (!LOk || D.FrameInfo().PTS != LTarget || !D.GetBitmapPtr()) {
      fprintf(stderr, "seek to %lld failed\n", static_cast<long long>(LTarget));
      return 1;
    }
    LTotal += ThreadCpuSeconds() - T0;
  }
  fprintf(stderr, "\r%20s\r", "");
  const double LSeekTime = LTotal / LSeeks;
  printf("seek with decode to an exact frame: %.1f ms CPU mean over %d seeks (%.2f times one group)\n",
         LSeekTime * 1000, LSeeks, LSeekTime / LGopTime);
  fclose(LCsv);
  printf("load average %.2f at the end; every run in %s\n", LoadAverage(), LCsvName.c_str());
  return 0;
}
