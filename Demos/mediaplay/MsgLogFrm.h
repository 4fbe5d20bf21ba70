#pragma once
// The message log window the player demos share: made on demand, shown below
// the main form, kept in step with the check box that shows it.
#include <string>

#include <FL/Fl_Double_Window.H>

class Fl_Check_Button;

namespace wodex::demo {

class TMemo;

class TfrmMsgLog : public Fl_Double_Window {
 public:
  TfrmMsgLog();
  void AddLine(const std::string& ALine);
  void Clear();
  // Placed below the main form, with its width.
  void show() override;
  // Closing unticks the check box.
  void hide() override;

 private:
  TMemo* FMemo;
};

// The main form and the check box that shows the log; the form places the log below it.
void RegisterMsgLog(Fl_Window* AMainForm, Fl_Check_Button* ACheckBox);
// Adds a line; AShow shows the log window (through its check box when there is one).
void AddLog(const std::string& AText, bool AShow = false);
void ShowMsgLog(bool AShow);
void ClearMsgLog();
// Destroys the log window (the program's end).
void FreeMsgLog();

}  // namespace wodex::demo
