/*
 * Declares a window that owns both its controls and the logic doing the work, so one window
 * handles one conversion at a time.
 */
#pragma once
// The pictures-to-video form (FLTK).
#include <FL/Fl_Double_Window.H>

#include <memory>

#include "Pictures2VideoLogic.h"

class Fl_Box;
class Fl_Button;
class Fl_Check_Button;
class Fl_Hold_Browser;
class Fl_Input;
class Fl_Input_Choice;

namespace wodex::demo {

class TMemo;
// Incomplete here, so the form's destructor must be defined where the full type is known, or FRun
// could not be deleted.
class TRunControls;

class TfrmPictures2Video : public Fl_Double_Window {
 public:
  explicit TfrmPictures2Video(const std::string& AExeDir);
  ~TfrmPictures2Video() override;

 private:
  void btnOpenClick();
  void btnStartClick();
  void btnPicturesClick();
  void btnAudioClick();
  void btnClearClick();
  void chkFrameDelayClick();
  // Copies the controls' choices into the logic's settings.
  void ReadSettings();
  void SetIdle();
  void UpdateOpenButton();

  // Declared before FRun, which is built with a reference to it, and therefore destroyed after it.
  TPictures2VideoLogic FLogic;
  std::string FTitle;
  // The window, as an FLTK group, deletes its child widgets; these pointers do not own them.
  Fl_Button* btnOpen;
  std::unique_ptr<TRunControls> FRun;
  Fl_Check_Button* chkPreview;
  Fl_Button* btnPictures;
  Fl_Button* btnClear;
  Fl_Hold_Browser* lstPictures;
  Fl_Check_Button* chkPictures;
  Fl_Check_Button* chkFrameDelay;
  Fl_Input* edtFrameDelay;
  Fl_Check_Button* chkFrameInterpolate;
  Fl_Input_Choice* cboFrameRate;
  Fl_Input_Choice* cboFrameSize;
  Fl_Button* btnAudio;
  Fl_Box* txtAudio;
  Fl_Box* txtOutput;
  TMemo* mmoLog;
  Fl_Box* lblStatus;
  // Empty until the Output dialog is first opened, which fills in the default name.
  std::string FOutputName;
};

}  // namespace wodex::demo
