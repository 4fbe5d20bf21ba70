#pragma once
// A stream class of a host's own over bytes in memory, registered as live (so
// that memory URLs can name it) for as long as it exists.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/LiveRegistry.h"
#include "platform/Stream.h"

namespace wodex::test {

class THostStream : public TStream {
 public:
  explicit THostStream(std::string AData) : FData(std::move(AData)) { LiveRegistry<TStream>::Add(this); }
  ~THostStream() override { LiveRegistry<TStream>::Remove(this); }
  int32_t Read(void* ABuffer, int32_t ACount) override {
    const int32_t LCount = static_cast<int32_t>(std::min<int64_t>(ACount, Size() - FPosition));
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(LCount));
    FPosition += LCount;
    Reads++;
    return LCount;
  }
  int32_t Write(const void*, int32_t) override { return -1; }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t LBase = AOrigin == TSeekOrigin::soBeginning ? 0 : AOrigin == TSeekOrigin::soCurrent ? FPosition : Size();
    return FPosition = std::clamp<int64_t>(LBase + AOffset, 0, Size());
  }
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t) override {}

  std::atomic<int> Reads{0};  // calls of Read

 private:
  std::string FData;
  int64_t FPosition = 0;
};

}  // namespace wodex::test
