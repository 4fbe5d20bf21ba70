#pragma once
// Reaches the engine steps of a player that hosts cannot call, for tests that
// drive one step at a time.
#include <type_traits>

#include "player/FFBasePlay.h"

namespace wodex::test {

template <typename TPlayer>
class TPlayerAccess : public TPlayer {
 public:
  using TPlayer::TPlayer;
  // A published player's threads call its virtual steps: they end here,
  // before the published destructor changes the object's dynamic type.
  ~TPlayerAccess() override {
    if constexpr (!std::is_abstract_v<TPlayer>) this->EndBeforeDestruction();
  }

  // Opening and events.
  using TFFBasePlayer::DoPosition;
  using TFFBasePlayer::DoState;
  using TFFBasePlayer::DoStreamOpened;
  using TFFBasePlayer::OpenPending;
  using TFFBasePlayer::PopupEvent;
  using TFFBasePlayer::PushEvent;
  using TFFBasePlayer::PushQuitEvent;
  using TFFBasePlayer::ResetFlags;
  using TFFBasePlayer::stream_open;
  // Streams, filters, audio output and control.
  using TFFBasePlayer::audio_open;
  using TFFBasePlayer::CanUseSoundTouch;
  using TFFBasePlayer::configure_audio_filters;
  using TFFBasePlayer::configure_video_filters;
  using TFFBasePlayer::decoder_start;
  using TFFBasePlayer::sdl_audio_callback;
  using TFFBasePlayer::set_default_window_size;
  using TFFBasePlayer::stream_close;
  using TFFBasePlayer::stream_component_open;
  using TFFBasePlayer::stream_toggle_pause;
};

}  // namespace wodex::test
