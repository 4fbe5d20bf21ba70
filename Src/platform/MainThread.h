#pragma once
// The main-thread queue: work handed over from workers runs on the main thread
// when it pumps (CheckSynchronize / MyProcessMessages).
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace wodex {

// Process-wide switch: while false, handed-over work runs in the calling thread.
extern std::atomic<bool> GEnabledSynchronize;

// The main thread is the process's first thread unless the host names another.
void SetMainThread();  // the calling thread becomes the main thread
bool IsMainThread();

// Runs AProc on the main thread and returns once it ran; an exception it raises
// is raised again in the caller. Runs directly when called on the main thread
// or while GEnabledSynchronize is off.
void MainThreadCall(const std::function<void()>& AProc);

// Whether the calling thread is AThread, or runs (also nested) a call that
// AThread handed over with MainThreadCall and waits for.
bool RunsFor(std::thread::id AThread);

// Main thread only: runs the queued calls in order. Waits up to AWait for the
// first one when none is queued. Returns true when any call ran.
bool CheckSynchronize(std::chrono::milliseconds AWait = std::chrono::milliseconds(0));

// Host hooks: AWake is called (from any thread) after a call was queued, so that
// a host's event loop wakes up and calls CheckSynchronize; APump is run by
// MyProcessMessages after the queue (e.g. a toolkit's event iteration).
void SetWakeMainThread(std::function<void()> AWake);
void SetMessagePump(std::function<void()> APump);
// Runs the queued calls and the host's pump once.
void PumpMainThread();

// Waits until APredicate holds, in slices of ASlice, pumping the main-thread
// queue between slices when called on the main thread. Gives up after ALimit;
// returns whether the predicate held.
bool WaitInMainThread(const std::function<bool()>& APredicate, std::chrono::milliseconds ASlice,
                      std::chrono::milliseconds ALimit);

}  // namespace wodex
