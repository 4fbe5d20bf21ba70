// Encoding: frames from the filter graphs to the encoders, frame-rate
// conversion, forced key frames, subtitles and the encoder flush.
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "foundation/FFUtils.h"
#include "transcoder/FFmpeg.h"

namespace wodex {

// In join mode the inputs' encoders restart their clocks: each packet's pts and
// dts are kept above the previous ones of the stream.
void TCustomFFmpeg::keep_join_ts_rising(TOutputStream* ost, AVPacket* pkt) {
  if (!FJoinMode) return;
  // pts and dts are corrected independently, each against its own last value, and the corrected
  // value is what gets stored. With last_pts at 100, packets stamped 98 and 99 leave as 101 and
  // 102. A packet without a time passes untouched and leaves the stored value alone.
  if (pkt->pts != AV_NOPTS_VALUE) {
    if (ost->last_pts != AV_NOPTS_VALUE && pkt->pts <= ost->last_pts) pkt->pts = ost->last_pts + 1;
    ost->last_pts = pkt->pts;
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    if (ost->last_dts != AV_NOPTS_VALUE && pkt->dts <= ost->last_dts) pkt->dts = ost->last_dts + 1;
    ost->last_dts = pkt->dts;
  }
}

// Sends one frame and then drains the packets the encoder has ready, which may be none or several.
// FEncodePkt is created on first use and shared with flush_encoders, so its content lasts only
// until the next receive.
void TCustomFFmpeg::encode_and_write(TOutputFile* of, TOutputStream* ost, AVFrame* frame, const char* kind) {
  AVCodecContext* enc = ost->enc_ctx.get();
  const bool LVideo = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  if (!FEncodePkt && !(FEncodePkt = MakePacket())) RaiseException(std::string("av_packet_alloc() failed"));
  AVPacket* pkt = FEncodePkt.get();
  int ret = avcodec_send_frame(enc, frame);
  if (ret < 0) RaiseException(Format("%s encoding failed", kind));
  int frame_size = 0;
  for (;;) {
    ret = avcodec_receive_packet(enc, pkt);
    // EAGAIN means the encoder wants another frame and is the normal way out. End of stream counts
    // as an error here, because draining belongs to flush_encoders.
    if (ret == AVERROR(EAGAIN)) break;
    if (ret < 0) RaiseException(Format("%s encoding failed", kind));
    if (Fdebug_ts)
      Log(llInfo, "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s", LVideo ? "video" : "audio",
          TsStr(pkt->pts).c_str(), TsTimeStr(pkt->pts, enc->time_base).c_str(), TsStr(pkt->dts).c_str(),
          TsTimeStr(pkt->dts, enc->time_base).c_str());
    // An encoder without delay answers with the packet of the frame just sent. sync_opts still
    // holds that frame's pts because it is raised only after this loop.
    if (LVideo && pkt->pts == AV_NOPTS_VALUE && !(enc->codec->capabilities & AV_CODEC_CAP_DELAY))
      pkt->pts = ost->sync_opts;
    const AVRational LTimeBase = ost->mux_timebase;
    // Times leave the encoder in its own time base and must be in the muxer's before
    // output_packet. For example, pts 3 in 1/25 becomes 10800 in 1/90000.
    av_packet_rescale_ts(pkt, enc->time_base, LTimeBase);
    pkt->time_base = LTimeBase;
    if (LVideo && Fdebug_ts)
      Log(llInfo, "encoder -> type:video pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
          TsStr(pkt->pts).c_str(), TsTimeStr(pkt->pts, LTimeBase).c_str(), TsStr(pkt->dts).c_str(),
          TsTimeStr(pkt->dts, LTimeBase).c_str());
    // The size is read before the packet is handed on, so the statistics do not depend on what
    // output_packet leaves in it. When several packets come out, the last size is the one
    // reported.
    frame_size = pkt->size;
    output_packet(of, pkt, ost);
    if (ost->logfile && enc->stats_out) fputs(enc->stats_out, ost->logfile.get());
  }
  // The video clock moves one tick for each frame sent, even when the encoder returned no packet
  // yet. do_video_out relies on this to give repeated pictures consecutive times.
  if (LVideo) {
    ost->sync_opts++;
    ost->frame_number++;
    if (Fvstats_filename && frame_size) do_video_stats(ost, frame_size);
  }
}

// Stamps an audio frame, moves the stream's sample clock past it and encodes it. When
// check_recording_time refuses, the method returns before the frame or the counters change.
void TCustomFFmpeg::do_audio_out(TOutputFile* of, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (!check_recording_time(ost)) return;
  // A negative sync method ignores the frame's own time, so the frame starts exactly where the
  // previous one ended.
  if (frame->pts == AV_NOPTS_VALUE || Faudio_sync_method < 0) frame->pts = ost->sync_opts;
  // Adding a sample count to a pts presumes an encoder time base of one sample. A frame at 1024
  // holding 1024 samples puts the next expected pts at 2048.
  ost->sync_opts = frame->pts + frame->nb_samples;
  ost->samples_encoded += frame->nb_samples;
  ost->frames_encoded++;

  // The hook may change the samples: on a frame no filter still holds.
  if (OnOutputAudioHook && av_frame_make_writable(frame) >= 0) {
    // The size covers all channels together, also when the format is planar: 1024 samples of 2
    // channels at 4 bytes give 8192.
    const int LSize = frame->nb_samples * enc->ch_layout.nb_channels *
                      av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    OnOutputAudioHook(this, av_rescale_q(frame->pts, enc->time_base, AV_TIME_BASE_Q), frame, LSize, enc->sample_rate,
                      enc->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
  }
  if (Fdebug_ts)
    Log(llInfo, "encoder <- type:audio frame_pts:%s frame_pts_time:%s time_base:%d/%d", TsStr(frame->pts).c_str(),
        TsTimeStr(frame->pts, enc->time_base).c_str(), enc->time_base.num, enc->time_base.den);
  encode_and_write(of, ost, frame, "Audio");
}

// The length of one output picture in the encoder's time base: the filter's
// frame rate, the output frame rate when it is shorter, or the picture's own
// duration when no filters were asked for; 0 when none is known.
double TCustomFFmpeg::video_frame_duration(TOutputStream* ost, TInputStream* ist, const AVFrame* next_picture) {
  const AVCodecContext* enc = ost->enc_ctx.get();
  double duration = 0;
  // Frame rate times time base gives frames per tick, and its inverse gives ticks per frame. At 25
  // frames per second and a time base of 1/50 the duration is 2.
  if (ost->filter && ost->filter->filter) {
    const AVRational frame_rate = av_buffersink_get_frame_rate(ost->filter->filter);
    if (frame_rate.num > 0 && frame_rate.den > 0) duration = 1 / (av_q2d(frame_rate) * av_q2d(enc->time_base));
  }
  // The smaller of the two durations wins. If the filter gives 2 ticks and an output rate of 50 in
  // a 1/50 time base gives 1, the result is 1.
  if (ist && ist->st->start_time != AV_NOPTS_VALUE && ist->saw_first_ts && ost->frame_rate.num) {
    const double d = 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base));
    duration = duration == 0 ? d : FFMIN(duration, d);
  }
  // next_picture is null at the end of the stream, and then the duration found above stands.
  // Otherwise 3600 units of 1/90000 in a 1/25 encoder time base make 1 tick; a result that rounds
  // to 0 is ignored.
  if (ost->filters.empty() && ost->filters_script.empty() && next_picture && ist) {
    const long d = lrintf(next_picture->pkt_duration * av_q2d(ist->st->time_base) / av_q2d(enc->time_base));
    if (d > 0) duration = d;
  }
  return duration;
}

// The video sync method of an output file: the task's, or when automatic the
// one its muxer calls for.
int TCustomFFmpeg::video_sync_method(TOutputFile* of, TInputStream* ist) {
  // -1 stands for automatic, and an explicit setting is returned before the muxer is looked at.
  int format_video_sync = Fvideo_sync_method;
  if (format_video_sync != -1) return format_video_sync;
  if (!strcmp(of->ctx->oformat->name, "avi"))
    format_video_sync = 2;
  else
    format_video_sync = (of->ctx->oformat->flags & AVFMT_VARIABLE_FPS)
                            ? ((of->ctx->oformat->flags & AVFMT_NOTIMESTAMPS) ? 0 : 2)
                            : 1;
  // 254 behaves like 1 in video_frame_counts, except that a late first picture is not preceded by
  // filler. It replaces 1 when the input has a single stream and no time offset, or when
  // timestamps are copied.
  if (ist && format_video_sync == 1 && Finput_files[ist->file_index]->ctx->nb_streams == 1 &&
      Finput_files[ist->file_index]->input_ts_offset == 0)
    format_video_sync = 254;
  if (format_video_sync == 1 && Fcopy_ts) format_video_sync = 254;
  return format_video_sync;
}

// Frame-rate conversion of one picture: how many times it is written
// (nb_frames), and how many of those turns repeat the previous picture
// (nb0_frames).
void TCustomFFmpeg::video_frame_counts(TOutputFile* of, TOutputStream* ost, TInputStream* ist, AVFrame* next_picture,
                                       double sync_ipts, double duration, int& nb_frames, int& nb0_frames) {
  const AVCodecContext* enc = ost->enc_ctx.get();
  const int format_video_sync = video_sync_method(of, ist);
  ost->is_cfr = format_video_sync == 1 || format_video_sync == 254;

  // Passthrough keeps the frame's own time; the synchronising input's clock
  // runs ahead of frames that the decoder or the filters delayed, so it is
  // used only for a frame without a time.
  if (format_video_sync == 0 && next_picture->pts == AV_NOPTS_VALUE && ost->sync_ist) {
    const int64_t start = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
    next_picture->pts =
        llrint((ost->sync_ist->pts - start) / static_cast<double>(AV_TIME_BASE) / av_q2d(enc->time_base));
    sync_ipts = static_cast<double>(next_picture->pts);
  }

  // delta0 is the distance from the next output tick to the picture's start, and delta the
  // distance to its end, both in encoder ticks. With sync_opts 10, sync_ipts 10.2 and duration 1
  // they are 0.2 and 1.2, which yields one frame.
  double delta0 = sync_ipts - ost->sync_opts;
  double delta = delta0 + duration;
  nb_frames = 1;
  nb0_frames = 0;

  // The picture starts before the next tick but still reaches past it, so its early part is cut
  // off. With start 9.6, tick 10 and duration 1, the start becomes 10 and the duration 0.6. delta
  // stays 0.6, because the end has not moved.
  if (delta0 < 0 && delta > 0 && format_video_sync != 0 && format_video_sync != 255) {
    if (delta0 < -0.6)
      Log(llWarning, "Past duration %f too large", -delta0);
    else
      Log(llDebug, "Clipping frame in rate conversion by %f", -delta0);
    sync_ipts = static_cast<double>(ost->sync_opts);
    duration += delta0;
    delta0 = 0;
  }

  switch (format_video_sync) {
    case 254:
      // A first picture that comes late moves the clock to its own time instead of having the gap
      // filled. With delta0 5 and duration 1, sync_opts goes to 5 and delta becomes 1, so one
      // frame is written.
      if (ost->frame_number == 0 && delta0 >= 0.5) {
        Log(llDebug, "Not duplicating %d initial frames", static_cast<int>(lrintf(delta0)));
        delta = duration;
        delta0 = 0;
        ost->sync_opts = llrint(sync_ipts);
      }
      [[fallthrough]];
    case 1:
      // The test on frame_number keeps the drop threshold from removing the stream's first
      // picture.
      if (Fframe_drop_threshold && delta < Fframe_drop_threshold && ost->frame_number)
        nb_frames = 0;
      else if (delta < -1.1)
        nb_frames = 0;
      else if (delta > 1.1) {
        // With sync_opts 10, sync_ipts 13 and duration 1, delta0 is 3 and delta is 4. That makes 4
        // turns, and 3 - 0.6 rounds to 2, so the previous picture fills two turns and the new one
        // takes the other two.
        nb_frames = static_cast<int>(lrintf(delta));
        if (delta0 > 1.1) nb0_frames = static_cast<int>(llrintf(delta0 - 0.6));
      }
      break;
    case 2:
      // This method writes a picture at most once, so gaps stay gaps. A delta above 0.6 moves the
      // clock to the picture's own time; between the limits the picture takes the next tick, which
      // keeps times rising.
      if (delta <= -0.6)
        nb_frames = 0;
      else if (delta > 0.6)
        ost->sync_opts = llrint(sync_ipts);
      break;
    case 255:
    // The clock simply follows the picture: nothing is dropped or repeated in these methods.
    case 0:
      ost->sync_opts = llrint(sync_ipts);
      break;
    default:
      RaiseException(std::string("Never occur"));
  }
}

// Counts and logs the dropped and duplicated pictures; false when the
// duplication is too large and the picture is skipped.
bool TCustomFFmpeg::count_dup_drop(TOutputStream* ost, const AVFrame* next_picture, int nb_frames, int nb0_frames) {
  // last_dropped says that the previous picture got no turn of its own. It survives in last_frame
  // and can still be shown by this call's nb0_frames turns, so the drop is counted only now, when
  // there are none.
  if (nb0_frames == 0 && ost->last_dropped) {
    Fnb_frames_drop++;
    FShowDupOrDrop = true;
    Log(llVerbose, "*** dropping frame %d from stream %d at ts %" PRId64, ost->frame_number, ost->st->index,
        ost->last_frame ? ost->last_frame->pts : AV_NOPTS_VALUE);
  }
  // The right side counts the turns that show something for the first time: one for a previously
  // unshown picture, one for the new picture. The rest are duplicates. With nb_frames 4 and
  // nb0_frames 2 that is 3 duplicates, or 2 if the previous picture had been left out.
  if (nb_frames > (nb0_frames && ost->last_dropped) + (nb_frames > nb0_frames)) {
    // The limit of the command-line tool: a long gap is filled, not refused.
    if (nb_frames > Fdts_error_threshold * 30) {
      // Leaving here keeps last_dropped as it was, and do_video_out then returns without replacing
      // last_frame, so the two still describe the same picture.
      Log(llError, "%d frame duplication too large, skipping", nb_frames - 1);
      Fnb_frames_drop++;
      return false;
    }
    Fnb_frames_dup += nb_frames - (nb0_frames && ost->last_dropped) - (nb_frames > nb0_frames);
    FShowDupOrDrop = true;
    Log(llVerbose, "*** %d dup!", nb_frames - 1);
  }
  ost->last_dropped = nb_frames == nb0_frames && next_picture;
  return true;
}

// Field order, quality and picture type of a picture about to be encoded.
void TCustomFFmpeg::set_video_picture_fields(TOutputStream* ost, AVFrame* in_picture) {
  const AVCodecContext* enc = ost->enc_ctx.get();
  AVCodecParameters* mux_par = ost->st->codecpar;
  // A negative top_field_first means no override, and the picture keeps its own field order.
  if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) && ost->top_field_first >= 0)
    in_picture->top_field_first = !!ost->top_field_first;
  if (in_picture->interlaced_frame) {
    if (enc->codec->id == AV_CODEC_ID_MJPEG)
      mux_par->field_order = in_picture->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
    else
      mux_par->field_order = in_picture->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
  } else {
    mux_par->field_order = AV_FIELD_PROGRESSIVE;
  }
  // The picture type left by the decoder or by an earlier turn is cleared so that the encoder can
  // choose. force_key_frame has to run after this, or its intra request would be lost.
  in_picture->quality = enc->global_quality;
  in_picture->pict_type = AV_PICTURE_TYPE_NONE;
  // The first picture gave the stream's field order: the header can go out.
  release_header_wait(ost);
}

// Makes the picture an intra picture when a forced key-frame time is reached,
// the key-frame expression says so, or "source" asks for the input's key
// frames (only on the first turn of a picture).
void TCustomFFmpeg::force_key_frame(TOutputStream* ost, AVFrame* in_picture, bool first_turn) {
  const double pts_time =
      in_picture->pts != AV_NOPTS_VALUE ? in_picture->pts * av_q2d(ost->enc_ctx->time_base) : NAN;
  bool forced_keyframe = false;
  // The index only moves forward, so the times must be ascending. One entry is used per picture:
  // if a picture passes two of them, the second forces the next picture. The expression is neither
  // evaluated nor advanced for a picture that the list forces.
  if (ost->forced_kf_index < ost->forced_kf_count && in_picture->pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
    ost->forced_kf_index++;
    forced_keyframe = true;
  } else if (ost->forced_keyframes_pexpr) {
    double* v = ost->forced_keyframes_expr_const_values;
    v[FKF_T] = pts_time;
    const double res = av_expr_eval(ost->forced_keyframes_pexpr.get(), v, nullptr);
    Log(llDebug, "force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> res:%f", v[FKF_N],
        v[FKF_N_FORCED], v[FKF_PREV_FORCED_N], v[FKF_T], v[FKF_PREV_FORCED_T], res);
    // Any nonzero result forces a key frame. The prev_forced values are stored after the
    // evaluation, so the expression sees those of the earlier forced frame.
    if (res) {
      forced_keyframe = true;
      v[FKF_PREV_FORCED_N] = v[FKF_N];
      v[FKF_PREV_FORCED_T] = v[FKF_T];
      v[FKF_N_FORCED] += 1;
    }
    // The picture number rises after the evaluation, so the expression sees 0 for the first
    // picture it judges.
    v[FKF_N] += 1;
  } else if (!strncmp(ost->forced_keyframes.c_str(), "source", 6) && in_picture->key_frame == 1 && first_turn) {
    forced_keyframe = true;
  }
  if (forced_keyframe) {
    in_picture->pict_type = AV_PICTURE_TYPE_I;
    Log(llDebug, "Forced keyframe at time %f", pts_time);
  }
}

// Writes a picture as often as the output rate calls for, using last_frame to fill gaps. sync_ipts
// is the picture's time in encoder ticks with its fraction. A null next_picture marks the end of
// the filter output.
void TCustomFFmpeg::do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture, double sync_ipts) {
  AVCodecContext* enc = ost->enc_ctx.get();
  TInputStream* ist = get_input_stream(ost);
  const double duration = video_frame_duration(ost, ist, next_picture);

  int nb_frames, nb0_frames;
  // With no new picture, every turn repeats last_frame. The number is the median of the last three
  // repeat counts, so a single outlier has no effect: 0, 1 and 7 give 1.
  if (!next_picture)
    nb0_frames = nb_frames = mid_pred(ost->last_nb0_frames[0], ost->last_nb0_frames[1], ost->last_nb0_frames[2]);
  else
    video_frame_counts(of, ost, ist, next_picture, sync_ipts, duration, nb_frames, nb0_frames);

  // The frame limit can cut the count short, and nb0_frames is then lowered too, so that it never
  // exceeds nb_frames.
  nb_frames = static_cast<int>(FFMIN(static_cast<int64_t>(nb_frames), ost->max_frames - ost->frame_number));
  nb0_frames = FFMIN(nb0_frames, nb_frames);
  // The history of repeat counts keeps the newest at index 0. The ranges overlap, hence memmove.
  memmove(ost->last_nb0_frames + 1, ost->last_nb0_frames, sizeof(ost->last_nb0_frames[0]) * 2);
  ost->last_nb0_frames[0] = nb0_frames;

  if (!count_dup_drop(ost, next_picture, nb_frames, nb0_frames)) return;

  for (int i = 0; i < nb_frames; i++) {
    // A stop request ends a long run of duplicates, but the first eleven turns are still written.
    if (FBroken.load() && i > 10) {
      Log(llInfo, "break in do_video_out()");
      break;
    }
    AVFrame* in_picture;
    // last_frame can exist and yet hold no picture, so its first buffer is checked too. Without
    // one the new picture takes the turn, and at the end of the stream there is then nothing to
    // write.
    if (i < nb0_frames && ost->last_frame && ost->last_frame->buf[0])
      in_picture = ost->last_frame.get();
    else
      in_picture = next_picture;
    if (!in_picture) return;
    // encode_and_write raises sync_opts after each turn, so a picture written three times from
    // tick 10 gets pts 10, 11 and 12.
    in_picture->pts = ost->sync_opts;
    if (!check_recording_time(ost)) return;

    set_video_picture_fields(ost, in_picture);
    force_key_frame(ost, in_picture, i == 0);
    do_output_video_hooks(ost, in_picture);

    if (Fdebug_ts)
      Log(llInfo, "encoder <- type:video frame_pts:%s frame_pts_time:%s time_base:%d/%d",
          TsStr(in_picture->pts).c_str(), TsTimeStr(in_picture->pts, enc->time_base).c_str(), enc->time_base.num,
          enc->time_base.den);
    ost->frames_encoded++;
    encode_and_write(of, ost, in_picture, "Video");
  }

  // The picture is remembered even when it got no turn, so the next call can still show it. This
  // takes a reference of its own, because reap_filters releases the caller's frame after this
  // call.
  if (!ost->last_frame) ost->last_frame = MakeFrame();
  if (ost->last_frame) {
    av_frame_unref(ost->last_frame.get());
    if (next_picture) av_frame_ref(ost->last_frame.get(), next_picture);
  }
}

// Encodes one subtitle into packets for the muxer. DVB subtitles have no end time in the picture
// itself, so a second, empty subtitle is sent to clear the screen. The fields of sub are changed
// along the way.
void TCustomFFmpeg::do_subtitle_out(TOutputFile* of, TOutputStream* ost, AVSubtitle* sub) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (sub->pts == AV_NOPTS_VALUE) {
    if (Fexit_on_error) RaiseException(std::string("Subtitle packets must have a pts"));
    Log(llError, "Subtitle packets must have a pts");
    return;
  }
  constexpr int subtitle_out_max_size = 1024 * 1024;
  // The encoding buffer is allocated once and reused by later subtitles; each result is copied
  // into a packet of its own size.
  if (Fsubtitle_out.empty()) {
    try {
      Fsubtitle_out.resize(subtitle_out_max_size);
    } catch (...) {
      RaiseException(std::string("Failed to allocate subtitle_out"));
    }
  }
  const int nb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  // The base time stays in a local variable, since sub->pts is overwritten on every turn.
  int64_t pts = sub->pts;
  if (of->start_time != AV_NOPTS_VALUE) pts -= of->start_time;
  if (!FSubPkt && !(FSubPkt = MakePacket())) RaiseException(std::string("av_packet_alloc() failed"));
  AVPacket* pkt = FSubPkt.get();
  for (int i = 0; i < nb; i++) {
    const unsigned save_num_rects = sub->num_rects;
    ost->sync_opts = av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
    if (!check_recording_time(ost)) break;
    sub->pts = pts;
    // The display delay is folded into the pts, and the end is made relative to it. On the first
    // turn, pts 1000000 with display times 500 and 2500 ms becomes pts 1500000 with times 0 and
    // 2000.
    sub->pts += av_rescale_q(sub->start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    sub->end_display_time -= sub->start_display_time;
    sub->start_display_time = 0;
    // Hiding the rectangles makes the second DVB packet an empty one. The count is put back right
    // after encoding, before the error check, so the caller's structure still covers its
    // rectangles.
    if (i == 1) sub->num_rects = 0;
    ost->frames_encoded++;
    const int subtitle_out_size = avcodec_encode_subtitle(enc, Fsubtitle_out.data(), subtitle_out_max_size, sub);
    if (i == 1) sub->num_rects = save_num_rects;
    if (subtitle_out_size < 0) RaiseException(std::string("Subtitle encoding failed"));
    av_packet_unref(pkt);
    if (av_new_packet(pkt, subtitle_out_size) < 0) RaiseException(std::string("av_new_packet() failed"));
    memcpy(pkt->data, Fsubtitle_out.data(), subtitle_out_size);
    const AVRational LTimeBase = ost->mux_timebase;
    pkt->time_base = LTimeBase;
    pkt->pts = av_rescale_q(sub->pts, AV_TIME_BASE_Q, LTimeBase);
    pkt->duration = av_rescale_q(sub->end_display_time, AVRational{1, 1000}, LTimeBase);
    // The clearing packet is placed at the end of the display time: 2000 ms add 180000 in a
    // 1/90000 time base.
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
      if (i == 0)
        pkt->pts += av_rescale_q(sub->start_display_time, AVRational{1, 1000}, LTimeBase);
      else
        pkt->pts += av_rescale_q(sub->end_display_time, AVRational{1, 1000}, LTimeBase);
    }
    pkt->dts = pkt->pts;
    output_packet(of, pkt, ost);
  }
}

// Takes the finished frames from the filter sink of each output in the selected index range,
// shifts their times to the output's start and passes them to the encoders. flush allows the
// closing do_video_out call once a video sink has ended.
int TCustomFFmpeg::reap_filters(int flush) {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    TOutputFile* of = Foutput_files[ost->file_index].get();
    if (!ost->filter || !ost->filter->filter || !ost->filter->graph || !ost->filter->graph->graph) continue;
    AVFilterContext* filter = ost->filter->filter;
    AVCodecContext* enc = ost->enc_ctx.get();
    if (!ost->filtered_frame && !(ost->filtered_frame = MakeFrame())) return AVERROR(ENOMEM);
    AVFrame* filtered_frame = ost->filtered_frame.get();

    for (;;) {
      double float_pts = AV_NOPTS_VALUE;
      // NO_REQUEST takes only frames already waiting in the sink and does not make the graph
      // produce more, so EAGAIN is an ordinary end of the loop.
      int ret = av_buffersink_get_frame_flags(filter, filtered_frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) {
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
          Log(llWarning, "%s", print_error("Error in av_buffersink_get_frame_flags()", ret).c_str());
        } else if (flush && ret == AVERROR_EOF) {
          if (av_buffersink_get_type(filter) == AVMEDIA_TYPE_VIDEO) do_video_out(of, ost, nullptr, AV_NOPTS_VALUE);
        }
        break;
      }
      // A finished output is still drained, so that frames do not pile up in its sink.
      if (ost->finished) {
        av_frame_unref(filtered_frame);
        continue;
      }
      if (filtered_frame->pts != AV_NOPTS_VALUE) {
        const int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
        const AVRational filter_tb = av_buffersink_get_time_base(filter);
        AVRational tb = enc->time_base;
        // The finer time base keeps a fraction of a tick for the rate conversion. A denominator of
        // 25 gets 16 extra bits and one of 90000 gets 13; the bound of 29 keeps the shifted value
        // within an int.
        const int extra_bits = av_clip(29 - av_log2(tb.den), 0, 16);
        tb.den <<= extra_bits;
        float_pts = av_rescale_q(filtered_frame->pts, filter_tb, tb) - av_rescale_q(start_time, AV_TIME_BASE_Q, tb);
        float_pts /= 1 << extra_bits;
        // The nudge of 1/131072 is half the finest step possible here, so a time does not land
        // exactly on a rounding tie.
        float_pts += FFSIGN(float_pts) * 1.0 / (1 << 17);
        // The whole-tick time is what do_audio_out uses. For video, do_video_out counts frames
        // with float_pts and later replaces this pts with its own clock.
        filtered_frame->pts = av_rescale_q(filtered_frame->pts, filter_tb, enc->time_base) -
                              av_rescale_q(start_time, AV_TIME_BASE_Q, enc->time_base);
      }
      bool LStop = false;
      switch (av_buffersink_get_type(filter)) {
        case AVMEDIA_TYPE_VIDEO:
          if (!ost->frame_aspect_ratio.num) enc->sample_aspect_ratio = filtered_frame->sample_aspect_ratio;
          if (Fdebug_ts)
            Log(llInfo, "filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d", TsStr(filtered_frame->pts).c_str(),
                TsTimeStr(filtered_frame->pts, enc->time_base).c_str(), float_pts, enc->time_base.num,
                enc->time_base.den);
          do_video_out(of, ost, filtered_frame, float_pts);
          break;
        case AVMEDIA_TYPE_AUDIO:
          if (!(enc->codec->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
              enc->ch_layout.nb_channels != filtered_frame->ch_layout.nb_channels) {
            Log(llError, "Audio filter graph output is not normalized and encoder does not support parameter changes");
            // A flag is used instead of leaving at once, so that the frame is released below
            // before the loop ends. The other outputs are still served.
            LStop = true;
            break;
          }
          do_audio_out(of, ost, filtered_frame);
          break;
        default:
          RaiseException(std::string("Never occur"));
      }
      av_frame_unref(filtered_frame);
      if (LStop) break;
    }
  }
  return 0;
}

// Drains the frames that the encoders still hold, after the last frame has been sent. The flag is
// set before the other checks, so each stream is handled once however often this is called.
void TCustomFFmpeg::flush_encoders() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (ost->encoder_flushed) continue;
    ost->encoder_flushed = 1;
    if (!ost->encoding_needed || !ost->is_avcodec_opened || !ost->enc_ctx) continue;
    AVCodecContext* enc = ost->enc_ctx.get();
    TOutputFile* of = Foutput_files[ost->file_index].get();
    // Audio encoders without a real frame size, such as PCM, hold back no samples, so they are not
    // drained.
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1) continue;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO && enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const char* desc = enc->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "video";

    if (!FEncodePkt && !(FEncodePkt = MakePacket())) RaiseException(std::string("av_packet_alloc() failed"));
    AVPacket* pkt = FEncodePkt.get();
    // A null frame switches the encoder to draining, after which it accepts no more frames. End of
    // stream as the answer means it was already draining, which is no error.
    int ret = avcodec_send_frame(enc, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) RaiseException(Format("%s encoding failed: %s", desc, print_error("", ret).c_str()));
    for (;;) {
      ret = avcodec_receive_packet(enc, pkt);
      if (ret == AVERROR_EOF) break;
      if (ret < 0) RaiseException(Format("%s encoding failed: %s", desc, print_error("", ret).c_str()));
      if (ost->logfile && enc->stats_out) fputs(enc->stats_out, ost->logfile.get());
      // Once the muxer is done with the stream its packets are discarded, but the loop still runs
      // on until the encoder reports its end.
      if (ost->finished & MUXER_FINISHED) {
        av_packet_unref(pkt);
        continue;
      }
      av_packet_rescale_ts(pkt, enc->time_base, ost->mux_timebase);
      pkt->time_base = ost->mux_timebase;
        const int pkt_size = pkt->size;
      output_packet(of, pkt, ost);
      if (enc->codec_type == AVMEDIA_TYPE_VIDEO && Fvstats_filename) do_video_stats(ost, pkt_size);
    }
  }
}

}  // namespace wodex
