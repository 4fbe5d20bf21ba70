/*
 * Checks how command-line words become typed values, per-file records and library dictionaries.
 * The fixture passes words to parse_options, which sorts them into a global and a file group, and
 * then applies each group with parse_optgroup: global rows write to the table's own fields, file
 * rows to an offset in the context. Options meant for the codec, format, scaler or resampler
 * layers land in dictionaries instead. Error text and log level outlive a single call, so the
 * tests reset them between cases.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/TestSupport.h"
#include "foundation/FFLog.h"
#include "foundation/FFOptions.h"
#include "foundation/FFUtils.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {
namespace {

// A small option context and table in the style of the transcoding engine's.
struct TTestCtx {
  // Rows reach these fields through offsetof, and owned strings and lists start as null, so the
  // context must begin zeroed.
  char* format;
  int64_t start_time;
  int32_t outonly;
  // The row for a list gives the offset of the pointer alone, so the count is found by its place
  // right after it. Keep each list and its count adjacent.
  TSpecifierOpt* codec_names;
  int32_t nb_codec_names;
  TSpecifierOpt* qscale;
  int32_t nb_qscale;
};

struct TTestTable {
  // The start value -1 tells an untouched field from one that was set to 0, as "-nofoo" does.
  int32_t foo = -1;
  int32_t n = -1;
  int64_t big = -1;
  float ratio = -1;
  std::string lastHandlerArg;
  std::vector<TOptionDef> rows;

  TTestTable() {
    // Fills the address, the offset and the handler of a row alike; the flags decide which of them
    // the parser uses.
    auto add = [&](const char* name, uint32_t flags, void* dst, size_t off, Tfunc_arg fn = nullptr) {
      TOptionDef d;
      d.name = name;
      d.flags = flags;
      d.u.dst_ptr = dst;
      d.u.off = off;
      d.u.func_arg = std::move(fn);
      d.help = name;
      rows.push_back(d);
    };
    // Has no HAS_ARG, so the next word stays a separate option, and the name also works with a
    // "no" prefix.
    add("foo", OPT_BOOL, &foo, 0);
    add("n", HAS_ARG | OPT_INT, &n, 0);
    add("big", HAS_ARG | OPT_INT64, &big, 0);
    add("ratio", HAS_ARG | OPT_FLOAT, &ratio, 0);
    // OPT_OFFSET rows have no address of their own: the target is the context passed to
    // parse_optgroup plus this offset, so one table can serve many files.
    add("f", HAS_ARG | OPT_STRING | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, nullptr, offsetof(TTestCtx, format));
    add("ss", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, nullptr, offsetof(TTestCtx, start_time));
    // Lacks OPT_INPUT, so applying it to an input group has to fail.
    add("outonly", HAS_ARG | OPT_INT | OPT_OFFSET | OPT_OUTPUT, nullptr, offsetof(TTestCtx, outonly));
    add("c", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, nullptr, offsetof(TTestCtx, codec_names));
    add("q", HAS_ARG | OPT_DOUBLE | OPT_SPEC | OPT_OUTPUT, nullptr, offsetof(TTestCtx, qscale));
    add("fail", HAS_ARG, nullptr, 0, [this](void*, const char*, const char* arg) {
      lastHandlerArg = arg;
      // The text is set before the error code is returned, so that the caller's message can be
      // shown to keep it and add its own.
      GOptionError() = "handler says no";
      return AVERROR(EINVAL);
    });
    add("loglevel", HAS_ARG, nullptr, 0, ff_opt_loglevel);
    // The empty row ends the table, because table() passes a bare pointer without a length.
    rows.push_back(TOptionDef{});
  }
  // The rows hold addresses of this object's fields and a handler that captures this, so a copy
  // would write into the original.
  TTestTable(const TTestTable&) = delete;
  // Restores the values but not the rows, whose addresses stay valid.
  void Reset() {
    foo = n = -1;
    big = -1;
    ratio = -1;
    lastHandlerArg.clear();
  }
  const TOptionDef* table() const { return rows.data(); }
};

void FreeCtx(TTestCtx& c) {
  // Strings inside a list go before the list that points to them. The entries of qscale hold
  // numbers, so their specifier is the one string to free there.
  av_freep(&c.format);
  for (int i = 0; i < c.nb_codec_names; i++) {
    av_freep(&c.codec_names[i].specifier);
    av_freep(&c.codec_names[i].u.str);
  }
  av_freep(&c.codec_names);
  for (int i = 0; i < c.nb_qscale; i++) av_freep(&c.qscale[i].specifier);
  av_freep(&c.qscale);
  // Zeroing also resets the counts, which makes a second call harmless: ParseTable calls this
  // before each case and TearDown calls it again.
  c = TTestCtx{};
}

std::string DictGet(AVDictionary* d, const char* key) {
  AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  // A marker instead of "" keeps a missing key apart from a key with an empty value.
  return e ? e->value : "<none>";
}
std::string DictGet(const TAVDictionary& d, const char* key) { return DictGet(d.Get(), key); }

class OptionsFixture : public ::testing::Test {
 public:
  void SetUp() override {
    test::LoadMediaLibraries();
    opts.init_parse_context();
    // The error text belongs to the thread, not to opts, so text from an earlier test would still
    // be there.
    GOptionError().clear();
  }
  void TearDown() override {
    FreeCtx(ctx);
    opts.uninit_parse_context();
  }
  // Collects and applies the options of one file as the engine does.
  int Run(std::vector<std::string> args, bool halt = true, uint32_t fileFlags = OPT_INPUT) {
    // argv points into these strings, so they are kept as a member and outlive the call.
    argStore = std::move(args);
    argv.clear();
    for (auto& a : argStore) argv.push_back(a.data());
    // The closing null follows the convention of main's argv and is not part of the count passed
    // below.
    argv.push_back(nullptr);
    int ret = opts.parse_options(&ctx, static_cast<int>(argStore.size()), argv.data(), table.table(), "input",
                                 halt);
    if (ret < 0) return ret;
    TOptionParseContext* pc = opts.OptionParseContext();
    // Global rows are applied first and without a context, since their targets are absolute
    // addresses or handlers. A failure here leaves the file group unapplied.
    if (!pc->global_opts.opts.empty()) {
      ret = parse_optgroup(nullptr, &pc->global_opts, "global", "", 0);
      if (ret < 0) return ret;
    }
    // fileFlags says which kind of file the group belongs to. With the default OPT_INPUT,
    // output-only rows are refused.
    if (!pc->file_opts.opts.empty()) ret = parse_optgroup(&ctx, &pc->file_opts, "input file", "in.mp4", fileFlags);
    return ret;
  }
  TOptionGroup& File() { return opts.OptionParseContext()->file_opts; }

  TFFOptions opts;
  TTestTable table;
  TTestCtx ctx{};
  std::vector<std::string> argStore;
  std::vector<char*> argv;
};

struct TParseCase {
  const char* name;
  std::vector<std::string> args;
  // False lets unknown options and stray words pass, but not a known option used on the wrong kind
  // of file: "-q:v" on an input still fails.
  bool halt;
  int expected;
  // May be empty where the return code says enough.
  std::function<void(OptionsFixture&)> check;
};

TEST_F(OptionsFixture, ParseTable) {
  // The last row has a name of 201 characters before its specifier, to show that an overlong name
  // ends as not found. "-non" is unknown because the "no" prefix works for OPT_BOOL rows alone,
  // and n is an integer.
  const std::vector<TParseCase> cases = {
      {"bool set", {"-foo"}, true, 0, [](OptionsFixture& f) { EXPECT_EQ(f.table.foo, 1); }},
      {"bool no-prefix", {"-nofoo"}, true, 0, [](OptionsFixture& f) { EXPECT_EQ(f.table.foo, 0); }},
      {"bool takes no argument",
       {"-foo", "-n", "5"},
       true,
       0,
       [](OptionsFixture& f) {
         EXPECT_EQ(f.table.foo, 1);
         EXPECT_EQ(f.table.n, 5);
       }},
      {"int64 and float",
       {"-big", "-9000000000", "-ratio", "0.25"},
       true,
       0,
       [](OptionsFixture& f) {
         // The value needs more than 32 bits and begins with a dash, yet must be taken as the
         // argument and not as an option.
         EXPECT_EQ(f.table.big, -9000000000LL);
         EXPECT_FLOAT_EQ(f.table.ratio, 0.25f);
       }},
      {"stream specifiers append in order",
       {"-c:v:0", "libx264", "-c", "copy", "-c:a", "aac"},
       true,
       0,
       [](OptionsFixture& f) {
         // Each use appends an entry, even for the same option. The specifier is the text after
         // the first colon, so "c:v:0" gives "v:0" and a bare "-c" gives "".
         ASSERT_EQ(f.ctx.nb_codec_names, 3);
         EXPECT_STREQ(f.ctx.codec_names[0].specifier, "v:0");
         EXPECT_STREQ(f.ctx.codec_names[0].u.str, "libx264");
         EXPECT_STREQ(f.ctx.codec_names[1].specifier, "");
         EXPECT_STREQ(f.ctx.codec_names[1].u.str, "copy");
         EXPECT_STREQ(f.ctx.codec_names[2].specifier, "a");
       }},
      {"output-only list option on an input", {"-q:v", "3.5"}, false, AVERROR(EINVAL), nullptr},
      {"string and time on the record",
       {"-f", "mp4", "-ss", "00:01:02.5"},
       true,
       0,
       [](OptionsFixture& f) {
         EXPECT_STREQ(f.ctx.format, "mp4");
         // Times are stored in microseconds: 1 min 2.5 s is 62.5 s, hence 62500000.
         EXPECT_EQ(f.ctx.start_time, 62500000);
       }},
      {"codec option lands in the codec dictionary",
       {"-b:v", "1M", "-g", "12"},
       true,
       0,
       [](OptionsFixture& f) {
         // The key keeps its stream specifier here; it is matched against real streams later, by
         // filter_codec_opts.
         EXPECT_EQ(DictGet(f.File().codec_opts, "b:v"), "1M");
         EXPECT_EQ(DictGet(f.File().codec_opts, "g"), "12");
         EXPECT_EQ(DictGet(f.File().format_opts, "g"), "<none>");
       }},
      {"type-prefixed codec option keeps its key",
       {"-vb", "300k"},
       true,
       0,
       [](OptionsFixture& f) { EXPECT_EQ(DictGet(f.File().codec_opts, "vb"), "300k"); }},
      {"format flags with + are appended",
       {"-fflags", "+genpts", "-fflags", "+igndts", "-probesize", "5000000"},
       true,
       0,
       [](OptionsFixture& f) {
         // The second value starts with "+", so it is joined to the first instead of replacing it.
         EXPECT_EQ(DictGet(f.File().format_opts, "fflags"), "+genpts+igndts");
         EXPECT_EQ(DictGet(f.File().format_opts, "probesize"), "5000000");
         EXPECT_EQ(DictGet(f.File().codec_opts, "fflags"), "<none>");
       }},
      {"option of codec and format layer goes to both",
       {"-strict", "experimental"},
       true,
       0,
       [](OptionsFixture& f) {
         EXPECT_EQ(DictGet(f.File().codec_opts, "strict"), "experimental");
         EXPECT_EQ(DictGet(f.File().format_opts, "strict"), "experimental");
       }},
      {"scaler option",
       {"-sws_flags", "lanczos"},
       true,
       0,
       [](OptionsFixture& f) {
         EXPECT_EQ(DictGet(f.File().sws_dict, "sws_flags"), "lanczos");
         // The option is stored under the name it was given, beside the default entry "flags",
         // which stays as it was.
         EXPECT_EQ(DictGet(f.File().sws_dict, "flags"), "bicubic");
       }},
      {"scaler dimension options are refused",
       {"-srcw", "100"},
       true,
       AVERROR(EINVAL),
       [](OptionsFixture&) {
         EXPECT_EQ(GOptionError(),
                   "Directly using swscale dimensions/format options is not supported, please use the -s or "
                   "-pix_fmt options");
       }},
      {"bad scaler value", {"-sws_flags", "nosuchflag"}, true, AVERROR(EINVAL), [](OptionsFixture&) {
         EXPECT_EQ(GOptionError(), "Error setting option \"sws_flags\"");
       }},
      {"resampler option",
       {"-dither_method", "triangular"},
       true,
       0,
       [](OptionsFixture& f) { EXPECT_EQ(DictGet(f.File().swr_opts, "dither_method"), "triangular"); }},
      {"unknown option halts", {"-bogus", "1"}, true, AVERROR_OPTION_NOT_FOUND, nullptr},
      {"unknown option skipped without halt",
       {"-bogus", "1", "-n", "7"},
       false,
       0,
       [](OptionsFixture& f) { EXPECT_EQ(f.table.n, 7); }},
      {"no-prefix of a non-Boolean row is unknown", {"-non", "5"}, true, AVERROR_OPTION_NOT_FOUND, nullptr},
      {"stray word halts",
       {"word"},
       true,
       AVERROR(EINVAL),
       [](OptionsFixture&) { EXPECT_EQ(GOptionError(), "Failed to parse options on \"word\""); }},
      {"empty argument halts",
       {""},
       true,
       AVERROR(EINVAL),
       [](OptionsFixture&) { EXPECT_EQ(GOptionError(), "Failed to parse options"); }},
      {"stray word skipped without halt", {"word", "-foo"}, false, 0,
       [](OptionsFixture& f) { EXPECT_EQ(f.table.foo, 1); }},
      {"missing argument", {"-n"}, true, AVERROR(EINVAL), nullptr},
      {"output option on an input",
       {"-outonly", "3"},
       true,
       AVERROR(EINVAL),
       [](OptionsFixture& f) { EXPECT_EQ(f.ctx.outonly, 0); }},
      {"failing handler",
       {"-fail", "xyz"},
       true,
       AVERROR(EINVAL),
       [](OptionsFixture& f) {
         // The handler did receive the argument; its own text comes first, then the general
         // message with the printed error code.
         EXPECT_EQ(f.table.lastHandlerArg, "xyz");
         EXPECT_EQ(GOptionError(),
                   "handler says no\r\nFailed to set value \"xyz\" for option \"fail\": " +
                       print_error("", AVERROR(EINVAL)));
       }},
      {"long name is cut for the codec search",
       {"-" + std::string(200, 'x') + ":v", "1"},
       true,
       AVERROR_OPTION_NOT_FOUND,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // List options append, so entries left from the previous case would spoil the counts. The
    // table, the groups and the error text are cleared for the same reason.
    FreeCtx(ctx);
    table.Reset();
    opts.init_parse_context();
    GOptionError().clear();
    EXPECT_EQ(Run(c.args, c.halt), c.expected);
    if (c.check) c.check(*this);
  }
}

TEST_F(OptionsFixture, MalformedNumbersAndTimesRaise) {
  struct TCase {
    std::vector<std::string> args;
    const char* message;
    // True where the number conversion raises EConvertError, false where a bad duration raises
    // another Exception.
    bool convert;
  };
  // 99999999999 is all digits but exceeds the 32-bit maximum of 2147483647. "5x" and "1,5" begin
  // with a valid number, so trailing text must be refused, not ignored.
  const TCase cases[] = {
      {{"-n", "abc"}, "'abc' is not a valid integer value", true},
      {{"-n", "99999999999"}, "'99999999999' is not a valid integer value", true},
      {{"-n", "5x"}, "'5x' is not a valid integer value", true},
      {{"-ratio", "1,5"}, "'1,5' is not a valid floating point value", true},
      {{"-ss", "xyz"}, "Invalid duration specification for \"ss\": \"xyz\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The previous case left by an exception, with its words still collected, so parsing starts
    // afresh.
    opts.init_parse_context();
    try {
      Run(c.args);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_TRUE(c.convert);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const Exception& e) {
      EXPECT_FALSE(c.convert);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // With false the text is read as a date instead of a duration. This line proves that it raises;
  // the block below would pass silently if nothing were thrown, and serves to check the wording.
  EXPECT_THROW(parse_time_or_die("timestamp", "not a date", false), Exception);
  try {
    parse_time_or_die("timestamp", "not a date", false);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid date specification for \"timestamp\": \"not a date\"");
  }
}

// Numbers read the same whatever the host's locale says.
TEST_F(OptionsFixture, NumbersIgnoreTheLocale) {
  // Declared outside the block so that the checks run after the locale object has gone.
  int ret;
  {
    test::TCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no de_DE.UTF-8 locale (run.sh generates it)";
    // With a decimal comma in force, a locale-bound reader would stop at the point and give 2 for
    // "2.5".
    ret = Run({"-ratio", "2.5", "-ss", "1.25"});
  }
  EXPECT_EQ(ret, 0);
  EXPECT_FLOAT_EQ(table.ratio, 2.5f);
  EXPECT_EQ(ctx.start_time, 1250000);
}

TEST_F(OptionsFixture, LogLevels) {
  struct TCase {
    const char* arg;
    int ret;
    TLogLevel level;
    bool skipRepeated;
  };
  // Each case starts from llError with repeats folded.
  const TCase cases[] = {
      {"repeat+info", 0, llInfo, false},
      {"repeat", 0, llError, false},
      {"warning", 0, llWarning, true},
      {"40", 0, llVerbose, true},
      {"bogus", AVERROR(EINVAL), llError, true},
  };
  TZEDavavi* logger = ZEDavavi();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // The logger is shared, so every case begins from the same level and flags.
    logger->SetLogLevel(llError);
    logger->SetLogFlags(LOG_FLAG_SKIP_REPEATED | LOG_FLAG_PRINT_LEVEL);
    GOptionError().clear();
    EXPECT_EQ(ff_opt_loglevel(nullptr, "loglevel", c.arg), c.ret);
    EXPECT_EQ(logger->LogLevel(), c.level);
    // "repeat" clears the folding flag and leaves the level alone unless "+level" follows; a bare
    // level leaves the flag set.
    EXPECT_EQ((logger->LogFlags() & LOG_FLAG_SKIP_REPEATED) != 0, c.skipRepeated);
    // The level has to reach FFmpeg's own logging as well as the logger object.
    EXPECT_EQ(av_log_get_level(), LogLevelToInt(c.level));
  }
  // This is the text of the last case, since each turn clears it first. The failing case must
  // therefore stay at the end of the table.
  EXPECT_EQ(GOptionError(),
            "Invalid loglevel \"bogus\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n\"fatal\"\r\n"
            "\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\"trace\"\r\n");

  // parse_loglevel finds the option first; an option with an argument hides a
  // following word that looks like an option.
  std::vector<std::string> a = {"-n", "-loglevel", "-loglevel", "debug"};
  std::vector<char*> v;
  for (auto& s : a) v.push_back(s.data());
  // The word at index 1 is the argument of "-n" and is passed over, so the match is the one at
  // index 2. A plain text search would have found 1.
  EXPECT_EQ(locate_option(4, v.data(), table.table(), "loglevel"), 2);
  logger->SetLogLevel(llError);
  parse_loglevel(4, v.data(), table.table());
  EXPECT_EQ(logger->LogLevel(), llDebug);
  // "debug" as an FFmpeg option also raises the logger's level.
  logger->SetLogLevel(llInfo);
  EXPECT_EQ(opts.opt_default("debug", "mb_type"), 0);
  EXPECT_EQ(logger->LogLevel(), llDebug);
  // Puts back a normal level and the flags, because later tests share this logger.
  logger->SetLogLevel(llInfo);
  logger->SetLogFlags(LOG_FLAG_SKIP_REPEATED | LOG_FLAG_PRINT_LEVEL);
}

TEST_F(OptionsFixture, SwsFlagsAndGroupHandOver) {
  ASSERT_EQ(opts.opt_default("sws_flags", "lanczos"), 0);
  // Turns the text in the scaler dictionary into the numeric flags read on the next line.
  EXPECT_EQ(opts.FetchSwsFlags(), 0);
  EXPECT_EQ(opts.sws_flags(), 0x200u);  // SWS_LANCZOS
  // Moves the collected dictionaries into the file's group, so options for the next file do not
  // inherit them.
  opts.finish_group();
  // After the hand-over a fresh scaler dictionary holds only the default.
  EXPECT_EQ(DictGet(opts.sws_dict(), "sws_flags"), "<none>");
  EXPECT_EQ(DictGet(opts.sws_dict(), "flags"), "bicubic");
  EXPECT_EQ(DictGet(File().sws_dict, "sws_flags"), "lanczos");
}

TEST(FFOptions, FilterCodecOptsPerStream) {
  test::LoadMediaLibraries();
  TFFOptions opts;
  // No words are parsed in this test, so the dictionaries are enough and no parse context is made.
  opts.init_opts();
  // The four options cover a type prefix, a type specifier, a type with an index, and a plain name
  // that suits every stream.
  ASSERT_EQ(opts.opt_default("vb", "300k"), 0);
  ASSERT_EQ(opts.opt_default("ar:a", "22050"), 0);
  ASSERT_EQ(opts.opt_default("lowres:v:1", "1"), 0);
  ASSERT_EQ(opts.opt_default("threads", "2"), 0);

  // Encoding options reach the streams of an output, decoding options those of an input.
  for (bool output : {true, false}) {
    SCOPED_TRACE(output ? "output" : "input");
    AVFormatContext* c = nullptr;
    // The two contexts differ in that the first has an output format, which is what marks its
    // streams as ones to encode.
    if (output)
      ASSERT_GE(avformat_alloc_output_context2(&c, nullptr, "matroska", nullptr), 0);
    else
      c = avformat_alloc_context();
    ASSERT_NE(c, nullptr);
    // Two video streams are needed to show that "v:1" picks the second video, which is stream 2,
    // and not stream 1.
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO};
    const AVCodecID ids[] = {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2, AV_CODEC_ID_MPEG4};
    for (int i = 0; i < 3; i++) {
      AVStream* st = avformat_new_stream(c, nullptr);
      st->codecpar->codec_type = types[i];
      st->codecpar->codec_id = ids[i];
    }
    AVDictionary** per = setup_find_stream_info_opts(c, opts.codec_opts());
    ASSERT_NE(per, nullptr);
    // "vb" becomes "b" once matched to a video stream. It is an encoding option, so the input gets
    // none of it.
    EXPECT_EQ(DictGet(per[0], "b"), output ? "300k" : "<none>");
    EXPECT_EQ(DictGet(per[0], "threads"), "2");
    EXPECT_EQ(DictGet(per[0], "ar"), "<none>");
    EXPECT_EQ(DictGet(per[0], "lowres"), "<none>");
    EXPECT_EQ(DictGet(per[1], "ar"), "22050");
    EXPECT_EQ(DictGet(per[1], "b"), "<none>");
    // lowres is a decoding option, so the output gets none, and on the input it reaches the second
    // video alone.
    EXPECT_EQ(DictGet(per[2], "lowres"), output ? "<none>" : "1");
    EXPECT_EQ(DictGet(per[2], "b"), output ? "300k" : "<none>");
    // The stream count tells how many dictionaries to free, so this must come before the context
    // is released. The pointer is taken by reference and set to null.
    free_stream_info_opts(per, c->nb_streams);
    EXPECT_EQ(per, nullptr);
    avformat_free_context(c);
  }

  AVFormatContext* ic = avformat_alloc_context();
  AVStream* v0 = avformat_new_stream(ic, nullptr);
  AVStream* a0 = avformat_new_stream(ic, nullptr);
  v0->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  a0->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  AVDictionary* bad = nullptr;
  av_dict_set(&bad, "b:zz", "1", 0);
  // A specifier that cannot be read raises here, whereas check_stream_specifier below reports the
  // same "zz" as a negative code.
  EXPECT_THROW(filter_codec_opts(bad, AV_CODEC_ID_MPEG4, ic, v0, nullptr), Exception);
  av_dict_free(&bad);
  // The result has three states: 1 for a match, 0 for none and negative for a malformed specifier,
  // so it must not be used as a plain Boolean.
  EXPECT_EQ(check_stream_specifier(ic, a0, "a"), 1);
  EXPECT_EQ(check_stream_specifier(ic, a0, "v"), 0);
  EXPECT_LT(check_stream_specifier(ic, a0, "zz"), 0);

  // Rotation from metadata and from the display matrix.
  struct TRot {
    const char* tag;
    double matrixAngle;  // clockwise; NAN: no matrix
    double expected;
  };
  // Results lie in the range from 0 up to 360, so -90 becomes 270, and unreadable text counts as
  // 0. In the last row the tag "0" does not settle the matter, and the matrix still decides.
  const TRot rots[] = {{"90", NAN, 90}, {"-90", NAN, 270}, {"abc", NAN, 0}, {nullptr, 90, 90}, {"0", -90, 270}};
  for (const auto& r : rots) {
    AVStream* st = avformat_new_stream(ic, nullptr);
    if (r.tag) av_dict_set(&st->metadata, "rotate", r.tag, 0);
    // NAN compares unequal even to itself, so the marker has to be tested with isnan.
    if (!std::isnan(r.matrixAngle)) {
      // A display matrix is 3 by 3 in 32-bit integers. The stream owns this memory and it is
      // filled in place.
      auto* m = reinterpret_cast<int32_t*>(
          av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      ASSERT_NE(m, nullptr);
      av_display_rotation_set(m, r.matrixAngle);
    }
    EXPECT_NEAR(get_rotation(st), r.expected, 1e-6) << (r.tag ? r.tag : "matrix");
  }
  // Frees the streams added in the loop too, with their metadata and matrices.
  avformat_free_context(ic);
}

TEST(FFOptions, GrowArrayAndOptionErrorPerThread) {
  test::LoadMediaLibraries();
  int32_t n = 0;
  // Three elements of 16 bytes make 48, and the loop checks that each new byte is zero.
  void* a = grow_array(nullptr, 16, &n, 3);
  EXPECT_EQ(n, 3);
  for (int i = 0; i < 48; i++) EXPECT_EQ(static_cast<uint8_t*>(a)[i], 0);
  // INT32_MAX / 16 is 134217727; times 16 that still fits in 32 bits, yet the size is refused at
  // the limit itself. The old array must survive the exception, as it is freed next.
  EXPECT_THROW(grow_array(a, 16, &n, INT32_MAX / 16), Exception);
  av_free(a);

  GOptionError() = "main thread's text";
  // Starts as neither expected text, so an empty result proves that the worker ran and found its
  // own blank string.
  std::string seen = "unset";
  std::thread t([&] {
    seen = GOptionError();
    GOptionError() = "worker's text";
  });
  // Joining first makes it sound to read what the worker wrote to seen.
  t.join();
  EXPECT_EQ(seen, "");
  EXPECT_EQ(GOptionError(), "main thread's text");
  GOptionError().clear();
}

}  // namespace
}  // namespace wodex
