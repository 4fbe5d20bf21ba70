/*
 * Ties one input stream's decoder to one output stream's encoder through a TQSVContext, which the
 * output stream owns and the input stream reaches by a raw pointer in hwaccel_ctx.
 * qsv_transcode_init starts the session and has the encoder ask for opaque surfaces; the encoder
 * must then be opened before qsv_init, which builds the decoder's pool over the buffer found in
 * the encoder's context. qsv_get_buffer lends pool surfaces to frames and qsv_buffer_free takes
 * them back. Both teardown functions go through ReleaseDecoderSide, so it copes with a decoder
 * side that is already gone.
 */
#include "transcoder/FFmpegQsv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/AVCodecStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MFXStubs.h"

namespace wodex {

// The record layouts that FFmpeg's QSV codecs were built against.
static_assert(sizeof(mfxFrameSurface1) == 184, "Media SDK frame surface layout");
static_assert(sizeof(mfxExtOpaqueSurfaceAlloc) == 80, "Media SDK opaque allocation layout");

namespace {

// This is only the number asked for. libavcodec adds the encoder's own need when it opens, so
// qsv_init reads the final count from the encoder's context.
constexpr int CQSVOpaqueSurfaces = 16;

struct TImplName {
  const char* name;
  mfxIMPL impl;
};

const TImplName CImplNames[] = {
    {"auto", MFX_IMPL_AUTO},         {"sw", MFX_IMPL_SOFTWARE},        {"hw", MFX_IMPL_HARDWARE},
    {"auto_any", MFX_IMPL_AUTO_ANY}, {"hw_any", MFX_IMPL_HARDWARE_ANY}, {"hw2", MFX_IMPL_HARDWARE2},
    {"hw3", MFX_IMPL_HARDWARE3},     {"hw4", MFX_IMPL_HARDWARE4},
};

// The public head of libavutil's AVVAAPIDeviceContext (hwcontext_vaapi.h needs
// libva's headers, which only this one field is wanted from).
struct TVAAPIDeviceContextHead {
  void* display;  // VADisplay
};

bool ListsPixFmt(const AVPixelFormat* fmts, AVPixelFormat fmt) {
  // A codec without a format list counts as not supporting the format.
  if (!fmts) return false;
  for (; *fmts != AV_PIX_FMT_NONE; ++fmts)
    if (*fmts == fmt) return true;
  return false;
}

// Release of a frame's surface buffer (any thread).
void qsv_buffer_free(void* opaque, uint8_t* data) {
  TQSVSurfacePool* pool = static_cast<TQSVSurfacePool*>(opaque);
  // The slot number comes from the distance to the first record: data 368 bytes past the base, at
  // 184 bytes a record, is slot 2.
  const auto index = reinterpret_cast<mfxFrameSurface1*>(data) -
                     reinterpret_cast<mfxFrameSurface1*>(pool->opaque_surfaces_buf->data);
  // The slot is given back before the reference is dropped, because dropping the last reference
  // deletes the pool and this flag with it. The release store pairs with the exchange in
  // qsv_get_buffer.
  pool->surface_used[index].store(0, std::memory_order_release);
  TQSVSurfacePoolRelease()(pool);
}

// A hardware session on Linux needs a VA display: taken from a VAAPI device
// that libavutil opens on an Intel render node.
mfxStatus SetVADisplay(TQSVContext* qsv) {
  mfxIMPL impl = MFX_IMPL_AUTO;
  mfxStatus err = MFXQueryIMPL(qsv->session.get(), &impl);
  // Positive Media SDK statuses are warnings, so only values below MFX_ERR_NONE count as failures.
  if (err < MFX_ERR_NONE) return err;
  // The session was perhaps opened with an automatic choice, so the implementation it settled on
  // is queried; a software one needs no display.
  if (MFX_IMPL_BASETYPE(impl) == MFX_IMPL_SOFTWARE) return MFX_ERR_NONE;
  TAVDictionary opts;
  av_dict_set(opts.Ptr(), "kernel_driver", "i915", 0);
  av_dict_set(opts.Ptr(), "driver", "iHD", 0);
  AVBufferRef* device = nullptr;
  const int ret = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, opts.Get(), 0);
  // The context keeps the device because the session goes on using its display. On failure the
  // pointer is null and the reset does nothing.
  qsv->va_device.reset(device);
  if (ret < 0) {
    av_log(nullptr, AV_LOG_ERROR, "Error opening a VA display for the MFX session: %d\n", ret);
    return MFX_ERR_DEVICE_FAILED;
  }
  const auto* dev = reinterpret_cast<const AVHWDeviceContext*>(qsv->va_device->data);
  void* display = static_cast<const TVAAPIDeviceContextHead*>(dev->hwctx)->display;
  err = MFXVideoCORE_SetHandle(qsv->session.get(), MFX_HANDLE_VA_DISPLAY, display);
  if (err < MFX_ERR_NONE) av_log(nullptr, AV_LOG_ERROR, "Error setting the VA display of the MFX session: %d\n", err);
  return err;
}

// Decoder side, from the decoder's hwaccel_context to the surface references.
void ReleaseDecoderSide(TQSVContext* qsv) {
  TInputStream* ist = qsv->ist;
  if (ist) {
    // Pointers are cleared only where they still lead to this context, so a field that has since
    // been given something else is left alone.
    if (ist->dec_ctx && ist->dec_ctx->hwaccel_context == qsv->dec_hwctx.get()) ist->dec_ctx->hwaccel_context = nullptr;
    if (ist->hwaccel_ctx == qsv) {
      ist->hwaccel_ctx = nullptr;
      ist->hwaccel_get_buffer = nullptr;
      ist->hwaccel_uninit = nullptr;
    }
    // With ist null, a second call from qsv_transcode_uninit no longer touches the input stream.
    qsv->ist = nullptr;
  }
  qsv->dec_hwctx.reset();
  // This drops the context's own reference only; frames still holding surfaces keep the pool alive
  // until they are released.
  qsv->surfaces.reset();
  // The pointer led into the pool's surface_ptrs, which may just have been freed.
  qsv->opaque_alloc.Out.Surfaces = nullptr;
}

}  // namespace

void TQSVSurfacePoolRelease::operator()(TQSVSurfacePool* APool) const {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes the other threads' work on the pool visible before the delete.
  if (!APool || APool->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete APool;
}

void TMFXSessionClose::operator()(mfxSession ASession) const {
  if (ASession && MFXClose) MFXClose(ASession);
}

void TQSVContextFree::operator()(TQSVContext* AContext) const { delete AContext; }

mfxIMPL qsv_impl_from_device(const std::string& device) {
  if (device.empty()) return MFX_IMPL_AUTO_ANY;
  for (const TImplName& n : CImplNames)
    if (device == n.name) return n.impl;
  // Base 0 lets the prefix choose the radix: "0x10" gives 16 and "010" gives 8. A name in the
  // wrong case, such as "HW", also ends here and gives 0.
  return static_cast<mfxIMPL>(std::strtol(device.c_str(), nullptr, 0));
}

bool qsv_transcode_eligible(const TOutputStream* ost, const TInputStream* ist,
                            const std::vector<TOutputStream*>& output_streams) {
  if (!ost->enc || !ost->enc_ctx || !ListsPixFmt(ost->enc->pix_fmts, AV_PIX_FMT_QSV)) return false;
  if (ost->avfilter != "null") return false;
  if (!ist || ost->source_index < 0) return false;
  if (ist->hwaccel_id != HWACCEL_QSV) return false;
  if (!ist->avdec || !ist->dec_ctx || !ListsPixFmt(ist->avdec->pix_fmts, AV_PIX_FMT_QSV)) return false;
  // A second output reading the same source rules out both, since the decoded surfaces belong to a
  // single encoder.
  for (const TOutputStream* other : output_streams)
    if (other != ost && other->source_index == ost->source_index) return false;
  return true;
}

int qsv_transcode_init(TOutputStream* ost, TInputStream* ist, const std::vector<TOutputStream*>& output_streams,
                       bool join_mode) {
  if (!qsv_transcode_eligible(ost, ist, output_streams)) return 0;
  if (!MFXInit) {
    av_log(nullptr, AV_LOG_WARNING, "Intel QSV transcoding is not avaiable because libmfx is not loaded.\n");
    return 0;
  }
  // In join mode the decoder closes at the end of each input while the
  // encoder goes on.
  if (join_mode) {
    av_log(nullptr, AV_LOG_WARNING, "QSV transcoding is not available in join mode.\n");
    return 0;
  }

  av_log(nullptr, AV_LOG_VERBOSE, "Setting up QSV transcoding\n");

  // Until the last lines this local pointer owns everything, so an early return frees it all and
  // leaves both streams' records untouched.
  TQSVContextPtr qsv(new (std::nothrow) TQSVContext());
  if (!qsv) return AVERROR_UNKNOWN;
  qsv->enc_hwctx.reset(av_qsv_alloc_context());
  if (!qsv->enc_hwctx) return AVERROR_UNKNOWN;

  const mfxIMPL impl = qsv_impl_from_device(ist->hwaccel_device);
  mfxVersion ver{};
  ver.Major = 1;
  ver.Minor = 3;
  mfxSession session = nullptr;
  mfxStatus err = MFXInit(impl, &ver, &session);
  if (err < MFX_ERR_NONE) {
    av_log(nullptr, AV_LOG_ERROR, "Error initializing an MFX session: %d\n", static_cast<int>(err));
    return AVERROR_UNKNOWN;  // not started
  }
  // The session gets its owner at once, so a failure in SetVADisplay still closes it.
  qsv->session.reset(session);
  if (SetVADisplay(qsv.get()) < MFX_ERR_NONE) return AVERROR_UNKNOWN;

  qsv->ost = ost;
  qsv->ist = ist;
  AVQSVContext* hwctx = qsv->enc_hwctx.get();
  hwctx->session = session;
  hwctx->iopattern = MFX_IOPATTERN_IN_OPAQUE_MEMORY;
  // Makes libavcodec allocate the surfaces while the encoder opens; it fills in opaque_surfaces
  // and opaque_alloc_type, which qsv_init reads.
  hwctx->opaque_alloc = 1;
  hwctx->nb_opaque_surfaces = CQSVOpaqueSurfaces;

  ost->enc_ctx->hwaccel_context = hwctx;
  ost->enc_ctx->pix_fmt = AV_PIX_FMT_QSV;
  ist->dec_ctx->pix_fmt = AV_PIX_FMT_QSV;
  ist->resample_pix_fmt = AV_PIX_FMT_QSV;
  ist->hwaccel_ctx = qsv.get();
  // Moving the owner does not move the object, so the raw pointer just stored in hwaccel_ctx stays
  // valid.
  ost->qsv_ctx = std::move(qsv);
  return 0;
}

int qsv_init(AVCodecContext* s) {
  TInputStream* ist = static_cast<TInputStream*>(s->opaque);
  TQSVContext* qsv = ist ? static_cast<TQSVContext*>(ist->hwaccel_ctx) : nullptr;
  if (!qsv) {
    av_log(nullptr, AV_LOG_ERROR,
           "QSV transcoding is not initialized. -hwaccel qsv should only be used for one-to-one QSV transcoding "
           "with no filters.\n");
    return AVERROR_BUG;
  }
  const AVQSVContext* enc_hwctx = qsv->enc_hwctx.get();
  // The surfaces are missing until the encoder has been opened. The size test keeps the pool's
  // pointers inside the buffer: 20 surfaces need at least 20 * 184 = 3680 bytes.
  if (!enc_hwctx || enc_hwctx->nb_opaque_surfaces <= 0 || !enc_hwctx->opaque_surfaces ||
      enc_hwctx->opaque_surfaces->size <
          static_cast<size_t>(enc_hwctx->nb_opaque_surfaces) * sizeof(mfxFrameSurface1))
    return AVERROR(ENOMEM);

  // A negotiation after a format change starts the decoder side afresh.
  qsv->surfaces.reset();
  // The codec context must forget the old pointer before its owner frees it, or the av_freep
  // further down would free the same memory again.
  if (s->hwaccel_context == qsv->dec_hwctx.get()) s->hwaccel_context = nullptr;
  qsv->dec_hwctx.reset();

  TQSVSurfacePoolRef pool(new (std::nothrow) TQSVSurfacePool(enc_hwctx->nb_opaque_surfaces));
  if (!pool) return AVERROR(ENOMEM);
  // The pool's own buffer reference keeps the surface records valid for late frames even after the
  // encoder has let go of them.
  pool->opaque_surfaces_buf.reset(av_buffer_ref(enc_hwctx->opaque_surfaces));
  if (!pool->opaque_surfaces_buf) return AVERROR(ENOMEM);
  mfxFrameSurface1* base = reinterpret_cast<mfxFrameSurface1*>(pool->opaque_surfaces_buf->data);
  for (int32_t i = 0; i < pool->nb_surfaces; i++) pool->surface_ptrs[i] = base + i;
  qsv->surfaces = std::move(pool);

  // The array belongs to the pool and is never resized, so this address holds until the pool is
  // released.
  qsv->opaque_alloc.Out.Surfaces = qsv->surfaces->surface_ptrs.data();
  qsv->opaque_alloc.Out.NumSurface = static_cast<mfxU16>(qsv->surfaces->nb_surfaces);
  qsv->opaque_alloc.Out.Type = static_cast<mfxU16>(enc_hwctx->opaque_alloc_type);
  qsv->opaque_alloc.Header.BufferId = MFX_EXTBUFF_OPAQUE_SURFACE_ALLOCATION;
  qsv->opaque_alloc.Header.BufferSz = sizeof(qsv->opaque_alloc);
  qsv->ext_buffers[0] = &qsv->opaque_alloc.Header;

  TAVMallocPtr<AVQSVContext> dec_hwctx(av_qsv_alloc_context());
  if (!dec_hwctx) return AVERROR(ENOMEM);
  dec_hwctx->session = qsv->session.get();
  dec_hwctx->iopattern = MFX_IOPATTERN_OUT_OPAQUE_MEMORY;
  // The decoder's context points into the TQSVContext itself, so that object must outlive it and
  // stay at one address.
  dec_hwctx->ext_buffers = qsv->ext_buffers;
  dec_hwctx->nb_ext_buffers = 1;
  // A hardware context of the decoder's own (FFmpeg's allocation) is replaced.
  if (s->hwaccel_context) av_freep(&s->hwaccel_context);
  s->hwaccel_context = dec_hwctx.get();
  qsv->dec_hwctx = std::move(dec_hwctx);
  qsv->ist = ist;

  ist->hwaccel_get_buffer = qsv_get_buffer;
  ist->hwaccel_uninit = qsv_uninit;
  return 0;
}

int qsv_get_buffer(AVCodecContext* s, AVFrame* frame, int flags) {
  TInputStream* ist = static_cast<TInputStream*>(s->opaque);
  TQSVContext* qsv = ist ? static_cast<TQSVContext*>(ist->hwaccel_ctx) : nullptr;
  TQSVSurfacePool* pool = qsv ? qsv->surfaces.get() : nullptr;
  if (!pool) return AVERROR(ENOMEM);
  for (int32_t i = 0; i < pool->nb_surfaces; i++) {
    uint8_t expected = 0;
    // Claims a free slot in one atomic step, as other threads may be releasing slots during the
    // scan.
    if (!pool->surface_used[i].compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    // The frame's reference is counted before the buffer exists, because the buffer's release
    // callback will drop it.
    pool->refs.fetch_add(1, std::memory_order_relaxed);
    uint8_t* surface = reinterpret_cast<uint8_t*>(pool->surface_ptrs[i]);
    frame->buf[0] = av_buffer_create(surface, sizeof(mfxFrameSurface1), qsv_buffer_free, pool, 0);
    // A failed av_buffer_create does not run the callback, so the slot and the reference are given
    // back by hand.
    if (!frame->buf[0]) {
      pool->surface_used[i].store(0, std::memory_order_release);
      TQSVSurfacePoolRelease()(pool);
      return AVERROR(ENOMEM);
    }
    // FFmpeg's QSV pixel format carries the surface record in data[3]; buf[0] only controls its
    // lifetime.
    frame->data[3] = surface;
    return 0;
  }
  // With every surface held by a frame the call fails at once rather than waiting for one.
  return AVERROR(ENOMEM);
}

void qsv_uninit(AVCodecContext* s) {
  TInputStream* ist = static_cast<TInputStream*>(s->opaque);
  TQSVContext* qsv = ist ? static_cast<TQSVContext*>(ist->hwaccel_ctx) : nullptr;
  if (!qsv) return;
  // Done here for the context passed in, since ReleaseDecoderSide clears only the one recorded in
  // ist->dec_ctx.
  if (s->hwaccel_context == qsv->dec_hwctx.get()) s->hwaccel_context = nullptr;
  ReleaseDecoderSide(qsv);
}

void qsv_transcode_uninit(TOutputStream* ost) {
  TQSVContext* qsv = ost->qsv_ctx.get();
  // Streams that were never set up have no context, so calling this for them does nothing.
  if (!qsv) return;
  ReleaseDecoderSide(qsv);
  if (ost->enc_ctx && ost->enc_ctx->hwaccel_context == qsv->enc_hwctx.get())
    ost->enc_ctx->hwaccel_context = nullptr;
  ost->qsv_ctx.reset();
}

}  // namespace wodex
