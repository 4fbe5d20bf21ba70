// Opening the outputs of a transcoding task: the output context, automatic and
// explicit stream selection, attachments, metadata, chapters and programs, and
// the roll-back of a failed open.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <memory>

#include "foundation/FFUtils.h"
#include "foundation/MemoryIO.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/FFOwned.h"
#include "foundation/FFLog.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {

// The local path of an output name that the "file" protocol serves, or empty.
std::string LocalPath(const std::string& AName) {
  const char* proto = avio_find_protocol_name(AName.c_str());
  if (!proto || std::strcmp(proto, "file") != 0) return std::string();
  if (AName.compare(0, 5, "file:") == 0) return AName.substr(5);
  return AName;
}

// A signal that the open failed; LastErrMsg is already set.
struct TOutputOpenFailed {};

}  // namespace

// What a failing open must undo.
struct TOutputOpenState {
  TOutputFile* of = nullptr;
  AVFormatContext* oc = nullptr;
  int first_ost = 0;
  int64_t output_duration = -1;
  std::string created_path;  // a file this open created
  struct TIstState {
    int32_t discard;
    AVDiscard st_discard;
    int32_t decoding_needed;
  };
  std::vector<TIstState> ist_states;
};

int TCustomFFmpegOpt::copy_output_chapters(TInputFile* ifile, TOutputFile* ofile, bool copy_metadata) {
  AVFormatContext* is = ifile->ctx;
  AVFormatContext* os = ofile->ctx;
  auto** tmp = static_cast<AVChapter**>(
      av_realloc_f(os->chapters, is->nb_chapters + os->nb_chapters, sizeof(*os->chapters)));
  if (!tmp) return AVERROR(ENOMEM);
  os->chapters = tmp;
  for (unsigned i = 0; i < is->nb_chapters; i++) {
    const AVChapter* in_ch = is->chapters[i];
    const int64_t start_time = ofile->start_time == AV_NOPTS_VALUE ? 0 : ofile->start_time;
    const int64_t ts_off = av_rescale_q(start_time - ifile->ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
    const int64_t rt = ofile->recording_time == INT64_MAX
                           ? INT64_MAX
                           : av_rescale_q(ofile->recording_time, AV_TIME_BASE_Q, in_ch->time_base);
    if (in_ch->end < ts_off) continue;
    if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;
    auto* out_ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!out_ch) return AVERROR(ENOMEM);
    out_ch->id = in_ch->id;
    out_ch->time_base = in_ch->time_base;
    out_ch->start = std::max<int64_t>(0, in_ch->start - ts_off);
    out_ch->end = std::min(rt, in_ch->end - ts_off);
    if (copy_metadata) av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);
    os->chapters[os->nb_chapters++] = out_ch;
  }
  return 0;
}

void TCustomFFmpegOpt::rollback_output_file(TOutputOpenState& s) {
  // Output streams of this output, with the simple graphs made for them; a
  // complex graph's output goes back to waiting for a stream.
  while (nb_output_streams() > s.first_ost) {
    std::unique_ptr<TOutputStream> ost = std::move(Foutput_streams.back());
    Foutput_streams.pop_back();
    for (size_t g = Ffiltergraphs.size(); g-- > 0;) {
      TFilterGraph* fg = Ffiltergraphs[g].get();
      for (TOutputFilter* ofilter : Records(fg->outputs)) {
        if (ofilter->ost != ost.get()) continue;
        ofilter->ost = nullptr;
        if (!filtergraph_is_simple(fg)) {
          avfilter_graph_free(&fg->graph);
          fg->reconfiguration = 0;
        }
      }
      if (filtergraph_is_simple(fg) && !fg->outputs.empty() && !fg->outputs[0]->ost) {
        free_filtergraph(std::move(Ffiltergraphs[g]));
        Ffiltergraphs.erase(Ffiltergraphs.begin() + static_cast<long>(g));
      }
    }
    free_output_stream(std::move(ost));
  }
  for (size_t i = 0; i < s.ist_states.size() && i < Finput_streams.size(); i++) {
    Finput_streams[i]->discard = s.ist_states[i].discard;
    Finput_streams[i]->st->discard = s.ist_states[i].st_discard;
    Finput_streams[i]->decoding_needed = s.ist_states[i].decoding_needed;
  }
  if (s.of) {
    av_dict_free(&s.of->opts);
    std::erase_if(Foutput_files, [&](const std::unique_ptr<TOutputFile>& p) { return p.get() == s.of; });
    s.of = nullptr;
  }
  if (s.oc) {
    if (!(s.oc->oformat->flags & AVFMT_NOFILE) && s.oc->pb) CloseOutputURL(&s.oc->pb);
    avformat_free_context(s.oc);
    s.oc = nullptr;
  }
  // Only a regular file that this open created and left empty is deleted.
  if (!s.created_path.empty()) {
    struct stat sb;
    if (lstat(s.created_path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == 0)
      unlink(s.created_path.c_str());
  }
  FOutputDuration = s.output_duration;
}

int TCustomFFmpegOpt::open_output_file(TOptionsContext* o, const std::string& AOptions,
                                       const std::string& APresets, const std::string& AFileName, bool AJoin) {
  const std::string filename = ffmpeg_filename(AFileName);
  int ret = ParseOptions(o, AOptions, APresets, "output file", filename.c_str(), OPT_OUTPUT);
  if (ret < 0) return ret;

  ret = init_complex_filters();
  if (ret < 0) {
    FLastErrMsg = print_error("Error initializing complex filters", ret);
    LogMsg(llError, FLastErrMsg);
    return ret;
  }

  auto fail_early = [&](const std::string& AMsg) {
    FLastErrMsg = AMsg;
    LogMsg(llError, FLastErrMsg);
    return -1;
  };
  if (FJoinMode || (AJoin && nb_input_files() > 1 && nb_output_files() > 0))
    return fail_early("Cannot join more than one output file.");

  if (o->stop_time != INT64_MAX && o->recording_time != INT64_MAX) {
    o->stop_time = INT64_MAX;
    LogMsg(llWarning, "-t and -to cannot be used together; using -t.");
  }
  if (o->stop_time != INT64_MAX && o->recording_time == INT64_MAX) {
    const int64_t start_time = o->start_time == AV_NOPTS_VALUE ? 0 : o->start_time;
    if (o->stop_time <= start_time) return fail_early("-to value smaller than -ss; aborting.");
    o->recording_time = o->stop_time - start_time;
  }

  const AVOutputFormat* fmt = o->format ? GuessOutputFormat(o->format, nullptr, nullptr) : nullptr;
  AVFormatContext* oc = nullptr;
  ret = avformat_alloc_output_context2(&oc, fmt, fmt ? nullptr : o->format, filename.c_str());
  if (!oc) return fail_early(print_error(AFileName, ret < 0 ? ret : AVERROR(EINVAL)));

  TOutputOpenState s;
  s.oc = oc;
  s.first_ost = nb_output_streams();
  s.output_duration = FOutputDuration;
  try {
    s.of = Foutput_files.emplace_back(std::make_unique<TOutputFile>()).get();
    s.of->ctx = oc;
    ret = open_output_file_steps(o, AFileName, filename, AJoin, s);
  } catch (const TOutputOpenFailed&) {
    LogMsg(llError, FLastErrMsg);
    rollback_output_file(s);
    return -1;
  } catch (...) {
    rollback_output_file(s);
    throw;
  }
  if (ret < 0) {
    rollback_output_file(s);
    return -1;
  }
  s.of->created_path = s.created_path;
  return FJoinMode ? 0 : nb_output_files() - 1;  // join groups add records sharing output 0
}

int TCustomFFmpegOpt::open_output_file_steps(TOptionsContext* o, const std::string& AFileName,
                                             const std::string& filename, bool AJoin, TOutputOpenState& s) {
  auto fail = [&](const std::string& AMsg) {
    FLastErrMsg = AMsg;
    throw TOutputOpenFailed();
  };
  TOutputFile* of = s.of;
  AVFormatContext* oc = s.oc;
  const bool joining = AJoin && nb_input_files() > 1;
  const int file_index = nb_output_files() - 1;

  of->ost_index = nb_output_streams();
  of->recording_time = o->recording_time;
  of->start_time = o->start_time;
  of->limit_filesize = o->limit_filesize;
  of->shortest = o->shortest;
  av_dict_copy(&of->opts, o->g->format_opts, 0);

  for (TInputStream* ist : Records(Finput_streams))
    s.ist_states.push_back({ist->discard, ist->st->discard, ist->decoding_needed});

  if (o->recording_time != INT64_MAX) {
    oc->duration = o->recording_time;
    if (o->recording_time > FOutputDuration) FOutputDuration = o->recording_time;
  }
  oc->interrupt_callback = FWriteCallback;

  // Unlabelled outputs of complex graphs.
  for (TFilterGraph* fg : Records(Ffiltergraphs)) {
    for (TOutputFilter* ofilter : Records(fg->outputs)) {
      if (!ofilter->out_tmp || ofilter->ost || ofilter->out_tmp->name) continue;
      switch (ofilter->type_) {
        case AVMEDIA_TYPE_VIDEO:
          o->video_disable = 1;
          break;
        case AVMEDIA_TYPE_AUDIO:
          o->audio_disable = 1;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          o->subtitle_disable = 1;
          break;
        default:
          break;
      }
      init_output_filter(ofilter, o, oc);
    }
  }

  if (!o->nb_stream_maps) {
    // Video: the largest picture (streams that showed frames first).
    if (!o->video_disable &&
        av_guess_codec(oc->oformat, nullptr, filename.c_str(), nullptr, AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
      int64_t area = 0;
      int idx = -1;
      const int qcr = avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
      for (int i = 0; i < nb_input_streams(); i++) {
        TInputStream* ist = Finput_streams[i].get();
        const AVCodecParameters* par = ist->st->codecpar;
        int64_t new_area = static_cast<int64_t>(par->width) * par->height +
                           100000000 * !!(ist->st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS);
        if (qcr != MKTAG('A', 'P', 'I', 'C') && (ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC)) new_area = 1;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && new_area > area) {
          if (qcr == MKTAG('A', 'P', 'I', 'C') && !(ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
          if (joining && ist->file_index != 0) continue;
          area = new_area;
          idx = i;
        }
      }
      if (idx >= 0) new_video_stream(o, oc, idx);
    }

    // Audio: the most channels.
    if (!o->audio_disable &&
        av_guess_codec(oc->oformat, nullptr, filename.c_str(), nullptr, AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
      int64_t best_score = 0;
      int idx = -1;
      for (int i = 0; i < nb_input_streams(); i++) {
        TInputStream* ist = Finput_streams[i].get();
        const int64_t score = ist->st->codecpar->ch_layout.nb_channels +
                              100000000 * !!(ist->st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS);
        if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && score > best_score) {
          if (joining && ist->file_index != 0) continue;
          best_score = score;
          idx = i;
        }
      }
      if (idx >= 0) new_audio_stream(o, oc, idx);
    }

    // Subtitles: the first one that the output's subtitle codec can take.
    const char* subtitle_codec_name = nullptr;
    MATCH_PER_TYPE_OPT_codec_names_str(o, "s", subtitle_codec_name);
    const AVCodec* output_codec = avcodec_find_encoder(oc->oformat->subtitle_codec);
    if (!o->subtitle_disable && (output_codec || subtitle_codec_name)) {
      for (int i = 0; i < nb_input_streams(); i++) {
        TInputStream* ist = Finput_streams[i].get();
        if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (joining && ist->file_index != 0) continue;
        const AVCodecDescriptor* input_descriptor = avcodec_descriptor_get(ist->st->codecpar->codec_id);
        const AVCodecDescriptor* output_descriptor = output_codec ? avcodec_descriptor_get(output_codec->id) : nullptr;
        const int mask = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
        const int input_props = input_descriptor ? input_descriptor->props & mask : 0;
        const int output_props = output_descriptor ? output_descriptor->props & mask : 0;
        if (subtitle_codec_name || (input_props & output_props) ||
            (input_descriptor && output_descriptor && (!input_descriptor->props || !output_descriptor->props))) {
          new_subtitle_stream(o, oc, i);
          break;
        }
      }
    }

    // Data: the first stream of the muxer's data codec.
    if (!o->data_disable) {
      const AVCodecID codec_id = av_guess_codec(oc->oformat, nullptr, filename.c_str(), nullptr, AVMEDIA_TYPE_DATA);
      if (codec_id != AV_CODEC_ID_NONE) {
        for (int i = 0; i < nb_input_streams(); i++) {
          TInputStream* ist = Finput_streams[i].get();
          if (joining && ist->file_index != 0) continue;
          if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_DATA && ist->st->codecpar->codec_id == codec_id) {
            new_data_stream(o, oc, i);
            break;
          }
        }
      }
    }
  } else {
    for (int i = 0; i < o->nb_stream_maps; i++) {
      const TStreamMap* map = &o->stream_maps[i];
      if (map->disabled) continue;
      if (map->linklabel) {
        TOutputFilter* found = nullptr;
        for (TFilterGraph* fg : Records(Ffiltergraphs)) {
          for (TOutputFilter* ofilter : Records(fg->outputs)) {
            if (ofilter->out_tmp && !ofilter->ost && ofilter->out_tmp->name &&
                !std::strcmp(ofilter->out_tmp->name, map->linklabel)) {
              found = ofilter;
              break;
            }
          }
          if (found) break;
        }
        if (!found)
          fail(Format("Output with label \"%s\" does not exist in any defined filter graph, or was already used "
                      "elsewhere.",
                      map->linklabel));
        init_output_filter(found, o, oc);
        continue;
      }
      if (joining && map->file_index != 0) continue;
      if (map->file_index < 0 || map->file_index >= nb_input_files() || map->stream_index < 0 ||
          map->stream_index >= Finput_files[map->file_index]->nb_streams)
        fail(Format("Cannot map stream #%d:%d - unsupported type.", map->file_index, map->stream_index));
      const int src_idx = Finput_files[map->file_index]->ist_index + map->stream_index;
      TInputStream* ist = Finput_streams[src_idx].get();
      const AVMediaType type = ist->st->codecpar->codec_type;
      if ((o->subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) || (o->audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
          (o->video_disable && type == AVMEDIA_TYPE_VIDEO) || (o->data_disable && type == AVMEDIA_TYPE_DATA))
        continue;
      TOutputStream* ost = nullptr;
      switch (type) {
        case AVMEDIA_TYPE_VIDEO:
          ost = new_video_stream(o, oc, src_idx);
          break;
        case AVMEDIA_TYPE_AUDIO:
          ost = new_audio_stream(o, oc, src_idx);
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          ost = new_subtitle_stream(o, oc, src_idx);
          break;
        case AVMEDIA_TYPE_DATA:
          ost = new_data_stream(o, oc, src_idx);
          break;
        case AVMEDIA_TYPE_ATTACHMENT:
          ost = new_attachment_stream(o, oc, src_idx);
          break;
        case AVMEDIA_TYPE_UNKNOWN:
          if (Fcopy_unknown_streams) ost = new_unknown_stream(o, oc, src_idx);
          break;
        default:
          if (Fignore_unknown_streams) {
            LogMsg(llWarning,
                   Format("Cannot map stream #%d:%d - unsupported type.", map->file_index, map->stream_index));
            break;
          }
          fail(Format("Cannot map stream #%d:%d - unsupported type.\r\nIf you want unsupported types ignored "
                      "instead of failing, please use the -ignore_unknown option\r\nIf you want them copied, please "
                      "use -copy_unknown",
                      map->file_index, map->stream_index));
      }
      if (ost && map->sync_file_index >= 0 && map->sync_file_index < nb_input_files() &&
          map->sync_stream_index >= 0 && map->sync_stream_index < Finput_files[map->sync_file_index]->nb_streams)
        ost->sync_ist = Finput_streams[Finput_files[map->sync_file_index]->ist_index + map->sync_stream_index].get();
    }
  }

  // Attachments: the file's bytes become the stream's extradata, with the padding
  // FFmpeg's readers expect behind them.
  for (int i = 0; i < o->nb_attachments; i++) {
    const char* name = o->attachments[i];
    AVIOContext* pb = nullptr;
    FLastRead = av_gettime_relative();
    if (avio_open2(&pb, name, AVIO_FLAG_READ, &FReadCallback, nullptr) < 0)
      fail(Format("Could not open attachment file %s.", name));
    std::unique_ptr<AVIOContext, void (*)(AVIOContext*)> pb_guard(pb, [](AVIOContext* p) { avio_closep(&p); });
    const int64_t len = avio_size(pb);
    if (len <= 0) fail(Format("Could not get size of the attachment %s.", name));
    if (len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
      fail(Format("Attachment %s too large to fit into memory.", name));
    std::unique_ptr<uint8_t, TAvFree> attachment(
        static_cast<uint8_t*>(av_malloc(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE)));
    if (!attachment) fail(Format("Attachment %s too large to fit into memory.", name));
    FLastRead = av_gettime_relative();
    if (avio_read(pb, attachment.get(), static_cast<int>(len)) != len)
      fail(Format("Could not read attachment file %s.", name));
    std::memset(attachment.get() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    TOutputStream* ost = new_attachment_stream(o, oc, -1);
    ost->stream_copy = 0;
    ost->attachment_filename = name;
    ost->st->codecpar->extradata = attachment.release();
    ost->st->codecpar->extradata_size = static_cast<int>(len);
    const char* p = std::strrchr(name, '/');
    if (!p) p = std::strrchr(name, '\\');
    av_dict_set(&ost->st->metadata, "filename", (p && p[1]) ? p + 1 : name, AV_DICT_DONT_OVERWRITE);
  }

  // "flags" for stream copies and attachments.
  for (int i = of->ost_index; i < nb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->stream_copy && ost->attachment_filename.empty()) continue;
    const AVDictionaryEntry* e = av_dict_get(o->g->codec_opts, "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (e && (!e->key[5] || check_stream_specifier(oc, ost->st, e->key + 6) > 0))
      if (av_opt_set(ost->enc_ctx, "flags", e->value, 0) < 0) fail("failed to set flags");
  }

  if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
    av_dump_format(oc, file_index, oc->url, 1);
    fail(Format("Output file #%d does not contain any stream", file_index));
  }

  // Codec options that no stream took.
  {
    AVDictionary* unused_opts = strip_specifiers(o->g->codec_opts);
    std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> unused_guard(&unused_opts, av_dict_free);
    for (int i = of->ost_index; i < nb_output_streams(); i++) {
      const AVDictionaryEntry* e = nullptr;
      while ((e = av_dict_get(Foutput_streams[i]->encoder_opts, "", e, AV_DICT_IGNORE_SUFFIX)))
        av_dict_set(&unused_opts, e->key, nullptr, 0);
    }
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(unused_opts, "", e, AV_DICT_IGNORE_SUFFIX))) {
      const AVClass* cls = avcodec_get_class();
      const AVOption* option = av_opt_find(&cls, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
      const AVClass* fcls = avformat_get_class();
      const AVOption* foption =
          av_opt_find(&fcls, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
      if (!option || foption) continue;
      if (!(option->flags & AV_OPT_FLAG_ENCODING_PARAM))
        fail(Format("Codec AVOption %s (%s) specified for output file #%d (%s) is not an encoding option.", e->key,
                    option->help ? option->help : "", file_index, AFileName.c_str()));
      if (!std::strcmp(e->key, "gop_timecode")) continue;
      LogMsg(llWarning,
             Format("Codec AVOption %s (%s) specified for output file #%d (%s) has not been used for any stream. "
                    "The most likely reason is either wrong type (e.g. a video option with no video streams) or "
                    "that it is a private option of some encoder which was not actually used for any stream.",
                    e->key, option->help ? option->help : "", file_index, AFileName.c_str()));
    }
  }

  // Encoded streams with a source decode it through a simple graph.
  for (int i = of->ost_index; i < nb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed || ost->source_index < 0) continue;
    TInputStream* ist = Finput_streams[ost->source_index].get();
    ist->decoding_needed |= 1;
    const AVMediaType type = ost->st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
      if (init_simple_filtergraph(ist, ost) < 0)
        fail(Format("Error initializing a simple filtergraph between streams %d:%d->%d:%d", ist->file_index,
                    ost->source_index, file_index, ost->st->index));
    }
  }

  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(oc->url))
    fail(print_error(AFileName, AVERROR(EINVAL)));

  if (!(oc->oformat->flags & AVFMT_NOSTREAMS) && !Finput_stream_potentially_available)
    fail("No input streams but output needs an input stream");

  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    const std::string path = LocalPath(filename);
    if (Fno_file_overwrite && !assert_file_overwrite(filename.c_str())) fail(FLastErrMsg);
    struct stat sb;
    const bool existed = !path.empty() && lstat(path.c_str(), &sb) == 0;
    FLastWrite = av_gettime_relative();
    const int err = OpenOutputURL(&oc->pb, filename.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &of->opts);
    if (!existed && !path.empty() && lstat(path.c_str(), &sb) == 0) s.created_path = path;
    if (err < 0) fail(print_error(AFileName, err));
  }

  if (o->mux_preload != 0)
    av_dict_set_int(&of->opts, "preload", static_cast<int64_t>(o->mux_preload * AV_TIME_BASE), 0);
  oc->max_delay = static_cast<int>(o->mux_max_delay * AV_TIME_BASE);

  for (int i = 0; i < o->nb_metadata_map; i++) {
    char* p = nullptr;
    const int in_file_index = static_cast<int>(std::strtol(o->metadata_map[i].u.str, &p, 0));
    if (in_file_index >= nb_input_files())
      fail(Format("Invalid input file index %d while processing metadata maps", in_file_index));
    if (copy_metadata(o->metadata_map[i].specifier, *p ? p + 1 : p, oc,
                      in_file_index >= 0 ? Finput_files[in_file_index]->ctx : nullptr, o) < 0)
      throw TOutputOpenFailed();
  }

  if (o->chapters_input_file >= nb_input_files()) {
    if (o->chapters_input_file == INT32_MAX) {
      o->chapters_input_file = -1;
      for (int i = 0; i < nb_input_files(); i++) {
        if (Finput_files[i]->ctx->nb_chapters) {
          o->chapters_input_file = i;
          break;
        }
      }
    } else {
      fail(Format("Invalid input file index %d in chapter mapping.", o->chapters_input_file));
    }
  }
  if (o->chapters_input_file >= 0 &&
      copy_output_chapters(Finput_files[o->chapters_input_file].get(), of, !o->metadata_chapters_manual) < 0)
    fail("av_mallocz() failed");

  if (!o->metadata_global_manual && nb_input_files()) {
    av_dict_copy(&oc->metadata, Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    if (of->recording_time != INT64_MAX) av_dict_set(&oc->metadata, "duration", nullptr, 0);
    av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
  }
  if (!o->metadata_streams_manual) {
    for (int i = of->ost_index; i < nb_output_streams(); i++) {
      TOutputStream* ost = Foutput_streams[i].get();
      if (ost->source_index < 0) continue;
      TInputStream* ist = Finput_streams[ost->source_index].get();
      av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
      if (!ost->stream_copy) {
        av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
        if (ist->autorotate) av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
      }
    }
  }

  // Programs: "key=value" pairs separated by ":".
  for (int i = 0; i < o->nb_program_; i++) {
    int progid = i + 1;
    const char* p = o->program_[i].u.str;
    while (*p) {
      const char* p2 = av_get_token(&p, ":");
      TAvString to_dealloc(const_cast<char*>(p2));
      if (!p2) break;
      if (*p) p++;
      TAvString key(av_get_token(&p2, "="));
      if (!key || !*p2) break;
      p2++;
      if (!std::strcmp(key.get(), "program_num")) progid = static_cast<int>(std::strtol(p2, nullptr, 0));
    }
    AVProgram* program = av_new_program(oc, progid);
    if (!program) fail("av_mallocz() failed");
    p = o->program_[i].u.str;
    while (*p) {
      const char* p2 = av_get_token(&p, ":");
      TAvString to_dealloc(const_cast<char*>(p2));
      if (!p2) break;
      if (*p) p++;
      TAvString key(av_get_token(&p2, "="));
      if (!key) fail(Format("No \"=\" character in program string %s.", p2));
      if (!*p2) fail("program string is empty.");
      p2++;
      if (!std::strcmp(key.get(), "title")) {
        av_dict_set(&program->metadata, "title", p2, 0);
      } else if (!std::strcmp(key.get(), "program_num")) {
      } else if (!std::strcmp(key.get(), "st")) {
        av_program_add_stream_index(oc, progid, static_cast<unsigned>(std::strtol(p2, nullptr, 0)));
      } else {
        fail(Format("Unknown program key %s.", key.get()));
      }
    }
  }

  // "metadata" entries with their specifiers.
  for (int i = 0; i < o->nb_metadata; i++) {
    const std::string entry = o->metadata[i].u.str;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) fail(Format("No \"=\" character in metadata string %s.", entry.c_str()));
    const std::string key = entry.substr(0, eq);
    const std::string val = entry.substr(eq + 1);
    const char* value = val.empty() ? nullptr : val.c_str();
    char type = 0;
    int index = 0;
    const char* stream_spec = nullptr;
    if (parse_meta_type(o->metadata[i].specifier, &type, &index, &stream_spec) < 0) throw TOutputOpenFailed();
    if (type == 's') {
      for (unsigned j = 0; j < oc->nb_streams; j++) {
        TOutputStream* ost = Foutput_streams[of->ost_index + j].get();
        const int r = check_stream_specifier(oc, oc->streams[j], stream_spec);
        if (r > 0) {
          av_dict_set(&oc->streams[j]->metadata, key.c_str(), value, 0);
          if (key == "rotate") ost->rotate_overridden = 1;
        } else if (r < 0) {
          fail(print_error("check_stream_specifier", r));
        }
      }
    } else {
      AVDictionary** m = nullptr;
      switch (type) {
        case 'g':
          m = &oc->metadata;
          break;
        case 'c':
          if (index < 0 || index >= static_cast<int>(oc->nb_chapters))
            fail(Format("Invalid chapter index %d in metadata specifier.", index));
          m = &oc->chapters[index]->metadata;
          break;
        case 'p':
          if (index < 0 || index >= static_cast<int>(oc->nb_programs))
            fail(Format("Invalid program index %d in metadata specifier.", index));
          m = &oc->programs[index]->metadata;
          break;
        default:
          fail(Format("Invalid metadata specifier %s.", o->metadata[i].specifier));
      }
      av_dict_set(m, key.c_str(), value, 0);
    }
  }

  const int ret = configure_complex_filters();
  if (ret < 0) fail(print_error("Error configuring complex filters", ret));

  if (joining) {
    if (UpdateJoinMode(o) < 0) throw TOutputOpenFailed();
    FJoinMode = true;
  }
  return 0;
}

}  // namespace wodex
