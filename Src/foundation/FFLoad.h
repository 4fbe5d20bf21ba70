#pragma once
// The library loader: loads the media libraries by file name (from the library
// folder or by the system's search), binds their entry points and unloads them.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Set.h"
#include "runtime/MyUtils.h"

namespace wodex {

enum TLibrary : uint8_t {
  avCodec,
  avDevice,
  avFilter,
  avFormat,
  avUtil,
  swResample,
  swScale,
  myUtil,  // the C run-time
  libSDL2,
  libSoundTouch,
  libMFX
};
using TLibraries = TSet<TLibrary>;

constexpr TLibraries CAllLibraries = TLibraries::FromBits(0x07FF);
// avCodec, avFilter, avFormat, avUtil, swResample, swScale, myUtil
constexpr TLibraries CDecoderLibraries = TLibraries::FromBits(0x00FD);
// the decoder set and avDevice
constexpr TLibraries CEncoderLibraries = TLibraries::FromBits(0x00FF);
// the encoder set and libSDL2
constexpr TLibraries CPlayerLibraries = TLibraries::FromBits(0x01FF);

// The libavformat major version whose record layout the system relies on.
constexpr int CAVFormatMajor = 59;

// Every TFFLoader shares one library table, LastErrMsg and LibraryPath.
// Loading and unloading are serialised by one process-wide lock.
class TFFLoader {
 public:
  constexpr TFFLoader() = default;

  std::string LastErrMsg() const;
  TPathFileName LibraryPath() const;
  void SetLibraryPath(const TPathFileName& AValue);
  // Whether loading avUtil installs the logger's FFmpeg log callback.
  bool InstallLogger() const { return FInstallLogger.load(); }
  void SetInstallLogger(bool AValue) { FInstallLogger.store(AValue); }

  // The file name that Load uses: the host's override (which may hold a
  // folder) or the default one (libavcodec.so.59, ...).
  TPathFileName LibraryNames(TLibrary ALibrary) const;
  // Stores an override (empty: the default again). A loaded library keeps
  // running; the name applies at its next load.
  void SetLibraryNames(TLibrary ALibrary, const TPathFileName& AValue);
  // The default file name and the base name ("avcodec") of a library.
  static const char* DefaultLibraryName(TLibrary ALibrary);
  static const char* LibraryBaseName(TLibrary ALibrary);

  bool Load(TLibrary ALibrary);
  // Loads a set in dependency order. When one fails, the libraries that this
  // call loaded are unloaded again and false is returned.
  bool Load(TLibraries ALibraries);
  bool Loaded(TLibrary ALibrary) const;
  bool Loaded(TLibraries ALibraries) const;
  // Raises "Library %s not loaded." for the first member that is not loaded.
  void CheckLibAV(TLibraries ALibraries) const;
  void Unload(TLibrary ALibrary);
  void Unload(TLibraries ALibraries);

 private:
  std::atomic<bool> FInstallLogger{true};
};

// The process-wide loader.
extern TFFLoader FFLoader;

}  // namespace wodex
