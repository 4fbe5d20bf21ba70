// Option strings and presets of one file, and the option handlers with logic
// of their own.
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <strings.h>

#include "foundation/FFUtils.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MyUtils.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {

namespace {

// Cuts the ASCII blanks listed in the set from both ends and leaves inner ones alone. Text made up
// only of blanks comes back empty through the early return. Both positions are inclusive, hence
// the + 1: for "  a b\n" b is 2 and e is 4, so three characters are kept.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Works in place, left to right, and needs a non-empty from: an empty one is found at every
// position and the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the text just put in, so it is not searched again. Without this, turning "\n"
    // into "\r\n" would find its own LF forever.
    pos += to.size();
  }
}

// Line breaks of any style made LF.
std::string ToLF(std::string s) {
  // The pair has to go first. If single CRs were replaced before it, one CRLF would become two
  // line breaks.
  ReplaceAll(s, "\r\n", "\n");
  ReplaceAll(s, "\r", "\n");
  return s;
}

// Goes through LF first so that a CRLF already in the text does not end up as CR CR LF.
std::string ToCRLF(const std::string& s) {
  std::string t = ToLF(s);
  ReplaceAll(t, "\n", "\r\n");
  return t;
}

// Returns a pointer into path, not a copy, so it lives only as long as path does. Only '/' counts
// as a separator, and a path ending in one gives an empty string.
const char* BaseName(const char* path) {
  const char* p = strrchr(path, '/');
  return p ? p + 1 : path;
}

}  // namespace

namespace {
// The value of a preset line as a log line may show it.
std::string MaskedValue(const std::string& key, const std::string& value) {
  // Key and value are joined again so that the masking sees the value together with its key, then
  // the key is cut off at the first '='. If no '=' is left after masking, the whole masked text is
  // returned.
  std::string masked = MaskSecrets(key + "=" + value);
  size_t eq = masked.find('=');
  return eq == std::string::npos ? masked : masked.substr(eq + 1);
}
}  // namespace

// ---------------------------------------------------------------------------
// Option strings and presets

int TCustomFFmpegOpt::ParseOptions(TOptionsContext* o, const std::string& AOptions, const std::string& APresets,
                                   const std::string& AFileKind, const char* AFileName, uint32_t AFlags) {
  // FOptionDef is used below and has to be set up before the first parse.
  InitOptionDef();
  int ret;
  if (AOptions.empty()) {
    ret = ParsePresets(o, APresets, AFileKind);
  } else {
    if (ZEDavavi()->WillLog(llInfo))
      LogMsg(llInfo, Format("ParseOptions for %s: %s", AFileKind.c_str(), MaskSecrets(AOptions).c_str()));
    // Split by the C run-time's rules: one pass counts, the second fills. The
    // collected options point into these buffers until the file group is applied.
    int32_t numargs = 0, numchars = 0;
    parse_cmdline(AOptions.c_str(), nullptr, nullptr, numargs, numchars);
    // At least one element is allocated, so data() is a real pointer even when the count comes
    // back as zero.
    std::vector<char*> argv(static_cast<size_t>(numargs > 0 ? numargs : 1), nullptr);
    std::vector<char> args(static_cast<size_t>(numchars > 0 ? numchars : 1), 0);
    parse_cmdline(AOptions.c_str(), argv.data(), args.data(), numargs, numchars);
    // The count from parse_cmdline includes one closing entry that is not an argument, so argc is
    // one less.
    int argc = numargs > 0 ? numargs - 1 : 0;

    parse_loglevel(argc, argv.data(), FOptionDef);
    // Drops the text of an earlier failure, which would otherwise be joined to this call's message
    // in FLastErrMsg.
    GOptionError().clear();
    ret = FOptions->parse_options(o, argc, argv.data(), FOptionDef, AFileKind.c_str(), HaltOnInvalidOption);
    TOptionParseContext* pc = FOptions->OptionParseContext();
    // Global options go first and have no file context, hence the nullptr. Presets follow, and the
    // file's own options come last, so they are applied on top of what the presets set. Each step
    // runs only while ret is not negative, so the first failure skips the rest.
    if (ret >= 0 && !pc->global_opts.opts.empty())
      ret = parse_optgroup(nullptr, &pc->global_opts, "global", "", 0);
    if (ret >= 0) ret = ParsePresets(o, APresets, AFileKind);
    if (ret >= 0 && !pc->file_opts.opts.empty())
      ret = parse_optgroup(o, &pc->file_opts, AFileKind.c_str(), AFileName ? AFileName : "", AFlags);
  }
  // A failure is logged in either mode, but it reaches FLastErrMsg and the caller only when
  // HaltOnInvalidOption is set. Otherwise the caller gets 0.
  if (ret < 0) {
    std::string text = print_error("", ret);
    LogMsg(llFatal, text);
    if (HaltOnInvalidOption) FLastErrMsg = GOptionError().empty() ? text : GOptionError() + "\r\n" + text;
  }
  return HaltOnInvalidOption ? ret : 0;
}

// Routes one preset pair without going through the FOptionDef table. The four codec names, matched
// without regard to case, go to their handlers because they select a codec; any other key is
// treated as a library option by opt_default_new.
int TCustomFFmpegOpt::ApplyPreset(TOptionsContext* o, const std::string& key, const std::string& value) {
  const char* k = key.c_str();
  const char* v = value.c_str();
  if (!strcasecmp(k, "acodec")) return opt_audio_codec(o, k, v);
  if (!strcasecmp(k, "vcodec")) return opt_video_codec(o, k, v);
  if (!strcasecmp(k, "scodec")) return opt_subtitle_codec(o, k, v);
  if (!strcasecmp(k, "dcodec")) return opt_data_codec(o, k, v);
  return opt_default_new(o, k, v);
}

// One "key=value" line of a preset applied to the options; AFileName names
// the preset file in the messages (nullptr for a preset text, whose line is
// masked before it is kept). A negative code when the line fails and invalid
// options halt the parse.
int TCustomFFmpegOpt::ApplyPresetLine(TOptionsContext* o, const std::string& line, const char* AFileName) {
  // Only the first '=' splits the line, so a value may hold more of them: "x264opts=keyint=50"
  // gives the key "x264opts" and the value "keyint=50".
  size_t eq = line.find('=');
  std::string key = eq == std::string::npos ? line : line.substr(0, eq);
  std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  if (key.empty() || value.empty()) {
    std::string msg;
    if (AFileName) {
      msg = Format("%s: Invalid syntax: \"%s\"", AFileName, line.c_str());
      LogMasked(llError, msg);
    } else {
      msg = Format("Invalid syntax: \"%s\"", MaskSecrets(line).c_str());
      LogMsg(llError, msg);
    }
    if (HaltOnInvalidOption) {
      GOptionError() = msg;
      return AVERROR(EINVAL);
    }
  }
  if (ZEDavavi()->WillLog(llDebug))
    LogMsg(llDebug, Format("Applying preset %s with argument %s.", key.c_str(), MaskedValue(key, value).c_str()));
  // Emptied for each line, so that whatever is found here after a failure was set by the handler
  // of this very line.
  GOptionError().clear();
  int ret = ApplyPreset(o, key, value);
  if (ret < 0) {
    std::string msg = Format("Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", line.c_str(),
                             key.c_str(), value.c_str());
    if (AFileName) msg = std::string(BaseName(AFileName)) + ": " + msg;
    LogMasked(llError, msg);
    if (HaltOnInvalidOption) {
      // The handler's own text, if it left one, comes first as the cause, and the line that led to
      // it follows after a CRLF.
      std::string& err = GOptionError();
      err = err.empty() ? msg : err + "\r\n" + msg;
      return ret;
    }
  }
  // Also reached after a failed line when halting is off, which lets the callers' loops go on with
  // the next line.
  return 0;
}

// Applies a preset text line by line through ApplyPresetLine and stops at the first negative code.
// Lines applied before that point stay in effect. It sets up the option table itself, since the
// path with an empty option string gets here without a parse.
int TCustomFFmpegOpt::ParsePresets(TOptionsContext* o, const std::string& APresets, const std::string& AFileKind) {
  if (APresets.empty()) return 0;
  InitOptionDef();
  if (ZEDavavi()->WillLog(llInfo))
    LogMsg(llInfo, Format("ParsePresets for %s:\r\n%s", AFileKind.c_str(), ToCRLF(MaskSecrets(APresets)).c_str()));
  std::string work = ToLF(Trim(APresets));
  // The literal token "<CRLF>" also ends a line, so several settings fit in a single-line string:
  // "b=1<CRLF>#x<CRLF>g=2" applies b and g and skips the comment between them.
  ReplaceAll(work, "<CRLF>", "\n");
  size_t pos = 0;
  while (pos < work.size()) {
    size_t lf = work.find('\n', pos);
    std::string line = Trim(work.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos));
    // A last line without LF moves pos to the end, which closes the loop.
    pos = lf == std::string::npos ? work.size() : lf + 1;
    if (line.empty() || line[0] == '#') continue;
    const int ret = ApplyPresetLine(o, line, nullptr);
    if (ret < 0) return ret;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Handlers with their own logic

int TCustomFFmpegOpt::opt_map(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  bool negative = arg[0] == '-';
  const char* shown = negative ? arg + 1 : arg;  // the map text in messages
  std::string map = shown;
  int sync_file_idx = -1, sync_stream_idx = 0;

  size_t comma = map.find(',');
  if (comma != std::string::npos) {
    std::string sync = map.substr(comma + 1);
    map.resize(comma);
    char* end = nullptr;
    sync_file_idx = static_cast<int>(strtol(sync.c_str(), &end, 0));
    // The range check has to come before Finput_files is indexed below.
    if (sync_file_idx >= nb_input_files() || sync_file_idx < 0)
      RaiseException("Invalid sync file index: %d.", sync_file_idx);
    // Skips the ':' after the index, so "1:a" leaves "a" as the specifier. At the end of the text
    // there is nothing to skip.
    if (*end) end++;
    AVFormatContext* ctx = Finput_files[sync_file_idx]->ctx.get();
    unsigned i;
    for (i = 0; i < ctx->nb_streams; i++) {
      if (check_stream_specifier(ctx, ctx->streams[i], end) == 1) {
        sync_stream_idx = static_cast<int>(i);
        break;
      }
    }
    // The loop breaks on the first match, so i equal to nb_streams means that no stream matched.
    if (i == ctx->nb_streams) RaiseException("Sync stream specification in map %s does not match any streams.", shown);
  }

  // Appends one entry and returns its address. Growing may move the array, so the pointer is good
  // only until the next call.
  auto add_map = [o]() -> TStreamMap* {
    o->stream_maps = static_cast<TStreamMap*>(
        grow_array(o->stream_maps, sizeof(*o->stream_maps), &o->nb_stream_maps, o->nb_stream_maps + 1));
    return &o->stream_maps[o->nb_stream_maps - 1];
  };

  bool touched = false;
  bool allow_unused = false;
  if (!map.empty() && map[0] == '[') {
    const char* c = map.c_str() + 1;
    char* label = av_get_token(&c, "]");
    if (!label) RaiseException("Invalid output link label: %s.", map.c_str());
    // av_get_token allocates the label, and the map entry takes it over; it is not freed here.
    add_map()->linklabel = label;
    touched = true;
  } else {
    // A '?' makes a map without matches acceptable. It is cut off before the index and specifier
    // are read, so that it does not become part of them.
    size_t q = map.find('?');
    if (q != std::string::npos) {
      allow_unused = true;
      map.resize(q);
    }
    char* p = nullptr;
    // strtol leaves p at the first character after the number. For "0:a" the ':' is skipped and
    // the specifier is "a"; for plain "a" no digits are read, so the index is 0 and the specifier
    // is again "a".
    int file_idx = static_cast<int>(strtol(map.c_str(), &p, 0));
    if (file_idx >= nb_input_files() || file_idx < 0) RaiseException("Invalid input file index: %d.", file_idx);
    const char* spec = *p == ':' ? p + 1 : p;
    AVFormatContext* ctx = Finput_files[file_idx]->ctx.get();
    if (negative) {
      // A negative map only flags entries that are already in the list, so it has to follow the
      // maps it narrows. Link labels are passed over because they name no input stream. The
      // entries stay in place and keep their indexes.
      for (int i = 0; i < o->nb_stream_maps; i++) {
        TStreamMap* m = &o->stream_maps[i];
        if (m->linklabel || m->file_index != file_idx) continue;
        if (check_stream_specifier(ctx, ctx->streams[m->stream_index], spec) > 0) {
          m->disabled = 1;
          touched = true;
        }
      }
    } else {
      for (unsigned i = 0; i < ctx->nb_streams; i++) {
        if (check_stream_specifier(ctx, ctx->streams[i], spec) <= 0) continue;
        TStreamMap* m = add_map();
        m->file_index = file_idx;
        m->stream_index = static_cast<int>(i);
        // Without a sync part each stream is synced to itself.
        if (sync_file_idx >= 0) {
          m->sync_file_index = sync_file_idx;
          m->sync_stream_index = sync_stream_idx;
        } else {
          m->sync_file_index = file_idx;
          m->sync_stream_index = static_cast<int>(i);
        }
        touched = true;
      }
    }
  }
  if (!touched) {
    if (allow_unused)
      LogMsg(llVerbose, Format("Stream map \"%s\" matches no streams; ignoring.", shown));
    else
      RaiseException("Stream map \"%s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map.",
                     shown);
  }
  return 0;
}

// Appends the entry first and lets sscanf write straight into it. Two forms are tried in turn:
// "-1" with an optional output stream for no input channel, then "file.stream.channel" with the
// same optional tail.
int TCustomFFmpegOpt::opt_map_channel(void* optctx, const char*, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  o->audio_channel_maps = static_cast<TAudioChannelMap*>(grow_array(
      o->audio_channel_maps, sizeof(*o->audio_channel_maps), &o->nb_audio_channel_maps, o->nb_audio_channel_maps + 1));
  TAudioChannelMap* m = &o->audio_channel_maps[o->nb_audio_channel_maps - 1];

  // For "0.1.2" this format reads only the leading 0 and stops at the '.', giving n = 1 with a
  // channel of 0. The test for -1 then fails and the second format reads the text afresh,
  // overwriting the fields.
  int n = sscanf(arg, "%d:%d.%d", &m->channel_idx, &m->ofile_idx, &m->ostream_idx);
  if ((n == 1 || n == 3) && m->channel_idx == -1) {
    m->file_idx = m->stream_idx = -1;
    if (n == 1) m->ofile_idx = m->ostream_idx = -1;
    return 0;
  }
  n = sscanf(arg, "%d.%d.%d:%d.%d", &m->file_idx, &m->stream_idx, &m->channel_idx, &m->ofile_idx, &m->ostream_idx);
  if (n != 3 && n != 5)
    RaiseException(std::string("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"));
  // Three numbers mean that no output stream was named, which is stored as -1 in both fields.
  if (n != 5) m->ofile_idx = m->ostream_idx = -1;

  // Each index is checked before it is used to reach the next level: the file, then its stream,
  // then the media type, then the channel count.
  if (m->file_idx < 0 || m->file_idx >= nb_input_files())
    RaiseException("mapchan: invalid input file index: %d", m->file_idx);
  AVFormatContext* ctx = Finput_files[m->file_idx]->ctx.get();
  if (m->stream_idx < 0 || m->stream_idx >= static_cast<int>(ctx->nb_streams))
    RaiseException("mapchan: invalid input file stream index #%d.%d", m->file_idx, m->stream_idx);
  AVStream* st = ctx->streams[m->stream_idx];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    RaiseException("mapchan: stream #%d.%d is not an audio stream.", m->file_idx, m->stream_idx);
  if (m->channel_idx < 0 || m->channel_idx >= st->codecpar->ch_layout.nb_channels)
    RaiseException("mapchan: invalid audio channel #%d.%d.%d", m->file_idx, m->stream_idx, m->channel_idx);
  return 0;
}

// Accepts four names in any case, standing for 1, 2, 0 and 255, or one of those numbers or -1 as
// text.
int TCustomFFmpegOpt::opt_vsync(void*, const char*, const char* arg) {
  if (!strcasecmp(arg, "cfr"))
    Fvideo_sync_method = 1;
  else if (!strcasecmp(arg, "vfr"))
    Fvideo_sync_method = 2;
  else if (!strcasecmp(arg, "passthrough"))
    Fvideo_sync_method = 0;
  else if (!strcasecmp(arg, "drop"))
    Fvideo_sync_method = 255;

  if (Fvideo_sync_method == -1) {
    // INT32_MIN marks text that is not a number. It lies outside the accepted set, so such text
    // and an unlisted number end in the same error.
    int32_t v = INT32_MIN;
    try {
      v = OptStrToInt(arg);
    } catch (const EConvertError&) {
      v = INT32_MIN;
    }
    if (v == -1 || v == 0 || v == 1 || v == 2 || v == 255) {
      Fvideo_sync_method = v;
    } else {
      GOptionError() = Format("The value for \"%s\" was \"%s\" which is invalid", "vsync", arg);
      LogMsg(llError, GOptionError());
      return AVERROR(EINVAL);
    }
  }
  return 0;
}

// Parses the layout only to check it and to count its channels; the text itself is what gets
// passed on. With "channel_layout:a:1" and "5.1" it sets "ch_layout:a:1" to "5.1" and then
// "ac:a:1" to "6".
int TCustomFFmpegOpt::opt_channel_layout(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  AVChannelLayout layout{};
  if (av_channel_layout_from_string(&layout, arg) < 0 || layout.nb_channels <= 0) {
    // Released on failure too, since a rejected layout may still hold allocated data.
    av_channel_layout_uninit(&layout);
    GOptionError() = Format("Unknown channel layout: %s", arg);
    LogMsg(llError, GOptionError());
    return AVERROR(EINVAL);
  }
  // The count is taken out before the layout is released and reset.
  int channels = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  // FFmpeg 5.1 takes the layout as "ch_layout" text; the stream specifier stays.
  const char* colon = strchr(opt, ':');
  std::string name = std::string("ch_layout") + (colon ? colon : "");
  int ret = opt_default_new(o, name.c_str(), arg);
  if (ret < 0) return ret;
  std::string ac = std::string("ac") + (colon ? colon : "");
  std::string count = Format("%d", channels);
  return parse_option(o, ac.c_str(), count.c_str(), FOptionDef);
}

int TCustomFFmpegOpt::opt_default_new(TOptionsContext* o, const char* opt, const char* arg) {
  // The option goes into dictionaries of its own, then into the file's; the
  // parser's own come back on every way out.
  struct TSetAside {
    TFFOptions& Options;
    TAVDictionary Codec, Format;
    explicit TSetAside(TFFOptions& AOptions)
        : Options(AOptions), Codec(std::move(AOptions.codec_dict())), Format(std::move(AOptions.format_dict())) {}
    // Runs at the return and also when opt_default throws. Moving the saved dictionaries back
    // replaces what the single option left there, so it does not leak into later parsing.
    ~TSetAside() {
      Options.codec_dict() = std::move(Codec);
      Options.format_dict() = std::move(Format);
    }
  } LAside(*FOptions);
  int ret = FOptions->opt_default(opt, arg);
  // At this point the parser's dictionaries hold this option's entries, because LAside restores
  // the old ones only when the function is left. Flags of 0 let the new value replace one already
  // in the file's group.
  av_dict_copy(o->g->codec_opts.Ptr(), FOptions->codec_opts(), 0);
  av_dict_copy(o->g->format_opts.Ptr(), FOptions->format_opts(), 0);
  return ret;
}

int TCustomFFmpegOpt::opt_recording_timestamp(void* o, const char* opt, const char* arg) {
  int64_t us = parse_time_or_die(opt, arg, false);
  // Round to whole seconds (halves away from zero), in UTC: muxers take ISO 8601.
  int64_t secs = us >= 0 ? (us + 500000) / 1000000 : -((-us + 500000) / 1000000);
  time_t t = static_cast<time_t>(secs);
  struct tm utc{};
  gmtime_r(&t, &utc);
  char stamp[64];
  // The fraction can be fixed text because the time was rounded to whole seconds. Zero gives
  // "1970-01-01T00:00:00.000000Z".
  strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
  std::string meta = std::string("creation_time=") + stamp;
  int ret = parse_option(o, "metadata", meta.c_str(), FOptionDef);
  LogMsg(llWarning, Format("%s is deprecated, set the \"creation_time\" metadata tag instead.", opt));
  return ret;
}

namespace {

// Seconds as decimal text (the host locale's separator or a point) to microseconds,
// rounded to nearest with halves to even.
int64_t SecondsToMicroseconds(const char* arg) {
  std::string text = arg;
  const char* sep = localeconv()->decimal_point;
  // The locale's separator is swapped only when it differs from a point. With a comma locale "1,5"
  // becomes "1.5" and ends as 1500000.
  if (sep && *sep && strcmp(sep, ".")) ReplaceAll(text, sep, ".");
  double secs = OptStrToFloat(text.c_str());
  double us = std::nearbyint(secs * 1000000.0);
  // The bound sits just under the largest int64_t, about 9.22e18, so the cast below stays defined.
  // Infinity and NaN are turned away here as well, and both callers catch the exception.
  if (!std::isfinite(us) || std::fabs(us) >= 9.2e18)
    throw EConvertError(Format("'%s' is not a valid floating point value", arg));
  return static_cast<int64_t>(us);
}

}  // namespace

// Turns seconds into whole microseconds and hands them to the "ss_microsecond" option, so "2.5" is
// passed as "2500000". Exceptions from the conversion or from that option are turned into an error
// code with the text in GOptionError.
int TCustomFFmpegOpt::opt_TimeStart(void* o, const char*, const char* arg) {
  try {
    std::string us = Format("%" PRId64, SecondsToMicroseconds(arg));
    return parse_option(o, "ss_microsecond", us.c_str(), FOptionDef);
  } catch (const std::exception& e) {
    GOptionError() = e.what();
    LogMsg(llError, GOptionError());
    return AVERROR(EINVAL);
  }
}

// The counterpart of opt_TimeStart for a duration, passed on through "t_microsecond" with the same
// rounding and error handling.
int TCustomFFmpegOpt::opt_TimeLength(void* o, const char*, const char* arg) {
  try {
    std::string us = Format("%" PRId64, SecondsToMicroseconds(arg));
    return parse_option(o, "t_microsecond", us.c_str(), FOptionDef);
  } catch (const std::exception& e) {
    GOptionError() = e.what();
    LogMsg(llError, GOptionError());
    return AVERROR(EINVAL);
  }
}

// Expands one target name into a set of container, codec, size and rate options. The norm comes
// from a prefix or, without one, from the inputs, and it picks the frame rate, picture size and
// GOP length.
int TCustomFFmpegOpt::opt_target(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  enum { PAL, NTSC, FILM, UNKNOWN } norm = UNKNOWN;
  // Indexed by norm, so the order must match PAL, NTSC, FILM. UNKNOWN has no entry; the detection
  // below raises before it could be used as an index.
  static const char* const frame_rates[] = {"25", "30000/1001", "24000/1001"};
  const char* target = arg;
  if (!strncmp(arg, "pal-", 4)) {
    norm = PAL;
    target += 4;
  } else if (!strncmp(arg, "ntsc-", 5)) {
    norm = NTSC;
    target += 5;
  } else if (!strncmp(arg, "film-", 5)) {
    norm = FILM;
    target += 5;
  } else {
    // Guess the norm from the time base of the first input video stream that tells.
    for (TInputFile* f : Records(Finput_files)) {
      for (unsigned j = 0; j < f->ctx->nb_streams && norm == UNKNOWN; j++) {
        AVStream* st = f->ctx->streams[j];
        // A zero numerator says nothing about the rate and would be a zero divisor below.
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !st->time_base.num) continue;
        // The inverse of the time base in thousandths: 1/25 gives 25000, 1001/30000 gives 29970
        // and 1001/24000 gives 23976. Without a prefix the last one counts as NTSC, so the output
        // runs at 30000/1001; the film rate needs "film-". A time base such as 1/90000 matches
        // nothing and the search goes on.
        long fr = lrint(static_cast<double>(st->time_base.den) * 1000 / st->time_base.num);
        if (fr == 25000)
          norm = PAL;
        else if (fr == 29970 || fr == 23976)
          norm = NTSC;
      }
      if (norm != UNKNOWN) break;
    }
    if (norm == UNKNOWN)
      RaiseException(std::string(
          "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target with \"pal-\", "
          "\"ntsc-\" or \"film-\",\r\nor set a framerate with \"-r xxx\"."));
    LogMsg(llInfo, Format("Assuming %s for target.", norm == PAL ? "PAL" : "NTSC"));
  }

  const TOptionDef* t = FOptionDef;
  // Two routes: po runs an option through the table against this file, while dflt stores a library
  // option in the parser's dictionaries, which are merged into the file's group at the end.
  auto po = [&](const char* name, const char* value) { parse_option(o, name, value, t); };
  auto dflt = [&](const char* name, const char* value) { FOptions->opt_default(name, value); };
  const bool pal = norm == PAL;
  if (!strcmp(target, "vcd")) {
    opt_video_codec(o, "c:v", "mpeg1video");
    opt_audio_codec(o, "c:a", "mp2");
    po("f", "vcd");
    po("s", pal ? "352x288" : "352x240");
    po("r", frame_rates[norm]);
    dflt("g", pal ? "15" : "18");
    // The same figure for b, maxrate and minrate asks for a constant bit rate; svcd and dvd leave
    // a range instead.
    dflt("b:v", "1150000");
    dflt("maxrate:v", "1150000");
    dflt("minrate:v", "1150000");
    dflt("bufsize:v", "327680");
    dflt("b:a", "224000");
    po("ar", "44100");
    po("ac", "2");
    dflt("packetsize", "2324");
    dflt("muxrate", "1411200");
    o->mux_preload = 0.44f;
  } else if (!strcmp(target, "svcd")) {
    opt_video_codec(o, "c:v", "mpeg2video");
    opt_audio_codec(o, "c:a", "mp2");
    po("f", "svcd");
    po("s", pal ? "480x576" : "480x480");
    po("r", frame_rates[norm]);
    po("pix_fmt", "yuv420p");
    dflt("g", pal ? "15" : "18");
    dflt("b:v", "2040000");
    dflt("maxrate:v", "2516000");
    dflt("minrate:v", "0");
    dflt("bufsize:v", "1835008");
    dflt("scan_offset", "1");
    dflt("b:a", "224000");
    po("ar", "44100");
    dflt("packetsize", "2324");
  } else if (!strcmp(target, "dvd")) {
    opt_video_codec(o, "c:v", "mpeg2video");
    opt_audio_codec(o, "c:a", "ac3");
    po("f", "dvd");
    po("s", pal ? "720x576" : "720x480");
    po("r", frame_rates[norm]);
    po("pix_fmt", "yuv420p");
    dflt("g", pal ? "15" : "18");
    dflt("b:v", "6000000");
    dflt("maxrate:v", "9000000");
    dflt("minrate:v", "0");
    dflt("bufsize:v", "1835008");
    dflt("packetsize", "2048");
    dflt("muxrate", "10080000");
    dflt("b:a", "448000");
    po("ar", "48000");
  } else if (!strncmp(target, "dv", 2)) {
    po("f", "dv");
    po("s", pal ? "720x576" : "720x480");
    // "dv50" takes 4:2:2 for each norm. Plain "dv" takes 4:2:0 for PAL and 4:1:1 for the others.
    po("pix_fmt", !strncmp(target, "dv50", 4) ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    po("r", frame_rates[norm]);
    po("ar", "48000");
    po("ac", "2");
  } else {
    GOptionError() = Format("Unknown target: %s", target);
    LogMsg(llError, GOptionError());
    return AVERROR(EINVAL);
  }
  // Keys already in the file's group keep their values, so the target's library options only fill
  // gaps. This differs from opt_default_new, which overwrites.
  av_dict_copy(o->g->codec_opts.Ptr(), FOptions->codec_opts(), AV_DICT_DONT_OVERWRITE);
  av_dict_copy(o->g->format_opts.Ptr(), FOptions->format_opts(), AV_DICT_DONT_OVERWRITE);
  return 0;
}

int TCustomFFmpegOpt::opt_preset(void* optctx, const char* opt, const char* arg) {
  auto* o = static_cast<TOptionsContext*>(optctx);
  // strchr also finds the closing zero of "afsv", so an empty option name would pass the first
  // test; the second one catches it.
  if (!strchr("afsv", opt[0]) || !opt[0])
    throw Exception(Format("Assertion failed: preset option \"%s\" (FFmpegOptParse.cpp)", opt));
  std::ifstream file(arg);
  if (!file) {
    GOptionError() = Format("Preset file \"%s\" not found", arg);
    LogMsg(llError, GOptionError());
    return AVERROR(EINVAL);
  }
  LogMsg(llInfo, Format("Parse preset file: %s", arg));
  std::string raw;
  while (std::getline(file, raw)) {
    // getline removes only the LF, so this trim is also what drops the CR of files with CRLF line
    // ends.
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // Passing arg puts the file name into the messages. A negative code ends the reading, with the
    // lines before it already applied.
    const int ret = ApplyPresetLine(o, line, arg);
    if (ret < 0) return ret;
  }
  return 0;
}

}  // namespace wodex
