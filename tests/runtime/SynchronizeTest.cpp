/*
 * Tests handing calls from worker threads to the main thread, and the thread class itself.
 * MySynchronize queues a call and blocks the worker until the main thread has run it, so the main
 * thread must keep serving the queue while it waits; in most tests that happens inside the waits
 * of JoinAll. The switch GEnabledSynchronize and the pump hook are global, and a test that changes
 * them has to put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "platform/Thread.h"
#include "runtime/MyUtils.h"

namespace wodex {
namespace {

// Joins the threads once they are done; a hang turns into a failure and the
// main-thread queue is released so the join returns.
void JoinAll(std::vector<std::thread>& AThreads, std::atomic<int>& ADone) {
  const int LWanted = static_cast<int>(AThreads.size());
  // Must come before any join: a worker blocked in MySynchronize ends only while the main thread
  // serves its calls, and a plain join would leave both waiting for each other.
  EXPECT_TRUE(test::WaitUntil([&] { return ADone.load() == LWanted; }, std::chrono::seconds(20)));
  GEnabledSynchronize = true;
  // Gives released workers a second chance. The result decides between joining and detaching,
  // since destroying a joinable std::thread ends the process.
  const bool LDone = test::WaitUntil([&] { return ADone.load() == LWanted; }, std::chrono::seconds(10));
  for (std::thread& T : AThreads) {
    if (LDone)
      T.join();
    else
      T.detach();  // stuck: the test has failed already
  }
}

TEST(MySynchronize, CallsFromSeveralThreadsRunOnTheMainThreadInOrder) {
  constexpr int kThreads = 6, kCalls = 40;
  // Sized before the threads start and filled by the queued calls alone, so it needs no lock.
  std::vector<std::vector<int>> LSeen(kThreads);  // touched on the main thread only
  std::atomic<int> LOffMain{0}, LDone{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < kThreads; ++T)
    LThreads.emplace_back([&, T] {
      // Each call finishes before the worker issues the next, so one thread's numbers arrive as 0
      // to 39. The order between threads is left open.
      for (int I = 0; I < kCalls; ++I)
        MySynchronize([&, T, I] {
          if (!IsMainThread()) ++LOffMain;
          LSeen[static_cast<size_t>(T)].push_back(I);
        });
      ++LDone;
    });
  JoinAll(LThreads, LDone);
  EXPECT_EQ(LOffMain.load(), 0);
  for (int T = 0; T < kThreads; ++T) {
    // Stops the test on a wrong count, which would make the indexing below run out of range.
    ASSERT_EQ(LSeen[static_cast<size_t>(T)].size(), static_cast<size_t>(kCalls));
    for (int I = 0; I < kCalls; ++I) EXPECT_EQ(LSeen[static_cast<size_t>(T)][static_cast<size_t>(I)], I);
  }
}

TEST(MySynchronize, ExceptionComesBackInTheCaller) {
  std::atomic<int> LDone{0};
  std::string LMessage;
  std::atomic<bool> LRanOnMain{false};
  std::vector<std::thread> LThreads;
  LThreads.emplace_back([&] {
    try {
      MySynchronize([&] {
        LRanOnMain = IsMainThread();
        // Thrown on the main thread but caught in the worker, with its type and text kept.
        throw EConvertError("bad number");
      });
    } catch (const EConvertError& E) {
      LMessage = E.Message();
    }
    ++LDone;
  });
  JoinAll(LThreads, LDone);
  EXPECT_TRUE(LRanOnMain.load());
  EXPECT_EQ(LMessage, "bad number");
}

TEST(MySynchronize, RunsInTheCallerWhenSwitchedOffOrOnTheMainThread) {
  bool LRan = false;
  // On the main thread the call has to run directly; queued, it would wait for the very thread
  // that is blocked.
  MySynchronize([&] { LRan = IsMainThread(); });
  EXPECT_TRUE(LRan);

  GEnabledSynchronize = false;
  std::atomic<int> LDone{0};
  std::atomic<uint32_t> LCaller{0}, LRunner{0};
  std::vector<std::thread> LThreads;
  LThreads.emplace_back([&] {
    LCaller = CurrentThreadId();
    MySynchronize([&] { LRunner = CurrentThreadId(); });
    ++LDone;
  });
  // The main thread does not pump here: the call must not need it.
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (LDone.load() == 0 && std::chrono::steady_clock::now() < LDeadline) std::this_thread::yield();
  EXPECT_EQ(LDone.load(), 1);
  // Also switches GEnabledSynchronize back on for the tests that follow.
  JoinAll(LThreads, LDone);
  EXPECT_EQ(LRunner.load(), LCaller.load());
  EXPECT_NE(LRunner.load(), CurrentThreadId());
}

TEST(MyProcessMessages, RunsQueuedCallsAndThePumpHook) {
  int LPumped = 0;
  // The hook refers to a local variable, so it must be removed before the test returns, as the
  // last line does.
  SetMessagePump([&] { ++LPumped; });
  MyProcessMessages();  // empty queue: returns at once
  EXPECT_EQ(LPumped, 1);

  std::atomic<bool> LQueued{false};
  std::atomic<int> LDone{0};
  bool LRan = false;
  std::vector<std::thread> LThreads;
  LThreads.emplace_back([&] {
    LQueued = true;
    // Blocks this worker until the polling below calls MyProcessMessages, which runs the queued
    // call.
    MySynchronize([&] { LRan = true; });
    ++LDone;
  });
  EXPECT_TRUE(test::WaitUntil([&] {
    MyProcessMessages();
    return LDone.load() == 1;
  }));
  JoinAll(LThreads, LDone);
  EXPECT_TRUE(LRan);
  SetMessagePump(nullptr);
}

class TCountingThread : public TThread {
 public:
  std::atomic<int> Turns{0};
  // The thread must be stopped here and not in the base destructor, because Execute uses Turns,
  // which is gone by then.
  ~TCountingThread() override { TerminateAndWait(); }

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++Turns;
      std::this_thread::yield();
    }
  }
};

TEST(Thread, TerminateAndWait) {
  TCountingThread LThread;
  LThread.Start();
  EXPECT_TRUE(test::WaitUntil([&] { return LThread.Turns.load() > 0; }));
  EXPECT_FALSE(LThread.WaitFor(1));  // still running
  // Only asks the thread to stop; it leaves at its next look at Terminated, and the wait below
  // covers that delay.
  LThread.Terminate();
  EXPECT_TRUE(LThread.WaitFor(10000));
  EXPECT_TRUE(LThread.Finished());
  EXPECT_NE(LThread.ThreadID(), CurrentThreadId());
}

}  // namespace
}  // namespace wodex
