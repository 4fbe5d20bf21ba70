// Progress reports, final statistics and the per-frame video statistics.
#include <cinttypes>
#include <cmath>

#include "foundation/FFUtils.h"
#include "transcoder/FFmpeg.h"

namespace wodex {

namespace {

int64_t OutputSize(AVIOContext* pb) {
  if (!pb) return -1;
  int64_t size = avio_size(pb);
  // Outputs that cannot tell their size, such as pipes, give an error or 0; the current write
  // position then stands in for it. A negative result is shown as N/A by AppendTotals.
  if (size <= 0) size = avio_seek(pb, 0, SEEK_CUR);
  return size;
}

double Psnr(double d) { return -10.0 * log10(d); }

}  // namespace

// The text of one report as it is built: the status line, the progress
// block and the figures of the progress event.
struct TCustomFFmpeg::TReportText {
  std::string buf;
  std::string progress;
  // Set once a video stream has supplied the frame figures. Later video streams then add only
  // their quality, and print_report passes on fps only when this is set.
  bool vid = false;
  int32_t frame_number = -1;
  int32_t fps = -1;
  // Each stream that is visited overwrites this, so the progress event gets the value of the last
  // one.
  float q = -1;
  // Marks that no stream had an end time yet. Real times are larger, so FFMAX replaces it, and
  // report_streams turns a leftover mark into 0.
  int64_t pts = INT64_MIN + 1;
};

namespace {

// PSNR of the picture last encoded, or over the whole run on the last report.
void AppendPsnr(std::string& buf, std::string& progress, const TOutputStream* ost, int frame_number,
                int is_last_report) {
  const AVCodecContext* enc = ost->enc_ctx.get();
  double error_sum = 0, scale_sum = 0;
  const char type_char[3] = {'Y', 'U', 'V'};
  buf += "PSNR=";
  for (int j = 0; j < 3; j++) {
    double error, scale;
    if (is_last_report) {
      error = static_cast<double>(enc->error[j]);
      // The encoder's error sums grow over the whole run, so the largest possible error is
      // multiplied by the number of frames; the branch below measures a single picture.
      scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0 * frame_number;
    } else {
      error = static_cast<double>(ost->error[j]);
      scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
    }
    // The two chroma planes count as a quarter of the luma area each, as in 4:2:0 pictures.
    if (j) scale /= 4;
    error_sum += error;
    scale_sum += scale;
    const double p = Psnr(error / scale);
    buf += Format("%c:%2.2f ", type_char[j], p);
    // Setting bit 32 turns the ASCII capital into its small letter, so the progress key ends in y,
    // u or v.
    progress += Format("stream_%d_%d_psnr_%c=%2.2f\n", ost->file_index, ost->index, type_char[j] | 32, p);
  }
  // The overall figure comes from the summed errors and scales, not from averaging the three
  // decibel values, so luma weighs four times as much as either chroma plane.
  const double p = Psnr(error_sum / scale_sum);
  buf += Format("*:%2.2f ", p);
  progress += Format("stream_%d_%d_psnr_all=%2.2f\n", ost->file_index, ost->index, p);
}

// Size, time and bit rate, as text and as progress lines.
void AppendTotals(std::string& buf, std::string& progress, int64_t pts, int64_t total_size, double& bitrate) {
  // The time is split up without its sign, which is printed separately. For 3723456789
  // microseconds secs starts at 3723 and us is 456789, which ends as 01:02:03.456 in the status
  // line and 01:02:03.456789 in the progress block.
  const int64_t abs_pts = pts < 0 ? -pts : pts;
  int secs = static_cast<int>(abs_pts / AV_TIME_BASE);
  const int us = static_cast<int>(abs_pts % AV_TIME_BASE);
  int mins = secs / 60;
  secs %= 60;
  const int hours = mins / 60;
  mins %= 60;
  // Bits divided by milliseconds give kbit/s: 1000000 bytes over 8 seconds are 8000000 / 8000 =
  // 1000. A zero time or unknown size gives -1, and a negative time makes the rate negative, so
  // these print as N/A.
  bitrate = pts && total_size >= 0 ? total_size * 8 / (pts / 1000.0) : -1;

  if (total_size < 0)
    buf += "size=N/A time=";
  else
    buf += Format("size=%8.0fkB time=", total_size / 1024.0);
  if (pts < 0) buf += "-";
  buf += Format("%02d:%02d:%02d.%03d ", hours, mins, secs, us / 1000);
  if (bitrate < 0) {
    buf += "bitrate=N/A";
    progress += "bitrate=N/A\n";
  } else {
    buf += Format("bitrate=%6.1fkbits/s", bitrate);
    progress += Format("bitrate=%6.1fkbits/s\n", bitrate);
  }
  if (total_size < 0)
    progress += "total_size=N/A\n";
  else
    progress += Format("total_size=%" PRId64 "\n", total_size);
  progress += Format("out_time_ms=%" PRId64 "\n", pts);
  progress += Format("out_time=%s%02d:%02d:%02d.%06d\n", pts < 0 ? "-" : "", hours, mins, secs, us);
}

// Speed: output time over elapsed time.
void AppendSpeed(std::string& buf, std::string& progress, int64_t pts, float t) {
  // Ten seconds of output made in 4 seconds give 2.5. No elapsed time, or a negative output time,
  // is reported as N/A.
  const double speed = t != 0.0 ? static_cast<double>(pts) / AV_TIME_BASE / t : -1;
  if (speed < 0) {
    buf += " speed=N/A";
    progress += "speed=N/A\n";
  } else {
    buf += Format(" speed=%4.3gx", speed);
    progress += Format("speed=%4.3gx\n", speed);
  }
}

}  // namespace

// Reports are made at most every FReportInterval; the first call of a run
// only starts the clock.
bool TCustomFFmpeg::report_due(int is_last_report, int64_t cur_time) {
  // With nobody to receive a report the work is skipped, except for the last one, which also leads
  // to the final statistics.
  if (!Fprint_stats && !is_last_report && !Fprogress_avio && !FOnProgress) return false;
  if (is_last_report) return true;
  // The value -1 means the clock has not started yet.
  if (Flast_time == -1) {
    Flast_time = cur_time;
    return false;
  }
  // Flast_time moves only when a report is due, so frequent calls in between do not put the next
  // report off. With an interval of 500000, a start at 0 and calls at 300000 and 600000, only the
  // call at 600000 reports, and the next is due from 1100000.
  if (cur_time - Flast_time < FReportInterval) return false;
  Flast_time = cur_time;
  return true;
}

// The frame count, rate, quality, quantiser histogram and PSNR of the first
// shown video stream.
void TCustomFFmpeg::report_first_video(TReportText& r, TOutputStream* ost, float q, float t, int is_last_report) {
  const int frame_number = ost->frame_number;
  // No rate is given for the first second, when dividing by a tiny time would produce a wild
  // figure.
  const float fps = t > 1 ? frame_number / t : 0;
  // The comparison yields the number of decimals, 1 or 0: a rate of 9.5 prints as 9.5 and 23.976
  // as 24, which keeps the column narrow.
  r.buf += Format("frame=%5d fps=%3.*f q=%3.1f ", frame_number, fps < 9.95, fps, q);
  r.progress += Format("frame=%d\n", frame_number);
  r.progress += Format("fps=%.1f\n", fps);
  r.progress += Format("stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, q);
  if (is_last_report) r.buf += "L";
  if (Fqp_hist) {
    const int qp = static_cast<int>(lrintf(q));
    // Adds one count per report, not per frame. The value -1 used for streams that are not encoded
    // falls outside the range and is not counted.
    if (qp >= 0 && qp < 52) Fqp_histogram[qp]++;
    // Each count is shrunk to its base-2 logarithm, printed in hexadecimal: 0 shows as 0 and 7 as
    // 3. Adding 1 keeps a zero count within the logarithm's domain.
    for (int j = 0; j < 32; j++) r.buf += Format("%X", av_log2(Fqp_histogram[j] + 1));
  }
  const AVCodecContext* enc = ost->enc_ctx.get();
  if (enc && (enc->flags & AV_CODEC_FLAG_PSNR) && (ost->pict_type != AV_PICTURE_TYPE_NONE || is_last_report))
    AppendPsnr(r.buf, r.progress, ost, frame_number, is_last_report);
  r.vid = true;
  r.frame_number = frame_number;
  r.fps = static_cast<int32_t>(lrintf(fps));
}

// The output streams a report shows: in join mode the group of the given
// input (the last one for a negative index), else all of them.
void TCustomFFmpeg::report_streams(TReportText& r, int file_index, int is_last_report, float t) {
  int first = 0;
  int last = static_cast<int>(Foutput_streams.size());
  if (FJoinMode && Fnb_output_streams_join > 0) {
    // With two output streams per input, file index 1 selects streams 2 and 3. The group is kept
    // from going below 0 when there are no inputs, and the end is capped at the number of streams
    // that exist.
    int group = file_index >= 0 ? file_index : static_cast<int>(Finput_files.size()) - 1;
    if (group < 0) group = 0;
    first = group * Fnb_output_streams_join;
    last = FFMIN(last, first + Fnb_output_streams_join);
  }
  for (int i = first; i < last; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    const AVMediaType type = ost->st->codecpar->codec_type;
    // The encoder's quality is in lambda units, and dividing by FF_QP2LAMBDA (118) gives the
    // quantiser: 2360 becomes 20. Copied streams have none and show -1.
    const float q = ost->stream_copy || !ost->encoding_needed ? -1 : ost->quality / static_cast<float>(FF_QP2LAMBDA);

    // This test has to come before the next one, which sets r.vid; the other way round the first
    // video stream would print its quality twice.
    if (r.vid && type == AVMEDIA_TYPE_VIDEO) {
      r.buf += Format("q=%2.1f ", q);
      r.progress += Format("stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, q);
    }
    if (!r.vid && type == AVMEDIA_TYPE_VIDEO && !ost->not_show_fps) {
      // A video stream without frames is passed over and r.vid stays false, so a later video
      // stream can supply the frame figures instead.
      if (ost->frame_number < 1) continue;
      report_first_video(r, ost, q, t, is_last_report);
    }
    r.q = q;
    const int64_t end_pts = av_stream_get_end_pts(ost->st);
    // The report shows the furthest end time among the streams, after converting each from its own
    // time base to microseconds.
    if (end_pts != AV_NOPTS_VALUE) r.pts = FFMAX(r.pts, av_rescale_q(end_pts, ost->st->time_base, AV_TIME_BASE_Q));
    // Added on the last report only, and before print_report writes the drop count, so that the
    // final figure includes it.
    if (is_last_report) Fnb_frames_drop += ost->last_dropped;
  }
  if (r.pts == INT64_MIN + 1) r.pts = 0;
}

// Writes the block to the progress URL, and closes it after the last one.
void TCustomFFmpeg::write_progress(TReportText& r, int is_last_report) {
  // This line closes each block, so a reader can tell where one report stops and whether another
  // will follow.
  r.progress += Format("progress=%s\n", is_last_report ? "end" : "continue");
  avio_write(Fprogress_avio.get(), reinterpret_cast<const unsigned char*>(r.progress.data()),
             static_cast<int>(r.progress.size()));
  // Without the flush the block could sit in the output buffer and reach the reader late.
  avio_flush(Fprogress_avio.get());
  if (is_last_report) {
    // Closing can bring up a delayed write error. It is only logged, since the transcoding itself
    // does not depend on the progress output.
    const int ret = CloseAVIO(Fprogress_avio);
    if (ret < 0) Log(llError, "%s", print_error("Error closing progress log, loss of information possible", ret).c_str());
  }
}

void TCustomFFmpeg::print_report(int file_index, int is_last_report, int64_t timer_start, int64_t cur_time) {
  if (!report_due(is_last_report, cur_time)) return;

  const float t = (cur_time - timer_start) / 1000000.0f;
  // The size, and so the bit rate, is that of the first output file, even when there are several.
  const int64_t total_size = Foutput_files.empty() ? -1 : OutputSize(Foutput_files[0]->ctx->pb);
  TReportText r;
  // Has to run before the totals and the drop counter are written, as it supplies r.pts and, on
  // the last report, raises Fnb_frames_drop.
  report_streams(r, file_index, is_last_report, t);

  double bitrate;
  AppendTotals(r.buf, r.progress, r.pts, total_size, bitrate);
  if (Fnb_frames_dup || Fnb_frames_drop) {
    r.buf += Format(" dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
    // With an event handler the status line is otherwise logged only at the end, so it is logged
    // once when duplicated or dropped frames first appear.
    if (FShowDupOrDrop && FOnProgress) {
      Log(llInfo, "%s", r.buf.c_str());
      FShowDupOrDrop = false;
    }
  }
  r.progress += Format("dup_frames=%d\n", Fnb_frames_dup);
  r.progress += Format("drop_frames=%d\n", Fnb_frames_drop);
  AppendSpeed(r.buf, r.progress, r.pts, t);

  if (FOnProgress) {
    // The handler recognises the last report by a file index of -1. An unknown size reaches it as
    // 0, with a bit rate of -1.
    FOnProgress(this, is_last_report ? -1 : file_index, r.frame_number, r.vid ? r.fps : -1, r.q,
                static_cast<float>(bitrate), total_size < 0 ? 0 : total_size, r.pts, FOutputDuration);
  }
  if ((Fprint_stats && !FOnProgress) || is_last_report) Log(llInfo, "%s", r.buf.c_str());
  if (Fprogress_avio) write_progress(r, is_last_report);
  if (is_last_report) print_final_stats(total_size);
}

void TCustomFFmpeg::print_final_stats(int64_t total_size) {
  uint64_t video_size = 0, audio_size = 0, extra_size = 0, other_size = 0, subtitle_size = 0, data_size = 0;
  // Stays true only if every output stream has an encoder whose flags ask for the first pass
  // alone. It just selects the wording of the empty-output warning below.
  bool pass1_used = true;
  for (TOutputStream* ost : Records(Foutput_streams)) {
    const AVMediaType type = ost->st->codecpar->codec_type;
    switch (type) {
      case AVMEDIA_TYPE_VIDEO:
        video_size += ost->data_size;
        break;
      case AVMEDIA_TYPE_AUDIO:
        audio_size += ost->data_size;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        subtitle_size += ost->data_size;
        break;
      default:
        other_size += ost->data_size;
        break;
    }
    if (ost->enc_ctx) {
      extra_size += ost->enc_ctx->extradata_size;
      data_size += ost->data_size;
      if ((ost->enc_ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) != AV_CODEC_FLAG_PASS1)
        pass1_used = false;
    } else {
      data_size += ost->data_size;
      pass1_used = false;
    }
  }
  std::string overhead = "unknown";
  // Both numbers are unsigned in the subtraction, so a total smaller than the payload would wrap
  // around; it is left as unknown instead. A file of 1050000 bytes holding 1000000 bytes of
  // packets gives 5 percent.
  if (data_size && total_size > 0 && static_cast<uint64_t>(total_size) >= data_size)
    overhead = Format("%f%%", 100.0 * (total_size - data_size) / data_size);
  Log(llInfo,
      "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB muxing overhead: %s",
      video_size / 1024.0, audio_size / 1024.0, subtitle_size / 1024.0, other_size / 1024.0, extra_size / 1024.0,
      overhead.c_str());

  for (std::size_t i = 0; i < Finput_files.size(); i++) {
    TInputFile* f = Finput_files[i].get();
    uint64_t total_packets = 0, total_size_in = 0;
    Log(llVerbose, "Input file #%d (%s):", static_cast<int>(i), SafeName(f->ctx ? f->ctx->url : nullptr).c_str());
    for (int j = 0; j < f->nb_streams; j++) {
      // The streams of all inputs lie in one list, and ist_index is where this file's begin: with
      // ist_index 3, stream 1 of the file is element 4.
      TInputStream* ist = Finput_streams[f->ist_index + j].get();
      const AVMediaType type = ist->st->codecpar->codec_type;
      total_size_in += ist->data_size;
      total_packets += ist->nb_packets;
      std::string line = Format("  Input stream #%d:%d (%s): %" PRId64 " packets read (%" PRId64 " bytes); ",
                                static_cast<int>(i), j, av_get_media_type_string(type), ist->nb_packets, ist->data_size);
      if (ist->decoding_needed) {
        line += Format("%" PRId64 " frames decoded", ist->frames_decoded);
        if (type == AVMEDIA_TYPE_AUDIO) line += Format(" (%" PRId64 " samples)", ist->samples_decoded);
        line += "; ";
      }
      Log(llVerbose, "%s", line.c_str());
    }
    Log(llVerbose, "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) demuxed", total_packets, total_size_in);
  }

  for (std::size_t i = 0; i < Foutput_files.size(); i++) {
    TOutputFile* of = Foutput_files[i].get();
    uint64_t total_packets = 0, total_size_out = 0;
    Log(llVerbose, "Output file #%d (%s):", static_cast<int>(i), SafeName(of->ctx ? of->ctx->url : nullptr).c_str());
    // A file without a context lists no streams, and its totals are then printed as zero.
    for (unsigned j = 0; of->ctx && j < of->ctx->nb_streams; j++) {
      TOutputStream* ost = Foutput_streams[of->ost_index + j].get();
      const AVMediaType type = ost->st->codecpar->codec_type;
      total_size_out += ost->data_size;
      total_packets += ost->packets_written;
      std::string line = Format("  Output stream #%d:%d (%s): ", static_cast<int>(i), j, av_get_media_type_string(type));
      if (ost->encoding_needed) {
        line += Format("%" PRId64 " frames encoded", ost->frames_encoded);
        if (type == AVMEDIA_TYPE_AUDIO) line += Format(" (%" PRId64 " samples)", ost->samples_encoded);
        line += "; ";
      }
      line += Format("%" PRId64 " packets muxed (%" PRId64 " bytes); ", ost->packets_written, ost->data_size);
      Log(llVerbose, "%s", line.c_str());
    }
    Log(llVerbose, "  Total: %" PRIu64 " packets (%" PRIu64 " bytes) muxed", total_packets, total_size_out);
  }

  // data_size already includes the video, audio and subtitle bytes, but the sum is only compared
  // with zero. Codec headers alone are enough for the output not to count as empty.
  if (video_size + data_size + audio_size + subtitle_size + extra_size == 0) {
    if (pass1_used)
      Log(llWarning, "Output file is empty, nothing was encoded");
    else
      Log(llWarning, "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
  }
  Log(llInfo, "%" PRId64 " frames successfully decoded, %" PRId64 " decoding errors", Fdecode_error_stat[0],
      Fdecode_error_stat[1]);
}

void TCustomFFmpeg::do_video_stats(TOutputStream* ost, int frame_size) {
  // The file is opened on the first call and stays open, so later frames add lines to it. This
  // comes before the media type test, so the file is created even if that first call is for a
  // stream that is not video.
  if (!Fvstats_file) {
    Fvstats_file.reset(fopen(Fvstats_filename.get(), "w"));
    if (!Fvstats_file) RaiseException(std::string("fopen() failed: ") + Fvstats_filename.get());
  }
  AVCodecContext* enc = ost->enc_ctx.get();
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  // The stream's own frame count is preferred once it is above zero; until then the output
  // stream's counter is used.
  const int frame_number = ost->st->nb_frames > 0 ? static_cast<int>(ost->st->nb_frames) : ost->frame_number;
  fprintf(Fvstats_file.get(), "frame= %5d q= %2.1f ", frame_number, ost->quality / static_cast<float>(FF_QP2LAMBDA));
  // A negative error means there is no measurement for this picture, so the PSNR column is left
  // out.
  if (ost->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR))
    fprintf(Fvstats_file.get(), "PSNR= %6.2f ",
            Psnr(ost->error[0] / (enc->width * static_cast<double>(enc->height) * 255.0 * 255.0)));
  fprintf(Fvstats_file.get(), "f_size= %6d ", frame_size);
  double ti1 = ost->st->time_base.den ? av_stream_get_end_pts(ost->st) * av_q2d(ost->st->time_base) : 0;
  // Keeps the divisor of the average rate above zero, also for a missing time base or a negative
  // end time.
  if (ti1 < 0.01) ti1 = 0.01;
  // The size of this one frame over the length of one time base tick: 5000 bytes at 1/25 s are
  // 40000 / 0.04 / 1000 = 1000 kbit/s. The average below instead spreads all bytes so far over the
  // stream's time.
  const double bitrate = (frame_size * 8) / av_q2d(enc->time_base) / 1000.0;
  const double avg_bitrate = static_cast<double>(ost->data_size * 8) / ti1 / 1000.0;
  fprintf(Fvstats_file.get(), "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", ost->data_size / 1024.0,
          ti1, bitrate, avg_bitrate);
  fprintf(Fvstats_file.get(), "type= %c\n", av_get_picture_type_char(static_cast<AVPictureType>(ost->pict_type)));
}

}  // namespace wodex
