/*
 * Keeps a linked list of the running calls of one event, so that a thread that replaced the
 * handler can wait for the older calls to end. Enter and Leave link and unlink nodes that the
 * callers own, both under Lock, and Leave wakes the waiters if there are any.
 */
#include "foundation/EventProperty.h"

#include <chrono>

namespace wodex {

void TEventCalls::Enter(TCall& ACall) {
  ACall.Generation = Generation;
  ACall.Thread = std::this_thread::get_id();
  ACall.Next = FFirst;
  if (FFirst) FFirst->Prev = &ACall;
  FFirst = &ACall;
}

void TEventCalls::Leave(TCall& ACall) {
  std::lock_guard<std::mutex> LLock(Lock);
  if (ACall.Prev)
    ACall.Prev->Next = ACall.Next;
  else
    FFirst = ACall.Next;
  if (ACall.Next) ACall.Next->Prev = ACall.Prev;
  if (FWaiters > 0) FEnded.notify_all();
}

bool TEventCalls::Running(uint64_t AGeneration) const {
  // With calls of generations 3 and 4 running, AGeneration 4 waits only for the one of 3.
  for (const TCall* C = FFirst; C; C = C->Next)
    if (C->Generation < AGeneration && !RunsFor(C->Thread)) return true;
  return false;
}

void TEventCalls::WaitBefore(uint64_t AGeneration) {
  std::unique_lock<std::mutex> LLock(Lock);
  if (!Running(AGeneration)) return;
  const bool LMain = IsMainThread();
  // Counted until the wait ends, also by an exception of the host's pump.
  struct TWaiting {
    std::unique_lock<std::mutex>& Lock;
    int32_t& Count;
    TWaiting(std::unique_lock<std::mutex>& ALock, int32_t& ACount) : Lock(ALock), Count(ACount) { ++Count; }
    ~TWaiting() {
      // An exception from the pump arrives here unlocked, and the count may change only under the
      // lock.
      if (!Lock.owns_lock()) Lock.lock();
      --Count;
    }
  } LWaiting(LLock, FWaiters);
  while (Running(AGeneration)) {
    if (!LMain) {
      FEnded.wait(LLock);
      continue;
    }
    LLock.unlock();
    PumpMainThread();
    LLock.lock();
    // The wait is short because a call handed to the main thread does not signal FEnded; the next
    // round has to pump it.
    if (Running(AGeneration)) FEnded.wait_for(LLock, std::chrono::milliseconds(5));
  }
}

void TEventPropertyBase::WaitForReplaced() const {
  uint64_t LGeneration;
  {
    std::lock_guard<std::mutex> LLock(FCalls->Lock);
    LGeneration = FCalls->Generation;
  }
  FCalls->WaitBefore(LGeneration);
}

}  // namespace wodex
