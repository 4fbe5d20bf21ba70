#pragma once
// Decoder components: TCustomDecoder opens a file or URL (or borrows a format
// context opened elsewhere) and describes its streams; TFFDecoder decodes
// pictures and audio and seeks; TAudioDecoder decodes every audio stream on a
// thread of its own into one ring buffer per stream.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FFBaseComponent.h"
#include "foundation/FFOptions.h"
#include "foundation/MemoryIO.h"
#include "platform/Exception.h"
#include "platform/Sync.h"
#include "runtime/FFForward.h"
#include "runtime/FFOwned.h"
#include "runtime/MyUtils.h"

namespace wodex {

class TBitmap;
class TFormatConverter;
class TCircularBuffer;
struct TDIB;

enum TDecodeType : uint8_t { dtBoth, dtVideo, dtAudio };
enum TDecodeResult : uint8_t { drVideo, drAudio, drError };

// Information about the whole file.
struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;  // microseconds
  int64_t Duration = -1;               // microseconds
  int32_t BitRate = -1;
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TAudioStreamInfo {
  std::string Language, CodecName;
  int64_t StartTime = -1;  // stream time base
  int64_t StartTimeScaled = -1;  // microseconds
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
};

struct TVideoStreamInfo {
  std::string Language, CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float SampleAspectRatio = -1.0f;
  float DisplayAspectRatio = -1.0f;
  AVRational SAR{0, 1};
  AVRational DAR{0, 1};
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  AVRational FrameRate{0, 1};
};

struct TSubtitleStreamInfo {
  std::string Language, CodecName;
  int32_t SubFormat = -1;  // 0 bitmap, 1 text, -1 unknown
};

// A copy of one program of the file; it stays valid after the file is closed.
struct TProgramInfo {
  int32_t id = -1;
  int32_t flags = -1;
  AVDiscard discard = AVDISCARD_NONE;
  std::vector<uint32_t> stream_index;
  int32_t program_num = 0;
  int32_t pmt_pid = 0;
  int32_t pcr_pid = 0;
  int32_t pmt_version = 0;
  int64_t start_time = AV_NOPTS_VALUE;
  int64_t end_time = AV_NOPTS_VALUE;
  // Metadata entries in dictionary order.
  std::vector<std::pair<std::string, std::string>> metadata;
  uint32_t nb_stream_indexes() const { return static_cast<uint32_t>(stream_index.size()); }
};

// The current picture. The planes belong to Frame, a reference the decoder
// holds until the next decode, seek or close.
struct TFrameInfo {
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int32_t Width = -1;
  int32_t Height = -1;
  bool IsKeyFrame = false;
  bool IsInterlaced = false;
  bool IsTopFieldFirst = false;
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  int64_t PTS = AV_NOPTS_VALUE;  // microseconds from the stream's start
  int64_t OriginalDTS = AV_NOPTS_VALUE;
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  int64_t Position = -1;
  bool Ready = false;
  TAVPicture Picture{};
  AVFrame* Frame = nullptr;
};

// The current block of decoded audio.
struct TWaveInfo {
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  // The desired format; a planar one is delivered interleaved (its packed form).
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int32_t BytesPerSample = 0;
  int32_t BytesPerSecond = 0;
  int64_t PTS = AV_NOPTS_VALUE;  // microseconds from the stream's start
  int64_t OriginalDTS = AV_NOPTS_VALUE;
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int32_t StreamIndex = -1;
  bool Ready = false;
  uint8_t* Buffer = nullptr;
  int32_t Size = 0;
  int64_t Duration = AV_NOPTS_VALUE;
};

// Source format of one audio stream and its resampler.
struct TAudioParam {
  int32_t freq = -1;
  int32_t channels = -1;
  int64_t channel_layout = 0;
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  TSwrContextPtr swr_ctx;
  int32_t st_idx = -1;
};

// Description helpers: "25 fps", "90k tbn"; "-0.500000"; a metadata block.
std::string FormatRateValue(double AValue, const char* AUnit);
std::string FormatDumpTime(int64_t ATime, AVRational ATimeBase);
void DumpMetadata(std::string& AText, const AVDictionary* ADict, const char* AIndent);

class TCustomDecoder : public TFFBaseComponent {
 public:
  explicit TCustomDecoder(TComponent* AOwner = nullptr);
  ~TCustomDecoder() override;
  std::string ClassName() const override { return "TCustomDecoder"; }

  static bool AVLibLoaded();
  bool LoadAVLib(const TPathFileName& APath);
  static void UnloadAVLib();
  // Raises "Library %s not loaded." for a missing library of the decoder set.
  static void CheckLibAV();

  bool opt_default(const std::string& opt, const std::string& arg);
  bool DefaultOptions(const std::string& AOptions);

  // Opens a file or URL; AFormatName forces an input format (registered ones first).
  bool LoadFile(const TPathFileName& AFileName, const std::string& AFormatName = std::string());
  // Attaches a format context opened elsewhere, for reading its information only.
  virtual void SetFileHandle(AVFormatContext* AValue);
  virtual void CloseFile();
  virtual void RefreshStreamsInfo();

  AVFormatContext* FileHandle() const { return FFileHandle; }
  int64_t FileSize() const { return FFileSize; }
  const std::string& ForceFormat() const { return FForceFormat; }
  int32_t StreamCount() const { return FStreamCount; }
  int32_t ProgramCount() const { return FProgramCount; }
  int32_t AudioStreamCount() const { return FAudioStreamCount; }
  int32_t VideoStreamCount() const { return FVideoStreamCount; }
  int32_t SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int32_t FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int32_t FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int32_t FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
  std::string LastErrMsg() const;
  bool GetLongCodecName() const { return FGetLongCodecName; }
  void SetGetLongCodecName(bool AValue) { FGetLongCodecName = AValue; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  TFFOptions& Options() { return *FOptions; }

  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

  // Stream information and the file description.
  TFileStreamInfo GetFileStreamInfo();
  TFileStreamInfo FileStreamInfo() { return GetFileStreamInfo(); }
  TAudioStreamInfo GetAudioStreamInfos(int32_t AIndex);
  TVideoStreamInfo GetVideoStreamInfos(int32_t AIndex);
  TSubtitleStreamInfo GetSubtitleStreamInfos(int32_t AIndex);
  TAudioStreamInfo FirstAudioStreamInfo() { return GetAudioStreamInfos(-1); }
  TVideoStreamInfo FirstVideoStreamInfo() { return GetVideoStreamInfos(-1); }
  TSubtitleStreamInfo FirstSubtitleStreamInfo() { return GetSubtitleStreamInfos(-1); }
  TProgramInfo GetProgrames(int32_t AIndex);
  bool IsAudioStream(int32_t AStreamIndex);
  bool IsVideoStream(int32_t AStreamIndex);
  bool IsSubtitleStream(int32_t AStreamIndex);
  std::string GetFileName();
  std::string GetFormatName();
  std::string GetFormatLongName();
  std::string GetFileInfoText();
  std::string FileName() { return GetFileName(); }
  std::string FormatName() { return GetFormatName(); }
  std::string FormatLongName() { return GetFormatLongName(); }
  std::string FileInfoText() { return GetFileInfoText(); }

 protected:
  // LastErrMsg := the text, logged at the logger level of an FFmpeg level.
  void DoErrLog(int ALevel, const std::string& AMsg);
  void DoErrLog(int ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
  // Failures logged so far: tells whether LastErrMsg comes from a given call.
  uint64_t ErrorCount() const;
  void Touch();
  static int DecoderInterrupt(void* AOpaque) noexcept;
  // Runs after a successful open, before the option dictionaries are reset.
  virtual void AfterOpen();
  AVStream* Stream(int32_t AIndex) const;
  // True when the decoder opened FFileHandle itself and closes it.
  bool OwnHandle() const { return FOwnContext != nullptr; }
  // Whether AIndex (negative: none chosen) names an AKind stream of type
  // AType below ALimit; logs why not.
  bool CheckStreamIndex(int32_t AIndex, int32_t ALimit, AVMediaType AType, const char* AKind);

  // The open format context: FOwnContext's, or one borrowed from its owner.
  AVFormatContext* FFileHandle = nullptr;
  TAVInputURLPtr FOwnContext;
  std::unique_ptr<TFFOptions> FOptions;
  // Guards FLastErrMsg and FErrCount, which a decoding thread may write while
  // the host reads them. Held only to copy them; no other lock is taken under it.
  mutable std::mutex FErrLock;
  std::string FLastErrMsg;
  uint64_t FErrCount = 0;
  std::string FForceFormat;
  int64_t FFileSize = -1;
  int32_t FStreamCount = -1;
  int32_t FProgramCount = -1;
  int32_t FAudioStreamCount = -1;
  int32_t FVideoStreamCount = -1;
  int32_t FSubtitleStreamCount = -1;
  int32_t FFirstAudioStreamIndex = -1;
  int32_t FFirstVideoStreamIndex = -1;
  int32_t FFirstSubtitleStreamIndex = -1;
  bool FTriggerEventInMainThread = true;
  bool FGetLongCodecName = true;
  std::atomic<int64_t> FLastRead{0};
  // Set while a stop is in progress: blocking reads give up at once.
  std::atomic<bool> FAbortRead{false};

 private:
  void StreamBlock(std::string& AText, unsigned AIndex);
};

// Raised when a borrowed format context would be read or seeked.
class EDecoderError : public Exception {
 public:
  using Exception::Exception;
};

class TFFDecoder : public TCustomDecoder {
 public:
  explicit TFFDecoder(TComponent* AOwner = nullptr);
  ~TFFDecoder() override;
  std::string ClassName() const override { return "TFFDecoder"; }

  void CloseFile() override;
  void RefreshStreamsInfo() override { TCustomDecoder::RefreshStreamsInfo(); }

  // Video.
  int32_t SelectVideoStreamIndex(int32_t AIndex);
  bool CheckHandle();
  bool CanSeek();
  // APTS: microseconds from the start of the file or stream, or a byte position with sfByte.
  virtual bool Seek(int64_t APTS, TSeekFlags ASeekFlags = TSeekFlags());
  bool Decode(int32_t AStreamIndex = -1);
  TDecodeResult Decode(TDecodeType AType);
  bool DecodeNextKeyFrame(int32_t AStreamIndex = -1);
  bool DecodePreviousKeyFrame(int32_t AStreamIndex = -1);
  bool DecodePreviousFrame(int32_t AStreamIndex = -1);
  bool CopyToBitmap(TBitmap& ABitmap);
  const TDIB* GetBitmapPtr();

  // Audio.
  int32_t SelectAudioStreamIndex(int32_t AIndex);
  bool DecodeAudio(int32_t AStreamIndex = -1);
  // Bytes copied (or available, with a null buffer); -1 when no more audio comes.
  int32_t ReadAudio(void* ABuffer, int32_t ACount, int32_t AStreamIndex = -1);
  virtual void CloseAudioResampler();

  // The end of the stream was reached (EOF is a C macro, hence the name).
  bool Eof() const { return FEOF.load(); }
  const TFrameInfo& FrameInfo() const { return FPicture; }
  int64_t Position();
  const std::string& VideoFilters() const { return Fvfilters; }
  void SetVideoFilters(const std::string& AValue) { Fvfilters = AValue; }
  const TWaveInfo& WaveInfo() const { return FWaveInfo; }
  int BitmapBitsPixel() const;
  void SetBitmapBitsPixel(int AValue);
  int32_t DesireAudioChannels() const { return FDesireAudioChannels; }
  void SetDesireAudioChannels(int32_t AValue);
  int32_t DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
  void SetDesireAudioSampleRate(int32_t AValue);
  AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
  void SetDesireAudioSampleFormat(AVSampleFormat AValue);
  int64_t DesireChannelLayout() const { return FDesireChannelLayout; }
  TFormatConverter& FormatConverter() { return *FFormatConv; }

 protected:
  // True (with a failure logged) while decoding calls must be refused.
  virtual bool Refused(const char* AMethod);
  bool DoSeek(int64_t APTS, TSeekFlags ASeekFlags);
  // Flushes the decoders and forgets the picture, the audio block and the
  // packets read ahead: the state before a seek.
  void ResetDecoding();
  void ResetPicture();
  void ResetWaveInfo();
  TAVCodecContextPtr OpenDecoder(int32_t AIndex, AVMediaType AType);
  bool OpenVideoDecoder(int32_t AIndex);
  bool OpenAudioDecoder(int32_t AIndex);
  // Reads the next packet into APacket (owned by the caller). 1: a packet; 0: no data yet
  // (LastErrMsg says so for AMethod); -1: the input ended (FEOFpkt set, the read code kept
  // in FReadError, or the I/O context's error when a read failed).
  int ReadPacket(AVPacket* APacket, const char* AMethod);
  // The I/O context's end and error marks go, so that the next read asks the input.
  void ClearIOMarks();
  // Decodes APacket (null: drain) into one block; 1 audio, 0 none, negative failure.
  // With a null packet the decoder is drained and the resampler flushed.
  int DoDecodeAudio(TAudioParam& AParam, AVCodecContext* ACodec, const AVPacket* APacket, int32_t AStreamIndex);
  int DoAudioResample(int32_t AOffset, AVFrame* AFrame, TAudioParam& AParam);
  int AppendAudio(int32_t AOffset, const uint8_t* AData, int32_t ASize);
  // Samples converted into FResampledBuffer, or a negative code.
  int ConvertAudio(TAudioParam& AParam, const uint8_t** AIn, int AInCount, int AOutCount);
  int FlushResampler(int32_t AOffset, TAudioParam& AParam);
  void ResetResampler(TAudioParam& AParam);
  bool DoDecodeAudioStream(int32_t AStreamIndex);
  // Reports the end of the input (or the read error that ended it); false.
  bool EndOfInput(const char* AMethod);
  void AfterOpen() override;
  AVSampleFormat OutSampleFormat() const;
  AVPacket* Packet();

  TAVCodecContextPtr FVideoCodec;
  int32_t FVideoCodecIndex = -1;
  int32_t FAudioCodecIndex = -1;
  std::unique_ptr<TFormatConverter> FFormatConv;
  int32_t FSeekIndex = -1;
  int32_t FDesireVideoIndex = -1;
  AVRational FFrameRate{0, 0};
  TAVFramePtr FDecodedFrame;
  TAVFramePtr FFilteredFrame;
  TAVFramePtr FPictureFrame;  // holds the current picture's planes
  std::atomic<bool> FEOF{false};
  std::atomic<bool> FEOFpkt{false};
  int FReadError = 0;  // the read failure that started draining
  bool FAudioDrained = false;
  bool Ffilter_flushed = false;
  int64_t FOriginalPTS = AV_NOPTS_VALUE;
  TFrameInfo FPicture;
  int64_t FLastPTS = AV_NOPTS_VALUE;
  int64_t FRunPrevPTS = AV_NOPTS_VALUE;  // the picture before the current one since the last reset
  std::string Fvfilters;
  std::string Flast_vfilters;
  int Ffilter_w = 0, Ffilter_h = 0, Ffilter_fmt = -1;
  AVFilterContext* Fbuffersink_ctx = nullptr;
  AVFilterContext* Fbuffersrc_ctx = nullptr;
  TAVFilterGraphPtr Ffilter_graph;
  TWaveInfo FWaveInfo;
  int32_t FDesireAudioChannels = 2;
  int32_t FDesireAudioSampleRate = 44100;
  AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
  int64_t FDesireChannelLayout = 0;
  int32_t FDesireAudioIndex = -1;
  TAVCodecContextPtr FAudioCodec;
  TAVFramePtr FAudioDecodedFrame;
  TAVMallocPtr<uint8_t> FAudioBuffer;
  int32_t FAudioSize = 0;
  TAVMallocPtr<uint8_t> FResampledBuffer;
  unsigned FResampledSize = 0;
  TAudioParam FAudioParam;
  int32_t FRemainsAudioSize = 0;
  TAVPacketPtr FPacket;
  // Packets read past a seek point to judge the landing; ReadPacket hands
  // them out before it reads the input again.
  std::deque<TAVPacketPtr> FPending;
  // The last seek decodes from a key frame with a later one before the goal
  // whose picture only gets a time when decoded from here (the end of a
  // stream whose pictures are timed by later packets).
  bool FUntimedKeyAhead = false;

 private:
  int configure_video_filters(const std::string& AFilters, AVStream* AStream, const AVFrame* AFrame);
  void FreeFilterGraph();
  // The next picture of the video decoder: 1 one, 0 it needs input, AVERROR_EOF drained.
  int ReceivePicture();
  // Sends a packet (null: drain) to the video decoder; a refusal is logged.
  int SendVideoPacket(const AVPacket* APacket);
  // Takes over the frame's reference as the current picture; ATimeBase is the
  // time base of its pts.
  void DuplicatePicture(AVFrame* AFrame, AVRational ATimeBase);
  bool DecodeVideoLoop(const char* AMethod);

  // Where a backward seek left the stream: the latest key frame shown by the
  // goal is decoded first (Fits), the first one comes later (Late), the
  // demuxer could not go back as far as asked (Stuck), or the packets cannot
  // tell (Unknown).
  enum class TLanding { Fits, Late, Stuck, Unknown };
  // av_seek_frame, once more in the other direction when it fails.
  int SeekOnce(int32_t AStream, int64_t ATarget, int AFlags);
  // The video stream whose key frames place a backward or a forward seek; -1 none.
  int32_t ExactSeekStream(TSeekFlags ASeekFlags) const;
  // One frame interval in the stream's time base.
  int64_t FrameTicks(int32_t AStream) const;
  // The stream's first time stamp (stream time base), else the file's, else 0.
  int64_t StreamStart(int32_t AStream) const;
  // Seeks so that the first key frame decoded is shown at or before ATarget
  // (stream time base), stepping back further where it is not.
  bool SeekAtOrBefore(int32_t AStream, int64_t ATarget);
  // After such a landing, decoding starts at the first key frame shown at or
  // after ATarget instead, where the input has one.
  void SkipToKeyFrameFrom(int32_t AStream, int64_t ATarget);
  // Reads on from a landing into FPending and judges it against AGoal;
  // ASeekTarget is where the demuxer was asked to go.
  TLanding CheckLanding(int32_t AStream, int64_t AGoal, int64_t ASeekTarget);
  // From a key frame's picture, on to the latest key frame before ARef.
  bool ToLatestKeyFrameBefore(int64_t ARef, int32_t AStreamIndex);
  // Logs AText, with the reason when this call logged one since AErrorsBefore; false.
  bool StepFailed(const char* AText, uint64_t AErrorsBefore);
};

// Threads: the host's (start, stop, seek, reads; one host thread at a time)
// and the decoding thread. While the thread runs it owns the decoding state
// (format context, codec contexts, resamplers, WaveInfo, the packets read
// ahead, FDrainIndex): the inherited decoding calls and the desired-format
// setters are refused. The thread reads, without a lock, what DoStart wrote
// before starting it and nobody writes until DoStop has joined it: FNoSleep,
// FBps, FChannels, FRate, FAudioIndexes, the FBuffers and FFailed arrays (the
// rings and flags themselves are locked or atomic) and the desired format.
// The host reads FCurrentPTS, FStalled, FInputEnded, FFailed, FEOF and
// FBroken while the thread writes them: all atomic.
class TAudioDecoder : public TFFDecoder {
 public:
  explicit TAudioDecoder(TComponent* AOwner = nullptr);
  ~TAudioDecoder() override;
  std::string ClassName() const override { return "TAudioDecoder"; }

  void DoStart(bool ANoSleep = false);
  void DoStop();
  bool Running() const { return !FBroken.load(); }
  bool Seek(int64_t APTS, TSeekFlags ASeekFlags = TSeekFlags()) override;
  void CloseFile() override;
  void CloseAudioResampler() override;

  int32_t DoReadCombined(void* ABuffer, int32_t ACount) { return DoReadCombined(ABuffer, ACount, AV_NOPTS_VALUE, 0); }
  int32_t DoReadCombined(void* ABuffer, int32_t ACount, int64_t APTS, int64_t ADuration);
  int32_t DoReadMixed(void* ABuffer, int32_t ACount) { return DoReadMixed(ABuffer, ACount, AV_NOPTS_VALUE, 0); }
  int32_t DoReadMixed(void* ABuffer, int32_t ACount, int64_t APTS, int64_t ADuration);

  int64_t PTSThreshold() const { return FPTSThreshold; }
  void SetPTSThreshold(int64_t AValue) { FPTSThreshold = AValue; }
  int64_t CurrentPTS() const { return FCurrentPTS.load(); }
  // Bytes of one stream for a duration and back; whole sample frames.
  int64_t DurationToBytes(int64_t ADuration) const;
  int64_t BytesToDuration(int64_t ABytes) const;

 protected:
  bool Refused(const char* AMethod) override;

 private:
  void ExcudeDecode();
  // Decodes one block of any audio stream into WaveInfo.
  bool DoDecode();
  bool OpenAudioDecoder2(int32_t AIndex);
  bool WriteBlock();
  int32_t QuerySize();
  int32_t WaitData(int32_t ASize);
  int32_t DoSeekTo(int32_t AAvailable, int64_t APTS);
  bool StreamSilent(int32_t AIndex, int32_t ADataSize);
  int64_t WaitLimit() const;
  void AdvancePTS(int64_t ABytes);
  uint8_t SilenceByte() const;
  // The bytes a read gives, whole sample frames of AStreams streams side by
  // side: at most ACount and ADuration's worth, after the seek to APTS (when
  // given) and, with AWait, after waiting for data.
  int64_t ReadLength(bool AWait, int32_t ACount, int64_t APTS, int64_t ADuration, int64_t AStreams);
  // Reads ALength bytes of the only stream into AOut, which holds silence:
  // ALength becomes what it gave; false when its ring failed.
  bool ReadOnlyStream(uint8_t* AOut, int64_t& ALength);

  std::vector<TAVCodecContextPtr> FAudioCodecs;
  std::vector<TAudioParam> FAudioParams;
  std::vector<std::unique_ptr<TCircularBuffer>> FBuffers;
  std::vector<int32_t> FAudioIndexes;  // the audio streams, in index order
  // Per stream index: its decoder could not be opened.
  std::unique_ptr<std::atomic<bool>[]> FFailed;
  std::thread FThread;
  bool FNoSleep = false;
  std::atomic<bool> FBroken{true};
  // Set with a new seek request, cleared by the thread once it has answered
  // the latest one; decoding gives way while it is set.
  std::atomic<bool> FSeekReq{false};
  std::atomic<bool> FStalled{false};     // a full ring waits for room for the current block
  std::atomic<bool> FInputEnded{false};  // every block of the input is in the rings
  size_t FDrainIndex = 0;                // next decoder to drain at the end of the input
  // The output format while the thread runs.
  int32_t FBps = 0;
  int32_t FChannels = 0;
  int32_t FRate = 0;
  // Seek hand-over. FSeekLock guards the request (FSeekSerial, FSeekPTS,
  // FSeekFlags) and its answer (FSeekDone, FSeekResult); FSeekSignal is
  // notified under it when an answer or a stop comes. The host numbers each
  // request; the thread copies the request under the lock, seeks without it,
  // and records the answer with the number it copied. A host whose wait timed
  // out may send the next request while the thread still seeks for the old
  // one: the old answer is never taken for the new request, and the thread
  // then seeks again for the new one. No other lock of the decoder is held
  // while it is taken.
  std::mutex FSeekLock;
  std::condition_variable FSeekSignal;
  uint64_t FSeekSerial = 0;
  uint64_t FSeekDone = 0;
  int64_t FSeekPTS = 0;
  TSeekFlags FSeekFlags;
  bool FSeekResult = false;
  std::atomic<int64_t> FCurrentPTS{AV_NOPTS_VALUE};
  int64_t FPTSThreshold = 100000;
  // Set by the thread after every pass (also when idle or stalled); a host
  // waiting for data resets it and waits a slice at most.
  TEvent FDataSignal{true, true};
  TEvent FWake{false, false};  // wakes an idle thread
  std::vector<uint8_t> FBuffer;
};

}  // namespace wodex
