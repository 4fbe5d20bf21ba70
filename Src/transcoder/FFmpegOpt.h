#pragma once
// The option model of one transcoding task: the task's settings, its lists of
// files, streams and filter graphs, the per-file option record and the option
// table with its handlers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/FFBaseComponent.h"
#include "foundation/FFLog.h"
#include "foundation/FFOptions.h"
#include "platform/Exception.h"
#include "transcoder/FFmpegFilterCmd.h"
#include "transcoder/FFmpegOptRecords.h"

namespace wodex {

struct TOutputOpenState;

// Fatal conditions of a task.
class FFmpegException : public Exception {
 public:
  using Exception::Exception;
};

// One "map" entry.
struct TStreamMap {
  int32_t disabled;
  int32_t file_index;
  int32_t stream_index;
  int32_t sync_file_index;
  int32_t sync_stream_index;
  char* linklabel;  // av_strdup'ed; set instead of the indices for a filter-graph output
};

// One "map_channel" entry; -1 = part not given.
struct TAudioChannelMap {
  int32_t file_idx, stream_idx, channel_idx;
  int32_t ofile_idx, ostream_idx;
};

// The per-file option record, prepared by init_options and released by
// uninit_options around every open. Each per-stream list is a pointer to
// TSpecifierOpt followed by its count nb_<name>; rows of the option table
// address fields by offset, so the record stays standard-layout.
struct TOptionsContext {
  TOptionGroup* g;

  int64_t start_time;
  int64_t start_time_eof;
  int32_t seek_timestamp;
  char* format;

  TSpecifierOpt* codec_names;
  int32_t nb_codec_names;
  TSpecifierOpt* audio_channels;
  int32_t nb_audio_channels;
  TSpecifierOpt* audio_sample_rate;
  int32_t nb_audio_sample_rate;
  TSpecifierOpt* frame_rates;
  int32_t nb_frame_rates;
  TSpecifierOpt* frame_sizes;
  int32_t nb_frame_sizes;
  TSpecifierOpt* frame_pix_fmts;
  int32_t nb_frame_pix_fmts;

  int64_t input_ts_offset;
  int32_t loop;
  int32_t rate_emu;
  int32_t accurate_seek;
  int32_t thread_queue_size;

  TSpecifierOpt* ts_scale;
  int32_t nb_ts_scale;
  TSpecifierOpt* dump_attachment;
  int32_t nb_dump_attachment;
  TSpecifierOpt* hwaccels;
  int32_t nb_hwaccels;
  TSpecifierOpt* hwaccel_devices;
  int32_t nb_hwaccel_devices;
  TSpecifierOpt* hwaccel_output_formats;
  int32_t nb_hwaccel_output_formats;
  TSpecifierOpt* autorotate;
  int32_t nb_autorotate;

  TStreamMap* stream_maps;
  int32_t nb_stream_maps;
  TAudioChannelMap* audio_channel_maps;
  int32_t nb_audio_channel_maps;
  int32_t metadata_global_manual;
  int32_t metadata_streams_manual;
  int32_t metadata_chapters_manual;
  char** attachments;  // av_strdup'ed copies
  int32_t nb_attachments;

  int32_t chapters_input_file;
  int64_t recording_time;
  int64_t stop_time;
  int64_t limit_filesize;
  float mux_preload;
  float mux_max_delay;
  int32_t shortest;

  int32_t video_disable;
  int32_t audio_disable;
  int32_t subtitle_disable;
  int32_t data_disable;

  int32_t* streamid_map;
  int32_t nb_streamid_map;

  TSpecifierOpt* metadata;
  int32_t nb_metadata;
  TSpecifierOpt* max_frames;
  int32_t nb_max_frames;
  TSpecifierOpt* bitstream_filters;
  int32_t nb_bitstream_filters;
  TSpecifierOpt* codec_tags;
  int32_t nb_codec_tags;
  TSpecifierOpt* sample_fmts;
  int32_t nb_sample_fmts;
  TSpecifierOpt* qscale;
  int32_t nb_qscale;
  TSpecifierOpt* forced_key_frames;
  int32_t nb_forced_key_frames;
  TSpecifierOpt* force_fps;
  int32_t nb_force_fps;
  TSpecifierOpt* frame_aspect_ratios;
  int32_t nb_frame_aspect_ratios;
  TSpecifierOpt* rc_overrides;
  int32_t nb_rc_overrides;
  TSpecifierOpt* intra_matrices;
  int32_t nb_intra_matrices;
  TSpecifierOpt* inter_matrices;
  int32_t nb_inter_matrices;
  TSpecifierOpt* chroma_intra_matrices;
  int32_t nb_chroma_intra_matrices;
  TSpecifierOpt* top_field_first;
  int32_t nb_top_field_first;
  TSpecifierOpt* metadata_map;
  int32_t nb_metadata_map;
  TSpecifierOpt* copy_initial_nonkeyframes;
  int32_t nb_copy_initial_nonkeyframes;
  TSpecifierOpt* copy_prior_start;
  int32_t nb_copy_prior_start;
  TSpecifierOpt* filters;
  int32_t nb_filters;
  TSpecifierOpt* filter_scripts;
  int32_t nb_filter_scripts;
  TSpecifierOpt* reinit_filters;
  int32_t nb_reinit_filters;
  TSpecifierOpt* fix_sub_duration;
  int32_t nb_fix_sub_duration;
  TSpecifierOpt* canvas_sizes;
  int32_t nb_canvas_sizes;
  TSpecifierOpt* pass;
  int32_t nb_pass;
  TSpecifierOpt* passlogfiles;
  int32_t nb_passlogfiles;
  TSpecifierOpt* max_muxing_queue_size;
  int32_t nb_max_muxing_queue_size;
  TSpecifierOpt* guess_layout_max;
  int32_t nb_guess_layout_max;
  TSpecifierOpt* apad;
  int32_t nb_apad;
  TSpecifierOpt* discard;
  int32_t nb_discard;
  TSpecifierOpt* disposition;
  int32_t nb_disposition;
  TSpecifierOpt* program_;
  int32_t nb_program_;
};

// The single hardware-acceleration row ("qsv") and the all-zero end row.
extern const THWAccel hwaccels[];

// The lower half of a transcoding task: the settings that FFmpeg's command-line
// tool keeps in globals, the task's lists, the option table and its handlers.
class TCustomFFmpegOpt : public TObject {
 public:
  TCustomFFmpegOpt();
  ~TCustomFFmpegOpt() override;
  TCustomFFmpegOpt(const TCustomFFmpegOpt&) = delete;
  TCustomFFmpegOpt& operator=(const TCustomFFmpegOpt&) = delete;
  std::string ClassName() const override { return "TCustomFFmpegOpt"; }

  const std::string& LastErrMsg() const { return FLastErrMsg; }
  int64_t OutputDuration() const { return FOutputDuration; }

  // Handler of the "VideoHookBitsPixel" row; the running task provides it.
  virtual int opt_VideoHookBitsPixel(void* optctx, const char* opt, const char* arg) = 0;

  // Errors of a task, one contract for every step:
  //  - Option handlers return >= 0, or a negative FFmpeg code with their text
  //    in GOptionError; malformed numbers and times raise EConvertError or
  //    Exception. ParseOptions turns a failure into a negative code with
  //    LastErrMsg (or, with HaltOnInvalidOption off, a logged line).
  //  - Opening a file (open_input_file, open_output_file) returns a negative
  //    code with LastErrMsg after rolling that file back; what its steps raise
  //    also rolls it back and reaches the caller (the encoder's AddTask,
  //    AddInput or SetOutput, which report it as their failure).
  //  - Set-up of the run (transcode_init and its steps) returns a negative
  //    code with the text in LastErrMsg or in its error argument;
  //    do_transcode_init turns it into false with LastErrMsg.
  //  - Steps of the running loop return negative codes where the loop
  //    decides (the end of an input, "try again", a filter's failure, which
  //    ends the loop with its text); a condition that ends the task at once
  //    (-xerror, an encoder or allocation failure, a header that cannot be
  //    written) raises through RaiseException. Failures that end the loop
  //    without raising (a read, muxing or bitstream-filter error, too many
  //    failed decodes) keep their text for the end of the run.
  //  - The run (DoConvert) catches every exception: the task is then not
  //    Finished, FatalException is true and FatalMessage holds the text, as
  //    for a failure kept by the loop; a stop leaves both unset. The encoder
  //    hands these to the host in its termination record.
  // Routines whose only outcome is success return nothing.
  //
  // FLastErrMsg := the text; logged at the fatal level; raises FFmpegException.
  [[noreturn]] void RaiseException(const std::string& AMsg);
  [[noreturn]] void RaiseException(const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void abort_codec_experimental(const AVCodec* c, int encoder);

  void init_options(TOptionsContext* o);
  void uninit_options(TOptionsContext* o);

  // Per-stream matching: the last entry whose specifier matches st sets out;
  // no match leaves out unchanged. String values are copies that live as long
  // as the task.
#define WX_MATCH_DECL_I(name) void MATCH_PER_STREAM_OPT_##name##_i(TOptionsContext* o, AVFormatContext* s, AVStream* st, int32_t& out);
#define WX_MATCH_DECL_STR(name) \
  void MATCH_PER_STREAM_OPT_##name##_str(TOptionsContext* o, AVFormatContext* s, AVStream* st, const char*& out);
  WX_MATCH_DECL_I(copy_initial_nonkeyframes)
  WX_MATCH_DECL_I(max_muxing_queue_size)
  WX_MATCH_DECL_I(audio_sample_rate)
  WX_MATCH_DECL_I(copy_prior_start)
  WX_MATCH_DECL_I(fix_sub_duration)
  WX_MATCH_DECL_I(guess_layout_max)
  WX_MATCH_DECL_I(top_field_first)
  WX_MATCH_DECL_I(audio_channels)
  WX_MATCH_DECL_I(reinit_filters)
  WX_MATCH_DECL_I(autorotate)
  WX_MATCH_DECL_I(force_fps)
  WX_MATCH_DECL_I(pass)
  WX_MATCH_DECL_STR(hwaccel_output_formats)
  WX_MATCH_DECL_STR(chroma_intra_matrices)
  WX_MATCH_DECL_STR(frame_aspect_ratios)
  WX_MATCH_DECL_STR(forced_key_frames)
  WX_MATCH_DECL_STR(bitstream_filters)
  WX_MATCH_DECL_STR(hwaccel_devices)
  WX_MATCH_DECL_STR(filter_scripts)
  WX_MATCH_DECL_STR(frame_pix_fmts)
  WX_MATCH_DECL_STR(intra_matrices)
  WX_MATCH_DECL_STR(inter_matrices)
  WX_MATCH_DECL_STR(canvas_sizes)
  WX_MATCH_DECL_STR(passlogfiles)
  WX_MATCH_DECL_STR(rc_overrides)
  WX_MATCH_DECL_STR(codec_names)
  WX_MATCH_DECL_STR(disposition)
  WX_MATCH_DECL_STR(frame_rates)
  WX_MATCH_DECL_STR(frame_sizes)
  WX_MATCH_DECL_STR(sample_fmts)
  WX_MATCH_DECL_STR(codec_tags)
  WX_MATCH_DECL_STR(hwaccels)
  WX_MATCH_DECL_STR(filters)
  WX_MATCH_DECL_STR(discard)
  WX_MATCH_DECL_STR(apad)
#undef WX_MATCH_DECL_I
#undef WX_MATCH_DECL_STR
  void MATCH_PER_STREAM_OPT_max_frames_i64(TOptionsContext* o, AVFormatContext* s, AVStream* st, int64_t& out);
  void MATCH_PER_STREAM_OPT_ts_scale_dbl(TOptionsContext* o, AVFormatContext* s, AVStream* st, double& out);
  void MATCH_PER_STREAM_OPT_qscale_dbl(TOptionsContext* o, AVFormatContext* s, AVStream* st, double& out);
  // The last codec name given for exactly the type letter ("v", "a", "s", "d").
  void MATCH_PER_TYPE_OPT_codec_names_str(TOptionsContext* o, const char* mediatype, const char*& out);

  // Deletes from a every key of b.
  static void remove_avoptions(AVDictionary** a, AVDictionary* b);
  // A key left in m was consumed by nothing: raises (or only records) it.
  void assert_avoptions(AVDictionary* m);
  int parse_meta_type(const char* arg, char* type, int* index, const char** stream_spec);
  int copy_metadata(const char* outspec, const char* inspec, AVFormatContext* oc, AVFormatContext* ic,
                    TOptionsContext* o);
  // A new dictionary with every key cut at its first ":".
  static AVDictionary* strip_specifiers(AVDictionary* dict);

  // The option table (built once; rows bound to this task).
  void InitOptionDef();
  const TOptionDef* OptionDef() const { return FOptionDef; }
  const AVCodec* find_codec_or_die(const char* name, AVMediaType type, int encoder);

  // Parses one file's option text and presets (see the option table).
  int ParseOptions(TOptionsContext* o, const std::string& AOptions, const std::string& APresets,
                   const std::string& AFileKind, const char* AFileName, uint32_t AFlags);
  int ParsePresets(TOptionsContext* o, const std::string& APresets, const std::string& AFileKind);

  // FFmpeg interrupt callbacks; the argument is the task.
  static int read_interrupt_callback(void* ctx);
  static int write_interrupt_callback(void* ctx);

  // Handlers of the option table.
  int opt_ignore(void* optctx, const char* opt, const char* arg);
  int opt_skip(void* optctx, const char* opt, const char* arg);
  int opt_not_support(void* optctx, const char* opt, const char* arg);
  int opt_sameq(void* optctx, const char* opt, const char* arg);
  int opt_loglevel(void* optctx, const char* opt, const char* arg);
  int opt_max_alloc(void* optctx, const char* opt, const char* arg);
  int opt_cpuflags(void* optctx, const char* opt, const char* arg);
  int opt_video_channel(void* optctx, const char* opt, const char* arg);
  int opt_video_standard(void* optctx, const char* opt, const char* arg);
  int opt_video_codec(void* optctx, const char* opt, const char* arg);
  int opt_audio_codec(void* optctx, const char* opt, const char* arg);
  int opt_subtitle_codec(void* optctx, const char* opt, const char* arg);
  int opt_data_codec(void* optctx, const char* opt, const char* arg);
  int opt_video_frames(void* optctx, const char* opt, const char* arg);
  int opt_audio_frames(void* optctx, const char* opt, const char* arg);
  int opt_data_frames(void* optctx, const char* opt, const char* arg);
  int opt_video_filters(void* optctx, const char* opt, const char* arg);
  int opt_audio_filters(void* optctx, const char* opt, const char* arg);
  int opt_audio_qscale(void* optctx, const char* opt, const char* arg);
  int opt_old2new(void* optctx, const char* opt, const char* arg);
  int opt_qscale(void* optctx, const char* opt, const char* arg);
  int opt_profile(void* optctx, const char* opt, const char* arg);
  int opt_bitrate(void* optctx, const char* opt, const char* arg);
  int opt_attach(void* optctx, const char* opt, const char* arg);
  int opt_sdp_file(void* optctx, const char* opt, const char* arg);
  int opt_vstats_file(void* optctx, const char* opt, const char* arg);
  int opt_vstats(void* optctx, const char* opt, const char* arg);
  int opt_timecode(void* optctx, const char* opt, const char* arg);
  int opt_filter_complex(void* optctx, const char* opt, const char* arg);
  int opt_filter_complex_script(void* optctx, const char* opt, const char* arg);
  int opt_progress(void* optctx, const char* opt, const char* arg);
  int opt_streamid(void* optctx, const char* opt, const char* arg);
  int opt_map(void* optctx, const char* opt, const char* arg);
  int opt_map_channel(void* optctx, const char* opt, const char* arg);
  int opt_vsync(void* optctx, const char* opt, const char* arg);
  int opt_channel_layout(void* optctx, const char* opt, const char* arg);
  int opt_default_new(TOptionsContext* o, const char* opt, const char* arg);
  int opt_recording_timestamp(void* optctx, const char* opt, const char* arg);
  int opt_TimeStart(void* optctx, const char* opt, const char* arg);
  int opt_TimeLength(void* optctx, const char* opt, const char* arg);
  int opt_target(void* optctx, const char* opt, const char* arg);
  int opt_preset(void* optctx, const char* opt, const char* arg);

  // An av_malloc'ed zero-terminated copy of a file, or empty (logged).
  TAvString read_whole_file(const char* AFileName);

  // ---- input files ----
  // Opens one input; the new input's index, or a negative code with LastErrMsg.
  int open_input_file(TOptionsContext* o, const std::string& AOptions, const std::string& APresets,
                      const std::string& AFileName);
  void add_input_streams(TOptionsContext* o, AVFormatContext* ic);
  // Steps of open_input_file and add_input_streams.
  void set_input_format_options(TOptionsContext* o, const AVInputFormat* file_iformat);
  void force_input_decoders(TOptionsContext* o, AVFormatContext* ic);
  // Opens *ic; on failure the context is gone and the code logged.
  int open_input_context(TOptionsContext* o, TAVInputURLPtr& ic, const AVInputFormat* file_iformat,
                         const std::string& AFileName, const std::string& filename);
  // Applies the start (also one counted from the end); the position sought.
  int64_t seek_input(TOptionsContext* o, AVFormatContext* ic, const std::string& AFileName);
  TInputFile* add_input_file_record(TOptionsContext* o, TAVInputURLPtr ic, int first_ist);
  // The time stamp offset of an open input, from its start, its -itsoffset and
  // the task's -copyts and -start_at_zero; refresh_input_ts_offsets sets it
  // again on every input.
  int64_t input_file_ts_offset(const TInputFile* f) const;
  void refresh_input_ts_offsets();
  void add_input_stream(TOptionsContext* o, AVFormatContext* ic, AVStream* st);
  void init_input_video_stream(TOptionsContext* o, AVFormatContext* ic, TInputStream* ist);
  const AVCodec* choose_decoder(TOptionsContext* o, AVFormatContext* s, AVStream* st);
  bool guess_input_channel_layout(TInputStream* ist);
  static const THWAccel* get_hwaccel(AVPixelFormat pix_fmt);
  void dump_attachment(AVStream* st, const char* filename);
  bool assert_file_overwrite(const char* filename);

  // ---- output streams ----
  TOutputStream* new_output_stream(TOptionsContext* o, AVFormatContext* oc, AVMediaType type, int source_index);
  TOutputStream* new_video_stream(TOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* new_audio_stream(TOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* new_subtitle_stream(TOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* new_data_stream(TOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* new_unknown_stream(TOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* new_attachment_stream(TOptionsContext* o, AVFormatContext* oc, int source_index);
  int choose_encoder(TOptionsContext* o, AVFormatContext* s, TOutputStream* ost);
  // The filter description of a simple graph; none when a filter script cannot be read.
  std::optional<std::string> get_ost_filters(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  // The per-stream filter and filter script texts.
  void set_ost_filter_texts(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void check_streamcopy_filters(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost, AVMediaType type);
  void parse_matrix_coeffs(uint16_t* dest, const char* str);
  // A matrix text (none: nothing) parsed into a new array held by `dest`.
  void set_matrix(uint16_t*& dest, const char* str, const char* name);
  // Steps of new_video_stream for an encoded stream.
  void set_video_picture(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void set_video_quantisation(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void set_video_passes(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);

  // ---- filter graphs ----
  void init_simple_filtergraph(TInputStream* ist, TOutputStream* ost);
  // Binds the pads of every complex graph not bound yet.
  int init_complex_filters();
  int init_complex_filtergraph(TFilterGraph* fg);
  void init_input_filter(TFilterGraph* fg, AVFilterInOut* in);
  void init_output_filter(TOutputFilter* ofilter, TOptionsContext* o, AVFormatContext* oc);
  int configure_filtergraph(TFilterGraph* fg);
  int configure_complex_filters();
  int configure_input_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  int configure_input_video_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  int configure_input_audio_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  int trim_and_link_input(TFilterGraph* fg, TInputStream* ist, AVFilterContext* last_filter, int pad_idx,
                          AVFilterInOut* in);
  int configure_output_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  int configure_output_video_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  int configure_output_audio_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  int sub2video_prepare(TInputStream* ist);

  // ---- output files ----
  // Opens one output; its index, or a negative code with LastErrMsg. A failed
  // open leaves neither records nor a file of its own behind.
  int open_output_file(TOptionsContext* o, const std::string& AOptions, const std::string& APresets,
                       const std::string& AFileName, bool AJoin);
  int copy_output_chapters(TInputFile* ifile, TOutputFile* ofile, bool copy_metadata);
  // The automatic choice among the input streams [first, last): the video
  // stream with the largest picture, the audio stream with the most channels
  // (streams that showed frames first); -1 when there is none.
  int best_video_stream(const AVOutputFormat* ofmt, int first, int last);
  int best_audio_stream(int first, int last);

  // ---- filter commands ----
  // Sends a command to the filters that ATarget names in every configured
  // graph, now or queued for ATime (seconds); false with LastErrMsg when a
  // graph refused it. While the task runs, the converting thread applies it.
  bool SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                         int32_t AFlags);
  bool QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                          int32_t AFlags, double ATime);
  // The thread that runs the graphs enters this between its first and last
  // step and applies the handed-over commands between steps.
  TFilterCommandQueue FFilterCommands;
  bool ApplyFilterCommand(TFilterCommand& ACmd);

  // ---- join mode ----
  // Builds the groups of inputs 1.. for output 0; -1 with LastErrMsg after
  // dropping them again (the caller rolls the output back).
  int UpdateJoinMode(TOptionsContext* o);
  // The group of one further input; the new output-file index, or -1 with LastErrMsg.
  int join_output_file(TOptionsContext* o, int input_index);
  // A record of the newest group of that type still without a source.
  TOutputStream* find_free_join_stream(AVMediaType type);
  // Frees every output-stream record, each shared part once.
  void FreeOutputStreams();

  int32_t nb_input_files() const { return static_cast<int32_t>(Finput_files.size()); }
  int32_t nb_input_streams() const { return static_cast<int32_t>(Finput_streams.size()); }
  int32_t nb_output_files() const { return static_cast<int32_t>(Foutput_files.size()); }
  int32_t nb_output_streams() const { return static_cast<int32_t>(Foutput_streams.size()); }
  int32_t nb_filtergraphs() const { return static_cast<int32_t>(Ffiltergraphs.size()); }

  // ---- task settings (the command-line tool's globals) ----
  TAVBufferRefPtr Fhw_device_ctx;
  TAvString Fvstats_filename;
  TAvString Fsdp_filename;
  float Faudio_drift_threshold = 0.1f;
  float Fdts_delta_threshold = 10;
  float Fdts_error_threshold = 3600 * 30;
  int32_t Faudio_volume = 256;
  int32_t Faudio_sync_method = 0;
  int32_t Fvideo_sync_method = -1;  // -1 auto, 0 passthrough, 1 cfr, 2 vfr, 255 drop
  float Fframe_drop_threshold = 0;
  int32_t Fdo_deinterlace = 0;
  int32_t Fdo_hex_dump = 0;
  int32_t Fdo_pkt_dump = 0;
  int32_t Fcopy_ts = 0;
  int32_t Fstart_at_zero = 0;
  int32_t Fcopy_tb = -1;
  int32_t Fdebug_ts = 0;
  int32_t Fexit_on_error = 0;
  int32_t Fprint_stats = -1;
  int32_t Fqp_hist = 0;
  int32_t Fframe_bits_per_raw_sample = 0;
  float Fmax_error_rate = 2.0f / 3;
  int32_t Fintra_only = 0;
  int32_t Ffile_overwrite = 0;
  int32_t Fno_file_overwrite = 0;
  int32_t Fdo_psnr = 0;
  int32_t Finput_sync = 0;
  int32_t Foverride_ffserver = 0;
  int32_t Finput_stream_potentially_available = 0;
  int32_t Fignore_unknown_streams = 0;
  int32_t Fcopy_unknown_streams = 0;
  TAVIOOpenedPtr Fprogress_avio;

  // ---- the task's lists (records owned by the lists) ----
  std::vector<std::unique_ptr<TInputStream>> Finput_streams;
  std::vector<std::unique_ptr<TInputFile>> Finput_files;
  std::vector<std::unique_ptr<TOutputStream>> Foutput_streams;
  std::vector<std::unique_ptr<TOutputFile>> Foutput_files;
  std::vector<std::unique_ptr<TFilterGraph>> Ffiltergraphs;

  std::unique_ptr<TFFOptions> FOptions;
  bool HaltOnInvalidOption = true;
  bool FJoinMode = false;
  int32_t Fnb_output_streams_join = 0;

  // Shared with the interrupt callbacks, which run in the converting thread.
  std::atomic<bool> FBroken{false};
  std::atomic<int32_t> FReadTimeout{30000};   // milliseconds; 0 or less: none
  std::atomic<int32_t> FWriteTimeout{30000};  // milliseconds; 0 or less: none
  AVIOInterruptCB FReadCallback{};
  std::atomic<int64_t> FLastRead{INT64_MAX};  // INT64_MAX: time-out off; 0: cancelled
  AVIOInterruptCB FWriteCallback{};
  std::atomic<int64_t> FLastWrite{INT64_MAX};
  int64_t FInputDuration = -1;
  int64_t FOutputDuration = -1;
  std::string FLastErrMsg;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

 protected:
  // Logs a line with the task as sender.
  void LogMsg(TLogLevel ALevel, const std::string& AMsg);
  // Logs a line of option text with its secrets hidden; the text is masked only
  // when the line goes anywhere.
  void LogMasked(TLogLevel ALevel, const std::string& AMsg);
  // Copy of a string option value that stays valid while the task lives.
  const char* KeepString(const char* AValue);
  // Deletes the records left in the task's lists.
  void FreeRecords();

 private:
  // Steps of open_output_file; a failing step throws after setting LastErrMsg.
  void open_output_file_steps(TOptionsContext* o, const std::string& AFileName, const std::string& filename,
                             bool AJoin, TOutputOpenState& s);
  [[noreturn]] void FailOpen(const std::string& AMsg);
  void init_output_file_record(TOptionsContext* o, TOutputOpenState& s);
  void map_unlabelled_graph_outputs(TOptionsContext* o, AVFormatContext* oc);
  void select_output_streams(TOptionsContext* o, AVFormatContext* oc, const std::string& filename, bool joining);
  TOutputFilter* find_labelled_graph_output(const char* ALabel);
  void map_output_streams(TOptionsContext* o, AVFormatContext* oc, bool joining);
  void add_output_attachments(TOptionsContext* o, AVFormatContext* oc);
  void check_output_streams(TOptionsContext* o, TOutputOpenState& s, const std::string& AFileName);
  void open_output_io(TOptionsContext* o, TOutputOpenState& s, const std::string& AFileName,
                      const std::string& filename);
  void map_output_metadata_and_chapters(TOptionsContext* o, TOutputFile* of);
  void add_output_programs(TOptionsContext* o, AVFormatContext* oc);
  void set_output_metadata(TOptionsContext* o, TOutputFile* of);
  void rollback_output_file(TOutputOpenState& s);
  // Codec options that no stream of a file took (`taken`: the streams' own
  // options): false with LastErrMsg when one is not meant for that direction;
  // the others are logged as unused.
  bool check_unused_codec_options(TOptionsContext* o, const std::vector<const AVDictionary*>& taken, bool output,
                                  int file_index, const std::string& AFileName);
  // Steps of join_output_file; a failing step returns false with LastErrMsg.
  void add_join_group(int file_index);
  bool bind_join_mapped_streams(TOptionsContext* o, int input_index);
  void bind_join_best_streams(TOptionsContext* o, int input_index);
  // The input stream becomes the source of the group's free record of that type, if any.
  void bind_join_stream(AVMediaType type, int src_idx, TInputStream* sync);
  bool check_join_sources(int first);
  void init_join_filtergraphs(int first);
  void drop_join_groups();
  bool RunFilterCommand(TFilterCommand& ACmd);

  template <typename T, typename Get>
  void MatchPerStream(TSpecifierOpt* list, int32_t count, AVFormatContext* s, AVStream* st, T& out, Get get);
  int ApplyPreset(TOptionsContext* o, const std::string& key, const std::string& value);
  int ApplyPresetLine(TOptionsContext* o, const std::string& line, const char* AFileName);

  std::vector<TOptionDef> _OptionDef;
  const TOptionDef* FOptionDef = nullptr;
  std::deque<std::string> FKeptStrings;
};

// The option record of one open, prepared by init_options when made and
// released by uninit_options on every way out, also when the open raises.
class TScopedOptionsContext {
 public:
  explicit TScopedOptionsContext(TCustomFFmpegOpt& ATask) : FTask(ATask) { FTask.init_options(&FContext); }
  ~TScopedOptionsContext() { FTask.uninit_options(&FContext); }
  TScopedOptionsContext(const TScopedOptionsContext&) = delete;
  TScopedOptionsContext& operator=(const TScopedOptionsContext&) = delete;
  TOptionsContext* Get() { return &FContext; }
  TOptionsContext* operator->() { return &FContext; }

 private:
  TCustomFFmpegOpt& FTask;
  TOptionsContext FContext{};
};

}  // namespace wodex
