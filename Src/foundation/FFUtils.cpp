#include "foundation/FFUtils.h"

#include <cerrno>

#include "runtime/ErrorList.h"

namespace wodex {

std::string print_error(const std::string& AFileName, int32_t AErrorCode) {
  const char* LText = ErrorListText(AErrorCode);
  std::string LMsg = LText ? std::string(LText) : Format("Error number %d occurred", AErrorCode);
  if (AFileName.empty()) return LMsg;
  return AFileName + ": " + LMsg;
}

std::string ffmpeg_filename(const TPathFileName& AFileName) {
  if (AFileName.size() >= CMaxFFmpegFileName) throw Exception(print_error(AFileName, AVERROR(ENAMETOOLONG)));
  if (AFileName.find('\0') != std::string::npos) throw Exception(print_error(AFileName, AVERROR(EINVAL)));
  return AFileName;
}

TPathFileName native_filename(const char* AName) { return AName ? TPathFileName(AName) : TPathFileName(); }

}  // namespace wodex
