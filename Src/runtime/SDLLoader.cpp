#include "runtime/SDLLoader.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unistd.h>

#include "platform/Exception.h"
#include "runtime/SDL2Stubs.h"

namespace wodex {

namespace {

// The name as SDL2 lists it, looked up without regard to letter case (SDL2
// compares some driver names case-sensitively). Empty when it is not listed.
std::string FindDriver(const std::vector<std::string>& ADrivers, const std::string& AName) {
  for (const std::string& LDriver : ADrivers)
    if (strcasecmp(LDriver.c_str(), AName.c_str()) == 0) return LDriver;
  return std::string();
}

std::string Text(const char* AText) { return AText ? AText : ""; }

std::atomic<TSDLLoader*> GInstance{nullptr};
std::atomic<bool> GEnded{false};

// The longest wait at the end of the process for a client inside SDL2 (one
// that holds the lock) to leave it.
constexpr std::chrono::seconds CEndOfProcessWait(2);

// The most exit handlers EndClientsAtExit registers in a process: those of
// the first renderers, whose first drawings have the graphics libraries
// register theirs.
constexpr int CMaxExitHandlers = 16 * (CPresentsBeforeExitHandlers + 1);
std::atomic<int> GExitHandlers{0};

void EndClientsAtExitHandler() {
  if (TSDLLoader* LInstance = GInstance.load()) LInstance->EndClients();
}

// Quits SDL2 at the end of the process when a client left it running.
struct TSDLLoaderEnd {
  explicit TSDLLoaderEnd(TSDLLoader& ALoader) : Loader(ALoader) {}
  ~TSDLLoaderEnd() { Loader.EndOfProcess(); }
  TSDLLoader& Loader;
};

// A thread's watch for the end of the process (TSDLEndWatch). Destroyed at the
// thread's end, or first of all when the thread ends the process.
struct TThreadEnd {
  int Watches = 0;
  bool FirstThread = false;
  ~TThreadEnd() {
    if (Watches > 0 || FirstThread)
      if (TSDLLoader* LInstance = GInstance.load()) LInstance->EndClients();
  }
};

thread_local TThreadEnd GThreadEnd;

// The process's first thread ends only with the process (returning from main
// is an exit): it is watched for good.
void WatchFirstThread() {
  if (gettid() == getpid()) GThreadEnd.FirstThread = true;
}

}  // namespace

bool SDLEnded() { return GEnded.load(); }

TSDLEndWatch::TSDLEndWatch() { ++GThreadEnd.Watches; }

TSDLEndWatch::~TSDLEndWatch() { --GThreadEnd.Watches; }

TSDLLoader::TSDLLoader() { Refresh(); }

TSDLLoader::~TSDLLoader() {
  TSDLLoader* LSelf = this;
  GInstance.compare_exchange_strong(LSelf, nullptr);
  std::lock_guard<TCriticalSection> LGuard(FLock);
  // SDL2 stays bound until the process ends; quit it only if a client left it running.
  if (FInitialised) DoQuitAll();
}

void TSDLLoader::Refresh() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  FCurrentAudioDriver.clear();
  FCurrentVideoDriver.clear();
  FAudioDevices.clear();
  FSDLVersion = SDL_version{};
  if (SDL_GetVersion) SDL_GetVersion(&FSDLVersion);
  FAudioDrivers.clear();
  if (SDL_GetNumAudioDrivers && SDL_GetAudioDriver)
    for (int I = 0, N = SDL_GetNumAudioDrivers(); I < N; ++I) FAudioDrivers.push_back(Text(SDL_GetAudioDriver(I)));
  FVideoDrivers.clear();
  if (SDL_GetNumVideoDrivers && SDL_GetVideoDriver)
    for (int I = 0, N = SDL_GetNumVideoDrivers(); I < N; ++I) FVideoDrivers.push_back(Text(SDL_GetVideoDriver(I)));
}

bool TSDLLoader::WasInit(const void* AClient) {
  WatchFirstThread();
  std::lock_guard<TCriticalSection> LGuard(FLock);
  if (FClients.empty()) return false;
  if (std::find(FClients.begin(), FClients.end(), AClient) == FClients.end()) FClients.push_back(AClient);
  return true;
}

bool TSDLLoader::Init(const void* AClient, const std::string& AAudioDriver, const std::string& AVideoDriver) {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  if (!SDL_Init) {
    FLastErrMsg = "SDL2 not loaded.";
    return false;
  }
  if (WasInit(AClient)) return true;

  // Both names are checked before the environment changes, so that a refused
  // driver leaves it as it was.
  std::string LAudio, LVideo;
  if (!AAudioDriver.empty()) {
    LAudio = FindDriver(FAudioDrivers, AAudioDriver);
    if (LAudio.empty()) {
      FLastErrMsg = Format("Audio driver \"%s\" not available", AAudioDriver.c_str());
      return false;
    }
  }
  if (!AVideoDriver.empty()) {
    LVideo = FindDriver(FVideoDrivers, AVideoDriver);
    if (LVideo.empty()) {
      FLastErrMsg = Format("Video driver \"%s\" not available", AVideoDriver.c_str());
      return false;
    }
  }
  // The environment changes only here, under the lock and before SDL_Init.
  if (LAudio.empty())
    unsetenv("SDL_AUDIODRIVER");
  else
    setenv("SDL_AUDIODRIVER", LAudio.c_str(), 1);
  if (LVideo.empty())
    unsetenv("SDL_VIDEODRIVER");
  else
    setenv("SDL_VIDEODRIVER", LVideo.c_str(), 1);

  // The process's signals are the host's: SDL would turn SIGINT and SIGTERM
  // into quit events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Closing a window concerns its own client (a close event), never all of
  // them (a quit), also when it was the last window.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
    FLastErrMsg = "Could not initialize SDL2: " + Text(SDL_GetError());
    Quit(AClient);
    return false;
  }
  FClients.push_back(AClient);
  FInitialised = true;
  SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  SDL_EventState(SDL_USEREVENT, SDL_IGNORE);
  FCurrentAudioDriver = Text(SDL_GetCurrentAudioDriver());
  FCurrentVideoDriver = Text(SDL_GetCurrentVideoDriver());
  FAudioDevices.clear();
  for (int I = 0, N = SDL_GetNumAudioDevices(0); I < N; ++I) FAudioDevices.push_back(Text(SDL_GetAudioDeviceName(I, 0)));
  return true;
}

void TSDLLoader::Quit(const void* AClient) {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  if (AClient)
    FClients.erase(std::remove(FClients.begin(), FClients.end(), AClient), FClients.end());
  else
    FClients.clear();
  // Once the process ends, SDL2 is quit by the end itself, after the clients
  // have stopped drawing and in the ending thread.
  if (FClients.empty() && !GEnded) DoQuitAll();
}

void TSDLLoader::QuitAll() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  DoQuitAll();
}

void TSDLLoader::DoQuitAll() {
  FClients.clear();
  FInitialised = false;
  FClosedWindows.clear();  // window ids start anew with SDL2
  FCurrentAudioDriver.clear();
  FCurrentVideoDriver.clear();
  FAudioDevices.clear();
  if (SDL_Quit) SDL_Quit();
}

bool TSDLLoader::LockAtEnd() {
  const auto LDeadline = std::chrono::steady_clock::now() + CEndOfProcessWait;
  bool LLocked = FLock.TryEnter();
  while (!LLocked && std::chrono::steady_clock::now() < LDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LLocked = FLock.TryEnter();
  }
  return LLocked;
}

void TSDLLoader::EndClients() {
  if (GEnded) return;
  const bool LLocked = LockAtEnd();
  GEnded = true;
  if (LLocked) FLock.Leave();
}

void TSDLLoader::EndOfProcess() {
  EndClients();
  // Without the lock a client is still inside SDL2: it keeps it as it is.
  if (!LockAtEnd()) return;
  if (FInitialised) DoQuitAll();
  FLock.Leave();
}

SDL_version TSDLLoader::SDLVersion() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  return FSDLVersion;
}
std::vector<std::string> TSDLLoader::AudioDrivers() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  return FAudioDrivers;
}
std::vector<std::string> TSDLLoader::VideoDrivers() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  return FVideoDrivers;
}
std::vector<std::string> TSDLLoader::AudioDevices() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  return FAudioDevices;
}
std::string TSDLLoader::CurrentAudioDriver() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  return FCurrentAudioDriver;
}
std::string TSDLLoader::CurrentVideoDriver() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  return FCurrentVideoDriver;
}
std::string TSDLLoader::LastErrMsg() {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  return FLastErrMsg;
}

void TSDLLoader::NoteWindowClose(uint32_t AWindowID) {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  if (std::find(FClosedWindows.begin(), FClosedWindows.end(), AWindowID) == FClosedWindows.end())
    FClosedWindows.push_back(AWindowID);
}

bool TSDLLoader::TakeWindowClose(uint32_t AWindowID) {
  std::lock_guard<TCriticalSection> LGuard(FLock);
  const auto LFound = std::find(FClosedWindows.begin(), FClosedWindows.end(), AWindowID);
  if (LFound == FClosedWindows.end()) return false;
  FClosedWindows.erase(LFound);
  return true;
}

void EndClientsAtExit() {
  if (GExitHandlers.fetch_add(1) >= CMaxExitHandlers) return;
  std::atexit(EndClientsAtExitHandler);
}

TSDLLoader& SDLLoader() {
  // Made once; it lives until the process is gone, since threads that a host
  // left running at its end still take its lock.
  static TSDLLoader* const LInstance = [] {
    TSDLLoader* const LLoader = new TSDLLoader();
    GInstance.store(LLoader);
    return LLoader;
  }();
  static TSDLLoaderEnd LEnd(*LInstance);
  return *LInstance;
}

void SDL2AfterFixup() {
  SDL_SetHint("SDL_WINDOWS_DISABLE_THREAD_NAMING", "1");
  SDLLoader().Refresh();
}

void SDL2BeforeUnfix() {
  if (TSDLLoader* LInstance = GInstance.load()) LInstance->QuitAll();
}

void SDL2AfterUnfix() {
  if (TSDLLoader* LInstance = GInstance.load()) LInstance->Refresh();
}

}  // namespace wodex
