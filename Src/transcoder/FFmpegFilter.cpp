// Filter graphs of a transcoding task: binding graph pads to input and output
// streams, and building the FFmpeg graph with its sources, sinks and the
// filters the engine inserts on either side.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "foundation/FFLog.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {

// "%f" without regard to the locale.
std::string FixedText(double AValue) {
  // Six decimals after a plain point, so 0.5 gives "0.500000"; a locale's decimal comma would not
  // parse as a number in filter arguments.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), AValue, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

// Gives text that filter arguments accept, such as "stereo" or "5.1". A layout FFmpeg cannot
// describe gives an empty string rather than an error, so callers see no failure code.
std::string ChannelLayoutText(const AVChannelLayout* ALayout) {
  char buf[128];
  if (av_channel_layout_describe(ALayout, buf, sizeof(buf)) < 0) return std::string();
  return buf;
}

// The pad of a pending link: the filter's name, with ":" and the pad's name
// when the filter has more than one pad on that side.
std::string filter_link_name(const AVFilterInOut* inout, bool in) {
  const AVFilterContext* ctx = inout->filter_ctx;
  const AVFilterPad* pads = in ? ctx->input_pads : ctx->output_pads;
  const unsigned nb_pads = in ? ctx->nb_inputs : ctx->nb_outputs;
  // A filter without a name counts as an empty string, because building a std::string from a null
  // pointer is undefined.
  std::string name = ctx->name ? ctx->name : "";
  if (nb_pads > 1) name += std::string(":") + avfilter_pad_get_name(pads, inout->pad_idx);
  return name;
}

// "key=value" pairs of a dictionary joined by ASep.
std::string JoinDict(const AVDictionary* d, const char* ASep) {
  std::string s;
  const AVDictionaryEntry* e = nullptr;
  // An empty key together with AV_DICT_IGNORE_SUFFIX matches every entry, which makes this a walk
  // over the whole dictionary. A null or empty dictionary yields "", and configure_filtergraph
  // takes that as nothing to set. Values are copied as they are, without escaping.
  while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (!s.empty()) s += ASep;
    s += e->key;
    s += '=';
    s += e->value;
  }
  return s;
}

// The pixel formats an encoder is offered at the context's strictness.
const AVPixelFormat* compliance_pix_fmts(const AVCodecContext* enc_ctx, const AVCodec* codec) {
  // FFmpeg's mjpeg encoder lists limited-range formats too but refuses them
  // unless the strictness is unofficial or less.
  static const AVPixelFormat mjpeg_full_range[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                                   AV_PIX_FMT_NONE};
  static const AVPixelFormat mjpeg_formats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                                AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                                AV_PIX_FMT_NONE};
  static const AVPixelFormat ljpeg_formats[] = {AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,     AV_PIX_FMT_BGR0,
                                                AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P,
                                                AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV422P,
                                                AV_PIX_FMT_NONE};
  // Zero is normal strictness. From there up, the encoder named "mjpeg" gets the full-range list
  // and others keep their own list, which may be null. Below zero the choice goes by codec id
  // instead of name, so other encoders for the same codec get the wide list too.
  if (enc_ctx->strict_std_compliance >= 0) return !strcmp(codec->name, "mjpeg") ? mjpeg_full_range : codec->pix_fmts;
  if (enc_ctx->codec_id == AV_CODEC_ID_MJPEG) return mjpeg_formats;
  if (enc_ctx->codec_id == AV_CODEC_ID_LJPEG) return ljpeg_formats;
  return codec->pix_fmts;
}

// Returns the target when the encoder takes it, otherwise the closest format on the encoder's
// list. Example: yuv420p for mjpeg at normal strictness is not among the three yuvj formats, so
// the loop runs to the end and yuvj420p is returned with a warning. Without a codec or a format
// list the target passes unchecked.
AVPixelFormat pick_pixel_fmt(AVStream* st, AVCodecContext* enc_ctx, const AVCodec* codec, AVPixelFormat target) {
  (void)st;
  if (codec && codec->pix_fmts) {
    const AVPixelFormat* p = codec->pix_fmts;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(target);
    // Formats with 2 or 4 components (grey with alpha, RGB with alpha) count as having alpha,
    // those with 1 or 3 do not. It makes the comparison below weigh the loss of the alpha channel.
    const int has_alpha = desc ? desc->nb_components % 2 == 0 : 0;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    p = compliance_pix_fmts(enc_ctx, codec);
    for (; *p != AV_PIX_FMT_NONE; p++) {
      // The first round compares against AV_PIX_FMT_NONE, for which FFmpeg returns the other
      // candidate, so best holds a real format from then on.
      best = av_find_best_pix_fmt_of_2(best, *p, target, has_alpha, nullptr);
      // Leaving the loop here keeps p on the match; the test below tells a hit from a full pass by
      // whether p reached the terminator.
      if (*p == target) break;
    }
    if (*p == AV_PIX_FMT_NONE) {
      if (target != AV_PIX_FMT_NONE)
        av_log(nullptr, AV_LOG_WARNING,
               "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
               av_get_pix_fmt_name(target), codec->name, av_get_pix_fmt_name(best));
      return best;
    }
  }
  return target;
}

// The argument for the "format" filter: one name or several joined by "|". No value means the
// encoder states no preference, and configure_output_video_filter then adds no such filter.
std::optional<std::string> pix_fmt_list(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx.get();
  // The strictness sits among the encoder options and must reach the context first, because
  // compliance_pix_fmts reads strict_std_compliance from it further down.
  const AVDictionaryEntry* strict = av_dict_get(ost->encoder_opts.Get(), "strict", nullptr, 0);
  if (strict) av_opt_set(enc, "strict", strict->value, 0);

  if (ost->keep_pix_fmt) {
    // With automatic conversion off, a format mismatch makes the graph's configuration fail
    // instead of inserting a hidden scaler. This reaches the graph through ost->filter, so the
    // stream must be bound to an output filter whose graph is already allocated.
    avfilter_graph_set_auto_convert(ost->filter->graph->graph.get(), AVFILTER_AUTO_CONVERT_NONE);
    if (enc->pix_fmt == AV_PIX_FMT_NONE) return std::nullopt;
    return std::string(av_get_pix_fmt_name(enc->pix_fmt));
  }
  if (enc->pix_fmt != AV_PIX_FMT_NONE)
    return std::string(av_get_pix_fmt_name(pick_pixel_fmt(ost->st, enc, ost->enc, enc->pix_fmt)));
  // No format was requested, so the encoder's whole list is offered and the graph's negotiation
  // picks from it, for example "yuvj420p|yuvj422p|yuvj444p".
  if (ost->enc && ost->enc->pix_fmts) {
    const AVPixelFormat* p = compliance_pix_fmts(enc, ost->enc);
    std::string s;
    for (; *p != AV_PIX_FMT_NONE; p++) {
      if (!s.empty()) s += '|';
      s += av_get_pix_fmt_name(*p);
    }
    return s;
  }
  return std::nullopt;
}

// Same scheme as pix_fmt_list: the requested format alone, else the encoder's list, else no value.
// A requested format is not compared with the encoder's list here.
std::optional<std::string> sample_fmt_list(TOutputStream* ost) {
  if (ost->enc_ctx->sample_fmt != AV_SAMPLE_FMT_NONE)
    return std::string(av_get_sample_fmt_name(ost->enc_ctx->sample_fmt));
  if (ost->enc && ost->enc->sample_fmts) {
    std::string s;
    for (const AVSampleFormat* p = ost->enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++) {
      if (!s.empty()) s += '|';
      s += av_get_sample_fmt_name(*p);
    }
    return s;
  }
  return std::nullopt;
}

std::optional<std::string> sample_rate_list(TOutputStream* ost) {
  if (ost->enc_ctx->sample_rate) return std::to_string(ost->enc_ctx->sample_rate);
  if (ost->enc && ost->enc->supported_samplerates) {
    std::string s;
    // The list of rates ends with 0, and a rate of 0 in the context likewise means none was
    // requested. Rates 48000 and 44100 become "48000|44100".
    for (const int* p = ost->enc->supported_samplerates; *p; p++) {
      if (!s.empty()) s += '|';
      s += std::to_string(*p);
    }
    return s;
  }
  return std::nullopt;
}

std::optional<std::string> channel_layout_list(TOutputStream* ost) {
  // A requested count stands also when no layout is known for it ("9 channels").
  if (av_channel_layout_check(&ost->enc_ctx->ch_layout)) return ChannelLayoutText(&ost->enc_ctx->ch_layout);
  if (ost->enc && ost->enc->ch_layouts) {
    std::string s;
    // The encoder's layouts end with a zeroed entry, recognised by its channel count of 0.
    for (const AVChannelLayout* p = ost->enc->ch_layouts; p->nb_channels; p++) {
      if (!s.empty()) s += '|';
      s += ChannelLayoutText(p);
    }
    return s;
  }
  return std::nullopt;
}

// Creates the filter AFilterName named AName with AArgs behind the chain's end.
int add_filter_after(AVFilterGraph* graph, AVFilterContext** last_filter, int* pad_idx, const char* AFilterName,
                     const std::string& AName, const char* AArgs) {
  // The chain's end is the pair last_filter and pad_idx. Both move to the new filter only after
  // creation and linking succeeded, so on an error they still name the old end. A filter that was
  // created but not linked stays in the graph and is freed with it.
  AVFilterContext* ctx = nullptr;
  int ret = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(AFilterName), AName.c_str(), AArgs, nullptr,
                                         graph);
  if (ret < 0) return ret;
  // The pad index matters for the first link of an output chain, which may leave from a later pad
  // of a filter such as split. After that the chain goes on from pad 0 of the filter just added.
  ret = avfilter_link(*last_filter, *pad_idx, ctx, 0);
  if (ret < 0) return ret;
  *last_filter = ctx;
  *pad_idx = 0;
  return 0;
}

// Limits the chain to a start and a duration, both in microseconds: 10 seconds is 10000000.
// INT64_MAX stands for no limit and AV_NOPTS_VALUE for no start; if both hold, nothing is inserted
// and the chain's end stays put.
int add_trim_filter(AVFilterGraph* graph, int64_t start_time, int64_t duration, AVFilterContext** last_filter,
                    int* pad_idx, const std::string& filter_name) {
  if (duration == INT64_MAX && start_time == AV_NOPTS_VALUE) return 0;
  // The media type comes from the pad at the chain's end, so the same function serves audio and
  // video chains. It must be read before last_filter moves on.
  const AVMediaType type = avfilter_pad_get_type((*last_filter)->output_pads, *pad_idx);
  const char* name = type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim";
  const AVFilter* trim = avfilter_get_by_name(name);
  if (!trim) {
    av_log(nullptr, AV_LOG_ERROR, "%s filter not present, cannot limit recording time.\n", name);
    return AVERROR_FILTER_NOT_FOUND;
  }
  // Allocation and initialisation are separate steps here because the options have to be set in
  // between; avfilter_graph_create_filter would do both at once.
  AVFilterContext* ctx = avfilter_graph_alloc_filter(graph, trim, filter_name.c_str());
  if (!ctx) return AVERROR(ENOMEM);
  int ret = 0;
  // The options belong to the filter's private data, not to AVFilterContext itself; without
  // AV_OPT_SEARCH_CHILDREN they would not be found.
  if (duration != INT64_MAX) ret = av_opt_set_int(ctx, "durationi", duration, AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0 && start_time != AV_NOPTS_VALUE) ret = av_opt_set_int(ctx, "starti", start_time, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    av_log(ctx, AV_LOG_ERROR, "Error configuring the %s filter\n", name);
    return ret;
  }
  ret = avfilter_init_str(ctx, nullptr);
  if (ret < 0) return ret;
  ret = avfilter_link(*last_filter, *pad_idx, ctx, 0);
  if (ret < 0) return ret;
  *last_filter = ctx;
  *pad_idx = 0;
  return 0;
}

// Takes the filters of an input stream's list that belong to fg out again.
void unlink_input_filters(TFilterGraph* fg) {
  for (TInputFilter* ifilter : Records(fg->inputs)) {
    if (!ifilter->ist) continue;
    auto& v = ifilter->ist->filters;
    // The stream's list holds plain pointers to records the graph owns, so they have to go before
    // the records are destroyed. An input not yet bound to a stream has nothing to remove.
    v.erase(std::remove(v.begin(), v.end(), ifilter), v.end());
  }
}

}  // namespace

// Takes ownership and cuts the references from streams to the graph's records before those are
// destroyed on return. The bound input and output streams must still exist at this point, since
// their members are written.
void free_filtergraph(std::unique_ptr<TFilterGraph> fg) {
  if (!fg) return;
  unlink_input_filters(fg.get());
  for (TOutputFilter* f : Records(fg->outputs)) {
    // The stream's pointer is cleared only if it still names this record; a stream rebound to
    // another filter keeps its new link.
    if (f->ost && f->ost->filter == f) f->ost->filter = nullptr;
    f->out_tmp.reset();
  }
  fg->graph.reset();
}

// Makes a graph with exactly one input and one output, linked both ways to the two streams. The
// FFmpeg graph itself is built later by configure_filtergraph, which relies on outputs[0]->ost
// being set here.
void TCustomFFmpegOpt::init_simple_filtergraph(TInputStream* ist, TOutputStream* ost) {
  TFilterGraph* fg = Ffiltergraphs.emplace_back(std::make_unique<TFilterGraph>()).get();
  // The index is the graph's position in the list it was just appended to, so the first graph gets
  // 0. It appears in filter names such as "graph 0 input from stream 0:1".
  fg->index = nb_filtergraphs() - 1;
  TOutputFilter* ofilter = fg->outputs.emplace_back(std::make_unique<TOutputFilter>()).get();
  ofilter->ost = ost;
  ofilter->graph = fg;
  // The type is copied from the stream's codec parameters, so codec_type must already be set
  // there.
  ofilter->type_ = ost->st->codecpar->codec_type;
  ost->filter = ofilter;
  TInputFilter* ifilter = fg->inputs.emplace_back(std::make_unique<TInputFilter>()).get();
  ifilter->ist = ist;
  ifilter->graph = fg;
  ist->filters.push_back(ifilter);
}

// Binds one open input pad to an input stream, by its label if it has one, otherwise by taking the
// first unused stream of the right type. An unusable label or the lack of a stream raises an
// exception.
void TCustomFFmpegOpt::init_input_filter(TFilterGraph* fg, AVFilterInOut* in) {
  const AVMediaType type = avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    RaiseException("Only video and audio filters supported currently.");
  const char* desc = fg->graph_desc ? fg->graph_desc->c_str() : "";

  TInputStream* ist = nullptr;
  if (in->name) {
    char* p = nullptr;
    // For the label "0:v", strtol yields file 0 and leaves p at ":v", so the specifier becomes
    // "v". A label that does not start with a number parses as file 0, and the whole label then
    // serves as the specifier.
    const long file_idx = std::strtol(in->name, &p, 0);
    if (file_idx < 0 || file_idx >= nb_input_files())
      RaiseException(Format("Invalid file index %d in filtergraph description %s.", static_cast<int>(file_idx), desc));
    AVFormatContext* s = Finput_files[file_idx]->ctx.get();
    const char* spec = *p == ':' ? p + 1 : p;
    AVStream* st = nullptr;
    for (unsigned i = 0; i < s->nb_streams; i++) {
      const AVMediaType stream_type = s->streams[i]->codecpar->codec_type;
      // Subtitle streams may feed a video pad because sub2video_prepare gives them a picture
      // canvas; any other type mismatch is passed over.
      if (stream_type != type && !(stream_type == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO)) continue;
      // The first matching stream wins. Comparing with 1 treats a negative error result as no
      // match.
      if (check_stream_specifier(s, s->streams[i], spec) == 1) {
        st = s->streams[i];
        break;
      }
    }
    if (!st)
      RaiseException(Format("Stream specifier \"%s\" in filtergraph description %s matches no streams.", p, desc));
    // ist_index is where the file's streams begin in the common list: with ist_index 2, stream 1
    // of the file is entry 3.
    ist = Finput_streams[Finput_files[file_idx]->ist_index + st->index].get();
  } else {
    for (TInputStream* cand : Records(Finput_streams)) {
      // A nonzero discard marks a stream not yet in use. Binding clears it below, so a second
      // unlabeled pad of the same type gets a different stream.
      if (cand->dec_ctx && cand->dec_ctx->codec_type == type && cand->discard) {
        ist = cand;
        break;
      }
    }
    if (!ist)
      RaiseException(Format("Cannot find a matching stream for unlabeled input pad %d on filter %s",
                            static_cast<int>(in->pad_idx), in->filter_ctx->name));
  }
  ist->discard = 0;
  // Sets one bit and leaves the others, since the stream may need decoding for another reason as
  // well.
  ist->decoding_needed |= 2;
  ist->st->discard = AVDISCARD_NONE;

  // Records are appended in the order of the pads, and configure_filtergraph later pairs pads and
  // records by position. Changing this order would feed the wrong streams.
  TInputFilter* ifilter = fg->inputs.emplace_back(std::make_unique<TInputFilter>()).get();
  ifilter->ist = ist;
  ifilter->graph = fg;
  ist->filters.push_back(ifilter);
}

// Parses the description into a scratch graph just to learn its open pads, then records them in
// fg. The graph that does the filtering is parsed anew in configure_filtergraph. The scratch graph
// is freed on return, so no record may keep a pointer into it.
int TCustomFFmpegOpt::init_complex_filtergraph(TFilterGraph* fg) {
  const TAVFilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  const int ret = avfilter_graph_parse2(graph.get(), fg->graph_desc->c_str(), &inputs, &outputs);
  const TAVFilterInOutPtr inputs_guard(inputs);
  TAVFilterInOutPtr outputs_guard(outputs);
  if (ret < 0) return ret;

  try {
    for (AVFilterInOut* cur = inputs; cur; cur = cur->next) init_input_filter(fg, cur);
  } catch (...) {
    // The streams' lists point at the records that clear() frees, so they must be cleaned first.
    // After that the exception goes on with fg holding no inputs.
    unlink_input_filters(fg);
    fg->inputs.clear();
    throw;
  }
  // Each pending output is kept, detached from its list, until a stream takes it;
  // its filter belongs to the scratch graph and is not used again.
  AVFilterInOut* cur = outputs_guard.release();
  while (cur) {
    TOutputFilter* ofilter = fg->outputs.emplace_back(std::make_unique<TOutputFilter>()).get();
    ofilter->graph = fg;
    // The pad type has to be read while filter_ctx is still set; init_output_filter uses it later
    // to choose the kind of stream.
    ofilter->type_ = avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
    // From here out_tmp owns the node that cur points to. cur therefore advances before next is
    // cleared, and clearing next keeps each record from freeing the nodes after its own.
    ofilter->out_tmp.reset(cur);
    cur = cur->next;
    ofilter->out_tmp->next = nullptr;
    ofilter->out_tmp->filter_ctx = nullptr;
  }
  // Set only on success, so init_complex_filters passes over this graph from now on.
  fg->pads_bound = 1;
  return ret;
}

int TCustomFFmpegOpt::init_complex_filters() {
  for (TFilterGraph* fg : Records(Ffiltergraphs)) {
    // Each complex graph is bound once, by the first output opened after it was given.
    if (filtergraph_is_simple(fg) || fg->pads_bound) continue;
    const int ret = init_complex_filtergraph(fg);
    if (ret < 0) return ret;
  }
  return 0;
}

// Creates the output stream that an open output of a complex graph feeds, and links the two both
// ways. configure_output_filter raises an exception for an output that has not been through such a
// binding.
void TCustomFFmpegOpt::init_output_filter(TOutputFilter* ofilter, TOptionsContext* o, AVFormatContext* oc) {
  TOutputStream* ost = nullptr;
  switch (ofilter->type_) {
    case AVMEDIA_TYPE_VIDEO:
      ost = new_video_stream(o, oc, -1);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = new_audio_stream(o, oc, -1);
      break;
    default:
      RaiseException("Only video and audio filters are supported currently.");
  }
  // The stream takes its data from the graph, not straight from one input stream, hence no source
  // index.
  ost->source_index = -1;
  ost->filter = ofilter;
  ofilter->ost = ost;

  // This can be tested only after the stream is created, because creating it settles whether it is
  // copied. Copied packets are not decoded, so there would be no frames to take from the filter.
  if (ost->stream_copy)
    RaiseException(Format("Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
                          "Filtering and streamcopy cannot be used together.",
                          ost->file_index, ost->index));
  // A stream fed by a complex graph cannot have a filter chain of its own as well. If both a chain
  // and a script are given, the message names the chain.
  if (!ost->filters.empty() || !ost->filters_script.empty()) {
    const bool filters = !ost->filters.empty();
    const char* opt = filters ? "-vf/-af/-filter" : "-filter_script";
    RaiseException(Format("%s \"%s\" was specified through the %s option for output stream %d:%d, which is fed "
                          "from a complex filtergraph.\r\n%s and -filter_complex cannot be used together for the "
                          "same stream.",
                          filters ? "Filtergraph" : "Filtergraph script",
                          filters ? ost->filters.c_str() : ost->filters_script.c_str(), opt, ost->file_index,
                          ost->index, opt));
  }
}

// Chooses the canvas on which subtitles are drawn as video: the decoder's own size, else the
// largest video in the same file, else at least 720x576. The result is written back to the decoder
// context, where a later call finds it and skips the search.
int TCustomFFmpegOpt::sub2video_prepare(TInputStream* ist) {
  AVFormatContext* avf = Finput_files[ist->file_index]->ctx.get();
  int w = ist->dec_ctx->width;
  int h = ist->dec_ctx->height;
  if (!(w && h)) {
    for (unsigned i = 0; i < avf->nb_streams; i++) {
      const AVCodecParameters* par = avf->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Width and height are maximised separately: videos of 1280x720 and 640x960 give a canvas
        // of 1280x960.
        w = std::max(w, par->width);
        h = std::max(h, par->height);
      }
    }
    if (!(w && h)) {
      w = std::max(w, 720);
      h = std::max(h, 576);
    }
    av_log(avf, AV_LOG_INFO, "sub2video: using %dx%d canvas\n", w, h);
  }
  // configure_input_video_filter builds its source from the resample fields, so they must agree
  // with the canvas and with the BGRA format set below.
  ist->sub2video.w = ist->dec_ctx->width = ist->resample_width = w;
  ist->sub2video.h = ist->dec_ctx->height = ist->resample_height = h;
  ist->dec_ctx->pix_fmt = AV_PIX_FMT_BGRA;
  ist->resample_pix_fmt = AV_PIX_FMT_BGRA;
  ist->sub2video.frame = MakeFrame();
  if (!ist->sub2video.frame) return AVERROR(ENOMEM);
  // The smallest value, so any real timestamp counts as later.
  ist->sub2video.last_pts = INT64_MIN;
  return 0;
}

// The end of an input's chain: the input file's start and recording time
// as a trim filter (moved by the input's start with copy_ts), linked to the
// graph's input pad.
int TCustomFFmpegOpt::trim_and_link_input(TFilterGraph* fg, TInputStream* ist, AVFilterContext* last_filter,
                                          int pad_idx, AVFilterInOut* in) {
  const TInputFile* f = Finput_files[ist->file_index].get();
  int64_t tsoffset = 0;
  // With copy_ts the timestamps keep their original offset, so the trim start has to include it. A
  // seek to 10 s in a file starting at 1.4 s gives 10000000 + 1400000 = 11400000; with
  // Fstart_at_zero it stays 10000000. Without copy_ts the start is 0.
  if (Fcopy_ts) {
    tsoffset = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
    if (!Fstart_at_zero && f->ctx->start_time != AV_NOPTS_VALUE) tsoffset += f->ctx->start_time;
  }
  // Without a seek position or accurate seeking no start is trimmed, but the recording time still
  // applies.
  const int64_t start = (f->start_time == AV_NOPTS_VALUE || !f->accurate_seek) ? AV_NOPTS_VALUE : tsoffset;
  const int ret =
      add_trim_filter(fg->graph.get(), start, f->recording_time, &last_filter, &pad_idx,
                      Format("trim for input stream %d:%d", ist->file_index, ist->st->index));
  if (ret < 0) return ret;
  // Output pad 0 is right here: both callers begin at a buffer source with pad 0, and the helpers
  // that extend the chain set the index back to 0.
  return avfilter_link(last_filter, 0, in->filter_ctx, in->pad_idx);
}

// Builds the chain source, rotation, forced frame rate, deinterlacing, trim, and links it to the
// graph's open input pad. Every step works on the end left by the step before it.
int TCustomFFmpegOpt::configure_input_video_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  TInputFile* f = Finput_files[ist->file_index].get();
  // A forced rate of 25/1 makes the time base 1/25, one tick per frame. The setpts filter below
  // depends on this.
  const AVRational tb = ist->framerate.num ? av_inv_q(ist->framerate) : ist->st->time_base;
  AVRational fr = ist->framerate;
  if (!fr.num) fr = av_guess_frame_rate(f->ctx.get(), ist->st, nullptr);

  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    LogMsg(llError, "Cannot connect video filter to audio input");
    return AVERROR(EINVAL);
  }
  // This must come before the source's arguments are put together, since it fills in the size and
  // pixel format they use.
  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    const int ret = sub2video_prepare(ist);
    if (ret < 0) return ret;
  }

  AVRational sar = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : ist->dec_ctx->sample_aspect_ratio;
  // A zero denominator is no valid ratio for the buffer source; 0/1 is the usual way to say the
  // aspect is unknown.
  if (!sar.den) sar = AVRational{0, 1};

  // The scaler flags of the graph's automatic scalers: FFmpeg 5.1 takes them
  // from the graph, no longer from the buffer source.
  if (!fg->graph->scale_sws_opts) {
    // Runs only if the graph has no scaler options yet, so those configure_filtergraph took from
    // the output stream stay. With several inputs, the first one to get here decides. The graph
    // owns the duplicated string.
    const bool bitexact = ist->dec_ctx->flags & AV_CODEC_FLAG_BITEXACT;
    fg->graph->scale_sws_opts = av_strdup(bitexact ? "flags=bilinear+bitexact" : "flags=bilinear");
  }

  std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ist->resample_width,
                            ist->resample_height,
                            ist->hwaccel_retrieve_data ? static_cast<int>(ist->hwaccel_retrieved_pix_fmt)
                                                       : ist->resample_pix_fmt,
                            tb.num, tb.den, sar.num, sar.den);
  // The rate is left out when neither the user nor the guess gives a usable one, since 0/1 would
  // state a rate that does not exist.
  if (fr.num && fr.den) args += Format(":frame_rate=%d/%d", fr.num, fr.den);
  const std::string name = Format("graph %d input from stream %d:%d", fg->index, ist->file_index, ist->st->index);

  int ret = avfilter_graph_create_filter(&ifilter->filter, avfilter_get_by_name("buffer"), name.c_str(), args.c_str(),
                                         nullptr, fg->graph.get());
  if (ret < 0) return ret;
  const TAVMallocPtr<AVBufferSrcParameters> par(av_buffersrc_parameters_alloc());
  if (!par) return AVERROR(ENOMEM);
  // The frames context does not fit into the text arguments and is passed separately. Fields left
  // at their allocated defaults do not override what the arguments set. The pointer is borrowed,
  // and the source takes its own reference.
  par->hw_frames_ctx = ist->hw_frames_ctx.get();
  ret = av_buffersrc_parameters_set(ifilter->filter, par.get());
  if (ret < 0) return ret;

  AVFilterContext* last_filter = ifilter->filter;
  int pad_idx = 0;

  if (ist->autorotate) {
    // The angle is matched within one degree: quarter turns use transpose, a half turn uses two
    // flips, and angles up to one degree are left alone. In that last case ret still holds the
    // earlier success.
    const double theta = get_rotation(ist->st);
    if (std::fabs(theta - 90) < 1.0) {
      ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "transpose", "transpose", "clock");
    } else if (std::fabs(theta - 180) < 1.0) {
      ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "hflip", "hflip", nullptr);
      if (ret >= 0) ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "vflip", "vflip", nullptr);
    } else if (std::fabs(theta - 270) < 1.0) {
      ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "transpose", "transpose", "cclock");
    } else if (std::fabs(theta) > 1.0) {
      // The rotate filter takes radians as an expression, so 45 degrees becomes
      // "45.000000*PI/180".
      const std::string rotate_buf = FixedText(theta) + "*PI/180";
      ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "rotate", "rotate", rotate_buf.c_str());
    }
    if (ret < 0) return ret;
  }

  if (ist->framerate.num) {
    // "N" is the frame's number, so in a 1/25 time base frame 50 lands at 2 seconds whatever its
    // original timestamp. It must stand before the trim, which then cuts by the new times.
    ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "setpts",
                           Format("force CFR for input from stream %d:%d", ist->file_index, ist->st->index), "N");
    if (ret < 0) return ret;
  }

  if (Fdo_deinterlace) {
    ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "yadif",
                           Format("deinterlace input from stream %d:%d", ist->file_index, ist->st->index), nullptr);
    if (ret < 0) return ret;
  }

  return trim_and_link_input(fg, ist, last_filter, pad_idx, in);
}

// Builds the chain source, resampling for sync, volume, trim, and links it to the graph's open
// input pad. It differs from the video version in refusing every stream that is not audio.
int TCustomFFmpegOpt::configure_input_audio_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  AVCodecContext* dec = ist->dec_ctx.get();
  if (dec->codec_type != AVMEDIA_TYPE_AUDIO) {
    LogMsg(llError, "Cannot connect audio filter to non audio input");
    return AVERROR(EINVAL);
  }

  const char* sample_fmt_name = av_get_sample_fmt_name(dec->sample_fmt);
  // The time base is one sample: at 48000 Hz a timestamp of 96000 means 2 seconds. A sample format
  // without a name is written as "none", because a null pointer must not reach "%s".
  std::string args = Format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, dec->sample_rate, dec->sample_rate,
                            sample_fmt_name ? sample_fmt_name : "none");
  // A layout without a known channel order has only a count, and abuffer takes that through a
  // different option.
  if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    args += ":channel_layout=" + ChannelLayoutText(&dec->ch_layout);
  else
    args += Format(":channels=%d", dec->ch_layout.nb_channels);
  const std::string name = Format("graph %d input from stream %d:%d", fg->index, ist->file_index, ist->st->index);
  int ret = avfilter_graph_create_filter(&ifilter->filter, avfilter_get_by_name("abuffer"), name.c_str(),
                                         args.c_str(), nullptr, fg->graph.get());
  if (ret < 0) return ret;
  AVFilterContext* last_filter = ifilter->filter;
  int pad_idx = 0;

  // Captures the chain's end by reference, so each call extends the chain for the next one.
  auto auto_insert = [&](const char* opt_name, const char* filter_name, const std::string& arg) -> int {
    LogMsg(llInfo, Format("%s is forwarded to lavfi similarly to -af %s=%s.", opt_name, filter_name, arg.c_str()));
    return add_filter_after(
        fg->graph.get(), &last_filter, &pad_idx, filter_name,
        Format("graph %d %s for input stream %d:%d", fg->index, filter_name, ist->file_index, ist->st->index),
        arg.c_str());
  };

  if (Faudio_sync_method > 0) {
    std::string a = Format("async=%d", Faudio_sync_method);
    a += ":min_hard_comp=" + FixedText(Faudio_drift_threshold);
    // Only the first build pins the start to 0. When the graph is rebuilt in mid-stream, aresample
    // would otherwise fill the time from 0 to the current position with silence.
    if (!fg->reconfiguration) a += ":first_pts=0";
    ret = auto_insert("-async", "aresample", a);
    if (ret < 0) return ret;
  }
  // 256 is unchanged volume, so 512 gives "2.000000" and 128 gives "0.500000".
  if (Faudio_volume != 256) {
    LogMsg(llWarning, "-vol has been deprecated. Use the volume audio filter instead.");
    ret = auto_insert("-vol", "volume", FixedText(Faudio_volume / 256.0));
    if (ret < 0) return ret;
  }

  return trim_and_link_input(fg, ist, last_filter, pad_idx, in);
}

int TCustomFFmpegOpt::configure_input_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  ifilter->name = filter_link_name(in, true);
  if (!ifilter->ist->avdec) {
    LogMsg(llError, Format("No decoder for stream #%d:%d, filtering impossible", ifilter->ist->file_index,
                           ifilter->ist->st->index));
    return AVERROR_DECODER_NOT_FOUND;
  }
  // The pad's type decides, not the stream's, so a subtitle stream bound to a video pad takes the
  // video path.
  switch (avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return configure_input_video_filter(fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO:
      return configure_input_audio_filter(fg, ifilter, in);
    default:
      RaiseException("Never occur");
  }
}

// Creates the sink first but links it last, after scaling, pixel format and trim have been added
// to the chain. The chain begins at the filter and pad that the parsed description left open.
int TCustomFFmpegOpt::configure_output_video_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  TOutputFile* of = Foutput_files[ost->file_index].get();
  AVCodecContext* enc = ost->enc_ctx.get();
  int ret = avfilter_graph_create_filter(&ofilter->filter, avfilter_get_by_name("buffersink"),
                                         Format("output stream %d:%d", ost->file_index, ost->index).c_str(), nullptr,
                                         nullptr, fg->graph.get());
  if (ret < 0) return ret;
  AVFilterContext* last_filter = out->filter_ctx;
  int pad_idx = out->pad_idx;

  // One given dimension is enough: width 1280 without a height gives "1280:0", and scale reads 0
  // as the input's size. With a hardware device no scaler is added, as this filter works on frames
  // in system memory.
  if (!Fhw_device_ctx && (enc->width || enc->height)) {
    std::string args = Format("%d:%d", enc->width, enc->height);
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(ost->sws_dict.get(), "", e, AV_DICT_IGNORE_SUFFIX)))
      args += Format(":%s=%s", e->key, e->value);
    ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "scale",
                           Format("scaler for output stream %d:%d", ost->file_index, ost->index), args.c_str());
    if (ret < 0) return ret;
  }

  // Asked for only now because pix_fmt_list also changes the context's strictness and the graph's
  // conversion mode; both must be in place before the graph is configured.
  const std::optional<std::string> pix_fmts = pix_fmt_list(ost);
  if (pix_fmts) {
    ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "format",
                           Format("pixel format for output stream %d:%d", ost->file_index, ost->index),
                           pix_fmts->c_str());
    if (ret < 0) return ret;
  }

  // The limits of the output file, separate from those trim_and_link_input applied to the input
  // file.
  ret = add_trim_filter(fg->graph.get(), of->start_time, of->recording_time, &last_filter, &pad_idx,
                        Format("trim for output stream %d:%d", ost->file_index, ost->index));
  if (ret < 0) return ret;
  return avfilter_link(last_filter, pad_idx, ofilter->filter, 0);
}

int TCustomFFmpegOpt::configure_output_audio_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  TOutputFile* of = Foutput_files[ost->file_index].get();
  AVCodecContext* codec = ost->enc_ctx.get();
  int ret = avfilter_graph_create_filter(&ofilter->filter, avfilter_get_by_name("abuffersink"),
                                         Format("output stream %d:%d", ost->file_index, ost->index).c_str(), nullptr,
                                         nullptr, fg->graph.get());
  if (ret < 0) return ret;
  // Lets the sink accept audio that has a channel count but no known layout; otherwise the
  // negotiation could fail for such streams.
  ret = av_opt_set_int(ofilter->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return ret;
  AVFilterContext* last_filter = out->filter_ctx;
  int pad_idx = out->pad_idx;

  if (ost->audio_channels_mapped > 0) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, ost->audio_channels_mapped);
    std::string pan_buf = ChannelLayoutText(&layout);
    av_channel_layout_uninit(&layout);
    // Builds the pan argument from the output layout and one term per mapped channel: two channels
    // with the map {1, 0} give "stereo|c0=c1|c1=c0", a swap. An entry of -1 gets no term, which
    // leaves that output channel silent.
    for (int i = 0; i < ost->audio_channels_mapped; i++)
      if (ost->audio_channels_map[i] != -1) pan_buf += Format("|c%d=c%d", i, ost->audio_channels_map[i]);
    LogMsg(llInfo, Format("%s is forwarded to lavfi similarly to -af %s=%s.", "-map_channel", "pan", pan_buf.c_str()));
    ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "pan", "pan", pan_buf.c_str());
    if (ret < 0) return ret;
  }

  if (codec->ch_layout.nb_channels && codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // The count is saved because av_channel_layout_uninit clears the structure. Six channels
    // become 5.1, while a count without a standard layout stays unspecified. This must precede
    // channel_layout_list, which reads the result.
    const int nb = codec->ch_layout.nb_channels;
    av_channel_layout_uninit(&codec->ch_layout);
    av_channel_layout_default(&codec->ch_layout, nb);
  }

  const std::optional<std::string> sample_fmts = sample_fmt_list(ost);
  const std::optional<std::string> sample_rates = sample_rate_list(ost);
  const std::optional<std::string> channel_layouts = channel_layout_list(ost);
  // One filter carries whatever limits exist, for example
  // "sample_fmts=s16:sample_rates=48000:channel_layouts=stereo:". With none of them, no filter is
  // added.
  if (sample_fmts || sample_rates || channel_layouts) {
    std::string args;
    if (sample_fmts) args += "sample_fmts=" + *sample_fmts + ":";
    if (sample_rates) args += "sample_rates=" + *sample_rates + ":";
    if (channel_layouts) args += "channel_layouts=" + *channel_layouts + ":";
    ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "aformat",
                           Format("audio format for output stream %d:%d", ost->file_index, ost->index), args.c_str());
    if (ret < 0) return ret;
  }

  // apad adds silence without end, so it is used only when the output stops with its shortest
  // stream and a video stream is there to end it. Otherwise the audio could run on forever.
  if (!ost->apad.empty() && of->shortest) {
    bool has_video = false;
    for (unsigned i = 0; i < of->ctx->nb_streams; i++)
      if (of->ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) has_video = true;
    if (has_video) {
      LogMsg(llInfo, Format("%s is forwarded to lavfi similarly to -af %s=%s.", "-apad", "apad", ost->apad.c_str()));
      ret = add_filter_after(fg->graph.get(), &last_filter, &pad_idx, "apad", "apad", ost->apad.c_str());
      if (ret < 0) return ret;
    }
  }

  // Placed after apad so that the recording time also cuts the added silence.
  ret = add_trim_filter(fg->graph.get(), of->start_time, of->recording_time, &last_filter, &pad_idx,
                        Format("trim for output stream %d:%d", ost->file_index, ost->index));
  if (ret < 0) return ret;
  return avfilter_link(last_filter, pad_idx, ofilter->filter, 0);
}

int TCustomFFmpegOpt::configure_output_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  ofilter->name = filter_link_name(out, false);
  // The pad is still open if no stream was made for it; the message needs the name set just above.
  if (!ofilter->ost) RaiseException(Format("Filter %s has an unconnected output", ofilter->name.c_str()));
  switch (avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return configure_output_video_filter(fg, ofilter, out);
    case AVMEDIA_TYPE_AUDIO:
      return configure_output_audio_filter(fg, ofilter, out);
    default:
      RaiseException("Never occur");
  }
}

// Builds the FFmpeg graph from nothing: options, parsing, input chains, output chains, then
// negotiation. It can be called again to rebuild. Input and output streams must be bound
// beforehand, as records are matched to pads by position.
int TCustomFFmpegOpt::configure_filtergraph(TFilterGraph* fg) {
  const bool simple = filtergraph_is_simple(fg);
  if (simple && (fg->outputs.empty() || !fg->outputs[0]->ost)) return AVERROR(EINVAL);
  const std::string graph_desc = simple ? fg->outputs[0]->ost->avfilter : *fg->graph_desc;

  // Frees the graph of an earlier run with its filters, so filter pointers stored in the input and
  // output records are stale until the steps below write them again.
  fg->graph.reset(avfilter_graph_alloc());
  if (!fg->graph) return AVERROR(ENOMEM);

  // A simple graph has one output stream, whose scaler, resampler and thread options can therefore
  // speak for the whole graph. They are set before parsing because FFmpeg wants the thread
  // settings before the first filter is added.
  if (simple) {
    TOutputStream* ost = fg->outputs[0]->ost;
    const std::string sws = JoinDict(ost->sws_dict.get(), ":");
    if (!sws.empty()) fg->graph->scale_sws_opts = av_strdup(sws.c_str());
    const std::string swr = JoinDict(ost->swr_opts.get(), ":");
    if (!swr.empty()) av_opt_set(fg->graph.get(), "aresample_swr_opts", swr.c_str(), 0);
    const AVDictionaryEntry* e = av_dict_get(ost->encoder_opts.Get(), "threads", nullptr, 0);
    if (e) av_opt_set(fg->graph.get(), "threads", e->value, 0);
  }

  AVFilterInOut* inputs_raw = nullptr;
  AVFilterInOut* outputs_raw = nullptr;
  int ret = avfilter_graph_parse2(fg->graph.get(), graph_desc.c_str(), &inputs_raw, &outputs_raw);
  TAVFilterInOutPtr inputs(inputs_raw);
  TAVFilterInOutPtr outputs(outputs_raw);
  if (ret < 0) return ret;

  // Each filter holds its own reference to the device and drops any it had before. The loop runs
  // ahead of the input and output chains, so it covers the filters of the parsed description.
  if (Fhw_device_ctx) {
    for (unsigned i = 0; i < fg->graph->nb_filters; i++) {
      av_buffer_unref(&fg->graph->filters[i]->hw_device_ctx);
      fg->graph->filters[i]->hw_device_ctx = av_buffer_ref(Fhw_device_ctx.get());
    }
  }

  auto count_text = [](const AVFilterInOut* l) {
    return !l ? "0" : (l->next ? ">1" : "1");
  };
  // The description "split" has one input and two outputs, so it is refused here with the counts
  // "1" and ">1". A simple graph has a single record on each side to pair with.
  if (simple && (!inputs || inputs->next || !outputs || outputs->next)) {
    LogMsg(llError, Format("Simple filtergraph \"%s\" was expected to have exactly 1 input and 1 output. However, "
                           "it had %s input(s) and %s output(s). Please adjust, or use a complex filtergraph "
                           "(-filter_complex) instead.",
                           graph_desc.c_str(), count_text(inputs.get()), count_text(outputs.get())));
    return AVERROR(EINVAL);
  }

  size_t i = 0;
  for (AVFilterInOut* cur = inputs.get(); cur; cur = cur->next, i++) {
    // More pads than records means the binding does not fit the description; going on would read
    // past the end of the list.
    if (i >= fg->inputs.size()) return AVERROR(EINVAL);
    ret = configure_input_filter(fg, fg->inputs[i].get(), cur);
    if (ret < 0) return ret;
  }
  inputs.reset();

  i = 0;
  for (AVFilterInOut* cur = outputs.get(); cur; cur = cur->next, i++) {
    if (i >= fg->outputs.size()) return AVERROR(EINVAL);
    ret = configure_output_filter(fg, fg->outputs[i].get(), cur);
    if (ret < 0) return ret;
  }
  outputs.reset();

  // Checks the links and negotiates formats, inserting converters where allowed. It has to follow
  // all linking, since an open pad makes it fail.
  ret = avfilter_graph_config(fg->graph.get(), nullptr);
  if (ret < 0) {
    // A channel count without a known layout cannot be converted to.
    for (TOutputFilter* ofilter : Records(fg->outputs)) {
      const AVChannelLayout& LLayout = ofilter->ost->enc_ctx->ch_layout;
      // Turns FFmpeg's bare error code into a clear message for the likely cause, such as 9
      // requested channels without a layout. In other cases the code is returned as it is.
      if (ofilter->type_ == AVMEDIA_TYPE_AUDIO && LLayout.order == AV_CHANNEL_ORDER_UNSPEC && LLayout.nb_channels > 0)
        RaiseException(Format("Cannot convert the audio of output stream #%d:%d to %d channels",
                              ofilter->ost->file_index, ofilter->ost->index, LLayout.nb_channels));
    }
    return ret;
  }
  // Set only once a build has succeeded. From then on the audio input chain leaves out
  // first_pts=0, and configure_complex_filters passes over the graph.
  fg->reconfiguration = 1;

  for (TOutputFilter* ofilter : Records(fg->outputs)) {
    TOutputStream* ost = ofilter->ost;
    if (!ost->enc) {
      LogMsg(llError, Format("Encoder (codec %s) not found for output stream #%d:%d",
                             avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index));
      return AVERROR(EINVAL);
    }
    // Encoders without variable frame size need a fixed number of samples per call, so the sink
    // regroups the audio: with frame_size 1024 it hands out 1024 samples at a time. The sink must
    // already be configured.
    if (ost->enc->type == AVMEDIA_TYPE_AUDIO && !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
      av_buffersink_set_frame_size(ofilter->filter, ost->enc_ctx->frame_size);
  }
  return 0;
}

int TCustomFFmpegOpt::configure_complex_filters() {
  for (TFilterGraph* fg : Records(Ffiltergraphs)) {
    // A graph configured by an earlier output stays as it is; one with an output
    // that no stream takes raises "Filter %s has an unconnected output".
    if (filtergraph_is_simple(fg) || fg->reconfiguration) continue;
    // The first failure ends the loop; graphs configured before it keep their state, and later
    // ones are not attempted.
    const int ret = configure_filtergraph(fg);
    if (ret < 0) return ret;
  }
  return 0;
}

}  // namespace wodex
