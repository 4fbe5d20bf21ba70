#pragma once
// Copies the top-left part of the X11 screen into a 24-bit bitmap.
#include <string>

#include "platform/Graphics.h"

struct _XDisplay;

namespace wodex::demo {

class TScreenCopy {
 public:
  TScreenCopy() = default;
  ~TScreenCopy();
  TScreenCopy(const TScreenCopy&) = delete;
  TScreenCopy& operator=(const TScreenCopy&) = delete;

  // Fills ABitmap (its size kept, made 24-bit) with the screen from its top
  // left corner; parts beyond the screen become black. False with AError
  // when the screen cannot be read.
  bool CopyTo(TBitmap& ABitmap, std::string& AError);

 private:
  _XDisplay* FDisplay = nullptr;
};

}  // namespace wodex::demo
