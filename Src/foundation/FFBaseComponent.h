#pragma once
// Base class of every component, and the types that the decoder, the player and
// the bitmap player share.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Component.h"
#include "platform/Set.h"
#include "platform/Sync.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFormatContext;

namespace wodex {

class TBitmap;

// FFmpeg's seek flags as a set: member n is the flag of value 2^n.
enum TSeekFlag : uint8_t { sfBackward, sfByte, sfAny, sfFrame };
using TSeekFlags = TSet<TSeekFlag>;

enum TPlayState : uint8_t { psPlay, psPause, psResume, psStep, psStop, psEnd };
// What the player does at the end of the media.
enum TRepeatType : uint8_t { rtNone, rtStop, rtLoop, rtPause, rtRewind };
// The player's master clock.
enum Tav_sync_type : uint8_t { stAudio, stVideo, stExternal };

// Audio volume, 0..128.
using TAudioVolume = int32_t;
constexpr TAudioVolume AUDIO_VOLUME_MIN = 0;
constexpr TAudioVolume AUDIO_VOLUME_MAX = 128;

enum TEventType : uint8_t { etNone, etPosition, etState, etStop };

struct TEventItem {
  TEventType EventType = etNone;
  union {
    int64_t Position = 0;  // etPosition: microseconds
    TPlayState State;      // etState
  };
};
using PEventItem = TEventItem*;

// The player's ring of pending events, guarded by Lock; Event wakes its reader.
struct TPlayEvent {
  static constexpr int Capacity = 10;
  std::mutex Lock;
  TEvent Event{true, false};
  int32_t Header = 0;
  int32_t Tailer = 0;
  TEventItem Events[Capacity];
};

// Plane pointers and line sizes of one picture, as many as an FFmpeg frame
// has (AV_NUM_DATA_POINTERS).
struct TAVPicture {
  static constexpr int Planes = 8;
  uint8_t* data[Planes] = {};
  int linesize[Planes] = {};
};

// Event types; the first argument is the sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;
using TFileOpenEvent = std::function<void(TObject* Sender, int64_t ADuration, int32_t AFrameWidth,
                                          int32_t AFrameHeight, int32_t& AScreenWidth, int32_t& AScreenHeight)>;
using TAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, uint8_t* ASample, int32_t ASize,
                                           int32_t ASampleRate, int32_t AChannels)>;
using TVideoHookEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, int64_t APTS, bool& AUpdate)>;
using TFrameHookEvent = std::function<void(TObject* Sender, TAVPicture* APicture, AVPixelFormat APixFmt,
                                           int32_t AWidth, int32_t AHeight, int64_t APTS)>;
using TPositionEvent = std::function<void(TObject* Sender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(TObject* Sender, TPlayState APlayState)>;

// FFmpeg seek flags of a set.
int32_t MakeSeekFlags(TSeekFlags AFlags);
// The lowest of FFmpeg's four seek flags that AFlags holds, as a set.
TSeekFlags IntToSeekFlags(int32_t AFlags);

class TFFBaseComponent : public TComponent {
 public:
  explicit TFFBaseComponent(TComponent* AOwner = nullptr);
  ~TFFBaseComponent() override;

  std::string ClassName() const override { return "TFFBaseComponent"; }

  const std::string& About() const { return FAbout; }
  void SetAbout(const std::string& AValue) { FAbout = AValue; }
  const std::string& Version() const { return FVersion; }
  int32_t ReadTimeout() const { return FReadTimeout.load(); }
  virtual void SetReadTimeout(int32_t AValue);
  int32_t WriteTimeout() const { return FWriteTimeout.load(); }
  virtual void SetWriteTimeout(int32_t AValue);

  // Opens the About dialog for this component.
  void ShowAbout();

  // Masks the floating-point exceptions of the calling thread; calls nest, and
  // only the outermost pair changes the mask.
  static void DisableFPUExceptions();
  static void RestoreFPUExceptions();
  static bool FPUExceptionsDisabled();

 protected:
  std::string FAbout;
  std::string FVersion;
  // Read by I/O interrupt callbacks on worker threads.
  std::atomic<int32_t> FReadTimeout;
  std::atomic<int32_t> FWriteTimeout;
};

}  // namespace wodex
