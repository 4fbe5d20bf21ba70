#pragma once
// The format list form (FLTK).
#include <FL/Fl_Double_Window.H>

#include "OutputFormatLogic.h"

class Fl_Input_Choice;
class Fl_Output;
class Fl_Text_Buffer;
class Fl_Text_Display;

namespace wodex::demo {

class TfrmOutputFormat : public Fl_Double_Window {
 public:
  explicit TfrmOutputFormat(const std::string& AExeDir);
  ~TfrmOutputFormat() override;

 private:
  static void cboExtensionChange(Fl_Widget* ASender, void* AForm);
  void ShowFields(const TFormatFields& AFields);
  void FlushLog();

  TOutputFormatLogic FLogic;
  Fl_Input_Choice* cboExtension;
  Fl_Output* txtFormat;
  Fl_Output* txtFormatLong;
  Fl_Output* txtVideoCodec;
  Fl_Output* txtVideoCodecLong;
  Fl_Output* txtAudioCodec;
  Fl_Output* txtAudioCodecLong;
  Fl_Text_Buffer* FLogBuffer;
  Fl_Text_Display* mmoLog;
};

}  // namespace wodex::demo
