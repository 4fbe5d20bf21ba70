// Reading, seeking and stream switching.
#include "player/FFBasePlay.h"

namespace wodex {

void TFFBasePlayer::Seek(int64_t /*APTS*/, TSeekFlags /*ASeekFlags*/, bool /*AWaitForSeekEnd*/) {}

void TFFBasePlayer::Seek(double /*ADelta*/, TSeekFlags /*ASeekFlags*/, bool /*AWaitForSeekEnd*/) {}

}  // namespace wodex
