/*
 * Builds the strings and numbers that an open or a control needs, without touching a player. The
 * equalizer text can be passed on to the subtitle builder and that result to the watermark
 * builder, which has to come last because it names the graph's [in] and [out]. The subtitle
 * search, the bar arithmetic and the level meters keep no state; the locale routine alone changes
 * something global to the process.
 */
#include "PlayerRoutines.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace wodex::demo {

namespace {

std::string EscapeChars(std::string_view AText, std::string_view ASpecial) {
  std::string LResult;
  LResult.reserve(AText.size() + 8);
  for (const char C : AText) {
    if (ASpecial.find(C) != std::string_view::npos) LResult += '\\';
    LResult += C;
  }
  return LResult;
}

// FFmpeg's tokenizer drops unescaped white space at both ends of a value.
constexpr std::string_view CWhiteSpace = " \n\t\r";

bool FileExists(const std::string& AName) {
  struct stat LInfo {};
  return stat(AName.c_str(), &LInfo) == 0 && !S_ISDIR(LInfo.st_mode);
}

// Shell pattern characters of a literal name escaped.
std::string EscapePattern(std::string_view AName) { return EscapeChars(AName, "*?[]\\"); }

}  // namespace

// LC_ALL sets the number format too, so the LC_NUMERIC call has to come second; swapped, a locale
// with a decimal comma would win.
void UseUserLocale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

std::string FormatFloat(double AValue) {
  char LBuffer[64];
  const auto LResult = std::to_chars(LBuffer, LBuffer + sizeof(LBuffer), AValue, std::chars_format::fixed, 6);
  return std::string(LBuffer, LResult.ptr);
}

std::string EscapeFilterOption(std::string_view AValue) {
  return EscapeChars(AValue, std::string("\\':").append(CWhiteSpace));
}

std::string EscapeFilterGraph(std::string_view AArguments) {
  return EscapeChars(AArguments, std::string("\\'[],;").append(CWhiteSpace));
}

// The option level is escaped first and its backslashes once more for the graph: a:b becomes a\:b
// and then a\\:b.
std::string FilterFileName(std::string_view AFileName) { return EscapeFilterGraph(EscapeFilterOption(AFileName)); }

std::string EqualizerFilter(double ABrightness, double ASaturation, double AHue) {
  return "hue=b=" + FormatFloat(ABrightness) + ":s=" + FormatFloat(ASaturation) + ":H=" + FormatFloat(AHue);
}

std::string AddSubtitleFilter(const std::string& AFilters, const std::string& ASubtitleFile) {
  return AFilters + ", subtitles=filename=" + FilterFileName(ASubtitleFile);
}

std::string AddWatermarkFilter(const std::string& AFilters, const std::string& AWatermarkFile) {
  // With filters the graph runs [in], filters, [main], overlay; without them [in] feeds the
  // overlay directly. Either way the watermark is the overlay's second input, the one laid on top.
  const std::string LMain = AFilters.empty() ? std::string() : AFilters + " [main]; [main] ";
  return "movie=" + FilterFileName(AWatermarkFile) + " [watermark]; [in] " + LMain +
         "[watermark] overlay=main_w-overlay_w-10:10 [out]";
}

std::string FindFirstMatch(const std::string& AFolder, const std::string& AMask) {
  // AFolder has to be empty or end in a slash, as the name found is simply appended to it. Empty
  // means the current directory.
  std::unique_ptr<DIR, int (*)(DIR*)> LDir(opendir(AFolder.empty() ? "." : AFolder.c_str()), closedir);
  if (!LDir) return std::string();
  std::string LFirst;
  while (const dirent* LEntry = readdir(LDir.get())) {
    const std::string LName = LEntry->d_name;
    if (LName == "." || LName == "..") continue;
    // Directory order is arbitrary: the first by name makes the choice repeatable.
    if (fnmatch(AMask.c_str(), LName.c_str(), 0) == 0 && (LFirst.empty() || LName < LFirst)) LFirst = LName;
  }
  return LFirst.empty() ? std::string() : AFolder + LFirst;
}

std::string FindExternalSubtitle(const std::string& AMediaFile) {
  const size_t LSlash = AMediaFile.rfind('/');
  const std::string LFolder = LSlash == std::string::npos ? std::string() : AMediaFile.substr(0, LSlash + 1);
  std::string LBase = AMediaFile.substr(LFolder.size());
  if (const size_t LDot = LBase.rfind('.'); LDot != std::string::npos) LBase.resize(LDot);
  for (const char* LExt : CSubtitleExts)
    if (const std::string LName = LFolder + LBase + "." + LExt; FileExists(LName)) return LName;
  // Reached only when no exact name exists: film.mkv then also accepts film.en.srt. Extension
  // order still outranks names, so film.z.srt beats film.a.ass.
  for (const char* LExt : CSubtitleExts)
    if (std::string LName = FindFirstMatch(LFolder, EscapePattern(LBase) + "*." + LExt);
        !LName.empty() && FileExists(LName))
      return LName;
  return std::string();
}

double SpeedFromPosition(int APosition) {
  // The two slopes meet at 1: position 100 gives 16 and -100 gives 0.0625, which is 1/16.
  return APosition > 0 ? APosition * 15.0 / 100 + 1 : APosition * 15.0 / 1600 + 1;
}

std::optional<int64_t> SeekBarTime(int64_t ADuration, int APosition, int AMaximum) {
  if (AMaximum <= 0) return std::nullopt;
  // Multiplying before dividing keeps the fraction: position 50 of 200 in 60000000 gives 15000000.
  return ADuration * APosition / AMaximum;
}

int SeekBarPosition(int64_t APTS, int64_t ADuration, int AMaximum) {
  if (ADuration <= 0 || APTS < 0) return 0;
  return static_cast<int>(std::min<int64_t>(AMaximum, AMaximum * APTS / ADuration));
}

float AspectFromIndex(int AIndex) {
  constexpr float CAspects[] = {0.0f, -1.0f, 4.0f / 3, 16.0f / 9, 1.85f, 2.35f};
  return AIndex >= 1 && AIndex <= 5 ? CAspects[AIndex] : 0.0f;
}

void GetAudioPeaks(const int16_t* ASamples, int32_t ABytes, int32_t AChannels, int32_t& ALeft, int32_t& ARight) {
  ALeft = 0;
  ARight = 0;
  if (!ASamples || AChannels <= 0 || ABytes <= 0) return;
  // Whole frames only; bytes of an incomplete last frame are ignored.
  const int32_t LFrames = ABytes / 2 / AChannels;
  for (int32_t F = 0; F < LFrames; F++)
    for (int32_t C = 0; C < AChannels; C++) {
      // Held in 32 bits because the magnitude of -32768 does not fit in 16.
      const int32_t LValue = std::abs(static_cast<int32_t>(ASamples[F * AChannels + C]));
      int32_t& LPeak = C % 2 == 0 ? ALeft : ARight;
      LPeak = std::max(LPeak, LValue);
    }
}

int PeakPercent(int32_t APeak) { return static_cast<int>(std::lround(APeak * 100.0 / 32768)); }

}  // namespace wodex::demo
