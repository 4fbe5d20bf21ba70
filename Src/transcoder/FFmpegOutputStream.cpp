// Creating the output streams of a transcoding task: encoder choice, per-stream
// options, bitstream filters, filter descriptions and two-pass log files.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MyUtilStubs.h"
#include "runtime/FFOwned.h"
#include "foundation/FFLog.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

// Fills exactly 64 entries of dest, so the caller must supply room for that many. Each value is
// read with atoi, which stops at the comma and yields 0 for text that is not a number; the cast
// keeps only the low 16 bits.
void TCustomFFmpegOpt::parse_matrix_coeffs(uint16_t* dest, const char* str) {
  const char* p = str;
  for (int i = 0;; i++) {
    dest[i] = static_cast<uint16_t>(std::atoi(p));
    // Leaving before the search for the next comma lets the last coefficient end the string, and
    // text after it is ignored. A short list fails at the last value it does hold: "8,9" stores 8
    // and 9, finds no further comma at i = 1 and reports coeff 1.
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) RaiseException(Format("Syntax error in matrix \"%s\" at coeff %d", str, i));
    p++;
  }
}

// Decides between encoding and copying, and sets encoding_needed to the opposite of stream_copy.
// The stream's codec_type must already be set, because it is read here. A missing default encoder
// is returned as an error code, which new_output_stream turns into an exception.
int TCustomFFmpegOpt::choose_encoder(TOptionsContext* o, AVFormatContext* s, TOutputStream* ost) {
  const char* codec_name = nullptr;
  const AVMediaType type = ost->st->codecpar->codec_type;
  MATCH_PER_STREAM_OPT_codec_names_str(o, s, ost->st, codec_name);
  if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) {
    // Without a codec option the muxer's format and the output name decide: the guessed codec id
    // goes into the stream parameters first, and the encoder is then looked up from that id.
    if (!codec_name) {
      ost->st->codecpar->codec_id = av_guess_codec(s->oformat, nullptr, s->url, nullptr, type);
      ost->enc = avcodec_find_encoder(ost->st->codecpar->codec_id);
      if (!ost->enc) {
        LogMsg(llFatal,
               Format("Automatic encoder selection failed for output stream #%d:%d. Default encoder for format %s "
                      "(codec %s) is probably disabled. Please choose an encoder manually.",
                      ost->file_index, ost->index, s->oformat->name, avcodec_get_name(ost->st->codecpar->codec_id)));
        return AVERROR_ENCODER_NOT_FOUND;
      }
    } else if (!std::strcmp(codec_name, "copy")) {
      // In copy mode neither enc nor the stream's codec_id is set here, so later code must test
      // enc before using it.
      ost->stream_copy = 1;
    } else {
      ost->enc = find_codec_or_die(codec_name, type, 1);
      ost->st->codecpar->codec_id = ost->enc->id;
    }
    ost->encoding_needed = !ost->stream_copy;
  } else {
    // Only stream copy for data, attachments and unknown streams.
    ost->stream_copy = 1;
    ost->encoding_needed = 0;
  }
  return 0;
}

// Common base of the new_*_stream methods: it adds the muxer stream and the matching
// TOutputStream, then applies the options that do not depend on the media type. The output file
// must already be counted, since file_index is the last file's index. Foutput_streams owns the
// object; the returned pointer stays valid when that list grows, because the list holds pointers.
// An exception here leaves the partly built entry in the list.
TOutputStream* TCustomFFmpegOpt::new_output_stream(TOptionsContext* o, AVFormatContext* oc, AVMediaType type,
                                                   int source_index) {
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) RaiseException("Could not alloc stream.");
  const int idx = st->index;
  // Streams beyond the end of the id map keep the id that libavformat gave them.
  if (idx < o->nb_streamid_map) st->id = o->streamid_map[idx];

  TOutputStream* ost = Foutput_streams.emplace_back(std::make_unique<TOutputStream>()).get();
  ost->file_index = nb_output_files() - 1;
  ost->index = idx;
  ost->st = st;
  ost->last_pts = AV_NOPTS_VALUE;
  ost->last_dts = AV_NOPTS_VALUE;
  // The type has to be stored before choose_encoder runs, which branches on it.
  st->codecpar->codec_type = type;

  if (choose_encoder(o, oc, ost) < 0)
    RaiseException(Format("Error selecting an encoder for stream %d:%d", ost->file_index, ost->index));

  // For a copied stream enc may be null; libavcodec then allocates a context without
  // codec-specific defaults. The context is still needed, because the tag, the quality and the
  // flags below are written to it in either mode.
  ost->enc_ctx.reset(avcodec_alloc_context3(ost->enc));
  if (!ost->enc_ctx) RaiseException("Error allocating the encoding context.");
  ost->enc_ctx->codec_type = type;
  ost->ref_par.reset(avcodec_parameters_alloc());
  if (!ost->ref_par) RaiseException("Error allocating the encoding parameters.");

  ost->encoder_opts = TAVDictionary(
      filter_codec_opts(o->g->codec_opts.Get(), ost->enc ? ost->enc->id : AV_CODEC_ID_NONE, oc, st, ost->enc));
  ost->is_filter_codec_opts = 1;

  // INT64_MAX means no limit unless an option matches this stream.
  ost->max_frames = INT64_MAX;
  MATCH_PER_STREAM_OPT_max_frames_i64(o, oc, st, ost->max_frames);
  // This loop only warns. An option without a stream specifier has already been applied above, and
  // the break keeps the warning to one per stream.
  for (int i = 0; i < o->nb_max_frames; i++) {
    const char* p = o->max_frames[i].specifier;
    if ((!p || !*p) && type != AVMEDIA_TYPE_VIDEO) {
      LogMsg(llWarning, "Applying unspecific -frames to non video streams, maybe you meant -vframes ?");
      break;
    }
  }

  ost->copy_prior_start = -1;
  MATCH_PER_STREAM_OPT_copy_prior_start_i(o, oc, st, ost->copy_prior_start);

  const char* bsfs = nullptr;
  MATCH_PER_STREAM_OPT_bitstream_filters_str(o, oc, st, bsfs);
  // Each round takes one "name=options" entry from the comma-separated list. For "a=x=1:y=2,b" the
  // first token is "a=x=1:y=2"; av_strtok cuts it at the first "=", giving the name "a" and the
  // options "x=1:y=2". The second round gets "b" with no options. av_get_token leaves bsfs on the
  // comma, which is stepped over at the end of the round.
  while (bsfs && *bsfs) {
    std::unique_ptr<char, TAvFree> bsf(av_get_token(&bsfs, ","));
    if (!bsf) RaiseException(Format("Failed to parse bitstream filters: %s", bsfs));
    char* bsf_options_str = nullptr;
    const char* bsf_name = av_strtok(bsf.get(), "=", &bsf_options_str);
    if (!bsf_name) RaiseException(Format("Failed to parse bitstream filters: %s", bsf.get()));
    const AVBitStreamFilter* filter = av_bsf_get_by_name(bsf_name);
    if (!filter) RaiseException(Format("Unknown bitstream filter %s", bsf_name));
    AVBSFContext* ctx = nullptr;
    if (av_bsf_alloc(filter, &ctx) < 0) RaiseException("Error allocating a bitstream filter context");
    // The context is handed to the stream before its options are parsed, so an exception below
    // does not leak it.
    ost->bsf_ctx.Own().emplace_back(ctx);
    ost->nb_bitstream_filters = static_cast<int32_t>(ost->bsf_ctx->size());
    // Option text is used only for filters that have a private class; for others it is ignored.
    // The shorthand list holds the filter's first option, so its value may be given without the
    // key.
    if (bsf_options_str && filter->priv_class) {
      const AVOption* opt = av_opt_next(ctx->priv_data, nullptr);
      const char* shorthand[2] = {opt ? opt->name : nullptr, nullptr};
      TLogErrorLines LReason;
      if (av_opt_set_from_string(ctx->priv_data, bsf_options_str, shorthand, "=", ":") < 0)
        RaiseException(WithCause(Format("Error parsing options for bitstream filter %s", bsf_name), LReason.Text()));
    }
    if (*bsfs) bsfs++;
  }
  // One flag per filter, all cleared. It has to follow the loop, when the number of filters is
  // final.
  ost->bsf_extradata_updated.assign(ost->bsf_ctx->size(), 0);

  const char* codec_tag = nullptr;
  MATCH_PER_STREAM_OPT_codec_tags_str(o, oc, st, codec_tag);
  if (codec_tag) {
    // The tag goes both to the stream parameters and to the encoder context, so the two agree
    // whether the stream is copied or encoded.
    const uint32_t tag = codec_tag_from_text(codec_tag);
    st->codecpar->codec_tag = tag;
    ost->enc_ctx->codec_tag = tag;
  }

  // The value -1 marks "not given", so an explicit 0 still switches to fixed quality. The scale is
  // converted to lambda units, where FF_QP2LAMBDA is 118: a qscale of 2.5 becomes 295, and any
  // fraction is cut off.
  double qscale = -1;
  MATCH_PER_STREAM_OPT_qscale_dbl(o, oc, st, qscale);
  if (qscale >= 0) {
    ost->enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ost->enc_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
  }

  const char* disposition = nullptr;
  MATCH_PER_STREAM_OPT_disposition_str(o, oc, st, disposition);
  if (disposition) ost->disposition = disposition;

  // A limit in packets: the queue holds packet pointers.
  ost->max_muxing_queue_size = 128;
  MATCH_PER_STREAM_OPT_max_muxing_queue_size_i(o, oc, st, ost->max_muxing_queue_size);

  // Such containers keep the codec headers once in the file header, so the encoder must deliver
  // them as extradata instead of repeating them in the packets.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost->enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // Each stream gets its own copies of the group's dictionaries, so changing one, as with the
  // 24-bit entry below, does not affect the streams created after it.
  av_dict_copy(ost->sws_dict.Ptr(), o->g->sws_dict.Get(), 0);
  av_dict_copy(ost->swr_opts.Ptr(), o->g->swr_opts.Get(), 0);
  if (ost->enc && av_get_exact_bits_per_sample(ost->enc->id) == 24)
    av_dict_set(ost->swr_opts.Ptr(), "output_sample_bits", "24", 0);
  av_dict_copy(ost->resample_opts.Ptr(), o->g->resample_opts.Get(), 0);

  ost->source_index = source_index;
  // A negative index means that the stream has no input stream behind it. Otherwise the input is
  // now in use: its discard mark is cleared and the demuxer's discard level returns to the one the
  // user set.
  if (source_index >= 0) {
    TInputStream* ist = Finput_streams[source_index].get();
    ost->sync_ist = ist;
    ist->discard = 0;
    ist->st->discard = static_cast<AVDiscard>(ist->user_set_discard);
  }

  ost->last_mux_dts = AV_NOPTS_VALUE;
  // Room for 8 packet pointers at first, growing on demand; max_muxing_queue_size is not used to
  // size it.
  ost->muxing_queue.reset(av_fifo_alloc2(8, sizeof(AVPacket*), AV_FIFO_FLAG_AUTO_GROW));
  if (!ost->muxing_queue) RaiseException("Failed to malloc ost.muxing_queue.");
  return ost;
}

// Returns the filter description for an encoded stream. An empty optional means that the script
// file could not be read, and both callers raise on it. Giving both a script and a description
// raises here. With neither, the pass-through filter "null" or "anull" is returned, so the caller
// still has a filter to put in the graph.
std::optional<std::string> TCustomFFmpegOpt::get_ost_filters(TOptionsContext* o, AVFormatContext* oc,
                                                             TOutputStream* ost) {
  (void)o;
  (void)oc;
  if (!ost->filters_script.empty() && !ost->filters.empty())
    RaiseException(Format("Both -filter and -filter_script set for output stream #%d:%d.", nb_output_files(),
                          ost->index));
  if (!ost->filters_script.empty()) {
    const TAvString text = read_whole_file(ost->filters_script.c_str());
    if (!text) return std::nullopt;
    return std::string(text.get());
  }
  if (!ost->filters.empty()) return ost->filters;
  return std::string(ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull");
}

// Only stores the texts. It has to run before check_streamcopy_filters and get_ost_filters, which
// look at the stored strings and not at the options.
void TCustomFFmpegOpt::set_ost_filter_texts(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost) {
  const char* filters_script = nullptr;
  const char* filters = nullptr;
  MATCH_PER_STREAM_OPT_filter_scripts_str(o, oc, ost->st, filters_script);
  MATCH_PER_STREAM_OPT_filters_str(o, oc, ost->st, filters);
  if (filters_script) ost->filters_script = filters_script;
  if (filters) ost->filters = filters;
}

// Returns quietly when no filter was given and raises otherwise, since copied packets are never
// decoded into frames that a filter could work on. If both kinds are set, the message shows the
// filtergraph.
void TCustomFFmpegOpt::check_streamcopy_filters(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost,
                                                AVMediaType type) {
  (void)o;
  (void)oc;
  if (ost->filters_script.empty() && ost->filters.empty()) return;
  const bool filters = !ost->filters.empty();
  const char* type_name = av_get_media_type_string(type);
  RaiseException(Format("%s \"%s\" was defined for %s output stream %d:%d but codec copy was selected.\r\n"
                        "Filtering and streamcopy cannot be used together.",
                        filters ? "Filtergraph" : "Filtergraph script",
                        filters ? ost->filters.c_str() : ost->filters_script.c_str(), type_name ? type_name : "unknown",
                        ost->file_index, ost->index));
}

// Without option text dest is left as it is, and the codec keeps its own matrix. Otherwise dest is
// overwritten without freeing the old pointer, so it must be null on entry.
void TCustomFFmpegOpt::set_matrix(uint16_t*& dest, const char* str, const char* name) {
  if (!str) return;
  // The encoder context owns the array before it is parsed, so that a syntax
  // error leaves nothing behind.
  dest = static_cast<uint16_t*>(av_mallocz(sizeof(uint16_t) * 64));
  if (!dest) RaiseException(Format("Could not allocate memory for %s matrix.", name));
  parse_matrix_coeffs(dest, str);
}

void TCustomFFmpegOpt::set_video_picture(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost) {
  AVStream* st = ost->st;
  AVCodecContext* video_enc = ost->enc_ctx.get();
  const char* frame_size = nullptr;
  MATCH_PER_STREAM_OPT_frame_sizes_str(o, oc, st, frame_size);
  // The parser accepts "1280x720" as well as names such as "hd720". Without the option, width and
  // height stay as they are.
  if (frame_size && av_parse_video_size(&video_enc->width, &video_enc->height, frame_size) < 0)
    RaiseException(Format("Invalid frame size: %s.", frame_size));

  video_enc->bits_per_raw_sample = Fframe_bits_per_raw_sample;
  const char* frame_pix_fmt = nullptr;
  MATCH_PER_STREAM_OPT_frame_pix_fmts_str(o, oc, st, frame_pix_fmt);
  // A leading "+" sets keep_pix_fmt and is skipped. "+yuv420p" thus also requests yuv420p, while a
  // lone "+" becomes null, so no format is looked up and pix_fmt is untouched.
  if (frame_pix_fmt && *frame_pix_fmt == '+') {
    ost->keep_pix_fmt = 1;
    if (!*++frame_pix_fmt) frame_pix_fmt = nullptr;
  }
  if (frame_pix_fmt && (video_enc->pix_fmt = av_get_pix_fmt(frame_pix_fmt)) == AV_PIX_FMT_NONE)
    RaiseException(Format("Unknown pixel format requested: %s.", frame_pix_fmt));
  st->sample_aspect_ratio = video_enc->sample_aspect_ratio;

  // A group size of 0 makes every frame an intra frame.
  if (Fintra_only) video_enc->gop_size = 0;
}

// Writes matrices and rate-control overrides straight into the encoder context, which owns these
// arrays from the moment they are allocated.
void TCustomFFmpegOpt::set_video_quantisation(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost) {
  AVStream* st = ost->st;
  AVCodecContext* video_enc = ost->enc_ctx.get();
  const char* intra_matrix = nullptr;
  MATCH_PER_STREAM_OPT_intra_matrices_str(o, oc, st, intra_matrix);
  set_matrix(video_enc->intra_matrix, intra_matrix, "intra");
  const char* chroma_intra_matrix = nullptr;
  MATCH_PER_STREAM_OPT_chroma_intra_matrices_str(o, oc, st, chroma_intra_matrix);
  set_matrix(video_enc->chroma_intra_matrix, chroma_intra_matrix, "intra");
  const char* inter_matrix = nullptr;
  MATCH_PER_STREAM_OPT_inter_matrices_str(o, oc, st, inter_matrix);
  set_matrix(video_enc->inter_matrix, inter_matrix, "inter");

  // Rate-control overrides: "start,end,q" entries separated by "/".
  const char* p = nullptr;
  MATCH_PER_STREAM_OPT_rc_overrides_str(o, oc, st, p);
  int i = 0;
  // For "0,99,5/100,199,-50" the first entry covers frames 0 to 99 with qscale 5 and factor 1.0;
  // the second covers 100 to 199 with qscale 0 and factor 0.5. So a positive q is a fixed
  // quantiser and a negative one a percentage. A trailing "/" leaves an empty entry, which fails
  // to parse and raises.
  for (; p; i++) {
    int start, end, q;
    if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) RaiseException("error parsing rc_override");
    auto* rc = static_cast<RcOverride*>(av_realloc_array(video_enc->rc_override, i + 1, sizeof(RcOverride)));
    if (!rc) RaiseException("Could not (re)allocate memory for rc_override.");
    // The array may have moved, so the context gets the new pointer before anything else can
    // raise. If the reallocation fails, the old array remains with the context.
    video_enc->rc_override = rc;
    rc[i].start_frame = start;
    rc[i].end_frame = end;
    if (q > 0) {
      rc[i].qscale = q;
      rc[i].quality_factor = 1.0;
    } else {
      rc[i].qscale = 0;
      rc[i].quality_factor = -q / 100.0f;
    }
    // The count is kept in step with the array in each round, so it is right even if a later entry
    // raises.
    video_enc->rc_override_count = i + 1;
    p = std::strchr(p, '/');
    if (p) p++;
  }
  // Covers the case without an option too: the loop does not run and the count becomes 0.
  video_enc->rc_override_count = i;

  if (Fdo_psnr) video_enc->flags |= AV_CODEC_FLAG_PSNR;
}

// Treats the pass option as bits: 1 writes statistics, 2 reads them, and 3 does both. It needs a
// chosen encoder, so it is called only for streams that are not copied.
void TCustomFFmpegOpt::set_video_passes(TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost) {
  AVStream* st = ost->st;
  AVCodecContext* video_enc = ost->enc_ctx.get();
  int do_pass = 0;
  MATCH_PER_STREAM_OPT_pass_i(o, oc, st, do_pass);
  if (do_pass & 1) {
    video_enc->flags |= AV_CODEC_FLAG_PASS1;
    // The bit is set in the context and also appended to the "flags" option, because a user value
    // such as "mv4" without a sign would replace the context's flags when the options are applied.
    // Appending turns it into "mv4+pass1".
    av_dict_set(ost->encoder_opts.Ptr(), "flags", "+pass1", AV_DICT_APPEND);
  }
  if (do_pass & 2) {
    video_enc->flags |= AV_CODEC_FLAG_PASS2;
    av_dict_set(ost->encoder_opts.Ptr(), "flags", "+pass2", AV_DICT_APPEND);
  }

  const char* passlogfile = nullptr;
  MATCH_PER_STREAM_OPT_passlogfiles_str(o, oc, st, passlogfile);
  if (passlogfile) ost->logfile_prefix = passlogfile;
  // The prefix is stored even when no pass is requested. The file name below uses the index of the
  // newest stream, which is this one only until another is created. The third stream of a task
  // gets "-2.log", so both passes need the same prefix and stream order to meet in the same file.
  if (!do_pass) return;

  // One file per output stream of the task, so that two streams never share one.
  const std::string logfilename =
      Format("%s-%d.log", ost->logfile_prefix.empty() ? "zozavozer2pass" : ost->logfile_prefix.c_str(),
             nb_output_streams() - 1);
  // libx264 reads and writes its statistics file itself and only needs the name. A "stats" value
  // given by the user is kept.
  if (!std::strcmp(ost->enc->name, "libx264")) {
    av_dict_set(ost->encoder_opts.Ptr(), "stats", logfilename.c_str(), AV_DICT_DONT_OVERWRITE);
    return;
  }
  // Reading comes before the pass-1 branch for a reason: with both bits set the two use the same
  // file, and opening it with "wb" would empty it first.
  if (video_enc->flags & AV_CODEC_FLAG_PASS2) {
    TAvString logbuffer = read_whole_file(logfilename.c_str());
    if (!logbuffer) RaiseException(Format("Error reading log file \"%s\" for pass-2 encoding", logfilename.c_str()));
    video_enc->stats_in = logbuffer.release();  // the encoder context's owner frees it
  }
  if (video_enc->flags & AV_CODEC_FLAG_PASS1) {
    FILE* f = std::fopen(logfilename.c_str(), "wb");
    if (!f) RaiseException(Format("Cannot write log file \"%s\" for pass-1 encoding", logfilename.c_str()));
    // The stream takes over the open file, so it is closed along with it.
    ost->logfile.reset(f);
  }
}

// The frame rate, the aspect ratio and the filter texts are read before the copy branch, since the
// first two also apply to copied streams and the third is needed to reject filters there.
// Everything after that branch concerns encoding only.
TOutputStream* TCustomFFmpegOpt::new_video_stream(TOptionsContext* o, AVFormatContext* oc, int source_index) {
  TOutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_VIDEO, source_index);
  AVStream* st = ost->st;

  const char* frame_rate = nullptr;
  MATCH_PER_STREAM_OPT_frame_rates_str(o, oc, st, frame_rate);
  if (frame_rate && av_parse_video_rate(&ost->frame_rate, frame_rate) < 0)
    RaiseException(Format("Invalid framerate value: %s", frame_rate));
  // This is only logged; the stream is still created with the requested rate.
  if (frame_rate && Fvideo_sync_method == 0)
    LogMsg(llError, "Using -vsync 0 and -r can produce invalid output files");

  const char* frame_aspect_ratio = nullptr;
  MATCH_PER_STREAM_OPT_frame_aspect_ratios_str(o, oc, st, frame_aspect_ratio);
  if (frame_aspect_ratio) {
    AVRational q;
    // Zero and negative parts are refused as well as unreadable text: "16:9" gives 16/9, while
    // "0:1" can be parsed but is rejected by the check on num.
    if (av_parse_ratio(&q, frame_aspect_ratio, 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
      RaiseException(Format("Invalid aspect ratio: %s", frame_aspect_ratio));
    ost->frame_aspect_ratio = q;
  }

  set_ost_filter_texts(o, oc, ost);

  // A copied stream leaves here with avfilter unset, as no filter graph is built for it.
  if (ost->stream_copy) {
    MATCH_PER_STREAM_OPT_copy_initial_nonkeyframes_i(o, oc, st, ost->copy_initial_nonkeyframes);
    check_streamcopy_filters(o, oc, ost, AVMEDIA_TYPE_VIDEO);
    return ost;
  }

  set_video_picture(o, oc, ost);
  set_video_quantisation(o, oc, ost);
  set_video_passes(o, oc, ost);

  const char* forced_key_frames = nullptr;
  MATCH_PER_STREAM_OPT_forced_key_frames_str(o, oc, st, forced_key_frames);
  if (forced_key_frames) ost->forced_keyframes = forced_key_frames;

  MATCH_PER_STREAM_OPT_force_fps_i(o, oc, st, ost->force_fps);
  // The value -1 means that no field order was requested, which keeps it apart from an explicit 0
  // or 1.
  ost->top_field_first = -1;
  MATCH_PER_STREAM_OPT_top_field_first_i(o, oc, st, ost->top_field_first);

  std::optional<std::string> avfilter = get_ost_filters(o, oc, ost);
  if (!avfilter) RaiseException("get_ost_filters() failed");
  ost->avfilter = std::move(*avfilter);
  return ost;
}

// Follows the same order as new_video_stream: filter texts first, then the copy branch, then the
// encoder settings. The channel mapping comes last and fills the stream's own list.
TOutputStream* TCustomFFmpegOpt::new_audio_stream(TOptionsContext* o, AVFormatContext* oc, int source_index) {
  TOutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_AUDIO, source_index);
  AVStream* st = ost->st;
  AVCodecContext* audio_enc = ost->enc_ctx.get();

  set_ost_filter_texts(o, oc, ost);

  if (ost->stream_copy) {
    check_streamcopy_filters(o, oc, ost, AVMEDIA_TYPE_AUDIO);
    return ost;
  }

  int channels = 0;
  MATCH_PER_STREAM_OPT_audio_channels_i(o, oc, st, channels);
  // Only the number of channels is known here, so the order is left unspecified. The old layout is
  // released first because it may own a channel map. A count of 0 leaves the context's layout
  // alone.
  if (channels > 0) {
    av_channel_layout_uninit(&audio_enc->ch_layout);
    audio_enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    audio_enc->ch_layout.nb_channels = channels;
  }

  const char* sample_fmt = nullptr;
  MATCH_PER_STREAM_OPT_sample_fmts_str(o, oc, st, sample_fmt);
  if (sample_fmt && (audio_enc->sample_fmt = av_get_sample_fmt(sample_fmt)) == AV_SAMPLE_FMT_NONE)
    RaiseException(Format("Invalid sample format \"%s\"", sample_fmt));

  // The context field itself is the target, so its previous value stays when no option matches.
  MATCH_PER_STREAM_OPT_audio_sample_rate_i(o, oc, st, audio_enc->sample_rate);

  const char* apad = nullptr;
  MATCH_PER_STREAM_OPT_apad_str(o, oc, st, apad);
  if (apad) ost->apad = apad;

  std::optional<std::string> avfilter = get_ost_filters(o, oc, ost);
  if (!avfilter) RaiseException("get_ost_filters() failed");
  ost->avfilter = std::move(*avfilter);

  // Entries are used in the order given, and the position in audio_channels_map is the output
  // channel. Two matching entries with channel_idx 1 and then 0 give {1, 0}, which swaps left and
  // right of a stereo input.
  for (int n = 0; n < o->nb_audio_channel_maps; n++) {
    const TAudioChannelMap* map = &o->audio_channel_maps[n];
    // An index of -1 matches any output file or stream.
    if ((map->ofile_idx != -1 && ost->file_index != map->ofile_idx) ||
        (map->ostream_idx != -1 && st->index != map->ostream_idx))
      continue;
    TInputStream* ist = nullptr;
    // An entry with channel_idx -1 refers to no input channel, so ist stays null and the entry is
    // added without comparing sources. Other entries count only if they name the very input stream
    // that feeds this output; if there is none, the entry is logged and skipped.
    if (map->channel_idx != -1) {
      if (ost->source_index < 0) {
        LogMsg(llFatal, Format("Cannot determine input stream for channel mapping %d.%d", ost->file_index,
                                    st->index));
        continue;
      }
      ist = Finput_streams[ost->source_index].get();
    }
    if (!ist || (ist->file_index == map->file_idx && ist->st->index == map->stream_idx)) {
      ost->audio_channels_map.push_back(map->channel_idx);
      ost->audio_channels_mapped = static_cast<int32_t>(ost->audio_channels_map.size());
    }
  }
  return ost;
}

// The option for initial non-key frames is read in both modes, but a frame size is accepted only
// when encoding, where bitmap subtitle encoders need the canvas dimensions.
TOutputStream* TCustomFFmpegOpt::new_subtitle_stream(TOptionsContext* o, AVFormatContext* oc, int source_index) {
  TOutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_SUBTITLE, source_index);
  MATCH_PER_STREAM_OPT_copy_initial_nonkeyframes_i(o, oc, ost->st, ost->copy_initial_nonkeyframes);
  if (!ost->stream_copy) {
    const char* frame_size = nullptr;
    MATCH_PER_STREAM_OPT_frame_sizes_str(o, oc, ost->st, frame_size);
    if (frame_size && av_parse_video_size(&ost->enc_ctx->width, &ost->enc_ctx->height, frame_size) < 0)
      RaiseException(Format("Invalid frame size: %s.", frame_size));
  }
  return ost;
}

// Relies on choose_encoder, which marks data streams as copied whatever codec was named.
TOutputStream* TCustomFFmpegOpt::new_data_stream(TOptionsContext* o, AVFormatContext* oc, int source_index) {
  TOutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_DATA, source_index);
  if (!ost->stream_copy) RaiseException("Data stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream* TCustomFFmpegOpt::new_unknown_stream(TOptionsContext* o, AVFormatContext* oc, int source_index) {
  TOutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_UNKNOWN, source_index);
  if (!ost->stream_copy) RaiseException("Unknown stream encoding not supported yet (only streamcopy)");
  return ost;
}

// An attachment is marked as finished from the start, because its content is stored with the
// stream's header data and no packets follow.
TOutputStream* TCustomFFmpegOpt::new_attachment_stream(TOptionsContext* o, AVFormatContext* oc,
                                                       int source_index) {
  TOutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_ATTACHMENT, source_index);
  ost->stream_copy = 1;
  ost->finished = 1;
  return ost;
}

}  // namespace wodex
