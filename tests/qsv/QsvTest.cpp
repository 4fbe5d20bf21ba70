// Quick Sync set-up: implementation choice, eligibility, the session start
// without libmfx, with the real libmfx and no Intel device, with a recording
// stand-in libmfx, join mode, and the decoder side on hand-made surfaces.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "qsv/QsvSupport.h"
#include "foundation/FFLoad.h"
#include "foundation/FFLog.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MFXStubs.h"
#include "transcoder/FFmpegQsv.h"

namespace wodex {
namespace {

// One QSV input stream feeding one QSV output stream, as the set-up finds them.
struct TQsvPair {
  TInputStream ist;
  TOutputStream ost;
  // Points into this object, as does the decoder's opaque pointer, so a pair must be built in
  // place and never copied or moved.
  std::vector<TOutputStream*> streams{&ost};

  // Builds a pair that qualifies for Quick Sync; tests then spoil one property at a time. The NV12
  // formats are the starting values that ExpectUntouched compares with.
  TQsvPair() {
    ost.enc = avcodec_find_encoder_by_name("h264_qsv");
    ost.enc_ctx.reset(avcodec_alloc_context3(ost.enc));
    ost.enc_ctx->pix_fmt = AV_PIX_FMT_NV12;
    ost.avfilter = "null";
    ost.source_index = 0;
    ist.avdec = avcodec_find_decoder_by_name("h264_qsv");
    ist.dec_ctx.reset(avcodec_alloc_context3(ist.avdec));
    // qsv_init and qsv_get_buffer are given only the codec context and reach the input stream
    // through this pointer.
    ist.dec_ctx->opaque = &ist;
    ist.dec_ctx->pix_fmt = AV_PIX_FMT_NV12;
    ist.resample_pix_fmt = AV_PIX_FMT_NV12;
    ist.hwaccel_id = HWACCEL_QSV;
  }
  // The codec contexts go first because the encoder's hwaccel_context may point at memory owned by
  // the set-up, which is released last.
  ~TQsvPair() {
    ost.enc_ctx.reset();
    ist.dec_ctx.reset();
    qsv_transcode_uninit(&ost);
  }
  // Nothing of the set-up reached the records.
  void ExpectUntouched() const {
    // qsv_transcode_init also returns 0 when it declines, so the return value alone can't show
    // that nothing was set up.
    EXPECT_EQ(ost.qsv_ctx.get(), nullptr);
    EXPECT_EQ(ist.hwaccel_ctx, nullptr);
    EXPECT_EQ(ost.enc_ctx->hwaccel_context, nullptr);
    EXPECT_EQ(ost.enc_ctx->pix_fmt, AV_PIX_FMT_NV12);
    EXPECT_EQ(ist.dec_ctx->pix_fmt, AV_PIX_FMT_NV12);
    EXPECT_EQ(ist.resample_pix_fmt, AV_PIX_FMT_NV12);
  }
};

class QsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    if (!avcodec_find_encoder_by_name("h264_qsv") || !avcodec_find_decoder_by_name("h264_qsv"))
      GTEST_SKIP() << "libavcodec without the QSV codecs";
  }
  // Replaces the loaded libmfx with the recording stand-in.
  void UseStub() {
    FRecord = UseMfxStub();
    ASSERT_FALSE(FRecord.empty()) << FFLoader.LastErrMsg();
  }
  std::vector<std::string> Recorded() const { return ReadLines(FRecord); }
  void TearDown() override { ::unsetenv("WODEX_MFX_STUB_RECORD"); }

  std::string FRecord;
};

TEST(QsvImplTest, DeviceTextChoosesTheImplementation) {
  // Known names must match exactly, including case. Other text is read as a number with C
  // prefixes: "0x5" gives 5, "010" is octal 8, "3abc" stops at 3, and "HW" or "hw5" has no leading
  // digits and gives 0.
  const struct {
    const char* device;
    mfxIMPL impl;
  } LCases[] = {
      {"", MFX_IMPL_AUTO_ANY},      {"auto", MFX_IMPL_AUTO},          {"sw", MFX_IMPL_SOFTWARE},
      {"hw", MFX_IMPL_HARDWARE},    {"auto_any", MFX_IMPL_AUTO_ANY},  {"hw_any", MFX_IMPL_HARDWARE_ANY},
      {"hw2", MFX_IMPL_HARDWARE2},  {"hw3", MFX_IMPL_HARDWARE3},      {"hw4", MFX_IMPL_HARDWARE4},
      {"2", 2},                     {"0x5", 5},                       {"010", 8},
      {"HW", 0},                    {"hw5", 0},                       {"3abc", 3},
  };
  for (const auto& C : LCases) EXPECT_EQ(qsv_impl_from_device(C.device), C.impl) << '"' << C.device << '"';
}

TEST_F(QsvTest, EligibilityTable) {
  const struct {
    const char* name;
    // The second stream is outside the pair's list unless a case adds it.
    void (*change)(TQsvPair&, TOutputStream& AOther);
    bool eligible;
  } LCases[] = {
      {"one-to-one", [](TQsvPair&, TOutputStream&) {}, true},
      {"software encoder", [](TQsvPair& P, TOutputStream&) { P.ost.enc = avcodec_find_encoder_by_name("mpeg4"); },
       false},
      {"filters", [](TQsvPair& P, TOutputStream&) { P.ost.avfilter = "scale=160:120"; }, false},
      {"no source", [](TQsvPair& P, TOutputStream&) { P.ost.source_index = -1; }, false},
      {"no hwaccel", [](TQsvPair& P, TOutputStream&) { P.ist.hwaccel_id = HWACCEL_NONE; }, false},
      {"hwaccel auto", [](TQsvPair& P, TOutputStream&) { P.ist.hwaccel_id = HWACCEL_AUTO; }, false},
      {"software decoder", [](TQsvPair& P, TOutputStream&) { P.ist.avdec = avcodec_find_decoder_by_name("h264"); },
       false},
      {"no decoder", [](TQsvPair& P, TOutputStream&) { P.ist.avdec = nullptr; }, false},
      {"second output of the input",
       [](TQsvPair& P, TOutputStream& O) {
         // Two outputs now read input 0, so the pairing is no longer one-to-one, even though the
         // second output has no QSV encoder.
         O.source_index = 0;
         P.streams.push_back(&O);
       },
       false},
      {"other output of another input",
       [](TQsvPair& P, TOutputStream& O) {
         // This output reads input 1, so input 0 still feeds a single output.
         O.source_index = 1;
         P.streams.push_back(&O);
       },
       true},
  };
  for (const auto& C : LCases) {
    // A fresh pair for each case keeps one change from leaking into the next.
    TQsvPair P;
    TOutputStream LOther;
    C.change(P, LOther);
    EXPECT_EQ(qsv_transcode_eligible(&P.ost, &P.ist, P.streams), C.eligible) << C.name;
  }
  TQsvPair P;
  EXPECT_FALSE(qsv_transcode_eligible(&P.ost, nullptr, P.streams));
}

TEST_F(QsvTest, WithoutLibmfxOnlyEligibleStreamsWarn) {
  FFLoader.Unload(libMFX);
  ASSERT_EQ(MFXInit, nullptr);
  TLogLines LLog;
  {
    // Eligibility is judged before the library is looked for: a filtered stream returns 0
    // silently, while the eligible pair below also returns 0 but logs the warning once.
    TQsvPair P;
    P.ost.avfilter = "scale=160:120";
    EXPECT_EQ(qsv_transcode_init(&P.ost, &P.ist, P.streams, false), 0);
    P.ExpectUntouched();
  }
  EXPECT_EQ(LLog.Count(CNotLoaded), 0) << LLog.All();
  TQsvPair P;
  EXPECT_EQ(qsv_transcode_init(&P.ost, &P.ist, P.streams, false), 0);
  P.ExpectUntouched();
  EXPECT_EQ(LLog.Count(CNotLoaded), 1) << LLog.All();
  EXPECT_EQ(LLog.Count(CSettingUp), 0);
}

TEST_F(QsvTest, RealLibmfxWithoutDeviceFails) {
  if (!FFLoader.Loaded(libMFX)) GTEST_SKIP() << "libmfx.so.1 is not installed";
  if (HasRenderNode()) GTEST_SKIP() << "a render node is present";
  TLogLines LLog;
  TQsvPair P;
  // The MFX status -3, unsupported, appears only in the log; the caller gets the general FFmpeg
  // error.
  EXPECT_EQ(qsv_transcode_init(&P.ost, &P.ist, P.streams, false), AVERROR_UNKNOWN);
  P.ExpectUntouched();
  EXPECT_EQ(LLog.Count(CSettingUp), 1) << LLog.All();
  EXPECT_EQ(LLog.Count("Error initializing an MFX session: -3"), 1) << LLog.All();
  EXPECT_EQ(LLog.Count(CNotLoaded), 0);
}

TEST_F(QsvTest, StubRecordsTheImplementationAndVersion) {
  UseStub();
  const struct {
    const char* device;
    int impl;
  } LCases[] = {{"", 3}, {"hw", 2}, {"2", 2}, {"0x5", 5}, {"HW", 0}, {"hw4", 7}};
  TLogLines LLog;
  std::vector<std::string> LExpected;
  for (const auto& C : LCases) {
    TQsvPair P;
    P.ist.hwaccel_device = C.device;
    EXPECT_EQ(qsv_transcode_init(&P.ost, &P.ist, P.streams, false), AVERROR_UNKNOWN) << C.device;
    P.ExpectUntouched();
    // Each call asks for version 1.3, so "hw4" is recorded as "7 1 3".
    LExpected.push_back(std::to_string(C.impl) + " 1 3");
  }
  // Comparing the whole list also proves that each set-up calls MFXInit exactly once, with no
  // second try using another implementation after a failure.
  EXPECT_EQ(Recorded(), LExpected);
  EXPECT_EQ(LLog.Count("Error initializing an MFX session: -3"), static_cast<int>(std::size(LCases))) << LLog.All();
}

TEST_F(QsvTest, IneligibleStreamsNeverStartASession) {
  UseStub();
  TLogLines LLog;
  TQsvPair P;
  P.ist.hwaccel_id = HWACCEL_NONE;
  EXPECT_EQ(qsv_transcode_init(&P.ost, &P.ist, P.streams, false), 0);
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(LLog.Count(CSettingUp), 0);
}

TEST_F(QsvTest, JoinModeIsRefused) {
  UseStub();
  TLogLines LLog;
  TQsvPair P;
  // The pair itself is eligible, so the last argument is the only ground for refusal. Refusing is
  // not an error: the result is 0 and no session is tried.
  EXPECT_EQ(qsv_transcode_init(&P.ost, &P.ist, P.streams, true), 0);
  P.ExpectUntouched();
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(LLog.Count("QSV transcoding is not available in join mode."), 1) << LLog.All();
  EXPECT_EQ(LLog.Count(CSettingUp), 0);
}

TEST_F(QsvTest, DecoderWithoutSetUpFailsNegotiation) {
  TLogLines LLog;
  TQsvPair P;
  // The stream has no hwaccel_ctx yet, so negotiation fails and must leave no callbacks behind.
  EXPECT_EQ(qsv_init(P.ist.dec_ctx.get()), AVERROR_BUG);
  EXPECT_EQ(P.ist.hwaccel_get_buffer, nullptr);
  EXPECT_EQ(P.ist.hwaccel_uninit, nullptr);
  EXPECT_EQ(LLog.Count(CNotInitialized), 1) << LLog.All();
}

// The decoder side on surfaces that stand in for the encoder's (no session is
// ever used by it).
class QsvDecoderSideTest : public QsvTest {
 protected:
  static constexpr int kSurfaces = 3;
  void SetUp() override {
    QsvTest::SetUp();
    // A skip in the base SetUp only returns from that function; without this check the code below
    // would go on without the QSV codecs.
    if (IsSkipped()) return;
    P.emplace();
    // Owned by ost.qsv_ctx from the next line on. FQsv is a plain alias and dangles once
    // qsv_transcode_uninit has run.
    FQsv = new TQSVContext();
    P->ost.qsv_ctx.reset(FQsv);
    FQsv->ost = &P->ost;
    FQsv->ist = &P->ist;
    FQsv->enc_hwctx.reset(av_qsv_alloc_context());
    ASSERT_NE(FQsv->enc_hwctx, nullptr);
    FQsv->enc_hwctx->nb_opaque_surfaces = kSurfaces;
    // One zeroed block holds the surfaces side by side, which is why Surface can index it as an
    // array.
    FQsv->enc_hwctx->opaque_surfaces = av_buffer_allocz(kSurfaces * sizeof(mfxFrameSurface1));
    FQsv->enc_hwctx->opaque_alloc_type = MFX_MEMTYPE_OPAQUE_FRAME | MFX_MEMTYPE_FROM_DECODE;
    // These links are made by hand because no session starts here; the decoder side finds the
    // encoder's surfaces through ist.hwaccel_ctx.
    P->ost.enc_ctx->hwaccel_context = FQsv->enc_hwctx.get();
    P->ist.hwaccel_ctx = FQsv;
  }
  // The encoder closing: its surfaces go.
  void CloseEncoder() { av_buffer_unref(&FQsv->enc_hwctx->opaque_surfaces); }
  mfxFrameSurface1* Surface(int I) const {
    return reinterpret_cast<mfxFrameSurface1*>(FQsv->enc_hwctx->opaque_surfaces->data) + I;
  }

  std::optional<TQsvPair> P;
  TQSVContext* FQsv = nullptr;
};

TEST_F(QsvDecoderSideTest, InitDescribesTheEncoderSurfaces) {
  AVCodecContext* s = P->ist.dec_ctx.get();
  ASSERT_EQ(qsv_init(s), 0);
  auto* hw = static_cast<AVQSVContext*>(s->hwaccel_context);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->iopattern, MFX_IOPATTERN_OUT_OPAQUE_MEMORY);
  ASSERT_EQ(hw->nb_ext_buffers, 1);
  const mfxExtBuffer* ext = hw->ext_buffers[0];
  EXPECT_EQ(ext->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_OPAQUE_SURFACE_ALLOCATION));
  EXPECT_EQ(ext->BufferSz, sizeof(mfxExtOpaqueSurfaceAlloc));
  // The generic header is the first part of the larger structure, so the cast holds once id and
  // size have been checked.
  const auto* alloc = reinterpret_cast<const mfxExtOpaqueSurfaceAlloc*>(ext);
  EXPECT_EQ(alloc->Out.NumSurface, kSurfaces);
  EXPECT_EQ(alloc->Out.Type, MFX_MEMTYPE_OPAQUE_FRAME | MFX_MEMTYPE_FROM_DECODE);
  // The decoder must receive pointers to the encoder's own surfaces, not copies, so that both
  // sides work on the same memory.
  for (int I = 0; I < kSurfaces; I++) EXPECT_EQ(alloc->Out.Surfaces[I], Surface(I));
  EXPECT_EQ(P->ist.hwaccel_get_buffer, &qsv_get_buffer);
  EXPECT_EQ(P->ist.hwaccel_uninit, &qsv_uninit);

  // A second negotiation replaces the decoder side.
  ASSERT_EQ(qsv_init(s), 0);
  EXPECT_NE(s->hwaccel_context, nullptr);
  qsv_uninit(s);
  EXPECT_EQ(s->hwaccel_context, nullptr);
  EXPECT_EQ(P->ist.hwaccel_ctx, nullptr);
  EXPECT_EQ(P->ist.hwaccel_get_buffer, nullptr);
  EXPECT_EQ(P->ost.qsv_ctx.get(), FQsv);  // the encoder side stays until the task's clean-up
  CloseEncoder();
}

TEST_F(QsvDecoderSideTest, BuffersLendEachSurfaceOnce) {
  AVCodecContext* s = P->ist.dec_ctx.get();
  ASSERT_EQ(qsv_init(s), 0);
  // One frame more than there are surfaces, so the last request finds nothing left to lend.
  AVFrame* LFrames[kSurfaces + 1];
  for (AVFrame*& F : LFrames) F = av_frame_alloc();
  for (int I = 0; I < kSurfaces; I++) {
    ASSERT_EQ(qsv_get_buffer(s, LFrames[I], 0), 0);
    // By FFmpeg's convention a QSV frame carries its surface pointer in data[3].
    EXPECT_EQ(LFrames[I]->data[3], reinterpret_cast<uint8_t*>(Surface(I)));
    EXPECT_EQ(LFrames[I]->buf[0]->size, sizeof(mfxFrameSurface1));
  }
  EXPECT_EQ(qsv_get_buffer(s, LFrames[kSurfaces], 0), AVERROR(ENOMEM));
  av_frame_unref(LFrames[1]);
  // Releasing frame 1 made surface 1 the only free one, so this request must get exactly that
  // surface.
  ASSERT_EQ(qsv_get_buffer(s, LFrames[kSurfaces], 0), 0);
  EXPECT_EQ(LFrames[kSurfaces]->data[3], reinterpret_cast<uint8_t*>(Surface(1)));

  // Pictures may outlive the decoder side, the encoder and the set-up.
  qsv_uninit(s);
  // Frame 0 is released after the decoder side has gone, frame 2 after the encoder's surfaces were
  // dropped, and the extra frame only after the whole set-up is freed. Each release touches the
  // lent buffer's bookkeeping, so the buffers themselves must keep that memory alive.
  av_frame_unref(LFrames[0]);
  CloseEncoder();
  av_frame_unref(LFrames[2]);
  P->ost.enc_ctx.reset();
  P->ist.dec_ctx.reset();
  qsv_transcode_uninit(&P->ost);
  EXPECT_EQ(P->ost.qsv_ctx.get(), nullptr);
  // Frees the extra frame's buffer, the last one still lent; the other frames are already empty.
  for (AVFrame*& F : LFrames) av_frame_free(&F);
}

TEST_F(QsvDecoderSideTest, CleanUpWithoutDecoderClose) {
  ASSERT_EQ(qsv_init(P->ist.dec_ctx.get()), 0);
  CloseEncoder();
  P->ost.enc_ctx.reset();
  P->ist.dec_ctx.reset();
  // qsv_uninit was not called and the decoder context is already gone, so this call alone must
  // clear the input stream's pointers; otherwise they would refer to a freed set-up.
  qsv_transcode_uninit(&P->ost);
  EXPECT_EQ(P->ost.qsv_ctx.get(), nullptr);
  EXPECT_EQ(P->ist.hwaccel_ctx, nullptr);
  EXPECT_EQ(P->ist.hwaccel_uninit, nullptr);
}

TEST_F(QsvDecoderSideTest, GetBufferWithoutSurfacesFails) {
  AVFrame* F = av_frame_alloc();
  // With nothing prepared to lend from, the result is the same error as when all surfaces are in
  // use.
  EXPECT_EQ(qsv_get_buffer(P->ist.dec_ctx.get(), F, 0), AVERROR(ENOMEM));  // before qsv_init
  av_frame_free(&F);
  CloseEncoder();
}

}  // namespace
}  // namespace wodex
