/*
 * Exercises the platform layer's events, critical section, component ownership, thread list and
 * text formatting. The threaded cases share atomics or the object under test with their workers
 * and join them before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "platform/Component.h"
#include "platform/Exception.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace wodex {
namespace {

TEST(Event, ManualResetStaysSignaled) {
  TEvent LEvent(true, false);
  EXPECT_EQ(LEvent.WaitFor(1), TWaitResult::wrTimeout);
  LEvent.SetEvent();
  EXPECT_EQ(LEvent.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(LEvent.WaitFor(0), TWaitResult::wrSignaled);
  LEvent.ResetEvent();
  EXPECT_FALSE(LEvent.IsSet());
  EXPECT_EQ(LEvent.WaitFor(1), TWaitResult::wrTimeout);
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
  TEvent LEvent(false, false);
  std::atomic<int> LReleased{0};
  std::vector<std::thread> LWaiters;
  for (int I = 0; I < 3; ++I)
    LWaiters.emplace_back([&] {
      if (LEvent.WaitFor(20000) == TWaitResult::wrSignaled) ++LReleased;
    });
  // Signals one at a time: the next SetEvent waits until the previous signal has released a
  // waiter, since an event already set cannot count a second signal. After signal 2, for example,
  // two of the three threads have counted up.
  for (int I = 1; I <= 3; ++I) {
    LEvent.SetEvent();
    EXPECT_TRUE(test::WaitUntil([&] { return LReleased.load() == I; })) << I;
    EXPECT_EQ(LReleased.load(), I);
  }
  for (std::thread& T : LWaiters) T.join();
  EXPECT_FALSE(LEvent.IsSet());
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection LLock;
  LLock.Enter();
  LLock.Enter();  // the same thread again
  std::atomic<int> LOther{-1};
  // The attempt must come from another thread, as this one would simply enter again. Two Enter
  // calls need two Leave calls before others get in.
  std::thread([&] { LOther = LLock.TryEnter() ? 1 : 0; }).join();
  EXPECT_EQ(LOther.load(), 0);
  LLock.Leave();
  LLock.Leave();
  std::thread([&] {
    LOther = LLock.TryEnter() ? 1 : 0;
    // Left by the thread that took it, since the lock belongs to its thread.
    if (LOther == 1) LLock.Leave();
  }).join();
  EXPECT_EQ(LOther.load(), 1);
}

class TCounted : public TComponent {
 public:
  TCounted(TComponent* AOwner, int& ALive) : TComponent(AOwner), FLive(ALive) { ++FLive; }
  ~TCounted() override { --FLive; }

 private:
  int& FLive;
};

TEST(Component, OwnerFreesWhatItOwns) {
  int LLive = 0;
  auto* LOwner = new TCounted(nullptr, LLive);
  auto* LChild = new TCounted(LOwner, LLive);
  new TCounted(LChild, LLive);
  auto* LFreed = new TCounted(LOwner, LLive);
  // Owner, child, grandchild and LFreed make 4; deleting LFreed leaves 3, which go with the owner.
  EXPECT_EQ(LLive, 4);
  delete LFreed;  // leaves its owner's list
  EXPECT_EQ(LOwner->ComponentCount(), 1);
  EXPECT_EQ(LOwner->Components(0), LChild);
  EXPECT_EQ(LChild->Owner(), LOwner);
  delete LOwner;
  EXPECT_EQ(LLive, 0);
}

TEST(ThreadList, GuardsItsItems) {
  TThreadList<int> LList;
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 4; ++T)
    LThreads.emplace_back([&, T] {
      for (int I = 0; I < 500; ++I) LList.Add(T * 1000 + I);
    });
  for (std::thread& T : LThreads) T.join();
  EXPECT_EQ(LList.Count(), 2000u);
  // Values run from T * 1000 to T * 1000 + 499, so 1499 is the last one of thread 1 and occurs
  // once.
  LList.Remove(1499);
  {
    auto LLocked = LList.LockList();
    EXPECT_EQ(LLocked->size(), 1999u);
  }
}

TEST(Format, LongTextsAndNumbers) {
  EXPECT_EQ(Format("%s=%d", "a", 5), "a=5");
  const std::string LLong(2000, 'x');
  EXPECT_EQ(Format("[%s]", LLong.c_str()), "[" + LLong + "]");
  EXPECT_EQ(EConvertError("bad").Message(), "bad");
}

}  // namespace
}  // namespace wodex
