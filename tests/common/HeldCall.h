#pragma once
// A handler call held in its thread while the test clears the handler from
// another: whether the clearing returned before the call did.
#include <atomic>
#include <chrono>
#include <functional>

#include "common/TestSupport.h"

namespace wodex::test {

class THeldCall {
 public:
  // Unarmed, calls pass until Arm.
  explicit THeldCall(bool AArmed = true) : FArmed(AArmed) {}
  void Arm() { FArmed = true; }
  // The body of the handler: its first call waits until the clearing has
  // begun and then a while for it to return, which it must not do meanwhile.
  void operator()() {
    if (!FArmed.exchange(false)) return;
    FEntered = true;
    WaitUntil([this] { return FClearing.load(); }, std::chrono::seconds(20));
    WaitUntil([this] { return FCleared.load(); }, std::chrono::milliseconds(100));
    FLate = FCleared.load();
    FDone = true;
  }
  // Once a call is held, clears the handler through AClear: true when the
  // clearing returned only after the call had (false too when no call came).
  bool ClearAfterTheCall(const std::function<void()>& AClear) {
    if (!WaitUntil([this] { return FEntered.load(); }, std::chrono::seconds(20))) return false;
    FClearing = true;
    AClear();
    FCleared = true;
    return WaitUntil([this] { return FDone.load(); }) && !FLate;
  }

 private:
  std::atomic<bool> FArmed, FEntered{false}, FClearing{false}, FCleared{false}, FLate{false}, FDone{false};
};

}  // namespace wodex::test
