#pragma once
// The player's queues: packet queues between the read thread and a decoding
// thread, tagged with serial numbers so that everything queued before a seek or
// a flush is recognised as stale, and frame queues of at most 16 slots between
// a decoding thread and the picture or sample consumer.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/FFBaseComponent.h"
#include "player/FFPlayTypes.h"
#include "runtime/FFOwned.h"
#include "runtime/FFStubs.h"
#include "runtime/SDL2Stubs.h"

namespace wodex {

// One node of a packet queue. A flush node carries an empty packet and raises
// the queue's serial when it is appended.
struct TMyAVPacketList {
  TAVPacketPtr pkt;
  int32_t serial = 0;
  bool flush = false;
};
// What one node adds to a queue's size besides its packet's data.
constexpr int32_t PACKET_NODE_SIZE = static_cast<int32_t>(sizeof(TMyAVPacketList));

struct TPacketQueue {
  std::deque<TMyAVPacketList> list;  // guarded by mutex
  std::atomic<int32_t> nb_packets{0};
  std::atomic<int32_t> size{0};
  std::atomic<int64_t> duration{0};  // stream time base
  std::atomic<int32_t> abort_request{1};
  std::atomic<int32_t> serial{0};
  std::atomic<int32_t> eof{0};
  std::mutex mutex;
  std::condition_variable cond;
};

// Empties the record; the queue starts stopped (abort_request 1). 0.
int packet_queue_init(TPacketQueue* q);
// Moves the references of pkt into a new node. -1 when the queue is stopped
// (the packet is then released) or a node cannot be made.
int packet_queue_put(TPacketQueue* q, AVPacket* pkt);
// Appends a flush node: the serial goes up by one and the decoder flushes.
int packet_queue_put_flush(TPacketQueue* q);
// Appends an empty packet of that stream: the decoder's signal to drain.
int packet_queue_put_nullpacket(TPacketQueue* q, int32_t stream_index);
// Drops every node; serial, abort_request and eof stay.
void packet_queue_flush(TPacketQueue* q);
void packet_queue_destroy(TPacketQueue* q);
void packet_queue_abort(TPacketQueue* q);
// Clears abort_request and appends a flush node.
void packet_queue_start(TPacketQueue* q);
// Takes the first node: 1 with its packet moved into pkt (its serial into
// *serial and whether it is a flush node into *flush, when given), 0 when the
// queue is empty and block is 0, -1 when the queue is stopped.
int packet_queue_get(TPacketQueue* q, AVPacket* pkt, int block, int32_t* serial, bool* flush = nullptr);

// A converted subtitle rectangle (av_mallocz) owning its first data plane.
struct TSubRectFree {
  void operator()(AVSubtitleRect* p) const noexcept;
};
using TSubRectPtr = std::unique_ptr<AVSubtitleRect, TSubRectFree>;

// What a renderer keeps in a slot of pictq for the picture the slot holds
// (a texture, a picture buffer): the slot owns it, its renderer alone knows
// its type.
struct TSlotPayload {
  virtual ~TSlotPayload() = default;
};

// One slot of a frame queue.
struct TFFFrame {
  TAVFramePtr frame;
  AVSubtitle sub{};
  std::atomic<int32_t> serial{0};
  std::atomic<double> pts{0.0};       // seconds, NaN when unknown
  std::atomic<double> duration{0.0};  // seconds
  std::atomic<int64_t> pos{0};        // byte position of the source packet, -1 unknown
  std::atomic<int32_t> allocated{0};
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
  AVRational sar{0, 1};
  int32_t uploaded = 0;
  // The renderer's payload; made by alloc_picture in the refresh thread while
  // the decoding thread waits for the slot.
  std::unique_ptr<TSlotPayload> payload;
  int32_t reallocate = 0;
  // Converted subtitle rectangles, one per rectangle of sub (null where none
  // was made).
  std::vector<TSubRectPtr> subrects;
  std::atomic<int32_t> abort_allocate{0};
};

constexpr int32_t FRAME_QUEUE_SIZE = 16;
constexpr int32_t VIDEO_PICTURE_QUEUE_SIZE = 3;
constexpr int32_t SUBPICTURE_QUEUE_SIZE = 16;
constexpr int32_t SAMPLE_QUEUE_SIZE = 9;

struct TFrameQueue {
  std::array<TFFFrame, FRAME_QUEUE_SIZE> queue;
  std::atomic<int32_t> rindex{0};
  std::atomic<int32_t> windex{0};
  std::atomic<int32_t> size{0};
  int32_t max_size = 0;
  int32_t keep_last = 0;
  std::atomic<int32_t> rindex_shown{0};
  std::mutex mutex;
  std::condition_variable cond;
  TPacketQueue* pktq = nullptr;
  std::atomic<int32_t> cindex{0};  // the slot the renderer shows
};

// max_size is limited to FRAME_QUEUE_SIZE. 0, or AVERROR(ENOMEM).
int frame_queue_init(TFrameQueue* f, TPacketQueue* pktq, int32_t max_size, int32_t keep_last);
void frame_queue_destroy(TFrameQueue* f);
void frame_queue_unref_item(TFFFrame* vp);
void free_picture(TFFFrame* vp);
void frame_queue_signal(TFrameQueue* f);
TFFFrame* frame_queue_peek(TFrameQueue* f);
TFFFrame* frame_queue_peek_next(TFrameQueue* f);
TFFFrame* frame_queue_peek_last(TFrameQueue* f);
// Waits for a free slot; null when the packet queue is stopped.
TFFFrame* frame_queue_peek_writable(TFrameQueue* f);
// Waits for a frame to show; null when the packet queue is stopped, or at its
// end with nothing left.
TFFFrame* frame_queue_peek_readable(TFrameQueue* f);
void frame_queue_push(TFrameQueue* f);
void frame_queue_next(TFrameQueue* f);
int32_t frame_queue_nb_remaining(TFrameQueue* f);
// Nothing was shown yet and nothing is queued: the slot at the read index is
// the one the decoding thread is filling, and holds no picture to show.
bool frame_queue_nothing_to_show(TFrameQueue* f);
int64_t frame_queue_last_pos(TFrameQueue* f);

}  // namespace wodex
