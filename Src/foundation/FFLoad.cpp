/*
 * Loads shared libraries with the dynamic linker, binds their entry points through per-library
 * functions and keeps track of what is loaded. A static table describes each library, and one
 * process-wide state holds its handle, its bound flag and the host's file name. Loading a single
 * library opens the file, pins its code, binds it and undoes everything when a step fails. The set
 * versions repeat this in dependency order and unload in the reverse order. The lock is recursive
 * because these methods call one another while holding it.
 */
#include "foundation/FFLoad.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "foundation/FFLog.h"
#include "platform/Exception.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVDeviceStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MFXStubs.h"
#include "runtime/MyUtilStubs.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SoundTouchStubs.h"
#include "runtime/SwResampleStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

// The constexpr constructor makes this constant-initialised, so static initialisers in other
// modules can already use it. The shared state is created at its first use.
TFFLoader FFLoader;

namespace {

// Fixup binds the entry points and reports failure by throwing an Exception. Unfix is also called
// after a Fixup that stopped halfway, so it has to cope with a partly bound library.
struct TLibraryEntry {
  TLibrary Lib;
  const char* BaseName;
  bool NoPath;  // always by the system's search, never from the library folder
  const char* FileName;
  void (*Fixup)(const TPathFileName&, TLibHandle);
  void (*Unfix)();
};

// In TLibrary order.
const TLibraryEntry CLibraryTable[] = {
    {avCodec, "avcodec", false, "libavcodec.so.59", AVCodecFixupStubs, AVCodecUnfixStubs},
    {avDevice, "avdevice", false, "libavdevice.so.59", AVDeviceFixupStubs, AVDeviceUnfixStubs},
    {avFilter, "avfilter", false, "libavfilter.so.8", AVFilterFixupStubs, AVFilterUnfixStubs},
    {avFormat, "avformat", false, "libavformat.so.59", AVFormatFixupStubs, AVFormatUnfixStubs},
    {avUtil, "avutil", false, "libavutil.so.57", AVUtilFixupStubs, AVUtilUnfixStubs},
    {swResample, "swresample", false, "libswresample.so.4", SwResampleFixupStubs, SwResampleUnfixStubs},
    {swScale, "swscale", false, "libswscale.so.6", SwScaleFixupStubs, SwScaleUnfixStubs},
    {myUtil, "c", true, "libc.so.6", MyUtilFixupStubs, MyUtilUnfixStubs},
    {libSDL2, "SDL2", false, "libSDL2-2.0.so.0", SDL2FixupStubs, SDL2UnfixStubs},
    {libSoundTouch, "SoundTouch", false, "libSoundTouchDll.so.1", SoundTouchFixupStubs, SoundTouchUnfixStubs},
    {libMFX, "libmfx", false, "libmfx.so.1", MFXFixupStubs, MFXUnfixStubs},
};
// The status array has this size and is indexed by TLibrary like the table, so a new library needs
// its enum value and its row at the same position.
constexpr int CLibraryCount = sizeof(CLibraryTable) / sizeof(CLibraryTable[0]);

// Dependencies first, so that a library found in the folder is the one copy
// that the libraries needing it use.
const TLibrary CLoadOrder[] = {libMFX, avUtil,  swResample, swScale, avCodec,      avFormat,
                               avFilter, libSDL2, avDevice, myUtil,  libSoundTouch};
// This compares only the number of entries; each library must also appear exactly once, or the set
// operations would pass one over.
static_assert(sizeof(CLoadOrder) / sizeof(CLoadOrder[0]) == CLibraryCount);

// A library counts as loaded only with both a handle and Fixuped set. Load drops the handle again
// when binding fails, so outside the lock the two agree.
struct TLibraryStatus {
  TPathFileName Name;  // the host's override; empty: the default
  TLibHandle Handle = nullptr;
  bool Fixuped = false;
};

struct TLoaderState {
  std::recursive_mutex Lock;
  TLibraryStatus Libs[CLibraryCount];
  std::string LastErrMsg;
  TPathFileName LibraryPath;
};

// Never destroyed: libraries stay mapped until the process ends, so that other
// modules' clean-up at exit may still call into them.
TLoaderState& State() {
  static TLoaderState* LState = new TLoaderState();
  return *LState;
}

// An empty set is taken as a caller's mistake and throws, rather than counting as loaded.
void CheckNotEmpty(TLibraries ALibraries) {
  if (ALibraries.Empty()) throw Exception("Assertion failed: empty library set");
}

// Keeps the code of a loaded library mapped after its last dlclose: the media
// libraries leave callbacks, thread-pool threads and thread-local destructors
// behind that must not point into unmapped code. Unload still unbinds the
// entry points and releases the handle.
void PinLibrary(TLibHandle AHandle) {
  link_map* LMap = nullptr;
  // The linker's own record gives the path under which the library was really found. An empty
  // name, as the main program has, leaves nothing to reopen.
  if (::dlinfo(AHandle, RTLD_DI_LINKMAP, &LMap) != 0 || !LMap || !LMap->l_name || !*LMap->l_name) return;
  // RTLD_NOLOAD finds the copy already mapped instead of loading another, and RTLD_NODELETE marks
  // it to stay. The mark outlives this extra reference, which is closed at once.
  if (void* LPinned = ::dlopen(LMap->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE))
    ::dlclose(LPinned);
}

bool FileExists(const std::string& AName) {
  struct stat LStat;
  return ::stat(AName.c_str(), &LStat) == 0 && !S_ISDIR(LStat.st_mode);
}

}  // namespace

std::string TFFLoader::LastErrMsg() const {
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  // Returned by value, so the caller's text stays intact when a later failure replaces the
  // message.
  return State().LastErrMsg;
}

TPathFileName TFFLoader::LibraryPath() const {
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  return State().LibraryPath;
}

void TFFLoader::SetLibraryPath(const TPathFileName& AValue) {
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  State().LibraryPath = AValue;
}

const char* TFFLoader::DefaultLibraryName(TLibrary ALibrary) { return CLibraryTable[ALibrary].FileName; }

const char* TFFLoader::LibraryBaseName(TLibrary ALibrary) { return CLibraryTable[ALibrary].BaseName; }

TPathFileName TFFLoader::LibraryNames(TLibrary ALibrary) const {
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  const TPathFileName& LName = State().Libs[ALibrary].Name;
  // The override is copied while the lock is held, since SetLibraryNames may change it right
  // afterwards.
  return LName.empty() ? TPathFileName(CLibraryTable[ALibrary].FileName) : LName;
}

void TFFLoader::SetLibraryNames(TLibrary ALibrary, const TPathFileName& AValue) {
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  State().Libs[ALibrary].Name = AValue;
}

bool TFFLoader::Load(TLibrary ALibrary) {
  TLoaderState& LState = State();
  std::lock_guard<std::recursive_mutex> LLock(LState.Lock);
  const TLibraryEntry& LEntry = CLibraryTable[ALibrary];
  TLibraryStatus& LStatus = LState.Libs[ALibrary];
  const TPathFileName LName = LibraryNames(ALibrary);
  // Opening and binding are separate steps, each skipped when already done, so loading a loaded
  // library again succeeds without a second handle. Loads are not counted: one Unload ends the
  // library's use for everyone.
  if (!LStatus.Handle) {
    TPathFileName LFolder, LFile = LName;
    const size_t LSlash = LName.rfind('/');
    // A folder in the name takes precedence over LibraryPath: "/opt/media/libavutil.so.57" splits
    // into "/opt/media/" and "libavutil.so.57". This holds for a library marked NoPath too.
    if (LSlash != TPathFileName::npos) {
      LFolder = LName.substr(0, LSlash + 1);
      LFile = LName.substr(LSlash + 1);
    } else if (!LState.LibraryPath.empty() && !LEntry.NoPath) {
      LFolder = LState.LibraryPath;
      if (LFolder.back() != '/') LFolder += '/';
    }
    uint32_t LCode = 0;
    TLibHandle LHandle = MyLoadLibrary(LFolder, LFile, LCode);
    if (!LHandle) {
      const char* LText = ::dlerror();  // per thread; set by the failed dlopen
      // A file that is not in the folder was looked for by the system's search.
      const TPathFileName LShown = (!LFolder.empty() && FileExists(LFolder + LFile)) ? LFolder + LFile : LFile;
      LState.LastErrMsg = Format("Load library %s error(#%u): %s", LShown.c_str(), LCode,
                                 LText ? LText : "unknown error");
      return false;
    }
    // Pinned before binding, so the code stays mapped even if a later step fails and the handle is
    // released.
    PinLibrary(LHandle);
    LStatus.Handle = LHandle;
  }
  if (!LStatus.Fixuped) {
    try {
      LEntry.Fixup(LName, LStatus.Handle);
      LStatus.Fixuped = true;
      // The version can be asked only after binding, because avformat_version is itself one of the
      // bound entry points. The major number sits above bit 16, so version 59.27.100 gives 59 and
      // passes.
      if (ALibrary == avFormat) {
        const unsigned LVersion = avformat_version();
        if (static_cast<int>(AV_VERSION_MAJOR(LVersion)) != CAVFormatMajor) {
          LEntry.Unfix();
          LStatus.Fixuped = false;
          LState.LastErrMsg = Format(
              "Library %s is version %u.%u.%u; libavformat %d is required (its format records are used directly)",
              LName.c_str(), AV_VERSION_MAJOR(LVersion), AV_VERSION_MINOR(LVersion), AV_VERSION_MICRO(LVersion),
              CAVFormatMajor);
        }
      }
    } catch (const Exception& E) {
      // Entry points bound before the exception must not stay behind, as the handle is released
      // below. Fixuped is still false, so Unload would not unbind them.
      LEntry.Unfix();
      LState.LastErrMsg = E.Message();
    }
  }
  if (!LStatus.Fixuped) {
    // Both failure paths have already unbound the library, so this only releases the handle.
    // LastErrMsg keeps the reason.
    Unload(ALibrary);
    return false;
  }
  // Reached on each successful call, also for a library that was loaded before, so a logger
  // enabled later is installed by loading avUtil again.
  if (ALibrary == avUtil && InstallLogger()) ZEDavavi()->InstallAVLogCallback();
  return true;
}

bool TFFLoader::Load(TLibraries ALibraries) {
  CheckNotEmpty(ALibraries);
  // Held for the whole set, so that no other thread can load or unload a member between two steps
  // or during the rollback.
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  std::vector<TLibrary> LLoadedHere;
  for (TLibrary L : CLoadOrder) {
    if (!ALibraries.Contains(L)) continue;
    // Noted before Load, which sets the handle. If avFormat fails in the decoder set and only
    // avUtil was there before, then avCodec, swScale and swResample are unloaded in that order and
    // avUtil stays.
    const bool LWasLoaded = State().Libs[L].Handle != nullptr;
    if (!Load(L)) {
      // Only what this call loaded goes again: other components may use the rest.
      for (auto It = LLoadedHere.rbegin(); It != LLoadedHere.rend(); ++It) Unload(*It);
      return false;
    }
    if (!LWasLoaded) LLoadedHere.push_back(L);
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary ALibrary) const {
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  const TLibraryStatus& LStatus = State().Libs[ALibrary];
  return LStatus.Handle && LStatus.Fixuped;
}

bool TFFLoader::Loaded(TLibraries ALibraries) const {
  CheckNotEmpty(ALibraries);
  for (int I = 0; I < CLibraryCount; ++I)
    if (ALibraries.Contains(static_cast<TLibrary>(I)) && !Loaded(static_cast<TLibrary>(I))) return false;
  return true;
}

// Checks in TLibrary order, not load order: with nothing loaded, the decoder set reports "Library
// avcodec not loaded." Unlike Loaded, it accepts an empty set and then does nothing.
void TFFLoader::CheckLibAV(TLibraries ALibraries) const {
  for (int I = 0; I < CLibraryCount; ++I) {
    const auto L = static_cast<TLibrary>(I);
    if (ALibraries.Contains(L) && !Loaded(L)) throw Exception(Format("Library %s not loaded.", LibraryBaseName(L)));
  }
}

void TFFLoader::Unload(TLibrary ALibrary) {
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  TLibraryStatus& LStatus = State().Libs[ALibrary];
  // Entry points are unbound before the handle goes, so that none outlives the library's release.
  // With nothing loaded both steps are skipped, which makes repeated calls harmless.
  if (LStatus.Fixuped) {
    CLibraryTable[ALibrary].Unfix();
    LStatus.Fixuped = false;
  }
  if (LStatus.Handle) {
    MyFreeLibrary(LStatus.Handle);
    LStatus.Handle = nullptr;
  }
}

void TFFLoader::Unload(TLibraries ALibraries) {
  CheckNotEmpty(ALibraries);
  // Members that are not loaded are passed over by the single Unload, so the set may name more
  // than is in use.
  std::lock_guard<std::recursive_mutex> LLock(State().Lock);
  // Users before the libraries they need.
  for (int I = CLibraryCount - 1; I >= 0; --I)
    if (ALibraries.Contains(CLoadOrder[I])) Unload(CLoadOrder[I]);
}

}  // namespace wodex
