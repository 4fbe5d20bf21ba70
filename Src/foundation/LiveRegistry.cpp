/*
 * Maps a kind and address to an entry that records which threads are using the object. Pin and
 * Unpin add and remove thread ids under GLock, while Remove first bars new pins and then waits for
 * the other threads' pins to go. Deliveries are kept per thread and tell Remove which pin holders
 * are themselves waiting for the current thread, since waiting for those would deadlock.
 */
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

// A thread that pins twice appears twice in Pins, so each release takes away just one of its ids.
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

struct TDelivery {
  std::type_index Kind;
  uintptr_t Key;
  std::thread::id Raiser;
};
// The handlers this thread is running for threads that wait for them.
thread_local std::vector<TDelivery> GDeliveries;

// The threads waiting for a handler of the entry that this thread runs.
std::vector<std::thread::id> WaitingRaisers(std::type_index AKind, uintptr_t AKey) {
  std::vector<std::thread::id> LRaisers;
  for (const TDelivery& D : GDeliveries)
    if (D.Kind == AKind && D.Key == AKey) LRaisers.push_back(D.Raiser);
  return LRaisers;
}

// The caller's own pins do not count, as it would wait for itself forever. With pins {A, B, B},
// caller A and waiting {B} the result is false; a further pin by C makes it true.
bool OthersHold(const TEntry& AEntry, const std::vector<std::thread::id>& AWaiting) {
  const auto LSelf = std::this_thread::get_id();
  return std::any_of(AEntry.Pins.begin(), AEntry.Pins.end(), [&](std::thread::id t) {
    return t != LSelf && std::find(AWaiting.begin(), AWaiting.end(), t) == AWaiting.end();
  });
}

}  // namespace

bool ParseObjectNumber(std::string_view AText, uint64_t& ANumber) {
  if (AText.empty() || AText.front() < '0' || AText.front() > '9') return false;
  const char* LEnd = AText.data() + AText.size();
  auto [LPtr, LErr] = std::from_chars(AText.data(), LEnd, ANumber, 10);
  // The whole text must be consumed and fit 64 bits. For "12x" the result is false although
  // ANumber has already become 12, so use the number only on success.
  return LErr == std::errc() && LPtr == LEnd;
}

namespace live_detail {

void Add(std::type_index AKind, uintptr_t AKey) {
  std::lock_guard<std::mutex> LLock(GLock);
  TEntry LEntry;
  // Serials start at 1, which leaves 0 free to mean any registration in Pin.
  LEntry.Serial = ++GLastSerial;
  GEntries[{AKind, AKey}] = std::move(LEntry);
}

void Remove(std::type_index AKind, uintptr_t AKey) {
  const std::vector<std::thread::id> LWaiting = WaitingRaisers(AKind, AKey);
  std::unique_lock<std::mutex> LLock(GLock);
  auto LIt = GEntries.find({AKind, AKey});
  if (LIt == GEntries.end()) return;
  // From here Pin refuses the entry, so its pins can only become fewer.
  LIt->second.Removing = true;
  const bool LMain = IsMainThread();
  while (OthersHold(LIt->second, LWaiting)) {
    if (LMain) {
      // A callback on a worker may be waiting for the main thread.
      LLock.unlock();
      // GLock is released while pumping, so that workers can unpin and main-thread calls can use
      // the registry.
      PumpMainThread();
      CheckSynchronize(std::chrono::milliseconds(5));
      LLock.lock();
      // The entry may have been erased while the lock was open, so the old iterator cannot be
      // trusted.
      LIt = GEntries.find({AKind, AKey});
      if (LIt == GEntries.end()) return;
    } else {
      // Pins are tested again after 50 ms at the latest, even without a signal.
      GReleased.wait_for(LLock, std::chrono::milliseconds(50));
    }
  }
  // Pins of the caller or of waiting raisers may still be listed; their later Unpin finds no such
  // registration and does nothing.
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

void Unpin(std::type_index AKind, uintptr_t AKey, uint64_t ASerial) {
  {
    std::lock_guard<std::mutex> LLock(GLock);
    auto LIt = GEntries.find({AKind, AKey});
    // A late release must not touch a newer object registered at the same address.
    if (LIt == GEntries.end() || LIt->second.Serial != ASerial) return;
    auto& LPins = LIt->second.Pins;
    // Pins are matched by thread id, so the thread that took a pin must be the one to release it.
    auto LPin = std::find(LPins.begin(), LPins.end(), std::this_thread::get_id());
    if (LPin != LPins.end()) LPins.erase(LPin);
  }
  GReleased.notify_all();
}

void BeginDelivery(std::type_index AKind, uintptr_t AKey, std::thread::id ARaiser) {
  GDeliveries.push_back({AKind, AKey, ARaiser});
}

// Deliveries nest as a stack, so each call must match an earlier BeginDelivery on the same thread.
void EndDelivery() { GDeliveries.pop_back(); }

}  // namespace live_detail

}  // namespace wodex
