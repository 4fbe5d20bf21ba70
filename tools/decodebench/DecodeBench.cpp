// Decoding benchmark: decodes a generated 10 s 1280x720 clip to 32-bit bitmaps
// and prints the rate beside the ffmpeg CLI doing the same work on one thread,
// plus the mean time of a seek with decoding to an exact frame beside the time
// to decode one group of pictures. The clip has a key frame every 2 s.
//
//   decodebench [work-folder]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "decoder/FFDecode.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "platform/Graphics.h"

using namespace wodex;
using Clock = std::chrono::steady_clock;

namespace {

using tools::RunProgram;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

double ThreadCpuSeconds() {
  timespec T;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec + T.tv_nsec / 1e9;
}

struct TCliTimes {
  double Real = -1;  // rtime: the run without opening the input
  double Cpu = -1;   // utime + stime of the whole process
};

// The "rtime=" of the CLI's -benchmark line: the run without opening the input.
// With AOneThread the conversion to bgra runs on one thread too (the scale
// filter is threaded otherwise).
TCliTimes CliSeconds(const std::string& AClip, const std::string& ALog, bool AOneThread) {
  TCliTimes LTimes;
  std::vector<std::string> LArgs{"ffmpeg", "-hide_banner", "-benchmark", "-threads", "1"};
  if (AOneThread) LArgs.insert(LArgs.end(), {"-filter_threads", "1"});
  LArgs.insert(LArgs.end(), {"-i", AClip, "-pix_fmt", "bgra", "-f", "null", "-"});
  if (RunProgram(LArgs, ALog) != 0) return LTimes;
  FILE* F = fopen(ALog.c_str(), "r");
  if (!F) return LTimes;
  char LLine[1024];
  while (fgets(LLine, sizeof(LLine), F)) {
    double U = 0, S = 0, R = 0;
    if (const char* P = strstr(LLine, "bench: utime="))
      if (sscanf(P, "bench: utime=%lfs stime=%lfs rtime=%lfs", &U, &S, &R) == 3) {
        LTimes.Real = R;
        LTimes.Cpu = U + S;
      }
  }
  fclose(F);
  return LTimes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string LFolder = argc > 1 ? argv[1] : ".";
  const std::string LClip = LFolder + "/decodebench_720p_g50.mp4";
  struct stat LStat;
  if (stat(LClip.c_str(), &LStat) != 0) {
    printf("making %s ...\n", LClip.c_str());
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

  const int LRounds = 9;
  double LBest = 1e9, LBestCopy = 1e9, LBestCli = 1e9, LBestCliThreaded = 1e9, LBestCpu = 1e9, LBestCliCpu = 1e9;
  int LFrames = 0;
  std::vector<double> LRatios, LCopyRatios;  // per round, each run beside the CLI's
  for (int R = 0; R < LRounds; ++R) {
    double LThis = 0, LThisCopy = 0;
    {
      TFFDecoder D;
      if (!D.LoadFile(LClip)) {
        fprintf(stderr, "%s\n", D.LastErrMsg().c_str());
        return 1;
      }
      int N = 0;
      const auto T0 = Clock::now();
      const double C0 = ThreadCpuSeconds();
      while (D.Decode()) {
        if (!D.GetBitmapPtr()) return 1;
        ++N;
      }
      LThis = Seconds(Clock::now() - T0);
      LBest = std::min(LBest, LThis);
      LBestCpu = std::min(LBestCpu, ThreadCpuSeconds() - C0);
      LFrames = N;
    }
    {
      TFFDecoder D;
      D.LoadFile(LClip);
      TBitmap LBitmap;
      const auto T0 = Clock::now();
      while (D.Decode()) D.CopyToBitmap(LBitmap);
      LThisCopy = Seconds(Clock::now() - T0);
      LBestCopy = std::min(LBestCopy, LThisCopy);
    }
    const TCliTimes C = CliSeconds(LClip, LFolder + "/decodebench_cli.log", true);
    const TCliTimes CT = CliSeconds(LClip, LFolder + "/decodebench_cli.log", false);
    if (C.Real <= 0 || CT.Real <= 0) {
      fprintf(stderr, "the ffmpeg CLI run failed\n");
      return 1;
    }
    LBestCli = std::min(LBestCli, C.Real);
    LRatios.push_back(C.Real / LThis);
    LCopyRatios.push_back(C.Real / LThisCopy);
    LBestCliCpu = std::min(LBestCliCpu, C.Cpu);
    LBestCliThreaded = std::min(LBestCliThreaded, CT.Real);
  }
  const double LRate = LFrames / LBest, LRateCopy = LFrames / LBestCopy, LCliRate = LFrames / LBestCli;
  printf("frames: %d (1280x720, best of %d runs)\n", LFrames, LRounds);
  printf("decoder, Decode + GetBitmapPtr:  %8.1f fps\n", LRate);
  printf("decoder, Decode + CopyToBitmap:  %8.1f fps\n", LRateCopy);
  printf("ffmpeg -threads 1 -filter_threads 1 -pix_fmt bgra -f null: %8.1f fps\n", LCliRate);
  printf("ffmpeg -threads 1 -pix_fmt bgra -f null (threaded scaling): %8.1f fps\n", LFrames / LBestCliThreaded);
  auto Median = [](std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
  };
  printf("ratio (GetBitmapPtr / CLI): %.3f best, %.3f median of rounds\n", LRate / LCliRate, Median(LRatios));
  printf("ratio (CopyToBitmap / CLI): %.3f best, %.3f median of rounds\n", LRateCopy / LCliRate, Median(LCopyRatios));
  // CPU time is steadier than wall time on a busy machine; the CLI's includes
  // opening the input.
  printf("CPU time: decoder %.1f fps, CLI %.1f fps, ratio %.3f\n", LFrames / LBestCpu, LFrames / LBestCliCpu,
         LBestCliCpu / LBestCpu);

  // One group of pictures decoded from its key frame, for each group of the clip.
  const int LGop = 50;
  TFFDecoder D;
  D.LoadFile(LClip);
  D.SelectVideoStreamIndex(-1);
  const int LGops = LFrames / LGop;
  double LGopTotal = 0;
  for (int G = 0; G < LGops; ++G) {
    const auto T0 = Clock::now();
    if (!D.Seek(int64_t(G) * LGop * 40000, TSeekFlags{sfBackward})) return 1;
    for (int I = 0; I < LGop; ++I)
      if (!D.Decode()) return 1;
    LGopTotal += Seconds(Clock::now() - T0);
  }
  const double LGopTime = LGopTotal / std::max(LGops, 1);
  printf("decode one group of %d pictures from its key frame: %.1f ms mean over %d groups\n", LGop,
         LGopTime * 1000, LGops);

  // Seeks to exact frames: a backward seek, then decoding on to the frame.
  std::mt19937 LRandom(7);
  std::uniform_int_distribution<int> LPick(0, LFrames - 1);
  const int LSeeks = 40;
  double LTotal = 0;
  for (int I = 0; I < LSeeks; ++I) {
    const int64_t LTarget = int64_t(LPick(LRandom)) * 40000;
    const auto T0 = Clock::now();
    if (!D.Seek(LTarget, TSeekFlags{sfBackward})) return 1;
    bool LOk = D.Decode();
    while (LOk && D.FrameInfo().PTS < LTarget) LOk = D.Decode();
    if (!LOk || D.FrameInfo().PTS != LTarget || !D.GetBitmapPtr()) {
      fprintf(stderr, "seek to %lld failed\n", static_cast<long long>(LTarget));
      return 1;
    }
    LTotal += Seconds(Clock::now() - T0);
  }
  const double LSeekTime = LTotal / LSeeks;
  printf("seek with decode to an exact frame: %.1f ms mean over %d seeks (%.2f times one group)\n",
         LSeekTime * 1000, LSeeks, LSeekTime / LGopTime);
  return 0;
}
