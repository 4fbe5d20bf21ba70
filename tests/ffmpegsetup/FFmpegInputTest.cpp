/*
 * Checks how an input is opened: option text goes in through OpenInput, and the resulting file and
 * stream records are compared with expected values. A successful open returns the index of the new
 * file, while failures either return an error code or raise FFmpegException, and both leave a
 * message and no records. Further tests cover attachments written out during the open, the event
 * raised before stream probing, and the interrupt callbacks that let a blocked read or write end.
 * Times in the records are microseconds, whereas the read and write time-outs are milliseconds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <filesystem>

#include "SetupSupport.h"
#include "common/TestSupport.h"
#include "foundation/FormatRegistry.h"
#include "foundation/MemoryIO.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex::test {
namespace {

TEST(FFmpegInput, TimeOptionsFillTheInputRecord) {
  const std::string file = VideoAudioFixture();
  struct TCase {
    const char* options;
    int64_t start;            // AV_NOPTS_VALUE: none; 1: duration - 500000
    int64_t recording;        // INT64_MAX: none
    int64_t input_ts_offset;  // "itsoffset"
    int64_t lost;             // FInputDuration = duration - lost (-1: 500000 left)
  };
  // The markers 1 and -1 stand for values that depend on the duration, which is known only after
  // the open. For a file of 2000000 microseconds, "-sseof -0.5" gives a start of 1500000 and
  // leaves 500000.
  const TCase cases[] = {
      {"", AV_NOPTS_VALUE, INT64_MAX, 0, 0},
      {"-ss 0.5 -t 1", 500000, 1000000, 0, 500000},
      {"-ss_microsecond 250000 -t_microsecond 750000", 250000, 750000, 0, 250000},
      {"-sseof -0.5", 1, INT64_MAX, 0, -1},
      {"-itsoffset 2", AV_NOPTS_VALUE, INT64_MAX, 2000000, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TSetupTask task;
    ASSERT_EQ(task.OpenInput(c.options, file), 0) << task.LastErrMsg();
    TInputFile* f = task.Finput_files[0].get();
    const int64_t duration = f->ctx->duration;
    // A container without a start time counts as starting at 0, otherwise AV_NOPTS_VALUE would
    // enter the offset sum below.
    const int64_t start_time = f->ctx->start_time == AV_NOPTS_VALUE ? 0 : f->ctx->start_time;
    // Guards the table: the file must be long enough for the cases that skip half a second and
    // then ask for one more.
    ASSERT_GT(duration, 1900000);
    const int64_t start = c.start == 1 ? duration - 500000 : c.start;
    EXPECT_EQ(f->start_time, start);
    EXPECT_EQ(f->recording_time, c.recording);
    EXPECT_EQ(f->input_ts_offset, c.input_ts_offset);
    // The output starts at the requested position: that position becomes time 0.
    EXPECT_EQ(f->ts_offset, c.input_ts_offset - (start == AV_NOPTS_VALUE ? 0 : start) - start_time);
    // Only the skipped start shortens FInputDuration; the recording time does not. In a file of
    // 2000000 microseconds, "-ss 0.5 -t 1" leaves 1500000, not 1000000.
    EXPECT_EQ(task.FInputDuration, c.lost < 0 ? 500000 : duration - c.lost);
    EXPECT_EQ(f->ist_index, 0);
    EXPECT_EQ(f->nb_streams, 2);
    ASSERT_EQ(task.nb_input_streams(), 2);
    // Streams start out discarded, and an output that maps one clears the mark. Nothing is mapped
    // here, so the demuxer is told to drop the packets too.
    EXPECT_EQ(task.Finput_streams[0]->discard, 1);
    EXPECT_EQ(task.Finput_streams[0]->st->discard, AVDISCARD_ALL);
  }
}

TEST(FFmpegInput, SecondShorterInputKeepsTheLongestDuration) {
  TSetupTask task;
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  const int64_t first = task.FInputDuration;
  // The result is the file index, so success for the second input is 1 and not 0.
  ASSERT_EQ(task.OpenInput("", LargeVideo6chFixture()), 1);
  EXPECT_EQ(task.FInputDuration, first);
  // Input streams share one list across files: the first file holds entries 0 and 1, so the second
  // begins at 2.
  EXPECT_EQ(task.Finput_files[1]->ist_index, 2);
  EXPECT_EQ(task.Finput_streams[2]->file_index, 1);
}

TEST(FFmpegInput, CopyTsOffsets) {
  const std::string file = VideoAudioFixture();
  TSetupTask a;
  ASSERT_EQ(a.OpenInput("-copyts -itsoffset 1 -ss 0.5", file), 0);
  // With -copyts the source timestamps are kept, so the 0.5 second seek does not enter the offset
  // and only -itsoffset remains.
  EXPECT_EQ(a.Finput_files[0]->ts_offset, 1000000);
  TSetupTask b;
  ASSERT_EQ(b.OpenInput("-copyts -start_at_zero -itsoffset 1", file), 0);
  // Adding -start_at_zero takes the container's start time off again, but still no seek position.
  EXPECT_EQ(b.Finput_files[0]->ts_offset, 1000000 - b.Finput_files[0]->ctx->start_time);
}

TEST(FFmpegInput, FormatAndDecoderChoice) {
  const std::string file = VideoAudioFixture();
  const AVInputFormat* own = RegisteredMatroska();
  struct TCase {
    const char* options;
    const char* video_decoder;
    AVCodecID video_codec_id;
    const char* audio_decoder;
  };
  // Naming h264 for a stream that is MPEG-4 shows that the option wins over the codec found in the
  // file. The open still succeeds, and codec_id in the stream parameters follows the chosen
  // decoder.
  const TCase cases[] = {
      {"", "mpeg4", AV_CODEC_ID_MPEG4, "pcm_s16le"},
      {"-f wodexmkv", "mpeg4", AV_CODEC_ID_MPEG4, "pcm_s16le"},
      {"-c:v mpeg4", "mpeg4", AV_CODEC_ID_MPEG4, "pcm_s16le"},
      {"-vcodec h264", "h264", AV_CODEC_ID_H264, "pcm_s16le"},
      {"-c:v:0 h264 -c:a pcm_s16le", "h264", AV_CODEC_ID_H264, "pcm_s16le"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TSetupTask task;
    ASSERT_EQ(task.OpenInput(c.options, file), 0) << task.LastErrMsg();
    if (std::string(c.options) == "-f wodexmkv") {
      // Comparing pointers proves that -f selected this registered format itself, since the
      // decoders alone would look the same with another Matroska demuxer.
      EXPECT_EQ(task.Finput_files[0]->ctx->iformat, own);
    }
    ASSERT_TRUE(task.Finput_streams[0]->avdec);
    EXPECT_STREQ(task.Finput_streams[0]->avdec->name, c.video_decoder);
    EXPECT_EQ(task.Finput_streams[0]->st->codecpar->codec_id, c.video_codec_id);
    ASSERT_TRUE(task.Finput_streams[1]->avdec);
    EXPECT_STREQ(task.Finput_streams[1]->avdec->name, c.audio_decoder);
    EXPECT_EQ(task.Finput_streams[1]->dec_ctx->ch_layout.nb_channels, 2);
  }
}

TEST(FFmpegInput, StreamOptions) {
  const std::string file = VideoAudioFixture();
  TSetupTask task;
  // Options with :v or :a must reach only streams of that type, so the checks below pair a changed
  // value on one stream with the default on the other.
  ASSERT_EQ(task.OpenInput("-discard:v nokey -itsscale:a 2 -r:v 30 -hwaccel qsv -hwaccel_device hw -autorotate 0 "
                           "-tag:v XVID -guess_layout_max 1",
                           file),
            0)
      << task.LastErrMsg();
  TInputStream* v = task.Finput_streams[0].get();
  TInputStream* a = task.Finput_streams[1].get();
  EXPECT_EQ(v->user_set_discard, AVDISCARD_NONKEY);
  EXPECT_EQ(a->user_set_discard, AVDISCARD_NONE);
  EXPECT_DOUBLE_EQ(a->ts_scale, 2.0);
  EXPECT_DOUBLE_EQ(v->ts_scale, 1.0);
  EXPECT_EQ(v->framerate.num, 30);
  EXPECT_EQ(v->framerate.den, 1);
  EXPECT_EQ(v->hwaccel_id, HWACCEL_QSV);
  EXPECT_EQ(v->hwaccel_device, "hw");
  // No output format was requested for the hardware decoder, and NONE records that.
  EXPECT_EQ(v->hwaccel_output_format, AV_PIX_FMT_NONE);
  EXPECT_EQ(v->autorotate, 0);
  EXPECT_EQ(v->st->codecpar->codec_tag, MKTAG('X', 'V', 'I', 'D'));
  EXPECT_EQ(a->guess_layout_max, 1);
  // The resample fields start with the values of the stream itself, so they already hold its
  // picture size and sound format before a frame is decoded.
  EXPECT_EQ(v->resample_width, 320);
  EXPECT_EQ(v->resample_height, 240);
  EXPECT_EQ(a->resample_channels, 2);
  EXPECT_EQ(a->resample_sample_rate, 44100);
  // The lookup goes by pixel format. A software format such as YUV420P belongs to no hardware
  // decoder and yields null.
  EXPECT_EQ(TCustomFFmpegOpt::get_hwaccel(AV_PIX_FMT_QSV)->id, HWACCEL_QSV);
  EXPECT_EQ(TCustomFFmpegOpt::get_hwaccel(AV_PIX_FMT_YUV420P), nullptr);
}

TEST(FFmpegInput, FailuresReturnOrRaiseAndLeaveNothing) {
  const std::string file = VideoAudioFixture();
  struct TCase {
    const char* options;
    const char* file;  // nullptr: the fixture
    int result;        // 0: raises
    const char* message;
  };
  // A non-zero result is the code OpenInput must return, and the message is then only the start of
  // the text. A result of 0 means that the open must raise, with exactly this message.
  const TCase cases[] = {
      {"-f nosuchformat", nullptr, AVERROR(EINVAL), "Unknown input format: \"nosuchformat\""},
      {"-g 5", nullptr, AVERROR(EINVAL), "Codec AVOption g ("},
      {"", "/nonexistent/dir/x.mkv", AVERROR(ENOENT), "/nonexistent/dir/x.mkv: "},
      {"-c:v nosuchcodec", nullptr, 0, "Unknown decoder \"nosuchcodec\""},
      {"-c:v pcm_s16le", nullptr, 0, "Invalid decoder type \"pcm_s16le\""},
      {"-hwaccel vdpau", nullptr, 0, "Unrecognized hwaccel: vdpau.\r\nSupported hwaccels: qsv"},
      {"-discard:v bogus", nullptr, 0, "Error parsing discard bogus."},
      {"-r:v abc", nullptr, 0, "Error parsing framerate abc."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TSetupTask task;
    const std::string name = c.file ? c.file : file;
    if (c.result) {
      EXPECT_EQ(task.OpenInput(c.options, name), c.result);
      // A match at position 0 makes this a prefix test, because the remainder holds the option's
      // help text or the system's error text.
      EXPECT_EQ(task.LastErrMsg().rfind(c.message, 0), 0u) << task.LastErrMsg();
    } else {
      try {
        task.OpenInput(c.options, name);
        // Reached only when the open returned instead of raising, whatever value it returned.
        ADD_FAILURE() << "no exception";
      } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(task.LastErrMsg(), c.message);
      }
    }
    // Both kinds of failure must undo the open completely, or later file and stream indexes would
    // be shifted.
    EXPECT_EQ(task.nb_input_files(), 0);
    EXPECT_EQ(task.nb_input_streams(), 0);
  }
  // The second half of this message contains the fixture's path, which is known only at run time,
  // so it is checked apart from the table.
  TSetupTask task;
  EXPECT_EQ(task.OpenInput("-g 5", file), AVERROR(EINVAL));
  EXPECT_NE(task.LastErrMsg().find("specified for input file #0 (" + file + ") is not a decoding option."),
            std::string::npos)
      << task.LastErrMsg();
}

// Runs an open with the current directory set to ADir.
int OpenInputIn(TSetupTask& ATask, const std::string& ADir, const std::string& AOptions, const std::string& AFile) {
  // The current directory belongs to the whole process, so it is remembered here and put back
  // after the open. AFile must be absolute, because a relative name would be resolved inside ADir.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(ADir);
  const int r = ATask.OpenInput(AOptions, AFile);
  std::filesystem::current_path(old);
  return r;
}

TEST(FFmpegInput, AttachmentDumpKeepsTheTagsBaseName) {
  const std::string file = AttachmentFixture("setup-attach-up.mkv", "../x.bin", "PAYLOAD-1");
  const std::string dir = TempDir("dump");
  // Running one level down gives the tag's "../x.bin" a place to land that can be checked: if the
  // folder part were kept, the file would appear in dir, and by base name it appears in sub.
  const std::string sub = dir + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  TSetupTask task;
  ASSERT_EQ(OpenInputIn(task, sub, "-dump_attachment:t \"\"", file), 0) << task.LastErrMsg();
  EXPECT_FALSE(FileExists(dir + "/x.bin"));
  EXPECT_EQ(ReadFile(sub + "/x.bin"), "PAYLOAD-1");
}

TEST(FFmpegInput, AttachmentDumpRefusesNamesThatAreNoFile) {
  // The base names of these tags are "..", "." and "..", none of which can name a file.
  for (const char* tag : {"..", ".", "a/.."}) {
    SCOPED_TRACE(tag);
    // The tag cannot be part of the fixture's own name because it may hold a slash, so a word
    // replaces it: "a/.." becomes adotdot, ".." becomes dotdot and "." becomes dot.
    const std::string file = AttachmentFixture(std::string("setup-attach-") + (tag[0] == 'a' ? "adotdot" : tag[1] ? "dotdot" : "dot") + ".mkv", tag, "PAYLOAD-2");
    const std::string dir = TempDir("refuse");
    TSetupTask task;
    // The refused dump does not fail the input: the open still returns 0 and simply writes
    // nothing.
    ASSERT_EQ(OpenInputIn(task, dir, "-dump_attachment:t \"\"", file), 0) << task.LastErrMsg();
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

TEST(FFmpegInput, AttachmentDumpOverwritesOnlyWithY) {
  const std::string file = AttachmentFixture("setup-attach-plain.mkv", "y.bin", "PAYLOAD-3");
  const std::string dir = TempDir("overwrite");
  WriteFile(dir + "/y.bin", "OLD");
  {
    TSetupTask task;
    // An existing target is not an error either. The open succeeds, the old content stays, and the
    // message is the sign that the dump was left out.
    ASSERT_EQ(OpenInputIn(task, dir, "-dump_attachment:t \"\"", file), 0);
    EXPECT_EQ(ReadFile(dir + "/y.bin"), "OLD");
    EXPECT_EQ(task.LastErrMsg(), "File \"file:y.bin\" already exists. Ignore.");
  }
  {
    TSetupTask task;
    ASSERT_EQ(OpenInputIn(task, dir, "-y -dump_attachment:t \"\"", file), 0);
    EXPECT_EQ(ReadFile(dir + "/y.bin"), "PAYLOAD-3");
  }
  {
    // An explicit name is the user's choice, folder included.
    TSetupTask task;
    ASSERT_EQ(task.OpenInput("-dump_attachment:t " + dir + "/named.bin", file), 0);
    EXPECT_EQ(ReadFile(dir + "/named.bin"), "PAYLOAD-3");
  }
  {
    TSetupTask task;
    try {
      // The contradiction is raised as an exception, not returned, and no input may stay
      // registered after it.
      task.OpenInput("-y -n -dump_attachment:t \"\"", file);
      ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
      EXPECT_STREQ(e.what(), "Error, both -y and -n supplied.");
    }
    EXPECT_EQ(task.nb_input_files(), 0);
  }
}

TEST(FFmpegInput, BeforeFindStreamInfoIsRaised) {
  TSetupTask task;
  AVFormatContext* seen = nullptr;
  TObject* sender = nullptr;
  // The handler stores what it was given, so the checks after the open can compare both pointers
  // with the finished task.
  task.FOnBeforeFindStreamInfo = [&](TObject* ASender, AVFormatContext* ACtx) {
    sender = ASender;
    seen = ACtx;
  };
  ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
  EXPECT_EQ(sender, &task);
  // The event passes the very context that the file record holds afterwards, so what a handler
  // sets on it applies to the opened input.
  EXPECT_EQ(seen, task.Finput_files[0]->ctx.get());
}

TEST(FFmpegInput, InterruptCallbacks) {
  // This test opens no media, so the libraries are loaded by hand before av_gettime_relative is
  // called.
  LoadMediaLibraries();
  constexpr int64_t kOff = INT64_MAX, kCancel = 0;
  struct TCase {
    bool broken;
    int64_t ago;  // microseconds since the stamp, or kOff / kCancel
    int32_t timeout;
    int read;  // a read's time-out is told from a stop
    int write;
  };
  constexpr int kStop = CInterruptStopped, kTimedOut = CInterruptTimedOut;
  // A stamp 1000000 microseconds old is 1000 ms: over a limit of 500 it has timed out, under 5000
  // it goes on, and a limit of 0 means no limit. FBroken ends reads at once and takes precedence
  // over a time-out, but a write goes on until its own stamp is cancelled or too old.
  const TCase cases[] = {
      {false, kOff, 30000, 0, 0},          {false, 1000000, 500, kTimedOut, 1}, {false, 1000000, 0, 0, 0},
      {false, 1000000, 5000, 0, 0},        {false, kCancel, 500, kStop, 1},     {true, kOff, 30000, kStop, 0},
      {true, 1000000, 500, kStop, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.ago) + " " + std::to_string(c.timeout) + (c.broken ? " broken" : ""));
    TSetupTask task;
    task.FBroken = c.broken;
    task.FReadTimeout = c.timeout;
    task.FWriteTimeout = c.timeout;
    // The two markers are stored as they stand; other ages are turned into a point on the relative
    // clock that the callbacks measure against.
    const int64_t stamp = c.ago == kOff || c.ago == kCancel ? c.ago : av_gettime_relative() - c.ago;
    task.FLastRead = stamp;
    task.FLastWrite = stamp;
    // The callback is called with its opaque pointer, just as libavformat does, so the link back
    // to the task is tested as well.
    EXPECT_EQ(task.FReadCallback.callback(task.FReadCallback.opaque), c.read);
    EXPECT_EQ(task.FWriteCallback.callback(task.FWriteCallback.opaque), c.write);
  }
}

// A free TCP port of the loopback interface.
int FreePort() {
  // The address is zeroed, so bind is asked for port 0 and the system picks a free one.
  // getsockname tells which, in network byte order, and closing the socket releases the port for
  // the listener under test.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST(FFmpegInput, ReadTimeoutEndsABlockingOpen) {
  TSetupTask task;
  task.FReadTimeout = 300;
  // With listen=1 the open waits for a client. None ever connects, so only the interrupt callback
  // can end the wait.
  const std::string url = "tcp://127.0.0.1:" + std::to_string(FreePort()) + "?listen=1";
  const auto start = std::chrono::steady_clock::now();
  // AVERROR_EXIT is the code libavformat gives for an operation stopped by its interrupt callback.
  EXPECT_EQ(task.OpenInput("", url), AVERROR_EXIT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a guard: the time-out ended it
  EXPECT_EQ(task.LastErrMsg().rfind(url + ": ", 0), 0u) << task.LastErrMsg();
  EXPECT_EQ(task.nb_input_files(), 0);
}

}  // namespace
}  // namespace wodex::test
