// mediaplay_demo: the window player in a desktop program.
//   mediaplay_demo                 the form
//   mediaplay_demo COMMAND...      runs each argument as a script command
//   mediaplay_demo -               runs the script commands read from standard input
// The commands are listed in PlayerScript.h; the log goes to standard output.
#include "DemoApp.h"
#include "PlayerFrm.h"
#include "PlayerScript.h"

int main(int argc, char** argv) {
  wodex::demo::UseUserLocale();
  if (argc > 1) return wodex::demo::RunScriptMain<wodex::demo::TPlayerLogic>(wodex::demo::ExeDir(), argc, argv);
  return wodex::demo::RunForm<wodex::demo::TfrmPlayer>("give script commands on the command line or \"-\".");
}
