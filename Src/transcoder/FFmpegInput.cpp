// Opening the inputs of a transcoding task: the input file and its streams,
// decoder choice, channel-layout guessing and attachment dumps.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/FFUtils.h"
#include "foundation/FormatRegistry.h"
#include "foundation/MemoryIO.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/ErrorList.h"
#include "runtime/FFOwned.h"
#include "foundation/FFLog.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {

// A four-character code or a number (any C base prefix) as a codec tag.
uint32_t ParseCodecTag(const char* AText) {
  // The number form counts only if strtoll consumes the whole text: "0x31637661" is a number,
  // while "2vuy" stops at the 'v' and is taken as characters. With base 0 a leading 0x means hex
  // and a leading 0 octal.
  char* next = nullptr;
  const long long v = std::strtoll(AText, &next, 0);
  if (next != AText && *next == '\0') return static_cast<uint32_t>(v);
  // A short tag is padded with zero bytes, text past the fourth character is ignored, and an empty
  // text gives 0.
  uint8_t b[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && AText[i]; ++i) b[i] = static_cast<uint8_t>(AText[i]);
  // MKTAG puts the first character in the lowest byte, so "avc1" gives 0x31637661.
  return MKTAG(b[0], b[1], b[2], b[3]);
}

// Whether the demuxer's private options know `name`.
bool FormatHasOption(const AVInputFormat* AFormat, const char* AName) {
  // AV_OPT_SEARCH_FAKE_OBJ lets the search run on a pointer to the class pointer, with no demuxer
  // instance needed. A null format, meaning the format is still to be detected, answers false.
  return AFormat && AFormat->priv_class &&
         av_opt_find(const_cast<AVClass**>(&AFormat->priv_class), AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

}  // namespace

uint32_t codec_tag_from_text(const char* AText) { return ParseCodecTag(AText); }

TInputStream::~TInputStream() {
  // The functions are tested before they are called, so a record can also be destroyed while these
  // pointers are null.
  if ((prev_sub.subtitle.num_rects || prev_sub.subtitle.rects) && avsubtitle_free) avsubtitle_free(&prev_sub.subtitle);
  // The layout is this record's own deep copy, made in add_input_stream, and so is released here
  // apart from the decoder context's one.
  if (av_channel_layout_uninit) av_channel_layout_uninit(&resample_channel_layout);
}

const THWAccel* TCustomFFmpegOpt::get_hwaccel(AVPixelFormat pix_fmt) {
  // The table ends with an entry whose name is null. The first entry with this pixel format wins,
  // and null means there is none.
  for (const THWAccel* h = hwaccels; h->name; ++h)
    if (h->pix_fmt == pix_fmt) return h;
  return nullptr;
}

// A decoder named for the stream wins over the one registered for its codec id. The result may be
// null when the id has no decoder, and callers must cope with that.
const AVCodec* TCustomFFmpegOpt::choose_decoder(TOptionsContext* o, AVFormatContext* s, AVStream* st) {
  const char* codec_name = nullptr;
  MATCH_PER_STREAM_OPT_codec_names_str(o, s, st, codec_name);
  if (codec_name) {
    const AVCodec* codec = find_codec_or_die(codec_name, st->codecpar->codec_type, 0);
    // The forced decoder's id replaces the one found in the file, so later lookups and option
    // filtering by codec_id follow the user's choice. open_input_file relies on this side effect
    // before it probes the streams.
    st->codecpar->codec_id = codec->id;
    return codec;
  }
  return avcodec_find_decoder(st->codecpar->codec_id);
}

// Returns true if the layout is known or could be guessed from the channel count, and false if it
// stays unspecified.
bool TCustomFFmpegOpt::guess_input_channel_layout(TInputStream* ist) {
  AVCodecContext* dec = ist->dec_ctx.get();
  if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return true;
  // More channels than the limit means no guess: with a limit of 2, a stream of 6 unspecified
  // channels is left as it is.
  if (dec->ch_layout.nb_channels > ist->guess_layout_max) return false;
  // The count is saved first because av_channel_layout_uninit clears the whole structure, count
  // included.
  const int nb = dec->ch_layout.nb_channels;
  av_channel_layout_uninit(&dec->ch_layout);
  av_channel_layout_default(&dec->ch_layout, nb);
  // Counts without a standard layout come back from av_channel_layout_default still unspecified,
  // though with their channel count set.
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) return false;
  char name[256];
  if (av_channel_layout_describe(&dec->ch_layout, name, sizeof(name)) < 0) name[0] = '\0';
  LogMsg(llWarning, Format("Guessed Channel Layout for Input Stream #%d.%d : %s", ist->file_index,
                                ist->st->index, name));
  return true;
}

// Returns true if the caller may write. An existing local file is refused unless overwriting was
// asked for; the refusal is left in FLastErrMsg and logged, not raised.
bool TCustomFFmpegOpt::assert_file_overwrite(const char* filename) {
  if (Ffile_overwrite && Fno_file_overwrite) RaiseException("Error, both -y and -n supplied.");
  if (Ffile_overwrite) return true;
  const char* proto = avio_find_protocol_name(filename);
  // Existence is tested just for the file protocol; other outputs, and names whose protocol is
  // unknown, go on to the open itself.
  if (!proto || std::strcmp(proto, "file") != 0) return true;
  // With flags 0 avio_check asks only whether the file exists, so a negative result means there is
  // nothing to overwrite.
  if (avio_check(filename, 0) < 0) return true;
  FLastErrMsg = Format("File \"%s\" already exists. Ignore.", filename);
  LogMsg(llWarning, FLastErrMsg);
  return false;
}

void TCustomFFmpegOpt::dump_attachment(AVStream* st, const char* filename) {
  // Attachments are dumped after the file record has been added, so the current file is the last
  // one.
  const int file_index = nb_input_files() - 1;
  if (!st->codecpar->extradata_size || !st->codecpar->extradata) {
    LogMsg(llWarning, Format("No extradata to dump in stream #%d:%d.", file_index, st->index));
    return;
  }
  std::string name = filename ? filename : "";
  if (name.empty()) {
    // The name comes from the media file: keep only its base name and write it
    // through the file protocol, so that the tag chooses neither folder nor protocol.
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "filename", nullptr, AV_DICT_MATCH_CASE);
    std::string base = e && e->value ? e->value : "";
    const size_t slash = base.find_last_of('/');
    // A tag of "fonts/a.ttf" is cut to "a.ttf" and later becomes "file:a.ttf"; one that ends in a
    // slash leaves an empty name and is rejected below.
    if (slash != std::string::npos) base.erase(0, slash + 1);
    if (base.empty() || base == "." || base == "..") {
      LogMsg(llError, Format("No filename specified and no \"filename\" tag in stream #%d:%d.", file_index,
                                  st->index));
      return;
    }
    name = "file:" + base;
  }
  // A refusal just skips this attachment: the method returns nothing, so no failure in it stops
  // the opening of the input.
  if (!assert_file_overwrite(name.c_str())) return;

  AVIOContext* out = nullptr;
  // The time is stamped right before the open, which is given FWriteCallback to poll, and again
  // before the write, so that each step starts with a fresh time.
  FLastWrite = av_gettime_relative();
  if (avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
    LogMsg(llError, Format("Could not open file %s for writing.", name.c_str()));
    return;
  }
  const TAVIOOpenedPtr LOut(out);
  FLastWrite = av_gettime_relative();
  avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
  avio_flush(out);
}

// Reports codec options that no stream took. An option meant for the other direction, such as an
// encoding option on an input, gives false with FLastErrMsg set; a merely unused one gets a
// warning.
bool TCustomFFmpegOpt::check_unused_codec_options(TOptionsContext* o, const std::vector<const AVDictionary*>& taken,
                                                  bool output, int file_index, const std::string& AFileName) {
  TAVDictionary unused_opts;
  *unused_opts.Ptr() = strip_specifiers(o->g->codec_opts.Get());
  // Starting from all the codec options, each one found in a stream's dictionary is deleted, which
  // a null value does in av_dict_set. The walk runs over the stream's dictionary and the deletion
  // over another, so the entry being walked stays valid.
  for (const AVDictionary* d : taken) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) av_dict_set(unused_opts.Ptr(), e->key, nullptr, 0);
  }
  const char* kind = output ? "output" : "input";
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(unused_opts.Get(), "", e, AV_DICT_IGNORE_SUFFIX))) {
    const AVClass* cls = avcodec_get_class();
    const AVOption* option = av_opt_find(&cls, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    const AVClass* fcls = avformat_get_class();
    const AVOption* foption = av_opt_find(&fcls, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    // Names the codec class does not know are passed over, and so are names the format class also
    // knows, since such an option may have been meant for the format.
    if (!option || foption) continue;
    const char* help = option->help ? option->help : "";
    if (!(option->flags & (output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM))) {
      FLastErrMsg = Format("Codec AVOption %s (%s) specified for %s file #%d (%s) is not a%s option.", e->key, help,
                           kind, file_index, AFileName.c_str(), output ? "n encoding" : " decoding");
      return false;
    }
    // This key alone is exempt from the warning on outputs; it has already passed the direction
    // check above.
    if (output && !std::strcmp(e->key, "gop_timecode")) continue;
    LogMsg(llWarning,
           Format("Codec AVOption %s (%s) specified for %s file #%d (%s) has not been used for any stream. "
                  "The most likely reason is either wrong type (e.g. a video option with no video streams) or "
                  "that it is a private option of some %s which was not actually used for any stream.",
                  e->key, help, kind, file_index, AFileName.c_str(), output ? "encoder" : "decoder"));
  }
  return true;
}

// Expects the decoder context to be filled from the stream's parameters already, because the size
// and pixel format recorded here are read from it.
void TCustomFFmpegOpt::init_input_video_stream(TOptionsContext* o, AVFormatContext* ic, TInputStream* ist) {
  AVStream* st = ist->st;
  if (!ist->avdec) ist->avdec = avcodec_find_decoder(st->codecpar->codec_id);
  ist->dec_ctx->framerate = st->avg_frame_rate;
  ist->resample_height = ist->dec_ctx->height;
  ist->resample_width = ist->dec_ctx->width;
  ist->resample_pix_fmt = ist->dec_ctx->pix_fmt;

  const char* framerate = nullptr;
  MATCH_PER_STREAM_OPT_frame_rates_str(o, ic, st, framerate);
  // A forced rate such as "30000/1001" goes to the stream record only; the decoder context keeps
  // the average rate stated by the container.
  if (framerate && av_parse_video_rate(&ist->framerate, framerate) < 0)
    RaiseException(Format("Error parsing framerate %s.", framerate));

  ist->top_field_first = -1;
  MATCH_PER_STREAM_OPT_top_field_first_i(o, ic, st, ist->top_field_first);

  const char* hwaccel = nullptr;
  MATCH_PER_STREAM_OPT_hwaccels_str(o, ic, st, hwaccel);
  if (hwaccel) {
    if (!std::strcmp(hwaccel, "none")) {
      ist->hwaccel_id = HWACCEL_NONE;
    } else if (!std::strcmp(hwaccel, "auto")) {
      ist->hwaccel_id = HWACCEL_AUTO;
    } else {
      // Any word other than "none" and "auto" must be a name in the table. If the loop ends on the
      // null-named entry nothing matched, and the error lists the names that would have.
      const THWAccel* h = hwaccels;
      for (; h->name; ++h)
        if (!std::strcmp(h->name, hwaccel)) break;
      if (!h->name) {
        std::string msg = Format("Unrecognized hwaccel: %s.\r\nSupported hwaccels:", hwaccel);
        for (const THWAccel* k = hwaccels; k->name; ++k) msg += std::string(" ") + k->name;
        RaiseException(msg);
      }
      ist->hwaccel_id = h->id;
    }
  }

  const char* hwaccel_device = nullptr;
  MATCH_PER_STREAM_OPT_hwaccel_devices_str(o, ic, st, hwaccel_device);
  if (hwaccel_device) ist->hwaccel_device = hwaccel_device;

  const char* hwaccel_output_format = nullptr;
  MATCH_PER_STREAM_OPT_hwaccel_output_formats_str(o, ic, st, hwaccel_output_format);
  ist->hwaccel_output_format = AV_PIX_FMT_NONE;
  if (hwaccel_output_format) {
    // An unknown format name is logged but does not raise here, so the field stays AV_PIX_FMT_NONE
    // and the opening goes on.
    ist->hwaccel_output_format = av_get_pix_fmt(hwaccel_output_format);
    if (ist->hwaccel_output_format == AV_PIX_FMT_NONE)
      LogMsg(llFatal, Format("Unrecognised hwaccel output format: %s", hwaccel_output_format));
  }
  ist->hwaccel_pix_fmt = AV_PIX_FMT_NONE;
}

// Builds the record of one stream. The order matters: the tag and the decoder choice change the
// codec parameters, which are then copied to the decoder context, adjusted by media type and
// copied back to the stream.
void TCustomFFmpegOpt::add_input_stream(TOptionsContext* o, AVFormatContext* ic, AVStream* st) {
  AVCodecParameters* par = st->codecpar;
  // The vector owns the record through a unique_ptr, so this raw pointer stays valid when the
  // vector grows. If a later step raises, open_input_file removes the record again.
  TInputStream* ist = Finput_streams.emplace_back(std::make_unique<TInputStream>()).get();
  ist->st = st;
  // The file record is added only after its streams, so the current number of files is the index
  // this file will get.
  ist->file_index = nb_input_files();
  ist->discard = 1;
  st->discard = AVDISCARD_ALL;  // until an output claims the stream
  ist->nb_samples = 0;
  // The range starts inverted, minimum above maximum, so the first time stamp compared with both
  // bounds replaces them.
  ist->min_pts = INT64_MAX;
  ist->max_pts = INT64_MIN;
  ist->ts_scale = 1.0;
  MATCH_PER_STREAM_OPT_ts_scale_dbl(o, ic, st, ist->ts_scale);
  ist->autorotate = 1;
  MATCH_PER_STREAM_OPT_autorotate_i(o, ic, st, ist->autorotate);

  const char* codec_tag = nullptr;
  MATCH_PER_STREAM_OPT_codec_tags_str(o, ic, st, codec_tag);
  if (codec_tag) par->codec_tag = ParseCodecTag(codec_tag);

  // This must come before the option filtering, because it may replace par->codec_id, which the
  // filter is given along with the decoder.
  ist->avdec = choose_decoder(o, ic, st);
  ist->decoder_opts = TAVDictionary(filter_codec_opts(o->g->codec_opts.Get(), par->codec_id, ic, st, ist->avdec));

  ist->reinit_filters = -1;
  MATCH_PER_STREAM_OPT_reinit_filters_i(o, ic, st, ist->reinit_filters);

  const char* discard_str = nullptr;
  MATCH_PER_STREAM_OPT_discard_str(o, ic, st, discard_str);
  ist->user_set_discard = AVDISCARD_NONE;
  if (discard_str) {
    // The text is evaluated as a value of the decoder option skip_frame, so its named constants
    // work as well as numbers: "nokey" gives AVDISCARD_NONKEY. It is kept apart from st->discard,
    // which stays at AVDISCARD_ALL here.
    const AVClass* cc = avcodec_get_class();
    const AVOption* discard_opt = av_opt_find(&cc, "skip_frame", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    int value = AVDISCARD_NONE;
    if (!discard_opt || av_opt_eval_int(&cc, discard_opt, discard_str, &value) < 0)
      RaiseException(Format("Error parsing discard %s.", discard_str));
    ist->user_set_discard = value;
  }

  ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;
  // A null decoder is allowed: the context then gets generic defaults, so streams that cannot be
  // decoded still have one.
  ist->dec_ctx.reset(avcodec_alloc_context3(ist->avdec));
  if (!ist->dec_ctx) RaiseException("Error allocating the decoder context.");
  if (avcodec_parameters_to_context(ist->dec_ctx.get(), par) < 0) RaiseException("Error initializing the decoder context.");

  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      init_input_video_stream(o, ic, ist);
      break;
    case AVMEDIA_TYPE_AUDIO:
      // Without the option there is no practical limit, and any channel count may be guessed.
      ist->guess_layout_max = INT32_MAX;
      MATCH_PER_STREAM_OPT_guess_layout_max_i(o, ic, st, ist->guess_layout_max);
      // The guess must run before the resample fields are copied, so that they hold the guessed
      // layout. Its result is not needed: if the layout stays unspecified, the channel count is
      // still copied.
      guess_input_channel_layout(ist);
      ist->resample_sample_fmt = ist->dec_ctx->sample_fmt;
      ist->resample_sample_rate = ist->dec_ctx->sample_rate;
      ist->resample_channels = ist->dec_ctx->ch_layout.nb_channels;
      av_channel_layout_uninit(&ist->resample_channel_layout);
      if (av_channel_layout_copy(&ist->resample_channel_layout, &ist->dec_ctx->ch_layout) < 0)
        RaiseException("Error initializing the decoder context.");
      break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_SUBTITLE: {
      if (!ist->avdec) ist->avdec = avcodec_find_decoder(par->codec_id);
      MATCH_PER_STREAM_OPT_fix_sub_duration_i(o, ic, st, ist->fix_sub_duration);
      const char* canvas_size = nullptr;
      MATCH_PER_STREAM_OPT_canvas_sizes_str(o, ic, st, canvas_size);
      // A size such as "720x576" is written straight into the decoder context as width 720 and
      // height 576.
      if (canvas_size && av_parse_video_size(&ist->dec_ctx->width, &ist->dec_ctx->height, canvas_size) < 0)
        RaiseException(Format("Invalid canvas size: %s.", canvas_size));
      break;
    }
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
      break;
    default:
      RaiseException("Never occur");
  }

  // Copying back lets code that reads the stream's parameters see what was settled in the decoder
  // context, such as a guessed channel layout.
  if (avcodec_parameters_from_context(par, ist->dec_ctx.get()) < 0) RaiseException("Error initializing the decoder context.");
}

void TCustomFFmpegOpt::add_input_streams(TOptionsContext* o, AVFormatContext* ic) {
  // Records are added in stream order, so stream i of this file is at the file's ist_index plus i.
  for (unsigned i = 0; i < ic->nb_streams; i++) add_input_stream(o, ic, ic->streams[i]);
}

// Turns general input options into demuxer options, to be done before the input is opened. Where
// an option was given several times the last one counts, and it replaces an entry of the same name
// in the dictionary.
void TCustomFFmpegOpt::set_input_format_options(TOptionsContext* o, const AVInputFormat* file_iformat) {
  AVDictionary** format_opts = o->g->format_opts.Ptr();
  if (o->nb_sample_fmts) av_dict_set(format_opts, "sample_fmt", o->sample_fmts[o->nb_sample_fmts - 1].u.str, 0);
  if (o->nb_audio_sample_rate)
    av_dict_set(format_opts, "sample_rate", Format("%d", o->audio_sample_rate[o->nb_audio_sample_rate - 1].u.i).c_str(),
                0);
  if (o->nb_audio_channels) {
    // A count of 6 becomes "6C" or "6", depending on which option the demuxer has. With no format
    // given neither is set.
    const int n = o->audio_channels[o->nb_audio_channels - 1].u.i;
    // Demuxers of 5.1 take the channel count as a layout ("2C"); older ones as "channels".
    if (FormatHasOption(file_iformat, "ch_layout"))
      av_dict_set(format_opts, "ch_layout", Format("%dC", n).c_str(), 0);
    else if (FormatHasOption(file_iformat, "channels"))
      av_dict_set(format_opts, "channels", Format("%d", n).c_str(), 0);
  }
  if (o->nb_frame_rates && FormatHasOption(file_iformat, "framerate"))
    av_dict_set(format_opts, "framerate", o->frame_rates[o->nb_frame_rates - 1].u.str, 0);
  if (o->nb_frame_sizes) av_dict_set(format_opts, "video_size", o->frame_sizes[o->nb_frame_sizes - 1].u.str, 0);
  if (o->nb_frame_pix_fmts)
    av_dict_set(format_opts, "pixel_format", o->frame_pix_fmts[o->nb_frame_pix_fmts - 1].u.str, 0);
}

// Hands decoders forced for a whole media type to the format context before the open, so that
// probing uses them also for streams that appear only then. Names for single streams are left to
// choose_decoder.
void TCustomFFmpegOpt::force_input_decoders(TOptionsContext* o, AVFormatContext* ic) {
  const char* video_codec_name = nullptr;
  const char* audio_codec_name = nullptr;
  const char* subtitle_codec_name = nullptr;
  const char* data_codec_name = nullptr;
  MATCH_PER_TYPE_OPT_codec_names_str(o, "v", video_codec_name);
  MATCH_PER_TYPE_OPT_codec_names_str(o, "a", audio_codec_name);
  MATCH_PER_TYPE_OPT_codec_names_str(o, "s", subtitle_codec_name);
  MATCH_PER_TYPE_OPT_codec_names_str(o, "d", data_codec_name);
  const AVCodec* vc = video_codec_name ? find_codec_or_die(video_codec_name, AVMEDIA_TYPE_VIDEO, 0) : nullptr;
  const AVCodec* ac = audio_codec_name ? find_codec_or_die(audio_codec_name, AVMEDIA_TYPE_AUDIO, 0) : nullptr;
  const AVCodec* sc = subtitle_codec_name ? find_codec_or_die(subtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, 0) : nullptr;
  const AVCodec* dc = data_codec_name ? find_codec_or_die(data_codec_name, AVMEDIA_TYPE_DATA, 0) : nullptr;
  // AV_CODEC_ID_NONE and a null decoder mean that nothing is forced for that type.
  ic->video_codec_id = vc ? vc->id : AV_CODEC_ID_NONE;
  ic->audio_codec_id = ac ? ac->id : AV_CODEC_ID_NONE;
  ic->subtitle_codec_id = sc ? sc->id : AV_CODEC_ID_NONE;
  ic->data_codec_id = dc ? dc->id : AV_CODEC_ID_NONE;
  ic->video_codec = vc;
  ic->audio_codec = ac;
  ic->subtitle_codec = sc;
  ic->data_codec = dc;
}

int TCustomFFmpegOpt::open_input_context(TOptionsContext* o, TAVInputURLPtr& ic, const AVInputFormat* file_iformat,
                                         const std::string& AFileName, const std::string& filename) {
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  // The callback has to be in place before the open, since the open itself may block and polls it.
  ic->interrupt_callback = FReadCallback;

  AVDictionary** format_opts = o->g->format_opts.Ptr();
  bool scan_all_pmts_set = false;
  // The option is added only if the user did not give it, and the flag remembers that, so that
  // only our own entry is removed afterwards.
  if (!av_dict_get(*format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    av_dict_set(format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scan_all_pmts_set = true;
  }

  FLastRead = av_gettime_relative();
  // The open takes the context over; it gives it back opened, or frees it.
  AVFormatContext* LOpened = ic.release();
  // A failure of the system's own input formats may name its cause; else the
  // error lines logged while the input opens say why it did not.
  std::string LFailure, LCause, LLogged;
  int ret;
  {
    // The inner block limits the capture to the open itself. The text is copied out before the
    // block ends, and the messages logged below are not captured.
    const TLogErrorLines LErrors;
    ret = OpenInputURL(&LOpened, filename.c_str(), file_iformat, format_opts, &LFailure, &LCause);
    if (ret < 0) LLogged = LErrors.Text();
  }
  ic.reset(LOpened);
  if (ret < 0) {
    FLastErrMsg = print_open_error(AFileName, ret, LCause, LFailure, LLogged);
    LogMsg(llFatal, FLastErrMsg);
    // A name such as "part1:intro.mp4" is read as protocol "part1"; the file: prefix makes it a
    // plain path.
    if (ret == AVERROR_PROTOCOL_NOT_FOUND) LogMsg(llError, Format("Did you mean file:%s?", AFileName.c_str()));
    return ret;
  }
  // Our own entry goes before assert_avoptions runs, since a format that does not know it would
  // leave it in the dictionary as if the user had set it wrongly.
  if (scan_all_pmts_set) av_dict_set(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  remove_avoptions(format_opts, o->g->codec_opts.Get());
  assert_avoptions(*format_opts);
  return 0;
}

int64_t TCustomFFmpegOpt::seek_input(TOptionsContext* o, AVFormatContext* ic, const std::string& AFileName) {
  // The start from the end is known only now that the duration is: it becomes
  // the start before the seek target and the duration are computed from it.
  if (o->start_time_eof != AV_NOPTS_VALUE) {
    // For a start of -10 s from the end of a 60 s file, start_time becomes 50 s. It is stored in
    // the options because add_input_file_record copies it from there. An unknown duration is
    // negative, so this test covers it too.
    if (ic->duration > 0)
      o->start_time = o->start_time_eof + ic->duration;
    else
      LogMsg(llWarning, Format("Cannot use -sseof, duration of %s not known", AFileName.c_str()));
  }
  int64_t timestamp = o->start_time == AV_NOPTS_VALUE ? 0 : o->start_time;
  // Keeps the longest remaining length over the inputs: 60 s started at 50 s leaves 10 s. This is
  // computed before the file's own start time is added, because a duration does not include it.
  if (ic->duration != AV_NOPTS_VALUE && ic->duration - timestamp > FInputDuration)
    FInputDuration = ic->duration - timestamp;
  // Unless the user gave an absolute time stamp, the start counts from the file's first time: 50 s
  // in a file starting at 1.4 s means 51.4 s.
  if (!o->seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

  if (o->start_time != AV_NOPTS_VALUE) {
    int64_t seek_timestamp = timestamp;
    // Such formats seek by decoding time, which runs behind presentation time when frames are
    // reordered. One stream with video delay is enough to move the target back, once, by 3000000 /
    // 23 = 130434 microseconds, about 0.13 s.
    if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
      for (unsigned i = 0; i < ic->nb_streams; i++) {
        if (ic->streams[i]->codecpar->video_delay) {
          seek_timestamp -= 3 * AV_TIME_BASE / 23;
          break;
        }
      }
    }
    FLastRead = av_gettime_relative();
    // The target is also the upper bound, so the seek lands at or before it. Stream -1 means the
    // times are in AV_TIME_BASE units. A failed seek only warns, and reading starts where the
    // input stands.
    if (avformat_seek_file(ic, -1, INT64_MIN, seek_timestamp, seek_timestamp, 0) < 0)
      LogMsg(llWarning, Format("%s: could not seek to position %0.3f", AFileName.c_str(),
                               static_cast<double>(timestamp) / AV_TIME_BASE));
  }
  return timestamp;
}

// The offset added to the file's time stamps. -copyts and -start_at_zero
// are task-wide: given with a later file they still hold for this one, so the
// offset is made again once every file is open.
int64_t TCustomFFmpegOpt::input_file_ts_offset(const TInputFile* f) const {
  const AVFormatContext* ic = f->ctx.get();
  // With time stamps copied, the file's start is taken off only if the output is to start at zero.
  if (Fcopy_ts) return f->input_ts_offset - (Fstart_at_zero && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
  // The same sum as in seek_input, and the two must stay in step: a start of 50 s in a file
  // beginning at 1.4 s gives an offset of -51.4 s, which puts the sought position at 0.
  int64_t timestamp = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
  if (!f->seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  return f->input_ts_offset - timestamp;
}

void TCustomFFmpegOpt::refresh_input_ts_offsets() {
  // Each offset is made anew from the stored fields rather than adjusted, so calling this
  // repeatedly does no harm.
  for (const auto& f : Finput_files) f->ts_offset = input_file_ts_offset(f.get());
}

TInputFile* TCustomFFmpegOpt::add_input_file_record(TOptionsContext* o, TAVInputURLPtr ic, int first_ist) {
  TInputFile* f = Finput_files.emplace_back(std::make_unique<TInputFile>()).get();
  // The raw pointer is taken before the move empties ic; from then on the file record owns the
  // context.
  AVFormatContext* LCtx = ic.get();
  f->ctx = std::move(ic);
  f->ist_index = first_ist;
  f->start_time = o->start_time;
  f->recording_time = o->recording_time;
  f->input_ts_offset = o->input_ts_offset;
  f->seek_timestamp = o->seek_timestamp;
  // This reads the context, start time, user offset and seek flag of the record, so all four must
  // be set above.
  f->ts_offset = input_file_ts_offset(f);
  f->nb_streams = static_cast<int32_t>(LCtx->nb_streams);
  f->rate_emu = o->rate_emu;
  f->accurate_seek = o->accurate_seek;
  f->loop = o->loop;
  f->duration = 0;
  f->time_base = AVRational{1, 1};
  return f;
}

// Returns the index of the new input file, or a negative error code; exceptions are passed on
// after the cleanup. AFileName serves the messages, while filename is the form that is opened.
int TCustomFFmpegOpt::open_input_file(TOptionsContext* o, const std::string& AOptions, const std::string& APresets,
                                      const std::string& AFileName) {
  const std::string filename = ffmpeg_filename(AFileName);
  int ret = ParseOptions(o, AOptions, APresets, "input file", filename.c_str(), OPT_INPUT);
  if (ret < 0) return ret;

  const AVInputFormat* file_iformat = nullptr;
  if (o->format) {
    file_iformat = FindInputFormat(o->format);
    if (!file_iformat) {
      FLastErrMsg = Format("Unknown input format: \"%s\"", o->format);
      LogMsg(llFatal, FLastErrMsg);
      return AVERROR(EINVAL);
    }
  }

  // The context is owned from here on: by this open until the file record
  // takes it.
  TAVInputURLPtr ic(avformat_alloc_context());
  if (!ic) {
    FLastErrMsg = "avformat_alloc_context() failed";
    LogMsg(llFatal, FLastErrMsg);
    return AVERROR(ENOMEM);
  }
  set_input_format_options(o, file_iformat);

  // Everything from this index on belongs to the input being opened, which is how the cleanup and
  // the option check find its streams.
  const int first_ist = nb_input_streams();
  TInputFile* f = nullptr;
  // Undoes a partly opened input: its stream records and its file record,
  // which closes the context.
  auto discard_input = [&]() {
    while (nb_input_streams() > first_ist) Finput_streams.pop_back();
    if (f) {
      std::erase_if(Finput_files, [&](const std::unique_ptr<TInputFile>& p) { return p.get() == f; });
      f = nullptr;
    }
  };

  try {
    force_input_decoders(o, ic.get());
    ret = open_input_context(o, ic, file_iformat, AFileName, filename);
    if (ret < 0) return ret;

    // The returned decoders are not needed here; the call is made so that forced decoders set
    // their codec ids before the per-stream options are built and the streams probed.
    for (unsigned i = 0; i < ic->nb_streams; i++) choose_decoder(o, ic.get(), ic->streams[i]);
    const TStreamInfoOpts stream_opts = MakeStreamInfoOpts(ic.get(), o->g->codec_opts.Get());
    if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic.get());

    FLastRead = av_gettime_relative();
    std::string LProbeLogged;
    {
      const TLogErrorLines LErrors;
      ret = avformat_find_stream_info(ic.get(), stream_opts.get());
      if (ret < 0) LProbeLogged = LErrors.Text();
    }
    if (ret < 0) {
      FLastErrMsg = print_probe_error(AFileName, MemoryIOFailure(ic->pb), LProbeLogged);
      LogMsg(llFatal, FLastErrMsg);
      // A failed probe ends the opening only if no stream was found; otherwise the error stays
      // logged and the streams are used as they are.
      if (ic->nb_streams == 0) return ret;
    }

    // The seek comes first because it may settle start_time, which the file record copies. The
    // streams come before the file record because they take the file count as their index.
    seek_input(o, ic.get(), AFileName);
    add_input_streams(o, ic.get());
    av_dump_format(ic.get(), nb_input_files(), filename.c_str(), 0);
    f = add_input_file_record(o, std::move(ic), first_ist);

    std::vector<const AVDictionary*> taken;
    // These pointers are borrowed from the stream records and stay valid for the check, as nothing
    // is removed before it returns.
    for (int i = first_ist; i < nb_input_streams(); i++) taken.push_back(Finput_streams[i]->decoder_opts.Get());
    if (!check_unused_codec_options(o, taken, false, nb_input_files() - 1, AFileName)) {
      LogMsg(llError, FLastErrMsg);
      discard_input();
      return AVERROR(EINVAL);
    }

    AVFormatContext* LCtx = f->ctx.get();
    for (int i = 0; i < o->nb_dump_attachment; i++) {
      for (unsigned j = 0; j < LCtx->nb_streams; j++) {
        // Only 1 is a match; 0 and negative error results both skip the stream. One option may
        // dump several streams.
        if (check_stream_specifier(LCtx, LCtx->streams[j], o->dump_attachment[i].specifier) == 1)
          dump_attachment(LCtx->streams[j], o->dump_attachment[i].u.str);
      }
    }
  } catch (...) {
    discard_input();
    throw;
  }

  Finput_stream_potentially_available = 1;
  return nb_input_files() - 1;
}

}  // namespace wodex
