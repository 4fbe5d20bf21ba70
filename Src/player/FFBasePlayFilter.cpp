// Filter graphs of the video and audio paths, and filter commands.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/FFUtils.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"

namespace wodex {

namespace {

// "key=value:key=value" of a dictionary; AKeyRename gives a key its name in
// the text. At most 511 characters, as the fixed buffers the graphs expect.
std::string JoinOptions(AVDictionary* ADict, const char* AFrom = nullptr, const char* ATo = nullptr) {
  std::string LText;
  const AVDictionaryEntry* E = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry, so this walks the whole
  // dictionary.
  while ((E = av_dict_get(ADict, "", E, AV_DICT_IGNORE_SUFFIX))) {
    const bool LRename = AFrom && std::strcmp(E->key, AFrom) == 0;
    // Renaming "sws_flags" to "flags" turns the entry sws_flags=bicubic into "flags=bicubic:"; the
    // colon after the last entry is removed below.
    LText += std::string(LRename ? ATo : E->key) + "=" + E->value + ":";
  }
  if (LText.size() > 511) LText.resize(511);
  if (!LText.empty()) LText.pop_back();
  return LText;
}

// A list of ints ending with -1 as a binary option.
int SetIntList(void* AObject, const char* AName, const int* AList) {
  // The terminator is not counted and must be there, or the scan runs past the array. A list of
  // one format and -1 gives a count of 1 and a size of one int in bytes.
  int LCount = 0;
  while (AList[LCount] != -1) ++LCount;
  return av_opt_set_bin(AObject, AName, reinterpret_cast<const uint8_t*>(AList), LCount * int(sizeof(int)),
                        AV_OPT_SEARCH_CHILDREN);
}

// Parses AFilters between ASource and ASink (or links them straight), puts the
// parsed filters first in the graph so that they are configured first, and
// configures the graph.
int link_filter_chain(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                      AVFilterContext* sink_ctx) {
  // Taken before parsing, so that the difference afterwards is the number of filters the text
  // added.
  const unsigned LFiltersBefore = graph->nb_filters;
  int ret;
  if (filtergraph) {
    TAVFilterInOutPtr LOutputs(avfilter_inout_alloc());
    TAVFilterInOutPtr LInputs(avfilter_inout_alloc());
    if (!LOutputs || !LInputs) return AVERROR(ENOMEM);
    // The labels are seen from the parsed chain: what enters its open input "in" is the output of
    // the source, and its open output "out" leads to the sink side.
    LOutputs->name = av_strdup("in");
    LOutputs->filter_ctx = source_ctx;
    LOutputs->pad_idx = 0;
    LInputs->name = av_strdup("out");
    LInputs->filter_ctx = sink_ctx;
    LInputs->pad_idx = 0;
    // The parser may replace or consume both lists through the pointers it is given, so ownership
    // leaves the smart pointers here and whatever remains is freed by hand, also after an error.
    AVFilterInOut* LIn = LInputs.release();
    AVFilterInOut* LOut = LOutputs.release();
    ret = avfilter_graph_parse_ptr(graph, filtergraph, &LIn, &LOut, nullptr);
    avfilter_inout_free(&LIn);
    avfilter_inout_free(&LOut);
    if (ret < 0) return ret;
  } else if ((ret = avfilter_link(source_ctx, 0, sink_ctx, 0)) < 0) {
    return ret;
  }
  const unsigned LAdded = graph->nb_filters - LFiltersBefore;
  // With buffer and buffersink present and one filter parsed, the order buffer, buffersink, scale
  // becomes scale, buffersink, buffer.
  for (unsigned I = 0; I < LAdded; ++I) std::swap(graph->filters[I], graph->filters[I + LFiltersBefore]);
  // Configuring comes last because it checks the links and settles the formats of the complete
  // graph.
  return avfilter_graph_config(graph, nullptr);
}

// Adds filter AName in front of *ALast and makes it the last one.
int insert_filter(AVFilterGraph* graph, AVFilterContext*& ALast, const char* AName, const char* AArgs) {
  AVFilterContext* LFilter = nullptr;
  const std::string LInstance = std::string("zizura_") + AName;
  int ret = avfilter_graph_create_filter(&LFilter, avfilter_get_by_name(AName), LInstance.c_str(), AArgs, nullptr,
                                         graph);
  if (ret < 0) return ret;
  // The chain grows from the sink towards the source: the new filter feeds the previous front one,
  // and its own input stays open for the next call or for link_filter_chain. On an error ALast is
  // unchanged and the filter is freed with the graph.
  ret = avfilter_link(LFilter, 0, ALast, 0);
  if (ret < 0) return ret;
  ALast = LFilter;
  return 0;
}

// The rotation and flip filters in front of the sink.
int insert_orientation_filters(AVFilterGraph* graph, AVFilterContext*& ALast, AVStream* st, bool AAutoRotate,
                               bool AVerticalFlip) {
  int ret = 0;
  if (AAutoRotate) {
    const double LTheta = get_rotation(st);
    // Angles within one degree of a quarter turn use the exact filters: 89.5 is treated as 90.
    if (std::fabs(LTheta - 90) < 1.0) {
      ret = insert_filter(graph, ALast, "transpose", "clock");
    } else if (std::fabs(LTheta - 180) < 1.0) {
      // Mirroring in both directions equals a half turn, in either order.
      ret = insert_filter(graph, ALast, "hflip", nullptr);
      if (ret >= 0) ret = insert_filter(graph, ALast, "vflip", nullptr);
    } else if (std::fabs(LTheta - 270) < 1.0) {
      ret = insert_filter(graph, ALast, "transpose", "cclock");
    } else if (std::fabs(LTheta) > 1.0) {
      // Upright pictures pass untouched: a rotation by 0 would resample them.
      char LArgs[64];
      // The filter evaluates this text as radians: 45 degrees become "45.000000*PI/180".
      std::snprintf(LArgs, sizeof(LArgs), "%f*PI/180", LTheta);
      ret = insert_filter(graph, ALast, "rotate", LArgs);
    }
  }
  // Inserted last and therefore nearest to the source, the flip acts on the picture before it is
  // rotated. The filters of the user's text run ahead of both.
  if (ret >= 0 && AVerticalFlip) ret = insert_filter(graph, ALast, "vflip", nullptr);
  return ret;
}

std::string LayoutText(const AVChannelLayout& ALayout) {
  char LBuf[128] = {};
  if (av_channel_layout_describe(&ALayout, LBuf, sizeof(LBuf)) < 0) return std::string();
  return LBuf;
}

}  // namespace

// The caller owns graph, which must be new, and holds filter_lock. The source and sink in is are
// replaced only on success, so after a failure they still refer to the previous graph.
int32_t TFFBasePlayer::configure_video_filters(AVFilterGraph* graph, PVideoState is, const std::string& vfilters,
                                               AVFrame* frame) {
  AVStream* st = is->video_st;
  const std::string LSwsOpts = JoinOptions(is->sws_dict.Get(), "sws_flags", "flags");
  // The graph frees this string itself with FFmpeg's allocator, so the copy must come from
  // av_strdup and an earlier value is released first.
  av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts = av_strdup(LSwsOpts.c_str());

  const AVRational LFrameRate = av_guess_frame_rate(is->ic.get(), st, nullptr);
  char LArgs[256];
  // Size and format come from the decoded frame, as the stream's parameters may differ from it;
  // the time base is the stream's, in which the frame's pts is counted. An unset aspect ratio of
  // 0/0 becomes 0/1, since a zero denominator is no valid ratio.
  int LLen = std::snprintf(LArgs, sizeof(LArgs), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                           frame->width, frame->height, frame->format, st->time_base.num, st->time_base.den,
                           st->codecpar->sample_aspect_ratio.num,
                           std::max(st->codecpar->sample_aspect_ratio.den, 1));
  // The rate is appended only when it is known and the text before it was not cut: 25/1 adds
  // ":frame_rate=25/1".
  if (LFrameRate.num && LFrameRate.den && LLen > 0 && LLen < int(sizeof(LArgs)))
    std::snprintf(LArgs + LLen, sizeof(LArgs) - LLen, ":frame_rate=%d/%d", LFrameRate.num, LFrameRate.den);

  AVFilterContext* LSource = nullptr;
  AVFilterContext* LSink = nullptr;
  int ret = avfilter_graph_create_filter(&LSource, avfilter_get_by_name("buffer"), "zizura_buffer", LArgs, nullptr,
                                         graph);
  if (ret < 0) return ret;
  ret = avfilter_graph_create_filter(&LSink, avfilter_get_by_name("buffersink"), "zizura_buffersink", nullptr,
                                     nullptr, graph);
  if (ret < 0) return ret;
  int LPixFmts[4];
  for (int I = 0; I < 3; ++I) LPixFmts[I] = FFrameTgtFmts[I];
  // SetIntList needs the end mark. The sink then accepts only the three target formats, and FFmpeg
  // adds a conversion to the graph where the pictures have another one.
  LPixFmts[3] = -1;
  if ((ret = SetIntList(LSink, "pix_fmts", LPixFmts)) < 0) return ret;

  // Starts at the sink and moves towards the source with each orientation filter; the rest of the
  // chain is linked to wherever it ends.
  AVFilterContext* LLast = LSink;
  if ((ret = insert_orientation_filters(graph, LLast, st, Fautorotate, FVerticalFlip)) < 0) return ret;
  if (!vfilters.empty()) {
    ZEDavavi()->Log(this, llInfo, "Parse filters: %s", vfilters.c_str());
    ret = link_filter_chain(graph, vfilters.c_str(), LSource, LLast);
  } else {
    ret = link_filter_chain(graph, nullptr, LSource, LLast);
  }
  if (ret < 0) return ret;
  is->in_video_filter = LSource;
  is->out_video_filter = LSink;
  return ret;
}

namespace {

// Builds into a graph that the caller owns. After a failure ASource and ASink may refer to filters
// that go with that graph, so the caller uses them only on success.
int build_audio_graph(PVideoState is, AVFilterGraph* graph, const std::string& afilters, int32_t force_output_format,
                      AVFilterContext*& ASource, AVFilterContext*& ASink, TZEDavavi* ALog, TObject* ASender) {
  const TAudioParams& LSrc = is->audio_filter_src;
  char LArgs[512];
  int LLen = std::snprintf(LArgs, sizeof(LArgs), "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                           LSrc.freq, av_get_sample_fmt_name(LSrc.fmt), LSrc.channels(), 1, LSrc.freq);
  // Only a layout in native order has a channel mask, such as 0x3 for stereo; for others the
  // source gets the channel count alone.
  if (LSrc.ch_layout.order == AV_CHANNEL_ORDER_NATIVE && LLen > 0 && LLen < int(sizeof(LArgs)))
    std::snprintf(LArgs + LLen, sizeof(LArgs) - LLen, ":channel_layout=0x%" PRIx64, LSrc.ch_layout.u.mask);
  int ret = avfilter_graph_create_filter(&ASource, avfilter_get_by_name("abuffer"), "zizura_abuffer", LArgs,
                                         nullptr, graph);
  if (ret < 0) return ret;
  ret = avfilter_graph_create_filter(&ASink, avfilter_get_by_name("abuffersink"), "zizura_abuffersink", nullptr,
                                     nullptr, graph);
  if (ret < 0) return ret;
  const int LSampleFmts[] = {AV_SAMPLE_FMT_S16, -1};
  if ((ret = SetIntList(ASink, "sample_fmts", LSampleFmts)) < 0) return ret;
  // Accepts any number of channels, also where the layout is unknown; the forced format below
  // turns this off again, so that only the listed layout remains.
  if ((ret = av_opt_set_int(ASink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0) return ret;
  if (force_output_format) {
    const TAudioParams& LTgt = is->audio_tgt;
    // Limits the sink to the rate and layout in audio_tgt, so the graph does the resampling
    // instead of passing on the source's rate.
    const int LRates[] = {LTgt.freq, -1};
    if ((ret = av_opt_set_int(ASink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN)) < 0) return ret;
    if ((ret = av_opt_set(ASink, "ch_layouts", LayoutText(LTgt.ch_layout).c_str(), AV_OPT_SEARCH_CHILDREN)) < 0)
      return ret;
    if ((ret = SetIntList(ASink, "sample_rates", LRates)) < 0) return ret;
  }
  if (!afilters.empty()) {
    ALog->Log(ASender, llInfo, "Parse afilters: %s", afilters.c_str());
    return link_filter_chain(graph, afilters.c_str(), ASource, ASink);
  }
  return link_filter_chain(graph, nullptr, ASource, ASink);
}

}  // namespace

int32_t TFFBasePlayer::configure_audio_filters(PVideoState is, const std::string& afilters,
                                               int32_t force_output_format) {
  // Unlike configure_video_filters, this takes the lock itself and keeps it for the whole build.
  // The old graph goes first, so after a failure there is no audio graph and commands report that
  // the filter is not available.
  std::lock_guard<std::mutex> LLock(is->filter_lock);
  is->agraph.reset();
  is->in_audio_filter = nullptr;
  is->out_audio_filter = nullptr;
  TAVFilterGraphPtr LGraph(avfilter_graph_alloc());
  if (!LGraph) return AVERROR(ENOMEM);
  const std::string LSwrOpts = JoinOptions(is->swr_opts.Get());
  // Set before the graph is configured, since that is when FFmpeg adds its own resamplers, which
  // take these options.
  av_opt_set(LGraph.get(), "aresample_swr_opts", LSwrOpts.c_str(), 0);

  AVFilterContext* LSource = nullptr;
  AVFilterContext* LSink = nullptr;
  const int ret = build_audio_graph(is, LGraph.get(), afilters, force_output_format, LSource, LSink, ZEDavavi(), this);
  if (ret < 0) return ret;
  // Ownership passes to the state only now; the error returns above free the unfinished graph with
  // LGraph.
  is->agraph = std::move(LGraph);
  is->in_audio_filter = LSource;
  is->out_audio_filter = LSink;
  return ret;
}

// ---- filter commands ----

namespace {

// An empty argument is passed on as no argument. The pointer is valid only as long as AText lives
// unchanged.
const char* OrNull(const std::string& AText) { return AText.empty() ? nullptr : AText.c_str(); }

}  // namespace

// Serves both paths and both kinds of command: a null pts sends at once, otherwise the command is
// queued for time *pts. The result is false when there is no graph or FFmpeg returns an error.
bool TFFBasePlayer::FilterCommand(bool AVideo, const std::string& target, const std::string& cmd,
                                  const std::string& arg, int32_t flags, const double* pts) {
  const std::shared_ptr<TVideoState> LState = VideoState();
  // Declared after LState so that it is destroyed first: the mutex lies inside the state, which
  // this function may be the last to hold.
  std::unique_lock<std::mutex> LLock;
  AVFilterGraph* LGraph = nullptr;
  if (LState) {
    // Held from reading the graph pointer to the end of the command, so a decoding thread cannot
    // replace or free the graph in between.
    LLock = std::unique_lock<std::mutex>(LState->filter_lock);
    LGraph = AVideo ? LState->FilterGraph : LState->agraph.get();
  }
  if (!LGraph) {
    DoErrLog("filter is not available", true);
    return false;
  }
  int ret;
  if (!pts) {
    ZEDavavi()->Log(this, llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d", target.c_str(),
                    cmd.c_str(), arg.c_str(), flags);
    // Zeroed, so that a filter which writes no reply leaves an empty string for the test below.
    char LResponse[4096] = {};
    ret = avfilter_graph_send_command(LGraph, target.c_str(), cmd.c_str(), OrNull(arg), LResponse,
                                      sizeof(LResponse), flags);
    if (ret < 0 || LResponse[0]) ZEDavavi()->Log(this, llInfo, "Command reply: ret:%d response:%s", ret, LResponse);
    if (ret < 0) {
      // Released before the error is reported, as the decoding threads need this lock for each
      // frame they filter.
      LLock = {};
      DoErrLog(print_error("avfilter_graph_send_command() failed", ret), true);
      return false;
    }
  } else {
    ZEDavavi()->Log(this, llVerbose, "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d",
                    target.c_str(), cmd.c_str(), arg.c_str(), *pts, flags);
    // The graph keeps the command until a frame whose time in seconds has reached *pts arrives at
    // the target filter.
    ret = avfilter_graph_queue_command(LGraph, target.c_str(), cmd.c_str(), OrNull(arg), flags, *pts);
    if (ret < 0) {
      LLock = {};
      DoErrLog(print_error("avfilter_graph_queue_command() failed", ret), true);
      return false;
    }
  }
  return true;
}

bool TFFBasePlayer::SendVideoFilterCommand(const std::string& target, const std::string& cmd,
                                           const std::string& arg, int32_t flags) {
  return FilterCommand(true, target, cmd, arg, flags, nullptr);
}

bool TFFBasePlayer::SendAudioFilterCommand(const std::string& target, const std::string& cmd,
                                           const std::string& arg, int32_t flags) {
  return FilterCommand(false, target, cmd, arg, flags, nullptr);
}

bool TFFBasePlayer::QueueVideoFilterCommand(const std::string& target, const std::string& cmd,
                                            const std::string& arg, int32_t flags, double pts) {
  // The pointer marks the command as timed. It refers to this function's own parameter, which is
  // enough because FilterCommand reads the value before it returns.
  return FilterCommand(true, target, cmd, arg, flags, &pts);
}

bool TFFBasePlayer::QueueAudioFilterCommand(const std::string& target, const std::string& cmd,
                                            const std::string& arg, int32_t flags, double pts) {
  return FilterCommand(false, target, cmd, arg, flags, &pts);
}

}  // namespace wodex
