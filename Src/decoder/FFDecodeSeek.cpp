// TFFDecoder: seeking, and the steps to the next key frame, the previous key
// frame and the previous picture.
//
// A backward seek on a video stream lands at or before its target. Demuxers
// that seek by decoding time, search by time stamps or keep an index entry past
// the last packet can leave the first key frame after the target; the packets
// after the landing tell, and the seek is then repeated further back with a
// growing margin. The packets read to judge a landing stay queued for the
// decoding that follows. A forward seek lands the same way and then starts
// decoding at the first key frame shown at or after its target: demuxers that
// seek forward by decoding time would pass one whose picture comes later.
#include <algorithm>

#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"

namespace wodex {

namespace {

bool IsNoPts(int64_t AValue) { return AValue == AV_NOPTS_VALUE; }

// Packets read ahead to judge one landing, at most; past it the landing stands.
constexpr size_t CMaxPendingBytes = size_t(64) << 20;
constexpr int CMaxSeekAttempts = 48;

// Whether decoding a packet of a stream that reorders its pictures puts out a
// picture held before it. A picture shown when it is decoded (the B pictures
// of MPEG timing, which an open group of pictures places after its key frame)
// is put out by itself and passes the held ones.
bool PushesOut(const AVPacket& APacket) {
  return IsNoPts(APacket.pts) || IsNoPts(APacket.dts) || APacket.pts != APacket.dts;
}

// Judges a landing from the packets of the stream read after it: finds the
// latest key frame shown at or before the goal, and stops where no later
// packet can hold one.
class TLandingJudge {
 public:
  TLandingJudge(int64_t AGoal, int64_t ASeekTarget, int ADelayFrames, int64_t AFrameTicks)
      : FGoal(AGoal), FSeekTarget(ASeekTarget), FDelayFrames(ADelayFrames), FFrameTicks(AFrameTicks) {}

  // The next packet of the stream, at AIndex in the queue; true once judged.
  bool Take(const AVPacket& APacket, ptrdiff_t AIndex) {
    const int64_t LDecoded = !IsNoPts(APacket.dts)   ? APacket.dts
                             : !IsNoPts(APacket.pts) ? APacket.pts - FDelayFrames * FFrameTicks
                                                     : AV_NOPTS_VALUE;
    if (FFirst) {
      FFirst = false;
      // The demuxer could not go back as far as asked: nothing earlier exists.
      FStuck = !IsNoPts(LDecoded) && LDecoded > FSeekTarget;
    }
    // A key frame without a presentation time gets, from the decoder, the
    // decoding time of the packet that follows it by the reordering delay,
    // and is shown no earlier than it is decoded.
    if (FWaiting >= 0 && PushesOut(APacket) && --FWaitLeft == 0) {
      const ptrdiff_t LKey = FWaiting;
      FWaiting = -1;
      if (Shown(LKey, IsNoPts(LDecoded) ? LDecoded : std::max(LDecoded, FWaitingDts))) return true;
    }
    if (APacket.flags & AV_PKT_FLAG_KEY) {
      if (!IsNoPts(APacket.pts)) return Shown(AIndex, APacket.pts);
      if (FDelayFrames == 0 || IsNoPts(APacket.dts)) return Shown(AIndex, APacket.dts);
      if (FWaiting < 0) {
        FWaiting = AIndex;
        FWaitingDts = APacket.dts;
        FWaitLeft = FDelayFrames;
      }
      return false;
    }
    // Every later key frame is decoded, and so shown, after the goal.
    return FWaiting < 0 && !IsNoPts(LDecoded) && LDecoded > FGoal;
  }
  // The input ended. A key frame still waiting gets no time from the
  // decoder: decoding must start earlier for its picture to be timed.
  void Finish() { FUntimedKey = FWaiting >= 0; }
  ptrdiff_t Best() const { return FBest; }
  bool Stuck() const { return FStuck; }
  bool Unknown() const { return FUnknown; }
  // A key frame after Best may be shown by the goal too; its time is unknown.
  bool UntimedKey() const { return FUntimedKey; }

 private:
  // Judges a key frame shown at ATime; true when the landing is judged.
  bool Shown(ptrdiff_t AIndex, int64_t ATime) {
    if (IsNoPts(ATime)) {
      FUnknown = FBest < 0;
      return true;
    }
    if (ATime > FGoal) return true;
    FBest = AIndex;
    return false;
  }

  const int64_t FGoal, FSeekTarget;
  const int FDelayFrames;
  const int64_t FFrameTicks;
  bool FFirst = true, FStuck = false, FUnknown = false, FUntimedKey = false;
  ptrdiff_t FBest = -1;  // the latest key frame shown by the goal
  ptrdiff_t FWaiting = -1;
  int64_t FWaitingDts = AV_NOPTS_VALUE;
  int FWaitLeft = 0;
};

}  // namespace

bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (Refused("Seek()")) return false;
  return DoSeek(APTS, ASeekFlags);
}

void TFFDecoder::ResetDecoding() {
  if (FVideoCodec) avcodec_flush_buffers(FVideoCodec.get());
  if (FAudioCodec) avcodec_flush_buffers(FAudioCodec.get());
  // Samples the resampler holds belong to the old position.
  ResetResampler(FAudioParam);
  FEOF = false;
  FEOFpkt = false;
  FAudioDrained = false;
  FReadError = 0;
  // Reading starts again at the new position.
  ClearIOMarks();
  ResetPicture();
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  FPending.clear();
  FUntimedKeyAhead = false;
}

bool TFFDecoder::DoSeek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (!CanSeek()) return false;
  AVFormatContext* C = FFileHandle;
  if (C->pb)
    ZEDavavi()->Log(this, llDebug, "%s.%s: current position %" PRId64 " bytes", ClassName().c_str(), "Seek()",
                    avio_seek(C->pb, 0, SEEK_CUR));
  const bool LByte = ASeekFlags.Contains(sfByte);
  int64_t LTarget = APTS;
  if (!LByte) {
    if (APTS == 0 && FFrameRate.den != 0 && FSeekIndex >= 0 &&
        Stream(FSeekIndex)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      LTarget = -GetFrameInterval(FFrameRate) / 2;
    if (FSeekIndex < 0) {
      if (!IsNoPts(C->start_time)) LTarget += C->start_time;
    } else {
      const AVStream* S = Stream(FSeekIndex);
      LTarget = av_rescale_q(LTarget, AVRational{1, AV_TIME_BASE}, S->time_base);
      if (!IsNoPts(S->start_time)) LTarget += S->start_time;
    }
  }
  ResetDecoding();

  bool LDone;
  const int32_t LExact = ExactSeekStream(ASeekFlags);
  if (LExact < 0) {
    LDone = SeekOnce(FSeekIndex, LTarget, MakeSeekFlags(ASeekFlags)) >= 0;
  } else {
    // Without a stream the target is in microseconds, as the demuxer would
    // take it for this same default stream.
    if (FSeekIndex < 0) LTarget = av_rescale_q(LTarget, AVRational{1, AV_TIME_BASE}, Stream(LExact)->time_base);
    LDone = SeekAtOrBefore(LExact, LTarget);
    if (LDone && ASeekFlags == TSeekFlags()) SkipToKeyFrameFrom(LExact, LTarget);
  }
  if (!LDone) {
    if (LByte)
      DoErrLog(AV_LOG_ERROR, "%s.%s: could not seek to position %" PRId64 " bytes", ClassName().c_str(), "Seek()",
               APTS);
    else
      DoErrLog(AV_LOG_ERROR, "%s.%s: could not seek to position %0.3f seconds", ClassName().c_str(), "Seek()",
               APTS / 1000000.0);
    return false;
  }
  if (C->pb)
    ZEDavavi()->Log(this, llDebug, "%s.%s: seek to position %" PRId64 " bytes", ClassName().c_str(), "Seek()",
                    avio_seek(C->pb, 0, SEEK_CUR));
  return true;
}

int TFFDecoder::SeekOnce(int32_t AStream, int64_t ATarget, int AFlags) {
  Touch();
  int R = av_seek_frame(FFileHandle, AStream, ATarget, AFlags);
  if (R < 0) {
    Touch();
    R = av_seek_frame(FFileHandle, AStream, ATarget, AFlags ^ AVSEEK_FLAG_BACKWARD);
  }
  return R;
}

int32_t TFFDecoder::ExactSeekStream(TSeekFlags ASeekFlags) const {
  if (!(ASeekFlags == TSeekFlags{sfBackward}) && !(ASeekFlags == TSeekFlags())) return -1;
  const int32_t S = FSeekIndex >= 0 ? FSeekIndex : av_find_default_stream_index(FFileHandle);
  if (S < 0 || S >= static_cast<int32_t>(FFileHandle->nb_streams)) return -1;
  const AVStream* St = Stream(S);
  if (St->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (St->disposition & AV_DISPOSITION_ATTACHED_PIC)) return -1;
  return S;
}

int64_t TFFDecoder::FrameTicks(int32_t AStream) const {
  const AVStream* S = Stream(AStream);
  AVRational LRate = S->avg_frame_rate;
  if (AStream == FDesireVideoIndex && FFrameRate.num > 0 && FFrameRate.den > 0)
    LRate = FFrameRate;
  else if (LRate.num <= 0 || LRate.den <= 0)
    LRate = S->r_frame_rate;
  const int64_t LInterval = GetFrameInterval(LRate);  // microseconds, 40 ms when unknown
  return std::max<int64_t>(av_rescale_q(LInterval, AVRational{1, AV_TIME_BASE}, S->time_base), 1);
}

int64_t TFFDecoder::StreamStart(int32_t AStream) const {
  const AVStream* S = Stream(AStream);
  if (!IsNoPts(S->start_time)) return S->start_time;
  return IsNoPts(FFileHandle->start_time)
             ? 0
             : av_rescale_q(FFileHandle->start_time, AVRational{1, AV_TIME_BASE}, S->time_base);
}

bool TFFDecoder::SeekAtOrBefore(int32_t AStream, int64_t ATarget) {
  const AVStream* S = Stream(AStream);
  const int64_t LFrame = FrameTicks(AStream);
  // A key frame is shown up to the reordering delay after it is decoded.
  const int64_t LDelay = std::max(S->codecpar->video_delay, 0) * LFrame;
  const int64_t LStart = StreamStart(AStream);
  // A target before the first picture is met by the first picture.
  const int64_t LGoal = std::max(ATarget, LStart);
  // Below this every packet of the stream lies after the seek target.
  const int64_t LFloor = LStart - LDelay - LFrame;
  // Demuxers that seek by decoding time find the key frame decoded by then.
  int64_t LMargin = (FFileHandle->iformat->flags & AVFMT_SEEK_TO_PTS) ? 0 : LDelay;
  int64_t LStep = std::max(LDelay, LFrame);
  int64_t LLanded = AV_NOPTS_VALUE;
  for (int N = 0; N < CMaxSeekAttempts; ++N) {
    const int64_t LAt = ATarget - LMargin;
    FPending.clear();
    if (SeekOnce(AStream, LAt, AVSEEK_FLAG_BACKWARD) < 0) {
      if (IsNoPts(LLanded)) return false;
      // Nothing further back can be reached: the last landing stands.
      return SeekOnce(AStream, LLanded, AVSEEK_FLAG_BACKWARD) >= 0;
    }
    LLanded = LAt;
    if (CheckLanding(AStream, LGoal, LAt) != TLanding::Late || LAt < LFloor) return true;
    LMargin += LStep;
    LStep *= 2;
  }
  return true;
}

TFFDecoder::TLanding TFFDecoder::CheckLanding(int32_t AStream, int64_t AGoal, int64_t ASeekTarget) {
  const int LDelayFrames = std::max(Stream(AStream)->codecpar->video_delay, 0);
  TLandingJudge LJudge(AGoal, ASeekTarget, LDelayFrames, FrameTicks(AStream));
  size_t LBytes = 0;
  for (;;) {
    TAVPacketPtr P = MakePacket();
    if (!P) return TLanding::Unknown;
    Touch();
    const int R = av_read_frame(FFileHandle, P.get());
    if (R < 0) {
      // The end of the input judges the landing; other failures (no data
      // yet, a read error) are met again by the decoding that follows.
      if (R != AVERROR_EOF && !(FFileHandle->pb && avio_feof(FFileHandle->pb)) && LJudge.Best() < 0)
        return TLanding::Unknown;
      LJudge.Finish();
      break;
    }
    const AVPacket* K = P.get();
    LBytes += static_cast<size_t>(std::max(K->size, 0));
    FPending.push_back(std::move(P));
    if (LBytes > CMaxPendingBytes) {
      if (LJudge.Best() < 0) return TLanding::Unknown;
      break;
    }
    if (K->stream_index == AStream && LJudge.Take(*K, static_cast<ptrdiff_t>(FPending.size()) - 1)) break;
  }
  if (LJudge.Best() >= 0) {
    // Decoding starts at the latest fitting key frame.
    FPending.erase(FPending.begin(), FPending.begin() + LJudge.Best());
    FUntimedKeyAhead = LJudge.UntimedKey();
    return TLanding::Fits;
  }
  if (LJudge.Unknown()) return TLanding::Unknown;
  return LJudge.Stuck() ? TLanding::Stuck : TLanding::Late;
}

void TFFDecoder::SkipToKeyFrameFrom(int32_t AStream, int64_t ATarget) {
  // From the start on, the landing's first picture is the first of the stream.
  if (ATarget <= StreamStart(AStream)) return;
  const int LDelayFrames = std::max(Stream(AStream)->codecpar->video_delay, 0);
  size_t LBytes = 0;
  // Reads on until FPending holds AIndex; false where the input ends (or
  // fails) first, or too much is held.
  auto LHave = [&](size_t AIndex) {
    while (FPending.size() <= AIndex) {
      TAVPacketPtr P = MakePacket();
      if (!P) return false;
      Touch();
      if (av_read_frame(FFileHandle, P.get()) < 0) return false;
      LBytes += static_cast<size_t>(std::max(P->size, 0));
      FPending.push_back(std::move(P));
      if (LBytes > CMaxPendingBytes) return false;
    }
    return true;
  };
  // When the key frame at AIndex is shown: its presentation time, else (it is
  // shown when decoded or later) the decoding time of the packet of the
  // stream that follows it by the reordering delay; AV_NOPTS_VALUE unknown.
  auto LShown = [&](size_t AIndex) {
    const AVPacket& K = *FPending[AIndex];
    if (!IsNoPts(K.pts) || IsNoPts(K.dts)) return K.pts;
    if (K.dts >= ATarget || LDelayFrames == 0) return K.dts;
    int LLeft = LDelayFrames;
    for (size_t I = AIndex + 1; LHave(I); ++I) {
      const AVPacket& N = *FPending[I];
      if (N.stream_index == AStream && PushesOut(N) && --LLeft == 0)
        return IsNoPts(N.dts) ? N.dts : std::max(N.dts, K.dts);
    }
    return int64_t(AV_NOPTS_VALUE);
  };
  // The input ends before such a key frame: the landing stays.
  for (size_t I = 0; LHave(I); ++I) {
    const AVPacket& K = *FPending[I];
    if (K.stream_index != AStream || !(K.flags & AV_PKT_FLAG_KEY)) continue;
    const int64_t LTime = LShown(I);
    // The landing's own key frame is shown by the target unless its time says
    // otherwise; a later one whose time is unknown is taken as the next.
    if (IsNoPts(LTime) ? I > 0 : LTime >= ATarget) {
      FPending.erase(FPending.begin(), FPending.begin() + static_cast<ptrdiff_t>(I));
      FUntimedKeyAhead = false;
      return;
    }
  }
}

bool TFFDecoder::StepFailed(const char* AText, uint64_t AErrorsBefore) {
  std::string LMsg = AText;
  if (ErrorCount() != AErrorsBefore)
    LMsg += " " + LastErrMsg();
  else if (FEOF)
    LMsg += " stream eof reached.";
  DoErrLog(AV_LOG_ERROR, LMsg);
  return false;
}

bool TFFDecoder::DecodeNextKeyFrame(int32_t AStreamIndex) {
  if (Refused("DecodeNextKeyFrame()")) return false;
  if (SelectVideoStreamIndex(AStreamIndex) < 0) return false;
  int64_t LTarget = GetFrameInterval(FFrameRate);
  if (!IsNoPts(FPicture.PTS) && FPicture.PTS > 0) LTarget += FPicture.PTS;
  if (!Seek(LTarget, TSeekFlags())) return false;
  return Decode(AStreamIndex);
}

bool TFFDecoder::DecodePreviousKeyFrame(int32_t AStreamIndex) {
  static const char CFailed[] = "Could not seek to the previous key-frame.";
  if (Refused("DecodePreviousKeyFrame()")) return false;
  if (SelectVideoStreamIndex(AStreamIndex) < 0) return false;
  const uint64_t LErrors = ErrorCount();
  const int64_t LStep = std::max<int64_t>(GetFrameInterval(FFrameRate), 1);
  int64_t LRef = 0;
  if (!IsNoPts(FPicture.PTS))
    LRef = FPicture.PTS;
  else if (!IsNoPts(FLastPTS))
    LRef = FLastPTS;
  else if (FFileHandle->duration != AV_NOPTS_VALUE)
    LRef = FFileHandle->duration;
  // Backward seeks land at or before their target; the step only grows where
  // the input ends before a picture comes.
  for (int64_t N = 1;; N *= 2) {
    const int64_t LTarget = LRef - N * LStep;
    const bool LBelow = LTarget < 0;
    if (Seek(LTarget, TSeekFlags{sfBackward}) && Decode(AStreamIndex)) {
      const int64_t P = FPicture.PTS;
      if (IsNoPts(P)) {
        DoErrLog(AV_LOG_ERROR, "%s The picture has no time stamp.", CFailed);
        return false;
      }
      if (P < LRef) return !FUntimedKeyAhead || ToLatestKeyFrameBefore(LRef, AStreamIndex);
      // At the first picture there is none before it: the first picture stays.
      if (LBelow && P == LRef) return true;
    }
    if (LBelow) return StepFailed(CFailed, LErrors);
  }
}

bool TFFDecoder::ToLatestKeyFrameBefore(int64_t ARef, int32_t AStreamIndex) {
  int64_t LKey = FPicture.PTS;
  while (Decode(AStreamIndex) && !IsNoPts(FPicture.PTS) && FPicture.PTS < ARef)
    if (FPicture.IsKeyFrame) LKey = FPicture.PTS;
  if (!Seek(LKey, TSeekFlags{sfBackward})) return false;
  while (Decode(AStreamIndex))
    if (!IsNoPts(FPicture.PTS) && FPicture.PTS >= LKey) return FPicture.PTS == LKey;
  return false;
}

bool TFFDecoder::DecodePreviousFrame(int32_t AStreamIndex) {
  static const char CFailed[] = "Could not step to the previous frame.";
  if (Refused("DecodePreviousFrame()")) return false;
  if (SelectVideoStreamIndex(AStreamIndex) < 0) return false;
  const uint64_t LErrors = ErrorCount();
  const int64_t LStep = GetFrameInterval(FFrameRate);
  const int64_t LCur = !IsNoPts(FPicture.PTS) ? FPicture.PTS : (!IsNoPts(FLastPTS) ? FLastPTS : 0);
  const int64_t LTarget = LCur - 2 * LStep;
  auto LNoStamp = [this] {
    DoErrLog(AV_LOG_ERROR, "%s The picture has no time stamp.", CFailed);
    return false;
  };
  if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
  // Decode on to the picture one interval before the current one.
  int64_t LPrev = AV_NOPTS_VALUE;
  for (;;) {
    const int64_t P = FPicture.PTS;
    if (IsNoPts(P)) return LNoStamp();
    if (P >= LCur) break;
    LPrev = P;
    if (P > LTarget) return true;
    if (!Decode(AStreamIndex)) break;
  }
  // Irregular picture times passed the latest picture before the current
  // one; go to it exactly.
  if (IsNoPts(LPrev)) return StepFailed(CFailed, LErrors);
  if (!Seek(LPrev, TSeekFlags{sfBackward})) return StepFailed(CFailed, LErrors);
  while (Decode(AStreamIndex)) {
    if (IsNoPts(FPicture.PTS)) return LNoStamp();
    if (FPicture.PTS >= LPrev) return FPicture.PTS == LPrev || StepFailed(CFailed, LErrors);
  }
  return StepFailed(CFailed, LErrors);
}

}  // namespace wodex
