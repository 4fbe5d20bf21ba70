#pragma once
// The "waveinput" input format and TWaveInputAdapter: the host hands FFmpeg
// interleaved PCM (u8, s16 or s32). An input opened with the format waveinput
// names the adapter by its decimal address
// (LiveRegistry<TWaveInputAdapter>::NumberOf). The events run in the thread
// that reads the input.
#include <atomic>
#include <cstdint>
#include <functional>

#include "encoder/AdapterBase.h"

namespace wodex {

struct TInputWaveInfo {
  int64_t TimeStamp;     // of this packet's first sample, microseconds
  int32_t FrameNumber;   // 1 for the first packet
  int32_t FrameSize;     // bytes asked for per packet: 1024 sample frames
  int64_t TotalSize;     // bytes delivered before this packet
  int32_t SampleRate;
  int32_t SampleFormat;  // bits per sample: 8, 16 or 32
  int32_t Channels;
};
using PInputWaveInfo = TInputWaveInfo*;

// Writes up to FrameSize bytes of interleaved PCM into AData and returns the
// byte count; 0 when none is ready yet; a negative value ends the input (-1:
// the end of the input, any other value an error). Bytes past the last whole
// sample frame are kept and delivered at the front of the next packet.
using TReadWaveDataEvent = std::function<int32_t(TObject* Sender, void* AData, PInputWaveInfo AWaveInfo)>;

class TWaveInputAdapter : public adapter::TInputAdapter {
 public:
  explicit TWaveInputAdapter(TComponent* AOwner = nullptr);
  ~TWaveInputAdapter() override;
  std::string ClassName() const override { return "TWaveInputAdapter"; }

  // The record of the current open, from OnReadHeader until OnReadClose has
  // returned; nullptr otherwise.
  PInputWaveInfo WaveInfo() const { return FWaveInfo.load(); }

  void ReadHeader();
  void ReadClose();
  // OnReadWaveData's result; -1 when it is unassigned.
  int32_t ReadWaveData(void* AData, PInputWaveInfo AWaveInfo);

  TEventProperty<TReadWaveDataEvent> OnReadWaveData;

 private:
  friend struct TWaveInputAccess;
  std::atomic<PInputWaveInfo> FWaveInfo{nullptr};
  TLiveRegistration<TWaveInputAdapter> FRegistration{this};
};

// Registers the "waveinput" format (once). Call it after the libraries are
// loaded.
void register_waveinput();

}  // namespace wodex
