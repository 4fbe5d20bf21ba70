// Stream components: a codec, its decoder record and thread (and for audio the
// device) per opened stream; closing components and a whole open.
#include <cmath>

#include "foundation/FFOptions.h"
#include "foundation/MemoryIO.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"
#include "runtime/SDLLoader.h"
#include "runtime/SoundTouchStubs.h"

namespace wodex {

namespace {

// The decoder for the stream's codec, or the one forced by name; null with
// AError saying why.
const AVCodec* FindDecoder(AVCodecID AId, const std::string& AForcedName, std::string& AError) {
  // A forced name takes the place of the codec id altogether; the id is looked up only when no
  // name is set.
  const AVCodec* LCodec = AForcedName.empty() ? avcodec_find_decoder(AId)
                                              : avcodec_find_decoder_by_name(AForcedName.c_str());
  if (LCodec) return LCodec;
  if (!AForcedName.empty())
    AError = Format("No codec could be found with name \"%s\"", AForcedName.c_str());
  else
    AError = Format("No codec could be found with id %d", int(AId));
  return nullptr;
}

}  // namespace

// Opens one stream's codec and starts its decoder thread. The result is negative on failure, with
// -1 for an index outside the input's streams. LContext holds the codec context until it is moved
// into the decoder, so earlier returns release it.
int32_t TFFBasePlayer::stream_component_open(PVideoState is, int32_t stream_index) {
  AVFormatContext* ic = is->ic.get();
  if (stream_index < 0 || stream_index >= static_cast<int32_t>(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[stream_index];
  TAVCodecContextPtr LContext(avcodec_alloc_context3(nullptr));
  if (!LContext) return AVERROR(ENOMEM);
  AVCodecContext* avctx = LContext.get();
  int ret = avcodec_parameters_to_context(avctx, st->codecpar);
  if (ret < 0) return ret;
  // The codec parameters carry no time base; the decoder needs the stream's to read packet
  // timestamps.
  avctx->pkt_timebase = st->time_base;
  if (avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    const AVCodecDescriptor* LDesc = avcodec_descriptor_get(avctx->codec_id);
    if (!LDesc || !(LDesc->props & AV_CODEC_PROP_BITMAP_SUB))
      DoErrLog("Only bitmap based sutitles supported.", false);
  }

  std::string LForced;
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // Noted before the decoder is looked up, so the choice stays recorded even when opening
      // fails.
      is->last_audio_stream = stream_index;
      LForced = audio_codec_name();
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->last_subtitle_stream = stream_index;
      LForced = subtitle_codec_name();
      break;
    case AVMEDIA_TYPE_VIDEO:
      is->last_video_stream = stream_index;
      LForced = video_codec_name();
      break;
    default:
      break;
  }
  std::string LError;
  const AVCodec* codec = FindDecoder(avctx->codec_id, LForced, LError);
  if (!codec) {
    DoErrLog(LError, false);
    return AVERROR(EINVAL);
  }
  // A decoder forced by name may have another id than the stream's; the option filter below goes
  // by the decoder's.
  avctx->codec_id = codec->id;
  int LLowres = Flowres;
  // Each lowres step halves the decoded size: 1920 pixels at lowres 1 become 960. A request of 2
  // with a decoder maximum of 1 is logged and lowered to 1.
  if (LLowres > codec->max_lowres) {
    ZEDavavi()->Log(this, llWarning, "The maximum value for lowres supported by the decoder is %d",
                    int(codec->max_lowres));
    LLowres = codec->max_lowres;
  }
  avctx->lowres = LLowres;
  if (Ffast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;

  TAVDictionary LOpts;
  *LOpts.Ptr() = filter_codec_opts(is->codec_opts.Get(), avctx->codec_id, ic, st, codec);
  if (!av_dict_get(LOpts.Get(), "threads", nullptr, 0)) av_dict_set(LOpts.Ptr(), "threads", "auto", 0);
  if (LLowres) av_dict_set_int(LOpts.Ptr(), "lowres", LLowres, 0);
  if ((ret = avcodec_open2(avctx, codec, LOpts.Ptr())) < 0) {
    DoErrLog("avcodec_open2() failed.", false);
    return ret;
  }
  // avcodec_open2 takes the options it recognises out of the dictionary, so an entry still here
  // was understood by nobody, and the open is given up.
  if (const AVDictionaryEntry* E = av_dict_get(LOpts.Get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    DoErrLog(Format("Option %s not found.", E->key), false);
    return AVERROR_OPTION_NOT_FOUND;
  }

  is->eof = 0;
  // Undoes the AVDISCARD_ALL that stream_component_close leaves, so that a reopened stream
  // delivers packets again.
  st->discard = AVDISCARD_DEFAULT;
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      return open_audio_component(is, stream_index, std::move(LContext));
    case AVMEDIA_TYPE_VIDEO: {
      is->video_stream = stream_index;
      is->video_st = st;
      is->viddec_width = avctx->width;
      is->viddec_height = avctx->height;
      const AVRational LRate = av_guess_frame_rate(ic, st, nullptr);
      // Seconds per picture, the inverse of the frame rate: 25/1 gives 0.04. An unknown rate gives
      // 0 instead of a division by zero.
      is->frame_delay = LRate.num && LRate.den ? av_q2d(AVRational{LRate.den, LRate.num}) : 0.0;
      decoder_init(&is->viddec, std::move(LContext), &is->videoq, &is->continue_read_thread);
      if ((ret = decoder_start(&is->viddec, [this](PVideoState s) { return do_video_thread(s); }, is)) < 0)
        return ret;
      is->queue_attachments_req = 1;
      return 0;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      is->subtitle_stream = stream_index;
      is->subtitle_st = st;
      decoder_init(&is->subdec, std::move(LContext), &is->subtitleq, &is->continue_read_thread);
      return decoder_start(&is->subdec, [this](PVideoState s) { return do_subtitle_thread(s); }, is);
    default:
      return 0;
  }
}

// Settles the sample rate and layout to ask for, opens the device with them, then hands the
// context to the decoder and starts its thread. Fields the thread may read are set before it
// starts.
int32_t TFFBasePlayer::open_audio_component(PVideoState is, int32_t stream_index, TAVCodecContextPtr AContext) {
  AVFormatContext* ic = is->ic.get();
  AVStream* st = ic->streams[stream_index];
  AVCodecContext* avctx = AContext.get();
  int32_t LRate;
  TAudioParams LLayout;
  if (FDisableAudioFilter) {
    LRate = avctx->sample_rate;
    LLayout.SetLayout(avctx->ch_layout);
  } else {
    // The filters may change rate or layout, so the device is opened for what the sink delivers,
    // not for what the decoder does.
    is->audio_filter_src.freq = avctx->sample_rate;
    is->audio_filter_src.SetLayout(avctx->ch_layout);
    is->audio_filter_src.fmt = avctx->sample_fmt;
    const int ret = configure_audio_filters(is, AudioFilters(), 0);
    if (ret < 0) return ret;
    // stream_close clears out_audio_filter under the same lock.
    std::lock_guard<std::mutex> LLock(is->filter_lock);
    LRate = av_buffersink_get_sample_rate(is->out_audio_filter);
    AVChannelLayout LSinkLayout{};
    av_buffersink_get_ch_layout(is->out_audio_filter, &LSinkLayout);
    LLayout.SetLayout(LSinkLayout);
    av_channel_layout_uninit(&LSinkLayout);
  }
  int ret;
  {
    TSDLGuard LSDL;
    ret = audio_open(is, &LLayout.ch_layout, LRate, &is->audio_tgt);
  }
  if (ret < 0) return ret;
  // A result that is not negative is the device's buffer size in bytes.
  is->audio_hw_buf_size = ret;
  is->audio_src = is->audio_tgt;
  is->audio_buf_size = 0;
  is->audio_buf_index = 0;
  // The AUDIO_DIFF_AVG_NB-th root of 0.01: synchronize_audio multiplies its running sum by this
  // each time, so after that many calls an old difference counts for one percent.
  is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
  is->audio_diff_avg_count = 0;
  // The playing time of one device buffer: 8192 bytes at 192000 bytes per second give about 0.043
  // s. Against a video master, synchronize_audio leaves smaller average differences alone.
  is->audio_diff_threshold = double(is->audio_hw_buf_size) / is->audio_tgt.bytes_per_sec;
  is->audio_stream = stream_index;
  is->audio_st = st;
  // In microseconds, or -1 when unknown: 441000 ticks of 1/44100 s become 10000000.
  is->AudioDuration =
      st->duration != AV_NOPTS_VALUE ? av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE}) : -1;
  decoder_init(&is->auddec, std::move(AContext), &is->audioq, &is->continue_read_thread);
  if ((ic->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
      !ic->iformat->read_seek) {
    is->auddec.start_pts = st->start_time;
    is->auddec.start_pts_tb = st->time_base;
  }
  if ((ret = decoder_start(&is->auddec, [this](PVideoState s) { return do_audio_thread(s); }, is)) < 0) return ret;
  // SDL opens a device paused; it is let run only once the decoder thread has started.
  SDL_PauseAudioDevice(FAudioDeviceID, 0);
  return 0;
}

// Stops the decoder, releases what belongs to it, then marks the stream as closed. Without an
// input or with an index out of range it does nothing.
void TFFBasePlayer::stream_component_close(PVideoState is, int32_t stream_index) {
  AVFormatContext* ic = is->ic.get();
  if (!ic || stream_index < 0 || stream_index >= static_cast<int32_t>(ic->nb_streams)) return;
  AVStream* st = ic->streams[stream_index];
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      decoder_abort(&is->auddec, &is->sampq);
      {
        TSDLGuard LSDL;
        // The exchange hands the id to a single caller, so the device is not closed twice. After
        // the close no device callback runs, and the buffers below can go.
        if (const SDL_AudioDeviceID LId = FAudioDeviceID.exchange(0)) SDL_CloseAudioDevice(LId);
      }
      decoder_destroy(&is->auddec);
      is->audio_buf2.reset();
      is->audio_buf2_size = 0;
      is->swr_ctx.reset();
      is->audio_buf1.reset();
      is->audio_buf1_size = 0;
      is->audio_buf = nullptr;
      is->soundtouch.reset();
      is->rdft.reset();
      is->rdft_data.reset();
      is->rdft_bits = 0;
      break;
    }
    case AVMEDIA_TYPE_VIDEO:
      decoder_abort(&is->viddec, &is->pictq);
      decoder_destroy(&is->viddec);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      decoder_abort(&is->subdec, &is->subpq);
      decoder_destroy(&is->subdec);
      break;
    default:
      break;
  }
  // The demuxer drops this stream's packets until it is opened again.
  st->discard = AVDISCARD_ALL;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      is->audio_st = nullptr;
      is->audio_stream = -1;
      is->AudioDuration = -1;
      break;
    case AVMEDIA_TYPE_VIDEO:
      is->video_st = nullptr;
      is->video_stream = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->subtitle_st = nullptr;
      is->subtitle_stream = -1;
      break;
    default:
      break;
  }
}

// Tears down in order of use: the read thread first, then the components, the input, and last the
// queues and filters they worked with.
void TFFBasePlayer::stream_close(PVideoState is) {
  // Set before the signal, so that a read thread woken by it finds the request.
  is->abort_request = 1;
  is->continue_read_thread.Signal();
  // A thread cannot join itself, so the join is left out when the read thread is the caller.
  if (is->read_tid.joinable() && is->read_tid.get_id() != std::this_thread::get_id()) is->read_tid.join();
  // Must come before the input is moved away: stream_component_close returns at once when is->ic
  // is null.
  if (is->audio_stream >= 0) stream_component_close(is, is->audio_stream);
  if (is->video_stream >= 0) stream_component_close(is, is->video_stream);
  if (is->subtitle_stream >= 0) stream_component_close(is, is->subtitle_stream);
  {
    // The picture on show reads its stream's size under FShownLock.
    TAVInputURLPtr LInput;
    {
      // Only the move is done under the lock. LInput outlives the inner block, so the input is
      // closed after the lock is released.
      std::lock_guard<std::mutex> LLock(FShownLock);
      LInput = std::move(is->ic);
    }
  }
  packet_queue_destroy(&is->videoq);
  packet_queue_destroy(&is->audioq);
  packet_queue_destroy(&is->subtitleq);
  frame_queue_destroy(&is->pictq);
  frame_queue_destroy(&is->sampq);
  frame_queue_destroy(&is->subpq);
  {
    std::lock_guard<std::mutex> LLock(is->filter_lock);
    // The graph owns its filters, so both pointers into it are cleared under the same lock.
    is->agraph.reset();  // set up for an audio stream whose thread never ran
    is->in_audio_filter = nullptr;
    is->out_audio_filter = nullptr;
  }
  is->img_convert_ctx.reset();
  is->sub_convert_ctx.reset();
  is->vis_texture.reset();
  is->sub_texture.reset();
}

}  // namespace wodex
