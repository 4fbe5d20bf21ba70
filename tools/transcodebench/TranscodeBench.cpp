// Transcoding benchmark: the same option strings through the ffmpeg CLI, a
// transcoding task (transcodetask) and the encoder component (encodertask) on
// a generated 60 s 1280x720 clip with sound. Each round runs the three sides,
// in an order that turns from round to round, so that a change in the
// machine's load touches all of them alike. Each case prints the median of the
// per-round ratios side/CLI of process CPU time (steady on a busy machine) with
// their range, and of wall time; the CPU ratio is judged against the case's
// limit. Short cases get more rounds. A progress line goes to stderr; every
// run is also written as a row of transcodebench.csv in the work folder.
//
//   transcodebench [work-folder] [rounds]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/Figures.h"
#include "common/RunProgram.h"

using Clock = std::chrono::steady_clock;
using wodex::tools::RunProgram;

using wodex::tools::LoadAverage;
using wodex::tools::Median;

namespace {

struct TCase {
  const char* Name;
  double Limit;  // of the CPU ratio
  const char* Options;
  const char* Output;
};

const TCase CCases[] = {
    {"decode only (rawvideo, pcm, null)", 1.05, "-c:v rawvideo -c:a pcm_s16le -f null", "null.out"},
    {"remux -c copy to mkv", 1.05, "-c copy", "remux.mkv"},
    {"libx264 veryfast + aac", 1.05, "-c:v libx264 -preset veryfast -c:a aac", "x264.mp4"},
    {"scale + hue, mpeg4, audio copy", 1.05, "-vf scale=640:360,hue=s=0 -c:v mpeg4 -c:a copy", "mpeg4.mkv"},
};

enum TSide { sCli, sTask, sEncoder, sSides };
const char* const CSideNames[] = {"cli", "task", "encoder"};

struct TRun {
  double Wall = 0, Cpu = 0;
};

std::vector<std::string> Words(const std::string& AText) {
  std::istringstream LIn(AText);
  std::vector<std::string> L;
  for (std::string W; LIn >> W;) L.push_back(W);
  return L;
}

// One run of a side; false when it failed (its stderr is in ALog).
bool RunSide(TSide ASide, const std::string& AClip, const TCase& C, const std::string& AWork, TRun& ARun) {
  std::vector<std::string> LArgs;
  const std::string LOut = AWork + "/" + CSideNames[ASide] + "_" + C.Output;
  if (ASide == sCli) {
    LArgs = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", AClip};
    for (const std::string& W : Words(C.Options)) LArgs.push_back(W);
    LArgs.push_back(LOut);
  } else {
    LArgs = {ASide == sTask ? WODEX_TRANSCODETASK : WODEX_ENCODERTASK, "-i", "", AClip, "-o", C.Options, LOut};
  }
  const auto T0 = Clock::now();
  const int LCode = RunProgram(LArgs, AWork + "/transcodebench_" + CSideNames[ASide] + ".log", &ARun.Cpu);
  ARun.Wall = std::chrono::duration<double>(Clock::now() - T0).count();
  return LCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string LWork = argc > 1 ? argv[1] : ".";
  const int LGivenRounds = argc > 2 ? atoi(argv[2]) : 0;
  const std::string LClip = LWork + "/transcodebench_clip720.mp4";
  struct stat LStat;
  if (stat(LClip.c_str(), &LStat) != 0) {
    fprintf(stderr, "making %s ...\n", LClip.c_str());
    if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=25:duration=60", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=60", "-ac", "2", "-c:v", "libx264", "-preset",
                    "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", LClip}) != 0) {
      fprintf(stderr, "could not make the clip with the ffmpeg CLI\n");
      return 1;
    }
  }
  const std::string LCsvName = LWork + "/transcodebench.csv";
  FILE* LCsv = fopen(LCsvName.c_str(), "w");
  if (!LCsv) {
    fprintf(stderr, "cannot write %s\n", LCsvName.c_str());
    return 1;
  }
  fprintf(LCsv, "case,round,side,wall_s,cpu_s,load1\n");
  printf("load average %.2f at the start; ratios side/CLI, median of rounds [min-max]\n", LoadAverage());
  bool LOver = false;
  const int LCases = static_cast<int>(sizeof(CCases) / sizeof(CCases[0]));
  for (int K = 0; K < LCases; ++K) {
    const TCase& C = CCases[K];
    std::vector<TRun> LRuns[sSides];
    // Short cases get more rounds: about 20 s of the CLI's CPU time, 5 to 25.
    int LRounds = LGivenRounds > 0 ? LGivenRounds : 5;
    for (int R = 0; R < LRounds; ++R) {
      for (int I = 0; I < sSides; ++I) {
        const TSide LSide = static_cast<TSide>((R + I) % sSides);
        fprintf(stderr, "\r[%d/%d] %-34s round %d/%d: %-7s", K + 1, LCases, C.Name, R + 1, LRounds,
                CSideNames[LSide]);
        fflush(stderr);
        TRun LRun;
        if (!RunSide(LSide, LClip, C, LWork, LRun)) {
          fprintf(stderr, "\nfailed: %s side of \"%s\" (see %s/transcodebench_%s.log)\n", CSideNames[LSide], C.Name,
                  LWork.c_str(), CSideNames[LSide]);
          return 1;
        }
        LRuns[LSide].push_back(LRun);
        fprintf(LCsv, "\"%s\",%d,%s,%.4f,%.4f,%.2f\n", C.Name, R + 1, CSideNames[LSide], LRun.Wall, LRun.Cpu,
                LoadAverage());
        fflush(LCsv);
      }
      if (R == 0 && LGivenRounds <= 0 && LRuns[sCli][0].Cpu > 0)
        LRounds = std::clamp(static_cast<int>(std::ceil(20.0 / LRuns[sCli][0].Cpu)), 5, 25);
    }
    fprintf(stderr, "\r%80s\r", "");
    std::vector<double> LCliCpu, LCliWall;
    for (const TRun& R : LRuns[sCli]) {
      LCliCpu.push_back(R.Cpu);
      LCliWall.push_back(R.Wall);
    }
    printf("%-34s cli %6.2fs cpu %6.2fs wall, %d rounds\n", C.Name, Median(LCliCpu), Median(LCliWall), LRounds);
    for (TSide LSide : {sTask, sEncoder}) {
      std::vector<double> LCpu, LWall;
      for (size_t R = 0; R < LRuns[LSide].size(); ++R) {
        LCpu.push_back(LRuns[LSide][R].Cpu / LRuns[sCli][R].Cpu);
        LWall.push_back(LRuns[LSide][R].Wall / LRuns[sCli][R].Wall);
      }
      const double LMedian = Median(LCpu);
      const bool LThisOver = LMedian > C.Limit;
      LOver = LOver || LThisOver;
      printf("  %-8s cpu %.3f [%.3f-%.3f]  wall %.3f [%.3f-%.3f]  (limit %.2f)%s\n", CSideNames[LSide], LMedian,
             *std::min_element(LCpu.begin(), LCpu.end()), *std::max_element(LCpu.begin(), LCpu.end()), Median(LWall),
             *std::min_element(LWall.begin(), LWall.end()), *std::max_element(LWall.begin(), LWall.end()), C.Limit,
             LThisOver ? "  OVER" : "");
    }
    fflush(stdout);
  }
  fclose(LCsv);
  printf("load average %.2f at the end; every run in %s\n", LoadAverage(), LCsvName.c_str());
  return LOver ? 2 : 0;
}
