#pragma once
// The bound entry points of every FFmpeg library, for implementation files.
#include "runtime/AVCodecStubs.h"
#include "runtime/AVDeviceStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/SwResampleStubs.h"
#include "runtime/SwScaleStubs.h"
