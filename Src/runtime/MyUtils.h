#pragma once
// Process utilities: run-time loading and binding of libraries, the hand-over of
// work to the main thread and the message pump.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace wodex {

// Host file and folder names: UTF-8.
using TPathFileName = std::string;
// A loaded library (dlopen handle); nullptr means "not loaded".
using TLibHandle = void*;

// Loads AName from the folder APath when that folder holds it, otherwise by the
// system's search. Returns nullptr on failure and sets AError to errno.
TLibHandle MyLoadLibrary(const TPathFileName& APath, const TPathFileName& AName, uint32_t& AError);
// Binds the export AProcName into AProc; raises "Load function %s@%s error: %s"
// when it is missing, unless AIgnoreError.
void FixupStub(const TPathFileName& ALibName, TLibHandle AHandle, const char* AProcName, void*& AProc,
               bool AIgnoreError);
// Binds the address of the exported variable AVarName into *AVar.
void LoadVariable(const TPathFileName& ALibName, TLibHandle AHandle, const char* AVarName, void** AVar,
                  bool AIgnoreError);
bool MyFreeLibrary(TLibHandle AHandle);

// Runs AMethod in the main thread (see platform/MainThread.h).
inline void MySynchronize(const std::function<void()>& AMethod) { MainThreadCall(AMethod); }
// Runs the queued main-thread calls and the host's pump hook.
inline void MyProcessMessages() { PumpMainThread(); }

}  // namespace wodex
