#pragma once
// Records of one transcoding task: input files and streams, output files and
// streams, filter graphs. The task's lists own them (std::unique_ptr, zeroed by
// their member initialisers); taking a record out of its list frees it with
// the FFmpeg objects it owns.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/MemoryIO.h"
#include "runtime/FFStubs.h"
#include "runtime/FFOwned.h"

namespace wodex {

// The records of a list as plain pointers (for range-for loops).
template <typename T>
auto Records(const std::vector<std::unique_ptr<T>>& AList) {
  return AList | std::views::transform([](const std::unique_ptr<T>& p) { return p.get(); });
}

struct TInputFilter;
struct TOutputFilter;
struct TFilterGraph;
struct TInputStream;
struct TOutputStream;

// Hardware accelerations; only QSV has a table row.
enum THWAccelID : int32_t {
  HWACCEL_NONE,
  HWACCEL_AUTO,
  HWACCEL_VDPAU,
  HWACCEL_DXVA2,
  HWACCEL_VDA,
  HWACCEL_VIDEOTOOLBOX,
  HWACCEL_QSV,
  HWACCEL_VAAPI,
  HWACCEL_CUVID
};

// Decoder-side Quick Sync set-up (the init routine of the "qsv" row).
int qsv_init(AVCodecContext* s);

struct THWAccel {
  const char* name;
  int (*init)(AVCodecContext* s);
  THWAccelID id;
  AVPixelFormat pix_fmt;
};

// One opened input.
struct TInputFile {
  TAVInputURLPtr ctx;
  int32_t eof_reached = 0;
  int32_t eagain = 0;
  int32_t ist_index = 0;        // index of this file's first stream in the task's input streams
  int32_t loop = 0;             // further passes over the input
  int64_t duration = 0;         // one pass, in time_base units
  AVRational time_base{1, 1};
  int64_t input_ts_offset = 0;  // microseconds
  int64_t ts_offset = 0;        // microseconds
  int64_t last_ts = 0;
  int64_t start_time = AV_NOPTS_VALUE;
  int32_t seek_timestamp = 0;
  int64_t recording_time = INT64_MAX;
  int32_t nb_streams = 0;
  int32_t nb_streams_warn = 0;
  int32_t rate_emu = 0;
  int32_t accurate_seek = 1;
};

struct TPrevSub {
  int32_t got_output = 0;
  int32_t ret = 0;
  AVSubtitle subtitle{};
};

struct TSub2Video {
  int64_t last_pts = 0;
  int64_t end_pts = 0;
  TAVFramePtr frame;
  int32_t w = 0;
  int32_t h = 0;
};

// One stream of an input file.
struct TInputStream {
  int32_t file_index = 0;
  AVStream* st = nullptr;
  int32_t discard = 1;
  int32_t user_set_discard = AVDISCARD_NONE;
  int32_t decoding_needed = 0;  // bit 1: an output needs decoded frames, bit 2: a filter graph does
  TAVCodecContextPtr dec_ctx;
  const AVCodec* avdec = nullptr;
  TAVFramePtr decoded_frame;
  TAVFramePtr filter_frame;
  int64_t start = 0;
  int64_t next_dts = 0;
  int64_t dts = 0;
  int64_t next_pts = 0;
  int64_t pts = 0;
  int32_t wrap_correction_done = 0;
  int64_t filter_in_rescale_delta_last = AV_NOPTS_VALUE;
  int64_t prev_pkt_pts = AV_NOPTS_VALUE;  // of the last audio packet decoded
  int64_t min_pts = INT64_MAX;
  int64_t max_pts = INT64_MIN;
  int64_t nb_samples = 0;
  double ts_scale = 1.0;
  int32_t saw_first_ts = 0;
  TAVDictionary decoder_opts;
  AVRational framerate{0, 0};
  int32_t top_field_first = -1;
  int32_t guess_layout_max = INT32_MAX;
  int32_t autorotate = 1;
  int32_t resample_height = 0;
  int32_t resample_width = 0;
  int32_t resample_pix_fmt = 0;
  int32_t resample_sample_fmt = 0;
  int32_t resample_sample_rate = 0;
  int32_t resample_channels = 0;
  AVChannelLayout resample_channel_layout{};
  int32_t fix_sub_duration = 0;
  TPrevSub prev_sub;
  TSub2Video sub2video;
  int32_t dr1 = 0;
  std::vector<TInputFilter*> filters;  // filter inputs fed by this stream
  int32_t reinit_filters = -1;
  THWAccelID hwaccel_id = HWACCEL_NONE;
  std::string hwaccel_device;
  AVPixelFormat hwaccel_output_format = AV_PIX_FMT_NONE;
  THWAccelID active_hwaccel_id = HWACCEL_NONE;
  void* hwaccel_ctx = nullptr;
  void (*hwaccel_uninit)(AVCodecContext* s) = nullptr;
  int (*hwaccel_get_buffer)(AVCodecContext* s, AVFrame* frame, int flags) = nullptr;
  int (*hwaccel_retrieve_data)(AVCodecContext* s, AVFrame* frame) = nullptr;
  AVPixelFormat hwaccel_pix_fmt = AV_PIX_FMT_NONE;
  AVPixelFormat hwaccel_retrieved_pix_fmt = AV_PIX_FMT_NONE;
  TAVBufferRefPtr hw_frames_ctx;
  int64_t data_size = 0;
  int64_t nb_packets = 0;
  int64_t frames_decoded = 0;
  int64_t samples_decoded = 0;
  std::vector<int64_t> dts_buffer;
  int32_t nb_dts_buffer = 0;
  int32_t frame_number = 0;
  int32_t drain_errors = 0;  // failed drain calls in a row
  int32_t decoder_flushed = 0;
  int32_t decoder_closed = 0;
  int32_t stream_freed = 0;
  int32_t join_used = 0;

  TInputStream() = default;
  TInputStream(const TInputStream&) = delete;
  TInputStream& operator=(const TInputStream&) = delete;
  ~TInputStream();
};

enum Tforced_keyframes_const { FKF_N, FKF_N_FORCED, FKF_PREV_FORCED_N, FKF_PREV_FORCED_T, FKF_T, FKF_NB };

// An object that the records of a join group share: the record that made it
// owns it; the record at the same place of a further group holds a
// view of that owner, which follows it when it is replaced or freed and frees
// nothing itself. get(), -> and Value() give the object either way; Own()
// gives the owner's slot to fill or replace.
template <typename T>
class TJoinShared {
 public:
  TJoinShared() = default;
  TJoinShared(const TJoinShared&) = delete;
  TJoinShared& operator=(const TJoinShared&) = delete;

  // Becomes a view of AOwner's object.
  void BorrowFrom(const TJoinShared& AOwner) {
    FOwner = AOwner.FOwner ? AOwner.FOwner : &AOwner;
    FValue = T{};
  }
  bool Borrowed() const { return FOwner != nullptr; }
  const T& Value() const { return FOwner ? FOwner->FValue : FValue; }
  T& Own() {
    assert(!FOwner);
    return FValue;
  }
  auto get() const {
    if constexpr (std::is_same_v<T, TAVDictionary>)
      return Value().Get();
    else if constexpr (requires { Value().get(); })
      return Value().get();
    else
      return &Value();
  }
  auto operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  // An element of a shared list of owners.
  auto operator[](std::size_t AIndex) const { return Value()[AIndex].get(); }
  // The owner's dictionary, for routines that fill it in place.
  AVDictionary** Ptr() { return Own().Ptr(); }
  void reset() { Own() = T{}; }
  template <typename P>
  void reset(P p) {
    Own().reset(p);
  }

 private:
  T FValue{};
  const TJoinShared* FOwner = nullptr;
};

// A Quick Sync set-up of an output stream (FFmpegQsv.h).
struct TQSVContext;
struct TQSVContextFree {
  void operator()(TQSVContext* AContext) const;
};
using TQSVContextPtr = std::unique_ptr<TQSVContext, TQSVContextFree>;

// An encoder context. The task gives it two-pass statistics and a chroma
// matrix, which avcodec_free_context leaves.
struct TEncoderContextFree {
  void operator()(AVCodecContext* p) const {
    if (!p || !avcodec_free_context) return;
    av_freep(&p->stats_in);
    av_freep(&p->chroma_intra_matrix);
    avcodec_free_context(&p);
  }
};
using TEncoderContextPtr = std::unique_ptr<AVCodecContext, TEncoderContextFree>;

struct TFileClose {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using TFilePtr = std::unique_ptr<FILE, TFileClose>;

// A format context allocated for writing; the I/O context it opened, where
// its format has one, is closed first.
struct TAVOutputContextFree {
  void operator()(AVFormatContext* s) const;
};
using TAVOutputContextPtr = std::unique_ptr<AVFormatContext, TAVOutputContextFree>;

// The settings of an opened output: a further join group's file record starts
// as a copy of these from the first one.
struct TOutputFileFields {
  int32_t ost_index = 0;
  int64_t recording_time = INT64_MAX;
  int64_t start_time = AV_NOPTS_VALUE;
  int64_t limit_filesize = 0;
  int32_t shortest = 0;
  int32_t header_written = 0;
  std::string created_path;  // the regular file that opening this output created; removed at clean-up when empty
};

// One opened output. The file records of further join groups hold views of
// the first record's format context and options.
struct TOutputFile : TOutputFileFields {
  TJoinShared<TAVOutputContextPtr> ctx;
  TJoinShared<TAVDictionary> opts;

  TOutputFile() = default;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  ~TOutputFile() { Close(); }
  // Closes and frees the format context and the options (an owner only), then
  // removes the output file when this task created it and it stayed empty.
  void Close();
  static std::unique_ptr<TOutputFile> JoinCopy(const TOutputFile& AFirst) {
    auto LCopy = std::make_unique<TOutputFile>();
    static_cast<TOutputFileFields&>(*LCopy) = AFirst;
    LCopy->ctx.BorrowFrom(AFirst.ctx);
    LCopy->opts.BorrowFrom(AFirst.opts);
    return LCopy;
  }
};

// The settings and counters of a stream that the task writes: a record of a
// further join group starts as a copy of these from group 0's record.
struct TOutputStreamFields {
  int32_t file_index = 0;
  int32_t index = 0;
  int32_t source_index = -1;
  AVStream* st = nullptr;
  int32_t encoding_needed = 0;
  int32_t frame_number = 0;
  TInputStream* sync_ist = nullptr;
  int64_t sync_opts = 0;
  int64_t first_pts = 0;
  int64_t last_mux_dts = AV_NOPTS_VALUE;
  int32_t nb_bitstream_filters = 0;
  std::vector<uint8_t> bsf_extradata_updated;
  const AVCodec* enc = nullptr;
  int64_t max_frames = INT64_MAX;
  int32_t last_dropped = 0;
  int32_t last_nb0_frames[3] = {0, 0, 0};
  AVRational frame_rate{0, 0};
  int32_t is_cfr = 0;
  int32_t force_fps = 0;
  int32_t top_field_first = -1;
  int32_t rotate_overridden = 0;
  AVRational frame_aspect_ratio{0, 0};
  std::vector<int64_t> forced_kf_pts;
  int32_t forced_kf_count = 0;
  int32_t forced_kf_index = 0;
  std::string forced_keyframes;
  double forced_keyframes_expr_const_values[FKF_NB] = {0, 0, 0, 0, 0};
  std::vector<int32_t> audio_channels_map;  // input channel per output channel, -1 silent
  int32_t audio_channels_mapped = 0;
  std::string logfile_prefix;
  TOutputFilter* filter = nullptr;
  std::string avfilter;
  std::string filters;
  std::string filters_script;
  std::string apad;
  int32_t finished = 0;
  int32_t unavailable = 0;
  int32_t stream_copy = 0;
  int32_t streamcopy_started = 0;  // a packet has been copied
  int32_t bsf_flushed = 0;         // the bitstream filters were drained
  int32_t initialized = 0;
  std::string attachment_filename;
  int32_t copy_initial_nonkeyframes = 0;
  int32_t copy_prior_start = -1;
  std::string disposition;
  int32_t keep_pix_fmt = 0;
  int64_t data_size = 0;
  int64_t packets_written = 0;
  int64_t frames_encoded = 0;
  int64_t samples_encoded = 0;
  int32_t quality = 0;
  int32_t max_muxing_queue_size = 0;
  int64_t muxing_queue_data_size = 0;  // bytes queued before the header
  int32_t muxer_failed = 0;            // the muxer refused a packet of the stream
  AVRational mux_timebase{0, 1};       // of the packets the stream makes, fixed before its header
  int32_t awaiting_first_frame = 0;    // an encoded video stream: the header waits for its first picture
  int32_t pict_type = 0;
  int64_t error[4] = {0, 0, 0, 0};
  AVCodecID codec_id_bak = AV_CODEC_ID_NONE;  // join mode: before the first open
  int32_t max_b_frames = 0;                   // join mode: B-frame count before the first open
  int32_t not_show_fps = 0;
  int32_t encoder_flushed = 0;
  int64_t last_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;
  int32_t is_filter_codec_opts = 0;  // encoder_opts was made by the option filter
  int32_t is_avcodec_opened = 0;
};

// One stream that the task writes, with its FFmpeg objects.
struct TOutputStream : TOutputStreamFields {
  // Its Quick Sync set-up; goes after the encoder context, which uses it.
  TQSVContextPtr qsv_ctx;
  // Shared by the records of a join group's further groups.
  TJoinShared<TEncoderContextPtr> enc_ctx;
  TJoinShared<TAVCodecParametersPtr> ref_par;  // stream copy
  TJoinShared<std::vector<TAVBSFContextPtr>> bsf_ctx;
  TJoinShared<TAVPacketFifoPtr> muxing_queue;  // packets held until the header is written
  TJoinShared<TAVDictionary> sws_dict;
  TJoinShared<TAVDictionary> swr_opts;
  TJoinShared<TAVDictionary> resample_opts;
  TJoinShared<TFilePtr> logfile;  // two-pass statistics
  // Each record's own.
  TAVDictionary encoder_opts;
  TAVDictionary opts_bak;  // join mode: encoder options before the first open
  TAVFramePtr filtered_frame;
  TAVFramePtr last_frame;
  TAVExprPtr forced_keyframes_pexpr;
  TAVParserContextPtr parser;
  TAVCodecContextPtr parser_avctx;

  TOutputStream() = default;
  TOutputStream(const TOutputStream&) = delete;
  TOutputStream& operator=(const TOutputStream&) = delete;
  // The record of a further join group at AGroup0's place: AGroup0's settings
  // and a view of its shared objects; its own objects are made by the run.
  static std::unique_ptr<TOutputStream> JoinCopy(const TOutputStream& AGroup0) {
    auto LCopy = std::make_unique<TOutputStream>();
    static_cast<TOutputStreamFields&>(*LCopy) = AGroup0;
    LCopy->enc_ctx.BorrowFrom(AGroup0.enc_ctx);
    LCopy->ref_par.BorrowFrom(AGroup0.ref_par);
    LCopy->bsf_ctx.BorrowFrom(AGroup0.bsf_ctx);
    LCopy->muxing_queue.BorrowFrom(AGroup0.muxing_queue);
    LCopy->sws_dict.BorrowFrom(AGroup0.sws_dict);
    LCopy->swr_opts.BorrowFrom(AGroup0.swr_opts);
    LCopy->resample_opts.BorrowFrom(AGroup0.resample_opts);
    LCopy->logfile.BorrowFrom(AGroup0.logfile);
    return LCopy;
  }
};

struct TInputFilter {
  AVFilterContext* filter = nullptr;  // buffer source
  TInputStream* ist = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
};

struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // buffer sink
  TOutputStream* ost = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
  TAVFilterInOutPtr out_tmp;  // pending output of a complex graph
  AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
};

struct TFilterGraph {
  int32_t index = 0;
  std::optional<std::string> graph_desc;  // none for a simple graph
  TAVFilterGraphPtr graph;
  int32_t reconfiguration = 0;
  std::vector<std::unique_ptr<TInputFilter>> inputs;
  std::vector<std::unique_ptr<TOutputFilter>> outputs;
  int32_t pads_bound = 0;  // a complex graph's pads are bound to streams once
};

// Frees a graph taken out of its list, first unlinking it from the streams it
// is bound to.
void free_filtergraph(std::unique_ptr<TFilterGraph> fg);

// A codec tag from an option text: a whole number (any C base prefix), else the
// first four characters as a little-endian four-character code.
uint32_t codec_tag_from_text(const char* AText);

inline bool filtergraph_is_simple(const TFilterGraph* fg) { return !fg->graph_desc.has_value(); }

}  // namespace wodex
