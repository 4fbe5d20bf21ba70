// The read thread, the interrupt callback, seeking and stream switching.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "foundation/FFUtils.h"
#include "foundation/MemoryIO.h"
#include "player/FFBasePlay.h"
#include "player/FFPlayState.h"
#include "runtime/AVFormatStubs.h"

namespace wodex {

namespace {

constexpr int64_t CNoRead = INT64_MAX;

bool stream_has_enough_packets(AVStream* st, int32_t stream_id, TPacketQueue* queue) {
  return stream_id < 0 || queue->abort_request || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
         (queue->nb_packets > MIN_FRAMES && (!queue->duration || av_q2d(st->time_base) * queue->duration > 1.0));
}

bool IsAttachedPicture(const AVStream* st) { return st && (st->disposition & AV_DISPOSITION_ATTACHED_PIC); }

void ClearIOMarks(AVFormatContext* ic) {
  if (!ic->pb) return;
  ic->pb->eof_reached = 0;
  ic->pb->error = 0;
}

// Sets the flag for the length of a blocking demuxer call.
class TReadingMark {
 public:
  explicit TReadingMark(std::atomic<int32_t>& AFlag) : FFlag(AFlag) { FFlag = 1; }
  ~TReadingMark() { FFlag = 0; }
  TReadingMark(const TReadingMark&) = delete;
  TReadingMark& operator=(const TReadingMark&) = delete;

 private:
  std::atomic<int32_t>& FFlag;
};

// The longest wait of Seek(..., True): each of the read thread's two seek
// tries may take a read timeout, and the first picture must be decoded. A wait
// that gives up leaves the request to the read thread.
std::chrono::milliseconds SeekWaitLimit(int32_t AReadTimeout) {
  return std::chrono::milliseconds(std::max<int64_t>(10000, AReadTimeout > 0 ? 2 * int64_t(AReadTimeout) + 5000 : 0));
}

}  // namespace

// ---- interrupt callback ----

int TFFBasePlayer::PlayerInterrupt(void* opaque) noexcept {
  auto* LPlayer = static_cast<TFFBasePlayer*>(opaque);
  try {
    const TVideoState* is = LPlayer->FVideoStateCB.load();
    if (is && is->abort_request) {
      ZEDavavi()->Log(LPlayer, llInfo, "connecting/reading broken");
      return CInterruptStopped;
    }
    const int64_t LLastRead = LPlayer->FLastRead.load();
    const int32_t LTimeout = LPlayer->ReadTimeout();
    if (LLastRead == CNoRead || LTimeout <= 0) return 0;
    if (av_gettime_relative() - LLastRead > int64_t(LTimeout) * 1000) {
      ZEDavavi()->Log(LPlayer, llInfo, LLastRead == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
      return LLastRead == 0 ? CInterruptStopped : CInterruptTimedOut;
    }
    return 0;
  } catch (...) {
    return CInterruptStopped;
  }
}

// ---- read thread ----

void TFFBasePlayer::ReadThreadEntry(PVideoState is) {
  InitMultiThread();
  int32_t LResult = -1;
  try {
    LResult = do_read_thread(is);
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llFatal, "read_thread: %s", E.what());
  } catch (...) {
    ZEDavavi()->Log(this, llFatal, "read_thread: unknown exception");
  }
  try {
    EndOpenOrRead(is, LResult);
  } catch (const std::exception& E) {
    ZEDavavi()->Log(this, llFatal, "read_thread: %s", E.what());
  } catch (...) {
    ZEDavavi()->Log(this, llFatal, "read_thread: unknown exception");
  }
  is->read_ended = true;
  UninitMultiThread();
}

int32_t TFFBasePlayer::do_read_thread(PVideoState is) {
  if (!is->open_in_caller_thread) {
    const int32_t LRet = do_open_stream(is);
    if (LRet < 0) return LRet;
  }
  AVFormatContext* ic = is->ic.get();
  TAVPacketPtr LPacket = MakePacket();
  if (!LPacket) return AVERROR(ENOMEM);

  while (!is->abort_request) {
    if (is->paused != is->last_paused) {
      is->last_paused = is->paused;
      if (is->paused)
        is->read_pause_return = av_read_pause(ic);
      else
        av_read_play(ic);
    }
    if (is->paused && (std::strcmp(ic->iformat->name, "rtsp") == 0 ||
                       (ic->pb && FileName().compare(0, 5, "mmsh:") == 0))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (is->seek_req) {
      ReadSeek(is);
    } else if (is->flush_req) {
      FlushPacketQueues(is);
      set_clock(&is->extclk, NAN, 0);
      is->flush_req = 0;
      is->seek_done = 1;
      // The drain packets went with the queues: the end of the input is to be
      // reached, and its drain packets queued, again; reading goes on.
      is->eof = 0;
      is->ReadError = 0;
      is->ReadFailingSince = 0;
    }
    if (is->queue_attachments_req) {
      AVStream* LVideo = is->video_st;
      if (IsAttachedPicture(LVideo)) {
        TAVPacketPtr LCopy = MakePacket();
        if (!LCopy) return AVERROR(ENOMEM);
        const int32_t LRet = av_packet_ref(LCopy.get(), &LVideo->attached_pic);
        if (LRet < 0) return LRet;
        packet_queue_put(&is->videoq, LCopy.get());
        packet_queue_put_nullpacket(&is->videoq, is->video_stream);
      }
      is->queue_attachments_req = 0;
    }
    if (QueuesFull(is)) {
      is->continue_read_thread.WaitFor(std::chrono::milliseconds(10));
      continue;
    }
    CheckPlayedOut(is);
    if (is->ReadError) {
      // Reading has ended on an error: what is queued plays out.
      is->continue_read_thread.WaitFor(std::chrono::milliseconds(10));
      continue;
    }

    int32_t LRet;
    {
      TReadingMark LReading(is->Reading);
      FLastRead = av_gettime_relative();
      LRet = av_read_frame(ic, LPacket.get());
    }
    if (is->abort_request) {
      av_packet_unref(LPacket.get());
      break;
    }
    if (LRet < 0) {
      ReadFailed(is, LRet);
      is->continue_read_thread.WaitFor(std::chrono::milliseconds(10));
      continue;
    }
    is->ReadFailingSince = 0;
    is->eof = 0;
    QueuePacket(is, LPacket.get());
  }
  is->seek_paused = 0;
  FLastRead = CNoRead;
  return 0;
}

// A pending seek: one retry with the other direction; the queues are flushed
// only after a successful seek.
void TFFBasePlayer::ReadSeek(PVideoState is) {
  AVFormatContext* ic = is->ic.get();
  const int64_t LTarget = is->seek_pos;
  const int64_t LRel = is->seek_rel;
  const int64_t LMin = LRel > 0 ? LTarget - LRel + 2 : INT64_MIN;
  const int64_t LMax = LRel < 0 ? LTarget - LRel - 2 : INT64_MAX;
  const int32_t LFlags = is->seek_flags;
  FLastRead = av_gettime_relative();
  int32_t LRet = avformat_seek_file(ic, -1, LMin, LTarget, LMax, LFlags);
  if (LRet < 0) {
    FLastRead = av_gettime_relative();
    LRet = avformat_seek_file(ic, -1, LMin, LTarget, LMax, LFlags ^ AVSEEK_FLAG_BACKWARD);
  }
  if (LRet < 0) {
    // Nothing moved: an end already reported stays reported, so that a
    // repeat at the end of an input that cannot seek asks only once.
    is->seek_paused = 0;
    if (is->video_st) FPictEvent.SetEvent();
    if (is->seek_loop) {
      // The input cannot play again: the open ends as at the end with rtStop.
      DoErrLog(WithCause(is->filename + ": error while seeking", "the input cannot go back to its start to loop"),
               true);
      Stop(false);
    } else {
      ZEDavavi()->Log(this, llError, "%s: error while seeking", is->filename.c_str());
    }
  } else {
    FlushPacketQueues(is);
    set_clock(&is->extclk, (LFlags & AVSEEK_FLAG_BYTE) ? NAN : LTarget / 1000000.0, 0);
    is->flush_req = 0;
    is->IOEOFLog = 0;
    is->IOERRLog = 0;
    is->EndEventDone = 0;
    is->eof = 0;
    is->ReadError = 0;
    is->ReadFailingSince = 0;
  }
  is->seek_done = 1;
  is->pictq_total_size = 0;
  FSeekEvent.SetEvent();
  if (!is->video_st) FSeeking = false;
  is->seek_req = 0;
  is->queue_attachments_req = 1;
}

// Everything queued becomes stale: each open stream's queue restarts with a
// flush node, which raises its serial.
void TFFBasePlayer::FlushPacketQueues(PVideoState is) {
  is->audio_frame_available = -1;
  if (is->audio_stream >= 0) {
    packet_queue_flush(&is->audioq);
    packet_queue_put_flush(&is->audioq);
  }
  if (is->subtitle_stream >= 0) {
    packet_queue_flush(&is->subtitleq);
    packet_queue_put_flush(&is->subtitleq);
  }
  if (is->video_stream >= 0) {
    is->seek_flushed = 0;
    packet_queue_flush(&is->videoq);
    packet_queue_put_flush(&is->videoq);
    FPictEvent.ResetEvent();
    // The pictures queued are stale now: the refresh step lets their slots go.
    WakeRefresh();
  }
}

bool TFFBasePlayer::QueuesFull(PVideoState is) {
  if (Finfinite_buffer >= 1) return false;
  if (is->audioq.size + is->videoq.size + is->subtitleq.size > MAX_QUEUE_SIZE) return true;
  return stream_has_enough_packets(is->audio_st, is->audio_stream, &is->audioq) &&
         stream_has_enough_packets(is->video_st, is->video_stream, &is->videoq) &&
         stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, &is->subtitleq);
}

// The end of playback is reported once, when every open audio and video
// stream has been decoded to its end and shown; a capture device only once it
// reported the end of its input. An open from which nothing could be decoded
// fails instead.
void TFFBasePlayer::CheckPlayedOut(PVideoState is) {
  if (is->paused || (is->IsDevice && !is->eof) || is->EndEventDone || !FPlayRaised) return;
  const bool LAudioDone =
      !is->audio_st || (is->auddec.finished == is->audioq.serial && frame_queue_nb_remaining(&is->sampq) == 0);
  const bool LVideoDone =
      !is->video_st || (is->viddec.finished == is->videoq.serial && frame_queue_nb_remaining(&is->pictq) == 0);
  if (!LAudioDone || !LVideoDone) return;
  is->EndEventDone = 1;
  if (is->ReadError) {
    // What could be read has played: the open closes with the read error.
    PushQuitEvent(is);
    return;
  }
  if (!is->FrameDecoded) {
    DecodedNothing(is);
    return;
  }
  DoState(psEnd);
  DoRepeat();
}

// An open that played nothing: the host learns of it as of a failed open
// (LastErrMsg, OnOpenFailed), and then the open closes (psStop).
void TFFBasePlayer::DecodedNothing(PVideoState is) {
  DoErrLog(Format("%s: no picture or sample could be decoded", is->filename.c_str()), true);
  std::shared_ptr<TVideoState> LState = VideoState();
  if (LState.get() != is) LState = nullptr;
  StartFailThread(is, true, LState);
  if (!LState) PushQuitEvent(is);
}

// A failed read. End of file ends the input. Other errors are retried; reading
// ends on an I/O error (with CheckIOERR) at once, and on any other error once
// reads have failed for the read timeout. A read that failed is no end of
// file, though the demuxer may call it so.
void TFFBasePlayer::ReadFailed(PVideoState is, int32_t ARet) {
  AVFormatContext* ic = is->ic.get();
  if (is->video_st) FPictEvent.SetEvent();
  const int32_t LIOError = InputIOError(ic);
  bool LEnd = false, LFailure = false;
  if (!LIOError && (ARet == AVERROR_EOF || ARet == AVERROR(EPIPE))) {
    LEnd = true;
  } else if (ARet == AVERROR(EAGAIN) || (ic->pb && ic->pb->error == AVERROR(EAGAIN))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ClearIOMarks(ic);
  } else if (!LIOError && ic->pb && avio_feof(ic->pb)) {
    if (FCheckIOEOF)
      LEnd = true;
    else
      ClearIOMarks(ic);
  } else {
    if (LIOError) ARet = LIOError;
    if (!is->IsImage2 && !is->IOERRLog.exchange(1))
      ZEDavavi()->Log(this, llError, "error #%d while reading file: %s", ARet, is->filename.c_str());
    if (ARet == -1 && FNegativeOneAsEOF)
      LEnd = true;
    else
      LFailure = true;
  }
  if (LEnd) ReachedEnd(is);
  if (ic->pb && ic->pb->error) {
    if (FCheckIOERR) {
      EndReading(is, ic->pb->error);
      return;
    }
    ClearIOMarks(ic);
  }
  if (!LFailure) return;
  const int64_t LNow = av_gettime_relative();
  if (!is->ReadFailingSince) is->ReadFailingSince = LNow;
  const int32_t LTimeout = ReadTimeout();
  if (LTimeout > 0 && LNow - is->ReadFailingSince >= int64_t(LTimeout) * 1000) EndReading(is, ARet);
}

void TFFBasePlayer::EndReading(PVideoState is, int32_t AError) {
  is->ReadError = AError;
  DoErrLog(WithCause(print_input_error(is->filename, AError, is->ic.get()), MemoryIOFailure(is->ic->pb)), true);
  QueueDrainPackets(is);
}

void TFFBasePlayer::QueueDrainPackets(PVideoState is) {
  if (!is->eof) {
    if (is->video_stream >= 0) packet_queue_put_nullpacket(&is->videoq, is->video_stream);
    if (is->audio_stream >= 0) packet_queue_put_nullpacket(&is->audioq, is->audio_stream);
    if (is->subtitle_stream >= 0) packet_queue_put_nullpacket(&is->subtitleq, is->subtitle_stream);
    is->eof = 1;
  }
  if (is->audio_stream >= 0 && is->audioq.nb_packets == 0) {
    is->audioq.eof = 1;
    frame_queue_signal(&is->sampq);
  }
}

// End of file: each open stream gets its drain packet once; the audio output
// learns of the end when nothing is left in its queue.
void TFFBasePlayer::ReachedEnd(PVideoState is) {
  QueueDrainPackets(is);
  if (!is->IsImage2 && !is->IOEOFLog.exchange(1))
    ZEDavavi()->Log(this, llInfo, "reach end of file: %s", is->filename.c_str());
  if (is->ic->pb) is->ic->pb->error = 0;
}

void TFFBasePlayer::QueuePacket(PVideoState is, AVPacket* pkt) {
  if (pkt->stream_index == is->audio_stream)
    packet_queue_put(&is->audioq, pkt);
  else if (pkt->stream_index == is->video_stream && !IsAttachedPicture(is->video_st))
    packet_queue_put(&is->videoq, pkt);
  else if (pkt->stream_index == is->subtitle_stream)
    packet_queue_put(&is->subtitleq, pkt);
  else
    av_packet_unref(pkt);
}

// ---- seeking ----

void TFFBasePlayer::stream_seek(PVideoState is, int64_t pos, int64_t rel, TSeekFlags flags, bool wait,
                                bool ALoop) {
  {
    // One request at a time; a request made while one is pending is dropped.
    std::lock_guard<std::mutex> LLock(FSeekLock);
    if (is->seek_req) return;
    FSeeking = true;
    is->seek_paused = is->paused.load();
    is->step = 0;
    is->seek_pos = pos;
    is->seek_rel = rel;
    is->seek_flags = MakeSeekFlags(flags);
    is->seek_loop = ALoop;
    FSeekEvent.ResetEvent();
    is->seek_req = 1;
  }
  is->continue_read_thread.Signal();
  WakeRefresh();
  if (!wait) return;
  // The wait ends when the read thread is gone, and in any case after a
  // generous limit, so that a dead read thread never hangs the caller.
  const auto LDeadline = std::chrono::steady_clock::now() + SeekWaitLimit(ReadTimeout());
  const auto LWait = [&](TEvent& AEvent) {
    while (AEvent.WaitFor(10) == TWaitResult::wrTimeout) {
      if (is->read_ended || std::chrono::steady_clock::now() >= LDeadline) return false;
      if (IsMainThread()) MyProcessMessages();
    }
    return true;
  };
  if (LWait(FSeekEvent) && is->video_st) LWait(FPictEvent);
}

namespace {

// Demuxers that seek by decoding time find a packet decoded before the target;
// the first key frame is decoded up to the reordering delay before it is
// shown, so a seek to the start goes back that far more (and a frame more).
int64_t StartSeekLead(PVideoState is) {
  const AVStream* LVideo = is->video_st;
  if (!LVideo || (is->ic->iformat->flags & AVFMT_SEEK_TO_PTS) || LVideo->codecpar->video_delay <= 0) return 0;
  return std::llround((LVideo->codecpar->video_delay + 1) * is->frame_delay * 1000000.0);
}

}  // namespace

void TFFBasePlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  SeekTo(APTS, ASeekFlags, AWaitForSeekEnd, false);
}

void TFFBasePlayer::SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd, bool ALoop) {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState || APTS == AV_NOPTS_VALUE) return;
  PVideoState is = LState.get();
  int64_t LTarget = APTS;
  if (!ASeekFlags.Contains(sfByte)) {
    int64_t LBase = APTS;
    if (is->ic->start_time != AV_NOPTS_VALUE && is->ic->start_time != 0) LBase += is->ic->start_time;
    // Half a picture early, so that the first picture is shown.
    LTarget = APTS == 0 ? LBase - std::llround(is->frame_delay / 2 * 1000000.0) - StartSeekLead(is) : LBase;
  }
  stream_seek(is, LTarget, 0, ASeekFlags, AWaitForSeekEnd, ALoop);
}

void TFFBasePlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  PVideoState is = LState.get();
  int64_t LTarget, LRel;
  if (ASeekFlags.Contains(sfByte)) {
    int64_t LPos = -1;
    if (is->video_stream >= 0) LPos = frame_queue_last_pos(&is->pictq);
    if (LPos < 0 && is->audio_stream >= 0) LPos = frame_queue_last_pos(&is->sampq);
    if (LPos < 0 && is->ic->pb) LPos = avio_seek(is->ic->pb, 0, SEEK_CUR);
    const double LBytes = is->ic->bit_rate ? ADelta * (is->ic->bit_rate / 8.0) : ADelta * 180000.0;
    LTarget = std::llround(LPos + LBytes);
    LRel = std::llround(LBytes);
  } else {
    double LPos = is->video_stream >= 0 ? get_clock(&is->vidclk) : get_master_clock(is);
    if (std::isnan(LPos)) LPos = is->seek_pos / 1000000.0;
    LTarget = std::llround((LPos + ADelta) * 1000000.0);
    LRel = std::llround(ADelta * 1000000.0);
  }
  stream_seek(is, LTarget, LRel, ASeekFlags, AWaitForSeekEnd);
}

// ---- stream switching ----

bool TFFBasePlayer::stream_change_channel(PVideoState is, AVMediaType codec_type, int32_t stream_index) {
  int32_t LCurrent;
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO: LCurrent = is->video_stream; break;
    case AVMEDIA_TYPE_AUDIO: LCurrent = is->audio_stream; break;
    case AVMEDIA_TYPE_SUBTITLE: LCurrent = is->subtitle_stream; break;
    default:
      DoErrLog("the stream type is invalid.", true);
      return false;
  }
  const int32_t LLowest = codec_type == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
  if (LCurrent < LLowest) {
    DoErrLog("the current stream is invalid.", true);
    return false;
  }
  if (stream_index < LLowest || stream_index >= int32_t(is->ic->nb_streams)) {
    DoErrLog("the stream index is invalid.", true);
    return false;
  }
  if (stream_index == LCurrent) return true;
  if (stream_index == -1) {
    stream_component_close(is, LCurrent);
    return true;
  }
  const AVCodecParameters* LPar = is->ic->streams[stream_index]->codecpar;
  if (LPar->codec_type != codec_type) {
    DoErrLog("the stream type is not matched.", true);
    return false;
  }
  if (codec_type == AVMEDIA_TYPE_AUDIO && (LPar->sample_rate == 0 || LPar->ch_layout.nb_channels == 0)) {
    DoErrLog("the audio stream is invalid.", true);
    return false;
  }
  stream_component_close(is, LCurrent);
  stream_component_open(is, stream_index);
  return true;
}

void TFFBasePlayer::stream_cycle_channel(PVideoState is, AVMediaType codec_type) {
  AVFormatContext* ic = is->ic.get();
  int32_t LStart, LOld;
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      LStart = is->last_video_stream;
      LOld = is->video_stream;
      break;
    case AVMEDIA_TYPE_AUDIO:
      LStart = is->last_audio_stream;
      LOld = is->audio_stream;
      break;
    default:
      LStart = is->last_subtitle_stream;
      LOld = is->subtitle_stream;
      break;
  }
  int32_t LCount = int32_t(ic->nb_streams);
  const unsigned* LList = nullptr;  // the program's streams, when the search runs over them
  if (codec_type != AVMEDIA_TYPE_VIDEO && is->video_stream >= 0) {
    if (const AVProgram* P = av_find_program_from_stream(ic, nullptr, is->video_stream)) {
      LList = P->stream_index;
      LCount = int32_t(P->nb_stream_indexes);
      int32_t LAt = -1;
      for (int32_t I = 0; I < LCount; ++I)
        if (int32_t(LList[I]) == LStart) {
          LAt = I;
          break;
        }
      LStart = LAt;
    }
  }
  int32_t LIndex = LStart;
  for (;;) {
    if (++LIndex >= LCount) {
      if (codec_type == AVMEDIA_TYPE_SUBTITLE) {
        LIndex = -1;
        is->last_subtitle_stream = -1;
        break;
      }
      if (LStart == -1) return;
      LIndex = 0;
    }
    if (LIndex == LStart) return;
    const AVCodecParameters* LPar = ic->streams[LList ? LList[LIndex] : unsigned(LIndex)]->codecpar;
    if (LPar->codec_type != codec_type) continue;
    if (codec_type != AVMEDIA_TYPE_AUDIO || (LPar->sample_rate != 0 && LPar->ch_layout.nb_channels != 0)) break;
  }
  if (LIndex >= 0) LIndex = LList ? int32_t(LList[LIndex]) : LIndex;
  ZEDavavi()->Log(this, llInfo, "Switch %s stream from #%d to #%d", av_get_media_type_string(codec_type), LOld,
                  LIndex);
  stream_component_close(is, LOld);
  stream_component_open(is, LIndex);
}

void TFFBasePlayer::ChangeStream(AVMediaType AType, int32_t AIndex, bool AOnOwnThread) {
  const std::shared_ptr<TVideoState> LState = VideoState();
  if (!LState) return;
  PVideoState is = LState.get();
  const int32_t LCurrent = AType == AVMEDIA_TYPE_VIDEO   ? is->video_stream
                           : AType == AVMEDIA_TYPE_AUDIO ? is->audio_stream
                                                         : is->subtitle_stream;
  if (AIndex == LCurrent) return;
  // Serialised with the refresh thread, as the switch closes and opens the
  // stream's queues.
  std::unique_lock<std::timed_mutex> LLock = LockDataPumping();
  if (VideoState() != LState) return;
  if (!AOnOwnThread) {
    stream_change_channel(is, AType, AIndex);
    return;
  }
  // The channel thread: the audio device is closed and opened again on a
  // thread of its own while the caller waits.
  TEvent LDone(true, false);
  std::thread LThread([&] {
    try {
      stream_change_channel(is, AType, AIndex);
    } catch (const std::exception& E) {
      DoErrLog(E.what(), true);
    }
    LDone.SetEvent();
  });
  while (LDone.WaitFor(10) == TWaitResult::wrTimeout)
    if (IsMainThread()) MyProcessMessages();
  LThread.join();
}

std::unique_lock<std::timed_mutex> TFFBasePlayer::LockDataPumping() {
  std::unique_lock<std::timed_mutex> LLock(FDataLock, std::defer_lock);
  if (!IsMainThread()) {
    LLock.lock();
    return LLock;
  }
  while (!LLock.try_lock_for(std::chrono::milliseconds(10))) MyProcessMessages();
  return LLock;
}

void TFFBasePlayer::SetVideoStream(int32_t AIndex) { ChangeStream(AVMEDIA_TYPE_VIDEO, AIndex, false); }
void TFFBasePlayer::SetAudioStream(int32_t AIndex) { ChangeStream(AVMEDIA_TYPE_AUDIO, AIndex, true); }
void TFFBasePlayer::SetSubtitleStream(int32_t AIndex) { ChangeStream(AVMEDIA_TYPE_SUBTITLE, AIndex, false); }

}  // namespace wodex
