#pragma once
// The player demo's main form: a video area whose X11 window the player draws
// into, the seek bar and the controls of TPlayerLogic. Every button and check
// box also has a key: its underlined letter with Alt (Alt+X stops, Alt+K
// mutes); space in the video area pauses, Esc leaves full screen.
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Window.H>

#include "PlayerLogic.h"

class Fl_Box;
class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Slider;

namespace wodex::demo {

class TfrmPlayer;

// The video area: a child window of its own, its mouse selection handed to
// the frame hook, its size and exposures told to the player.
class TVideoPanel : public Fl_Window {
 public:
  TVideoPanel(TfrmPlayer& AForm, int X, int Y, int W, int H);
  int handle(int AEvent) override;
  void resize(int X, int Y, int W, int H) override;
  void draw() override;

 private:
  TfrmPlayer& FForm;
};

class TfrmPlayer : public Fl_Double_Window {
 public:
  // AMemory: the memory player's variant ("Disable Display" in place of the
  // external subtitle, no URL).
  TfrmPlayer(std::unique_ptr<TPlayerLogic> ALogic, bool AMemory);
  explicit TfrmPlayer(const std::string& AExeDir);
  ~TfrmPlayer() override;

  TPlayerLogic& Logic() { return *FLogic; }
  int handle(int AEvent) override;
  void hide() override;
  // In full screen the video area fills the form whatever size the window
  // manager gives it.
  void resize(int X, int Y, int W, int H) override;

  // ---- handlers ----
  void btnOpenClick(bool AURL);
  // The open with the form's settings, once the file or URL is chosen.
  void OpenMedia(const std::string& AName, bool AURL);
  void btnPauseClick() { FLogic->TogglePause(); }
  void btnStepClick() { FLogic->Step(); }
  void btnStopClick() { FLogic->Stop(); }
  void btnCaptureClick();
  void TrackBar1Change();
  void cboScreensChange();
  void StreamChange(AVMediaType AType);
  void cboAspectRatioChange();
  void cboShowModeChange();
  void OptionClick(Fl_Check_Button* ACheck);
  void trbSpeedChange();
  void EqualizerChange(Fl_Slider* ABar);
  void ResetClick(Fl_Slider* ABar);
  void trbAudioVolumeChange();
  void chkFullScreenClick();
  void chkStayOnTopClick();
  void chkMsgLogClick();
  void Panel1DblClick();
  void PanelMouse(int AEvent, int X, int Y);

 private:
  void CreateControls();
  void CreateBottomControls(int ATop);
  void CreateRightControls(int ATop);
  void FormCreate();
  void ZIZuraerOpened();
  void ZIZuraerPosition(int64_t APTS);
  void ZIZuraerState(TPlayState AState);
  void ApplyStayOnTop(bool AOnTop);
  // The form over its whole screen, or back at its place.
  void SetFormFullScreen(bool AFull);
  // Should the video area's X window be made anew, the player moves along.
  void FollowPanelWindow();
  void FillStreamChoice(Fl_Choice* AChoice, AVMediaType AType);
  void UpdateLevels();
  static void LevelsArrived(void* AForm);

  std::unique_ptr<TPlayerLogic> FLogic;
  const bool FMemory;
  bool FTrackBarUpdating = false;
  std::string FURL;
  std::atomic<int> FLeft{0}, FRight{0};
  std::atomic<bool> FLevelsPending{false};
  bool FFullScreen = false;
  // The form's and the controls' places before full screen: x, y, w, h each.
  std::array<int, 4> FFormBounds{};
  std::vector<std::array<int, 4>> FBounds;

  TVideoPanel* Panel1 = nullptr;
  Fl_Slider* TrackBar1 = nullptr;
  Fl_Button *btnOpen = nullptr, *btnURL = nullptr, *btnPause = nullptr, *btnStep = nullptr, *btnStop = nullptr,
            *btnCapture = nullptr;
  Fl_Box *lblDuration = nullptr, *lblCurrentPTS = nullptr, *lblSpeed = nullptr;
  Fl_Check_Button *chkDisableVideo = nullptr, *chkDisableAudio = nullptr, *chkExternalSubtitle = nullptr,
                  *chkOpenPaused = nullptr, *chkWaterMark = nullptr, *chkVerticalFlip = nullptr,
                  *chkFrameHook = nullptr, *chkVideoHook = nullptr, *chkAudioHook = nullptr, *chkMute = nullptr,
                  *chkFullScreen = nullptr, *chkStayOnTop = nullptr, *chkMsgLog = nullptr;
  Fl_Choice *cboAudioDevice = nullptr, *cboScreens = nullptr, *cboVideo = nullptr, *cboAudio = nullptr,
            *cboSubtitle = nullptr, *cboAspectRatio = nullptr, *cboShowMode = nullptr;
  Fl_Slider *trbSpeed = nullptr, *trbBrightness = nullptr, *trbSaturation = nullptr, *trbHue = nullptr,
            *trbAudioVolume = nullptr, *prbLeft = nullptr, *prbRight = nullptr;
};

}  // namespace wodex::demo
