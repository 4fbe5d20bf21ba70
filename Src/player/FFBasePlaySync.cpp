// Synchronisation: master-clock choice, target delay, external clock speed,
// audio drift correction, pausing, the picture due at a refresh, playback
// speed and picture geometry.
#include <algorithm>
#include <cmath>

#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"

namespace wodex {

_Tav_sync_type get_master_sync_type(PVideoState is) {
  if (is->av_sync_type_ok) return is->master_sync_type;
  _Tav_sync_type LResult = AV_SYNC_EXTERNAL_CLOCK;
  const bool LVideo = is->video_st.load() != nullptr;
  const bool LAudio = is->audio_st.load() != nullptr;
  switch (is->av_sync_type.load()) {
    case AV_SYNC_VIDEO_MASTER:
      LResult = LVideo ? AV_SYNC_VIDEO_MASTER : LAudio ? AV_SYNC_AUDIO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
      break;
    case AV_SYNC_AUDIO_MASTER:
      LResult = LAudio ? AV_SYNC_AUDIO_MASTER : LVideo ? AV_SYNC_VIDEO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
      break;
    case AV_SYNC_EXTERNAL_CLOCK:
      break;
  }
  is->master_sync_type = LResult;
  is->av_sync_type_ok = 1;
  return LResult;
}

double get_master_clock(PVideoState is) {
  switch (get_master_sync_type(is)) {
    case AV_SYNC_VIDEO_MASTER:
      return get_clock(&is->vidclk);
    case AV_SYNC_AUDIO_MASTER:
      return get_clock(&is->audclk);
    default:
      return get_clock(&is->extclk);
  }
}

double playing_speed(PVideoState is) {
  if (get_master_sync_type(is) != AV_SYNC_EXTERNAL_CLOCK) return 1.0;
  const double LSpeed = is->extclk.Speed();
  return LSpeed > 0 ? LSpeed : 1.0;
}

double compute_target_delay(double delay, PVideoState is) {
  const _Tav_sync_type LMaster = get_master_sync_type(is);
  if (LMaster == AV_SYNC_VIDEO_MASTER) return delay;
  // The picture's duration and its distance from the master clock are media
  // time; the external clock plays them at its speed. The sync threshold is
  // playing time, as at speed 1.0.
  const double LSpeed = playing_speed(is);
  const double LDelay = delay / LSpeed;
  const double LDiff = (get_clock(&is->vidclk) - get_master_clock(is)) / LSpeed;
  const double LThreshold = std::max(AV_SYNC_THRESHOLD_MIN, std::min(AV_SYNC_THRESHOLD_MAX, delay));
  if (std::isnan(LDiff) || std::fabs(LDiff) >= is->max_frame_duration) return LDelay;
  if (LDiff <= -LThreshold) return std::max(0.0, LDelay + LDiff);
  if (LDiff >= LThreshold && LDelay > AV_SYNC_FRAMEDUP_THRESHOLD) return LDelay + LDiff;
  if (LDiff >= LThreshold) return 2 * LDelay;
  return LDelay;
}

void check_external_clock_speed(PVideoState is) {
  const bool LVideo = is->video_stream >= 0;
  const bool LAudio = is->audio_stream >= 0;
  const int32_t LVideoPackets = is->videoq.nb_packets;
  const int32_t LAudioPackets = is->audioq.nb_packets;
  const double LSpeed = is->extclk.Speed();
  if ((LVideo && LVideoPackets <= EXTERNAL_CLOCK_MIN_FRAMES) || (LAudio && LAudioPackets <= EXTERNAL_CLOCK_MIN_FRAMES)) {
    set_clock_speed(&is->extclk, std::max(EXTERNAL_CLOCK_SPEED_MIN, LSpeed - EXTERNAL_CLOCK_SPEED_STEP));
  } else if ((LVideo && LVideoPackets <= EXTERNAL_CLOCK_MAX_FRAMES) ||
             (LAudio && LAudioPackets <= EXTERNAL_CLOCK_MAX_FRAMES)) {
    if (LSpeed != 1.0)
      set_clock_speed(&is->extclk, LSpeed + EXTERNAL_CLOCK_SPEED_STEP * (1.0 - LSpeed) / std::fabs(1.0 - LSpeed));
  } else {
    set_clock_speed(&is->extclk, std::min(EXTERNAL_CLOCK_SPEED_MAX, LSpeed + EXTERNAL_CLOCK_SPEED_STEP));
  }
}

double vp_duration(PVideoState is, TFFFrame* vp, TFFFrame* nextvp) {
  if (vp->serial != nextvp->serial) return 0.0;
  const double LDuration = nextvp->pts - vp->pts;
  if (std::isnan(LDuration) || LDuration <= 0 || LDuration > is->max_frame_duration) return vp->duration;
  return LDuration;
}

namespace {

// Sets the video clock to pts at the given moment; between pictures it runs
// at the speed the pictures are played at.
void update_video_pts_at(PVideoState is, double pts, int32_t serial, double time) {
  set_clock_at(&is->vidclk, pts, serial, time, playing_speed(is));
  sync_clock_to_slave(&is->extclk, &is->vidclk);
}

}  // namespace

void update_video_pts(PVideoState is, double pts, int64_t /*pos*/, int32_t serial) {
  update_video_pts_at(is, pts, serial, ClockNow());
}

int32_t synchronize_audio(PVideoState is, int32_t nb_samples) {
  if (get_master_sync_type(is) == AV_SYNC_AUDIO_MASTER) return nb_samples;
  int32_t LWanted = nb_samples;
  const double LDiff = get_clock(&is->audclk) - get_master_clock(is);
  if (std::isnan(LDiff) || std::fabs(LDiff) >= AV_NOSYNC_THRESHOLD) {
    // Too far apart: the difference is probably an initial pts error.
    is->audio_diff_avg_count = 0;
    is->audio_diff_cum = 0;
    is->audio_drift_correction = 0;
    return LWanted;
  }
  is->audio_diff_cum = LDiff + is->audio_diff_avg_coef * is->audio_diff_cum;
  if (is->audio_diff_avg_count < AUDIO_DIFF_AVG_NB) {
    ++is->audio_diff_avg_count;
    return LWanted;
  }
  const double LAvg = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
  const int32_t LMin = nb_samples * (100 - SAMPLE_CORRECTION_PERCENT_MAX) / 100;
  const int32_t LMax = nb_samples * (100 + SAMPLE_CORRECTION_PERCENT_MAX) / 100;
  if (get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK) {
    // The external clock runs steadily, at any speed: the audio follows it
    // without a dead band. Each frame takes out the share of the difference
    // that its media time is of AUDIO_EXTERNAL_SYNC_TIME (in playing time
    // longer at low speeds, where SoundTouch holds more and a change is heard
    // later), and the share of a frame by which the device runs fast or slow,
    // learnt from the differences that remain.
    if (is->audio_src.freq > 0) {
      const double LShare = double(nb_samples) / is->audio_src.freq / AUDIO_EXTERNAL_SYNC_TIME;
      const double LLimit = SAMPLE_CORRECTION_PERCENT_MAX / 100.0;
      is->audio_drift_correction =
          std::clamp(is->audio_drift_correction + LDiff * LShare / AUDIO_EXTERNAL_DRIFT_TIME, -LLimit, LLimit);
      const double LCorrection = LDiff * LShare * is->audio_src.freq + is->audio_drift_correction * nb_samples;
      LWanted = static_cast<int32_t>(std::clamp(nb_samples + LCorrection, double(LMin), double(LMax)));
    }
  } else if (std::fabs(LAvg) >= is->audio_diff_threshold) {
    LWanted = std::clamp(nb_samples + static_cast<int32_t>(LDiff * is->audio_src.freq), LMin, LMax);
  }
  av_log(nullptr, AV_LOG_TRACE, "diff=%f adiff=%f sample_diff=%d apts=%0.3f %f\n", LDiff, LAvg,
         LWanted - nb_samples, is->audio_clock, is->audio_diff_threshold);
  return LWanted;
}

void TFFBasePlayer::stream_toggle_pause(PVideoState is) {
  if (FSeekEvent.WaitFor(250) == TWaitResult::wrTimeout) FSeekEvent.SetEvent();
  if (!VideoState()) return;
  if (is->paused) {
    is->frame_timer = is->frame_timer + ClockNow() - is->vidclk.LastUpdated();
    if (FCheckReadPause && is->read_pause_return != AVERROR(ENOSYS)) is->vidclk.SetPaused(0);
    set_clock(&is->vidclk, get_clock(&is->vidclk), is->vidclk.Serial());
    is->paused = 0;
  } else {
    if (is->video_st.load() && FPictEvent.WaitFor(250) == TWaitResult::wrTimeout) FPictEvent.SetEvent();
    if (!VideoState()) return;
    is->paused = 1;
    is->position_req = true;
  }
  set_clock(&is->extclk, get_clock(&is->extclk), is->extclk.Serial());
  is->audclk.SetPaused(is->paused);
  is->vidclk.SetPaused(is->paused);
  is->extclk.SetPaused(is->paused);
  WakeRefresh();
}

namespace {

// Where the picture timer starts again (the first picture of a new position,
// shown at once, or a refresh that fell behind), the pictures after it are
// timed from when the picture was due by the master clock, up to a sync
// threshold either way; a larger distance is left to compute_target_delay.
// Between, the timer moves toward the master clock by the share of the
// distance that the picture's playing time is of VIDEO_SYNC_TIME: the
// distance inside the threshold, which compute_target_delay leaves, does not
// stay, nor does a master clock that runs faster or slower than the system's
// (an audio device) leave the pictures at the edge of the threshold.
void AlignFrameTimer(PVideoState is, double pts, double AShare) {
  if (is->paused || get_master_sync_type(is) == AV_SYNC_VIDEO_MASTER) return;
  const double LNow = ClockNow();
  const double LDue = LNow + (pts - get_master_clock(is)) / playing_speed(is);
  if (std::isnan(LDue)) return;
  const double LOff = std::clamp(LDue - is->frame_timer, -AV_SYNC_THRESHOLD_MAX, AV_SYNC_THRESHOLD_MAX);
  is->frame_timer = is->frame_timer + LOff * AShare;
}

}  // namespace

TFFBasePlayer::TDueDisplay TFFBasePlayer::PickDuePicture(PVideoState is, double& remaining_time, bool ADropAll) {
  for (;;) {
    if (is->seek_done) ADropAll = true;
    if (frame_queue_nb_remaining(&is->pictq) == 0) {
      // A picture already shown is drawn again by the caller.
      if (is->force_refresh && !is->pictq.rindex_shown) return TDueDisplay::NothingShown;
      break;
    }
    TFFFrame* lastvp = frame_queue_peek_last(&is->pictq);
    TFFFrame* vp = frame_queue_peek(&is->pictq);
    // A seek asked for while paused: until the read thread has carried it out,
    // every queued picture is of the old position.
    if (is->seek_paused == 1 && is->seek_req) vp->serial = -1;
    if (vp->serial != is->videoq.serial) {
      frame_queue_next(&is->pictq);
      continue;
    }
    // The first picture of a new position is shown, never dropped to catch up:
    // a paused seek that dropped it would take it as on show and stay paused
    // with the old picture.
    const bool LNewPosition = lastvp->serial != vp->serial;
    // The refresh times pictures from when the one before was due; that time
    // starts again here and where the refresh fell too far behind.
    bool LNewTimer = LNewPosition;
    if (LNewPosition) is->frame_timer = ClockNow();
    if (is->paused && !is->open_paused && !is->seek_paused) {
      std::lock_guard<std::mutex> LLock(is->pictq.mutex);
      update_video_pts(is, vp->pts, vp->pos, vp->serial);
      break;
    }
    const double LDelay = compute_target_delay(vp_duration(is, lastvp, vp), is);
    const double LTime = ClockNow();
    if (LTime < is->frame_timer + LDelay) {
      remaining_time = std::min(is->frame_timer + LDelay - LTime, remaining_time);
      break;
    }
    is->frame_timer = is->frame_timer + LDelay;
    if (LDelay > 0 && LTime - is->frame_timer > AV_SYNC_THRESHOLD_MAX) {
      is->frame_timer = LTime;
      LNewTimer = true;
    }
    AlignFrameTimer(is, vp->pts, LNewTimer ? 1.0 : std::min(1.0, LDelay / VIDEO_SYNC_TIME));
    {
      // The picture's time is when it was due: a refresh that comes late
      // does not make the pictures after it come early.
      std::lock_guard<std::mutex> LLock(is->pictq.mutex);
      if (!std::isnan(vp->pts)) update_video_pts_at(is, vp->pts, vp->serial, is->frame_timer);
    }
    if (frame_queue_nb_remaining(&is->pictq) > 1 && !is->step) {
      TFFFrame* nextvp = frame_queue_peek_next(&is->pictq);
      const double LDuration = vp_duration(is, vp, nextvp) / playing_speed(is);
      const int32_t LFrameDrop = Fframedrop;
      const bool LLate = (LFrameDrop > 0 || (LFrameDrop && get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER)) &&
                         LTime > is->frame_timer + LDuration && !is->IsDevice;
      if ((ADropAll && !LNewPosition) || LLate) {
        ++is->frame_drops_late;
        frame_queue_next(&is->pictq);
        continue;
      }
    }
    if (is->subtitle_st) RetireSubtitles(is);
    // Held before its predecessor's slot is let go, so that the decoding
    // thread finds that slot's buffers free again.
    HoldPictureOnShow(is, vp);
    frame_queue_next(&is->pictq);
    if (is->step && !is->paused && !is->force_refresh) stream_toggle_pause(is);
    is->force_refresh = 1;
    // The refresh thread sleeps until the next picture is due (one queued
    // later wakes it).
    if (frame_queue_nb_remaining(&is->pictq) > 0) {
      const double LNext = compute_target_delay(vp_duration(is, vp, frame_queue_peek(&is->pictq)), is);
      remaining_time = std::min(remaining_time, std::max(0.0, is->frame_timer + LNext - ClockNow()));
    }
    break;
  }
  if (is->pictq.rindex_shown) {
    is->open_paused = 0;
    // Advancing as if playing ends once a picture of the new position is on
    // show, not before: the decoding thread may queue it at any moment.
    if (is->seek_paused == 2 && frame_queue_peek_last(&is->pictq)->serial == is->videoq.serial) is->seek_paused = 0;
  }
  return is->force_refresh && is->pictq.rindex_shown ? TDueDisplay::Picture : TDueDisplay::Nothing;
}

void TFFBasePlayer::SetPlaybackSpeed(double AValue) {
  FPlaybackSpeed = AValue;
  if (const auto LState = VideoState()) {
    std::lock_guard<std::mutex> LLock(LState->extclk.lock);
    LState->extclk.speed = AValue;
  }
}

void TFFBasePlayer::Setav_sync_type(Tav_sync_type AValue) {
  Fav_sync_type = AValue;
  if (const auto LState = VideoState()) {
    LState->av_sync_type = static_cast<_Tav_sync_type>(AValue);
    LState->av_sync_type_ok = 0;
  }
}

void calculate_display_rect(SDL_Rect* rect, int32_t scr_xleft, int32_t scr_ytop, int32_t scr_width,
                            int32_t scr_height, int32_t pic_width, int32_t pic_height, AVRational pic_sar,
                            float AForceAspectRatio) {
  float LAspect;
  if (AForceAspectRatio > 0) {
    LAspect = AForceAspectRatio;
  } else {
    LAspect = pic_sar.num == 0 || pic_sar.den == 0 ? 0.0f : static_cast<float>(pic_sar.num) / pic_sar.den;
    if (LAspect <= 0.0f) LAspect = 1.0f;
    LAspect *= static_cast<float>(pic_width) / static_cast<float>(pic_height);
  }
  // The sizes come from the single-precision ratio in double arithmetic; a damaged
  // aspect ratio can ask for more than the int range, so it is compared before the cast.
  const double LRatio = std::isfinite(LAspect) && LAspect > 0.0f ? LAspect : 1.0;
  int32_t LHeight = scr_height;
  int32_t LWidth;
  const double LFullWidth = std::floor(LHeight * LRatio);
  if (LFullWidth >= INT32_MAX || (static_cast<int32_t>(LFullWidth) & ~1) > scr_width) {
    LWidth = scr_width;
    LHeight = static_cast<int32_t>(std::floor(LWidth / LRatio)) & ~1;
  } else {
    LWidth = static_cast<int32_t>(LFullWidth) & ~1;
  }
  rect->x = scr_xleft + (scr_width - LWidth) / 2;
  rect->y = scr_ytop + (scr_height - LHeight) / 2;
  rect->w = std::max(LWidth, 1);
  rect->h = std::max(LHeight, 1);
}

void TFFBasePlayer::set_default_window_size(int32_t width, int32_t height, AVRational sar) {
  SDL_Rect LRect{};
  calculate_display_rect(&LRect, 0, 0, INT16_MAX, height, width, height, sar, 0.0f);
  Fdefault_width = EvenSize(LRect.w);
  Fdefault_height = EvenSize(LRect.h);
}

}  // namespace wodex
