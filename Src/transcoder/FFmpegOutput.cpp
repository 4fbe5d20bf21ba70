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
#include "runtime/ErrorList.h"
#include "runtime/FFOwned.h"
#include "foundation/FFLog.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {

// The local path of an output name that the "file" protocol serves, or empty.
std::string LocalPath(const std::string& AName) {
  // The protocol lookup lets a plain path and an explicit "file:" name share one test.
  // "file:/tmp/a.mp4" gives "/tmp/a.mp4", while a network name or a name with no known protocol
  // gives an empty string, which callers read as having no path to check with lstat.
  const char* proto = avio_find_protocol_name(AName.c_str());
  if (!proto || std::strcmp(proto, "file") != 0) return std::string();
  if (AName.compare(0, 5, "file:") == 0) return AName.substr(5);
  return AName;
}

// A signal that the open failed; LastErrMsg is already set.
struct TOutputOpenFailed {};

}  // namespace

// The deleter of an owned output context. The I/O handle hangs off the context, so it has to be
// closed before the context is freed. Muxers flagged AVFMT_NOFILE are skipped because
// open_output_io opens no handle for them. A null context, or an avformat_free_context pointer
// that is null, makes this a no-op.
void TAVOutputContextFree::operator()(AVFormatContext* s) const {
  if (!s || !avformat_free_context) return;
  if (s->oformat && !(s->oformat->flags & AVFMT_NOFILE)) CloseOutputURL(&s->pb);
  avformat_free_context(s);
}

void TOutputFile::Close() {
  // A record that borrows its context neither closes it nor removes its file; the record that owns
  // the context does both.
  if (ctx.Borrowed()) return;
  // Resetting the context closes the handle, so this has to come before the lstat below; otherwise
  // the size could be read while data is still on its way to the file.
  ctx.reset();
  opts.reset();
  // An empty output is removed only when it is a regular file that this task
  // created; device nodes, FIFOs and files that existed stay.
  struct stat LStat;
  if (!created_path.empty() && lstat(created_path.c_str(), &LStat) == 0 && S_ISREG(LStat.st_mode) &&
      LStat.st_size == 0)
    unlink(created_path.c_str());
  // Clearing the path makes a second Close harmless: the file test is skipped when the path is
  // empty.
  created_path.clear();
}

// What a failing open must undo.
struct TOutputOpenState {
  // Stays null until the record is in Foutput_files, so a rollback before that point removes no
  // record.
  TOutputFile* of = nullptr;
  AVFormatContext* oc = nullptr;  // of's
  // The count of output streams before this open. Streams at this index and above belong to the
  // failing output, as new ones are appended.
  int first_ost = 0;
  // The value of FOutputDuration before this open, which init_output_file_record may raise.
  int64_t output_duration = -1;
  struct TIstState {
    int32_t discard;
    AVDiscard st_discard;
    int32_t decoding_needed;
  };
  // One entry per input stream, by position in Finput_streams. It is filled before any output
  // stream is made, because making and checking streams changes these fields.
  std::vector<TIstState> ist_states;
};

// Appends the chapters of an input to an output, shifted and clipped to the output's time window.
// With a start of 10 s, a length of 20 s, no input offset and a time base of 1/1000, ts_off is
// 10000 and rt is 20000. A chapter from 5000 to 15000 then becomes 0 to 5000, and one from 25000
// to 40000 becomes 15000 to 20000.
int TCustomFFmpegOpt::copy_output_chapters(TInputFile* ifile, TOutputFile* ofile, bool copy_metadata) {
  AVFormatContext* is = ifile->ctx.get();
  AVFormatContext* os = ofile->ctx.get();
  // Room is made for every input chapter at once, though some may be skipped. nb_chapters grows
  // only as entries are filled, so the unused tail is never counted.
  auto** tmp = static_cast<AVChapter**>(
      av_realloc_f(os->chapters, is->nb_chapters + os->nb_chapters, sizeof(*os->chapters)));
  if (!tmp) return AVERROR(ENOMEM);
  os->chapters = tmp;
  for (unsigned i = 0; i < is->nb_chapters; i++) {
    const AVChapter* in_ch = is->chapters[i];
    const int64_t start_time = ofile->start_time == AV_NOPTS_VALUE ? 0 : ofile->start_time;
    // Both values are worked out per chapter because each chapter may carry its own time base.
    const int64_t ts_off = av_rescale_q(start_time - ifile->ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
    const int64_t rt = ofile->recording_time == INT64_MAX
                           ? INT64_MAX
                           : av_rescale_q(ofile->recording_time, AV_TIME_BASE_Q, in_ch->time_base);
    // The chapter ended before the output starts.
    if (in_ch->end < ts_off) continue;
    // Stopping here rather than skipping relies on chapters being ordered by start time. The
    // INT64_MAX test comes first because adding ts_off to an unlimited length could overflow.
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

// Undoes an open that failed at any step, using the snapshot in s. Streams go first and the file
// record later, because the record's context owns the AVStreams that the output streams point to.
void TCustomFFmpegOpt::rollback_output_file(TOutputOpenState& s) {
  // Output streams of this output, with the simple graphs made for them; a
  // complex graph's output goes back to waiting for a stream.
  while (nb_output_streams() > s.first_ost) {
    // The stream leaves the list but stays alive until the end of this pass, since the graphs are
    // searched by its address.
    std::unique_ptr<TOutputStream> ost = std::move(Foutput_streams.back());
    Foutput_streams.pop_back();
    // Going backwards by index keeps the graphs still to be visited in place when one is erased.
    for (size_t g = Ffiltergraphs.size(); g-- > 0;) {
      TFilterGraph* fg = Ffiltergraphs[g].get();
      for (TOutputFilter* ofilter : Records(fg->outputs)) {
        if (ofilter->ost != ost.get()) continue;
        ofilter->ost = nullptr;
        if (!filtergraph_is_simple(fg)) {
          // The built graph is dropped, but the record and its outputs stay, so that a later
          // output can claim them and have the graph configured again.
          fg->graph.reset();
          fg->reconfiguration = 0;
        }
      }
      // A simple graph serves a single output stream, so once its output has lost that stream
      // nothing can use it.
      if (filtergraph_is_simple(fg) && !fg->outputs.empty() && !fg->outputs[0]->ost) {
        free_filtergraph(std::move(Ffiltergraphs[g]));
        Ffiltergraphs.erase(Ffiltergraphs.begin() + static_cast<long>(g));
      }
    }
  }
  // The snapshot may be empty or partly filled if the open failed early, so its own size bounds
  // the loop.
  for (size_t i = 0; i < s.ist_states.size() && i < Finput_streams.size(); i++) {
    Finput_streams[i]->discard = s.ist_states[i].discard;
    Finput_streams[i]->st->discard = s.ist_states[i].st_discard;
    Finput_streams[i]->decoding_needed = s.ist_states[i].decoding_needed;
  }
  // The record closes the output and removes the file this open created, if
  // it stayed empty.
  std::erase_if(Foutput_files, [&](const std::unique_ptr<TOutputFile>& p) { return p.get() == s.of; });
  s.of = nullptr;
  s.oc = nullptr;
  FOutputDuration = s.output_duration;
}

// Never returns. Callers rely on this and carry on without a return after the call, for instance
// with a pointer that would otherwise be null.
void TCustomFFmpegOpt::FailOpen(const std::string& AMsg) {
  FLastErrMsg = AMsg;
  throw TOutputOpenFailed();
}

// Opens one output and returns its index, or a negative value with FLastErrMsg set. Failures
// before the context exists return directly; once the record is being made, failures arrive as
// exceptions and end in rollback_output_file.
int TCustomFFmpegOpt::open_output_file(TOptionsContext* o, const std::string& AOptions,
                                       const std::string& APresets, const std::string& AFileName, bool AJoin) {
  const std::string filename = ffmpeg_filename(AFileName);
  int ret = ParseOptions(o, AOptions, APresets, "output file", filename.c_str(), OPT_OUTPUT);
  if (ret < 0) return ret;
  refresh_input_ts_offsets();

  // Created before the call it watches, so that its text can be added to the error as the cause.
  TLogErrorLines LReason;
  ret = init_complex_filters();
  if (ret < 0) {
    FLastErrMsg = WithCause(print_error("Error initializing complex filters", ret), LReason.Text());
    LogMsg(llError, FLastErrMsg);
    return ret;
  }

  // Only for failures that come before any output record or stream is made, so there is nothing to
  // roll back.
  auto fail_early = [&](const std::string& AMsg) {
    FLastErrMsg = AMsg;
    LogMsg(llError, FLastErrMsg);
    return -1;
  };
  // A joined output has to be the only one. Once FJoinMode is set no further output can open, and
  // a join over several inputs is refused when an output already exists.
  if (FJoinMode || (AJoin && nb_input_files() > 1 && nb_output_files() > 0))
    return fail_early("Cannot join more than one output file.");

  // INT64_MAX stands for "not set" in both fields. Clearing stop_time here also keeps the next
  // block from running.
  if (o->stop_time != INT64_MAX && o->recording_time != INT64_MAX) {
    o->stop_time = INT64_MAX;
    LogMsg(llWarning, "-t and -to cannot be used together; using -t.");
  }
  // Turns an end position into a length, the only form used from here on. A start of 10 s with an
  // end of 25 s gives a recording time of 15 s, and an unset start counts as 0. An end at or
  // before the start is an error.
  if (o->stop_time != INT64_MAX && o->recording_time == INT64_MAX) {
    const int64_t start_time = o->start_time == AV_NOPTS_VALUE ? 0 : o->start_time;
    if (o->stop_time <= start_time) return fail_early("-to value smaller than -ss; aborting.");
    o->recording_time = o->stop_time - start_time;
  }

  // When the guess finds nothing, the requested format name is passed to the allocation below, so
  // FFmpeg reports the unknown name itself.
  const AVOutputFormat* fmt = o->format ? GuessOutputFormat(o->format, nullptr, nullptr) : nullptr;
  AVFormatContext* oc = nullptr;
  ret = avformat_alloc_output_context2(&oc, fmt, fmt ? nullptr : o->format, filename.c_str());
  if (!oc && ret == AVERROR(EINVAL)) {
    // No muxer for the name or the format asked for. FFmpeg has logged why;
    // the text says it, then the error, as the CLI does.
    const std::string LWhy =
        o->format ? Format("Requested output format '%s' is not a suitable output format", o->format)
                  : Format("Unable to find a suitable output format for '%s'", filename.c_str());
    const std::string LError = AFileName + ": " + av_err2str(ret);
    LogMsg(llError, LError);
    FLastErrMsg = LWhy + "\r\n" + LError;
    return -1;
  }
  if (!oc) return fail_early(print_error(AFileName, ret < 0 ? ret : AVERROR(EINVAL)));

  // Owns the context until the record takes over, so it is also freed if creating the record
  // throws.
  TAVOutputContextPtr LCtx(oc);
  TOutputOpenState s;
  s.first_ost = nb_output_streams();
  s.output_duration = FOutputDuration;
  try {
    s.of = Foutput_files.emplace_back(std::make_unique<TOutputFile>()).get();
    // The record owns the context from here on. The plain pointer in s remains valid only as long
    // as the record does.
    s.of->ctx.Own() = std::move(LCtx);
    s.oc = oc;
    open_output_file_steps(o, AFileName, filename, AJoin, s);
  } catch (const TOutputOpenFailed&) {
    LogMsg(llError, FLastErrMsg);
    rollback_output_file(s);
    return -1;
  } catch (...) {
    // Other exceptions, such as running out of memory, need the same clean-up but still go on to
    // the caller.
    rollback_output_file(s);
    throw;
  }
  return FJoinMode ? 0 : nb_output_files() - 1;  // join groups add records sharing output 0
}

// Returns a position in Finput_streams, or -1. The score is width times height plus 100000000 if
// packets were seen, so a 640x360 stream with packets scores 100230400 and beats a 1920x1080 one
// without them at 2073600. On equal scores the earlier stream wins.
int TCustomFFmpegOpt::best_video_stream(const AVOutputFormat* ofmt, int first, int last) {
  // Streams that showed frames while probing come first; an attached picture
  // counts only where the muxer wants one, and then only attached pictures do.
  const bool wants_pic = avformat_query_codec(ofmt, ofmt->video_codec, 0) == MKTAG('A', 'P', 'I', 'C');
  int64_t area = 0;
  int idx = -1;
  for (int i = first; i < last; i++) {
    const AVStream* st = Finput_streams[i]->st;
    const bool pic = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
    // The cast to 64 bits comes before the multiplication, so a very large picture cannot overflow
    // int.
    int64_t new_area = static_cast<int64_t>(st->codecpar->width) * st->codecpar->height +
                       100000000 * !!(st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS);
    // A cover picture gets the lowest score that can still win, so it is taken only when no real
    // video with a known size is there.
    if (!wants_pic && pic) new_area = 1;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || new_area <= area || (wants_pic && !pic)) continue;
    area = new_area;
    idx = i;
  }
  return idx;
}

// Same scheme as for video, with the channel count as the base. Stereo with packets scores
// 100000002 and beats 5.1 without them at 6. A stream with no channels and no packets scores 0 and
// is not chosen.
int TCustomFFmpegOpt::best_audio_stream(int first, int last) {
  int64_t best_score = 0;
  int idx = -1;
  for (int i = first; i < last; i++) {
    const AVStream* st = Finput_streams[i]->st;
    const int64_t score =
        st->codecpar->ch_layout.nb_channels + 100000000 * !!(st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS);
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || score <= best_score) continue;
    best_score = score;
    idx = i;
  }
  return idx;
}

void TCustomFFmpegOpt::init_output_file_record(TOptionsContext* o, TOutputOpenState& s) {
  TOutputFile* of = s.of;
  // Taken before any stream is added. The later steps treat the streams from this index to the end
  // of the list as this output's own.
  of->ost_index = nb_output_streams();
  of->recording_time = o->recording_time;
  of->start_time = o->start_time;
  of->limit_filesize = o->limit_filesize;
  of->shortest = o->shortest;
  av_dict_copy(of->opts.Ptr(), o->g->format_opts.Get(), 0);

  // Has to run before the steps that create streams, or a rollback would restore values that were
  // already changed.
  for (TInputStream* ist : Records(Finput_streams))
    s.ist_states.push_back({ist->discard, ist->st->discard, ist->decoding_needed});

  if (o->recording_time != INT64_MAX) {
    s.oc->duration = o->recording_time;
    // Across several outputs the longest limit is kept.
    if (o->recording_time > FOutputDuration) FOutputDuration = o->recording_time;
  }
  s.oc->interrupt_callback = FWriteCallback;
}

// Gives the unnamed outputs of complex graphs to this file. Each one taken turns off its media
// type, so that automatic selection does not add a second stream of that type; explicit maps of
// the type are skipped as well. An output that already has a stream is left alone.
void TCustomFFmpegOpt::map_unlabelled_graph_outputs(TOptionsContext* o, AVFormatContext* oc) {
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
}

// Used when no map was given. It picks at most one stream each of video, audio, subtitle and data,
// and only for types the muxer has a default codec for or, with subtitles, that the user named a
// codec for.
void TCustomFFmpegOpt::select_output_streams(TOptionsContext* o, AVFormatContext* oc, const std::string& filename,
                                             bool joining) {
  // While joining only input 0 counts here; the groups take the other inputs.
  const int first = 0;
  // Input 0 holds the first positions in Finput_streams, so its stream count also serves as the
  // end index.
  const int last = joining ? Finput_files[0]->nb_streams : nb_input_streams();
  auto guessed = [&](AVMediaType type) {
    return av_guess_codec(oc->oformat, nullptr, filename.c_str(), nullptr, type);
  };

  // Video: the largest picture; audio: the most channels.
  if (!o->video_disable && guessed(AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
    const int idx = best_video_stream(oc->oformat, first, last);
    if (idx >= 0) new_video_stream(o, oc, idx);
  }
  if (!o->audio_disable && guessed(AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
    const int idx = best_audio_stream(first, last);
    if (idx >= 0) new_audio_stream(o, oc, idx);
  }

  // Subtitles: the first one that the output's subtitle codec can take.
  const char* subtitle_codec_name = nullptr;
  MATCH_PER_TYPE_OPT_codec_names_str(o, "s", subtitle_codec_name);
  // The subtitle test asks for an encoder, not just a codec id, because without one the choice
  // depends on a codec named by the user.
  const AVCodec* output_codec = avcodec_find_encoder(oc->oformat->subtitle_codec);
  if (!o->subtitle_disable && (output_codec || subtitle_codec_name)) {
    const AVCodecDescriptor* output_descriptor = output_codec ? avcodec_descriptor_get(output_codec->id) : nullptr;
    const int mask = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
    const int output_props = output_descriptor ? output_descriptor->props & mask : 0;
    for (int i = first; i < last; i++) {
      const AVCodecParameters* par = Finput_streams[i]->st->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
      const AVCodecDescriptor* input_descriptor = avcodec_descriptor_get(par->codec_id);
      const int input_props = input_descriptor ? input_descriptor->props & mask : 0;
      // Text goes to text and bitmap to bitmap: a bitmap input is passed over for a text-only
      // output codec. A codec named by the user skips this test, and a codec whose descriptor has
      // no properties at all is accepted because nothing can be compared.
      if (subtitle_codec_name || (input_props & output_props) ||
          (input_descriptor && output_descriptor && (!input_descriptor->props || !output_descriptor->props))) {
        new_subtitle_stream(o, oc, i);
        break;
      }
    }
  }

  // Data: the first stream of the muxer's data codec.
  const AVCodecID data_codec = o->data_disable ? AV_CODEC_ID_NONE : guessed(AVMEDIA_TYPE_DATA);
  if (data_codec != AV_CODEC_ID_NONE) {
    for (int i = first; i < last; i++) {
      const AVCodecParameters* par = Finput_streams[i]->st->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_DATA && par->codec_id == data_codec) {
        new_data_stream(o, oc, i);
        break;
      }
    }
  }
}

namespace {

using TNewStream = TOutputStream* (TCustomFFmpegOpt::*)(TOptionsContext*, AVFormatContext*, int);

// The maker of an output stream for a mapped input stream of a known type.
TNewStream NewStreamFor(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO:
      return &TCustomFFmpegOpt::new_video_stream;
    case AVMEDIA_TYPE_AUDIO:
      return &TCustomFFmpegOpt::new_audio_stream;
    case AVMEDIA_TYPE_SUBTITLE:
      return &TCustomFFmpegOpt::new_subtitle_stream;
    case AVMEDIA_TYPE_DATA:
      return &TCustomFFmpegOpt::new_data_stream;
    case AVMEDIA_TYPE_ATTACHMENT:
      return &TCustomFFmpegOpt::new_attachment_stream;
    default:
      // Null covers unknown types and any type without a maker; map_output_streams then decides
      // whether to copy, ignore or fail.
      return nullptr;
  }
}

}  // namespace

// Finds a graph output that has this label and still has no stream. Leaving out claimed outputs
// means a label can be used once, so using it again gives the same error as a label that does not
// exist.
TOutputFilter* TCustomFFmpegOpt::find_labelled_graph_output(const char* ALabel) {
  for (TFilterGraph* fg : Records(Ffiltergraphs))
    for (TOutputFilter* ofilter : Records(fg->outputs))
      if (ofilter->out_tmp && !ofilter->ost && ofilter->out_tmp->name && !std::strcmp(ofilter->out_tmp->name, ALabel))
        return ofilter;
  return nullptr;
}

void TCustomFFmpegOpt::map_output_streams(TOptionsContext* o, AVFormatContext* oc, bool joining) {
  for (int i = 0; i < o->nb_stream_maps; i++) {
    const TStreamMap* map = &o->stream_maps[i];
    if (map->disabled) continue;
    // Labels are handled before the file checks, because such a map refers to a graph rather than
    // to an input file.
    if (map->linklabel) {
      TOutputFilter* found = find_labelled_graph_output(map->linklabel);
      if (!found)
        FailOpen(
                 Format("Output with label \"%s\" does not exist in any defined filter graph, or was already used "
                        "elsewhere.",
                        map->linklabel));
      init_output_filter(found, o, oc);
      continue;
    }
    // As in automatic selection, only input 0 is mapped directly while joining.
    if (joining && map->file_index != 0) continue;
    // The file index is tested before it is used to look up the stream count, so the order of
    // these conditions matters.
    if (map->file_index < 0 || map->file_index >= nb_input_files() || map->stream_index < 0 ||
        map->stream_index >= Finput_files[map->file_index]->nb_streams)
      FailOpen(
               Format("Cannot map stream #%d:%d - unsupported type.", map->file_index, map->stream_index));
    // Maps count streams per file, while Finput_streams runs across all files. If file 1 starts at
    // position 2, its stream 1 is at position 3.
    const int src_idx = Finput_files[map->file_index]->ist_index + map->stream_index;
    TInputStream* ist = Finput_streams[src_idx].get();
    const AVMediaType type = ist->st->codecpar->codec_type;
    // Skipped without an error, so a map covering a whole file can be combined with a disabled
    // type.
    if ((o->subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) || (o->audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
        (o->video_disable && type == AVMEDIA_TYPE_VIDEO) || (o->data_disable && type == AVMEDIA_TYPE_DATA))
      continue;
    TOutputStream* ost = nullptr;
    if (const TNewStream make = NewStreamFor(type)) {
      // The makers are member functions called through a pointer, and they take the position in
      // Finput_streams, not the index within the file.
      ost = (this->*make)(o, oc, src_idx);
    } else if (type == AVMEDIA_TYPE_UNKNOWN) {
      if (Fcopy_unknown_streams) ost = new_unknown_stream(o, oc, src_idx);
    } else if (Fignore_unknown_streams) {
      LogMsg(llWarning, Format("Cannot map stream #%d:%d - unsupported type.", map->file_index, map->stream_index));
    } else {
      FailOpen(
               Format("Cannot map stream #%d:%d - unsupported type.\r\nIf you want unsupported types ignored "
                      "instead of failing, please use the -ignore_unknown option\r\nIf you want them copied, please "
                      "use -copy_unknown",
                      map->file_index, map->stream_index));
    }
    // The sync stream is optional: an index outside the inputs leaves the maker's choice in place
    // rather than failing.
    if (ost && map->sync_file_index >= 0 && map->sync_file_index < nb_input_files() &&
        map->sync_stream_index >= 0 && map->sync_stream_index < Finput_files[map->sync_file_index]->nb_streams)
      ost->sync_ist = Finput_streams[Finput_files[map->sync_file_index]->ist_index + map->sync_stream_index].get();
  }
}

void TCustomFFmpegOpt::add_output_attachments(TOptionsContext* o, AVFormatContext* oc) {
  // The file's bytes become the stream's extradata, with the padding FFmpeg's
  // readers expect behind them.
  for (int i = 0; i < o->nb_attachments; i++) {
    const char* name = o->attachments[i];
    AVIOContext* pb = nullptr;
    FLastRead = av_gettime_relative();
    if (avio_open2(&pb, name, AVIO_FLAG_READ, &FReadCallback, nullptr) < 0)
      FailOpen(Format("Could not open attachment file %s.", name));
    // Closes the input on each way out of this pass, including the exceptions thrown by FailOpen.
    const TAVIOOpenedPtr pb_guard(pb);
    const int64_t len = avio_size(pb);
    if (len <= 0) FailOpen(Format("Could not get size of the attachment %s.", name));
    // The size is later stored in an int, and the padding is added to it, so the sum has to fit as
    // well.
    if (len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
      FailOpen(Format("Attachment %s too large to fit into memory.", name));
    std::unique_ptr<uint8_t, TAvFree> attachment(
        static_cast<uint8_t*>(av_malloc(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE)));
    if (!attachment) FailOpen(Format("Attachment %s too large to fit into memory.", name));
    FLastRead = av_gettime_relative();
    // A short read counts as a failure too, since the stream would otherwise carry bytes that were
    // never filled in.
    if (avio_read(pb, attachment.get(), static_cast<int>(len)) != len)
      FailOpen(Format("Could not read attachment file %s.", name));
    std::memset(attachment.get() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    // The -1 means there is no input stream behind it. Later steps test for a negative
    // source_index and skip decoding and metadata copying for such streams.
    TOutputStream* ost = new_attachment_stream(o, oc, -1);
    ost->stream_copy = 0;
    ost->attachment_filename = name;
    // Ownership passes to the codec parameters, which FFmpeg frees together with the context.
    // Until this line the smart pointer frees the buffer on failure.
    ost->st->codecpar->extradata = attachment.release();
    ost->st->codecpar->extradata_size = static_cast<int>(len);
    const char* p = std::strrchr(name, '/');
    if (!p) p = std::strrchr(name, '\\');
    // "/fonts/a.ttf" is stored as "a.ttf", while a name ending in a separator is stored whole. A
    // filename tag that is already there stays.
    av_dict_set(&ost->st->metadata, "filename", (p && p[1]) ? p + 1 : name, AV_DICT_DONT_OVERWRITE);
  }
}

void TCustomFFmpegOpt::check_output_streams(TOptionsContext* o, TOutputOpenState& s, const std::string& AFileName) {
  TOutputFile* of = s.of;
  AVFormatContext* oc = s.oc;
  const int file_index = nb_output_files() - 1;

  // "flags" for stream copies and attachments.
  for (int i = of->ost_index; i < nb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->stream_copy && ost->attachment_filename.empty()) continue;
    const AVDictionaryEntry* e = av_dict_get(o->g->codec_opts.Get(), "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
    // A plain "flags" key ends at position 5 and applies to every stream. In "flags:v" position 5
    // is the colon, and the specifier "v" starts at key + 6.
    if (e && (!e->key[5] || check_stream_specifier(oc, ost->st, e->key + 6) > 0)) {
      TLogErrorLines LReason;
      if (av_opt_set(ost->enc_ctx.get(), "flags", e->value, 0) < 0)
        FailOpen(WithCause("failed to set flags", LReason.Text()));
    }
  }

  // Checked before any file is opened, so an output without streams leaves nothing on disk.
  if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
    av_dump_format(oc, file_index, oc->url, 1);
    FailOpen(Format("Output file #%d does not contain any stream", file_index));
  }

  // The options that each stream's encoder received, against which the user's codec options are
  // checked for ones that no stream used.
  std::vector<const AVDictionary*> taken;
  for (int i = of->ost_index; i < nb_output_streams(); i++) taken.push_back(Foutput_streams[i]->encoder_opts.Get());
  if (!check_unused_codec_options(o, taken, true, file_index, AFileName)) throw TOutputOpenFailed();

  // Encoded streams with a source decode it through a simple graph.
  for (int i = of->ost_index; i < nb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // A stream without a source is fed by a complex graph or is an attachment, and needs no simple
    // graph.
    if (!ost->encoding_needed || ost->source_index < 0) continue;
    TInputStream* ist = Finput_streams[ost->source_index].get();
    // Bit 1 is added with an OR so that reasons for decoding set by other outputs are kept.
    ist->decoding_needed |= 1;
    const AVMediaType type = ost->st->codecpar->codec_type;
    // Subtitles are decoded too, but they do not pass through a filter graph.
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) init_simple_filtergraph(ist, ost);
  }
}

void TCustomFFmpegOpt::open_output_io(TOptionsContext* o, TOutputOpenState& s, const std::string& AFileName,
                                      const std::string& filename) {
  AVFormatContext* oc = s.oc;
  // Muxers that write one file per picture need a number pattern such as "%03d" in the name.
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(oc->url))
    FailOpen(print_error(AFileName, AVERROR(EINVAL)));

  if (!(oc->oformat->flags & AVFMT_NOSTREAMS) && !Finput_stream_potentially_available)
    FailOpen("No input streams but output needs an input stream");

  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    const std::string path = LocalPath(filename);
    // The overwrite question has to come before the open, which may truncate the file.
    if (Fno_file_overwrite && !assert_file_overwrite(filename.c_str())) throw TOutputOpenFailed();
    struct stat sb;
    // Has to be asked before the open, as afterwards a file that was already there could not be
    // told from a new one. lstat does not follow links, so even a dangling link counts as
    // existing.
    const bool existed = !path.empty() && lstat(path.c_str(), &sb) == 0;
    FLastWrite = av_gettime_relative();
    std::string LFailure;
    const int err = OpenOutputURL(&oc->pb, filename.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback,
                                  s.of->opts.Ptr(), &LFailure);
    // Recorded before the error is checked, so that a failed open which still left a new file
    // behind is cleaned up by the rollback.
    if (!existed && !path.empty() && lstat(path.c_str(), &sb) == 0) s.of->created_path = path;
    if (err < 0) FailOpen(WithCause(print_error(AFileName, err), LFailure));
  }

  // The options are in seconds and the muxer takes microseconds: 0.5 becomes 500000.
  if (o->mux_preload != 0)
    av_dict_set_int(s.of->opts.Ptr(), "preload", static_cast<int64_t>(o->mux_preload * AV_TIME_BASE), 0);
  oc->max_delay = static_cast<int>(o->mux_max_delay * AV_TIME_BASE);
}

void TCustomFFmpegOpt::map_output_metadata_and_chapters(TOptionsContext* o, TOutputFile* of) {
  AVFormatContext* oc = of->ctx.get();
  for (int i = 0; i < o->nb_metadata_map; i++) {
    char* p = nullptr;
    // For "1:s:0" the number is 1 and p stops at the colon, so the specifier handed on is "s:0". A
    // negative number means no source file, and a null context is passed.
    const int in_file_index = static_cast<int>(std::strtol(o->metadata_map[i].u.str, &p, 0));
    if (in_file_index >= nb_input_files())
      FailOpen(Format("Invalid input file index %d while processing metadata maps", in_file_index));
    if (copy_metadata(o->metadata_map[i].specifier, *p ? p + 1 : p, oc,
                      in_file_index >= 0 ? Finput_files[in_file_index]->ctx.get() : nullptr, o) < 0)
      throw TOutputOpenFailed();
  }

  if (o->chapters_input_file >= nb_input_files()) {
    // INT32_MAX means that no choice was made, so the first input with chapters is used. Another
    // index beyond the inputs is an error, and a negative one copies no chapters.
    if (o->chapters_input_file != INT32_MAX)
      FailOpen(Format("Invalid input file index %d in chapter mapping.", o->chapters_input_file));
    o->chapters_input_file = -1;
    for (int i = 0; i < nb_input_files(); i++) {
      if (Finput_files[i]->ctx->nb_chapters) {
        o->chapters_input_file = i;
        break;
      }
    }
  }
  if (o->chapters_input_file >= 0 &&
      copy_output_chapters(Finput_files[o->chapters_input_file].get(), of, !o->metadata_chapters_manual) < 0)
    FailOpen("av_mallocz() failed");

  if (!o->metadata_global_manual && nb_input_files()) {
    // Tags that the output already has win over those of input 0.
    av_dict_copy(&oc->metadata, Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    // Setting a null value deletes the tag. The input's duration would be wrong for an output that
    // is cut to a set length.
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
        // A re-encoded stream was not made by the encoder named in the source's tag.
        av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
        // With autorotate on, the source's rotation tag must not follow the encoded picture, or a
        // player could turn it again.
        if (ist->autorotate) av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
      }
    }
  }
}

// Two passes over each string: the first looks only for the number, so that it may stand anywhere,
// and the second applies the rest. "title=News:st=0:program_num=5" makes program 5 with stream 0.
// Without a number the program gets its position counted from 1.
void TCustomFFmpegOpt::add_output_programs(TOptionsContext* o, AVFormatContext* oc) {
  // "key=value" pairs separated by ":"; the number is read before the program is made.
  for (int i = 0; i < o->nb_program_; i++) {
    int progid = i + 1;
    const char* p = o->program_[i].u.str;
    while (*p) {
      const char* p2 = av_get_token(&p, ":");
      // av_get_token moves p2 forward later on, so the start of the allocated token is kept here
      // to be freed.
      TAvString to_dealloc(const_cast<char*>(p2));
      if (!p2) break;
      if (*p) p++;
      TAvString key(av_get_token(&p2, "="));
      // A malformed pair only ends this pass; the second pass meets it again and reports it.
      if (!key || !*p2) break;
      p2++;
      if (!std::strcmp(key.get(), "program_num")) progid = static_cast<int>(std::strtol(p2, nullptr, 0));
    }
    AVProgram* program = av_new_program(oc, progid);
    if (!program) FailOpen("av_mallocz() failed");
    // Starts again from the beginning. The number is accepted here but has no further effect, as
    // the program already carries it.
    p = o->program_[i].u.str;
    while (*p) {
      const char* p2 = av_get_token(&p, ":");
      TAvString to_dealloc(const_cast<char*>(p2));
      if (!p2) break;
      if (*p) p++;
      TAvString key(av_get_token(&p2, "="));
      if (!key) FailOpen(Format("No \"=\" character in program string %s.", p2));
      if (!*p2) FailOpen("program string is empty.");
      p2++;
      if (!std::strcmp(key.get(), "title")) {
        av_dict_set(&program->metadata, "title", p2, 0);
      } else if (!std::strcmp(key.get(), "program_num")) {
      } else if (!std::strcmp(key.get(), "st")) {
        av_program_add_stream_index(oc, progid, static_cast<unsigned>(std::strtol(p2, nullptr, 0)));
      } else {
        FailOpen(Format("Unknown program key %s.", key.get()));
      }
    }
  }
}

// Applies the user's own tags. They replace existing ones, so this has to follow the copying from
// the inputs, and chapters and programs must already exist to be addressed by index.
void TCustomFFmpegOpt::set_output_metadata(TOptionsContext* o, TOutputFile* of) {
  AVFormatContext* oc = of->ctx.get();
  for (int i = 0; i < o->nb_metadata; i++) {
    const std::string entry = o->metadata[i].u.str;
    // Only the first "=" splits the entry, so "title=a=b" sets title to "a=b".
    const size_t eq = entry.find('=');
    if (eq == std::string::npos)
      FailOpen(Format("No \"=\" character in metadata string %s.", entry.c_str()));
    const std::string key = entry.substr(0, eq);
    const std::string val = entry.substr(eq + 1);
    // An empty value becomes null, which deletes the tag: "title=" removes a title copied from an
    // input.
    const char* value = val.empty() ? nullptr : val.c_str();
    char type = 0;
    int index = 0;
    const char* stream_spec = nullptr;
    if (parse_meta_type(o->metadata[i].specifier, &type, &index, &stream_spec) < 0) throw TOutputOpenFailed();
    // Unlike the other types, a stream specifier may match several streams or none, and matching
    // none is not an error.
    if (type == 's') {
      for (unsigned j = 0; j < oc->nb_streams; j++) {
        // The output's streams sit in Foutput_streams in the same order as in the context,
        // starting at ost_index.
        TOutputStream* ost = Foutput_streams[of->ost_index + j].get();
        const int r = check_stream_specifier(oc, oc->streams[j], stream_spec);
        if (r < 0) FailOpen(print_error("check_stream_specifier", r));
        if (r == 0) continue;
        av_dict_set(&oc->streams[j]->metadata, key.c_str(), value, 0);
        // Marks that the user gave the rotation.
        if (key == "rotate") ost->rotate_overridden = 1;
      }
      continue;
    }
    AVDictionary** m = nullptr;
    switch (type) {
      case 'g':
        m = &oc->metadata;
        break;
      case 'c':
        if (index < 0 || index >= static_cast<int>(oc->nb_chapters))
          FailOpen(Format("Invalid chapter index %d in metadata specifier.", index));
        m = &oc->chapters[index]->metadata;
        break;
      case 'p':
        if (index < 0 || index >= static_cast<int>(oc->nb_programs))
          FailOpen(Format("Invalid program index %d in metadata specifier.", index));
        m = &oc->programs[index]->metadata;
        break;
      default:
        FailOpen(Format("Invalid metadata specifier %s.", o->metadata[i].specifier));
    }
    av_dict_set(m, key.c_str(), value, 0);
  }
}

// The steps depend on their order. Graph outputs go first because they turn off types for the
// selection, stream checks come before the file is opened, and explicit metadata comes last so
// that it overrides what was copied. Any step may throw, and the caller then rolls back.
void TCustomFFmpegOpt::open_output_file_steps(TOptionsContext* o, const std::string& AFileName,
                                              const std::string& filename, bool AJoin, TOutputOpenState& s) {
  // Joining needs at least two inputs; with one input the flag is ignored and the output opens in
  // the usual way.
  const bool joining = AJoin && nb_input_files() > 1;
  init_output_file_record(o, s);
  map_unlabelled_graph_outputs(o, s.oc);
  if (!o->nb_stream_maps)
    select_output_streams(o, s.oc, filename, joining);
  else
    map_output_streams(o, s.oc, joining);
  add_output_attachments(o, s.oc);
  check_output_streams(o, s, AFileName);
  open_output_io(o, s, AFileName, filename);
  map_output_metadata_and_chapters(o, s.of);
  add_output_programs(o, s.oc);
  set_output_metadata(o, s.of);

  TLogErrorLines LReason;
  // Runs once all graph outputs for this file have been claimed and their streams exist.
  const int ret = configure_complex_filters();
  if (ret < 0) FailOpen(WithCause(print_error("Error configuring complex filters", ret), LReason.Text()));

  if (joining) {
    if (UpdateJoinMode(o) < 0) throw TOutputOpenFailed();
    // Set only after everything has succeeded, so a failed join does not block a later open.
    FJoinMode = true;
  }
}


}  // namespace wodex
