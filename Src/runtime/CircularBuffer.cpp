/*
 * Passes bytes from writers to readers through a ring that can grow, blocking either side when set
 * to do so. Bytes enter at FTail and leave at FHead, and one byte stays unused so that equal
 * indices mean empty, not full. FLock guards indices, counters and flags; methods starting with an
 * underscore expect it to be held. EndWriting lets readers drain the rest, while Terminate makes
 * both sides return -1 until Reset. The stream class owns a ring and adds a position and size.
 */
#include "runtime/CircularBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Exception.h"

namespace wodex {

namespace {

// Counts a caller inside Read or Write, so that the destructor can wait until
// every caller woken by Terminate has left.
class TCallerScope {
 public:
  // The count has no lock of its own: Read and Write create the scope after taking FLock, so it
  // also ends before the lock is released.
  TCallerScope(int32_t& ACallers, std::condition_variable& AIdle) : FCallers(ACallers), FIdle(AIdle) { ++FCallers; }
  ~TCallerScope() {
    if (--FCallers == 0) FIdle.notify_all();
  }

 private:
  int32_t& FCallers;
  std::condition_variable& FIdle;
};

}  // namespace

TCircularBuffer::TCircularBuffer(int32_t ACapacity) { InitBuffer(ACapacity); }

TCircularBuffer::~TCircularBuffer() {
  FreeBuffer();
  std::unique_lock<std::mutex> LLock(FLock);
  // A woken caller still needs the mutex and condition variables, so these members must outlive
  // it.
  FIdle.wait(LLock, [this] { return FCallers == 0; });
}

void TCircularBuffer::InitBuffer(int32_t ANewCapacity) {
  // SetCapacity carries held bytes over; Reset then drops them and lifts an earlier Terminate.
  SetCapacity(ANewCapacity);
  Reset();
}

void TCircularBuffer::FreeBuffer() {
  // Has to come first: waiters test FTerminated on waking and leave without touching the freed
  // block.
  Terminate();
  SetCapacity(0);
}

void TCircularBuffer::Reset() {
  std::lock_guard<std::mutex> LLock(FLock);
  FHead = FTail = 0;
  FWriteCount = FReadCount = 0;
  FEndOfWriting = false;
  FTerminated = false;
  FSpaceEvent.notify_all();
}

void TCircularBuffer::EndWriting() {
  std::lock_guard<std::mutex> LLock(FLock);
  FEndOfWriting = true;
  FDataEvent.notify_all();
}

void TCircularBuffer::Terminate() {
  std::lock_guard<std::mutex> LLock(FLock);
  FTerminated = true;
  FDataEvent.notify_all();
  FSpaceEvent.notify_all();
}

int32_t TCircularBuffer::_DataSize() const {
  // The modulo allows for wrapping. With capacity 16, head 12 and tail 4 this is (16 + 4 - 12) %
  // 16 = 8, and _SpaceSize gives (16 + 12 - 4 - 1) % 16 = 7, together one less than the capacity.
  return FCapacity > 0 ? (FCapacity + FTail - FHead) % FCapacity : 0;
}

int32_t TCircularBuffer::_SpaceSize() const {
  return FCapacity > 0 ? (FCapacity + FHead - FTail - 1) % FCapacity : 0;
}

bool TCircularBuffer::IsEmpty() {
  std::lock_guard<std::mutex> LLock(FLock);
  return _IsEmpty();
}

bool TCircularBuffer::IsFull() {
  std::lock_guard<std::mutex> LLock(FLock);
  return FCapacity == 0 || (FTail + 1) % FCapacity == FHead;
}

int32_t TCircularBuffer::DataSize() {
  std::lock_guard<std::mutex> LLock(FLock);
  return _DataSize();
}

int32_t TCircularBuffer::SpaceSize() {
  std::lock_guard<std::mutex> LLock(FLock);
  return _SpaceSize();
}

int32_t TCircularBuffer::Discard(int32_t ACount) {
  std::lock_guard<std::mutex> LLock(FLock);
  if (FTerminated) return -1;
  // A negative count drops nothing, and dropped bytes are not added to FReadCount.
  const int32_t N = std::clamp(ACount, 0, _DataSize());
  if (N > 0) {
    FHead = (FHead + N) % FCapacity;
    FSpaceEvent.notify_all();
  }
  return N;
}

int32_t TCircularBuffer::Read(void* ABuffer, int32_t ACount) {
  std::unique_lock<std::mutex> LLock(FLock);
  TCallerScope LScope(FCallers, FIdle);
  for (;;) {
    // The order of these tests matters: termination wins even over held bytes, and held bytes win
    // over the end of writing, so a reader drains the ring before it gets -1.
    if (FTerminated) return -1;
    if (!_IsEmpty()) break;
    if (FEndOfWriting) return -1;
    if (!FWaitForData) return 0;
    FDataEvent.wait(LLock);
  }
  const int32_t N = std::clamp(ACount, 0, _DataSize());
  if (N == 0) return 0;
  auto* LOut = static_cast<uint8_t*>(ABuffer);
  // Copies up to the end of the block, then the rest from its start. Reading 8 bytes at head 12 of
  // 16 copies 4 and 4, and head becomes 4.
  const int32_t LFirst = std::min(N, FCapacity - FHead);
  std::memcpy(LOut, FMemory + FHead, static_cast<size_t>(LFirst));
  if (N > LFirst) std::memcpy(LOut + LFirst, FMemory, static_cast<size_t>(N - LFirst));
  FHead = (FHead + N) % FCapacity;
  FReadCount += N;
  FSpaceEvent.notify_all();
  return N;
}

int32_t TCircularBuffer::Write(const void* ABuffer, int32_t ACount) {
  std::unique_lock<std::mutex> LLock(FLock);
  TCallerScope LScope(FCallers, FIdle);
  for (;;) {
    if (FTerminated) return -1;
    const int32_t LSpace = _SpaceSize();
    if (ACount <= LSpace) break;
    // A write larger than the whole ring always grows it: writes are never split.
    if ((FAutoGrow && static_cast<uint32_t>(FCapacity) < FAutoGrowMax) || ACount >= FCapacity) {
      _SetCapacity(NextCapacity(FCapacity, LSpace, ACount));
      break;
    }
    // Without waiting, the whole write is refused and nothing is stored.
    if (!FWaitForSpace) return 0;
    FSpaceEvent.wait(LLock);
  }
  if (ACount <= 0) return 0;
  const auto* LIn = static_cast<const uint8_t*>(ABuffer);
  const int32_t LFirst = std::min(ACount, FCapacity - FTail);
  std::memcpy(FMemory + FTail, LIn, static_cast<size_t>(LFirst));
  if (ACount > LFirst) std::memcpy(FMemory, LIn + LFirst, static_cast<size_t>(ACount - LFirst));
  FTail = (FTail + ACount) % FCapacity;
  FWriteCount += ACount;
  FDataEvent.notify_all();
  return ACount;
}

// Grows by a quarter, or by 16 or 4 bytes when small, until a single step exceeds the shortfall.
// Capacity 100 with 10 free and 50 to write lacks 40, so steps of 25, 31, 39 and 48 lead to 243.
int64_t TCircularBuffer::NextCapacity(int64_t ACapacity, int64_t ASpace, int64_t ACount) {
  int64_t LStep;
  do {
    LStep = ACapacity > 64 ? ACapacity / 4 : (ACapacity > 8 ? 16 : 4);
    ACapacity += LStep;
  } while (LStep <= ACount - ASpace);
  return ACapacity;
}

int32_t TCircularBuffer::Capacity() {
  std::lock_guard<std::mutex> LLock(FLock);
  return FCapacity;
}

void TCircularBuffer::SetCapacity(int32_t ANewCapacity) {
  std::lock_guard<std::mutex> LLock(FLock);
  _SetCapacity(ANewCapacity);
}

void TCircularBuffer::_SetCapacity(int64_t ANewCapacity) {
  if (ANewCapacity < 0) throw Exception("Invalid circular buffer capacity");
  // Zero frees the block and loses the held bytes; with zero capacity the size methods return 0.
  if (ANewCapacity == 0) {
    delete[] FMemory;
    FMemory = nullptr;
    FCapacity = FHead = FTail = 0;
    return;
  }
  // Round up to the step, and keep room for the bytes held plus the free one.
  const int64_t LHeld = _DataSize();
  int64_t LCapacity = std::max(ANewCapacity, LHeld + 1);
  // If the step were 16, 17 would become (17 + 15) / 16 * 16 = 32.
  LCapacity = (LCapacity + CapacityStep - 1) / CapacityStep * CapacityStep;
  // Tested in 64 bits before the cast and before a field changes, so a throw leaves the ring as it
  // was.
  if (LCapacity > std::numeric_limits<int32_t>::max() - CapacityStep)
    throw Exception("Circular buffer capacity too large");
  if (LCapacity == FCapacity) return;
  // The held bytes move to the start of the new block, in order.
  auto* LMemory = new uint8_t[static_cast<size_t>(LCapacity)];
  if (LHeld > 0) {
    const int32_t LFirst = std::min(static_cast<int32_t>(LHeld), FCapacity - FHead);
    std::memcpy(LMemory, FMemory + FHead, static_cast<size_t>(LFirst));
    if (LHeld > LFirst) std::memcpy(LMemory + LFirst, FMemory, static_cast<size_t>(LHeld - LFirst));
  }
  delete[] FMemory;
  FMemory = LMemory;
  FCapacity = static_cast<int32_t>(LCapacity);
  FHead = 0;
  // Stays below FCapacity, since room for at least LHeld + 1 bytes was taken.
  FTail = static_cast<int32_t>(LHeld);
  FSpaceEvent.notify_all();
}

int64_t TCircularBuffer::ReadCount() {
  std::lock_guard<std::mutex> LLock(FLock);
  return FReadCount;
}

int64_t TCircularBuffer::WriteCount() {
  std::lock_guard<std::mutex> LLock(FLock);
  return FWriteCount;
}

bool TCircularBuffer::EndOfWriting() {
  std::lock_guard<std::mutex> LLock(FLock);
  return FEndOfWriting;
}

bool TCircularBuffer::Terminated() {
  std::lock_guard<std::mutex> LLock(FLock);
  return FTerminated;
}

TCircularBufferStream::TCircularBufferStream(int32_t ACapacity) : FBuffer(new TCircularBuffer(ACapacity)) {}

TCircularBufferStream::~TCircularBufferStream() { delete FBuffer; }

int32_t TCircularBufferStream::Read(void* ABuffer, int32_t ACount) { return FBuffer->Read(ABuffer, ACount); }

// FPosition only keeps count; the bytes go to the ring's tail wherever Seek has put it. FLock is
// released during the ring's Write, which may block, so Seek and Size stay usable meanwhile.
int32_t TCircularBufferStream::Write(const void* ABuffer, int32_t ACount) {
  {
    std::lock_guard<std::mutex> LLock(FLock);
    if (FPosition < 0 || ACount < 0 || static_cast<int64_t>(FPosition) + ACount <= 0) return 0;
  }
  const int32_t N = FBuffer->Write(ABuffer, ACount);
  if (N > 0) {
    // The size grows only by what was written.
    std::lock_guard<std::mutex> LLock(FLock);
    FPosition += N;
    FSize = std::max(FSize, FPosition);
  }
  return N;
}

// Moves only the counter that Write advances; the bytes read next stay the same.
int64_t TCircularBufferStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  std::lock_guard<std::mutex> LLock(FLock);
  switch (AOrigin) {
    case TSeekOrigin::soBeginning:
      FPosition = static_cast<int32_t>(AOffset);
      break;
    case TSeekOrigin::soCurrent:
      FPosition = static_cast<int32_t>(FPosition + AOffset);
      break;
    case TSeekOrigin::soEnd:
      FPosition = static_cast<int32_t>(FSize + AOffset);
      break;
  }
  return FPosition;
}

int64_t TCircularBufferStream::Size() {
  std::lock_guard<std::mutex> LLock(FLock);
  return FSize;
}

// Changes the recorded size and pulls the position back to it if needed, leaving the ring's bytes
// alone.
void TCircularBufferStream::SetSize(int64_t ASize) {
  std::lock_guard<std::mutex> LLock(FLock);
  FSize = static_cast<int32_t>(ASize);
  if (FSize < FPosition) FPosition = FSize;
}

}  // namespace wodex
