#pragma once
// One-to-one transcoding on Quick Sync: a QSV decoder and a QSV encoder share
// one Media SDK session and exchange opaque surfaces.
//
// Life of a set-up (all in the task's converting thread):
//   qsv_transcode_init  before the encoder opens; starts the session
//   qsv_init            when the decoder negotiates AV_PIX_FMT_QSV
//   qsv_get_buffer      per decoded picture
//   qsv_uninit          when the decoder is closed (decoder side only)
//   qsv_transcode_uninit after every codec context of the task is freed;
//                       closes the session
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/FFHeaders.h"
extern "C" {
#include <libavcodec/qsv.h>
}
#include "transcoder/FFmpegOptRecords.h"

namespace wodex {

// The encoder's opaque surfaces as the decoder sees them. Every frame that holds
// a surface also holds a reference, so a picture may outlive the decoder side.
struct TQSVSurfacePool {
  std::atomic<int32_t> refs{1};
  TAVBufferRefPtr opaque_surfaces_buf;  // reference to the encoder's surfaces
  int32_t nb_surfaces = 0;
  std::vector<std::atomic<uint8_t>> surface_used;  // 1 while a frame holds the surface
  std::vector<mfxFrameSurface1*> surface_ptrs;     // into opaque_surfaces_buf

  explicit TQSVSurfacePool(int32_t ACount) : nb_surfaces(ACount), surface_used(ACount), surface_ptrs(ACount) {}
};
// One reference to a pool; the last one frees it.
struct TQSVSurfacePoolRelease {
  void operator()(TQSVSurfacePool* APool) const;
};
using TQSVSurfacePoolRef = std::unique_ptr<TQSVSurfacePool, TQSVSurfacePoolRelease>;

// A Media SDK session, closed by MFXClose.
struct TMFXSessionClose {
  void operator()(mfxSession ASession) const;
};
using TMFXSessionPtr = std::unique_ptr<std::remove_pointer_t<mfxSession>, TMFXSessionClose>;

// One per set-up output stream; owned by the output stream (qsv_ctx), also
// reachable from its input stream until the decoder side is torn down. Its
// members go in the reverse order of their declaration: the decoder side, the
// encoder's context, the session, then the VA display the session uses.
struct TQSVContext {
  TOutputStream* ost = nullptr;
  TInputStream* ist = nullptr;
  mfxExtOpaqueSurfaceAlloc opaque_alloc{};
  mfxExtBuffer* ext_buffers[1] = {nullptr};

  TAVBufferRefPtr va_device;                  // VA display handed to the session
  TMFXSessionPtr session;
  TAVMallocPtr<AVQSVContext> enc_hwctx;       // the encoder's hwaccel_context
  TAVMallocPtr<AVQSVContext> dec_hwctx;       // the decoder's hwaccel_context
  TQSVSurfacePoolRef surfaces;
};

// The Media SDK implementation for a "hwaccel_device" text: empty gives
// MFX_IMPL_AUTO_ANY; a name ("auto", "sw", "hw", "auto_any", "hw_any", "hw2",
// "hw3", "hw4"; case-sensitive) its value; anything else the text read as a C
// integer (0x.. and 0.. prefixes), 0 when it is no number.
mfxIMPL qsv_impl_from_device(const std::string& device);

// Whether ost can be set up: a QSV-capable encoder without filters, fed by ist
// alone, which asks for "qsv" and has a QSV-capable decoder.
bool qsv_transcode_eligible(const TOutputStream* ost, const TInputStream* ist,
                            const std::vector<TOutputStream*>& output_streams);

// Encoder side, before the encoder opens. 0: set up, or nothing to set up
// (also without libmfx and in join mode); negative: the session did not start.
int qsv_transcode_init(TOutputStream* ost, TInputStream* ist, const std::vector<TOutputStream*>& output_streams,
                       bool join_mode);

// Decoder side: the init routine of the "qsv" acceleration row; s->opaque is
// the input stream.
int qsv_init(AVCodecContext* s);
int qsv_get_buffer(AVCodecContext* s, AVFrame* frame, int flags);
void qsv_uninit(AVCodecContext* s);

// Frees what the set-up of ost holds and closes its session. Call it after the
// encoder's and the decoder's contexts are freed (both close through the
// session) and before the stream records are freed.
void qsv_transcode_uninit(TOutputStream* ost);

}  // namespace wodex
