#pragma once
// The FFmpeg types that the components' own declarations use, without the
// library interfaces: the small libavutil headers for pixel and sample
// formats, media and picture types, rationals, frames and the time constants,
// and forward declarations of the structures that are only pointed to.
// runtime/FFHeaders.h holds the whole of FFmpeg for the binding modules and
// the implementation files.
#ifndef __STDC_CONSTANT_MACROS
#define __STDC_CONSTANT_MACROS
#endif
extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/defs.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

struct AVBSFContext;
struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVCodecParserContext;
struct AVExpr;
struct AVFifo;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;
struct AVSubtitle;
struct AVSubtitleRect;
struct SwrContext;
struct SwsContext;
