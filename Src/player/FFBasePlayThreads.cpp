// Event queues and threads: the event-delivery thread, the refresh thread with
// its event loop, the process-wide SDL event thread and the list of players.
#include <cmath>
#include <exception>

#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"
#include "runtime/SDLLoader.h"

namespace wodex {

// ---- process-wide list and SDL event thread ----

namespace {

class TSDLEventThread : public TThread {
 protected:
  void Execute() override;
};

// The module's globals, made together so that they go in the right order:
// the SDL event thread ends before the list, and both before the shared SDL
// initialisation (made first, so destroyed last).
struct TPlayerModule {
  TPlayerModule() { SDLLoader(); }
  ~TPlayerModule() {
    std::unique_ptr<TSDLEventThread> LThread;
    {
      std::lock_guard<std::mutex> LLock(ThreadLock);
      LThread = std::move(SDLEventThread);
    }
    if (LThread) LThread->TerminateAndWait();
    UninitMultiThread();
  }
  TThreadList<TFFBasePlayer*> Players;
  std::mutex ThreadLock;
  std::unique_ptr<TSDLEventThread> SDLEventThread;
};

TPlayerModule& Module() {
  static TPlayerModule LModule;
  return LModule;
}

SDL_Event QuitEvent() {
  SDL_Event LEvent{};
  LEvent.type = SDL_QUIT;
  return LEvent;
}

void TSDLEventThread::Execute() {
  while (!Terminated()) {
    SDL_Event LEvent{};
    int LCount;
    {
      // SDL is quit under this lock: pump only while it runs.
      TSDLLoader& LSDL = SDLLoader();
      LSDL.Lock();
      if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        LSDL.Unlock();
        break;
      }
      SDL_PumpEvents();
      LCount = SDL_PeepEvents(&LEvent, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
      LSDL.Unlock();
    }
    if (LCount < 0) {
      DispatchSDLEvent(QuitEvent());
      ZEDavavi()->Log(nullptr, llInfo, "SDL_PeepEvents(): %s", SDL_GetError());
      break;
    }
    if (LCount == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (LEvent.type == SDL_QUIT) {
      DispatchSDLEvent(LEvent);
      break;
    }
    if (LEvent.type == SDL_WINDOWEVENT &&
        (LEvent.window.event == SDL_WINDOWEVENT_RESIZED || LEvent.window.event == SDL_WINDOWEVENT_EXPOSED ||
         LEvent.window.event == SDL_WINDOWEVENT_CLOSE))
      DispatchSDLEvent(LEvent);
  }
}

}  // namespace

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
  for (TFFBasePlayer* LPlayer : *LPlayers) {
    if (AEvent.type == SDL_WINDOWEVENT) {
      {
        // A renderer destroys its window under the SDL lock.
        TSDLGuard LSDL;
        SDL_Window* LWindow = LPlayer->Fwindow;
        if (!LWindow || SDL_GetWindowID(LWindow) != AEvent.window.windowID) continue;
      }
      if (AEvent.window.event == SDL_WINDOWEVENT_RESIZED || AEvent.window.event == SDL_WINDOWEVENT_EXPOSED)
        LPlayer->FEventQueue.Push(AEvent);
      else if (AEvent.window.event == SDL_WINDOWEVENT_CLOSE)  // ends this player's playback; the window stays
        LPlayer->PushQuitEvent(LPlayer->VideoState().get());
    } else if (AEvent.type == SDL_QUIT) {
      const auto LState = LPlayer->VideoState();
      LPlayer->PushQuitEvent(LState.get());
    }
  }
}

uintptr_t GetDesktopHandle() { return 0; }
void InitMultiThread() {}
void UninitMultiThread() {}

// ---- event-delivery thread ----

TFFEventThread::TFFEventThread(TFFBasePlayer* AOwner) : FOwner(AOwner) {}

TFFEventThread::~TFFEventThread() { TerminateAndWait(); }

void TFFEventThread::Execute() {
  bool LStopDelivered = false;
  while (!Terminated()) {
    const TEventItem LItem = FOwner->PopupEvent();
    if (LItem.EventType == etPosition) {
      FOwner->FEventPTS = LItem.Position;
      FOwner->CallEvent([this] { FOwner->CallDoPosition(); });
    } else if (LItem.EventType == etState) {
      FOwner->FEventState = LItem.State;
      FOwner->CallEvent([this] { FOwner->CallDoState(); });
      if (LItem.State == psStop) {
        LStopDelivered = true;
        break;
      }
    } else if (LItem.EventType == etStop) {
      break;
    }
    while (!Terminated() && FOwner->FPlayEvent.Event.WaitFor(10) == TWaitResult::wrTimeout) {
    }
  }
  if (!LStopDelivered) {
    FOwner->FEventState = psStop;
    FOwner->CallEvent([this] { FOwner->CallDoState(); });
  }
  Terminate();
}

void TFFBasePlayer::EndEventThread() {
  if (!FFFEventThread) return;
  FFFEventThread->Terminate();
  WaitInMainThread([this] { return FFFEventThread->Finished(); }, std::chrono::milliseconds(10),
                   std::chrono::hours(24));
  FFFEventThread.reset();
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
    std::unique_lock<std::timed_mutex> LLock(FDataLock);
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
  // reach this player through its private queue.
  double LRemaining = 0.0;
  while (!FEventQueue.Popup(AEvent)) {
    if (LRemaining > 0.0)
      FEventQueue.WaitFor(std::chrono::microseconds(static_cast<int64_t>(std::llround(LRemaining * 1000000.0))));
    LRemaining = REFRESH_RATE;
    const std::shared_ptr<TVideoState> LState = VideoState();
    if (!LState) return false;
    PVideoState is = LState.get();
    if (!is->paused || is->force_refresh || is->seek_paused || is->open_paused) {
      std::lock_guard<std::timed_mutex> LLock(FDataLock);
      if (VideoState()) video_refresh(is, LRemaining);
    }
  }
  return true;
}

}  // namespace wodex
