/*
 * Defines the C run-time pointers and the table that binds them, both expanded from
 * WX_MYUTIL_ENTRIES so that they cannot drift apart. The pointers start null and must be bound by
 * MyUtilFixupStubs before use; my_memcmp is ordinary code and works without binding.
 */
#include "runtime/MyUtilStubs.h"

#include "platform/Exception.h"

namespace wodex {

#define WX_MYUTIL_DEFINE(var, name, type) type var = nullptr;
WX_MYUTIL_ENTRIES(WX_MYUTIL_DEFINE)
#undef WX_MYUTIL_DEFINE

namespace {
// Storing each variable's address as void* lets one table hold pointers of different function
// types.
#define WX_MYUTIL_ROW(var, name, fn) {name, static_cast<void*>(&var), false},
const TStubEntry GEntries[] = {WX_MYUTIL_ENTRIES(WX_MYUTIL_ROW)};
#undef WX_MYUTIL_ROW
}  // namespace

void MyUtilFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle) {
  FixupEntries(ALibName, AHandle, GEntries);
}

void MyUtilUnfixStubs() { ClearEntries(GEntries); }

int32_t my_memcmp(const void* p1, const void* p2, uint32_t n) {
  // Checked in every build: a null address would be read otherwise.
  if (!p1 || !p2 || n == 0) throw Exception("Assertion failed: my_memcmp needs two addresses and a count");
  const auto* A = static_cast<const unsigned char*>(p1);
  const auto* B = static_cast<const unsigned char*>(p2);
  for (uint32_t I = 0; I < n; ++I) {
    // Unsigned bytes make 0x80 greater than 0x7F; the first difference decides.
    if (A[I] > B[I]) return 1;
    if (A[I] < B[I]) return -1;
  }
  return 0;
}

}  // namespace wodex
