// The raw video and wave output formats: the packets the host receives,
// checked against the ffmpeg CLI's own raw outputs of the same input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/AdapterTestSupport.h"
#include "common/LogLines.h"
#include "common/TestSupport.h"
#include "encoder/FrameOutput.h"
#include "encoder/WaveOutput.h"
#include "foundation/FormatRegistry.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {
namespace {

using test::PrintTo;

// FFV1 is lossless, so the adapter run and the CLI decode the same pictures and their raw outputs
// can be compared byte for byte. One second at 25 pictures per second gives the 25 packets the
// tests count.
std::string VideoClip() {
  return test::Fixture("adapters_video.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1",
                                                "-c:v", "ffv1", "-pix_fmt", "yuv420p"});
}

// Sixteen-bit stereo takes 4 bytes per sample frame, so this second of sound decodes to 44100 * 4
// = 176400 bytes.
std::string SineClip() {
  return test::Fixture("adapters_sine.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                                               "-ac", "2", "-c:a", "pcm_s16le"});
}

// Collects what a frame output adapter receives.
struct TFrameSink {
  // The handlers capture this, so a sink has to stay where it was built: a copy or move would
  // leave them writing to the old object.
  TFrameSink() {
    Adapter.OnWriteHeader = [this](TObject*) {
      Headers++;
      // Copied because the adapter's record is gone once the run has ended, while the tests look
      // at the header afterwards.
      Header = *Adapter.FrameInfo();
    };
    Adapter.OnWriteFrame = [this](TObject*, POutputFrameInfo AInfo) {
      Numbers.push_back(AInfo->FrameNumber);
      // Built from pointer and size, since packet data is binary and may hold zero bytes.
      Packets.emplace_back(reinterpret_cast<const char*>(AInfo->Packet->data), AInfo->Packet->size);
    };
    Adapter.OnWriteClose = [this](TObject*) { Closes++; };
  }
  // Strings the packets together in arrival order with nothing between them, which is the form a
  // raw output file has.
  std::string Joined() const {
    std::string R;
    for (const std::string& P : Packets) R += P;
    return R;
  }
  TFrameOutputAdapter Adapter;
  TOutputFrameInfo Header{};
  int Headers = 0, Closes = 0;
  std::vector<int32_t> Numbers;
  std::vector<std::string> Packets;
};

// GoogleTest builds a new fixture for each test, so the sink starts empty. Run expects exactly one
// header and one close in total, so it fits one call per test.
class FrameOutput : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadAdapters(); }
  // Transcodes AInput into the sink with the output options.
  void Run(const std::string& AInput, const std::string& AOptions) {
    // The task lives in this function, so it is destroyed before the test looks at the sink. What
    // the tests need must have been copied by the sink's handlers.
    test::TAdapterTask LTask;
    TLogLines LLog;
    // The output name is the adapter's address as text; the muxer finds the adapter from it. A
    // failed ASSERT here leaves Run only, and the calling test goes on.
    ASSERT_TRUE(test::BuildTask(LTask, {{"", AInput}}, AOptions, test::AddressOf(FSink.Adapter)));
    ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage() << "\n" << LLog.All();
    // One run means one header and one close, and the record must already be withdrawn when the
    // task has finished.
    EXPECT_EQ(FSink.Headers, 1);
    EXPECT_EQ(FSink.Closes, 1);
    EXPECT_EQ(FSink.Adapter.FrameInfo(), nullptr);
  }
  TFrameSink FSink;
};

// The pixel format conversion happens on both sides. A bgr24 picture is 320 * 240 * 3 = 230400
// bytes, and the 25 of them in a row must equal the CLI's output.
TEST_F(FrameOutput, RawRgbEqualsTheCliRawVideo) {
  Run(VideoClip(), "-f rawrgb -c:v rawvideo -pix_fmt bgr24");
  EXPECT_EQ(FSink.Header.PixelFormat, AV_PIX_FMT_BGR24);
  EXPECT_EQ(FSink.Header.Width, 320);
  EXPECT_EQ(FSink.Header.Height, 240);
  ASSERT_EQ(FSink.Packets.size(), 25u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(FSink.Joined() == test::RunCli({"-i", VideoClip(), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"}));
}

TEST_F(FrameOutput, RawYuvHandsOnePacketPerPicture) {
  Run(VideoClip(), "-f rawyuv -c:v rawvideo -pix_fmt yuv420p");
  // Frame numbers start at 1, not 0, so the expected list runs from 1 to 25 without gaps or
  // repeats.
  std::vector<int32_t> LExpected(25);
  for (int I = 0; I < 25; I++) LExpected[I] = I + 1;
  EXPECT_EQ(FSink.Numbers, LExpected);
  EXPECT_TRUE(FSink.Joined() == test::RunCli({"-i", VideoClip(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}));
}

TEST_F(FrameOutput, RawH264PacketsFormAnElementaryStream) {
  Run(VideoClip(), "-f rawh264 -c:v libx264 -preset veryfast");
  const std::string LDir = test::TempDir("frameoutput_h264");
  test::WriteFile(LDir + "/host.h264", FSink.Joined());
  test::RunCli({"-i", VideoClip(), "-c:v", "libx264", "-preset", "veryfast", "-f", "h264", LDir + "/cli.h264"});
  // With -count_frames ffprobe decodes the whole stream, so nb_read_frames counts pictures that
  // really decode instead of a number taken from a header.
  const std::vector<std::string> LProbe = {"-count_frames", "-show_entries", "stream=codec_name,nb_read_frames"};
  EXPECT_EQ(test::ProbeCsv(LDir + "/host.h264", LProbe), "h264,25\n");
  EXPECT_EQ(test::ProbeCsv(LDir + "/cli.h264", LProbe), "h264,25\n");
}

// The parameter is the file extension of the source container. FrameOutput is already a Test, so
// only the parameter interface is added to it.
class FrameOutputCopy : public FrameOutput, public ::testing::WithParamInterface<const char*> {};

// Copied from a container that carries H.264 length-prefixed, the packets the
// host receives form the same Annex B stream as the CLI's raw H.264 output.
TEST_P(FrameOutputCopy, RawH264EqualsTheClisAnnexB) {
  // With -g 10 key pictures are at most 10 apart, so the 25 pictures hold at least three. The
  // comparison thus covers key pictures in the middle of the stream as well as the first.
  const std::string LClip = test::Fixture(std::string("adapters_h264.") + GetParam(),
                                          {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v",
                                           "libx264", "-preset", "veryfast", "-g", "10", "-pix_fmt", "yuv420p"});
  // No encoder runs in a stream copy, so any difference from the CLI comes from how the packets
  // are repacked and not from encoding.
  Run(LClip, "-f rawh264 -c copy");
  ASSERT_EQ(FSink.Packets.size(), 25u);
  EXPECT_TRUE(FSink.Joined() == test::RunCli({"-i", LClip, "-c", "copy", "-f", "h264", "-"}));
}

INSTANTIATE_TEST_SUITE_P(Containers, FrameOutputCopy, ::testing::Values("mp4", "mkv"));

TEST_F(FrameOutput, EachRawMjpegPacketIsOnePicture) {
  Run(VideoClip(), "-f rawmjpeg -c:v mjpeg");
  ASSERT_EQ(FSink.Packets.size(), 25u);
  const AVCodec* LCodec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  ASSERT_NE(LCodec, nullptr);
  for (const std::string& P : FSink.Packets) {
    // A new decoder for each packet proves that the packet stands alone. A shared one could hide a
    // packet that relies on what came before it.
    TAVCodecContextPtr LDecoder(avcodec_alloc_context3(LCodec));
    ASSERT_EQ(avcodec_open2(LDecoder.get(), LCodec, nullptr), 0);
    TAVPacketPtr LPacket = MakePacket();
    // av_new_packet also allocates the zeroed padding behind the data that decoders may read,
    // which the bytes of a plain string would not offer.
    ASSERT_EQ(av_new_packet(LPacket.get(), static_cast<int>(P.size())), 0);
    std::copy(P.begin(), P.end(), LPacket->data);
    ASSERT_EQ(avcodec_send_packet(LDecoder.get(), LPacket.get()), 0);
    // A null packet tells the decoder that the input has ended. Without it the second receive
    // below would answer "try again" instead of end of file.
    ASSERT_EQ(avcodec_send_packet(LDecoder.get(), nullptr), 0);
    TAVFramePtr LFrame = MakeFrame();
    ASSERT_EQ(avcodec_receive_frame(LDecoder.get(), LFrame.get()), 0);
    EXPECT_EQ(LFrame->width, 320);
    EXPECT_EQ(LFrame->height, 240);
    // End of file right after the first picture shows that the packet held exactly one.
    EXPECT_EQ(avcodec_receive_frame(LDecoder.get(), LFrame.get()), AVERROR_EOF);
  }
}

// Uses its own adapter instead of the fixture's sink. The options name no codec, so the header
// also shows that the format comes out as 16-bit PCM by itself.
TEST_F(FrameOutput, WaveOutputPayloadEqualsTheCliS16le) {
  TWaveOutputAdapter LAdapter;
  TOutputWaveInfo LHeader{};
  std::string LPayload;
  int LLastNumber = 0;
  LAdapter.OnWriteHeader = [&](TObject*) { LHeader = *LAdapter.WaveInfo(); };
  LAdapter.OnWriteWave = [&](TObject*, POutputWaveInfo AInfo) {
    // Wave packets are numbered from 1 without gaps, like pictures: the first call must bring 1,
    // the next 2.
    EXPECT_EQ(AInfo->FrameNumber, LLastNumber + 1);
    LLastNumber = AInfo->FrameNumber;
    LPayload.append(reinterpret_cast<const char*>(AInfo->Packet->data), AInfo->Packet->size);
  };
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{"", SineClip()}}, "-f waveoutput", test::AddressOf(LAdapter)));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  EXPECT_EQ(LHeader.CodecID, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(LHeader.SampleRate, 44100);
  EXPECT_EQ(LHeader.Channels, 2);
  EXPECT_EQ(LHeader.BitsPerSample, 16);
  // A block is one sample for every channel: 2 channels of 16 bits make 4 bytes. The bit rate
  // follows as 44100 * 2 * 16 = 1411200.
  EXPECT_EQ(LHeader.BlockAlign, 4);
  EXPECT_EQ(LHeader.BitRate, 44100 * 2 * 16);
  EXPECT_EQ(LAdapter.WaveInfo(), nullptr);
  EXPECT_EQ(LPayload.size(), 44100u * 4);
  EXPECT_TRUE(LPayload == test::RunCli({"-i", SineClip(), "-f", "s16le", "-"}));
}

// An output context of a registered format with one small raw video stream.
TAVFormatContextPtr NewOutput(const char* AFormat, const std::string& AName) {
  // avformat_alloc_output_context2 fills this raw pointer. It passes to LResult right after the
  // call, which then frees the context on every path. The checks use EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  AVFormatContext* LContext = nullptr;
  EXPECT_GE(avformat_alloc_output_context2(&LContext, GuessOutputFormat(AFormat, nullptr, nullptr), nullptr,
                                           AName.c_str()),
            0);
  TAVFormatContextPtr LResult(LContext);
  AVStream* LStream = avformat_new_stream(LContext, nullptr);
  LStream->time_base = AVRational{1, 25};
  AVCodecParameters* LPar = LStream->codecpar;
  // The stream has to suit the muxer: mono PCM for the wave output, otherwise a 4 x 2 grey
  // picture, which takes 8 bytes.
  if (std::string(AFormat) == "waveoutput") {
    LPar->codec_type = AVMEDIA_TYPE_AUDIO;
    LPar->codec_id = AV_CODEC_ID_PCM_S16LE;
    LPar->sample_rate = 8000;
    av_channel_layout_default(&LPar->ch_layout, 1);
  } else {
    LPar->codec_type = AVMEDIA_TYPE_VIDEO;
    LPar->codec_id = AV_CODEC_ID_RAWVIDEO;
    LPar->format = AV_PIX_FMT_GRAY8;
    LPar->width = 4;
    LPar->height = 2;
  }
  return LResult;
}

// One refused output name. Name becomes the test's suffix, so it must be unique and hold only
// characters that a test name allows.
struct TNameCase {
  const char* Name;
  const char* Format;
  const char* FileName;  // empty: the number of a live adapter of the other kind
  const char* Message;
};

class OutputNames : public FrameOutput, public ::testing::WithParamInterface<TNameCase> {};

TEST_P(OutputNames, NamesOfNoLiveAdapterAreRefused) {
  const TNameCase& C = GetParam();
  // Stays alive for the whole test, so its address is a real adapter's and only the kind is wrong.
  TWaveOutputAdapter LWave;
  // Picks the name to open. A case with a FileName uses it as it stands; otherwise rawrgb gets the
  // wave adapter's address and waveoutput the frame adapter's, so each muxer meets a live object
  // of the wrong kind.
  const std::string LName = *C.FileName                       ? C.FileName
                            : std::string(C.Format) == "rawrgb" ? test::AddressOf(LWave)
                                                                : test::AddressOf(FSink.Adapter);
  TLogLines LLog;
  TAVFormatContextPtr LOutput = NewOutput(C.Format, LName);
  // Allocating the output succeeds with a bad name; the refusal comes when the header is written.
  EXPECT_EQ(avformat_write_header(LOutput.get(), nullptr), AVERROR(EINVAL));
  EXPECT_EQ(LLog.Count(C.Message), 1) << LLog.All();
  // The frame adapter must not be called, not even in the case where its own address is handed to
  // the wave muxer.
  EXPECT_EQ(FSink.Headers, 0);
}

// Two stages of refusal: text that is no address, which includes "-1", gives the "Could not parse"
// message with the name in it. "0" is a number but no adapter, so it gets the shorter "Invalid"
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNames,
    ::testing::Values(
        TNameCase{"FrameNotANumber", "rawrgb", "out.rgb",
                  "Could not parse FrameOutputAdapter: \"out.rgb\", it should be address of FrameOutputAdapter"},
        TNameCase{"WaveNotANumber", "waveoutput", "-1",
                  "Could not parse WaveOutputAdapter: \"-1\", it should be address of WaveOutputAdapter"},
        TNameCase{"FrameZero", "rawyuv", "0", "Invalid FrameOutputAdapter"},
        TNameCase{"FrameOtherKind", "rawrgb", "", "Invalid FrameOutputAdapter"},
        TNameCase{"WaveOtherKind", "waveoutput", "", "Invalid WaveOutputAdapter"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The record lives in the muxer's private data: it is withdrawn from the
// adapter when the output is freed, with or without a trailer.
TEST_F(FrameOutput, RecordIsWithdrawnWhenTheOutputIsFreed) {
  for (const bool LTrailer : {false, true}) {
    SCOPED_TRACE(LTrailer ? "with trailer" : "without trailer");
    TFrameOutputAdapter LAdapter;  // no OnWriteFrame: packets are consumed silently
    int LCloses = 0;
    LAdapter.OnWriteClose = [&](TObject*) { LCloses++; };
    // Declared after the adapter, so the output is also freed first when a failed ASSERT leaves
    // the test early.
    TAVFormatContextPtr LOutput = NewOutput("rawrgb", test::AddressOf(LAdapter));
    ASSERT_EQ(avformat_write_header(LOutput.get(), nullptr), 0);
    ASSERT_NE(LAdapter.FrameInfo(), nullptr);
    EXPECT_EQ(LAdapter.FrameInfo()->FormatContext, LOutput.get());
    TAVPacketPtr LPacket = MakePacket();
    // Eight bytes is one whole 4 x 2 grey picture. The content is left unset, as only the count is
    // checked.
    ASSERT_EQ(av_new_packet(LPacket.get(), 8), 0);
    EXPECT_EQ(av_write_frame(LOutput.get(), LPacket.get()), 0);
    EXPECT_EQ(LAdapter.FrameInfo()->FrameNumber, 1);
    if (LTrailer) {
      EXPECT_EQ(av_write_trailer(LOutput.get()), 0);
    }
    // Frees the muxer and its private data. The adapter must give back null from here on, as the
    // record it pointed to no longer exists.
    LOutput.reset();
    EXPECT_EQ(LAdapter.FrameInfo(), nullptr);
    // OnWriteClose belongs to the trailer: freeing an output that never wrote one withdraws the
    // record without calling the handler.
    EXPECT_EQ(LCloses, LTrailer ? 1 : 0);
  }
}

}  // namespace
}  // namespace wodex
