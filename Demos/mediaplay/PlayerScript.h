#pragma once
// The player demos' script mode: one command a line, each the action of a
// control, plus waits for the player's events, so that the demos run without
// a person. Log lines go to AOut as the log window would show them.
//
//   open FILE | url URL            open (check boxes as set by "set")
//   set NAME on|off                disable-audio, disable-video, subtitle,
//                                  paused, watermark, framehook, videohook,
//                                  flip, mute, level
//   target popup|desktop           "Render Video On"
//   pause | step | stop
//   seek SECONDS                   seek and wait for it to end
//   seekbar POSITION MAXIMUM       the seek bar moved
//   video|audio|subtitle N         choose stream N
//   speed P | brightness P | saturation P | hue P | volume P   bar positions
//   aspect I | showmode I          list entries
//   select X1 Y1 X2 Y2             mouse selection in the video area
//   capture FILE                   the picture on show as .bmp or JPEG
//   streams                        print the stream lists and selections
//   wait EVENT [SECONDS]           open, failed, play, pause, resume, step,
//                                  stop, end: the next such event not waited
//                                  for yet; paused: the player is paused
//                                  (a step ends paused); pts T: the position reaches T
//                                  seconds; shown T: a picture of T seconds
//                                  or later is on show (limit 20 s)
//   quit
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "PlayerLogic.h"

namespace wodex::demo {

class TPlayerScript {
 public:
  TPlayerScript(TPlayerLogic& ALogic, FILE* AOut);
  // Unhooks from the logic, whose player may raise events after the script.
  virtual ~TPlayerScript();
  TPlayerScript(const TPlayerScript&) = delete;
  TPlayerScript& operator=(const TPlayerScript&) = delete;

  // Runs one command; false (with the reason on AOut) ends the script.
  bool Run(const std::string& ACommand);
  // Runs the commands in turn: 0 when all ran, 1 when one failed.
  int RunAll(const std::vector<std::string>& ACommands);
  int RunStream(std::istream& AIn);
  // Set by "quit".
  bool Quitting() const { return FQuit; }

 protected:
  // A demo's own commands; false when AVerb is not one.
  virtual bool RunOwn(const std::string& AVerb, const std::vector<std::string>& AArgs, bool& AResult);
  bool Fail(const std::string& AMessage);

  TPlayerLogic& FLogic;
  FILE* FOut;

 private:
  bool Wait(const std::vector<std::string>& AArgs);
  bool SetOption(const std::string& AName, bool AValue);

  std::map<std::string, int> FEvents;  // events seen, by name
  std::map<std::string, int> FWaited;  // events waited for, by name
  bool FQuit = false;
};

// A demo's script mode: the commands given as arguments, or read from
// standard input when the only argument is "-".
template <typename TLogic>
int RunScriptMain(const std::string& AExeDir, int argc, char** argv,
                  const std::function<void(TLogic&)>& AConfigure = nullptr) {
  TLogic LLogic(AExeDir);
  TPlayerScript LScript(LLogic, stdout);
  if (AConfigure) AConfigure(LLogic);
  if (argc == 2 && std::string(argv[1]) == "-") return LScript.RunStream(std::cin);
  return LScript.RunAll(std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace wodex::demo
