/*
 * Lists the SDL2 functions this program calls through pointers and declares them in wodex,
 * together with the pair of functions that binds and releases them. SDL2FixupStubs fills the table
 * from a loaded library and then has the SDL loader read the version and driver lists.
 * SDL2UnfixStubs first shuts SDL2 down, then clears the table and refreshes the loader. Between
 * those two calls the entries may be used, though SDL itself still has to be started through the
 * loader's Init before windows, audio or events work.
 */
#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/SDLHeaders.h"
#include "runtime/StubsCommon.h"

// The single source for both the declarations below and the table in the implementation file, so
// adding a function takes one new row here. Each name must be spelled exactly as SDL exports it.
// Every row except the last ends in a backslash, and a line comment between rows would swallow the
// rows after it. Some names, such as SDL_GetTicks64, came with later SDL2 releases, so an older
// library does not export them. The loader calls SDL_SetHint straight after binding, without a
// null test, so that row cannot be dropped alone.
#define WX_SDL2_ENTRIES(X) \
  X(SDL_GetVersion, false) \
  X(SDL_GetError, false) \
  X(SDL_CreateThread, false) \
  X(SDL_WaitThread, false) \
  X(SDL_CreateMutex, false) \
  X(SDL_LockMutex, false) \
  X(SDL_UnlockMutex, false) \
  X(SDL_DestroyMutex, false) \
  X(SDL_CreateCond, false) \
  X(SDL_DestroyCond, false) \
  X(SDL_CondSignal, false) \
  X(SDL_CondWait, false) \
  X(SDL_CondWaitTimeout, false) \
  X(SDL_GetNumAudioDrivers, false) \
  X(SDL_GetAudioDriver, false) \
  X(SDL_GetCurrentAudioDriver, false) \
  X(SDL_OpenAudio, false) \
  X(SDL_PauseAudio, false) \
  X(SDL_MixAudioFormat, false) \
  X(SDL_CloseAudio, false) \
  X(SDL_GetNumAudioDevices, false) \
  X(SDL_GetAudioDeviceName, false) \
  X(SDL_OpenAudioDevice, false) \
  X(SDL_PauseAudioDevice, false) \
  X(SDL_CloseAudioDevice, false) \
  X(SDL_GetNumVideoDrivers, false) \
  X(SDL_GetVideoDriver, false) \
  X(SDL_GetCurrentVideoDriver, false) \
  X(SDL_CreateWindow, false) \
  X(SDL_CreateWindowFrom, false) \
  X(SDL_SetWindowSize, false) \
  X(SDL_GetWindowSize, false) \
  X(SDL_DestroyWindow, false) \
  X(SDL_GetRenderer, false) \
  X(SDL_GetWindowData, false) \
  X(SDL_GetWindowFlags, false) \
  X(SDL_GetWindowGrab, false) \
  X(SDL_GetWindowPosition, false) \
  X(SDL_GetWindowTitle, false) \
  X(SDL_HideWindow, false) \
  X(SDL_MaximizeWindow, false) \
  X(SDL_MinimizeWindow, false) \
  X(SDL_RaiseWindow, false) \
  X(SDL_RestoreWindow, false) \
  X(SDL_SetWindowData, false) \
  X(SDL_SetWindowFullscreen, false) \
  X(SDL_SetWindowGrab, false) \
  X(SDL_SetWindowIcon, false) \
  X(SDL_SetWindowPosition, false) \
  X(SDL_SetWindowBordered, false) \
  X(SDL_SetWindowResizable, false) \
  X(SDL_SetWindowTitle, false) \
  X(SDL_ShowWindow, false) \
  X(SDL_GetHint, false) \
  X(SDL_SetHint, false) \
  X(SDL_SetHintWithPriority, false) \
  X(SDL_GetNumRenderDrivers, false) \
  X(SDL_GetRenderDriverInfo, false) \
  X(SDL_CreateRenderer, false) \
  X(SDL_GetRendererInfo, false) \
  X(SDL_CreateTexture, false) \
  X(SDL_QueryTexture, false) \
  X(SDL_SetTextureBlendMode, false) \
  X(SDL_UpdateTexture, false) \
  X(SDL_LockTexture, false) \
  X(SDL_UnlockTexture, false) \
  X(SDL_SetRenderDrawColor, false) \
  X(SDL_RenderClear, false) \
  X(SDL_RenderFillRect, false) \
  X(SDL_RenderCopy, false) \
  X(SDL_RenderPresent, false) \
  X(SDL_DestroyTexture, false) \
  X(SDL_DestroyRenderer, false) \
  X(SDL_UpdateYUVTexture, false) \
  X(SDL_GetWindowWMInfo, false) \
  X(SDL_PumpEvents, false) \
  X(SDL_PeepEvents, false) \
  X(SDL_EventState, false) \
  X(SDL_Init, false) \
  X(SDL_WasInit, false) \
  X(SDL_Quit, false) \
  X(SDL_getenv, false) \
  X(SDL_SetWindowHitTest, false) \
  X(SDL_PollEvent, false) \
  X(SDL_WaitEventTimeout, false) \
  X(SDL_PushEvent, false) \
  X(SDL_RegisterEvents, false) \
  X(SDL_ShowSimpleMessageBox, false) \
  X(SDL_ShowMessageBox, false) \
  X(SDL_GetTicks, false) \
  X(SDL_GetTicks64, false) \
  X(SDL_Delay, false) \
  X(SDL_InitSubSystem, false) \
  X(SDL_QuitSubSystem, false) \
  X(SDL_GetWindowID, false) \
  X(SDL_GetWindowFromID, false) \
  X(SDL_ClearError, false) \
  X(SDL_free, false) \
  X(SDL_memset, false) \
  X(SDL_LockAudioDevice, false) \
  X(SDL_UnlockAudioDevice, false) \
  X(SDL_GetAudioDeviceStatus, false) \
  X(SDL_RenderCopyEx, false) \
  X(SDL_RenderSetViewport, false) \
  X(SDL_RenderGetViewport, false) \
  X(SDL_RenderSetLogicalSize, false) \
  X(SDL_SetWindowAlwaysOnTop, false) \
  X(SDL_GetDesktopDisplayMode, false) \
  X(SDL_GetWindowSurface, false) \
  X(SDL_UpdateWindowSurface, false) \
  X(SDL_CreateRGBSurfaceFrom, false) \
  X(SDL_FreeSurface, false) \
  X(SDL_GetAudioDeviceSpec, false) \
  X(SDL_ClearQueuedAudio, false) \
  X(SDL_QueueAudio, false) \
  X(SDL_DequeueAudio, false) \
  X(SDL_GetQueuedAudioSize, false) \
  X(SDL_FlushEvent, false) \
  X(SDL_FlushEvents, false) \
  X(SDL_RenderReadPixels, false) \
  X(SDL_SetTextureScaleMode, false) \
  X(SDL_RenderDrawLine, false) \
  X(SDL_RenderDrawRect, false) \
  X(SDL_SetWindowMinimumSize, false) \
  X(SDL_GetRendererOutputSize, false) \
  X(SDL_ShowCursor, false) \
  X(SDL_SetRenderDrawBlendMode, false) \
  X(SDL_GetPixelFormatName, false) \
  X(SDL_CreateWindowAndRenderer, false) \
  X(SDL_GetWindowDisplayIndex, false) \
  X(SDL_SetWindowModalFor, false) \
  X(SDL_SetWindowInputFocus, false) \
  X(SDL_GetRevision, false)

namespace wodex {
// Code that may run while no library is bound has to test an entry for null before calling it, as
// TSDLLoader::Refresh does with SDL_GetVersion. TSDLLoader::Init tests SDL_Init alone and takes
// the other entries it uses as bound with it.
WX_BEGIN_ENTRY_DECLS
WX_SDL2_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void SDL2FixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
// Ends SDL2 for all clients at once, whoever is still registered, so windows, renderers and audio
// devices must be finished with before the call.
void SDL2UnfixStubs();
} // namespace wodex
