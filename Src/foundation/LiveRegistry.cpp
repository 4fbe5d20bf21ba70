#include "foundation/LiveRegistry.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainThread.h"

namespace wodex {

namespace {

struct TEntry {
  uint64_t Serial = 0;
  bool Removing = false;
  std::vector<std::thread::id> Pins;  // one element per pin held
};

// Guards GEntries; GReleased is signalled whenever a pin is released.
std::mutex GLock;
std::condition_variable GReleased;
std::map<std::pair<std::type_index, uintptr_t>, TEntry> GEntries;
uint64_t GLastSerial = 0;

bool OthersHold(const TEntry& AEntry) {
  const auto LSelf = std::this_thread::get_id();
  return std::any_of(AEntry.Pins.begin(), AEntry.Pins.end(), [&](std::thread::id t) { return t != LSelf; });
}

}  // namespace

bool ParseObjectNumber(std::string_view AText, uint64_t& ANumber) {
  if (AText.empty() || AText.front() < '0' || AText.front() > '9') return false;
  const char* LEnd = AText.data() + AText.size();
  auto [LPtr, LErr] = std::from_chars(AText.data(), LEnd, ANumber, 10);
  return LErr == std::errc() && LPtr == LEnd;
}

namespace live_detail {

void Add(std::type_index AKind, uintptr_t AKey) {
  std::lock_guard<std::mutex> LLock(GLock);
  TEntry LEntry;
  LEntry.Serial = ++GLastSerial;
  GEntries[{AKind, AKey}] = std::move(LEntry);
}

void Remove(std::type_index AKind, uintptr_t AKey) {
  std::unique_lock<std::mutex> LLock(GLock);
  auto LIt = GEntries.find({AKind, AKey});
  if (LIt == GEntries.end()) return;
  LIt->second.Removing = true;
  const bool LMain = IsMainThread();
  while (OthersHold(LIt->second)) {
    if (LMain) {
      // A callback on a worker may be waiting for the main thread.
      LLock.unlock();
      PumpMainThread();
      CheckSynchronize(std::chrono::milliseconds(5));
      LLock.lock();
      LIt = GEntries.find({AKind, AKey});
      if (LIt == GEntries.end()) return;
    } else {
      GReleased.wait_for(LLock, std::chrono::milliseconds(50));
    }
  }
  GEntries.erase(LIt);
}

bool Pin(std::type_index AKind, uintptr_t AKey, uint64_t ASerial, uint64_t& AFound) {
  std::lock_guard<std::mutex> LLock(GLock);
  auto LIt = GEntries.find({AKind, AKey});
  if (LIt == GEntries.end() || LIt->second.Removing) return false;
  if (ASerial != 0 && LIt->second.Serial != ASerial) return false;
  AFound = LIt->second.Serial;
  LIt->second.Pins.push_back(std::this_thread::get_id());
  return true;
}

void Unpin(std::type_index AKind, uintptr_t AKey) {
  {
    std::lock_guard<std::mutex> LLock(GLock);
    auto LIt = GEntries.find({AKind, AKey});
    if (LIt == GEntries.end()) return;
    auto& LPins = LIt->second.Pins;
    auto LPin = std::find(LPins.begin(), LPins.end(), std::this_thread::get_id());
    if (LPin != LPins.end()) LPins.erase(LPin);
  }
  GReleased.notify_all();
}

}  // namespace live_detail

}  // namespace wodex
