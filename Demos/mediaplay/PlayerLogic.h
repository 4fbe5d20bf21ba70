#pragma once
// The player demo without its form: a window player, the filter description
// of an open, the player's events turned into log lines and control states,
// and one routine per control. The form and the script mode both drive it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PlayerRoutines.h"
#include "platform/Graphics.h"
#include "player/ZIZura.h"

namespace wodex::demo {

// Where the pictures go ("Render Video On").
enum TRenderTarget { rtDesktop, rtPopup, rtControl };

// A stream list as the form shows it: "Video#0" ... and the selected entry.
struct TStreamList {
  std::vector<std::string> Items;
  std::string Selected;
  bool Enabled = false;
};

class TPlayerLogic {
 public:
  explicit TPlayerLogic(std::string AExeDir);
  virtual ~TPlayerLogic();
  TPlayerLogic(const TPlayerLogic&) = delete;
  TPlayerLogic& operator=(const TPlayerLogic&) = delete;

  // ---- what the form shows (main thread) ----
  // A log line; AShow asks for the log window.
  std::function<void(const std::string& ALine, bool AShow)> OnLog;
  // A file was opened: duration, stream lists and seek bar are new.
  std::function<void()> OnOpened;
  // The position moved (label and seek bar).
  std::function<void(int64_t APTS)> OnPosition;
  // The state changed; the form sets its stay-on-top style.
  std::function<void(TPlayState AState)> OnState;
  // Every player event by name: "open", "failed" or the state's name.
  std::function<void(const std::string& AEvent)> OnPlayerEvent;
  // Audio thread: new level meter values in percent.
  std::function<void(int ALeft, int ARight)> OnLevels;

  // ---- the check boxes and lists that an open reads ----
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool ExternalSubtitle = true;
  bool OpenPaused = false;
  bool WaterMark = false;
  std::string AudioDevice;
  TRenderTarget Target = rtPopup;
  // The control's X11 window and size for rtControl.
  uintptr_t ControlHandle = 0;
  int ControlWidth = 0;
  int ControlHeight = 0;

  // Loads the libraries and SDL once; false (logged) on failure.
  virtual bool LoadLibraries();
  std::vector<std::string> AudioDevices() { return Player.AudioDevices(); }
  // Opens a file (AURL false: an external subtitle may be burnt in) or a URL.
  virtual bool Open(const std::string& AName, bool AURL);
  // The filter description an open of AName would use.
  std::string MakeVideoFilters(const std::string& AName, bool AURL);
  uintptr_t RenderHandle() const;
  void ChangeTarget(TRenderTarget ATarget);

  // ---- controls ----
  void TogglePause() { Player.TogglePause(); }
  void Step() { Player.StepToNextFrame(); }
  void Stop() { Player.Stop(true); }
  // False when nothing is on show, or saving failed (logged).
  bool Capture(const std::string& AFileName);
  // The seek bar moved to APosition of AMaximum.
  void SeekBarChanged(int APosition, int AMaximum);
  void SeekTo(int64_t APTS, bool AWait);
  // "Video#n", "Audio#n" or "Subtitle#n" chosen in a stream list.
  void StreamChosen(AVMediaType AType, const std::string& AItem);
  // The speed bar at APosition; returns the label's text.
  std::string SpeedChanged(int APosition);
  void BrightnessChanged(int APosition);
  void SaturationChanged(int APosition);
  void HueChanged(int APosition);
  void AspectChanged(int AIndex) { Player.SetAspectRatio(AspectFromIndex(AIndex)); }
  void ShowModeChanged(int AIndex);
  void SetVerticalFlip(bool AValue) { Player.SetVerticalFlip(AValue); }
  void SetFrameHook(bool AValue) { Player.SetFrameHook(AValue); }
  void SetVideoHook(bool AValue) { Player.SetVideoHook(AValue); }
  void SetMute(bool AValue) { Player.SetMute(AValue); }
  void SetAudioHook(bool AValue);
  // The vertical volume bar (top is loud).
  void VolumeChanged(int APosition, int AMaximum) { Player.SetAudioVolume(AMaximum - APosition); }
  // The mouse selection in the video area, for the frame hook.
  void SetSelection(const TRect& ARect);
  bool TrySetSelectionEnd(int X, int Y);
  void SetSelectionEnd(int X, int Y);

  // ---- what the form reads ----
  int64_t Duration() const { return FDuration; }
  const TStreamList& Streams(AVMediaType AType) const;
  double Brightness() const { return FBrightness; }
  double Saturation() const { return FSaturation; }
  double Hue() const { return FHue; }

  void AddLog(const std::string& ALine, bool AShow = false);

 protected:
  const std::string FExeDir;

 private:
  void PlayerFileOpen(int64_t ADuration, int32_t AFrameWidth, int32_t AFrameHeight, int32_t& AScreenWidth,
                      int32_t& AScreenHeight);
  void FillStreamLists();
  void PlayerFrameHook(TAVPicture* APicture, int32_t AWidth, int32_t AHeight);
  void PlayerVideoHook(TBitmap* ABitmap, int64_t APTS);
  void PlayerAudioHook(uint8_t* ASample, int32_t ASize, int32_t AChannels);

  int64_t FDuration = 0;
  double FBrightness = 0;
  double FSaturation = 1.0;
  double FHue = 0;
  TStreamList FStreams[3];  // video, audio, subtitle
  std::mutex FSelectLock;   // FSelectRect, between the mouse and the frame hook
  TRect FSelectRect{0, 0, -1, -1};
  TBitmap FIcon;  // drawn by the video hook

 public:
  // Last, so that it goes first: its handlers use everything above.
  TZIZuraer Player;
};

}  // namespace wodex::demo
