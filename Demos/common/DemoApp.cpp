/*
 * Connects a program to FLTK's X11 loop and makes the widgets that the forms share.
 * OpenFltkDisplay has to succeed before a form is shown, since it opens the display and installs
 * the hooks that let other threads wake the loop. RunUntilClosed then alternates between window
 * events and queued main-thread work. The window state functions talk to the window manager
 * directly through X messages and properties, which FLTK's connection carries.
 */
#include "DemoApp.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "foundation/FFLog.h"
#include "platform/MainThread.h"

namespace wodex::demo {

std::string ExeDir() {
  char LPath[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned count; one byte
  // of the buffer stays unused.
  const ssize_t N = readlink("/proc/self/exe", LPath, sizeof(LPath) - 1);
  if (N <= 0) return "./";
  std::string LResult(LPath, static_cast<size_t>(N));
  // "/opt/demo/app" gives "/opt/demo/", as the + 1 keeps the slash.
  return LResult.substr(0, LResult.rfind('/') + 1);
}

bool OpenFltkDisplay() {
  // The display is opened here and handed over, because fl_open_display() without an argument ends
  // the program when there is none.
  Display* LDisplay = XOpenDisplay(nullptr);
  if (!LDisplay) return false;
  fl_open_display(LDisplay);
  // Work handed to the main thread wakes FLTK's loop, which runs it.
  Fl::lock();
  // Fl::awake may be called from any thread and makes a waiting Fl::wait return.
  SetWakeMainThread([] { Fl::awake(); });
  // A zero timeout handles the events that are pending and returns without waiting for more.
  SetMessagePump([] { Fl::wait(0); });
  return true;
}

void RunUntilClosed(Fl_Window& AWindow) {
  while (AWindow.shown()) {
    // The timeout bounds how long queued work waits when no event arrives, to about 0.1 seconds; a
    // negative result is an error and ends the loop.
    if (Fl::wait(0.1) < 0) break;
    CheckSynchronize();
  }
}

void SetStayOnTop(Fl_Window& AWindow) { SetWindowState(AWindow, "_NET_WM_STATE_ABOVE", true); }

void SetWindowState(Fl_Window& AWindow, const char* AState, bool AOn) {
  // A window has no X id before it is shown, so an earlier call does nothing.
  if (!AWindow.shown()) return;
  XEvent LEvent{};
  LEvent.xclient.type = ClientMessage;
  LEvent.xclient.window = fl_xid(&AWindow);
  LEvent.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
  LEvent.xclient.format = 32;
  LEvent.xclient.data.l[0] = AOn ? 1 : 0;  // add or remove
  // l[2] could name a second state; it stays 0 from the initialisation, so one state changes.
  LEvent.xclient.data.l[1] = static_cast<long>(XInternAtom(fl_display, AState, False));
  LEvent.xclient.data.l[3] = 1;  // from an application
  // The message goes to the root window with these masks because the window manager listens there
  // for such requests.
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &LEvent);
  XFlush(fl_display);
}

namespace {

// The window named by AWindow's AProperty (a window id), or 0.
Window WindowProperty(Window AWindow, Atom AProperty) {
  Atom LType = 0;
  int LFormat = 0;
  unsigned long LCount = 0, LAfter = 0;
  unsigned char* LData = nullptr;
  if (XGetWindowProperty(fl_display, AWindow, AProperty, 0, 1, False, XA_WINDOW, &LType, &LFormat, &LCount, &LAfter,
                         &LData) != Success)
    return 0;
  // Xlib returns items of format 32 as longs, the size of a Window, so the single item can be read
  // in place.
  const Window LResult = LData && LType == XA_WINDOW && LFormat == 32 && LCount == 1 ? *reinterpret_cast<Window*>(LData) : 0;
  if (LData) XFree(LData);
  return LResult;
}

}  // namespace

bool WindowManagerRuns() {
  fl_open_display();
  const Atom LCheck = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window LChild = WindowProperty(RootWindow(fl_display, fl_screen), LCheck);
  // The root's property can outlive the window manager that set it, so the window it names must
  // also name itself.
  return LChild && WindowProperty(LChild, LCheck) == LChild;
}

// The button joins the current FLTK group, which then owns it. FLTK keeps the caption's pointer
// without copying, so the text must outlive the button.
Fl_Button* MakeButton(int X, int Y, int W, const char* ACaption, Fl_Callback* ACallback, void* AData) {
  auto* LButton = new Fl_Button(X, Y, W, 25, ACaption);
  LButton->callback(ACallback, AData);
  return LButton;
}

Fl_Check_Button* MakeCheck(int X, int Y, int W, const char* ACaption, bool AChecked) {
  auto* LCheck = new Fl_Check_Button(X, Y, W, 25, ACaption);
  LCheck->value(AChecked ? 1 : 0);
  return LCheck;
}

Fl_Choice* MakeLogLevelChoice(int X, int Y, int W) {
  auto* LChoice = new Fl_Choice(X, Y, W, 25);
  // Items are added in level order, so an item's index equals its level only while llQuiet is 0;
  // the selection below relies on this.
  for (int I = llQuiet; I <= llTrace; I++) LChoice->add(LogLevelName(static_cast<TLogLevel>(I)));
  LChoice->value(llInfo);
  return LChoice;
}

void Enable(std::initializer_list<Fl_Widget*> AWidgets, bool AEnabled) {
  for (Fl_Widget* W : AWidgets) {
    if (AEnabled)
      W->activate();
    else
      W->deactivate();
  }
}

TMemo::TMemo(int X, int Y, int W, int H) : Fl_Text_Display(X, Y, W, H), FBuffer(new Fl_Text_Buffer()) {
  buffer(FBuffer);
}

TMemo::~TMemo() {
  // The base destructor runs after this body and would still reach the buffer, so it is detached
  // before it is deleted.
  buffer(nullptr);
  delete FBuffer;
}

void TMemo::AddLine(const std::string& ALine) {
  // Texts with Windows line ends (the file information) show no carriage returns.
  std::string LLine = ALine;
  LLine.erase(std::remove(LLine.begin(), LLine.end(), '\r'), LLine.end());
  FBuffer->append(LLine.c_str());
  FBuffer->append("\n");
  // The insert position moves to the end first, because the next call scrolls to wherever it
  // stands.
  insert_position(FBuffer->length());
  show_insert_position();
}

}  // namespace wodex::demo
