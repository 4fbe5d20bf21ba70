/*
 * Tests the packet queue and the frame queue that carry data from reading through decoding to
 * display. A packet queue stamps its nodes with a serial, which a flush node raises. A frame queue
 * is bound to a packet queue at init, and that queue's serial, end of input and abort decide
 * whether a shown frame still counts and whether a wait goes on. The last test runs both queues
 * under four threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "player/FFPlayQueue.h"

namespace wodex {
namespace {

using test::WaitUntil;

// Leaves the queue initialised but aborted; a test must call packet_queue_start before it puts or
// gets anything.
class PacketQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    packet_queue_init(&Q);
  }
  void TearDown() override { packet_queue_destroy(&Q); }

  // Appends a packet of ASize data bytes and ADuration.
  int Put(int ASize, int64_t ADuration = 0) {
    TAVPacketPtr LPacket = MakePacket();
    if (ASize > 0) av_new_packet(LPacket.get(), ASize);
    // Set after av_new_packet, which resets the packet's fields to their defaults.
    LPacket->duration = ADuration;
    return packet_queue_put(&Q, LPacket.get());
  }
  struct TGot {
    int Result;
    int32_t Serial;
    bool Flush;
    int Size;
  };
  // Result is 1 for a node, 0 for an empty queue when not blocking and -1 for an aborted one. The
  // packet is freed on return, so its size is copied out.
  TGot Get(int ABlock = 0) {
    TAVPacketPtr LPacket = MakePacket();
    TGot LGot{0, -1, false, -1};
    LGot.Result = packet_queue_get(&Q, LPacket.get(), ABlock, &LGot.Serial, &LGot.Flush);
    LGot.Size = LPacket->size;
    return LGot;
  }

  TPacketQueue Q;
};

TEST_F(PacketQueueTest, SerialsFollowFlushNodesAndSurviveAFlush) {
  EXPECT_EQ(Q.abort_request, 1);  // stopped until started
  packet_queue_start(&Q);         // appends a flush node
  EXPECT_EQ(Q.serial, 1);
  // Starting from 3 shows that a flush node adds one to the current serial: the next one makes it
  // 4.
  Q.serial = 3;
  ASSERT_EQ(packet_queue_put_flush(&Q), 0);
  ASSERT_EQ(Put(10), 0);
  packet_queue_flush(&Q);
  // Gone are the node from the start, the flush node just put and the packet of 10 bytes.
  EXPECT_EQ(Q.nb_packets, 0);
  EXPECT_EQ(Q.serial, 4);  // the flush keeps the serial
  ASSERT_EQ(Put(10), 0);
  ASSERT_EQ(packet_queue_put_flush(&Q), 0);
  ASSERT_EQ(Put(20), 0);

  // The flush node already carries the raised serial 5, as does the packet after it, while the
  // packet put before it keeps 4.
  struct {
    int32_t Serial;
    bool Flush;
    int Size;
  } const LWant[] = {{4, false, 10}, {5, true, 0}, {5, false, 20}};
  for (const auto& W : LWant) {
    const TGot LGot = Get();
    EXPECT_EQ(LGot.Result, 1);
    EXPECT_EQ(LGot.Serial, W.Serial);
    EXPECT_EQ(LGot.Flush, W.Flush);
    EXPECT_EQ(LGot.Size, W.Size);
  }
  EXPECT_EQ(Get().Result, 0);  // empty, running, not blocking
}

TEST_F(PacketQueueTest, SizeAndDurationCountEveryNode) {
  packet_queue_start(&Q);
  const int32_t LAfterStart = Q.size;
  EXPECT_EQ(LAfterStart, PACKET_NODE_SIZE);  // the flush node: no data, one node
  ASSERT_EQ(Put(100, 40), 0);
  ASSERT_EQ(packet_queue_put_nullpacket(&Q, 0), 0);
  EXPECT_EQ(Q.nb_packets, 3);
  // The flush node and the null packet add no data, but each of the three nodes costs
  // PACKET_NODE_SIZE.
  EXPECT_EQ(Q.size, 100 + 3 * PACKET_NODE_SIZE);
  EXPECT_EQ(Q.duration, 40);
  // Takes the flush node, then the packet of 100 bytes, whose duration of 40 leaves with it.
  Get();
  Get();
  EXPECT_EQ(Q.size, PACKET_NODE_SIZE);  // the null packet is left
  EXPECT_EQ(Q.duration, 0);
}

TEST_F(PacketQueueTest, AnAbortedQueueRefusesAndWakesWaiters) {
  packet_queue_start(&Q);
  ASSERT_EQ(Put(10), 0);
  packet_queue_abort(&Q);
  EXPECT_EQ(Get().Result, -1);  // packets are queued, still -1
  TAVPacketPtr LPacket = MakePacket();
  av_new_packet(LPacket.get(), 16);
  // A refused put still consumes the packet, so the caller can't try again with the same data.
  EXPECT_EQ(packet_queue_put(&Q, LPacket.get()), -1);
  EXPECT_EQ(LPacket->data, nullptr);  // released

  // A decoder blocked on an empty running queue gives up when it is stopped.
  packet_queue_start(&Q);
  // Drops the node that the start appended and the packet left from above; with either of them
  // queued the get would return 1 instead of waiting.
  packet_queue_flush(&Q);
  // 2 is none of the results a get gives, so a change shows that it returned.
  std::atomic<int> LWaiterResult{2};
  std::thread LWaiter([&] {
    TAVPacketPtr LGot = MakePacket();
    LWaiterResult = packet_queue_get(&Q, LGot.get(), 1, nullptr);
  });
  // The waiter may not be blocked yet; a get that begins after the abort returns -1 as well.
  packet_queue_abort(&Q);
  EXPECT_TRUE(WaitUntil([&] { return LWaiterResult != 2; }));
  LWaiter.join();
  EXPECT_EQ(LWaiterResult, -1);
}

class FrameQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    packet_queue_init(&PQ);
    packet_queue_start(&PQ);
  }
  void TearDown() override {
    // The frame queue goes first, as it was given a pointer to PQ at init.
    frame_queue_destroy(&F);
    packet_queue_destroy(&PQ);
  }
  // Stamps the frame with the current serial, so it counts until the next flush node. A failed
  // ASSERT leaves only this helper, not the test that calls it.
  void Push(int64_t APos) {
    TFFFrame* LSlot = frame_queue_peek_writable(&F);
    ASSERT_NE(LSlot, nullptr);
    LSlot->pos = APos;
    LSlot->serial = PQ.serial.load();
    // Publishes the slot to readers, so its fields must be set before.
    frame_queue_push(&F);
  }

  TPacketQueue PQ;
  TFrameQueue F;
};

TEST_F(FrameQueueTest, AtMostSixteenSlots) {
  ASSERT_EQ(frame_queue_init(&F, &PQ, 20, 0), 0);
  EXPECT_EQ(F.max_size, FRAME_QUEUE_SIZE);
  for (int I = 0; I < FRAME_QUEUE_SIZE; ++I) EXPECT_NE(F.queue[I].frame, nullptr);
}

TEST_F(FrameQueueTest, KeepLastHoldsTheShownFrameUntilTheNext) {
  ASSERT_EQ(frame_queue_init(&F, &PQ, 3, 1), 0);
  EXPECT_EQ(frame_queue_last_pos(&F), -1);  // nothing shown yet
  Push(100);
  Push(200);
  EXPECT_EQ(frame_queue_nb_remaining(&F), 2);
  frame_queue_next(&F);  // first frame shown, kept
  // The size still counts the kept frame, the remaining number does not: 2 - 1 = 1.
  EXPECT_EQ(F.size, 2);
  EXPECT_EQ(frame_queue_nb_remaining(&F), 1);
  EXPECT_EQ(frame_queue_last_pos(&F), 100);
  EXPECT_EQ(frame_queue_peek(&F)->pos, 200);
  frame_queue_next(&F);  // the kept one goes
  EXPECT_EQ(F.size, 1);
  EXPECT_EQ(frame_queue_last_pos(&F), 200);
  // Frame 200 was stamped with serial 1. The queue is now at 2, so the frame's position no longer
  // counts and -1 is reported.
  packet_queue_put_flush(&PQ);  // a seek raises the serial
  EXPECT_EQ(frame_queue_last_pos(&F), -1);
}

TEST_F(FrameQueueTest, ReadableEndsAtTheEndOfTheInputAndWaitsAgainAfterAPacket) {
  ASSERT_EQ(frame_queue_init(&F, &PQ, SAMPLE_QUEUE_SIZE, 1), 0);
  std::atomic<int> LCalls{0};
  std::atomic<bool> LAgain{false};
  // Neither null nor a real slot, so a null seen later must come from the reader.
  std::atomic<TFFFrame*> LGot{reinterpret_cast<TFFFrame*>(1)};
  std::thread LReader([&] {
    LGot = frame_queue_peek_readable(&F);
    ++LCalls;
    // Holds the second call back until eof has been cleared; with eof still set it would return
    // null again.
    WaitUntil([&] { return LAgain.load(); });
    LGot = frame_queue_peek_readable(&F);
    ++LCalls;
  });
  PQ.eof = 1;
  // Storing eof wakes nobody by itself; the signal makes a waiting reader look again.
  frame_queue_signal(&F);
  ASSERT_TRUE(WaitUntil([&] { return LCalls >= 1; }));
  EXPECT_EQ(LGot, nullptr);
  // The reader asks again; an appended packet clears eof, so it waits for a frame.
  TAVPacketPtr LPacket = MakePacket();
  packet_queue_put(&PQ, LPacket.get());
  EXPECT_EQ(PQ.eof, 0);
  LAgain = true;
  Push(7);
  ASSERT_TRUE(WaitUntil([&] { return LCalls >= 2; }));
  LReader.join();
  ASSERT_NE(LGot.load(), nullptr);
  EXPECT_EQ(LGot.load()->pos, 7);
}

TEST_F(FrameQueueTest, AbortReleasesAWriterWaitingForASlot) {
  ASSERT_EQ(frame_queue_init(&F, &PQ, 1, 0), 0);
  // Fills the only slot, so the writer below has to wait.
  Push(1);
  std::atomic<int> LDone{0};
  std::atomic<TFFFrame*> LGot{reinterpret_cast<TFFFrame*>(1)};
  std::thread LWriter([&] {
    LGot = frame_queue_peek_writable(&F);
    LDone = 1;
  });
  packet_queue_abort(&PQ);
  // Signalled after the abort; the other way round the writer could wake, find nothing changed and
  // wait again.
  frame_queue_signal(&F);
  EXPECT_TRUE(WaitUntil([&] { return LDone == 1; }));
  LWriter.join();
  EXPECT_EQ(LGot, nullptr);
}

// A read thread, a decoding thread and a consumer move packets and frames
// while another thread flushes the packet queue and raises the serial; at the
// end the queues are stopped and every thread leaves.
TEST(PlayerQueueConcurrency, ReadDecodeShowWithFlushes) {
  test::LoadMediaLibraries();
  TPacketQueue LPackets;
  TFrameQueue LFrames;
  packet_queue_init(&LPackets);
  packet_queue_start(&LPackets);
  ASSERT_EQ(frame_queue_init(&LFrames, &LPackets, 3, 1), 0);
  std::atomic<bool> LStop{false};
  std::atomic<int> LShown{0};
  std::atomic<int> LOutOfOrder{0};

  std::thread LReader([&] {
    for (int I = 0; !LStop; ++I) {
      TAVPacketPtr LPacket = MakePacket();
      av_new_packet(LPacket.get(), 64);
      LPacket->pts = I;
      if (packet_queue_put(&LPackets, LPacket.get()) < 0) break;
      // The yield slows the reader down but sets no limit on the queue.
      if (LPackets.nb_packets > 50) std::this_thread::yield();
    }
  });
  std::thread LFlusher([&] {
    for (int I = 0; I < 200 && !LStop; ++I) {
      packet_queue_flush(&LPackets);
      // Between the flush and this call the reader can still add packets of the old serial, which
      // is why the decoder compares serials itself.
      packet_queue_put_flush(&LPackets);
      std::this_thread::yield();
    }
  });
  std::thread LDecoder([&] {
    TAVPacketPtr LPacket = MakePacket();
    for (;;) {
      int32_t LSerial = 0;
      bool LFlush = false;
      if (packet_queue_get(&LPackets, LPacket.get(), 1, &LSerial, &LFlush) < 0) break;
      // One packet serves all rounds, so its data is released here, before a branch can skip the
      // rest.
      av_packet_unref(LPacket.get());
      if (LFlush || LSerial != LPackets.serial) continue;
      TFFFrame* LSlot = frame_queue_peek_writable(&LFrames);
      if (!LSlot) break;
      // Uses the packet's own serial, as the queue's may have been raised since. Serials leave the
      // packet queue in rising order, so the consumer must not see one fall.
      LSlot->serial = LSerial;
      LSlot->pos = LSerial;
      frame_queue_push(&LFrames);
    }
  });
  std::thread LConsumer([&] {
    int32_t LLastSerial = 0;
    for (;;) {
      TFFFrame* LSlot = frame_queue_peek_readable(&LFrames);
      if (!LSlot) break;
      if (LSlot->serial < LLastSerial) ++LOutOfOrder;
      LLastSerial = LSlot->serial;
      frame_queue_next(&LFrames);
      // The result does not matter; the call reads the kept frame and the serial while the flusher
      // may be raising it.
      frame_queue_last_pos(&LFrames);
      ++LShown;
    }
  });

  EXPECT_TRUE(WaitUntil([&] { return LShown > 2000; }, std::chrono::seconds(30)));
  LStop = true;
  // The abort frees a decoder waiting for packets, the signal a decoder or consumer waiting on the
  // frame queue. Without both, a join below could hang.
  packet_queue_abort(&LPackets);
  frame_queue_signal(&LFrames);
  LReader.join();
  LFlusher.join();
  LDecoder.join();
  LConsumer.join();
  EXPECT_EQ(LOutOfOrder, 0);
  frame_queue_destroy(&LFrames);
  packet_queue_destroy(&LPackets);
}

}  // namespace
}  // namespace wodex
