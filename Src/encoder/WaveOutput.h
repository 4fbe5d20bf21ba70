#pragma once
// The "waveoutput" output format and TWaveOutputAdapter: every encoded audio
// packet of an output goes to the host instead of a file. An output opened
// with the format waveoutput names the adapter by its decimal address
// (LiveRegistry<TWaveOutputAdapter>::NumberOf).
#include <cstdint>
#include <functional>

#include "encoder/AdapterBase.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/packet.h>
#include <libavutil/samplefmt.h>
}

namespace wodex {

// The first stream's parameters, read at the header.
struct TOutputWaveInfo {
  AVFormatContext* FormatContext;
  int32_t SampleRate;
  AVSampleFormat SampleFormat;
  int32_t Channels;
  AVCodecID CodecID;
  int32_t BitsPerSample;  // bits per coded sample
  int32_t BlockAlign;
  int32_t BitRate;        // the low 32 bits of FFmpeg's value
  int32_t FrameNumber;    // packets written so far, counting the current one
  AVPacket* Packet;       // the current packet, valid during OnWriteWave
};
using POutputWaveInfo = TOutputWaveInfo*;

using TWriteWaveEvent = std::function<void(TObject* Sender, POutputWaveInfo AWaveInfo)>;

// The events run in the thread that writes the output; a handler copies the
// packet's data if it needs it after returning.
class TWaveOutputAdapter : public adapter::TOutputAdapter<TOutputWaveInfo> {
 public:
  static constexpr const char* CKindName = "WaveOutputAdapter";

  explicit TWaveOutputAdapter(TComponent* AOwner = nullptr);
  ~TWaveOutputAdapter() override;
  std::string ClassName() const override { return "TWaveOutputAdapter"; }

  // The record of the current output from its header until its trailer, or
  // until the output is freed; nullptr otherwise.
  POutputWaveInfo WaveInfo() const { return Info(); }

  void WriteHeader();
  void WriteWave(POutputWaveInfo AWaveInfo);
  void WriteClose();

  TEventProperty<TWriteWaveEvent> OnWriteWave;

 private:
  friend struct adapter::TOutputMuxer<TWaveOutputAdapter>;
  static void FillInfo(TOutputWaveInfo& AInfo, AVFormatContext* s);
  static const char* BitstreamFilter(AVFormatContext*, const AVPacket*) { return nullptr; }
  void WritePacket(POutputWaveInfo AWaveInfo) { WriteWave(AWaveInfo); }

  TLiveRegistration<TWaveOutputAdapter> FRegistration{this};
};

// Registers waveoutput (skipped when already registered).
void register_waveoutput();

}  // namespace wodex
