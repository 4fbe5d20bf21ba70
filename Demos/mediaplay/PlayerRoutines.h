#pragma once
// The player demos' routines that need no player: filter descriptions, the
// subtitle file beside a media file, the speed and seek bars' arithmetic and
// the audio level meters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wodex::demo {

// Subtitle file extensions, in the order they are looked for.
inline constexpr const char* CSubtitleExts[] = {"srt", "smi", "ssa", "ass"};
// Names of the player's states, indexed by TPlayState.
inline constexpr const char* CStateNames[] = {"Play", "Pause", "Resume", "Step", "Stop", "End"};

// The user's locale for the program, except for numbers: FFmpeg reads and
// writes numbers in filter arguments and options with the C library, which
// must keep the "." of the C locale for it.
void UseUserLocale();

// A number with six decimals and a "." whatever the locale says.
std::string FormatFloat(double AValue);

// A text as the value of one filter option ("key=<value>"): backslashes,
// quotes, colons and white space escaped, so that the option parser reads it
// back unchanged.
std::string EscapeFilterOption(std::string_view AValue);
// A filter's argument text as part of a filter graph description:
// backslashes, quotes, brackets, commas, semicolons and white space escaped.
std::string EscapeFilterGraph(std::string_view AArguments);
// A file name as a filter option inside a graph description (both levels).
std::string FilterFileName(std::string_view AFileName);

// "hue=b=%f:s=%f:H=%f".
std::string EqualizerFilter(double ABrightness, double ASaturation, double AHue);
// AFilters with the subtitle file burnt in after them.
std::string AddSubtitleFilter(const std::string& AFilters, const std::string& ASubtitleFile);
// A graph that lays the picture AWatermarkFile over the top-right corner of
// the pictures that come out of AFilters (which may be empty).
std::string AddWatermarkFilter(const std::string& AFilters, const std::string& AWatermarkFile);

// AFolder + the name of the first entry of AFolder matching the shell pattern
// AMask; empty when none does.
std::string FindFirstMatch(const std::string& AFolder, const std::string& AMask);
// A subtitle file beside AMediaFile: "<base>.<ext>" for the extensions in
// order, else the first "<base>*.<ext>"; empty when there is none.
std::string FindExternalSubtitle(const std::string& AMediaFile);

// The playback speed of the speed bar's position (-100 .. 100, not 0).
double SpeedFromPosition(int APosition);
// The time the seek bar's position stands for; none while the bar has no
// width (hidden).
std::optional<int64_t> SeekBarTime(int64_t ADuration, int APosition, int AMaximum);
// The seek bar's position for a time.
int SeekBarPosition(int64_t APTS, int64_t ADuration, int AMaximum);
// The display aspect of "Aspect Ratio" item AIndex (0 keeps the picture's).
float AspectFromIndex(int AIndex);

// The largest absolute 16-bit sample of the even channels (ALeft) and of the
// odd channels (ARight) in ABytes bytes of interleaved samples.
void GetAudioPeaks(const int16_t* ASamples, int32_t ABytes, int32_t AChannels, int32_t& ALeft, int32_t& ARight);
// A peak as a level meter's percentage.
int PeakPercent(int32_t APeak);

}  // namespace wodex::demo
