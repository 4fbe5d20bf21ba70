#pragma once
// The bitmap player: the playback engine without a window. Every due picture
// goes to the host as a raw picture in the pixel format it chooses
// (OnDisplayFrame, in the refresh thread) and/or as a bitmap (OnDisplayVideo,
// in the main thread); audio plays through SDL2.
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/Graphics.h"
#include "player/FFBasePlay.h"

namespace wodex {

using TDisplayFrameEvent = std::function<void(TObject* Sender, TAVPicture* APicture, AVPixelFormat APixFmt,
                                              int32_t AWidth, int32_t AHeight, float AAspectRatio, int64_t APTS)>;
using TDisplayEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, float AAspectRatio, int64_t APTS)>;
using TMeasureScreenEvent = std::function<void(TObject* Sender, int32_t& AWidth, int32_t& AHeight)>;

class TCustomPlayerX : public TFFBasePlayer {
 public:
  explicit TCustomPlayerX(TComponent* AOwner = nullptr);
  ~TCustomPlayerX() override;
  std::string ClassName() const override { return "TCustomPlayerX"; }

  // Opens a file or URL and waits for the outcome (False with LastErrMsg).
  bool Open(const TPathFileName& AFileName, bool APaused = false);
  // Opens without waiting; a failure raises OnOpenFailed.
  void TryOpen(const TPathFileName& AFileName, bool APaused = false);
  // The picture on show as a bitmap of VideoBitsPixel and its time; APTS -1
  // without pictures. The bitmap is the calling thread's: no other thread's
  // call changes it, and it stays valid until this thread's next call of this
  // player.
  TBitmap* CurrentFrame(int64_t& APTS) override;
  using TFFBasePlayer::CurrentFrame;
  // Maps a rectangle on the host's display area ADisplayRect to picture pixels.
  TRect DisplayToActualRect(const TRect& ADisplayRect, const TRect& ASelectRect) const;
  // The next refresh step shows the picture again.
  void Repaint();

  // The pixel format of the pictures handed to OnDisplayFrame (4:2:0 planar by
  // default); -1 leaves it.
  AVPixelFormat FrameTgtFmt() const { return FFrameTgtFmt; }
  void SetFrameTgtFmt(AVPixelFormat AValue);
  // Bits a pixel of the bitmaps: 8, 15, 16, 24 or 32 (else "Invalid BitsPixel %d").
  int32_t VideoBitsPixel() const;
  void SetVideoBitsPixel(int32_t AValue);
  // Bitmaps are made in the decoding thread, so the display only hands them on.
  bool ConvertToBitmapWhileDecoding() const { return FConvertToBitmapWhileDecoding; }
  void SetConvertToBitmapWhileDecoding(bool AValue) { FConvertToBitmapWhileDecoding = AValue; }
  void SetShowMode(TShowMode AShowMode) override;

  TEventProperty<TNotifyEvent> OnClearAudio;
  TEventProperty<TNotifyEvent> OnClearVideo;
  TEventProperty<TDisplayFrameEvent> OnDisplayFrame;
  TEventProperty<TDisplayEvent> OnDisplayVideo;
  // The audio visualisation (waves or spectrum) drawn into a bitmap of the
  // player's own, handed over in the main thread; the bitmap stays locked
  // while the handler runs.
  TEventProperty<TDisplayEvent> OnDisplayAudio;
  // The host sizes that bitmap before every drawing (refresh thread); a
  // negative width becomes 640, a negative height 480; below 5 rows nothing
  // is drawn.
  TEventProperty<TMeasureScreenEvent> OnMeasureAudioScreen;

 protected:
  int32_t queue_picture(PVideoState is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                        int32_t serial) override;
  int32_t do_subtitle_thread(PVideoState is) override;
  void DrawingClosed() override;
  bool SlotFits(const TFFFrame* vp, const AVFrame* src_frame) const override;
  void video_refresh(PVideoState is, double& remaining_time) override;
  void alloc_picture(PVideoState is) override;
  void DoFileOpen() override;
  void ForEachEvent(const std::function<void(TEventPropertyBase&)>& AProc) override;
  // Holds the slot's overlay picture: its own buffer or the decoded picture
  // it shares.
  void HoldPictureOnShow(PVideoState is, TFFFrame* vp) override;

  void DoClearVideo();
  void DoClearAudio();
  void DoDisplayVideo();
  void video_display(PVideoState is);
  void video_image_display(PVideoState is);
  // ---- the audio visualisation ----
  void video_audio_display(PVideoState is);
  // Sizes the bitmap to what the host measures (screen lock held).
  void DoMeasureAudioScreen(PVideoState is);
  void DoDisplayAudio();
  // Fills a rectangle of the audio bitmap, taking the locks asked for.
  void fill_audio_rectangle(int32_t x, int32_t y, int32_t w, int32_t h, TColor AColor, bool ALockScreen,
                            bool ALockCanvas);

 private:
  // Whether anything may write into the overlay's picture.
  bool PictureWritten(PVideoState is) const;
  // Copies or converts the decoded picture into the slot's overlay.
  int32_t FillOverlay(PVideoState is, TFFFrame* vp, AVFrame* src_frame, double pts);
  // The host's video hook on the decoded picture, drawn into the slot's
  // overlay; true when it wrote the overlay.
  bool RunOverlayHook(PVideoState is, TFFFrame* vp, const AVFrame* src_frame, double pts);
  // The subtitle blend and the bitmap made while decoding.
  void FinishOverlay(PVideoState is, TFFFrame* vp, bool AHooked);
  // Blends the subtitle due at the slot's time into its overlay.
  void BlendDueSubtitle(PVideoState is, TFFFrame* vp, double APTS);
  // The subtitle thread writes subpq and the decoding thread blends from it.
  std::unique_lock<std::mutex> LockSubtitles() override;

  // Steps of the audio visualisation (screen and canvas locks held).
  void DrawAudioWaves(PVideoState is, int32_t AWidth, int32_t AHeight);
  void DrawAudioSpectrum(PVideoState is, int32_t AWidth, int32_t AHeight);
  void SetAudioScreenBitsPixel(int32_t AValue);

  std::atomic<bool> FConvertToBitmapWhileDecoding{false};
  // Makes the bitmap handed to OnDisplayVideo when none was made while
  // decoding (refresh thread); the bitmap so handed over.
  std::unique_ptr<TFormatConverter> FDisplayConverter;
  std::atomic<TBitmap*> FDisplayBitmap{nullptr};
  // Guards FAudioScreenBitmap between the refresh thread, which draws, and the
  // threads that hand it over or clear it. Taken before the bitmap's canvas.
  std::recursive_mutex FAudioScreenLock;
  TBitmap FAudioScreenBitmap;
  // Guards the queued subtitles between the thread that retires them and the
  // threads that blend them.
  std::mutex FSubtitleLock;
};

inline constexpr char CFXPlayerClassName[] = "TFXPlayer";
// The bitmap player with its properties published.
using TFXPlayer = TPublishedPlayer<TCustomPlayerX, CFXPlayerClassName>;

}  // namespace wodex
