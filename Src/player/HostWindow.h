#pragma once
// Questions about a host's X11 window, asked over a connection of our own to
// the display named by $DISPLAY. The X client library is loaded when first
// needed, never linked.
#include <cstdint>

namespace wodex {

// The inner size of the window AWindow; false when there is no X display or no
// such window.
bool HostWindowClientSize(uintptr_t AWindow, int32_t& AWidth, int32_t& AHeight);

}  // namespace wodex
