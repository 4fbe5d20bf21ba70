/*
 * Searches the X window tree for a window by name and sends it made-up key presses over one
 * display connection. The connection is held untyped and cast back by Dpy; a failed open leaves it
 * null, so Open() must be true before the other calls.
 */
#include "XKeyboard.h"

#include <X11/Xlib.h>

namespace wodex::test {

namespace {
Display* Dpy(void* ADisplay) { return static_cast<Display*>(ADisplay); }
}  // namespace

TXKeyboard::TXKeyboard() : FDisplay(XOpenDisplay(nullptr)) {}

TXKeyboard::~TXKeyboard() {
  if (FDisplay) XCloseDisplay(Dpy(FDisplay));
}

uintptr_t TXKeyboard::FindWindow(const std::string& AName) {
  return Find(DefaultRootWindow(Dpy(FDisplay)), AName);
}

// Depth first: the window itself, then its children with their subtrees; 0 means no match.
uintptr_t TXKeyboard::Find(uintptr_t AWindow, const std::string& AName) {
  Display* D = Dpy(FDisplay);
  char* LName = nullptr;
  if (XFetchName(D, Window(AWindow), &LName) && LName) {
    const bool LFound = AName == LName;
    XFree(LName);
    if (LFound) return AWindow;
  }
  Window LRoot, LParent, *LChildren = nullptr;
  unsigned LCount = 0;
  if (!XQueryTree(D, Window(AWindow), &LRoot, &LParent, &LChildren, &LCount)) return 0;
  uintptr_t LFound = 0;
  for (unsigned I = 0; I < LCount && !LFound; ++I) LFound = Find(LChildren[I], AName);
  if (LChildren) XFree(LChildren);
  return LFound;
}

void TXKeyboard::Press(uintptr_t AWindow, const char* AKey) {
  Display* D = Dpy(FDisplay);
  XEvent E{};
  E.xkey.type = KeyPress;
  E.xkey.display = D;
  E.xkey.window = Window(AWindow);
  E.xkey.root = DefaultRootWindow(D);
  E.xkey.same_screen = True;
  E.xkey.keycode = XKeysymToKeycode(D, XStringToKeysym(AKey));
  XSendEvent(D, Window(AWindow), True, KeyPressMask, &E);
  // Xlib buffers requests, so without the flush the event could wait unsent.
  XFlush(D);
}

}  // namespace wodex::test
