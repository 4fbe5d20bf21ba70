// Event queues and threads: the event-delivery thread, the refresh thread with
// its event loop, the process-wide SDL event thread and the list of players.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <optional>
#include <vector>

#include "platform/MainThread.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"
#include "runtime/SDLLoader.h"

namespace wodex {

// ---- process-wide list and SDL event thread ----

namespace {

// Pumps SDL's events while some player has a window, at most once a display
// frame, and sleeps otherwise: only windows bring the events it forwards.
class TSDLEventThread : public TThread {
 public:
  ~TSDLEventThread() override {
    Stop();
    WaitFor();
  }
  // Asks the thread to end and wakes it.
  void Stop() {
    Terminate();
    Wake();
  }
  // A player's window came: the thread looks again.
  void Wake() {
    {
      std::lock_guard<std::mutex> LLock(FLock);
      FWoken = true;
    }
    FCond.notify_all();
  }

 protected:
  void Execute() override;

 private:
  // Sleeps until woken, or at most ATime while one is given.
  void Sleep(std::optional<std::chrono::microseconds> ATime) {
    std::unique_lock<std::mutex> LLock(FLock);
    const auto LWoken = [this] { return FWoken || Terminated(); };
    if (ATime)
      FCond.wait_for(LLock, *ATime, LWoken);
    else
      FCond.wait(LLock, LWoken);
    FWoken = false;
  }
  // Takes SDL's pending events into AEvents; false when SDL has stopped or
  // its queue failed (then AFailed).
  bool Pump(std::vector<SDL_Event>& AEvents, bool& AFailed);

  std::mutex FLock;
  std::condition_variable FCond;
  bool FWoken = false;
};

// The module's globals. They live until the process is gone: a thread left
// running at its end may still use them.
struct TPlayerModule {
  TThreadList<TFFBasePlayer*> Players;
  std::mutex ThreadLock;
  std::unique_ptr<TSDLEventThread> SDLEventThread;
  std::unique_ptr<TSDLEventThread> LeftRunning;  // at the end of the process
};

// The longest wait at the end of the process for the SDL event thread. A
// thread that ends the process may hold the shared SDL lock (Xlib's error
// handler ends it in the middle of a drawing), for which the event thread then
// waits for ever: it is left running.
constexpr uint32_t CEndOfProcessWait = 2000;

// Ends the SDL event thread at the end of the process, before the shared SDL
// initialisation goes (made first, so destroyed last).
struct TPlayerModuleEnd {
  explicit TPlayerModuleEnd(TPlayerModule& AModule) : Module(AModule) {}
  ~TPlayerModuleEnd() {
    std::unique_ptr<TSDLEventThread> LThread;
    {
      std::lock_guard<std::mutex> LLock(Module.ThreadLock);
      LThread = std::move(Module.SDLEventThread);
    }
    if (LThread) {
      LThread->Stop();
      if (!LThread->WaitFor(CEndOfProcessWait)) {
        std::lock_guard<std::mutex> LLock(Module.ThreadLock);
        Module.LeftRunning = std::move(LThread);
      }
    }
    UninitMultiThread();
  }
  TPlayerModule& Module;
};

TPlayerModule& Module() {
  static TPlayerModule* const LModule = [] {
    SDLLoader();
    return new TPlayerModule();
  }();
  static TPlayerModuleEnd LEnd(*LModule);
  return *LModule;
}

SDL_Event QuitEvent() {
  SDL_Event LEvent{};
  LEvent.type = SDL_QUIT;
  return LEvent;
}

// One display frame: SDL's events are pumped no more often than the screen
// is redrawn (60 Hz where the display does not tell).
std::chrono::microseconds PumpInterval() {
  SDL_DisplayMode LMode{};
  int LRate = 0;
  if (SDL_GetDesktopDisplayMode && SDL_GetDesktopDisplayMode(0, &LMode) == 0) LRate = LMode.refresh_rate;
  if (LRate <= 0) LRate = 60;
  return std::chrono::microseconds(1000000 / LRate);
}

bool TSDLEventThread::Pump(std::vector<SDL_Event>& AEvents, bool& AFailed) {
  // SDL is quit under this lock: pump only while it runs.
  TSDLGuard LSDL;
  if (SDLEnded() || SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  SDL_PumpEvents();
  for (;;) {
    SDL_Event LEvents[16];
    const int LCount = SDL_PeepEvents(LEvents, 16, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (LCount < 0) {
      AFailed = true;
      return false;
    }
    AEvents.insert(AEvents.end(), LEvents, LEvents + LCount);
    if (LCount < 16) return true;
  }
}

void TSDLEventThread::Execute() {
  // Xlib's error handler may end the process in a pump.
  const TSDLEndWatch LWatch;
  std::optional<std::chrono::microseconds> LInterval;
  std::vector<SDL_Event> LEvents;
  while (!Terminated()) {
    if (!AnyPlayerWindow()) {
      Sleep(std::nullopt);
      continue;
    }
    if (!LInterval) {
      TSDLGuard LSDL;
      if (!SDLEnded() && SDL_WasInit(SDL_INIT_VIDEO) != 0) LInterval = PumpInterval();
    }
    LEvents.clear();
    bool LFailed = false;
    const bool LRunning = Pump(LEvents, LFailed);
    for (const SDL_Event& LEvent : LEvents) {
      if (LEvent.type == SDL_QUIT) {
        DispatchSDLEvent(LEvent);
        return;
      }
      if (LEvent.type == SDL_WINDOWEVENT &&
          (LEvent.window.event == SDL_WINDOWEVENT_RESIZED || LEvent.window.event == SDL_WINDOWEVENT_EXPOSED ||
           LEvent.window.event == SDL_WINDOWEVENT_CLOSE))
        DispatchSDLEvent(LEvent);
    }
    if (LFailed) {
      DispatchSDLEvent(QuitEvent());
      ZEDavavi()->Log(nullptr, llInfo, "SDL_PeepEvents(): %s", SDL_GetError());
      return;
    }
    if (!LRunning) return;
    Sleep(LInterval.value_or(std::chrono::milliseconds(16)));
  }
}

}  // namespace

void TPlayerWindow::reset(TSDLWindowPtr AWindow) {
  SDL_Window* const LNew = AWindow.get();
  SDL_Window* const LOld = FWindow.exchange(AWindow.release());
  if (LOld == LNew) return;
  const TSDLWindowPtr LGone(LOld);
  if (LNew) {
    TPlayerModule& LModule = Module();
    std::lock_guard<std::mutex> LLock(LModule.ThreadLock);
    if (LModule.SDLEventThread) LModule.SDLEventThread->Wake();
  }
}

bool AnyPlayerWindow() {
  auto LPlayers = ZIZuraerList().LockList();
  return std::any_of(LPlayers->begin(), LPlayers->end(),
                     [](const TFFBasePlayer* P) { return P->Fwindow.load() != nullptr; });
}

TThreadList<TFFBasePlayer*>& ZIZuraerList() { return Module().Players; }

void StartSDLEventThread() {
  TPlayerModule& LModule = Module();
  std::unique_ptr<TSDLEventThread> LEnded;
  std::lock_guard<std::mutex> LLock(LModule.ThreadLock);
  if (LModule.SDLEventThread && !LModule.SDLEventThread->Finished()) return;
  LEnded = std::move(LModule.SDLEventThread);  // ended by itself: joined here
  if (LEnded) LEnded->WaitFor();
  LModule.SDLEventThread.reset(new TSDLEventThread());
  LModule.SDLEventThread->Start();
}

bool SDLEventThreadRunning() {
  TPlayerModule& LModule = Module();
  std::lock_guard<std::mutex> LLock(LModule.ThreadLock);
  return LModule.SDLEventThread && !LModule.SDLEventThread->Finished();
}

void DispatchSDLEvent(const SDL_Event& AEvent) {
  auto LPlayers = ZIZuraerList().LockList();
  bool LPlayersWindow = false;
  for (TFFBasePlayer* LPlayer : *LPlayers) {
    if (AEvent.type == SDL_WINDOWEVENT) {
      {
        // A renderer destroys its window under the SDL lock.
        TSDLGuard LSDL;
        SDL_Window* LWindow = LPlayer->Fwindow;
        if (!LWindow || SDLEnded() || SDL_GetWindowID(LWindow) != AEvent.window.windowID) continue;
      }
      LPlayersWindow = true;
      if (AEvent.window.event == SDL_WINDOWEVENT_RESIZED || AEvent.window.event == SDL_WINDOWEVENT_EXPOSED)
        LPlayer->FEventQueue.Push(AEvent);
      else if (AEvent.window.event == SDL_WINDOWEVENT_CLOSE)  // ends this player's playback; the window stays
        LPlayer->PushQuitEvent(LPlayer->VideoState().get());
    } else if (AEvent.type == SDL_QUIT) {
      const auto LState = LPlayer->VideoState();
      LPlayer->PushQuitEvent(LState.get());
    }
  }
  // Another client's window (a preview window): its owner takes the request.
  if (!LPlayersWindow && AEvent.type == SDL_WINDOWEVENT && AEvent.window.event == SDL_WINDOWEVENT_CLOSE)
    SDLLoader().NoteWindowClose(AEvent.window.windowID);
}

uintptr_t GetDesktopHandle() { return 0; }
void InitMultiThread() {}
void UninitMultiThread() {}

// ---- event-delivery thread ----

TFFEventThread::TFFEventThread(TFFBasePlayer* AOwner) : FOwner(AOwner) {}

TFFEventThread::~TFFEventThread() {
  Stop();
  WaitFor();
}

void TFFEventThread::Stop() {
  Terminate();
  // The thread sleeps until an item is pushed: the event wakes it to end.
  FOwner->FPlayEvent.Event.SetEvent();
}

void TFFEventThread::Execute() {
  // A handler may end the process.
  const TSDLEndWatch LWatch;
  while (!Terminated()) {
    const TEventItem LItem = FOwner->PopupEvent();
    if (LItem.EventType == etPosition) {
      Deliver(FOwner->EventsInMainThread(), nullptr, [&] { FOwner->CallDoPosition(LItem.Position); });
    } else if (LItem.EventType == etState) {
      // Taken before the call: a handler of it that lets go of this thread
      // delivers no second psStop.
      if (LItem.State == psStop && !TakeStop()) break;
      Deliver(FOwner->EventsInMainThread(), nullptr, [&] { FOwner->CallDoState(LItem.State); });
      if (LItem.State == psStop) break;
    } else if (LItem.EventType == etStop) {
      break;
    }
    // Taking the last item resets the event, so a Stop seen here has set it
    // after that reset (or is seen by this test): the wait below never misses it.
    if (Terminated()) break;
    if (LItem.EventType == etNone) FOwner->FPlayEvent.Event.WaitFor();
  }
  if (TakeStop()) Deliver(FOwner->EventsInMainThread(), nullptr, [this] { FOwner->CallDoState(psStop); });
  Terminate();
}

void TFFBasePlayer::StartEventThread() {
  auto LThread = std::make_unique<TFFEventThread>(this);
  LThread->Start();
  std::unique_ptr<TFFEventThread> LEarlier;
  std::lock_guard<std::mutex> LLock(FEventThreadLock);
  LEarlier = std::move(FFFEventThread);  // ended by the open's start; joined outside the lock
  FFFEventThread = std::move(LThread);
}

void TFFBasePlayer::EndEventThread(bool ADeliverAll) {
  const auto LJoin = [](const std::unique_ptr<TFFEventThread>& AThread) {
    WaitInMainThread([&] { return AThread->Finished(); }, std::chrono::milliseconds(10), std::chrono::hours(24));
  };
  std::unique_ptr<TFFEventThread> LCurrent;
  std::vector<std::unique_ptr<TFFEventThread>> LEnded;
  bool LStopOwed = false;
  {
    std::lock_guard<std::mutex> LLock(FEventThreadLock);
    if (FFFEventThread && !FDestroying && RunsFor(FFFEventThread->Id())) {
      // Asked from a call the thread delivers (a state handler that opens or
      // closes the player; not its destructor, whose handler calls have
      // ended): the thread cannot end before that call returns. It is let go
      // of, and the psStop it still owed is delivered below, in the handler's
      // own thread, so that it comes before what a new open raises.
      FFFEventThread->Stop();
      LStopOwed = FFFEventThread->TakeStop();
      FRetiredEventThreads.push_back(std::move(FFFEventThread));
    } else {
      // A retired thread whose call this one still runs (a handler that
      // opened and now stops) ends later.
      for (auto I = FRetiredEventThreads.begin(); I != FRetiredEventThreads.end();)
        if (RunsFor((*I)->Id())) {
          ++I;
        } else {
          LEnded.push_back(std::move(*I));
          I = FRetiredEventThreads.erase(I);
        }
      LCurrent = std::move(FFFEventThread);
    }
  }
  if (LStopOwed) CallDoState(psStop);
  for (const auto& LRetired : LEnded) LJoin(LRetired);
  if (!LCurrent) return;
  // With ADeliverAll the refresh thread has ended: its psStop (or etStop)
  // is in the ring and ends the thread.
  if (!ADeliverAll) LCurrent->Stop();
  LJoin(LCurrent);
}

// ---- play event ring ----

void TFFBasePlayer::PushEvent(const TEventItem& AItem) { PushPlayEvent(FPlayEvent, AItem); }
TEventItem TFFBasePlayer::PopupEvent() { return PopupPlayEvent(FPlayEvent); }
void TFFBasePlayer::ClearEvents() { ClearPlayEvents(FPlayEvent); }

void TFFBasePlayer::PushQuitEvent(void* AData) { FEventQueue.Push(MakeUserEvent(CQuitEvent, AData)); }
void TFFBasePlayer::PushAspectEvent(void* AData) { FEventQueue.Push(MakeUserEvent(CAspectEvent, AData)); }

bool TFFBasePlayer::LockData(uint32_t ATimeout) {
  if (ATimeout == INFINITE) {
    FDataLock.lock();
    return true;
  }
  return FDataLock.try_lock_for(std::chrono::milliseconds(ATimeout));
}

void TFFBasePlayer::UnlockData() { FDataLock.unlock(); }

// ---- refresh thread ----

void TFFBasePlayer::StartPlayThread() {
  JoinPlayThread();
  FStopEvent.ResetEvent();
  FPlayThread = std::thread([this] { PlayThreadBody(); });
}

void TFFBasePlayer::JoinPlayThread() {
  if (FPlayThread.joinable() && FPlayThread.get_id() != std::this_thread::get_id()) FPlayThread.join();
}

void TFFBasePlayer::PlayThreadBody() {
  // A handler, or Xlib's error handler in a drawing, may end the process.
  const TSDLEndWatch LWatch;
  DoState(psPlay);
  try {
    event_loop();
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llFatal, std::string("PlayThread Exception: ") + E.what());
    try {
      do_exit();
    } catch (const std::exception& E2) {
      ZEDavavi()->Log(this, llFatal, std::string("PlayThread Exception: ") + E2.what());
    }
  }
  try {
    DrawingEnded();
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llFatal, std::string("PlayThread Exception: ") + E.what());
  }
  DoState(psStop);
  FStopEvent.SetEvent();
}

void TFFBasePlayer::event_loop() {
  FLooping = true;
  for (;;) {
    SDL_Event LEvent{};
    if (!refresh_loop_wait_event(LEvent)) return;
    const std::shared_ptr<TVideoState> LState = VideoState();
    if (!LState) return;
    PVideoState is = LState.get();
    std::unique_lock<std::timed_mutex> LLock = LockDataForRefresh();
    switch (LEvent.type) {
      case SDL_QUIT:
        do_exit();
        return;
      case CQuitEvent:
        // A request left over from an earlier open does not close this one.
        if (LEvent.user.data1 && LEvent.user.data1 != is) break;
        do_exit();
        return;
      case SDL_WINDOWEVENT:
        if (LEvent.window.event == SDL_WINDOWEVENT_RESIZED) {
          Fscreen_width = LEvent.window.data1;
          Fscreen_height = LEvent.window.data2;
          is->width = LEvent.window.data1;
          is->height = LEvent.window.data2;
          DisplayResized(is);
          is->force_refresh = 1;
        } else if (LEvent.window.event == SDL_WINDOWEVENT_EXPOSED) {
          is->force_refresh = 1;
        }
        break;
      case CAllocPictureEvent:
        alloc_picture(is);
        break;
      case CAspectEvent:
      case CRepaintEvent:
        is->force_refresh = 1;
        break;
      default:
        RendererEvent(is, LEvent);
        break;
    }
    if (!VideoState()) return;
  }
}

bool TFFBasePlayer::refresh_loop_wait_event(SDL_Event& AEvent) {
  // SDL's own queue is pumped by the SDL event thread only; window events
  // reach this player through its private queue. Between two refresh steps the
  // thread sleeps until the step has more to do (the next picture is due, a
  // visualisation frame, a position report) or an event or a wake-up comes (a
  // picture queued into an empty queue, pause, resume, step, seek, a forced
  // refresh).
  double LRemaining = 0.0;
  while (!FEventQueue.Popup(AEvent)) {
    if (LRemaining > 0.0)
      FEventQueue.WaitFor(std::chrono::microseconds(static_cast<int64_t>(std::llround(LRemaining * 1000000.0))));
    const std::shared_ptr<TVideoState> LState = VideoState();
    if (!LState) return false;
    PVideoState is = LState.get();
    LRemaining = RefreshInterval(is);
    const bool LPositionOnly = is->position_req.exchange(false);
    if (!is->paused || is->force_refresh || is->seek_paused || is->open_paused || LPositionOnly) {
      const std::unique_lock<std::timed_mutex> LLock = LockDataForRefresh();
      if (VideoState()) video_refresh(is, LRemaining);
    }
  }
  return true;
}

std::unique_lock<std::timed_mutex> TFFBasePlayer::LockDataForRefresh() {
  std::unique_lock<std::timed_mutex> LLock(FDataLock, std::try_to_lock);
  while (!LLock.owns_lock()) {
    WhileDataLocked();
    static_cast<void>(LLock.try_lock_for(std::chrono::milliseconds(2)));
  }
  return LLock;
}

double TFFBasePlayer::RefreshInterval(PVideoState is) const {
  if (is->paused) return REFRESH_PAUSED_MAX;
  if (is->realtime && get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK) return REFRESH_RATE;
  return std::clamp(double(FPositionInterval) / 1000000.0, REFRESH_RATE, REFRESH_PLAYING_MAX);
}

void TFFBasePlayer::WakeRefresh() { FEventQueue.Wake(); }

void TFFBasePlayer::RequestRefresh(PVideoState is) {
  is->force_refresh = 1;
  WakeRefresh();
}

}  // namespace wodex
