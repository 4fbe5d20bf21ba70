#pragma once
// The run controls of the encoder demos' forms (FLTK).
#include <FL/Fl_Widget.H>

class Fl_Button;
class Fl_Choice;

namespace wodex::demo {

class TEncoderDemo;

// "Start", "Stop", "Pause" and "Resume" buttons, disabled at first, and the
// list of log levels, in the current group. Stop, Pause and Resume, and the
// list, act on the demo; Start calls AStart with AForm.
class TRunControls {
 public:
  TRunControls(int X, int Y, TEncoderDemo& ADemo, Fl_Callback* AStart, void* AForm);
  TRunControls(const TRunControls&) = delete;
  TRunControls& operator=(const TRunControls&) = delete;

  // A run has started: Stop and Pause enabled, Stop focused, Start and Resume disabled.
  void SetRunning();
  // Every task is done: Start enabled as given, Stop, Pause and Resume disabled.
  void SetIdle(bool AStartEnabled);

  Fl_Button* btnStart;
  Fl_Button* btnStop;
  Fl_Button* btnPause;
  Fl_Button* btnResume;
  Fl_Choice* cboLogLevel;

 private:
  static void btnStopClick(Fl_Widget*, void* AControls);
  static void btnPauseClick(Fl_Widget*, void* AControls);
  static void btnResumeClick(Fl_Widget*, void* AControls);
  static void cboLogLevelChange(Fl_Widget*, void* AControls);

  TEncoderDemo& FDemo;
};

}  // namespace wodex::demo
