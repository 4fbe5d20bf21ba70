/*
 * Checks the registry through which callbacks find live objects by number, and the owning pointer
 * types for FFmpeg data. The two adapter types register in their constructor and unregister in
 * their destructor, and a successful Find returns a pin that holds off that destructor while
 * another thread uses the object. The threaded tests therefore fix the order of events with atomic
 * flags: pin first, then delete, then release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/TestSupport.h"
#include "foundation/LiveRegistry.h"
#include "platform/MainThread.h"
#include "runtime/FFOwned.h"
#include "runtime/FFStubs.h"

namespace wodex {
namespace {

struct TAdapterA {
  TAdapterA() { LiveRegistry<TAdapterA>::Add(this); }
  ~TAdapterA() { LiveRegistry<TAdapterA>::Remove(this); }
  int Value = 7;
};
struct TAdapterB {
  TAdapterB() { LiveRegistry<TAdapterB>::Add(this); }
  ~TAdapterB() { LiveRegistry<TAdapterB>::Remove(this); }
};

TEST(LiveRegistry, FindsLiveObjectsByTheirDecimalNumberOnly) {
  auto* a = new TAdapterA();
  const std::string number = std::to_string(LiveRegistry<TAdapterA>::NumberOf(a));
  {
    auto pin = LiveRegistry<TAdapterA>::Find(number);
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->Value, 7);
  }
  // Not numbers, other kinds and freed objects are unknown.
  for (const std::string& bad : std::vector<std::string>{"", "-1", "+" + number, number + " ", " " + number, "0x10", "abc",
                                "99999999999999999999999"})
    EXPECT_FALSE(LiveRegistry<TAdapterA>::Find(bad)) << bad;
  // Each type has a registry of its own, so a number that is live for one type is unknown to the
  // other.
  EXPECT_FALSE(LiveRegistry<TAdapterB>::Find(number));
  delete a;
  EXPECT_FALSE(LiveRegistry<TAdapterA>::Find(number));
}

TEST(LiveRegistry, RemovingWaitsForACallbackOfAnotherThread) {
  auto* a = new TAdapterA();
  const uint64_t number = LiveRegistry<TAdapterA>::NumberOf(a);
  std::atomic<bool> pinned{false}, release{false}, done{false};
  std::thread worker([&] {
    auto pin = LiveRegistry<TAdapterA>::Find(number);
    ASSERT_TRUE(pin);
    pinned = true;
    ASSERT_TRUE(test::WaitUntil([&] { return release.load(); }, std::chrono::seconds(10)));
    pin->Value = 8;  // still alive: the destructor waits for this pin
    done = true;
  });
  // Without this wait the delete below could run before the worker's Find, which would then return
  // nothing.
  ASSERT_TRUE(test::WaitUntil([&] { return pinned.load(); }));
  // The release needs a third thread, because this one is blocked inside the delete until the pin
  // is gone.
  std::thread releaser([&] {
    std::this_thread::yield();
    release = true;
  });
  delete a;  // returns only after the worker released its pin
  // The worker sets done before its pin goes out of scope, so a delete that waited for the pin
  // must find it true.
  EXPECT_TRUE(done.load());
  worker.join();
  releaser.join();
}

TEST(LiveRegistry, AnObjectMayLeaveWhileItsOwnThreadHoldsIt) {
  auto* a = new TAdapterA();
  auto pin = LiveRegistry<TAdapterA>::Find(LiveRegistry<TAdapterA>::NumberOf(a));
  ASSERT_TRUE(pin);
  pin.Reset();
  delete a;
}

// A thread that holds an object pinned hands a handler of it to the main
// thread and waits: the handler may free the object, as leaving the registry
// does not wait for the thread that waits for the handler.
TEST(LiveRegistry, AHandlerRunForAWaitingThreadMayFreeItsObject) {
  auto* a = new TAdapterA();
  const uint64_t number = LiveRegistry<TAdapterA>::NumberOf(a);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    auto pin = LiveRegistry<TAdapterA>::Find(number);
    ASSERT_TRUE(pin);
    // Taken before the call, since inside the handler get_id would name the main thread and not
    // the one that waits with the pin.
    const std::thread::id raiser = std::this_thread::get_id();
    MainThreadCall([&] {
      EXPECT_TRUE(IsMainThread());
      TLiveDelivery<TAdapterA> delivery(pin.get(), raiser);
      delete pin.get();
    });
    done = true;
  });
  EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  worker.join();
  EXPECT_FALSE(LiveRegistry<TAdapterA>::Find(number));
}

TEST(LiveRegistry, ASerialNamesOneRegistrationNotTheAddress) {
  // Placement new puts both objects at one address, which the heap would not guarantee. Their
  // destructors are called by hand, as nothing else ends their lifetime.
  alignas(TAdapterA) unsigned char place[sizeof(TAdapterA)];
  auto* first = new (place) TAdapterA();
  const uint64_t number = LiveRegistry<TAdapterA>::NumberOf(first);
  uint64_t serial = 0;
  {
    auto pin = LiveRegistry<TAdapterA>::Find(number);
    ASSERT_TRUE(pin);
    serial = pin.Serial();
    EXPECT_TRUE(LiveRegistry<TAdapterA>::Find(number, serial));
  }
  first->~TAdapterA();
  // Another object at the same address is not the one of that serial.
  auto* second = new (place) TAdapterA();
  // The number repeats with the address, so the serial alone tells the two registrations apart.
  ASSERT_EQ(LiveRegistry<TAdapterA>::NumberOf(second), number);
  EXPECT_FALSE(LiveRegistry<TAdapterA>::Find(number, serial));
  EXPECT_TRUE(LiveRegistry<TAdapterA>::Find(number));
  second->~TAdapterA();
}

TEST(OwnedTypes, FreeWhatTheyHoldAndToleratePointersNeverSet) {
  test::LoadMediaLibraries();
  TAVFramePtr frame = MakeFrame();
  ASSERT_TRUE(frame);
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = 16;
  frame->height = 16;
  // The buffer size is computed from format, width and height, so these must be set before the
  // call.
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  TAVPacketPtr packet = MakePacket();
  ASSERT_TRUE(packet);
  TAVDictionary dict;
  av_dict_set(dict.Ptr(), "k", "v", 0);
  TAVDictionary moved = std::move(dict);
  // The source must be null after the move, or both destructors would free the same dictionary.
  EXPECT_EQ(dict.Get(), nullptr);
  EXPECT_STREQ(av_dict_get(moved.Get(), "k", nullptr, 0)->value, "v");
  TAvString text(av_asprintf("%d", 42));
  EXPECT_STREQ(text.get(), "42");
  // These two are never set; the end of the scope runs their cleanup on null.
  TSwsContextPtr none;
  TAVCodecContextPtr empty;
}

}  // namespace
}  // namespace wodex
