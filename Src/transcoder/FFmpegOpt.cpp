/*
 * Holds the base of a transcoding task: it prepares and releases the per-file option record, picks
 * option values for single streams, copies metadata, and stops blocking I/O that was cancelled or
 * took too long. A record goes through init_options, is filled and read, then goes through
 * uninit_options, which frees its strings; values that must outlive it are therefore copied by
 * KeepString. Failures end either in RaiseException, which throws, or in a negative return with
 * the text in FLastErrMsg. The interrupt callbacks get the task as their argument and share only
 * atomic fields with the code that starts and stops I/O.
 */
#include "transcoder/FFmpegOpt.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "foundation/FFUtils.h"
#include "foundation/MemoryIO.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {

// Offsets of a per-stream list and its count must be adjacent: the option
// machinery finds the count right after the pointer.
#define WX_CHECK_LIST(name)                                                                      \
  static_assert(offsetof(TOptionsContext, nb_##name) == offsetof(TOptionsContext, name) + sizeof(void*), \
                #name);
// uninit_options depends on this layout: it knows only the offset of the pointer and reads the
// count at the next pointer-sized step. With 8-byte pointers, a list at offset 40 must have its
// count at 48. A field put between the two stops the build here instead of corrupting the release.
WX_CHECK_LIST(codec_names)
WX_CHECK_LIST(audio_channels)
WX_CHECK_LIST(audio_sample_rate)
WX_CHECK_LIST(frame_rates)
WX_CHECK_LIST(frame_sizes)
WX_CHECK_LIST(frame_pix_fmts)
WX_CHECK_LIST(ts_scale)
WX_CHECK_LIST(dump_attachment)
WX_CHECK_LIST(hwaccels)
WX_CHECK_LIST(hwaccel_devices)
WX_CHECK_LIST(hwaccel_output_formats)
WX_CHECK_LIST(autorotate)
WX_CHECK_LIST(metadata)
WX_CHECK_LIST(max_frames)
WX_CHECK_LIST(bitstream_filters)
WX_CHECK_LIST(codec_tags)
WX_CHECK_LIST(sample_fmts)
WX_CHECK_LIST(qscale)
WX_CHECK_LIST(forced_key_frames)
WX_CHECK_LIST(force_fps)
WX_CHECK_LIST(frame_aspect_ratios)
WX_CHECK_LIST(rc_overrides)
WX_CHECK_LIST(intra_matrices)
WX_CHECK_LIST(inter_matrices)
WX_CHECK_LIST(chroma_intra_matrices)
WX_CHECK_LIST(top_field_first)
WX_CHECK_LIST(metadata_map)
WX_CHECK_LIST(copy_initial_nonkeyframes)
WX_CHECK_LIST(copy_prior_start)
WX_CHECK_LIST(filters)
WX_CHECK_LIST(filter_scripts)
WX_CHECK_LIST(reinit_filters)
WX_CHECK_LIST(fix_sub_duration)
WX_CHECK_LIST(canvas_sizes)
WX_CHECK_LIST(pass)
WX_CHECK_LIST(passlogfiles)
WX_CHECK_LIST(max_muxing_queue_size)
WX_CHECK_LIST(guess_layout_max)
WX_CHECK_LIST(apad)
WX_CHECK_LIST(discard)
WX_CHECK_LIST(disposition)
WX_CHECK_LIST(program_)
#undef WX_CHECK_LIST
static_assert(std::is_standard_layout_v<TOptionsContext>);

const THWAccel hwaccels[] = {
    {"qsv", qsv_init, HWACCEL_QSV, AV_PIX_FMT_QSV},
    {nullptr, nullptr, HWACCEL_NONE, AV_PIX_FMT_NONE},
};

// Both callbacks receive this object as a bare pointer and cast it back, so its address must stay
// fixed while FFmpeg holds a copy of either structure. The deleted copy operations help to keep it
// so.
TCustomFFmpegOpt::TCustomFFmpegOpt() : FOptions(std::make_unique<TFFOptions>()) {
  FReadCallback.callback = read_interrupt_callback;
  FReadCallback.opaque = this;
  FWriteCallback.callback = write_interrupt_callback;
  FWriteCallback.opaque = this;
}

TCustomFFmpegOpt::~TCustomFFmpegOpt() { FreeRecords(); }

// Clears graphs first and streams before their files. Left to the member destructors, the lists
// would go in reverse order of declaration, which puts files before their streams. A second call
// finds empty lists and does nothing.
void TCustomFFmpegOpt::FreeRecords() {
  Ffiltergraphs.clear();
  Finput_streams.clear();
  Finput_files.clear();
  Foutput_streams.clear();
  Foutput_files.clear();
}

void TCustomFFmpegOpt::LogMsg(TLogLevel ALevel, const std::string& AMsg) { ZEDavavi()->Log(this, ALevel, AMsg); }

void TCustomFFmpegOpt::LogMasked(TLogLevel ALevel, const std::string& AMsg) {
  TZEDavavi* LLogger = ZEDavavi();
  if (LLogger->WillLog(ALevel)) LLogger->Log(this, ALevel, MaskSecrets(AMsg));
}

// A deque keeps its elements in place when it grows at the end, so pointers handed out earlier
// stay valid; a vector could move the strings. Each call adds another copy, also for an equal
// text, and null stays null.
const char* TCustomFFmpegOpt::KeepString(const char* AValue) {
  if (!AValue) return nullptr;
  FKeptStrings.emplace_back(AValue);
  return FKeptStrings.back().c_str();
}

// The text is stored before logging and throwing, so LastErrMsg is already set when a handler
// catches the exception.
void TCustomFFmpegOpt::RaiseException(const std::string& AMsg) {
  FLastErrMsg = AMsg;
  LogMsg(llFatal, AMsg);
  throw FFmpegException(AMsg);
}

void TCustomFFmpegOpt::RaiseException(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string msg = FormatV(AFormat, args);
  // Must come before the throw, which would skip it. The call after it passes a std::string and so
  // picks the other overload, which takes the text as it is and does not read percent signs in it
  // as a format.
  va_end(args);
  RaiseException(msg);
}

void TCustomFFmpegOpt::abort_codec_experimental(const AVCodec*, int) {
  // The explicit std::string selects the plain-text overload; a bare literal would match the
  // printf-style one better.
  RaiseException(std::string("abort codec experimental"));
}

// ---------------------------------------------------------------------------
// The per-file option record

void TCustomFFmpegOpt::init_options(TOptionsContext* o) {
  // Zeroing gives every list a null pointer and a zero count. Nothing is freed here, so a record
  // that was already filled must pass through uninit_options first.
  memset(o, 0, sizeof(*o));
  // The fields below need a default other than zero, because zero is a real value for them: a
  // start time of 0, or input 0 as the source of chapters. INT64_MAX stands for no limit, and
  // AV_NOPTS_VALUE for no time given.
  o->stop_time = INT64_MAX;
  o->mux_max_delay = 0.7f;
  o->start_time = AV_NOPTS_VALUE;
  o->start_time_eof = AV_NOPTS_VALUE;
  o->recording_time = INT64_MAX;
  o->limit_filesize = INT64_MAX;
  o->chapters_input_file = INT32_MAX;
  o->accurate_seek = 1;
  FOptions->init_parse_context();
  // The group lives inside the parse context owned by FOptions, so it is usable only until
  // uninit_parse_context, and two records prepared at the same time would share it.
  o->g = &FOptions->OptionParseContext()->file_opts;
}

// Follows the option table to find what each row allocated in the record, then frees the lists
// that are not specifier lists. Freed pointers become null and counts zero, so two rows that name
// the same field, or a second call, do no harm. Without a table the first part is skipped.
void TCustomFFmpegOpt::uninit_options(TOptionsContext* o) {
  if (FOptionDef) {
    for (const TOptionDef* po = FOptionDef; po->name; po++) {
      // This address has meaning only for rows whose flags place their value in the record; the
      // other rows reach neither branch below and it is never read.
      void* dst = reinterpret_cast<uint8_t*>(o) + po->u.off;
      if (po->flags & OPT_SPEC) {
        auto** so = static_cast<TSpecifierOpt**>(dst);
        // The count sits directly behind the list pointer, as the assertions at the top guarantee.
        auto* count = reinterpret_cast<int32_t*>(so + 1);
        for (int i = 0; i < *count; i++) {
          av_freep(&(*so)[i].specifier);
          // Only string rows keep an allocated pointer in the value; for a numeric row the same
          // bytes are a number and must not be freed.
          if (po->flags & OPT_STRING) av_freep(&(*so)[i].u.str);
        }
        // The array goes last, since its elements hold the pointers freed in the loop.
        av_freep(so);
        *count = 0;
      } else if ((po->flags & OPT_OFFSET) && (po->flags & OPT_STRING)) {
        av_freep(dst);
      }
    }
  }
  // Labels and attachment names are separate allocations and go before the arrays that hold them.
  // Channel maps and stream ids are plain integers, so freeing their arrays is enough.
  for (int i = 0; i < o->nb_stream_maps; i++) av_freep(&o->stream_maps[i].linklabel);
  av_freep(&o->stream_maps);
  o->nb_stream_maps = 0;
  for (int i = 0; i < o->nb_attachments; i++) av_freep(&o->attachments[i]);
  av_freep(&o->attachments);
  o->nb_attachments = 0;
  av_freep(&o->audio_channel_maps);
  o->nb_audio_channel_maps = 0;
  av_freep(&o->streamid_map);
  o->nb_streamid_map = 0;
  FOptions->uninit_parse_context();
  o->g = nullptr;
}

// ---------------------------------------------------------------------------
// Per-stream matching

template <typename T, typename Get>
void TCustomFFmpegOpt::MatchPerStream(TSpecifierOpt* list, int32_t count, AVFormatContext* s, AVStream* st,
                                      T& out, Get get) {
  // The loop does not stop at a match, so later entries win. With "v" = 1 followed by "v:0" = 2,
  // the first video stream gets 2 and the second gets 1; in the reverse order both get 1. An
  // invalid specifier raises even when an earlier entry matched.
  for (int i = 0; i < count; i++) {
    int ret = check_stream_specifier(s, st, list[i].specifier);
    if (ret > 0)
      out = get(list[i]);
    else if (ret < 0)
      RaiseException(print_error("check_stream_specifier", ret));
  }
}

#define WX_MATCH_DEF_I(name)                                                                                \
  void TCustomFFmpegOpt::MATCH_PER_STREAM_OPT_##name##_i(TOptionsContext* o, AVFormatContext* s, AVStream* st, \
                                                         int32_t& out) {                                    \
    MatchPerStream(o->name, o->nb_##name, s, st, out, [](const TSpecifierOpt& e) { return e.u.i; });        \
  }
// The match goes to a local first, so only the winning string is copied, not each one that matched
// on the way. The copy is needed because uninit_options frees the strings of the record.
#define WX_MATCH_DEF_STR(name)                                                                                \
  void TCustomFFmpegOpt::MATCH_PER_STREAM_OPT_##name##_str(TOptionsContext* o, AVFormatContext* s, AVStream* st, \
                                                           const char*& out) {                                \
    const char* found = nullptr;                                                                               \
    MatchPerStream(o->name, o->nb_##name, s, st, found,                                                      \
                   [](const TSpecifierOpt& e) { return static_cast<const char*>(e.u.str); });                  \
    if (found) out = KeepString(found);                                                                        \
  }
// Each line needs its WX_MATCH_DECL partner in the class. The suffix decides which member of the
// value is read, so it must agree with the type that the option's table row stores.
WX_MATCH_DEF_I(copy_initial_nonkeyframes)
WX_MATCH_DEF_I(max_muxing_queue_size)
WX_MATCH_DEF_I(audio_sample_rate)
WX_MATCH_DEF_I(copy_prior_start)
WX_MATCH_DEF_I(fix_sub_duration)
WX_MATCH_DEF_I(guess_layout_max)
WX_MATCH_DEF_I(top_field_first)
WX_MATCH_DEF_I(audio_channels)
WX_MATCH_DEF_I(reinit_filters)
WX_MATCH_DEF_I(autorotate)
WX_MATCH_DEF_I(force_fps)
WX_MATCH_DEF_I(pass)
WX_MATCH_DEF_STR(hwaccel_output_formats)
WX_MATCH_DEF_STR(chroma_intra_matrices)
WX_MATCH_DEF_STR(frame_aspect_ratios)
WX_MATCH_DEF_STR(forced_key_frames)
WX_MATCH_DEF_STR(bitstream_filters)
WX_MATCH_DEF_STR(hwaccel_devices)
WX_MATCH_DEF_STR(filter_scripts)
WX_MATCH_DEF_STR(frame_pix_fmts)
WX_MATCH_DEF_STR(intra_matrices)
WX_MATCH_DEF_STR(inter_matrices)
WX_MATCH_DEF_STR(canvas_sizes)
WX_MATCH_DEF_STR(passlogfiles)
WX_MATCH_DEF_STR(rc_overrides)
WX_MATCH_DEF_STR(codec_names)
WX_MATCH_DEF_STR(disposition)
WX_MATCH_DEF_STR(frame_rates)
WX_MATCH_DEF_STR(frame_sizes)
WX_MATCH_DEF_STR(sample_fmts)
WX_MATCH_DEF_STR(codec_tags)
WX_MATCH_DEF_STR(hwaccels)
WX_MATCH_DEF_STR(filters)
WX_MATCH_DEF_STR(discard)
WX_MATCH_DEF_STR(apad)
#undef WX_MATCH_DEF_I
#undef WX_MATCH_DEF_STR

void TCustomFFmpegOpt::MATCH_PER_STREAM_OPT_max_frames_i64(TOptionsContext* o, AVFormatContext* s, AVStream* st,
                                                           int64_t& out) {
  // Reads the 64-bit member, so a count beyond the 32-bit range arrives whole.
  MatchPerStream(o->max_frames, o->nb_max_frames, s, st, out, [](const TSpecifierOpt& e) { return e.u.i64; });
}

void TCustomFFmpegOpt::MATCH_PER_STREAM_OPT_ts_scale_dbl(TOptionsContext* o, AVFormatContext* s, AVStream* st,
                                                         double& out) {
  MatchPerStream(o->ts_scale, o->nb_ts_scale, s, st, out, [](const TSpecifierOpt& e) { return e.u.dbl; });
}

void TCustomFFmpegOpt::MATCH_PER_STREAM_OPT_qscale_dbl(TOptionsContext* o, AVFormatContext* s, AVStream* st,
                                                       double& out) {
  MatchPerStream(o->qscale, o->nb_qscale, s, st, out, [](const TSpecifierOpt& e) { return e.u.dbl; });
}

void TCustomFFmpegOpt::MATCH_PER_TYPE_OPT_codec_names_str(TOptionsContext* o, const char* mediatype,
                                                          const char*& out) {
  // Compares text and needs no stream, so an entry for "v:0" does not count when "v" is asked for.
  // Later entries win here too, and out keeps its value when none fits.
  const char* found = nullptr;
  for (int i = 0; i < o->nb_codec_names; i++)
    if (!strcmp(o->codec_names[i].specifier, mediatype)) found = o->codec_names[i].u.str;
  if (found) out = KeepString(found);
}

// ---------------------------------------------------------------------------
// Dictionaries and metadata

void TCustomFFmpegOpt::remove_avoptions(AVDictionary** a, AVDictionary* b) {
  // Setting a null value deletes the key. The two dictionaries must be different ones, because t
  // points into b and would dangle if its own entry were deleted.
  const AVDictionaryEntry* t = nullptr;
  while ((t = av_dict_get(b, "", t, AV_DICT_IGNORE_SUFFIX))) av_dict_set(a, t->key, nullptr, AV_DICT_MATCH_CASE);
}

// Only the first leftover key is reported. With HaltOnInvalidOption off the call returns normally
// and the text in FLastErrMsg is the only trace.
void TCustomFFmpegOpt::assert_avoptions(AVDictionary* m) {
  const AVDictionaryEntry* t = av_dict_get(m, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (!t) return;
  std::string msg = Format("Option %s not found.", t->key);
  if (HaltOnInvalidOption) RaiseException(msg);
  FLastErrMsg = msg;
}

// Splits a metadata specifier into a type letter and its detail: "s:a:0" gives 's' and the stream
// specifier "a:0", "c:2" gives 'c' and index 2. An output that does not apply is left alone, so
// callers must initialise both. The stream specifier points into arg and is valid only as long as
// arg is.
int TCustomFFmpegOpt::parse_meta_type(const char* arg, char* type, int* index, const char** stream_spec) {
  if (!*arg) {
    *type = 'g';
    return 0;
  }
  *type = *arg;
  switch (*arg) {
    case 'g':
      break;
    case 's':
      // A stream type must end here or go on with a colon; "sx" is refused.
      if (arg[1] && arg[1] != ':') {
        FLastErrMsg = Format("Invalid metadata specifier %s.", arg + 1);
        LogMsg(llFatal, FLastErrMsg);
        return -1;
      }
      *stream_spec = arg[1] == ':' ? arg + 2 : "";
      break;
    case 'c':
    case 'p':
      // Base 0 also accepts hexadecimal, so "c:0x10" is index 16, and text without digits gives 0.
      // The range is checked later, when the chapter or program is looked up.
      if (arg[1] == ':') *index = static_cast<int>(strtol(arg + 2, nullptr, 0));
      break;
    default:
      FLastErrMsg = Format("Invalid metadata type %c.", *arg);
      LogMsg(llFatal, FLastErrMsg);
      return -1;
  }
  return 0;
}

// Parses both specifiers, marks the kinds of metadata that are now mapped by hand, finds one
// source dictionary and merges it into each target. The marks are set before the lookups, so they
// stay set when a lookup fails.
int TCustomFFmpegOpt::copy_metadata(const char* outspec, const char* inspec, AVFormatContext* oc,
                                    AVFormatContext* ic, TOptionsContext* o) {
  AVDictionary** meta_in = nullptr;
  AVDictionary** meta_out = nullptr;
  char type_in = 0, type_out = 0;
  const char* istream_spec = nullptr;
  const char* ostream_spec = nullptr;
  int idx_in = 0, idx_out = 0;

  if (parse_meta_type(inspec, &type_in, &idx_in, &istream_spec) < 0) return -1;
  if (parse_meta_type(outspec, &type_out, &idx_out, &ostream_spec) < 0) return -1;

  if (!ic) {
    // Without an input nothing is copied and only the target counts. An empty target was parsed as
    // 'g', so the text itself is tested again to mark all three kinds.
    if (type_out == 'g' || !*outspec) o->metadata_global_manual = 1;
    if (type_out == 's' || !*outspec) o->metadata_streams_manual = 1;
    if (type_out == 'c' || !*outspec) o->metadata_chapters_manual = 1;
    return 0;
  }
  // Here either side sets the mark: copying from 's' to 'g' marks streams and global both as
  // manual. Programs have no mark.
  if (type_in == 'g' || type_out == 'g') o->metadata_global_manual = 1;
  if (type_in == 's' || type_out == 's') o->metadata_streams_manual = 1;
  if (type_in == 'c' || type_out == 'c') o->metadata_chapters_manual = 1;

  // The source or target dictionary of a global, chapter or program specifier.
  auto set_meta = [this](AVFormatContext* ctx, char type, int index, AVDictionary**& meta) -> bool {
    switch (type) {
      case 'g':
        meta = &ctx->metadata;
        break;
      case 'c':
        // The count is unsigned; the cast keeps the comparison signed, and negative indices are
        // refused by the first test.
        if (index < 0 || index >= static_cast<int>(ctx->nb_chapters)) {
          FLastErrMsg = Format("Invalid %s index %d while processing metadata maps.", "chapter", index);
          return false;
        }
        meta = &ctx->chapters[index]->metadata;
        break;
      case 'p':
        if (index < 0 || index >= static_cast<int>(ctx->nb_programs)) {
          FLastErrMsg = Format("Invalid %s index %d while processing metadata maps.", "program", index);
          return false;
        }
        meta = &ctx->programs[index]->metadata;
        break;
      // A stream specifier leaves the pointer null; the stream loops below deal with it.
      default:
        break;
    }
    return true;
  };
  if (!set_meta(ic, type_in, idx_in, meta_in)) return -1;
  if (!set_meta(oc, type_out, idx_out, meta_out)) return -1;

  // The first matching stream is the only source. No match is an error here, while a target
  // specifier that matches no stream is not.
  if (type_in == 's') {
    for (unsigned i = 0; i < ic->nb_streams; i++) {
      int ret = check_stream_specifier(ic, ic->streams[i], istream_spec);
      if (ret > 0) {
        meta_in = &ic->streams[i]->metadata;
        break;
      }
      if (ret < 0) {
        FLastErrMsg = print_error("check_stream_specifier", ret);
        return ret;
      }
    }
    if (!meta_in) {
      FLastErrMsg = Format("Stream specifier %s does not match  any streams.", istream_spec);
      return -1;
    }
  }
  if (type_out == 's') {
    for (unsigned i = 0; i < oc->nb_streams; i++) {
      int ret = check_stream_specifier(oc, oc->streams[i], ostream_spec);
      if (ret > 0) {
        // Every matching output stream receives the entries. Keys already present keep their
        // value, so a title set earlier survives the copy.
        av_dict_copy(&oc->streams[i]->metadata, meta_in ? *meta_in : nullptr, AV_DICT_DONT_OVERWRITE);
      } else if (ret < 0) {
        FLastErrMsg = print_error("check_stream_specifier", ret);
        return ret;
      }
    }
  } else if (meta_out) {
    av_dict_copy(meta_out, meta_in ? *meta_in : nullptr, AV_DICT_DONT_OVERWRITE);
  }
  return 0;
}

// Cutting can make keys equal: "b:v" and "b:a" both become "b", and the later value replaces the
// earlier. The caller owns the result and must free it; an empty input gives null.
AVDictionary* TCustomFFmpegOpt::strip_specifiers(AVDictionary* dict) {
  AVDictionary* ret = nullptr;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = e->key;
    size_t colon = key.find(':');
    if (colon != std::string::npos) key.resize(colon);
    av_dict_set(&ret, key.c_str(), e->value, 0);
  }
  return ret;
}

// ---------------------------------------------------------------------------
// Interrupt callbacks: called very often inside blocking FFmpeg I/O.

int TCustomFFmpegOpt::read_interrupt_callback(void* ctx) {
  // A non-zero result makes FFmpeg abandon the blocking call. Exceptions are caught because they
  // must not travel through FFmpeg's C code. Relaxed loads suffice, as each value is used by
  // itself and announces no other data.
  auto* self = static_cast<TCustomFFmpegOpt*>(ctx);
  try {
    // Tested before the timeout, so a stop works even when the timeout is off.
    if (self->FBroken.load(std::memory_order_relaxed)) {
      self->LogMsg(llInfo, "reading/writing broken");
      return CInterruptStopped;
    }
    int64_t last = self->FLastRead.load(std::memory_order_relaxed);
    int32_t timeout = self->FReadTimeout.load(std::memory_order_relaxed);
    if (last == INT64_MAX || timeout <= 0) return 0;
    // The clock counts microseconds and the timeout milliseconds: 30000 becomes 30,000,000. The
    // cast avoids a 32-bit overflow, which would begin above 2,147,483 ms. FLastRead must come
    // from the same relative clock; a value of 0 makes the whole clock reading count as elapsed
    // time.
    if (av_gettime_relative() - last <= static_cast<int64_t>(timeout) * 1000) return 0;
    self->LogMsg(llInfo, last == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    // Two codes let the caller tell a cancelled read from one that ran out of time.
    return last == 0 ? CInterruptStopped : CInterruptTimedOut;
  } catch (...) {
    return CInterruptStopped;
  }
}

// Works like the read callback but does not look at FBroken, and gives the same result for a
// cancelled write and a timeout; only the log line tells them apart.
int TCustomFFmpegOpt::write_interrupt_callback(void* ctx) {
  auto* self = static_cast<TCustomFFmpegOpt*>(ctx);
  try {
    int64_t last = self->FLastWrite.load(std::memory_order_relaxed);
    int32_t timeout = self->FWriteTimeout.load(std::memory_order_relaxed);
    if (last == INT64_MAX || timeout <= 0) return 0;
    if (av_gettime_relative() - last <= static_cast<int64_t>(timeout) * 1000) return 0;
    self->LogMsg(llInfo, last == 0 ? "connecting/writing canceled" : "connecting/writing timeout");
    return 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace wodex
