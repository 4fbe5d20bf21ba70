#pragma once
// What the media adapters share: the host's own pointer, and the events of
// an input's opening and closing or of an output's header and trailer. Each
// adapter keeps itself registered among the live objects of its class
// (TLiveRegistration, its last member), where the formats look up the
// decimal address that names it.
#include <atomic>

#include "foundation/EventProperty.h"
#include "foundation/FFBaseComponent.h"
#include "foundation/LiveRegistry.h"

namespace wodex::adapter {

template <typename>
struct TOutputMuxer;

// Every adapter: the host's own pointer.
class TAdapter : public TFFBaseComponent {
 public:
  void* UserData() const { return FData; }
  void SetUserData(void* AValue) { FData = AValue; }

 protected:
  explicit TAdapter(TComponent* AOwner) : TFFBaseComponent(AOwner) {}

 private:
  void* FData = nullptr;
};

// An input adapter: its format raises OnReadHeader when an input opens and
// OnReadClose when it closes.
class TInputAdapter : public TAdapter {
 public:
  TEventProperty<TNotifyEvent> OnReadHeader;
  TEventProperty<TNotifyEvent> OnReadClose;

 protected:
  using TAdapter::TAdapter;
};

// An output adapter: its formats raise OnWriteHeader with an output's header
// and OnWriteClose with its trailer, and fill a record of kind TInfoRecord
// that describes the output in between.
template <typename TInfoRecord>
class TOutputAdapter : public TAdapter {
 public:
  using TInfo = TInfoRecord;

  TEventProperty<TNotifyEvent> OnWriteHeader;
  TEventProperty<TNotifyEvent> OnWriteClose;

 protected:
  using TAdapter::TAdapter;
  // The record of the current output from its header until its trailer, or
  // until the output is freed; nullptr otherwise.
  TInfo* Info() const { return FInfo.load(); }

 private:
  template <typename>
  friend struct TOutputMuxer;
  std::atomic<TInfo*> FInfo{nullptr};
};

}  // namespace wodex::adapter
