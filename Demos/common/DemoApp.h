#pragma once
// What the demonstration programs share: their folder, FLTK's loop serving
// the main-thread queue, a stay-on-top switch and an append-only log memo.
#include <cstdio>
#include <initializer_list>
#include <string>

#include <FL/Fl_Text_Display.H>

class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Text_Buffer;
class Fl_Window;

namespace wodex::demo {

// The running program's folder, with a trailing '/'.
std::string ExeDir();

// Opens the X display for FLTK and routes work handed to the main thread
// through FLTK's loop; false when there is no display.
bool OpenFltkDisplay();
// Runs FLTK's loop, serving the main-thread queue each turn, until AWindow
// is hidden.
void RunUntilClosed(Fl_Window& AWindow);
// Asks the window manager to keep a shown window above the others.
void SetStayOnTop(Fl_Window& AWindow);
// Asks the window manager to add or remove a _NET_WM_STATE ("_NET_WM_STATE_ABOVE" ...) of a shown window.
void SetWindowState(Fl_Window& AWindow, const char* AState, bool AOn);
// A window manager that follows the desktop's conventions (_NET_WM_STATE) runs.
bool WindowManagerRuns();

// The program with a form: FLTK's display and loop around a TForm made with
// the program's folder; 2, with the hint on standard error, without a display.
template <typename TForm>
int RunForm(const char* ANoDisplayHint) {
  if (!OpenFltkDisplay()) {
    std::fprintf(stderr, "No display: %s\n", ANoDisplayHint);
    return 2;
  }
  TForm LForm(ExeDir());
  LForm.show();
  RunUntilClosed(LForm);
  return 0;
}

// A button of the forms' size that calls ACallback with AData.
Fl_Button* MakeButton(int X, int Y, int W, const char* ACaption, Fl_Callback* ACallback, void* AData);
Fl_Check_Button* MakeCheck(int X, int Y, int W, const char* ACaption, bool AChecked);
// The drop-down list of log levels, "Quiet" to "Trace", "Info" selected.
Fl_Choice* MakeLogLevelChoice(int X, int Y, int W);
void Enable(std::initializer_list<Fl_Widget*> AWidgets, bool AEnabled);

// A form's handler without arguments as an FLTK callback (the data is the form).
template <typename TForm, void (TForm::*AHandler)()>
void Handle(Fl_Widget*, void* AForm) {
  (static_cast<TForm*>(AForm)->*AHandler)();
}

// A read-only text box that lines are appended to; it keeps the last line in view.
class TMemo : public Fl_Text_Display {
 public:
  TMemo(int X, int Y, int W, int H);
  ~TMemo() override;
  void AddLine(const std::string& ALine);

 private:
  Fl_Text_Buffer* FBuffer;
};

}  // namespace wodex::demo
