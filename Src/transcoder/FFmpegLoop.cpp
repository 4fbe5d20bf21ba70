// The transcoding loop: choosing the output that is furthest behind, reading
// and fixing input packets, input looping, the clean end with trailers.
#include <cinttypes>
#include <cstring>

#include "foundation/FFUtils.h"
#include "foundation/FormatRegistry.h"
#include "foundation/MemoryIO.h"
#include "transcoder/FFmpeg.h"

namespace wodex {

namespace {

// Keeps the longer of two durations and returns the time base that belongs to it, so the caller
// has to store both together. With 90000 at 1/90000 (1 s) stored and 96000 at 1/48000 (2 s) given,
// *duration becomes 96000 and 1/48000 is returned.
AVRational duration_max(int64_t tmp, int64_t* duration, AVRational tmp_time_base, AVRational time_base) {
  // Zero means that nothing is stored yet; time_base is not looked at in that case.
  if (!*duration) {
    *duration = tmp;
    return tmp_time_base;
  }
  if (av_compare_ts(*duration, time_base, tmp, tmp_time_base) < 0) {
    *duration = tmp;
    return tmp_time_base;
  }
  return time_base;
}

// The fold expression assigns the listed members one after another by plain assignment, so it
// suits values but not pointers to memory that a context owns.
template <typename T, typename... F>
void CopyFields(T* dst, const T* src, F T::*... fields) {
  ((dst->*fields = src->*fields), ...);
}

// An encoder context to open in place of one that ran: its settings, copies
// of the tables it owns, and its two-pass statistics, which move over.
void CopyEncoderSettings(AVCodecContext* ctx, AVCodecContext* old_ctx) {
  using C = AVCodecContext;
  CopyFields(ctx, old_ctx, &C::codec_type, &C::time_base, &C::framerate, &C::width, &C::height, &C::pix_fmt,
             &C::sample_fmt, &C::sample_rate);
  // A channel layout can own an allocated channel map, so it is copied through the library instead
  // of by assignment.
  av_channel_layout_copy(&ctx->ch_layout, &old_ctx->ch_layout);
  CopyFields(ctx, old_ctx, &C::flags, &C::flags2, &C::global_quality, &C::bits_per_raw_sample,
             &C::chroma_sample_location);
  // Duplicates a matrix of 64 coefficients. Each context frees its own matrices, so sharing the
  // pointer would free it twice; a null matrix stays null.
  auto LDup = [](const uint16_t* AMatrix) {
    auto* LCopy = AMatrix ? static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t))) : nullptr;
    if (LCopy) memcpy(LCopy, AMatrix, 64 * sizeof(uint16_t));
    return LCopy;
  };
  ctx->intra_matrix = LDup(old_ctx->intra_matrix);
  ctx->inter_matrix = LDup(old_ctx->inter_matrix);
  ctx->chroma_intra_matrix = LDup(old_ctx->chroma_intra_matrix);
  if (old_ctx->rc_override_count > 0 && old_ctx->rc_override) {
    ctx->rc_override = static_cast<RcOverride*>(av_malloc_array(old_ctx->rc_override_count, sizeof(RcOverride)));
    if (ctx->rc_override) {
      memcpy(ctx->rc_override, old_ctx->rc_override, old_ctx->rc_override_count * sizeof(RcOverride));
      // The count is set only once the table exists, so a failed allocation leaves no count
      // without data behind it.
      ctx->rc_override_count = old_ctx->rc_override_count;
    }
  }
  // The statistics change owner: clearing the old pointer keeps the old context from holding the
  // same buffer.
  ctx->stats_in = old_ctx->stats_in;
  old_ctx->stats_in = nullptr;
}

// Moves both time stamps of a packet, where set.
void AddToTimestamps(AVPacket* pkt, int64_t offset) {
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
}

// AV_ROUND_PASS_MINMAX lets AV_NOPTS_VALUE through unscaled, so callers can still compare the
// result with it.
int64_t PacketDtsMicros(const AVPacket* pkt, AVRational time_base) {
  return av_rescale_q_rnd(pkt->dts, time_base, AV_TIME_BASE_Q,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A time-stamp jump (microseconds) larger than a threshold in seconds.
bool Beyond(int64_t delta, float threshold) {
  // The limits themselves are still accepted: with a threshold of 10, a jump of 10,000,000 is not
  // beyond and one of 10,500,000 is, in either direction.
  return delta < -1LL * threshold * AV_TIME_BASE || delta > 1LL * threshold * AV_TIME_BASE;
}

}  // namespace

// Sets the inclusive range of records that belong to the input being joined. With 2 streams per
// group, join file 1 gives 2 to 3. Without join mode it spans the whole list, and an empty list
// gives 0 to -1, so that loops over it do not run. Call it again after each change of
// Fjoin_file_index.
void TCustomFFmpeg::CalcOstIdx() {
  if (FJoinMode && Fnb_output_streams_join > 0) {
    Fost_from_idx = Fjoin_file_index * Fnb_output_streams_join;
    Fost_to_idx = Fost_from_idx + Fnb_output_streams_join - 1;
  } else {
    Fost_from_idx = 0;
    Fost_to_idx = static_cast<int32_t>(Foutput_streams.size()) - 1;
  }
}

// Returns at once when set-up was already done. On failure it cleans up, leaves the reason in
// FLastErrMsg and returns false.
bool TCustomFFmpeg::do_transcode_init() {
  if (FTranscodeInitialized) return true;
  // Set-up builds the filter graphs: no filter command meanwhile.
  struct TCmdGuard {
    TCustomFFmpeg* T;
    ~TCmdGuard() { T->FFilterCommands.Leave([this](TFilterCommand& C) { return T->ApplyFilterCommand(C); }); }
  };
  // The guard is created directly after Enter, so Leave runs on each way out, an exception
  // included, and is handed the function that applies commands.
  FFilterCommands.Enter();
  TCmdGuard LCmdGuard{this};
  if (FOutputDuration < 0) FOutputDuration = FInputDuration;
  // Cleared so that a text found after transcode_init comes from this call; the general message
  // below is built only when there is none.
  FLastErrMsg.clear();
  CalcOstIdx();
  TLogErrorLines LReason;
  const int ret = transcode_init();
  if (ret < 0) {
    if (FLastErrMsg.empty())
      FLastErrMsg = WithCause(print_error("transcode_init() error", ret) +
                                  ". Please check error log message(reported by ZEDavavi) to find out more detail "
                                  "information.",
                              LReason.Text());
    transcode_cleanup();
    return false;
  }
  FTranscodeInitialized = true;
  return true;
}

// Picks the unfinished record whose last muxed dts, in microseconds, is lowest, which keeps the
// streams of the output close together. With video at 2.0 s and audio at 1.5 s, audio is next.
// Null means that no record is left or that the one furthest behind has to wait.
TOutputStream* TCustomFFmpeg::choose_output() {
  int64_t opts_min = INT64_MAX;
  TOutputStream* ost_min = nullptr;
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    int64_t opts;
    if (ost->last_mux_dts == AV_NOPTS_VALUE) {
      // A stream that has muxed nothing yet sorts before those that have.
      opts = INT64_MIN;
      if (!ost->finished) Log(llDebug, "cur_dts is invalid (this is harmless if it occurs once at the start per stream)");
    } else {
      opts = av_rescale_q(ost->last_mux_dts, ost->st->time_base, AV_TIME_BASE_Q);
    }
    if (!ost->finished && opts < opts_min) {
      opts_min = opts;
      // An unavailable record still holds the minimum but gives null, so the loop waits for it
      // instead of letting a stream further ahead run on.
      ost_min = ost->unavailable ? nullptr : ost;
    }
  }
  return ost_min;
}

// Returns 1 at the first record of the current range that can still take data, and 0 when none
// can. It also closes the streams of a file in which one has reached its frame limit.
int TCustomFFmpeg::need_output() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    TOutputFile* of = Foutput_files[ost->file_index].get();
    AVFormatContext* os = of->ctx.get();
    if (ost->finished) continue;
    // Seeking by 0 from the current position just reports that position, the size written so far.
    // A limit of 0 or less means no limit.
    if (os->pb && of->limit_filesize > 0 && avio_seek(os->pb, 0, SEEK_CUR) >= of->limit_filesize) continue;
    // One stream at max_frames ends the whole file: its other streams are closed too, starting
    // from ost_index.
    if (ost->frame_number >= ost->max_frames) {
      for (unsigned j = 0; j < os->nb_streams; j++) close_output_stream(Foutput_streams[of->ost_index + j].get());
      continue;
    }
    return 1;
  }
  return 0;
}

int TCustomFFmpeg::got_eagain() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++)
    if (Foutput_streams[i]->unavailable) return 1;
  return 0;
}

// The input flags are cleared for all files, the output flags only for the records in the current
// range.
void TCustomFFmpeg::reset_eagain() {
  for (TInputFile* f : Records(Finput_files)) f->eagain = 0;
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) Foutput_streams[i]->unavailable = 0;
}

// With rate_emu the file is read no faster than it would play. One stream ahead of the clock is
// enough to hold back the whole file with AVERROR(EAGAIN).
int TCustomFFmpeg::get_input_packet(TInputFile* f, AVPacket* pkt) {
  if (f->rate_emu) {
    for (int i = 0; i < f->nb_streams; i++) {
      TInputStream* ist = Finput_streams[f->ist_index + i].get();
      // Started at 100 s, read at 107 s and paused for 2 s, a stream has played for 5 s; a dts of
      // 5.5 s is therefore too early and nothing is read.
      const int64_t pts = av_rescale(ist->dts, 1000000, AV_TIME_BASE);
      // Paused time does not count as played time.
      const int64_t now = av_gettime_relative() - ist->start - FTotalPauseTime.load();
      if (pts > now) return AVERROR(EAGAIN);
    }
  }
  return av_read_frame(f->ctx.get(), pkt);
}

// Rewinds an input for its next loop and measures how much has been played. fix_input_timestamps
// later adds that length to the packets of the next pass. If the seek fails, decoders, duration
// and loop count are untouched.
int TCustomFFmpeg::seek_to_start(TInputFile* ifile, AVFormatContext* is) {
  const int64_t start = is->start_time == AV_NOPTS_VALUE ? 0 : is->start_time;
  // The allowed range ends at start, so the demuxer may land at or before it but not after it.
  int ret = avformat_seek_file(is, -1, INT64_MIN, start, start, 0);
  if (ret < 0) return ret;
  bool has_audio = false;
  for (int i = 0; i < ifile->nb_streams; i++) {
    TInputStream* ist = Finput_streams[ifile->ist_index + i].get();
    if (ist->decoding_needed && ist->dec_ctx) {
      // Drain completely: a decoder holds several frames (B-frames, threads).
      while (process_input_packet(ist, nullptr, 1) > 0) {
      }
      // After the drain a decoder takes no more packets until it is flushed; without this the next
      // pass would not decode.
      avcodec_flush_buffers(ist->dec_ctx.get());
    }
    // Once an audio stream has a sample count, audio alone decides the length and the other
    // streams are passed over below.
    if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist->nb_samples) has_audio = true;
  }
  for (int i = 0; i < ifile->nb_streams; i++) {
    TInputStream* ist = Finput_streams[ifile->ist_index + i].get();
    int64_t duration;
    // max_pts - min_pts runs from the start of the first frame to the start of the last, so the
    // length of one frame is added. 50 pictures at 25 fps in 1/90000 have a span of 176400; with
    // 3600 for the last picture that is 180000, or 2 s.
    if (has_audio) {
      if (ist->nb_samples && ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist->st->codecpar->sample_rate > 0)
        duration = av_rescale_q(ist->nb_samples, AVRational{1, ist->st->codecpar->sample_rate}, ist->st->time_base);
      else
        continue;
    } else {
      if (ist->framerate.num)
        duration = av_rescale_q(1, av_inv_q(ist->framerate), ist->st->time_base);
      else if (ist->st->avg_frame_rate.num)
        duration = av_rescale_q(1, av_inv_q(ist->st->avg_frame_rate), ist->st->time_base);
      else
        duration = 1;
    }
    // The first pts makes both extremes valid, so crossed ones show that this stream had none, and
    // it has no length to offer.
    if (ist->max_pts < ist->min_pts) continue;
    if (!ifile->duration) ifile->time_base = ist->st->time_base;
    duration += ist->max_pts - ist->min_pts;
    // The longest stream wins. Since min_pts stays from the first pass and max_pts includes
    // earlier loop offsets, the value is the total played so far: 2 s after one pass of such a
    // file, 4 s after two.
    ifile->time_base = duration_max(duration, &ifile->duration, ist->st->time_base, ifile->time_base);
  }
  // Only a positive count goes down. A negative one stays, and since process_input tests for
  // nonzero, such an input is looped without end.
  if (ifile->loop > 0) ifile->loop--;
  return ret;
}

// Reads one packet and takes it through correction and decoding. It returns 0 when a packet was
// handled or dropped, AVERROR(EAGAIN) when nothing can be read now or the input has ended, and
// otherwise a negative error.
int TCustomFFmpeg::process_input(int file_index) {
  TInputFile* ifile = Finput_files[file_index].get();
  AVFormatContext* is = ifile->ctx.get();
  // One packet is kept and reused for all reads, so each path that received data has to
  // unreference it before returning.
  if (!FReadPkt && !(FReadPkt = MakePacket())) return AVERROR(ENOMEM);
  AVPacket* pkt = FReadPkt.get();

  auto LRead = [&] {
    FLastRead.store(av_gettime_relative());
    const int r = get_input_packet(ifile, pkt);
    if (r == AVERROR(EAGAIN)) ifile->eagain = 1;
    return r;
  };
  int ret = LRead();
  if (ret == AVERROR(EAGAIN)) return ret;
  // A read that failed is no end of the input: it is not looped over. The
  // system's own formats have no I/O context to keep the failure; they end
  // with end of file only.
  const auto LReadFailed = [&] {
    return InputIOError(is) || (ret != AVERROR_EOF && FindRegisteredInputFormat(is->iformat->name) == is->iformat);
  };
  // Looping needs a clean end: a failed read or a stop by the owner goes to input_ended instead.
  if (ret < 0 && ifile->loop && !FBroken.load() && !LReadFailed()) {
    ret = seek_to_start(ifile, is);
    if (ret < 0) {
      // An input that cannot go back to its start ends as at its end.
      Log(llWarning, "Seek to start failed.");
      Log(llError, "%s", print_error(SafeName(is->url), ret).c_str());
      // The end-of-file code is passed on, not the seek error, so the failed seek by itself does
      // not become a run error.
      return input_ended(file_index, AVERROR_EOF);
    }
    // The first packet of the new pass is read at once; if that fails too, the input ends below
    // instead of being rewound again in this call.
    ret = LRead();
    if (ret == AVERROR(EAGAIN)) return ret;
  }
  if (ret < 0) return input_ended(file_index, ret);

  // New data may unblock outputs that were waiting, so the marks from earlier attempts are
  // cleared.
  reset_eagain();
  TInputStream* ist = accept_input_packet(file_index, pkt);
  if (!ist) {
    av_packet_unref(pkt);
    return 0;
  }
  log_demuxer_ts("demuxer", ifile, ist, pkt, true);
  // The wrap is corrected on the raw time stamps, before an offset is added, and this step may
  // itself change ts_offset, which fix_input_timestamps then uses.
  correct_ts_wrap(ifile, ist, pkt);
  // accept_input_packet has already counted this packet, so 1 means the first of the stream.
  if (ist->nb_packets == 1) add_stream_side_data(ist, pkt);
  fix_input_timestamps(ifile, ist, pkt);
  log_demuxer_ts("demuxer+zozavozer", ifile, ist, pkt, false);

  // Comes after the corrections because it needs the final pts, which fix_input_timestamps may
  // also have cleared.
  if (pkt->pts != AV_NOPTS_VALUE) sub2video_keep_alive(ist, pkt->pts);
  process_input_packet(ist, pkt, 0);
  av_packet_unref(pkt);
  return 0;
}

// Handles both the end of an input and a failed read. It returns 0 while there is more to do,
// after a join switch or while a decoder still gives data, and the next read brings control back
// here. AVERROR(EAGAIN) means that this input is finished.
int TCustomFFmpeg::input_ended(int file_index, int ret) {
  TInputFile* ifile = Finput_files[file_index].get();
  // A read that failed, though the demuxer may call it the end of its data.
  if (const int32_t LIOError = InputIOError(ifile->ctx.get())) ret = LIOError;
  // A plain end of file is no error, and a failure after the owner has stopped the run is not
  // reported.
  if (ret != AVERROR_EOF && !FBroken.load()) {
    // A failure of the system's own input formats may name its cause.
    const std::string LMsg = WithCause(print_input_error(SafeName(ifile->ctx->url), ret, ifile->ctx.get()),
                                       MemoryIOFailure(ifile->ctx->pb));
    // Without Fexit_on_error the run goes on with what was read. The first message is kept in
    // FRunError, which makes transcode report failure once the output is complete.
    if (Fexit_on_error) RaiseException(LMsg);
    Log(llError, "%s", LMsg.c_str());
    // A read error is not a clean end of the input.
    if (FRunError.empty()) FRunError = LMsg;
  }
  // The last input has nothing to switch to and takes the ordinary way below, as does an input
  // that is not the current one.
  if (FJoinMode && file_index < static_cast<int>(Finput_files.size()) - 1 && file_index == Fjoin_file_index) {
    join_switch(file_index);
    return 0;
  }
  for (int i = 0; i < ifile->nb_streams; i++) {
    TInputStream* ist = Finput_streams[ifile->ist_index + i].get();
    if (ist->decoding_needed) {
      // A positive result means the decoder still had something, so eof_reached stays unset and
      // the drain goes on at the next call.
      if (process_input_packet(ist, nullptr, 0) > 0) return 0;
    }
    // Copied and subtitle streams are finished here. Filtered streams are closed in
    // transcode_from_filter, once their graph reports its end.
    for (TOutputStream* ost : Records(Foutput_streams)) {
      if (ost->source_index == ifile->ist_index + i &&
          (ost->stream_copy || (ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE))) {
        flush_bitstream_filters(ost);
        finish_output_stream(ost);
      }
    }
  }
  // Keeps transcode_from_filter from choosing this input again. The eagain flag is not set here,
  // so transcode_step does not mark the output unavailable and its graph can still run to the end.
  ifile->eof_reached = 1;
  return AVERROR(EAGAIN);
}

// Finds the stream record for a packet, or returns null when the packet is to be dropped; the
// caller unreferences it in that case.
TInputStream* TCustomFFmpeg::accept_input_packet(int file_index, AVPacket* pkt) {
  TInputFile* ifile = Finput_files[file_index].get();
  AVFormatContext* is = ifile->ctx.get();
  if (Fdo_pkt_dump) av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, Fdo_hex_dump, is->streams[pkt->stream_index]);
  // Such a stream turned up after the records were made, so indexing Finput_streams with it would
  // reach another file's record or pass the end.
  if (pkt->stream_index >= ifile->nb_streams) {
    report_new_stream(file_index, pkt);
    return nullptr;
  }
  TInputStream* ist = Finput_streams[ifile->ist_index + pkt->stream_index].get();
  // Size and count are updated before the discard test, so they include packets of streams that
  // are not used.
  ist->data_size += pkt->size;
  ist->nb_packets++;
  if (ist->discard) return nullptr;
  // Tested after the discard check, so damage in an unused stream does not stop the run. Without
  // Fexit_on_error a corrupt packet is passed on.
  if ((pkt->flags & AV_PKT_FLAG_CORRUPT) && Fexit_on_error)
    RaiseException(Format("%s: corrupt input packet in stream %d", SafeName(is->url).c_str(), pkt->stream_index));
  return ist;
}

// Called before and after the corrections so that the two lines can be compared. Packet times are
// in the stream's time base, while next_dts, next_pts and ts_offset are in microseconds.
void TCustomFFmpeg::log_demuxer_ts(const char* stage, const TInputFile* ifile, const TInputStream* ist,
                                   const AVPacket* pkt, bool with_next) {
  if (!Fdebug_ts) return;
  std::string LNext;
  if (with_next)
    LNext = Format(" next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s", TsStr(ist->next_dts).c_str(),
                   TsTimeStr(ist->next_dts, AV_TIME_BASE_Q).c_str(), TsStr(ist->next_pts).c_str(),
                   TsTimeStr(ist->next_pts, AV_TIME_BASE_Q).c_str());
  Log(llInfo, "%s -> ist_index:%d type:%s%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s off_time:%s",
      stage, ifile->ist_index + pkt->stream_index, av_get_media_type_string(ist->st->codecpar->codec_type),
      LNext.c_str(), TsStr(pkt->pts).c_str(), TsTimeStr(pkt->pts, ist->st->time_base).c_str(),
      TsStr(pkt->dts).c_str(), TsTimeStr(pkt->dts, ist->st->time_base).c_str(), TsStr(ifile->ts_offset).c_str(),
      TsTimeStr(ifile->ts_offset, AV_TIME_BASE_Q).c_str());
}

// Brings time stamps from before a counter wrap into line with the start time. A value more than
// half the range above the start is taken to lie before it: with 33 bits and a start of 1000, a
// dts of 8589934000 becomes -592.
void TCustomFFmpeg::correct_ts_wrap(TInputFile* ifile, TInputStream* ist, AVPacket* pkt) {
  AVFormatContext* is = ifile->ctx.get();
  // A width of 64 bits leaves no room for the shifts below, and without a start time there is
  // nothing to measure against.
  if (ist->wrap_correction_done || is->start_time == AV_NOPTS_VALUE || ist->st->pts_wrap_bits >= 64) return;
  // The start is refined only while ts_offset is still exactly the negated start time, so an
  // offset that was changed in some other way is left alone.
  if (ifile->ts_offset == -is->start_time && (is->iformat->flags & AVFMT_TS_DISCONT)) {
    int64_t new_start_time = INT64_MAX;
    for (unsigned i = 0; i < is->nb_streams; i++) {
      AVStream* st = is->streams[i];
      // Streams that are discarded do not count: if the container starts at 1,000,000 but the
      // streams in use start at 1,500,000, the offset becomes -1,500,000.
      if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE) continue;
      new_start_time = FFMIN(new_start_time, av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
    }
    if (new_start_time > is->start_time) {
      av_log(is, AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n", new_start_time - is->start_time);
      ifile->ts_offset = -new_start_time;
    }
  }
  const int64_t stime = av_rescale_q(is->start_time, AV_TIME_BASE_Q, ist->st->time_base);
  const int64_t stime2 = stime + (1ULL << ist->st->pts_wrap_bits);
  // Set in advance and taken back below when a stamp had to be corrected, so checking goes on
  // until a packet passes without a change.
  ist->wrap_correction_done = 1;
  for (int64_t* ts : {&pkt->dts, &pkt->pts}) {
    // stime2 > stime makes sure that adding the range did not overflow.
    if (stime2 > stime && *ts != AV_NOPTS_VALUE && *ts > stime + (1LL << (ist->st->pts_wrap_bits - 1))) {
      *ts -= 1ULL << ist->st->pts_wrap_bits;
      ist->wrap_correction_done = 0;
    }
  }
}

// Copies side data stored with the stream onto its first packet, so that it travels with the data.
// The matrix is left out when autorotate is set, and an entry that the packet already has takes
// precedence.
void TCustomFFmpeg::add_stream_side_data(TInputStream* ist, AVPacket* pkt) {
  for (int i = 0; i < ist->st->nb_side_data; i++) {
    const AVPacketSideData* src_sd = &ist->st->side_data[i];
    if (src_sd->type == AV_PKT_DATA_DISPLAYMATRIX && ist->autorotate) continue;
    if (av_packet_get_side_data(pkt, src_sd->type, nullptr)) continue;
    uint8_t* dst_data = av_packet_new_side_data(pkt, src_sd->type, src_sd->size);
    if (!dst_data) RaiseException(std::string("av_packet_new_side_data() failed"));
    memcpy(dst_data, src_sd->data, src_sd->size);
  }
}

// The order matters: offset, scale, jump against the file's last time, loop offset, extremes, then
// jump against this stream's expected time. A packet has either the first or the second jump
// check, depending on whether next_dts is known yet.
void TCustomFFmpeg::fix_input_timestamps(TInputFile* ifile, TInputStream* ist, AVPacket* pkt) {
  // ts_offset is in microseconds and is converted to the stream's units: -1,500,000 becomes
  // -135000 at 1/90000.
  if (ifile->ts_offset) AddToTimestamps(pkt, av_rescale_q(ifile->ts_offset, AV_TIME_BASE_Q, ist->st->time_base));
  // The scale is applied after the start offset, so it stretches time from the shifted zero point
  // and not from the raw start of the file.
  if (ist->ts_scale != 1.0) {
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = llrint(pkt->pts * ist->ts_scale);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = llrint(pkt->dts * ist->ts_scale);
  }
  const AVMediaType type = ist->st->codecpar->codec_type;
  const bool LAV = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
  if (LAV && ist->next_dts == AV_NOPTS_VALUE) fix_inter_stream_discontinuity(ifile, ist, pkt);

  // A rewound input repeats its old time stamps; adding the length already played makes them
  // continue. It stays 0 until the first rewind.
  if (ifile->duration) AddToTimestamps(pkt, av_rescale_q(ifile->duration, ifile->time_base, ist->st->time_base));
  if (pkt->pts != AV_NOPTS_VALUE) {
    // Recorded with the loop offset included, which lets seek_to_start compute the total over all
    // passes.
    ist->max_pts = FFMAX(pkt->pts, ist->max_pts);
    ist->min_pts = FFMIN(pkt->pts, ist->min_pts);
  }

  if (LAV && ist->next_dts != AV_NOPTS_VALUE) fix_stream_discontinuity(ifile, ist, pkt);
  // Gives the first packet of another stream in this file something to be compared with. A dts
  // dropped by the check above does not update it.
  if (pkt->dts != AV_NOPTS_VALUE) ifile->last_ts = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
}

// Checks the first packet of a stream, which has no expected dts yet, against the last dts seen in
// the file. With last_ts at 5 s, a packet at 65 s and a threshold of 10, the jump is 60 s:
// ts_offset falls by 60 s and the packet moves to 5 s.
void TCustomFFmpeg::fix_inter_stream_discontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt) {
  const int64_t pkt_dts = PacketDtsMicros(pkt, ist->st->time_base);
  if (pkt_dts == AV_NOPTS_VALUE || Fcopy_ts || !(ifile->ctx->iformat->flags & AVFMT_TS_DISCONT) ||
      ifile->last_ts == AV_NOPTS_VALUE || FJoinMode)
    return;
  const int64_t delta = pkt_dts - ifile->last_ts;
  if (!Beyond(delta, Fdts_delta_threshold)) return;
  ifile->ts_offset -= delta;
  Log(llDebug, "Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta, ifile->ts_offset);
  AddToTimestamps(pkt, -av_rescale_q(delta, AV_TIME_BASE_Q, ist->st->time_base));
}

// Compares a packet with the dts its stream expected. Formats that allow jumps get the offset
// shifted; other formats, and join mode as a whole, lose the implausible stamp instead, so the
// offset set by join_switch stays as it is.
void TCustomFFmpeg::fix_stream_discontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt) {
  const int64_t pkt_dts = PacketDtsMicros(pkt, ist->st->time_base);
  if (pkt_dts == AV_NOPTS_VALUE || Fcopy_ts) return;
  int64_t delta = pkt_dts - ist->next_dts;
  if ((ifile->ctx->iformat->flags & AVFMT_TS_DISCONT) && !FJoinMode) {
    // A step back of more than 0.1 s behind the stream's current time counts as a jump too, even
    // when it is below the threshold.
    if (Beyond(delta, Fdts_delta_threshold) || pkt_dts + AV_TIME_BASE / 10 < FFMAX(ist->pts, ist->dts)) {
      // The offset carries the change to the packets that follow. This packet had the old offset
      // added already, so it is moved separately.
      ifile->ts_offset -= delta;
      Log(llDebug, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta, ifile->ts_offset);
      AddToTimestamps(pkt, -av_rescale_q(delta, AV_TIME_BASE_Q, ist->st->time_base));
    }
    return;
  }
  if (Beyond(delta, Fdts_error_threshold)) {
    Log(llWarning, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", pkt->dts, ist->next_dts,
        pkt->stream_index);
    pkt->dts = AV_NOPTS_VALUE;
  }
  if (pkt->pts != AV_NOPTS_VALUE) {
    const int64_t pkt_pts = av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q);
    // The pts is judged by itself against the expected dts, so one stamp can be dropped while the
    // other stays.
    delta = pkt_pts - ist->next_dts;
    if (Beyond(delta, Fdts_error_threshold)) {
      Log(llWarning, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d", pkt->pts, ist->next_dts,
          pkt->stream_index);
      pkt->pts = AV_NOPTS_VALUE;
    }
  }
}

// Advances one graph. A result of 0 with *best_ist set asks the caller to feed that input; 0 with
// null means that there is nothing to feed in this step. Negative values are errors.
int TCustomFFmpeg::transcode_from_filter(TFilterGraph* graph, TInputStream** best_ist) {
  *best_ist = nullptr;
  if (!graph->graph) return AVERROR(EINVAL);
  int ret = avfilter_graph_request_oldest(graph->graph.get());
  if (ret >= 0) return reap_filters(0);
  if (ret == AVERROR_EOF) {
    // At the end of the graph the remaining frames are collected before its output streams are
    // closed.
    ret = reap_filters(1);
    for (TOutputFilter* ofl : Records(graph->outputs))
      if (ofl->ost) close_output_stream(ofl->ost);
    return ret;
  }
  if (ret != AVERROR(EAGAIN)) return ret;
  int nb_requests_max = 0;
  // The graph lacks input. The stream whose buffer source has the most unanswered requests is the
  // one most needed; files that cannot deliver now or have ended are left out.
  for (TInputFilter* ifl : Records(graph->inputs)) {
    TInputStream* ist = ifl->ist;
    TInputFile* f = Finput_files[ist->file_index].get();
    if (f->eagain || f->eof_reached) continue;
    const int nb_requests = av_buffersrc_get_nb_failed_requests(ifl->filter);
    if (nb_requests > nb_requests_max) {
      nb_requests_max = nb_requests;
      *best_ist = ist;
    }
  }
  // None of the inputs can help at the moment, so the outputs are marked and choose_output will
  // not try them again before reset_eagain.
  if (!*best_ist)
    for (TOutputFilter* ofl : Records(graph->outputs))
      if (ofl->ost) ofl->ost->unavailable = 1;
  return 0;
}

// One round: choose the output furthest behind, find the input it needs, read a packet from it and
// collect what the filters produce. 0 means go on, AVERROR_EOF that there is nothing left to do,
// and other negative values stop the loop.
int TCustomFFmpeg::transcode_step() {
  TOutputStream* ost = choose_output();
  if (!ost) {
    // No output can mean that one is only waiting. In that case the marks are cleared and the step
    // rests for 10 ms, so that the loop does not spin.
    if (got_eagain()) {
      reset_eagain();
      av_usleep(10000);
      return 0;
    }
    Log(llVerbose, "No more inputs to read from, finishing.");
    return AVERROR_EOF;
  }
  TInputStream* ist = nullptr;
  if (ost->filter) {
    const int ret = transcode_from_filter(ost->filter->graph, &ist);
    if (ret < 0) return ret;
    // The graph gave a frame by itself or is blocked, so there is nothing to read in this step.
    if (!ist) return 0;
  } else {
    if (ost->source_index < 0) {
      // Nothing feeds this stream.
      finish_output_stream(ost);
      return 0;
    }
    ist = Finput_streams[ost->source_index].get();
  }
  const int ret = process_input(ist->file_index);
  if (ret == AVERROR(EAGAIN)) {
    // AVERROR(EAGAIN) is also returned for a finished input, but only a read that would block sets
    // eagain; the output waits in that case alone.
    if (Finput_files[ist->file_index]->eagain) ost->unavailable = 1;
    return 0;
  }
  // The end of a single input is not the end of the run; the next round decides whether outputs
  // remain.
  if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
  return reap_filters(0);
}

// Runs the loop and then closes everything in a fixed order: decoders are drained, encoders
// flushed, bitstream filters emptied, trailers written, codecs closed. An error in a step ends the
// loop but not this sequence, so the output is still completed, and the error is reported last.
void TCustomFFmpeg::transcode() {
  const int64_t timer_start = av_gettime_relative();
  for (TInputFile* f : Records(Finput_files)) {
    if (!f->rate_emu) continue;
    // The clock for rate_emu starts here, so the time spent on set-up does not count as played.
    for (int j = 0; j < f->nb_streams; j++) Finput_streams[f->ist_index + j]->start = av_gettime_relative();
  }
  Fjoin_file_index = 0;
  CalcOstIdx();

  // Filter commands of the owner reach the graphs between steps; while the
  // task is paused the owner applies them itself.
  const TFilterCommandQueue::TApply LApplyCmd = [this](TFilterCommand& C) { return ApplyFilterCommand(C); };

  while (!FBroken.load()) {
    // A suspender that is not signaled means pause. The command queue is given up for the length
    // of the wait and taken back to the same depth afterwards.
    if (FSuspender.WaitFor(0) != TWaitResult::wrSignaled) {
      const int LDepth = FFilterCommands.Release(LApplyCmd);
      FSuspender.WaitFor(INFINITE);
      FFilterCommands.Reacquire(LDepth);
    }
    FFilterCommands.ApplyPending(LApplyCmd);
    const int64_t cur_time = av_gettime_relative();
    if (!need_output()) {
      Log(llVerbose, "No more output streams to write to, finishing.");
      break;
    }
    const int ret = transcode_step();
    if (ret == AVERROR_EOF) break;
    if (ret < 0) {
      const std::string LMsg = print_error("Error while filtering", ret);
      Log(llError, "%s", LMsg.c_str());
      if (FRunError.empty()) FRunError = LMsg;
      break;
    }
    print_report(Fjoin_file_index, 0, timer_start, cur_time);
  }

  // Inputs that did not reach their end, for example because of a frame limit, still have frames
  // in their decoders. Those that join_switch drained carry decoder_flushed and are skipped.
  for (TInputStream* ist : Records(Finput_streams)) {
    if (!Finput_files[ist->file_index]->eof_reached && ist->decoding_needed && !ist->decoder_flushed)
      process_input_packet(ist, nullptr, 0);
  }
  flush_encoders();
  // Streams that never had a picture go without one.
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) release_header_wait(Foutput_streams[i].get());
  // Streams that ended otherwise (a time or frame limit, a stop) give what
  // their bitstream filters hold, as a copied stream does at its input's end.
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) flush_bitstream_filters(Foutput_streams[i].get());

  // "Error writing trailer of <output>: <error>" of each output that failed.
  std::string trailer_errors;
  for (std::size_t i = 0; i < Foutput_files.size(); i++) {
    TOutputFile* of = Foutput_files[i].get();
    FLastWrite.store(av_gettime_relative());
    // A trailer may be written only after a header; an output without one is reported and left as
    // it is.
    if (of->header_written) {
      const int ret = av_write_trailer(of->ctx.get());
      if (ret < 0) {
        FLastErrMsg = WithCause(print_error(Format("Error writing trailer of %s", SafeName(of->ctx->url).c_str()), ret),
                                MemoryIOFailure(of->ctx->pb));
        Log(llError, "%s", FLastErrMsg.c_str());
        if (Fexit_on_error) RaiseException(FLastErrMsg);
        // Without Fexit_on_error the message is collected, so that the outputs after this one
        // still get their trailers.
        trailer_errors += (trailer_errors.empty() ? "" : "; ") + FLastErrMsg;
      }
    } else {
      Log(llError,
          "Nothing was written into output file %d (%s), because at least one of its streams received no packets.",
          static_cast<int>(i), SafeName(of->ctx->url).c_str());
    }
    // The file records of join mode share one format context, so a second pass would write the
    // trailer twice.
    if (FJoinMode) break;
  }

  print_report(-1, 1, timer_start, av_gettime_relative());

  for (std::size_t i = 0; i < Foutput_streams.size(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // Records of the later groups share the encoders of the first, which are taken off the list
    // once.
    if (FJoinMode && static_cast<int32_t>(i) >= Fnb_output_streams_join) break;
    if (!ost->encoding_needed) continue;
    codec_list_remove(FEncoderList, ost);
  }
  for (TInputStream* ist : Records(Finput_streams)) close_decoder(ist);
  Fhw_device_ctx.reset();

  // Has to come before FFinished is set, because too many decoding errors are put into FRunError
  // here.
  check_decode_error_rate();
  FFinished.store(!FBroken.load() && trailer_errors.empty() && FRunError.empty());
  // Cleanup precedes the error reports, since RaiseException leaves the function.
  transcode_cleanup();
  if (!trailer_errors.empty())
    RaiseException("At least one output file failed to be written trailer: " + trailer_errors);
  if (!FRunError.empty()) SetFatal(FRunError);
}

// May be called twice for one stream: join_switch closes the decoders of a finished input, and
// transcode later goes over the whole list. The hardware hook needs the context, so it runs before
// the reset.
void TCustomFFmpeg::close_decoder(TInputStream* ist) {
  if (!ist->decoding_needed || ist->decoder_closed) return;
  ist->decoder_closed = 1;
  if (ist->hwaccel_uninit && ist->dec_ctx) ist->hwaccel_uninit(ist->dec_ctx.get());
  codec_list_remove(FDecoderList, ist);
  ist->dec_ctx.reset();
}

void TCustomFFmpeg::check_decode_error_rate() {
  const int64_t LTotal = Fdecode_error_stat[0] + Fdecode_error_stat[1];
  // Index 1 counts the failures. With 5 of 100 frames failed, a rate of 0.04 allows 4 and gives an
  // error, while 0.1 allows 10. Without any frames the test is 0 < 0 and nothing is reported.
  if (!(LTotal * static_cast<double>(Fmax_error_rate) < Fdecode_error_stat[1])) return;
  const std::string LMsg = Format("%" PRId64 " of %" PRId64 " decoded frames failed, more than -max_error_rate %g allows",
                                  Fdecode_error_stat[1], LTotal, static_cast<double>(Fmax_error_rate));
  Log(llError, "%s", LMsg.c_str());
  if (FRunError.empty()) FRunError = LMsg;
}

// Replaces the drained encoders for the next input. The first loop goes over group 0, through
// which the shared contexts are exchanged; the later loops use the range of the new group, so
// CalcOstIdx must have run for it before.
void TCustomFFmpeg::reinit_join_encoders() {
  const int n = Fnb_output_streams_join;
  for (int i = 0; i < n; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed) continue;
    if (!ost->enc || !ost->enc_ctx) RaiseException(std::string("Never occur"));
    AVCodecContext* old_ctx = ost->enc_ctx.get();
    // An encoder cannot be opened twice: a fresh context with the settings
    // of the one that ran.
    TEncoderContextPtr LNew(avcodec_alloc_context3(ost->enc));
    AVCodecContext* ctx = LNew.get();
    if (!ctx) RaiseException(std::string("Error allocating the encoding context."));
    av_opt_copy(ctx, old_ctx);
    ctx->codec_id = ost->codec_id_bak != AV_CODEC_ID_NONE ? ost->codec_id_bak : old_ctx->codec_id;
    CopyEncoderSettings(ctx, old_ctx);
    ctx->max_b_frames = ost->max_b_frames;
    AVRational sar = ost->st->sample_aspect_ratio;
    // Brings the ratio to lowest terms with both parts at most 255: 40:30 becomes 4:3.
    av_reduce(&sar.num, &sar.den, sar.num, sar.den, 255);
    ctx->sample_aspect_ratio = sar;

    TAVDictionary opts;
    // avcodec_open2 changes the dictionary it is given, so it gets a copy and the record's options
    // remain for the next switch.
    av_dict_copy(opts.Ptr(), ost->encoder_opts.Get(), 0);
    set_encoder_threads(opts.Ptr(), ost->enc);
    TLogErrorLines LReason;
    const int ret = avcodec_open2(ctx, ost->enc, opts.Ptr());
    if (ret < 0) {
      if (ret == AVERROR_EXPERIMENTAL) abort_codec_experimental(ost->enc, 1);
      RaiseException(WithCause(encoder_open_error(ost, ost->enc), LReason.Text()));
    }
    // The header written at the start holds the first encoder's global data.
    const AVCodecParameters* par = ost->st->codecpar;
    // The header is already in the output and keeps the first encoder's data, so a difference can
    // only be reported here.
    if (ctx->extradata_size != par->extradata_size ||
        (par->extradata_size > 0 && memcmp(ctx->extradata, par->extradata, par->extradata_size) != 0))
      Log(llWarning, "Encoder for output stream #0:%d gives other global headers after the join switch",
          ost->st->index);
    // The record leaves the list while its old context still exists and is added again with the
    // new one.
    codec_list_remove(FEncoderList, ost);
    ost->enc_ctx.Own() = std::move(LNew);  // the further groups' records follow
    // Records of other groups are recognised by the shared context's address and marked as opened
    // too.
    for (TOutputStream* o : Records(Foutput_streams))
      if (o->enc_ctx.get() == ctx) o->is_avcodec_opened = 1;
    codec_list_add(FEncoderList, ost);
  }
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed || !ost->enc_ctx || ost->enc_ctx->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    ost->encoder_flushed = 0;
    // An encoder with a fixed frame size needs exactly that many samples per frame. The new group
    // has its own buffer sink, and frame_size is known only now that the encoder is open.
    if (!(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && ost->filter && ost->filter->filter)
      av_buffersink_set_frame_size(ost->filter->filter, ost->enc_ctx->frame_size);
  }
  // The new encoders have not been drained yet, so the mark is cleared for the flush at their own
  // end.
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) Foutput_streams[i]->encoder_flushed = 0;
}

// Ends input i and hands the output over to input i + 1. What the old group still holds goes out
// first, through decoders, filters and encoders; then the encoders are replaced, the stream state
// is carried over and the next input's times are moved behind the end.
void TCustomFFmpeg::join_switch(int i) {
  TInputFile* ifile = Finput_files[i].get();
  for (int k = 0; k < ifile->nb_streams; k++) {
    TInputStream* ist = Finput_streams[ifile->ist_index + k].get();
    if (!ist->decoding_needed || ist->decoder_flushed || !ist->dec_ctx) continue;
    // Set before the drain, so that the final pass in transcode does not drain this decoder again.
    ist->decoder_flushed = 1;
    // Drained completely; the filters then see their end.
    while (process_input_packet(ist, nullptr, 0) > 0) {
    }
    avcodec_flush_buffers(ist->dec_ctx.get());
  }
  for (int k = 0; k < ifile->nb_streams; k++) close_decoder(Finput_streams[ifile->ist_index + k].get());
  // The rest of this group's pictures and samples: the graphs were told of
  // the end but not yet run to it. Then the encoders' delay.
  for (int j = Fost_from_idx; j <= Fost_to_idx; j++) {
    TOutputStream* ost = Foutput_streams[j].get();
    if (!ost->filter || !ost->filter->graph || !ost->filter->graph->graph) continue;
    // Runs the graph until it has no more frames to give; collecting after each request keeps the
    // frames moving on to the encoder.
    while (avfilter_graph_request_oldest(ost->filter->graph->graph.get()) >= 0) {
      const int ret = reap_filters(0);
      if (ret < 0) RaiseException(print_error("Error while filtering", ret));
    }
  }
  reap_filters(1);
  // The delayed packets have to come out now, because reinit_join_encoders discards these
  // contexts.
  flush_encoders();
  for (int k = 0; k < ifile->nb_streams; k++) {
    TInputStream* ist = Finput_streams[ifile->ist_index + k].get();
    if (ist->stream_freed) continue;
    ist->stream_freed = 1;
    ist->decoded_frame.reset();
    ist->filter_frame.reset();
    ist->decoder_opts.Reset();
    avsubtitle_free(&ist->prev_sub.subtitle);
    ist->sub2video.frame.reset();
  }
  const int n = Fnb_output_streams_join;
  // CalcOstIdx overwrites the range, and the old one is still needed below to find where the
  // finished group ended.
  const int prev_from = Fost_from_idx;
  const int prev_to = Fost_to_idx;
  Fjoin_file_index++;
  CalcOstIdx();
  reinit_join_encoders();
  // Each record takes over the state of the one n places before it, so counters and time stamps
  // continue across the switch. The loop runs to the end of the list: with n = 2, record 2 copies
  // from 0 and record 4 then from the updated 2. A missing last_mux_dts would make choose_output
  // treat the stream as not started.
  for (int j = Fost_from_idx; j < static_cast<int>(Foutput_streams.size()); j++) {
    TOutputStream* ost = Foutput_streams[j].get();
    TOutputStream* prev = Foutput_streams[j - n].get();
    ost->sync_opts = prev->sync_opts;
    ost->frame_number = prev->frame_number;
    ost->streamcopy_started = prev->streamcopy_started;
    ost->mux_timebase = prev->mux_timebase;
    ost->last_pts = prev->last_pts;
    ost->last_dts = prev->last_dts;
    ost->last_mux_dts = prev->last_mux_dts;
    if (ost->sync_ist && prev->sync_ist) ost->sync_ist->pts = prev->sync_ist->pts;
  }
  // The latest end among the streams is used, so that the next input overlaps none of them. If
  // video ends at 10.00 s and audio at 10.02 s, 10,020,000 is added; an offset of -1,400,000
  // becomes 8,620,000, and a packet at 1.4 s lands at 10.02 s.
  double d = 0;
  for (int j = prev_from; j <= prev_to; j++) {
    TOutputStream* ost = Foutput_streams[j].get();
    // The muxer's end of the stream (last packet's time plus its duration).
    const int64_t end = av_stream_get_end_pts(ost->st);
    if (end != AV_NOPTS_VALUE)
      d = FFMAX(d, end * av_q2d(ost->st->time_base));
    else if (ost->last_mux_dts != AV_NOPTS_VALUE)
      d = FFMAX(d, ost->last_mux_dts * av_q2d(ost->st->time_base));
    ost->not_show_fps = 1;
  }
  Finput_files[i + 1]->ts_offset += llrint(d * AV_TIME_BASE);
}

// Runs after a failed set-up as well as at the end of transcode, so it has to cope with records
// that were only partly prepared.
void TCustomFFmpeg::transcode_cleanup() {
  decoder_list_close();
  encoder_list_free();
  for (std::size_t i = 0; i < Foutput_streams.size(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (FJoinMode && static_cast<int32_t>(i) >= Fnb_output_streams_join) break;
    // The records of further join groups lose the shared objects with these.
    if (ost->logfile && fclose(ost->logfile.Own().release()) != 0)
      Log(llError, "Error closing logfile, loss of information possible");
    ost->forced_kf_pts.clear();
    ost->forced_kf_count = 0;
    ost->apad.clear();
    ost->disposition.clear();
    ost->encoder_opts.Reset();
    ost->sws_dict.reset();
    ost->swr_opts.reset();
    ost->resample_opts.reset();
  }
  FTranscodeCleanuped = true;
}

}  // namespace wodex
