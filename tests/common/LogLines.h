#pragma once
// The logger's lines collected for a test.
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FFLog.h"

namespace wodex {

// Lines of the logger, delivered in the thread that logs them. Repeats are not
// folded meanwhile: a test's line may repeat the line of the test before it.
class TLogLines {
 public:
  TLogLines() {
    TZEDavavi* L = ZEDavavi();
    FFlags = L->LogFlags();
    L->SetLogFlags(FFlags & ~LOG_FLAG_SKIP_REPEATED);
    L->SetTriggerEventInMainThread(false);
    L->SetSynchronous(true);
    L->SetLogLevel(llVerbose);
    L->SetOnLog([this](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
      std::lock_guard<std::mutex> LLock(FLock);
      FLines.push_back(AMsg);
    });
  }
  ~TLogLines() {
    ZEDavavi()->SetOnLog(nullptr);
    ZEDavavi()->SetSynchronous(false);
    ZEDavavi()->SetLogFlags(FFlags);
  }
  int Count(const std::string& AText) {
    std::lock_guard<std::mutex> LLock(FLock);
    int N = 0;
    for (const std::string& L : FLines)
      if (L.find(AText) != std::string::npos) N++;
    return N;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FLines;
  }
  std::string All() {
    std::lock_guard<std::mutex> LLock(FLock);
    std::string R;
    for (const std::string& L : FLines) R += L + "\n";
    return R;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
  int FFlags = 0;
};

}  // namespace wodex
