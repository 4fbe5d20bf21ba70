#pragma once
// Small figures the measuring programs print beside their timings.
#include <algorithm>
#include <cstdio>
#include <vector>

namespace wodex::tools {

// The one-minute load average, -1 where it cannot be read.
inline double LoadAverage() {
  double L = -1;
  if (FILE* F = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(F, "%lf", &L) != 1) L = -1;
    std::fclose(F);
  }
  return L;
}

inline double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

}  // namespace wodex::tools
