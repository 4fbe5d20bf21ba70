// The texts a host reads when a task or an open fails: LastErrMsg, and the
// task report's ExceptionMsg. Each names what failed and why, in the CLI's
// words where the ffmpeg CLI meets the same case; the CLI is run on those.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bitmapplayer/FXPlay.h"
#include "common/LogLines.h"
#include "common/PlayerFixtures.h"
#include "common/TestSupport.h"
#include "decoder/FFDecode.h"
#include "encoder/FFEncode.h"
#include "encoder/FrameInput.h"
#include "encoder/GDICapture.h"
#include "encoder/MemoryAccess.h"
#include "encoder/MemoryProtocol.h"
#include "encoder/PacketInput.h"
#include "encoder/WaveInput.h"
#include "foundation/FormatRegistry.h"
#include "foundation/LiveRegistry.h"
#include "foundation/MemoryIO.h"
#include "platform/Exception.h"
#include "player/ZIZura.h"

namespace wodex {
namespace {

// 10 pictures of 160x120, no sound.
std::string Clip() {
  return test::Fixture("errtext_clip.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.4", "-c:v",
                                            "mpeg4", "-pix_fmt", "yuv420p"});
}

// A video stream whose codec no decoder knows (FOURCC ZZZZ).
std::string UnknownCodecClip() {
  return test::Fixture("errtext_unknown_codec.avi", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4",
                                                     "-c:v", "mpeg4", "-vtag", "ZZZZ", "-strict", "-2"});
}

// The first half of an MP4 whose index (moov) is at its end: there is no index.
std::string CutMp4() {
  const std::string LWhole = test::Fixture("errtext_clip.mp4", {"-i", Clip(), "-c", "copy"});
  return test::MadeFixture("errtext_clip_cut.mp4", [&](const std::string& APath) {
    std::string LBytes = test::ReadFile(LWhole);
    if (LBytes.empty()) return false;
    LBytes.resize(LBytes.size() / 2);
    test::WriteFile(APath, LBytes);
    return true;
  });
}

// What the host read, and the name (URL, file, adapter number) it is about;
// for a write, the bytes the first write handed to the host.
struct TSeen {
  std::string Text;
  std::string Name;
  int32_t Count = 0;
};

// The text of a task of one input and one output that an encoder builds and
// runs in the caller's thread: LastErrMsg when building fails, else the task
// report's ExceptionMsg.
std::string TaskText(const std::string& AIn, const std::string& AInOptions, const std::string& AOut,
                     const std::string& AOutOptions) {
  TZOZavozer LEncoder;
  const int32_t LTask = LEncoder.AddTask(AIn, AInOptions);
  if (LTask < 0) return LEncoder.LastErrMsg();
  if (LEncoder.SetOutput(LTask, AOut, AOutOptions) < 0) return LEncoder.LastErrMsg();
  TTerminateInfo LReport;
  LEncoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == LTask) LReport = AInfo;
  });
  LEncoder.Start(0);
  return LReport.Exception ? LReport.ExceptionMsg : "no failure reported";
}

// The task copies the clip into a memory URL whose writes AWrite answers.
TSeen WriteThrough(const TStreamWriteEvent& AWrite) {
  TMemoryAccessAdapter LAdapter;
  int32_t LFirstCount = 0;
  LAdapter.OnWrite = [&](TObject* ASender, const void* ABuffer, int32_t ACount) {
    if (LFirstCount == 0) LFirstCount = ACount;
    return AWrite(ASender, ABuffer, ACount);
  };
  const std::string LUrl = MemoryURL(LAdapter.Stream(), "out");
  return {TaskText(Clip(), "", LUrl, "-c copy -f matroska"), LUrl, LFirstCount};
}

// The task reads the input of an adapter whose event AEvent AHandler answers,
// with the options, into a null output.
template <typename T, typename E, typename H>
TSeen ReadWith(E T::*AEvent, H AHandler, const std::string& AOptions) {
  T LAdapter;
  LAdapter.*AEvent = AHandler;
  const std::string LName = std::to_string(LiveRegistry<T>::NumberOf(&LAdapter));
  return {TaskText(LName, AOptions, "-", "-f null"), LName};
}

// The text of an open of the MP4 without its index, and what the CLI prints.
const char* const CIndexMissing = "{name}: Invalid data found when processing input: moov atom not found";
const char* const CIndexMissingCli = "moov atom not found\r\n{name}: Invalid data found when processing input";

// The bitmap player's open of the MP4 without its index, in the caller's
// thread or on the read thread.
TSeen BitmapPlayerOpensCutMp4(bool AInCallerThread) {
  TFXPlayer P;
  P.SetAudioDriver("dummy");
  P.SetOpenInCallerThread(AInCallerThread);
  const std::string LFile = CutMp4();
  EXPECT_FALSE(P.Open(LFile));
  return TSeen{P.LastErrMsg(), LFile};
}

const char* const CBitmapInput = "-f frameinput -input_type bmp -video_size 64x48 -pixel_format bgr24 -framerate 25";

struct TTextCase {
  const char* Name;
  std::function<TSeen()> Run;
  // The whole text; {name} stands for the case's name, {count} for the
  // bytes of the first write, {half} and {more} for half and one more.
  const char* Expected;
  // The ffmpeg CLI on the same work ({name} in them too; empty: the CLI has
  // no such case) and the lines of the text it prints, split at "\r\n".
  std::vector<std::string> CliArgs;
  const char* CliSays;
};

void PrintTo(const TTextCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

std::string Named(std::string AText, const std::string& AName, int32_t ACount = 0) {
  const std::pair<std::string, std::string> LFields[] = {{"{name}", AName},
                                                          {"{count}", std::to_string(ACount)},
                                                          {"{half}", std::to_string(ACount / 2)},
                                                          {"{more}", std::to_string(ACount + 1)}};
  for (const auto& [LField, LValue] : LFields)
    for (size_t P; (P = AText.find(LField)) != std::string::npos;) AText.replace(P, LField.size(), LValue);
  return AText;
}

const TTextCase CCases[] = {
    // Output write failures: the task report names the output and the cause.
    {"WriteRefused", [] { return WriteThrough([](TObject*, const void*, int32_t) { return -1; }); },
     "At least one output file failed to be written trailer: Error writing trailer of {name}: I/O error: the host's "
     "write handler returned -1"},
    {"WriteShort", [] { return WriteThrough([](TObject*, const void*, int32_t ACount) { return ACount / 2; }); },
     "At least one output file failed to be written trailer: Error writing trailer of {name}: I/O error: the host's "
     "write handler returned {half} for {count} bytes"},
    {"WriteZero", [] { return WriteThrough([](TObject*, const void*, int32_t) { return 0; }); },
     "At least one output file failed to be written trailer: Error writing trailer of {name}: I/O error: the host's "
     "write handler returned 0 for {count} bytes"},
    {"WriteOversized", [] { return WriteThrough([](TObject*, const void*, int32_t ACount) { return ACount + 1; }); },
     "At least one output file failed to be written trailer: Error writing trailer of {name}: I/O error: the host's "
     "write handler returned {more} for {count} bytes"},
    {"WriteThrows",
     [] { return WriteThrough([](TObject*, const void*, int32_t) -> int32_t { throw Exception("disk gone"); }); },
     "At least one output file failed to be written trailer: Error writing trailer of {name}: I/O error: the host's "
     "write handler failed: disk gone"},
    {"WriteNegative", [] { return WriteThrough([](TObject*, const void*, int32_t) { return -1000; }); },
     "At least one output file failed to be written trailer: Error writing trailer of {name}: Error number -1000 "
     "occurred: the host's write handler returned -1000"},
    {"DeviceFull", [] { return TSeen{TaskText(Clip(), "", "/dev/full", "-c copy -f matroska"), "/dev/full"}; },
     "At least one output file failed to be written trailer: Error writing trailer of {name}: No space left on device",
     {"-i", "{clip}", "-c", "copy", "-f", "matroska", "{name}"},
     "Error writing trailer of {name}: No space left on device"},

    // Input adapters whose handler ends the input with an error: the task
    // report names the adapter and what its handler returned.
    {"FrameInputBmpError",
     [] {
       return ReadWith(&TFrameInputAdapter::OnReadFrameBMP,
                       [](TObject*, void*, PInputFrameInfo AInfo) { return AInfo->FrameNumber > 2 ? -5 : 0; },
                       CBitmapInput);
     },
     "{name}: I/O error: FrameInputAdapter's OnReadFrameBMP returned -5"},
    {"FrameInputYuvUnknownError",
     [] {
       return ReadWith(&TFrameInputAdapter::OnReadFrameYUV, [](TObject*, void*, PInputFrameInfo) { return -1000; },
                       "-f frameinput -video_size 64x48");
     },
     "{name}: Error number -1000 occurred: FrameInputAdapter's OnReadFrameYUV returned -1000"},
    {"FrameInputCanvasTryAgain",
     [] {
       return ReadWith(&TFrameInputAdapter::OnReadFrameCanvas, [](TObject*, TCanvas*, PInputFrameInfo) { return -11; },
                       "-f frameinput -input_type canvas -video_size 64x48 -pixel_format bgr24");
     },
     "{name}: I/O error: FrameInputAdapter's OnReadFrameCanvas returned -11"},
    {"PacketInputError",
     [] {
       return ReadWith(&TPacketInputAdapter::OnReadPacket, [](TObject*, void*, int32_t) { return -5; },
                       "-f packetinput -video_size 64x48");
     },
     "{name}: I/O error: PacketInputAdapter's OnReadPacket returned -5"},
    {"PacketInputOversized",
     [] {
       return ReadWith(&TPacketInputAdapter::OnReadPacket, [](TObject*, void*, int32_t ACount) { return ACount + 1; },
                       "-f packetinput -video_size 64x48");
     },
     "{name}: Invalid argument / Invalid data found when processing input: Packet of 65537 bytes is larger than the "
     "buffer of 65536 bytes"},
    {"WaveInputError",
     [] {
       return ReadWith(&TWaveInputAdapter::OnReadWaveData, [](TObject*, void*, PInputWaveInfo) { return -5; },
                       "-f waveinput");
     },
     "{name}: I/O error: WaveInputAdapter's OnReadWaveData returned -5"},
    {"WaveInputOversized",
     [] {
       return ReadWith(&TWaveInputAdapter::OnReadWaveData,
                       [](TObject*, void*, PInputWaveInfo AInfo) { return AInfo->FrameSize + 1; }, "-f waveinput");
     },
     "{name}: Invalid argument / Invalid data found when processing input: Wave data of 4097 bytes is larger than "
     "the frame size of 4096 bytes"},

    // Input adapters that refuse their options or their number: the reason
    // follows the error, for a task and for the decoder.
    {"FrameInputCanvasWithoutBitmapFormat",
     [] {
       return ReadWith(&TFrameInputAdapter::OnReadFrameCanvas, [](TObject*, TCanvas*, PInputFrameInfo) { return 0; },
                       "-f frameinput -input_type canvas -video_size 64x48");
     },
     "{name}: Invalid argument / Invalid data found when processing input: Invalid pixel format for canvas/bmp/dc "
     "input, should be one of gray8/pal8/rgb555le/bgr24/bgra"},
    {"FrameInputSizeMissing",
     [] {
       return ReadWith(&TFrameInputAdapter::OnReadFrameYUV, [](TObject*, void*, PInputFrameInfo) { return 0; },
                       "-f frameinput");
     },
     "{name}: Invalid argument / Invalid data found when processing input: Invalid frame size"},
    {"PacketInputTypeRefused",
     [] {
       return ReadWith(&TPacketInputAdapter::OnReadPacket, [](TObject*, void*, int32_t) { return 0; },
                       "-f packetinput -input_type h265 -video_size 64x48");
     },
     "{name}: Invalid argument / Invalid data found when processing input: Invalid packet input type: \"h265\", it "
     "should be one of h264, h263, mjpeg, m4v, mpegvideo, vc1"},
    {"WaveInputSampleFormatRefused",
     [] {
       return ReadWith(&TWaveInputAdapter::OnReadWaveData, [](TObject*, void*, PInputWaveInfo) { return 0; },
                       "-f waveinput -sample_fmt flt");
     },
     "{name}: Invalid argument / Invalid data found when processing input: Invalid sample format: \"flt\", it should "
     "be u8, s16 or s32"},
    {"AdapterNumberUnknown", [] { return TSeen{TaskText("1", "-f frameinput -video_size 64x48", "-", "-f null"), "1"}; },
     "{name}: Invalid argument / Invalid data found when processing input: Invalid FrameInputAdapter"},
    {"DecoderAdapterNumberUnknown",
     [] {
       TFFDecoder D;
       D.LoadFile("1", "frameinput");
       return TSeen{D.LastErrMsg(), "1"};
     },
     "{name}: Invalid argument / Invalid data found when processing input: Invalid FrameInputAdapter"},

    {"DecoderFrameInputThrows",
     [] {
       TFrameInputAdapter A;
       A.SetTriggerEventInMainThread(false);
       A.OnReadFrameYUV = [](TObject*, void*, PInputFrameInfo AInfo) -> int32_t {
         if (AInfo->FrameNumber > 3) throw Exception("camera gone");
         return 0;
       };
       const std::string LName = std::to_string(LiveRegistry<TFrameInputAdapter>::NumberOf(&A));
       TFFDecoder D;
       D.DefaultOptions("-video_size 64x48");
       if (!D.LoadFile(LName, "frameinput")) return TSeen{D.LastErrMsg(), LName};
       while (D.Decode()) {
       }
       return TSeen{D.LastErrMsg(), LName};
     },
     "TFFDecoder.Decode() for video: {name}: camera gone"},

    // An input looped for ever whose host read fails: the task ends with the
    // failure instead of going round again.
    {"StreamLoopOverAFailingRead",
     [] {
       const std::string LData = test::ReadFile(test::CodedClip(2));
       int64_t LPosition = 0;
       TMemoryAccessAdapter A;
       A.SetTriggerEventInMainThread(false);
       A.OnRead = [&](TObject*, void* ABuffer, int32_t ACount) -> int32_t {
         if (LPosition > int64_t(LData.size()) * 3 / 4) return -5;
         const int32_t N = int32_t(std::clamp<int64_t>(int64_t(LData.size()) - LPosition, 0, ACount));
         std::memcpy(ABuffer, LData.data() + LPosition, size_t(N));
         LPosition += N;
         return N;
       };
       A.OnSeek = [&](TObject*, int64_t AOffset, TSeekOrigin AOrigin) -> int64_t {
         const int64_t LBase = AOrigin == TSeekOrigin::soBeginning ? 0
                               : AOrigin == TSeekOrigin::soCurrent ? LPosition
                                                                   : int64_t(LData.size());
         return LBase + AOffset < 0 ? -1 : LPosition = LBase + AOffset;
       };
       const std::string LUrl = MemoryURL(A.Stream(), "in");
       return TSeen{TaskText(LUrl, "-stream_loop -1", "-", "-f null"), LUrl};
     },
     "{name}: I/O error: the host's read handler returned -5"},

    // Set-up steps whose text sends the host to the log: the error lines
    // logged for the step follow it, without their reporter.
    {"EncoderOptionNotANumber", [] { return TSeen{TaskText(Clip(), "", "-", "-c:v libx264 -crf abc -f null"), ""}; },
     "Error while opening encoder for output stream #0:0 (Video) - maybe incorrect parameters such as bit_rate, "
     "rate, width or height. Please check error log message(reported by ZEDavavi) to find out more detail "
     "information.: Undefined constant or missing '(' in 'abc'; Unable to parse option value \"abc\"; Error setting "
     "option crf to value abc.",
     {"-i", "{clip}", "-c:v", "libx264", "-crf", "abc", "-f", "null", "-"},
     "Unable to parse option value \"abc\"\r\nError setting option crf to value abc."},
    {"EncoderPresetUnknown",
     [] { return TSeen{TaskText(Clip(), "", "-", "-c:v libx264 -preset ultrafastx -f null"), ""}; },
     "Error while opening encoder for output stream #0:0 (Video) - maybe incorrect parameters such as bit_rate, "
     "rate, width or height. Please check error log message(reported by ZEDavavi) to find out more detail "
     "information.: Error setting preset/tune ultrafastx/(null).",
     {"-i", "{clip}", "-c:v", "libx264", "-preset", "ultrafastx", "-f", "null", "-"},
     "Error setting preset/tune ultrafastx/(null)."},
    {"EncoderBitRateNotANumber", [] { return TSeen{TaskText(Clip(), "", "-", "-c:v mpeg4 -b:v 12qq -f null"), ""}; },
     "Error while opening encoder for output stream #0:0 (Video) - maybe incorrect parameters such as bit_rate, "
     "rate, width or height. Please check error log message(reported by ZEDavavi) to find out more detail "
     "information.: Invalid chars 'qq' at the end of expression '12qq'; Unable to parse option value \"12qq\"; Error "
     "setting option b to value 12qq.",
     {"-i", "{clip}", "-c:v", "mpeg4", "-b:v", "12qq", "-f", "null", "-"}, "Unable to parse option value \"12qq\""},
    {"FilterUnknown", [] { return TSeen{TaskText(Clip(), "", "-", "-vf scalex=2:2 -f null"), ""}; },
     "Error opening filters!: No such filter: 'scalex'", {"-i", "{clip}", "-vf", "scalex=2:2", "-f", "null", "-"},
     "No such filter: 'scalex'"},
    {"ComplexFilterUnknown", [] { return TSeen{TaskText(Clip(), "", "-", "-filter_complex scalex=2:2 -f null"), ""}; },
     "Error initializing complex filters: Invalid argument / Invalid data found when processing input: No such "
     "filter: 'scalex'",
     {"-i", "{clip}", "-filter_complex", "scalex=2:2", "-f", "null", "-"}, "No such filter: 'scalex'"},
    {"HeaderRefused",
     [] {
       const std::string LOut = test::TempDir("errtext") + "/raw.mp4";
       return TSeen{TaskText(Clip(), "", LOut, "-c:v rawvideo"), LOut};
     },
     "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument / Invalid data found "
     "when processing input: Could not find tag for codec rawvideo in stream #0, codec not currently supported in "
     "container",
     {"-i", "{clip}", "-c:v", "rawvideo", "{name}"},
     "Could not find tag for codec rawvideo in stream #0, codec not currently supported in container"},
    {"BitstreamFilterRefused",
     [] { return TSeen{TaskText(Clip(), "", "-", "-c copy -bsf:v h264_mp4toannexb -f null"), ""}; },
     "transcode_init() error: Invalid argument / Invalid data found when processing input. Please check error log "
     "message(reported by ZEDavavi) to find out more detail information.: Codec 'mpeg4' (12) is not supported by the "
     "bitstream filter 'h264_mp4toannexb'. Supported codecs are: h264 (27); Error initializing bitstream filter: "
     "h264_mp4toannexb",
     {"-i", "{clip}", "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "null", "-"},
     "Codec 'mpeg4' (12) is not supported by the bitstream filter 'h264_mp4toannexb'. Supported codecs are: h264 (27)"},
    // An option without its value: the parser's line, then the error.
    {"OptionValueMissing", [] { return TSeen{TaskText(Clip(), "", "-", "-an -c:v"), ""}; },
     "Missing argument for option \"c:v\".\r\nInvalid argument / Invalid data found when processing input"},

    // An open whose context was freed and its address taken by another open
    // before the reader asked for the cause keeps its own cause.
    {"OpenCauseWhenTheAddressIsTaken",
     [] {
       TLogLines LLog;  // the refusal's line names the context that the open frees
       const AVFormatContext* LFreed = nullptr;
       TMemoryAccessAdapter A;
       A.SetTriggerEventInMainThread(false);
       A.OnRead = [](TObject*, void*, int32_t) { return 0; };
       A.OnClose = [&](TObject*) {
         for (const std::string& L : LLog.Lines()) {
           const size_t P = L.find(" @ 0x");
           void* LAddress = nullptr;
           if (L.find("Could not parse FrameInputAdapter") != std::string::npos && P != std::string::npos &&
               std::sscanf(L.c_str() + P + 3, "%p", &LAddress) == 1)
             LFreed = static_cast<const AVFormatContext*>(LAddress);
         }
         // Another task opens a context at that address, and its reader fails.
         std::thread([&] { SetFormatErrorText(LFreed, "another task's cause"); }).join();
       };
       const std::string LUrl = MemoryURL(A.Stream(), "in");
       TFFDecoder D;
       D.LoadFile(LUrl, "frameinput");
       EXPECT_NE(LFreed, nullptr) << LLog.All();
       TakeFormatErrorText(LFreed);
       return TSeen{D.LastErrMsg(), LUrl};
     },
     "{name}: Invalid argument / Invalid data found when processing input: Could not parse FrameInputAdapter: "
     "\"{name}\", it should be address of FrameInputAdapter"},

    // Capture refusals: LastErrMsg carries the reason.
    {"CaptureOffsetRefused",
     [] { return TSeen{TaskText("video=0", "-f gdicapture -capture_offset 40000,0", "-", "-f null"), "video=0"}; },
     "{name}: I/O error: Invalid offset 40000,0 or size , aborting."},
    {"CaptureUrlRefused", [] { return TSeen{TaskText("video=abc", "-f gdicapture", "-", "-f null"), "video=abc"}; },
     "{name}: Invalid argument / Invalid data found when processing input: Failed to parse \"video=abc\": 'abc' is "
     "not a valid integer value"},

    // The player's open: LastErrMsg carries why no stream opened.
    {"PlayerNoDecoder",
     [] {
       TFXPlayer P;
       P.SetAudioDriver("dummy");
       const std::string LFile = UnknownCodecClip();
       P.Open(LFile);
       return TSeen{P.LastErrMsg(), LFile};
     },
     "Failed to open file \"{name}\" or configure filtergraph: No codec could be found with id 0"},

    // An open that FFmpeg refuses: the error lines it logged for the open
    // follow its error, as the CLI prints them before it.
    {"DecoderIndexMissing",
     [] {
       const std::string LFile = CutMp4();
       TFFDecoder D;
       EXPECT_FALSE(D.LoadFile(LFile));
       return TSeen{D.LastErrMsg(), LFile};
     },
     CIndexMissing, {"-i", "{name}"}, CIndexMissingCli},
    {"BitmapPlayerIndexMissing", [] { return BitmapPlayerOpensCutMp4(false); }, CIndexMissing, {"-i", "{name}"},
     CIndexMissingCli},
    {"BitmapPlayerIndexMissingInCallerThread", [] { return BitmapPlayerOpensCutMp4(true); }, CIndexMissing},
    // The window player's open that returns at once: OnOpenFailed, then LastErrMsg.
    {"WindowPlayerIndexMissing",
     [] {
       TZIZuraer P;
       P.SetAudioDriver("dummy");
       P.SetVideoDriver("dummy");
       std::atomic<int> LFailed{0};
       P.OnOpenFailed = [&](TObject*) { ++LFailed; };
       const std::string LFile = CutMp4();
       P.TryOpen(LFile);
       EXPECT_TRUE(test::WaitUntil([&] { return LFailed > 0; }));
       return TSeen{P.LastErrMsg(), LFile};
     },
     CIndexMissing, {"-i", "{name}"}, CIndexMissingCli},
    {"TaskInputIndexMissing",
     [] {
       const std::string LFile = CutMp4();
       return TSeen{TaskText(LFile, "", "-", "-f null"), LFile};
     },
     CIndexMissing, {"-i", "{name}"}, CIndexMissingCli},

    // An output whose format is unknown: the CLI's two lines.
    {"OutputExtensionUnknown",
     [] {
       const std::string LOut = test::TempDir("errtext") + "/out.nosuchext";
       return TSeen{TaskText(Clip(), "", LOut, ""), LOut};
     },
     "Unable to find a suitable output format for '{name}'\r\n{name}: Invalid argument", {"-i", "{clip}", "{name}"},
     "Unable to find a suitable output format for '{name}'\r\n{name}: Invalid argument"},
    {"OutputFormatUnknown",
     [] {
       const std::string LOut = test::TempDir("errtext") + "/out.mkv";
       return TSeen{TaskText(Clip(), "", LOut, "-f nosuchfmt"), LOut};
     },
     "Requested output format 'nosuchfmt' is not a suitable output format\r\n{name}: Invalid argument",
     {"-i", "{clip}", "-f", "nosuchfmt", "{name}"},
     "Requested output format 'nosuchfmt' is not a suitable output format\r\n{name}: Invalid argument"},
};

class ErrorTexts : public ::testing::TestWithParam<TTextCase> {
 protected:
  static void SetUpTestSuite() {
    test::LoadMediaLibraries();
    register_frameinput();
    register_packetinput();
    register_waveinput();
    register_gdicapture();
    register_memory_protocol(true);
  }
};

TEST_P(ErrorTexts, NameWhatFailedAndWhy) {
  const TTextCase& C = GetParam();
  const TSeen LSeen = C.Run();
  EXPECT_EQ(LSeen.Text, Named(C.Expected, LSeen.Name, LSeen.Count));
  if (C.CliArgs.empty()) return;
  std::vector<std::string> LArgv{"ffmpeg", "-y", "-nostdin", "-hide_banner", "-nostats"};
  for (const std::string& A : C.CliArgs) LArgv.push_back(A == "{clip}" ? Clip() : Named(A, LSeen.Name));
  const test::TRunResult R = test::RunProgram(LArgv);
  const std::string LSays = Named(C.CliSays, LSeen.Name);
  for (size_t LStart = 0; LStart <= LSays.size();) {
    const size_t LEnd = std::min(LSays.find("\r\n", LStart), LSays.size());
    EXPECT_NE(R.Err.find(LSays.substr(LStart, LEnd - LStart)), std::string::npos) << R.Err;
    LStart = LEnd + 2;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorTexts, ::testing::ValuesIn(CCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace wodex
