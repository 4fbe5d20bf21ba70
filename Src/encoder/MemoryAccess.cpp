#include "encoder/MemoryAccess.h"

namespace wodex {

TMemoryAccessAdapter::TMemoryAccessAdapter(TComponent* AOwner)
    : TFFBaseComponent(AOwner),
      FStream(std::make_unique<TEventStream>()),
      OnOpen(FStream->OnOpen),
      OnClose(FStream->OnClose),
      OnRead(FStream->OnRead),
      OnWrite(FStream->OnWrite),
      OnSeek(FStream->OnSeek) {}

// The stream leaves the registry first, waiting for an operation in progress,
// whose handler may still ask the adapter for the stream's properties; the
// stream itself goes with the adapter's members.
TMemoryAccessAdapter::~TMemoryAccessAdapter() { FStream->Unregister(); }

}  // namespace wodex
