#pragma once
// Key presses sent to a window of another program, found by its name, as the
// X server would deliver them. Kept apart from Xlib's macros.
#include <cstdint>
#include <string>

namespace wodex::test {

class TXKeyboard {
 public:
  TXKeyboard();  // a connection to the display that DISPLAY names
  ~TXKeyboard();
  TXKeyboard(const TXKeyboard&) = delete;
  TXKeyboard& operator=(const TXKeyboard&) = delete;

  bool Open() const { return FDisplay != nullptr; }
  // The window of that name (WM_NAME), 0 when there is none.
  uintptr_t FindWindow(const std::string& AName);
  // AKey: a key name as Xlib spells it ("space", "Right").
  void Press(uintptr_t AWindow, const char* AKey);

 private:
  uintptr_t Find(uintptr_t AWindow, const std::string& AName);

  void* FDisplay;
};

}  // namespace wodex::test
