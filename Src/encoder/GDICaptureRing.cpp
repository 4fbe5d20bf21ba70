// The ring window around the captured area.
#include <algorithm>
#include <cstdlib>

#include "encoder/GDICaptureState.h"
#include "runtime/XCBStubs.h"

namespace wodex {

namespace {

// One toggle for every ring of the process: blue first.
std::atomic<int> GFlashToggle{0};

}  // namespace

// Runs on a connection of its own. Each early return comes before the thread is created, so
// AdjustPosition and Flash never run without a window.
TFrameForm::TFrameForm(TGDICapture& c) : Fgdi_capture(c) {
  FConn = xcb_connect(nullptr, nullptr);
  const xcb_query_extension_reply_t* LShape =
      xcb_connection_has_error(FConn) ? nullptr : xcb_get_extension_data(FConn, xcb_shape_ext);
  if (!LShape || !LShape->present) {
    c.Log(AV_LOG_WARNING, "Could not show the capture frame: no X shape extension.\n");
    return;
  }
  const xcb_screen_t* LScreen = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data;
  FRed = AllocColor(0xFFFF, 0, 0);
  FBlue = AllocColor(0, 0, 0xFFFF);
  const TCaptureSource& LSource = c.Screen->Source();
  // The ring lies just outside the area, so its corner is FBorder up and left of it. When Origin
  // fails, FX and FY keep their earlier values.
  if (LSource.Origin(FConn, c.x_off, c.y_off, FX, FY)) FX -= FBorder, FY -= FBorder;
  const int w = std::min(c.width + 2 * FBorder, 65535), h = std::min(c.height + 2 * FBorder, 65535);
  FWindow = xcb_generate_id(FConn);
  // X reads the values in the order of the mask bits, back pixel first. The 1 is
  // override-redirect, which keeps the window manager from framing or placing the ring.
  const uint32_t LValues[] = {FRed, 1};
  xcb_generic_error_t* LError = xcb_request_check(
      FConn, xcb_create_window_checked(FConn, XCB_COPY_FROM_PARENT, FWindow, LSource.Root, FX, FY, w, h, 0,
                                       XCB_WINDOW_CLASS_INPUT_OUTPUT, LScreen->root_visual,
                                       XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, LValues));
  if (LError) {
    free(LError);
    FWindow = 0;
    c.Log(AV_LOG_WARNING, "Could not show the capture frame.\n");
    return;
  }
  const int b = FBorder;
  // The side strips fit between the top and bottom ones. With a border of 3 and an area of 100x50
  // the window is 106x56, and the sides are 3x50 starting at y 3.
  const xcb_rectangle_t LRing[] = {
      {0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(b)},
      {0, static_cast<int16_t>(h - b), static_cast<uint16_t>(w), static_cast<uint16_t>(b)},
      {0, static_cast<int16_t>(b), static_cast<uint16_t>(b), static_cast<uint16_t>(h - 2 * b)},
      {static_cast<int16_t>(w - b), static_cast<int16_t>(b), static_cast<uint16_t>(b),
       static_cast<uint16_t>(h - 2 * b)},
  };
  // Only the strips belong to the window, so the area inside stays visible and clickable. Shaping
  // comes before mapping, or the full rectangle would show for a moment.
  xcb_shape_rectangles(FConn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, FWindow, 0, 0, 4,
                       LRing);
  xcb_map_window(FConn, FWindow);
  const uint32_t LAbove[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(FConn, FWindow, XCB_CONFIG_WINDOW_STACK_MODE, LAbove);
  xcb_flush(FConn);
  FThread = std::make_unique<TFlashThread>(*this);
  FThread->Start();
}

TFrameForm::~TFrameForm() {
  // The thread uses the window and the connection, so it has to go before both.
  FThread.reset();
  if (FWindow) {
    xcb_destroy_window(FConn, FWindow);
    xcb_flush(FConn);
  }
  if (FConn) xcb_disconnect(FConn);
}

uint32_t TFrameForm::AllocColor(uint16_t ARed, uint16_t AGreen, uint16_t ABlue) {
  const xcb_screen_t* LScreen = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data;
  auto LColor = XCBReply(
      xcb_alloc_color_reply(FConn, xcb_alloc_color(FConn, LScreen->default_colormap, ARed, AGreen, ABlue), nullptr));
  return LColor ? LColor->pixel : LScreen->black_pixel;
}

void TFrameForm::DrainEvents() {
  // Nothing is selected: what arrives are errors of requests without replies.
  while (xcb_generic_event_t* LEvent = xcb_poll_for_event(FConn)) free(LEvent);
}

// The ring moves only when the origin changed but is raised on every pass, because other windows
// may have been put above it since.
void TFrameForm::AdjustPosition() {
  const TGDICapture& c = Fgdi_capture;
  int x = 0, y = 0;
  if (c.Screen->Source().Origin(FConn, c.x_off, c.y_off, x, y)) {
    x -= FBorder, y -= FBorder;
    if (x != FX || y != FY) {
      FX = x, FY = y;
      const uint32_t LPosition[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
      xcb_configure_window(FConn, FWindow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, LPosition);
    }
  }
  const uint32_t LAbove[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(FConn, FWindow, XCB_CONFIG_WINDOW_STACK_MODE, LAbove);
  xcb_flush(FConn);
  DrainEvents();
}

void TFrameForm::Flash() {
  if (!Fgdi_capture.Started.load()) return;
  // fetch_xor returns the old value, so the second xor gives the new one: 0 becomes 1, blue, and
  // the next call makes it 0, red.
  const bool LBlue = (GFlashToggle.fetch_xor(1) ^ 1) != 0;
  const uint32_t LPixel[] = {LBlue ? FBlue : FRed};
  xcb_change_window_attributes(FConn, FWindow, XCB_CW_BACK_PIXEL, LPixel);
  // A new back pixel repaints nothing by itself. Clearing with zero width and height fills the
  // whole window with it.
  xcb_clear_area(FConn, 0, FWindow, 0, 0, 0, 0);
  xcb_flush(FConn);
}

void TFrameForm::TFlashThread::Execute() {
  for (int LPass = 1; !Terminated(); LPass++) {
    // The wait is both the interval between passes and the way to end the thread early.
    if (FWake.WaitFor(10) == TWaitResult::wrSignaled) break;
    FOwner.AdjustPosition();
    if (LPass % 50 == 0) FOwner.Flash();
  }
}

}  // namespace wodex
