#pragma once
// "memory:<number>:<private data>" URLs: FFmpeg reads and writes a stream object
// of the host through a custom AVIOContext. The number names a TStream in
// LiveRegistry<TStream>; the memory protocol (encoder) installs the callbacks
// that find the stream and forward each operation to it. Every place that opens
// or closes an input or output by name goes through the four routines below,
// which act like the FFmpeg calls they replace for any other name.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/FFForward.h"
extern "C" {
#include <libavformat/avio.h>  // AVIOInterruptCB
}

namespace wodex {

class TStream;

// What the system's own interrupt callbacks return when they end an I/O
// operation: the reader was stopped, or its read time-out ran out. FFmpeg takes
// any value but 0 as the end of the operation; a memory read tells the two
// apart.
constexpr int CInterruptStopped = 1;
constexpr int CInterruptTimedOut = 2;

// One open memory URL as the protocol's callbacks see it.
struct TMemoryURLContext {
  AVIOContext* IO = nullptr;      // the I/O context FFmpeg reads or writes through
  int32_t Flags = 0;              // AVIO_FLAG_READ, AVIO_FLAG_WRITE or both
  bool Seekable = true;           // set by Open: FFmpeg is offered seeking only then
  std::shared_ptr<void> PrivData;  // the protocol's own state of this open
  AVIOInterruptCB Interrupt{};    // checked before every read and write
  // Why the last read or write failed, in words for the host; empty after one
  // that succeeded (a seek leaves it). A callback that knows more than its
  // result says sets it; otherwise the I/O layer says what the host's handler
  // did. An open that fails says why here too.
  std::string Failure;
};

// The protocol's callbacks. Results: Open 0 or a negative FFmpeg code; Read and
// Write the count or a negative value; Seek the position (or the size for
// AVSEEK_SIZE) or a negative value. They may throw: the caller logs it and
// reports an I/O error to FFmpeg. A failed seek of an output is an error of the
// output, as a failed write is.
//
// A read's result reaches FFmpeg as: a count up to the size asked for, those
// bytes; 0, the end of the data; -1, or a count above the size, an I/O error;
// AVERROR(EAGAIN) (-11, "try again"), no data yet: the read is repeated every
// 10 ms until data comes or the reader's interrupt callback ends the read: its
// read time-out (CInterruptTimedOut) fails the read with an I/O error, a stop
// ends it as FFmpeg's interrupted operations end (AVERROR_EXIT); any other
// negative value, that error code itself (AVERROR_EOF ends the data).
struct TMemoryProtocol {
  int32_t (*Open)(TMemoryURLContext* AContext, const char* AURL, int32_t AFlags);
  int32_t (*Read)(TMemoryURLContext* AContext, uint8_t* ABuffer, int32_t ASize);
  int32_t (*Write)(TMemoryURLContext* AContext, const uint8_t* ABuffer, int32_t ASize);
  int64_t (*Seek)(TMemoryURLContext* AContext, int64_t APosition, int32_t AWhence);
  int32_t (*Close)(TMemoryURLContext* AContext);
};

// Installs the protocol (a record that lives as long as the process). Until
// then memory URLs reach FFmpeg, which knows no such protocol.
void SetMemoryProtocol(const TMemoryProtocol* AProtocol);

bool IsMemoryURL(std::string_view AURL);

// Why the last read or write through a memory URL's I/O context failed
// (TMemoryURLContext::Failure); empty for any other context. Read it in the
// thread that does the context's I/O.
std::string MemoryIOFailure(const AVIOContext* APb);
// "memory:<number of AStream>:<APrivateData>".
std::string MemoryURL(const TStream* AStream, std::string_view APrivateData);

// avformat_open_input that serves a memory URL through the protocol. The I/O
// context checks (*AContext)->interrupt_callback (when the caller allocated the
// context) before every read, so a stop request ends reading at once. When the
// open of a memory URL fails, AFailure (if given) gets why, as far as the
// protocol knows (a malformed URL, an unknown stream, a failed read). When the
// open fails, ACause (if given) gets the cause that the system's own input
// format kept for the caller's context (SetFormatErrorText): taken from the
// open's own record, as the failed open frees the context and another open may
// take its address at once.
int OpenInputURL(AVFormatContext** AContext, const char* AURL, const AVInputFormat* AFormat,
                 AVDictionary** AOptions, std::string* AFailure = nullptr, std::string* ACause = nullptr);
// avformat_close_input that also closes a memory URL's I/O context.
void CloseInputURL(AVFormatContext** AContext);
struct TCloseInputURL {
  void operator()(AVFormatContext* AContext) const { CloseInputURL(&AContext); }
};
// An input opened by OpenInputURL.
using TAVInputURLPtr = std::unique_ptr<AVFormatContext, TCloseInputURL>;
// avio_open2 for an output (or any) URL; AFailure as for OpenInputURL.
int OpenOutputURL(AVIOContext** APb, const char* AURL, int32_t AFlags, const AVIOInterruptCB* AInterrupt,
                  AVDictionary** AOptions, std::string* AFailure = nullptr);
// avio_closep for an I/O context from OpenOutputURL: flushes, closes and frees.
int CloseOutputURL(AVIOContext** APb);

}  // namespace wodex
