// Opening and stopping.
#include "player/FFBasePlay.h"

namespace wodex {

void TFFBasePlayer::Stop(bool /*AWaitForStop*/) {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  LState->step = 0;
  PushQuitEvent(LState.get());
}

}  // namespace wodex
