#pragma once
// Binding scheme: one pointer per C function, named as the function and typed
// from the library header's own declaration. Inside namespace wodex the pointer
// hides the global declaration, so unqualified calls go through the pointer;
// -Wl,--no-undefined turns any direct call into a link error.
#include <cstddef>
#include <string>

#include "runtime/MyUtils.h"

#define WX_BEGIN_ENTRY_DECLS \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define WX_END_ENTRY_DECLS _Pragma("GCC diagnostic pop")

#define WX_DECLARE_ENTRY(fn, optional) extern decltype(&::fn) fn;
#define WX_DEFINE_ENTRY(fn, optional) decltype(&::fn) fn = nullptr;
#define WX_TABLE_ENTRY(fn, optional) {#fn, static_cast<void*>(&fn), optional},

// Defines the pointers of an entry list and ATable, the table that binds them.
#define WX_DEFINE_ENTRIES(ENTRIES, ATable)                         \
  WX_BEGIN_ENTRY_DECLS ENTRIES(WX_DEFINE_ENTRY) WX_END_ENTRY_DECLS \
  namespace {                                                      \
  const TStubEntry ATable[] = {ENTRIES(WX_TABLE_ENTRY)};           \
  }

// A binding module that makes no calls of its own around binding: its
// pointers, AFixup, which binds them in list order, and AUnfix, which clears
// them.
#define WX_DEFINE_BINDING_MODULE(ENTRIES, AFixup, AUnfix)           \
  WX_DEFINE_ENTRIES(ENTRIES, GEntries)                              \
  void AFixup(const TPathFileName& ALibName, TLibHandle AHandle) { \
    FixupEntries(ALibName, AHandle, GEntries);                      \
  }                                                                 \
  void AUnfix() { ClearEntries(GEntries); }

namespace wodex {

// One row of a module's binding table: the exported name and the address of the
// pointer variable that receives it.
struct TStubEntry {
  const char* Name;
  void* Slot;
  bool Optional;
};

// Binds every row in order through FixupStub; stops with the error of the first
// mandatory entry that the library lacks.
void FixupEntries(const TPathFileName& ALibName, TLibHandle AHandle, const TStubEntry* AEntries,
                  std::size_t ACount);
// Sets every pointer of the table back to null.
void ClearEntries(const TStubEntry* AEntries, std::size_t ACount);

template <std::size_t N>
inline void FixupEntries(const TPathFileName& ALibName, TLibHandle AHandle, const TStubEntry (&AEntries)[N]) {
  FixupEntries(ALibName, AHandle, AEntries, N);
}
template <std::size_t N>
inline void ClearEntries(const TStubEntry (&AEntries)[N]) {
  ClearEntries(AEntries, N);
}

}  // namespace wodex
