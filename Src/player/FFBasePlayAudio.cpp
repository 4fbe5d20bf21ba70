// Audio output: the SDL device, decoding and converting blocks for it, speed
// change, hook, volume, mute and the audio clock.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"
#include "runtime/SDLLoader.h"
#include "runtime/SoundTouchStubs.h"

namespace wodex {

void SDLCALL TFFBasePlayer::AudioCallback(void* opaque, Uint8* stream, int len) {
  auto* is = static_cast<PVideoState>(opaque);
  const TSDLEndWatch LWatch;  // the audio hook may end the process
  try {
    is->Owner->sdl_audio_callback(is, stream, len);
  } catch (const std::exception& E) {
    std::memset(stream, 0, static_cast<size_t>(len));
    ZEDavavi()->Log(is->Owner, llError, E.what());
  } catch (...) {
    std::memset(stream, 0, static_cast<size_t>(len));
  }
}

namespace {

// Grows an av_malloc'ed buffer to at least ASize bytes; false when that fails.
bool GrowBuffer(TAVMallocPtr<uint8_t>& ABuffer, uint32_t& ACapacity, size_t ASize) {
  uint8_t* LRaw = ABuffer.release();
  av_fast_malloc(&LRaw, &ACapacity, ASize);
  ABuffer.reset(LRaw);
  return LRaw != nullptr;
}

}  // namespace

int32_t TFFBasePlayer::audio_open(PVideoState is, const AVChannelLayout* wanted_channel_layout,
                                  int32_t wanted_sample_rate, TAudioParams* audio_hw_params) {
  static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
  static const int next_sample_rates[] = {0, 44100, 48000, 96000, 192000};
  TAudioParams LWanted;
  LWanted.SetLayout(*wanted_channel_layout);
  int LWantedChannels = LWanted.channels();
  if (const char* LEnv = SDL_getenv("SDL_AUDIO_CHANNELS")) {
    LWantedChannels = std::atoi(LEnv);
    LWanted.SetDefaultLayout(LWantedChannels);
  }
  if (LWanted.ch_layout.order != AV_CHANNEL_ORDER_NATIVE || LWanted.channels() != LWantedChannels)
    LWanted.SetDefaultLayout(LWantedChannels);  // default layouts carry no down-mix channels
  LWantedChannels = LWanted.channels();

  SDL_AudioSpec LWantedSpec{};
  SDL_AudioSpec LSpec{};
  LWantedSpec.channels = static_cast<Uint8>(LWantedChannels);
  LWantedSpec.freq = wanted_sample_rate;
  if (LWantedSpec.freq <= 0 || LWantedChannels <= 0) {
    DoErrLog("Invalid sample rate or channel count!", false);
    return -1;
  }
  int LNextRate = static_cast<int>(sizeof(next_sample_rates) / sizeof(next_sample_rates[0])) - 1;
  while (LNextRate && next_sample_rates[LNextRate] >= LWantedSpec.freq) --LNextRate;
  LWantedSpec.format = AUDIO_S16SYS;
  LWantedSpec.silence = 0;
  LWantedSpec.samples = static_cast<Uint16>(
      std::max(SDL_AUDIO_MIN_BUFFER_SIZE, 2 << av_log2(LWantedSpec.freq / SDL_AUDIO_MAX_CALLBACKS_PER_SEC)));
  LWantedSpec.callback = AudioCallback;
  LWantedSpec.userdata = is;
  const std::string LDevice = AudioDevice();
  // SDL may change the rate and the channel count, never the sample format.
  const int LAllowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
  SDL_AudioDeviceID LId;
  while ((LId = SDL_OpenAudioDevice(LDevice.empty() ? nullptr : LDevice.c_str(), 0, &LWantedSpec, &LSpec,
                                    LAllowed)) == 0) {
    ZEDavavi()->Log(this, llWarning, "SDL_OpenAudio (%d channels, %d Hz): %s", LWantedSpec.channels,
                    LWantedSpec.freq, SDL_GetError());
    LWantedSpec.channels = static_cast<Uint8>(next_nb_channels[std::min(7, int(LWantedSpec.channels))]);
    if (!LWantedSpec.channels) {
      LWantedSpec.freq = next_sample_rates[LNextRate--];
      LWantedSpec.channels = static_cast<Uint8>(LWantedChannels);
      if (!LWantedSpec.freq) {
        DoErrLog("No more combinations to try, audio open failed", false);
        return -1;
      }
    }
    LWanted.SetDefaultLayout(LWantedSpec.channels);
  }
  if (LSpec.format != AUDIO_S16SYS) {
    SDL_CloseAudioDevice(LId);
    DoErrLog(Format("SDL advised audio format %d is not supported!", int(LSpec.format)), false);
    return -1;
  }
  if (LSpec.channels != LWantedSpec.channels) {
    LWanted.SetDefaultLayout(LSpec.channels);
    if (LWanted.ch_layout.order != AV_CHANNEL_ORDER_NATIVE) {
      SDL_CloseAudioDevice(LId);
      DoErrLog(Format("SDL advised channel count %d is not supported!", int(LSpec.channels)), false);
      return -1;
    }
  }
  audio_hw_params->fmt = AV_SAMPLE_FMT_S16;
  audio_hw_params->freq = LSpec.freq;
  audio_hw_params->SetLayout(LWanted.ch_layout);
  audio_hw_params->frame_size =
      av_samples_get_buffer_size(nullptr, audio_hw_params->channels(), 1, audio_hw_params->fmt, 1);
  audio_hw_params->bytes_per_sec =
      av_samples_get_buffer_size(nullptr, audio_hw_params->channels(), audio_hw_params->freq, audio_hw_params->fmt, 1);
  if (audio_hw_params->bytes_per_sec <= 0 || audio_hw_params->frame_size <= 0) {
    SDL_CloseAudioDevice(LId);
    DoErrLog("av_samples_get_buffer_size failed", false);
    return -1;
  }
  FAudioDeviceID = LId;
  std::string LName = LDevice;
  if (LName.empty()) {
    const std::vector<std::string> LDevices = SDLLoader().AudioDevices();
    if (!LDevices.empty()) {
      LName = LDevices.front();
      SetAudioDevice(LName);
    }
  }
  ZEDavavi()->Log(this, llInfo, "Current audio device(#%d): %s", int(LId) - 1, LName.c_str());
  return static_cast<int32_t>(LSpec.size);
}

bool TFFBasePlayer::CanUseSoundTouch() {
  if (!FUseSoundTouch || !soundtouch_createInstance || !soundtouch_putSamples_i16 ||
      !soundtouch_receiveSamples_i16 || !soundtouch_numSamples || !soundtouch_numUnprocessedSamples ||
      !soundtouch_clear)
    return false;
  const uint32_t LVersion = SoundTouchVersion;
  const auto LState = VideoState();
  const int LChannels = LState ? LState->audio_tgt.channels() : 0;
  return LVersion >= 10800 || (LVersion >= 10000 && (LChannels == 1 || LChannels == 2));
}

namespace {

// Waits for a frame of the current serial; -1 when none comes in time or the
// queue was stopped, AVERROR_EOF at the end of the audio.
int next_audio_frame(PVideoState is, TFFFrame*& af, int64_t ACallbackTime) {
  const int64_t LPatience =
      is->audio_tgt.bytes_per_sec > 0 ? int64_t(is->audio_hw_buf_size) * 1000000 / is->audio_tgt.bytes_per_sec / 2 : 0;
  do {
    while (frame_queue_nb_remaining(&is->sampq) == 0) {
      if (is->audioq.eof || is->audioq.abort_request) break;
      if (av_gettime_relative() - ACallbackTime > LPatience) return -1;
      av_usleep(1000);
    }
    af = frame_queue_peek_readable(&is->sampq);
    if (!af) return is->audioq.abort_request ? -1 : AVERROR_EOF;
    frame_queue_next(&is->sampq);
  } while (af->serial != is->audioq.serial);
  return 0;
}

// SoundTouch's settings: the seek window in ms (0 while SoundTouch chooses it
// from the tempo) and the nominal output per processing sequence in samples.
constexpr int CSoundTouchSeekWindowMs = 4;
constexpr int CSoundTouchOutputSequence = 7;

// The seek window SoundTouch uses, in samples: the one set, else its own
// choice from the tempo, 20 ms at 0.5 and below to 15 ms at 2.0 and above.
double SoundTouchSeekWindow(PVideoState is) {
  double LMs = soundtouch_getSetting ? soundtouch_getSetting(is->soundtouch.get(), CSoundTouchSeekWindowMs) : 0;
  if (LMs <= 0) LMs = 20.0 - (std::clamp(is->st_tempo, 0.5, 2.0) - 0.5) * (20.0 - 15.0) / (2.0 - 0.5);
  return LMs * is->audio_tgt.freq / 1000;
}

// Seconds of media that SoundTouch holds, up to the newest media its output
// taken so far has played: the input it has not stretched yet and the output
// not taken yet, each output sample standing for tempo input samples. Each
// sequence is cut from the input at the best overlap within the seek window
// after the nominal place (half the window on average) and copies its input
// at normal speed, so within a sequence the output runs ahead of the
// stretched time (below tempo 1.0) or behind it (above) by up to (1 - tempo)
// of a sequence, by half of that on average. Below tempo 1.0 the sequences
// overlap in the input and each piece is heard again; what is new to the
// listener is then ahead of the average by (1 - tempo)^2 of half a sequence.
double SoundTouchHeld(PVideoState is) {
  void* LTouch = is->soundtouch.get();
  const double LTempo = is->st_tempo;
  const double LSequence = std::max(
      0.0, soundtouch_getSetting ? double(soundtouch_getSetting(LTouch, CSoundTouchOutputSequence)) : 0.0);
  double LAhead = (1.0 - LTempo) * LSequence / 2 + SoundTouchSeekWindow(is) / 2;
  if (LTempo < 1.0) LAhead += (1.0 - LTempo) * (1.0 - LTempo) * LSequence / 2;
  const double LSamples = soundtouch_numUnprocessedSamples(LTouch) +
                          double(soundtouch_numSamples(LTouch)) * LTempo - LAhead;
  return LSamples / is->audio_tgt.freq;
}

// What SoundTouch holds is never played later: not after a seek, nor once
// the speed is back at 1.0.
void ClearSoundTouch(PVideoState is) {
  if (!is->soundtouch || is->st_serial == -1) return;
  soundtouch_clear(is->soundtouch.get());
  is->st_serial = -1;
}

}  // namespace

int32_t TFFBasePlayer::audio_decode_frame(PVideoState is, double& pts) {
  if ((is->paused && is->seek_paused != 1) || is->audioq.abort_request) return -1;
  if (is->seek_paused == 1 && !is->video_st.load()) is->seek_paused = 2;
  TFFFrame* af = nullptr;
  if (const int LResult = next_audio_frame(is, af, Faudio_callback_time); LResult < 0) {
    // At the end of the audio what SoundTouch holds still plays.
    if (LResult == AVERROR_EOF && is->soundtouch && is->st_serial == is->audioq.serial) {
      const int32_t LSize = drain_tempo(is);
      if (LSize > 0) {
        pts = is->audio_clock;
        return LSize;
      }
    }
    return LResult;
  }
  AVFrame* frame = af->frame.get();
  const int LDataSize =
      av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels, frame->nb_samples,
                                 static_cast<AVSampleFormat>(frame->format), 1);
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int LChannels = frame->ch_layout.nb_channels;
    av_channel_layout_uninit(&frame->ch_layout);
    av_channel_layout_default(&frame->ch_layout, LChannels);
  }

  const double LSpeed = is->extclk.Speed();
  const bool LSped = get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && LSpeed != 1.0;
  const bool LSoundTouch = LSped && CanUseSoundTouch();
  // Drift from the master clock is corrected at every speed: the count the
  // frame should have at speed 1.0 goes to the resampler, divided by the
  // speed while resampling changes it, or into SoundTouch's tempo.
  const int LSynced = synchronize_audio(is, frame->nb_samples);
  int LWanted = LSynced;
  if (LSoundTouch)
    LWanted = frame->nb_samples;
  else if (LSped)
    LWanted = std::max(1, static_cast<int>(std::lround(LSynced / LSpeed)));

  TAudioParams& LSrc = is->audio_src;
  TAudioParams& LTgt = is->audio_tgt;
  if (frame->format != LSrc.fmt || av_channel_layout_compare(&frame->ch_layout, &LSrc.ch_layout) ||
      frame->sample_rate != LSrc.freq || (LWanted != frame->nb_samples && !is->swr_ctx)) {
    is->swr_ctx.reset();
    SwrContext* LSwr = nullptr;
    swr_alloc_set_opts2(&LSwr, &LTgt.ch_layout, LTgt.fmt, LTgt.freq, &frame->ch_layout,
                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    is->swr_ctx.reset(LSwr);
    if (!LSwr || swr_init(LSwr) < 0) {
      DoErrLog(Format("Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                      "channels!",
                      frame->sample_rate, av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)),
                      frame->ch_layout.nb_channels, LTgt.freq, av_get_sample_fmt_name(LTgt.fmt), LTgt.channels()),
               false);
      is->swr_ctx.reset();
      return -1;
    }
    LSrc.SetLayout(frame->ch_layout);
    LSrc.freq = frame->sample_rate;
    LSrc.fmt = static_cast<AVSampleFormat>(frame->format);
  }

  int LSize;
  if (is->swr_ctx) {
    const uint8_t** LIn = const_cast<const uint8_t**>(frame->extended_data);
    const int LOutCount = static_cast<int>(int64_t(LWanted) * LTgt.freq / frame->sample_rate + 256);
    const int LOutSize = av_samples_get_buffer_size(nullptr, LTgt.channels(), LOutCount, LTgt.fmt, 0);
    if (LOutSize < 0) {
      DoErrLog("av_samples_get_buffer_size() failed", false);
      return -1;
    }
    if (LWanted != frame->nb_samples &&
        swr_set_compensation(is->swr_ctx.get(), (LWanted - frame->nb_samples) * LTgt.freq / frame->sample_rate,
                             LWanted * LTgt.freq / frame->sample_rate) < 0) {
      DoErrLog("swr_set_compensation() failed", false);
      return -1;
    }
    if (!GrowBuffer(is->audio_buf1, is->audio_buf1_size, static_cast<size_t>(LOutSize))) {
      DoErrLog("av_fast_malloc() failed", false);
      return AVERROR(ENOMEM);
    }
    uint8_t* LOut = is->audio_buf1.get();
    const int LConverted = swr_convert(is->swr_ctx.get(), &LOut, LOutCount, LIn, frame->nb_samples);
    if (LConverted < 0) {
      DoErrLog("swr_convert() failed", false);
      return -1;
    }
    if (LConverted == LOutCount) {
      ZEDavavi()->Log(this, llWarning, "audio buffer is probably too small");
      if (swr_init(is->swr_ctx.get()) < 0) is->swr_ctx.reset();
    }
    is->audio_buf = is->audio_buf1.get();
    LSize = LConverted * LTgt.channels() * av_get_bytes_per_sample(LTgt.fmt);
  } else {
    is->audio_buf = frame->data[0];
    LSize = LDataSize;
  }

  double LHeld = 0.0;
  if (LSoundTouch) {
    LSize = change_tempo(is, LSize, LSynced > 0 ? LSpeed * frame->nb_samples / LSynced : LSpeed, af->serial);
    if (LSize == AVERROR(ENOMEM)) return LSize;
    if (is->soundtouch) LHeld = SoundTouchHeld(is);
  } else {
    ClearSoundTouch(is);
  }

  // The media time at the end of the block: the frame's end, less what
  // SoundTouch still holds of it (while it gives nothing, the time of what
  // comes out next).
  is->audio_clock = std::isnan(af->pts) ? NAN : af->pts + double(frame->nb_samples) / frame->sample_rate - LHeld;
  pts = is->audio_clock;
  is->audio_clock_serial = af->serial;
  is->audio_clock_rate = LWanted > 0 ? double(frame->nb_samples) / LWanted : 1.0;
  if (LSoundTouch && is->st_tempo > 0) is->audio_clock_rate = is->st_tempo;
  if (LSize < 0) return LSize;
  is->audio_frame_available = 1;
  return LSize;
}

int32_t TFFBasePlayer::change_tempo(PVideoState is, int32_t ASize, double ATempo, int32_t ASerial) {
  if (is->audio_tgt.fmt != AV_SAMPLE_FMT_S16) {
    DoErrLog("Invalidate audio format for changing playback speed.", false);
    return -1;
  }
  const int LChannels = is->audio_tgt.channels();
  const int LFrameBytes = 2 * LChannels;
  const int LBytesWanted = static_cast<int>(ASize / ATempo);
  const int LFramesWanted = LBytesWanted / LFrameBytes;
  if (!GrowBuffer(is->audio_buf2, is->audio_buf2_size, static_cast<size_t>(std::max(1, LFramesWanted * LFrameBytes)))) {
    DoErrLog("av_fast_malloc() failed", false);
    return AVERROR(ENOMEM);
  }
  if (!is->soundtouch) {
    is->soundtouch.reset(soundtouch_createInstance());
    if (!is->soundtouch) {
      DoErrLog("soundtouch_createInstance() failed", false);
      return AVERROR(ENOMEM);
    }
    is->st_channels = 0;
    is->st_sample_rate = 0;
    is->st_tempo = 0.0;
    is->st_serial = -1;
  }
  if (is->st_serial != ASerial) {
    ClearSoundTouch(is);
    is->st_serial = ASerial;
  }
  if (is->st_channels != LChannels) {
    soundtouch_setChannels(is->soundtouch.get(), static_cast<unsigned>(LChannels));
    is->st_channels = LChannels;
  }
  if (is->st_sample_rate != is->audio_tgt.freq) {
    soundtouch_setSampleRate(is->soundtouch.get(), static_cast<unsigned>(is->audio_tgt.freq));
    is->st_sample_rate = is->audio_tgt.freq;
  }
  if (is->st_tempo != ATempo) {
    soundtouch_setTempo(is->soundtouch.get(), static_cast<float>(ATempo));
    is->st_tempo = ATempo;
  }
  soundtouch_putSamples_i16(is->soundtouch.get(), reinterpret_cast<const short*>(is->audio_buf),
                            static_cast<unsigned>(ASize / LFrameBytes));
  const unsigned LFrames = soundtouch_receiveSamples_i16(
      is->soundtouch.get(), reinterpret_cast<short*>(is->audio_buf2.get()), static_cast<unsigned>(LFramesWanted));
  if (LFrames == 0) return -1;  // SoundTouch is still filling: silence this time
  is->audio_buf = is->audio_buf2.get();
  return static_cast<int32_t>(LFrames) * LFrameBytes;
}

int32_t TFFBasePlayer::drain_tempo(PVideoState is) {
  if (soundtouch_numUnprocessedSamples(is->soundtouch.get()) > 0) soundtouch_flush(is->soundtouch.get());
  const int LFrameBytes = 2 * is->audio_tgt.channels();
  const int LFrames = std::max(1, is->audio_hw_buf_size / LFrameBytes);
  unsigned LGot = 0;
  if (GrowBuffer(is->audio_buf2, is->audio_buf2_size, size_t(LFrames) * size_t(LFrameBytes)))
    LGot = soundtouch_receiveSamples_i16(is->soundtouch.get(), reinterpret_cast<short*>(is->audio_buf2.get()),
                                         static_cast<unsigned>(LFrames));
  if (LGot == 0) {
    ClearSoundTouch(is);
    return -1;
  }
  is->audio_buf = is->audio_buf2.get();
  if (!std::isnan(is->audio_clock)) is->audio_clock += LGot * is->st_tempo / is->audio_tgt.freq;
  return static_cast<int32_t>(LGot) * LFrameBytes;
}

void TFFBasePlayer::update_sample_display(PVideoState is, const int16_t* samples, int32_t size) {
  std::lock_guard<std::mutex> LLock(is->sample_lock);
  int32_t LCount = size / 2;
  while (LCount > 0) {
    const int32_t LLen = std::min(SAMPLE_ARRAY_SIZE - is->sample_array_index, LCount);
    std::memcpy(is->sample_array.get() + is->sample_array_index, samples, size_t(LLen) * sizeof(int16_t));
    samples += LLen;
    is->sample_array_index += LLen;
    if (is->sample_array_index >= SAMPLE_ARRAY_SIZE) is->sample_array_index = 0;
    LCount -= LLen;
  }
}

void TFFBasePlayer::sdl_audio_callback(PVideoState is, uint8_t* stream, int32_t len) {
  Faudio_callback_time = av_gettime_relative();
  const int64_t LCallbackTime = Faudio_callback_time;
  while (len > 0) {
    if (is->audio_buf_index >= static_cast<int32_t>(is->audio_buf_size)) {
      double LPts = NAN;
      const int32_t LSize = audio_decode_frame(is, LPts);
      is->last_decode_result = LSize;
      if (is->audioq.abort_request) break;
      if (LSize < 0) {
        is->audio_buf = nullptr;  // a short block of silence
        const uint32_t LFrame = std::max(1, is->audio_tgt.frame_size);
        is->audio_buf_size = SDL_AUDIO_MIN_BUFFER_SIZE / LFrame * LFrame;
      } else {
        DoAudioHook(is, LPts, is->audio_buf, LSize);
        if (is->show_mode != SHOW_MODE_VIDEO)
          update_sample_display(is, reinterpret_cast<const int16_t*>(is->audio_buf), LSize);
        is->audio_buf_size = static_cast<uint32_t>(LSize);
      }
      is->audio_buf_index = 0;
    }
    const int32_t LLen = std::min(len, static_cast<int32_t>(is->audio_buf_size) - is->audio_buf_index);
    const TAudioVolume LVolume = FAudioVolume;
    const bool LMute = FMute;
    if (!LMute && is->audio_buf && LVolume == AUDIO_VOLUME_MAX) {
      std::memcpy(stream, is->audio_buf + is->audio_buf_index, static_cast<size_t>(LLen));
    } else {
      std::memset(stream, 0, static_cast<size_t>(LLen));
      if (!LMute && is->audio_buf)
        SDL_MixAudioFormat(stream, is->audio_buf + is->audio_buf_index, AUDIO_S16SYS, static_cast<Uint32>(LLen),
                           LVolume);
    }
    len -= LLen;
    stream += LLen;
    is->audio_buf_index += LLen;
  }
  if (len > 0) std::memset(stream, 0, static_cast<size_t>(len));
  is->audio_write_buf_size = static_cast<int32_t>(is->audio_buf_size) - is->audio_buf_index;
  if (!std::isnan(is->audio_clock) && is->last_decode_result != AVERROR_EOF) {
    // What is heard now lies the device's latency (AUDIO_DEVICE_BUFFERS) and
    // the rest of the block before the end of the block; the clock runs at
    // the media rate of the block.
    const double LLatency = double(AUDIO_DEVICE_BUFFERS * is->audio_hw_buf_size + is->audio_write_buf_size) /
                            is->audio_tgt.bytes_per_sec;
    set_clock_at(&is->audclk, is->audio_clock - LLatency * is->audio_clock_rate, is->audio_clock_serial,
                 LCallbackTime / 1000000.0, is->audio_clock_rate);
    sync_clock_to_slave(&is->extclk, &is->audclk);
  }
}

}  // namespace wodex
