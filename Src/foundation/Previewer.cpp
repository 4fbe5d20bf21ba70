#include "foundation/Previewer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"
#include "runtime/MyUtils.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {

namespace {

// Windows of previewers freed in another thread while the main-thread
// hand-over was off; the main thread frees them on its next preview call.
// They live until the process is gone: a thread that ends the process
// destroys the static objects while the main thread may still paint.
struct TOrphans {
  std::mutex Lock;
  std::vector<std::unique_ptr<TPreviewerForm>> Forms;
};

TOrphans& Orphans() {
  static TOrphans* const LOrphans = new TOrphans();
  return *LOrphans;
}

void FreeOrphans() {
  std::vector<std::unique_ptr<TPreviewerForm>> LForms;
  {
    std::lock_guard<std::mutex> LGuard(Orphans().Lock);
    LForms.swap(Orphans().Forms);
  }
  LForms.clear();
}

// Any point of the picture drags the window.
SDL_HitTestResult DragAnywhere(SDL_Window*, const SDL_Point*, void*) { return SDL_HITTEST_DRAGGABLE; }

uint32_t EventWindowID(const SDL_Event& E) {
  switch (E.type) {
    case SDL_WINDOWEVENT: return E.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return E.key.windowID;
    case SDL_TEXTEDITING: return E.edit.windowID;
    case SDL_TEXTINPUT: return E.text.windowID;
    case SDL_MOUSEMOTION: return E.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return E.button.windowID;
    case SDL_MOUSEWHEEL: return E.wheel.windowID;
    default: return 0;
  }
}

struct TCloseFilter {
  uint32_t WindowID;
  bool Close;
};

// Drops the events of one window from the queue, noting a close request;
// events of other windows stay for their owners.
int FilterWindowEvents(void* AUserData, SDL_Event* AEvent) {
  auto* LFilter = static_cast<TCloseFilter*>(AUserData);
  if (EventWindowID(*AEvent) != LFilter->WindowID) return 1;
  if (AEvent->type == SDL_WINDOWEVENT && AEvent->window.event == SDL_WINDOWEVENT_CLOSE) LFilter->Close = true;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- TPreviewerForm

// Every SDL2 call of the window is made under the shared SDL lock, as the
// players and the capture make theirs: SDL2 and the X connection it draws
// through are used by one client at a time. Made without it, the window waits
// in XIfEvent for its mapping while the players' event thread pumps, and that
// thread came out of the pump still owning Xlib's display lock: it then waited
// for the SDL lock, held by a refresh thread that waited for Xlib's. Once the
// process ends, the window draws no more and its SDL2 objects are left to the
// end of the process.
TPreviewerForm::TPreviewerForm(int AClientWidth, int AClientHeight) {
  if (!FFLoader.Load(libSDL2)) throw Exception(FFLoader.LastErrMsg());
  if (!SDLLoader().Init(this, "", "")) throw Exception(SDLLoader().LastErrMsg());
  std::string LError;
  {
    TSDLGuard LSDL;
    if (SDLEnded()) return;  // no window: nothing is drawn
    FWindow.reset(SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, std::max(AClientWidth, 1),
                                   std::max(AClientHeight, 1),
                                   SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_UTILITY));
    if (FWindow) FRenderer.reset(SDL_CreateRenderer(FWindow.get(), -1, 0));
    if (FWindow && FRenderer) {
      FWindowID = SDL_GetWindowID(FWindow.get());
      SDL_SetWindowHitTest(FWindow.get(), DragAnywhere, nullptr);
      // The renderer has loaded its graphics libraries.
      EndClientsAtExit();
      return;
    }
    LError = SDL_GetError();
    FRenderer.reset();
    FWindow.reset();
  }
  SDLLoader().Quit(this);
  throw Exception("Cannot create the preview window: " + LError);
}

TPreviewerForm::~TPreviewerForm() {
  {
    TSDLGuard LSDL;
    // All of it goes before SDL2 may be quit with this client (once the
    // process ends, the owners leave it to the process).
    FTexture.reset();
    FRenderer.reset();
    FWindow.reset();
    if (FWindowID) {
      // Events still queued for the window are of no use to anyone.
      TCloseFilter LFilter{FWindowID, false};
      if (!SDLEnded()) SDL_FilterEvents(FilterWindowEvents, &LFilter);
      SDLLoader().TakeWindowClose(FWindowID);
    }
  }
  SDLLoader().Quit(this);
}

void TPreviewerForm::SetCaption(const std::string& ACaption) {
  TSDLGuard LSDL;
  if (FWindow && !SDLEnded()) SDL_SetWindowTitle(FWindow.get(), ACaption.c_str());
}

bool TPreviewerForm::PollClose() {
  TSDLGuard LSDL;
  if (!FWindow || SDLEnded()) return false;
  SDL_PumpEvents();
  TCloseFilter LFilter{FWindowID, false};
  SDL_FilterEvents(FilterWindowEvents, &LFilter);
  // A player's event thread may have taken the request from the queue.
  return LFilter.Close || SDLLoader().TakeWindowClose(FWindowID);
}

void TPreviewerForm::Draw(const TBitmap& ABitmap) {
  const int W = ABitmap.Width(), H = ABitmap.Height();
  if (W <= 0 || H <= 0) return;
  TSDLGuard LSDL;
  if (!FWindow || SDLEnded()) return;
  uint32_t LFormat;
  switch (ABitmap.PixelFormat()) {
    case pf15bit: LFormat = SDL_PIXELFORMAT_RGB555; break;
    case pf16bit: LFormat = SDL_PIXELFORMAT_RGB565; break;
    case pf24bit: LFormat = SDL_PIXELFORMAT_BGR24; break;
    default: LFormat = SDL_PIXELFORMAT_ARGB8888; break;  // 32 bits, and 8 bits through the palette
  }
  if (!FTexture || W != FTextureWidth || H != FTextureHeight || LFormat != FTextureFormat) {
    FTexture.reset();
    FTexture.reset(SDL_CreateTexture(FRenderer.get(), LFormat, SDL_TEXTUREACCESS_STREAMING, W, H));
    FTextureWidth = FTexture ? W : 0;
    FTextureHeight = FTexture ? H : 0;
    FTextureFormat = LFormat;
    if (!FTexture) throw Exception(std::string("Cannot create the preview texture: ") + SDL_GetError());
  }
  void* LPixels = nullptr;
  int LPitch = 0;
  if (SDL_LockTexture(FTexture.get(), nullptr, &LPixels, &LPitch) != 0)
    throw Exception(std::string("Cannot lock the preview texture: ") + SDL_GetError());
  // Bitmap rows lie bottom-up, texture rows top-down.
  const bool LIndexed = ABitmap.PixelFormat() == pf8bit;
  const size_t LBytes = size_t(W) * size_t(ABitmap.BitsPerPixel() / 8);
  for (int Y = 0; Y < H; ++Y) {
    auto* LDst = static_cast<uint8_t*>(LPixels) + size_t(Y) * size_t(LPitch);
    const uint8_t* LSrc = ABitmap.ScanLine(Y);
    if (!LIndexed) {
      std::memcpy(LDst, LSrc, LBytes);
      continue;
    }
    for (int X = 0; X < W; ++X) {
      TColor C = ABitmap.Palette()[LSrc[X]];
      uint32_t V = 0xFF000000u | (uint32_t(GetRValue(C)) << 16) | (uint32_t(GetGValue(C)) << 8) | GetBValue(C);
      std::memcpy(LDst + 4 * X, &V, 4);
    }
  }
  SDL_UnlockTexture(FTexture.get());
  SDL_Rect LRect{0, 0, W, H};
  SDL_SetRenderDrawColor(FRenderer.get(), 0, 0, 0, 255);
  SDL_RenderClear(FRenderer.get());
  SDL_RenderCopy(FRenderer.get(), FTexture.get(), nullptr, &LRect);
  SDL_RenderPresent(FRenderer.get());
  // The first drawings have the graphics libraries set up what they need.
  if (FPresents < CPresentsBeforeExitHandlers) {
    ++FPresents;
    EndClientsAtExit();
  }
}

// ---------------------------------------------------------------- TPreviewer

TPreviewer::TPreviewer() = default;

TPreviewer::~TPreviewer() {
  if (!FForm) return;
  if (IsMainThread() || GEnabledSynchronize.load()) {
    try {
      MySynchronize([this] { FreeForm(); });
    } catch (...) {
      // Freeing a window raises nothing worth reporting from a destructor.
    }
  }
  if (FForm) {
    // Not freed in the main thread: leave the window to it.
    std::lock_guard<std::mutex> LGuard(Orphans().Lock);
    Orphans().Forms.push_back(std::move(FForm));
  }
}

bool TPreviewer::PaintFrame(TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS) {
  if (FClosed.load()) return false;
  if (!ABitmap) return true;
  // Window work happens in the main thread only: without the hand-over a
  // picture from another thread is skipped.
  if (!IsMainThread() && !GEnabledSynchronize.load()) return true;
  FBitmap = ABitmap;
  FFrameNumber = AFrameNumber;
  FPTS = APTS;
  MySynchronize([this] { Paint(); });
  FBitmap = nullptr;
  return !FClosed.load();
}

void TPreviewer::Paint() {
  // The switch may have been turned off since PaintFrame looked at it.
  if (!IsMainThread() || FClosed.load() || !FBitmap) return;
  FreeOrphans();
  if (!FForm) {
    CreateForm();
    if (!FForm) return;
  }
  if (FForm->PollClose()) {
    FClosed.store(true);
    return;
  }
  try {
    FForm->SetCaption(DurationToStr(FPTS));
    FForm->Draw(*FBitmap);
  } catch (const Exception& E) {
    ZEDavavi()->Log(this, llError, "%s", E.Message().c_str());
  }
}

void TPreviewer::CreateForm() {
  try {
    FForm = std::make_unique<TPreviewerForm>(FBitmap->Width(), FBitmap->Height());
  } catch (const Exception& E) {
    // Without a window there is nothing to preview into.
    ZEDavavi()->Log(this, llError, "%s", E.Message().c_str());
    FClosed.store(true);
  }
}

void TPreviewer::FreeForm() {
  if (!IsMainThread()) return;
  FreeOrphans();
  FForm.reset();
}

}  // namespace wodex
