// Decoding threads: packets from a stream's queue through its decoder and
// filter graph to the renderer or the sample queue.
#include <cmath>
#include <exception>

#include "foundation/FFUtils.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"
#include "runtime/SDLLoader.h"

namespace wodex {

// Turns queued packets into decoded frames on one thread per decoder. The video and audio loops
// call decoder_decode_frame, which empties the codec before it takes another packet, then pass the
// frame through a filter graph into the picture or sample queue. Packet serials tie the steps
// together: a packet whose serial differs from its queue's dates from before a seek and is
// dropped, and a drained decoder stores its serial in finished. The graph pointers in TVideoState
// are shared with the filter commands, so they change only under filter_lock.
int32_t TFFBasePlayer::decoder_start(TDecoder* d, std::function<int32_t(PVideoState)> AFunc, PVideoState is) {
  packet_queue_start(d->queue);
  try {
    // The closure owns its copy of AFunc but holds this and is as plain pointers, so both must
    // outlive the thread. The result of AFunc goes nowhere: a body has to log its own errors.
    d->decoder_tid = std::thread([this, AFunc = std::move(AFunc), is] {
      // A hook of the host's may end the process.
      const TSDLEndWatch LWatch;
      // An exception ends this decoder only.
      try {
        AFunc(is);
      } catch (const std::exception& E) {
        // Left uncaught, the exception would leave the thread's function and std::terminate would
        // end the whole process.
        ZEDavavi()->Log(this, llError, E.what());
      } catch (...) {
        ZEDavavi()->Log(this, llError, "decoder thread ended by an unknown exception");
      }
    });
  } catch (const std::system_error& E) {
    DoErrLog(Format("SDL_CreateThread(): %s", E.what()), false);
    // std::thread reports a failed start by throwing; the caller gets an FFmpeg error code
    // instead, ENOMEM whatever the cause was.
    return AVERROR(ENOMEM);
  }
  return 0;
}

namespace {

// Takes packets until one of the queue's current serial arrives; a flush node
// flushes the codec. -1 when the queue was stopped.
int take_packet(TDecoder* d, TFFBasePlayer* player) {
  for (;;) {
    // Tells a waiter on empty_queue_cond that the queue has run dry, before this thread asks it
    // for more.
    if (d->queue->nb_packets == 0 && d->empty_queue_cond) d->empty_queue_cond->Signal();
    // The packet kept by the last call comes first, with its old pkt_serial; the check at the end
    // of the loop still drops it if a seek came in between.
    if (d->packet_pending) {
      d->packet_pending = 0;
    } else {
      int32_t LSerial = 0;
      bool LFlush = false;
      if (packet_queue_get(d->queue, d->pkt.get(), 1, &LSerial, &LFlush) < 0) return -1;
      d->pkt_serial = LSerial;
      if (LFlush) {
        avcodec_flush_buffers(d->avctx.get());
        // AfterPictureQueued needs this mark beside seek_done before it takes a picture for the
        // first one after a seek.
        if (const auto LState = player->VideoState()) LState->seek_flushed = 1;
        d->finished = 0;
        // Back to the start values, so that times extrapolated for frames without a pts do not run
        // on from before the seek.
        d->next_pts = d->start_pts;
        d->next_pts_tb = d->start_pts_tb;
        av_packet_unref(d->pkt.get());
        continue;
      }
    }
    // With the queue at serial 5, a packet of serial 4 is released and the loop takes the next
    // one.
    if (d->queue->serial == d->pkt_serial) return 0;
    av_packet_unref(d->pkt.get());  // stale: from before a seek
  }
}

// Sets a decoded frame's time as the decoder's settings say.
void stamp_frame(TDecoder* d, AVFrame* frame, int32_t reorder) {
  if (d->avctx->codec_type == AVMEDIA_TYPE_VIDEO) {
    // -1 takes FFmpeg's best guess and 0 the packet's dts; with another value the pts stays as the
    // decoder set it.
    if (reorder == -1)
      frame->pts = frame->best_effort_timestamp;
    else if (!reorder)
      frame->pts = frame->pkt_dts;
    return;
  }
  // Audio times are counted in samples. At 48000 Hz a frame with pts 48000 and 1024 samples sets
  // next_pts to 49024, which a following frame without a pts receives. With neither time known,
  // the pts stays AV_NOPTS_VALUE.
  const AVRational tb{1, frame->sample_rate};
  if (frame->pts != AV_NOPTS_VALUE)
    frame->pts = av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
  else if (d->next_pts != AV_NOPTS_VALUE)
    frame->pts = av_rescale_q(d->next_pts, d->next_pts_tb, tb);
  if (frame->pts != AV_NOPTS_VALUE) {
    d->next_pts = frame->pts + frame->nb_samples;
    d->next_pts_tb = tb;
  }
}

const char* DecodeFailedText(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO:
      return "avcodec_decode_video2() failed";
    case AVMEDIA_TYPE_AUDIO:
      return "avcodec_decode_audio4() failed";
    default:
      return "avcodec_decode_subtitle2() failed";
  }
}

// The decoder is drained: true when the position is to be reported, as the
// end of the open has not been.
bool drained(TDecoder* d, TFFBasePlayer* player) {
  d->finished = d->pkt_serial.load();
  // A codec that has reported its end takes no more packets until it is flushed; without this,
  // nothing would decode after a seek back from the end.
  avcodec_flush_buffers(d->avctx.get());
  const auto LState = player->VideoState();
  return LState && !LState->EndEventDone;
}

}  // namespace

// Returns 1 with a frame or subtitle, 0 when the codec has been drained and -1 when the queue is
// stopped. Video and audio fill frame and leave sub alone; subtitles fill sub, and frame may then
// be null.
int32_t decoder_decode_frame(TDecoder* d, AVFrame* frame, AVSubtitle* sub, TFFBasePlayer* player) {
  const AVMediaType LType = d->avctx->codec_type;
  if (LType != AVMEDIA_TYPE_VIDEO && LType != AVMEDIA_TYPE_AUDIO && LType != AVMEDIA_TYPE_SUBTITLE)
    throw Exception("Never occur");
  for (;;) {
    if (d->queue->abort_request) return -1;
    // Frames are fetched only while the last packet is of the queue's serial. After a seek the
    // codec still holds old pictures, so control goes straight to take_packet, which meets the
    // flush.
    if (LType != AVMEDIA_TYPE_SUBTITLE && d->queue->serial == d->pkt_serial) {
      int ret;
      do {
        if (d->queue->abort_request) return -1;
        ret = avcodec_receive_frame(d->avctx.get(), frame);
        if (ret >= 0) {
          stamp_frame(d, frame, player->decoder_reorder_pts());
          return 1;
        }
        // The end comes after a drain packet. As drained flushes the codec, the next call gets
        // EAGAIN here and goes on to the queue.
        if (ret == AVERROR_EOF) {
          if (drained(d, player)) player->DoPosition();
          return 0;
        }
        // Other errors are only logged and the fetch is repeated; EAGAIN, the codec's call for
        // more input, is what leads on to the next packet.
        if (ret != AVERROR(EAGAIN)) ZEDavavi()->Log(player, llInfo, DecodeFailedText(LType));
      } while (ret != AVERROR(EAGAIN));
    }
    if (take_packet(d, player) < 0) return -1;

    if (LType == AVMEDIA_TYPE_SUBTITLE) {
      int LGot = 0;
      // Read before the packet is released, as av_packet_unref clears data. A packet without data
      // asks the codec for what it still holds.
      const bool LDrain = !d->pkt->data;
      const int ret = avcodec_decode_subtitle2(d->avctx.get(), sub, &LGot, d->pkt.get());
      av_packet_unref(d->pkt.get());
      if (ret < 0) {
        ZEDavavi()->Log(player, llInfo, DecodeFailedText(LType));
        continue;
      }
      if (LGot) {
        // The packet is empty by now, so take_packet hands it back as another drain request. This
        // repeats until a call yields no subtitle, which ends the drain below.
        if (LDrain) d->packet_pending = 1;  // drain on: more may come
        return 1;
      }
      if (LDrain) {
        if (drained(d, player)) player->DoPosition();
        return 0;
      }
      continue;
    }
    const int ret = avcodec_send_packet(d->avctx.get(), d->pkt.get());
    if (ret == AVERROR(EAGAIN)) {
      ZEDavavi()->Log(player, llError,
                      "Receive_frame and send_packet both returned EAGAIN, which is an API violation.");
      // The codec did not take the packet, so it stays in d->pkt and take_packet returns it on the
      // next pass instead of reading a new one over it.
      d->packet_pending = 1;
    } else {
      if (ret < 0 && ret != AVERROR_EOF) ZEDavavi()->Log(player, llInfo, DecodeFailedText(LType));
      av_packet_unref(d->pkt.get());
    }
  }
}

int32_t TFFBasePlayer::get_video_frame(PVideoState is, AVFrame* frame) {
  const int32_t LGot = decoder_decode_frame(&is->viddec, frame, nullptr, this);
  // Zero covers two cases for the caller, a drained decoder and a picture dropped below; both mean
  // to ask again.
  if (LGot <= 0) return LGot < 0 ? -1 : 0;
  is->FrameDecoded = true;
  AVStream* st = is->video_st;
  const double LPts = frame->pts != AV_NOPTS_VALUE ? av_q2d(st->time_base) * frame->pts : NAN;
  frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(is->ic.get(), st, frame);
  is->viddec_width = frame->width;
  is->viddec_height = frame->height;
  const int32_t LDrop = Fframedrop;
  // A positive setting drops late pictures in each case; a negative one only when video is not the
  // master clock and no single step is under way.
  if ((LDrop > 0 || (LDrop < 0 && get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER && !is->step)) &&
      frame->pts != AV_NOPTS_VALUE) {
    const double LDiff = LPts - get_master_clock(is);
    // The time the filters last took counts as lateness too: a picture at 10.005 s with the master
    // clock at 10.000 s and a delay of 0.010 s gives -0.005 and is dropped. A NaN or very large
    // difference says nothing about lateness, so such pictures are kept.
    if (!std::isnan(LDiff) && std::fabs(LDiff) < AV_NOSYNC_THRESHOLD && LDiff - is->frame_last_filter_delay < 0 &&
        is->viddec.pkt_serial == is->vidclk.Serial() && is->videoq.nb_packets) {
      ++is->frame_drops_early;
      av_frame_unref(frame);
      return 0;
    }
  }
  return 1;
}

namespace {

// What the video graph was built for.
struct TVideoGraphKey {
  int32_t w = 0;
  int32_t h = 0;
  // No frame has this format (AV_PIX_FMT_NONE is -1), so together with serial -1 it says that no
  // graph has been built, and the change message is left out the first time.
  int32_t format = -2;
  int32_t serial = -1;
  std::string vfilters;
  AVPixelFormat target = AV_PIX_FMT_NONE;
};

const char* PixFmtName(int32_t AFormat) {
  const char* LName = AFormat >= 0 ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFormat)) : nullptr;
  return LName ? LName : "none";
}

}  // namespace

// LGraph owns the graph, while the pointers in is only refer to it. Once the frame is allocated,
// each way out of the loop passes LReleaseGraph and returns 0.
int32_t TFFBasePlayer::do_video_thread(PVideoState is) {
  TAVFramePtr LFrame = MakeFrame();
  if (!LFrame) return AVERROR(ENOMEM);
  AVFrame* frame = LFrame.get();
  AVStream* st = is->video_st;
  AVRational LFrameRate = av_guess_frame_rate(is->ic.get(), st, nullptr);
  TVideoGraphKey LKey;
  LKey.target = FFrameTgtFmt;
  TAVFilterGraphPtr LGraph;  // the graph in use; FilterGraph names it
  const auto LReleaseGraph = [&] {
    {
      // The pointers are cleared under the lock before the graph is freed, so a filter command
      // cannot pick up a graph that is going.
      std::lock_guard<std::mutex> LLock(is->filter_lock);
      is->FilterGraph = nullptr;
      is->in_video_filter = nullptr;
      is->out_video_filter = nullptr;
    }
    LGraph.reset();
  };
  const auto LQueue = [&](AVRational tb) {
    // The duration is the inverted frame rate: 25/1 gives 0.04 s, and an unknown rate gives 0.
    const double LDuration = LFrameRate.num && LFrameRate.den ? av_q2d(AVRational{LFrameRate.den, LFrameRate.num}) : 0;
    const double LPts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
    const int32_t ret = queue_picture(is, frame, LPts, LDuration, frame->pkt_pos, is->viddec.pkt_serial);
    // The same frame takes the next decoded picture, so it is emptied whether or not queueing
    // worked.
    av_frame_unref(frame);
    if (ret >= 0) AfterPictureQueued(is);
    return ret;
  };

  int32_t ret = 0;
  for (;;) {
    ret = get_video_frame(is, frame);
    if (ret < 0) {
      // A stop aborts the queue: no fault then.
      ZEDavavi()->Log(this, is->videoq.abort_request ? llDebug : llError, "Error: get_video_frame() return %d", ret);
      break;
    }
    if (!ret) continue;

    if (FDisableVideoFilter) {
      if ((ret = LQueue(st->time_base)) < 0) break;
      continue;
    }
    // Copied once, so that the comparison, the new graph and the key use the same text even if the
    // setting changes meanwhile.
    const std::string LFilters = VideoFilters();
    const int32_t LSerial = is->viddec.pkt_serial;
    // Size and format may change in mid-stream, and the buffer source is set up for one
    // combination. A new serial alone rebuilds the graph only with FResetFilterAfterSeeking.
    if (!LGraph || FReconfigureVideoFilters || LKey.w != frame->width || LKey.h != frame->height ||
        LKey.format != frame->format || (LKey.serial != LSerial && FResetFilterAfterSeeking) ||
        LKey.vfilters != LFilters || LKey.target != FFrameTgtFmt) {
      if (LKey.format != -2 || LKey.serial != -1)
        ZEDavavi()->Log(this, llInfo,
                        "Video frame changed from size:%dx%d format:%s serial:%d to size:%dx%d format:%s serial:%d",
                        LKey.w, LKey.h, PixFmtName(LKey.format), LKey.serial, frame->width, frame->height,
                        PixFmtName(frame->format), LSerial);
      TAVFilterGraphPtr LNew(avfilter_graph_alloc());
      if (!LNew) {
        ret = AVERROR(ENOMEM);
        break;
      }
      {
        // The new graph, its source and sink are made current together, so a
        // command finds either the old graph or the whole new one.
        std::lock_guard<std::mutex> LLock(is->filter_lock);
        ret = configure_video_filters(LNew.get(), is, LFilters, frame);
        if (ret >= 0) is->FilterGraph = LNew.get();
      }
      if (ret < 0) {
        // Without a graph no picture can be shown, so the end of playback is requested the same
        // way StopPlayback does it.
        PushQuitEvent(is);
        ZEDavavi()->Log(this, llError, print_error("configure_video_filters() failed", ret));
        break;
      }
      LGraph = std::move(LNew);  // the old graph goes: nothing refers to it any more
      LKey = TVideoGraphKey{frame->width, frame->height, frame->format, LSerial, LFilters, FFrameTgtFmt};
      // Filters may change the frame rate, so later durations follow the rate at the sink rather
      // than the stream's.
      LFrameRate = av_buffersink_get_frame_rate(is->out_video_filter);
      FReconfigureVideoFilters = false;
    }

    {
      std::lock_guard<std::mutex> LLock(is->filter_lock);
      // The source takes over the frame's reference and leaves the frame empty, ready to receive
      // the output below.
      ret = av_buffersrc_add_frame(is->in_video_filter, frame);
    }
    if (ret < 0) break;
    while (ret >= 0) {
      is->frame_last_returned_time = ClockNow();
      AVRational tb{};
      {
        // The lock is held for single calls and not while a picture is queued, so filter commands
        // get their turn between them.
        std::lock_guard<std::mutex> LLock(is->filter_lock);
        ret = av_buffersink_get_frame_flags(is->out_video_filter, frame, 0);
        tb = av_buffersink_get_time_base(is->out_video_filter);
      }
      if (ret < 0) {
        if (ret == AVERROR_EOF) is->viddec.finished = is->viddec.pkt_serial.load();
        // EAGAIN only means that the graph wants more input, and one frame in may give none or
        // several out; the outer loop must not take it for an error.
        ret = 0;
        break;
      }
      is->frame_last_filter_delay = ClockNow() - is->frame_last_returned_time;
      // get_video_frame adds this delay to a picture's lateness; an outlier is set to 0, or one
      // long stall would make it drop pictures that are on time.
      if (std::fabs(is->frame_last_filter_delay) > AV_NOSYNC_THRESHOLD / 10.0) is->frame_last_filter_delay = 0;
      if ((ret = LQueue(tb)) < 0) break;
    }
    if (ret < 0) break;
  }
  LReleaseGraph();
  return 0;
}

void TFFBasePlayer::AfterPictureQueued(PVideoState is) {
  // Both marks are needed: with seek_done alone, a picture decoded before the codec was flushed
  // could pass for the first one after the seek.
  if (is->seek_done && is->seek_flushed) {
    is->seek_done = 0;
    is->seek_paused = 2;
  }
  FPictEvent.SetEvent();
  // A further seek already requested keeps FSeeking set.
  if (FSeeking && !is->seek_req) FSeeking = false;
  if (is->open_paused) {
    // stream_open sets 1 for an open that starts paused, so the first picture reports the pause;
    // the count then moves on and later pictures do not report it again.
    if (is->open_paused == 1) DoState(psPause);
    ++is->open_paused;
  }
  // The refresh thread sleeps without a picture to wait for: this one is. It
  // is woken only now, so that it finds the bookkeeping above done.
  if (frame_queue_nb_remaining(&is->pictq) <= 1) WakeRefresh();
}

bool TFFBasePlayer::push_audio_frame(PVideoState is, AVFrame* frame, AVRational tb) {
  TFFFrame* af = frame_queue_peek_writable(&is->sampq);
  if (!af) return false;
  af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
  af->pos = frame->pkt_pos;
  af->serial = is->auddec.pkt_serial.load();
  af->duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
  // Moving empties frame, so the fields above are read first; the slot is pushed last, when it is
  // complete. 1024 samples at 48000 Hz last about 0.021 s.
  av_frame_move_ref(af->frame.get(), frame);
  frame_queue_push(&is->sampq);
  return true;
}

namespace {

// Sample formats compare by their packed form when both sides are mono.
bool SameAudioFormat(AVSampleFormat fmt1, int64_t channel_count1, AVSampleFormat fmt2, int64_t channel_count2) {
  // With one channel, planar and packed samples lie alike in memory, so a change from S16 to S16P
  // needs no new graph.
  if (channel_count1 == 1 && channel_count2 == 1)
    return av_get_packed_sample_fmt(fmt1) == av_get_packed_sample_fmt(fmt2);
  return channel_count1 == channel_count2 && fmt1 == fmt2;
}

std::string LayoutName(const AVChannelLayout& ALayout) {
  char LBuf[64] = {};
  av_channel_layout_describe(&ALayout, LBuf, sizeof(LBuf));
  return LBuf;
}

}  // namespace

int32_t TFFBasePlayer::do_audio_thread(PVideoState is) {
  TAVFramePtr LFrame = MakeFrame();
  if (!LFrame) return AVERROR(ENOMEM);
  AVFrame* frame = LFrame.get();
  int32_t LLastSerial = -1;
  int32_t ret = 0;
  do {
    const int32_t LGot = decoder_decode_frame(&is->auddec, frame, nullptr, this);
    if (LGot < 0) break;
    // In a do loop, continue goes to the condition at the bottom; ret still holds a value from an
    // earlier pass that lets the loop run on.
    if (!LGot) continue;
    is->FrameDecoded = true;
    if (FDisableAudioFilter) {
      if (!push_audio_frame(is, frame, AVRational{1, frame->sample_rate})) break;
      continue;
    }
    const int32_t LSerial = is->auddec.pkt_serial;
    TAudioParams& LSrc = is->audio_filter_src;
    const bool LReconfigure =
        !SameAudioFormat(LSrc.fmt, LSrc.channels(), static_cast<AVSampleFormat>(frame->format),
                         frame->ch_layout.nb_channels) ||
        av_channel_layout_compare(&LSrc.ch_layout, &frame->ch_layout) != 0 || LSrc.freq != frame->sample_rate ||
        (LLastSerial != LSerial && FResetFilterAfterSeeking);
    if (LReconfigure) {
      ZEDavavi()->Log(this, llDebug,
                      "Audio frame changed from rate:%d ch:%d fmt:%s layout:%s serial:%d to rate:%d ch:%d fmt:%s "
                      "layout:%s serial:%d",
                      LSrc.freq, LSrc.channels(), av_get_sample_fmt_name(LSrc.fmt), LayoutName(LSrc.ch_layout).c_str(),
                      LLastSerial, frame->sample_rate, frame->ch_layout.nb_channels,
                      av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)),
                      LayoutName(frame->ch_layout).c_str(), LSerial);
      // build_audio_graph describes its source from audio_filter_src, so the new values must be in
      // place before the graph is configured.
      LSrc.fmt = static_cast<AVSampleFormat>(frame->format);
      LSrc.SetLayout(frame->ch_layout);
      LSrc.freq = frame->sample_rate;
      LLastSerial = LSerial;
      // Called without filter_lock, which it takes itself; std::mutex cannot be locked twice by
      // one thread. The 1 ties the output to the format in audio_tgt.
      if ((ret = configure_audio_filters(is, AudioFilters(), 1)) < 0) break;
    }
    {
      std::lock_guard<std::mutex> LLock(is->filter_lock);
      ret = av_buffersrc_add_frame(is->in_audio_filter, frame);
    }
    if (ret < 0) break;
    for (;;) {
      AVRational tb{};
      {
        std::lock_guard<std::mutex> LLock(is->filter_lock);
        ret = av_buffersink_get_frame_flags(is->out_audio_filter, frame, 0);
        if (ret >= 0) tb = av_buffersink_get_time_base(is->out_audio_filter);
      }
      if (ret < 0) break;
      if (!push_audio_frame(is, frame, tb)) {
        // The break leaves only the inner loop; -1 makes the outer one end as well.
        ret = -1;
        break;
      }
      // A seek has moved the queue to a new serial, so what the graph still holds is out of date
      // and is not fetched.
      if (is->audioq.serial != is->auddec.pkt_serial) break;
    }
    if (ret == AVERROR_EOF) is->auddec.finished = is->auddec.pkt_serial.load();
    if (ret == -1) break;
  } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
  {
    std::lock_guard<std::mutex> LLock(is->filter_lock);
    // The state owns the audio graph; it is freed and its pointers cleared under one lock, so a
    // command finds either all of it or nothing.
    is->agraph.reset();
    is->in_audio_filter = nullptr;
    is->out_audio_filter = nullptr;
  }
  return ret;
}

// Returns a filled slot of the subtitle queue that has not been pushed: that is left to the
// caller. Null means that no slot or no subtitle could be had because of a stop.
TFFFrame* TFFBasePlayer::decode_bitmap_subtitle(PVideoState is) {
  for (;;) {
    TFFFrame* sp = frame_queue_peek_writable(&is->subpq);
    if (!sp) return nullptr;
    const int32_t LGot = decoder_decode_frame(&is->subdec, nullptr, &sp->sub, this);
    if (LGot < 0) return nullptr;
    if (LGot == 0) continue;
    // Format 0 marks bitmap subtitles. Others are freed, and since nothing was pushed, the next
    // pass fills the same slot.
    if (sp->sub.format != 0) {
      avsubtitle_free(&sp->sub);
      continue;
    }
    // Subtitle times are in microseconds: 2500000 becomes 2.5 s, and a missing time becomes 0.
    sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? sp->sub.pts / 1000000.0 : 0.0;
    sp->serial = is->subdec.pkt_serial.load();
    return sp;
  }
}

}  // namespace wodex
