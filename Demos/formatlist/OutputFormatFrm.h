/*
 * Declares a fixed-size window that passes an extension to its logic object and shows the names
 * and messages that come back.
 */
#pragma once
// The format list form (FLTK).
#include <FL/Fl_Double_Window.H>

#include "OutputFormatLogic.h"

class Fl_Input_Choice;
class Fl_Output;

namespace wodex::demo {

class TMemo;

class TfrmOutputFormat : public Fl_Double_Window {
 public:
  explicit TfrmOutputFormat(const std::string& AExeDir);

 private:
  static void cboExtensionChange(Fl_Widget* ASender, void* AForm);
  void ShowFields(const TFormatFields& AFields);
  void FlushLog();

  TOutputFormatLogic FLogic;
  // The window, as their FLTK group, owns and deletes the widgets behind these pointers.
  Fl_Input_Choice* cboExtension;
  Fl_Output* txtFormat;
  Fl_Output* txtFormatLong;
  Fl_Output* txtVideoCodec;
  Fl_Output* txtVideoCodecLong;
  Fl_Output* txtAudioCodec;
  Fl_Output* txtAudioCodecLong;
  TMemo* mmoLog;
};

}  // namespace wodex::demo
