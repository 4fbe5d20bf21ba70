/*
 * Keeps the player's clocks, decoder records and audio parameters, and ends the read thread when
 * the per-open state is destroyed. A clock stores an anchor (a value and the time it was set) and
 * computes its reading on demand, so nothing has to tick. The public clock functions take the
 * clock's lock and leave the arithmetic to the _locked helpers, which expect it held. A decoder
 * record goes through decoder_init, decoder_abort and decoder_destroy in that order. Audio
 * parameters own their channel layout, which may have a heap part.
 */
#include "player/FFPlayState.h"

#include <cmath>

#include "runtime/SoundTouchStubs.h"

namespace wodex {

double ClockNow() { return av_gettime_relative() / 1000000.0; }

// ---- clocks ----

int32_t TClock::Serial() const {
  std::lock_guard<std::mutex> LLock(lock);
  return serial;
}

double TClock::Pts() const {
  std::lock_guard<std::mutex> LLock(lock);
  return pts;
}

double TClock::Speed() const {
  std::lock_guard<std::mutex> LLock(lock);
  return speed;
}

double TClock::LastUpdated() const {
  std::lock_guard<std::mutex> LLock(lock);
  return last_updated;
}

int32_t TClock::Paused() const {
  std::lock_guard<std::mutex> LLock(lock);
  return paused;
}

// Sets the flag without moving the anchor: a paused clock reads the pts of its last update, so a
// caller that wants it to stop at the current value has to set that value first.
void TClock::SetPaused(int32_t AValue) {
  std::lock_guard<std::mutex> LLock(lock);
  paused = AValue;
}

namespace {

double clock_value_locked(const TClock* c, bool ACheckSerial, double ANow) {
  // A value from before a seek or flush reads as NaN; with a null queue_serial the test is
  // skipped.
  if (ACheckSerial && c->check_serial && c->queue_serial && *c->queue_serial != c->serial) return NAN;
  if (c->paused) return c->pts;
  // Equals pts + (ANow - last_updated) * speed. With pts 10 set at time 100 (drift -90) and speed
  // 0.9, time 102 gives -90 + 102 - 2 * 0.1 = 11.8.
  return c->pts_drift + ANow - (ANow - c->last_updated) * (1.0 - c->speed);
}

void set_clock_at_locked(TClock* c, double pts, int32_t serial, double time) {
  c->pts = pts;
  c->last_updated = time;
  c->pts_drift = pts - time;
  c->serial = serial;
}

}  // namespace

double get_clock(TClock* c) { return get_clock(c, true); }

double get_clock(TClock* c, bool ACheckSerial) {
  const double LNow = ClockNow();
  std::lock_guard<std::mutex> LLock(c->lock);
  return clock_value_locked(c, ACheckSerial, LNow);
}

void set_clock_at(TClock* c, double pts, int32_t serial, double time) {
  std::lock_guard<std::mutex> LLock(c->lock);
  set_clock_at_locked(c, pts, serial, time);
}

void set_clock_at(TClock* c, double pts, int32_t serial, double time, double speed) {
  std::lock_guard<std::mutex> LLock(c->lock);
  set_clock_at_locked(c, pts, serial, time);
  // Changed under the same lock as the anchor, so no reader combines the new pts with the old
  // speed.
  c->speed = speed;
}

void set_clock(TClock* c, double pts, int32_t serial) { set_clock_at(c, pts, serial, ClockNow()); }

void set_clock_speed(TClock* c, double speed) {
  const double LNow = ClockNow();
  std::lock_guard<std::mutex> LLock(c->lock);
  // Anchors the clock at its present value first; otherwise the new speed would also apply to the
  // time already elapsed and the reading would jump.
  set_clock_at_locked(c, clock_value_locked(c, true, LNow), c->serial, LNow);
  c->speed = speed;
}

void init_clock(TClock* c, const std::atomic<int32_t>* queue_serial) {
  const double LNow = ClockNow();
  std::lock_guard<std::mutex> LLock(c->lock);
  c->speed = 1.0;
  c->paused = 0;
  c->queue_serial = queue_serial;
  c->check_serial = true;
  // NaN marks the clock as unset until its first set_clock.
  set_clock_at_locked(c, NAN, -1, LNow);
}

void sync_clock_to_slave(TClock* c, TClock* slave) {
  const double LClock = get_clock(c);
  const double LSlaveClock = get_clock(slave);
  // Smaller differences are left alone: 5 against 12 stays, 5 against 16 jumps to 16. An unset
  // slave changes nothing.
  if (!std::isnan(LSlaveClock) && (std::isnan(LClock) || std::fabs(LClock - LSlaveClock) > AV_NOSYNC_THRESHOLD))
    set_clock(c, LSlaveClock, slave->Serial());
}

// ---- decoders ----

void decoder_init(TDecoder* d, TAVCodecContextPtr avctx, TPacketQueue* queue, TCondition* empty_queue_cond) {
  d->pkt = MakePacket();
  d->queue = queue;
  d->avctx = std::move(avctx);
  d->pkt_serial = 0;
  d->finished = 0;
  d->packet_pending = 0;
  d->empty_queue_cond = empty_queue_cond;
  d->start_pts = AV_NOPTS_VALUE;
  d->start_pts_tb = AVRational{0, 1};
  d->next_pts = AV_NOPTS_VALUE;
  d->next_pts_tb = AVRational{0, 1};
}

void decoder_abort(TDecoder* d, TFrameQueue* fq) {
  // The stop comes before the signal so that a woken waiter finds the queue stopped, and the flush
  // follows the join, when the decoding thread can no longer use the queue. Must not be called
  // from the decoding thread, which cannot join itself.
  packet_queue_abort(d->queue);
  frame_queue_signal(fq);
  if (d->decoder_tid.joinable()) d->decoder_tid.join();
  packet_queue_flush(d->queue);
}

// Call after decoder_abort, since a running decoding thread still uses both; the queue is only
// borrowed and stays.
void decoder_destroy(TDecoder* d) {
  d->pkt.reset();
  d->avctx.reset();
}

void TRDFTFree::operator()(RDFTContext* p) const noexcept {
  if (p && av_rdft_end) av_rdft_end(p);
}

void TSoundTouchFree::operator()(void* p) const noexcept {
  if (p && soundtouch_destroyInstance) soundtouch_destroyInstance(p);
}

// ---- audio parameters ----

TAudioParams& TAudioParams::operator=(const TAudioParams& AOther) {
  if (this == &AOther) return *this;
  freq = AOther.freq;
  // A plain member copy would leave two owners of one heap part.
  SetLayout(AOther.ch_layout);
  fmt = AOther.fmt;
  frame_size = AOther.frame_size;
  bytes_per_sec = AOther.bytes_per_sec;
  return *this;
}

namespace {
// Native and unspecified layouts have no heap part and copy by value.
bool PlainLayout(const AVChannelLayout& ALayout) {
  return ALayout.order == AV_CHANNEL_ORDER_NATIVE || ALayout.order == AV_CHANNEL_ORDER_UNSPEC;
}
void ClearLayout(AVChannelLayout& ALayout) {
  if (!PlainLayout(ALayout) && av_channel_layout_uninit) av_channel_layout_uninit(&ALayout);
  // The zeroed layout is unspecified with 0 channels, so clearing it again frees nothing.
  ALayout = AVChannelLayout{};
}
}  // namespace

TAudioParams::~TAudioParams() { ClearLayout(ch_layout); }

void TAudioParams::SetLayout(const AVChannelLayout& ALayout) {
  // Clearing first would wipe the source when it is the own layout.
  if (&ALayout == &ch_layout) return;
  ClearLayout(ch_layout);
  // A failed deep copy ends with 0 channels, which is how a caller can notice it.
  if (PlainLayout(ALayout))
    ch_layout = ALayout;
  else if (av_channel_layout_copy(&ch_layout, &ALayout) < 0)
    ch_layout = AVChannelLayout{};
}

void TAudioParams::SetDefaultLayout(int32_t AChannels) {
  ClearLayout(ch_layout);
  av_channel_layout_default(&ch_layout, AChannels);
}

// ---- per-open state ----

TVideoState::TVideoState() : sample_array(new int16_t[SAMPLE_ARRAY_SIZE]()) {}

TVideoState::~TVideoState() {
  // stream_close joins the read thread; a state freed without it must not
  // outlive a running thread.
  if (read_tid.joinable()) {
    // A thread cannot join itself, and destroying a joinable std::thread terminates the program,
    // hence the detach.
    if (read_tid.get_id() == std::this_thread::get_id())
      read_tid.detach();
    else
      read_tid.join();
  }
}

}  // namespace wodex
