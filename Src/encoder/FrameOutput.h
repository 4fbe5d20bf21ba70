#pragma once
// The raw video output formats rawh263, rawh264, rawmjpeg, rawyuv and rawrgb
// and TFrameOutputAdapter: every encoded packet of an output goes to the host
// instead of a file. An output opened with one of these formats names the
// adapter by its decimal address (LiveRegistry<TFrameOutputAdapter>::NumberOf).
#include <cstdint>
#include <functional>

#include "encoder/AdapterBase.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace wodex {

struct TOutputFrameInfo {
  AVFormatContext* FormatContext;
  AVPixelFormat PixelFormat;  // of the first stream, read at the header
  int32_t Width;
  int32_t Height;
  int32_t FrameNumber;        // packets written so far, counting the current one
  AVPacket* Packet;           // the current packet, valid during OnWriteFrame
};
using POutputFrameInfo = TOutputFrameInfo*;

using TWriteFrameEvent = std::function<void(TObject* Sender, POutputFrameInfo AFrameInfo)>;

// The events run in the thread that writes the output; a handler copies the
// packet's data if it needs it after returning.
class TFrameOutputAdapter : public adapter::TOutputAdapter<TOutputFrameInfo> {
 public:
  static constexpr const char* CKindName = "FrameOutputAdapter";

  explicit TFrameOutputAdapter(TComponent* AOwner = nullptr);
  ~TFrameOutputAdapter() override;
  std::string ClassName() const override { return "TFrameOutputAdapter"; }

  // The record of the current output from its header until its trailer, or
  // until the output is freed; nullptr otherwise.
  POutputFrameInfo FrameInfo() const { return Info(); }

  void WriteHeader();
  void WriteFrame(POutputFrameInfo AFrameInfo);
  void WriteClose();

  TEventProperty<TWriteFrameEvent> OnWriteFrame;

 private:
  friend struct adapter::TOutputMuxer<TFrameOutputAdapter>;
  static void FillInfo(TOutputFrameInfo& AInfo, AVFormatContext* s);
  static const char* BitstreamFilter(AVFormatContext* s, const AVPacket* pkt);
  void WritePacket(POutputFrameInfo AFrameInfo) { WriteFrame(AFrameInfo); }

  TLiveRegistration<TFrameOutputAdapter> FRegistration{this};
};

// Registers rawh263, rawh264, rawmjpeg, rawyuv and rawrgb (a name already
// registered is skipped).
void register_frameoutput();

}  // namespace wodex
