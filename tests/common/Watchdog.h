#pragma once
// A hang cannot be waited out from inside the call that hangs: past its limit
// the watchdog ends the test program with a message.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace wodex::test {

class TWatchdog {
 public:
  TWatchdog(const char* AWhat, std::chrono::seconds ALimit)
      : FThread([this, AWhat, ALimit] {
          std::unique_lock<std::mutex> L(FLock);
          if (!FDone.wait_for(L, ALimit, [this] { return FEnded; })) {
            std::fprintf(stderr, "Hung: %s\n", AWhat);
            std::_Exit(3);
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> L(FLock);
      FEnded = true;
    }
    FDone.notify_all();
    FThread.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FEnded = false;
  std::thread FThread;
};

}  // namespace wodex::test
