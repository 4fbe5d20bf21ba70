/*
 * Lets a test play the part of host and renderer at once, driving single engine steps without a
 * media file. TTestPlayer answers the engine's virtual steps with counters and stubs, and its
 * Open() builds a playback state by hand and makes it current, after which a test can give it
 * streams and call the steps it wants. TEventLog hooks the player's callbacks and keeps what they
 * report under a mutex, as they may run in a thread other than the test's. The state must be
 * current before steps that work on it, and the player's destructor drops it before ending the
 * threads.
 */
#pragma once
// A player with a do-nothing renderer, per-open states made as an open makes
// them, and a collector of the logger's lines.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/LogLines.h"
#include "common/PlayerAccess.h"
#include "common/TestSupport.h"
#include "foundation/FFLog.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"

namespace wodex::test {

class TTestPlayer : public TPlayerAccess<TFFBasePlayer> {
 public:
  // The libraries are bound before a test can build a state. Events are not routed through the
  // main thread, so a test need not pump its queue to see them.
  TTestPlayer() {
    LoadMediaLibraries();
    SetTriggerEventInMainThread(false);
  }
  // The threads end here, while the object is still a TTestPlayer: once this destructor is
  // through, their virtual calls would no longer reach the overrides below. The state is dropped
  // before the joins.
  ~TTestPlayer() override {
    if (VideoState()) SetVideoState(nullptr);
    JoinPlayThread();
    EndEventThread();
  }

  // Without a handler the answer is 0. A handler gets the pts and the serial, but not the two
  // values between them.
  int32_t queue_picture(PVideoState is, AVFrame* frame, double pts, double, int64_t, int32_t serial) override {
    return OnQueuePicture ? OnQueuePicture(is, frame, pts, serial) : 0;
  }
  int32_t do_subtitle_thread(PVideoState) override { return 0; }
  // The count rises first, so a thread that waits for Exits may still find the state set for a
  // moment.
  void do_exit() override {
    ++Exits;
    SetVideoState(nullptr);
    ResetFlags();
  }
  void video_refresh(PVideoState, double&) override {
    ++Refreshes;
    // Thrown after counting, so a refresh that fails shows in Refreshes as well.
    if (ThrowInRefresh) throw Exception("refresh failed");
  }
  void alloc_picture(PVideoState) override { ++Allocs; }
  void DoFileOpen() override {}
  void SetShowMode(TShowMode AShowMode) override { LastShowMode = AShowMode; }
  TBitmap* CurrentFrame(int64_t& APTS) override {
    APTS = -1;
    return nullptr;
  }
  using TFFBasePlayer::CurrentFrame;

  // A state set up as an open sets it up, made current.
  std::shared_ptr<TVideoState> Open() {
    auto LState = std::make_shared<TVideoState>();
    TVideoState* is = LState.get();
    is->Owner = this;
    // The last argument is ffplay's keep_last: pictures and audio keep the frame last shown in the
    // queue, subtitles do not.
    frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1);
    frame_queue_init(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0);
    frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1);
    packet_queue_init(&is->videoq);
    packet_queue_init(&is->audioq);
    packet_queue_init(&is->subtitleq);
    // The video and audio clocks each follow the serial of their packet queue; the external clock
    // belongs to no queue and gets none.
    init_clock(&is->vidclk, &is->videoq.serial);
    init_clock(&is->audclk, &is->audioq.serial);
    init_clock(&is->extclk, nullptr);
    is->max_frame_duration = 3600.0;
    is->av_sync_type = static_cast<_Tav_sync_type>(SyncType());
    // Comes after init_clock, so that setting up the clock cannot undo the speed.
    set_clock_speed(&is->extclk, PlaybackSpeed());
    // Made current only once it is complete, since the engine can reach it from here on.
    SetVideoState(LState);
    // The caller's pointer keeps the state alive for inspection even after Close().
    return LState;
  }
  void Close() { SetVideoState(nullptr); }

  using TFFBasePlayer::EndEventThread;
  using TFFBasePlayer::FDataLock;
  using TFFBasePlayer::Fdefault_height;
  using TFFBasePlayer::Fdefault_width;
  using TFFBasePlayer::FAudioDeviceID;
  using TFFBasePlayer::FEventQueue;
  using TFFBasePlayer::FFrameTgtFmts;
  using TFFBasePlayer::FFFEventThread;
  using TFFBasePlayer::FLoading;
  using TFFBasePlayer::FPlayEvent;
  using TFFBasePlayer::FReconfigureVideoFilters;
  using TFFBasePlayer::FStopEvent;
  using TFFBasePlayer::JoinPlayThread;
  using TFFBasePlayer::PickDuePicture;
  using TFFBasePlayer::TDueDisplay;
  using TFFBasePlayer::SetVideoState;
  using TFFBasePlayer::StartPlayThread;

  // Stands for the renderer's picture queueing (video thread).
  std::function<int32_t(PVideoState, AVFrame*, double, int32_t)> OnQueuePicture;
  // Atomic because the overrides may run in the player's threads while the test reads the counts.
  std::atomic<int> Exits{0};
  std::atomic<int> Refreshes{0};
  std::atomic<int> Allocs{0};
  std::atomic<bool> ThrowInRefresh{false};
  std::atomic<TShowMode> LastShowMode{smDefault};
};

// Gives the open a video and/or an audio stream (placeholders: only their
// presence counts) and lets it choose its master clock again.
inline void SetStreams(TVideoState* is, bool AVideo, bool AAudio) {
  // Static, so the pointers stay valid however long a state lives; all states share these two
  // zeroed streams.
  static AVStream LVideo{}, LAudio{};
  is->video_st = AVideo ? &LVideo : nullptr;
  // Index and pointer change together: a missing stream is -1 with a null pointer.
  is->video_stream = AVideo ? 0 : -1;
  is->audio_st = AAudio ? &LAudio : nullptr;
  is->audio_stream = AAudio ? 1 : -1;
  is->av_sync_type_ok = 0;
}

// Records OnState and OnPosition in order.
struct TEventLog {
  std::mutex Lock;
  std::vector<TPlayState> States;
  std::vector<int64_t> Positions;

  // The callbacks hold this log's address, so the log must outlive the player's last event.
  void Attach(TFFBasePlayer& APlayer) {
    APlayer.OnState = [this](TObject*, TPlayState S) {
      std::lock_guard<std::mutex> L(Lock);
      States.push_back(S);
    };
    APlayer.OnPosition = [this](TObject*, int64_t P) {
      std::lock_guard<std::mutex> L(Lock);
      Positions.push_back(P);
    };
  }
  // Returns a copy taken under the lock, so that a test can compare it while more events arrive.
  std::vector<TPlayState> StatesNow() {
    std::lock_guard<std::mutex> L(Lock);
    return States;
  }
  std::vector<int64_t> PositionsNow() {
    std::lock_guard<std::mutex> L(Lock);
    return Positions;
  }
};

using wodex::TLogLines;

}  // namespace wodex::test
