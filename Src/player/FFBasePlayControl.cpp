// States, position reports, repeat rules, playback control, hooks and the
// settings whose writers do more than store a value.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/FormatRegistry.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"

namespace wodex {

void TFFBasePlayer::DoState(TPlayState AState) {
  // Threads raise states at once: PlayState() and the order of the events
  // agree, and psPlay comes first.
  std::lock_guard<std::mutex> LLock(FStateOrderLock);
  if (AState == psPlay) {
    RaiseState(psPlay);
    FPlayRaised = true;
    for (const TPlayState LHeld : FHeldStates) RaiseState(LHeld);
    FHeldStates.clear();
    return;
  }
  if (!FPlayRaised && AState != psStop) {
    FHeldStates.push_back(AState);
    return;
  }
  RaiseState(AState);
}

void TFFBasePlayer::RaiseState(TPlayState AState) {
  FState = AState;
  if (Hooked(OnState))
    PushEvent(StateItem(AState));
  else if (AState == psStop)
    PushEvent(TEventItem{etStop});  // ends the delivery thread
}

void TFFBasePlayer::HoldStatesUntilPlay() {
  std::lock_guard<std::mutex> LLock(FStateOrderLock);
  FPlayRaised = false;
  FHeldStates.clear();
}

void TFFBasePlayer::DoRepeat() {
  const auto LSeekToStart = [this](bool ALoop) {
    const int64_t LStart = Fstart_time;
    if (LStart == AV_NOPTS_VALUE)
      SeekTo(0, TSeekFlags{sfAny}, false, ALoop);
    else
      SeekTo(LStart, TSeekFlags(), false, ALoop);
  };
  switch (FRepeatType.load()) {
    case rtStop:
      Stop(false);
      break;
    case rtLoop:
      LSeekToStart(true);
      break;
    case rtPause:
      Pause();
      break;
    case rtRewind:
      Pause();
      LSeekToStart(false);
      break;
    case rtNone:
      break;
  }
}

namespace {

// The position of the last shown frame of the clock's queue, of the other
// queue, or of the input.
int64_t CurrentBytePos(PVideoState is, bool AVideoClock) {
  TFrameQueue* LFirst = AVideoClock ? &is->pictq : &is->sampq;
  TFrameQueue* LOther = AVideoClock ? &is->sampq : &is->pictq;
  const bool LOtherOpen = AVideoClock ? is->audio_st.load() != nullptr : is->video_st.load() != nullptr;
  int64_t LPos = frame_queue_last_pos(LFirst);
  if (LPos < 0 && LOtherOpen) LPos = frame_queue_last_pos(LOther);
  if (LPos < 0 && is->ic && is->ic->pb) LPos = avio_seek(is->ic->pb, 0, SEEK_CUR);
  return LPos;
}

bool PlayedOut(const TDecoder& d, const TPacketQueue& q, TFrameQueue& f) {
  return d.finished == q.serial && frame_queue_nb_remaining(&f) == 0;
}

// Paused, the player stands at the picture on show: the audio clock stops
// where the sound stopped, and neither clock follows a seek made while paused.
// Not-a-number where a clock gives the position: playing, before the first
// picture, with a cover picture, and while the audio goes on after the last
// picture.
double PausedPictureTime(PVideoState is) {
  const AVStream* LVideo = is->video_st.load();
  if (!is->paused || !LVideo || (LVideo->disposition & AV_DISPOSITION_ATTACHED_PIC)) return NAN;
  if (PlayedOut(is->viddec, is->videoq, is->pictq) && is->audio_st.load() &&
      !PlayedOut(is->auddec, is->audioq, is->sampq))
    return NAN;
  return is->shown_pts;
}

// The video clock runs on from the picture on show. Past that picture's end,
// when no later picture came (the input stalls or ends), the position goes
// only as far as the sound has played, so that it never runs ahead of what
// was shown and heard.
double WithinPlayed(PVideoState is, double AVideoClock) {
  const double LShownEnd = is->vidclk.Pts() + is->frame_delay;
  if (is->frame_delay <= 0 || std::isnan(LShownEnd) || !(AVideoClock > LShownEnd)) return AVideoClock;
  const double LSound = is->audio_st.load() && is->audio_frame_available == 1 ? get_clock(&is->audclk, false) : NAN;
  return std::isnan(LSound) ? LShownEnd : std::min(AVideoClock, std::max(LShownEnd, LSound));
}

}  // namespace

void TFFBasePlayer::DoPosition() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState || LState->IsImage2) return;
  PVideoState is = LState.get();
  const bool LVideo = is->video_st.load() != nullptr;
  const bool LAudio = is->audio_st.load() != nullptr;
  const double LOnShow = PausedPictureTime(is);
  const bool LPausedOnPicture = !std::isnan(LOnShow);
  const bool LSpedExternal = get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->extclk.Speed() != 1.0;
  const bool LUseVideo = LPausedOnPicture || (LVideo && (!LAudio || (is->pictq_total_size >= 2 &&
                                                                      (!FUseAudioPosition || LSpedExternal))));
  if (!LUseVideo && !(LAudio && is->audio_frame_available == 1)) return;

  const double LClock = LPausedOnPicture ? LOnShow
                       : LUseVideo      ? WithinPlayed(is, get_clock(&is->vidclk, false))
                                        : get_clock(&is->audclk, false);
  // A clock may stand a little before the first sample or picture (the sound
  // still in the device's buffer): the position starts at the start.
  int64_t LPTS = std::isnan(LClock) ? 0 : std::max<int64_t>(0, std::llround(LClock * 1000000.0) - is->StartTime);
  if (!LUseVideo) {
    const int64_t LAudioDuration = is->AudioDuration;
    if (LAudioDuration > 0 && LPTS >= LAudioDuration && is->FileDuration > LPTS) LPTS = is->FileDuration;
  }
  // The clock runs on past the last picture: the position stops at the end.
  const bool LAtEnd = is->FileDuration > 0 && LPTS >= is->FileDuration;
  if (LAtEnd) LPTS = is->FileDuration;
  FCurrentPos = CurrentBytePos(is, LUseVideo);
  FCurrentPTS = LPTS;

  if (LAtEnd && FLastPTS != is->FileDuration) FLastPTS = 0;  // the end is reported once
  const int64_t LLast = FLastPTS;
  if (LLast == AV_NOPTS_VALUE || std::llabs(LPTS - LLast) > FPositionInterval) {
    FLastPTS = LPTS;
    if (Hooked(OnPosition)) PushEvent(PositionItem(LPTS));
  }

  const int64_t LPlayTime = FPlayTime;
  if (LPlayTime != AV_NOPTS_VALUE) {
    const int64_t LStart = Fstart_time;
    if ((LStart != AV_NOPTS_VALUE && LPTS >= LPlayTime + LStart) || (LStart == AV_NOPTS_VALUE && LPTS >= LPlayTime))
      DoRepeat();
  }
}

void TFFBasePlayer::Pause() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState || LState->paused) return;
  stream_toggle_pause(LState.get());
  LState->step = 0;
  DoState(psPause);
}

void TFFBasePlayer::Resume() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState || !LState->paused) return;
  stream_toggle_pause(LState.get());
  LState->step = 0;
  DoState(psResume);
}

void TFFBasePlayer::TogglePause() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  stream_toggle_pause(LState.get());
  LState->step = 0;
  DoState(LState->paused ? psPause : psResume);
}

void TFFBasePlayer::StepToNextFrame() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  LState->open_paused = 0;
  LState->seek_paused = 0;
  if (LState->paused) stream_toggle_pause(LState.get());
  if (LState->step.exchange(1) != 1) DoState(psStep);
  WakeRefresh();
}

void TFFBasePlayer::ToggleAudioDisplay() {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  SetShowMode(static_cast<TShowMode>(LState->show_mode % 4 + 1));
}

void TFFBasePlayer::FlushQueue() {
  if (const std::shared_ptr<TVideoState> LState = VideoState()) LState->flush_req = 1;
}

void TFFBasePlayer::ResetFlags() {
  FState = psStop;
  FLastPTS = AV_NOPTS_VALUE;
  FCurrentPTS = -1;
  FCurrentPos = -1;
  Fseek_by_bytes = -1;
  FFrameWidth = 0;
  FFrameHeight = 0;
  if (!FLoading) {
    {
      std::lock_guard<std::mutex> LLock(FPropLock);
      for (std::string& LSpec : Fwanted_stream_spec) LSpec.clear();
      Faudio_codec_name.clear();
      Fvideo_codec_name.clear();
      Fsubtitle_codec_name.clear();
    }
    Ffile_iformat = nullptr;
    Fstart_time = AV_NOPTS_VALUE;
    FPlayTime = AV_NOPTS_VALUE;
    FRepeatType = rtNone;
    FVerticalFlip = false;
    if (FFmpegLoaded()) FOptions->init_opts();
  }
  FSeekEvent.SetEvent();
  FSeeking = false;
}

void TFFBasePlayer::DoAudioHook(PVideoState is, double pts, uint8_t* buffer, int32_t size) {
  if (!FAudioHook || !Hooked(OnAudioHook)) return;
  HostCall("OnAudioHook", [&] {
    OnAudioHook(this, std::llround(pts * 1000000.0) - is->StartTime, buffer, size, is->audio_tgt.freq,
                is->audio_tgt.channels());
  });
}

void TFFBasePlayer::DoFrameHook(PVideoState is, uint8_t* const planes[3], const int32_t linesizes[3],
                                AVPixelFormat pix_fmt, int32_t width, int32_t height, double pts) {
  if (!FFrameHook || !Hooked(OnFrameHook)) return;
  const int64_t LStart = is->StartTime;
  TAVPicture LPicture;
  for (int I = 0; I < 3; ++I) {
    LPicture.data[I] = planes[I];
    LPicture.linesize[I] = linesizes[I];
  }
  HostCall("OnFrameHook",
           [&] { OnFrameHook(this, &LPicture, pix_fmt, width, height, std::llround(pts * 1000000.0) - LStart); });
}

void TFFBasePlayer::SetVerticalFlip(bool AValue) {
  if (FVerticalFlip.exchange(AValue) != AValue) FReconfigureVideoFilters = true;
}

void TFFBasePlayer::SetStartTime(int64_t AValue) {
  if (Fstart_time.exchange(AValue) == AValue) return;
  if (AValue != AV_NOPTS_VALUE) Seek(AValue, TSeekFlags(), false);
}

std::string TFFBasePlayer::GetForceFormat() const {
  const AVInputFormat* LFormat = Ffile_iformat;
  return LFormat && LFormat->name ? std::string(LFormat->name) : std::string();
}

void TFFBasePlayer::SetForceFormat(const std::string& AValue) {
  if (AValue.empty()) {
    Ffile_iformat = nullptr;
    return;
  }
  if (!FFmpegLoaded()) {
    DoErrLog("FFmpeg libraries not loaded.", true);
    return;
  }
  const AVInputFormat* LFormat = FindInputFormat(AValue.c_str());
  if (!LFormat) throw Exception(Format("Unknown input format: %s", AValue.c_str()));
  Ffile_iformat = LFormat;
}

}  // namespace wodex
