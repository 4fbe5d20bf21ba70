#pragma once
// The "frameinput" input format and TFrameInputAdapter: the host hands FFmpeg
// one picture per packet, drawn on a canvas or a device-context stand-in, or
// written as a bottom-up bitmap buffer or as raw planes. An input opened with
// the format frameinput names the adapter by its decimal address
// (LiveRegistry<TFrameInputAdapter>::NumberOf).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "encoder/AdapterBase.h"
#include "platform/Graphics.h"

namespace wodex {

struct TInputFrameInfo {
  int64_t TimeStamp;      // microseconds; the handler may move it later
  int64_t LastTimeStamp;  // AV_NOPTS_VALUE before the first frame
  int32_t FrameNumber;    // 1 for the first frame
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;   // 8, 16, 24 or 32; 0 for yuv
  int32_t BytesPerLine;   // a multiple of 4; 0 for yuv
  int32_t BytesPerFrame;
  AVPixelFormat PixelFormat;
  uint8_t* Palette;       // pal8 pictures: 256 entries of 4 bytes to fill; else nullptr
};
using PInputFrameInfo = TInputFrameInfo*;

// The device-context stand-in of "dc" input: a bottom-up frame buffer, as a
// memory device context with a device-independent bitmap selected.
struct TFrameDC {
  uint8_t* Bits;          // the lowest row
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;
  int32_t BytesPerLine;
};
using HFrameDC = TFrameDC*;

// Frame events return 0 or more to deliver the frame, a negative value to end
// the input (-1: the end of the input, any other value an error). The record
// and the device context a handler gets are copies made for the call: of them
// only the record's TimeStamp is read back. A handler may free the adapter; an
// exception it raises ends the input with its text.
using TReadFrameCanvasEvent = std::function<int32_t(TObject* Sender, TCanvas* ACanvas, PInputFrameInfo AFrameInfo)>;
// bmp: the bitmap's pixel buffer; yuv: the packet's BytesPerFrame bytes.
using TReadFrameDataEvent = std::function<int32_t(TObject* Sender, void* AData, PInputFrameInfo AFrameInfo)>;
using TReadFrameDCEvent = std::function<int32_t(TObject* Sender, HFrameDC ADC, PInputFrameInfo AFrameInfo)>;

class TFrameInputAdapter : public adapter::TInputAdapter {
 public:
  explicit TFrameInputAdapter(TComponent* AOwner = nullptr);
  ~TFrameInputAdapter() override;
  std::string ClassName() const override { return "TFrameInputAdapter"; }

  // Events run in the main thread through MainThreadCall while this is on.
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread.store(AValue); }
  // The handlers' copy of the record of the current open, from OnReadHeader
  // until OnReadClose has returned; nullptr otherwise.
  PInputFrameInfo FrameInfo() const { return FFrameInfo.load(); }

  // Raise the events (the frame routines give -1 when the event is unassigned).
  void ReadHeader();
  void ReadClose();
  int32_t ReadFrameCanvas(TCanvas* ACanvas, PInputFrameInfo AFrameInfo);
  int32_t ReadFrameBMP(void* AData, PInputFrameInfo AFrameInfo);
  int32_t ReadFrameDC(HFrameDC ADC, PInputFrameInfo AFrameInfo);
  int32_t ReadFrameYUV(void* AData, PInputFrameInfo AFrameInfo);

  TEventProperty<TReadFrameCanvasEvent> OnReadFrameCanvas;
  TEventProperty<TReadFrameDataEvent> OnReadFrameBMP;
  TEventProperty<TReadFrameDCEvent> OnReadFrameDC;
  TEventProperty<TReadFrameDataEvent> OnReadFrameYUV;

 private:
  friend struct TFrameInputAccess;
  // Runs ACall in the main thread (AInMainThread) or in this one, marked as
  // a delivery of this adapter.
  void Deliver(bool AInMainThread, const std::function<void()>& ACall);
  // Raises a picture read: the result of the handler in force where it
  // runs, -1 without one.
  template <typename E, typename T>
  int32_t ReadFrame(bool AInMainThread, const TEventProperty<E>& AEvent, T AData, PInputFrameInfo AFrameInfo) {
    if (!AEvent) return -1;
    int32_t LResult = -1;
    Deliver(AInMainThread, [&] {
      if (const auto LCall = AEvent.Enter()) LResult = LCall(this, AData, AFrameInfo);
    });
    return LResult;
  }

  std::atomic<bool> FTriggerEventInMainThread{true};
  std::atomic<PInputFrameInfo> FFrameInfo{nullptr};
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

// Registers the "frameinput" format (once; later calls are skipped). Call it
// after the libraries are loaded.
void register_frameinput();

}  // namespace wodex
