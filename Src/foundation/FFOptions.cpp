/*
 * Turns argument lists into option values and FFmpeg dictionaries. TFFOptions::parse_options sorts
 * table options into a global or a per-file list and sends other names through opt_default into
 * codec, format, swscale or swresample dictionaries, which finish_group then moves into the file
 * group. parse_optgroup later writes a list into the caller's record with apply_option_value,
 * while the free parse_options applies options as it meets them. Error text for the caller stays
 * in GOptionError, but bad numbers and times throw. The class needs init_parse_context before each
 * parse. MaskSecrets replaces passwords and keys in text with "***".
 */
#include "foundation/FFOptions.h"

#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>
#include <strings.h>

#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"
#include "foundation/FormatRegistry.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MyUtils.h"
#include "runtime/SwResampleStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {

namespace {

// Each thread has its own text, so the message must be read on the thread that parsed, before a
// later option clears or overwrites it.
thread_local std::string TheOptionError;

const char* const CLogLevelNames[] = {"quiet", "panic", "fatal", "error", "warning",
                                      "info",  "verbose", "debug", "trace"};
// Paired by index with CLogLevelNames: ff_opt_loglevel finds a name at position i and takes the
// value at the same i, so both lists must change together.
const int CLogLevelValues[] = {AV_LOG_QUIET,   AV_LOG_PANIC,   AV_LOG_FATAL, AV_LOG_ERROR, AV_LOG_WARNING,
                               AV_LOG_INFO,    AV_LOG_VERBOSE, AV_LOG_DEBUG, AV_LOG_TRACE};

// A failure of option parsing: kept in GOptionError, logged as an error, ARet returned.
int OptionFailure(const std::string& AMsg, int ARet = AVERROR(EINVAL)) {
  TheOptionError = AMsg;
  av_log(nullptr, AV_LOG_ERROR, "%s\n", AMsg.c_str());
  return ARet;
}

[[noreturn]] void AssertFailed(const char* ACond, int ALine) {
  throw Exception(Format("Assertion failed: %s (FFOptions.cpp, line %d)", ACond, ALine));
}
// Throws an Exception instead of aborting, and the condition is evaluated in every build. The
// do/while form lets the macro stand as the single statement of an if, as in check_option_table.
#define OPT_ASSERT(cond) \
  do {                   \
    if (!(cond)) AssertFailed(#cond, __LINE__); \
  } while (0)

// Log levels and flags given in options go to the logger, which passes them on
// to FFmpeg.
void SetLoggerLevel(int AFFLevel) { ZEDavavi()->SetLogLevel(IntToLogLevel(AFFLevel)); }
void SetLoggerFlags(int AFlags) { ZEDavavi()->SetLogFlags(AFlags); }

// The name up to its first ":" (whole without one).
size_t NameLength(const char* AName) {
  // Cuts off a stream specifier: "b:v" gives 1 and "b" gives 1 as well, so both find the same
  // table entry.
  const char* p = strchr(AName, ':');
  return p ? static_cast<size_t>(p - AName) : strlen(AName);
}

// An entry whose flags are all zero counts as not found, so opt_default goes on to its next lookup
// instead of storing the option.
const AVOption* opt_find(void* obj, const char* name, const char* unit, int opt_flags, int search_flags) {
  const AVOption* o = av_opt_find(obj, name, unit, opt_flags, search_flags);
  if (o && !o->flags) return nullptr;
  return o;
}

// Lets relative flag values add up over repeated options: "+a" followed by "+b" is stored as
// "+a+b". A value without a sign replaces what was there.
int dict_append_flag(const AVOption* o, const char* arg) {
  return (o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '-' || arg[0] == '+')) ? AV_DICT_APPEND : 0;
}

std::string Trimmed(const char* s) {
  std::string t(s ? s : "");
  size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = t.find_last_not_of(" \t\r\n");
  return t.substr(b, e - b + 1);
}

// Succeeds only if the entire text is one decimal number that fits T, so "12k", an empty text and
// an overflowing number all give false. Surrounding blanks are not accepted here; callers that
// allow them go through Trimmed first.
template <typename T>
bool ParseWholeInt(const std::string& t, T& v) {
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = b + t.size();
  // std::from_chars takes no leading plus, so it is stepped over by hand. The next check then
  // refuses a bare "+", "++5" and "+-5", the last of which from_chars would otherwise read as -5.
  if (*b == '+') ++b;
  if (b == e || *b == '+' || (*b == '-' && t[0] == '+')) return false;
  auto r = std::from_chars(b, e, v, 10);
  return r.ec == std::errc() && r.ptr == e;
}

// A word in the option list that is not an option (a stray word, a lone "-" or an empty
// argument) is logged; with AFail the failure is kept in GOptionError and returned, else 0.
int stray_argument(const char* opt, bool AFail) {
  const bool LNamed = opt && *opt;
  if (AFail)
    return OptionFailure(LNamed ? Format("Failed to parse options on \"%s\"", opt) : "Failed to parse options");
  if (LNamed)
    av_log(nullptr, AV_LOG_ERROR, "Invalid option \"%s\" found while parsing options, ignore\n", opt);
  else
    av_log(nullptr, AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
  return 0;
}

}  // namespace

std::string& GOptionError() { return TheOptionError; }

// Null is treated like an empty text, and both throw EConvertError, as do trailing characters and
// values outside 32 bits. There is no error code, so callers have to be ready for the exception.
int32_t OptStrToInt(const char* s) {
  int32_t v = 0;
  if (!ParseWholeInt(Trimmed(s), v)) throw EConvertError(Format("'%s' is not a valid integer value", s ? s : ""));
  return v;
}

int64_t OptStrToInt64(const char* s) {
  int64_t v = 0;
  if (!ParseWholeInt(Trimmed(s), v)) throw EConvertError(Format("'%s' is not a valid integer value", s ? s : ""));
  return v;
}

double OptStrToFloat(const char* s) {
  std::string t = Trimmed(s);
  double v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  // from_chars ignores the locale, so the decimal separator is a point whatever the program's
  // language. The end pointer check refuses leftovers such as "1.5x".
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (t.empty() || b == e || r.ec != std::errc() || r.ptr != e)
    throw EConvertError(Format("'%s' is not a valid floating point value", s ? s : ""));
  return v;
}

namespace {

// Each masking pass scans the text once, left to right, and copies it with
// the secret parts replaced by "***"; no regular expression runs on it, so
// texts of any length cost linear time and constant stack.

constexpr const char* CSecretWords[] = {"password",  "passwd", "passphrase",     "secret",          "token",
                                        "cryptokey", "_key",   "apikey",         "srtp_in_params", "srtp_out_params"};
// Names are compared without case and need a ":" after them, with blanks allowed before it.
constexpr const char* CSecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                          "Set-Cookie",    "X-Api-Key",           "Api-Key",
                                          "X-Auth-Token"};

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v'; }
// The cast matters: isalnum is undefined for negative values, which bytes above 127 have where
// char is signed.
bool IsWordChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }
bool IsSchemeChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '+' || C == '.' || C == '-'; }
// strchr also finds the terminating zero of the set, so without the first test a zero byte in the
// text would count as a member.
bool IsOneOf(char C, const char* ASet) { return C != '\0' && std::strchr(ASet, C); }

// AText at APos starts with AWord, ignoring case.
bool StartsWithNoCase(const std::string& AText, size_t APos, std::string_view AWord) {
  // APos must not be past the end of the text; the unsigned subtraction would wrap and let the
  // comparison read outside it.
  if (AText.size() - APos < AWord.size()) return false;
  return strncasecmp(AText.data() + APos, AWord.data(), AWord.size()) == 0;
}

bool EndsWithNoCase(std::string_view AText, std::string_view AWord) {
  return AText.size() >= AWord.size() &&
         strncasecmp(AText.data() + AText.size() - AWord.size(), AWord.data(), AWord.size()) == 0;
}

// "scheme://user:password@" keeps the user and hides the password.
std::string MaskUrlPasswords(const std::string& AText) {
  std::string LOut;
  // End of the input already carried over to LOut. The other passes use the same scheme: append up
  // to the value, append "***", move LCopied behind the value. It stays 0 when nothing was
  // replaced, and the text is then returned as it came.
  size_t LCopied = 0;
  for (size_t P = AText.find("://"); P != std::string::npos; P = AText.find("://", P + 1)) {
    bool LLetter = false;
    // Walks back over the scheme and asks for at least one letter in it. The walk stops at ":" and
    // "/", so it can't run into an earlier "://" and the total work stays linear.
    for (size_t B = P; B > 0 && IsSchemeChar(AText[B - 1]); --B)
      if (std::isalpha(static_cast<unsigned char>(AText[B - 1]))) LLetter = true;
    if (!LLetter) continue;
    size_t I = P + 3;
    const size_t LUser = I;
    while (I < AText.size() && !IsSpace(AText[I]) && !IsOneOf(AText[I], "/:@\"'")) ++I;
    if (I == LUser || I >= AText.size() || AText[I] != ':') continue;
    const size_t LPass = I + 1;
    I = LPass;
    while (I < AText.size() && !IsSpace(AText[I]) && !IsOneOf(AText[I], "@/\"'")) ++I;
    if (I >= AText.size() || AText[I] != '@') continue;
    LOut.append(AText, LCopied, LPass - LCopied);
    LOut += "***";
    LCopied = I;
    P = I;
  }
  return LCopied ? LOut.append(AText, LCopied, std::string::npos) : AText;
}

// "Authorization: value" (and the other credential headers) hides the value.
std::string MaskSecretHeaders(const std::string& AText) {
  std::string LOut;
  size_t LCopied = 0;
  for (size_t P = 0; P < AText.size(); ++P) {
    // A header name has to begin at a word boundary, so "XCookie: a" is left alone. A dash is no
    // word character, which is why "My-Cookie: a" still matches by its "Cookie" part.
    if (P > 0 && IsWordChar(AText[P - 1])) continue;
    for (std::string_view LName : CSecretHeaders) {
      if (!StartsWithNoCase(AText, P, LName)) continue;
      size_t I = P + LName.size();
      while (I < AText.size() && IsSpace(AText[I])) ++I;
      if (I >= AText.size() || AText[I] != ':') continue;
      ++I;
      while (I < AText.size() && IsSpace(AText[I])) ++I;
      // The value runs to the end of the line, a quote or a backslash, not to the next blank, so
      // both words of "Authorization: Bearer abc" are hidden.
      size_t LEnd = I;
      while (LEnd < AText.size() && !IsOneOf(AText[LEnd], "\r\n\"'\\")) ++LEnd;
      LOut.append(AText, LCopied, I - LCopied);
      LOut += "***";
      LCopied = LEnd;
      // The loop's own increment then lands on LEnd, the first character behind the hidden value.
      P = LEnd - 1;
      break;
    }
  }
  return LCopied ? LOut.append(AText, LCopied, std::string::npos) : AText;
}

// Names are matched by their ending, so "srtp_password" and "decryption_key" both count. With
// APlainKey a bare "key" must be the complete name, which leaves an option like "-hotkey"
// readable; without it any name ending in "key" counts.
bool IsSecretName(std::string_view AName, bool APlainKey) {
  for (std::string_view LWord : CSecretWords)
    if (EndsWithNoCase(AName, LWord)) return true;
  return APlainKey ? AName.size() == 3 && EndsWithNoCase(AName, "key") : EndsWithNoCase(AName, "key");
}

// "-passphrase value", "-decryption_key:0 value" ... hide the value (one word
// or one double-quoted text).
std::string MaskSecretOptions(const std::string& AText) {
  std::string LOut;
  size_t LCopied = 0;
  // Every dash is tried, also one inside a word, so "x-token abc" has its value hidden too.
  for (size_t P = AText.find('-'); P != std::string::npos; P = AText.find('-', P + 1)) {
    size_t I = P + 1;
    while (I < AText.size() && IsWordChar(AText[I])) ++I;
    if (!IsSecretName(std::string_view(AText).substr(P + 1, I - P - 1), true)) continue;
    // Steps over a specifier: in "-decryption_key:0 value" the name ends at ":" and the blank
    // before the value is looked for after "0".
    if (I < AText.size() && AText[I] == ':')
      while (I < AText.size() && !IsSpace(AText[I])) ++I;
    const size_t LGap = I;
    while (I < AText.size() && IsSpace(AText[I])) ++I;
    // Without a blank after the name, or with nothing behind the blank, there is no value to
    // replace.
    if (I == LGap || I >= AText.size()) continue;
    size_t LEnd = I;
    // A quoted value is hidden up to its closing quote, blanks included. If that quote is missing,
    // the value is taken as a single word.
    const size_t LQuote = AText[I] == '"' ? AText.find('"', I + 1) : std::string::npos;
    if (LQuote != std::string::npos) {
      LEnd = LQuote + 1;
    } else {
      while (LEnd < AText.size() && !IsSpace(AText[LEnd])) ++LEnd;
    }
    LOut.append(AText, LCopied, I - LCopied);
    LOut += "***";
    LCopied = LEnd;
    P = LEnd - 1;
  }
  return LCopied ? LOut.append(AText, LCopied, std::string::npos) : AText;
}

// Preset lines "password=value" (lines also end at "<CRLF>") hide the value.
std::string MaskSecretPresetLines(const std::string& AText) {
  std::string LOut;
  size_t LCopied = 0;
  size_t P = 0;
  while (P < AText.size()) {
    size_t I = P;
    while (I < AText.size() && IsSpace(AText[I])) ++I;
    const size_t LKey = I;
    while (I < AText.size() && IsWordChar(AText[I])) ++I;
    const bool LSecret = IsSecretName(std::string_view(AText).substr(LKey, I - LKey), false);
    while (I < AText.size() && IsSpace(AText[I])) ++I;
    // For a key that isn't secret the search for the line end starts at the key, not at P, because
    // blank lines before it have already been skipped.
    size_t LEnd = LKey;
    if (LSecret && I < AText.size() && AText[I] == '=') {
      // In "password=abc<CRLF>b=1" the value covers positions 9 to 11, the output so far is
      // "password=***", and the next line starts at 18, behind the marker.
      LEnd = I + 1;
      while (LEnd < AText.size() && !IsOneOf(AText[LEnd], "\r\n<")) ++LEnd;
      LOut.append(AText, LCopied, I + 1 - LCopied);
      LOut += "***";
      LCopied = LEnd;
    }
    // On to the start of the next line (the key holds no line break).
    size_t LNext = std::string::npos;
    for (size_t K = LEnd; K < AText.size(); ++K) {
      if (AText[K] == '\n') {
        LNext = K + 1;
        break;
      }
      if (AText.compare(K, 6, "<CRLF>") == 0) {
        LNext = K + 6;
        break;
      }
    }
    // With no further line end this is npos, which is not below the size and so ends the loop.
    P = LNext;
  }
  return LCopied ? LOut.append(AText, LCopied, std::string::npos) : AText;
}

}  // namespace

std::string MaskSecrets(const std::string& AText) {
  return MaskSecretPresetLines(MaskSecretOptions(MaskSecretHeaders(MaskUrlPasswords(AText))));
}

// ---------------------------------------------------------------------------
// TFFOptions

TFFOptions::TFFOptions() = default;

TFFOptions::~TFFOptions() {
  uninit_parse_context();
}

// Drops what the dictionaries held and starts again with the one default entry, so a set of
// options never inherits values from the one before.
void TFFOptions::init_opts() {
  uninit_opts();
  av_dict_set(Fsws_dict.Ptr(), "flags", "bicubic", 0);
}

void TFFOptions::uninit_opts() {
  Fswr_opts.Reset();
  Fsws_dict.Reset();
  Fformat_opts.Reset();
  Fcodec_opts.Reset();
  Fresample_opts.Reset();
}

// Needed before each parse_options call on the object: it also empties the groups in Foctx, which
// finish_group requires.
void TFFOptions::init_parse_context() {
  uninit_parse_context();
  init_opts();
}

void TFFOptions::uninit_parse_context() {
  Foctx = TOptionParseContext{};
  uninit_opts();
}

void TFFOptions::add_parsed_option(const TOptionDef* po, const char* key, const char* val) {
  // An option goes to the file group if it is marked per-file or its target lies at an offset in a
  // record. The rest, with a fixed address or a plain function, are global.
  bool global = !(po->flags & (OPT_PERFILE | OPT_OFFSET | OPT_SPEC));
  TOptionGroup* g = global ? &Foctx.global_opts : &Foctx.file_opts;
  g->opts.push_back(TOption{po, key, val});
}

void TFFOptions::finish_group() {
  TOptionGroup& g = Foctx.file_opts;
  // The group must not own dictionaries yet. After an earlier finished parse it holds at least the
  // swscale default, so parsing again without init_parse_context throws here.
  OPT_ASSERT(!g.sws_dict.Get() && !g.swr_opts.Get() && !g.codec_opts.Get() && !g.format_opts.Get() &&
             !g.resample_opts.Get());
  g.sws_dict = std::move(Fsws_dict);
  g.swr_opts = std::move(Fswr_opts);
  g.codec_opts = std::move(Fcodec_opts);
  g.format_opts = std::move(Fformat_opts);
  g.resample_opts = std::move(Fresample_opts);
  // The working dictionaries were just moved away; this gives them their defaults for whatever is
  // parsed next.
  init_opts();
}

// Tries each name first in the table, then as an FFmpeg option, and last as a "no" form of a
// boolean. Nothing is applied to a record here. With AReturnOnInvalidOption false, unknown options
// and stray words are logged and skipped, but a missing argument still ends the parse.
int TFFOptions::parse_options(void* optctx, int argc, char** argv, const TOptionDef* options, const char* inout,
                              bool AReturnOnInvalidOption) {
  av_log(nullptr, AV_LOG_DEBUG, "Parsing the options.\n");
  int optindex = 0;
  while (optindex < argc) {
    const char* opt = argv[optindex++];
    av_log(nullptr, AV_LOG_DEBUG, "Reading option \"%s\" ... ", opt ? opt : "");
    if (opt && opt[0] == '-' && opt[1]) {
      opt++;
      const TOptionDef* po = find_option(options, opt);
      // find_option returns the table's closing entry when nothing matches, so a null name, not a
      // null pointer, means unknown.
      if (po->name) {
        const char* arg;
        if (po->flags & HAS_ARG) {
          arg = optindex < argc ? argv[optindex++] : nullptr;
          // Kept for the caller's message, as the parse ends.
          if (!arg) return OptionFailure(Format("Missing argument for option \"%s\".", opt));
        } else {
          arg = "1";
        }
        add_parsed_option(po, opt, arg);
        av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument \"%s\".\n", po->name,
               po->help ? po->help : "", arg);
        continue;
      }
      // FFmpeg options need a value, so this lookup is left out for the last word. The value is
      // consumed only if opt_default accepts the option.
      if (optindex < argc && argv[optindex]) {
        int ret = opt_default(opt, argv[optindex]);
        if (ret >= 0) {
          av_log(nullptr, AV_LOG_DEBUG, "matched as AVOption \"%s\" with argument \"%s\".\n", opt, argv[optindex]);
          optindex++;
          continue;
        }
        // A known option with a bad value ends the parse even when invalid options are to be
        // ignored; only "not found" goes on to the next attempt.
        if (ret != AVERROR_OPTION_NOT_FOUND) {
          if (av_log_get_level() >= AV_LOG_ERROR)
            av_log(nullptr, AV_LOG_ERROR, "%s",
                   MaskSecrets(Format("Error parsing option \"%s\" with argument \"%s\".\n", opt, argv[optindex]))
                       .c_str());
          return ret;
        }
      }
      // For "-nofoo" the table is searched for "foo", which must be a boolean. The full "nofoo" is
      // kept as the key and "0" as the value.
      if (opt[0] == 'n' && opt[1] == 'o') {
        po = find_option(options, opt + 2);
        if (po->name && (po->flags & OPT_BOOL)) {
          add_parsed_option(po, opt, "0");
          av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument 0.\n", po->name,
                 po->help ? po->help : "");
          continue;
        }
      }
      // Kept for the caller's message when it ends the parse.
      if (AReturnOnInvalidOption)
        return OptionFailure(Format("Unrecognized option \"%s\".", opt), AVERROR_OPTION_NOT_FOUND);
      // Only the name is skipped. A value behind it is read in the next round and, unless it looks
      // like an option, reported as a stray word.
      av_log(nullptr, AV_LOG_ERROR, "Unrecognized option \"%s\".\n", opt);
      continue;
    }
    // Not an option: a stray word, a lone "-" or an empty argument.
    if (const int R = stray_argument(opt, AReturnOnInvalidOption); R < 0) return R;
  }
  // Reached only when the list was read to its end. After an early return the collected entries
  // are still in the working dictionaries, until init_parse_context or uninit_parse_context clears
  // them.
  finish_group();
  av_log(nullptr, AV_LOG_DEBUG, "Finished parsing the options.\n");
  return 0;
}

// Finds out which library knows the option and stores it in that library's dictionary under its
// full name, specifier included; filter_codec_opts resolves the specifier per stream later.
// Returns 0 if stored, AVERROR_OPTION_NOT_FOUND if no library knows it, or another error for a
// refused value.
int TFFOptions::opt_default(const char* opt, const char* arg) {
  if (!opt) return AVERROR_OPTION_NOT_FOUND;
  if (!arg) arg = "";
  // Takes effect at once and doesn't end the lookup: the name is still searched for below.
  if (!strcmp(opt, "debug") || !strcmp(opt, "fdebug")) SetLoggerLevel(AV_LOG_DEBUG);

  char opt_stripped[128];
  size_t n = NameLength(opt);
  // Keeps room for the closing zero, so a name longer than 127 characters is looked up by its
  // first 127.
  if (n > sizeof(opt_stripped) - 1) n = sizeof(opt_stripped) - 1;
  memcpy(opt_stripped, opt, n);
  opt_stripped[n] = 0;

  const AVClass* cc = avcodec_get_class();
  const AVClass* fc = avformat_get_class();
  const AVClass* sc = sws_get_class();
  const AVClass* swr_class = swr_get_class();
  // With AV_OPT_SEARCH_FAKE_OBJ the address of a class pointer stands in for an object, so no
  // context has to be created for the search. The children flag includes the private options of
  // the single codecs and formats.
  const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  bool consumed = false;
  const AVOption* o = opt_find(&cc, opt_stripped, nullptr, 0, search);
  // Accepts the media prefix form: "ab" is not found as such, so "b" is tried. The stored key
  // remains "ab", and filter_codec_opts removes the prefix for audio streams.
  if (!o && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's'))
    o = opt_find(&cc, opt + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    av_dict_set(Fcodec_opts.Ptr(), opt, arg, dict_append_flag(o, arg));
    consumed = true;
  }
  // Not skipped when a codec already took the option, since both layers may know the same name; it
  // is then stored in both dictionaries. The two scaler and resampler lookups below run only if
  // neither did.
  if ((o = opt_find(&fc, opt, nullptr, 0, search)) || (o = FindRegisteredFormatOption(opt))) {
    av_dict_set(Fformat_opts.Ptr(), opt, arg, dict_append_flag(o, arg));
    if (consumed) av_log(nullptr, AV_LOG_VERBOSE, "Routing option \"%s\" to both codec and muxer layer\n", opt);
    consumed = true;
  }
  if (!consumed && (o = opt_find(&sc, opt, nullptr, 0, search))) {
    // The value is tried on a temporary context, so a bad one is reported now and not when the
    // dictionary is used.
    const TSwsContextPtr sws(sws_alloc_context());
    int ret = sws ? av_opt_set(sws.get(), opt, arg, 0) : AVERROR(ENOMEM);
    // Tested before the result of the trial, so these names get this message whether or not their
    // value was valid.
    if (!strcmp(opt, "srcw") || !strcmp(opt, "srch") || !strcmp(opt, "dstw") || !strcmp(opt, "dsth") ||
        !strcmp(opt, "src_format") || !strcmp(opt, "dst_format"))
      return OptionFailure(
          "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt "
          "options");
    if (ret < 0) return OptionFailure(Format("Error setting option \"%s\"", opt), ret);
    av_dict_set(Fsws_dict.Ptr(), opt, arg, dict_append_flag(o, arg));
    consumed = true;
  }
  if (!consumed && (o = opt_find(&swr_class, opt, nullptr, 0, search))) {
    const TSwrContextPtr swr(swr_alloc());
    int ret = swr ? av_opt_set(swr.get(), opt, arg, 0) : AVERROR(ENOMEM);
    if (ret < 0) return OptionFailure(Format("Error setting option \"%s\"", opt), ret);
    av_dict_set(Fswr_opts.Ptr(), opt, arg, dict_append_flag(o, arg));
    consumed = true;
  }
  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

int TFFOptions::FetchSwsFlags() {
  // Looks for the key "sws_flags" exactly. The default that init_opts stores under "flags" doesn't
  // match, so without an explicit entry Fsws_flags keeps its value and 0 is returned.
  AVDictionaryEntry* e = av_dict_get(Fsws_dict.Get(), "sws_flags", nullptr, 0);
  if (!e) return 0;
  const AVClass* sc = sws_get_class();
  const AVOption* o = av_opt_find(&sc, "sws_flags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  int flags = 0;
  int ret = o ? av_opt_eval_flags(&sc, o, e->value, &flags) : AVERROR_OPTION_NOT_FOUND;
  if (ret < 0) {
    av_log(nullptr, AV_LOG_ERROR, "av_opt_eval_flags() failed\n");
    return ret;
  }
  Fsws_flags = static_cast<unsigned>(flags);
  return 0;
}

// ---------------------------------------------------------------------------
// Routines

const TOptionDef* find_option(const TOptionDef* po, const char* name) {
  // Both lengths must agree, so "b:v" finds "b" but not "bf". The table has to end with an entry
  // whose name is null; that entry is returned when nothing fits, never a null pointer.
  size_t len = NameLength(name);
  while (po->name) {
    if (strlen(po->name) == len && !strncmp(name, po->name, len)) break;
    po++;
  }
  return po;
}

// Converts the text by the entry's type flag and writes it to its target. Failed numbers and times
// leave by exception, a failed copy or handler function by a negative return, so callers must
// expect both.
int apply_option_value(void* optctx, const TOptionDef* po, const char* opt, const char* arg) {
  void* dst;
  if (po->flags & (OPT_SPEC | OPT_OFFSET)) {
    OPT_ASSERT(optctx != nullptr);
    dst = static_cast<uint8_t*>(optctx) + po->u.off;
  } else {
    dst = po->u.dst_ptr;
  }
  // Such an option may be given once per stream specifier, so each use adds an element instead of
  // overwriting: "b:v" adds one with specifier "v", plain "b" one with an empty specifier.
  if (po->flags & OPT_SPEC) {
    // The list pointer is followed by its int32 count.
    auto** so = static_cast<TSpecifierOpt**>(dst);
    auto* dstcount = reinterpret_cast<int32_t*>(so + 1);
    const char* p = strchr(opt, ':');
    TAvString spec(av_strdup(p ? p + 1 : ""));
    if (!spec) throw Exception("Could not alloc buffer.");
    *so = static_cast<TSpecifierOpt*>(grow_array(*so, sizeof(TSpecifierOpt), dstcount, *dstcount + 1));
    (*so)[*dstcount - 1].specifier = spec.release();  // the option record's from now on
    // From here the value goes into the new element. grow_array has zeroed it, so the string case
    // below finds a null pointer to free.
    dst = &(*so)[*dstcount - 1].u;
  }
  if (po->flags & OPT_STRING) {
    char* str = av_strdup(arg);
    if (!str) return AVERROR(ENOMEM);
    // Releases the value of an earlier use of the option. The target must therefore hold null or
    // memory from FFmpeg's allocator.
    av_freep(dst);
    *static_cast<char**>(dst) = str;
  } else if (po->flags & (OPT_BOOL | OPT_INT)) {
    *static_cast<int32_t*>(dst) = OptStrToInt(arg);
  } else if (po->flags & OPT_INT64) {
    *static_cast<int64_t*>(dst) = OptStrToInt64(arg);
  } else if (po->flags & OPT_TIME) {
    *static_cast<int64_t*>(dst) = parse_time_or_die(opt, arg, true);
  } else if (po->flags & OPT_FLOAT) {
    *static_cast<float*>(dst) = static_cast<float>(OptStrToFloat(arg));
  } else if (po->flags & OPT_DOUBLE) {
    *static_cast<double*>(dst) = OptStrToFloat(arg);
  } else if (po->u.func_arg) {
    // Emptied so that text found after a failure is known to come from this handler. It is then
    // kept, and the general message is added on a line of its own.
    GOptionError().clear();
    int ret = po->u.func_arg(optctx, opt, arg);
    if (ret < 0) {
      std::string msg =
          Format("Failed to set value \"%s\" for option \"%s\": %s", arg ? arg : "", opt, print_error("", ret).c_str());
      std::string& err = GOptionError();
      if (err.empty())
        err = msg;
      else
        err += "\r\n" + msg;
      av_log(nullptr, AV_LOG_ERROR, "%s\n", MaskSecrets(msg).c_str());
      return ret;
    }
  }
  return 0;
}

// Returns how many following words were used, 0 or 1, or a negative error. The argument is just
// the next word and may be null; booleans ignore it and get "1", or "0" in the "no" form.
int parse_option(void* optctx, const char* opt, const char* arg, const TOptionDef* options) {
  const TOptionDef* po = find_option(options, opt);
  if (!po->name && opt[0] == 'n' && opt[1] == 'o') {
    // Handle "no" prefix for Booleans.
    po = find_option(options, opt + 2);
    if (po->name && (po->flags & OPT_BOOL)) arg = "0";
  } else if (po->flags & OPT_BOOL) {
    arg = "1";
  }
  // A table can catch unknown names with an entry called "default"; its handler still receives the
  // name as it was written.
  if (!po->name) po = find_option(options, "default");
  if (!po->name) return OptionFailure(Format("Unrecognized option \"%s\"", opt));
  if ((po->flags & HAS_ARG) && !arg) return OptionFailure(Format("Missing argument for option \"%s\"", opt));
  int ret = apply_option_value(optctx, po, opt, arg);
  if (ret < 0) return ret;
  return (po->flags & HAS_ARG) ? 1 : 0;
}

int parse_options(void* optctx, int argc, char** argv, const TOptionDef* options, bool AReturnOnInvalidOption) {
  int optindex = 0;
  while (optindex < argc) {
    const char* opt = argv[optindex++];
    if (opt && opt[0] == '-' && opt[1]) {
      // A message left at the end thus belongs to the last option tried, not to an earlier one
      // that was ignored.
      GOptionError().clear();
      int ret = parse_option(optctx, opt + 1, optindex < argc ? argv[optindex] : nullptr, options);
      if (ret < 0) {
        if (AReturnOnInvalidOption) return ret;
        // An ignored failure consumes only the option's name, so its value comes up next as a word
        // of its own.
        ret = 0;
      }
      optindex += ret;
      continue;
    }
    if (const int R = stray_argument(opt, AReturnOnInvalidOption); R < 0) return R;
  }
  return 0;
}

int parse_optgroup(void* optctx, TOptionGroup* g, const char* group_name, const char* filename, uint32_t flags,
                   bool) {
  av_log(nullptr, AV_LOG_DEBUG, "Parsing a group of options: %s.\n", group_name);
  for (TOption& LOpt : g->opts) {
    TOption* o = &LOpt;
    const char* help = o->opt->help ? o->opt->help : "";
    // The option must share at least one bit with the wanted flags; passing 0 turns the test off.
    // Options applied before a mismatch or failure stay applied.
    if (flags && !(flags & o->opt->flags)) {
      av_log(nullptr, AV_LOG_ERROR,
             "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input option to an output "
             "file or vice versa. Move this option before the file it belongs to.\n",
             o->key, help, group_name, filename ? filename : "");
      return AVERROR(EINVAL);
    }
    av_log(nullptr, AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.\n", o->key, help, o->val);
    int ret = apply_option_value(optctx, o->opt, o->key, o->val);
    if (ret < 0) return ret;
  }
  av_log(nullptr, AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
  return 0;
}

// Returns the position of the first matching option word, with its value expected at the next one,
// or -1. It only looks and applies nothing.
int locate_option(int argc, char** argv, const TOptionDef* options, const char* optname) {
  for (int i = 0; i < argc; i++) {
    const char* cur_opt = argv[i];
    if (!cur_opt || *cur_opt++ != '-') continue;
    const TOptionDef* po = find_option(options, cur_opt);
    if (!po->name && cur_opt[0] == 'n' && cur_opt[1] == 'o') po = find_option(options, cur_opt + 2);
    // A name known to the table is compared by its table name, so specifiers and "no" forms match
    // too; an unknown one must equal optname literally.
    if ((!po->name && !strcmp(cur_opt, optname)) || (po->name && !strcmp(optname, po->name))) return i;
    // Jumps over the value so that it isn't taken for an option. Unknown options are assumed to
    // have one.
    if (!po->name || (po->flags & HAS_ARG)) i++;
  }
  return -1;
}

void check_option_table(const TOptionDef* po) {
  for (; po->name; po++) {
    // A per-file option has to say whether it suits input, output or both, because parse_optgroup
    // filters on the flags its caller asks for.
    if (po->flags & OPT_PERFILE) OPT_ASSERT(po->flags & (OPT_INPUT | OPT_OUTPUT));
  }
}

void parse_loglevel(int argc, char** argv, const TOptionDef* options) {
  int idx = locate_option(argc, argv, options, "loglevel");
  check_option_table(options);
  // "v" is looked for only when "loglevel" is absent, so with both given "loglevel" counts,
  // whatever their order.
  if (idx < 0) idx = locate_option(argc, argv, options, "v");
  if (idx >= 0 && idx + 1 < argc && argv[idx + 1]) ff_opt_loglevel(nullptr, "loglevel", argv[idx + 1]);
}

// Accepts a level name or number, with an optional "repeat" before it: "repeat+info" shows
// repeated lines and sets the level to info. The repeat flag is set first, so it changes even if
// the level is then refused.
int ff_opt_loglevel(void* optctx, const char* opt, const char* arg) {
  if (!arg) arg = "";
  int flags = av_log_get_flags();
  const char* token = strstr(arg, "repeat");
  if (token)
    SetLoggerFlags(flags & ~AV_LOG_SKIP_REPEATED);
  else
    SetLoggerFlags(flags | AV_LOG_SKIP_REPEATED);
  if (token == arg) {
    arg += 6;
    if (*arg == '+') arg++;
  }
  // "repeat" alone leaves the level as it is. An empty argument without it falls through and is
  // reported as invalid.
  if (token && !*arg) return 0;

  for (size_t i = 0; i < sizeof(CLogLevelNames) / sizeof(CLogLevelNames[0]); i++) {
    if (!strcmp(CLogLevelNames[i], arg)) {
      SetLoggerLevel(CLogLevelValues[i]);
      return 0;
    }
  }
  int level = 0;
  if (ParseWholeInt(std::string(arg), level)) {
    SetLoggerLevel(level);
    return 0;
  }
  std::string msg = Format("Invalid loglevel \"%s\". Possible levels are numbers or:\r\n", arg);
  // The same text twice, with different line ends: "\r\n" for the message kept for the caller,
  // "\n" for the log.
  std::string logged = Format("Invalid loglevel \"%s\". Possible levels are numbers or:\n", arg);
  for (const char* name : CLogLevelNames) {
    msg += Format("\"%s\"\r\n", name);
    logged += Format("\"%s\"\n", name);
  }
  GOptionError() = msg;
  av_log(nullptr, AV_LOG_ERROR, "%s", logged.c_str());
  return AVERROR(EINVAL);
}

// The result is in microseconds: the duration "00:01:30" gives 90000000. Null or unreadable text
// throws, so there is no error value to test for.
int64_t parse_time_or_die(const char* context, const char* timestr, bool is_duration) {
  int64_t us = 0;
  if (!timestr || av_parse_time(&us, timestr, is_duration ? 1 : 0) < 0)
    throw Exception(Format("Invalid %s specification for \"%s\": \"%s\"", is_duration ? "duration" : "date",
                           context ? context : "", timestr ? timestr : ""));
  return us;
}

void* grow_array(void* array, int elem_size, int32_t* size, int new_size) {
  // Keeps the byte size within an int: with 16-byte elements a new_size of 134217727 or more is
  // refused.
  if (elem_size <= 0 || new_size >= INT_MAX / elem_size) throw Exception("Array too big.");
  if (*size < new_size) {
    // The block may move, so the caller must store the returned pointer. If this fails, the old
    // block is still valid and size is unchanged.
    auto* tmp = static_cast<uint8_t*>(av_realloc_array(array, static_cast<size_t>(new_size), elem_size));
    if (!tmp) throw Exception("Could not alloc buffer.");
    // Only the added elements are cleared; apply_option_value relies on that for string values.
    memset(tmp + static_cast<size_t>(*size) * elem_size, 0, static_cast<size_t>(new_size - *size) * elem_size);
    *size = new_size;
    return tmp;
  }
  return array;
}

// Builds a new dictionary, owned by the caller, with the entries that suit this stream and codec,
// their specifiers and media prefixes removed. The source dictionary is left as it is.
AVDictionary* filter_codec_opts(AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                                const AVCodec* codec) {
  TAVDictionary ret;
  // An output format means the context is for writing, so encoder options apply; otherwise decoder
  // options do.
  int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  const AVClass* cc = avcodec_get_class();
  if (!codec) codec = s->oformat ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }
  const AVDictionaryEntry* t = nullptr;
  while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = t->key;
    size_t colon = key.find(':');
    if (colon != std::string::npos) {
      // Zero means the specifier names another stream: "b:a" is dropped for a video stream, while
      // for an audio stream it goes on as "b".
      int r = check_stream_specifier(s, st, key.c_str() + colon + 1);
      if (r < 0) throw Exception("Invalid stream specifier: " + key.substr(colon + 1) + ".");
      if (r == 0) continue;
      key.resize(colon);
    }
    // If no codec was found, nothing can be ruled out and the entry is kept. Otherwise it must be
    // a general codec option or one of this codec's own; failing both, the prefix form is tried,
    // so "vb" is stored as "b" for video.
    if (av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) || !codec ||
        (codec->priv_class && av_opt_find(const_cast<AVClass**>(&codec->priv_class), key.c_str(), nullptr, flags,
                                          AV_OPT_SEARCH_FAKE_OBJ)))
      av_dict_set(ret.Ptr(), key.c_str(), t->value, 0);
    else if (prefix && key[0] == prefix &&
             av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
      av_dict_set(ret.Ptr(), key.c_str() + 1, t->value, 0);
  }
  return ret.Release();
}

// Gives up the automatic cleanup: the caller owns the array and must pass it to
// free_stream_info_opts with the stream count of this moment.
AVDictionary** setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* codec_opts) {
  return MakeStreamInfoOpts(s, codec_opts).release();
}

TStreamInfoOpts MakeStreamInfoOpts(AVFormatContext* s, AVDictionary* codec_opts) {
  if (!s->nb_streams) return nullptr;
  // The count is stored with the pointer because FFmpeg may add streams to the context while
  // probing, and the array doesn't grow with them.
  TStreamInfoOpts opts(nullptr, TStreamInfoOptsFree{s->nb_streams});
  // Limits the request: with 8-byte pointers the largest count let through asks for 2147483632
  // bytes, just under INT_MAX. A larger one leaves the pointer null and ends in the same error as
  // a failed allocation.
  if (s->nb_streams < 268435455u)
    opts.reset(static_cast<AVDictionary**>(av_mallocz(s->nb_streams * sizeof(AVDictionary*))));
  if (!opts) {
    av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
    return nullptr;
  }
  for (unsigned i = 0; i < s->nb_streams; i++)
    opts.get()[i] = filter_codec_opts(codec_opts, s->streams[i]->codecpar->codec_id, s, s->streams[i], nullptr);
  return opts;
}

// count must be the number of streams at allocation, not a later one. The caller's pointer is set
// to null, so a second call does nothing.
void free_stream_info_opts(AVDictionary**& opts, unsigned count) {
  if (!opts) return;
  for (unsigned i = 0; i < count; i++) av_dict_free(&opts[i]);
  av_freep(&opts);
}

// Positive if the stream matches, 0 if it doesn't, negative if the specifier is malformed.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec) {
  return avformat_match_stream_specifier(s, st, spec);
}

double get_rotation(AVStream* st) {
  AVDictionaryEntry* rotate_tag = av_dict_get(st->metadata, "rotate", nullptr, 0);
  const uint8_t* displaymatrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  double theta = 0;
  // The tag comes first; a missing, empty, zero or partly numeric one such as "90x" leaves 0, and
  // the display matrix then decides.
  if (rotate_tag && *rotate_tag->value && strcmp(rotate_tag->value, "0")) {
    char* tail = nullptr;
    theta = av_strtod(rotate_tag->value, &tail);
    if (*tail) theta = 0;
  }
  // FFmpeg reports the matrix angle counterclockwise; the minus sign makes it clockwise.
  if (displaymatrix && !theta) theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(displaymatrix));
  // Brings the angle into the range from -0.9 to just under 359.1: -90 becomes 270, and 359.5
  // becomes -0.5, so a value slightly short of a full turn counts as nearly none.
  theta -= 360 * floor(theta / 360 + 0.9 / 360);
  // More than 2 degrees from the nearest quarter turn only causes a warning: 88.5 passes silently,
  // 85 is reported, and both are returned unrounded.
  if (fabs(theta - 90 * round(theta / 90)) > 2)
    av_log(nullptr, AV_LOG_WARNING,
           "Odd rotation angle.\n"
           "If you want to help, send a sample of this file to the FFmpeg developers with a note that its "
           "rotation angle is not a multiple of 90 degrees.\n");
  return theta;
}

bool ForEachDefaultOption(const std::string& AText,
                          const std::function<bool(const std::string& AName, const std::string& AValue)>& AOption,
                          const std::function<void(const std::string& AArg)>& AInvalid) {
  // Reads the text as pairs of name and value. The word after a name is taken as its value even if
  // it begins with "-", and a missing last value is passed as an empty text.
  const std::vector<std::string> LArgs = parse_cmdline(AText);
  bool LResult = true;
  for (size_t I = 0; I < LArgs.size(); ++I) {
    const std::string& LArg = LArgs[I];
    if (LArg.size() > 1 && LArg[0] == '-') {
      const std::string LValue = I + 1 < LArgs.size() ? LArgs[I + 1] : std::string();
      // A refused option makes the result false but doesn't stop the loop, so the later ones are
      // still offered. Words passed to AInvalid don't affect the result.
      if (!AOption(LArg.substr(1), LValue)) LResult = false;
      ++I;
    } else {
      AInvalid(LArg);
    }
  }
  return LResult;
}

}  // namespace wodex
