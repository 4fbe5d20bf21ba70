// TFFDecoder: stream selection, the read loop and picture decoding.
#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"
#include "foundation/MemoryIO.h"

namespace wodex {

namespace {
bool IsNoPts(int64_t AValue) { return AValue == AV_NOPTS_VALUE; }
}  // namespace

bool TFFDecoder::Refused(const char*) { return false; }

AVPacket* TFFDecoder::Packet() {
  if (!FPacket) FPacket = MakePacket();
  return FPacket.get();
}

// Both filter contexts belong to the graph and die with it, so the pointers must not outlive the
// reset.
void TFFDecoder::FreeFilterGraph() {
  Ffilter_graph.reset();
  Fbuffersink_ctx = Fbuffersrc_ctx = nullptr;
  Ffilter_flushed = false;
}

void TFFDecoder::ResetPicture() {
  if (!IsNoPts(FPicture.PTS)) FLastPTS = FPicture.PTS;
  FPicture.PixFmt = AV_PIX_FMT_NONE;
  FPicture.Width = FPicture.Height = -1;
  FPicture.IsKeyFrame = FPicture.IsInterlaced = FPicture.IsTopFieldFirst = false;
  FPicture.PictureType = AV_PICTURE_TYPE_NONE;
  FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
  FRunPrevPTS = AV_NOPTS_VALUE;
  FPicture.StreamIndex = -1;
  FPicture.Position = -1;
  FPicture.Ready = false;
  FPicture.Frame = nullptr;
  FPicture.Picture = TAVPicture{};
  if (FPictureFrame) av_frame_unref(FPictureFrame.get());
  // Clearing the remembered filter text together with the graph makes the next picture build a new
  // one.
  Flast_vfilters.clear();
  FreeFilterGraph();
}

// Returns false when no file is loaded, but throws for a handle the decoder does not own, so
// SelectVideoStreamIndex and Decode can throw as well.
bool TFFDecoder::CheckHandle() {
  if (!FFileHandle) {
    DoErrLog(AV_LOG_WARNING, "file not loaded.");
    return false;
  }
  if (OwnHandle()) return true;
  DoErrLog(AV_LOG_WARNING, "file cannot be seeked, handle is readonly.");
  throw EDecoderError("file cannot be seeked, handle is readonly.");
}

bool TFFDecoder::CanSeek() {
  if (!CheckHandle()) return false;
  if (FFileHandle->iformat && strcasecmp(FFileHandle->iformat->name, "image2") == 0) {
    ZEDavavi()->Log(this, llInfo, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

int32_t TFFDecoder::SelectVideoStreamIndex(int32_t AIndex) {
  if (!CheckHandle()) return -1;
  if (AIndex < 0) AIndex = FDesireVideoIndex >= 0 ? FDesireVideoIndex : FFirstVideoStreamIndex;
  if (!CheckStreamIndex(AIndex, static_cast<int32_t>(FFileHandle->nb_streams), AVMEDIA_TYPE_VIDEO, "video")) return -1;
  if (AIndex != FDesireVideoIndex) {
    ResetPicture();
    const AVStream* S = Stream(AIndex);
    // The average rate is used only if both its parts are nonzero. DuplicatePicture falls back on
    // FFrameRate for drained pictures without a time.
    FFrameRate = (S->avg_frame_rate.num && S->avg_frame_rate.den) ? S->avg_frame_rate : S->r_frame_rate;
  }
  FDesireVideoIndex = FSeekIndex = AIndex;
  return AIndex;
}

int64_t TFFDecoder::Position() {
  if (!FFileHandle) {
    DoErrLog(AV_LOG_WARNING, "file not loaded.");
    return -1;
  }
  if (!FFileHandle->pb) {
    DoErrLog(AV_LOG_WARNING, "cannot get position");
    return -1;
  }
  return avio_seek(FFileHandle->pb, 0, SEEK_CUR);
}

TAVCodecContextPtr TFFDecoder::OpenDecoder(int32_t AIndex, AVMediaType AType) {
  AVStream* S = Stream(AIndex);
  if (S->codecpar->codec_type != AType) {
    DoErrLog(AV_LOG_ERROR, "stream #%d has an unexpected type.", AIndex);
    return nullptr;
  }
  if (AType == AVMEDIA_TYPE_VIDEO && (S->codecpar->width == 0 || S->codecpar->height == 0)) {
    DoErrLog(AV_LOG_ERROR, "frame size of codec is invalid.");
    return nullptr;
  }
  const AVCodec* LCodec = avcodec_find_decoder(S->codecpar->codec_id);
  if (!LCodec) {
    DoErrLog(AV_LOG_ERROR, "Unsupported codec (id=%d) for input file stream #%d", S->codecpar->codec_id, AIndex);
    return nullptr;
  }
  TAVCodecContextPtr LContext(avcodec_alloc_context3(LCodec));
  if (!LContext || avcodec_parameters_to_context(LContext.get(), S->codecpar) < 0) {
    DoErrLog(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", AIndex);
    return nullptr;
  }
  LContext->pkt_timebase = S->time_base;
  // With frame threading a decoder holds back further pictures; one thread avoids that delay.
  if (AType == AVMEDIA_TYPE_VIDEO) LContext->thread_count = 1;
  TAVDictionary LOpts;
  *LOpts.Ptr() = filter_codec_opts(FOptions->codec_opts(), LContext->codec_id, FFileHandle, S, LCodec);
  if (avcodec_open2(LContext.get(), LCodec, LOpts.Ptr()) < 0) {
    DoErrLog(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", AIndex);
    return nullptr;
  }
  return LContext;
}

bool TFFDecoder::OpenVideoDecoder(int32_t AIndex) {
  if (FVideoCodec && FVideoCodecIndex == AIndex) return true;
  FVideoCodec = OpenDecoder(AIndex, AVMEDIA_TYPE_VIDEO);
  // A failed opening leaves the index at -1, so the next call tries again instead of reusing the
  // decoder.
  FVideoCodecIndex = FVideoCodec ? AIndex : -1;
  return FVideoCodec != nullptr;
}

// Makes the graph fit the filter text and the frame: returns 0 if it already does, if no filter is
// wanted, or after a successful rebuild. A negative result means the graph has been freed;
// Flast_vfilters is then empty, so the next frame tries again.
int TFFDecoder::configure_video_filters(const std::string& AFilters, AVStream* AStream, const AVFrame* AFrame) {
  // The buffer source is set up for one size and pixel format. A stream that changes from 1280x720
  // to 1920x1080 therefore needs a new graph even with the same filter text.
  const bool LSameInput =
      AFrame->width == Ffilter_w && AFrame->height == Ffilter_h && AFrame->format == Ffilter_fmt;
  if (AFilters == Flast_vfilters && (AFilters.empty() || (Ffilter_graph && LSameInput))) {
    if (AFilters.empty() && Ffilter_graph) FreeFilterGraph();
    return 0;
  }
  FreeFilterGraph();
  Flast_vfilters.clear();
  if (AFilters.empty()) return 0;

  TAVFilterInOutPtr LOutputs(avfilter_inout_alloc());
  TAVFilterInOutPtr LInputs(avfilter_inout_alloc());
  const AVFilter* LSrc = avfilter_get_by_name("buffer");
  const AVFilter* LSink = avfilter_get_by_name("buffersink");
  Ffilter_graph.reset(avfilter_graph_alloc());
  int LRet = 0;
  if (!LOutputs || !LInputs || !LSrc || !LSink || !Ffilter_graph) {
    LRet = AVERROR(ENOMEM);
  } else {
    Ffilter_graph->nb_threads = 1;
    const AVRational LSar = FVideoCodec->sample_aspect_ratio;
    std::string LArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
                               AFrame->height, AFrame->format, AStream->time_base.num, AStream->time_base.den,
                               LSar.num, LSar.den > 0 ? LSar.den : 1);
    const AVRational LRate = av_guess_frame_rate(FFileHandle, AStream, nullptr);
    if (LRate.num && LRate.den) LArgs += Format(":frame_rate=%d/%d", LRate.num, LRate.den);
    LRet = avfilter_graph_create_filter(&Fbuffersrc_ctx, LSrc, "in", LArgs.c_str(), nullptr, Ffilter_graph.get());
    if (LRet < 0) {
      ZEDavavi()->Log(this, llError, "Cannot create buffer source");
    } else if ((LRet = avfilter_graph_create_filter(&Fbuffersink_ctx, LSink, "out", nullptr, nullptr,
                                                    Ffilter_graph.get())) < 0) {
      ZEDavavi()->Log(this, llError, "Cannot create buffer sink");
    } else {
      // The sink accepts only the format of the input, so filtered pictures keep the decoder's
      // pixel format whatever the filters work in.
      const int LFormat = AFrame->format;
      if ((LRet = av_opt_set_bin(Fbuffersink_ctx, "pix_fmts", reinterpret_cast<const uint8_t*>(&LFormat),
                                 sizeof(LFormat), AV_OPT_SEARCH_CHILDREN)) < 0) {
        ZEDavavi()->Log(this, llError, "Cannot set output pixel format");
      } else {
        // The lists are named from the filter text's side: the source's output feeds the text's
        // label "in", and the sink's input takes from "out". The names are duplicated because
        // freeing the list frees them too.
        LOutputs->name = av_strdup("in");
        LOutputs->filter_ctx = Fbuffersrc_ctx;
        LOutputs->pad_idx = 0;
        LOutputs->next = nullptr;
        LInputs->name = av_strdup("out");
        LInputs->filter_ctx = Fbuffersink_ctx;
        LInputs->pad_idx = 0;
        LInputs->next = nullptr;
        // The parser takes the lists over and hands back what it left.
        AVFilterInOut* LIn = LInputs.release();
        AVFilterInOut* LOut = LOutputs.release();
        LRet = avfilter_graph_parse_ptr(Ffilter_graph.get(), AFilters.c_str(), &LIn, &LOut, nullptr);
        LInputs.reset(LIn);
        LOutputs.reset(LOut);
        if (LRet >= 0) LRet = avfilter_graph_config(Ffilter_graph.get(), nullptr);
      }
    }
  }
  if (LRet < 0) {
    FreeFilterGraph();
    return LRet;
  }
  Flast_vfilters = AFilters;
  Ffilter_w = AFrame->width;
  Ffilter_h = AFrame->height;
  Ffilter_fmt = AFrame->format;
  return 0;
}

// Moves the frame into FPictureFrame and fills FPicture from it. No pixels are copied: AFrame is
// empty afterwards, and the pointers in FPicture hold until the next picture or ResetPicture
// releases the frame.
void TFFDecoder::DuplicatePicture(AVFrame* AFrame, AVRational ATimeBase) {
  if (!FPictureFrame) FPictureFrame = MakeFrame();
  av_frame_unref(FPictureFrame.get());
  av_frame_move_ref(FPictureFrame.get(), AFrame);
  AVFrame* F = FPictureFrame.get();
  const AVStream* S = Stream(FDesireVideoIndex);

  FPicture.PixFmt = static_cast<AVPixelFormat>(F->format);
  FPicture.Width = F->width;
  FPicture.Height = F->height;
  FPicture.IsKeyFrame = F->key_frame != 0;
  FPicture.IsInterlaced = F->interlaced_frame != 0;
  FPicture.IsTopFieldFirst = F->top_field_first != 0;
  FPicture.PictureType = F->pict_type;
  FPicture.Frame = F;

  // Times are first brought to the stream's unit, because a filter sink may count in another one,
  // and then counted from the stream's start. With a time base of 1/90000, a stamp of 270000 and a
  // start of 90000, 180000 is left, which is 2000000 microseconds.
  int64_t LStamp = F->pts;
  if (!IsNoPts(LStamp) && av_cmp_q(ATimeBase, S->time_base) != 0)
    LStamp = av_rescale_q(LStamp, ATimeBase, S->time_base);
  const int64_t LPrev = FPicture.PTS;
  int64_t LNew = AV_NOPTS_VALUE;
  if (!IsNoPts(LStamp)) {
    if (!IsNoPts(S->start_time)) LStamp -= S->start_time;
    LNew = av_rescale_q(LStamp, S->time_base, AVRational{1, AV_TIME_BASE});
    ZEDavavi()->Log(this, llDebug, "decode PTS: %0.3f", LNew / 1000000.0);
  }
  // A picture drained at the end whose packet gave no presentation time has
  // no time of its own, or only a decoding time that does not follow the
  // previous picture's: it continues the interval of the pictures before it.
  if (FEOFpkt && !IsNoPts(LPrev) && (IsNoPts(LNew) || (IsNoPts(FOriginalPTS) && LNew <= LPrev)))
    LNew = LPrev + (!IsNoPts(FRunPrevPTS) && LPrev > FRunPrevPTS ? LPrev - FRunPrevPTS
                                                                 : GetFrameInterval(FFrameRate));
  // FRunPrevPTS holds the time before the current one for the rule above. After 960000 and
  // 1000000, a drained picture without a time gets 1000000 + 40000 = 1040000; with no earlier
  // pair, the frame rate gives the step.
  if (!IsNoPts(LPrev)) FLastPTS = LPrev;
  FRunPrevPTS = LPrev;
  FPicture.PTS = LNew;
  FPicture.OriginalDTS = F->pkt_dts;
  FPicture.OriginalPTS = FOriginalPTS;
  FPicture.StreamIndex = FDesireVideoIndex;
  FPicture.Position = F->pkt_pos;
  for (int I = 0; I < AV_NUM_DATA_POINTERS; ++I) {
    FPicture.Picture.data[I] = F->data[I];
    FPicture.Picture.linesize[I] = F->linesize[I];
  }
  FPicture.Ready = true;
}

// Fetches one picture from the filter graph or the decoder. 1 means FPicture is filled, 0 that the
// decoder wants another packet, AVERROR_EOF that nothing more will come; other negative values are
// errors.
int TFFDecoder::ReceivePicture() {
  if (!FDecodedFrame) FDecodedFrame = MakeFrame();
  if (!FFilteredFrame) FFilteredFrame = MakeFrame();
  if (!FDecodedFrame || !FFilteredFrame) return AVERROR(ENOMEM);
  AVFrame* LDecoded = FDecodedFrame.get();
  AVFrame* LFiltered = FFilteredFrame.get();
  AVStream* S = Stream(FDesireVideoIndex);
  for (;;) {
    // The graph is asked before the decoder, since one decoded frame can give several filtered
    // ones, and these must leave first to keep the order.
    if (Ffilter_graph) {
      const int R = av_buffersink_get_frame(Fbuffersink_ctx, LFiltered);
      if (R >= 0) {
        DuplicatePicture(LFiltered, av_buffersink_get_time_base(Fbuffersink_ctx));
        return 1;
      }
      if (R == AVERROR_EOF) return AVERROR_EOF;
    }
    const int R = avcodec_receive_frame(FVideoCodec.get(), LDecoded);
    if (R == AVERROR(EAGAIN)) return 0;
    if (R == AVERROR_EOF) {
      // When the decoder has ended, the filters may still hold frames. A null frame tells the
      // source so, once, and the next round collects what comes out.
      if (Ffilter_graph && !Ffilter_flushed) {
        Ffilter_flushed = true;
        const int LFlush = av_buffersrc_add_frame(Fbuffersrc_ctx, nullptr);
        if (LFlush >= 0) continue;
        ZEDavavi()->Log(this, llError, "%s", print_error("Error while feeding the filtergraph", LFlush).c_str());
      }
      return AVERROR_EOF;
    }
    if (R < 0) return R;

    if (ZEDavavi()->WillLog(llDebug))
      ZEDavavi()->Log(this, llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%s)",
                      FDesireVideoIndex, LDecoded->pkt_dts, LDecoded->pts, LDecoded->flags, LDecoded->pict_type,
                      AVPictureTypeCaption(LDecoded->pict_type).c_str());
    // The raw time is saved before the estimate replaces it: DuplicatePicture takes an unset
    // FOriginalPTS as the sign that a picture had no presentation time.
    FOriginalPTS = LDecoded->pts;
    LDecoded->pts = LDecoded->best_effort_timestamp;

    if (configure_video_filters(Fvfilters, S, LDecoded) < 0) {
      ZEDavavi()->Log(this, llError, "Error while configuring the filtergraph");
    } else if (Ffilter_graph) {
      // KEEP_REF leaves LDecoded valid, so that a picture the filters fail on can still be
      // delivered unfiltered below. Where the graph has accepted the frame, it is unreferenced by
      // hand.
      if (av_buffersrc_add_frame_flags(Fbuffersrc_ctx, LDecoded, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        ZEDavavi()->Log(this, llError, "Error while feeding the filtergraph");
      } else {
        const int LGot = av_buffersink_get_frame(Fbuffersink_ctx, LFiltered);
        if (LGot == AVERROR(EAGAIN) || LGot == AVERROR_EOF) {
          av_frame_unref(LDecoded);
          continue;
        }
        if (LGot >= 0) {
          av_frame_unref(LDecoded);
          DuplicatePicture(LFiltered, av_buffersink_get_time_base(Fbuffersink_ctx));
          return 1;
        }
      }
    }
    DuplicatePicture(LDecoded, S->time_base);
    return 1;
  }
}

// Returns 1 with a packet, 0 if the input has none for now, -1 at the end or on an error. In the
// last case FEOFpkt is set, which makes the callers stop reading and drain, and FReadError keeps
// the cause for EndOfInput.
int TFFDecoder::ReadPacket(AVPacket* APacket, const char* AMethod) {
  if (!FPending.empty()) {
    av_packet_move_ref(APacket, FPending.front().get());
    FPending.pop_front();
    return 1;
  }
  Touch();
  const int LRead = av_read_frame(FFileHandle, APacket);
  if (LRead >= 0) return 1;
  if (LRead == AVERROR(EAGAIN)) {
    // The next call asks the input again.
    ClearIOMarks();
    DoErrLog(AV_LOG_INFO, "%s.%s: no data, please try again.", ClassName().c_str(), AMethod);
    return 0;
  }
  FEOFpkt = true;
  const int32_t LIOError = InputIOError(FFileHandle);
  FReadError = LIOError ? LIOError : LRead;
  return -1;
}

void TFFDecoder::ClearIOMarks() {
  if (!FFileHandle || !FFileHandle->pb) return;
  // These marks stick, and while eof_reached is set the input layer reads no further.
  FFileHandle->pb->eof_reached = 0;
  FFileHandle->pb->error = 0;
}

// Called once draining is over; always returns false so that callers can pass it on. FEOF is set
// only if the data simply ended. After a read error it is left as it was, so an error is not
// recorded as a finished stream.
bool TFFDecoder::EndOfInput(const char* AMethod) {
  const int E = FReadError;
  // A demuxer may complain of a packet cut off by the end of the data.
  const bool LDataEnded = FFileHandle->pb && avio_feof(FFileHandle->pb) && !InputIOError(FFileHandle);
  // A closed pipe counts as an end, and so does a demuxer error once the data has run out without
  // an I/O error.
  if (E != 0 && E != AVERROR_EOF && E != AVERROR(EPIPE) && !LDataEnded) {
    // The host learns what failed: the file's read error.
    DoErrLog(AV_LOG_ERROR, "%s.%s: %s", ClassName().c_str(), AMethod,
             WithCause(print_input_error(native_filename(FFileHandle->url), E, FFileHandle),
                       MemoryIOFailure(FFileHandle->pb))
                 .c_str());
    return false;
  }
  ZEDavavi()->Log(this, llInfo, "%s.%s: stream eof reached.", ClassName().c_str(), AMethod);
  FEOF = true;
  return false;
}

// A null packet starts the drain. Errors are only logged, so a damaged packet does not stop the
// pictures after it.
int TFFDecoder::SendVideoPacket(const AVPacket* APacket) {
  const int R = avcodec_send_packet(FVideoCodec.get(), APacket);
  // A drain sent twice reports the end; pictures are always received before
  // the next packet goes in, so "try again" does not come.
  if (R < 0 && !(APacket == nullptr && R == AVERROR_EOF))
    ZEDavavi()->Log(this, llWarning, "%s", print_error("Error while decoding video", R).c_str());
  return R;
}

// Takes pictures out before putting a packet in, so the decoder has room for each packet. At the
// end of input a null packet is sent and the loop goes on receiving until the held pictures are
// out.
bool TFFDecoder::DecodeVideoLoop(const char* AMethod) {
  AVPacket* LPacket = Packet();
  if (!LPacket) return false;
  for (;;) {
    const int R = ReceivePicture();
    if (R == 1) return true;
    if (R == AVERROR_EOF || (FEOFpkt && R == 0)) return EndOfInput(AMethod);
    if (R < 0 && R != AVERROR(EAGAIN))
      ZEDavavi()->Log(this, llWarning, "%s", print_error("Error while decoding video", R).c_str());
    if (FEOFpkt) continue;

    const int LRead = ReadPacket(LPacket, AMethod);
    if (LRead == 0) return false;
    if (LRead < 0) {
      SendVideoPacket(nullptr);
      continue;
    }
    if (LPacket->stream_index == FDesireVideoIndex) SendVideoPacket(LPacket);
    av_packet_unref(LPacket);
  }
}

// True means that FPicture holds a new picture. False covers a refusal, an unusable stream or
// decoder, the end of the input, and an input with no data for now.
bool TFFDecoder::Decode(int32_t AStreamIndex) {
  if (Refused("Decode()")) return false;
  if (SelectVideoStreamIndex(AStreamIndex) < 0) return false;
  if (FEOF && FEOFpkt) {
    ZEDavavi()->Log(this, llInfo, "%s.%s: stream eof reached.", ClassName().c_str(), "Decode() for video");
    return false;
  }
  if (!OpenVideoDecoder(FDesireVideoIndex)) return false;
  return DecodeVideoLoop("Decode() for video");
}

// Returns as soon as one picture or one block of audio is ready, so a caller repeats it to get
// both. drError also stands for the end of the input and for no data at the moment; FEOF marks a
// regular end.
TDecodeResult TFFDecoder::Decode(TDecodeType AType) {
  static const char CMethod[] = "Decode() for video and/or audio";
  if (Refused("Decode()")) return drError;
  if (!CheckHandle()) return drError;
  int32_t LVideo = -1, LAudio = -1;
  if ((AType == dtBoth || AType == dtVideo) && (FDesireVideoIndex >= 0 || FFirstVideoStreamIndex >= 0))
    LVideo = SelectVideoStreamIndex(-1);
  if ((AType == dtBoth || AType == dtAudio) && (FDesireAudioIndex >= 0 || FFirstAudioStreamIndex >= 0))
    LAudio = SelectAudioStreamIndex(-1);
  if (LVideo < 0 && LAudio < 0) {
    DoErrLog(AV_LOG_ERROR, "no video or audio stream.");
    return drError;
  }
  // Set again here because the audio selection came after the video's; with both, the video
  // stream's index stands.
  if (LVideo >= 0) FSeekIndex = LVideo;
  if (FEOF && FEOFpkt) {
    ZEDavavi()->Log(this, llInfo, "%s.%s: stream eof reached.", ClassName().c_str(), CMethod);
    return drError;
  }
  if (LVideo >= 0 && !OpenVideoDecoder(LVideo)) return drError;
  if (LAudio >= 0 && !OpenAudioDecoder(LAudio)) return drError;

  AVPacket* LPacket = Packet();
  if (!LPacket) return drError;
  // Without a video stream the video side counts as finished from the start, so that the end of
  // the audio alone can close the input.
  bool LVideoDone = LVideo < 0;
  for (;;) {
    if (LVideo >= 0 && !LVideoDone) {
      const int R = ReceivePicture();
      if (R == 1) return drVideo;
      if (R == AVERROR_EOF || (FEOFpkt && R == 0)) LVideoDone = true;
    }
    if (FEOFpkt) {
      if (LAudio >= 0 && !FAudioDrained) {
        // The flag goes up before the call, so the audio decoder is drained once even when that
        // returns a block.
        FAudioDrained = true;
        const int R = DoDecodeAudio(FAudioParam, FAudioCodec.get(), nullptr, LAudio);
        if (R > 0) return drAudio;
        if (R < 0) return drError;
      }
      if (LVideoDone) {
        EndOfInput(CMethod);
        return drError;
      }
      continue;
    }
    const int LRead = ReadPacket(LPacket, CMethod);
    if (LRead == 0) return drError;
    if (LRead < 0) {
      // Only video is drained here; audio gets its null packet in the branch above on the next
      // round.
      if (LVideo >= 0) SendVideoPacket(nullptr);
      continue;
    }
    if (LPacket->stream_index == LVideo) {
      SendVideoPacket(LPacket);
      av_packet_unref(LPacket);
    } else if (LPacket->stream_index == LAudio) {
      const int R = DoDecodeAudio(FAudioParam, FAudioCodec.get(), LPacket, LAudio);
      av_packet_unref(LPacket);
      if (R > 0) return drAudio;
      if (R < 0) return drError;
    } else {
      av_packet_unref(LPacket);
    }
  }
}

}  // namespace wodex
