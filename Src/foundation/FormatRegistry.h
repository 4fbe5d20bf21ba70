#pragma once
// The system's own FFmpeg input and output formats. FFmpeg cannot register
// formats any more: the records are kept here, every place that takes a
// format name looks here first, then asks FFmpeg, and hands FFmpeg the record
// by pointer (avformat_open_input's fmt, avformat_alloc_output_context2's
// oformat).
#include <string>
#include <utility>
#include <vector>

#include "runtime/FFHeaders.h"

namespace wodex {

// Adds a format record; a record whose name (byte for byte) is already in the
// table is skipped, so registering twice is harmless. The record must live as
// long as the process uses it (adapters keep theirs static).
void RegisterInputFormat(const AVInputFormat* AFormat);
void RegisterOutputFormat(const AVOutputFormat* AFormat);

// The registered record of that name, or nullptr.
const AVInputFormat* FindRegisteredInputFormat(const char* AName);
const AVOutputFormat* FindRegisteredOutputFormat(const char* AName);

// The input format of that name: a registered one first, then FFmpeg's
// (av_find_input_format); nullptr when neither knows it.
const AVInputFormat* FindInputFormat(const char* AName);
// The output format for a short name, file name and MIME type (any may be
// nullptr): a registered format named AShortName first, then FFmpeg's guess
// (av_guess_format).
const AVOutputFormat* GuessOutputFormat(const char* AShortName, const char* AFileName, const char* AMimeType);

// An option of a registered format's private class (searched as FFmpeg's own
// formats are by the option parsers), or nullptr.
const AVOption* FindRegisteredFormatOption(const char* AName);

// The cause of a failure of a registered format's callback, kept per format
// context for the component that reads the context, so that its error names
// it: the text of an exception (a host handler's) that ended the callback with
// AVERROR_EXTERNAL, or what made it return another error code (a handler's
// result, a refusal whose reason is logged). A later failure of the same
// context replaces it.
void SetFormatErrorText(const AVFormatContext* AContext, const std::string& AText);
// The text kept for the context, which is forgotten; empty when there is none.
std::string TakeFormatErrorText(const AVFormatContext* AContext);

// The cause of a failure of the open of AContext in the calling thread. A
// failed open frees its context, and an open in another thread may take the
// address at once: while this lives, what this thread keeps for AContext
// (SetFormatErrorText) is kept here, where no other open reaches it. A text
// not taken (the open succeeded, and a read during it failed) is kept for the
// context as it ends.
class TFormatOpenCause {
 public:
  explicit TFormatOpenCause(const AVFormatContext* AContext);
  ~TFormatOpenCause();
  TFormatOpenCause(const TFormatOpenCause&) = delete;
  TFormatOpenCause& operator=(const TFormatOpenCause&) = delete;
  // The cause of the failed open, which is forgotten.
  std::string Take() { return std::exchange(FText, std::string()); }

 private:
  friend void SetFormatErrorText(const AVFormatContext* AContext, const std::string& AText);
  const AVFormatContext* FContext;
  TFormatOpenCause* FOuter;
  std::string FText;
};

// The registered records, in the order of registration.
std::vector<const AVInputFormat*> RegisteredInputFormats();
std::vector<const AVOutputFormat*> RegisteredOutputFormats();

}  // namespace wodex
