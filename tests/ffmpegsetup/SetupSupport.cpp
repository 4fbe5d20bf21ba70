#include "SetupSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/TestSupport.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex::test {

TSetupTask::TSetupTask() {
  LoadMediaLibraries();
  InitOptionDef();
}

TSetupTask::~TSetupTask() {
  for (TFilterGraph* fg : Ffiltergraphs) free_filtergraph(fg);
  Ffiltergraphs.clear();
  for (TOutputStream* ost : Foutput_streams) free_output_stream(ost);
  Foutput_streams.clear();
  for (TOutputFile* of : Foutput_files) {
    if (of->ctx) {
      if (!(of->ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&of->ctx->pb);
      avformat_free_context(of->ctx);
    }
    av_dict_free(&of->opts);
    delete of;
  }
  Foutput_files.clear();
  for (TInputStream* ist : Finput_streams) free_input_stream(ist);
  Finput_streams.clear();
  for (TInputFile* f : Finput_files) {
    avformat_close_input(&f->ctx);
    delete f;
  }
  Finput_files.clear();
}

int TSetupTask::OpenInput(const std::string& AOptions, const std::string& AFileName) {
  TOptionsContext o;
  init_options(&o);
  try {
    const int r = open_input_file(&o, AOptions, "", AFileName);
    uninit_options(&o);
    return r;
  } catch (...) {
    uninit_options(&o);
    throw;
  }
}

int TSetupTask::OpenOutput(const std::string& AOptions, const std::string& AFileName, bool AJoin) {
  TOptionsContext o;
  init_options(&o);
  try {
    const int r = open_output_file(&o, AOptions, "", AFileName, AJoin);
    uninit_options(&o);
    return r;
  } catch (...) {
    uninit_options(&o);
    throw;
  }
}

std::string TSetupTask::OpenOutputRaised(const std::string& AOptions, const std::string& AFileName) {
  try {
    OpenOutput(AOptions, AFileName);
  } catch (const FFmpegException& e) {
    return e.what();
  }
  return "";
}

std::string VideoAudioFixture() {
  return Fixture("setup-va320.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                     "-i", "sine=frequency=440:duration=2", "-ac", "2", "-c:v", "mpeg4", "-c:a",
                                     "pcm_s16le", "-pix_fmt", "yuv420p"});
}

std::string LargeVideo6chFixture() {
  return Fixture("setup-va640-6ch.mkv",
                 {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=1", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=1", "-ac", "6", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-pix_fmt",
                  "yuv420p"});
}

std::string SubtitleFixture() {
  const std::string srt = std::string(WODEX_FIXTURE_DIR) + "/setup-sub.srt";
  if (!FileExists(srt)) {
    const std::string tmp = srt + ".tmp" + std::to_string(getpid());
    WriteFile(tmp, "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n");
    rename(tmp.c_str(), srt.c_str());
  }
  return Fixture("setup-sub.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-i", srt,
                                   "-i", srt, "-map", "0:v", "-map", "1:s", "-map", "2:s", "-c:v", "mpeg4", "-c:s",
                                   "srt", "-pix_fmt", "yuv420p"});
}

std::string AttachmentFixture(const std::string& AName, const std::string& ATag, const std::string& APayload) {
  const std::string payload = std::string(WODEX_FIXTURE_DIR) + "/" + AName + ".payload";
  if (!FileExists(payload)) {
    const std::string tmp = payload + ".tmp" + std::to_string(getpid());
    WriteFile(tmp, APayload);
    rename(tmp.c_str(), payload.c_str());
  }
  return Fixture(AName, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "mpeg4",
                         "-attach", payload, "-metadata:s:t:0", "filename=" + ATag, "-metadata:s:t:0",
                         "mimetype=application/octet-stream"});
}

std::string RotatedFixture(int ADegrees) {
  return Fixture("setup-rot" + std::to_string(ADegrees) + ".mp4",
                 {"-i", VideoAudioFixture(), "-map", "0:v", "-c", "copy", "-metadata:s:v:0",
                  "rotate=" + std::to_string(ADegrees)});
}

bool FileExists(const std::string& APath) {
  struct stat sb;
  return lstat(APath.c_str(), &sb) == 0;
}

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& APath, const std::string& AText) {
  std::ofstream f(APath, std::ios::binary | std::ios::trunc);
  f << AText;
}

}  // namespace wodex::test
