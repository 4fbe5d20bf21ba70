/*
 * Builds the texts of an About dialog, shows them in an SDL message box or on stderr, and opens a
 * web address through xdg-open. ShowAboutBox prepares the texts in the calling thread and passes
 * them to ShowAboutInMainThread, which calls OpenWebPage when the address button was pressed.
 * OpenWebPage starts a child process and leaves its collection to a detached thread.
 */
#include "foundation/FFAbout.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <thread>

#include "runtime/MyUtils.h"
#include "runtime/SDL2Stubs.h"

extern char** environ;

namespace wodex {

const char* const ABOUT_PRODUCT_LINE = "Wodex multimedia components for Linux";
const char* const ABOUT_MAKER_LINE = "Made by the Wodex developers";
const char* const ABOUT_WEB_ADDRESS = "https://wodex.example.org";

TAboutTexts MakeAboutTexts(const std::string& AName, const std::string& AVersion) {
  TAboutTexts LTexts;
  LTexts.Caption = "About " + AName;
  // Name "Player" and version "1.2" give "Player - Version 1.2 "; an empty version gives "Player
  // ". Both forms end in a space.
  LTexts.Lines[0] = AVersion.empty() ? AName + " " : AName + " - Version " + AVersion + " ";
  LTexts.Lines[1] = ABOUT_PRODUCT_LINE;
  LTexts.Lines[2] = ABOUT_MAKER_LINE;
  LTexts.Lines[3] = ABOUT_WEB_ADDRESS;
  return LTexts;
}

namespace {

enum { kButtonClose = 0, kButtonWeb = 1 };

void ShowAboutInMainThread(const TAboutTexts& ATexts) {
  const std::string LMessage =
      ATexts.Lines[0] + "\n" + ATexts.Lines[1] + "\n" + ATexts.Lines[2] + "\n" + ATexts.Lines[3];
  // The entry point is a pointer that stays null while SDL2 is not bound, so it is tested before
  // use.
  if (SDL_ShowMessageBox) {
    SDL_MessageBoxButtonData LButtons[2] = {};
    // Return and Escape both choose this button, so neither key opens the browser.
    LButtons[0].flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    LButtons[0].buttonid = kButtonClose;
    LButtons[0].text = "Close";
    LButtons[1].buttonid = kButtonWeb;
    LButtons[1].text = ABOUT_WEB_ADDRESS;
    SDL_MessageBoxData LData = {};
    LData.flags = SDL_MESSAGEBOX_INFORMATION;
    LData.title = ATexts.Caption.c_str();
    LData.message = LMessage.c_str();
    LData.numbuttons = 2;
    LData.buttons = LButtons;
    // No button has the id -1, so a dialog closed without a choice opens nothing.
    int LPressed = -1;
    if (SDL_ShowMessageBox(&LData, &LPressed) == 0) {
      if (LPressed == kButtonWeb) {
        std::string LURL = ABOUT_WEB_ADDRESS;
        std::transform(LURL.begin(), LURL.end(), LURL.begin(),
                       [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
        OpenWebPage(LURL, true);
      }
      // Once the box was shown the work is done; only a failed call goes on to stderr.
      return;
    }
  }
  // No SDL2 or no display: one line on stderr.
  std::fprintf(stderr, "%s: %s\n", ATexts.Caption.c_str(), LMessage.c_str());
}

}  // namespace

void ShowAboutBox(const std::string& AName, const std::string& AVersion, int32_t) {
  const TAboutTexts LTexts = MakeAboutTexts(AName, AVersion);
  // The lambda refers to the local LTexts, so it has to finish before this function returns.
  MySynchronize([&LTexts] { ShowAboutInMainThread(LTexts); });
}

bool OpenWebPage(const std::string& AURL, bool) {
  // The desktop decides about new windows; xdg-open takes the address as one
  // argument, so nothing in it is read as shell syntax.
  std::string LProgram = "xdg-open";
  // The argument array takes pointers to writable characters, hence the local copies of both
  // strings.
  std::string LURL = AURL;
  char* LArgv[] = {LProgram.data(), LURL.data(), nullptr};
  pid_t LPid = 0;
  // The error number is the return value here, not errno. Success says that the child was started,
  // not that a page appeared.
  if (posix_spawnp(&LPid, "xdg-open", nullptr, nullptr, LArgv, environ) != 0) return false;
  // Reap the child without blocking the caller.
  std::thread([LPid] {
    int LStatus = 0;
    // A signal can interrupt the wait, which is then repeated; otherwise the ended child would
    // remain as a zombie.
    while (waitpid(LPid, &LStatus, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace wodex
