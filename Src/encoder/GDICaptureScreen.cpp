// Screen capture through X11: the source window, the pixel format, grabbing
// through shared memory, the pointer's image, and the paced capture thread.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/GDICaptureState.h"
#include "foundation/FFLoad.h"
#include "runtime/XCBStubs.h"

namespace wodex {

namespace {

// Takes the error of a failed request: its X error code (-1 without one).
int TakeError(xcb_generic_error_t* AError) {
  // Takes ownership of the error. free accepts null, so a reply that is missing without an error
  // needs no test by the caller.
  const int LCode = AError ? AError->error_code : -1;
  free(AError);
  return LCode;
}

// The window's top-level ancestor (the window manager's frame; the window
// itself when it is top-level), or 0 with the X error in AError.
xcb_window_t TopLevel(xcb_connection_t* AConn, xcb_window_t ARoot, xcb_window_t AWindow, int& AError) {
  // Climbs one parent per round trip. For a window 30 inside a frame 20 inside the root, 30 has
  // the parent 20 and 20 has the root, so 20 is returned.
  for (;;) {
    xcb_generic_error_t* LError = nullptr;
    auto LTree = XCBReply(xcb_query_tree_reply(AConn, xcb_query_tree(AConn, AWindow), &LError));
    if (!LTree) {
      AError = TakeError(LError);
      return 0;
    }
    // XCB_NONE is the parent of a root window, so passing the root itself also ends the climb.
    if (LTree->parent == ARoot || LTree->parent == XCB_NONE) return AWindow;
    AWindow = LTree->parent;
  }
}

// Reads and writes one pixel of a packed picture as 8-bit red, green, blue.
struct TPixelAccess {
  AVPixelFormat Format;
  // Used only for pal8. Read indexes it with a whole byte, so it must then hold 256 entries.
  const std::vector<uint32_t>* Palette;

  void Read(const uint8_t* p, int& r, int& g, int& b) const {
    uint32_t v;
    switch (Format) {
      case AV_PIX_FMT_BGR0:
      case AV_PIX_FMT_BGRA:
      case AV_PIX_FMT_BGR24:
        r = p[2], g = p[1], b = p[0];
        return;
      case AV_PIX_FMT_0RGB:
      case AV_PIX_FMT_ARGB:
        r = p[1], g = p[2], b = p[3];
        return;
      case AV_PIX_FMT_RGB24:
        r = p[0], g = p[1], b = p[2];
        return;
      case AV_PIX_FMT_RGB565LE:
      case AV_PIX_FMT_RGB565BE:
        v = Format == AV_PIX_FMT_RGB565LE ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
        // Scales each field to the full 0 to 255 range, rounding down: 31 becomes 255 and 16
        // becomes 131. Green has six bits in this layout, hence 63.
        r = ((v >> 11) & 31) * 255 / 31, g = ((v >> 5) & 63) * 255 / 63, b = (v & 31) * 255 / 31;
        return;
      case AV_PIX_FMT_RGB555LE:
      case AV_PIX_FMT_RGB555BE:
        v = Format == AV_PIX_FMT_RGB555LE ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
        r = ((v >> 10) & 31) * 255 / 31, g = ((v >> 5) & 31) * 255 / 31, b = (v & 31) * 255 / 31;
        return;
      default:  // pal8
        v = (*Palette)[p[0]];
        r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
        return;
    }
  }

  // Expects channels from 0 to 255, since a larger value would spill into the neighbouring field
  // of a 16-bit pixel. A padding or alpha byte is left as it was.
  void Write(uint8_t* p, int r, int g, int b) const {
    uint32_t v;
    switch (Format) {
      case AV_PIX_FMT_BGR0:
      case AV_PIX_FMT_BGRA:
      case AV_PIX_FMT_BGR24:
        p[2] = r, p[1] = g, p[0] = b;
        return;
      case AV_PIX_FMT_0RGB:
      case AV_PIX_FMT_ARGB:
        p[1] = r, p[2] = g, p[3] = b;
        return;
      case AV_PIX_FMT_RGB24:
        p[0] = r, p[1] = g, p[2] = b;
        return;
      case AV_PIX_FMT_RGB565LE:
      case AV_PIX_FMT_RGB565BE:
        // Drops the low bits of each channel. Red 255, green 128, blue 0 gives 31, 32 and 0,
        // packed as 0xFC00.
        v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        break;
      case AV_PIX_FMT_RGB555LE:
      case AV_PIX_FMT_RGB555BE:
        v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        break;
      default:  // pal8: the nearest colour of the map
        p[0] = Nearest(r, g, b);
        return;
    }
    // 0xFC00 is stored as 00 FC in the little-endian formats and as FC 00 in the others.
    if (Format == AV_PIX_FMT_RGB565LE || Format == AV_PIX_FMT_RGB555LE)
      p[0] = v & 255, p[1] = v >> 8;
    else
      p[0] = v >> 8, p[1] = v & 255;
  }

  // Compares squared distances, at most 3 * 255 * 255 = 195075, which fits an int. On a tie the
  // lowest index wins.
  uint8_t Nearest(int r, int g, int b) const {
    int LBest = 0, LBestDistance = INT32_MAX;
    for (int i = 0; i < static_cast<int>(Palette->size()); i++) {
      const uint32_t v = (*Palette)[i];
      const int dr = static_cast<int>((v >> 16) & 255) - r, dg = static_cast<int>((v >> 8) & 255) - g,
                db = static_cast<int>(v & 255) - b;
      const int d = dr * dr + dg * dg + db * db;
      if (d < LBestDistance) LBest = i, LBestDistance = d;
    }
    return static_cast<uint8_t>(LBest);
  }
};

}  // namespace

// Gives the root coordinates of the captured area's top left corner, asking the server anew each
// time so that a moved window is followed. On failure AX and AY stay untouched, and AError may be
// null.
bool TCaptureSource::Origin(xcb_connection_t* AConn, int x_off, int y_off, int& AX, int& AY, int* AError) const {
  if (Window == Root) {
    AX = x_off, AY = y_off;
    return true;
  }
  xcb_generic_error_t* LError = nullptr;
  auto LAt = XCBReply(xcb_translate_coordinates_reply(AConn, xcb_translate_coordinates(AConn, Window, Root, 0, 0), &LError));
  if (!LAt) {
    const int LCode = TakeError(LError);
    if (AError) *AError = LCode;
    return false;
  }
  // The server reports the corner inside the border, so Border is taken off to reach the outer
  // edge. With dst_x 105, a border of 5 and an offset of 10 the result is 110.
  AX = static_cast<int>(int64_t{LAt->dst_x} - Border + x_off);
  AY = static_cast<int>(int64_t{LAt->dst_y} - Border + y_off);
  return true;
}

TXScreen::~TXScreen() {
  // Detaching the segment sends a request, so it must happen while the connection is still open.
  ReleaseShm();
  if (FConn) xcb_disconnect(FConn);
}

// Each step needs the one before: the source gives the size, the pixel format needs the final
// size, and the shared segment needs both. After a failure the connection stays in FConn for the
// destructor to close.
int TXScreen::Open(TGDICapture& c) {
  std::string LError;
  if (!XCBLoad(FFLoader.LibraryPath(), LError)) {
    c.Log(AV_LOG_ERROR, "Could not load the X11 client libraries: %s\n", LError.c_str());
    return AVERROR(EIO);
  }
  int LScreenNumber = 0;
  FConn = xcb_connect(nullptr, &LScreenNumber);
  if (xcb_connection_has_error(FConn)) {
    const char* LDisplay = getenv("DISPLAY");
    c.Log(AV_LOG_ERROR, "Could not connect to the X server \"%s\".\n", LDisplay ? LDisplay : "");
    return AVERROR(EIO);
  }
  xcb_screen_iterator_t LScreens = xcb_setup_roots_iterator(xcb_get_setup(FConn));
  // Stops at the last screen if the number is larger than the list.
  for (int i = 0; i < LScreenNumber && LScreens.rem > 1; i++) xcb_screen_next(&LScreens);
  FScreen = LScreens.data;
  FScreenW = FScreen->width_in_pixels;
  FScreenH = FScreen->height_in_pixels;

  int LWidth = 0, LHeight = 0;
  int ret = FindSource(c, LWidth, LHeight);
  if (ret < 0) return ret;
  // A requested size of zero or less keeps the size of the source.
  if (c.requested_width > 0) LWidth = c.requested_width;
  if (c.requested_height > 0) LHeight = c.requested_height;
  // X coordinates are 16-bit: an offset or size no screen can hold is refused
  // before any position is made from it (the sums below are wide all the same).
  auto LCoordinate = [](int64_t AValue) { return AValue >= INT16_MIN && AValue <= INT16_MAX; };
  if (!LCoordinate(c.x_off) || !LCoordinate(c.y_off) || LWidth > INT16_MAX || LHeight > INT16_MAX) {
    c.Log(AV_LOG_ERROR, "Invalid offset %s or size %s, aborting.\n", c.capture_offset.c_str(), c.video_size.c_str());
    return AVERROR(EIO);
  }
  if (c.check_bound) {
    // On a 1920 wide screen an offset of 1800 trims a width of 400 to 120. An offset of 2000 gives
    // -80, which the test below refuses.
    if (int64_t{c.x_off} + LWidth > FScreenW) LWidth = static_cast<int>(int64_t{FScreenW} - c.x_off);
    if (int64_t{c.y_off} + LHeight > FScreenH) LHeight = static_cast<int>(int64_t{FScreenH} - c.y_off);
  }
  if (LWidth <= 0 || LHeight <= 0) {
    c.Log(AV_LOG_ERROR, "Invalid offset %s or size %s, aborting.\n", c.capture_offset.c_str(), c.video_size.c_str());
    return AVERROR(EIO);
  }
  c.width = LWidth;
  c.height = LHeight;
  if ((ret = ChoosePixelFormat(c)) < 0) return ret;
  const long LRowBytes = static_cast<long>(c.width) * (c.bpp / 8);
  c.Log(AV_LOG_DEBUG, "Using Bitmap type %li, size %lix%lix%i, %i planes of width %li bytes\n", 0L,
        static_cast<long>(c.width), static_cast<long>(c.height), c.bpp, 1, LRowBytes);
  if (c.cursor) {
    // XFixes expects the client to announce its version before other requests. Without the
    // extension the capture goes on, only without the pointer.
    const xcb_query_extension_reply_t* LExt = xcb_get_extension_data(FConn, xcb_xfixes_ext);
    auto LVersion = LExt && LExt->present
                        ? XCBReply(xcb_xfixes_query_version_reply(FConn, xcb_xfixes_query_version(FConn, 4, 0), nullptr))
                        : XCBReply<xcb_xfixes_query_version_reply_t>(nullptr);
    if (!LVersion) {
      c.cursor = 0;
      c.Log(AV_LOG_ERROR, "Couldn not get cursor info: XFixesGetCursorImage() error %li\n", -1L);
    }
  }
  // Rows are padded to FScanlinePad bits: 101 pixels of 24 bits are 2424 bits, which a pad of 32
  // rounds up to 2432, or 304 bytes. Grab never reads more than this full area, so one segment
  // serves every picture.
  const int LStride = (c.width * c.bpp + FScanlinePad - 1) / FScanlinePad * FScanlinePad / 8;
  SetUpShm(LStride * c.height);
  return 0;
}

int TXScreen::FindSource(TGDICapture& c, int& AWidth, int& AHeight) {
  FSource.Root = FScreen->root;
  if (c.window_handle == 0) {
    FSource.Window = FScreen->root;
    AWidth = FScreenW, AHeight = FScreenH;
    return 0;
  }
  // This code is reported when the handle is out of range and no request was ever sent.
  int LCode = XCB_WINDOW;  // BadWindow
  xcb_window_t LWindow = 0;
  TXCBReply<xcb_get_geometry_reply_t> LGeometry = XCBReply<xcb_get_geometry_reply_t>(nullptr);
  // X window ids have 32 bits. A larger handle would be cut down by the cast and could name some
  // other window.
  if (c.window_handle > 0 && c.window_handle <= UINT32_MAX) {
    LWindow = static_cast<xcb_window_t>(c.window_handle);
    // In client mode the window itself is taken, otherwise the frame around it. A 0 from TopLevel
    // skips the geometry request and keeps the error in LCode.
    if (!c.client) LWindow = TopLevel(FConn, FScreen->root, LWindow, LCode);
    xcb_generic_error_t* LError = nullptr;
    if (LWindow) LGeometry = XCBReply(xcb_get_geometry_reply(FConn, xcb_get_geometry(FConn, LWindow), &LError));
    if (LWindow && !LGeometry) LCode = TakeError(LError);
  }
  if (!LGeometry) {
    c.Log(AV_LOG_ERROR, "Could not get window DC: window %" PRId64 " not found (X error %d).\n", c.window_handle,
          LCode);
    return AVERROR(EIO);
  }
  FSource.Window = LWindow;
  // X leaves the border out of the geometry, so outside client mode it is added on both sides: a
  // width of 800 with a border of 2 becomes 804. Origin subtracts the same border, which keeps
  // size and position in step.
  FSource.Border = c.client ? 0 : LGeometry->border_width;
  AWidth = LGeometry->width + 2 * FSource.Border;
  AHeight = LGeometry->height + 2 * FSource.Border;
  return 0;
}

// Sets bpp, FScanlinePad, pix_fmt and bmp_size from the root window's depth and visual. Grab reads
// from the root, so these describe the pixels even when a single window is captured.
int TXScreen::ChoosePixelFormat(TGDICapture& c) {
  const xcb_setup_t* LSetup = xcb_get_setup(FConn);
  const int LDepth = FScreen->root_depth;
  FMSBFirst = LSetup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  c.bpp = 0;
  for (xcb_format_iterator_t I = xcb_setup_pixmap_formats_iterator(LSetup); I.rem; xcb_format_next(&I))
    if (I.data->depth == LDepth) c.bpp = I.data->bits_per_pixel, FScanlinePad = I.data->scanline_pad;
  // The copying and blending code steps through pixels in whole bytes, so a depth without a format
  // entry or with a broken bit count is refused.
  if (c.bpp == 0 || c.bpp % 8 != 0) {
    c.Log(AV_LOG_ERROR, "Invalid properties, aborting.\n");
    return AVERROR(EIO);
  }
  const xcb_visualtype_t* LVisual = nullptr;
  for (xcb_depth_iterator_t D = xcb_screen_allowed_depths_iterator(FScreen); D.rem && !LVisual; xcb_depth_next(&D))
    for (xcb_visualtype_iterator_t V = xcb_depth_visuals_iterator(D.data); V.rem; xcb_visualtype_next(&V))
      if (V.data->visual_id == FScreen->root_visual) LVisual = V.data;
  // Without a visual the masks are zero and LTrue is false, so no format matches and the depth is
  // refused below.
  const uint32_t r = LVisual ? LVisual->red_mask : 0, g = LVisual ? LVisual->green_mask : 0,
                 b = LVisual ? LVisual->blue_mask : 0;
  const bool LTrue = LVisual && (LVisual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                 LVisual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
  const bool L888 = LTrue && r == 0xFF0000 && g == 0xFF00 && b == 0xFF;
  const bool L565 = LTrue && r == 0xF800 && g == 0x7E0 && b == 0x1F;
  const bool L555 = LTrue && r == 0x7C00 && g == 0x3E0 && b == 0x1F;
  const bool LMsb = FMSBFirst;
  AVPixelFormat LFormat = AV_PIX_FMT_NONE;
  // Depth 24 in 32 bits has a padding byte, while depth 32 uses it as alpha. The byte order then
  // picks the layout: 0x00RRGGBB stored least significant byte first lies in memory as B, G, R, 0.
  if (c.bpp == 32 && L888 && LDepth == 24)
    LFormat = LMsb ? AV_PIX_FMT_0RGB : AV_PIX_FMT_BGR0;
  else if (c.bpp == 32 && L888 && LDepth == 32)
    LFormat = LMsb ? AV_PIX_FMT_ARGB : AV_PIX_FMT_BGRA;
  else if (c.bpp == 24 && L888)
    LFormat = LMsb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24;
  else if (c.bpp == 16 && L565)
    LFormat = LMsb ? AV_PIX_FMT_RGB565BE : AV_PIX_FMT_RGB565LE;
  else if (c.bpp == 16 && L555)
    LFormat = LMsb ? AV_PIX_FMT_RGB555BE : AV_PIX_FMT_RGB555LE;
  else if (c.bpp == 8 && LVisual && !LTrue)
    LFormat = AV_PIX_FMT_PAL8;
  if (LFormat == AV_PIX_FMT_NONE) {
    c.Log(AV_LOG_ERROR, "image depth %i not supported ... aborting\n", LDepth);
    return AVERROR(EIO);
  }
  c.pix_fmt = LFormat;
  // Alignment 1 means rows without padding, which is the layout CopyTo and DrawCursor compute
  // their addresses from.
  c.bmp_size = av_image_get_buffer_size(LFormat, c.width, c.height, 1);
  if (c.bmp_size <= 0) {
    c.Log(AV_LOG_ERROR, "Invalid offset %s or size %s, aborting.\n", c.capture_offset.c_str(), c.video_size.c_str());
    return AVERROR(EIO);
  }
  if (LFormat == AV_PIX_FMT_PAL8) ReadPalette();
  return 0;
}

void TXScreen::ReadPalette() {
  uint32_t LPixels[256];
  for (uint32_t i = 0; i < 256; i++) LPixels[i] = i;
  // Filling with opaque black first keeps the table at 256 entries even if the query fails or
  // answers with fewer colours. Read and the palette copy in CaptureOne depend on that size.
  FPalette.assign(256, 0xFF000000u);
  auto LColors = XCBReply(xcb_query_colors_reply(FConn, xcb_query_colors(FConn, FScreen->default_colormap, 256, LPixels),
                                              nullptr));
  if (!LColors) return;
  // Channels arrive with 16 bits and only the high byte is kept, so 0x8000 becomes 0x80.
  const xcb_rgb_t* LRgb = xcb_query_colors_colors(LColors.get());
  const int LCount = std::min(256, xcb_query_colors_colors_length(LColors.get()));
  for (int i = 0; i < LCount; i++)
    FPalette[i] = 0xFF000000u | (LRgb[i].red >> 8) << 16 | (LRgb[i].green >> 8) << 8 | LRgb[i].blue >> 8;
}

// Shared memory is optional: each failure here returns with FShmAddr null, and Grab then fetches
// the picture over the connection instead.
void TXScreen::SetUpShm(int ABytes) {
  const xcb_query_extension_reply_t* LExt = xcb_get_extension_data(FConn, xcb_shm_ext);
  if (!LExt || !LExt->present) return;
  auto LVersion = XCBReply(xcb_shm_query_version_reply(FConn, xcb_shm_query_version(FConn), nullptr));
  if (!LVersion) return;
  FShmId = shmget(IPC_PRIVATE, static_cast<size_t>(ABytes), IPC_CREAT | 0600);
  if (FShmId < 0) return;
  void* LAddr = shmat(FShmId, nullptr, 0);
  if (LAddr == reinterpret_cast<void*>(-1)) {
    shmctl(FShmId, IPC_RMID, nullptr);
    FShmId = -1;
    return;
  }
  FShmAddr = static_cast<uint8_t*>(LAddr);
  FShmSeg = xcb_generate_id(FConn);
  // The check waits for the server's answer, so the server has already attached when the segment
  // is marked for removal. The final 0 asks for write access, which the server needs to put pixels
  // there.
  xcb_generic_error_t* LError = xcb_request_check(FConn, xcb_shm_attach_checked(FConn, FShmSeg, FShmId, 0));
  // The segment goes when both sides have detached.
  shmctl(FShmId, IPC_RMID, nullptr);
  // The segment is already marked for removal, so detaching this side is enough to free it.
  if (LError) {
    free(LError);
    shmdt(FShmAddr);
    FShmAddr = nullptr;
    FShmId = -1;
  }
}

void TXScreen::ReleaseShm() {
  // A null address means nothing is attached, which also makes a second call do nothing.
  if (!FShmAddr) return;
  xcb_shm_detach(FConn, FShmSeg);
  xcb_flush(FConn);
  shmdt(FShmAddr);
  FShmAddr = nullptr;
}

// Returns false only on an X error. An area wholly off the screen counts as success with an empty
// grab, which CopyTo turns into a black picture.
bool TXScreen::Grab(TGDICapture& c, int& AError) {
  int x = 0, y = 0;
  if (!FSource.Origin(FConn, c.x_off, c.y_off, x, y, &AError)) return false;
  // Kept before clipping, because DrawCursor places the pointer relative to the whole picture and
  // not to the part that was read.
  FLastX = x, FLastY = y;
  // Only the part on the screen is read; the rest of the picture is black.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min<int64_t>(static_cast<int64_t>(x) + c.width, FScreenW);
  const int y1 = std::min<int64_t>(static_cast<int64_t>(y) + c.height, FScreenH);
  // FGrabData may point into the old reply, so both are dropped together.
  FReply.reset();
  FGrabData = nullptr;
  FGrabW = FGrabH = 0;
  if (x1 <= x0 || y1 <= y0) return true;
  // An area of width 200 at x -50 reads screen columns 0 to 149, so FGrabX is 50 and FGrabW is
  // 150: the first 50 columns of the picture stay black.
  FGrabX = x0 - x, FGrabY = y0 - y, FGrabW = x1 - x0, FGrabH = y1 - y0;
  // The server packs rows by the width asked for, so the stride follows the clipped width and not
  // that of the picture.
  FGrabStride = (FGrabW * c.bpp + FScanlinePad - 1) / FScanlinePad * FScanlinePad / 8;
  xcb_generic_error_t* LError = nullptr;
  if (FShmAddr) {
    // The pixels are complete once the reply is here. The next grab writes over them, so CopyTo
    // has to run first.
    auto LShm = XCBReply(xcb_shm_get_image_reply(
        FConn,
        xcb_shm_get_image(FConn, FSource.Root, x0, y0, FGrabW, FGrabH, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, FShmSeg, 0),
        &LError));
    if (!LShm) {
      AError = TakeError(LError);
      return false;
    }
    FGrabData = FShmAddr;
    return true;
  }
  FReply.reset(xcb_get_image_reply(
      FConn, xcb_get_image(FConn, XCB_IMAGE_FORMAT_Z_PIXMAP, FSource.Root, x0, y0, FGrabW, FGrabH, ~0u), &LError));
  // A reply shorter than the rows need is refused, or CopyTo would read past its end.
  if (!FReply || xcb_get_image_data_length(FReply.get()) < FGrabStride * FGrabH) {
    AError = FReply ? -1 : TakeError(LError);
    FReply.reset();
    return false;
  }
  FGrabData = xcb_get_image_data(FReply.get());
  return true;
}

void TXScreen::CopyTo(const TGDICapture& c, uint8_t* ADst) const {
  const int LPixel = c.bpp / 8;
  const size_t LRow = static_cast<size_t>(c.width) * LPixel;
  // Packet memory is not cleared, so the parts the grab does not cover must be blackened here.
  // With an empty grab the loop does not run and FGrabData is not touched.
  if (FGrabW != c.width || FGrabH != c.height) memset(ADst, 0, c.bmp_size);
  for (int r = 0; r < FGrabH; r++)
    memcpy(ADst + (FGrabY + r) * LRow + static_cast<size_t>(FGrabX) * LPixel, FGrabData + r * FGrabStride,
           static_cast<size_t>(FGrabW) * LPixel);
}

// Blends into the picture already in ADst, so it must follow CopyTo and use the position stored by
// the same Grab.
bool TXScreen::DrawCursor(const TGDICapture& c, uint8_t* ADst, int& AError) {
  xcb_generic_error_t* LError = nullptr;
  auto LCursor = XCBReply(xcb_xfixes_get_cursor_image_reply(FConn, xcb_xfixes_get_cursor_image(FConn), &LError));
  if (!LCursor) {
    AError = TakeError(LError);
    return false;
  }
  const uint32_t* LImage = xcb_xfixes_get_cursor_image_cursor_image(LCursor.get());
  // The reported position is that of the hot spot. With the pointer at x 500, a hot spot of 4 and
  // the picture starting at 300, the image starts at column 196.
  const int LLeft = LCursor->x - LCursor->xhot - FLastX, LTop = LCursor->y - LCursor->yhot - FLastY;
  const TPixelAccess LAccess{c.pix_fmt, &FPalette};
  const int LPixel = c.bpp / 8;
  for (int j = 0; j < LCursor->height; j++) {
    const int y = LTop + j;
    if (y < 0 || y >= c.height) continue;
    for (int i = 0; i < LCursor->width; i++) {
      const int x = LLeft + i;
      const uint32_t v = LImage[j * LCursor->width + i];
      const int a = v >> 24;
      // Pixels outside the picture are skipped, so a pointer half over the edge is drawn in part.
      if (x < 0 || x >= c.width || a == 0) continue;
      uint8_t* p = ADst + (static_cast<size_t>(y) * c.width + x) * LPixel;
      int r, g, b;
      LAccess.Read(p, r, g, b);
      // The image is premultiplied by its alpha.
      r = static_cast<int>((v >> 16) & 255) + r * (255 - a) / 255;
      g = static_cast<int>((v >> 8) & 255) + g * (255 - a) / 255;
      b = static_cast<int>(v & 255) + b * (255 - a) / 255;
      // With alpha 128, a stored red of 128 over a red of 200 gives 128 + 200 * 127 / 255 = 227.
      // The limit catches images whose colours exceed their alpha.
      LAccess.Write(p, std::min(r, 255), std::min(g, 255), std::min(b, 255));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The capture thread.

void TScreenThread::Execute() {
  TGDICapture& c = ctx;
  try {
    while (!Terminated() && !c.Started.load()) FWake.WaitFor(10);
    // Summed over the whole capture, since every later time stamp has to leave out all pauses so
    // far.
    int64_t LPauseTotal = 0;
    while (!Terminated() && !c.Stoped.load()) {
      WaitWhilePaused(LPauseTotal);
      // Termination or a stop may have ended the pause, so both are tested again before waiting
      // for the next slot.
      if (Terminated() || c.Stoped.load() || !Pace() || !CaptureOne(LPauseTotal)) break;
    }
  } catch (const std::exception& E) {
    // An exception leaving a thread function could end the process, so it is logged and turned
    // into a stop of the capture.
    c.Log(AV_LOG_ERROR, "%s\n", E.what());
    c.Stop(AVERROR(EIO));
  }
}

void TScreenThread::WaitWhilePaused(int64_t& APauseTotal) {
  if (!ctx.IsPaused()) return;
  const int64_t LBegin = av_gettime_relative();
  while (ctx.IsPaused() && !Terminated() && !ctx.Stoped.load()) FWake.WaitFor(10);
  // Time stamps count from the first picture, so a pause before it is not added. With the start at
  // 10 s and a pause from 12 to 15 s, a picture at 16 s is stamped 3 s.
  if (ctx.time_start.load() != 0) APauseTotal += av_gettime_relative() - LBegin;
}

// time_frame is the due time in microseconds multiplied by the frame rate, so one frame is exactly
// 1000000 at any rate. Rates such as 30000/1001 thus gather no rounding error.
bool TScreenThread::Pace() {
  if (ctx.time_start.load() == 0) return true;
  const AVRational LRate = ctx.requested_framerate;
  int64_t LDelay;
  // The delay is computed afresh after each sleep, so waking early only leads to another, shorter
  // sleep.
  while ((LDelay = av_rescale(time_frame, LRate.den, LRate.num) - av_gettime_relative()) > 0) {
    if (Terminated()) return false;
    Sleep(LDelay);
  }
  const int64_t LFrame = llround(1e6 * LRate.den / LRate.num);
  // LDelay is zero or negative here. At 25 frames a second a period is 40000, so being 90000 late
  // counts as 2 lost frames, and the remaining 10000 carries over to the next slot.
  const int64_t LLost = LFrame > 0 ? -LDelay / LFrame : 0;
  if (LLost > 0) {
    time_frame += LLost * 1000000;
    ctx.Log(AV_LOG_INFO,
            "We lost %d frames. It might be caused by paused or bad performance or frame rate is too high.\n",
            static_cast<int>(LLost));
  }
  time_frame += 1000000;
  return true;
}

// Returns false to end the loop, after calling Stop if something failed. A dropped picture returns
// true, so capturing goes on.
bool TScreenThread::CaptureOne(int64_t APauseTotal) {
  TGDICapture& c = ctx;
  int LError = 0;
  if (!c.Screen->Grab(c, LError)) {
    // Once the capture is stopped a failed grab is expected to matter no more, so it is not
    // reported.
    if (!c.Stoped.load()) {
      c.Log(AV_LOG_ERROR, "Failed to capture image: GetImage() error %li\n", static_cast<long>(LError));
      c.Stop(AVERROR(EIO));
    }
    return false;
  }
  const int64_t LNow = av_gettime_relative();
  int64_t LStamp = 0;
  if (c.time_start.load() == 0) {
    // A non-zero start time marks the first picture as taken: from now on Pace waits and pauses
    // are counted.
    c.time_start.store(LNow);
    // This picture took the slot of now; the next one is due a period later.
    time_frame = av_rescale(LNow, c.requested_framerate.num, c.requested_framerate.den) + 1000000;
  } else {
    LStamp = LNow - c.time_start.load() - APauseTotal;
  }
  {
    std::lock_guard<std::mutex> LLock(c.mutex);
    // Tested under the mutex and before the packet is allocated, so a dropped picture costs no
    // copy. The lock is released before the slow copying.
    if (Terminated() || c.Stoped.load()) return false;
    if (c.DropFrame()) return true;
  }
  TAVPacketPtr LPacket = MakePacket();
  if (!LPacket || av_new_packet(LPacket.get(), c.bmp_size) < 0) {
    c.Log(AV_LOG_ERROR, LPacket ? "av_new_packet() error\n" : "av_mallocz() error\n");
    c.Stop(AVERROR(ENOMEM));
    return false;
  }
  LPacket->stream_index = c.screen_st_idx;
  LPacket->pts = LStamp;
  // Raw pictures do not depend on one another, so each is a key frame.
  LPacket->flags |= AV_PKT_FLAG_KEY;
  c.Screen->CopyTo(c, LPacket->data);
  if (c.cursor && !c.Screen->DrawCursor(c, LPacket->data, LError)) {
    // Turns the pointer off for the pictures that follow, so the error is logged once. This
    // picture is still delivered.
    c.cursor = 0;
    c.Log(AV_LOG_ERROR, "Couldn not get cursor info: XFixesGetCursorImage() error %li\n", static_cast<long>(LError));
  }
  if (c.pix_fmt == AV_PIX_FMT_PAL8) {
    // Pal8 pixels are mere indexes, so the colours travel with each packet. The table's 256
    // entries of four bytes match AVPALETTE_SIZE.
    uint8_t* LPalette = av_packet_new_side_data(LPacket.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (LPalette) memcpy(LPalette, c.Screen->Palette().data(), AVPALETTE_SIZE);
  }
  // Ownership of the packet passes on here, so it must be complete by now.
  c.Append(std::move(LPacket));
  return true;
}

}  // namespace wodex
