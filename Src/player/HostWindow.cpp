#include "player/HostWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "runtime/StubsCommon.h"

#define WX_XCB_ENTRIES(X)          \
  X(xcb_connect, false)            \
  X(xcb_connection_has_error, false) \
  X(xcb_disconnect, false)         \
  X(xcb_get_geometry, false)       \
  X(xcb_get_geometry_reply, false)

namespace wodex {

namespace {

WX_XCB_ENTRIES(WX_DEFINE_ENTRY)

const TStubEntry CXcbEntries[] = {WX_XCB_ENTRIES(WX_TABLE_ENTRY)};

// Binds the XCB library once; errors (a missing library) are caught here, as
// callers only want an answer.
bool XcbBound() {
  static std::once_flag LOnce;
  static bool LBound = false;
  std::call_once(LOnce, [] {
    uint32_t LError = 0;
    const TLibHandle LHandle = MyLoadLibrary("", "libxcb.so.1", LError);
    if (!LHandle) return;
    try {
      FixupEntries("libxcb.so.1", LHandle, CXcbEntries);
      LBound = true;
    } catch (...) {
      ClearEntries(CXcbEntries);
    }
  });
  return LBound;
}

}  // namespace

bool HostWindowClientSize(uintptr_t AWindow, int32_t& AWidth, int32_t& AHeight) {
  if (!AWindow || !XcbBound()) return false;
  xcb_connection_t* LConnection = xcb_connect(nullptr, nullptr);
  bool LResult = false;
  if (!xcb_connection_has_error(LConnection)) {
    // An unknown window gives an error instead of a reply; nothing is raised.
    xcb_get_geometry_reply_t* LReply =
        xcb_get_geometry_reply(LConnection, xcb_get_geometry(LConnection, xcb_drawable_t(AWindow)), nullptr);
    if (LReply) {
      AWidth = LReply->width;
      AHeight = LReply->height;
      LResult = true;
      std::free(LReply);
    }
  }
  xcb_disconnect(LConnection);
  return LResult;
}

}  // namespace wodex
