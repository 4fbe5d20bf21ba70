/*
 * Two lock-guarded buffers between threads: a deque of SDL-shaped events whose reader sleeps on a
 * condition variable, and a fixed ring of play items whose reader sleeps on an event object.
 * Pushes store under the lock and wake the reader after releasing it. Taking an item does not
 * block; the reader waits only once it has found nothing, so a wake-up that comes before the wait
 * has to be remembered, by FWoken for the deque and by the set event for the ring. Neither makes a
 * pusher wait for room: old entries give way instead.
 */
#include "player/FFPlayEvents.h"

#include <algorithm>

namespace wodex {

// ---- private event queue ----

TEventQueue::~TEventQueue() { Reset(); }

bool TEventQueue::Droppable(uint32_t AType) {
  return AType != CAllocPictureEvent && AType != CQuitEvent && AType != SDL_QUIT && AType != CWindowChangeEvent;
}

void TEventQueue::Push(const SDL_Event& AEvent) {
  {
    std::lock_guard<std::mutex> LLock(FLock);
    // With Capacity 128 the limit is 127: the push that finds 127 events first removes the oldest
    // droppable one, so the count stays at 127. It passes that only when neither a queued event
    // nor the new one may go.
    if (static_cast<int32_t>(FList.size()) >= Capacity - 1) {
      auto LOldest = std::find_if(FList.begin(), FList.end(), [](const SDL_Event& E) { return Droppable(E.type); });
      if (LOldest != FList.end())
        FList.erase(LOldest);
      else if (Droppable(AEvent.type))
        return;  // full of events that must stay: the new one is the one to drop
    }
    FList.push_back(AEvent);
  }
  FCond.notify_all();
}

bool TEventQueue::Popup(SDL_Event& AEvent) {
  std::lock_guard<std::mutex> LLock(FLock);
  if (FList.empty()) return false;
  AEvent = FList.front();
  FList.pop_front();
  return true;
}

bool TEventQueue::Get(SDL_Event& AEvent, uint32_t AType) {
  std::lock_guard<std::mutex> LLock(FLock);
  auto LFound = std::find_if(FList.begin(), FList.end(), [AType](const SDL_Event& E) { return E.type == AType; });
  if (LFound == FList.end()) return false;
  AEvent = *LFound;
  FList.erase(LFound);
  return true;
}

void TEventQueue::Reset() {
  {
    std::lock_guard<std::mutex> LLock(FLock);
    FList.clear();
  }
  FCond.notify_all();
}

int32_t TEventQueue::Count() {
  std::lock_guard<std::mutex> LLock(FLock);
  return static_cast<int32_t>(FList.size());
}

bool TEventQueue::WaitFor(std::chrono::microseconds ATime) {
  std::unique_lock<std::mutex> LLock(FLock);
  // True also after a bare Wake, so a caller must still be ready for Popup to find nothing.
  const bool LResult = FCond.wait_for(LLock, ATime, [this] { return !FList.empty() || FWoken; });
  // Cleared however the wait ended: several Wake calls before one wait count as one.
  FWoken = false;
  return LResult;
}

void TEventQueue::Wake() {
  {
    std::lock_guard<std::mutex> LLock(FLock);
    FWoken = true;
  }
  FCond.notify_all();
}

SDL_Event MakeUserEvent(uint32_t AType, void* AData) {
  SDL_Event LEvent{};
  LEvent.type = AType;
  LEvent.user.type = AType;
  LEvent.user.data1 = AData;
  return LEvent;
}

// ---- play event ring ----

void PushPlayEvent(TPlayEvent& ARing, const TEventItem& AItem) {
  constexpr int32_t N = TPlayEvent::Capacity;
  {
    std::lock_guard<std::mutex> LLock(ARing.Lock);
    // Tailer is the next free slot, so the newest item lies one behind it; adding N - 1 keeps the
    // index from going negative when Tailer is 0.
    const int32_t LNewest = (ARing.Tailer + N - 1) % N;
    // Only position reports merge: every state change reaches the host.
    if (ARing.Header == ARing.Tailer || AItem.EventType != etPosition || ARing.Events[LNewest].EventType != etPosition) {
      ARing.Tailer = (ARing.Tailer + 1) % N;
      // Equal indexes mean empty, so a full ring must give up its oldest item here or it would
      // read as empty.
      if (ARing.Tailer == ARing.Header) {
        ARing.Events[ARing.Header] = TEventItem{};
        ARing.Header = (ARing.Header + 1) % N;
      }
    }
    // Serves both cases: if Tailer moved from 5 to 6 the item fills slot 5; if it stayed at 5 the
    // report in slot 4 is overwritten.
    ARing.Events[(ARing.Tailer + N - 1) % N] = AItem;
  }
  ARing.Event.SetEvent();
}

TEventItem PopupPlayEvent(TPlayEvent& ARing) {
  std::lock_guard<std::mutex> LLock(ARing.Lock);
  if (ARing.Header == ARing.Tailer) {
    // Nothing to take: the reader waits again until the next push sets it.
    ARing.Event.ResetEvent();
    return TEventItem{};
  }
  const TEventItem LItem = ARing.Events[ARing.Header];
  ARing.Events[ARing.Header] = TEventItem{};
  ARing.Header = (ARing.Header + 1) % TPlayEvent::Capacity;
  // Reset under the lock, while a push sets the event after storing: an item stored later always
  // sets it again. At worst the reader wakes once for nothing.
  if (ARing.Header == ARing.Tailer) ARing.Event.ResetEvent();
  return LItem;
}

void ClearPlayEvents(TPlayEvent& ARing) {
  {
    std::lock_guard<std::mutex> LLock(ARing.Lock);
    ARing.Header = 0;
    ARing.Tailer = 0;
    for (TEventItem& LItem : ARing.Events) LItem = TEventItem{};
  }
  ARing.Event.SetEvent();
}

}  // namespace wodex
