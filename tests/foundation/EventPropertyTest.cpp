// The event holder of the components: replacing or clearing a handler returns
// once the calls of the replaced handler that were running have returned,
// except the call the replacement is made from.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/TestSupport.h"
#include "foundation/EventProperty.h"
#include "platform/MainThread.h"

namespace wodex {
namespace {

using THandler = std::function<void(int)>;
using namespace std::chrono_literals;

// Waits without running the main thread's queue.
bool WaitQuietly(const std::function<bool()>& APred, std::chrono::milliseconds ALimit = 10s) {
  const auto LEnd = std::chrono::steady_clock::now() + ALimit;
  while (!APred()) {
    if (std::chrono::steady_clock::now() > LEnd) return false;
    std::this_thread::yield();
  }
  return true;
}

// Who replaces the handler while a call of it runs in a worker thread.
enum class TReplacer {
  AnotherThread,  // a thread of the host's own
  MainThread,     // the main thread, while the call waits for the main thread
  HandedOver,     // the call itself, through the main thread
  TheCall,        // the call itself, in its thread
};

struct TReplaceCase {
  const char* Name;
  TReplacer Replacer;
};

void PrintTo(const TReplaceCase& C, std::ostream* AOut) { *AOut << C.Name; }

class EventReplace : public ::testing::TestWithParam<TReplaceCase> {};

TEST_P(EventReplace, ReturnsOnceTheReplacedCallsReturned) {
  const TReplacer R = GetParam().Replacer;
  TEventProperty<THandler> LEvent;
  std::atomic<bool> LEntered{false}, LReplacing{false}, LReplaced{false}, LReturned{false}, LLate{false};
  std::atomic<int> LNewCalls{0};
  const auto LReplace = [&] {
    LReplacing = true;
    LEvent = [&](int) { ++LNewCalls; };
    LReplaced = true;
  };
  LEvent = [&](int) {
    LEntered = true;
    switch (R) {
      case TReplacer::AnotherThread:
        // The replacement has begun: it must not end while this call runs.
        WaitQuietly([&] { return LReplacing.load(); });
        WaitQuietly([&] { return LReplaced.load(); }, 100ms);
        break;
      case TReplacer::MainThread:
        MainThreadCall([] {});
        break;
      case TReplacer::HandedOver:
        MainThreadCall(LReplace);
        break;
      case TReplacer::TheCall:
        LReplace();
        break;
    }
    LLate = LLate || (R != TReplacer::HandedOver && R != TReplacer::TheCall && LReplaced);
    LReturned = true;
  };
  std::thread LWorker([&] { LEvent(1); });
  std::thread LOther;
  if (R == TReplacer::AnotherThread) {
    ASSERT_TRUE(WaitQuietly([&] { return LEntered.load(); }));
    LOther = std::thread(LReplace);
  } else if (R == TReplacer::MainThread) {
    // The call now waits for the main thread, which replaces the handler.
    ASSERT_TRUE(WaitQuietly([&] { return LEntered.load(); }));
    LReplace();
    EXPECT_TRUE(LReturned);
  }
  EXPECT_TRUE(test::WaitUntil([&] { return LReturned && LReplaced; }));
  LWorker.join();
  if (LOther.joinable()) LOther.join();
  EXPECT_FALSE(LLate) << "the replacement returned while the replaced handler ran";
  LEvent(2);
  EXPECT_EQ(LNewCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, EventReplace,
                         ::testing::Values(TReplaceCase{"FromAnotherThread", TReplacer::AnotherThread},
                                           TReplaceCase{"FromTheMainThreadTheCallWaitsFor", TReplacer::MainThread},
                                           TReplaceCase{"ByTheCallThroughTheMainThread", TReplacer::HandedOver},
                                           TReplaceCase{"ByTheCallItself", TReplacer::TheCall}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// While a replacement waits for a call of the replaced handler, calls that
// begin meanwhile have the new handler.
TEST(EventProperty, CallsBeginningDuringAReplacementHaveTheNewHandler) {
  TEventProperty<THandler> LEvent;
  std::atomic<bool> LEntered{false}, LRelease{false}, LReplaced{false};
  std::atomic<int> LOld{0}, LNew{0};
  LEvent = [&](int) {
    if (LOld++ > 0) return;
    LEntered = true;
    WaitQuietly([&] { return LRelease.load(); });
  };
  std::thread LWorker([&] { LEvent(1); });
  ASSERT_TRUE(WaitQuietly([&] { return LEntered.load(); }));
  std::thread LReplacer([&] {
    LEvent = [&](int) { ++LNew; };
    LReplaced = true;
  });
  const bool LNewCalled = WaitQuietly([&] {
    LEvent(2);
    return LNew > 0;
  });
  const bool LWaited = !LReplaced;
  LRelease = true;
  LReplacer.join();
  LWorker.join();
  EXPECT_TRUE(LNewCalled);
  EXPECT_TRUE(LWaited) << "the replacement returned while the replaced handler ran";
}

// A handler may free the component that holds the event during its call.
TEST(EventProperty, HandlerMayFreeItsOwner) {
  struct TOwner {
    TEventProperty<THandler> Event;
  };
  auto* LOwner = new TOwner();
  bool LCalled = false;
  LOwner->Event = [&](int) {
    LCalled = true;
    delete LOwner;
  };
  LOwner->Event(1);
  EXPECT_TRUE(LCalled);
}

}  // namespace
}  // namespace wodex
