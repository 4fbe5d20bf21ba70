#pragma once
#include <mfx/mfxvideo.h>
