// The task's option table and its simple handlers.
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <iterator>

#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/ErrorList.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {

using T = TCustomFFmpegOpt;
using THandler = int (TCustomFFmpegOpt::*)(void*, const char*, const char*);

// One row of the option table as data: a handler of the task, a field of the
// task, or a field of the file's option record (by offset).
struct TRowSpec {
  // The option as typed, without its first dash, so the row "-help" answers to --help. Two rows
  // may share one target: "c" and "codec" both store into codec_names.
  const char* name;
  // Says whether the option takes an argument, what type its value has and where the option is
  // allowed. The flags must agree with the target of the row: the int fields of the task go with
  // OPT_BOOL or OPT_INT, the float fields with OPT_FLOAT, and a record offset with OPT_OFFSET or
  // OPT_SPEC. The compiler can't check this pairing.
  uint32_t flags;
  // Set in the rows made by Fn and null in the others. It is a member pointer and not a bound
  // call, because the table is shared constant data and the task is known only when InitOptionDef
  // runs.
  THandler handler;
  // A member pointer for the same reason as the handler: the address of the field depends on the
  // task object, so InitOptionDef resolves it for its own task.
  int32_t T::*task_int;
  float T::*task_float;
  // Byte offset into TOptionsContext, meaningful only when the three pointers above are null. Zero
  // is a valid offset (the first field of the record), so it can't serve as a "not set" mark.
  size_t offset;
  const char* help;
  // Names the argument in help texts. It stays null where the row gives none, as for switches and
  // for a few options that do take a value, such as "seek_timestamp".
  const char* argname;
};

// The four makers each fill one target and leave the others null or zero, so that a row can't name
// two targets. InitOptionDef depends on this when it picks the target by testing the pointers in
// turn.
constexpr TRowSpec Fn(const char* n, uint32_t f, THandler h, const char* help, const char* arg = nullptr) {
  return {n, f, h, nullptr, nullptr, 0, help, arg};
}
// For an int32_t field of the task. A switch such as "y" passes OPT_BOOL alone, and a number such
// as "async" passes HAS_ARG | OPT_INT.
constexpr TRowSpec TaskInt(const char* n, uint32_t f, int32_t T::*m, const char* help, const char* arg = nullptr) {
  return {n, f, nullptr, m, nullptr, 0, help, arg};
}
// Kept apart from TaskInt because the field is later handed on as a bare address: the flags of the
// row must then say OPT_FLOAT, or the value would be stored with the wrong representation.
constexpr TRowSpec TaskFloat(const char* n, uint32_t f, float T::*m, const char* help, const char* arg = nullptr) {
  return {n, f, nullptr, nullptr, m, 0, help, arg};
}
// For a field of a file's option record. OPT_OFFSET marks a single value, such as the start time.
// OPT_SPEC marks a field that takes values with a stream specifier, so that -codec:v and -codec:a
// can both be given for one file.
constexpr TRowSpec Record(const char* n, uint32_t f, size_t o, const char* help, const char* arg = nullptr) {
  return {n, f, nullptr, nullptr, nullptr, o, help, arg};
}

// For options that may stand before an input as well as before an output, such as -ss. A row with
// just one of the two flags belongs to that side alone.
constexpr uint32_t IO = OPT_INPUT | OPT_OUTPUT;
// Short forms that keep the rows below readable. They combine freely: "s" carries both V and S
// because a frame size can apply to video and to subtitles.
constexpr uint32_t E = OPT_EXPERT;
constexpr uint32_t V = OPT_VIDEO;
constexpr uint32_t A = OPT_AUDIO;
constexpr uint32_t S = OPT_SUBTITLE;

// Gives the place of a field inside the record rather than an address, so one row serves the
// option record of whichever file is being parsed. It is undefined again right after the table, to
// keep so short a name out of the rest of the file.
#define OFF(field) offsetof(TOptionsContext, field)

// The rows, in table order.
const TRowSpec CRows[] = {
    // Information options of the command-line tool: accepted with a warning.
    Fn("L", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("h", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("?", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("help", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("-help", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("version", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("buildconf", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("formats", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("devices", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("codecs", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("decoders", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("encoders", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("bsfs", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("protocols", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("filters", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("pix_fmts", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("layouts", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("sample_fmts", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("colors", OPT_EXIT, &T::opt_ignore, "information option, not supported"),
    Fn("loglevel", HAS_ARG, &T::opt_loglevel, "set the logging level", "loglevel"),
    Fn("v", HAS_ARG, &T::opt_loglevel, "set the logging level", "loglevel"),
    Fn("report", 0, &T::opt_not_support, "write a report file"),
    Fn("max_alloc", HAS_ARG, &T::opt_max_alloc, "largest single allocation (whole process)", "bytes"),
    Fn("cpuflags", HAS_ARG | E, &T::opt_cpuflags, "force CPU flags (whole process)", "flags"),
    Fn("hide_banner", E, &T::opt_ignore, "do not show the banner"),
    Record("f", HAS_ARG | OPT_STRING | OPT_OFFSET | IO, OFF(format), "force the container format", "fmt"),
    TaskInt("y", OPT_BOOL, &T::Ffile_overwrite, "overwrite output files"),
    TaskInt("n", OPT_BOOL, &T::Fno_file_overwrite, "never overwrite output files"),
    TaskInt("ignore_unknown", OPT_BOOL, &T::Fignore_unknown_streams, "ignore streams of unknown type"),
    TaskInt("copy_unknown", OPT_BOOL | E, &T::Fcopy_unknown_streams, "copy streams of unknown type"),
    Record("c", HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(codec_names), "codec name", "codec"),
    Record("codec", HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(codec_names), "codec name", "codec"),
    Fn("pre", OPT_EXIT, &T::opt_not_support, "encoder preset name"),
    Fn("map", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_map, "map input streams to the output",
       "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"),
    Fn("map_channel", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_map_channel,
       "map an audio channel to an output stream", "file.stream.channel[:syncfile.syncstream]"),
    Record("map_metadata", HAS_ARG | E | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(metadata_map),
           "metadata source for the output", "outfile[,metadata]:infile[,metadata]"),
    Record("map_chapters", HAS_ARG | E | OPT_INT | OPT_OFFSET | OPT_OUTPUT, OFF(chapters_input_file),
           "chapter source for the output", "input_file_index"),
    Record("t", HAS_ARG | OPT_TIME | OPT_OFFSET | IO, OFF(recording_time), "duration to record or transcode",
           "duration"),
    Record("t_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | IO, OFF(recording_time),
           "record or transcode \"duration\" seconds of audio/video", "duration"),
    Record("to", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_OUTPUT, OFF(stop_time), "time to stop recording or transcoding",
           "time_stop"),
    Record("to_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, OFF(stop_time),
           "record or transcode stop time", "time_stop"),
    Record("fs", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, OFF(limit_filesize),
           "size limit of the output in bytes", "limit_size"),
    Record("ss", HAS_ARG | OPT_TIME | OPT_OFFSET | IO, OFF(start_time), "start time", "time_off"),
    Record("ss_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | IO, OFF(start_time), "set the start time offset",
           "time_off"),
    Record("sseof", HAS_ARG | OPT_TIME | OPT_OFFSET | IO, OFF(start_time_eof), "start time relative to the end",
           "time_off"),
    Record("seek_timestamp", HAS_ARG | E | OPT_INT | OPT_OFFSET | OPT_INPUT, OFF(seek_timestamp),
           "seek to the timestamp given by -ss"),
    Record("accurate_seek", OPT_BOOL | E | OPT_OFFSET | OPT_INPUT, OFF(accurate_seek), "seek exactly"),
    Record("itsoffset", HAS_ARG | E | OPT_TIME | OPT_OFFSET | OPT_INPUT, OFF(input_ts_offset), "input timestamp offset",
           "time_off"),
    Record("itsoffset_microsecond", HAS_ARG | E | OPT_INT64 | OPT_OFFSET | OPT_INPUT, OFF(input_ts_offset),
           "set the input ts offset", "time_off"),
    Record("itsscale", HAS_ARG | E | OPT_DOUBLE | OPT_SPEC | OPT_INPUT, OFF(ts_scale), "input timestamp scale",
           "scale"),
    Fn("timestamp", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_recording_timestamp, "recording time stamp", "time"),
    Record("metadata", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(metadata), "add metadata", "string=string"),
    Record("program", HAS_ARG | E | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(program_), "add a program",
           "title=string:st=number..."),
    Fn("dframes", HAS_ARG | OPT_PERFILE | E | OPT_OUTPUT, &T::opt_data_frames, "number of data frames", "number"),
    Fn("benchmark", OPT_EXIT, &T::opt_not_support, "benchmark"),
    Fn("benchmark_all", OPT_EXIT, &T::opt_not_support, "benchmark every step"),
    Fn("progress", HAS_ARG | E, &T::opt_progress, "write progress information to a URL", "url"),
    Fn("stdin", OPT_EXIT, &T::opt_not_support, "interaction on standard input"),
    Fn("timelimit", OPT_EXIT, &T::opt_not_support, "CPU time limit"),
    TaskInt("dump", OPT_BOOL | E, &T::Fdo_pkt_dump, "dump each input packet"),
    TaskInt("hex", OPT_BOOL | E, &T::Fdo_hex_dump, "dump packet payloads too"),
    Record("re", OPT_BOOL | E | OPT_OFFSET | OPT_INPUT, OFF(rate_emu), "read input at its native frame rate"),
    Fn("target", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_target, "target disc format", "type"),
    Fn("vsync", HAS_ARG | E, &T::opt_vsync, "video sync method", ""),
    TaskFloat("frame_drop_threshold", HAS_ARG | OPT_FLOAT | E, &T::Fframe_drop_threshold, "frame drop threshold", ""),
    TaskInt("async", HAS_ARG | OPT_INT | E, &T::Faudio_sync_method, "audio sync method", ""),
    TaskFloat("adrift_threshold", HAS_ARG | OPT_FLOAT | E, &T::Faudio_drift_threshold, "audio drift threshold",
              "threshold"),
    TaskInt("copyts", OPT_BOOL | E, &T::Fcopy_ts, "copy timestamps"),
    TaskInt("start_at_zero", OPT_BOOL | E, &T::Fstart_at_zero, "shift copied timestamps to start at 0"),
    TaskInt("copytb", HAS_ARG | OPT_INT | E, &T::Fcopy_tb, "time base for stream copy", "mode"),
    Record("shortest", OPT_BOOL | E | OPT_OFFSET | OPT_OUTPUT, OFF(shortest), "end with the shortest input"),
    Record("apad", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(apad), "pad audio at the end", ""),
    TaskFloat("dts_delta_threshold", HAS_ARG | OPT_FLOAT | E, &T::Fdts_delta_threshold,
              "timestamp discontinuity threshold", "threshold"),
    TaskFloat("dts_error_threshold", HAS_ARG | OPT_FLOAT | E, &T::Fdts_error_threshold, "timestamp error threshold",
              "threshold"),
    TaskInt("xerror", OPT_BOOL | E, &T::Fexit_on_error, "stop on error"),
    Fn("abort_on", HAS_ARG | E, &T::opt_ignore, "abort on conditions", "flags"),
    Record("copyinkf", OPT_BOOL | E | OPT_SPEC | OPT_OUTPUT, OFF(copy_initial_nonkeyframes),
           "copy initial non-key frames"),
    Record("copypriorss", HAS_ARG | OPT_INT | E | OPT_SPEC | OPT_OUTPUT, OFF(copy_prior_start),
           "copy frames before the start time"),
    Record("frames", HAS_ARG | OPT_INT64 | OPT_SPEC | OPT_OUTPUT, OFF(max_frames), "number of frames to output",
           "number"),
    Record("tag", HAS_ARG | OPT_STRING | OPT_SPEC | E | IO, OFF(codec_tags), "codec tag (fourcc)", "fourcc/tag"),
    Record("q", HAS_ARG | E | OPT_DOUBLE | OPT_SPEC | OPT_OUTPUT, OFF(qscale), "fixed quality scale", "q"),
    Fn("qscale", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_qscale, "fixed quality scale", "q"),
    Fn("profile", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_profile, "codec profile", "profile"),
    Record("filter", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(filters), "filter graph of a stream",
           "filter_graph"),
    Record("filter_script", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(filter_scripts),
           "filter graph of a stream from a file", "filename"),
    Record("reinit_filter", HAS_ARG | OPT_INT | OPT_SPEC | OPT_INPUT, OFF(reinit_filters),
           "rebuild filters when the input changes"),
    Fn("filter_complex", HAS_ARG | E, &T::opt_filter_complex, "complex filter graph", "graph_description"),
    Fn("lavfi", HAS_ARG | E, &T::opt_filter_complex, "complex filter graph", "graph_description"),
    Fn("filter_complex_script", HAS_ARG | E, &T::opt_filter_complex_script, "complex filter graph from a file",
       "filename"),
    TaskInt("stats", OPT_BOOL, &T::Fprint_stats, "print progress reports"),
    Fn("attach", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_attach, "attach a file to the output", "filename"),
    Record("dump_attachment", HAS_ARG | OPT_STRING | OPT_SPEC | E | OPT_INPUT, OFF(dump_attachment),
           "extract an attachment into a file", "filename"),
    Record("stream_loop", OPT_INT | HAS_ARG | E | OPT_OFFSET | OPT_INPUT, OFF(loop),
           "number of further passes over the input", "loop count"),
    TaskInt("debug_ts", OPT_BOOL | E, &T::Fdebug_ts, "print timestamp information"),
    TaskFloat("max_error_rate", HAS_ARG | OPT_FLOAT, &T::Fmax_error_rate, "largest share of failed decodes",
              "maximum error rate"),
    Record("discard", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_INPUT, OFF(discard), "discard", ""),
    Record("disposition", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_OUTPUT, OFF(disposition), "stream disposition", ""),
    Record("thread_queue_size", HAS_ARG | OPT_INT | OPT_OFFSET | E | OPT_INPUT, OFF(thread_queue_size),
           "queued packets from the demuxer"),
    // Video options.
    Fn("vframes", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_video_frames, "number of video frames", "number"),
    Record("r", V | HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(frame_rates), "frame rate", "rate"),
    Record("s", V | S | HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(frame_sizes), "frame size", "size"),
    Record("aspect", V | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(frame_aspect_ratios), "aspect ratio",
           "aspect"),
    Record("pix_fmt", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(frame_pix_fmts), "pixel format", "format"),
    TaskInt("bits_per_raw_sample", V | OPT_INT | HAS_ARG, &T::Fframe_bits_per_raw_sample, "bits per raw sample",
            "number"),
    TaskInt("intra", V | E | OPT_BOOL, &T::Fintra_only, "intra frames only"),
    Record("vn", V | OPT_BOOL | OPT_OFFSET | IO, OFF(video_disable), "no video"),
    Record("rc_override", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(rc_overrides),
           "rate control override", "override"),
    Fn("vcodec", V | HAS_ARG | OPT_PERFILE | IO, &T::opt_video_codec, "video codec", "codec"),
    Fn("sameq", V, &T::opt_sameq, "removed option"),
    Fn("same_quant", V, &T::opt_sameq, "removed option"),
    Fn("timecode", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_timecode, "initial timecode", "hh:mm:ss[:;.]ff"),
    Record("pass", V | OPT_SPEC | HAS_ARG | OPT_INT | OPT_OUTPUT, OFF(pass), "two-pass pass number", "n"),
    Record("passlogfile", V | HAS_ARG | OPT_STRING | E | OPT_SPEC | OPT_OUTPUT, OFF(passlogfiles),
           "two-pass log file prefix", "prefix"),
    TaskInt("deinterlace", V | OPT_BOOL | E, &T::Fdo_deinterlace, "deinterlace pictures"),
    TaskInt("psnr", V | OPT_BOOL | E, &T::Fdo_psnr, "compute PSNR"),
    Fn("vstats", V | E, &T::opt_vstats, "write video statistics to vstats_HHMMSS.log"),
    Fn("vstats_file", V | HAS_ARG | E, &T::opt_vstats_file, "write video statistics to a file", "file"),
    Fn("vf", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_video_filters, "video filters", "filter_graph"),
    Record("intra_matrix", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(intra_matrices),
           "intra quantiser matrix", "matrix"),
    Record("inter_matrix", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(inter_matrices),
           "inter quantiser matrix", "matrix"),
    Record("chroma_intra_matrix", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(chroma_intra_matrices),
           "chroma intra quantiser matrix", "matrix"),
    Record("top", V | E | HAS_ARG | OPT_INT | OPT_SPEC | IO, OFF(top_field_first), "top field first", ""),
    Fn("vtag", V | E | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "video codec tag", "fourcc/tag"),
    TaskInt("qphist", V | OPT_BOOL | E, &T::Fqp_hist, "quantiser histogram"),
    Record("force_fps", V | OPT_BOOL | E | OPT_SPEC | OPT_OUTPUT, OFF(force_fps), "keep the given frame rate"),
    Fn("streamid", V | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_streamid, "stream id of an output stream",
       "streamIndex:value"),
    Record("force_key_frames", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_OUTPUT, OFF(forced_key_frames),
           "forced key frames", "timestamps"),
    Fn("ab", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_bitrate, "audio bit rate", "bitrate"),
    Fn("b", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_bitrate, "video bit rate", "bitrate"),
    Record("hwaccel", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_INPUT, OFF(hwaccels), "hardware decoding",
           "hwaccel name"),
    Record("hwaccel_device", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_INPUT, OFF(hwaccel_devices),
           "hardware decoding device", "devicename"),
    Record("hwaccel_output_format", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_INPUT, OFF(hwaccel_output_formats),
           "hardware decoding output format", "format"),
    Fn("hwaccels", OPT_EXIT, &T::opt_not_support, "list hardware decodings"),
    Record("autorotate", HAS_ARG | OPT_BOOL | OPT_SPEC | E | OPT_INPUT, OFF(autorotate), "rotate by the metadata"),
    // Audio options.
    Fn("aframes", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_audio_frames, "number of audio frames", "number"),
    Fn("aq", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_audio_qscale, "audio quality", "quality"),
    Record("ar", A | HAS_ARG | OPT_INT | OPT_SPEC | IO, OFF(audio_sample_rate), "audio sample rate", "rate"),
    Record("ac", A | HAS_ARG | OPT_INT | OPT_SPEC | IO, OFF(audio_channels), "audio channels", "channels"),
    Record("an", A | OPT_BOOL | OPT_OFFSET | IO, OFF(audio_disable), "no audio"),
    Fn("acodec", A | HAS_ARG | OPT_PERFILE | IO, &T::opt_audio_codec, "audio codec", "codec"),
    Fn("atag", A | E | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "audio codec tag", "fourcc/tag"),
    TaskInt("vol", A | HAS_ARG | OPT_INT, &T::Faudio_volume, "audio volume (256 = normal)", "volume"),
    Record("sample_fmt", A | E | HAS_ARG | OPT_SPEC | OPT_STRING | IO, OFF(sample_fmts), "sample format", "format"),
    Fn("channel_layout", A | HAS_ARG | E | OPT_PERFILE | IO, &T::opt_channel_layout, "channel layout", "layout"),
    Fn("af", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_audio_filters, "audio filters", "filter_graph"),
    Record("guess_layout_max", A | HAS_ARG | OPT_INT | OPT_SPEC | E | OPT_INPUT, OFF(guess_layout_max),
           "largest channel count whose layout is guessed"),
    // Subtitle options.
    Record("sn", S | OPT_BOOL | OPT_OFFSET | IO, OFF(subtitle_disable), "no subtitles"),
    Fn("scodec", S | HAS_ARG | OPT_PERFILE | IO, &T::opt_subtitle_codec, "subtitle codec", "codec"),
    Fn("stag", S | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "subtitle codec tag", "fourcc/tag"),
    Record("fix_sub_duration", OPT_BOOL | E | S | OPT_SPEC | OPT_INPUT, OFF(fix_sub_duration),
           "fix subtitle durations"),
    Record("canvas_size", OPT_SUBTITLE | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT, OFF(canvas_sizes),
           "subtitle canvas size", "size"),
    // Grab options.
    Fn("vc", HAS_ARG | E | V, &T::opt_video_channel, "video grab channel", "channel"),
    Fn("tvstd", HAS_ARG | E | V, &T::opt_video_standard, "TV standard", "standard"),
    TaskInt("isync", OPT_BOOL | E, &T::Finput_sync, "sync the reading of inputs"),
    // Muxer options.
    Record("muxdelay", OPT_FLOAT | HAS_ARG | E | OPT_OFFSET | OPT_OUTPUT, OFF(mux_max_delay),
           "largest demux-decode delay", "seconds"),
    Record("muxpreload", OPT_FLOAT | HAS_ARG | E | OPT_OFFSET | OPT_OUTPUT, OFF(mux_preload),
           "initial demux-decode delay", "seconds"),
    // The streaming server this switch served no longer exists: accepted, warned.
    Fn("override_ffserver", E | OPT_OUTPUT, &T::opt_ignore, "removed option"),
    Fn("sdp_file", HAS_ARG | E | OPT_OUTPUT, &T::opt_sdp_file, "write the SDP text to a file", "file"),
    Record("bsf", HAS_ARG | OPT_STRING | OPT_SPEC | E | OPT_OUTPUT, OFF(bitstream_filters), "bitstream filters",
           "bitstream_filters"),
    Fn("absf", HAS_ARG | A | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "audio bitstream filters",
       "audio bitstream_filters"),
    Fn("vbsf", V | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "video bitstream filters",
       "video bitstream_filters"),
    Fn("apre", HAS_ARG | A | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "audio preset file", "preset"),
    Fn("vpre", V | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "video preset file", "preset"),
    Fn("spre", HAS_ARG | S | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "subtitle preset file", "preset"),
    Fn("fpre", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "preset file", "filename"),
    Record("max_muxing_queue_size", HAS_ARG | OPT_INT | OPT_SPEC | E | OPT_OUTPUT, OFF(max_muxing_queue_size),
           "packets held before the header is written", "packets"),
    Fn("dcodec", HAS_ARG | OPT_DATA | OPT_PERFILE | E | IO, &T::opt_data_codec, "data codec", "codec"),
    Record("dn", V | OPT_BOOL | OPT_OFFSET | IO, OFF(data_disable), "no data streams"),
    // The system's own rows.
    Fn("VideoHookBitsPixel", HAS_ARG | V, &T::opt_VideoHookBitsPixel, "VideoHookBitsPixel", "bpp"),
    Fn("TimeStart", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeStart, "TimeStart"),
    Fn("timestart", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeStart, "timestart"),
    Fn("TimeLength", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeLength, "TimeLength"),
    Fn("timelength", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeLength, "timelength"),
    // Switches that the encoder reads from the option text itself.
    Fn("AudioInputHook", OPT_EXIT, &T::opt_skip, "AudioInputHook"),
    Fn("AudioOutputHook", OPT_EXIT, &T::opt_skip, "AudioOutputHook"),
    Fn("VideoInputHook", OPT_EXIT, &T::opt_skip, "VideoInputHook"),
    Fn("VideoOutputHook", OPT_EXIT, &T::opt_skip, "VideoOutputHook"),
    Fn("FrameInputHook", OPT_EXIT, &T::opt_skip, "FrameInputHook"),
    Fn("FrameOutputHook", OPT_EXIT, &T::opt_skip, "FrameOutputHook"),
    Fn("Join", OPT_EXIT, &T::opt_skip, "Join"),
};

#undef OFF

}  // namespace

// Turns the constant rows into the option table of this task. The result points into this very
// object (field addresses and a captured this), so it can't be used for another task and would not
// survive a copy or move of the task. It has to run before any handler that passes FOptionDef back
// to parse_option.
void TCustomFFmpegOpt::InitOptionDef() {
  // A second call does nothing. Without this test the rows would be appended again behind the
  // terminator, and the array could move away from under pointers taken earlier.
  if (FOptionDef) return;
  // One place more than there are rows, for the terminator, so the vector is allocated once.
  _OptionDef.reserve(std::size(CRows) + 1);
  for (const TRowSpec& R : CRows) {
    TOptionDef d;
    d.name = R.name;
    d.flags = R.flags;
    d.help = R.help;
    d.argname = R.argname;
    // The order of the tests matters only in that the offset comes last: it has no "not set"
    // value, so it is what remains when the handler and both field pointers are null.
    if (R.handler)
      d.u.func_arg = [this, h = R.handler](void* o, const char* opt, const char* arg) {
        // Calls the member function on the captured task. The name reaches the handler as a
        // parameter, which lets one handler serve several rows and tell them apart, as opt_old2new
        // does.
        return (this->*h)(o, opt, arg);
      };
    else if (R.task_int)
      d.u.dst_ptr = &(this->*R.task_int);
    else if (R.task_float)
      d.u.dst_ptr = &(this->*R.task_float);
    else
      d.u.off = R.offset;
    _OptionDef.push_back(std::move(d));
  }
  // An empty row ends the table. Code that gets FOptionDef receives a bare pointer with no count,
  // so this row is what tells it where to stop.
  _OptionDef.push_back(TOptionDef{});
  // Taken after the last push_back, since growth of the vector would invalidate an earlier
  // pointer. From here on _OptionDef must not be changed.
  FOptionDef = _OptionDef.data();
}

// ---------------------------------------------------------------------------
// Simple handlers

int TCustomFFmpegOpt::opt_ignore(void*, const char* opt, const char*) {
  // The text is stored although the option is accepted, so a filled GOptionError does not mean
  // failure; the return value decides. For -hide_banner it reads: options "hide_banner" not
  // supported, ignore.
  GOptionError() = Format("options \"%s\" not supported, ignore", opt);
  LogMsg(llWarning, GOptionError());
  return 0;
}

// Accepts the switch silently. Unlike opt_ignore it neither logs nor touches GOptionError, because
// the switches that use it do have an effect elsewhere and a warning would mislead the user.
int TCustomFFmpegOpt::opt_skip(void*, const char*, const char*) { return 0; }

int TCustomFFmpegOpt::opt_not_support(void*, const char* opt, const char*) {
  // The strict counterpart of opt_ignore: the negative result makes the option an error instead of
  // a warning. Which of the two a row names decides whether a command line with that option can
  // still run.
  GOptionError() = Format("options \"%s\" not supported", opt);
  LogMsg(llError, GOptionError());
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::opt_sameq(void*, const char* opt, const char*) {
  GOptionError() = Format(
      "Option \"%s\" was removed. If you are looking for an option to preserve the quality (which is not what "
      "-%s was for), use -qscale 0 or an equivalent quality factor option.",
      opt, opt);
  LogMsg(llWarning, GOptionError());
  // The option is refused even though the message is logged as a warning: going on without it
  // would give a quality that the user did not ask for.
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::opt_loglevel(void* optctx, const char* opt, const char* arg) {
  // Serves both -loglevel and -v. The name is passed on as typed, so the shared routine can tell
  // which one was used.
  return ff_opt_loglevel(optctx, opt, arg);
}

int TCustomFFmpegOpt::opt_max_alloc(void*, const char*, const char* arg) {
  char* tail = nullptr;
  // strtoll sets errno to ERANGE on overflow but does not clear it on success, so a value left by
  // an earlier call would make a good number look out of range.
  errno = 0;
  long long max = strtoll(arg, &tail, 10);
  // Each test catches what the others let through. An empty text leaves tail at its end and
  // converts to 0, so it needs its own check; "12k" leaves tail at "k"; a number too large for
  // long long shows only in errno; and "-5" would turn into a huge size after the cast to size_t.
  // "1048576" passes.
  if (!*arg || *tail || errno == ERANGE || max < 0) {
    GOptionError() = Format("Invalid max_alloc \"%s\".", arg);
    LogMsg(llFatal, GOptionError());
    return AVERROR(EINVAL);
  }
  // Reached only with a checked value. The limit belongs to libavutil and not to this task, so it
  // also holds for other tasks running in the process.
  av_max_alloc(static_cast<size_t>(max));
  return 0;
}

int TCustomFFmpegOpt::opt_cpuflags(void*, const char*, const char* arg) {
  // The parse starts from the flags in force now, so a text that only adds or removes a capability
  // changes that one and keeps the rest.
  unsigned flags = static_cast<unsigned>(av_get_cpu_flags());
  int ret = av_parse_cpu_caps(&flags, arg);
  if (ret < 0) {
    GOptionError() = print_error(Format("Failed to parse cpu flags \"%s\"", arg), ret);
    LogMsg(llFatal, GOptionError());
    return ret;
  }
  // Applied only after a successful parse, so a bad text leaves the flags of the process as they
  // were.
  av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

int TCustomFFmpegOpt::opt_video_channel(void*, const char*, const char* arg) {
  LogMsg(llWarning, "This option is deprecated, use -channel.");
  // The old name is handed on as the generic option "channel", and the result of that call decides
  // whether -vc is accepted.
  return FOptions->opt_default("channel", arg);
}

int TCustomFFmpegOpt::opt_video_standard(void*, const char*, const char* arg) {
  LogMsg(llWarning, "This option is deprecated, use -standard.");
  // Works like opt_video_channel, with "standard" as the generic option.
  return FOptions->opt_default("standard", arg);
}

int TCustomFFmpegOpt::opt_video_codec(void* o, const char*, const char* arg) {
  // The short form goes through the parser again under its full name: -vcodec X acts as -codec:v X
  // and ends up in codec_names with the specifier "v". The "codec" row stores into the record and
  // calls no handler, so this can't loop. The other short forms below work the same way, and they
  // all need FOptionDef to be set.
  return parse_option(o, "codec:v", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_audio_codec(void* o, const char*, const char* arg) {
  return parse_option(o, "codec:a", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_subtitle_codec(void* o, const char*, const char* arg) {
  return parse_option(o, "codec:s", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_data_codec(void* o, const char*, const char* arg) {
  return parse_option(o, "codec:d", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_video_frames(void* o, const char*, const char* arg) {
  // Lands in the "frames" row, which holds a 64-bit count: -vframes 100 is the same as -frames:v
  // 100.
  return parse_option(o, "frames:v", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_audio_frames(void* o, const char*, const char* arg) {
  return parse_option(o, "frames:a", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_data_frames(void* o, const char*, const char* arg) {
  return parse_option(o, "frames:d", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_video_filters(void* o, const char*, const char* arg) {
  // Stored as a filter of the video streams of this file only. Complex graphs take another way,
  // through opt_filter_complex, and belong to the whole task.
  return parse_option(o, "filter:v", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_audio_filters(void* o, const char*, const char* arg) {
  return parse_option(o, "filter:a", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_audio_qscale(void* o, const char*, const char* arg) {
  // Uses the "q" row directly and not "qscale", whose handler would add one more pass through the
  // parser.
  return parse_option(o, "q:a", arg, FOptionDef);
}

int TCustomFFmpegOpt::opt_old2new(void* o, const char* opt, const char* arg) {
  // "vtag" -> "tag:v", "absf" -> "bsf:a"
  std::string name = std::string(opt + 1) + ":" + opt[0];
  // The first letter of the old name becomes the stream specifier and the rest the new name, so
  // "stag" gives "tag:s". This fits only names built that way; a new row with this handler must
  // begin with the letter of its stream type. The built string has to live until parse_option
  // returns.
  return parse_option(o, name.c_str(), arg, FOptionDef);
}

int TCustomFFmpegOpt::opt_qscale(void* o, const char* opt, const char* arg) {
  // The name arrives with any specifier still attached, so a difference from plain "qscale" means
  // that the user chose the streams.
  if (strcmp(opt, "qscale")) {
    // Skips the six letters of "qscale" and keeps the rest: "qscale:a" gives ":a" and so "q:a".
    std::string name = std::string("q") + (opt + 6);
    return parse_option(o, name.c_str(), arg, FOptionDef);
  }
  // Without a specifier the value goes to video only. Audio quality is left alone, which is why
  // the user is told to be explicit.
  LogMsg(llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
  return parse_option(o, "q:v", arg, FOptionDef);
}

int TCustomFFmpegOpt::opt_profile(void* optctx, const char* opt, const char* arg) {
  // The cast relies on the row: "profile" is a per-file output option, so the context passed in is
  // the option record of that file.
  auto* o = static_cast<TOptionsContext*>(optctx);
  if (!strcmp(opt, "profile")) {
    LogMsg(llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
    // The profile goes into the codec options of the file's group and not into a record field.
    // av_dict_set copies both texts and, with flags 0, replaces an earlier entry of the same key,
    // so the last -profile given wins.
    av_dict_set(o->g->codec_opts.Ptr(), "profile:v", arg, 0);
    return 0;
  }
  // A name with a specifier, such as "profile:a", is already the right key and is stored
  // unchanged.
  av_dict_set(o->g->codec_opts.Ptr(), opt, arg, 0);
  return 0;
}

int TCustomFFmpegOpt::opt_bitrate(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  // Three spellings are brought to one form of key: "ab" becomes "b:a", plain "b" becomes "b:v"
  // with a warning, and a name that already has a specifier, such as "b:a", is kept. As -ab 128k
  // and -b:a 128k share a key, the later one replaces the earlier.
  if (!strcmp(opt, "ab")) {
    av_dict_set(o->g->codec_opts.Ptr(), "b:a", arg, 0);
    return 0;
  }
  if (!strcmp(opt, "b")) {
    LogMsg(llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    av_dict_set(o->g->codec_opts.Ptr(), "b:v", arg, 0);
    return 0;
  }
  av_dict_set(o->g->codec_opts.Ptr(), opt, arg, 0);
  return 0;
}

int TCustomFFmpegOpt::opt_attach(void* optctx, const char*, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  // The text is copied before the list grows, so running out of memory here leaves the list
  // without an unfilled entry. The holder frees the copy if the function is left before the
  // release below.
  TAvString copy(av_strdup(arg));
  if (!copy) return AVERROR(ENOMEM);
  // grow_array also updates nb_attachments, which is why the new entry is at nb_attachments - 1
  // afterwards: the first file raises the count from 0 to 1 and goes into slot 0.
  o->attachments = static_cast<char**>(
      grow_array(o->attachments, sizeof(*o->attachments), &o->nb_attachments, o->nb_attachments + 1));
  o->attachments[o->nb_attachments - 1] = copy.release();  // the option record's from now on
  return 0;
}

int TCustomFFmpegOpt::opt_sdp_file(void*, const char*, const char* arg) {
  // Copied into a local holder first, so a failed allocation keeps the name set earlier. On
  // success the new name replaces it, and the last -sdp_file counts.
  TAvString copy(av_strdup(arg));
  if (!copy) return AVERROR(ENOMEM);
  Fsdp_filename = std::move(copy);
  return 0;
}

int TCustomFFmpegOpt::opt_vstats_file(void*, const char*, const char* arg) {
  // Makes its own copy because the caller's text may be short-lived: opt_vstats passes a local
  // string that is gone once it returns.
  TAvString copy(av_strdup(arg));
  if (!copy) return AVERROR(ENOMEM);
  Fvstats_filename = std::move(copy);
  return 0;
}

int TCustomFFmpegOpt::opt_vstats(void* o, const char* opt, const char*) {
  time_t now = time(nullptr);
  struct tm today{};
  // Fills a struct of the caller instead of the static buffer of localtime, which tasks on other
  // threads could overwrite.
  localtime_r(&now, &today);
  // At 09:05:07 local time the name is vstats_090507.log. It has no directory, so it is relative
  // to the current one, and no date, so a run at the same time on another day gets the same name.
  std::string name = Format("vstats_%02d%02d%02d.log", today.tm_hour, today.tm_min, today.tm_sec);
  return opt_vstats_file(o, opt, name.c_str());
}

int TCustomFFmpegOpt::opt_timecode(void* o, const char*, const char* arg) {
  // The metadata option expects its argument as key=value, so 01:00:00:00 becomes
  // timecode=01:00:00:00.
  std::string tcr = std::string("timecode=") + arg;
  // The specifier "g" makes it metadata of the whole file and not of one stream.
  int ret = parse_option(o, "metadata:g", tcr.c_str(), FOptionDef);
  // The same timecode also goes to the encoder options, for encoders that write it into their GOP
  // headers. This happens only if the metadata was accepted, so the two places don't disagree
  // after a failure.
  if (ret >= 0) av_dict_set(static_cast<TOptionsContext*>(o)->g->codec_opts.Ptr(), "gop_timecode", arg, 0);
  // The result of setting the metadata, so that a failure is not reported as success.
  return ret;
}

int TCustomFFmpegOpt::opt_filter_complex(void*, const char*, const char* arg) {
  // The list owns the graph through a unique_ptr, so the plain pointer stays valid when the vector
  // later grows.
  TFilterGraph* fg = Ffiltergraphs.emplace_back(std::make_unique<TFilterGraph>()).get();
  // Taken after the graph was added, hence the minus one: the first graph gets 0, the second 1.
  fg->index = nb_filtergraphs() - 1;
  // Having a description at all, even an empty one, is what makes the graph complex for
  // filtergraph_is_simple. The text is only stored here, so a syntax error in it does not show up
  // in this handler.
  fg->graph_desc = std::string(arg);
  Finput_stream_potentially_available = 1;
  return 0;
}

int TCustomFFmpegOpt::opt_filter_complex_script(void* o, const char* opt, const char* arg) {
  const TAvString graph_desc = read_whole_file(arg);
  // Null covers a file that can't be opened as well as a failed allocation, and both are reported
  // as EINVAL. An empty file is different: it gives an empty text and goes on.
  if (!graph_desc) return AVERROR(EINVAL);
  // The description is copied into the graph record, so the buffer may be freed on return. It is
  // passed as a C string and therefore ends at the first zero byte in the file.
  return opt_filter_complex(o, opt, graph_desc.get());
}

int TCustomFFmpegOpt::opt_progress(void*, const char*, const char* arg) {
  // A single dash means standard output, which FFmpeg calls "pipe:" when writing.
  const char* url = !strcmp(arg, "-") ? "pipe:" : arg;
  // Set before the open, because FWriteCallback is handed to avio_open2 and may already be called
  // while the connection is being made.
  FLastWrite = av_gettime_relative();
  AVIOContext* avio = nullptr;
  int ret = avio_open2(&avio, url, AVIO_FLAG_WRITE, &FWriteCallback, nullptr);
  if (ret < 0) {
    GOptionError() = Format("Failed to open progress URL \"%s\": %s", url, av_err2str(ret));
    LogMasked(llError, GOptionError());
    return ret;
  }
  // The task takes the context only after a successful open, so a failed second -progress leaves
  // the first one in place.
  Fprogress_avio.reset(avio);
  return 0;
}

int TCustomFFmpegOpt::opt_streamid(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  std::string idx_str = arg;
  // Splits at the first colon: "2:257" gives stream index 2 and id 257. Whatever follows a second
  // colon stays in the value.
  size_t colon = idx_str.find(':');
  // All refusals go through here, so that the stored text, the log line and the result can't drift
  // apart.
  auto fail = [&](const std::string& msg) {
    GOptionError() = msg;
    LogMsg(llError, msg);
    return AVERROR(EINVAL);
  };
  if (colon == std::string::npos)
    return fail(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt));
  // The value has to be taken out before the next line cuts the string at the colon.
  std::string value = idx_str.substr(colon + 1);
  idx_str.resize(colon);
  int32_t idx = 0, id = 0;
  // OptStrToInt reports a bad number by throwing. It is caught here because option handlers report
  // bad input through their result, and the user gets the same syntax message as for a missing
  // colon.
  try {
    idx = OptStrToInt(idx_str.c_str());
    id = OptStrToInt(value.c_str());
  } catch (const EConvertError&) {
    return fail(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt));
  }
  // The upper limit bounds memory as well: the index decides the array size below, so 1023 means
  // 1024 entries at most.
  if (idx < 0 || idx > 1023)
    return fail(Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", idx_str.c_str(),
                       0, 1023));
  // Only the sign needs a test. The upper limit named in the message is the largest value that an
  // int32_t can hold.
  if (id < 0)
    return fail(Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", value.c_str(), 0,
                       INT32_MAX));
  o->streamid_map =
      static_cast<int32_t*>(grow_array(o->streamid_map, sizeof(*o->streamid_map), &o->nb_streamid_map, idx + 1));
  // The stream index is the array index, so an id given twice for one stream overwrites the first.
  // Entries below idx exist too, even if no option named them.
  o->streamid_map[idx] = id;
  return 0;
}

TAvString TCustomFFmpegOpt::read_whole_file(const char* AFileName) {
  AVIOContext* opened = nullptr;
  // Opened through FFmpeg's I/O layer, so the name may be any URL that its protocols can read.
  // There is no interrupt callback, so a slow source can't be cancelled from here.
  int ret = avio_open2(&opened, AFileName, AVIO_FLAG_READ, nullptr, nullptr);
  if (ret < 0) {
    LogMsg(llError, Format("Error opening file %s.", AFileName));
    return nullptr;
  }
  // Takes over the opened context, so that it is closed on each way out, including a failed
  // allocation below.
  const TAVIOOpenedPtr pb(opened);
  std::string text;
  uint8_t buf[1024];
  while ((ret = avio_read(pb.get(), buf, sizeof(buf))) > 0) text.append(reinterpret_cast<char*>(buf), ret);
  // The size is known only after reading, hence the detour through a std::string. One byte more is
  // taken for the terminator: 5 bytes of text need 6, and an empty file still gives a valid empty
  // string instead of null.
  TAvString out(static_cast<char*>(av_malloc(text.size() + 1)));
  if (!out) return nullptr;
  memcpy(out.get(), text.data(), text.size());
  // memcpy brought over only the text, so the terminator is written separately; callers use the
  // result as a C string.
  out.get()[text.size()] = 0;
  return out;
}

const AVCodec* TCustomFFmpegOpt::find_codec_or_die(const char* name, AVMediaType type, int encoder) {
  const char* codec_string = encoder ? "encoder" : "decoder";
  // The name is first taken as that of one particular implementation, such as "libx264". This
  // comes first so that an explicit choice wins over the default for the format.
  const AVCodec* codec = encoder ? avcodec_find_encoder_by_name(name) : avcodec_find_decoder_by_name(name);
  if (!codec) {
    // Otherwise the name may be that of a format. Its descriptor leads to the codec id, and FFmpeg
    // picks its preferred encoder or decoder for it; the verbose log line tells which one was
    // taken.
    const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name);
    if (desc) {
      codec = encoder ? avcodec_find_encoder(desc->id) : avcodec_find_decoder(desc->id);
      if (codec)
        LogMsg(llVerbose, Format("Matched %s \"%s\" for codec \"%s\".", codec_string, codec->name, desc->name));
    }
  }
  // RaiseException throws and does not return, so codec is not null in the next line. Callers
  // therefore get a usable codec and need no null test, but must expect the exception.
  if (!codec) RaiseException("Unknown %s \"%s\"", codec_string, name);
  // Refuses a codec that exists but handles another kind of stream, for example an audio encoder
  // named for video.
  if (codec->type != type) RaiseException("Invalid %s type \"%s\"", codec_string, name);
  return codec;
}

}  // namespace wodex
