#pragma once
// The frame input and output form and its preview window (FLTK).
#include <FL/Fl_Double_Window.H>

#include <memory>
#include <vector>

#include "FrameInputOutputLogic.h"

class Fl_Box;
class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_RGB_Image;
class Fl_Round_Button;

namespace wodex::demo {

class TMemo;
class TRunControls;

// Shows a picture stretched over the whole widget, or a plain colour.
class TPictureBox : public Fl_Widget {
 public:
  TPictureBox(int X, int Y, int W, int H);
  ~TPictureBox() override;
  void SetPicture(const TBitmap& ABitmap);
  void Clear();

 protected:
  void draw() override;

 private:
  std::vector<unsigned char> FPixels;  // RGB, top row first
  std::unique_ptr<Fl_RGB_Image> FImage;
  std::unique_ptr<Fl_RGB_Image> FScaled;
};

// A window without owner, kept above the others, holding one picture box.
class TPreviewWindow : public Fl_Double_Window {
 public:
  TPreviewWindow();
  void ShowPicture(const TBitmap& ABitmap, int32_t AFrameNumber, bool AShow);
  // Shown, blank, without a caption.
  void Restart();

 private:
  void ShowOnTop();
  TPictureBox* FImage;
};

class TfrmFrameInputOutput : public Fl_Double_Window {
 public:
  explicit TfrmFrameInputOutput(const std::string& AExeDir);
  ~TfrmFrameInputOutput() override;

 private:
  void btnOpenClick();
  void btnStartClick();
  void chkPreviewClick();

  TFrameInputOutputLogic FLogic;
  std::string FTitle;
  std::unique_ptr<TPreviewWindow> FPreview;
  Fl_Button* btnOpen;
  std::unique_ptr<TRunControls> FRun;
  Fl_Check_Button* chkPreview;
  Fl_Choice* cboInput;
  Fl_Round_Button* rdoRGB;
  Fl_Round_Button* rdoJPG;
  Fl_Round_Button* rdoYUV;
  Fl_Round_Button* rdoH264;
  TMemo* mmoLog;
  Fl_Box* lblStatus;
};

}  // namespace wodex::demo
