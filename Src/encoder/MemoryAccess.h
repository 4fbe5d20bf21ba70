#pragma once
// A component that owns one event stream and publishes its events: a host
// names the stream in a memory URL (MemoryURL(adapter.Stream(), ...)) and
// serves FFmpeg's reads, writes and seeks of it.
#include <cstdint>
#include <memory>
#include <string>

#include "encoder/MemoryProtocol.h"
#include "foundation/FFBaseComponent.h"

namespace wodex {

class TMemoryAccessAdapter : public TFFBaseComponent {
  // Declared first: the event references below point into it.
  std::unique_ptr<TCustomEventStream> FStream;

 public:
  explicit TMemoryAccessAdapter(TComponent* AOwner = nullptr);
  ~TMemoryAccessAdapter() override;
  std::string ClassName() const override { return "TMemoryAccessAdapter"; }

  TCustomEventStream* Stream() const { return FStream.get(); }
  bool Opened() const { return FStream->Opened(); }
  void* URLContext() const { return FStream->URLContext(); }
  std::string PrivateData() const { return FStream->PrivateData(); }
  int32_t Flags() const { return FStream->Flags(); }
  void* UserData() const { return FData; }
  void SetUserData(void* AValue) { FData = AValue; }
  bool TriggerEventInMainThread() const { return FStream->TriggerEventInMainThread(); }
  void SetTriggerEventInMainThread(bool AValue) { FStream->SetTriggerEventInMainThread(AValue); }

  // The stream's own events (their sender is the stream).
  TEventProperty<TStreamOpenEvent>& OnOpen;
  TEventProperty<TNotifyEvent>& OnClose;
  TEventProperty<TStreamReadEvent>& OnRead;
  TEventProperty<TStreamWriteEvent>& OnWrite;
  TEventProperty<TStreamSeekEvent>& OnSeek;

 private:
  void* FData = nullptr;
};

}  // namespace wodex
