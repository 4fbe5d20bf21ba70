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

// The stream leaves the registry (waiting for a callback that holds it) before
// its events are cleared.
TMemoryAccessAdapter::~TMemoryAccessAdapter() { FStream.reset(); }

}  // namespace wodex
