/*
 * Reads the top-left part of the X11 root window into a 24-bit bitmap. CopyTo opens the display on
 * first use and keeps the connection until the destructor. It clears the bitmap, fetches the part
 * that lies on the screen, and converts the pixels by the colour masks of the image.
 */
#include "ScreenCopy.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace wodex::demo {

namespace {

// The last X error of this program's requests; X reports errors through one
// process-wide handler, which is installed around a copy only.
int GErrorCode = 0;

// Records the code instead of letting Xlib's default handler end the program. Xlib ignores the
// return value.
int RecordError(Display*, XErrorEvent* AEvent) {
  GErrorCode = AEvent->error_code;
  return 0;
}

// The shift that brings the top bit of AMask to bit 7.
int ShiftOf(unsigned long AMask) {
  // Mask 0xFF0000 has its top bit at 23 and gives 16; mask 0x1F has it at 4 and gives -3, a shift
  // to the left.
  int LTop = 63;
  while (LTop > 0 && !(AMask & (1UL << LTop))) LTop--;
  return LTop - 7;
}

uint8_t Channel(unsigned long APixel, unsigned long AMask, int AShift) {
  const unsigned long LValue = APixel & AMask;
  return static_cast<uint8_t>(AShift >= 0 ? LValue >> AShift : LValue << -AShift);
}

void CopyImage(XImage& AImage, TBitmap& ABitmap) {
  const int LRed = ShiftOf(AImage.red_mask), LGreen = ShiftOf(AImage.green_mask), LBlue = ShiftOf(AImage.blue_mask);
  for (int Y = 0; Y < AImage.height; Y++) {
    uint8_t* LRow = ABitmap.ScanLine(Y);
    for (int X = 0; X < AImage.width; X++) {
      const unsigned long LPixel = XGetPixel(&AImage, X, Y);
      LRow[3 * X] = Channel(LPixel, AImage.blue_mask, LBlue);
      LRow[3 * X + 1] = Channel(LPixel, AImage.green_mask, LGreen);
      LRow[3 * X + 2] = Channel(LPixel, AImage.red_mask, LRed);
    }
  }
}

}  // namespace

TScreenCopy::~TScreenCopy() {
  if (FDisplay) XCloseDisplay(FDisplay);
}

bool TScreenCopy::CopyTo(TBitmap& ABitmap, std::string& AError) {
  // A failed open leaves the pointer null, so the next call tries again.
  if (!FDisplay) FDisplay = XOpenDisplay(nullptr);
  if (!FDisplay) {
    AError = "Cannot open display \"" + std::string(XDisplayName(nullptr)) + "\"";
    return false;
  }
  ABitmap.SetPixelFormat(pf24bit);
  std::memset(ABitmap.Bits(), 0, ABitmap.ImageSize());
  const int LScreen = DefaultScreen(FDisplay);
  const int LWidth = std::min(ABitmap.Width(), DisplayWidth(FDisplay, LScreen));
  const int LHeight = std::min(ABitmap.Height(), DisplayHeight(FDisplay, LScreen));
  if (LWidth <= 0 || LHeight <= 0) return true;
  // Flushes earlier requests, so that their errors go to the old handler and are not taken for
  // errors of this copy.
  XSync(FDisplay, False);
  GErrorCode = 0;
  XErrorHandler LOld = XSetErrorHandler(RecordError);
  XImage* LImage = XGetImage(FDisplay, RootWindow(FDisplay, LScreen), 0, 0, static_cast<unsigned>(LWidth),
                             static_cast<unsigned>(LHeight), AllPlanes, ZPixmap);
  // Waits for errors of the copy itself before the old handler returns.
  XSync(FDisplay, False);
  XSetErrorHandler(LOld);
  if (!LImage) {
    char LText[256] = "XGetImage failed";
    if (GErrorCode) XGetErrorText(FDisplay, GErrorCode, LText, sizeof(LText));
    AError = LText;
    return false;
  }
  CopyImage(*LImage, ABitmap);
  XDestroyImage(LImage);
  return true;
}

}  // namespace wodex::demo
