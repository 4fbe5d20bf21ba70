/*
 * Implements what the components share: the I/O timeouts, the About dialog, the conversion of seek
 * flags and the masking of SSE floating-point exceptions. The timeouts are atomics, so that worker
 * threads read them without a lock. The masking state is static, with a nesting count and a saved
 * mask that belong to no single component and are guarded by GFPULock.
 */
#include "foundation/FFBaseComponent.h"

#include <xmmintrin.h>

#include "foundation/FFAbout.h"
#include "runtime/FFHeaders.h"

namespace wodex {

static_assert(TAVPicture::Planes == AV_NUM_DATA_POINTERS);

namespace {

// The six exception mask bits of MXCSR.
constexpr unsigned kMxcsrExceptionMask = 0x1F80;

std::mutex GFPULock;
int32_t GFPUDisableCount = 0;
// The mask in force when the outermost DisableFPUExceptions ran.
unsigned GFPUSavedMask = kMxcsrExceptionMask;

}  // namespace

// The mask 15 keeps the four defined flags, values 1, 2, 4 and 8.
int32_t MakeSeekFlags(TSeekFlags AFlags) { return static_cast<int32_t>(AFlags.Bits() & 15); }

// The first match wins and the other flags are dropped: 6 (byte and any) gives {sfByte}, which
// MakeSeekFlags turns back into 2.
TSeekFlags IntToSeekFlags(int32_t AFlags) {
  if (AFlags & AVSEEK_FLAG_BACKWARD) return {sfBackward};
  if (AFlags & AVSEEK_FLAG_BYTE) return {sfByte};
  if (AFlags & AVSEEK_FLAG_ANY) return {sfAny};
  if (AFlags & AVSEEK_FLAG_FRAME) return {sfFrame};
  return {};
}

TFFBaseComponent::TFFBaseComponent(TComponent* AOwner)
    : TComponent(AOwner), FVersion("6.6a"), FReadTimeout(30000), FWriteTimeout(30000) {}

TFFBaseComponent::~TFFBaseComponent() = default;

void TFFBaseComponent::SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }

void TFFBaseComponent::SetWriteTimeout(int32_t AValue) { FWriteTimeout = AValue; }

void TFFBaseComponent::ShowAbout() {
  std::string LName = ClassName();
  // Drops the leading letter of the class name: "TFFBaseComponent" is shown as "FFBaseComponent".
  if (!LName.empty()) LName.erase(0, 1);
  ShowAboutBox(LName, FVersion, 0);
}

void TFFBaseComponent::DisableFPUExceptions() {
  std::lock_guard<std::mutex> LLock(GFPULock);
  if (GFPUDisableCount++ == 0) {
    const unsigned LCsr = _mm_getcsr();
    GFPUSavedMask = LCsr & kMxcsrExceptionMask;
    _mm_setcsr(LCsr | kMxcsrExceptionMask);
  }
}

void TFFBaseComponent::RestoreFPUExceptions() {
  std::lock_guard<std::mutex> LLock(GFPULock);
  // A restore without a matching disable is ignored, so the count cannot go below zero.
  if (GFPUDisableCount <= 0) return;
  if (--GFPUDisableCount == 0) _mm_setcsr((_mm_getcsr() & ~kMxcsrExceptionMask) | GFPUSavedMask);
}

bool TFFBaseComponent::FPUExceptionsDisabled() {
  std::lock_guard<std::mutex> LLock(GFPULock);
  return GFPUDisableCount > 0;
}

}  // namespace wodex
