#pragma once
// What the format list form shows, without the toolkit: the extensions of all
// output formats, and for an extension the format FFmpeg would choose with its
// default video and audio encoders.
#include <string>
#include <vector>

namespace wodex::demo {

// The six read-only fields of the form.
struct TFormatFields {
  std::string Format, FormatLong;
  std::string VideoCodec, VideoCodecLong;
  std::string AudioCodec, AudioCodecLong;
};

class TOutputFormatLogic {
 public:
  // Loads avcodec and avformat (library folder: AExeDir + "LibAV"). On success
  // fills Extensions(); either way the outcome is added to Log().
  bool Init(const std::string& AExeDir);
  bool Loaded() const { return FLoaded; }
  // Every extension of every output format, lower case, sorted, unique.
  const std::vector<std::string>& Extensions() const { return FExtensions; }
  // The fields for a typed or chosen extension; messages go to Log().
  TFormatFields ExtensionChanged(const std::string& AText);
  // Log lines added since the last call.
  std::vector<std::string> TakeLog();

 private:
  bool FLoaded = false;
  std::vector<std::string> FExtensions;
  std::vector<std::string> FLog;
};

// Splits one format's extension text ("mkv, mka" style) into lower-case parts.
std::vector<std::string> SplitExtensions(const std::string& AText);

}  // namespace wodex::demo
