#pragma once
// A thread-safe growing ring of bytes between one writer and one reader.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Component.h"
#include "platform/Stream.h"

namespace wodex {

class TCircularBuffer : public TObject {
 public:
  static constexpr int32_t CapacityStep = 8192;

  explicit TCircularBuffer(int32_t ACapacity = 1048576);
  ~TCircularBuffer() override;
  TCircularBuffer(const TCircularBuffer&) = delete;
  TCircularBuffer& operator=(const TCircularBuffer&) = delete;

  std::string ClassName() const override { return "TCircularBuffer"; }

  void InitBuffer(int32_t ANewCapacity);
  // Terminates the buffer and frees its memory.
  void FreeBuffer();
  // Empties the ring and opens it again.
  void Reset();
  // No more data will be written: reads drain the ring, then return -1.
  void EndWriting();
  // Every read, write and discard returns -1 from now on; blocked callers wake.
  void Terminate();

  bool IsEmpty();
  bool IsFull();
  int32_t DataSize();
  int32_t SpaceSize();

  // Drops up to ACount bytes; -1 when terminated.
  int32_t Discard(int32_t ACount);
  // Reads up to ACount bytes, waiting for data while WaitForData. Returns the
  // count read, 0 when it would wait, -1 when no more data will come.
  int32_t Read(void* ABuffer, int32_t ACount);
  // Writes all ACount bytes (never a part), growing the ring or waiting for room
  // while WaitForSpace. Returns ACount, 0 when it would wait, -1 when terminated.
  int32_t Write(const void* ABuffer, int32_t ACount);

  int32_t Capacity();
  // Resizes the ring keeping its bytes in order; never below what it holds.
  void SetCapacity(int32_t ANewCapacity);

  bool AutoGrow() const { return FAutoGrow; }
  void SetAutoGrow(bool AValue) { FAutoGrow = AValue; }
  uint32_t AutoGrowMax() const { return FAutoGrowMax; }
  void SetAutoGrowMax(uint32_t AValue) { FAutoGrowMax = AValue; }
  bool WaitForData() const { return FWaitForData; }
  void SetWaitForData(bool AValue) { FWaitForData = AValue; }
  bool WaitForSpace() const { return FWaitForSpace; }
  void SetWaitForSpace(bool AValue) { FWaitForSpace = AValue; }
  int64_t ReadCount();
  int64_t WriteCount();
  bool EndOfWriting();
  bool Terminated();

  // The capacity a ring of ACapacity bytes with ASpace free grows to for a
  // write of ACount bytes (before rounding to CapacityStep).
  static int64_t NextCapacity(int64_t ACapacity, int64_t ASpace, int64_t ACount);

 private:
  // Callers hold FLock.
  bool _IsEmpty() const { return FHead == FTail; }
  int32_t _DataSize() const;
  int32_t _SpaceSize() const;
  void _SetCapacity(int64_t ANewCapacity);

  std::mutex FLock;
  std::condition_variable FDataEvent;   // a reader may find data
  std::condition_variable FSpaceEvent;  // a writer may find room
  std::condition_variable FIdle;        // the last blocked caller left
  uint8_t* FMemory = nullptr;
  int32_t FCapacity = 0;
  int32_t FHead = 0;
  int32_t FTail = 0;
  int64_t FWriteCount = 0;
  int64_t FReadCount = 0;
  int32_t FCallers = 0;  // callers inside Read / Write
  std::atomic<bool> FAutoGrow{true};
  std::atomic<uint32_t> FAutoGrowMax{0x1000000};
  std::atomic<bool> FWaitForData{true};
  std::atomic<bool> FWaitForSpace{true};
  bool FEndOfWriting = false;
  bool FTerminated = false;
};

// A circular buffer as a write-forward stream: writes append, reads consume.
class TCircularBufferStream : public TStream {
 public:
  explicit TCircularBufferStream(int32_t ACapacity = 1048576);
  ~TCircularBufferStream() override;

  TCircularBuffer& Buffer() { return *FBuffer; }

  int32_t Read(void* ABuffer, int32_t ACount) override;
  int32_t Write(const void* ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;
  void SetSize(int64_t ASize) override;

 private:
  TCircularBuffer* FBuffer;
  std::mutex FLock;  // FSize and FPosition
  int32_t FSize = 0;
  int32_t FPosition = 0;
};

}  // namespace wodex
