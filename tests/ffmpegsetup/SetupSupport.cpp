/*
 * Opens inputs and outputs through the transcoder's own set-up calls and makes the media those
 * opens read. A task loads the libraries and its option definitions when constructed, gives each
 * open a scoped option record, and takes down graphs, streams and files when destroyed. The
 * fixtures are produced from FFmpeg's synthetic sources, some of them built on another fixture or
 * on a small text file written first.
 */
#include "SetupSupport.h"

#include "common/TestSupport.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "foundation/FormatRegistry.h"
#include "runtime/AVUtilStubs.h"

namespace wodex::test {

TSetupTask::TSetupTask() {
  LoadMediaLibraries();
  InitOptionDef();
}

TSetupTask::~TSetupTask() {
  // Graphs go first, through their own release function, while the streams and files still exist.
  // After that the output side goes before the input side, and streams before files.
  for (auto& fg : Ffiltergraphs) free_filtergraph(std::move(fg));
  Ffiltergraphs.clear();
  Foutput_streams.clear();
  Foutput_files.clear();
  Finput_streams.clear();
  Finput_files.clear();
}

int TSetupTask::OpenInput(const std::string& AOptions, const std::string& AFileName) {
  TScopedOptionsContext o(*this);
  return open_input_file(o.Get(), AOptions, "", AFileName);
}

int TSetupTask::OpenOutput(const std::string& AOptions, const std::string& AFileName, bool AJoin) {
  TScopedOptionsContext o(*this);
  return open_output_file(o.Get(), AOptions, "", AFileName, AJoin);
}

std::string TSetupTask::OpenOutputRaised(const std::string& AOptions, const std::string& AFileName) {
  try {
    // The return code is dropped, so "" means that nothing was raised, not that the open
    // succeeded. Exceptions of other types pass through to the test.
    OpenOutput(AOptions, AFileName);
  } catch (const FFmpegException& e) {
    return e.what();
  }
  return "";
}

std::string VideoAudioFixture() {
  // The sine source is mono; "-ac 2" makes the stereo track.
  return Fixture("setup-va320.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                     "-i", "sine=frequency=440:duration=2", "-ac", "2", "-c:v", "mpeg4", "-c:a",
                                     "pcm_s16le", "-pix_fmt", "yuv420p"});
}

std::string LargeVideo6chFixture() {
  // Beats the other fixture in picture size and channels but is half as long, so a probe can tell
  // which input a stream came from.
  return Fixture("setup-va640-6ch.mkv",
                 {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=1", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=1", "-ac", "6", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-pix_fmt",
                  "yuv420p"});
}

std::string SubtitleFixture() {
  const std::string srt = MadeFixture("setup-sub.srt", [](const std::string& APath) {
    WriteFile(APath, "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n");
    return true;
  });
  // The same srt file is opened as inputs 1 and 2, which yields two separate subtitle streams with
  // equal content.
  return Fixture("setup-sub.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-i", srt,
                                   "-i", srt, "-map", "0:v", "-map", "1:s", "-map", "2:s", "-c:v", "mpeg4", "-c:s",
                                   "srt", "-pix_fmt", "yuv420p"});
}

std::string AttachmentFixture(const std::string& AName, const std::string& ATag, const std::string& APayload) {
  // The payload's name derives from AName, so fixtures with different names do not share a payload
  // file.
  const std::string payload = MadeFixture(AName + ".payload", [&](const std::string& APath) {
    WriteFile(APath, APayload);
    return true;
  });
  // The filename tag is set explicitly to ATag, since otherwise it would follow the payload file's
  // name. The mimetype is given because the muxer cannot deduce one for arbitrary bytes.
  return Fixture(AName, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "mpeg4",
                         "-attach", payload, "-metadata:s:t:0", "filename=" + ATag, "-metadata:s:t:0",
                         "mimetype=application/octet-stream"});
}

std::string RotatedFixture(int ADegrees) {
  // The angle is part of the file name, which keeps the fixtures for different rotations apart.
  return Fixture("setup-rot" + std::to_string(ADegrees) + ".mp4",
                 {"-i", VideoAudioFixture(), "-map", "0:v", "-c", "copy", "-metadata:s:v:0",
                  "rotate=" + std::to_string(ADegrees)});
}

const AVInputFormat* RegisteredMatroska() {
  LoadMediaLibraries();
  // Static, so the registered pointer stays valid after the return and repeated calls register the
  // same object. The lambda runs once, and the libraries must be loaded by then for the lookup to
  // work.
  static AVInputFormat GCopy = [] {
    AVInputFormat f = *av_find_input_format("matroska");
    f.name = "wodexmkv";
    return f;
  }();
  RegisterInputFormat(&GCopy);
  return &GCopy;
}

}  // namespace wodex::test
