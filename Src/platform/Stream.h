#pragma once
// Byte stream interface standing in for the class library's stream class.
#include <cstdint>

namespace wodex {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to ACount bytes; returns the count read (the implementation may
  // give -1 when no more data will come).
  virtual int32_t Read(void* ABuffer, int32_t ACount) = 0;
  // Writes up to ACount bytes; returns the count written.
  virtual int32_t Write(const void* ABuffer, int32_t ACount) = 0;
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t ASize) = 0;
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }
};

}  // namespace wodex
