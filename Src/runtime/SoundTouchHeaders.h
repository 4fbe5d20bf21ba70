#pragma once
// The SoundTouch C interface is not wrapped in extern "C" by its header.
extern "C" {
#include <SoundTouchDLL.h>
}
#undef TRUE
#undef FALSE
