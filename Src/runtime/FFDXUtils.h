#pragma once
// The capture devices of the machine, named as the capture inputs take them:
// "video=" and a V4L2 device path, "audio=" and an SDL2 capture device name.
#include <string>
#include <vector>

namespace wodex {

enum TDeviceType { dtVideo, dtAudio };

// Appends the capture devices of one kind to AList, with the "video=" or
// "audio=" prefix when AWithPrefix. False, with AList unchanged, when the kind
// cannot be listed or has no device. Audio devices need SDL2 to be bound.
bool EnumDirectShowInputDevices(std::vector<std::string>& AList, TDeviceType ADeviceType, bool AWithPrefix);
// Appends the video devices, then the audio devices, both with prefix; true
// when either kind was listed.
bool EnumDirectShowInputDevices(std::vector<std::string>& AList);

}  // namespace wodex
