#include "runtime/MyUtils.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace wodex {

namespace {

bool FileExists(const std::string& AName) {
  struct stat LStat;
  return ::stat(AName.c_str(), &LStat) == 0 && !S_ISDIR(LStat.st_mode);
}

// dlerror() is per thread in glibc; read it right after the failing call.
std::string LastDlError() {
  const char* LText = ::dlerror();
  return LText ? LText : "unknown error";
}

}  // namespace

TLibHandle MyLoadLibrary(const TPathFileName& APath, const TPathFileName& AName, uint32_t& AError) {
  std::string LFull;
  if (!APath.empty()) {
    LFull = APath;
    if (LFull.back() != '/') LFull += '/';
    LFull += AName;
  }
  errno = 0;
  void* LHandle = (!LFull.empty() && FileExists(LFull)) ? ::dlopen(LFull.c_str(), RTLD_NOW | RTLD_LOCAL)
                                                          : ::dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!LHandle) AError = errno ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(ENOENT);
  return LHandle;
}

void FixupStub(const TPathFileName& ALibName, TLibHandle AHandle, const char* AProcName, void*& AProc,
               bool AIgnoreError) {
  ::dlerror();
  AProc = AHandle ? ::dlsym(AHandle, AProcName) : nullptr;
  if (!AProc && !AIgnoreError)
    throw Exception(Format("Load function %s@%s error: %s", AProcName, ALibName.c_str(),
                           AHandle ? LastDlError().c_str() : "library not loaded"));
}

void LoadVariable(const TPathFileName& ALibName, TLibHandle AHandle, const char* AVarName, void** AVar,
                  bool AIgnoreError) {
  ::dlerror();
  *AVar = AHandle ? ::dlsym(AHandle, AVarName) : nullptr;
  if (!*AVar && !AIgnoreError)
    throw Exception(Format("Load variable %s@%s error: %s", AVarName, ALibName.c_str(),
                           AHandle ? LastDlError().c_str() : "library not loaded"));
}

bool MyFreeLibrary(TLibHandle AHandle) { return AHandle && ::dlclose(AHandle) == 0; }

}  // namespace wodex
