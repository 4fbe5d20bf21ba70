#pragma once
// One transcoding task: the running side on top of the option model. The task
// is started once (StartConvert), runs on its own thread or the caller's, can
// be paused, resumed and stopped, and reports its end through OnTerminate.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FFLog.h"
#include "platform/Set.h"
#include "platform/Sync.h"
#include "platform/Thread.h"  // TThreadPriority
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "transcoder/FFmpegHooks.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

class TBitmap;

// Finish marks of an output stream.
constexpr int ENCODER_FINISHED = 1;
constexpr int MUXER_FINISHED = 2;
// Why an input stream is decoded.
constexpr int DECODING_FOR_OST = 1;
constexpr int DECODING_FOR_FILTER = 2;

enum TPostHook : uint8_t { phPreview, phBitmap, phHBITMAP };
using TPostHooks = TSet<TPostHook>;

using TFFAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize,
                                             int32_t ASampleRate, int32_t AChannels, AVSampleFormat ASampleFormat)>;
using TFFVideoHookEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS,
                                             bool& AUpdate, bool& AStopHook)>;
using TFFFrameHookEvent = std::function<void(TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                             int32_t AFrameNumber, int32_t AWidth, int32_t AHeight, int64_t APTS)>;
using TFFPreviewBitmapEvent =
    std::function<void(TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS)>;
using TFFProgressEvent =
    std::function<void(TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;

class TCustomFFmpeg : public TCustomFFmpegOpt {
 public:
  TCustomFFmpeg();
  ~TCustomFFmpeg() override;
  std::string ClassName() const override { return "TCustomFFmpeg"; }

  // Runs the task once: on a thread of its own, or in the caller's thread.
  // Raises FFmpegException when no output file is open.
  void StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  // Tells the task to stop; with AWaitForStop waits until the run has ended,
  // serving main-thread calls meanwhile when called on the main thread.
  void Stop(bool AWaitForStop);
  void Pause();
  void Resume();
  // Stop for a running task; a task that never ran reports its termination
  // from another thread.
  void StopAndDoTerminate(bool AWaitForStop);
  // Releases everything the task opened; safe to call more than once.
  void Finalize();
  // Set-up ahead of the run (the run calls it too); false with LastErrMsg.
  bool do_transcode_init();

  AVFormatContext* Get_input_files(int32_t AIndex) const;
  AVFormatContext* Get_output_files(int32_t AIndex) const;
  void SetPostHooks(TPostHooks AValue);
  TPostHooks PostHooks();
  int opt_VideoHookBitsPixel(void* optctx, const char* opt, const char* arg) override;
  // 8, 15, 16, 24 or 32 bits per pixel for the hook and preview bitmaps.
  void SetVideoHookBitsPixel(int32_t AValue);
  int32_t GetVideoHookBitsPixel() const { return FVideoHookBitsPixel; }

  bool Converting() const { return FConverting.load(); }
  uint32_t ThreadID() const { return FThreadID.load(); }
  bool Finished() const { return FFinished.load(); }
  bool FatalException() const { return FFatalException.load(); }
  std::string FatalMessage() const;
  bool Terminated() const { return FTerminated.load(); }
  // -1 never started, 0 running, 1 paused.
  int32_t Suspended() const { return FSuspended.load(); }

  // Hook events (set before the run).
  TFFAudioHookEvent OnInputAudioHook, OnOutputAudioHook;
  TFFVideoHookEvent OnInputVideoHook, OnOutputVideoHook;
  TFFFrameHookEvent OnInputFrameHook, OnOutputFrameHook;
  // Set by the owner before the run.
  TFFPreviewBitmapEvent FOnPreviewBitmap;
  TFFProgressEvent FOnProgress;
  TNotifyEvent FOnTerminate;
  TNotifyEvent FOnDestroy;
  // Microseconds; an owner may change them while the task runs.
  std::atomic<int64_t> FReportInterval{500000};
  std::atomic<int64_t> FPreviewInterval{100000};

 protected:
  // The body of a run; no exception leaves it.
  virtual void DoConvert();
  // Marks the end and raises FOnTerminate.
  virtual void DoTerminate();
  // Stops the run and waits until the task's threads have ended. The
  // destructor does it; a derived class whose overrides those threads call
  // does it first in its own destructor.
  void StopAndJoin();
  void ffmpeg_cleanup();

  // ---- output-stream initialisation ----
  int transcode_init();
  // Steps of transcode_init, in their order. A negative result of
  // init_encoding_parameters ends the set-up at once.
  void check_want_sdp();
  void set_complex_graph_sources();
  void set_output_disposition(TOutputStream* ost);
  int init_encoding_parameters(TOutputStream* ost);
  void choose_output_frame_rate(TOutputStream* ost, const TInputStream* ist);
  void set_video_encoder_parameters(TOutputStream* ost, const AVCodecContext* dec_ctx);
  int init_forced_keyframes(TOutputStream* ost);
  int apply_disposition_text(TOutputStream* ost, std::string& error);
  int init_input_streams(std::string& error);
  int init_output_streams(std::string& error);
  void discard_unused_programs();
  int write_streamless_headers();
  int init_output_stream(TOutputStream* ost, std::string& error);
  int init_output_stream_streamcopy(TOutputStream* ost);
  // Encoder threads: one for mjpeg, else "auto" unless given.
  static void set_encoder_threads(AVDictionary** opts, const AVCodec* codec);
  static std::string encoder_open_error(const TOutputStream* ost, const AVCodec* codec);
  int setup_output_bitstream_filters(TOutputStream* ost);
  void parse_key_frame_times(const char* kf, TOutputStream* ost, AVCodecContext* avctx);
  void set_encoder_tag(TOutputFile* of, TOutputStream* ost);
  int eval_disposition(const char* text, int* flags);
  int check_init_output_file(TOutputFile* of, int file_index);
  void DumpInformation();
  void report_new_stream(int input_index, AVPacket* pkt);

  // ---- stream copy and muxing ----
  int check_output_constraints(TInputStream* ist, TOutputStream* ost);
  int check_recording_time(TOutputStream* ost);
  void close_output_stream(TOutputStream* ost);
  void finish_output_stream(TOutputStream* ost);
  void close_all_output_streams(TOutputStream* ost, int this_stream, int others);
  // An encoded video stream's header wait ends (its first picture, or its
  // end without one): the output's header is written once no stream waits.
  void release_header_wait(TOutputStream* ost);
  void do_streamcopy(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt);
  // Through the stream's bitstream filters to the muxer, or into the muxing
  // queue before the header; with eof the filters are drained instead (pkt is
  // then scratch). A packet's time stamps are in its time_base, the stream's
  // mux_timebase.
  void output_packet(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, bool eof = false);
  // Once, at the end of the stream: what its bitstream filters still hold.
  void flush_bitstream_filters(TOutputStream* ost);
  // Holds a packet (moved) in the stream's muxing queue until the header is out.
  void queue_packet(TOutputStream* ost, AVPacket* pkt);
  // Hands a packet in the stream's time base, past its filters, to the muxer.
  void write_packet(TOutputFile* of, AVPacket* pkt, TOutputStream* ost);
  void print_sdp();

  // ---- decoding ----
  int init_input_stream(int ist_index, std::string& error);
  int process_input_packet(TInputStream* ist, const AVPacket* pkt, int no_eof);
  // Steps of process_input_packet: the stream's first time stamps, the
  // decoding passes (true: the decoder reached its end) and the clock of a
  // stream that is not decoded.
  void init_input_stream_ts(TInputStream* ist, const AVPacket* pkt);
  bool decode_input_packet(TInputStream* ist, AVPacket* avpkt, const AVPacket* pkt);
  void advance_copied_stream_ts(TInputStream* ist, const AVPacket* pkt);
  // One frame's length from the decoder's frame rate (microseconds; 0: none).
  static int64_t decoder_frame_duration(const TInputStream* ist);
  int decode_packet(AVCodecContext* avctx, AVFrame* frame, int* got_frame, AVPacket* pkt);
  int decode_audio(TInputStream* ist, AVPacket* pkt, int* got_output);
  int decode_video(TInputStream* ist, AVPacket* pkt, int* got_output, int eof);
  int transcode_subtitles(TInputStream* ist, AVPacket* pkt, int* got_output);
  void check_decode_result(TInputStream* ist, int* got_output, int ret, const char* kind);
  int mark_filters_finished(TInputStream* ist);
  TInputStream* get_input_stream(TOutputStream* ost);
  int push_to_filters(TInputStream* ist, AVFrame* frame);
  void reconfigure_graphs(TInputStream* ist);
  int sub2video_blank_frame(TInputStream* ist);
  void sub2video_draw_rect(uint8_t* dst, int dst_linesize, int w, int h, AVSubtitleRect* r);
  void sub2video_push_frame(TInputStream* ist, int64_t pts);
  void sub2video_render(TInputStream* ist, AVSubtitle* sub);
  void sub2video_keep_alive(TInputStream* ist, int64_t pts);
  void sub2video_finish(TInputStream* ist);
  static AVPixelFormat input_stream_get_format(AVCodecContext* s, const AVPixelFormat* pix_fmts);
  static int input_stream_get_buffer(AVCodecContext* s, AVFrame* frame, int flags);

  // ---- hooks (points on the data path) ----
  virtual void pre_process_video_frame(TInputStream* ist, AVFrame* picture);
  virtual void do_output_video_hooks(TOutputStream* ost, AVFrame* picture);
  // One video hook call: picture to the converter's bitmap, the hook, and back
  // when the hook asks for it; a hook that stops or cannot be served is cleared.
  void DoVideoHook(bool AInput, TFormatConverter* AConverter, AVFrame* APicture, int32_t AFrameNumber, int64_t APTS,
                   bool& AConverted);
  // The preview (bitmap event or window), at most every FPreviewInterval.
  void DoPostHooks(AVFrame* APicture, int32_t AFrameNumber, int64_t APTS, bool AConverted);
  std::unique_ptr<TFormatConverter> FInputVideoHook;
  TPostHookContext FOutputVideoHook;
  int32_t FVideoHookBitsPixel = 32;

  // ---- encoding ----
  int reap_filters(int flush);
  void do_audio_out(TOutputFile* of, TOutputStream* ost, AVFrame* frame);
  void do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture, double sync_ipts);
  double video_frame_duration(TOutputStream* ost, TInputStream* ist, const AVFrame* next_picture);
  int video_sync_method(TOutputFile* of, TInputStream* ist);
  void video_frame_counts(TOutputFile* of, TOutputStream* ost, TInputStream* ist, AVFrame* next_picture,
                          double sync_ipts, double duration, int& nb_frames, int& nb0_frames);
  bool count_dup_drop(TOutputStream* ost, const AVFrame* next_picture, int nb_frames, int nb0_frames);
  void set_video_picture_fields(TOutputStream* ost, AVFrame* in_picture);
  void force_key_frame(TOutputStream* ost, AVFrame* in_picture, bool first_turn);
  void do_subtitle_out(TOutputFile* of, TOutputStream* ost, AVSubtitle* sub);
  void flush_encoders();
  void encode_and_write(TOutputFile* of, TOutputStream* ost, AVFrame* frame, const char* kind);
  void keep_join_ts_rising(TOutputStream* ost, AVPacket* pkt);
  // Time stamps in the muxer's time base that keep rising: those of a copied
  // stream always, those of encoders across join mode's seams.
  void keep_ts_rising(TOutputStream* ost, AVPacket* pkt);

  // ---- reports ----
  void print_report(int file_index, int is_last_report, int64_t timer_start, int64_t cur_time);
  struct TReportText;
  bool report_due(int is_last_report, int64_t cur_time);
  void report_streams(TReportText& r, int file_index, int is_last_report, float t);
  void report_first_video(TReportText& r, TOutputStream* ost, float q, float t, int is_last_report);
  void write_progress(TReportText& r, int is_last_report);
  void print_final_stats(int64_t total_size);
  void do_video_stats(TOutputStream* ost, int frame_size);

  // ---- the loop ----
  void transcode();
  int transcode_step();
  TOutputStream* choose_output();
  int need_output();
  int get_input_packet(TInputFile* f, AVPacket* pkt);
  int got_eagain();
  void reset_eagain();
  int seek_to_start(TInputFile* ifile, AVFormatContext* is);
  int process_input(int file_index);
  // Steps of process_input: the end of an input, the checks of a packet read
  // (nullptr: dropped), the time-stamp fixes and their debug lines.
  int input_ended(int file_index, int ret);
  TInputStream* accept_input_packet(int file_index, AVPacket* pkt);
  void correct_ts_wrap(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void add_stream_side_data(TInputStream* ist, AVPacket* pkt);
  void fix_input_timestamps(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void fix_inter_stream_discontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void fix_stream_discontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void log_demuxer_ts(const char* stage, const TInputFile* ifile, const TInputStream* ist, const AVPacket* pkt,
                      bool with_next);
  int transcode_from_filter(TFilterGraph* graph, TInputStream** best_ist);
  void transcode_cleanup();
  // A share of failed decodes above max_error_rate fails the run.
  void check_decode_error_rate();
  void CalcOstIdx();
  void join_switch(int file_index);
  // Closes a decoder once: at a join switch or at the end of the run.
  void close_decoder(TInputStream* ist);
  void reinit_join_encoders();

  // ---- codec lists ----
  void codec_list_add(std::vector<void*>& AList, void* AStream);
  void codec_list_remove(std::vector<void*>& AList, void* AStream);
  void decoder_list_close();
  void encoder_list_free();

  // Log a line of the task at a logger level.
  void Log(TLogLevel ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
  // An output name with a URL's user and password left out.
  static std::string SafeName(const char* AName);

  // ---- task state ----
  // Threads. StartConvert hands the task to the converting thread (a new
  // std::thread, or the caller's own): that thread alone then uses the records,
  // the FFmpeg objects and the fields below that are neither atomic nor named
  // with a lock; what the owner set before StartConvert (options, events, hook
  // settings) it reads as it was at the start. The owner reads the results
  // after the run has ended (FOnTerminate, Stop(true) or the destructor, which
  // join the thread). While the run lasts the owner changes only: the atomics
  // (FReportInterval, FPreviewInterval, stop, pause), the post-hook set through
  // FPostHooksLock, and the filter graphs through filter commands, which the
  // queue (FFilterCommands) hands to the converting thread.
  // Locks: FPostHooksLock, FFatalLock, the codec-list lock and the filter
  // command queue's lock are never held two at a time, nor while an event of
  // the owner runs or the thread waits for the main thread. Only the logger's
  // locks may be taken under them (FFmpeg logging while a codec closes), never
  // the reverse: the logger holds none of its locks while OnLog runs.
  TFilePtr Fvstats_file;
  int32_t Fnb_frames_dup = 0;
  int32_t Fnb_frames_drop = 0;
  int64_t Fdecode_error_stat[2] = {0, 0};
  int32_t Fwant_sdp = 1;
  std::vector<uint8_t> Fsubtitle_out;
  int64_t Flast_time = -1;
  int32_t Fqp_histogram[52] = {};
  bool FShowDupOrDrop = false;
  std::vector<void*> FEncoderList;  // TOutputStream*
  std::vector<void*> FDecoderList;  // TInputStream*
  std::atomic<uint32_t> FThreadID{0};
  TEvent FStopEvent{true, true};
  TEvent FTermEvent{true, true};
  TEvent FSuspender{true, true};
  std::atomic<int32_t> FSuspended{-1};
  // Guards FPostHooks and FPostHooksChanged (the owner sets the set, the
  // converting thread reads it and drops what failed).
  std::mutex FPostHooksLock;
  TPostHooks FPostHooks;
  bool FPostHooksChanged = false;
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  bool FTranscodeInitialized = false;
  bool FTranscodeCleanuped = false;
  int32_t Fjoin_file_index = 0;
  int32_t Fost_from_idx = 0;
  int32_t Fost_to_idx = -1;
  std::atomic<int64_t> FPauseTime{0};
  std::atomic<int64_t> FTotalPauseTime{0};
  std::atomic<bool> FFatalException{false};
  // Guards FFatalMessage, written by the converting thread, read by the owner;
  // FFatalException is stored after the message.
  mutable std::mutex FFatalLock;
  std::string FFatalMessage;
  TThreadPriority FPriority = tpNormal;
  TAVPacketPtr FDecodePkt;  // reused for every packet handed to a decoder
  TAVPacketPtr FReadPkt;    // reused for every packet read
  TAVPacketPtr FEncodePkt;  // reused for every packet an encoder gives
  TAVPacketPtr FBsfPkt;     // the packets bitstream filters give at the end
  TAVPacketPtr FCopyPkt;    // reused for every packet a stream copy writes
  TAVPacketPtr FSubPkt;     // reused for every packet a subtitle encoder gives
  std::string FRunError;    // a failure that ended the loop early
  void SetFatal(const std::string& AMessage);

 private:
  void ConvertThreadProc();
  void TerminateThreadProc();
  template <typename F>
  void Protected(F&& AStep);

  std::thread FConvertThread;
  std::thread FTermThread;
  std::atomic<bool> FTermThreadStarted{false};
};

}  // namespace wodex
