/*
 * Two blocking hand-over buffers: an unbounded list of packets, and a fixed ring of frames tied to
 * one packet queue. Each packet is stamped with a serial that flush markers raise, which tells
 * data from before and after a flush apart. Ring slots are filled and read in place: a writer
 * takes one with frame_queue_peek_writable and publishes it with frame_queue_push, a reader peeks
 * and then lets go with frame_queue_next. Ring waits test the packet queue's abort_request and eof
 * but sleep on the ring's own condition, so whoever sets those must also call frame_queue_signal.
 */
#include "player/FFPlayQueue.h"

#include <algorithm>

namespace wodex {

// ---- packet queue ----

int packet_queue_init(TPacketQueue* q) {
  std::lock_guard<std::mutex> LLock(q->mutex);
  q->list.clear();
  q->nb_packets = 0;
  q->size = 0;
  q->duration = 0;
  q->serial = 0;
  q->eof = 0;
  // Starts aborted: puts and gets return -1 until packet_queue_start.
  q->abort_request = 1;
  return 0;
}

namespace {

// The caller holds the lock.
int packet_queue_put_private(TPacketQueue* q, TAVPacketPtr pkt, bool flush) {
  if (q->abort_request) return -1;
  // Raised before the node is stamped, so the marker itself carries the new serial: after packets
  // of serial 3, the marker and what follows it have 4.
  if (flush) ++q->serial;
  const int32_t LDataSize = pkt->size;
  const int64_t LDuration = pkt->duration;
  q->list.push_back(TMyAVPacketList{std::move(pkt), q->serial.load(), flush});
  ++q->nb_packets;
  // The fixed share per node makes packets without data count too; packet_queue_get subtracts the
  // same sum.
  q->size += LDataSize + PACKET_NODE_SIZE;
  q->duration += LDuration;
  q->eof = 0;
  q->cond.notify_one();
  return 0;
}

// The caller's packet is left empty on every path, whether its data was queued or the put failed,
// so the caller must not use its contents afterwards.
int put_node(TPacketQueue* q, AVPacket* pkt, bool flush) {
  TAVPacketPtr LNode = MakePacket();
  if (!LNode) {
    if (pkt) av_packet_unref(pkt);
    return -1;
  }
  if (pkt) av_packet_move_ref(LNode.get(), pkt);
  std::lock_guard<std::mutex> LLock(q->mutex);
  return packet_queue_put_private(q, std::move(LNode), flush);
}

}  // namespace

int packet_queue_put(TPacketQueue* q, AVPacket* pkt) { return put_node(q, pkt, false); }

int packet_queue_put_flush(TPacketQueue* q) { return put_node(q, nullptr, true); }

// Queues a packet without data, which FFmpeg decoders take as the signal to drain their last
// frames.
int packet_queue_put_nullpacket(TPacketQueue* q, int32_t stream_index) {
  TAVPacketPtr LPacket = MakePacket();
  if (!LPacket) return -1;
  LPacket->stream_index = stream_index;
  return packet_queue_put(q, LPacket.get());
}

void packet_queue_flush(TPacketQueue* q) {
  // Declared outside the locked block so that the packets are freed after the lock is released.
  // The serial stays as it is: only a flush marker raises it.
  std::deque<TMyAVPacketList> LDropped;
  {
    std::lock_guard<std::mutex> LLock(q->mutex);
    LDropped.swap(q->list);
    q->nb_packets = 0;
    q->size = 0;
    q->duration = 0;
  }
}

void packet_queue_destroy(TPacketQueue* q) { packet_queue_flush(q); }

void packet_queue_abort(TPacketQueue* q) {
  std::lock_guard<std::mutex> LLock(q->mutex);
  q->abort_request = 1;
  q->cond.notify_all();
}

void packet_queue_start(TPacketQueue* q) {
  TAVPacketPtr LNode = MakePacket();
  std::lock_guard<std::mutex> LLock(q->mutex);
  // Must come before the put, which refuses while abort_request is set. The first start after init
  // thus queues a marker with serial 1.
  q->abort_request = 0;
  if (LNode) packet_queue_put_private(q, std::move(LNode), true);
}

// Returns 1 with a packet, 0 when empty and not blocking, and -1 on abort, even if packets are
// still queued.
int packet_queue_get(TPacketQueue* q, AVPacket* pkt, int block, int32_t* serial, bool* flush) {
  std::unique_lock<std::mutex> LLock(q->mutex);
  for (;;) {
    if (q->abort_request) return -1;
    if (!q->list.empty()) {
      TMyAVPacketList LNode = std::move(q->list.front());
      q->list.pop_front();
      --q->nb_packets;
      // Size and duration are read before av_packet_move_ref, which resets the source packet's
      // fields.
      q->size -= LNode.pkt->size + PACKET_NODE_SIZE;
      q->duration -= LNode.pkt->duration;
      av_packet_move_ref(pkt, LNode.pkt.get());
      if (serial) *serial = LNode.serial;
      if (flush) *flush = LNode.flush;
      return 1;
    }
    if (!block) return 0;
    q->cond.wait(LLock);
  }
}

// ---- frame queue ----

int frame_queue_init(TFrameQueue* f, TPacketQueue* pktq, int32_t max_size, int32_t keep_last) {
  f->rindex = 0;
  f->windex = 0;
  f->size = 0;
  f->rindex_shown = 0;
  f->cindex = 0;
  f->pktq = pktq;
  f->max_size = std::min(max_size, FRAME_QUEUE_SIZE);
  f->keep_last = keep_last ? 1 : 0;
  for (int32_t I = 0; I < f->max_size; ++I) {
    f->queue[I].frame = MakeFrame();
    if (!f->queue[I].frame) return AVERROR(ENOMEM);
  }
  return 0;
}

void TSubRectFree::operator()(AVSubtitleRect* p) const noexcept {
  if (!p || !av_freep) return;
  av_freep(&p->data[0]);
  av_freep(&p);
}

// Empties the slot for reuse but keeps its AVFrame shell and its payload; those go in
// frame_queue_destroy.
void frame_queue_unref_item(TFFFrame* vp) {
  vp->subrects.clear();
  if (vp->frame) av_frame_unref(vp->frame.get());
  avsubtitle_free(&vp->sub);
}

void free_picture(TFFFrame* vp) {
  vp->payload.reset();
}

void frame_queue_destroy(TFrameQueue* f) {
  for (int32_t I = 0; I < f->max_size; ++I) {
    TFFFrame* LSlot = &f->queue[I];
    frame_queue_unref_item(LSlot);
    LSlot->frame.reset();
    free_picture(LSlot);
  }
}

void frame_queue_signal(TFrameQueue* f) {
  // The flags a waiter tests are changed outside this mutex. Taking it here keeps the signal from
  // falling between a waiter's test and its sleep, where it would be lost.
  std::lock_guard<std::mutex> LLock(f->mutex);
  f->cond.notify_all();
}

TFFFrame* frame_queue_peek(TFrameQueue* f) {
  // Once rindex_shown is 1, the slot at rindex holds the frame already shown and the next one
  // follows it: rindex 2 in a ring of 3 gives slot 0.
  return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

TFFFrame* frame_queue_peek_next(TFrameQueue* f) {
  return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size];
}

TFFFrame* frame_queue_peek_last(TFrameQueue* f) { return &f->queue[f->rindex]; }

TFFFrame* frame_queue_peek_writable(TFrameQueue* f) {
  std::unique_lock<std::mutex> LLock(f->mutex);
  f->cond.wait(LLock, [f] { return f->size < f->max_size || f->pktq->abort_request; });
  if (f->pktq->abort_request) return nullptr;
  return &f->queue[f->windex];
}

TFFFrame* frame_queue_peek_readable(TFrameQueue* f) {
  std::unique_lock<std::mutex> LLock(f->mutex);
  // At eof the frames still unseen are handed out first; null comes only when none is left.
  f->cond.wait(LLock, [f] { return f->size - f->rindex_shown > 0 || f->pktq->abort_request || f->pktq->eof; });
  if (f->pktq->abort_request) return nullptr;
  if (f->size - f->rindex_shown <= 0) return nullptr;  // at the end
  return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

void frame_queue_push(TFrameQueue* f) {
  // Moved without the lock, so the ring allows one writing thread only; the frame becomes visible
  // to readers when size grows.
  f->windex = (f->windex + 1) % f->max_size;
  std::lock_guard<std::mutex> LLock(f->mutex);
  ++f->size;
  f->cond.notify_all();
}

void frame_queue_next(TFrameQueue* f) {
  // With keep_last the first call only marks the frame as shown and keeps it. With two frames
  // queued, the second call frees that one, moves rindex to the other and leaves size 1 with 0
  // remaining.
  if (f->keep_last && !f->rindex_shown) {
    f->rindex_shown = 1;
    return;
  }
  // Cleared before size drops: afterwards the writer may be given this slot.
  frame_queue_unref_item(&f->queue[f->rindex]);
  f->rindex = (f->rindex + 1) % f->max_size;
  std::lock_guard<std::mutex> LLock(f->mutex);
  --f->size;
  f->cond.notify_all();
}

int32_t frame_queue_nb_remaining(TFrameQueue* f) { return f->size - f->rindex_shown; }

bool frame_queue_nothing_to_show(TFrameQueue* f) { return !f->rindex_shown && f->size == 0; }

int64_t frame_queue_last_pos(TFrameQueue* f) {
  const TFFFrame* LFrame = &f->queue[f->rindex];
  // A frame from before a flush has an older serial, so its position is not reported.
  if (f->rindex_shown && LFrame->serial == f->pktq->serial) return LFrame->pos;
  return -1;
}

}  // namespace wodex
