// Join mode set-up: one group of output-stream records per input, sharing the
// output's streams and encoders; a failed group rolls the whole output back.
#include <gtest/gtest.h>

#include <algorithm>

#include "../ffmpegsetup/SetupSupport.h"
#include "common/TestSupport.h"

namespace wodex::test {
namespace {

std::string VideoOnlyFixture() {
  return Fixture("join-v320.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "mpeg4",
                                   "-pix_fmt", "yuv420p"});
}

// Frees the graphs, the joined records (each shared part once) and the
// groups' file records (they share output 0's context, which the task frees).
void ReleaseJoin(TSetupTask& task) {
  for (auto& fg : task.Ffiltergraphs) free_filtergraph(std::move(fg));
  task.Ffiltergraphs.clear();
  task.FreeOutputStreams();
  task.Foutput_files.resize(std::min<size_t>(task.Foutput_files.size(), 1));  // output 0 owns the shared context
}

TEST(JoinSetup, OneGroupPerInputSharingTheOutput) {
  struct TCase {
    std::string options;
    bool copy;
  };
  const TCase cases[] = {{"-c:v mpeg4 -c:a pcm_s16le", false}, {"-c copy", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string dir = TempDir("join-groups");
    TSetupTask task;
    ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
    ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 1);
    ASSERT_EQ(task.OpenOutput(c.options, dir + "/out.mkv", true), 0) << task.LastErrMsg();
    EXPECT_TRUE(task.FJoinMode);
    EXPECT_EQ(task.Fnb_output_streams_join, 2);
    ASSERT_EQ(task.nb_output_streams(), 4);
    ASSERT_EQ(task.nb_output_files(), 2);
    EXPECT_EQ(task.Foutput_files[1]->ctx.get(), task.Foutput_files[0]->ctx.get());
    EXPECT_EQ(task.Foutput_files[1]->ost_index, 2);
    for (int k = 0; k < 2; k++) {
      TOutputStream* first = task.Foutput_streams[k].get();
      TOutputStream* second = task.Foutput_streams[2 + k].get();
      EXPECT_EQ(first->file_index, 0);
      EXPECT_EQ(second->file_index, 1);
      EXPECT_EQ(second->st, first->st);
      EXPECT_EQ(second->enc_ctx.get(), first->enc_ctx.get());
      EXPECT_EQ(task.Finput_streams[first->source_index]->file_index, 0);
      ASSERT_GE(second->source_index, 0);
      TInputStream* src = task.Finput_streams[second->source_index].get();
      EXPECT_EQ(src->file_index, 1);
      EXPECT_EQ(src->st->codecpar->codec_type, first->st->codecpar->codec_type);
      EXPECT_EQ(src->discard, 0);
      EXPECT_EQ(second->encoding_needed, c.copy ? 0 : 1);
      EXPECT_EQ(second->filter != nullptr, !c.copy);
      if (!c.copy) {
        EXPECT_NE(second->filter, first->filter);
      }
    }
    EXPECT_EQ(task.nb_filtergraphs(), c.copy ? 0 : 4);
    // Two inputs of about 2 s each.
    EXPECT_NEAR(static_cast<double>(task.OutputDuration()), 4e6, 1e5);
    ReleaseJoin(task);
  }
}

TEST(JoinSetup, InputsWithDifferentStreamsRollTheOutputBack) {
  struct TCase {
    std::string second;
    std::string options;
  };
  const TCase cases[] = {
      {VideoOnlyFixture(), "-c:v mpeg4 -c:a pcm_s16le"},            // the second input lacks audio
      {VideoAudioFixture(), "-map 0:0 -map 0:1 -c:v mpeg4 -c:a pcm_s16le"},  // maps for input 0 only
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string dir = TempDir("join-mismatch");
    TSetupTask task;
    ASSERT_EQ(task.OpenInput("", VideoAudioFixture()), 0);
    ASSERT_EQ(task.OpenInput("", c.second), 1);
    EXPECT_EQ(task.OpenOutput(c.options, dir + "/out.mkv", true), -1);
    EXPECT_EQ(task.LastErrMsg(), "Cannot join files with diffrent streams state");
    EXPECT_FALSE(FileExists(dir + "/out.mkv"));
    EXPECT_FALSE(task.FJoinMode);
    EXPECT_EQ(task.Fnb_output_streams_join, 0);
    EXPECT_EQ(task.nb_output_streams(), 0);
    EXPECT_EQ(task.nb_output_files(), 0);
    EXPECT_EQ(task.nb_filtergraphs(), 0);
    for (TInputStream* ist : Records(task.Finput_streams)) {
      EXPECT_TRUE(ist->filters.empty());
      EXPECT_EQ(ist->decoding_needed, 0);
    }
    EXPECT_EQ(task.OutputDuration(), -1);
  }
}

}  // namespace
}  // namespace wodex::test
