#pragma once
// The player's private queue of SDL-style events, read by its refresh thread,
// and the ring of state and position events handed to the host.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include <SDL2/SDL_events.h>

#include "foundation/FFBaseComponent.h"
#include "platform/Component.h"

namespace wodex {

// Private event types beside SDL's own quit and window events.
constexpr uint32_t CAllocPictureEvent = 0x8000;  // a picture slot needs its buffer
constexpr uint32_t CQuitEvent = 0x8002;          // close the open (user.data1: its state)
constexpr uint32_t CAspectEvent = 0x8003;        // the display aspect changed
constexpr uint32_t CRepaintEvent = 0x8004;
constexpr uint32_t CWindowChangeEvent = 0x8005;  // the renderer's window is to change

// A queue of at most Capacity - 1 events. When it is full the oldest event that
// may be dropped goes; allocation and quit events are never dropped (the queue
// grows past its capacity for them instead), so that a decoding thread waiting
// for its picture buffer, a close request and a host waiting for its window
// change are never left waiting.
class TEventQueue : public TObject {
 public:
  static constexpr int32_t Capacity = 128;

  TEventQueue() = default;
  ~TEventQueue() override;
  TEventQueue(const TEventQueue&) = delete;
  TEventQueue& operator=(const TEventQueue&) = delete;
  std::string ClassName() const override { return "TEventQueue"; }

  void Push(const SDL_Event& AEvent);
  // Takes the oldest event.
  bool Popup(SDL_Event& AEvent);
  // Takes the oldest event of that type; the others keep their order.
  bool Get(SDL_Event& AEvent, uint32_t AType);
  void Reset();
  int32_t Count();
  // Waits until an event is queued or Wake is called; false after ATime.
  bool WaitFor(std::chrono::microseconds ATime);
  // Ends the current (or next) WaitFor without an event.
  void Wake();

  static bool Droppable(uint32_t AType);

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<SDL_Event> FList;
  bool FWoken = false;
};

// An SDL user event of a private type carrying AData.
SDL_Event MakeUserEvent(uint32_t AType, void* AData);

inline TEventItem PositionItem(int64_t APosition) {
  TEventItem LItem;
  LItem.EventType = etPosition;
  LItem.Position = APosition;
  return LItem;
}
inline TEventItem StateItem(TPlayState AState) {
  TEventItem LItem;
  LItem.EventType = etState;
  LItem.State = AState;
  return LItem;
}

// The ring of play events (at most Capacity - 1 items): a position report
// replaces a position report that is the newest item, so a run of them keeps
// only the last; when the ring is full the oldest item goes.
void PushPlayEvent(TPlayEvent& ARing, const TEventItem& AItem);
// The oldest item, or an item of type etNone.
TEventItem PopupPlayEvent(TPlayEvent& ARing);
void ClearPlayEvents(TPlayEvent& ARing);

}  // namespace wodex
