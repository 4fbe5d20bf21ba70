/*
 * Checks how events reach the player's threads and how those threads end an open. The first tests
 * drive the bare TEventQueue and the TPlayEvent ring, filling and draining them to see what was
 * kept, merged or dropped. The later ones start a delivery thread, a refresh thread or both on a
 * TTestPlayer and wait for the effects with WaitUntil, since these come from other threads. Where
 * both run, the delivery thread starts first, so that the psPlay reported by the refresh thread
 * finds it running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/PlayerTestSupport.h"
#include "platform/MainThread.h"

namespace wodex {
namespace {

using test::TTestPlayer;
using test::WaitUntil;

// The number travels in user.code, so a test can tell which of several events of one type
// survived.
SDL_Event Numbered(uint32_t AType, int32_t ANumber) {
  SDL_Event LEvent = MakeUserEvent(AType, nullptr);
  LEvent.user.code = ANumber;
  return LEvent;
}

// Empties the queue in the order it hands events out. Popup returning false ends the loop, so no
// other thread should be pushing meanwhile.
std::vector<std::pair<uint32_t, int32_t>> Drain(TEventQueue& AQueue) {
  std::vector<std::pair<uint32_t, int32_t>> LResult;
  SDL_Event LEvent;
  while (AQueue.Popup(LEvent)) LResult.emplace_back(LEvent.type, LEvent.user.code);
  return LResult;
}

TEST(EventQueue, AFullQueueDropsTheOldestDroppableEvent) {
  TEventQueue LQueue;
  for (int I = 0; I < 130; ++I) LQueue.Push(Numbered(CRepaintEvent, I));
  auto LGot = Drain(LQueue);
  // 130 pushed and 127 kept: repaints 0, 1 and 2 made room, so the oldest left is 3.
  ASSERT_EQ(LGot.size(), 127u);
  EXPECT_EQ(LGot.front().second, 3);
  EXPECT_EQ(LGot.back().second, 129);

  // Allocation and quit requests stay, whatever comes after them.
  LQueue.Push(Numbered(CAllocPictureEvent, -1));
  for (int I = 0; I < 130; ++I) LQueue.Push(Numbered(CRepaintEvent, I));
  LQueue.Push(Numbered(CQuitEvent, -2));
  LGot = Drain(LQueue);
  // 132 events were pushed and 127 fit, so five had to go. The allocation request is the oldest
  // but is passed over, and repaints 0 to 4 go instead.
  ASSERT_EQ(LGot.size(), 127u);
  EXPECT_EQ(LGot.front(), std::make_pair(CAllocPictureEvent, -1));
  EXPECT_EQ(LGot[1].second, 5);  // the repaints that were left are the newest
  EXPECT_EQ(LGot.back(), std::make_pair(CQuitEvent, -2));

  // Past its capacity the queue grows for them rather than lose one.
  for (int I = 0; I < 130; ++I) LQueue.Push(Numbered(CAllocPictureEvent, I));
  LQueue.Push(Numbered(CRepaintEvent, 999));
  LGot = Drain(LQueue);
  // The repaint is the one that had to go, although it was the newest.
  ASSERT_EQ(LGot.size(), 130u);
  for (const auto& E : LGot) EXPECT_EQ(E.first, CAllocPictureEvent);
}

// A wake-up ends the refresh thread's sleep without an event, also when it
// comes before the sleep begins; it ends one sleep only.
TEST(EventQueue, AWakeUpEndsOneWait) {
  TEventQueue LQueue;
  LQueue.Wake();
  EXPECT_TRUE(LQueue.WaitFor(std::chrono::seconds(20)));
  // The wait before used up the wake-up, so this one runs into its timeout.
  EXPECT_FALSE(LQueue.WaitFor(std::chrono::milliseconds(1)));
  std::thread LWaker([&] { LQueue.Wake(); });
  // Wake may run before or after this wait begins; both orders must give true.
  EXPECT_TRUE(LQueue.WaitFor(std::chrono::seconds(20)));
  LWaker.join();
  EXPECT_EQ(LQueue.Count(), 0);
}

TEST(EventQueue, GetTakesOnlyTheWantedType) {
  TEventQueue LQueue;
  SDL_Event LWindow{};
  LWindow.type = SDL_WINDOWEVENT;
  LQueue.Push(LWindow);
  LQueue.Push(Numbered(CAllocPictureEvent, 1));
  LQueue.Push(Numbered(CRepaintEvent, 2));
  SDL_Event LEvent;
  ASSERT_TRUE(LQueue.Get(LEvent, CAllocPictureEvent));
  EXPECT_EQ(LEvent.user.code, 1);
  // The only request is gone. The window event and the repaint were passed over and keep their
  // order, as the drain below shows.
  EXPECT_FALSE(LQueue.Get(LEvent, CAllocPictureEvent));
  const auto LRest = Drain(LQueue);
  ASSERT_EQ(LRest.size(), 2u);
  EXPECT_EQ(LRest[0].first, uint32_t(SDL_WINDOWEVENT));
  EXPECT_EQ(LRest[1].first, CRepaintEvent);
}

// Decoding threads ask for picture buffers while other threads flood the
// queue with repaints; the reader gets every request.
TEST(EventQueue, NoAllocationRequestIsLostUnderLoad) {
  TEventQueue LQueue;
  constexpr int kRequests = 2000;
  std::atomic<bool> LStop{false};
  std::atomic<bool> LReaderStop{false};
  std::atomic<int> LAllocs{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 2; ++T)
    LThreads.emplace_back([&, T] {
      for (int I = 0; I < kRequests; ++I) LQueue.Push(Numbered(CAllocPictureEvent, T * kRequests + I));
    });
  for (int T = 0; T < 2; ++T)
    LThreads.emplace_back([&] {
      while (!LStop) LQueue.Push(Numbered(CRepaintEvent, 0));
    });
  std::thread LReader([&] {
    SDL_Event LEvent;
    while (!LReaderStop) {
      // The short timeout lets the reader look at LReaderStop again even when nothing is pushed
      // any more.
      if (!LQueue.WaitFor(std::chrono::milliseconds(10))) continue;
      if (LQueue.Popup(LEvent) && LEvent.type == CAllocPictureEvent) ++LAllocs;
    }
  });
  // Two threads push 2000 requests each, so 4000 must arrive. This is an EXPECT, because leaving
  // the test here would destroy joinable threads and end the process.
  EXPECT_TRUE(WaitUntil([&] { return LAllocs == 2 * kRequests; }, std::chrono::seconds(60)));
  LStop = true;
  for (auto& T : LThreads) T.join();
  LReaderStop = true;
  LReader.join();
}

// The ring has no failing pop: an item of type etNone says that it is empty.
std::vector<TEventItem> Drain(TPlayEvent& ARing) {
  std::vector<TEventItem> LResult;
  for (TEventItem LItem = PopupPlayEvent(ARing); LItem.EventType != etNone; LItem = PopupPlayEvent(ARing))
    LResult.push_back(LItem);
  return LResult;
}

TEST(PlayEventRing, PositionsMergeStatesDoNot) {
  TPlayEvent LRing;
  PushPlayEvent(LRing, PositionItem(1));
  PushPlayEvent(LRing, PositionItem(2));
  PushPlayEvent(LRing, PositionItem(3));
  PushPlayEvent(LRing, StateItem(psEnd));
  PushPlayEvent(LRing, StateItem(psPause));
  auto LGot = Drain(LRing);
  ASSERT_EQ(LGot.size(), 3u);
  // Positions 1, 2 and 3 were pushed one after another and became one item with the newest value.
  EXPECT_EQ(LGot[0].Position, 3);
  EXPECT_EQ(LGot[1].State, psEnd);
  EXPECT_EQ(LGot[2].State, psPause);
  // Once the ring is empty its event is reset, so a wait on it would block.
  EXPECT_FALSE(LRing.Event.IsSet());

  for (int I = 0; I < 10; ++I) PushPlayEvent(LRing, I % 2 ? StateItem(psPlay) : PositionItem(I));
  LGot = Drain(LRing);
  // Positions and states alternate here, so nothing merges. Position 0 is dropped, which leaves
  // the state pushed at 1 in front and position 2 behind it.
  ASSERT_EQ(LGot.size(), 9u);  // the newest nine
  EXPECT_EQ(LGot[0].EventType, etState);
  EXPECT_EQ(LGot[1].Position, 2);
}

// The delivery thread ends every open with exactly one psStop: when it gets
// one, when an end item without a state comes, and when it is terminated.
TEST(EventThread, ExactlyOnePsStop) {
  enum TEnd { eState, eEndItem, eTerminate };
  for (TEnd LEnd : {eState, eEndItem, eTerminate}) {
    TTestPlayer LPlayer;
    test::TEventLog LLog;
    LLog.Attach(LPlayer);
    LPlayer.FFFEventThread.reset(new TFFEventThread(&LPlayer));
    LPlayer.FFFEventThread->Start();
    LPlayer.DoState(psPlay);
    LPlayer.PushEvent(PositionItem(40000));
    // The position must be delivered before the end is triggered, so that the three endings start
    // from the same point.
    ASSERT_TRUE(WaitUntil([&] { return LLog.PositionsNow().size() == 1; })) << LEnd;
    if (LEnd == eState) {
      LPlayer.DoState(psStop);
    } else if (LEnd == eEndItem) {
      LPlayer.PushEvent(TEventItem{etStop});
    }
    // In the third case no item has told the thread to end; that is left to EndEventThread below.
    if (LEnd != eTerminate) {
      ASSERT_TRUE(WaitUntil([&] { return LPlayer.FFFEventThread->Finished(); })) << LEnd;
    }
    // Must come before the logs are compared: in the third case this call brings about the psStop.
    LPlayer.EndEventThread();
    const std::vector<TPlayState> LWant{psPlay, psStop};
    EXPECT_EQ(LLog.StatesNow(), LWant) << LEnd;
    EXPECT_EQ(LLog.PositionsNow(), std::vector<int64_t>{40000}) << LEnd;
  }
}

TEST(EventThread, DeliversOnTheMainThreadWhenAsked) {
  TTestPlayer LPlayer;
  LPlayer.SetTriggerEventInMainThread(true);
  SetMainThread();
  std::atomic<bool> LOnMain{false};
  std::atomic<int> LCalls{0};
  LPlayer.OnState = [&](TObject*, TPlayState) {
    // Stored before the count goes up, so LOnMain is settled once the test sees LCalls at 1.
    LOnMain = IsMainThread();
    ++LCalls;
  };
  LPlayer.FFFEventThread.reset(new TFFEventThread(&LPlayer));
  LPlayer.FFFEventThread->Start();
  LPlayer.DoState(psStop);
  ASSERT_TRUE(WaitUntil([&] { return LCalls == 1; }));  // pumps the main thread
  EXPECT_TRUE(LOnMain);
  LPlayer.EndEventThread();
  EXPECT_EQ(LCalls, 1);
}

// The refresh thread reports psPlay, runs the loop until a quit or an
// exception closes the open, and reports one psStop.
TEST(PlayThread, StatesAroundTheLoop) {
  for (bool LThrow : {false, true}) {
    test::TLogLines LLines;
    TTestPlayer LPlayer;
    test::TEventLog LLog;
    LLog.Attach(LPlayer);
    LPlayer.FFFEventThread.reset(new TFFEventThread(&LPlayer));
    LPlayer.FFFEventThread->Start();
    auto LState = LPlayer.Open();
    // Set before the thread starts, so that no refresh can run without it.
    LPlayer.ThrowInRefresh = LThrow;
    LPlayer.StartPlayThread();
    if (!LThrow) {
      EXPECT_FALSE(LPlayer.FStopEvent.IsSet());
      ASSERT_TRUE(WaitUntil([&] { return LPlayer.Refreshes > 3; }));  // refreshing at the position interval
      // Only this case needs a quit; otherwise the exception closes the open by itself.
      LPlayer.PushQuitEvent(LState.get());
    }
    ASSERT_TRUE(WaitUntil([&] { return LPlayer.FStopEvent.IsSet(); })) << LThrow;
    ASSERT_TRUE(WaitUntil([&] { return LPlayer.FFFEventThread->Finished(); })) << LThrow;
    EXPECT_EQ(LPlayer.Exits, 1);
    EXPECT_EQ(LPlayer.VideoState(), nullptr);
    const std::vector<TPlayState> LWant{psPlay, psStop};
    EXPECT_EQ(LLog.StatesNow(), LWant) << LThrow;
    EXPECT_EQ(LLines.Count("PlayThread Exception: refresh failed"), LThrow ? 1 : 0);
  }
}

TEST(PlayThread, AllocationRequestsReachTheRenderer) {
  TTestPlayer LPlayer;
  auto LState = LPlayer.Open();
  LState->paused = 1;  // no refreshing: only events
  LPlayer.StartPlayThread();
  for (int I = 0; I < 3; ++I) LPlayer.FEventQueue.Push(MakeUserEvent(CAllocPictureEvent, LState.get()));
  EXPECT_TRUE(WaitUntil([&] { return LPlayer.Allocs == 3; }));
  // A quit left from another open is ignored; this open's closes it.
  TVideoState LOther;
  LPlayer.PushQuitEvent(&LOther);
  // Events are taken in order, so once this repaint has left the queue the foreign quit before it
  // has been dealt with, and the check of Exits is meaningful.
  LPlayer.FEventQueue.Push(MakeUserEvent(CRepaintEvent, LState.get()));
  EXPECT_TRUE(WaitUntil([&] { return LPlayer.FEventQueue.Count() == 0; }));
  EXPECT_EQ(LPlayer.Exits, 0);
  LPlayer.PushQuitEvent(LState.get());
  EXPECT_TRUE(WaitUntil([&] { return LPlayer.FStopEvent.IsSet(); }));
  EXPECT_EQ(LPlayer.Exits, 1);
}

TEST(PlayerList, AnSDLQuitClosesEveryPlayer) {
  TTestPlayer LFirst, LSecond;
  auto LState1 = LFirst.Open();
  auto LState2 = LSecond.Open();
  SDL_Event LQuit{};
  LQuit.type = SDL_QUIT;
  DispatchSDLEvent(LQuit);
  for (auto* P : {&LFirst, &LSecond}) {
    SDL_Event LEvent;
    // No play thread runs here, so the quit events stay queued for the test to take. Each must
    // carry the open of its own player.
    ASSERT_TRUE(P->FEventQueue.Get(LEvent, CQuitEvent));
    EXPECT_EQ(LEvent.user.data1, P->VideoState().get());
  }
  EXPECT_EQ(GetDesktopHandle(), 0u);
}

}  // namespace
}  // namespace wodex
