#pragma once
// The About dialog of the components.
#include <cstdint>
#include <string>

namespace wodex {

// The shipper's own lines of the dialog.
extern const char* const ABOUT_PRODUCT_LINE;
extern const char* const ABOUT_MAKER_LINE;
extern const char* const ABOUT_WEB_ADDRESS;

// Caption and the four text lines of the dialog for a component name and version.
struct TAboutTexts {
  std::string Caption;
  std::string Lines[4];
};
TAboutTexts MakeAboutTexts(const std::string& AName, const std::string& AVersion);

// Shows the dialog modally on the main thread: an SDL message box when SDL2 is
// bound and a display is there, otherwise one line on stderr. AUnused is kept
// for callers that pass it.
void ShowAboutBox(const std::string& AName, const std::string& AVersion, int32_t AUnused = 0);

// Opens AURL in the desktop's browser through xdg-open (started directly, never
// through a shell). True when xdg-open could be started.
bool OpenWebPage(const std::string& AURL, bool ANewWindow);

}  // namespace wodex
