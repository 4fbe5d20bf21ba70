#pragma once
// Command-line option machinery: option tables, collection of one file's
// options into a parse context, application of the collected values, and the
// routing of unknown names to FFmpeg's codec, format, scaler and resampler
// options.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Exception.h"
#include "runtime/FFOwned.h"

namespace wodex {

// Option-row flags.
constexpr uint32_t HAS_ARG = 0x1;
constexpr uint32_t OPT_BOOL = 0x2;
constexpr uint32_t OPT_EXPERT = 0x4;
constexpr uint32_t OPT_STRING = 0x8;
constexpr uint32_t OPT_VIDEO = 0x10;
constexpr uint32_t OPT_AUDIO = 0x20;
constexpr uint32_t OPT_INT = 0x80;
constexpr uint32_t OPT_FLOAT = 0x100;
constexpr uint32_t OPT_SUBTITLE = 0x200;
constexpr uint32_t OPT_INT64 = 0x400;
constexpr uint32_t OPT_EXIT = 0x800;
constexpr uint32_t OPT_DATA = 0x1000;
constexpr uint32_t OPT_PERFILE = 0x2000;
constexpr uint32_t OPT_OFFSET = 0x4000;
constexpr uint32_t OPT_SPEC = 0x8000;
constexpr uint32_t OPT_TIME = 0x10000;
constexpr uint32_t OPT_DOUBLE = 0x20000;
constexpr uint32_t OPT_INPUT = 0x40000;
constexpr uint32_t OPT_OUTPUT = 0x80000;

// A row handler: (option context, option name as written, argument); 0 or more
// for success, a negative FFmpeg error code for failure.
using Tfunc_arg = std::function<int(void* o, const char* opt, const char* arg)>;

// What a row stores into: a variable (dst_ptr), a handler (func_arg) or a field
// of the option context at offset `off` (OPT_OFFSET, OPT_SPEC).
struct TOptionDefUnion {
  void* dst_ptr = nullptr;
  Tfunc_arg func_arg;
  size_t off = 0;
};

// One row of an option table; a table ends with a row whose name is null.
struct TOptionDef {
  const char* name = nullptr;
  uint32_t flags = 0;
  TOptionDefUnion u;
  const char* help = nullptr;
  const char* argname = nullptr;
};

// One value of a per-stream option. In an option context every OPT_SPEC field is
// a pointer to an array of these immediately followed by its int count.
union TSpecifierOptUnion {
  char* str;
  int32_t i;
  int64_t i64;
  float f;
  double dbl;
};
struct TSpecifierOpt {
  char* specifier;  // av_strdup'ed; empty when written without ":"
  TSpecifierOptUnion u;
};
static_assert(sizeof(TSpecifierOpt) == 16);

// One collected option; key and val point into the caller's argument vector
// (or at the constants "1" / "0"), which must outlive the apply step.
struct TOption {
  const TOptionDef* opt;
  const char* key;
  const char* val;
};

struct TOptionGroup {
  std::vector<TOption> opts;
  TAVDictionary codec_opts;
  TAVDictionary format_opts;
  TAVDictionary resample_opts;
  TAVDictionary sws_dict;
  TAVDictionary swr_opts;
};

struct TOptionParseContext {
  TOptionGroup global_opts;
  TOptionGroup file_opts;
};

// This thread's text of the last option errors (several errors of one apply step
// joined by CRLF). Emptied at the start of each parsed option. Per thread, so
// that tasks built at the same time in different threads keep their own text.
std::string& GOptionError();

// The option parser of one owner (decoder, player or transcoding task) with its
// FFmpeg option dictionaries and its parse context.
class TFFOptions : public TObject {
 public:
  TFFOptions();
  ~TFFOptions() override;
  TFFOptions(const TFFOptions&) = delete;
  TFFOptions& operator=(const TFFOptions&) = delete;
  std::string ClassName() const override { return "TFFOptions"; }

  // Frees the dictionaries, then sets sws_dict to "flags" = "bicubic".
  void init_opts();
  // Frees the five dictionaries (nothing when FFmpeg's dictionary calls are unbound).
  void uninit_opts();
  void init_parse_context();
  void uninit_parse_context();

  // Collects the options of one file (argv holds argc arguments and a null entry
  // after them) into the parse context; names that no row knows go to opt_default.
  int parse_options(void* optctx, int argc, char** argv, const TOptionDef* options, const char* inout,
                    bool AReturnOnInvalidOption);
  // Routes an option that no row knows to FFmpeg's option layers.
  int opt_default(const char* opt, const char* arg);
  int opt_default(const std::string& opt, const std::string& arg) { return opt_default(opt.c_str(), arg.c_str()); }
  // Evaluates "sws_flags" of sws_dict into sws_flags().
  int FetchSwsFlags();
  // Moves the five current dictionaries into the file group and starts anew.
  void finish_group();

  unsigned sws_flags() const { return Fsws_flags; }
  // The dictionaries, for FFmpeg's calls that read them or fill them in place.
  AVDictionary*& sws_dict() { return *Fsws_dict.Ptr(); }
  AVDictionary*& swr_opts() { return *Fswr_opts.Ptr(); }
  AVDictionary*& format_opts() { return *Fformat_opts.Ptr(); }
  AVDictionary*& codec_opts() { return *Fcodec_opts.Ptr(); }
  AVDictionary*& resample_opts() { return *Fresample_opts.Ptr(); }
  // Their owners, for an owner that sets them aside for a while.
  TAVDictionary& codec_dict() { return Fcodec_opts; }
  TAVDictionary& format_dict() { return Fformat_opts; }
  TOptionParseContext* OptionParseContext() { return &Foctx; }
  TOptionParseContext* GetOptionParseContext() { return &Foctx; }

 private:
  void add_parsed_option(const TOptionDef* po, const char* key, const char* val);

  unsigned Fsws_flags = 4;  // SWS_BICUBIC
  TAVDictionary Fsws_dict;
  TAVDictionary Fswr_opts;
  TAVDictionary Fformat_opts;
  TAVDictionary Fcodec_opts;
  TAVDictionary Fresample_opts;
  TOptionParseContext Foctx;
};

// The row named `name` (compared up to its first ":"), or the terminating row.
const TOptionDef* find_option(const TOptionDef* po, const char* name);
// Stores one value as the row says; see the flag table.
int apply_option_value(void* optctx, const TOptionDef* po, const char* opt, const char* arg);
// 0 when the option took no argument, 1 when it took it, negative on failure.
int parse_option(void* optctx, const char* opt, const char* arg, const TOptionDef* options);
// Applies every option of argv directly.
int parse_options(void* optctx, int argc, char** argv, const TOptionDef* options, bool AReturnOnInvalidOption);
// Applies the collected options of one group; flags restrict them to inputs or
// outputs (0: no restriction).
int parse_optgroup(void* optctx, TOptionGroup* g, const char* group_name, const char* filename, uint32_t flags,
                   bool unused = false);
int locate_option(int argc, char** argv, const TOptionDef* options, const char* optname);
void check_option_table(const TOptionDef* po);
void parse_loglevel(int argc, char** argv, const TOptionDef* options);
int ff_opt_loglevel(void* optctx, const char* opt, const char* arg);
// Microseconds; raises Exception "Invalid duration/date specification ...".
int64_t parse_time_or_die(const char* context, const char* timestr, bool is_duration);
// Grows an av_malloc'ed array to new_size zeroed elements; raises on overflow
// ("Array too big.") and allocation failure ("Could not alloc buffer.").
void* grow_array(void* array, int elem_size, int32_t* size, int new_size);
// The entries of opts that apply to the codec of one stream (caller owns the result).
AVDictionary* filter_codec_opts(AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                                const AVCodec* codec);
// One dictionary per stream for avformat_find_stream_info, or null; free with
// free_stream_info_opts, or hold in a TStreamInfoOpts.
AVDictionary** setup_find_stream_info_opts(AVFormatContext* s, AVDictionary* codec_opts);
void free_stream_info_opts(AVDictionary**& opts, unsigned count);
// The per-stream dictionaries of one avformat_find_stream_info call, with their
// count (the number of streams when they were made).
struct TStreamInfoOptsFree {
  unsigned Count = 0;
  void operator()(AVDictionary** AOpts) const { free_stream_info_opts(AOpts, Count); }
};
using TStreamInfoOpts = std::unique_ptr<AVDictionary*, TStreamInfoOptsFree>;
TStreamInfoOpts MakeStreamInfoOpts(AVFormatContext* s, AVDictionary* codec_opts);
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec);
double get_rotation(AVStream* st);

// Walks the "-name value" pairs of a default-options text (split by the
// command-line rules): AOption gets each name without its dash and the argument
// after it ("" when none follows); AInvalid gets every other argument. True
// when every AOption call was.
bool ForEachDefaultOption(const std::string& AText,
                          const std::function<bool(const std::string& AName, const std::string& AValue)>& AOption,
                          const std::function<void(const std::string& AArg)>& AInvalid);

// An option or preset text with its secrets hidden (credential header values,
// passwords, passphrases, keys, user:password in URLs), for log lines.
std::string MaskSecrets(const std::string& AText);

// Locale-independent conversions of option arguments; raise EConvertError.
int32_t OptStrToInt(const char* s);
int64_t OptStrToInt64(const char* s);
double OptStrToFloat(const char* s);

}  // namespace wodex
