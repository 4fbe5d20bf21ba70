/*
 * Checks what output options do to individual output streams. An input is opened, an output is
 * opened on it, and the stream records, encoder contexts and libavformat streams are then compared
 * with the options given. Most set-up errors here raise an exception, and the task must then be
 * back in the state it had before the output. Two-pass logs and attachments get separate tests
 * because they also depend on files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "SetupSupport.h"
#include "common/TestSupport.h"
#include "runtime/AVUtilStubs.h"

namespace wodex::test {
namespace {

// Builds a comma-separated list of consecutive numbers for the matrix options: Matrix(3, 5) gives
// "5,6,7".
std::string Matrix(int ACount, int AFirst) {
  std::string s;
  for (int i = 0; i < ACount; i++) s += (i ? "," : "") + std::to_string(AFirst + i);
  return s;
}

TEST(FFmpegOutputStream, OptionsFillTheStreamRecords) {
  const std::string in = VideoAudioFixture();
  const std::string dir = TempDir("ost");
  WriteFile(dir + "/script.txt", "vflip");
  // The check runs after the output was opened successfully, so it can index the stream lists
  // directly.
  struct TCase {
    std::string options;
    std::function<void(TSetupTask&)> check;
  };
  // The first two cases are the same tag in two spellings. A tag stores its first letter in the
  // lowest byte, so 0x44495658 reads 58 56 49 44 from the low end, which is X, V, I, D.
  const TCase cases[] = {
      {"-map 0:v -c:v mpeg4 -tag:v XVID",
       [](TSetupTask& t) {
         EXPECT_EQ(t.Foutput_streams[0]->enc_ctx->codec_tag, MKTAG('X', 'V', 'I', 'D'));
         // The encoder context and the stream parameters both need the tag, since the muxer reads
         // the latter.
         EXPECT_EQ(t.Foutput_streams[0]->st->codecpar->codec_tag, MKTAG('X', 'V', 'I', 'D'));
       }},
      {"-map 0:v -c:v mpeg4 -tag:v 0x44495658",
       [](TSetupTask& t) { EXPECT_EQ(t.Foutput_streams[0]->enc_ctx->codec_tag, MKTAG('X', 'V', 'I', 'D')); }},
      {"-map 0:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -streamid 0:33 -streamid 1:45",
       [](TSetupTask& t) {
         // The option is "index:id", so "0:33" gives output stream 0 the id 33.
         EXPECT_EQ(t.Foutput_streams[0]->st->id, 33);
         EXPECT_EQ(t.Foutput_streams[1]->st->id, 45);
       }},
      {"-map 0:v -c:v mpeg4 -pix_fmt yuv422p",
       [](TSetupTask& t) {
         EXPECT_EQ(t.Foutput_streams[0]->enc_ctx->pix_fmt, AV_PIX_FMT_YUV422P);
         EXPECT_EQ(t.Foutput_streams[0]->keep_pix_fmt, 0);
       }},
      {"-map 0:v -c:v mpeg4 -pix_fmt +",
       [](TSetupTask& t) {
         // A plain "+" forces no format: pix_fmt stays open and only the wish to keep the source's
         // format is recorded.
         EXPECT_EQ(t.Foutput_streams[0]->enc_ctx->pix_fmt, AV_PIX_FMT_NONE);
         EXPECT_EQ(t.Foutput_streams[0]->keep_pix_fmt, 1);
       }},
      {"-map 0:v -c:v mpeg4 -intra_matrix " + Matrix(70, 8) + " -inter_matrix " + Matrix(64, 16) +
           " -chroma_intra_matrix " + Matrix(64, 1),
       [](TSetupTask& t) {
         AVCodecContext* c = t.Foutput_streams[0]->enc_ctx.get();
         // An assertion inside a lambda leaves only that lambda, which is enough to keep the reads
         // below from a null matrix.
         ASSERT_TRUE(c->intra_matrix && c->inter_matrix && c->chroma_intra_matrix);
         EXPECT_EQ(c->intra_matrix[0], 8);
         // A matrix has 64 coefficients. This list has 70 values starting at 8, so the last one
         // used is 8 + 63 = 71 and the six after it are ignored.
         EXPECT_EQ(c->intra_matrix[63], 71);
         EXPECT_EQ(c->inter_matrix[63], 79);
         EXPECT_EQ(c->chroma_intra_matrix[5], 6);
       }},
      {"-map 0:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -vf hflip",
       [](TSetupTask& t) {
         EXPECT_EQ(t.Foutput_streams[0]->avfilter, "hflip");
         // The option -vf concerns video only. The audio stream is encoded too and still needs a
         // graph, so it gets the pass-through filter anull.
         EXPECT_EQ(t.Foutput_streams[1]->avfilter, "anull");
       }},
      {"-map 0:v -c:v mpeg4 -filter_script:v " + dir + "/script.txt",
       [](TSetupTask& t) { EXPECT_EQ(t.Foutput_streams[0]->avfilter, "vflip"); }},
      {"-map 0:v -c:v mpeg4 -aspect 16:9 -r 30 -s 160x120 -q:v 3 -bsf:v null -frames:v 7",
       [](TSetupTask& t) {
         TOutputStream* o = t.Foutput_streams[0].get();
         EXPECT_EQ(o->frame_aspect_ratio.num, 16);
         EXPECT_EQ(o->frame_aspect_ratio.den, 9);
         EXPECT_EQ(o->frame_rate.num, 30);
         EXPECT_EQ(o->enc_ctx->width, 160);
         EXPECT_EQ(o->enc_ctx->height, 120);
         EXPECT_TRUE(o->enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
         // Quality is stored in lambda units: with FF_QP2LAMBDA at 118, "-q:v 3" becomes 354. The
         // encoder heeds it only together with the QSCALE flag.
         EXPECT_EQ(o->enc_ctx->global_quality, 3 * FF_QP2LAMBDA);
         EXPECT_EQ(o->bsf_ctx->size(), 1u);
         EXPECT_EQ(o->max_frames, 7);
       }},
      {"-map 0:v -map 0:a -c copy",
       [](TSetupTask& t) {
         EXPECT_EQ(t.Foutput_streams[0]->stream_copy, 1);
         EXPECT_EQ(t.Foutput_streams[0]->encoding_needed, 0);
         // A copied stream has no encoder, and its input stream needs no decoding because packets
         // pass through unchanged.
         EXPECT_EQ(t.Foutput_streams[0]->enc, nullptr);
         EXPECT_EQ(t.Foutput_streams[1]->stream_copy, 1);
         EXPECT_EQ(t.Finput_streams[0]->decoding_needed, 0);
       }},
      {"-map 0:a -c:a pcm_s16le -ac 1 -ar 22050 -sample_fmt:a s16",
       [](TSetupTask& t) {
         AVCodecContext* c = t.Foutput_streams[0]->enc_ctx.get();
         EXPECT_EQ(c->ch_layout.nb_channels, 1);
         EXPECT_EQ(c->sample_rate, 22050);
         EXPECT_EQ(c->sample_fmt, AV_SAMPLE_FMT_S16);
       }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TSetupTask task;
    ASSERT_EQ(task.OpenInput("", in), 0);
    ASSERT_EQ(task.OpenOutput(c.options, dir + "/out" + std::to_string(n++) + ".mkv"), 0) << task.LastErrMsg();
    // These hold for all cases, copied streams included. Matroska wants codec headers in the file
    // header, hence the global header flag, and the queue takes packets that arrive before that
    // header is written.
    for (TOutputStream* ost : Records(task.Foutput_streams)) {
      EXPECT_EQ(ost->file_index, 0);
      EXPECT_TRUE(ost->enc_ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
      EXPECT_EQ(ost->max_muxing_queue_size, 128);
      EXPECT_TRUE(ost->muxing_queue);
    }
    c.check(task);
  }
}

TEST(FFmpegOutputStream, SetUpErrorsRaiseAndRollBack) {
  const std::string in = VideoAudioFixture();
  const std::string dir = TempDir("osterr");
  WriteFile(dir + "/script.txt", "vflip");
  struct TCase {
    std::string options;
    std::string message;
  };
  // Messages are compared in full, including their line breaks. Matrix(63, 1) is one value short:
  // its entries fill coefficients 0 to 62, no comma follows the last, and so the error names
  // coefficient 62.
  const TCase cases[] = {
      {"-map 0:v -c:v mpeg4 -vf hflip -filter_script:v " + dir + "/script.txt",
       "Both -filter and -filter_script set for output stream #1:0."},
      {"-map 0:v -c:v copy -vf hflip",
       "Filtergraph \"hflip\" was defined for video output stream 0:0 but codec copy was selected.\r\n"
       "Filtering and streamcopy cannot be used together."},
      {"-map 0:a -c:a copy -filter_script:a " + dir + "/script.txt",
       "Filtergraph script \"" + dir +
           "/script.txt\" was defined for audio output stream 0:0 but codec copy was selected.\r\n"
           "Filtering and streamcopy cannot be used together."},
      {"-map 0:v -c:v mpeg4 -pix_fmt nosuch", "Unknown pixel format requested: nosuch."},
      {"-map 0:v -c:v mpeg4 -intra_matrix " + Matrix(63, 1),
       "Syntax error in matrix \"" + Matrix(63, 1) + "\" at coeff 62"},
      {"-map 0:v -c:v mpeg4 -aspect 0:1", "Invalid aspect ratio: 0:1"},
      {"-map 0:v -c:v mpeg4 -r abc", "Invalid framerate value: abc"},
      {"-map 0:v -c:v mpeg4 -s x", "Invalid frame size: x."},
      {"-map 0:v -c:v mpeg4 -bsf:v nosuch", "Unknown bitstream filter nosuch"},
      {"-map 0:v -c:v nosuchenc", "Unknown encoder \"nosuchenc\""},
      {"-map 0:a -c:a pcm_s16le -sample_fmt nosuch", "Invalid sample format \"nosuch\""},
      {"-map 0:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -rc_override 1,2", "error parsing rc_override"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TSetupTask task;
    ASSERT_EQ(task.OpenInput("", in), 0);
    // OpenOutputRaised hands back the text of the exception, and the task must keep the same text
    // as its last error.
    EXPECT_EQ(task.OpenOutputRaised(c.options, dir + "/out.mkv"), c.message);
    EXPECT_EQ(task.LastErrMsg(), c.message);
    EXPECT_EQ(task.nb_output_files(), 0);
    EXPECT_EQ(task.nb_output_streams(), 0);
    EXPECT_EQ(task.nb_filtergraphs(), 0);
    // A case that maps the video stream has already claimed it when the error occurs. The
    // roll-back must mark it as discarded again, or its packets would be read for no output.
    EXPECT_EQ(task.Finput_streams[0]->discard, 1);
    EXPECT_FALSE(FileExists(dir + "/out.mkv"));
  }
}

TEST(FFmpegOutputStream, TwoPassLogPerOutputStream) {
  const std::string dir = TempDir("pass");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  // Mapping the same video twice gives two encoders. Each must write its statistics to a log of
  // its own, named from the prefix and the stream index, or one would overwrite the other.
  ASSERT_EQ(task.OpenOutput("-map 0:v -map 0:v -c:v mpeg4 -pass 1 -passlogfile " + dir + "/pl", dir + "/out.mkv"), 0)
      << task.LastErrMsg();
  ASSERT_EQ(task.nb_output_streams(), 2);
  EXPECT_TRUE(task.Foutput_streams[0]->logfile);
  EXPECT_TRUE(task.Foutput_streams[1]->logfile);
  EXPECT_TRUE(FileExists(dir + "/pl-0.log"));
  EXPECT_TRUE(FileExists(dir + "/pl-1.log"));
  EXPECT_TRUE(task.Foutput_streams[0]->enc_ctx->flags & AV_CODEC_FLAG_PASS1);
}

TEST(FFmpegOutputStream, PassTwoReadsItsOwnLog) {
  const std::string dir = TempDir("pass2");
  // The name has to follow the pattern of pass 1, prefix plus "-0.log", for output stream 0 to
  // find it.
  WriteFile(dir + "/pl-0.log", "stats of stream 0");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  ASSERT_EQ(task.OpenOutput("-map 0:v -c:v mpeg4 -pass 2 -passlogfile " + dir + "/pl", dir + "/out.mkv"), 0)
      << task.LastErrMsg();
  ASSERT_TRUE(task.Foutput_streams[0]->enc_ctx->stats_in);
  // The log is handed over whole and as a terminated string, which is the form encoders expect in
  // stats_in.
  EXPECT_STREQ(task.Foutput_streams[0]->enc_ctx->stats_in, "stats of stream 0");
  TSetupTask missing;
  ASSERT_EQ(missing.OpenInput("", VideoAudioFixture()), 0);
  // Pass 2 cannot work without statistics, so a missing log raises and does not start an empty
  // one.
  EXPECT_EQ(missing.OpenOutputRaised("-map 0:v -c:v mpeg4 -pass 2 -passlogfile " + dir + "/none", dir + "/o2.mkv"),
            "Error reading log file \"" + dir + "/none-0.log\" for pass-2 encoding");
}

TEST(FFmpegOutputStream, AttachmentExtradataIsPadded) {
  const std::string dir = TempDir("attach");
  WriteFile(dir + "/fonts.bin", "ATTACHED-BYTES");
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  ASSERT_EQ(task.OpenOutput("-map 0:v -c:v mpeg4 -attach " + dir + "/fonts.bin", dir + "/out.mkv"), 0)
      << task.LastErrMsg();
  ASSERT_EQ(task.nb_output_streams(), 2);
  // The attachment becomes a stream of its own, placed after the mapped video.
  TOutputStream* ost = task.Foutput_streams[1].get();
  EXPECT_EQ(ost->attachment_filename, dir + "/fonts.bin");
  EXPECT_EQ(ost->stream_copy, 0);
  // The whole content sits in extradata and no packets will follow, so the stream counts as
  // finished from the start.
  EXPECT_EQ(ost->finished, 1);
  const AVCodecParameters* par = ost->st->codecpar;
  ASSERT_EQ(par->extradata_size, 14);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(par->extradata), 14), "ATTACHED-BYTES");
  // Libav code may read a little past the end of extradata, so zeroed padding must follow the 14
  // bytes. The padding is not part of extradata_size.
  for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; i++) EXPECT_EQ(par->extradata[14 + i], 0) << i;
  const AVDictionaryEntry* e = av_dict_get(ost->st->metadata, "filename", nullptr, 0);
  ASSERT_TRUE(e);
  // The tag holds only the base name; the local folder does not get into the output.
  EXPECT_STREQ(e->value, "fonts.bin");

  TSetupTask missing;
  ASSERT_EQ(missing.OpenInput("", VideoAudioFixture()), 0);
  // In contrast to a missing pass log, a missing attachment is reported by the return value -1 and
  // does not raise.
  EXPECT_EQ(missing.OpenOutput("-map 0:v -c:v mpeg4 -attach " + dir + "/none.bin", dir + "/o2.mkv"), -1);
  EXPECT_EQ(missing.LastErrMsg(), "Could not open attachment file " + dir + "/none.bin.");
  EXPECT_EQ(missing.nb_output_streams(), 0);
}

}  // namespace
}  // namespace wodex::test
