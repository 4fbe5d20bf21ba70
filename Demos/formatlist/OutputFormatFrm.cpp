/*
 * Shows the output format and default encoders for an extension that the user types or picks. The
 * constructor builds the widgets first, then loads the libraries through FLogic and fills the
 * list. Each change of the extension asks FLogic for a new set of fields, shows them and moves the
 * waiting messages to the memo. The lookup itself is all in FLogic; the form only displays.
 */
#include "OutputFormatFrm.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Output.H>

#include "DemoApp.h"

namespace wodex::demo {

namespace {

constexpr int kWidth = 560, kHeight = 420;

Fl_Output* MakeField(int AX, int AY, int AW, const char* ALabel) {
  auto* LLabel = new Fl_Box(AX, AY, AW, 20, ALabel);
  LLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  // Label and field take 44 pixels, so rows placed at 64, 118 and 172 leave gaps of 10.
  auto* LField = new Fl_Output(AX, AY + 20, AW, 24);
  LField->color(fl_rgb_color(192, 192, 192));  // read-only fields are silver
  return LField;
}

// Menu texts treat '/', '\' and '&' specially.
std::string MenuText(const std::string& AText) {
  std::string LResult;
  for (char C : AText) {
    // Without the backslash, "a/b" would become a submenu "a" with an item "b"; a single '&' would
    // underline the next letter, and a doubled one shows as '&'.
    if (C == '/' || C == '\\') LResult += '\\';
    if (C == '&') LResult += '&';
    LResult += C;
  }
  return LResult;
}

}  // namespace

TfrmOutputFormat::TfrmOutputFormat(const std::string& AExeDir)
    : Fl_Double_Window(kWidth, kHeight,
                       "Show Default Output Format and Codecs(Encoder) according to Output File Extension ") {
  // With a width of 560, LW is 265: the columns cover 10 to 275 and 285 to 550, leaving 10 between
  // them and at both edges.
  const int LX1 = 10, LX2 = kWidth / 2 + 5, LW = kWidth / 2 - 15;
  auto* LExtLabel = new Fl_Box(LX1, 10, LW, 20, "Extension");
  LExtLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  cboExtension = new Fl_Input_Choice(LX1, 30, LW, 24);
  // Set on both the combined widget and its input, so that typing calls the handler at each edit
  // and not only on Enter or loss of focus.
  cboExtension->when(FL_WHEN_CHANGED);
  cboExtension->input()->when(FL_WHEN_CHANGED);
  cboExtension->callback(cboExtensionChange, this);
  // Stays disabled unless the libraries load below.
  cboExtension->deactivate();
  txtFormat = MakeField(LX1, 64, LW, "Format Name");
  txtFormatLong = MakeField(LX2, 64, LW, "Format Long Name");
  txtVideoCodec = MakeField(LX1, 118, LW, "Video Codec Name");
  txtVideoCodecLong = MakeField(LX2, 118, LW, "Video Codec Long Name");
  txtAudioCodec = MakeField(LX1, 172, LW, "Audio Codec Name");
  txtAudioCodecLong = MakeField(LX2, 172, LW, "Audio Codec Long Name");
  mmoLog = new TMemo(LX1, 230, kWidth - 20, kHeight - 240);
  // Ends the window's group, so widgets made later do not become its children.
  end();
  // Fixed border, centred on the screen; Esc closes the window (FLTK's default).
  size_range(kWidth, kHeight, kWidth, kHeight);
  position((Fl::w() - kWidth) / 2, (Fl::h() - kHeight) / 2);

  // FormCreate
  if (FLogic.Init(AExeDir)) {
    for (const std::string& LExt : FLogic.Extensions()) cboExtension->menubutton()->add(MenuText(LExt).c_str());
    cboExtension->value("");
    cboExtension->activate();
  }
  // Runs for both outcomes and shows either the prompt or the load error; mmoLog must exist by
  // now.
  FlushLog();
}

void TfrmOutputFormat::cboExtensionChange(Fl_Widget*, void* AForm) {
  auto* LForm = static_cast<TfrmOutputFormat*>(AForm);
  // Emptied first, so the old values do not stay on view if ExtensionChanged raises an exception.
  LForm->ShowFields(TFormatFields{});
  LForm->ShowFields(LForm->FLogic.ExtensionChanged(LForm->cboExtension->value()));
  LForm->FlushLog();
}

void TfrmOutputFormat::ShowFields(const TFormatFields& AFields) {
  // value() copies the text, so AFields may be a temporary.
  txtFormat->value(AFields.Format.c_str());
  txtFormatLong->value(AFields.FormatLong.c_str());
  txtVideoCodec->value(AFields.VideoCodec.c_str());
  txtVideoCodecLong->value(AFields.VideoCodecLong.c_str());
  txtAudioCodec->value(AFields.AudioCodec.c_str());
  txtAudioCodecLong->value(AFields.AudioCodecLong.c_str());
}

void TfrmOutputFormat::FlushLog() {
  // TakeLog empties the log as it returns it, so no line is shown twice.
  for (const std::string& LLine : FLogic.TakeLog()) mmoLog->AddLine(LLine);
}

}  // namespace wodex::demo
