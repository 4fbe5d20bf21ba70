/*
 * Asks FFmpeg which format and encoders suit a file extension, and collects messages for the
 * caller to fetch. Init must succeed first, as it binds the library functions and gathers the
 * known extensions; until then ExtensionChanged returns empty fields. A lookup makes up a file
 * name from the extension and goes through Lookup once each for format, video and audio. Failures
 * become log lines, which TakeLog hands over and removes.
 */
#include "OutputFormatLogic.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "foundation/FFLoad.h"
#include "platform/Exception.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"

namespace wodex::demo {

namespace {

std::string Trim(const std::string& AText) {
  // Everything up to the space character is cut, tabs and line ends included. The cast keeps bytes
  // above 127 from counting as negative and being cut too.
  size_t LFirst = 0, LLast = AText.size();
  while (LFirst < LLast && static_cast<unsigned char>(AText[LFirst]) <= ' ') ++LFirst;
  while (LLast > LFirst && static_cast<unsigned char>(AText[LLast - 1]) <= ' ') --LLast;
  return AText.substr(LFirst, LLast - LFirst);
}

std::string Lower(std::string AText) {
  // tolower is undefined for negative values other than EOF, hence the cast.
  for (char& C : AText) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return AText;
}

// The extension of a file name, with its dot ("" when it has none).
std::string ExtractFileExt(const std::string& AFileName) {
  const size_t LDot = AFileName.rfind('.');
  return LDot == std::string::npos ? std::string() : AFileName.substr(LDot);
}

struct TKind {
  const char* Name;
  AVMediaType Type;
};
// The order must match Lookup's AIndex. The first entry's type is not used, as Lookup returns the
// format before it reaches the codec part.
const TKind CKinds[] = {{"format", AVMEDIA_TYPE_UNKNOWN}, {"video", AVMEDIA_TYPE_VIDEO}, {"audio", AVMEDIA_TYPE_AUDIO}};

// Name and long name for kind AIndex (0 format, 1 video, 2 audio) of AFileName;
// false with AError set when there is none.
bool Lookup(const std::string& AFileName, int AIndex, std::string& AName, std::string& ALongName,
            std::string& AError) {
  // These are function pointers that loading fills in, so a missing one raises an exception here
  // instead of being called as null.
  if (!av_guess_format || !av_guess_codec || !avcodec_find_encoder)
    throw Exception("Assertion failed: av_guess_format, av_guess_codec and avcodec_find_encoder must be bound (OutputFormatFrm)");
  const std::string LExt = ExtractFileExt(AFileName);
  // With just a file name given, FFmpeg chooses by the extension; the file need not exist.
  const AVOutputFormat* LFormat = av_guess_format(nullptr, AFileName.c_str(), nullptr);
  if (!LFormat) {
    AError = "Unable to find a suitable output format for " + LExt;
    return false;
  }
  if (AIndex == 0) {
    // A string cannot be built from a null pointer, so a missing name becomes empty.
    AName = LFormat->name ? LFormat->name : "";
    ALongName = LFormat->long_name ? LFormat->long_name : "";
    return true;
  }
  const AVCodecID LCodec = av_guess_codec(LFormat, nullptr, AFileName.c_str(), nullptr, CKinds[AIndex].Type);
  // The format has no default codec of this kind, which differs from the case below, where the
  // codec is known but the loaded library has no encoder for it.
  if (LCodec == AV_CODEC_ID_NONE) {
    AError = Format("No %s stream for %s", CKinds[AIndex].Name, LExt.c_str());
    return false;
  }
  const AVCodec* LEncoder = avcodec_find_encoder(LCodec);
  if (!LEncoder) {
    AError = Format("Unable to find %s codec(encoder) for %s", CKinds[AIndex].Name, LExt.c_str());
    return false;
  }
  AName = LEncoder->name ? LEncoder->name : "";
  ALongName = LEncoder->long_name ? LEncoder->long_name : "";
  return true;
}

}  // namespace

std::vector<std::string> SplitExtensions(const std::string& AText) {
  std::vector<std::string> LParts;
  // "mkv, MKA" is lowered to "mkv, mka"; the loop takes "mkv" and leaves "mka" as the rest, which
  // is added after the loop.
  std::string LRest = Lower(AText);
  size_t LComma;
  while ((LComma = LRest.find(',')) != std::string::npos && LComma > 0) {
    const std::string LPart = Trim(LRest.substr(0, LComma));
    if (!LPart.empty()) LParts.push_back(LPart);
    LRest = Trim(LRest.substr(LComma + 1));
  }
  LRest = Trim(LRest);
  if (!LRest.empty()) LParts.push_back(LRest);
  return LParts;
}

bool TOutputFormatLogic::Init(const std::string& AExeDir) {
  std::string LDir = AExeDir;
  if (!LDir.empty() && LDir.back() != '/') LDir += '/';
  FFLoader.SetLibraryPath(LDir + "LibAV");
  FLoaded = FFLoader.Load(TLibraries{avCodec, avFormat});
  // Cleared before the result is checked, so a failed reload leaves no extensions from an earlier
  // one.
  FExtensions.clear();
  if (!FLoaded) {
    FLog.push_back(FFLoader.LastErrMsg());
    return false;
  }
  if (!av_muxer_iterate) throw Exception("Assertion failed: av_muxer_iterate must be bound (OutputFormatFrm)");
  // Several formats can share an extension; the set keeps one of each and sorts them.
  std::set<std::string> LAll;
  // The iterator has to start as null; FFmpeg keeps its position there and returns null after the
  // last format.
  void* LIter = nullptr;
  while (const AVOutputFormat* LFormat = av_muxer_iterate(&LIter))
    if (LFormat->extensions)
      for (auto& LExt : SplitExtensions(LFormat->extensions)) LAll.insert(std::move(LExt));
  FExtensions.assign(LAll.begin(), LAll.end());
  FLog.push_back("Please input/select the extension of the output filename");
  return true;
}

TFormatFields TOutputFormatLogic::ExtensionChanged(const std::string& AText) {
  TFormatFields LFields;
  const std::string LText = Trim(AText);
  // Blank text or unloaded libraries give empty fields and no message.
  if (LText.empty() || !FLoaded) return LFields;
  // " MKV " becomes "aaa.mkv". A typed ".mkv" gives "aaa..mkv", which still has the extension
  // ".mkv".
  const std::string LFileName = "aaa." + Lower(LText);
  std::string LError;
  // Without a format there is nothing to ask codecs for, so one message is enough.
  if (!Lookup(LFileName, 0, LFields.Format, LFields.FormatLong, LError)) {
    FLog.push_back(LError);
    return LFields;
  }
  // Video and audio are looked up independently: "wav" logs "No video stream for .wav" and still
  // gets its audio fields.
  if (!Lookup(LFileName, 1, LFields.VideoCodec, LFields.VideoCodecLong, LError)) FLog.push_back(LError);
  if (!Lookup(LFileName, 2, LFields.AudioCodec, LFields.AudioCodecLong, LError)) FLog.push_back(LError);
  return LFields;
}

std::vector<std::string> TOutputFormatLogic::TakeLog() {
  std::vector<std::string> LLines;
  // The swap leaves FLog empty, so each message is handed out once.
  LLines.swap(FLog);
  return LLines;
}

}  // namespace wodex::demo
