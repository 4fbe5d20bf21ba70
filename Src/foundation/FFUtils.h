#pragma once
// Small media helpers shared by the decoder, the transcoding engine, the
// adapters and the player: error texts, file names for FFmpeg, durations,
// time zones, captions, codec names, metadata and audio mixing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/FFHeaders.h"
#include "runtime/MyUtils.h"

namespace wodex {

// Longest name, in bytes, that ffmpeg_filename hands on (a name of
// CMaxFFmpegFileName bytes or more is refused).
constexpr std::size_t CMaxFFmpegFileName = 2048;

// "AFileName: <text>" (or the text alone for an empty name), where the text is
// the error table's row for AErrorCode or "Error number %d occurred".
std::string print_error(const std::string& AFileName, int32_t AErrorCode);

// The 8-bit name that FFmpeg takes for a host file name (UTF-8 on both sides).
// Raises Exception for a name of CMaxFFmpegFileName bytes or more, or one with
// a zero byte inside, since FFmpeg would open a different, cut-off path.
std::string ffmpeg_filename(const TPathFileName& AFileName);
// The host file name for a name that FFmpeg gives back; empty for nullptr.
TPathFileName native_filename(const char* AName);

}  // namespace wodex
