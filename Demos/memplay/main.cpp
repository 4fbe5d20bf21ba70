// memplay_demo: the player demo playing a movie built into the program through
// a memory access adapter.
//   memplay_demo                   the form
//   memplay_demo COMMAND...        runs each argument as a script command
//   memplay_demo -                 runs the script commands read from standard input
// The commands are those of mediaplay_demo; "open" takes no file name.
#include <cstdio>

#include "DemoApp.h"
#include "MemPlayerLogic.h"
#include "MsgLogFrm.h"
#include "PlayerFrm.h"
#include "PlayerScript.h"

namespace wodex::demo {

// The player demo's form around the memory player.
class TfrmMemPlayer : public TfrmPlayer {
 public:
  explicit TfrmMemPlayer(const std::string& AExeDir) : TfrmPlayer(std::make_unique<TMemPlayerLogic>(AExeDir), true) {
    static_cast<TMemPlayerLogic&>(Logic()).OnClearLog = [] { ClearMsgLog(); };
  }
};

}  // namespace wodex::demo

int main(int argc, char** argv) {
  using namespace wodex::demo;
  UseUserLocale();
  if (argc > 1)
    return RunScriptMain<TMemPlayerLogic>(ExeDir(), argc, argv, [](TMemPlayerLogic& ALogic) {
      ALogic.OnClearLog = [] { std::printf("(log cleared)\n"); };
    });
  return RunForm<TfrmMemPlayer>("give script commands on the command line or \"-\".");
}
