/*
 * Lays out a row of run controls and keeps their enabled states in step with the run. The form
 * calls SetRunning after a start and SetIdle at the end; in between, the click handlers switch the
 * buttons and pass the command to the demo. The handlers get the object back through the callback
 * data, so it must stay at its address while the widgets can call it.
 */
#include "EncoderForm.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>

#include "DemoApp.h"
#include "EncoderDemo.h"

namespace wodex::demo {

TRunControls::TRunControls(int X, int Y, TEncoderDemo& ADemo, Fl_Callback* AStart, void* AForm) : FDemo(ADemo) {
  btnStart = MakeButton(X, Y, 80, "Start", AStart, AForm);
  // Start passes the form to its callback, whereas the other controls pass this object. Buttons 80
  // wide at steps of 85 leave gaps of 5.
  btnStop = MakeButton(X + 85, Y, 80, "Stop", btnStopClick, this);
  btnPause = MakeButton(X + 170, Y, 80, "Pause", btnPauseClick, this);
  btnResume = MakeButton(X + 255, Y, 80, "Resume", btnResumeClick, this);
  Enable({btnStart, btnStop, btnPause, btnResume}, false);
  cboLogLevel = MakeLogLevelChoice(X + 345, Y, 95);
  cboLogLevel->callback(cboLogLevelChange, this);
}

void TRunControls::SetRunning() {
  Enable({btnStart, btnResume}, false);
  Enable({btnStop, btnPause}, true);
  // Focus is taken after enabling, since a disabled widget refuses it.
  btnStop->take_focus();
}

void TRunControls::SetIdle(bool AStartEnabled) {
  Enable({btnStart}, AStartEnabled);
  Enable({btnStop, btnPause, btnResume}, false);
}

void TRunControls::btnStopClick(Fl_Widget*, void* AControls) {
  auto* C = static_cast<TRunControls*>(AControls);
  // Disabled before the call, so a second click cannot ask for another stop.
  C->btnStop->deactivate();
  C->FDemo.Stop();
}

void TRunControls::btnPauseClick(Fl_Widget*, void* AControls) {
  auto* C = static_cast<TRunControls*>(AControls);
  C->btnPause->deactivate();
  C->btnResume->activate();
  C->FDemo.Pause();
}

void TRunControls::btnResumeClick(Fl_Widget*, void* AControls) {
  auto* C = static_cast<TRunControls*>(AControls);
  C->btnPause->activate();
  C->btnResume->deactivate();
  C->FDemo.Resume();
}

void TRunControls::cboLogLevelChange(Fl_Widget*, void* AControls) {
  auto* C = static_cast<TRunControls*>(AControls);
  // The list's index serves as the level, which depends on the item order made by
  // MakeLogLevelChoice.
  C->FDemo.SetLogLevel(C->cboLogLevel->value());
}

}  // namespace wodex::demo
