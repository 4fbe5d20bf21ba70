#pragma once
// Shared state of one open of the "gdicapture" format and its sources; used
// by GDICapture*.cpp only.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "runtime/FFOwned.h"
#include "runtime/FFStubs.h"
#include "runtime/XCBStubs.h"

namespace wodex {

struct TGDICapture;

// The option fields, FFmpeg's private data of the format (zeroed by FFmpeg).
struct TGDICaptureOptions {
  const AVClass* class_;
  char* video_size;
  char* framerate_str;
  char* capture_offset;
  int capture_flags;
  int sample_rate;
  int channels;
  char* sample_fmt_str;
  int wave_bufsize;
  int64_t pause_pointer;
  TGDICapture* ctx;  // the state of the open, made by the header callback
};

enum : int { cfShowFrame = 1, cfClient = 2, cfCursor = 4, cfCheckBound = 8 };

// Where the picture comes from: the root window (the whole desktop), a window
// itself (client) or the top-level frame around it. Positions are on the root.
struct TCaptureSource {
  xcb_window_t Root = 0;
  xcb_window_t Window = 0;  // == Root for the desktop
  int Border = 0;           // X border width included around Window (frame only)
  // The top-left of the captured area on the root (the source's origin plus
  // the capture offset); false when the window is gone.
  bool Origin(xcb_connection_t* AConn, int x_off, int y_off, int& AX, int& AY, int* AError = nullptr) const;
};

// Grabs pictures of the capture area through one X connection of its own.
class TXScreen {
 public:
  TXScreen() = default;
  ~TXScreen();
  TXScreen(const TXScreen&) = delete;
  TXScreen& operator=(const TXScreen&) = delete;

  // Connects, finds the source window, its size and the pixel format, and
  // prepares the shared memory for grabbing. 0 or a negative error (logged).
  int Open(TGDICapture& c);
  // Grabs the capture area; the picture stays here until the next grab.
  bool Grab(TGDICapture& c, int& AError);
  // Copies the last grab into ADst (rows of width × bytes a pixel, c.bmp_size
  // bytes); parts outside the screen are black.
  void CopyTo(const TGDICapture& c, uint8_t* ADst) const;
  // Blends the pointer's image into a copied picture; false on failure.
  bool DrawCursor(const TGDICapture& c, uint8_t* ADst, int& AError);
  const TCaptureSource& Source() const { return FSource; }
  // pal8 only: the colour map as 256 native-endian ARGB entries.
  const std::vector<uint32_t>& Palette() const { return FPalette; }
  int ScreenWidth() const { return FScreenW; }
  int ScreenHeight() const { return FScreenH; }

 private:
  int FindSource(TGDICapture& c, int& AWidth, int& AHeight);
  int ChoosePixelFormat(TGDICapture& c);
  void ReadPalette();
  void SetUpShm(int ABytes);
  void ReleaseShm();

  xcb_connection_t* FConn = nullptr;
  const xcb_screen_t* FScreen = nullptr;
  TCaptureSource FSource;
  int FScreenW = 0, FScreenH = 0;
  int FScanlinePad = 32;
  bool FMSBFirst = false;
  std::vector<uint32_t> FPalette;
  // Shared memory segment the server writes pictures into; -1: none (then
  // pictures come in replies).
  uint32_t FShmSeg = 0;
  int FShmId = -1;
  uint8_t* FShmAddr = nullptr;
  // The last grab: the part of the capture area on the screen and its rows.
  int FGrabX = 0, FGrabY = 0, FGrabW = 0, FGrabH = 0;  // relative to the capture area
  int FGrabStride = 0;
  int FLastX = 0, FLastY = 0;  // the capture area's top-left on the root at the last grab
  const uint8_t* FGrabData = nullptr;
  TXCBReply<xcb_get_image_reply_t> FReply{nullptr, free};
};

// A thread whose waits end at once when it is told to stop.
class TWakeableThread : public TThread {
 public:
  // Derived destructors call it before their members go.
  void Stop() {
    FWake.SetEvent();
    TerminateAndWait();
  }

 protected:
  TEvent FWake{true, false};
};

// The capture thread: paced at the frame rate, it grabs, stamps and queues
// the pictures.
class TScreenThread : public TWakeableThread {
 public:
  explicit TScreenThread(TGDICapture& c) : ctx(c) {}
  ~TScreenThread() override { Stop(); }

 protected:
  void Execute() override;

 private:
  void WaitWhilePaused(int64_t& APauseTotal);
  bool Pace();
  bool CaptureOne(int64_t APauseTotal);
  void Sleep(int64_t AMicroseconds) { FWake.WaitFor(static_cast<uint32_t>((AMicroseconds + 999) / 1000)); }

  TGDICapture& ctx;
  int64_t time_frame = 0;  // frames × 1 000 000 of the next picture's slot
};

// The ring around the captured area: a red and blue 2-pixel override-redirect
// window on an X connection of its own, moved with the source by its thread.
class TFrameForm {
 public:
  explicit TFrameForm(TGDICapture& c);
  ~TFrameForm();
  TFrameForm(const TFrameForm&) = delete;
  TFrameForm& operator=(const TFrameForm&) = delete;

  void AdjustPosition();
  void Flash();

 private:
  class TFlashThread : public TWakeableThread {
   public:
    explicit TFlashThread(TFrameForm& AOwner) : FOwner(AOwner) {}
    ~TFlashThread() override { Stop(); }

   protected:
    void Execute() override;

   private:
    TFrameForm& FOwner;
  };

  uint32_t AllocColor(uint16_t ARed, uint16_t AGreen, uint16_t ABlue);
  void DrainEvents();

  TGDICapture& Fgdi_capture;
  const int FBorder = 2;
  xcb_connection_t* FConn = nullptr;
  xcb_window_t FWindow = 0;
  uint32_t FRed = 0, FBlue = 0;
  int FX = 0, FY = 0;
  std::unique_ptr<TFlashThread> FThread;
};

// The recording device: SDL2 audio capture through the shared SDL loader.
class TWaveSource {
 public:
  TWaveSource() = default;
  ~TWaveSource() { Close(); }
  TWaveSource(const TWaveSource&) = delete;
  TWaveSource& operator=(const TWaveSource&) = delete;

  int Open(TGDICapture& c);
  void Close();
  // True once the opened device has gone (SDL2 closed it or was quit).
  bool Lost();

 private:
  static void Callback(void* AUserData, uint8_t* AStream, int ALen);

  TGDICapture* FContext = nullptr;
  uint32_t FDevice = 0;  // SDL_AudioDeviceID; guarded by the SDL loader's lock
  bool FClient = false;  // registered with the SDL loader
};

// The state of one open.
struct TGDICapture {
  AVFormatContext* s = nullptr;
  std::atomic<int32_t> Started{0};
  std::atomic<int64_t> time_start{0};
  std::atomic<int32_t> Stoped{0};
  std::atomic<int32_t> error{0};
  uint64_t Paused = 0;  // handle of the host's pause flag; 0: none
  uint64_t PausedSerial = 0;  // its registration: a later flag at its address is not it

  // The queue, oldest first, and the bytes in it; guarded by mutex. event is
  // signalled when a packet is queued or capture stops.
  std::mutex mutex;
  std::condition_variable event;
  std::deque<TAVPacketPtr> pktl;
  int64_t curbufsize = 0;
  uint32_t video_frame_num = 0;

  // Video.
  int32_t screen = 0, screen_st_idx = -1;
  int64_t window_handle = 0;
  AVRational requested_framerate{0, 1};
  int32_t x_off = 0, y_off = 0;
  int32_t cursor = 0, client = 0, show_frame = 0, check_bound = 0, capture_flags = 0;
  int32_t requested_width = 0, requested_height = 0;
  std::string capture_offset, video_size;  // the option texts, for messages
  int32_t width = 0, height = 0, bpp = 0, bmp_size = 0;
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
  std::unique_ptr<TXScreen> Screen;
  std::unique_ptr<TScreenThread> ScreenThread;
  std::unique_ptr<TFrameForm> FrameForm;

  // Audio.
  int32_t wave = 0, wave_st_idx = -1;
  int32_t device = -1;
  int32_t sample_rate = 0, channels = 0, sample_format = 0, wave_bufsize = 0, block_align = 0;
  AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;
  AVCodecID wave_codec_id = AV_CODEC_ID_NONE;
  std::unique_ptr<TWaveSource> Wave;
  int64_t PauseTime = 0;       // audio callback only
  int64_t TotalPauseTime = 0;  // audio callback only

  bool IsPaused() const;
  // Ends the capture with AError (0: a plain end); the first error stays.
  void Stop(int32_t AError);
  // Appends a packet to the queue and wakes the reader.
  void Append(TAVPacketPtr APacket);
  // Whether the next picture is dropped by the fill of the real-time buffer;
  // call under mutex.
  bool DropFrame();
  void Log(int ALevel, const char* AFormat, ...) const __attribute__((format(printf, 3, 4)));
  // Releases everything, in the order of the close callback.
  void Release();
  // Audio data delivered by the device.
  void OnWaveData(const uint8_t* AData, int ALen);
};

}  // namespace wodex
