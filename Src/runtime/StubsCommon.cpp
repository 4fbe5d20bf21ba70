/*
 * Fills and clears binding tables by writing addresses into the pointer variables that their rows
 * name.
 */
#include "runtime/StubsCommon.h"

#include <cstring>

namespace wodex {

// Rows before a failing one stay bound; undoing that is the caller's part.
void FixupEntries(const TPathFileName& ALibName, TLibHandle AHandle, const TStubEntry* AEntries,
                  std::size_t ACount) {
  for (std::size_t I = 0; I < ACount; ++I) {
    void* LAddress = nullptr;
    FixupStub(ALibName, AHandle, AEntries[I].Name, LAddress, AEntries[I].Optional);
    // Copied as bytes, because Slot is a void* to pointers of many different types.
    std::memcpy(AEntries[I].Slot, &LAddress, sizeof(LAddress));
  }
}

void ClearEntries(const TStubEntry* AEntries, std::size_t ACount) {
  void* LNull = nullptr;
  for (std::size_t I = 0; I < ACount; ++I) std::memcpy(AEntries[I].Slot, &LNull, sizeof(LNull));
}

}  // namespace wodex
