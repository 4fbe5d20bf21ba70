// The task's option table and its simple handlers.
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/ErrorList.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {
constexpr uint32_t IO = OPT_INPUT | OPT_OUTPUT;
constexpr uint32_t E = OPT_EXPERT;
constexpr uint32_t V = OPT_VIDEO;
constexpr uint32_t A = OPT_AUDIO;
constexpr uint32_t S = OPT_SUBTITLE;
}  // namespace

#define OFF(field) offsetof(TOptionsContext, field)

void TCustomFFmpegOpt::InitOptionDef() {
  if (FOptionDef) return;
  std::vector<TOptionDef>& t = _OptionDef;
  t.reserve(193);

  using THandler = int (TCustomFFmpegOpt::*)(void*, const char*, const char*);
  // A row with a handler bound to this task.
  auto fn = [&](const char* name, uint32_t flags, THandler h, const char* help, const char* argname = nullptr) {
    TOptionDef d;
    d.name = name;
    d.flags = flags;
    d.u.func_arg = [this, h](void* o, const char* opt, const char* arg) { return (this->*h)(o, opt, arg); };
    d.help = help;
    d.argname = argname;
    t.push_back(std::move(d));
  };
  // A row that stores into a field of this task.
  auto dst = [&](const char* name, uint32_t flags, void* p, const char* help, const char* argname = nullptr) {
    TOptionDef d;
    d.name = name;
    d.flags = flags;
    d.u.dst_ptr = p;
    d.help = help;
    d.argname = argname;
    t.push_back(std::move(d));
  };
  // A row that stores into a field of the file's option record.
  auto off = [&](const char* name, uint32_t flags, size_t o, const char* help, const char* argname = nullptr) {
    TOptionDef d;
    d.name = name;
    d.flags = flags;
    d.u.off = o;
    d.help = help;
    d.argname = argname;
    t.push_back(std::move(d));
  };
  using T = TCustomFFmpegOpt;

  // Information options of the command-line tool: accepted with a warning.
  for (const char* name : {"L", "h", "?", "help", "-help", "version", "buildconf", "formats", "devices", "codecs",
                           "decoders", "encoders", "bsfs", "protocols", "filters", "pix_fmts", "layouts",
                           "sample_fmts", "colors"})
    fn(name, OPT_EXIT, &T::opt_ignore, "information option, not supported");
  fn("loglevel", HAS_ARG, &T::opt_loglevel, "set the logging level", "loglevel");
  fn("v", HAS_ARG, &T::opt_loglevel, "set the logging level", "loglevel");
  fn("report", 0, &T::opt_not_support, "write a report file");
  fn("max_alloc", HAS_ARG, &T::opt_max_alloc, "largest single allocation (whole process)", "bytes");
  fn("cpuflags", HAS_ARG | E, &T::opt_cpuflags, "force CPU flags (whole process)", "flags");
  fn("hide_banner", E, &T::opt_ignore, "do not show the banner");
  off("f", HAS_ARG | OPT_STRING | OPT_OFFSET | IO, OFF(format), "force the container format", "fmt");
  dst("y", OPT_BOOL, &Ffile_overwrite, "overwrite output files");
  dst("n", OPT_BOOL, &Fno_file_overwrite, "never overwrite output files");
  dst("ignore_unknown", OPT_BOOL, &Fignore_unknown_streams, "ignore streams of unknown type");
  dst("copy_unknown", OPT_BOOL | E, &Fcopy_unknown_streams, "copy streams of unknown type");
  off("c", HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(codec_names), "codec name", "codec");
  off("codec", HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(codec_names), "codec name", "codec");
  fn("pre", OPT_EXIT, &T::opt_not_support, "encoder preset name");
  fn("map", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_map, "map input streams to the output",
     "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]");
  fn("map_channel", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_map_channel,
     "map an audio channel to an output stream", "file.stream.channel[:syncfile.syncstream]");
  off("map_metadata", HAS_ARG | E | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(metadata_map),
      "metadata source for the output", "outfile[,metadata]:infile[,metadata]");
  off("map_chapters", HAS_ARG | E | OPT_INT | OPT_OFFSET | OPT_OUTPUT, OFF(chapters_input_file),
      "chapter source for the output", "input_file_index");
  off("t", HAS_ARG | OPT_TIME | OPT_OFFSET | IO, OFF(recording_time), "duration to record or transcode",
      "duration");
  off("t_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | IO, OFF(recording_time),
      "record or transcode \"duration\" seconds of audio/video", "duration");
  off("to", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_OUTPUT, OFF(stop_time), "time to stop recording or transcoding",
      "time_stop");
  off("to_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, OFF(stop_time),
      "record or transcode stop time", "time_stop");
  off("fs", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, OFF(limit_filesize), "size limit of the output in bytes",
      "limit_size");
  off("ss", HAS_ARG | OPT_TIME | OPT_OFFSET | IO, OFF(start_time), "start time", "time_off");
  off("ss_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | IO, OFF(start_time), "set the start time offset",
      "time_off");
  off("sseof", HAS_ARG | OPT_TIME | OPT_OFFSET | IO, OFF(start_time_eof), "start time relative to the end",
      "time_off");
  off("seek_timestamp", HAS_ARG | E | OPT_INT | OPT_OFFSET | OPT_INPUT, OFF(seek_timestamp),
      "seek to the timestamp given by -ss");
  off("accurate_seek", OPT_BOOL | E | OPT_OFFSET | OPT_INPUT, OFF(accurate_seek), "seek exactly");
  off("itsoffset", HAS_ARG | E | OPT_TIME | OPT_OFFSET | OPT_INPUT, OFF(input_ts_offset),
      "input timestamp offset", "time_off");
  off("itsoffset_microsecond", HAS_ARG | E | OPT_INT64 | OPT_OFFSET | OPT_INPUT, OFF(input_ts_offset),
      "set the input ts offset", "time_off");
  off("itsscale", HAS_ARG | E | OPT_DOUBLE | OPT_SPEC | OPT_INPUT, OFF(ts_scale), "input timestamp scale",
      "scale");
  fn("timestamp", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_recording_timestamp, "recording time stamp",
     "time");
  off("metadata", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(metadata), "add metadata", "string=string");
  off("program", HAS_ARG | E | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(program_), "add a program",
      "title=string:st=number...");
  fn("dframes", HAS_ARG | OPT_PERFILE | E | OPT_OUTPUT, &T::opt_data_frames, "number of data frames", "number");
  fn("benchmark", OPT_EXIT, &T::opt_not_support, "benchmark");
  fn("benchmark_all", OPT_EXIT, &T::opt_not_support, "benchmark every step");
  fn("progress", HAS_ARG | E, &T::opt_progress, "write progress information to a URL", "url");
  fn("stdin", OPT_EXIT, &T::opt_not_support, "interaction on standard input");
  fn("timelimit", OPT_EXIT, &T::opt_not_support, "CPU time limit");
  dst("dump", OPT_BOOL | E, &Fdo_pkt_dump, "dump each input packet");
  dst("hex", OPT_BOOL | E, &Fdo_hex_dump, "dump packet payloads too");
  off("re", OPT_BOOL | E | OPT_OFFSET | OPT_INPUT, OFF(rate_emu), "read input at its native frame rate");
  fn("target", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_target, "target disc format", "type");
  fn("vsync", HAS_ARG | E, &T::opt_vsync, "video sync method", "");
  dst("frame_drop_threshold", HAS_ARG | OPT_FLOAT | E, &Fframe_drop_threshold, "frame drop threshold", "");
  dst("async", HAS_ARG | OPT_INT | E, &Faudio_sync_method, "audio sync method", "");
  dst("adrift_threshold", HAS_ARG | OPT_FLOAT | E, &Faudio_drift_threshold, "audio drift threshold",
      "threshold");
  dst("copyts", OPT_BOOL | E, &Fcopy_ts, "copy timestamps");
  dst("start_at_zero", OPT_BOOL | E, &Fstart_at_zero, "shift copied timestamps to start at 0");
  dst("copytb", HAS_ARG | OPT_INT | E, &Fcopy_tb, "time base for stream copy", "mode");
  off("shortest", OPT_BOOL | E | OPT_OFFSET | OPT_OUTPUT, OFF(shortest), "end with the shortest input");
  off("apad", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(apad), "pad audio at the end", "");
  dst("dts_delta_threshold", HAS_ARG | OPT_FLOAT | E, &Fdts_delta_threshold, "timestamp discontinuity threshold",
      "threshold");
  dst("dts_error_threshold", HAS_ARG | OPT_FLOAT | E, &Fdts_error_threshold, "timestamp error threshold",
      "threshold");
  dst("xerror", OPT_BOOL | E, &Fexit_on_error, "stop on error");
  fn("abort_on", HAS_ARG | E, &T::opt_ignore, "abort on conditions", "flags");
  off("copyinkf", OPT_BOOL | E | OPT_SPEC | OPT_OUTPUT, OFF(copy_initial_nonkeyframes),
      "copy initial non-key frames");
  off("copypriorss", HAS_ARG | OPT_INT | E | OPT_SPEC | OPT_OUTPUT, OFF(copy_prior_start),
      "copy frames before the start time");
  off("frames", HAS_ARG | OPT_INT64 | OPT_SPEC | OPT_OUTPUT, OFF(max_frames), "number of frames to output",
      "number");
  off("tag", HAS_ARG | OPT_STRING | OPT_SPEC | E | IO, OFF(codec_tags), "codec tag (fourcc)", "fourcc/tag");
  off("q", HAS_ARG | E | OPT_DOUBLE | OPT_SPEC | OPT_OUTPUT, OFF(qscale), "fixed quality scale", "q");
  fn("qscale", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_qscale, "fixed quality scale", "q");
  fn("profile", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_profile, "codec profile", "profile");
  off("filter", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(filters), "filter graph of a stream",
      "filter_graph");
  off("filter_script", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(filter_scripts),
      "filter graph of a stream from a file", "filename");
  off("reinit_filter", HAS_ARG | OPT_INT | OPT_SPEC | OPT_INPUT, OFF(reinit_filters),
      "rebuild filters when the input changes");
  fn("filter_complex", HAS_ARG | E, &T::opt_filter_complex, "complex filter graph", "graph_description");
  fn("lavfi", HAS_ARG | E, &T::opt_filter_complex, "complex filter graph", "graph_description");
  fn("filter_complex_script", HAS_ARG | E, &T::opt_filter_complex_script, "complex filter graph from a file",
     "filename");
  dst("stats", OPT_BOOL, &Fprint_stats, "print progress reports");
  fn("attach", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_attach, "attach a file to the output",
     "filename");
  off("dump_attachment", HAS_ARG | OPT_STRING | OPT_SPEC | E | OPT_INPUT, OFF(dump_attachment),
      "extract an attachment into a file", "filename");
  off("stream_loop", OPT_INT | HAS_ARG | E | OPT_OFFSET | OPT_INPUT, OFF(loop),
      "number of further passes over the input", "loop count");
  dst("debug_ts", OPT_BOOL | E, &Fdebug_ts, "print timestamp information");
  dst("max_error_rate", HAS_ARG | OPT_FLOAT, &Fmax_error_rate, "largest share of failed decodes",
      "maximum error rate");
  off("discard", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_INPUT, OFF(discard), "discard", "");
  off("disposition", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_OUTPUT, OFF(disposition), "stream disposition", "");
  off("thread_queue_size", HAS_ARG | OPT_INT | OPT_OFFSET | E | OPT_INPUT, OFF(thread_queue_size),
      "queued packets from the demuxer");

  // Video options.
  fn("vframes", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_video_frames, "number of video frames",
     "number");
  off("r", V | HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(frame_rates), "frame rate", "rate");
  off("s", V | S | HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(frame_sizes), "frame size", "size");
  off("aspect", V | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(frame_aspect_ratios), "aspect ratio",
      "aspect");
  off("pix_fmt", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | IO, OFF(frame_pix_fmts), "pixel format", "format");
  dst("bits_per_raw_sample", V | OPT_INT | HAS_ARG, &Fframe_bits_per_raw_sample, "bits per raw sample",
      "number");
  dst("intra", V | E | OPT_BOOL, &Fintra_only, "intra frames only");
  off("vn", V | OPT_BOOL | OPT_OFFSET | IO, OFF(video_disable), "no video");
  off("rc_override", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(rc_overrides),
      "rate control override", "override");
  fn("vcodec", V | HAS_ARG | OPT_PERFILE | IO, &T::opt_video_codec, "video codec", "codec");
  fn("sameq", V, &T::opt_sameq, "removed option");
  fn("same_quant", V, &T::opt_sameq, "removed option");
  fn("timecode", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_timecode, "initial timecode",
     "hh:mm:ss[:;.]ff");
  off("pass", V | OPT_SPEC | HAS_ARG | OPT_INT | OPT_OUTPUT, OFF(pass), "two-pass pass number", "n");
  off("passlogfile", V | HAS_ARG | OPT_STRING | E | OPT_SPEC | OPT_OUTPUT, OFF(passlogfiles),
      "two-pass log file prefix", "prefix");
  dst("deinterlace", V | OPT_BOOL | E, &Fdo_deinterlace, "deinterlace pictures");
  dst("psnr", V | OPT_BOOL | E, &Fdo_psnr, "compute PSNR");
  fn("vstats", V | E, &T::opt_vstats, "write video statistics to vstats_HHMMSS.log");
  fn("vstats_file", V | HAS_ARG | E, &T::opt_vstats_file, "write video statistics to a file", "file");
  fn("vf", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_video_filters, "video filters", "filter_graph");
  off("intra_matrix", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(intra_matrices),
      "intra quantiser matrix", "matrix");
  off("inter_matrix", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(inter_matrices),
      "inter quantiser matrix", "matrix");
  off("chroma_intra_matrix", V | E | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, OFF(chroma_intra_matrices),
      "chroma intra quantiser matrix", "matrix");
  off("top", V | E | HAS_ARG | OPT_INT | OPT_SPEC | IO, OFF(top_field_first), "top field first", "");
  fn("vtag", V | E | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "video codec tag", "fourcc/tag");
  dst("qphist", V | OPT_BOOL | E, &Fqp_hist, "quantiser histogram");
  off("force_fps", V | OPT_BOOL | E | OPT_SPEC | OPT_OUTPUT, OFF(force_fps), "keep the given frame rate");
  fn("streamid", V | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_streamid, "stream id of an output stream",
     "streamIndex:value");
  off("force_key_frames", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_OUTPUT, OFF(forced_key_frames),
      "forced key frames", "timestamps");
  fn("ab", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_bitrate, "audio bit rate", "bitrate");
  fn("b", V | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_bitrate, "video bit rate", "bitrate");
  off("hwaccel", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_INPUT, OFF(hwaccels), "hardware decoding",
      "hwaccel name");
  off("hwaccel_device", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_INPUT, OFF(hwaccel_devices),
      "hardware decoding device", "devicename");
  off("hwaccel_output_format", V | OPT_STRING | HAS_ARG | E | OPT_SPEC | OPT_INPUT, OFF(hwaccel_output_formats),
      "hardware decoding output format", "format");
  fn("hwaccels", OPT_EXIT, &T::opt_not_support, "list hardware decodings");
  off("autorotate", HAS_ARG | OPT_BOOL | OPT_SPEC | E | OPT_INPUT, OFF(autorotate), "rotate by the metadata");

  // Audio options.
  fn("aframes", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_audio_frames, "number of audio frames",
     "number");
  fn("aq", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_audio_qscale, "audio quality", "quality");
  off("ar", A | HAS_ARG | OPT_INT | OPT_SPEC | IO, OFF(audio_sample_rate), "audio sample rate", "rate");
  off("ac", A | HAS_ARG | OPT_INT | OPT_SPEC | IO, OFF(audio_channels), "audio channels", "channels");
  off("an", A | OPT_BOOL | OPT_OFFSET | IO, OFF(audio_disable), "no audio");
  fn("acodec", A | HAS_ARG | OPT_PERFILE | IO, &T::opt_audio_codec, "audio codec", "codec");
  fn("atag", A | E | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "audio codec tag", "fourcc/tag");
  dst("vol", A | HAS_ARG | OPT_INT, &Faudio_volume, "audio volume (256 = normal)", "volume");
  off("sample_fmt", A | E | HAS_ARG | OPT_SPEC | OPT_STRING | IO, OFF(sample_fmts), "sample format", "format");
  fn("channel_layout", A | HAS_ARG | E | OPT_PERFILE | IO, &T::opt_channel_layout, "channel layout", "layout");
  fn("af", A | HAS_ARG | OPT_PERFILE | OPT_OUTPUT, &T::opt_audio_filters, "audio filters", "filter_graph");
  off("guess_layout_max", A | HAS_ARG | OPT_INT | OPT_SPEC | E | OPT_INPUT, OFF(guess_layout_max),
      "largest channel count whose layout is guessed");

  // Subtitle options.
  off("sn", S | OPT_BOOL | OPT_OFFSET | IO, OFF(subtitle_disable), "no subtitles");
  fn("scodec", S | HAS_ARG | OPT_PERFILE | IO, &T::opt_subtitle_codec, "subtitle codec", "codec");
  fn("stag", S | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "subtitle codec tag", "fourcc/tag");
  off("fix_sub_duration", OPT_BOOL | E | S | OPT_SPEC | OPT_INPUT, OFF(fix_sub_duration),
      "fix subtitle durations");
  off("canvas_size", OPT_SUBTITLE | HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT, OFF(canvas_sizes),
      "subtitle canvas size", "size");

  // Grab options.
  fn("vc", HAS_ARG | E | V, &T::opt_video_channel, "video grab channel", "channel");
  fn("tvstd", HAS_ARG | E | V, &T::opt_video_standard, "TV standard", "standard");
  dst("isync", OPT_BOOL | E, &Finput_sync, "sync the reading of inputs");

  // Muxer options.
  off("muxdelay", OPT_FLOAT | HAS_ARG | E | OPT_OFFSET | OPT_OUTPUT, OFF(mux_max_delay),
      "largest demux-decode delay", "seconds");
  off("muxpreload", OPT_FLOAT | HAS_ARG | E | OPT_OFFSET | OPT_OUTPUT, OFF(mux_preload),
      "initial demux-decode delay", "seconds");
  // The streaming server this switch served no longer exists: accepted, warned.
  fn("override_ffserver", E | OPT_OUTPUT, &T::opt_ignore, "removed option");
  fn("sdp_file", HAS_ARG | E | OPT_OUTPUT, &T::opt_sdp_file, "write the SDP text to a file", "file");
  off("bsf", HAS_ARG | OPT_STRING | OPT_SPEC | E | OPT_OUTPUT, OFF(bitstream_filters), "bitstream filters",
      "bitstream_filters");
  fn("absf", HAS_ARG | A | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "audio bitstream filters",
     "audio bitstream_filters");
  fn("vbsf", V | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_old2new, "video bitstream filters",
     "video bitstream_filters");
  fn("apre", HAS_ARG | A | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "audio preset file", "preset");
  fn("vpre", V | HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "video preset file", "preset");
  fn("spre", HAS_ARG | S | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "subtitle preset file", "preset");
  fn("fpre", HAS_ARG | E | OPT_PERFILE | OPT_OUTPUT, &T::opt_preset, "preset file", "filename");
  off("max_muxing_queue_size", HAS_ARG | OPT_INT | OPT_SPEC | E | OPT_OUTPUT, OFF(max_muxing_queue_size),
      "packets held before the header is written", "packets");
  fn("dcodec", HAS_ARG | OPT_DATA | OPT_PERFILE | E | IO, &T::opt_data_codec, "data codec", "codec");
  off("dn", V | OPT_BOOL | OPT_OFFSET | IO, OFF(data_disable), "no data streams");

  // The system's own rows.
  fn("VideoHookBitsPixel", HAS_ARG | V, &T::opt_VideoHookBitsPixel, "VideoHookBitsPixel", "bpp");
  fn("TimeStart", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeStart, "TimeStart");
  fn("timestart", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeStart, "timestart");
  fn("TimeLength", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeLength, "TimeLength");
  fn("timelength", HAS_ARG | OPT_PERFILE | IO, &T::opt_TimeLength, "timelength");
  // Switches that the encoder reads from the option text itself.
  for (const char* name :
       {"AudioInputHook", "AudioOutputHook", "VideoInputHook", "VideoOutputHook", "FrameInputHook",
        "FrameOutputHook", "Join"})
    fn(name, OPT_EXIT, &T::opt_skip, name);

  t.push_back(TOptionDef{});
  FOptionDef = t.data();
}

#undef OFF

// ---------------------------------------------------------------------------
// Simple handlers

int TCustomFFmpegOpt::opt_ignore(void*, const char* opt, const char*) {
  GOptionError() = Format("options \"%s\" not supported, ignore", opt);
  LogMsg(llWarning, GOptionError());
  return 0;
}

int TCustomFFmpegOpt::opt_skip(void*, const char*, const char*) { return 0; }

int TCustomFFmpegOpt::opt_not_support(void*, const char* opt, const char*) {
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
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::opt_loglevel(void* optctx, const char* opt, const char* arg) {
  return ff_opt_loglevel(optctx, opt, arg);
}

int TCustomFFmpegOpt::opt_max_alloc(void*, const char*, const char* arg) {
  char* tail = nullptr;
  errno = 0;
  long long max = strtoll(arg, &tail, 10);
  if (!*arg || *tail || errno == ERANGE || max < 0) {
    GOptionError() = Format("Invalid max_alloc \"%s\".", arg);
    LogMsg(llFatal, GOptionError());
    return AVERROR(EINVAL);
  }
  av_max_alloc(static_cast<size_t>(max));
  return 0;
}

int TCustomFFmpegOpt::opt_cpuflags(void*, const char*, const char* arg) {
  unsigned flags = static_cast<unsigned>(av_get_cpu_flags());
  int ret = av_parse_cpu_caps(&flags, arg);
  if (ret < 0) {
    GOptionError() = print_error(Format("Failed to parse cpu flags \"%s\"", arg), ret);
    LogMsg(llFatal, GOptionError());
    return ret;
  }
  av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

int TCustomFFmpegOpt::opt_video_channel(void*, const char*, const char* arg) {
  LogMsg(llWarning, "This option is deprecated, use -channel.");
  return FOptions->opt_default("channel", arg);
}

int TCustomFFmpegOpt::opt_video_standard(void*, const char*, const char* arg) {
  LogMsg(llWarning, "This option is deprecated, use -standard.");
  return FOptions->opt_default("standard", arg);
}

int TCustomFFmpegOpt::opt_video_codec(void* o, const char*, const char* arg) {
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
  return parse_option(o, "frames:v", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_audio_frames(void* o, const char*, const char* arg) {
  return parse_option(o, "frames:a", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_data_frames(void* o, const char*, const char* arg) {
  return parse_option(o, "frames:d", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_video_filters(void* o, const char*, const char* arg) {
  return parse_option(o, "filter:v", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_audio_filters(void* o, const char*, const char* arg) {
  return parse_option(o, "filter:a", arg, FOptionDef);
}
int TCustomFFmpegOpt::opt_audio_qscale(void* o, const char*, const char* arg) {
  return parse_option(o, "q:a", arg, FOptionDef);
}

int TCustomFFmpegOpt::opt_old2new(void* o, const char* opt, const char* arg) {
  // "vtag" -> "tag:v", "absf" -> "bsf:a"
  std::string name = std::string(opt + 1) + ":" + opt[0];
  return parse_option(o, name.c_str(), arg, FOptionDef);
}

int TCustomFFmpegOpt::opt_qscale(void* o, const char* opt, const char* arg) {
  if (strcmp(opt, "qscale")) {
    std::string name = std::string("q") + (opt + 6);
    return parse_option(o, name.c_str(), arg, FOptionDef);
  }
  LogMsg(llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
  return parse_option(o, "q:v", arg, FOptionDef);
}

int TCustomFFmpegOpt::opt_profile(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  if (!strcmp(opt, "profile")) {
    LogMsg(llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
    av_dict_set(&o->g->codec_opts, "profile:v", arg, 0);
    return 0;
  }
  av_dict_set(&o->g->codec_opts, opt, arg, 0);
  return 0;
}

int TCustomFFmpegOpt::opt_bitrate(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  if (!strcmp(opt, "ab")) {
    av_dict_set(&o->g->codec_opts, "b:a", arg, 0);
    return 0;
  }
  if (!strcmp(opt, "b")) {
    LogMsg(llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    av_dict_set(&o->g->codec_opts, "b:v", arg, 0);
    return 0;
  }
  av_dict_set(&o->g->codec_opts, opt, arg, 0);
  return 0;
}

int TCustomFFmpegOpt::opt_attach(void* optctx, const char*, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  char* copy = av_strdup(arg);
  if (!copy) return AVERROR(ENOMEM);
  try {
    o->attachments =
        static_cast<char**>(grow_array(o->attachments, sizeof(*o->attachments), &o->nb_attachments,
                                       o->nb_attachments + 1));
  } catch (...) {
    av_free(copy);
    throw;
  }
  o->attachments[o->nb_attachments - 1] = copy;
  return 0;
}

int TCustomFFmpegOpt::opt_sdp_file(void*, const char*, const char* arg) {
  char* copy = av_strdup(arg);
  if (!copy) return AVERROR(ENOMEM);
  av_free(Fsdp_filename);
  Fsdp_filename = copy;
  return 0;
}

int TCustomFFmpegOpt::opt_vstats_file(void*, const char*, const char* arg) {
  char* copy = av_strdup(arg);
  if (!copy) return AVERROR(ENOMEM);
  av_free(Fvstats_filename);
  Fvstats_filename = copy;
  return 0;
}

int TCustomFFmpegOpt::opt_vstats(void* o, const char* opt, const char*) {
  time_t now = time(nullptr);
  struct tm today{};
  localtime_r(&now, &today);
  std::string name = Format("vstats_%02d%02d%02d.log", today.tm_hour, today.tm_min, today.tm_sec);
  return opt_vstats_file(o, opt, name.c_str());
}

int TCustomFFmpegOpt::opt_timecode(void* o, const char*, const char* arg) {
  std::string tcr = std::string("timecode=") + arg;
  int ret = parse_option(o, "metadata:g", tcr.c_str(), FOptionDef);
  if (ret >= 0) av_dict_set(&static_cast<TOptionsContext*>(o)->g->codec_opts, "gop_timecode", arg, 0);
  // The result of setting the metadata, so that a failure is not reported as success.
  return ret;
}

int TCustomFFmpegOpt::opt_filter_complex(void*, const char*, const char* arg) {
  auto* fg = new (std::nothrow) TFilterGraph;
  if (!fg) return AVERROR(ENOMEM);
  fg->index = nb_filtergraphs();
  fg->graph_desc = std::string(arg);
  Ffiltergraphs.push_back(fg);
  Finput_stream_potentially_available = 1;
  return 0;
}

int TCustomFFmpegOpt::opt_filter_complex_script(void* o, const char* opt, const char* arg) {
  char* graph_desc = read_whole_file(arg);
  if (!graph_desc) return AVERROR(EINVAL);
  int ret = opt_filter_complex(o, opt, graph_desc);
  av_free(graph_desc);
  return ret;
}

int TCustomFFmpegOpt::opt_progress(void*, const char*, const char* arg) {
  const char* url = !strcmp(arg, "-") ? "pipe:" : arg;
  FLastWrite = av_gettime_relative();
  AVIOContext* avio = nullptr;
  int ret = avio_open2(&avio, url, AVIO_FLAG_WRITE, &FWriteCallback, nullptr);
  if (ret < 0) {
    GOptionError() = Format("Failed to open progress URL \"%s\": %s", url, av_err2str(ret));
    LogMasked(llError, GOptionError());
    return ret;
  }
  if (Fprogress_avio) avio_closep(&Fprogress_avio);
  Fprogress_avio = avio;
  return 0;
}

int TCustomFFmpegOpt::opt_streamid(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  std::string idx_str = arg;
  size_t colon = idx_str.find(':');
  auto fail = [&](const std::string& msg) {
    GOptionError() = msg;
    LogMsg(llError, msg);
    return AVERROR(EINVAL);
  };
  if (colon == std::string::npos)
    return fail(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt));
  std::string value = idx_str.substr(colon + 1);
  idx_str.resize(colon);
  int32_t idx = 0, id = 0;
  try {
    idx = OptStrToInt(idx_str.c_str());
    id = OptStrToInt(value.c_str());
  } catch (const EConvertError&) {
    return fail(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt));
  }
  if (idx < 0 || idx > 1023)
    return fail(Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", idx_str.c_str(),
                       0, 1023));
  if (id < 0)
    return fail(Format("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid", value.c_str(), 0,
                       INT32_MAX));
  o->streamid_map =
      static_cast<int32_t*>(grow_array(o->streamid_map, sizeof(*o->streamid_map), &o->nb_streamid_map, idx + 1));
  o->streamid_map[idx] = id;
  return 0;
}

char* TCustomFFmpegOpt::read_whole_file(const char* AFileName) {
  AVIOContext* pb = nullptr;
  int ret = avio_open2(&pb, AFileName, AVIO_FLAG_READ, nullptr, nullptr);
  if (ret < 0) {
    LogMsg(llError, Format("Error opening file %s.", AFileName));
    return nullptr;
  }
  std::string text;
  uint8_t buf[1024];
  while ((ret = avio_read(pb, buf, sizeof(buf))) > 0) text.append(reinterpret_cast<char*>(buf), ret);
  avio_closep(&pb);
  char* out = static_cast<char*>(av_malloc(text.size() + 1));
  if (!out) return nullptr;
  memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return out;
}

const AVCodec* TCustomFFmpegOpt::find_codec_or_die(const char* name, AVMediaType type, int encoder) {
  const char* codec_string = encoder ? "encoder" : "decoder";
  const AVCodec* codec = encoder ? avcodec_find_encoder_by_name(name) : avcodec_find_decoder_by_name(name);
  if (!codec) {
    const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name);
    if (desc) {
      codec = encoder ? avcodec_find_encoder(desc->id) : avcodec_find_decoder(desc->id);
      if (codec)
        LogMsg(llVerbose, Format("Matched %s \"%s\" for codec \"%s\".", codec_string, codec->name, desc->name));
    }
  }
  if (!codec) RaiseException("Unknown %s \"%s\"", codec_string, name);
  if (codec->type != type) RaiseException("Invalid %s type \"%s\"", codec_string, name);
  return codec;
}

}  // namespace wodex
