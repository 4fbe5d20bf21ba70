/*
 * Backs a TMemoryAccessAdapter with a string in memory. Serve points the adapter's handlers at
 * Read, Write and Seek, and they keep a bare pointer to this object, so it must outlive their use.
 * All three work on the one Position, so a write carries on where a read stopped.
 */
#pragma once
// A host's bytes behind a memory access adapter: reads, writes and seeks of
// one position. The handlers may run on any thread, hence the lock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "encoder/MemoryAccess.h"

namespace wodex::test {

struct THostBytes {
  std::mutex Lock;
  std::string Data;
  int64_t Position = 0;
  int32_t MaxRead = INT32_MAX;  // a host that hands out little at a time
  std::atomic<int> Reads{0};

  explicit THostBytes(std::string AData = {}) : Data(std::move(AData)) {}

  void Serve(TMemoryAccessAdapter& A) {
    A.OnRead = [this](TObject*, void* ABuffer, int32_t ACount) { return Read(ABuffer, ACount); };
    A.OnWrite = [this](TObject*, const void* ABuffer, int32_t ACount) { return Write(ABuffer, ACount); };
    A.OnSeek = [this](TObject*, int64_t AOffset, TSeekOrigin AOrigin) { return Seek(AOffset, AOrigin); };
  }
  int32_t Read(void* ABuffer, int32_t ACount) {
    std::lock_guard<std::mutex> L(Lock);
    Reads++;
    const int64_t LLeft = static_cast<int64_t>(Data.size()) - Position;
    // Zero at or beyond the end, where LLeft is not positive. With 10 bytes left, a request for
    // 4096 and a MaxRead of 256 gives 10.
    const int32_t LCount = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>({LLeft, ACount, MaxRead})));
    std::memcpy(ABuffer, Data.data() + Position, static_cast<size_t>(LCount));
    Position += LCount;
    return LCount;
  }
  int32_t Write(const void* ABuffer, int32_t ACount) {
    std::lock_guard<std::mutex> L(Lock);
    // Grows the data first; a gap left by a seek beyond the end fills with zero bytes.
    if (Data.size() < static_cast<size_t>(Position) + ACount) Data.resize(static_cast<size_t>(Position) + ACount);
    std::memcpy(&Data[static_cast<size_t>(Position)], ABuffer, static_cast<size_t>(ACount));
    Position += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    std::lock_guard<std::mutex> L(Lock);
    const int64_t LBase = AOrigin == TSeekOrigin::soBeginning ? 0
                          : AOrigin == TSeekOrigin::soCurrent ? Position
                                                              : static_cast<int64_t>(Data.size());
    // A target before the start fails and leaves Position unchanged; one past the end is accepted.
    if (LBase + AOffset < 0) return -1;
    return Position = LBase + AOffset;
  }
};

}  // namespace wodex::test
