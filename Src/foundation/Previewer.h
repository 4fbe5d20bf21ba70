#pragma once
// A small stay-on-top window showing the pictures of a running task. Pictures
// are handed over from the task's thread; the window lives on the main thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Component.h"
#include "platform/Graphics.h"
#include "runtime/SDLOwned.h"

namespace wodex {

// The preview window: an SDL2 utility window, dragged by any point of its
// picture. Made, used and freed on the main thread only, beside the players'
// windows: one SDL2 initialisation, its calls under the shared SDL lock.
class TPreviewerForm {
 public:
  // Raises Exception when SDL2 cannot be loaded or the window not be made.
  TPreviewerForm(int AClientWidth, int AClientHeight);
  ~TPreviewerForm();
  TPreviewerForm(const TPreviewerForm&) = delete;
  TPreviewerForm& operator=(const TPreviewerForm&) = delete;

  SDL_Window* Window() const { return FWindow.get(); }
  uint32_t WindowID() const { return FWindowID; }
  void SetCaption(const std::string& ACaption);
  // Draws ABitmap at the top-left corner of the client area.
  void Draw(const TBitmap& ABitmap);
  // Takes this window's events from SDL2's queue; true when the user asked to
  // close it.
  bool PollClose();

 private:
  TSDLWindowPtr FWindow;
  TSDLRendererPtr FRenderer;
  TSDLTexturePtr FTexture;
  uint32_t FWindowID = 0;
  int FTextureWidth = 0;
  int FTextureHeight = 0;
  uint32_t FTextureFormat = 0;
  int FPresents = 0;  // counted up to CPresentsBeforeExitHandlers
};

class TPreviewer : public TObject {
 public:
  TPreviewer();
  ~TPreviewer() override;
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  std::string ClassName() const override { return "TPreviewer"; }

  // Shows ABitmap (not kept after the call) captioned with APTS (microseconds)
  // in the main thread and waits until it was painted. While the
  // main-thread hand-over is off, a call from another thread paints nothing.
  // False once the user closed the window.
  bool PaintFrame(TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS);
  bool Closed() const { return FClosed.load(); }
  // The window, nullptr before the first picture; main thread only.
  TPreviewerForm* Form() const { return FForm.get(); }

 private:
  void Paint();
  void CreateForm();
  void FreeForm();

  std::unique_ptr<TPreviewerForm> FForm;
  std::atomic<bool> FClosed{false};
  TBitmap* FBitmap = nullptr;
  int32_t FFrameNumber = 0;
  int64_t FPTS = 0;
};

}  // namespace wodex
