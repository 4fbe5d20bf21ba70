#pragma once
// The "memory" protocol: FFmpeg reads and writes a stream object of the host
// named in a URL "memory:<number>:<private data>" (see foundation/MemoryIO.h).
// TCustomEventStream is a stream whose operations are events of the host.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/EventProperty.h"
#include "platform/Component.h"
#include "platform/Stream.h"

namespace wodex {

// AURLContext is the AVIOContext of the open; the handler returns true to
// accept the open.
using TStreamOpenEvent =
    std::function<bool(TObject* Sender, void* AURLContext, const std::string& APrivateData, int32_t AFlags)>;
// The bytes read (at most Count), or:
//   0    the end of the data;
//   -11  "try again" (EAGAIN): no data yet; the read is asked again every
//        10 ms until data comes, and fails with an I/O error once "try again"
//        has lasted longer than the reader's read time-out (ReadTimeout of the
//        decoder, player or encoder; none at 0 or less);
//   -1   an error, which the reader reports as an I/O error;
//   any other negative value: an error of that FFmpeg code (a negated errno
//        value such as -5, or an AVERROR code), reported with that code.
// A handler that raises fails the read with an I/O error. The reader's error
// text names the cause: the exception's text or the value returned.
using TStreamReadEvent = std::function<int32_t(TObject* Sender, void* Buffer, int32_t Count)>;
// Bytes written, negative for an error.
using TStreamWriteEvent = std::function<int32_t(TObject* Sender, const void* Buffer, int32_t Count)>;
// The new position, negative for an error.
using TStreamSeekEvent = std::function<int64_t(TObject* Sender, int64_t Offset, TSeekOrigin Origin)>;

// A stream whose open, close, read, write and seek are events, raised in the
// main thread while TriggerEventInMainThread is on. It is named by memory URLs
// from its construction until its destruction (or Unregister); one open at a
// time. A handler may free the stream (or its owner), also when it runs in the
// main thread for a reading thread: that thread then leaves it untouched.
class TCustomEventStream : public TStream, public TObject {
 public:
  TCustomEventStream();
  ~TCustomEventStream() override;
  TCustomEventStream(const TCustomEventStream&) = delete;
  TCustomEventStream& operator=(const TCustomEventStream&) = delete;
  std::string ClassName() const override { return "TCustomEventStream"; }

  // Memory URLs stop reaching the stream; waits until an operation that
  // another thread has in progress has ended (pumping main-thread calls on the
  // main thread). The destructor does it; an owner does it first to keep what
  // the handlers use valid meanwhile.
  void Unregister();

  // 0 when OnOpen accepts (or is not assigned), -1 when it refuses.
  int32_t Open(void* AURLContext, const std::string& APrivateData, int32_t AFlags);
  void Close();
  // Without a handler these give -1.
  int32_t Read(void* ABuffer, int32_t ACount) override;
  int32_t Write(const void* ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  // Three seeks: the current position, the end, back to the position.
  int64_t Size() override;
  void SetSize(int64_t /*ASize*/) override {}

  bool Opened() const { return FOpened.load(); }
  // Whether the last open found an OnSeek handler (after OnOpen ran): FFmpeg
  // may seek the open only then.
  bool CanSeek() const { return FCanSeek.load(); }
  void* URLContext() const;
  std::string PrivateData() const;
  int32_t Flags() const;
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread.store(AValue); }

  TEventProperty<TStreamOpenEvent> OnOpen;
  TEventProperty<TNotifyEvent> OnClose;
  TEventProperty<TStreamReadEvent> OnRead;
  TEventProperty<TStreamWriteEvent> OnWrite;
  TEventProperty<TStreamSeekEvent> OnSeek;

 private:
  // Runs AProc (which raises one event) as TriggerEventInMainThread says;
  // false when the handler freed the stream.
  bool Raise(const std::function<void()>& AProc);

  // False once the destructor has run; held by each raise in progress.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> FOpened{false};
  std::atomic<bool> FCanSeek{false};
  std::atomic<bool> FTriggerEventInMainThread{true};
  mutable std::mutex FLock;  // guards the three fields of the last open
  void* FURLContext = nullptr;
  std::string FPrivateData;
  int32_t FFlags = 0;
};

class TEventStream : public TCustomEventStream {
 public:
  std::string ClassName() const override { return "TEventStream"; }
};

// Lets FFmpeg open memory URLs; call once after loading the libraries before
// the first memory URL. Registration cannot fail: the result is always true.
bool register_memory_protocol(bool ASilent = false);

}  // namespace wodex
