#pragma once
// The per-open state of a player: clocks, decoder records, audio parameters and
// the record that the read thread, the decoding threads, the audio callback,
// the refresh loop and the renderer share.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/MemoryIO.h"
#include "player/FFPlayQueue.h"
#include "player/FFPlayTypes.h"
#include "runtime/FFOwned.h"

namespace wodex {

class TFFBasePlayer;

// Synchronisation constants (seconds unless said).
constexpr double AV_SYNC_THRESHOLD_MIN = 0.04;
constexpr double AV_SYNC_THRESHOLD_MAX = 0.1;
constexpr double AV_SYNC_FRAMEDUP_THRESHOLD = 0.1;
constexpr double AV_NOSYNC_THRESHOLD = 10.0;
constexpr double REFRESH_RATE = 0.01;
// The longest sleep of the refresh thread while playing (position reports
// come at least this often) and while paused (a request wakes it sooner).
constexpr double REFRESH_PLAYING_MAX = 0.1;
constexpr double REFRESH_PAUSED_MAX = 1.0;
constexpr int32_t EXTERNAL_CLOCK_MIN_FRAMES = 2;
constexpr int32_t EXTERNAL_CLOCK_MAX_FRAMES = 10;
constexpr double EXTERNAL_CLOCK_SPEED_MIN = 0.900;
constexpr double EXTERNAL_CLOCK_SPEED_MAX = 1.010;
constexpr double EXTERNAL_CLOCK_SPEED_STEP = 0.001;
constexpr int32_t AUDIO_DIFF_AVG_NB = 20;
constexpr int32_t SAMPLE_CORRECTION_PERCENT_MAX = 10;
// Media time in which the audio takes out a difference from the external
// clock, and in which it learns how fast or slow the device runs.
constexpr double AUDIO_EXTERNAL_SYNC_TIME = 0.4;
constexpr double AUDIO_EXTERNAL_DRIFT_TIME = 2.0;
// Playing time in which the pictures take out a distance from the master
// clock that lies within the sync threshold.
constexpr double VIDEO_SYNC_TIME = 0.2;
constexpr int32_t MAX_QUEUE_SIZE = 0xF00000;
constexpr int32_t MIN_FRAMES = 25;
constexpr int32_t SAMPLE_ARRAY_SIZE = 0x80000;
constexpr int32_t SDL_AUDIO_MIN_BUFFER_SIZE = 512;
constexpr int32_t SDL_AUDIO_MAX_CALLBACKS_PER_SEC = 30;
// The audio output's latency, one rule for every SDL driver: a device plays
// the block a callback fills after the block it is playing, so the end of the
// block is heard this many device buffers (the buffer size SDL reports for the
// opened device) after the callback. SDL tells no more of a device's latency.
constexpr int32_t AUDIO_DEVICE_BUFFERS = 2;

// Same order as TShowMode.
enum _TShowMode : uint8_t {
  SHOW_MODE_AUTO,
  SHOW_MODE_VIDEO,
  SHOW_MODE_WAVES,
  SHOW_MODE_RDFT,
  SHOW_MODE_NONE,
  SHOW_MODE_NB
};
// The library's monotonic time in seconds.
double ClockNow();

// A clock. Every field is read and written under its lock, so that no thread
// sees a clock between two field writes.
struct TClock {
  double pts = 0.0;          // value at the last update
  double pts_drift = 0.0;    // pts minus the system time of the last update
  double last_updated = 0.0;
  double speed = 1.0;
  int32_t serial = -1;       // packet serial the value belongs to
  int32_t paused = 0;
  const std::atomic<int32_t>* queue_serial = nullptr;  // null: the clock's own serial
  bool check_serial = true;
  mutable std::mutex lock;

  int32_t Serial() const;
  double Pts() const;
  double Speed() const;
  double LastUpdated() const;
  int32_t Paused() const;
  void SetPaused(int32_t AValue);
};

// NaN while check_serial is set and the followed queue moved to another serial.
double get_clock(TClock* c);
// The same with the serial test as given (position reports read without it).
double get_clock(TClock* c, bool ACheckSerial);
void set_clock_at(TClock* c, double pts, int32_t serial, double time);
// The same, the clock running at speed from then on.
void set_clock_at(TClock* c, double pts, int32_t serial, double time, double speed);
void set_clock(TClock* c, double pts, int32_t serial);
void set_clock_speed(TClock* c, double speed);
// A null queue_serial makes the clock follow its own serial.
void init_clock(TClock* c, const std::atomic<int32_t>* queue_serial);
void sync_clock_to_slave(TClock* c, TClock* slave);

// A condition a thread waits on for a short time; a lost signal costs at most
// one wait.
struct TCondition {
  std::mutex mutex;
  std::condition_variable cond;
  void Signal() {
    std::lock_guard<std::mutex> LLock(mutex);
    cond.notify_all();
  }
  void WaitFor(std::chrono::milliseconds ATime) {
    std::unique_lock<std::mutex> LLock(mutex);
    cond.wait_for(LLock, ATime);
  }
};

struct TDecoder {
  TAVPacketPtr pkt;
  TPacketQueue* queue = nullptr;
  TAVCodecContextPtr avctx;
  std::atomic<int32_t> pkt_serial{0};
  std::atomic<int32_t> finished{0};  // serial at which the decoder was drained
  int32_t packet_pending = 0;
  TCondition* empty_queue_cond = nullptr;
  int64_t start_pts = AV_NOPTS_VALUE;
  AVRational start_pts_tb{0, 1};
  int64_t next_pts = AV_NOPTS_VALUE;
  AVRational next_pts_tb{0, 1};
  std::thread decoder_tid;
};

void decoder_init(TDecoder* d, TAVCodecContextPtr avctx, TPacketQueue* queue, TCondition* empty_queue_cond);
// Stops the queue, wakes the frame queue's waiters, joins the thread and
// empties the queue.
void decoder_abort(TDecoder* d, TFrameQueue* fq);
void decoder_destroy(TDecoder* d);

// An RDFT context, ended with av_rdft_end.
struct TRDFTFree {
  void operator()(RDFTContext* p) const noexcept;
};
using TRDFTContextPtr = std::unique_ptr<RDFTContext, TRDFTFree>;
// A SoundTouch instance, destroyed with soundtouch_destroyInstance.
struct TSoundTouchFree {
  void operator()(void* p) const noexcept;
};
using TSoundTouchPtr = std::unique_ptr<void, TSoundTouchFree>;

struct TAudioParams {
  TAudioParams() = default;
  TAudioParams(const TAudioParams& AOther) { *this = AOther; }
  TAudioParams& operator=(const TAudioParams& AOther);
  ~TAudioParams();

  int32_t channels() const { return ch_layout.nb_channels; }
  void SetLayout(const AVChannelLayout& ALayout);
  void SetDefaultLayout(int32_t AChannels);

  int32_t freq = 0;
  AVChannelLayout ch_layout{};  // nb_channels 0: unknown
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int32_t frame_size = 0;     // bytes of one sample for all channels
  int32_t bytes_per_sec = 0;
};

// Per-open state, its fields grouped by the thread or lock that owns them (the
// thread table at the top of player/FFBasePlay.h). Fields that more than one
// thread touches are atomic, or guarded by the lock their group names.
struct TVideoState {
  TVideoState();
  ~TVideoState();
  TVideoState(const TVideoState&) = delete;
  TVideoState& operator=(const TVideoState&) = delete;

  // ---- Set by stream_open before any thread of the open runs; read-only
  // afterwards. ----
  TFFBasePlayer* Owner = nullptr;
  std::string filename;
  const AVInputFormat* iformat = nullptr;
  bool wait_for_stream_opened = false;
  bool open_in_caller_thread = false;
  // The player's number of the open (TFFBasePlayer::FTryOpen while it is
  // under way).
  uint64_t open_serial = 0;
  // The player's options as they were when the open began, for the open's
  // threads: the player's own are reset once the open is made, and the host
  // may set them again meanwhile. Only the read thread changes format_opts.
  TAVDictionary format_opts;
  TAVDictionary codec_opts;
  TAVDictionary sws_dict;
  TAVDictionary swr_opts;
  int64_t sws_flags = 4;  // the scaler flags (SWS_BICUBIC); -1: "sws_flags" does not evaluate
  std::atomic<int32_t> xleft{0};
  std::atomic<int32_t> ytop{0};

  // ---- The opening (the read thread, or the caller's thread with
  // OpenInCallerThread): set before the streams start, read-only while they
  // run. stream_close lets ic go once the read thread is joined. ----
  TAVInputURLPtr ic;
  int32_t realtime = 0;
  double max_frame_duration = 0.0;
  int64_t StartTime = 0;               // microseconds
  int64_t FileDuration = -1;
  int32_t IsImage2 = 0;
  int32_t IsDevice = 0;
  // The outcome: the end of a failed open or of reading moves it on, the
  // waiting opener reads it.
  std::atomic<int32_t> FileOpened{0};  // 0 opening, 1 open, -1 failed, -2 failure handed over

  // ---- Read thread. The opener stores read_tid; the other threads read the
  // atomics. ----
  // Held by the opener while it starts and stores the read thread, which
  // waits for it before it begins.
  std::mutex read_tid_lock;
  std::thread read_tid;
  std::atomic<bool> read_ended{false};  // the read thread has left its loop
  int32_t last_paused = 0;
  std::atomic<int32_t> read_pause_return{0};
  // Also cleared by a stream's opening (the read thread's, or a switch's).
  std::atomic<int32_t> eof{0};
  std::atomic<int32_t> Reading{0};
  // Since when reads fail (microseconds; 0 while they succeed), and the error
  // that ended reading (0 while it goes on).
  int64_t ReadFailingSince = 0;
  int32_t ReadError = 0;
  std::atomic<int32_t> IOEOFLog{0};
  std::atomic<int32_t> IOERRLog{0};
  std::atomic<int32_t> EndEventDone{0};

  // ---- Requests to the read thread, which takes them and clears them: a seek
  // (asked under the player's FSeekLock), a flush (the host's FlushQueue) and
  // the attached picture (a video stream's opening, a seek). ----
  std::atomic<int32_t> seek_req{0};
  std::atomic<int32_t> seek_flags{0};
  std::atomic<int64_t> seek_pos{0};
  std::atomic<int64_t> seek_rel{0};
  std::atomic<int32_t> seek_loop{0};  // the pending seek takes a loop back to the start
  std::atomic<int32_t> flush_req{0};
  std::atomic<int32_t> queue_attachments_req{0};

  // ---- Streams: opened by the opening and by a stream switch (under the data
  // lock), closed by the switch and stream_close; read by every thread. ----
  std::atomic<int32_t> video_stream{-1};
  std::atomic<AVStream*> video_st{nullptr};
  std::atomic<int32_t> audio_stream{-1};
  std::atomic<AVStream*> audio_st{nullptr};
  std::atomic<int32_t> subtitle_stream{-1};
  std::atomic<AVStream*> subtitle_st{nullptr};
  std::atomic<int32_t> last_video_stream{-1};
  std::atomic<int32_t> last_audio_stream{-1};
  std::atomic<int32_t> last_subtitle_stream{-1};
  std::atomic<int64_t> AudioDuration{-1};
  std::atomic<double> frame_delay{0.0};

  // ---- Queues and clocks, each under its own lock: the read thread feeds the
  // packet queues, the decoding threads take from them and feed the frame
  // queues, the refresh thread and the audio callback take from those. ----
  TPacketQueue videoq;
  TPacketQueue audioq;
  TPacketQueue subtitleq;
  TFrameQueue pictq;
  TFrameQueue subpq;
  TFrameQueue sampq;
  TClock audclk;
  TClock vidclk;
  TClock extclk;
  // Wakes the read thread (a decoder ran dry, a seek, the close).
  TCondition continue_read_thread;

  // ---- Decoding threads: each decoder record is its thread's (its stream's
  // opening sets it up, the closing tears it down after joining). ----
  TDecoder auddec;
  TDecoder viddec;
  TDecoder subdec;
  // Video thread.
  double frame_last_returned_time = 0.0;
  double frame_last_filter_delay = 0.0;
  std::atomic<int32_t> frame_drops_early{0};
  std::atomic<int32_t> viddec_width{0};
  std::atomic<int32_t> viddec_height{0};
  // A picture or a block of samples came out of a decoder during this open.
  std::atomic<bool> FrameDecoded{false};

  // ---- Filter graphs: swapping a graph, feeding it and sending it a command
  // all happen under filter_lock. The video graph is the video thread's; the
  // audio graph and its input's format are the audio thread's (set up by the
  // audio stream's opening). ----
  std::mutex filter_lock;
  AVFilterContext* in_video_filter = nullptr;
  AVFilterContext* out_video_filter = nullptr;
  AVFilterGraph* FilterGraph = nullptr;  // the video thread's graph, which that thread owns
  TAVFilterGraphPtr agraph;
  AVFilterContext* in_audio_filter = nullptr;
  AVFilterContext* out_audio_filter = nullptr;
  TAudioParams audio_filter_src;

  // ---- Audio output: set up by the audio stream's opening before the device
  // runs, then the audio callback's. ----
  int32_t audio_hw_buf_size = 0;
  TAudioParams audio_tgt;  // the device's; read by every thread while it runs
  double audio_diff_avg_coef = 0.0;
  double audio_diff_threshold = 0.0;
  TAudioParams audio_src;
  double audio_clock = 0.0;
  int32_t audio_clock_serial = -1;
  // Seconds of media a second of the block in audio_buf plays: the playback
  // speed while the audio is stretched, else 1.
  double audio_clock_rate = 1.0;
  double audio_diff_cum = 0.0;
  // Share of each frame added or taken to hold the audio on the external
  // clock against a device that runs fast or slow.
  double audio_drift_correction = 0.0;
  int32_t audio_diff_avg_count = 0;
  uint8_t* audio_buf = nullptr;
  TAVMallocPtr<uint8_t> audio_buf1;
  TAVMallocPtr<uint8_t> audio_buf2;
  uint32_t audio_buf_size = 0;
  uint32_t audio_buf1_size = 0;
  uint32_t audio_buf2_size = 0;
  int32_t audio_buf_index = 0;
  std::atomic<int32_t> audio_write_buf_size{0};  // read by the visualisation
  TSwrContextPtr swr_ctx;
  std::atomic<int32_t> last_decode_result{0};  // of the audio callback's last decode
  TSoundTouchPtr soundtouch;
  int32_t st_channels = 0;
  int32_t st_sample_rate = 0;
  double st_tempo = 0.0;
  int32_t st_serial = -1;  // of the samples inside SoundTouch; -1: it holds none

  // ---- Visualisation ring, under sample_lock: the audio callback writes the
  // samples, the renderer's drawing reads them. ----
  std::mutex sample_lock;
  std::unique_ptr<int16_t[]> sample_array;
  int32_t sample_array_index = 0;
  int32_t last_i_start = 0;

  // ---- Refresh thread, under the player's data lock (which a stream switch
  // and a close also hold). ----
  // Also moved by a pause or a resume in the host's thread.
  std::atomic<double> frame_timer{0.0};
  std::atomic<int32_t> frame_drops_late{0};
  double last_vis_time = 0.0;
  int32_t xpos = 0;
  TRDFTContextPtr rdft;
  int32_t rdft_bits = 0;
  TAVMallocPtr<FFTSample> rdft_data;
  // The picture on show, held (a reference to its planes, sized as shown)
  // until the next one replaces it, whatever becomes of its slot; its time in
  // seconds. Empty (time not-a-number) until a picture was shown; the picture
  // on show reads it under the data lock, position reports read the time from
  // any thread.
  TAVFramePtr shown_frame;
  std::atomic<double> shown_pts{std::numeric_limits<double>::quiet_NaN()};

  // ---- The renderer's own. ----
  // The window renderer's textures (its refresh thread).
  TSDLTexturePtr vis_texture;
  TSDLTexturePtr sub_texture;
  // The renderer has let go of what it drew the open with, which is closing
  // (under the renderer's window lock).
  bool drawing_closed = false;
  // Scalers of the pictures and the subtitles: the window renderer's refresh
  // thread, the bitmap renderer's video and subtitle threads.
  TSwsContextPtr img_convert_ctx;
  TSwsContextPtr sub_convert_ctx;

  // ---- Shared by the threads: atomics with more than one writer. ----
  std::atomic<int32_t> abort_request{0};  // stream_close, or a stop during the opening
  // Pause and step: the opener, the host's pause, resume, step and seek, and
  // the refresh thread at the end of a step.
  std::atomic<int32_t> paused{0};
  std::atomic<int32_t> step{0};
  // A redraw at the next refresh: asked by the host's thread and the event
  // loop, cleared by the refresh.
  std::atomic<int32_t> force_refresh{0};
  // A refresh step that draws nothing and puts the position on the picture on
  // show: asked by a pause, taken by the refresh thread.
  std::atomic<bool> position_req{false};
  std::atomic<_TShowMode> show_mode{SHOW_MODE_AUTO};
  // The master clock asked for (the host), and the choice cached by whichever
  // thread asks first.
  std::atomic<_Tav_sync_type> av_sync_type{AV_SYNC_AUDIO_MASTER};
  std::atomic<_Tav_sync_type> master_sync_type{AV_SYNC_AUDIO_MASTER};
  std::atomic<int32_t> av_sync_type_ok{0};
  // The display area: the refresh thread's, and the bitmap renderer's where
  // OnFileOpen and a show-mode change run.
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};
  // Opening and seeking while paused, and how far a seek has come: between
  // the opener, the host, the read thread, the video thread and the refresh
  // thread.
  std::atomic<int32_t> open_paused{0};
  std::atomic<int32_t> seek_paused{0};
  std::atomic<int32_t> seek_done{0};
  std::atomic<int32_t> seek_flushed{0};
  // -1 after a flush of the queues (read thread), 1 once the audio callback
  // produced sound; the pictures queued (video thread) since the open or the
  // last seek (read thread).
  std::atomic<int32_t> audio_frame_available{0};
  std::atomic<int32_t> pictq_total_size{0};
};

}  // namespace wodex
