#include "JpegImage.h"

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

namespace wodex::demo {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return;
// it jumps back to the decoding routine with the message.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr AInfo) {
  auto* LError = reinterpret_cast<TJpegError*>(AInfo->err);
  LError->Manager.format_message(AInfo, LError->Message);
  std::longjmp(LError->Jump, 1);
}

void SkipWarning(j_common_ptr, int) {}

// The C part: no object with a destructor is made in this frame after
// setjmp, so the jump skips nothing. Fills APixels with top-down BGR rows of
// AWidth * 3 bytes; false with AError->Message on failure.
bool Decode(const unsigned char* AData, unsigned long ASize, TJpegError* AError, std::vector<uint8_t>* APixels,
            int* AWidth, int* AHeight) {
  jpeg_decompress_struct LInfo;
  LInfo.err = jpeg_std_error(&AError->Manager);
  AError->Manager.error_exit = ErrorExit;
  AError->Manager.emit_message = SkipWarning;
  if (setjmp(AError->Jump)) {
    jpeg_destroy_decompress(&LInfo);
    return false;
  }
  jpeg_create_decompress(&LInfo);
  jpeg_mem_src(&LInfo, AData, ASize);
  jpeg_read_header(&LInfo, TRUE);
  LInfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&LInfo);
  *AWidth = static_cast<int>(LInfo.output_width);
  *AHeight = static_cast<int>(LInfo.output_height);
  const size_t LRowSize = static_cast<size_t>(*AWidth) * 3;
  try {
    APixels->resize(LRowSize * static_cast<size_t>(*AHeight));
  } catch (...) {
    jpeg_destroy_decompress(&LInfo);
    throw;
  }
  while (LInfo.output_scanline < LInfo.output_height) {
    JSAMPROW LRow = APixels->data() + LInfo.output_scanline * LRowSize;
    jpeg_read_scanlines(&LInfo, &LRow, 1);
  }
  jpeg_finish_decompress(&LInfo);
  jpeg_destroy_decompress(&LInfo);
  return true;
}

}  // namespace

void LoadJpegFromMemory(TBitmap& ABitmap, const void* AData, std::size_t ASize) {
  if (AData == nullptr || ASize == 0) throw EInvalidGraphic("JPEG image is empty");
  TJpegError LError{};
  std::vector<uint8_t> LPixels;
  int LWidth = 0, LHeight = 0;
  if (!Decode(static_cast<const unsigned char*>(AData), static_cast<unsigned long>(ASize), &LError, &LPixels, &LWidth,
              &LHeight))
    throw EInvalidGraphic(std::string("JPEG error: ") + LError.Message);
  ABitmap.SetPixelFormat(pf24bit);
  ABitmap.SetSize(LWidth, LHeight);
  const size_t LRowSize = static_cast<size_t>(LWidth) * 3;
  for (int Y = 0; Y < LHeight; Y++) std::memcpy(ABitmap.ScanLine(Y), LPixels.data() + Y * LRowSize, LRowSize);
}

void LoadJpegFromFile(TBitmap& ABitmap, const std::string& AFileName) {
  std::ifstream LFile(AFileName, std::ios::binary);
  if (!LFile) throw EInvalidGraphic("Cannot open file \"" + AFileName + "\"");
  const std::vector<char> LData((std::istreambuf_iterator<char>(LFile)), std::istreambuf_iterator<char>());
  LoadJpegFromMemory(ABitmap, LData.data(), LData.size());
}

}  // namespace wodex::demo
