// Sound capture through SDL2: the recording device and its data.
#include <cstdlib>
#include <cstring>

#include "encoder/GDICaptureState.h"
#include "foundation/FFLoad.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"

namespace wodex {

namespace {

std::string SDLError() {
  const char* LText = SDL_GetError ? SDL_GetError() : nullptr;
  return LText ? LText : "";
}

}  // namespace

int TWaveSource::Open(TGDICapture& c) {
  FContext = &c;
  if (!FFLoader.Load(libSDL2)) {
    c.Log(AV_LOG_ERROR, "%s\n", FFLoader.LastErrMsg().c_str());
    return AVERROR(EIO);
  }
  // The drivers the environment names stay in force.
  const char* LAudio = getenv("SDL_AUDIODRIVER");
  const char* LVideo = getenv("SDL_VIDEODRIVER");
  if (!SDLLoader().Init(this, LAudio ? LAudio : "", LVideo ? LVideo : "")) {
    c.Log(AV_LOG_ERROR, "%s\n", SDLLoader().LastErrMsg().c_str());
    return AVERROR(EIO);
  }
  FClient = true;
  TSDLGuard LLock;  // devices are opened and closed under the SDL lock
  if (SDLEnded()) return AVERROR_EXIT;  // the process ends
  if (SDL_GetNumAudioDevices(1) == 0) {
    c.Log(AV_LOG_ERROR, "No wave audio recording devices found.\n");
    return AVERROR(EIO);
  }
  const char* LName = nullptr;  // the default device
  if (c.device != -1 && !(LName = SDL_GetAudioDeviceName(c.device, 1))) {
    c.Log(AV_LOG_ERROR, "%s\n", SDLError().c_str());
    return AVERROR(EIO);
  }
  SDL_AudioSpec LWant{}, LHave{};
  LWant.freq = c.sample_rate;
  LWant.format = c.sample_format == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  LWant.channels = static_cast<Uint8>(std::min(c.channels, 255));
  LWant.samples = static_cast<Uint16>(std::clamp(c.wave_bufsize / c.block_align, 1, 65535));
  LWant.callback = Callback;
  LWant.userdata = this;
  if (c.channels > 255 || !(FDevice = SDL_OpenAudioDevice(LName, 1, &LWant, &LHave, 0))) {
    c.Log(AV_LOG_ERROR, "%s\n", c.channels > 255 ? "Invalid channels" : SDLError().c_str());
    return AVERROR(EIO);
  }
  SDL_PauseAudioDevice(FDevice, 0);
  c.Log(AV_LOG_INFO, "waveIn device opened.\n");
  return 0;
}

void TWaveSource::Close() {
  {
    TSDLGuard LLock;  // devices are opened and closed under the SDL lock
    // A device SDL2 has closed already is not closed again: its number may
    // name another device by now. Once the process ends, the end of SDL2
    // closes it.
    if (FDevice && !SDLEnded() && SDL_GetAudioDeviceStatus &&
        SDL_GetAudioDeviceStatus(FDevice) != SDL_AUDIO_STOPPED) {
      SDL_CloseAudioDevice(FDevice);
      FContext->Log(AV_LOG_INFO, "waveIn device closed.\n");
    }
    FDevice = 0;
  }
  if (FClient) SDLLoader().Quit(this);
  FClient = false;
}

bool TWaveSource::Lost() {
  TSDLGuard LLock;  // devices are opened and closed under the SDL lock
  if (FDevice && (SDLEnded() || !SDL_GetAudioDeviceStatus || SDL_GetAudioDeviceStatus(FDevice) == SDL_AUDIO_STOPPED))
    FDevice = 0;
  return FDevice == 0;
}

void TWaveSource::Callback(void* AUserData, uint8_t* AStream, int ALen) {
  auto* LSelf = static_cast<TWaveSource*>(AUserData);
  try {
    LSelf->FContext->OnWaveData(AStream, ALen);
  } catch (const std::exception& E) {
    LSelf->FContext->Log(AV_LOG_ERROR, "%s\n", E.what());
  } catch (...) {
  }
}

void TGDICapture::OnWaveData(const uint8_t* AData, int ALen) {
  if (Stoped.load() || ALen <= 0) return;
  if (!Started.load()) {
    Log(AV_LOG_DEBUG, "not started, skip wave data %d bytes\n", ALen);
    return;
  }
  const int64_t LNow = av_gettime_relative();
  if (IsPaused()) {
    if (!PauseTime) PauseTime = LNow;
    return;
  }
  if (PauseTime) {
    TotalPauseTime += LNow - PauseTime;
    PauseTime = 0;
  }
  // The buffer is stamped with the time its first sample was recorded.
  const int64_t LStart = LNow - static_cast<int64_t>(ALen) * 1000000 / (static_cast<int64_t>(sample_rate) * block_align);
  int64_t LOrigin = time_start.load();
  if (LOrigin == 0) {
    if (screen) return;  // sound waits for the first picture
    time_start.store(LStart);
    LOrigin = LStart;
  }
  TAVPacketPtr LPacket = MakePacket();
  if (!LPacket || av_new_packet(LPacket.get(), ALen) < 0) {
    Log(AV_LOG_ERROR, LPacket ? "av_new_packet() error\n" : "av_mallocz() error\n");
    Stop(AVERROR(ENOMEM));
    return;
  }
  LPacket->stream_index = wave_st_idx;
  LPacket->pts = LStart - LOrigin - TotalPauseTime;
  LPacket->flags |= AV_PKT_FLAG_KEY;
  memcpy(LPacket->data, AData, ALen);
  Append(std::move(LPacket));
}

}  // namespace wodex
