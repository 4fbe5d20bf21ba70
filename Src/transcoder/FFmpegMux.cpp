// Stream copy, bitstream filters and muxing.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "foundation/FFUtils.h"
#include "transcoder/FFmpeg.h"

namespace wodex {

namespace {
// Bytes an output stream's muxing queue may hold beyond its packet limit.
constexpr int64_t CMuxingQueueDataThreshold = int64_t(50) << 20;
}  // namespace

// Returns a borrowed pointer that Finput_streams still owns. A negative or out-of-range
// source_index gives null, so callers must test the result before using it.
TInputStream* TCustomFFmpeg::get_input_stream(TOutputStream* ost) {
  if (ost->source_index >= 0 && ost->source_index < static_cast<int32_t>(Finput_streams.size()))
    return Finput_streams[ost->source_index].get();
  return nullptr;
}

// Returns 1 when a packet of ist may go to ost, else 0. It refuses streams that are not the source
// of ost, outputs that carry any finished flag, and input still before the output's start time.
int TCustomFFmpeg::check_output_constraints(TInputStream* ist, TOutputStream* ost) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  // source_index counts across all inputs, while st->index counts within one file. If a file's
  // first stream has ist_index 2, its stream 1 is compared as 3.
  const int ist_index = Finput_files[ist->file_index]->ist_index + ist->st->index;
  if (ost->source_index != ist_index) return 0;
  if (ost->finished) return 0;
  if (of->start_time != AV_NOPTS_VALUE && ist->pts < of->start_time) return 0;
  return 1;
}

void TCustomFFmpeg::release_header_wait(TOutputStream* ost) {
  if (!ost->awaiting_first_frame) return;
  // Cleared before the header check, so a repeated call for the same stream returns at once.
  ost->awaiting_first_frame = 0;
  // A header that cannot be written ends the task.
  if (check_init_output_file(Foutput_files[ost->file_index].get(), ost->file_index) < 0) RaiseException(FLastErrMsg);
}

// Ends the encoder side only. The flag is or-ed in, so a MUXER_FINISHED already set survives. With
// shortest set, this stream's length also becomes the limit for the whole output file.
void TCustomFFmpeg::close_output_stream(TOutputStream* ost) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  ost->finished |= ENCODER_FINISHED;
  release_header_wait(ost);
  if (of->shortest && ost->enc_ctx && ost->enc_ctx->time_base.num > 0 && ost->enc_ctx->time_base.den > 0) {
    // The length is converted to microseconds, the unit of recording_time. With a time base of
    // 1/25, first_pts 0 and sync_opts 250 it is 10,000,000, which replaces a limit of 12,000,000
    // but not one of 8,000,000. check_recording_time then stops the file's other streams at the
    // lowered limit.
    const int64_t end = av_rescale_q(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, AV_TIME_BASE_Q);
    if (end < of->recording_time) of->recording_time = end;
  }
}

// Ends both sides of the stream, and with shortest those of every stream in the same file. All
// flags are set before any header wait is released, because releasing one may start the header
// check, which should find the streams already marked.
void TCustomFFmpeg::finish_output_stream(TOutputStream* ost) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  ost->finished = ENCODER_FINISHED | MUXER_FINISHED;
  if (of->shortest)
    for (unsigned i = 0; i < of->ctx->nb_streams; i++)
      Foutput_streams[of->ost_index + i]->finished = ENCODER_FINISHED | MUXER_FINISHED;
  release_header_wait(ost);
  if (of->shortest)
    for (unsigned i = 0; i < of->ctx->nb_streams; i++) release_header_wait(Foutput_streams[of->ost_index + i].get());
}

void TCustomFFmpeg::close_all_output_streams(TOutputStream* ost, int this_stream, int others) {
  for (TOutputStream* o : Records(Foutput_streams)) o->finished |= (o == ost ? this_stream : others);
}

// Returns 0 and closes the stream once its next timestamp reaches the limit. The limit itself is
// excluded: for 2 seconds at a 1/25 time base, position 49 passes and 50 closes. INT64_MAX means
// no limit.
int TCustomFFmpeg::check_recording_time(TOutputStream* ost) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  if (of->recording_time != INT64_MAX &&
      av_compare_ts(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, of->recording_time, AV_TIME_BASE_Q) >=
          0) {
    close_output_stream(ost);
    return 0;
  }
  return 1;
}

// Holds packets until the file's header is written. The contents move into a packet the queue
// owns, leaving pkt blank for the caller to reuse.
void TCustomFFmpeg::queue_packet(TOutputStream* ost, AVPacket* pkt) {
  if (!ost->muxing_queue) {
    ost->muxing_queue.reset(av_fifo_alloc2(8, sizeof(AVPacket*), 0));
    if (!ost->muxing_queue) RaiseException(std::string("Failed to malloc muxing queue."));
  }
  if (av_fifo_can_write(ost->muxing_queue.get()) == 0) {
    // The queue doubles; past max_muxing_queue_size packets only while it
    // holds little data (a header waits for a video encoder's first picture,
    // which a decoder's threads and reordering delay).
    const std::size_t LSize = av_fifo_can_read(ost->muxing_queue.get());
    const bool LOverData = ost->muxing_queue_data_size + pkt->size > CMuxingQueueDataThreshold;
    // The packet limit counts only once this packet would take the queue past the byte threshold.
    // With a limit of 100 a full queue of 64 then grows to 100, not 128, and when those 100 are
    // used up the next packet raises. Below the threshold it simply doubles: 8, 16, 32.
    const std::size_t LLimit =
        !LOverData ? std::size_t(INT32_MAX) : (ost->max_muxing_queue_size > 0 ? ost->max_muxing_queue_size : 128);
    const std::size_t LNewSize = std::min(std::max<std::size_t>(2 * LSize, 1), LLimit);
    if (LNewSize <= LSize)
      RaiseException(Format("Too many packets buffered for output stream %d:%d.", ost->file_index, ost->st->index));
    if (av_fifo_grow2(ost->muxing_queue.get(), LNewSize - LSize) < 0)
      RaiseException(std::string("Failed to malloc muxing queue."));
  }
  // Counted before the move, which resets pkt->size to zero.
  ost->muxing_queue_data_size += pkt->size;
  TAVPacketPtr LQueued = MakePacket();
  if (!LQueued) RaiseException(std::string("Failed to malloc muxing queue."));
  av_packet_move_ref(LQueued.get(), pkt);
  AVPacket* LEntry = LQueued.release();  // the queue's from now on
  av_fifo_write(ost->muxing_queue.get(), &LEntry, 1);
}

// Last step before the muxer: applies the frame limit, repairs timestamps, updates the stream's
// counters and hands the packet over. Packets arrive here after the bitstream filters, with
// timestamps in the stream's time base.
void TCustomFFmpeg::write_packet(TOutputFile* of, AVPacket* pkt, TOutputStream* ost) {
  AVFormatContext* s = of->ctx.get();
  AVStream* st = ost->st;

  if ((st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && Fvideo_sync_method == 255) ||
      (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && Faudio_sync_method < 0))
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;

  // Encoded video is exempt from this count. For the rest, frame_number is compared before it is
  // raised, so max_frames 3 lets through packets 0, 1 and 2 and drops the fourth.
  if (!(st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed)) {
    if (ost->frame_number >= ost->max_frames) {
      av_packet_unref(pkt);
      return;
    }
    ost->frame_number++;
  }

  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    size_t sd_size = 0;
    // Layout of the side data: four bytes of quality, one byte of picture type, one byte giving
    // the number of error values, then 64-bit errors from offset 8. error[1] is thus read from
    // offset 16. Values that are absent become -1.
    const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sd_size);
    ost->quality = sd ? static_cast<int32_t>(AV_RL32(sd)) : -1;
    ost->pict_type = sd ? sd[4] : static_cast<int>(AV_PICTURE_TYPE_NONE);
    for (int i = 0; i < 4; i++) {
      if (sd && i < sd[5])
        ost->error[i] = static_cast<int64_t>(AV_RL64(sd + 8 + 8 * i));
      else
        ost->error[i] = -1;
    }
    if (ost->frame_rate.num && ost->is_cfr) {
      if (pkt->duration > 0) Log(llWarning, "Overriding packet duration by frame rate, this should not happen");
      // One frame's length in stream units: 25 frames per second at a time base of 1/90000 gives
      // 3600.
      pkt->duration = av_rescale_q(1, av_inv_q(ost->frame_rate), st->time_base);
    }
  }

  if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS)) {
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
      av_log(s, AV_LOG_WARNING, "Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream %d:%d, replacing by guess\n",
             pkt->dts, pkt->pts, ost->file_index, ost->st->index);
      // Sum minus smallest minus largest leaves the middle value. With pts 100, dts 105 and
      // last_mux_dts 101, c is 102 and 307 - 100 - 105 = 102 becomes both timestamps.
      const int64_t a = pkt->pts, b = pkt->dts, c = ost->last_mux_dts + 1;
      pkt->pts = pkt->dts = a + b + c - FFMIN3(a, b, c) - FFMAX3(a, b, c);
    }
    if ((st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) &&
        pkt->dts != AV_NOPTS_VALUE && !(st->codecpar->codec_id == AV_CODEC_ID_VP9 && ost->stream_copy) &&
        ost->last_mux_dts != AV_NOPTS_VALUE) {
      // The lowest dts the muxer accepts. After 500 that is 501, or 500 again for formats flagged
      // AVFMT_TS_NONSTRICT, which allow equal values.
      const int64_t max = ost->last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
      if (pkt->dts < max) {
        // Small audio corrections are logged at debug level only. With max 501, an audio dts of
        // 499 is two short and stays quiet, while 498 warns; video warns at any distance.
        const int loglevel =
            max - pkt->dts > 2 || st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? AV_LOG_WARNING : AV_LOG_DEBUG;
        av_log(s, loglevel, "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64 "; ",
               ost->file_index, ost->st->index, ost->last_mux_dts, pkt->dts);
        if (Fexit_on_error) {
          av_log(nullptr, AV_LOG_FATAL, "aborting.\n");
          RaiseException(Format("Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64,
                                ost->file_index, ost->st->index, ost->last_mux_dts, pkt->dts));
        }
        av_log(s, loglevel,
               "changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n", max);
        // Must compare with the old dts, so it runs before dts is replaced. A missing pts is the
        // lowest 64-bit value and therefore stays missing.
        if (pkt->pts >= pkt->dts) pkt->pts = FFMAX(pkt->pts, max);
        pkt->dts = max;
      }
    }
  }
  // Kept in the units and order the muxer sees, after filtering, unlike last_dts in
  // keep_ts_rising. Size and dts are read now because av_interleaved_write_frame takes over the
  // packet's contents.
  ost->last_mux_dts = pkt->dts;
  ost->data_size += pkt->size;
  ost->packets_written++;
  pkt->stream_index = ost->index;

  if (Fdebug_ts)
    Log(llInfo, "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
        av_get_media_type_string(st->codecpar->codec_type), TsStr(pkt->pts).c_str(),
        TsTimeStr(pkt->pts, st->time_base).c_str(), TsStr(pkt->dts).c_str(),
        TsTimeStr(pkt->dts, st->time_base).c_str(), pkt->size);

  FLastWrite.store(av_gettime_relative());
  const int ret = av_interleaved_write_frame(s, pkt);
  if (ret < 0) {
    // The muxer refused the packet: the output is incomplete, the run a failure.
    const std::string LMsg = print_error("av_interleaved_write_frame()", ret);
    Log(llError, "%s. Please check error log message(reported by ZEDavavi) to find out more detail information.",
        LMsg.c_str());
    // Only the first error is kept; later ones are often its consequences.
    if (FRunError.empty()) FRunError = LMsg;
    ost->muxer_failed = 1;
    // The failed stream is closed on both sides, while the others only stop taking new input and
    // may still have packets written.
    close_all_output_streams(ost, MUXER_FINISHED | ENCODER_FINISHED, ENCODER_FINISHED);
  }
  av_packet_unref(pkt);
}

// Carries one packet through the stream's bitstream filters to write_packet, or drains the filters
// when eof is set; pkt is then just the buffer that receives what they still hold.
void TCustomFFmpeg::output_packet(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, bool eof) {
  if (!of->header_written) {
    // Held until every stream of the output is ready and the header is out;
    // the end of the stream's filters comes after that.
    if (!eof) queue_packet(ost, pkt);
    return;
  }
  // From the stream's own time base to the muxer's, which the bitstream
  // filters work in as the CLI's expressions see it.
  if (!eof) {
    // Done only after the header is out, since writing the header can change the stream's time
    // base. A packet without a valid time base is taken to be in the stream's units already.
    if (pkt->time_base.num > 0 && pkt->time_base.den > 0 && av_cmp_q(pkt->time_base, ost->st->time_base) != 0)
      av_packet_rescale_ts(pkt, pkt->time_base, ost->st->time_base);
    pkt->time_base = ost->st->time_base;
    // Must follow the rescaling, so that timestamps are compared with earlier ones in the same
    // unit.
    keep_ts_rising(ost, pkt);
  }
  if (ost->bsf_ctx->empty()) {
    if (!eof) write_packet(of, pkt, ost);
    return;
  }
  const int n = static_cast<int>(ost->bsf_ctx->size());
  const AVRational LTimeBase = ost->st->time_base;
  // At the end each filter is drained in turn and then tells the next one.
  int ret = av_bsf_send_packet(ost->bsf_ctx[0], eof ? nullptr : pkt);
  // idx is the number of the filter being read, counted from 1. With two filters, a packet from
  // the first goes into the second and idx becomes 2; output of the second is written until it
  // reports EAGAIN, then idx drops to 1 to ask the first for more. When that has none either, idx
  // reaches 0 and the loop ends.
  int idx = 1;
  while (ret >= 0 && idx) {
    ret = av_bsf_receive_packet(ost->bsf_ctx[idx - 1], pkt);
    if (ret == AVERROR(EAGAIN)) {
      ret = 0;
      idx--;
      continue;
    }
    if (ret == AVERROR_EOF) {
      // The last filter has ended, so the chain is empty. ret stays AVERROR_EOF, which the check
      // after the loop does not count as an error.
      if (idx == n) break;
      ret = av_bsf_send_packet(ost->bsf_ctx[idx], nullptr);
      idx++;
      continue;
    }
    if (ret < 0) break;
    pkt->time_base = LTimeBase;
    if (idx < n) {
      ret = av_bsf_send_packet(ost->bsf_ctx[idx], pkt);
      idx++;
    } else {
      write_packet(of, pkt, ost);
    }
  }
  av_packet_unref(pkt);
  if (ret < 0 && ret != AVERROR_EOF) {
    // The packet is lost: the output lacks what the stream gave.
    const std::string LMsg = Format("Error applying bitstream filters to an output packet for stream #%d:%d.",
                                    ost->file_index, ost->index);
    if (Fexit_on_error) RaiseException(LMsg);
    Log(llError, "%s", LMsg.c_str());
    if (FRunError.empty()) FRunError = LMsg;
  }
}

void TCustomFFmpeg::keep_ts_rising(TOutputStream* ost, AVPacket* pkt) {
  if (ost->stream_copy) {
    // Copied streams keep strictly increasing decoding times.
    if (pkt->dts == AV_NOPTS_VALUE) return;
    // With last_dts 100, a packet with dts 100 and pts 100 leaves as 101 and 101, because pts is
    // then lifted to at least dts.
    if (ost->last_dts != AV_NOPTS_VALUE && pkt->dts <= ost->last_dts) pkt->dts = ost->last_dts + 1;
    if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
    ost->last_dts = pkt->dts;
    return;
  }
  const AVMediaType LType = ost->st->codecpar->codec_type;
  if (ost->encoding_needed && (LType == AVMEDIA_TYPE_VIDEO || LType == AVMEDIA_TYPE_AUDIO))
    keep_join_ts_rising(ost, pkt);
}

// Drains the filters once per stream. When the header is not yet written it returns without
// setting bsf_flushed, so a later call can still do the work.
void TCustomFFmpeg::flush_bitstream_filters(TOutputStream* ost) {
  if (ost->bsf_ctx->empty() || ost->bsf_flushed || ost->muxer_failed) return;
  // Before the header the packets are still queued ahead of the filters.
  if (!Foutput_files[ost->file_index]->header_written) return;
  ost->bsf_flushed = 1;
  if (!FBsfPkt && !(FBsfPkt = MakePacket())) RaiseException(std::string("av_packet_alloc() failed"));
  output_packet(Foutput_files[ost->file_index].get(), FBsfPkt.get(), ost, true);
}

// Copies a packet without decoding: decides whether it lies in the wanted time range, converts its
// timestamps to the output's time base and passes it to output_packet. The input packet is left
// unchanged.
void TCustomFFmpeg::do_streamcopy(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  TInputFile* f = Finput_files[ist->file_index].get();
  // The copy's own time base, the same all through the run.
  const AVRational otb = ost->mux_timebase;
  const int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
  const int64_t ost_tb_start_time = av_rescale_q(start_time, AV_TIME_BASE_Q, otb);

  // Until the first packet is copied (a bitstream filter may hold packets
  // before any is written).
  if (!ost->streamcopy_started && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes) return;

  if (!ost->streamcopy_started && !ost->copy_prior_start) {
    int64_t comp_start = start_time;
    if (Fcopy_ts && f->start_time != AV_NOPTS_VALUE) comp_start = FFMAX(start_time, f->start_time + f->ts_offset);
    // Without a pts the stream's running position, in microseconds, is compared instead; otherwise
    // the start is converted to the input stream's units.
    if (pkt->pts == AV_NOPTS_VALUE ? ist->pts < comp_start
                                   : pkt->pts < av_rescale_q(comp_start, AV_TIME_BASE_Q, ist->st->time_base))
      return;
  }

  if (of->recording_time != INT64_MAX && ist->pts >= of->recording_time + start_time) {
    close_output_stream(ost);
    return;
  }

  if (f->recording_time != INT64_MAX) {
    int64_t start = f->ctx->start_time == AV_NOPTS_VALUE ? 0 : f->ctx->start_time;
    if (Fcopy_ts && f->start_time != AV_NOPTS_VALUE) start += f->start_time;
    if (ist->pts >= f->recording_time + start) {
      close_output_stream(ost);
      return;
    }
  }

  if (ost->enc_ctx && ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) ost->sync_opts++;

  if (!FCopyPkt && !(FCopyPkt = MakePacket())) RaiseException(std::string("av_packet_alloc() failed"));
  AVPacket* opkt = FCopyPkt.get();
  // The packet is reused from call to call, so whatever the last one left is released before the
  // new reference is taken.
  av_packet_unref(opkt);
  // The payload and side data are shared with the input packet.
  if (av_packet_ref(opkt, pkt) < 0) RaiseException(std::string("av_buffer_create() failed"));

  // Subtracting the start makes the output begin near zero. With a start of 10 s and a 1/1000 time
  // base, a packet at 12 s gets 12000 - 10000 = 2000.
  if (pkt->pts != AV_NOPTS_VALUE)
    opkt->pts = av_rescale_q(pkt->pts, ist->st->time_base, otb) - ost_tb_start_time;
  else
    opkt->pts = AV_NOPTS_VALUE;

  // ist->dts is in microseconds, hence the different source unit when the packet has no dts of its
  // own.
  if (pkt->dts == AV_NOPTS_VALUE)
    opkt->dts = av_rescale_q(ist->dts, AV_TIME_BASE_Q, otb);
  else
    opkt->dts = av_rescale_q(pkt->dts, ist->st->time_base, otb);
  opkt->dts -= ost_tb_start_time;

  if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE &&
      ist->st->codecpar->sample_rate > 0) {
    // Audio timestamps are rebuilt from the sample count. A 1024-sample frame at 44100 Hz lasts
    // about 23.22 ms, so plain rounding to milliseconds would give uneven steps; av_rescale_delta
    // carries the exact position from packet to packet in filter_in_rescale_delta_last.
    int duration = av_get_audio_frame_duration2(ist->st->codecpar, pkt->size);
    if (!duration) duration = ist->st->codecpar->frame_size;
    if (duration > 0)
      opkt->dts = opkt->pts =
          av_rescale_delta(ist->st->time_base, pkt->dts, AVRational{1, ist->st->codecpar->sample_rate}, duration,
                           &ist->filter_in_rescale_delta_last, otb) -
          ost_tb_start_time;
  }
  opkt->duration = av_rescale_q(pkt->duration, ist->st->time_base, otb);
  opkt->time_base = otb;

  // Set only once a packet has passed every check; from then on the keyframe and start-time tests
  // are skipped.
  ost->streamcopy_started = 1;
  output_packet(of, opkt, ost);
}

// Describes all RTP outputs in one SDP text, so it does nothing until every output has its header.
// The text goes to the named file, or to the log if there is no name.
void TCustomFFmpeg::print_sdp() {
  for (TOutputFile* of : Records(Foutput_files))
    if (!of->header_written) return;
  std::vector<AVFormatContext*> avc;
  for (TOutputFile* of : Records(Foutput_files))
    if (!strcmp(of->ctx->oformat->name, "rtp")) avc.push_back(of->ctx.get());
  if (avc.empty()) return;
  std::vector<char> sdp(16384, 0);
  av_sdp_create(avc.data(), static_cast<int>(avc.size()), sdp.data(), static_cast<int>(sdp.size()));
  if (Fsdp_filename) {
    AVIOContext* sdp_pb = nullptr;
    FLastWrite.store(av_gettime_relative());
    if (avio_open2(&sdp_pb, Fsdp_filename.get(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
      Log(llError, "Failed to open sdp file \"%s\"", Fsdp_filename.get());
    } else {
      // Takes ownership of the opened file, closing it when the block ends.
      const TAVIOOpenedPtr LSdp(sdp_pb);
      avio_printf(sdp_pb, "SDP:\n%s", sdp.data());
      // Dropping the name means a later call logs the text instead of rewriting the file. After a
      // failed open the name is kept.
      Fsdp_filename.reset();
    }
  } else {
    std::string LText(sdp.data());
    while (!LText.empty() && (LText.back() == '\n' || LText.back() == '\r' || LText.back() == ' ')) LText.pop_back();
    Log(llInfo, "SDP:\n%s", LText.c_str());
  }
}

}  // namespace wodex
