// The bitmap player's audio visualisation: waves or a spectrum drawn into a
// bitmap of the player's own, sized by the host and handed to it in the main
// thread.
#include <algorithm>

#include "bitmapplayer/FXPlay.h"
#include "foundation/FormatConverter.h"
#include "player/FFAudioVisual.h"

namespace wodex {

// The flags say which locks the caller leaves to this method. The screen lock is recursive, so a
// thread already holding it may still pass true. It is taken before the canvas lock and released
// after it.
void TCustomPlayerX::fill_audio_rectangle(int32_t x, int32_t y, int32_t w, int32_t h, TColor AColor,
                                          bool ALockScreen, bool ALockCanvas) {
  std::unique_lock<std::recursive_mutex> LScreen(FAudioScreenLock, std::defer_lock);
  if (ALockScreen) LScreen.lock();
  TCanvas& LCanvas = FAudioScreenBitmap.Canvas();
  if (ALockCanvas) LCanvas.Lock();
  LCanvas.Brush().SetColor(AColor);
  LCanvas.Brush().SetStyle(bsSolid);
  LCanvas.FillRect(Rect(x, y, x + w, y + h));
  if (ALockCanvas) LCanvas.Unlock();
}

// The caller must hold the screen lock, as the fill below does not take it. The host may change
// the size through the event; a negative side falls back to 640 or 480, while zero is kept.
void TCustomPlayerX::DoMeasureAudioScreen(PVideoState is) {
  int32_t LWidth = is->width, LHeight = is->height;
  if (Hooked(OnMeasureAudioScreen)) OnMeasureAudioScreen(this, LWidth, LHeight);
  if (LWidth < 0) LWidth = 640;
  if (LHeight < 0) LHeight = 480;
  is->width = LWidth;
  is->height = LHeight;
  // An unchanged size leaves the bitmap alone, so spectrum columns drawn earlier survive; a new
  // size starts from the background colour.
  if (FAudioScreenBitmap.Width() == LWidth && FAudioScreenBitmap.Height() == LHeight) return;
  FAudioScreenBitmap.SetSize(LWidth, LHeight);
  fill_audio_rectangle(is->xleft, is->ytop, LWidth, LHeight, RGBColor(FBackColorR, FBackColorG, FBackColorB), false,
                       true);
}

void TCustomPlayerX::video_audio_display(PVideoState is) {
  const _TShowMode LMode = is->show_mode;
  if (LMode != SHOW_MODE_WAVES && LMode != SHOW_MODE_RDFT) return;
  {
    // The screen lock is held over the whole drawing, before the canvas lock,
    // as the main thread takes them while handing the bitmap over.
    std::lock_guard<std::recursive_mutex> LScreen(FAudioScreenLock);
    DoMeasureAudioScreen(is);
    const int32_t LWidth = is->width, LHeight = is->height;
    // Too low to draw in: nothing is delivered and the spectrum column does not advance.
    if (LHeight < 5) return;
    TCanvas& LCanvas = FAudioScreenBitmap.Canvas();
    LCanvas.Lock();
    if (LMode == SHOW_MODE_RDFT)
      DrawAudioSpectrum(is, LWidth, LHeight);
    else
      DrawAudioWaves(is, LWidth, LHeight);
    LCanvas.Unlock();
  }
  // Delivered after the lock is released: DoDisplayAudio takes the same lock, so waiting for it on
  // another thread while holding the lock would block both.
  Deliver(!SyncBypassed(), nullptr, [this] { DoDisplayAudio(); });
  // The mode is read again because it may have changed during drawing or delivery. The column
  // moves on unless paused, and wraps: at width 320, column 319 is followed by xleft.
  if (LMode == SHOW_MODE_RDFT && is->show_mode == SHOW_MODE_RDFT) {
    if (!is->paused) ++is->xpos;
    if (is->xpos >= is->width) is->xpos = is->xleft;
  }
}

// The whole area is repainted on each call. The fills skip the canvas lock, which
// video_audio_display already holds.
void TCustomPlayerX::DrawAudioWaves(PVideoState is, int32_t AWidth, int32_t AHeight) {
  const TColor LWave = RGBColor(FWaveColorR, FWaveColorG, FWaveColorB);
  const TColor LLine = RGBColor(FLineColorR, FLineColorG, FLineColorB);
  const int32_t LLeft = is->xleft;
  fill_audio_rectangle(LLeft, is->ytop, AWidth, AHeight, RGBColor(FBackColorR, FBackColorG, FBackColorB), true,
                       false);
  // The first callback draws a bar one pixel wide, the second a line one pixel high across the
  // area.
  vis_waves(
      is, Faudio_callback_time, LLeft, is->ytop, AWidth, AHeight,
      [&](int32_t x, int32_t y, int32_t h) { fill_audio_rectangle(x, y, 1, h, LWave, true, false); },
      [&](int32_t y) { fill_audio_rectangle(LLeft, y, AWidth, 1, LLine, true, false); });
}

// Draws a single column per call, so the picture builds up over successive calls. The clamp keeps
// the column inside the bitmap when the width has shrunk since the last step.
void TCustomPlayerX::DrawAudioSpectrum(PVideoState is, int32_t AWidth, int32_t AHeight) {
  const int32_t LColumn = std::clamp(is->xpos, 0, std::max(AWidth - 1, 0));
  if (!vis_spectrum(is, AHeight, Faudio_callback_time, [&](int32_t y, int32_t a, int32_t b) {
        // Rows are turned over so that y = 0 lies at the bottom: with a height of 240 it goes to
        // row 239. The third colour part is the mean of the other two, so 200 and 100 give 150.
        FAudioScreenBitmap.SetPixel(LColumn, AHeight - 1 - y,
                                    RGBColor(uint8_t(a), uint8_t(b), uint8_t((a + b) / 2)));
      }))
    ZEDavavi()->Log(this, llError, "Failed to allocate buffers for RDFT, switching to waves display");
}

void TCustomPlayerX::DoDisplayAudio() {
  // The shared pointer keeps the state alive through the handler; it is null when nothing is open,
  // and the call then does nothing.
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!Hooked(OnDisplayAudio) || !LState) return;
  // Held while the handler runs, so the bitmap is neither redrawn nor resized under the host. The
  // handler gets the player's own bitmap, which later drawing changes.
  std::lock_guard<std::recursive_mutex> LScreen(FAudioScreenLock);
  const int32_t LHeight = FAudioScreenBitmap.Height();
  // An empty bitmap has no shape yet.
  const float LAspect = LHeight > 0 ? float(FAudioScreenBitmap.Width()) / float(LHeight) : 0.0f;
  OnDisplayAudio(this, &FAudioScreenBitmap, LAspect, CurrentPTS());
}

void TCustomPlayerX::SetShowMode(TShowMode AShowMode) {
  // Kept even when nothing is open; the rest applies the mode to a running state.
  FShowMode = AShowMode;
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  PVideoState is = LState.get();
  _TShowMode LMode = static_cast<_TShowMode>(AShowMode);
  // Automatic means waves when there is an audio stream, otherwise no display.
  if (LMode == SHOW_MODE_AUTO) LMode = is->audio_st ? SHOW_MODE_WAVES : SHOW_MODE_NONE;
  // The exchange returns the former mode; setting the same one again neither clears the bitmap nor
  // bothers the host.
  if (is->show_mode.exchange(LMode) == LMode) return;
  {
    std::lock_guard<std::recursive_mutex> LScreen(FAudioScreenLock);
    DoMeasureAudioScreen(is);
    // Wipes what the former mode drew, since the spectrum repaints one column at a time and would
    // leave old waves standing beside it.
    fill_audio_rectangle(is->xleft, is->ytop, FAudioScreenBitmap.Width(), FAudioScreenBitmap.Height(),
                         RGBColor(FBackColorR, FBackColorG, FBackColorB), false, true);
  }
  Deliver(!SyncBypassed(), nullptr, [this] { DoDisplayAudio(); });
}

// The lock keeps the format from changing while the bitmap is being drawn or is with the host's
// handler.
void TCustomPlayerX::SetAudioScreenBitsPixel(int32_t AValue) {
  const TPixelFormat LFormat = TFormatConverter::BitsPixelFormat(AValue);
  std::lock_guard<std::recursive_mutex> LScreen(FAudioScreenLock);
  FAudioScreenBitmap.SetPixelFormat(LFormat);
}

}  // namespace wodex
