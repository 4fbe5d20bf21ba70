/*
 * Lists capture devices on Linux. Video devices come from scanning /dev for numbered nodes and
 * asking the V4L2 driver of each what it can do; audio devices come from SDL2, queried under the
 * loader's lock. Either kind is gathered in a local list first and then appended to the caller's,
 * so a failed listing leaves the caller's list untouched.
 */
#include "runtime/FFDXUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {

namespace {

// The numbers N of the /dev/videoN nodes, ascending.
std::vector<int> VideoNodeNumbers() {
  std::vector<int> LNumbers;
  DIR* LDir = opendir("/dev");
  if (!LDir) return LNumbers;
  while (dirent* LEntry = readdir(LDir)) {
    const char* LName = LEntry->d_name;
    // A bare "video" must be refused here: all_of accepts an empty range and atoi would make it 0.
    if (std::strncmp(LName, "video", 5) != 0 || LName[5] == '\0') continue;
    const char* LDigits = LName + 5;
    size_t LLen = std::strlen(LDigits);
    // Five digits at most keep the value, up to 99999, within int for atoi.
    if (LLen > 5 || !std::all_of(LDigits, LDigits + LLen, [](char C) { return C >= '0' && C <= '9'; })) continue;
    LNumbers.push_back(std::atoi(LDigits));
  }
  closedir(LDir);
  // readdir gives no useful order; sorting numbers rather than names puts video2 before video10.
  std::sort(LNumbers.begin(), LNumbers.end());
  return LNumbers;
}

// True when the node captures video (metadata and output nodes do not).
bool IsVideoCapture(const std::string& APath) {
  int LFd = open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (LFd < 0) return false;
  v4l2_capability LCap{};
  int LResult;
  do {
    LResult = ioctl(LFd, VIDIOC_QUERYCAP, &LCap);
  } while (LResult < 0 && errno == EINTR);
  close(LFd);
  if (LResult < 0) return false;
  // capabilities describes the whole device, device_caps this node alone. A camera's metadata node
  // can show a capture bit in the first but not in the second, so the second wins when the driver
  // fills it.
  uint32_t LCaps = (LCap.capabilities & V4L2_CAP_DEVICE_CAPS) ? LCap.device_caps : LCap.capabilities;
  return (LCaps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

bool ListVideo(std::vector<std::string>& ANames) {
  for (int N : VideoNodeNumbers()) {
    std::string LPath = "/dev/video" + std::to_string(N);
    if (IsVideoCapture(LPath)) ANames.push_back(LPath);
  }
  return !ANames.empty();
}

// SDL2's capture devices; the audio subsystem is started for the listing when
// nothing else runs it (SDL2 counts the starts of each subsystem).
bool ListAudio(std::vector<std::string>& ANames) {
  if (!SDL_InitSubSystem || !SDL_GetNumAudioDevices || !SDL_GetAudioDeviceName) return false;
  TSDLLoader& LLoader = SDLLoader();
  LLoader.Lock();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the process's signals are the host's
  bool LStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (LStarted) {
    // A negative count from SDL2 skips the loop. Names are copied into strings before the
    // subsystem is released.
    for (int I = 0, N = SDL_GetNumAudioDevices(1); I < N; ++I)
      if (const char* LName = SDL_GetAudioDeviceName(I, 1)) ANames.push_back(LName);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  LLoader.Unlock();
  return !ANames.empty();
}

}  // namespace

bool EnumDirectShowInputDevices(std::vector<std::string>& AList, TDeviceType ADeviceType, bool AWithPrefix) {
  std::vector<std::string> LNames;
  bool LFound = ADeviceType == dtVideo ? ListVideo(LNames) : ListAudio(LNames);
  if (!LFound) return false;
  const char* LPrefix = AWithPrefix ? (ADeviceType == dtVideo ? "video=" : "audio=") : "";
  for (const std::string& LName : LNames) AList.push_back(LPrefix + LName);
  return true;
}

bool EnumDirectShowInputDevices(std::vector<std::string>& AList) {
  // Both calls finish before the test; joined directly by ||, a found video device would skip the
  // audio listing.
  bool LVideo = EnumDirectShowInputDevices(AList, dtVideo, true);
  bool LAudio = EnumDirectShowInputDevices(AList, dtAudio, true);
  return LVideo || LAudio;
}

}  // namespace wodex
