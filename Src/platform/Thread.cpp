/*
 * Start runs Execute on a new thread, which first publishes its ids and at the end sets FFinished
 * and signals FDone. WaitFor waits on that event, since std::thread has no timed join, and joins
 * only once it is signaled.
 */
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace wodex {

uint32_t CurrentThreadId() {
  thread_local const uint32_t LTid = static_cast<uint32_t>(syscall(SYS_gettid));
  return LTid;
}

TThread::~TThread() {
  // A derived class should have waited already; never leave a joinable thread.
  if (FThread.joinable()) {
    Terminate();
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TThread::Start() {
  FThread = std::thread([this] {
    FId = std::this_thread::get_id();
    FThreadID = CurrentThreadId();
    try {
      // An exception leaving a std::thread's function would end the process, so it is printed here
      // instead.
      Execute();
    } catch (const std::exception& E) {
      std::fprintf(stderr, "Unhandled exception in thread %u: %s\n", FThreadID.load(), E.what());
    } catch (...) {
      std::fprintf(stderr, "Unhandled exception in thread %u\n", FThreadID.load());
    }
    FFinished = true;
    FDone.SetEvent();
  });
}

bool TThread::WaitFor(uint32_t ATimeout) {
  // Never started or already joined: nothing to wait for.
  if (!FThread.joinable()) return true;
  if (FThread.get_id() == std::this_thread::get_id()) return false;
  if (FDone.WaitFor(ATimeout) != TWaitResult::wrSignaled) return false;
  FThread.join();
  return true;
}

}  // namespace wodex
