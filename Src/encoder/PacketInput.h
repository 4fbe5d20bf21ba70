#pragma once
// The "packetinput" input format and TPacketInputAdapter: the host hands
// FFmpeg coded video packets (H.264, H.263, MJPEG, MPEG-4, MPEG-1 video or
// VC-1), one per call. An input opened with the format packetinput names the
// adapter by its decimal address (LiveRegistry<TPacketInputAdapter>::NumberOf).
// The events run in the thread that reads the input. The first packets are read
// while the input opens (at most 16, up to the first decoded picture), as
// FFmpeg's readers of elementary streams do, to learn the stream's parameters;
// they are delivered first.
#include <cstdint>
#include <functional>

#include "encoder/AdapterBase.h"

namespace wodex {

// Writes one coded packet of at most ACount bytes into ABuffer and returns its
// length; 0 when none is ready yet (the read is tried again later); a
// negative value ends the input (-1: the end of the input, any other value an
// error).
using TReadPacketEvent = std::function<int32_t(TObject* Sender, void* ABuffer, int32_t ACount)>;

class TPacketInputAdapter : public adapter::TInputAdapter {
 public:
  explicit TPacketInputAdapter(TComponent* AOwner = nullptr);
  ~TPacketInputAdapter() override;
  std::string ClassName() const override { return "TPacketInputAdapter"; }

  void ReadHeader();
  void ReadClose();
  // OnReadPacket's result; -1 when it is unassigned.
  int32_t ReadPacket(void* ABuffer, int32_t ACount);

  TEventProperty<TReadPacketEvent> OnReadPacket;

 private:
  TLiveRegistration<TPacketInputAdapter> FRegistration{this};
};

// Registers the "packetinput" format (once). Call it after the libraries are
// loaded.
void register_packetinput();

}  // namespace wodex
