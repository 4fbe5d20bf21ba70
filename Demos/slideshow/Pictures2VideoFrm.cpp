/*
 * Builds the window that turns pictures into an AVI and forwards its clicks to the logic object.
 * Picking pictures enables Output, naming a file there activates Start, and Start copies the
 * controls into the logic's settings and locks the input controls until the logic reports idle.
 * The logic answers through four handlers set at the end of the constructor and cleared in the
 * destructor.
 */
#include "Pictures2VideoFrm.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/fl_ask.H>

#include "DemoApp.h"
#include "EncoderForm.h"

namespace wodex::demo {

namespace {

constexpr int kWidth = 740, kHeight = 560;
using F = TfrmPictures2Video;

// AItems must not be empty, as its first entry becomes the initial value. The field also takes
// typed text, so the value read later need not be one of the entries.
Fl_Input_Choice* MakeCombo(int X, int Y, const char* ALabel, std::initializer_list<const char*> AItems) {
  auto* LCombo = new Fl_Input_Choice(X, Y, 120, 25, ALabel);
  for (const char* LItem : AItems) LCombo->add(LItem);
  LCombo->value(*AItems.begin());
  return LCombo;
}

// Picked files; empty when the dialog was cancelled.
std::vector<std::string> PickFiles(const char* ATitle, const char* AFilter, bool AMulti) {
  Fl_Native_File_Chooser LDialog(AMulti ? Fl_Native_File_Chooser::BROWSE_MULTI_FILE
                                        : Fl_Native_File_Chooser::BROWSE_FILE);
  LDialog.title(ATitle);
  LDialog.filter(AFilter);
  std::vector<std::string> LFiles;
  // show() gives 0 for a choice, 1 for a cancel and -1 for an error; the last two both come back
  // as an empty list.
  if (LDialog.show() != 0) return LFiles;
  for (int I = 0; I < LDialog.count(); I++) LFiles.emplace_back(LDialog.filename(I));
  return LFiles;
}

}  // namespace

TfrmPictures2Video::TfrmPictures2Video(const std::string& AExeDir)
    : Fl_Double_Window(kWidth, kHeight), FLogic(AExeDir), FTitle(FLogic.Title()) {
  // FLTK keeps the label's pointer without copying the text, so the title has to live in a member.
  label(FTitle.c_str());
  btnOpen = MakeButton(10, 10, 80, "Output", Handle<F, &F::btnOpenClick>, this);
  FRun = std::make_unique<TRunControls>(95, 10, FLogic, Handle<F, &F::btnStartClick>, this);
  // Output stays off until UpdateOpenButton finds pictures in the logic's list.
  btnOpen->deactivate();
  chkPreview = MakeCheck(545, 10, 180, "Preview while encoding", true);
  // Start does not lock this box, so a click during a run must reach the logic directly instead of
  // waiting for ReadSettings.
  chkPreview->callback([](Fl_Widget*, void* AForm) {
    auto* LForm = static_cast<TfrmPictures2Video*>(AForm);
    LForm->FLogic.SetPreview(LForm->chkPreview->value() != 0);
  }, this);

  btnPictures = MakeButton(10, 45, 80, "Pictures", Handle<F, &F::btnPicturesClick>, this);
  btnClear = MakeButton(95, 45, 80, "Clear", Handle<F, &F::btnClearClick>, this);
  chkPictures = MakeCheck(180, 45, 200, "Break when no pictures", true);
  lstPictures = new Fl_Hold_Browser(10, 75, 370, 160);

  chkFrameDelay = MakeCheck(390, 45, 250, "Every frame delay for (seconds)", true);
  chkFrameDelay->callback(Handle<F, &F::chkFrameDelayClick>, this);
  edtFrameDelay = new Fl_Input(390, 75, 80, 25);
  edtFrameDelay->value("2.0");
  chkFrameInterpolate = MakeCheck(480, 75, 200, "Frame interpolation", true);
  cboFrameRate = MakeCombo(480, 105, "Frame rate", {"30/1", "25/1", "15/1"});
  cboFrameSize = MakeCombo(480, 135, "Frame size", {"320x240", "640x480", "1280x960"});
  btnAudio = MakeButton(390, 170, 80, "Audio", Handle<F, &F::btnAudioClick>, this);
  txtAudio = new Fl_Box(475, 170, 235, 25, "-");
  txtAudio->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  txtOutput = new Fl_Box(390, 205, 320, 25, "-");
  txtOutput->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);

  mmoLog = new TMemo(10, 245, kWidth - 20, 270);
  lblStatus = new Fl_Box(10, 525, kWidth - 20, 25, "Status");
  lblStatus->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  // Ends the group, so that widgets made later are not added to this window.
  end();
  resizable(mmoLog);

  FLogic.OnLog = [this](const std::string& ALine) { mmoLog->AddLine(ALine); };
  // The text is only lent for the call, so the label takes a copy.
  FLogic.OnStatus = [this](const std::string& AText) { lblStatus->copy_label(AText.c_str()); };
  FLogic.OnIdle = [this] { SetIdle(); };
  FLogic.OnWarning = [](const std::string& ATitle, const std::string& AMessage) {
    fl_message_title(ATitle.c_str());
    // The message goes through "%s" so that a percent sign in a file name is not read as a format.
    fl_alert("%s", AMessage.c_str());
  };
}

// The handlers go first because FLogic is destroyed after FRun and closes itself then: an idle
// event at that point would reach SetIdle with FRun gone.
TfrmPictures2Video::~TfrmPictures2Video() {
  FLogic.OnLog = nullptr;
  FLogic.OnStatus = nullptr;
  FLogic.OnIdle = nullptr;
  FLogic.OnWarning = nullptr;
}

void TfrmPictures2Video::UpdateOpenButton() {
  Enable({btnOpen}, !FLogic.Pictures.empty());
}

// New picks are appended, duplicates included. The logic's list and the browser must grow in the
// same order, as the browser shows what will be encoded.
void TfrmPictures2Video::btnPicturesClick() {
  for (const std::string& LFile :
       PickFiles("Pictures", "Picture Files\t*.{bmp,BMP,jpeg,JPEG,jpg,JPG}", true)) {
    FLogic.Pictures.push_back(LFile);
    lstPictures->add(LFile.c_str());
  }
  UpdateOpenButton();
}

void TfrmPictures2Video::btnAudioClick() {
  const std::vector<std::string> LFiles = PickFiles(
      "Audio", "Audio Files\t*.{aac,ac3,ape,dts,flac,m4a,mka,mp2,mp3,mpa,mpc,ofr,ogg,ra,tta,wav,wma,"
               "AAC,AC3,APE,DTS,FLAC,M4A,MKA,MP2,MP3,MPA,MPC,OFR,OGG,RA,TTA,WAV,WMA}", false);
  // A cancelled dialog leaves the earlier audio file in place.
  if (!LFiles.empty()) {
    FLogic.AudioFile = LFiles.front();
    txtAudio->copy_label(FLogic.AudioFile.c_str());
  }
  UpdateOpenButton();
}

// Empties the logic's lists and their display together; FOutputName stays, so the next Output
// dialog offers it again.
void TfrmPictures2Video::btnClearClick() {
  FLogic.Clear();
  lstPictures->clear();
  txtAudio->copy_label("-");
  btnOpen->deactivate();
}

void TfrmPictures2Video::btnOpenClick() {
  // The libraries are loaded here because FLogic.Start() does not do it, and it needs the frame
  // input format registered.
  if (!FLogic.LoadLibraries()) return;
  if (FOutputName.empty()) FOutputName = TPictures2VideoLogic::CDefaultOutput;
  Fl_Native_File_Chooser LDialog(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  LDialog.title("Output");
  LDialog.filter("AVI format\t*.avi");
  LDialog.options(Fl_Native_File_Chooser::SAVEAS_CONFIRM | Fl_Native_File_Chooser::NEW_FOLDER);
  LDialog.preset_file(FOutputName.c_str());
  if (LDialog.show() != 0) return;
  FOutputName = LDialog.filename();
  // The default extension.
  const size_t LSlash = FOutputName.rfind('/');
  // The search starts at the last slash, so a dot in a directory name does not count: "/a.b/clip"
  // becomes "/a.b/clip.avi", while "clip.mp4" stays as it is.
  if (FOutputName.find('.', LSlash == std::string::npos ? 0 : LSlash) == std::string::npos) FOutputName += ".avi";
  txtOutput->copy_label(FOutputName.c_str());
  FRun->btnStart->activate();
  FRun->btnStart->take_focus();
}

// The delay, rate and size are handed over as plain text; a malformed delay comes to light in
// FLogic.Start(), and only when the fixed delay is on.
void TfrmPictures2Video::ReadSettings() {
  TPictures2VideoSettings& S = FLogic.Settings;
  S.Preview = chkPreview->value() != 0;
  S.BreakWhenNoPictures = chkPictures->value() != 0;
  S.FrameDelay = chkFrameDelay->value() != 0;
  S.FrameDelaySeconds = edtFrameDelay->value();
  S.FrameInterpolate = chkFrameInterpolate->value() != 0;
  S.FrameRate = cboFrameRate->value();
  S.FrameSize = cboFrameSize->value();
  FLogic.OutputFile = FOutputName;
}

// A malformed setting arrives as an exception and is shown in a box; a false result has already
// been logged. Either way the controls stay as they were, ready for another try.
void TfrmPictures2Video::btnStartClick() {
  ReadSettings();
  bool LStarted = false;
  try {
    LStarted = FLogic.Start();
  } catch (const std::exception& E) {
    fl_message_title(FTitle.c_str());
    fl_alert("%s", E.what());
    return;
  }
  if (!LStarted) return;
  FRun->SetRunning();
  // The controls left enabled cannot disturb the run, since their values were copied above; the
  // preview box acts through its own callback.
  Enable({btnOpen, btnPictures, btnClear, btnAudio, chkFrameDelay, edtFrameDelay, chkFrameInterpolate}, false);
}

// The delay text and interpolation have a meaning only with a fixed display time, so both follow
// the check box.
void TfrmPictures2Video::chkFrameDelayClick() {
  Enable({edtFrameDelay, chkFrameInterpolate}, chkFrameDelay->value() != 0);
}

void TfrmPictures2Video::SetIdle() {
  // The delay field and interpolation box are left out here: chkFrameDelayClick below restores
  // them according to the check box.
  Enable({btnOpen, btnPictures, btnClear, btnAudio, chkFrameDelay}, true);
  FRun->SetIdle(false);
  chkFrameDelayClick();
}

}  // namespace wodex::demo
