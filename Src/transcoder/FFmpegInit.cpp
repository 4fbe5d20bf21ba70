// Output-stream initialisation: encoder parameters from the filter graphs,
// encoder opening, stream copy set-up, bitstream filters, headers.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "foundation/FFOptions.h"
#include "foundation/FFUtils.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/FFmpegQsv.h"

namespace wodex {

namespace {

// Brings the output side of a task from configured to ready for writing. transcode_init drives it:
// encoder parameters are read from the filter graphs, dispositions settled, input streams opened,
// then output streams opened or set up for copying and their bitstream filters chained. A stream
// that becomes ready asks check_init_output_file for the header, which is written once no stream
// of that file is pending; packets queued until then follow at once. Failures come back as
// negative codes, often with a text in `error` or FLastErrMsg, or as exceptions. In join mode
// later groups reuse the first group's encoders.
const char* const CForcedKeyframesConstNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};

// The disposition flags, evaluated as one flags option.
const AVOption CDispositionOptions[] = {
    {"disposition", nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), 0, "flags"},
    {"default", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_DEFAULT}, 0, 0, 0, "flags"},
    {"dub", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_DUB}, 0, 0, 0, "flags"},
    {"original", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_ORIGINAL}, 0, 0, 0, "flags"},
    {"comment", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_COMMENT}, 0, 0, 0, "flags"},
    {"lyrics", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_LYRICS}, 0, 0, 0, "flags"},
    {"karaoke", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_KARAOKE}, 0, 0, 0, "flags"},
    {"forced", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_FORCED}, 0, 0, 0, "flags"},
    {"hearing_impaired", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_HEARING_IMPAIRED}, 0, 0, 0, "flags"},
    {"visual_impaired", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_VISUAL_IMPAIRED}, 0, 0, 0, "flags"},
    {"clean_effects", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_CLEAN_EFFECTS}, 0, 0, 0, "flags"},
    {"captions", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_CAPTIONS}, 0, 0, 0, "flags"},
    {"descriptions", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_DESCRIPTIONS}, 0, 0, 0, "flags"},
    {"metadata", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_METADATA}, 0, 0, 0, "flags"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

// FFmpeg's logging asks a class for the name of its object through this callback; the disposition
// object has none to give.
const char* DispositionItemName(void*) { return ""; }

// Describes no real context: eval_disposition points a throwaway object at it so that FFmpeg's
// option parser can read disposition names.
const AVClass CDispositionClass = {
    .class_name = "",
    .item_name = DispositionItemName,
    .option = CDispositionOptions,
    .version = LIBAVUTIL_VERSION_INT,
};

// Such a stream is known by its file name or by its codec type, and either is enough.
// transcode_init leaves these streams out of disposition and encoder set-up.
bool IsAttachment(const TOutputStream* ost) {
  return !ost->attachment_filename.empty() ||
         (ost->st && ost->st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT);
}

// Why a graph cannot be opened when probing left the format of one of its
// input streams unknown (an input that gave no decodable data); empty when
// every input's format is known.
std::string UnknownInputFormat(const TFilterGraph* fg) {
  // Called after a graph has failed to open, to name a likelier cause than the general message.
  // The first input with an unknown format decides the text.
  for (const auto& ifilter : fg->inputs) {
    const TInputStream* ist = ifilter->ist;
    const AVCodecContext* dec = ist ? ist->dec_ctx.get() : nullptr;
    // An input without a stream or a decoder context has no probed format to judge.
    if (!dec) continue;
    const char* what = nullptr;
    // A stream with hwaccel_retrieve_data set is not reported, even when its pixel format is still
    // unknown.
    if (dec->codec_type == AVMEDIA_TYPE_VIDEO && ist->resample_pix_fmt == AV_PIX_FMT_NONE &&
        !ist->hwaccel_retrieve_data)
      what = "unspecified pixel format";
    else if (dec->codec_type == AVMEDIA_TYPE_AUDIO && dec->sample_fmt == AV_SAMPLE_FMT_NONE)
      what = "unspecified sample format";
    else if (dec->codec_type == AVMEDIA_TYPE_AUDIO && dec->sample_rate <= 0)
      what = "unspecified sample rate";
    if (what) return Format("Cannot determine format of input stream %d:%d: %s", ist->file_index, ist->st->index, what);
  }
  return std::string();
}

}  // namespace

// Evaluates names joined by + or - into `flags`, which is also the starting value when the text
// begins with a sign. With `flags` at 1 (default), "+forced" gives 1 | 64 = 65, while "forced"
// replaces it and gives 64.
int TCustomFFmpeg::eval_disposition(const char* text, int* flags) {
  // The option functions expect an object whose first member is a pointer to its AVClass, so this
  // one-member struct is all they need.
  struct {
    const AVClass* cls;
  } LObj = {&CDispositionClass};
  const AVOption* LOpt = av_opt_find(&LObj, "disposition", nullptr, 0, 0);
  if (!LOpt) return AVERROR(EINVAL);
  return av_opt_eval_flags(&LObj, LOpt, text, flags);
}

// Writes the "encoder" metadata entry, for example "Lavc1.2.3 libx264". A tag that is already
// there wins.
void TCustomFFmpeg::set_encoder_tag(TOutputFile* of, TOutputStream* ost) {
  if (av_dict_get(ost->st->metadata, "encoder", nullptr, 0)) return;
  int LFormatFlags = 0;
  int LCodecFlags = 0;
  // The flags are still text in the option dictionaries here and not yet set in the contexts, so
  // they are evaluated into local variables just to find the bitexact bit.
  AVDictionaryEntry* e = av_dict_get(of->opts.get(), "fflags", nullptr, 0);
  if (e) {
    const AVOption* o = av_opt_find(of->ctx.get(), "fflags", nullptr, 0, 0);
    if (!o) return;
    av_opt_eval_flags(of->ctx.get(), o, e->value, &LFormatFlags);
  }
  e = av_dict_get(ost->encoder_opts.Get(), "flags", nullptr, 0);
  if (e) {
    const AVOption* o = av_opt_find(ost->enc_ctx.get(), "flags", nullptr, 0, 0);
    if (!o) return;
    av_opt_eval_flags(ost->enc_ctx.get(), o, e->value, &LCodecFlags);
  }
  std::string LValue;
  if ((LFormatFlags & AVFMT_FLAG_BITEXACT) || (LCodecFlags & AV_CODEC_FLAG_BITEXACT)) {
    // Bit-exact output must not change with the library version, so the number is left out.
    LValue = "Lavc ";
  } else {
    // The version is packed as major, minor and micro with 8 bits for each of the last two:
    // 0x010203 becomes 1.2.3.
    const unsigned v = avcodec_version();
    LValue = Format("Lavc%u.%u.%u ", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
  }
  LValue += ost->enc ? ost->enc->name : "";
  av_dict_set(&ost->st->metadata, "encoder", LValue.c_str(), AV_DICT_DONT_OVERWRITE);
}

// Turns a comma-separated list of times and "chapters" items into sorted timestamps in ticks of
// avctx->time_base, which must therefore be set before the call. The new list replaces the one the
// stream had.
void TCustomFFmpeg::parse_key_frame_times(const char* kf, TOutputStream* ost, AVCodecContext* avctx) {
  std::vector<int64_t> LPts;
  TOutputFile* of = Foutput_files[ost->file_index].get();
  std::string LText(kf ? kf : "");
  std::size_t LStart = 0;
  for (;;) {
    const std::size_t LComma = LText.find(',', LStart);
    const std::string LItem = LText.substr(LStart, LComma == std::string::npos ? std::string::npos : LComma - LStart);
    // Compares the prefix only, so text may follow the word; an item shorter than eight characters
    // cannot match and is read as a time.
    if (LItem.compare(0, 8, "chapters") == 0) {
      AVFormatContext* avf = of->ctx.get();
      // The count is stored as int32_t below, so the sum of entries has to stay within that range.
      if (avf->nb_chapters > static_cast<unsigned>(INT32_MAX) - LPts.size())
        RaiseException(std::string("Could not allocate forced key frames array."));
      const int64_t t = LItem.size() > 8 ? parse_time_or_die("force_key_frames", LItem.c_str() + 8, true) : 0;
      for (unsigned j = 0; j < avf->nb_chapters; j++) {
        AVChapter* c = avf->chapters[j];
        LPts.push_back(av_rescale_q(c->start, c->time_base, avctx->time_base) + t);
      }
    } else {
      const int64_t t = parse_time_or_die("force_key_frames", LItem.c_str(), true);
      // The parsed time is in microseconds: 2 s is 2000000, which becomes 50 ticks at a time base
      // of 1/25.
      LPts.push_back(av_rescale_q(t, AV_TIME_BASE_Q, avctx->time_base));
    }
    if (LComma == std::string::npos) break;
    LStart = LComma + 1;
  }
  // Items may be given in any order and chapter starts fall between them, so the order in time is
  // made here.
  std::sort(LPts.begin(), LPts.end());
  ost->forced_kf_pts = std::move(LPts);
  ost->forced_kf_count = static_cast<int32_t>(ost->forced_kf_pts.size());
}

// Sets up a stream whose packets are passed on undecoded. The input's parameters go through
// enc_ctx, where the user's codec options can change them, then into ref_par and from there into
// the output stream. Settings that need decoded frames are refused.
int TCustomFFmpeg::init_output_stream_streamcopy(TOutputStream* ost) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  TInputStream* ist = Finput_streams[ost->source_index].get();
  AVCodecParameters* par_dst = ost->st->codecpar;
  AVCodecParameters* par_src = ost->ref_par.get();

  int ret = avcodec_parameters_to_context(ost->enc_ctx.get(), ist->st->codecpar);
  if (ret >= 0) ret = av_opt_set_dict(ost->enc_ctx.get(), ost->encoder_opts.Ptr());
  if (ret < 0) {
    Log(llFatal, "Error setting up codec context options.");
    return ret;
  }
  ret = avcodec_parameters_from_context(par_src, ost->enc_ctx.get());
  if (ret < 0) return ret;

  // The copy below allocates the extradata plus its padding, so the sum of both must still fit an
  // int.
  if (par_src->extradata_size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
    FLastErrMsg = "icodec.extradata_size is invalid (too large)";
    return AVERROR(EINVAL);
  }

  // The source's tag stays unless the muxer's table gives the codec another.
  uint32_t codec_tag = par_src->codec_tag;
  if (codec_tag) {
    const AVCodecTag* const* tags = of->ctx->oformat->codec_tag;
    unsigned int codec_tag_tmp = 0;
    // The tag is dropped only if the muxer's table maps it to another codec and also has a tag for
    // this one. Zero then leaves the choice to the muxer; without a table the source's tag is
    // kept.
    if (tags && av_codec_get_id(tags, par_src->codec_tag) != par_src->codec_id &&
        av_codec_get_tag2(tags, par_src->codec_id, &codec_tag_tmp))
      codec_tag = 0;
  }
  // A tag set on the output stream beforehand takes precedence. It is saved here because the
  // parameter copy overwrites it.
  const uint32_t LForcedTag = par_dst->codec_tag;
  // Copies every parameter, extradata with FFmpeg's full padding.
  ret = avcodec_parameters_copy(par_dst, par_src);
  if (ret < 0) {
    FLastErrMsg = "av_mallocz() failed";
    return ret;
  }
  par_dst->codec_tag = LForcedTag ? LForcedTag : codec_tag;

  if (!ost->frame_rate.num) ost->frame_rate = ist->framerate;
  ost->st->avg_frame_rate = ost->frame_rate;

  ret = avformat_transfer_internal_stream_timing_info(of->ctx->oformat, ost->st, ist->st,
                                                      static_cast<AVTimebaseSource>(Fcopy_tb));
  if (ret < 0) return ret;
  // The transfer may leave no usable time base. The codec's one then steps in, and adding 0/1 is a
  // way to reduce the fraction, as in 2/50 to 1/25.
  if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0)
    ost->st->time_base = av_add_q(av_stream_get_codec_timebase(ost->st), AVRational{0, 1});
  // A duration already set on the output stays; otherwise the input's is converted to the output's
  // time base, which must be final by now.
  if (ost->st->duration <= 0 && ist->st->duration > 0)
    ost->st->duration = av_rescale_q(ist->st->duration, ist->st->time_base, ost->st->time_base);

  for (int i = 0; i < ist->st->nb_side_data; i++) {
    const AVPacketSideData* sd_src = &ist->st->side_data[i];
    // With an overridden rotation the source's display matrix would bring the old rotation back,
    // so it is not copied.
    if (ost->rotate_overridden && sd_src->type == AV_PKT_DATA_DISPLAYMATRIX) continue;
    uint8_t* dst_data = av_stream_new_side_data(ost->st, sd_src->type, sd_src->size);
    if (!dst_data) {
      FLastErrMsg = "av_malloc() failed";
      return AVERROR(ENOMEM);
    }
    // The stream owns the new buffer, so the input's side data can be freed independently.
    memcpy(dst_data, sd_src->data, sd_src->size);
  }

  switch (par_dst->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // 256 stands for unchanged volume here; another value would need samples to scale, which a
      // copy never has.
      if (Faudio_volume != 256) {
        FLastErrMsg = "-acodec copy and -vol are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      if (OnInputAudioHook || OnOutputAudioHook) {
        FLastErrMsg = "-acodec copy and AudioHook are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      if ((par_dst->block_align == 1 || par_dst->block_align == 1152 || par_dst->block_align == 576) &&
          par_dst->codec_id == AV_CODEC_ID_MP3)
        par_dst->block_align = 0;
      if (par_dst->codec_id == AV_CODEC_ID_AC3) par_dst->block_align = 0;
      break;
    case AVMEDIA_TYPE_VIDEO: {
      if (OnInputVideoHook || OnOutputVideoHook) {
        FLastErrMsg = "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      if (OnInputFrameHook || OnOutputFrameHook) {
        FLastErrMsg = "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      // The preview paints decoded pictures, so it is refused like the hooks above.
      if (!PostHooks().Empty()) {
        FLastErrMsg = "-vcodec copy and Preview are incompatible (frames are not decoded)";
        return AVERROR(EINVAL);
      }
      AVRational sar;
      if (ost->frame_aspect_ratio.num) {
        // The user gives the shape of the whole picture, the stream needs that of one pixel: 16:9
        // at 720x576 is 16/9 * 576/720 = 64/45.
        sar = av_mul_q(ost->frame_aspect_ratio, AVRational{par_dst->height, par_dst->width});
        Log(llWarning, "Overriding aspect ratio with stream copy may produce invalid files");
      } else if (ist->st->sample_aspect_ratio.num) {
        sar = ist->st->sample_aspect_ratio;
      } else {
        sar = par_src->sample_aspect_ratio;
      }
      // Stream and codec parameters get the same value because the muxer compares them when the
      // header is written and rejects a clear mismatch.
      ost->st->sample_aspect_ratio = par_dst->sample_aspect_ratio = sar;
      ost->st->avg_frame_rate = ist->st->avg_frame_rate;
      ost->st->r_frame_rate = ist->st->r_frame_rate;
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
      break;
    default:
      FLastErrMsg = "invalid codec_type of output stream";
      return -1;
  }
  return 0;
}

// Chains the filters: the first reads the stream's parameters and time base, each later one those
// its predecessor puts out. With an empty chain nothing changes.
int TCustomFFmpeg::setup_output_bitstream_filters(TOutputStream* ost) {
  for (std::size_t i = 0; i < ost->bsf_ctx->size(); i++) {
    AVBSFContext* ctx = ost->bsf_ctx[i];
    const AVCodecParameters* par_in = i ? ost->bsf_ctx[i - 1]->par_out : ost->st->codecpar;
    int ret = avcodec_parameters_copy(ctx->par_in, par_in);
    if (ret < 0) return ret;
    ctx->time_base_in = i ? ost->bsf_ctx[i - 1]->time_base_out : ost->st->time_base;
    // Initialising fills par_out and time_base_out, which the next round reads, so the filters
    // must be initialised in order and only after their own input is set.
    ret = av_bsf_init(ctx);
    if (ret < 0) {
      Log(llError, "Error initializing bitstream filter: %s", ctx->filter->name);
      return ret;
    }
  }
  if (!ost->bsf_ctx->empty()) {
    AVBSFContext* ctx = ost->bsf_ctx->back().get();
    // The muxer sees packets as the last filter leaves them, so the stream has to describe that
    // form, for instance with changed extradata.
    int ret = avcodec_parameters_copy(ost->st->codecpar, ctx->par_out);
    if (ret < 0) return ret;
    ost->st->time_base = ctx->time_base_out;
  }
  return 0;
}

void TCustomFFmpeg::set_encoder_threads(AVDictionary** opts, const AVCodec* codec) {
  // Flag 0 overwrites, so mjpeg runs on one thread even if the user asked for more. Because the
  // entry then exists, the next line leaves it alone; other encoders get "auto" only without a
  // value of their own.
  if (strcmp(codec->name, "mjpeg") == 0) av_dict_set(opts, "threads", "1", 0);
  if (!av_dict_get(*opts, "threads", nullptr, 0)) av_dict_set(opts, "threads", "auto", 0);
}

std::string TCustomFFmpeg::encoder_open_error(const TOutputStream* ost, const AVCodec* codec) {
  return Format(
      "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as bit_rate, "
      "rate, width or height. Please check error log message(reported by ZEDavavi) to find out more detail "
      "information.",
      ost->file_index, ost->index, AVMediaTypeCaption(codec->type).c_str());
}

// Opens the encoder or prepares the copy, sets up the bitstream filters and marks the stream as
// initialised. The last step may write the file's header, so a negative result can also come from
// the muxer.
int TCustomFFmpeg::init_output_stream(TOutputStream* ost, std::string& error) {
  int ret = 0;
  if (ost->encoding_needed) {
    const AVCodec* codec = ost->enc;
    AVCodecContext* dec = nullptr;
    TInputStream* ist = get_input_stream(ost);
    if (ist) dec = ist->dec_ctx.get();
    if (dec && dec->subtitle_header) {
      // The extra zeroed byte ends the header like a C string; the stored size does not count it.
      ost->enc_ctx->subtitle_header = static_cast<uint8_t*>(av_mallocz(dec->subtitle_header_size + 1));
      if (!ost->enc_ctx->subtitle_header) {
        error = "av_mallocz() failed";
        return AVERROR(ENOMEM);
      }
      memcpy(ost->enc_ctx->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
      ost->enc_ctx->subtitle_header_size = dec->subtitle_header_size;
    }
    // Opening the encoder takes recognised entries out of the option dictionary and may change the
    // context. Join mode keeps the values from before the open.
    if (FJoinMode) {
      ost->codec_id_bak = ost->enc_ctx->codec_id;
      ost->opts_bak.Reset();
      av_dict_copy(ost->opts_bak.Ptr(), ost->encoder_opts.Get(), 0);
      ost->max_b_frames = ost->enc_ctx->max_b_frames;
    }
    set_encoder_threads(ost->encoder_opts.Ptr(), codec);
    // A fresh context without codec defaults keeps the generic 200 kbit/s.
    if (codec->type == AVMEDIA_TYPE_AUDIO && ost->enc_ctx->bit_rate == 200000 &&
        !av_dict_get(ost->encoder_opts.Get(), "b", nullptr, 0) &&
        !av_dict_get(ost->encoder_opts.Get(), "ab", nullptr, 0))
      av_dict_set(ost->encoder_opts.Ptr(), "b", "128000", 0);

    if (ost->filter && ost->filter->filter) {
      AVBufferRef* hw = av_buffersink_get_hw_frames_ctx(ost->filter->filter);
      if (hw) {
        // The encoder has to know the hardware frames before it is opened. The context takes a
        // reference of its own and releases it when it is freed.
        ost->enc_ctx->hw_frames_ctx = av_buffer_ref(hw);
        if (!ost->enc_ctx->hw_frames_ctx) return AVERROR(ENOMEM);
      }
    }
    // Created before the open so that error lines logged during it can be added as the cause.
    TLogErrorLines LReason;
    ret = avcodec_open2(ost->enc_ctx.get(), codec, ost->encoder_opts.Ptr());
    if (ret < 0) {
      if (ret == AVERROR_EXPERIMENTAL) abort_codec_experimental(codec, 1);
      error = WithCause(encoder_open_error(ost, codec), LReason.Text());
      return ret;
    }
    ost->is_avcodec_opened = 1;
    // The frame size of such an encoder is known only after opening. The sink is told to deliver
    // exactly that many samples per frame; with 1024, for example, 1500 filtered samples give one
    // frame and 476 stay behind.
    if (codec->type == AVMEDIA_TYPE_AUDIO && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        ost->filter && ost->filter->filter)
      av_buffersink_set_frame_size(ost->filter->filter, ost->enc_ctx->frame_size);
    codec_list_add(FEncoderList, ost);
    // What is left in the dictionary now are options the encoder did not recognise. The check must
    // come before join mode puts the full set back, or used options would be reported as well.
    assert_avoptions(ost->encoder_opts.Get());
    if (FJoinMode) {
      ost->encoder_opts = std::move(ost->opts_bak);
    }
    if (ost->enc_ctx->bit_rate && ost->enc_ctx->bit_rate < 1000 && ost->enc_ctx->codec_id != AV_CODEC_ID_CODEC2)
      Log(llWarning, "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");

    // Done after the open, because encoders fill in values such as extradata only then.
    ret = avcodec_parameters_from_context(ost->st->codecpar, ost->enc_ctx.get());
    if (ret < 0) RaiseException(std::string("Error initializing the output stream codec context."));

    for (int i = 0; i < ost->enc_ctx->nb_coded_side_data; i++) {
      const AVPacketSideData* sd_src = &ost->enc_ctx->coded_side_data[i];
      uint8_t* dst_data = av_stream_new_side_data(ost->st, sd_src->type, sd_src->size);
      if (!dst_data) return AVERROR(ENOMEM);
      memcpy(dst_data, sd_src->data, sd_src->size);
    }
    // Adding 0/1 reduces the fraction without changing its value.
    ost->st->time_base = av_add_q(ost->enc_ctx->time_base, AVRational{0, 1});
  } else if (ost->stream_copy) {
    ret = init_output_stream_streamcopy(ost);
    if (ret < 0) return ret;
  }

  // The stream's packets keep this time base; the muxer may choose another
  // when it writes the header, and they are rescaled on the way to it.
  ost->mux_timebase = ost->st->time_base;
  ret = setup_output_bitstream_filters(ost);
  if (ret < 0) return ret;
  // check_init_output_file tests this flag, so it has to be set before the call at the end.
  ost->initialized = 1;
  // The stream's field order is known from its first picture: the header waits.
  if (ost->encoding_needed && ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) ost->awaiting_first_frame = 1;
  return check_init_output_file(Foutput_files[ost->file_index].get(), ost->file_index);
}

// Writes the header once, when the last pending stream of the file is ready. It is called whenever
// a stream gets ready, and 0 means either written or still waiting; header_written tells which.
int TCustomFFmpeg::check_init_output_file(TOutputFile* of, int file_index) {
  if (of->header_written) return 0;
  for (unsigned i = 0; i < of->ctx->nb_streams; i++) {
    TOutputStream* ost = Foutput_streams[of->ost_index + i].get();
    // One stream that is not ready holds back the whole file, since the header describes all of
    // them.
    if (!ost->initialized || ost->awaiting_first_frame) return 0;
  }
  of->ctx->interrupt_callback = FWriteCallback;
  FLastWrite.store(av_gettime_relative());
  TLogErrorLines LReason;
  int ret = avformat_write_header(of->ctx.get(), of->opts.Ptr());
  if (ret < 0) {
    // A header that cannot be written ends the task.
    FLastErrMsg = WithCause(Format("Could not write header for output file #%d (incorrect codec parameters ?): %s",
                                   file_index, print_error("", ret).c_str()),
                            LReason.Text());
    Log(llError, "%s", FLastErrMsg.c_str());
    return ret;
  }
  // In join mode several file records can share one muxer context. All of them are marked, or a
  // second header would be written into the same output.
  of->header_written = 1;
  if (FJoinMode)
    for (TOutputFile* f : Records(Foutput_files))
      if (f->ctx.get() == of->ctx.get()) f->header_written = 1;

  {
    // The dump shows the name without a URL's credentials.
    char* LUrl = of->ctx->url;
    // The context borrows this copy only for the dump. Its own pointer must be back before the
    // block ends, when the copy is freed.
    const TAvString LShown(av_strdup(SafeName(LUrl).c_str()));
    if (LShown) of->ctx->url = LShown.get();
    av_dump_format(of->ctx.get(), file_index, of->ctx->url, 1);
    of->ctx->url = LUrl;
  }

  // Fwant_sdp survives check_want_sdp only if the files it looks at are all RTP outputs; a file
  // name for the description is enough by itself.
  if (Fsdp_filename || Fwant_sdp) print_sdp();

  for (unsigned i = 0; i < of->ctx->nb_streams; i++) {
    TOutputStream* ost = Foutput_streams[of->ost_index + i].get();
    if (!ost->muxing_queue) continue;
    AVPacket* LEntry = nullptr;
    // Packets that came before the header leave in the order they were queued. Each is owned by
    // `pkt` for one round and freed after output_packet; a negative result means the queue is
    // empty.
    while (av_fifo_read(ost->muxing_queue.get(), &LEntry, 1) >= 0) {
      const TAVPacketPtr pkt(LEntry);
      output_packet(of, pkt.get(), ost);
    }
  }
  return 0;
}

// Warns about a stream that turned up after the input was opened. The packet that reveals it
// supplies the position and time shown, so a dts of 180000 at 1/90000 is printed as 2 s.
void TCustomFFmpeg::report_new_stream(int input_index, AVPacket* pkt) {
  TInputFile* file = Finput_files[input_index].get();
  AVStream* st = file->ctx->streams[pkt->stream_index];
  // nb_streams_warn is a high-water mark: after a warning for index 3 it is 4, and indexes 0 to 3
  // stay silent from then on.
  if (pkt->stream_index < file->nb_streams_warn) return;
  char LDts[64];
  if (pkt->dts == AV_NOPTS_VALUE)
    snprintf(LDts, sizeof(LDts), "NOPTS");
  else
    snprintf(LDts, sizeof(LDts), "%.6g", av_q2d(st->time_base) * pkt->dts);
  av_log(file->ctx.get(), AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
         av_get_media_type_string(st->codecpar->codec_type), input_index, pkt->stream_index, pkt->pos, LDts);
  file->nb_streams_warn = pkt->stream_index + 1;
}

// Logs the stream map in two passes, first the inputs of complex graphs, then what feeds each
// output. It also runs after a failed set-up, so codecs that are not known yet are shown as "?".
void TCustomFFmpeg::DumpInformation() {
  Log(llInfo, "Stream mapping:");
  const int nb_fg = static_cast<int>(Ffiltergraphs.size());
  for (TInputStream* ist : Records(Finput_streams)) {
    for (TInputFilter* ifl : ist->filters) {
      // A simple graph joins one input to one output and appears in the second pass as a direct
      // mapping.
      if (filtergraph_is_simple(ifl->graph)) continue;
      std::string LLine = Format("  Stream #%d:%d (%s) -> %s", ist->file_index, ist->st->index,
                                 ist->dec_ctx && ist->dec_ctx->codec ? ist->dec_ctx->codec->name
                                 : ist->avdec                        ? ist->avdec->name
                                                                     : "?",
                                 ifl->name.c_str());
      if (nb_fg > 1) LLine += Format(" (graph %d)", ifl->graph->index);
      Log(llInfo, "%s", LLine.c_str());
    }
  }
  for (TOutputStream* ost : Records(Foutput_streams)) {
    // Join mode has one real output, so each group is shown as file 0.
    const int file_no = FJoinMode ? 0 : ost->file_index;
    if (!ost->attachment_filename.empty()) {
      Log(llInfo, "  File %s -> Stream #%d:%d", ost->attachment_filename.c_str(), file_no, ost->index);
      continue;
    }
    const AVMediaType LType = ost->enc_ctx ? ost->enc_ctx->codec_type : ost->st->codecpar->codec_type;
    if (ost->filter && ost->filter->graph && !filtergraph_is_simple(ost->filter->graph)) {
      std::string LLine = "  " + ost->filter->name;
      if (nb_fg > 1) LLine += Format(" (graph %d)", ost->filter->graph->index);
      LLine += Format(" -> Stream #%d:%d (%s)", file_no, ost->index, ost->enc ? ost->enc->name : "?");
      LLine += " (" + AVMediaTypeCaption(LType) + ")";
      Log(llInfo, "%s", LLine.c_str());
      continue;
    }
    // Without a source stream there is no mapping to print.
    if (ost->source_index < 0) continue;
    TInputStream* src = Finput_streams[ost->source_index].get();
    std::string LLine = Format("  Stream #%d:%d -> #%d:%d", src->file_index, src->st->index, file_no, ost->index);
    // Shown only if another input stream than the source sets the timing.
    if (ost->sync_ist && ost->sync_ist != src)
      LLine += Format(" [sync #%d:%d]", ost->sync_ist->file_index, ost->sync_ist->st->index);
    if (ost->stream_copy) {
      LLine += " (copy)";
    } else {
      const AVCodec* in_codec = src->dec_ctx && src->dec_ctx->codec ? src->dec_ctx->codec : src->avdec;
      const AVCodec* out_codec = ost->enc;
      const AVCodecDescriptor* in_desc = in_codec ? avcodec_descriptor_get(in_codec->id) : nullptr;
      const AVCodecDescriptor* out_desc = out_codec ? avcodec_descriptor_get(out_codec->id) : nullptr;
      const char* decoder_name = "?";
      const char* in_codec_name = "?";
      const char* encoder_name = "?";
      const char* out_codec_name = "?";
      if (in_codec) {
        decoder_name = in_codec->name;
        if (in_desc) in_codec_name = in_desc->name;
        // "native" marks an implementation named like its codec: h264 encoded by libx264 reads
        // "h264 (native) -> h264 (libx264)".
        if (!strcmp(decoder_name, in_codec_name)) decoder_name = "native";
      }
      if (out_codec) {
        encoder_name = out_codec->name;
        if (out_desc) out_codec_name = out_desc->name;
        if (!strcmp(encoder_name, out_codec_name)) encoder_name = "native";
      }
      LLine += Format(" (%s (%s) -> %s (%s))", in_codec_name, decoder_name, out_codec_name, encoder_name);
    }
    LLine += " (" + AVMediaTypeCaption(LType) + ")";
    Log(llInfo, "%s", LLine.c_str());
  }
}

// Runs the whole set-up and returns 0 or a negative code. Its steps build on each other, and a
// failure after the encoder parameters skips the later steps but still reaches the stream map.
int TCustomFFmpeg::transcode_init() {
  std::string error;
  refresh_input_ts_offsets();
  check_want_sdp();
  set_complex_graph_sources();

  int ret = 0;
  for (TOutputStream* ost : Records(Foutput_streams)) {
    if (IsAttachment(ost)) continue;
    // The inherited disposition comes first because the user's text may add to it or take from it.
    set_output_disposition(ost);
    if (!ost->stream_copy && ost->encoding_needed) {
      // These failures leave at once, without the stream map.
      ret = init_encoding_parameters(ost);
      if (ret < 0) return ret;
    }
    ret = apply_disposition_text(ost, error);
    if (ret < 0) break;
  }
  // Decoders are opened before encoders: init_output_stream copies the subtitle header from the
  // decoder's context, which opening fills in.
  if (ret >= 0) ret = init_input_streams(error);
  if (ret >= 0) ret = init_output_streams(error);
  if (ret >= 0) {
    // Needs the final discard state of the input streams, so it comes after all streams are set
    // up.
    discard_unused_programs();
    ret = write_streamless_headers();
  }

  // Printed before the error check, so that a failed set-up still shows which streams were to be
  // connected.
  DumpInformation();
  if (ret < 0) {
    // Every failure ends the set-up, also one that left no text here.
    if (!error.empty()) {
      // An empty text leaves the message that a deeper step may have put into FLastErrMsg.
      FLastErrMsg = error;
      Log(llError, "%s", error.c_str());
    }
    return ret;
  }
  return 0;
}

// Only ever clears the wish: one output that is not RTP is enough. In join mode the first file
// speaks for all.
void TCustomFFmpeg::check_want_sdp() {
  for (std::size_t i = 0; i < Foutput_files.size(); i++) {
    if (FJoinMode && i > 0) break;
    if (strcmp(Foutput_files[i]->ctx->oformat->name, "rtp") != 0) Fwant_sdp = 0;
  }
}

// Gives outputs of a complex graph a source stream where it is unambiguous, that is, where the
// graph has exactly one input. An overlay of two inputs leaves its outputs without one.
void TCustomFFmpeg::set_complex_graph_sources() {
  for (TFilterGraph* fg : Records(Ffiltergraphs)) {
    if (filtergraph_is_simple(fg) || fg->inputs.size() != 1) continue;
    for (TOutputFilter* ofl : Records(fg->outputs)) {
      TOutputStream* ost = ofl->ost;
      if (!ost || ost->source_index >= 0) continue;
      int k;
      // If no input stream matches, the search ends at -1, which is also the value for "no
      // source".
      for (k = static_cast<int>(Finput_streams.size()) - 1; k >= 0; k--)
        if (fg->inputs[0]->ist == Finput_streams[k].get()) break;
      ost->source_index = k;
    }
  }
}

void TCustomFFmpeg::set_output_disposition(TOutputStream* ost) {
  TInputStream* ist = get_input_stream(ost);
  AVCodecContext* enc_ctx = ost->enc_ctx.get();
  if (ist) {
    // An output with a known input takes over its flags as they are.
    ost->st->disposition = ist->st->disposition;
  } else if (enc_ctx && (enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO || enc_ctx->codec_type == AVMEDIA_TYPE_AUDIO)) {
    const AVFormatContext* oc = Foutput_files[ost->file_index]->ctx.get();
    int n = 0;
    // The count includes the stream itself. A lone audio stream gives 1 and becomes the default;
    // with two, neither does.
    for (unsigned j = 0; j < oc->nb_streams; j++)
      if (oc->streams[j]->codecpar->codec_type == enc_ctx->codec_type) n++;
    if (n == 1) ost->st->disposition = AV_DISPOSITION_DEFAULT;
  }
}

// Fills the encoder context before init_output_stream opens it. The filter graph is configured
// first because sizes, formats and rates are then read from its sink, so the encoder expects what
// the filters deliver.
int TCustomFFmpeg::init_encoding_parameters(TOutputStream* ost) {
  AVCodecContext* enc_ctx = ost->enc_ctx.get();
  TInputStream* ist = get_input_stream(ost);
  AVCodecContext* dec_ctx = ist ? ist->dec_ctx.get() : nullptr;

  set_encoder_tag(Foutput_files[ost->file_index].get(), ost);
  if (dec_ctx) enc_ctx->chroma_sample_location = dec_ctx->chroma_sample_location;
  const auto LStreams = Records(Foutput_streams);
  if (qsv_transcode_init(ost, ist, {LStreams.begin(), LStreams.end()}, FJoinMode))
    RaiseException(std::string("Error initializing qsv transcode"));

  // Only a simple graph is configured here, as it belongs to this stream alone.
  if ((enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO || enc_ctx->codec_type == AVMEDIA_TYPE_AUDIO) && ost->filter &&
      filtergraph_is_simple(ost->filter->graph)) {
    TLogErrorLines LReason;
    if (configure_filtergraph(ost->filter->graph) != 0) {
      // An unknown input format explains the failure better than the filters' messages, so it
      // replaces them.
      const std::string why = UnknownInputFormat(ost->filter->graph);
      RaiseException(why.empty() ? WithCause("Error opening filters!", LReason.Text()) : why);
    }
  }
  // Follows the graph's configuration because the sink's frame rate is one of the candidates.
  if (enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) choose_output_frame_rate(ost, ist);

  AVFilterContext* sink = ost->filter ? ost->filter->filter : nullptr;
  switch (enc_ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      enc_ctx->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
      enc_ctx->sample_rate = av_buffersink_get_sample_rate(sink);
      // Releases what the old layout may have allocated before the sink's layout is written over
      // it.
      av_channel_layout_uninit(&enc_ctx->ch_layout);
      const int ret = av_buffersink_get_ch_layout(sink, &enc_ctx->ch_layout);
      if (ret < 0) return ret;
      // The encoder cannot carry more bits than its sample format holds: a 24-bit source in 16-bit
      // samples gives min(24, 2 * 8) = 16.
      if (dec_ctx)
        enc_ctx->bits_per_raw_sample =
            std::min(dec_ctx->bits_per_raw_sample, av_get_bytes_per_sample(enc_ctx->sample_fmt) << 3);
      // One tick per sample, so at 48000 Hz a frame of 1024 samples lasts 1024 ticks.
      enc_ctx->time_base = AVRational{1, enc_ctx->sample_rate};
      return 0;
    }
    case AVMEDIA_TYPE_VIDEO:
      set_video_encoder_parameters(ost, dec_ctx);
      // Must follow the parameters above, as key-frame times are converted to the encoder's time
      // base set there.
      return init_forced_keyframes(ost);
    case AVMEDIA_TYPE_SUBTITLE:
      // Subtitle times are counted in milliseconds.
      enc_ctx->time_base = AVRational{1, 1000};
      // Bitmap subtitles need a canvas size; without one set by the user, width and height are
      // both taken from the input.
      if (!enc_ctx->width && ist) {
        enc_ctx->width = ist->st->codecpar->width;
        enc_ctx->height = ist->st->codecpar->height;
      }
      return 0;
    case AVMEDIA_TYPE_DATA:
      return 0;
    default:
      FLastErrMsg = "invalid codec_type of output stream";
      return -1;
  }
}

// Takes the first known rate in this order: the one already set, the sink's, the input's
// framerate, its r_frame_rate, then 25. A zero numerator means unknown.
void TCustomFFmpeg::choose_output_frame_rate(TOutputStream* ost, const TInputStream* ist) {
  if (!ost->frame_rate.num && ost->filter && ost->filter->filter)
    ost->frame_rate = av_buffersink_get_frame_rate(ost->filter->filter);
  if (ist && !ost->frame_rate.num) ost->frame_rate = ist->framerate;
  if (ist && !ost->frame_rate.num) ost->frame_rate = ist->st->r_frame_rate;
  // A stream without an input gets no default. Its rate stays zero, and
  // set_video_encoder_parameters then takes the time base from the sink.
  if (ist && !ost->frame_rate.num) {
    ost->frame_rate = AVRational{25, 1};
    Log(llWarning,
        "No information about the input framerate is available. Falling back to a default value of 25fps "
        "for output stream #%d:%d. Use the -r option if you want a different framerate.",
        ost->file_index, ost->index);
  }
  if (ost->enc && ost->enc->supported_framerates && !ost->force_fps) {
    // An encoder with a fixed list gets the nearest entry: 30 fps with 25 and 50 on offer becomes
    // 25.
    const int idx = av_find_nearest_q_idx(ost->frame_rate, ost->enc->supported_framerates);
    ost->frame_rate = ost->enc->supported_framerates[idx];
  }
  // MPEG-4 stores its time resolution in 16 bits, so both parts of the rate are kept within 65535.
  // 90000/3003, for example, reduces to 30000/1001.
  if (ost->enc_ctx->codec_id == AV_CODEC_ID_MPEG4)
    av_reduce(&ost->frame_rate.num, &ost->frame_rate.den, ost->frame_rate.num, ost->frame_rate.den, 65535);
}

// Copies the sink's picture properties into the encoder. It needs a configured graph and a chosen
// frame rate.
void TCustomFFmpeg::set_video_encoder_parameters(TOutputStream* ost, const AVCodecContext* dec_ctx) {
  AVCodecContext* enc_ctx = ost->enc_ctx.get();
  AVFilterContext* sink = ost->filter ? ost->filter->filter : nullptr;
  enc_ctx->time_base = av_inv_q(ost->frame_rate);
  // An unknown rate leaves a zero in the inverted fraction, which is no valid time base.
  if (!(enc_ctx->time_base.num && enc_ctx->time_base.den)) enc_ctx->time_base = av_buffersink_get_time_base(sink);
  AVFormatContext* oc = Foutput_files[ost->file_index]->ctx.get();
  // A tick under 1 ms means more than 1000 frames per second. This only warns and changes nothing.
  if (av_q2d(enc_ctx->time_base) < 0.001 && Fvideo_sync_method != 0 &&
      (Fvideo_sync_method == 1 || Fvideo_sync_method == 254 ||
       (Fvideo_sync_method == -1 && !(oc->oformat->flags & AVFMT_VARIABLE_FPS))))
    av_log(oc, AV_LOG_WARNING,
           "Frame rate very high for a muxer not efficiently supporting it.\nPlease consider specifying a "
           "lower framerate, a different muxer or -vsync 2\n");
  // Times already in the list are in microseconds. Those that init_forced_keyframes parses are
  // stored in encoder ticks, so this must run before it, or they would be converted twice.
  for (int64_t& t : ost->forced_kf_pts) t = av_rescale_q(t, AV_TIME_BASE_Q, enc_ctx->time_base);
  enc_ctx->width = av_buffersink_get_w(sink);
  enc_ctx->height = av_buffersink_get_h(sink);
  // A given picture shape is turned into a pixel shape: 4:3 at 720x576 is 4/3 * 576/720 = 16/15.
  // Encoder and stream get the same value.
  enc_ctx->sample_aspect_ratio = ost->st->sample_aspect_ratio =
      ost->frame_aspect_ratio.num ? av_mul_q(ost->frame_aspect_ratio, AVRational{enc_ctx->height, enc_ctx->width})
                                  : av_buffersink_get_sample_aspect_ratio(sink);
  const AVPixelFormat LFmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
  // Has to be tested before pix_fmt is set below, as AV_PIX_FMT_NONE is the sign that the user
  // chose no format.
  if (enc_ctx->pix_fmt == AV_PIX_FMT_NONE && LFmt != AV_PIX_FMT_YUV420P) {
    static const struct {
      const char* Prefix;
      const char* Name;
    } CPixFmtWarnings[] = {{"libx264", "H.264"}, {"mpeg2video", "MPEG-2"}};
    for (const auto& w : CPixFmtWarnings)
      if (!strncmp(ost->enc->name, w.Prefix, strlen(w.Prefix)))
        Log(llWarning,
            "No pixel format specified, %s for %s encoding chosen.\r\nUse -pix_fmt yuv420p for compatibility "
            "with outdated media players.",
            av_get_pix_fmt_name(LFmt), w.Name);
  }
  enc_ctx->pix_fmt = LFmt;
  // The raw depth may not exceed the pixel format's: 10-bit video encoded as 8-bit yuv420p gives
  // 8.
  if (dec_ctx)
    enc_ctx->bits_per_raw_sample =
        std::min(dec_ctx->bits_per_raw_sample, av_pix_fmt_desc_get(enc_ctx->pix_fmt)->comp[0].depth);
  ost->st->avg_frame_rate = ost->frame_rate;
  enc_ctx->framerate = ost->frame_rate;
  // Once filters have changed size or format, or without a decoder, the source's depth says
  // nothing about these pictures, and the task's own setting replaces the value above.
  if (!dec_ctx || enc_ctx->width != dec_ctx->width || enc_ctx->height != dec_ctx->height ||
      enc_ctx->pix_fmt != dec_ctx->pix_fmt)
    enc_ctx->bits_per_raw_sample = Fframe_bits_per_raw_sample;
}

// Handles three forms: an "expr:" expression is compiled, "source" needs no preparation, and other
// text is read as a list of times. An empty text forces nothing.
int TCustomFFmpeg::init_forced_keyframes(TOutputStream* ost) {
  const std::string& kf = ost->forced_keyframes;
  if (kf.empty()) return 0;
  if (!strncmp(kf.c_str(), "expr:", 5)) {
    AVExpr* LExpr = nullptr;
    const int ret = av_expr_parse(&LExpr, kf.c_str() + 5, CForcedKeyframesConstNames, nullptr, nullptr, nullptr,
                                  nullptr, 0, nullptr);
    // Ownership passes before the result is checked; after a failed parse the pointer is null and
    // an earlier expression is dropped.
    ost->forced_keyframes_pexpr.reset(LExpr);
    if (ret < 0) {
      Log(llError, "Invalid force_key_frames expression \"%s\"", kf.c_str() + 5);
      return ret;
    }
    // The evaluator matches values to names by position, so the FKF_ indexes must follow the order
    // of CForcedKeyframesConstNames.
    ost->forced_keyframes_expr_const_values[FKF_N] = 0;
    ost->forced_keyframes_expr_const_values[FKF_N_FORCED] = 0;
    // NAN says that no key frame has been forced yet, which an expression can test with
    // isnan(prev_forced_t).
    ost->forced_keyframes_expr_const_values[FKF_PREV_FORCED_N] = NAN;
    ost->forced_keyframes_expr_const_values[FKF_PREV_FORCED_T] = NAN;
  } else if (strncmp(kf.c_str(), "source", 6)) {
    parse_key_frame_times(kf.c_str(), ost, ost->enc_ctx.get());
  }
  return 0;
}

int TCustomFFmpeg::apply_disposition_text(TOutputStream* ost, std::string& error) {
  if (ost->disposition.empty()) return 0;
  // Starting from the present flags lets a text such as "+forced" extend them; a text without a
  // leading sign replaces them.
  int LFlags = ost->st->disposition;
  const int ret = eval_disposition(ost->disposition.c_str(), &LFlags);
  if (ret < 0) {
    error = Format("Invalid disposition \"%s\" for output stream #%d:%d", ost->disposition.c_str(), ost->file_index,
                   ost->index);
    return ret;
  }
  ost->st->disposition = LFlags;
  return 0;
}

int TCustomFFmpeg::init_input_streams(std::string& error) {
  for (std::size_t i = 0; i < Finput_streams.size(); i++) {
    const int ret = init_input_stream(static_cast<int>(i), error);
    if (ret >= 0) continue;
    // The encoders opened so far are closed again.
    for (std::size_t j = 0; j < Foutput_streams.size(); j++) {
      TOutputStream* ost = Foutput_streams[j].get();
      // Encoders are opened for the first join group only, so the groups behind it have nothing to
      // close.
      if (FJoinMode && static_cast<int32_t>(j) >= Fnb_output_streams_join) break;
      if (!ost->encoding_needed || !ost->is_avcodec_opened) continue;
      codec_list_remove(FEncoderList, ost);
      // Freeing the context also closes the encoder, and the cleared flag below keeps the stream
      // from being taken for open.
      ost->enc_ctx.reset();
      ost->is_avcodec_opened = 0;
    }
    return ret;
  }
  return 0;
}

// Stops at the first failure. Files with only copied or audio streams can get their headers in
// this loop, when their last stream is ready; encoded video makes its file wait for a first
// picture.
int TCustomFFmpeg::init_output_streams(std::string& error) {
  for (std::size_t i = 0; i < Foutput_streams.size(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // Later join groups share the first group's encoders.
    if (FJoinMode && static_cast<int32_t>(i) >= Fnb_output_streams_join && ost->encoding_needed) continue;
    const int ret = init_output_stream(ost, error);
    if (ret < 0) return ret;
  }
  return 0;
}

void TCustomFFmpeg::discard_unused_programs() {
  for (TInputFile* ifile : Records(Finput_files)) {
    for (unsigned j = 0; j < ifile->ctx->nb_programs; j++) {
      AVProgram* p = ifile->ctx->programs[j];
      // A program is dropped unless a stream in use turns up, so one with no streams at all is
      // dropped too. The demuxer can then skip its packets.
      AVDiscard discard = AVDISCARD_ALL;
      for (unsigned k = 0; k < p->nb_stream_indexes; k++)
        if (!Finput_streams[ifile->ist_index + p->stream_index[k]]->discard) {
          // One used stream keeps the whole program. Program indexes count within the file, hence
          // the offset by ist_index in the test.
          discard = AVDISCARD_DEFAULT;
          break;
        }
      p->discard = discard;
    }
  }
}

int TCustomFFmpeg::write_streamless_headers() {
  for (std::size_t i = 0; i < Foutput_files.size(); i++) {
    if (FJoinMode && i > 0) break;
    TOutputFile* of = Foutput_files[i].get();
    // A header is normally triggered by a stream that gets ready. A file without streams has none,
    // so formats that allow this are handled here, where the check finds nothing to wait for.
    if ((of->ctx->oformat->flags & AVFMT_NOSTREAMS) && of->ctx->nb_streams == 0) {
      const int ret = check_init_output_file(of, static_cast<int>(i));
      if (ret < 0) return ret;
    }
  }
  return 0;
}

}  // namespace wodex
