/*
 * Exercises a ring buffer for bytes with blocking reads and writes, and a stream built on top of
 * it. Single-threaded tests write known data, move the read and write positions around the ring
 * and compare what comes out. Threaded tests let one side block and have the other release it,
 * with time limits so that a hang becomes a failure. Return values carry the state: a positive
 * count was transferred, 0 means the call would have waited or was refused, and -1 means ended or
 * terminated.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "platform/Exception.h"
#include "runtime/CircularBuffer.h"

namespace wodex {
namespace {

// Steps of 7 alone would repeat after 256 bytes. The added I / 251 shifts later blocks: with
// AFirst 0, index 0 gives 0 and index 256 gives 1, so data displaced by one such block is noticed.
std::vector<uint8_t> Bytes(size_t ACount, uint8_t AFirst = 0) {
  std::vector<uint8_t> L(ACount);
  for (size_t I = 0; I < ACount; ++I) L[I] = static_cast<uint8_t>(AFirst + I * 7 + I / 251);
  return L;
}

// Expects a single Read to deliver the whole count, so the buffer must already hold that much.
std::vector<uint8_t> ReadAll(TCircularBuffer& ABuffer, int32_t ACount) {
  std::vector<uint8_t> L(static_cast<size_t>(ACount));
  EXPECT_EQ(ABuffer.Read(L.data(), ACount), ACount);
  return L;
}

// A requested 1000 becomes 8192, of which 8191 bytes are usable.
TEST(CircularBuffer, CapacityRoundsUpAndOneByteStaysFree) {
  TCircularBuffer LBuffer(1000);
  EXPECT_EQ(LBuffer.Capacity(), 8192);
  // With growing and waiting both off, a write that does not fit returns 0 at once instead of
  // enlarging the ring or blocking.
  LBuffer.SetAutoGrow(false);
  LBuffer.SetWaitForSpace(false);
  const auto LData = Bytes(8191);
  EXPECT_EQ(LBuffer.Write(LData.data(), 8191), 8191);
  EXPECT_TRUE(LBuffer.IsFull());
  EXPECT_EQ(LBuffer.SpaceSize(), 0);
  uint8_t LOne = 1;
  EXPECT_EQ(LBuffer.Write(&LOne, 1), 0);  // would wait
  // The refused byte is not counted.
  EXPECT_EQ(LBuffer.WriteCount(), 8191);
  EXPECT_EQ(ReadAll(LBuffer, 8191), LData);
  EXPECT_TRUE(LBuffer.IsEmpty());
  EXPECT_EQ(TCircularBuffer().Capacity(), 1048576);
}

TEST(CircularBuffer, WriterWaitsForRoomUntilARead) {
  TCircularBuffer LBuffer(8192);
  LBuffer.SetAutoGrow(false);
  const auto LData = Bytes(8191);
  ASSERT_EQ(LBuffer.Write(LData.data(), 8191), 8191);
  // -2 is none of the results Write gives in these tests, so it marks a call that has not returned
  // yet.
  std::atomic<int32_t> LResult{-2};
  std::thread LWriter([&] {
    const uint8_t LByte = 0xAB;
    LResult = LBuffer.Write(&LByte, 1);
  });
  std::vector<uint8_t> LHead(100);
  // The read may come before or after the writer blocks; both orders lead to the same end. 8191 -
  // 100 + 1 leaves 8092 bytes.
  EXPECT_EQ(LBuffer.Read(LHead.data(), 100), 100);
  EXPECT_TRUE(test::WaitUntil([&] { return LResult.load() != -2; }));
  LWriter.join();
  EXPECT_EQ(LResult.load(), 1);
  EXPECT_EQ(LBuffer.DataSize(), 8092);
  const auto LRest = ReadAll(LBuffer, 8092);
  EXPECT_TRUE(std::equal(LRest.begin(), LRest.end() - 1, LData.begin() + 100));
  EXPECT_EQ(LRest.back(), 0xAB);
}

TEST(CircularBuffer, WriteLargerThanTheRingGrowsItAlsoWithoutAutoGrow) {
  TCircularBuffer LBuffer(8192);
  LBuffer.SetAutoGrow(false);
  const auto LData = Bytes(20000);
  // Waiting could never make room for 20000 bytes in a ring of 8192, so the ring must grow. With
  // the free byte it needs 20001, and the smallest multiple of 8192 that fits is 24576.
  EXPECT_EQ(LBuffer.Write(LData.data(), 20000), 20000);
  EXPECT_GE(LBuffer.Capacity(), 20001);
  EXPECT_EQ(LBuffer.Capacity() % 8192, 0);
  EXPECT_EQ(ReadAll(LBuffer, 20000), LData);
}

TEST(CircularBuffer, GrowingWrappedDataKeepsTheOrder) {
  TCircularBuffer LBuffer(8192);
  const auto LData = Bytes(16000);
  // After 6000 in and 5000 out, the next 5000 bytes end at 11000 - 8192 = 2808, behind the read
  // position. The last 5000 would bring the content to 11000 bytes, more than the ring holds. The
  // writes take consecutive pieces of LData, so the output must be its bytes 5000 to 15999.
  ASSERT_EQ(LBuffer.Write(LData.data(), 6000), 6000);
  std::vector<uint8_t> LSink(5000);
  ASSERT_EQ(LBuffer.Read(LSink.data(), 5000), 5000);
  ASSERT_EQ(LBuffer.Write(LData.data() + 6000, 5000), 5000);  // wraps past the end
  ASSERT_EQ(LBuffer.Write(LData.data() + 11000, 5000), 5000);  // grows
  EXPECT_GT(LBuffer.Capacity(), 8192);
  const auto LOut = ReadAll(LBuffer, 11000);
  EXPECT_TRUE(std::equal(LOut.begin(), LOut.end(), LData.begin() + 5000));
}

TEST(CircularBuffer, ShrinkingKeepsTheHeldBytes) {
  TCircularBuffer LBuffer(4 * 8192);
  const auto LData = Bytes(30000);
  ASSERT_EQ(LBuffer.Write(LData.data(), 30000), 30000);
  std::vector<uint8_t> LSink(25000);
  ASSERT_EQ(LBuffer.Read(LSink.data(), 25000), 25000);
  ASSERT_EQ(LBuffer.Write(LData.data(), 15000), 15000);  // wraps; 20000 held
  // 20000 held bytes plus the free one round up to 3 * 8192 = 24576, so the request for 8192 is
  // met only that far.
  LBuffer.SetCapacity(8192);
  EXPECT_EQ(LBuffer.Capacity(), 3 * 8192);  // not below what it holds
  EXPECT_EQ(LBuffer.DataSize(), 20000);
  const auto LOut = ReadAll(LBuffer, 20000);
  // The oldest 5000 bytes are the tail of the first write; the 15000 of the second follow.
  EXPECT_TRUE(std::equal(LOut.begin(), LOut.begin() + 5000, LData.begin() + 25000));
  EXPECT_TRUE(std::equal(LOut.begin() + 5000, LOut.end(), LData.begin()));
  EXPECT_THROW(LBuffer.SetCapacity(-1), Exception);
}

TEST(CircularBuffer, EndOfWritingDrainsThenEnds) {
  TCircularBuffer LBuffer(8192);
  const auto LData = Bytes(10);
  LBuffer.Write(LData.data(), 10);
  LBuffer.EndWriting();
  std::vector<uint8_t> LOut(100);
  // Because writing has ended, a request for 100 returns the 10 bytes left instead of waiting for
  // more.
  EXPECT_EQ(LBuffer.Read(LOut.data(), 100), 10);
  EXPECT_EQ(LBuffer.Read(LOut.data(), 100), -1);
  EXPECT_EQ(LBuffer.ReadCount(), 10);
  // Reset takes back the end mark, so the same empty read now gives 0 rather than -1.
  LBuffer.Reset();
  EXPECT_FALSE(LBuffer.EndOfWriting());
  LBuffer.SetWaitForData(false);
  EXPECT_EQ(LBuffer.Read(LOut.data(), 100), 0);  // empty and open: would wait
}

TEST(CircularBuffer, TerminateWakesABlockedReader) {
  TCircularBuffer LBuffer(8192);
  std::atomic<int32_t> LResult{-2};
  std::thread LReader([&] {
    uint8_t LByte;
    LResult = LBuffer.Read(&LByte, 1);
  });
  // Whether the reader is already blocked or has not yet called Read, it must get -1.
  LBuffer.Terminate();
  EXPECT_TRUE(test::WaitUntil([&] { return LResult.load() != -2; }));
  LReader.join();
  EXPECT_EQ(LResult.load(), -1);
  uint8_t LByte = 0;
  // Termination lasts: later writes and discards fail too.
  EXPECT_EQ(LBuffer.Write(&LByte, 1), -1);
  EXPECT_EQ(LBuffer.Discard(1), -1);
}

TEST(CircularBuffer, DiscardTakesAtMostTheData) {
  TCircularBuffer LBuffer(8192);
  const auto LData = Bytes(50);
  LBuffer.Write(LData.data(), 50);
  EXPECT_EQ(LBuffer.Discard(20), 20);
  EXPECT_EQ(LBuffer.Discard(1000), 30);
  EXPECT_TRUE(LBuffer.IsEmpty());
  // Discarded bytes do not count as read.
  EXPECT_EQ(LBuffer.ReadCount(), 0);
}

TEST(CircularBuffer, OneWriterOneReaderKeepEveryByte) {
  TCircularBuffer LBuffer(8192);
  LBuffer.SetAutoGrow(false);
  const auto LData = Bytes(1 << 20);
  std::thread LWriter([&] {
    size_t LPos = 0;
    // The sizes run 1, 998, 1995, 2992, 3989, 1986 and so on, never above 3996. They stay below
    // the ring's size because a larger write would make it grow.
    for (int32_t LChunk = 1; LPos < LData.size(); LChunk = LChunk % 3000 + 997) {
      const int32_t N = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(LChunk), LData.size() - LPos));
      // A short count means that the buffer was terminated. EndWriting still runs after the loop.
      if (LBuffer.Write(LData.data() + LPos, N) != N) break;
      LPos += static_cast<size_t>(N);
    }
    LBuffer.EndWriting();
  });
  std::vector<uint8_t> LOut;
  std::vector<uint8_t> LChunk(4096);
  std::atomic<bool> LEnded{false};
  std::thread LReader([&] {
    for (;;) {
      const int32_t N = LBuffer.Read(LChunk.data(), 1500);
      if (N < 0) break;
      LOut.insert(LOut.end(), LChunk.begin(), LChunk.begin() + N);
    }
    LEnded = true;
  });
  const bool LOk = test::WaitUntil([&] { return LEnded.load(); }, std::chrono::seconds(30));
  // On a timeout this wakes whichever thread is blocked, so that the joins below return.
  if (!LOk) LBuffer.Terminate();
  LWriter.join();
  LReader.join();
  EXPECT_TRUE(LOk);
  EXPECT_EQ(LOut, LData);
  EXPECT_EQ(LBuffer.Capacity(), 8192);
}

TEST(CircularBufferStream, SizeCountsOnlyWrittenBytes) {
  TCircularBufferStream LStream(8192);
  const auto LData = Bytes(100);
  EXPECT_EQ(LStream.Write(LData.data(), 100), 100);
  EXPECT_EQ(LStream.Size(), 100);
  EXPECT_EQ(LStream.Position(), 100);
  // Seeking counts from the stream's own size: 100 - 10 = 90, then 5 more is 95. Cutting the size
  // to 50 pulls the position back with it.
  EXPECT_EQ(LStream.Seek(-10, TSeekOrigin::soEnd), 90);
  EXPECT_EQ(LStream.Seek(5, TSeekOrigin::soCurrent), 95);
  LStream.SetSize(50);
  EXPECT_EQ(LStream.Position(), 50);

  // A refused write leaves the size alone.
  LStream.Buffer().Terminate();
  EXPECT_EQ(LStream.Write(LData.data(), 100), -1);
  EXPECT_EQ(LStream.Size(), 50);
  EXPECT_EQ(LStream.Position(), 50);
  LStream.Buffer().Reset();
  // The buffer is open again, so the two 0 results come from the negative position and the
  // negative count.
  LStream.SetPosition(-5);
  EXPECT_EQ(LStream.Write(LData.data(), 3), 0);
  EXPECT_EQ(LStream.Write(LData.data(), -1), 0);

  LStream.SetPosition(50);
  std::vector<uint8_t> LOut(100);
  EXPECT_EQ(LStream.Write(LData.data(), 100), 100);
  EXPECT_EQ(LStream.Read(LOut.data(), 100), 100);  // reads consume; the position stays
  EXPECT_EQ(LStream.Position(), 150);
  EXPECT_EQ(LOut, LData);
}

}  // namespace
}  // namespace wodex
