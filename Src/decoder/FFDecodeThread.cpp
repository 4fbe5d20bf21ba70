// TAudioDecoder: every audio stream decoded on a thread into a ring per stream,
// read combined or mixed by the host.
//
// A stream whose decoder could not be opened, every stream once the input has
// ended, and an empty stream while another stream's ring is full and waits for
// room, read as silence: the other streams' audio keeps flowing and a read never
// waits for a stream that will not deliver.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "decoder/FFDecode.h"
#include "runtime/FFStubs.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"
#include "runtime/CircularBuffer.h"

namespace wodex {

namespace {
constexpr uint32_t CWaitSlice = 100;  // ms
}  // namespace

TAudioDecoder::TAudioDecoder(TComponent* AOwner) : TFFDecoder(AOwner) {}

TAudioDecoder::~TAudioDecoder() {
  DoStop();
  FDataSignal.SetEvent();
}

// FBroken doubles as the mark that no thread runs: DoStop sets it, DoStart clears it. The
// inherited Decode methods ask here first, because they would use the same packet and file as the
// thread.
bool TAudioDecoder::Refused(const char* AMethod) {
  if (FBroken.load()) return false;
  DoErrLog(AV_LOG_ERROR, "%s.%s: not allowed while the decoding thread runs.", ClassName().c_str(), AMethod);
  return true;
}

void TAudioDecoder::DoStart(bool ANoSleep) {
  DoStop();
  if (!FFileHandle || !OwnHandle()) throw EDecoderError("DoStart needs a file that the decoder opened itself.");
  if (!FBuffers.empty() || !FAudioParams.empty()) throw EDecoderError("DoStart: decoder state not released.");
  const AVSampleFormat F = FDesireAudioSampleFormat;
  if (F != AV_SAMPLE_FMT_U8 && F != AV_SAMPLE_FMT_S16 && F != AV_SAMPLE_FMT_S32)
    SetDesireAudioSampleFormat(AV_SAMPLE_FMT_S16);
  ResetWaveInfo();
  FBps = FWaveInfo.BytesPerSample;
  FChannels = FDesireAudioChannels;
  FRate = FDesireAudioSampleRate;

  const unsigned N = FFileHandle->nb_streams;
  // The per-stream vectors are indexed by the file's stream number, and FAudioIndexes lists the
  // slots in use. A file with video, audio, audio gives FAudioIndexes {1, 2} and leaves
  // FBuffers[0] null.
  FBuffers.resize(N);
  FAudioParams.clear();
  FAudioParams.resize(N);
  FAudioCodecs.clear();
  FAudioCodecs.resize(N);
  FFailed.reset(new std::atomic<bool>[N]);
  FAudioIndexes.clear();
  for (unsigned I = 0; I < N; ++I) {
    FFailed[I] = false;
    if (FFileHandle->streams[I]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    FAudioIndexes.push_back(static_cast<int32_t>(I));
    FBuffers[I].reset(new TCircularBuffer());
    FBuffers[I]->SetWaitForData(false);
    // The thread never blocks in a write: it keeps the block and tries again.
    FBuffers[I]->SetWaitForSpace(false);
  }
  FNoSleep = ANoSleep;
  FStalled = false;
  FInputEnded = false;
  FDrainIndex = 0;
  {
    std::lock_guard<std::mutex> LLock(FSeekLock);
    FSeekReq = false;
    FSeekDone = FSeekSerial;
  }
  FCurrentPTS = AV_NOPTS_VALUE;
  FBroken = false;
  FThread = std::thread([this] { ExcudeDecode(); });
}

// Raises the stop flags, wakes whoever may be waiting, joins, and only then frees the codecs and
// rings, which the thread uses until it ends.
void TAudioDecoder::DoStop() {
  FBroken = true;
  FAbortRead = true;
  {
    // FBroken is already set when this lock is taken. A Seek call that has tested its condition is
    // therefore asleep by now and gets the notification, or will see the flag.
    std::lock_guard<std::mutex> LLock(FSeekLock);
    FSeekReq = false;
  }
  FSeekSignal.notify_all();
  FDataSignal.SetEvent();
  FWake.SetEvent();
  for (auto& B : FBuffers)
    if (B) B->Terminate();
  if (FThread.joinable()) FThread.join();
  FAbortRead = false;
  FAudioCodecs.clear();
  FBuffers.clear();
  FAudioParams.clear();
  FAudioIndexes.clear();
  FFailed.reset();
}

void TAudioDecoder::CloseFile() {
  DoStop();
  TFFDecoder::CloseFile();
}

void TAudioDecoder::CloseAudioResampler() {
  if (Refused("CloseAudioResampler()")) return;
  TFFDecoder::CloseAudioResampler();
  for (TAudioParam& P : FAudioParams) P.swr_ctx.reset();
}

bool TAudioDecoder::OpenAudioDecoder2(int32_t AIndex) {
  if (!FAudioCodecs[AIndex]) FAudioCodecs[AIndex] = OpenDecoder(AIndex, AVMEDIA_TYPE_AUDIO);
  return FAudioCodecs[AIndex] != nullptr;
}

// Decodes until one block lies in FWaveInfo and returns true. False means no block this time: a
// stop or seek is pending, the input has nothing yet or has ended, or decoding failed.
bool TAudioDecoder::DoDecode() {
  static const char CMethod[] = "DoDecode()";
  FLastPTS = AV_NOPTS_VALUE;
  AVPacket* LPacket = Packet();
  if (!LPacket) return false;
  for (;;) {
    if (FBroken || FSeekReq) return false;
    if (FEOFpkt) {
      // Every opened decoder gives up the audio it still holds, one block each.
      while (FDrainIndex < FAudioIndexes.size()) {
        // FDrainIndex outlives the call, since each block must be written before the next is made.
        // With FAudioIndexes {1, 2, 3} and no decoder for 2, successive calls give what 1 still
        // holds, then what 3 holds, then the end.
        const int32_t K = FAudioIndexes[FDrainIndex++];
        if (!FAudioCodecs[K]) continue;
        if (DoDecodeAudio(FAudioParams[K], FAudioCodecs[K].get(), nullptr, K) > 0) return true;
      }
      EndOfInput(CMethod);
      FInputEnded = true;
      return false;
    }
    const int LRead = ReadPacket(LPacket, CMethod);
    if (LRead == 0) return false;
    if (LRead < 0) {
      FDrainIndex = 0;
      continue;
    }
    const int32_t K = LPacket->stream_index;
    // Streams that appeared after the start are not decoded.
    if (K < 0 || K >= static_cast<int32_t>(FBuffers.size()) || !FBuffers[K] || FFailed[K]) {
      av_packet_unref(LPacket);
      continue;
    }
    if (!OpenAudioDecoder2(K)) {
      FFailed[K] = true;
      av_packet_unref(LPacket);
      continue;
    }
    const int R = DoDecodeAudio(FAudioParams[K], FAudioCodecs[K].get(), LPacket, K);
    av_packet_unref(LPacket);
    if (R != 0) return R > 0;
  }
}

// Writes the current block; false while its ring is full.
bool TAudioDecoder::WriteBlock() {
  TCircularBuffer* B = FBuffers[FWaveInfo.StreamIndex].get();
  const int32_t R = B->Write(FWaveInfo.Buffer, FWaveInfo.Size);
  return R != 0;
}

// Thread body. Each pass does one thing, in this order of precedence: serve a seek, retry a block
// that found its ring full, idle after the end, or decode. While FStalled is set DoDecode is not
// called, so the block in FWaveInfo stays intact until it is written.
void TAudioDecoder::ExcudeDecode() {
  while (!FBroken) {
    if (FSeekReq) {
      int64_t LPTS;
      TSeekFlags LFlags;
      uint64_t LSerial;
      {
        std::lock_guard<std::mutex> LLock(FSeekLock);
        LPTS = FSeekPTS;
        LFlags = FSeekFlags;
        LSerial = FSeekSerial;
      }
      // Decoders, resamplers and rings all hold audio from the old position; left there, it would
      // be heard ahead of the new audio.
      for (const TAVCodecContextPtr& C : FAudioCodecs)
        if (C) avcodec_flush_buffers(C.get());
      for (TAudioParam& P : FAudioParams) ResetResampler(P);
      for (auto& B : FBuffers)
        if (B) B->Reset();
      FCurrentPTS = AV_NOPTS_VALUE;
      FStalled = false;
      FInputEnded = false;
      FDrainIndex = 0;
      FSeekIndex = -1;
      bool LResult = false;
      try {
        LResult = DoSeek(LPTS, LFlags);
      } catch (const std::exception& E) {
        // An exception leaving a thread function would end the program, so it becomes a failed
        // result for the caller of Seek.
        ZEDavavi()->Log(this, llError, "%s", E.what());
      }
      {
        std::lock_guard<std::mutex> LLock(FSeekLock);
        FSeekDone = LSerial;
        FSeekResult = LResult;
        // A newer request stays pending and is served on the next pass.
        if (FSeekSerial == LSerial) FSeekReq = false;
      }
      FSeekSignal.notify_all();
    } else if (FStalled) {
      if (WriteBlock())
        FStalled = false;
      else
        FWake.WaitFor(10);
    } else if (FInputEnded) {
      FWake.WaitFor(CWaitSlice);
    } else {
      bool LGot = false;
      try {
        LGot = DoDecode();
      } catch (const std::exception& E) {
        ZEDavavi()->Log(this, llError, "%s", E.what());
        FInputEnded = true;
      }
      // A seek requested during the decoding makes this block stale, so it is dropped.
      if (LGot && !FBroken && !FSeekReq) {
        int64_t LUnset = AV_NOPTS_VALUE;
        // Only the first block after a start or seek sets the clock; from then on AdvancePTS moves
        // it by what the host has read.
        FCurrentPTS.compare_exchange_strong(LUnset, FWaveInfo.PTS);
        if (!WriteBlock()) FStalled = true;
      }
    }
    FDataSignal.SetEvent();
    if (!FNoSleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Hands the request to the thread and waits for the answer. The rings are emptied here at once,
// and again by the thread, which may still write an old block in between.
bool TAudioDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (FBroken) return false;
  for (auto& B : FBuffers)
    if (B) B->Reset();
  std::unique_lock<std::mutex> LLock(FSeekLock);
  const uint64_t LSerial = ++FSeekSerial;
  FSeekPTS = APTS;
  FSeekFlags = ASeekFlags;
  FSeekReq = true;
  FWake.SetEvent();
  const bool LAnswered =
      FSeekSignal.wait_for(LLock, std::chrono::milliseconds(WaitLimit()),
                           [&] { return FSeekDone >= LSerial || FBroken.load(); });
  // A result belongs to one serial. If request 4 wakes when FSeekDone is already 5, FSeekResult is
  // that of request 5, and call 4 reports false.
  return LAnswered && FSeekDone == LSerial && FSeekResult && !FBroken;
}

int64_t TAudioDecoder::WaitLimit() const {
  // A read or seek waits at most as long as the input may take for one read.
  const int32_t LTimeout = FReadTimeout.load();
  // A timeout of 5000 ms gives 6000; zero or less gives 31000.
  return (LTimeout > 0 ? LTimeout : 30000) + 1000;
}

// The last case prevents a deadlock: the thread waits for room in one ring while the reader would
// wait for data in another that is empty, and neither could go on.
bool TAudioDecoder::StreamSilent(int32_t AIndex, int32_t ADataSize) {
  return FFailed[AIndex] || FInputEnded || (ADataSize == 0 && FStalled);
}

// Bytes that can be read from each stream. The live stream with the least data sets the limit;
// with none live, the fullest ring does, so that leftovers are read out. Rings of 4000 and 6000
// bytes give 4000 while live and 6000 after the end.
int32_t TAudioDecoder::QuerySize() {
  if (FBuffers.empty()) return 0;
  int32_t LMinLive = INT32_MAX, LMaxAll = 0;
  bool LAnyLive = false;
  for (int32_t K : FAudioIndexes) {
    const int32_t D = FBuffers[K]->DataSize();
    if (D > LMaxAll) LMaxAll = D;
    if (StreamSilent(K, D)) continue;
    LAnyLive = true;
    if (D < LMinLive) LMinLive = D;
  }
  return LAnyLive ? LMinLive : LMaxAll;
}

int32_t TAudioDecoder::WaitData(int32_t ASize) {
  int32_t LAvail = QuerySize();
  const auto LLimit = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimit());
  while (!FInputEnded && !FBroken) {
    FDataSignal.ResetEvent();
    FDataSignal.WaitFor(CWaitSlice);
    LAvail = QuerySize();
    if (LAvail >= ASize || std::chrono::steady_clock::now() > LLimit) break;
  }
  if (FInputEnded) LAvail = QuerySize();
  return LAvail;
}

// Rounds to whole frames before multiplying, so the result does not split a frame. One second at
// 44100 Hz, stereo, 2 bytes per sample is 44100 * 2 * 2 = 176400 bytes.
int64_t TAudioDecoder::DurationToBytes(int64_t ADuration) const {
  const int64_t LFrames = std::llrint(double(ADuration) * FRate / 1000000.0);
  return LFrames * FChannels * FBps;
}

int64_t TAudioDecoder::BytesToDuration(int64_t ABytes) const {
  if (FBps <= 0 || FChannels <= 0 || FRate <= 0) return 0;
  return std::llrint(double(ABytes) * 1000000.0 / FBps / FChannels / FRate);
}

void TAudioDecoder::AdvancePTS(int64_t ABytes) {
  const int64_t D = BytesToDuration(ABytes);
  int64_t LCur = FCurrentPTS.load();
  // The thread may unset the clock for a seek at any moment. A failed exchange reloads LCur, and
  // an unset clock is left unset.
  while (LCur != AV_NOPTS_VALUE && !FCurrentPTS.compare_exchange_weak(LCur, LCur + D)) {
  }
}

// Brings the read position to APTS by the cheapest way: nothing within the threshold, a discard if
// the rings reach that far, otherwise a seek. At 44100 Hz, 16-bit stereo, 20 ms ahead is 882
// frames, so 3528 bytes are discarded per stream.
int32_t TAudioDecoder::DoSeekTo(int32_t AAvailable, int64_t APTS) {
  if (FCurrentPTS == AV_NOPTS_VALUE && AAvailable == 0) AAvailable = WaitData(1);
  const int64_t LCur = FCurrentPTS;
  if (LCur == AV_NOPTS_VALUE || std::llabs(APTS - LCur) <= FPTSThreshold) return AAvailable;
  if (APTS < LCur) {
    Seek(APTS, TSeekFlags{sfBackward});
    return WaitData(1);
  }
  const int64_t N = DurationToBytes(APTS - LCur);
  if (AAvailable >= N) {
    for (int32_t K : FAudioIndexes) FBuffers[K]->Discard(static_cast<int32_t>(N));
    FCurrentPTS = APTS;
    return QuerySize();
  }
  Seek(APTS, TSeekFlags());
  return WaitData(1);
}

uint8_t TAudioDecoder::SilenceByte() const { return FDesireAudioSampleFormat == AV_SAMPLE_FMT_U8 ? 128 : 0; }

int64_t TAudioDecoder::ReadLength(bool AWait, int32_t ACount, int64_t APTS, int64_t ADuration, int64_t AStreams) {
  const int64_t LUnit = int64_t(FBps) * FChannels * AStreams;
  // A unit is one frame of every stream. Two combined 16-bit stereo streams have a unit of 8
  // bytes, so a request for 1001 bytes becomes 1000.
  const int64_t LCount = ACount > 0 ? ACount / LUnit * LUnit : 0;
  int64_t LResult = ADuration > 0 ? std::min(DurationToBytes(ADuration) * AStreams, LCount) : LCount;
  int64_t LAvail = QuerySize();
  if (APTS != AV_NOPTS_VALUE) LAvail = DoSeekTo(static_cast<int32_t>(LAvail), APTS);
  LAvail *= AStreams;
  if (LAvail < LResult) {
    if (AWait) {
      // With a duration the wait is for the whole amount, without one for any data at all. A null
      // buffer passes AWait as false and gets the size at hand.
      const int64_t W = int64_t(WaitData(static_cast<int32_t>(ADuration > 0 ? LResult / AStreams : 1))) * AStreams;
      LResult = std::min(LResult, W);
    } else {
      LResult = LAvail;
    }
  }
  return LResult / LUnit * LUnit;
}

bool TAudioDecoder::ReadOnlyStream(uint8_t* AOut, int64_t& ALength) {
  const int32_t R = FBuffers[FAudioIndexes[0]]->Read(AOut, static_cast<int32_t>(ALength));
  if (R < 0) return false;
  // Silence stands for what a silent stream lacks.
  const int64_t F = int64_t(FBps) * FChannels;
  if (!StreamSilent(FAudioIndexes[0], 0)) ALength = R / F * F;
  return true;
}

int32_t TAudioDecoder::DoReadCombined(void* ABuffer, int32_t ACount, int64_t APTS, int64_t ADuration) {
  const int64_t N = static_cast<int64_t>(FAudioIndexes.size());
  if (FBroken || N == 0) return -1;
  const int64_t F = int64_t(FBps) * FChannels;
  if (F <= 0) return -1;
  int64_t LResult = ReadLength(ABuffer != nullptr, ACount, APTS, ADuration, N);
  if (!ABuffer || LResult <= 0) return static_cast<int32_t>(LResult);

  auto* LOut = static_cast<uint8_t*>(ABuffer);
  const int64_t LPer = LResult / N;
  std::memset(LOut, SilenceByte(), static_cast<size_t>(LResult));
  if (N == 1) {
    if (!ReadOnlyStream(LOut, LResult)) return FBroken ? -1 : 0;
  } else {
    if (FBuffer.size() < static_cast<size_t>(LPer)) FBuffer.resize(static_cast<size_t>(LPer));
    for (int64_t K = 0; K < N; ++K) {
      const int32_t R = FBuffers[FAudioIndexes[K]]->Read(FBuffer.data(), static_cast<int32_t>(LPer));
      if (R <= 0) continue;
      if (R % F)
        ZEDavavi()->Log(this, llError, "TODO: LCount=%d, Result=%d, FWaveInfo.BytesPerSample * FDesireAudioChannels=%d",
                        R, static_cast<int32_t>(LResult), static_cast<int32_t>(F));
      const int64_t LFrames = R / F;
      for (int64_t I = 0; I < LFrames; ++I)
        std::memcpy(LOut + (I * N + K) * F, FBuffer.data() + I * F, static_cast<size_t>(F));
    }
  }
  // The streams play side by side, so only one stream's share counts as time.
  AdvancePTS(LResult / N);
  return static_cast<int32_t>(LResult);
}

int32_t TAudioDecoder::DoReadMixed(void* ABuffer, int32_t ACount, int64_t APTS, int64_t ADuration) {
  const size_t N = FAudioIndexes.size();
  if (FBroken || N == 0) return -1;
  const int64_t F = int64_t(FBps) * FChannels;
  if (F <= 0) return -1;
  int64_t LCount = ReadLength(ABuffer != nullptr, ACount, APTS, ADuration, 1);
  if (!ABuffer || LCount <= 0) return static_cast<int32_t>(LCount);

  auto* LOut = static_cast<uint8_t*>(ABuffer);
  // Silence is the neutral start for mixing: a stream with too little data simply adds nothing to
  // the rest.
  std::memset(LOut, SilenceByte(), static_cast<size_t>(LCount));
  if (N == 1) {
    if (!ReadOnlyStream(LOut, LCount)) return FBroken ? -1 : 0;
  } else {
    if (FBuffer.size() < static_cast<size_t>(LCount)) FBuffer.resize(static_cast<size_t>(LCount));
    for (size_t K = 0; K < N; ++K) {
      const int32_t R = FBuffers[FAudioIndexes[K]]->Read(FBuffer.data(), static_cast<int32_t>(LCount));
      if (R <= 0) continue;
      switch (FDesireAudioSampleFormat) {
        case AV_SAMPLE_FMT_U8:
          MixAudioU8(FBuffer.data(), LOut, R, CMaxAudioVolume);
          break;
        case AV_SAMPLE_FMT_S16:
          MixAudioS16(FBuffer.data(), LOut, R, CMaxAudioVolume);
          break;
        case AV_SAMPLE_FMT_S32:
          MixAudioS32(FBuffer.data(), LOut, R, CMaxAudioVolume);
          break;
        default:
          throw Exception("Never occur");
      }
    }
  }
  AdvancePTS(LCount);
  return static_cast<int32_t>(LCount);
}

}  // namespace wodex
