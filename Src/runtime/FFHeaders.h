#pragma once
// FFmpeg 5.1 headers, included once for every binding module and user.
#ifndef __STDC_CONSTANT_MACROS
#define __STDC_CONSTANT_MACROS
#endif
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/random_seed.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libavutil/timecode.h>
#include <libavutil/timestamp.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>

// Bound with the other avcodec entries; its header, libavcodec/qsv.h, needs the
// Quick Sync (libmfx) headers and is included by the engine's Quick Sync
// set-up alone.
struct AVQSVContext;
AVQSVContext* av_qsv_alloc_context(void);
// Exported by libavformat without a public prototype.
void avpriv_set_pts_info(AVStream* s, int pts_wrap_bits, unsigned int pts_num, unsigned int pts_den);
// Not exported by stock builds; bound as optional.
enum AVCodecID ff_guess_image2_codec(const char* filename);
// Exported only by a custom libavformat that serves the "memory" protocol.
void wodex_set_memory_protocol_callback(void* AOpen, void* ARead, void* AWrite, void* ASeek, void* AClose);
void wodex_reset_memory_protocol_callback(void);
}

// The header macros call into the library directly; local equivalents live in
// runtime/ErrorList.h.
#undef av_err2str
#undef av_ts2str
#undef av_ts2timestr
