#pragma once
// The one SDL2 initialisation of the process, shared by every client: the first
// client initialises SDL2 with its drivers, the last one to leave quits it.
// When the process ends, the clients leave SDL2 first; it is quit last when a
// client left it running.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Sync.h"
#include "runtime/SDLHeaders.h"

namespace wodex {

class TSDLLoader : public TObject {
 public:
  TSDLLoader();
  ~TSDLLoader() override;
  TSDLLoader(const TSDLLoader&) = delete;
  TSDLLoader& operator=(const TSDLLoader&) = delete;

  std::string ClassName() const override { return "TSDLLoader"; }

  // Clients hold the lock around opening and closing an audio device.
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

  // Re-reads the version and the driver lists of the bound SDL2.
  void Refresh();
  // Registers AClient; the first client initialises SDL2 with the given drivers
  // (empty: SDL2's choice). False with LastErrMsg on failure.
  bool Init(const void* AClient, const std::string& AAudioDriver, const std::string& AVideoDriver);
  // True when SDL2 runs; then AClient is registered too.
  bool WasInit(const void* AClient);
  // Unregisters AClient (nullptr: every client); quits SDL2 after the last,
  // unless the process ends: then the end quits it (EndOfProcess).
  void Quit(const void* AClient);
  void QuitAll();
  // The process ends: waits a while for a client inside SDL2 to leave it;
  // from then on the clients leave SDL2 alone (SDLEnded).
  void EndClients();
  // The last step: EndClients, then SDL2 is quit when a client left it
  // running (and none is still inside).
  void EndOfProcess();

  SDL_version SDLVersion();
  std::vector<std::string> AudioDrivers();
  std::vector<std::string> VideoDrivers();
  std::vector<std::string> AudioDevices();
  std::string CurrentAudioDriver();
  std::string CurrentVideoDriver();
  std::string LastErrMsg();

  // A window's close request, taken from SDL2's queue by a client that pumps
  // events for another client's window; its owner takes it from here.
  void NoteWindowClose(uint32_t AWindowID);
  bool TakeWindowClose(uint32_t AWindowID);

 private:
  void DoQuitAll();
  // Takes the lock, waiting at most a while for the client that holds it.
  bool LockAtEnd();

  TCriticalSection FLock;
  SDL_version FSDLVersion{};
  std::vector<std::string> FAudioDrivers;
  std::vector<std::string> FVideoDrivers;
  std::vector<std::string> FAudioDevices;
  std::string FCurrentAudioDriver;
  std::string FCurrentVideoDriver;
  std::string FLastErrMsg;
  std::vector<const void*> FClients;
  bool FInitialised = false;
  std::vector<uint32_t> FClosedWindows;
};

// The process-wide instance, made on the first call.
TSDLLoader& SDLLoader();

// True once the process ends: its clients call SDL2 no more, draw nothing and
// leave the windows, renderers and textures they hold alone. A client that
// finds it false under the lock may use SDL2 until it lets go of the lock.
bool SDLEnded();

// While one lives in a thread, a process end there (std::exit, as a host's
// handler or Xlib's error handler may call) ends SDL2's clients before
// anything else goes: C++ destroys the exiting thread's thread-local objects
// before static ones and before the exit handlers. The libraries that a
// renderer loads later (an OpenGL driver and its compiler) tear down at exit
// what a drawing uses, and their exit handlers run first. The process's first
// thread, whose return from main ends the process, is watched for good once it
// registered a client.
class TSDLEndWatch {
 public:
  TSDLEndWatch();
  ~TSDLEndWatch();
  TSDLEndWatch(const TSDLEndWatch&) = delete;
  TSDLEndWatch& operator=(const TSDLEndWatch&) = delete;
};

// Registers the end of the clients as an exit handler once more, so that it
// runs before the exit handlers registered so far. A client calls it once the
// libraries that it draws with may have registered theirs: an OpenGL driver
// registers some as a renderer is made and more as its compiler first meets
// what a drawing needs, during the first drawings. std::exit from a thread
// that no TSDLEndWatch watches then stops the drawing before those libraries
// tear down, unless it comes in the middle of such a drawing. Registers a
// bounded number of handlers per process.
void EndClientsAtExit();
// The drawings of a renderer after each of which a client calls
// EndClientsAtExit.
constexpr int CPresentsBeforeExitHandlers = 8;

// Holds the shared SDL lock for its lifetime.
class TSDLGuard {
 public:
  TSDLGuard() { SDLLoader().Lock(); }
  ~TSDLGuard() { SDLLoader().Unlock(); }
  TSDLGuard(const TSDLGuard&) = delete;
  TSDLGuard& operator=(const TSDLGuard&) = delete;
};

// Called by the SDL2 binding module around binding and unbinding.
void SDL2AfterFixup();
void SDL2BeforeUnfix();
void SDL2AfterUnfix();

}  // namespace wodex
