/*
 * Keeps one shared log window, created when a function first needs it, together with pointers to
 * the main form and the check box that mirrors its visibility. Lines arrive through AddLog, which
 * can also bring the window up.
 */
#include "MsgLogFrm.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>

#include <algorithm>

#include "DemoApp.h"

namespace wodex::demo {

namespace {

TfrmMsgLog* GLogForm = nullptr;
Fl_Window* GMainForm = nullptr;
Fl_Check_Button* GCheckBox = nullptr;

TfrmMsgLog& LogForm() {
  if (!GLogForm) GLogForm = new TfrmMsgLog();
  return *GLogForm;
}

}  // namespace

TfrmMsgLog::TfrmMsgLog() : Fl_Double_Window(539, 303, "Message Log") {
  FMemo = new TMemo(0, 0, w(), h());
  resizable(FMemo);
  end();
}

void TfrmMsgLog::AddLine(const std::string& ALine) { FMemo->AddLine(ALine); }

void TfrmMsgLog::Clear() { FMemo->buffer()->text(""); }

void TfrmMsgLog::show() {
  if (!shown() && GMainForm && GMainForm->shown() && !GMainForm->fullscreen_active()) {
    // Below the main form with its width, kept on its screen.
    int SX, SY, SW, SH;
    Fl::screen_work_area(SX, SY, SW, SH, GMainForm->x(), GMainForm->y());
    // With a work area from 0 to 1080, a form ending at 1000 and a log 303 high, the top becomes
    // 777. The inner max keeps the upper bound from falling below SY, which std::clamp requires.
    const int LTop = std::clamp(GMainForm->y() + GMainForm->h(), SY, std::max(SY, SY + SH - h()));
    resize(std::max(SX, GMainForm->x()), LTop, std::min(GMainForm->w(), SW), h());
  }
  Fl_Double_Window::show();
}

void TfrmMsgLog::hide() {
  // value() does not run the callback, so this cannot loop back into ShowMsgLog.
  if (GCheckBox) GCheckBox->value(0);
  Fl_Double_Window::hide();
}

void RegisterMsgLog(Fl_Window* AMainForm, Fl_Check_Button* ACheckBox) {
  GMainForm = AMainForm;
  GCheckBox = ACheckBox;
}

void AddLog(const std::string& AText, bool AShow) {
  LogForm().AddLine(AText);
  if (!AShow) return;
  if (!GCheckBox || GCheckBox->value()) {
    if (!LogForm().shown()) LogForm().show();
  } else {
    // Ticks the box and runs its callback, leaving it to that handler to show the window.
    GCheckBox->value(1);
    GCheckBox->do_callback();
  }
}

void ShowMsgLog(bool AShow) {
  if (AShow)
    LogForm().show();
  else
    LogForm().hide();
}

void ClearMsgLog() {
  if (GLogForm) GLogForm->Clear();
}

void FreeMsgLog() {
  // The pointers are cleared as well, so nothing here refers to a destroyed form afterwards.
  delete GLogForm;
  GLogForm = nullptr;
  GMainForm = nullptr;
  GCheckBox = nullptr;
}

}  // namespace wodex::demo
