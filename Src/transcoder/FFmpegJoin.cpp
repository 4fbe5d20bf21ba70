// Join mode: one output written from several inputs one after another. Every
// input after the first gets a group of output-stream records that mirror the
// first group and share its FFmpeg streams, encoders and muxing queues, and an
// output-file record that shares the one format context.
#include <algorithm>
#include <cstring>

#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {

// The input stream becomes read again, with the discard level its user set.
void UseInputStream(TInputStream* ist) {
  // Two flags guard the same stream: accept_input_packet drops packets while ist->discard is set,
  // and the demuxer follows st->discard, so both have to change for data to flow.
  ist->discard = 0;
  ist->st->discard = static_cast<AVDiscard>(ist->user_set_discard);
}

}  // namespace

// Looks through the last Fnb_output_streams_join records, which are the group add_join_group has
// just appended. With 2 streams per group and 6 records that means indexes 4 and 5. A negative
// source_index marks a record as still free; null means the group has no free record of this type.
TOutputStream* TCustomFFmpegOpt::find_free_join_stream(AVMediaType type) {
  const int n = Fnb_output_streams_join;
  for (int i = std::max(0, nb_output_streams() - n); i < nb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (ost->st->codecpar->codec_type == type && ost->source_index < 0) return ost;
  }
  return nullptr;
}

// Drops the records and file records of groups 1 and later with the simple
// graphs made for them; group 0 and the output itself stay.
void TCustomFFmpegOpt::drop_join_groups() {
  // Has to run while Fnb_output_streams_join still holds the group size; with a size of 0 no
  // record is dropped.
  const int n = Fnb_output_streams_join;
  while (n > 0 && nb_output_streams() > n) {
    std::unique_ptr<TOutputStream> ost = std::move(Foutput_streams.back());
    Foutput_streams.pop_back();
    // Goes backwards because erase moves the later entries down. The popped record stays alive in
    // ost during the search, since its graph is recognised by that address.
    for (size_t g = Ffiltergraphs.size(); g-- > 0;) {
      TFilterGraph* fg = Ffiltergraphs[g].get();
      if (filtergraph_is_simple(fg) && !fg->outputs.empty() && fg->outputs[0]->ost == ost.get()) {
        free_filtergraph(std::move(Ffiltergraphs[g]));
        Ffiltergraphs.erase(Ffiltergraphs.begin() + static_cast<long>(g));
      }
    }
  }
  Foutput_files.resize(std::min<size_t>(Foutput_files.size(), 1));  // ctx and opts belong to record 0
  // Erasing left gaps in the numbering, so the index of each remaining graph is set to its
  // position again.
  for (int i = 0; i < nb_filtergraphs(); i++) Ffiltergraphs[i]->index = i;
}

// Builds the group for one further input and returns the index of its file record. On -1 the
// half-built group is still in Foutput_streams, and the caller has to remove it with
// drop_join_groups.
int TCustomFFmpegOpt::join_output_file(TOptionsContext* o, int input_index) {
  // Both positions are taken before anything is appended: they are where the new file record and
  // the first stream record of the group will land.
  const int file_index = nb_output_files();
  const int first = nb_output_streams();
  add_join_group(file_index);
  if (o->nb_stream_maps) {
    if (!bind_join_mapped_streams(o, input_index)) return -1;
  } else {
    bind_join_best_streams(o, input_index);
  }
  if (!check_join_sources(first)) return -1;
  // The group's output-file record shares the format context and options of record 0.
  Foutput_files.emplace_back(TOutputFile::JoinCopy(*Foutput_files[0]))->ost_index = first;
  init_join_filtergraphs(first);
  return file_index;
}

// Appends a copy of group 0 in the same order, so record k of a group lies n places after record k
// of the group before it; join_switch depends on that distance. Source, sync stream and filter are
// cleared because the copied values belong to the first input.
void TCustomFFmpegOpt::add_join_group(int file_index) {
  for (int k = 0; k < Fnb_output_streams_join; k++) {
    TOutputStream* ost = Foutput_streams.emplace_back(TOutputStream::JoinCopy(*Foutput_streams[k])).get();
    ost->file_index = file_index;
    ost->source_index = -1;
    ost->sync_ist = nullptr;
    ost->filter = nullptr;
  }
}

// Does nothing when the group has no free record of the type, so a surplus input stream is ignored
// here. The opposite case, a record left without a source, is caught later by check_join_sources.
void TCustomFFmpegOpt::bind_join_stream(AVMediaType type, int src_idx, TInputStream* sync) {
  if (src_idx < 0) return;
  TOutputStream* ost = find_free_join_stream(type);
  if (!ost) return;
  ost->source_index = src_idx;
  ost->sync_ist = sync;
  UseInputStream(Finput_streams[src_idx].get());
}

// Applies the stream maps that name this input and skips those for other inputs. It fails with
// FLastErrMsg set for a stream index out of range or a type that cannot be mapped.
bool TCustomFFmpegOpt::bind_join_mapped_streams(TOptionsContext* o, int input_index) {
  const TInputFile* ifile = Finput_files[input_index].get();
  for (int i = 0; i < o->nb_stream_maps; i++) {
    const TStreamMap* map = &o->stream_maps[i];
    if (map->disabled || map->linklabel || map->file_index != input_index) continue;
    auto unsupported = [&] {
      FLastErrMsg = Format("Cannot map stream #%d:%d - unsupported type.", map->file_index, map->stream_index);
      return false;
    };
    if (map->stream_index < 0 || map->stream_index >= ifile->nb_streams) return unsupported();
    // Map indexes count within one input, Finput_streams counts across the inputs: with ist_index
    // 3, stream 1 of the file is Finput_streams[4].
    const int src_idx = ifile->ist_index + map->stream_index;
    TInputStream* ist = Finput_streams[src_idx].get();
    const AVMediaType type = ist->st->codecpar->codec_type;
    // A stream of a disabled kind is passed over without an error, even though the map names it.
    if ((o->subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) || (o->audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
        (o->video_disable && type == AVMEDIA_TYPE_VIDEO) || (o->data_disable && type == AVMEDIA_TYPE_DATA))
      continue;
    switch (type) {
      case AVMEDIA_TYPE_VIDEO:
      case AVMEDIA_TYPE_AUDIO:
      case AVMEDIA_TYPE_SUBTITLE:
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
        break;
      // Streams of unknown type are accepted only with Fcopy_unknown_streams; otherwise the case
      // falls through to the error.
      case AVMEDIA_TYPE_UNKNOWN:
        if (Fcopy_unknown_streams) break;
        [[fallthrough]];
      default:
        return unsupported();
    }
    // The stream is its own time reference unless the map names a valid other one; an out-of-range
    // sync file or stream is ignored, not reported.
    TInputStream* sync = ist;
    if (map->sync_file_index >= 0 && map->sync_file_index < nb_input_files() && map->sync_stream_index >= 0 &&
        map->sync_stream_index < Finput_files[map->sync_file_index]->nb_streams)
      sync = Finput_streams[Finput_files[map->sync_file_index]->ist_index + map->sync_stream_index].get();
    bind_join_stream(type, src_idx, sync);
  }
  return true;
}

// Used when there are no maps. It binds at most one stream of each of the four types, led by what
// the shared output format supports, and leaves completeness to check_join_sources.
void TCustomFFmpegOpt::bind_join_best_streams(TOptionsContext* o, int input_index) {
  const AVFormatContext* oc = Foutput_files[0]->ctx.get();
  const TInputFile* ifile = Finput_files[input_index].get();
  const int ist_first = ifile->ist_index;
  const int ist_last = ist_first + ifile->nb_streams;
  // The first stream of the input with that type (and codec, when one is given).
  auto first_of = [&](AVMediaType type, AVCodecID codec_id) {
    // The result is an index into Finput_streams, not one within the file; AV_CODEC_ID_NONE
    // accepts whatever codec the stream has.
    for (int i = ist_first; i < ist_last; i++) {
      const AVCodecParameters* par = Finput_streams[i]->st->codecpar;
      if (par->codec_type == type && (codec_id == AV_CODEC_ID_NONE || par->codec_id == codec_id)) return i;
    }
    return -1;
  };
  // AV_CODEC_ID_NONE from this guess means the container has no default codec for the type, and
  // the type is then skipped.
  auto guess = [&](AVMediaType type) { return av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type); };
  auto bind_best = [&](AVMediaType type, int idx) {
    if (idx >= 0) bind_join_stream(type, idx, Finput_streams[idx].get());
  };

  if (!o->video_disable && guess(AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE)
    bind_best(AVMEDIA_TYPE_VIDEO, best_video_stream(oc->oformat, ist_first, ist_last));
  if (!o->audio_disable && guess(AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE)
    bind_best(AVMEDIA_TYPE_AUDIO, best_audio_stream(ist_first, ist_last));
  if (!o->subtitle_disable && avcodec_find_encoder(oc->oformat->subtitle_codec))
    bind_best(AVMEDIA_TYPE_SUBTITLE, first_of(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_NONE));
  if (!o->data_disable) {
    // The group's own data record takes the stream; the shared output gets
    // no stream of its own for it, so that the groups stay equal.
    const AVCodecID codec_id = guess(AVMEDIA_TYPE_DATA);
    if (codec_id != AV_CODEC_ID_NONE) bind_best(AVMEDIA_TYPE_DATA, first_of(AVMEDIA_TYPE_DATA, codec_id));
  }
}

// Works in two passes so that a group with an unbound record is refused before any encoding or
// decoding flag has been changed.
bool TCustomFFmpegOpt::check_join_sources(int first) {
  for (int i = first; i < nb_output_streams(); i++) {
    if (Foutput_streams[i]->source_index < 0) {
      FLastErrMsg = "Cannot join files with diffrent streams state";
      return false;
    }
  }
  for (int i = first; i < nb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // A record that is not copied needs its source decoded. The bit is or-ed in, so other bits
    // already set in decoding_needed survive.
    ost->encoding_needed = !ost->stream_copy;
    if (ost->encoding_needed) Finput_streams[ost->source_index]->decoding_needed |= 1;
  }
  return true;
}

// Gives encoded video and audio records a simple graph of their own. Encoded records of other
// types need a decoder as well but get no graph, so transcode_step feeds them straight from
// source_index.
void TCustomFFmpegOpt::init_join_filtergraphs(int first) {
  for (int i = first; i < nb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed) continue;
    TInputStream* ist = Finput_streams[ost->source_index].get();
    ist->decoding_needed |= 1;
    const AVMediaType type = ost->st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) init_simple_filtergraph(ist, ost);
  }
}

// Builds one group for each input after the first. Group positions are computed by multiplication
// in CalcOstIdx, so group 0 must have exactly as many records as the output has streams: with 2
// streams and 3 inputs there are 6 records, and input 2 uses 4 and 5.
int TCustomFFmpegOpt::UpdateJoinMode(TOptionsContext* o) {
  Fnb_output_streams_join = static_cast<int32_t>(Foutput_files[0]->ctx->nb_streams);
  if (Fnb_output_streams_join != nb_output_streams()) {
    FLastErrMsg = "Cannot join files with diffrent streams state";
    Fnb_output_streams_join = 0;
    return -1;
  }
  try {
    for (int i = 1; i < nb_input_files(); i++) {
      if (join_output_file(o, i) < 0) {
        // The groups go first and the count is zeroed afterwards, because drop_join_groups reads
        // that count.
        drop_join_groups();
        Fnb_output_streams_join = 0;
        return -1;
      }
    }
  } catch (...) {
    drop_join_groups();
    Fnb_output_streams_join = 0;
    throw;
  }
  // Inputs of unknown or non-positive length add nothing. Inputs of 10 s and 5 s give 15,000,000;
  // if none is known the result is -1, which do_transcode_init replaces with FInputDuration.
  int64_t duration = 0;
  for (TInputFile* f : Records(Finput_files))
    if (f->ctx->duration != AV_NOPTS_VALUE && f->ctx->duration > 0) duration += f->ctx->duration;
  FOutputDuration = duration == 0 ? -1 : duration;
  return 0;
}

void TCustomFFmpegOpt::FreeOutputStreams() { Foutput_streams.clear(); }

}  // namespace wodex
