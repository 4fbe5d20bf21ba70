// Decoding of input streams (send/receive), subtitles and sub-pictures, and
// the hand-over of packets to stream copy.
#include <cinttypes>
#include <cstring>

#include "foundation/FFUtils.h"
#include "transcoder/FFmpeg.h"

namespace wodex {

namespace {
// Failed drain calls in a row after which a decoder counts as ended; far more
// than the frame threads whose delayed errors may come one by one.
constexpr int32_t CMaxDrainErrors = 1024;
}  // namespace

// Walks the decoder's offers in order, ended by AV_PIX_FMT_NONE, skipping hardware formats this
// stream cannot use. The first software format ends the walk and is returned, so with no usable
// accelerator decoding falls back to software. Returning AV_PIX_FMT_NONE makes the decoder fail.
AVPixelFormat TCustomFFmpeg::input_stream_get_format(AVCodecContext* s, const AVPixelFormat* pix_fmts) {
  TInputStream* ist = static_cast<TInputStream*>(s->opaque);
  const AVPixelFormat* p = pix_fmts;
  for (; *p != AV_PIX_FMT_NONE; p++) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) break;
    const THWAccel* hwaccel = get_hwaccel(*p);
    // The decoder may ask again when the stream's parameters change. An accelerator already active
    // may then only be followed by itself, and a choice other than HWACCEL_AUTO rules out all
    // others.
    if (!hwaccel || (ist->active_hwaccel_id != HWACCEL_NONE && ist->active_hwaccel_id != hwaccel->id) ||
        (ist->hwaccel_id != HWACCEL_AUTO && ist->hwaccel_id != hwaccel->id))
      continue;
    // A failed start is fatal only if this very accelerator was requested. Under HWACCEL_AUTO the
    // next offer is tried.
    if (hwaccel->init(s) < 0) {
      if (ist->hwaccel_id == hwaccel->id) {
        // The caller is C code inside libavcodec, which an exception must not pass through, so
        // whatever the logging throws ends here.
        try {
          ZEDavavi()->Log(nullptr, llFatal, "%s hwaccel requested for input stream #%d:%d, but cannot be initialized.",
                          hwaccel->name, ist->file_index, ist->st->index);
        } catch (...) {
        }
        return AV_PIX_FMT_NONE;
      }
      continue;
    }
    // The codec context gets a reference of its own and releases it itself; the stream keeps the
    // one it has.
    if (ist->hw_frames_ctx) {
      s->hw_frames_ctx = av_buffer_ref(ist->hw_frames_ctx.get());
      if (!s->hw_frames_ctx) return AV_PIX_FMT_NONE;
    }
    // Both values are remembered for later: the id limits the next choice, the pixel format lets
    // input_stream_get_buffer and decode_video recognise hardware frames.
    ist->active_hwaccel_id = hwaccel->id;
    ist->hwaccel_pix_fmt = *p;
    break;
  }
  return *p;
}

// The format has to be compared for each frame, because a stream with an accelerator can still
// produce software frames; those take libavcodec's default buffers.
int TCustomFFmpeg::input_stream_get_buffer(AVCodecContext* s, AVFrame* frame, int flags) {
  TInputStream* ist = static_cast<TInputStream*>(s->opaque);
  if (ist->hwaccel_get_buffer && frame->format == ist->hwaccel_pix_fmt) return ist->hwaccel_get_buffer(s, frame, flags);
  return avcodec_default_get_buffer2(s, frame, flags);
}

// Opens the decoder if the stream is decoded at all; a stream that is only copied just gets its
// clock reset. On failure it returns a negative AVERROR code and puts the text in error.
int TCustomFFmpeg::init_input_stream(int ist_index, std::string& error) {
  TInputStream* ist = Finput_streams[ist_index].get();
  if (ist->decoding_needed) {
    const AVCodec* codec = ist->avdec;
    if (!codec) {
      error = Format("Decoder (codec %s) not found for input stream #%d:%d", avcodec_get_name(ist->dec_ctx->codec_id),
                     ist->file_index, ist->st->index);
      return AVERROR(EINVAL);
    }
    // The static callbacks have no other way to find their stream than opaque. It and the
    // callbacks must be set before avcodec_open2, which may already set up the frame threads.
    ist->dec_ctx->opaque = ist;
    ist->dec_ctx->get_format = input_stream_get_format;
    ist->dec_ctx->get_buffer2 = input_stream_get_buffer;
    // Both callbacks may run in the decoder's frame threads; without this
    // libavcodec 59 hands every buffer request over to the calling thread.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ist->dec_ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
    // The end display time is only computed on request for DVB subtitles, and an output needs it.
    // AV_DICT_DONT_OVERWRITE lets a value given by the user win.
    if (ist->dec_ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (ist->decoding_needed & DECODING_FOR_OST)) {
      av_dict_set(ist->decoder_opts.Ptr(), "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
      if (ist->decoding_needed & DECODING_FOR_FILTER)
        Log(llWarning,
            "Warning using DVB subtitles for filtering and output at the same time is not fully supported, also see "
            "-compute_edt [0|1]");
    }
    ist->dec_ctx->pkt_timebase = ist->st->time_base;
    // Only a missing option is filled in, so an explicit thread count stays in force.
    if (!av_dict_get(ist->decoder_opts.Get(), "threads", nullptr, 0))
      av_dict_set(ist->decoder_opts.Ptr(), "threads", "auto", 0);
    TLogErrorLines LReason;
    int ret = avcodec_open2(ist->dec_ctx.get(), codec, ist->decoder_opts.Ptr());
    if (ret < 0) {
      if (ret == AVERROR_EXPERIMENTAL) abort_codec_experimental(codec, 0);
      error = WithCause(
          print_error(Format("Error while opening decoder for input stream #%d:%d ", ist->file_index, ist->st->index),
                      ret),
          LReason.Text());
      return ret;
    }
    codec_list_add(FDecoderList, ist);
    // avcodec_open2 takes the options it knows out of the dictionary, so what is left here was not
    // recognised by the decoder.
    assert_avoptions(ist->decoder_opts.Get());
  }
  // No timestamp yet: init_input_stream_ts replaces these marks with the start times when the
  // first packet is processed.
  ist->next_pts = AV_NOPTS_VALUE;
  ist->next_dts = AV_NOPTS_VALUE;
  return 0;
}

// Does at most one send and one receive. A null pkt only fetches a further frame of the packet
// sent before. A result of 0 with *got_frame at 0 means the decoder wants more input, while
// AVERROR_EOF means it is fully drained.
int TCustomFFmpeg::decode_packet(AVCodecContext* avctx, AVFrame* frame, int* got_frame, AVPacket* pkt) {
  *got_frame = 0;
  if (pkt) {
    // A packet without data or size stands for the end of input, which the send call expects as a
    // null pointer. While draining, each call sends it again: the first starts the drain, later
    // ones are answered with end of file and the receive still goes ahead.
    const bool LFlush = pkt->size == 0 && !pkt->data;
    const int ret = avcodec_send_packet(avctx, LFlush ? nullptr : pkt);
    // End of file here: the decoder is already draining.
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  const int ret = avcodec_receive_frame(avctx, frame);
  if (ret < 0 && ret != AVERROR(EAGAIN)) return ret;
  if (ret >= 0) *got_frame = 1;
  return 0;
}

// Counts successes at index 0 and failures at index 1; a call that gave neither output nor error
// is not counted. With Fexit_on_error set, both a failure and a damaged frame raise. Subtitles
// pass a null ist, which leaves out the frame check.
void TCustomFFmpeg::check_decode_result(TInputStream* ist, int* got_output, int ret, const char* kind) {
  if (*got_output || ret < 0) Fdecode_error_stat[ret < 0]++;
  if (ret < 0 && Fexit_on_error) RaiseException(Format("decode %s error", kind));
  if (Fexit_on_error && *got_output && ist && ist->decoded_frame) {
    // A decoder can report success and still deliver a picture with concealed damage, so the
    // frame's own flags are looked at as well.
    if (ist->decoded_frame->decode_error_flags || (ist->decoded_frame->flags & AV_FRAME_FLAG_CORRUPT)) {
      const std::string LMsg = Format("%s: corrupt decoded frame in stream %d",
                                      SafeName(Finput_files[ist->file_index]->ctx->url).c_str(), ist->st->index);
      RaiseException(LMsg);
    }
  }
}

void TCustomFFmpeg::reconfigure_graphs(TInputStream* ist) {
  for (TInputFilter* ifl : ist->filters) {
    TLogErrorLines LReason;
    if (configure_filtergraph(ifl->graph) < 0)
      RaiseException(WithCause("Error reinitializing filters!", LReason.Text()));
  }
}

// Hands the frame to each filter fed by the stream. Without AV_BUFFERSRC_FLAG_KEEP_REF a buffer
// source takes over the reference it is given, so the first n - 1 filters get an extra one through
// filter_frame and the last gets the frame itself. With three filters, 0 and 1 receive references
// and 2 the original.
int TCustomFFmpeg::push_to_filters(TInputStream* ist, AVFrame* frame) {
  const std::size_t n = ist->filters.size();
  for (std::size_t i = 0; i < n; i++) {
    AVFrame* f = frame;
    if (i + 1 < n) {
      f = ist->filter_frame.get();
      int ret = av_frame_ref(f, frame);
      if (ret < 0) return ret;
    }
    int ret = av_buffersrc_add_frame_flags(ist->filters[i]->filter, f, AV_BUFFERSRC_FLAG_PUSH);
    // Already empty if the filter took it over; after an error it may still hold the reference,
    // which would block the next av_frame_ref.
    if (f != frame) av_frame_unref(f);
    // A filter that accepts no more input is normal, for instance once its output is complete, and
    // must not keep the others from their frame.
    if (ret == AVERROR_EOF) ret = 0;
    if (ret < 0) return ret;
  }
  return 0;
}

// Decodes one audio frame, moves the stream's clock on by its length, rebuilds the filter graphs
// if the format changed, and passes the frame on with its time counted in samples. Both work
// frames are created once and left empty at the end, ready for the next call.
int TCustomFFmpeg::decode_audio(TInputStream* ist, AVPacket* pkt, int* got_output) {
  AVCodecContext* avctx = ist->dec_ctx.get();
  if (!ist->decoded_frame && !(ist->decoded_frame = MakeFrame())) return AVERROR(ENOMEM);
  if (!ist->filter_frame && !(ist->filter_frame = MakeFrame())) return AVERROR(ENOMEM);
  AVFrame* decoded_frame = ist->decoded_frame.get();

  int ret = decode_packet(avctx, decoded_frame, got_output, pkt);
  // The rate is a divisor in the clock steps and the time base below, so zero or less is turned
  // into an error before it is used.
  if (ret >= 0 && avctx->sample_rate <= 0) {
    av_log(avctx, AV_LOG_ERROR, "Sample rate %d invalid\n", avctx->sample_rate);
    ret = AVERROR_INVALIDDATA;
  }
  // The end of the stream is not a decoding error and must neither be counted nor raise under
  // Fexit_on_error.
  if (ret != AVERROR_EOF) check_decode_result(ist, got_output, ret, "audio");
  if (!*got_output || ret < 0) return ret;

  if (decoded_frame->nb_samples < 1)
    RaiseException(Format("the decoder \"%s\" return bad result.", avctx->codec ? avctx->codec->name : "?"));

  ist->samples_decoded += decoded_frame->nb_samples;
  ist->frames_decoded++;
  // The step is in microseconds: 1024 samples at 48000 Hz give 1000000 * 1024 / 48000 = 21333. The
  // cast keeps the product in 64 bits.
  ist->next_pts += (static_cast<int64_t>(AV_TIME_BASE) * decoded_frame->nb_samples) / avctx->sample_rate;
  ist->next_dts += (static_cast<int64_t>(AV_TIME_BASE) * decoded_frame->nb_samples) / avctx->sample_rate;

  // The hook may change the samples: on a frame nothing else holds.
  if (OnInputAudioHook && av_frame_make_writable(decoded_frame) >= 0) {
    // Bytes over all channels together: 1024 samples, 2 channels and 4 bytes each make 8192. In
    // planar formats they are spread over one plane per channel.
    const int LSize = decoded_frame->nb_samples * avctx->ch_layout.nb_channels *
                      av_get_bytes_per_sample(static_cast<AVSampleFormat>(decoded_frame->format));
    OnInputAudioHook(this, ist->pts, decoded_frame, LSize, avctx->sample_rate, avctx->ch_layout.nb_channels,
                     static_cast<AVSampleFormat>(decoded_frame->format));
  }

  // The comparison is with the format the graphs were last set up for. A non-zero layout result
  // covers both a difference and a failed comparison.
  const bool LChanged = ist->resample_sample_fmt != decoded_frame->format ||
                        ist->resample_channels != decoded_frame->ch_layout.nb_channels ||
                        av_channel_layout_compare(&ist->resample_channel_layout, &decoded_frame->ch_layout) != 0 ||
                        ist->resample_sample_rate != decoded_frame->sample_rate;
  if (LChanged) {
    // An unspecified order carries a channel count but no positions. The guessed layout is taken
    // from the codec context, and the frame's old one is released before the copy.
    if (decoded_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      if (!guess_input_channel_layout(ist))
        RaiseException(Format("Unable to find default channel layout for Input Stream #%d.%d", ist->file_index,
                              ist->st->index));
      av_channel_layout_uninit(&decoded_frame->ch_layout);
      av_channel_layout_copy(&decoded_frame->ch_layout, &avctx->ch_layout);
    }
    char layout1[128] = "", layout2[128] = "";
    av_channel_layout_describe(&ist->resample_channel_layout, layout1, sizeof(layout1));
    av_channel_layout_describe(&decoded_frame->ch_layout, layout2, sizeof(layout2));
    Log(llInfo, "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to rate:%d fmt:%s ch:%d chl:%s",
        ist->file_index, ist->st->index, ist->resample_sample_rate,
        static_cast<const char*>(av_x_if_null(av_get_sample_fmt_name(static_cast<AVSampleFormat>(ist->resample_sample_fmt)), "?")),
        ist->resample_channels, layout1, decoded_frame->sample_rate,
        static_cast<const char*>(av_x_if_null(av_get_sample_fmt_name(static_cast<AVSampleFormat>(decoded_frame->format)), "?")),
        decoded_frame->ch_layout.nb_channels, layout2);
    // Recording the new format keeps the following frames from counting as a change again, which
    // would rebuild the graphs for each of them.
    ist->resample_sample_fmt = decoded_frame->format;
    ist->resample_sample_rate = decoded_frame->sample_rate;
    ist->resample_channels = decoded_frame->ch_layout.nb_channels;
    av_channel_layout_uninit(&ist->resample_channel_layout);
    av_channel_layout_copy(&ist->resample_channel_layout, &decoded_frame->ch_layout);
    reconfigure_graphs(ist);
  }

  // The time base has to match the source of the time: the frame's and the packet's are in stream
  // units, whereas the fallback ist->dts is in microseconds.
  AVRational decoded_frame_tb;
  if (decoded_frame->pts != AV_NOPTS_VALUE) {
    decoded_frame_tb = ist->st->time_base;
  } else if (pkt && pkt->pts != AV_NOPTS_VALUE) {
    decoded_frame->pts = pkt->pts;
    decoded_frame_tb = ist->st->time_base;
  } else {
    decoded_frame->pts = ist->dts;
    decoded_frame_tb = AV_TIME_BASE_Q;
  }
  // A packet that comes later than its duration after the previous one starts
  // the sample count afresh from its own time.
  if (pkt && pkt->duration && ist->prev_pkt_pts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE &&
      pkt->pts - ist->prev_pkt_pts > pkt->duration)
    ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;
  // Calls that only fetch further frames carry no packet and leave the last packet time alone.
  if (pkt) ist->prev_pkt_pts = pkt->pts;
  // Coarse container times would make the sample positions jitter. With a time base of 1/1000 and
  // frames of 1024 samples at 48000 Hz, the second frame comes with 21 ms, which is 1008 samples;
  // the remembered position corrects it to 1024, so the frames join without overlap.
  if (decoded_frame->pts != AV_NOPTS_VALUE)
    decoded_frame->pts = av_rescale_delta(decoded_frame_tb, decoded_frame->pts, AVRational{1, avctx->sample_rate},
                                          decoded_frame->nb_samples, &ist->filter_in_rescale_delta_last,
                                          AVRational{1, avctx->sample_rate});
  ist->nb_samples = decoded_frame->nb_samples;
  const int err = push_to_filters(ist, decoded_frame);
  // Whatever the filters did not take over is released here, so the decoder gets empty frames next
  // time. A filter error takes precedence over the decoder's result.
  decoded_frame->pts = AV_NOPTS_VALUE;
  av_frame_unref(ist->filter_frame.get());
  av_frame_unref(decoded_frame);
  return err < 0 ? err : ret;
}

// Decodes one picture, settles its time, and sends it to the filters. eof tells that the input has
// ended; pkt is then an empty packet that drains the decoder. An empty packet in mid-stream is
// ignored, since sending it would put the decoder into draining too early.
int TCustomFFmpeg::decode_video(TInputStream* ist, AVPacket* pkt, int* got_output, int eof) {
  if (pkt && pkt->size == 0 && !pkt->data && !eof) return 0;
  if (!ist->decoded_frame && !(ist->decoded_frame = MakeFrame())) return AVERROR(ENOMEM);
  if (!ist->filter_frame && !(ist->filter_frame = MakeFrame())) return AVERROR(ENOMEM);
  AVFrame* decoded_frame = ist->decoded_frame.get();

  int64_t dts = AV_NOPTS_VALUE;
  // The packet's decoding time is replaced by the stream's own clock, converted from microseconds
  // to stream units.
  if (ist->dts != AV_NOPTS_VALUE) dts = av_rescale_q(ist->dts, AV_TIME_BASE_Q, ist->st->time_base);
  if (pkt) {
    pkt->dts = dts;
    // One time is queued for each drain call. Delayed pictures that come out without a timestamp
    // take the oldest of them below.
    if (eof) ist->dts_buffer.push_back(dts);
  }

  int ret = decode_packet(ist->dec_ctx.get(), decoded_frame, got_output, pkt);
  // The decoder can find a deeper reordering of pictures than the container announced. For H.264
  // the stream's value is raised to match; other codecs only get a warning.
  if (ist->st->codecpar->video_delay < ist->dec_ctx->has_b_frames) {
    if (ist->dec_ctx->codec_id == AV_CODEC_ID_H264) {
      ist->st->codecpar->video_delay = ist->dec_ctx->has_b_frames;
    } else {
      av_log(ist->dec_ctx.get(), AV_LOG_WARNING,
             "video_delay is larger in decoder than demuxer %d > %d.\nIf you want to help, upload a sample of this "
             "file and contact the developers.\n",
             ist->dec_ctx->has_b_frames, ist->st->codecpar->video_delay);
    }
  }
  if (ret != AVERROR_EOF) check_decode_result(ist, got_output, ret, "video");

  if (*got_output && ret >= 0) {
    if (ist->dec_ctx->width != decoded_frame->width || ist->dec_ctx->height != decoded_frame->height ||
        ist->dec_ctx->pix_fmt != decoded_frame->format)
      Log(llDebug, "Frame parameters mismatch context %d,%d,%d != %d,%d,%d", decoded_frame->width,
          decoded_frame->height, decoded_frame->format, ist->dec_ctx->width, ist->dec_ctx->height,
          ist->dec_ctx->pix_fmt);
  }
  if (!*got_output || ret < 0) return ret;

  // A negative value means that the field order found by the decoder stays as it is.
  if (ist->top_field_first >= 0) decoded_frame->top_field_first = ist->top_field_first;
  ist->frames_decoded++;

  // Frames in the accelerator's format go through the retrieve hook before anything else touches
  // them. The format is read again afterwards because the hook may have changed it.
  if (ist->hwaccel_retrieve_data && decoded_frame->format == ist->hwaccel_pix_fmt) {
    const int err = ist->hwaccel_retrieve_data(ist->dec_ctx.get(), decoded_frame);
    if (err < 0) {
      av_frame_unref(decoded_frame);
      return err;
    }
  }
  ist->hwaccel_retrieved_pix_fmt = static_cast<AVPixelFormat>(decoded_frame->format);

  int64_t best_effort_timestamp = decoded_frame->best_effort_timestamp;
  if (eof && best_effort_timestamp == AV_NOPTS_VALUE && !ist->dts_buffer.empty()) {
    best_effort_timestamp = ist->dts_buffer.front();
    ist->dts_buffer.erase(ist->dts_buffer.begin());
  }
  if (best_effort_timestamp != AV_NOPTS_VALUE) {
    decoded_frame->pts = best_effort_timestamp;
    // next_pts is set as well, so the duration that decode_input_packet adds after this call
    // counts from this picture's time. A timestamp of 9000 at 1/90000 becomes 100000 microseconds.
    ist->next_pts = ist->pts = av_rescale_q(best_effort_timestamp, ist->st->time_base, AV_TIME_BASE_Q);
  }

  if (Fdebug_ts)
    Log(llInfo,
        "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s best_effort_ts:%" PRId64
        " best_effort_ts_time:%s keyframe:%d frame_type:%d time_base:%d/%d",
        ist->st->index, TsStr(decoded_frame->pts).c_str(), TsTimeStr(decoded_frame->pts, ist->st->time_base).c_str(),
        best_effort_timestamp, TsTimeStr(best_effort_timestamp, ist->st->time_base).c_str(),
        decoded_frame->key_frame, decoded_frame->pict_type, ist->st->time_base.num, ist->st->time_base.den);

  pre_process_video_frame(ist, decoded_frame);

  // An aspect ratio given by the container wins over the one in the coded pictures.
  if (ist->st->sample_aspect_ratio.num) decoded_frame->sample_aspect_ratio = ist->st->sample_aspect_ratio;

  if (ist->resample_width != decoded_frame->width || ist->resample_height != decoded_frame->height ||
      ist->resample_pix_fmt != decoded_frame->format) {
    Log(llInfo, "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s", ist->file_index,
        ist->st->index, ist->resample_width, ist->resample_height,
        static_cast<const char*>(av_x_if_null(av_get_pix_fmt_name(static_cast<AVPixelFormat>(ist->resample_pix_fmt)), "?")),
        decoded_frame->width, decoded_frame->height,
        static_cast<const char*>(av_x_if_null(av_get_pix_fmt_name(static_cast<AVPixelFormat>(decoded_frame->format)), "?")));
    ist->resample_width = decoded_frame->width;
    ist->resample_height = decoded_frame->height;
    ist->resample_pix_fmt = decoded_frame->format;
    // Without reinit_filters the new size is only recorded, and the existing graph receives the
    // changed frames.
    if (ist->reinit_filters) reconfigure_graphs(ist);
  }

  const int err = push_to_filters(ist, decoded_frame);
  av_frame_unref(ist->filter_frame.get());
  av_frame_unref(decoded_frame);
  // Unlike decode_audio, which returns a filter error to its caller, this one raises whatever
  // Fexit_on_error says.
  if (err < 0) RaiseException(print_error("Failed to inject frame into filter network", err));
  return ret;
}

// ---------------------------------------------------------------------------
// Sub-pictures of bitmap subtitles

int TCustomFFmpeg::sub2video_blank_frame(TInputStream* ist) {
  // The old buffer is dropped and a new one allocated instead of being cleared, because filters
  // may still hold references to the previous canvas. The size known to the decoder goes before
  // the one set for sub2video.
  AVFrame* frame = ist->sub2video.frame.get();
  av_frame_unref(frame);
  frame->width = ist->dec_ctx->width ? ist->dec_ctx->width : ist->sub2video.w;
  frame->height = ist->dec_ctx->height ? ist->dec_ctx->height : ist->sub2video.h;
  frame->format = AV_PIX_FMT_RGB32;
  const int ret = av_frame_get_buffer(frame, 32);
  if (ret < 0) return ret;
  // Zero in every byte gives alpha 0, so the canvas is fully transparent. The row length includes
  // padding, hence linesize and not width * 4.
  memset(frame->data[0], 0, static_cast<std::size_t>(frame->height) * frame->linesize[0]);
  return 0;
}

// Draws one paletted bitmap onto the canvas by looking up each index byte as a 32-bit colour. A
// rectangle that sticks out of the canvas is skipped whole, not clipped, so no write leaves the
// buffer.
void TCustomFFmpeg::sub2video_draw_rect(uint8_t* dst, int dst_linesize, int w, int h, AVSubtitleRect* r) {
  if (r->type != SUBTITLE_BITMAP) {
    Log(llWarning, "sub2video: non-bitmap subtitle");
    return;
  }
  if (r->x < 0 || r->x + r->w > w || r->y < 0 || r->y + r->h > h) {
    Log(llWarning, "sub2video: rectangle (%d %d %d %d) overflowing %d %d", r->x, r->y, r->w, r->h, w, h);
    return;
  }
  // Four bytes per pixel: at x 10, y 2 and a row of 2880 bytes the offset is 2 * 2880 + 10 * 4 =
  // 5800.
  dst += r->y * dst_linesize + r->x * 4;
  const uint8_t* src = r->data[0];
  const uint32_t* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
  for (int y = 0; y < r->h; y++) {
    uint32_t* dst2 = reinterpret_cast<uint32_t*>(dst);
    const uint8_t* src2 = src;
    for (int x = 0; x < r->w; x++) *(dst2++) = pal[*(src2++)];
    dst += dst_linesize;
    src += r->linesize[0];
  }
}

// Sends the current canvas at pts, in the stream's time base. AV_BUFFERSRC_FLAG_KEEP_REF leaves
// the frame with the stream, so the same picture can be sent again by sub2video_keep_alive. Before
// the first canvas is made there is nothing to send.
void TCustomFFmpeg::sub2video_push_frame(TInputStream* ist, int64_t pts) {
  AVFrame* frame = ist->sub2video.frame.get();
  if (!frame->data[0]) return;
  ist->sub2video.last_pts = frame->pts = pts;
  for (TInputFilter* ifl : ist->filters)
    if (av_buffersrc_add_frame_flags(ifl->filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH) < 0)
      Log(llDebug, "sub2video: a filter refused the canvas");
}

// Replaces the canvas by the given subtitle, or by an empty one if sub is null, and sends it.
// Streams without a sub2video frame are left alone.
void TCustomFFmpeg::sub2video_render(TInputStream* ist, AVSubtitle* sub) {
  AVFrame* frame = ist->sub2video.frame.get();
  if (!frame) return;
  int64_t pts, end_pts;
  unsigned num_rects = 0;
  if (sub) {
    // sub->pts is in microseconds but the display times are in milliseconds: 2000000 with a start
    // of 500 gives 2500000, or 2500 at a time base of 1/1000.
    pts = av_rescale_q(sub->pts + sub->start_display_time * 1000LL, AV_TIME_BASE_Q, ist->st->time_base);
    end_pts = av_rescale_q(sub->pts + sub->end_display_time * 1000LL, AV_TIME_BASE_Q, ist->st->time_base);
    num_rects = sub->num_rects;
  } else {
    // The empty canvas starts where the previous picture ends and has no end itself. INT64_MAX
    // also tells sub2video_finish that nothing is left to clear.
    pts = ist->sub2video.end_pts;
    end_pts = INT64_MAX;
  }
  if (sub2video_blank_frame(ist) < 0) {
    av_log(ist->dec_ctx.get(), AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
    return;
  }
  for (unsigned i = 0; i < num_rects; i++)
    sub2video_draw_rect(frame->data[0], frame->linesize[0], frame->width, frame->height, sub->rects[i]);
  sub2video_push_frame(ist, pts);
  ist->sub2video.end_pts = end_pts;
}

// Repeats the canvases of the subtitle streams in the same file as time moves on in ist. Subtitles
// come rarely, and a filter that joins them with video would otherwise wait for the next one.
void TCustomFFmpeg::sub2video_keep_alive(TInputStream* ist, int64_t pts) {
  TInputFile* infile = Finput_files[ist->file_index].get();
  for (int i = 0; i < infile->nb_streams; i++) {
    TInputStream* ist2 = Finput_streams[infile->ist_index + i].get();
    if (!ist2->sub2video.frame) continue;
    // One unit before the converted time, so that a subtitle starting exactly then can still
    // follow with a later timestamp: 9000 at 1/90000 is 100 at 1/1000, which gives 99.
    const int64_t pts2 = av_rescale_q(pts, ist->st->time_base, ist2->st->time_base) - 1;
    if (pts2 <= ist2->sub2video.last_pts) continue;
    // An expired picture, or a canvas that does not exist yet, is first replaced by an empty one.
    if (pts2 >= ist2->sub2video.end_pts || !ist2->sub2video.frame->data[0]) sub2video_render(ist2, nullptr);
    // The repeat is sent only if a filter asked for a frame in vain, which avoids piling up copies
    // nobody needs.
    int nb_reqs = 0;
    for (TInputFilter* ifl : ist2->filters) nb_reqs += av_buffersrc_get_nb_failed_requests(ifl->filter);
    if (nb_reqs) sub2video_push_frame(ist2, pts2);
  }
}

// Clears a picture that still has an end time, then sends a null frame, which marks the end of
// input for each filter. The order matters, as nothing is accepted after the end.
void TCustomFFmpeg::sub2video_finish(TInputStream* ist) {
  if (ist->sub2video.end_pts < INT64_MAX) sub2video_render(ist, nullptr);
  for (TInputFilter* ifl : ist->filters)
    if (av_buffersrc_add_frame(ifl->filter, nullptr) < 0) Log(llDebug, "sub2video: end of stream refused");
}

int TCustomFFmpeg::transcode_subtitles(TInputStream* ist, AVPacket* pkt, int* got_output) {
  AVSubtitle subtitle{};
  // Freed on every way out, also when an output raises.
  struct TSubtitleGuard {
    AVSubtitle* S;
    ~TSubtitleGuard() { avsubtitle_free(S); }
  } LGuard{&subtitle};
  int ret = avcodec_decode_subtitle2(ist->dec_ctx.get(), &subtitle, got_output, pkt);
  check_decode_result(nullptr, got_output, ret, "subtitle");
  if (ret < 0 || !*got_output) {
    // Only a draining packet has size 0; if it brings no further subtitle, the canvases end too.
    if (!pkt->size) sub2video_finish(ist);
    return ret;
  }
  // Holds each subtitle back until the next one is known, so it can be cut where its successor
  // starts. With the previous at 1000000 and the new one at 3000000 microseconds, end is 2000, and
  // a display time of 5000 ms shrinks to 2000.
  if (ist->fix_sub_duration) {
    int end = 1;
    if (ist->prev_sub.got_output) {
      end = static_cast<int>(av_rescale(subtitle.pts - ist->prev_sub.subtitle.pts, 1, 1000));
      if (end < static_cast<int>(ist->prev_sub.subtitle.end_display_time)) {
        av_log(ist->dec_ctx.get(), AV_LOG_DEBUG, "Subtitle duration reduced from %" PRIu32 " to %d%s\n",
               ist->prev_sub.subtitle.end_display_time, end, end <= 0 ? ", dropping it" : "");
        ist->prev_sub.subtitle.end_display_time = end;
      }
    }
    // The new subtitle goes into store and the stored one comes out to be written. On the first
    // call *got_output becomes 0 by this, so nothing is written yet. The guard then frees what
    // came out.
    std::swap(*got_output, ist->prev_sub.got_output);
    std::swap(ret, ist->prev_sub.ret);
    std::swap(subtitle, ist->prev_sub.subtitle);
    // The previous subtitle would have no time on screen, as with two that start together, and is
    // dropped.
    if (end <= 0) return ret;
  }
  if (!*got_output) return ret;

  // Done even without rectangles, because an empty subtitle has to wipe the picture before it.
  // Only the encoders below are spared such empty ones.
  if (ist->sub2video.frame) sub2video_render(ist, &subtitle);

  if (subtitle.num_rects) {
    ist->frames_decoded++;
    for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
      TOutputStream* ost = Foutput_streams[i].get();
      if (!check_output_constraints(ist, ost) || !ost->encoding_needed ||
          ost->enc->type != AVMEDIA_TYPE_SUBTITLE)
        continue;
      do_subtitle_out(Foutput_files[ost->file_index].get(), ost, &subtitle);
    }
  }
  return ret;
}

// The end carries the stream's end time (the next picture's or sample's),
// which filters such as fps use to place their last output.
int TCustomFFmpeg::mark_filters_finished(TInputStream* ist) {
  // AV_ROUND_PASS_MINMAX lets AV_NOPTS_VALUE through unchanged instead of scaling it into a
  // meaningless time.
  const int64_t pts = av_rescale_q_rnd(ist->pts, AV_TIME_BASE_Q, ist->st->time_base,
                                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  for (TInputFilter* ifl : ist->filters) {
    const int ret = av_buffersrc_close(ifl->filter, pts, AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0) return ret;
  }
  return 0;
}

// Takes one packet through decoding and stream copy; a null pkt means the input has ended. The
// result is non-zero until the decoder reports its end, so a decoded stream is drained by repeated
// calls with null. no_eof keeps the filters open at that end, so more input can follow.
int TCustomFFmpeg::process_input_packet(TInputStream* ist, const AVPacket* pkt, int no_eof) {
  init_input_stream_ts(ist, pkt);

  if (!FDecodePkt && !(FDecodePkt = MakePacket())) return AVERROR(ENOMEM);
  AVPacket* avpkt = FDecodePkt.get();
  av_packet_unref(avpkt);
  if (pkt) {
    // Work is done on a second reference because decode_video overwrites its dts, while
    // do_streamcopy below still needs the caller's packet with its own times.
    const int ret = av_packet_ref(avpkt, pkt);
    if (ret < 0) return ret;
  }

  if (pkt && pkt->dts != AV_NOPTS_VALUE) {
    // A real timestamp replaces the estimated clock. For decoded video pts is left out, since
    // pictures may be shown in another order than decoded and their time comes from the decoder.
    ist->next_dts = ist->dts = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
    if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed)
      ist->next_pts = ist->pts = ist->dts;
  }

  const bool eof_reached = ist->decoding_needed && decode_input_packet(ist, avpkt, pkt);
  av_packet_unref(avpkt);

  if (!pkt && ist->decoding_needed && eof_reached && !no_eof) {
    if (mark_filters_finished(ist) < 0) RaiseException(std::string("Error marking filters as finished"));
  }

  if (!ist->decoding_needed && pkt) advance_copied_stream_ts(ist, pkt);

  if (pkt) {
    for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
      TOutputStream* ost = Foutput_streams[i].get();
      if (!check_output_constraints(ist, ost) || ost->encoding_needed) continue;
      do_streamcopy(ist, ost, pkt);
    }
  }
  return !eof_reached;
}

// Gives the stream's clock its start on the first call, and fills in next times that are unknown
// on any later one.
void TCustomFFmpeg::init_input_stream_ts(TInputStream* ist, const AVPacket* pkt) {
  if (!ist->saw_first_ts) {
    // Decoding starts ahead of display by the reordering delay: 2 delayed pictures at 25 fps give
    // -2 * 1000000 / 25 = -80000 microseconds.
    ist->dts = ist->st->avg_frame_rate.num
                   ? -ist->dec_ctx->has_b_frames * AV_TIME_BASE / av_q2d(ist->st->avg_frame_rate)
                   : 0;
    ist->pts = 0;
    // A copied stream has no decoder to supply times, so it starts from its first packet.
    if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist->decoding_needed) {
      ist->dts += av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q);
      ist->pts = ist->dts;
    }
    ist->saw_first_ts = 1;
  }
  if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;
}

// Estimates one picture's length in microseconds, or 0 if the frame rate is unknown. Ticks may be
// fields: at 25 fps with 2 ticks per frame, a repeat_pict of 1 gives 1000000 * 2 / 25 / 2 = 40000.
int64_t TCustomFFmpeg::decoder_frame_duration(const TInputStream* ist) {
  const AVCodecContext* dec = ist->dec_ctx.get();
  if (dec->framerate.num == 0 || dec->framerate.den == 0) return 0;
  const AVCodecParserContext* parser = av_stream_get_parser(ist->st);
  const int ticks = parser ? parser->repeat_pict + 1 : dec->ticks_per_frame;
  return (static_cast<int64_t>(AV_TIME_BASE) * dec->framerate.den * ticks) / dec->framerate.num /
         dec->ticks_per_frame;
}

// Feeds one packet and takes out its frames, or at the end of input does one drain step. Returns
// true once the decoder has ended. An undecodable packet is logged and dropped, and the stream
// goes on with the next.
bool TCustomFFmpeg::decode_input_packet(TInputStream* ist, AVPacket* avpkt, const AVPacket* pkt) {
  bool repeating = false;
  for (;;) {
    int got_output = 0;
    ist->pts = ist->next_pts;
    ist->dts = ist->next_dts;
    // Only the first round sends the packet; later ones just fetch, or the same data would be
    // decoded twice.
    AVPacket* LSend = repeating ? nullptr : avpkt;
    int ret;
    switch (ist->dec_ctx->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        ret = decode_audio(ist, LSend, &got_output);
        break;
      case AVMEDIA_TYPE_VIDEO:
        ret = decode_video(ist, LSend, &got_output, !pkt);
        // The last fetch round of a packet finds nothing and must not count, or the clock would
        // run twice as fast. A packet with one frame therefore adds its duration once.
        if (!repeating || !pkt || got_output) {
          const int64_t duration = pkt && pkt->duration ? av_rescale_q(pkt->duration, ist->st->time_base, AV_TIME_BASE_Q)
                                                        : decoder_frame_duration(ist);
          if (ist->dts != AV_NOPTS_VALUE && duration)
            ist->next_dts += duration;
          else
            ist->next_dts = AV_NOPTS_VALUE;
          if (got_output) ist->next_pts += duration;
        }
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        // A subtitle packet is decoded whole in the first round, so the second only ends the loop.
        if (repeating) {
          ret = 0;
          break;
        }
        ret = transcode_subtitles(ist, avpkt, &got_output);
        // Subtitle decoders report no end of their own, so a successful call after the input has
        // ended counts as the end.
        if (!pkt && ret >= 0) ret = AVERROR_EOF;
        break;
      default:
        ret = -1;
        break;
    }
    if (ret == AVERROR_EOF) return true;
    if (ret < 0) {
      const std::string LMsg =
          print_error(Format("Error while decoding stream #%d:%d", ist->file_index, ist->st->index), ret);
      Log(llError, "%s", LMsg.c_str());
      if (Fexit_on_error) RaiseException(LMsg);
      // A failed drain call is no end: frame threads hand over their delayed
      // pictures and errors one by one until the decoder reports its end. Only
      // a decoder that fails without end is given up.
      return !pkt && ++ist->drain_errors >= CMaxDrainErrors;
    }
    ist->drain_errors = 0;
    // One frame per drain call; a packet is decoded until nothing comes out.
    if (!got_output || !pkt) return false;
    repeating = true;
  }
}

// Keeps the clock of a stream that is copied without decoding. The current packet gets the time
// predicted before, then the next one is predicted from frame size, frame rate or packet duration.
void TCustomFFmpeg::advance_copied_stream_ts(TInputStream* ist, const AVPacket* pkt) {
  ist->dts = ist->next_dts;
  switch (ist->dec_ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (ist->dec_ctx->sample_rate)
        ist->next_dts += (static_cast<int64_t>(AV_TIME_BASE) * ist->dec_ctx->frame_size) / ist->dec_ctx->sample_rate;
      else
        ist->next_dts += av_rescale_q(pkt->duration, ist->st->time_base, AV_TIME_BASE_Q);
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (ist->framerate.num) {
        const AVRational time_base_q = AV_TIME_BASE_Q;
        // Counting in whole frames keeps rounding errors from adding up. At 25 fps a time of 80000
        // is frame 2, and frame 3 converts back to 120000.
        const int64_t next_dts = av_rescale_q(ist->next_dts, time_base_q, av_inv_q(ist->framerate));
        ist->next_dts = av_rescale_q(next_dts + 1, av_inv_q(ist->framerate), time_base_q);
      } else if (pkt->duration) {
        ist->next_dts += av_rescale_q(pkt->duration, ist->st->time_base, AV_TIME_BASE_Q);
      } else {
        ist->next_dts += decoder_frame_duration(ist);
      }
      break;
    default:
      break;
  }
  // Without a decoder there is no separate display time here, so pts follows dts.
  ist->pts = ist->dts;
  ist->next_pts = ist->next_dts;
}

}  // namespace wodex
