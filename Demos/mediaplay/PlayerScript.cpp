/*
 * Drives a player logic from text commands, one per line, and reports on an output stream. A
 * command is split into words, echoed, offered to RunOwn and then matched against the built-in
 * verbs; what matches nothing ends in Fail, which stops the run. Player events are counted by name
 * through a handler set on the logic, and Wait compares those counts with the ones it has already
 * used up. The logic has to outlive the script, whose destructor still writes to it.
 */
#include "PlayerScript.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/MainThread.h"

namespace wodex::demo {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Words(const std::string& ALine) {
  std::vector<std::string> LWords;
  std::istringstream LIn(ALine);
  for (std::string W; LIn >> W;) LWords.push_back(W);
  return LWords;
}

std::string Lower(std::string AText) {
  for (char& C : AText) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return AText;
}

// A whole number or a decimal with "." in any locale; false when malformed.
bool ParseNumber(const std::string& AText, double& AValue) {
  std::istringstream LIn(AText);
  LIn.imbue(std::locale::classic());
  LIn >> AValue;
  // Requiring the end of the text refuses trailing characters, so 12x is malformed and not 12.
  return !LIn.fail() && LIn.eof();
}

// Goes by value, not spelling: 3.0 is accepted as 3, 2.5 is refused. AValue is left alone on
// failure.
bool ParseInt(const std::string& AText, int& AValue) {
  double LValue = 0;
  if (!ParseNumber(AText, LValue) || LValue != std::floor(LValue)) return false;
  AValue = static_cast<int>(LValue);
  return true;
}

}  // namespace

// Takes over OnLog and OnPlayerEvent, replacing handlers set earlier. AOut is borrowed and stays
// open afterwards.
TPlayerScript::TPlayerScript(TPlayerLogic& ALogic, FILE* AOut) : FLogic(ALogic), FOut(AOut) {
  FLogic.OnLog = [this](const std::string& ALine, bool) {
    std::fprintf(FOut, "%s\n", ALine.c_str());
    // Flushed line by line so that a reader on a pipe sees the log while the script is still
    // waiting.
    std::fflush(FOut);
  };
  // Keys are stored in lower case, the spelling that Wait looks up.
  FLogic.OnPlayerEvent = [this](const std::string& AEvent) { FEvents[Lower(AEvent)]++; };
}

TPlayerScript::~TPlayerScript() {
  FLogic.OnLog = nullptr;
  FLogic.OnPlayerEvent = nullptr;
}

// Returning false lets callers report and give up in one statement.
bool TPlayerScript::Fail(const std::string& AMessage) {
  std::fprintf(FOut, "script: %s\n", AMessage.c_str());
  std::fflush(FOut);
  return false;
}

// The first five names only store a flag for the next open to read; the others act on the player
// at once.
bool TPlayerScript::SetOption(const std::string& AName, bool AValue) {
  if (AName == "disable-audio") FLogic.DisableAudio = AValue;
  else if (AName == "disable-video") FLogic.DisableVideo = AValue;
  else if (AName == "subtitle") FLogic.ExternalSubtitle = AValue;
  else if (AName == "paused") FLogic.OpenPaused = AValue;
  else if (AName == "watermark") FLogic.WaterMark = AValue;
  else if (AName == "framehook") FLogic.SetFrameHook(AValue);
  else if (AName == "videohook") FLogic.SetVideoHook(AValue);
  else if (AName == "flip") FLogic.SetVerticalFlip(AValue);
  else if (AName == "mute") FLogic.SetMute(AValue);
  else if (AName == "level") FLogic.SetAudioHook(AValue);
  else return Fail("unknown setting " + AName);
  return true;
}

// Waits for a position, for the paused state or for a counted event. Event names have to be in
// lower case, and an unknown one is not refused but runs into the time limit.
bool TPlayerScript::Wait(const std::vector<std::string>& AArgs) {
  if (AArgs.empty()) return Fail("wait for what?");
  const std::string& LEvent = AArgs[0];
  double LLimit = 20;
  size_t LLimitArg = 1;
  double LTime = 0;
  const bool LTimed = LEvent == "pts" || LEvent == "shown";
  if (LTimed) {
    if (AArgs.size() < 2 || !ParseNumber(AArgs[1], LTime)) return Fail("wait " + LEvent + " needs seconds");
    // Timed waits carry their seconds first, which moves the optional limit one place on: in "wait
    // pts 3 10" the limit is 10.
    LLimitArg = 2;
  }
  if (AArgs.size() > LLimitArg && !ParseNumber(AArgs[LLimitArg], LLimit)) return Fail("bad time limit");
  // Positions are compared in microseconds, so 1.5 becomes 1500000.
  const int64_t LMicro = std::llround(LTime * 1e6);
  std::function<bool()> LDone;
  if (LEvent == "pts") {
    LDone = [&] { return FLogic.Player.CurrentPTS() >= LMicro; };
  } else if (LEvent == "shown") {
    LDone = [&] {
      // Starts below zero so that, if no time is filled in, a wait for 0 or later is not met.
      int64_t LPTS = -1;
      FLogic.Player.CurrentFrame(LPTS);
      return LPTS >= LMicro;
    };
  } else if (LEvent == "paused") {
    LDone = [&] { return FLogic.Player.Paused(); };
  } else {
    // Counts instead of a flag let an event that came before the wait satisfy it: with play seen
    // twice and waited for once, the next wait for play is met at once.
    LDone = [&] { return FEvents[LEvent] > FWaited[LEvent]; };
  }
  const auto LLimitMs = std::chrono::milliseconds(std::llround(LLimit * 1000));
  if (!WaitInMainThread(LDone, 5ms, LLimitMs)) return Fail("wait " + LEvent + ": timed out");
  // Uses up one occurrence only. Positions and the paused state are conditions, not events, and
  // have nothing to use up.
  if (!LTimed && LEvent != "paused") FWaited[LEvent]++;
  return true;
}

// The base claims no verb, so Run goes on to the built-in ones.
bool TPlayerScript::RunOwn(const std::string&, const std::vector<std::string>&, bool&) { return false; }

// Returns true for blank lines and # comments, which are not echoed either. Verbs are matched
// without regard to case, arguments as typed.
bool TPlayerScript::Run(const std::string& ACommand) {
  std::vector<std::string> LArgs = Words(ACommand);
  if (LArgs.empty() || LArgs[0][0] == '#') return true;
  const std::string LVerb = Lower(LArgs[0]);
  LArgs.erase(LArgs.begin());
  std::fprintf(FOut, "> %s\n", ACommand.c_str());
  std::fflush(FOut);
  // The rest of the line, for names holding spaces.
  const size_t LVerbStart = ACommand.find_first_not_of(" \t");
  // Lowering keeps the verb's length, so it can be used to skip the verb in the original text.
  // "open My  Film.mkv" keeps both inner spaces, which joining the words again would lose.
  const size_t LRestStart = ACommand.find_first_not_of(" \t", LVerbStart + LVerb.size());
  std::string LRest = LRestStart == std::string::npos ? std::string() : ACommand.substr(LRestStart);
  while (!LRest.empty() && std::isspace(static_cast<unsigned char>(LRest.back()))) LRest.pop_back();
  int N = 0, M = 0;
  double LValue = 0;
  bool LResult = true;
  // Asked before the built-in verbs, so a derived script can also replace one of those.
  if (RunOwn(LVerb, LArgs, LResult)) return LResult;
  // A bare "open" passes an empty name on, for a logic that ignores it; "url" needs an argument.
  if (LVerb == "open" || (LVerb == "url" && !LArgs.empty())) return FLogic.Open(LRest, LVerb == "url");
  if (LVerb == "set" && LArgs.size() == 2 && (LArgs[1] == "on" || LArgs[1] == "off"))
    return SetOption(LArgs[0], LArgs[1] == "on");
  if (LVerb == "target" && LArgs.size() == 1 && (LArgs[0] == "popup" || LArgs[0] == "desktop")) {
    FLogic.ChangeTarget(LArgs[0] == "popup" ? rtPopup : rtDesktop);
    return true;
  }
  if (LVerb == "pause") FLogic.TogglePause();
  else if (LVerb == "step") FLogic.Step();
  else if (LVerb == "stop") FLogic.Stop();
  else if (LVerb == "quit") FQuit = true;
  else if (LVerb == "wait") return Wait(LArgs);
  else if (LVerb == "seek" && LArgs.size() == 1 && ParseNumber(LArgs[0], LValue))
    FLogic.SeekTo(std::llround(LValue * 1e6), true);
  else if (LVerb == "seekbar" && LArgs.size() == 2 && ParseInt(LArgs[0], N) && ParseInt(LArgs[1], M))
    FLogic.SeekBarChanged(N, M);
  else if (LVerb == "video" && LArgs.size() == 1 && ParseInt(LArgs[0], N))
    FLogic.StreamChosen(AVMEDIA_TYPE_VIDEO, "Video#" + std::to_string(N));
  else if (LVerb == "audio" && LArgs.size() == 1 && ParseInt(LArgs[0], N))
    FLogic.StreamChosen(AVMEDIA_TYPE_AUDIO, "Audio#" + std::to_string(N));
  else if (LVerb == "subtitle" && LArgs.size() == 1 && ParseInt(LArgs[0], N))
    FLogic.StreamChosen(AVMEDIA_TYPE_SUBTITLE, "Subtitle#" + std::to_string(N));
  else if (LArgs.size() == 1 && ParseInt(LArgs[0], N) &&
             (LVerb == "speed" || LVerb == "brightness" || LVerb == "saturation" || LVerb == "hue" ||
              LVerb == "volume" || LVerb == "aspect" || LVerb == "showmode")) {
    // Speed is the one bar with a label text to log. Volume goes through the vertical bar's
    // reversal with 128 as maximum, so "volume 28" sets 100 and "volume 0" is the loudest.
    if (LVerb == "speed") FLogic.AddLog(FLogic.SpeedChanged(N));
    else if (LVerb == "brightness") FLogic.BrightnessChanged(N);
    else if (LVerb == "saturation") FLogic.SaturationChanged(N);
    else if (LVerb == "hue") FLogic.HueChanged(N);
    else if (LVerb == "volume") FLogic.VolumeChanged(N, 128);
    else if (LVerb == "aspect") FLogic.AspectChanged(N);
    else FLogic.ShowModeChanged(N);
  } else if (LVerb == "select" && LArgs.size() == 4) {
    // All four numbers are parsed before the selection is set, so a bad one leaves the old
    // rectangle in place.
    int R[4];
    for (int I = 0; I < 4; I++)
      if (!ParseInt(LArgs[size_t(I)], R[I])) return Fail("bad rectangle");
    FLogic.SetSelection(TRect{R[0], R[1], R[2], R[3]});
  } else if (LVerb == "capture" && !LArgs.empty()) {
    return FLogic.Capture(LRest);
  } else if (LVerb == "streams" && LArgs.empty()) {
    for (const AVMediaType T : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
      const TStreamList& L = FLogic.Streams(T);
      std::string LLine = "streams:";
      for (const std::string& I : L.Items) LLine += " " + I;
      FLogic.AddLog(LLine + " [" + L.Selected + "]" + (L.Enabled ? "" : " disabled"));
    }
    // These indexes come from the player itself, while the lines above show what the lists have
    // selected.
    FLogic.AddLog("playing: video #" + std::to_string(FLogic.Player.VideoStreamIndex()) + " audio #" +
                  std::to_string(FLogic.Player.AudioStreamIndex()) + " subtitle #" +
                  std::to_string(FLogic.Player.SubtitleStreamIndex()));
  } else {
    return Fail("cannot run: " + ACommand);
  }
  return true;
}

int TPlayerScript::RunAll(const std::vector<std::string>& ACommands) {
  for (const std::string& C : ACommands) {
    if (!Run(C)) return 1;
    // Tested after the command, so "quit" skips the rest and still counts as success.
    if (FQuit) break;
  }
  return 0;
}

int TPlayerScript::RunStream(std::istream& AIn) {
  // FQuit is tested before reading, so after "quit" no further line is taken from the input.
  for (std::string LLine; !FQuit && std::getline(AIn, LLine);)
    if (!Run(LLine)) return 1;
  return 0;
}

}  // namespace wodex::demo
