#pragma once
// JPEG pictures decoded into 24-bit bitmaps (libjpeg-turbo).
#include <cstddef>
#include <string>

#include "platform/Graphics.h"

namespace wodex::demo {

// Replace ABitmap by the picture; raise EInvalidGraphic for data that is not
// a JPEG picture or cannot be read.
void LoadJpegFromMemory(TBitmap& ABitmap, const void* AData, std::size_t ASize);
void LoadJpegFromFile(TBitmap& ABitmap, const std::string& AFileName);

}  // namespace wodex::demo
