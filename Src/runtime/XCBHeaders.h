#pragma once
// X11 protocol client headers (XCB with the shm, xfixes and shape extensions).
extern "C" {
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
}
