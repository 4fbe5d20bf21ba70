#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex {
namespace {

class TTestTask : public TCustomFFmpegOpt {
 public:
  TTestTask() { InitOptionDef(); }
  int opt_VideoHookBitsPixel(void*, const char*, const char*) override { return 0; }
};

// Appends one per-stream entry by hand, as the option machinery would; the
// record's release frees it through the option table.
void AddSpec(TSpecifierOpt*& list, int32_t& count, const char* spec, const char* str) {
  list = static_cast<TSpecifierOpt*>(grow_array(list, sizeof(TSpecifierOpt), &count, count + 1));
  list[count - 1].specifier = av_strdup(spec);
  list[count - 1].u.str = av_strdup(str);
}

std::string DictGet(AVDictionary* d, const char* key) {
  AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "<none>";
}

struct TFormatContexts {
  AVFormatContext* ic = nullptr;
  AVFormatContext* oc = nullptr;
  TFormatContexts() {
    ic = avformat_alloc_context();
    for (AVMediaType t : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO}) {
      AVStream* st = avformat_new_stream(ic, nullptr);
      st->codecpar->codec_type = t;
    }
    avformat_alloc_output_context2(&oc, nullptr, "matroska", nullptr);
    for (AVMediaType t : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO}) {
      AVStream* st = avformat_new_stream(oc, nullptr);
      st->codecpar->codec_type = t;
    }
  }
  ~TFormatContexts() {
    avformat_free_context(ic);
    avformat_free_context(oc);
  }
};

TEST(FFmpegOptModel, InitOptionsDefaultsAndEmptyUninit) {
  test::LoadMediaLibraries();
  TTestTask task;
  {
    TScopedOptionsContext o(task);
    EXPECT_EQ(o->stop_time, INT64_MAX);
    EXPECT_EQ(o->recording_time, INT64_MAX);
    EXPECT_EQ(o->limit_filesize, INT64_MAX);
    EXPECT_EQ(o->start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(o->start_time_eof, AV_NOPTS_VALUE);
    EXPECT_EQ(o->chapters_input_file, INT32_MAX);
    EXPECT_EQ(o->accurate_seek, 1);
    EXPECT_FLOAT_EQ(o->mux_max_delay, 0.7f);
    EXPECT_EQ(o->g, &task.FOptions->OptionParseContext()->file_opts);
  }
  EXPECT_EQ(task.FOptions->OptionParseContext()->file_opts.opts.size(), 0u);
  EXPECT_EQ(task.FOptions->OptionParseContext()->global_opts.opts.size(), 0u);
  EXPECT_EQ(task.FReadCallback.opaque, &task);
  EXPECT_EQ(task.FWriteCallback.opaque, &task);
}

TEST(FFmpegOptModel, PerStreamAndPerTypeMatching) {
  test::LoadMediaLibraries();
  TTestTask task;
  TFormatContexts f;
  const char* name = nullptr;
  const char* perType = nullptr;
  {
    TScopedOptionsContext o(task);
    AddSpec(o->codec_names, o->nb_codec_names, "v", "mpeg4");
    AddSpec(o->codec_names, o->nb_codec_names, "v:0", "libx264");
    AddSpec(o->codec_names, o->nb_codec_names, "a", "aac");
    AddSpec(o->codec_names, o->nb_codec_names, "a:1", "mp2");

    task.MATCH_PER_STREAM_OPT_codec_names_str(o.Get(), f.ic, f.ic->streams[0], name);
    EXPECT_STREQ(name, "libx264");  // the later matching entry wins
    name = "preset";
    task.MATCH_PER_STREAM_OPT_frame_sizes_str(o.Get(), f.ic, f.ic->streams[0], name);
    EXPECT_STREQ(name, "preset");  // no entry: unchanged
    task.MATCH_PER_STREAM_OPT_codec_names_str(o.Get(), f.ic, f.ic->streams[2], name);
    EXPECT_STREQ(name, "mp2");

    task.MATCH_PER_TYPE_OPT_codec_names_str(o.Get(), "v", perType);
    EXPECT_STREQ(perType, "mpeg4");  // "v:0" is no per-type entry
    const char* data = nullptr;
    task.MATCH_PER_TYPE_OPT_codec_names_str(o.Get(), "d", data);
    EXPECT_EQ(data, nullptr);
  }

  // Handed-out strings outlive the record.
  EXPECT_STREQ(name, "mp2");
  EXPECT_STREQ(perType, "mpeg4");

  // An invalid specifier raises even after an earlier match.
  TScopedOptionsContext o(task);
  AddSpec(o->codec_names, o->nb_codec_names, "v", "mpeg4");
  AddSpec(o->codec_names, o->nb_codec_names, "zz", "bad");
  name = nullptr;
  EXPECT_THROW(task.MATCH_PER_STREAM_OPT_codec_names_str(o.Get(), f.ic, f.ic->streams[0], name), FFmpegException);
  EXPECT_FALSE(task.LastErrMsg().empty());
}

TEST(FFmpegOptModel, AvOptionsHelpers) {
  test::LoadMediaLibraries();
  TTestTask task;
  AVDictionary* a = nullptr;
  AVDictionary* b = nullptr;
  av_dict_set(&a, "b:v", "1M", 0);
  av_dict_set(&a, "g", "12", 0);
  av_dict_set(&a, "threads", "2", 0);
  av_dict_set(&b, "threads", "x", 0);
  TCustomFFmpegOpt::remove_avoptions(&a, b);
  EXPECT_EQ(DictGet(a, "threads"), "<none>");

  AVDictionary* s = TCustomFFmpegOpt::strip_specifiers(a);
  EXPECT_EQ(DictGet(s, "b"), "1M");
  EXPECT_EQ(DictGet(a, "b:v"), "1M");
  av_dict_free(&s);

  EXPECT_THROW(task.assert_avoptions(a), FFmpegException);
  EXPECT_EQ(task.LastErrMsg(), "Option b:v not found.");
  task.HaltOnInvalidOption = false;
  task.FLastErrMsg.clear();
  EXPECT_NO_THROW(task.assert_avoptions(a));
  EXPECT_EQ(task.LastErrMsg(), "Option b:v not found.");
  task.FLastErrMsg.clear();
  task.assert_avoptions(nullptr);
  EXPECT_EQ(task.LastErrMsg(), "");
  av_dict_free(&a);
  av_dict_free(&b);
}

TEST(FFmpegOptModel, MetadataSpecifiersAndCopy) {
  test::LoadMediaLibraries();
  TTestTask task;
  TFormatContexts f;
  {
    TScopedOptionsContext o(task);
    char type = 0;
    int index = 0;
    const char* spec = nullptr;
    EXPECT_EQ(task.parse_meta_type("sx", &type, &index, &spec), -1);
    EXPECT_EQ(task.LastErrMsg(), "Invalid metadata specifier x.");
    EXPECT_EQ(task.parse_meta_type("x", &type, &index, &spec), -1);
    EXPECT_EQ(task.LastErrMsg(), "Invalid metadata type x.");
    EXPECT_EQ(task.parse_meta_type("c:0x2", &type, &index, &spec), 0);
    EXPECT_EQ(type, 'c');
    EXPECT_EQ(index, 2);

    av_dict_set(&f.ic->metadata, "title", "In", 0);
    av_dict_set(&f.ic->metadata, "artist", "Someone", 0);
    av_dict_set(&f.oc->streams[1]->metadata, "title", "Kept", 0);
    EXPECT_EQ(task.copy_metadata("s:a", "g", f.oc, f.ic, o.Get()), 0);
    EXPECT_EQ(DictGet(f.oc->streams[1]->metadata, "title"), "Kept");
    EXPECT_EQ(DictGet(f.oc->streams[1]->metadata, "artist"), "Someone");
    EXPECT_EQ(DictGet(f.oc->streams[2]->metadata, "title"), "In");
    EXPECT_EQ(DictGet(f.oc->streams[0]->metadata, "title"), "<none>");
    EXPECT_EQ(o->metadata_global_manual, 1);
    EXPECT_EQ(o->metadata_streams_manual, 1);

    EXPECT_EQ(task.copy_metadata("g", "c:3", f.oc, f.ic, o.Get()), -1);
    EXPECT_EQ(task.LastErrMsg(), "Invalid chapter index 3 while processing metadata maps.");
    EXPECT_EQ(task.copy_metadata("g", "s:s", f.oc, f.ic, o.Get()), -1);
    EXPECT_EQ(task.LastErrMsg(), "Stream specifier s does not match  any streams.");
  }

  TScopedOptionsContext o2(task);
  EXPECT_EQ(task.copy_metadata("", "g", f.oc, nullptr, o2.Get()), 0);
  EXPECT_EQ(o2->metadata_global_manual + o2->metadata_streams_manual + o2->metadata_chapters_manual, 3);
}

}  // namespace
}  // namespace wodex
