/*
 * Carries FFmpeg's I/O callbacks to live stream objects, and turns the operations of an event
 * stream into calls of host handlers. The open callback takes a stream number from the URL, finds
 * the stream in the live registry and keeps number, registration and flags in the context; read,
 * write, seek and close look the stream up again from these, so a successful open comes first. On
 * an event stream each operation passes through Raise, which waits for the handler and reports
 * whether the stream outlived it. Results come back in locals captured by reference.
 */
#include "encoder/MemoryProtocol.h"

#include <string_view>
#include <thread>

#include "foundation/LiveRegistry.h"
#include "foundation/MemoryIO.h"
#include "runtime/FFHeaders.h"
#include "runtime/MyUtils.h"

namespace wodex {

// ---------------------------------------------------------------------------
// TCustomEventStream

TCustomEventStream::TCustomEventStream() { LiveRegistry<TStream>::Add(this); }

TCustomEventStream::~TCustomEventStream() {
  Unregister();
  // Raises in progress hold their own reference to this flag, so they can still read it after the
  // members are gone.
  FAlive->store(false);
}

void TCustomEventStream::Unregister() { LiveRegistry<TStream>::Remove(this); }

bool TCustomEventStream::Raise(const std::function<void()>& AProc) {
  // The copy is taken before delivery because a handler may free the stream, and FAlive with it;
  // after Deliver no member is touched.
  const std::shared_ptr<std::atomic<bool>> LAlive = FAlive;
  const std::thread::id LRaiser = std::this_thread::get_id();
  const auto LDeliver = [&] {
    // The raiser waits with the stream pinned: a handler that frees the
    // stream must not wait for it.
    TLiveDelivery<TStream> LDelivery(this, LRaiser);
    AProc();
  };
  Deliver(FTriggerEventInMainThread.load(), nullptr, LDeliver);
  return LAlive->load();
}

// Each call holds the handler it calls: the handler may free the stream, and
// with it the event's own member.

int32_t TCustomEventStream::Open(void* AURLContext, const std::string& APrivateData, int32_t AFlags) {
  // Cleared first, so that a refused open, or one whose handler throws, leaves Opened() false even
  // after an earlier open succeeded.
  FOpened.store(false);
  {
    // The lock ends before the event is raised: a handler that asks for URLContext(),
    // PrivateData() or Flags() takes the same non-recursive mutex. The fields are set by then, so
    // it reads the new values.
    std::lock_guard<std::mutex> LLock(FLock);
    FURLContext = AURLContext;
    FPrivateData = APrivateData;
    FFlags = AFlags;
  }
  bool LAccepted = true;
  bool LCanSeek = false;
  const std::shared_ptr<std::atomic<bool>> LAlive = FAlive;
  Raise([&] {
    if (const auto LCall = OnOpen.Enter()) LAccepted = LCall(this, AURLContext, APrivateData, AFlags);
    // The handler may have set OnSeek, or freed the stream.
    if (LAlive->load()) LCanSeek = static_cast<bool>(OnSeek);
  });
  // A freed stream counts as a refusal; the two stores below would write into freed memory.
  if (!LAlive->load()) return -1;
  FCanSeek.store(LCanSeek);
  FOpened.store(LAccepted);
  return LAccepted ? 0 : -1;
}

void TCustomEventStream::Close() {
  FOpened.store(false);
  Raise([&] {
    OnClose(this);
  });
}

int32_t TCustomEventStream::Read(void* ABuffer, int32_t ACount) {
  int32_t LResult = -1;
  Raise([&] {
    if (const auto LCall = OnRead.Enter()) LResult = LCall(this, ABuffer, ACount);
  });
  return LResult;
}

int32_t TCustomEventStream::Write(const void* ABuffer, int32_t ACount) {
  int32_t LResult = -1;
  Raise([&] {
    if (const auto LCall = OnWrite.Enter()) LResult = LCall(this, ABuffer, ACount);
  });
  return LResult;
}

int64_t TCustomEventStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t LResult = -1;
  Raise([&] {
    if (const auto LCall = OnSeek.Enter()) LResult = LCall(this, AOffset, AOrigin);
  });
  return LResult;
}

// At position 100 of 1000 bytes the seeks give 100, then 1000, then return to 100, and the result
// is 1000. A handler may free the stream during any of them, hence the check before each further
// seek; after the last one just a local is read.
int64_t TCustomEventStream::Size() {
  const std::shared_ptr<std::atomic<bool>> LAlive = FAlive;
  const int64_t LPosition = Seek(0, TSeekOrigin::soCurrent);
  if (!LAlive->load()) return -1;
  const int64_t LSize = Seek(0, TSeekOrigin::soEnd);
  if (!LAlive->load()) return -1;
  Seek(LPosition, TSeekOrigin::soBeginning);
  return LSize;
}

void* TCustomEventStream::URLContext() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return FURLContext;
}

std::string TCustomEventStream::PrivateData() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return FPrivateData;
}

int32_t TCustomEventStream::Flags() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return FFlags;
}

// ---------------------------------------------------------------------------
// The protocol's callbacks

namespace {

// The state of one open: the stream is kept by its number and registration and
// looked up for each call, so a stream freed meanwhile is never reached.
struct TMemoryContext {
  uint64_t Stream;  // the stream's number
  uint64_t Serial;  // its registration
  int32_t Flags;    // AVIO_FLAG_READ, AVIO_FLAG_WRITE or both
};

const TMemoryContext* MemoryContextOf(const TMemoryURLContext* AContext) {
  return static_cast<const TMemoryContext*>(AContext->PrivData.get());
}

TLivePin<TStream> StreamOf(const TMemoryContext* AMemory) {
  if (!AMemory) return {};
  return LiveRegistry<TStream>::Find(AMemory->Stream, AMemory->Serial);
}

// Blanks and control characters off both ends.
std::string_view Trimmed(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return AText;
}

// "memory:1234:a:b" gives the number text "1234" and the private data "a:b", as only the first two
// colons separate. With "memory:1234" the second search finds nothing, so the whole rest is the
// number and the private data is empty.
int32_t memory_open(TMemoryURLContext* AContext, const char* AURL, int32_t AFlags) {
  const std::string_view LURL = Trimmed(AURL);
  const size_t LFirst = LURL.find(':');
  if (LFirst == std::string_view::npos) return AVERROR(ENOENT);
  const std::string_view LRest = LURL.substr(LFirst + 1);
  const size_t LSecond = LRest.find(':');
  const std::string_view LAddress = LRest.substr(0, LSecond);
  const std::string LPrivateData(LSecond == std::string_view::npos ? std::string_view() : LRest.substr(LSecond + 1));

  uint64_t LNumber = 0;
  if (!ParseObjectNumber(LAddress, LNumber)) {
    AContext->Failure = LAddress.empty() ? "the memory URL is malformed: it has no stream number"
                                         : "the memory URL is malformed: \"" + std::string(LAddress) +
                                               "\" is not a stream number";
    return AVERROR(ENOENT);
  }
  TLivePin<TStream> LStream = LNumber ? LiveRegistry<TStream>::Find(LNumber) : TLivePin<TStream>();
  if (!LStream) {
    AContext->Failure = "no live stream has the number " + std::to_string(LNumber);
    return AVERROR(ENOENT);
  }
  // An event stream is asked through OnOpen and may refuse; any other stream is accepted, and a
  // seek by 0 from the current position tells whether it can seek.
  if (auto* LEvents = dynamic_cast<TCustomEventStream*>(LStream.get())) {
    if (LEvents->Open(AContext->IO, LPrivateData, AFlags) != 0) return AVERROR(EACCES);
    AContext->Seekable = LEvents->CanSeek();
  } else {
    AContext->Seekable = LStream->Seek(0, TSeekOrigin::soCurrent) >= 0;
  }
  // Stored last, so a failed open leaves no new context behind.
  AContext->PrivData =
      std::make_shared<TMemoryContext>(TMemoryContext{LNumber, LStream.Serial(), AFlags});
  return 0;
}

int32_t memory_read(TMemoryURLContext* AContext, uint8_t* ABuffer, int32_t ASize) {
  const TMemoryContext* LMemory = MemoryContextOf(AContext);
  if (!LMemory || !(LMemory->Flags & AVIO_FLAG_READ)) {
    AContext->Failure = "the memory URL was not opened for reading";
    return -1;
  }
  TLivePin<TStream> LStream = StreamOf(LMemory);
  // The pin lasts until the read returns, so an Unregister in another thread waits for it.
  if (LStream) return LStream->Read(ABuffer, ASize);
  AContext->Failure = "no live stream has the number " + std::to_string(LMemory->Stream) + " any more";
  return -1;
}

int32_t memory_write(TMemoryURLContext* AContext, const uint8_t* ABuffer, int32_t ASize) {
  const TMemoryContext* LMemory = MemoryContextOf(AContext);
  if (!LMemory || !(LMemory->Flags & AVIO_FLAG_WRITE)) return -1;
  TLivePin<TStream> LStream = StreamOf(LMemory);
  return LStream ? LStream->Write(ABuffer, ASize) : -1;
}

int64_t memory_seek(TMemoryURLContext* AContext, int64_t APosition, int32_t AWhence) {
  TLivePin<TStream> LStream = StreamOf(MemoryContextOf(AContext));
  if (!LStream) return -1;
  // Tested before the range check, which would reject it: AVSEEK_SIZE lies outside SEEK_SET to
  // SEEK_END.
  if (AWhence == AVSEEK_SIZE) return LStream->Size();
  if (AWhence < SEEK_SET || AWhence > SEEK_END) return -1;
  // The cast needs the TSeekOrigin values to match SEEK_SET, SEEK_CUR and SEEK_END.
  return LStream->Seek(APosition, static_cast<TSeekOrigin>(AWhence));
}

int32_t memory_close(TMemoryURLContext* AContext) {
  TLivePin<TStream> LStream = StreamOf(MemoryContextOf(AContext));
  // The cast of a null pointer gives null, so a stream already gone is skipped just like one
  // without events, and closing still succeeds.
  if (auto* LEvents = dynamic_cast<TCustomEventStream*>(LStream.get())) LEvents->Close();
  return 0;
}

const TMemoryProtocol GMemoryProtocol{&memory_open, &memory_read, &memory_write, &memory_seek, &memory_close};

}  // namespace

bool register_memory_protocol(bool ASilent) {
  SetMemoryProtocol(&GMemoryProtocol);
  return true;
}

}  // namespace wodex
