/*
 * Lays out the player window and translates between its controls and TPlayerLogic. User actions
 * end in calls on FLogic, while FLogic reports opened media, position, state and sound levels
 * through callbacks set in FormCreate. Most playback options are copied into FLogic in OpenMedia,
 * just before Open. The video is drawn into the X window of Panel1, so the form passes on its
 * size, exposure and closing, and hands over the window id again when it changes. Full screen
 * hides the other controls and stretches that panel.
 */
#include "PlayerFrm.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Slider.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <cmath>

#include "DemoApp.h"
#include "MsgLogFrm.h"
#include "foundation/FFUtils.h"

namespace wodex::demo {

namespace {

// FLTK's filter format: a name, a tab and a pattern, with a newline between entries.
constexpr const char* COpenFilter =
    "Video/Audio/Picture Files\t*.{3gp,asf,avi,avm,avs,dat,flv,mkv,mov,mp4,mpeg,mpg,nsv,ogm,rm,rmvb,tp,ts,vob,wmv,"
    "aac,ac3,ape,dts,flac,m4a,mka,mp2,mp3,mpa,mpc,ofr,ogg,ra,tta,wav,wma,bmp,gif,jpeg,jpg,png}\n"
    "Video Files\t*.{3gp,asf,avi,avm,avs,dat,flv,mkv,mov,mp4,mpeg,mpg,nsv,ogm,rm,rmvb,tp,ts,vob,wmv}\n"
    "Audio Files\t*.{aac,ac3,ape,dts,flac,m4a,mka,mp2,mp3,mpa,mpc,ofr,ogg,ra,tta,wav,wma}\n"
    "Picture Files\t*.{bmp,gif,jpeg,jpg,png}\nAll Files\t*";

Fl_Choice* MakeChoice(int X, int Y, int W, const char* ALabel, std::initializer_list<const char*> AItems) {
  auto* LChoice = new Fl_Choice(X, Y, W, 25, ALabel);
  LChoice->align(FL_ALIGN_TOP_LEFT);
  for (const char* I : AItems) LChoice->add(I);
  // An empty list stays without a selection, so text() returns null until items are added and one
  // is chosen.
  if (AItems.size() > 0) LChoice->value(0);
  return LChoice;
}

Fl_Slider* MakeBar(int X, int Y, int W, int H, double AMin, double AMax, double AValue, bool AVertical = false) {
  auto* LBar = new Fl_Slider(X, Y, W, H);
  LBar->type(AVertical ? FL_VERT_NICE_SLIDER : FL_HOR_NICE_SLIDER);
  LBar->bounds(AMin, AMax);
  LBar->step(1);
  LBar->value(AValue);
  return LBar;
}

// A level meter: a vertical fill bar from the bottom (0 .. 100) that the user cannot move.
Fl_Slider* MakeMeter(int X, int Y, int W, int H) {
  // The bounds are reversed because a vertical FLTK slider has its minimum at the top; this way 0
  // lies at the bottom and the fill grows upwards.
  auto* LMeter = MakeBar(X, Y, W, H, 100, 0, 0, true);
  LMeter->type(FL_VERT_FILL_SLIDER);
  LMeter->selection_color(FL_GREEN);
  LMeter->set_output();
  return LMeter;
}

template <void (TfrmPlayer::*AHandler)()>
void Call(Fl_Widget*, void* AForm) {
  (static_cast<TfrmPlayer*>(AForm)->*AHandler)();
}

// window() gives the nearest enclosing window, so the cast holds for direct controls of the form
// but not for widgets placed inside Panel1.
TfrmPlayer* FormOf(Fl_Widget* AWidget) { return static_cast<TfrmPlayer*>(AWidget->window()); }

// A "Reset" button; the data is the form's field holding its bar.
void ResetBarClicked(Fl_Widget* AButton, void* ABar) { FormOf(AButton)->ResetClick(*static_cast<Fl_Slider**>(ABar)); }

}  // namespace

// ---- video area ----

TVideoPanel::TVideoPanel(TfrmPlayer& AForm, int X, int Y, int W, int H) : Fl_Window(X, Y, W, H), FForm(AForm) {
  color(FL_BLACK);
  end();
}

int TVideoPanel::handle(int AEvent) {
  switch (AEvent) {
    case FL_PUSH:
      // The form lets the space key pause only while this panel has the focus, so a click has to
      // take it.
      take_focus();
      // event_clicks() is above 0 from the second press of a double click on. The first press has
      // already started a selection through PanelMouse.
      if (Fl::event_clicks() > 0 && Fl::event_button() == FL_LEFT_MOUSE) {
        FForm.Panel1DblClick();
        return 1;
      }
      [[fallthrough]];
    case FL_DRAG:
    case FL_RELEASE:
      FForm.PanelMouse(AEvent, Fl::event_x(), Fl::event_y());
      return 1;
    // Accepting the focus events is what makes take_focus() work on a plain window.
    case FL_FOCUS:
    case FL_UNFOCUS:
      return 1;
    default:
      return Fl_Window::handle(AEvent);
  }
}

void TVideoPanel::resize(int X, int Y, int W, int H) {
  // The window takes its new size first, so the player is told about a change that has already
  // been made.
  Fl_Window::resize(X, Y, W, H);
  FForm.Logic().Player.NotifyHostResized(W, H);
}

void TVideoPanel::draw() {
  // The black background is painted first, and the player is notified after it.
  Fl_Window::draw();
  FForm.Logic().Player.NotifyHostExposed();
}

// ---- the form ----

TfrmPlayer::TfrmPlayer(const std::string& AExeDir) : TfrmPlayer(std::make_unique<TPlayerLogic>(AExeDir), false) {}

TfrmPlayer::TfrmPlayer(std::unique_ptr<TPlayerLogic> ALogic, bool AMemory)
    : Fl_Double_Window(795, 569), FLogic(std::move(ALogic)), FMemory(AMemory) {
  // The controls are made while the form is the current group, which adds them as its children.
  // FormCreate runs last because it fills and registers them.
  CreateControls();
  end();
  resizable(Panel1);
  // FLTK places the controls of a resized form from the layout it saw first:
  // it is taken now, before full screen changes any place.
  sizes();
  FormCreate();
}

TfrmPlayer::~TfrmPlayer() {
  // The player is told while Panel1 still exists, since the child widgets are destroyed later by
  // the base class. FreeMsgLog then drops the log's pointers to this form and its check box.
  FLogic->Player.NotifyHostClosing();
  FreeMsgLog();
}

void TfrmPlayer::CreateControls() {
  Panel1 = new TVideoPanel(*this, 8, 8, 779, 362);
  TrackBar1 = MakeBar(8, 374, 779, 20, 0, 779, 0);
  // Reports when the mouse is released, so dragging leads to one seek and not to a stream of them.
  TrackBar1->when(FL_WHEN_RELEASE);
  TrackBar1->callback(Call<&TfrmPlayer::TrackBar1Change>, this);
  int X = 8;
  const int Y = 398;
  btnOpen = MakeButton(X, Y, 60, "&Open", [](Fl_Widget* W, void*) { FormOf(W)->btnOpenClick(false); }, this);
  // X moves on by the width of the button before plus a gap of 2, here 60 + 2.
  btnURL = MakeButton(X += 62, Y, 50, "&URL", [](Fl_Widget* W, void*) { FormOf(W)->btnOpenClick(true); }, this);
  btnPause = MakeButton(X += 52, Y, 60, "&Pause", Call<&TfrmPlayer::btnPauseClick>, this);
  btnStep = MakeButton(X += 62, Y, 50, "S&tep", Call<&TfrmPlayer::btnStepClick>, this);
  btnStop = MakeButton(X += 52, Y, 50, "Stop", Call<&TfrmPlayer::btnStopClick>, this);
  btnStop->shortcut(FL_ALT + 'x');
  btnCapture = MakeButton(X += 52, Y, 70, "&Capture", Call<&TfrmPlayer::btnCaptureClick>, this);
  lblDuration = new Fl_Box(X += 76, Y, 100, 25, "N/A");
  lblCurrentPTS = new Fl_Box(X += 100, Y, 100, 25, "N/A");
  CreateBottomControls(426);
  CreateRightControls(Y);
}

void TfrmPlayer::CreateBottomControls(int ATop) {
  const auto LOption = [this](int X, int Y, int W, const char* ACaption, bool AChecked) {
    Fl_Check_Button* LCheck = MakeCheck(X, Y, W, ACaption, AChecked);
    // One handler serves all these boxes. OptionClick acts on those that change a running player;
    // the others have no branch there and are read in OpenMedia.
    LCheck->callback([](Fl_Widget* W, void*) { FormOf(W)->OptionClick(static_cast<Fl_Check_Button*>(W)); });
    return LCheck;
  };
  int Y = ATop;
  chkDisableVideo = LOption(8, Y, 110, "Disable &Video", false);
  chkDisableAudio = LOption(130, Y, 120, "Disable &Audio", false);
  // This box has two meanings: with FMemory set it turns the display off, otherwise it asks for an
  // external subtitle. OpenMedia makes the same distinction.
  chkExternalSubtitle = LOption(252, Y, 130, FMemory ? "Disable Di&splay" : "External &Sutitle", false);
  chkOpenPaused = LOption(384, Y, 120, "Open Pause&d", false);
  chkWaterMark = LOption(506, Y, 150, "&Water Mark / Logo", false);
  Y += 42;
  cboAudioDevice = MakeChoice(8, Y, 150, "Audio Device", {});
  cboScreens = MakeChoice(162, Y, 100, "Render Video On", {});
  cboScreens->callback(Call<&TfrmPlayer::cboScreensChange>, this);
  cboVideo = MakeChoice(266, Y, 100, "Video Stream", {});
  cboAudio = MakeChoice(370, Y, 100, "Audio Stream", {});
  cboSubtitle = MakeChoice(474, Y, 100, "Subtitle Stream", {});
  cboVideo->callback([](Fl_Widget* W, void*) { FormOf(W)->StreamChange(AVMEDIA_TYPE_VIDEO); });
  cboAudio->callback([](Fl_Widget* W, void*) { FormOf(W)->StreamChange(AVMEDIA_TYPE_AUDIO); });
  cboSubtitle->callback([](Fl_Widget* W, void*) { FormOf(W)->StreamChange(AVMEDIA_TYPE_SUBTITLE); });
  // They stay disabled until FillStreamChoice has streams to offer.
  Enable({cboVideo, cboAudio, cboSubtitle}, false);
  cboAspectRatio = MakeChoice(578, Y, 110, "Aspect Ratio",
                              {"keeping original (0)", "scaling to fit (-1)", "4:3", "16:9", "1.85:1", "2.35:1"});
  cboAspectRatio->callback(Call<&TfrmPlayer::cboAspectRatioChange>, this);
  Y += 27;
  chkVerticalFlip = LOption(8, Y, 110, "Vertical F&lip", false);
  chkFrameHook = LOption(130, Y, 150, "F&rame Hook (Demo)", false);
  chkVideoHook = LOption(282, Y, 150, "Video &Hook (Demo)", false);
  cboShowMode = MakeChoice(474, Y, 100, nullptr, {"Default", "Video", "Waves", "RDFT", "None"});
  cboShowMode->callback(Call<&TfrmPlayer::cboShowModeChange>, this);
  chkFullScreen = MakeCheck(578, Y, 110, "&Full Screen", false);
  chkFullScreen->callback(Call<&TfrmPlayer::chkFullScreenClick>, this);
  Y += 27;
  lblSpeed = new Fl_Box(8, Y, 150, 20, "Playback Speed 100%");
  trbSpeed = MakeBar(8, Y + 20, 110, 20, -100, 100, 0);
  trbSpeed->when(FL_WHEN_RELEASE);
  trbSpeed->callback(Call<&TfrmPlayer::trbSpeedChange>, this);
  MakeButton(120, Y + 18, 45, "Reset", ResetBarClicked, &trbSpeed);
  new Fl_Box(170, Y, 260, 20, "Brightness / Saturationv / Hue");
  int X = 170;
  // Goes over the addresses of the fields, because the Reset buttons keep such an address as their
  // data. Saturation starts at 10 and the other two at 0; ResetClick repeats these values and has
  // to be kept in step.
  for (Fl_Slider** LBar : {&trbBrightness, &trbSaturation, &trbHue}) {
    *LBar = MakeBar(X, Y + 20, 90, 20, -100, 100, LBar == &trbSaturation ? 10 : 0);
    (*LBar)->callback([](Fl_Widget* W, void*) { FormOf(W)->EqualizerChange(static_cast<Fl_Slider*>(W)); });
    MakeButton(X + 92, Y + 18, 45, "Reset", ResetBarClicked, LBar);
    X += 140;
  }
  chkStayOnTop = MakeCheck(578, Y, 110, "Stay O&n Top", false);
  chkStayOnTop->callback(Call<&TfrmPlayer::chkStayOnTopClick>, this);
  chkMsgLog = MakeCheck(578, Y + 20, 120, "&Message Log ...", false);
  chkMsgLog->callback(Call<&TfrmPlayer::chkMsgLogClick>, this);
}

void TfrmPlayer::CreateRightControls(int ATop) {
  chkAudioHook = MakeCheck(700, ATop, 60, "Lev&el", true);
  chkAudioHook->callback([](Fl_Widget* W, void*) { FormOf(W)->OptionClick(static_cast<Fl_Check_Button*>(W)); });
  prbLeft = MakeMeter(708, ATop + 27, 12, 110);
  prbRight = MakeMeter(724, ATop + 27, 12, 110);
  chkMute = MakeCheck(700, ATop + 140, 60, "Mute", false);
  chkMute->shortcut(FL_ALT + 'k');
  chkMute->callback([](Fl_Widget* W, void*) { FormOf(W)->OptionClick(static_cast<Fl_Check_Button*>(W)); });
  // The minimum, 0, is at the top of this vertical slider. The handler passes the maximum along
  // with the position.
  trbAudioVolume = MakeBar(760, ATop, 20, 137, 0, 128, 0, true);
  trbAudioVolume->callback(Call<&TfrmPlayer::trbAudioVolumeChange>, this);
}

void TfrmPlayer::FormCreate() {
  label(FMemory ? "Memory Player Demo" : "Player Demo");
  RegisterMsgLog(this, chkMsgLog);
  TPlayerLogic& L = *FLogic;
  L.OnLog = [](const std::string& ALine, bool AShow) { AddLog(ALine, AShow); };
  L.OnOpened = [this] { ZIZuraerOpened(); };
  L.OnPosition = [this](int64_t APTS) { ZIZuraerPosition(APTS); };
  L.OnState = [this](TPlayState AState) { ZIZuraerState(AState); };
  // Stores the levels and asks the FLTK thread to show them, as widgets must not be changed from
  // another thread. The flag allows one pending request at a time, so fast updates do not fill the
  // awake queue.
  L.OnLevels = [this](int ALeft, int ARight) {
    FLeft = ALeft;
    FRight = ARight;
    if (!FLevelsPending.exchange(true)) Fl::awake(LevelsArrived, this);
  };
  AddLog("Demo of ZIZuraer " + L.Player.Version());
  cboScreens->add("Desktop");
  cboScreens->add("Popup");
  cboScreens->add("Panel1");
  // Index 2 is "Panel1", which cboScreensChange turns into rtControl.
  cboScreens->value(2);
  if (FMemory) {
    btnURL->label("N/A");
    btnURL->deactivate();
  }
}

void TfrmPlayer::LevelsArrived(void* AForm) {
  auto* LForm = static_cast<TfrmPlayer*>(AForm);
  // Cleared before the levels are read: a level stored after this point queues a new request, so
  // the latest one is not lost.
  LForm->FLevelsPending = false;
  LForm->prbLeft->value(LForm->FLeft);
  LForm->prbRight->value(LForm->FRight);
}

int TfrmPlayer::handle(int AEvent) {
  if (AEvent == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    // value(0) does not run the callback, so the handler is called by hand.
    if (chkFullScreen->value()) {
      chkFullScreen->value(0);
      chkFullScreenClick();
    }
    return 1;  // Esc does not close the form
  }
  // Limited to the video area, so that space still presses a focused button or check box.
  if (AEvent == FL_KEYDOWN && Fl::event_key() == ' ' && Fl::focus() == Panel1) {
    btnPauseClick();
    return 1;
  }
  return Fl_Double_Window::handle(AEvent);
}

void TfrmPlayer::hide() {
  // The player is told before the window is hidden, while the panel's X window still exists. The
  // log is closed too, since Fl::run() goes on as long as any window is shown.
  FLogic->Player.NotifyHostClosing();
  ShowMsgLog(false);
  Fl_Double_Window::hide();
}

void TfrmPlayer::btnOpenClick(bool AURL) {
  TPlayerLogic& L = *FLogic;
  // The libraries are loaded with the first open, and the device list is filled at that time only.
  // A failed load ends the click, and the next one tries again.
  if (!L.Player.AVLibLoaded()) {
    if (!L.LoadLibraries()) return;
    cboAudioDevice->clear();
    for (const std::string& D : L.AudioDevices()) cboAudioDevice->add(D.c_str());
    // size() counts the closing entry of the menu, so a value above 1 means at least one device.
    if (cboAudioDevice->size() > 1) cboAudioDevice->value(0);
  }
  std::string LName;
  if (FMemory) {
    // the built-in movie
  } else if (AURL) {
    const char* LAnswer = fl_input("URL(or Filename)", FURL.c_str());
    if (!LAnswer) return;
    // The answer is kept as typed and offered again next time; blanks are trimmed from the name
    // alone. " a.mp4 " has its first and last characters at 1 and 5, which gives "a.mp4". An
    // answer of blanks opens nothing.
    FURL = LAnswer;
    const size_t LFirst = FURL.find_first_not_of(" \t"), LLast = FURL.find_last_not_of(" \t");
    if (LFirst == std::string::npos) return;
    LName = FURL.substr(LFirst, LLast - LFirst + 1);
  } else {
    Fl_Native_File_Chooser LDialog(Fl_Native_File_Chooser::BROWSE_FILE);
    LDialog.filter(COpenFilter);
    if (LDialog.show() != 0 || !LDialog.filename()) return;
    LName = LDialog.filename();
  }
  OpenMedia(LName, AURL);
}

void TfrmPlayer::OpenMedia(const std::string& AName, bool AURL) {
  TPlayerLogic& L = *FLogic;
  // Open comes last in this method, after the options and the target window have been put in
  // place.
  L.DisableAudio = chkDisableAudio->value();
  L.DisableVideo = chkDisableVideo->value();
  L.ExternalSubtitle = !FMemory && chkExternalSubtitle->value();
  if (FMemory) L.Player.SetDisableDisplay(chkExternalSubtitle->value());
  L.OpenPaused = chkOpenPaused->value();
  L.WaterMark = chkWaterMark->value();
  // text() is null without a selection, which becomes an empty device name.
  L.AudioDevice = cboAudioDevice->text() ? cboAudioDevice->text() : "";
  L.ControlHandle = fl_xid(Panel1);
  L.ControlWidth = Panel1->w();
  L.ControlHeight = Panel1->h();
  cboScreensChange();
  L.Open(AName, AURL);
}

void TfrmPlayer::btnCaptureClick() {
  int64_t LPTS = 0;
  TBitmap* LFrame = FLogic->Player.CurrentFrame(LPTS);
  // Without a decoded picture there is nothing to save, so the dialog is not shown.
  if (!LFrame || LFrame->Width() <= 0) return;
  Fl_Native_File_Chooser LDialog(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  LDialog.filter("Bitmaps (*.bmp)\t*.bmp\nJPEG Image File\t*.{jpg,jpeg}");
  LDialog.options(Fl_Native_File_Chooser::SAVEAS_CONFIRM | Fl_Native_File_Chooser::USE_FILTER_EXT);
  if (LDialog.show() != 0 || !LDialog.filename()) return;
  std::string LName = LDialog.filename();
  // Looks for a dot in the file name alone: "/a.b/shot" has one in its folder only and becomes
  // "/a.b/shot.bmp". Without a slash, npos + 1 wraps to 0 and the whole name is searched.
  if (LName.find('.', LName.rfind('/') + 1) == std::string::npos) LName += ".bmp";
  FLogic->Capture(LName);
}

void TfrmPlayer::TrackBar1Change() {
  // Set while the form itself moves the bar, so that following playback is not taken for a seek.
  if (FTrackBarUpdating) return;
  // An inactive bar, as for media without a duration, is reported with a maximum of 0.
  FLogic->SeekBarChanged(static_cast<int>(TrackBar1->value()),
                         TrackBar1->active() ? static_cast<int>(TrackBar1->maximum()) : 0);
}

void TfrmPlayer::cboScreensChange() {
  const std::string LText = cboScreens->text() ? cboScreens->text() : "";
  // The id is read afresh, as FLTK may have made a new X window for the panel; it is 0 while the
  // panel is not shown.
  FLogic->ControlHandle = Panel1->shown() ? fl_xid(Panel1) : 0;
  FLogic->ChangeTarget(LText == "Desktop" ? rtDesktop : LText == "Popup" ? rtPopup : rtControl);
}

void TfrmPlayer::StreamChange(AVMediaType AType) {
  Fl_Choice* LChoice = AType == AVMEDIA_TYPE_VIDEO ? cboVideo : AType == AVMEDIA_TYPE_AUDIO ? cboAudio : cboSubtitle;
  if (LChoice->text()) FLogic->StreamChosen(AType, LChoice->text());
}

void TfrmPlayer::cboAspectRatioChange() { FLogic->AspectChanged(cboAspectRatio->value()); }

void TfrmPlayer::cboShowModeChange() { FLogic->ShowModeChanged(cboShowMode->value()); }

void TfrmPlayer::OptionClick(Fl_Check_Button* ACheck) {
  const bool LOn = ACheck->value() != 0;
  if (ACheck == chkVerticalFlip) FLogic->SetVerticalFlip(LOn);
  else if (ACheck == chkFrameHook) FLogic->SetFrameHook(LOn);
  else if (ACheck == chkVideoHook) FLogic->SetVideoHook(LOn);
  else if (ACheck == chkMute) FLogic->SetMute(LOn);
  else if (ACheck == chkAudioHook) {
    FLogic->SetAudioHook(LOn);
    // The meters are emptied on either change, so no old level stays visible once updates stop.
    prbLeft->value(0);
    prbRight->value(0);
  }
}

void TfrmPlayer::trbSpeedChange() {
  // SpeedChanged returns a temporary string, so the label needs a copy.
  lblSpeed->copy_label(FLogic->SpeedChanged(static_cast<int>(trbSpeed->value())).c_str());
}

void TfrmPlayer::EqualizerChange(Fl_Slider* ABar) {
  const int LPosition = static_cast<int>(ABar->value());
  if (ABar == trbBrightness) FLogic->BrightnessChanged(LPosition);
  else if (ABar == trbSaturation) FLogic->SaturationChanged(LPosition);
  else FLogic->HueChanged(LPosition);
}

void TfrmPlayer::ResetClick(Fl_Slider* ABar) {
  // Setting the value does not notify anyone; do_callback() applies it just as a move by the user
  // would.
  ABar->value(ABar == trbSaturation ? 10 : 0);
  ABar->do_callback();
}

void TfrmPlayer::trbAudioVolumeChange() {
  FLogic->VolumeChanged(static_cast<int>(trbAudioVolume->value()), static_cast<int>(trbAudioVolume->maximum()));
}

void TfrmPlayer::chkFullScreenClick() {
  // Nothing to do when the box already agrees with the state, which makes repeated calls harmless.
  if (static_cast<bool>(chkFullScreen->value()) == FFullScreen) return;
  if (!FFullScreen) {
    // Places are stored by child index, so no child may be added or removed while full screen is
    // on.
    FBounds.clear();
    for (int I = 0; I < children(); I++) {
      Fl_Widget* C = child(I);
      FBounds.push_back({C->x(), C->y(), C->w(), C->h()});
      if (C != Panel1) C->hide();
    }
    // Set before the size changes, because resize() stretches the panel only while this flag is
    // on.
    FFullScreen = true;
    SetFormFullScreen(true);
    Panel1->resize(0, 0, w(), h());
  } else {
    // Cleared first, so that the resize back to normal does not stretch the panel over the
    // controls.
    FFullScreen = false;
    SetFormFullScreen(false);
    // The places of before; a window manager that restores the size later
    // has FLTK place the controls from the first layout again.
    for (int I = 0; I < children() && I < static_cast<int>(FBounds.size()); I++) {
      const std::array<int, 4>& B = FBounds[size_t(I)];
      child(I)->resize(B[0], B[1], B[2], B[3]);
      child(I)->show();
    }
  }
  // The panel's X window may have changed on the way, and the player must draw into the current
  // one.
  FollowPanelWindow();
  redraw();
}

void TfrmPlayer::SetFormFullScreen(bool AFull) {
  if (WindowManagerRuns()) {
    // The window manager gives the form the screen, later.
    if (AFull)
      fullscreen();
    else
      fullscreen_off();
    return;
  }
  // Without a window manager FLTK would make the form's window anew, and with
  // it the video area's window the player draws into: the form is only
  // placed over its screen.
  if (AFull) {
    // Kept for the way back, since here no window manager remembers the former place.
    FFormBounds = {x(), y(), w(), h()};
    int X, Y, W, H;
    Fl::screen_xywh(X, Y, W, H, x(), y(), w(), h());
    resize(X, Y, W, H);
  } else {
    resize(FFormBounds[0], FFormBounds[1], FFormBounds[2], FFormBounds[3]);
  }
}

void TfrmPlayer::resize(int X, int Y, int W, int H) {
  Fl_Double_Window::resize(X, Y, W, H);
  // Runs after FLTK's own layout and overrides it for the panel. This also covers a window manager
  // that sends the full screen size later.
  if (FFullScreen) Panel1->resize(0, 0, W, H);
}

void TfrmPlayer::FollowPanelWindow() {
  // Acts when the player draws into the panel and the window id differs from the one it was given.
  // shown() is tested first because there is no id to compare without an X window.
  if (!Panel1->shown() || FLogic->Target != rtControl || fl_xid(Panel1) == FLogic->ControlHandle) return;
  cboScreensChange();
}

void TfrmPlayer::ApplyStayOnTop(bool AOnTop) { SetWindowState(*this, "_NET_WM_STATE_ABOVE", AOnTop); }

// A paused player is not kept on top; ZIZuraerState applies the box again when playback goes on.
void TfrmPlayer::chkStayOnTopClick() { ApplyStayOnTop(chkStayOnTop->value() && !FLogic->Player.Paused()); }

void TfrmPlayer::chkMsgLogClick() { ShowMsgLog(chkMsgLog->value() != 0); }

void TfrmPlayer::Panel1DblClick() {
  chkFullScreen->value(!chkFullScreen->value());
  chkFullScreenClick();
}

void TfrmPlayer::PanelMouse(int AEvent, int X, int Y) {
  // A press starts a selection of zero size at the mouse, dragging moves its far corner and the
  // release sets it. The drag test compares the whole event state, so it holds for the left button
  // without other buttons or modifier keys.
  if (AEvent == FL_PUSH)
    FLogic->SetSelection(TRect{X, Y, X, Y});
  else if (AEvent == FL_DRAG && Fl::event_state() == FL_BUTTON1)
    FLogic->TrySetSelectionEnd(X, Y);
  else if (AEvent == FL_RELEASE)
    FLogic->SetSelectionEnd(X, Y);
}

void TfrmPlayer::ZIZuraerOpened() {
  TPlayerLogic& L = *FLogic;
  lblDuration->copy_label(DurationToStr(L.Duration()).c_str());
  lblCurrentPTS->label("N/A");
  // Guards the changes below, so that setting up the bar does not count as a seek.
  FTrackBarUpdating = true;
  // The range is the width of the bar, about one step for each pixel, taken anew for each opened
  // medium because the form may have been resized.
  TrackBar1->bounds(0, TrackBar1->w());
  TrackBar1->value(0);
  // Without a duration the bar stays in its place, without a position to move.
  Enable({TrackBar1}, L.Duration() > 0);
  FTrackBarUpdating = false;
  FillStreamChoice(cboVideo, AVMEDIA_TYPE_VIDEO);
  FillStreamChoice(cboAudio, AVMEDIA_TYPE_AUDIO);
  FillStreamChoice(cboSubtitle, AVMEDIA_TYPE_SUBTITLE);
}

void TfrmPlayer::FillStreamChoice(Fl_Choice* AChoice, AVMediaType AType) {
  const TStreamList& LList = FLogic->Streams(AType);
  // The list is rebuilt from scratch. The selection is found by comparing texts, so of two equal
  // names the later one is selected.
  AChoice->clear();
  for (const std::string& I : LList.Items) AChoice->add(I.c_str());
  for (size_t I = 0; I < LList.Items.size(); I++)
    if (LList.Items[I] == LList.Selected) AChoice->value(static_cast<int>(I));
  Enable({AChoice}, LList.Enabled);
}

void TfrmPlayer::ZIZuraerPosition(int64_t APTS) {
  lblCurrentPTS->copy_label(DurationToStr(APTS).c_str());
  const int64_t LDuration = FLogic->Duration();
  // The time label has been updated by now; without a valid position and duration the bar cannot
  // be placed.
  if (APTS < 0 || LDuration <= 0) return;
  // The bar follows unless the user holds it.
  if (FTrackBarUpdating || Fl::pushed() == TrackBar1) return;
  FTrackBarUpdating = true;
  TrackBar1->value(SeekBarPosition(APTS, LDuration, static_cast<int>(TrackBar1->maximum())));
  FTrackBarUpdating = false;
}

void TfrmPlayer::ZIZuraerState(TPlayState AState) {
  switch (AState) {
    case psPause:
    case psStep:
      // A paused or stopped player gives up its place above other windows, although the check box
      // stays ticked.
      ApplyStayOnTop(false);
      break;
    case psStop:
      ApplyStayOnTop(false);
      // Has the panel painted again through TVideoPanel::draw, starting from its black background.
      Panel1->redraw();
      break;
    case psPlay:
    case psResume:
      // Puts the form back on top after a pause or stop, if the user still wants it there.
      if (chkStayOnTop->value()) ApplyStayOnTop(true);
      break;
    default:
      break;
  }
}

}  // namespace wodex::demo
