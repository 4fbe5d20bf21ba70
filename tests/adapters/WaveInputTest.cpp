// The waveinput format: PCM handed over in pieces of any size, checked
// against the ffmpeg CLI reading the same raw samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapters/AdapterTestSupport.h"
#include "common/LogLines.h"
#include "common/TestSupport.h"
#include "encoder/WaveInput.h"

namespace wodex {
namespace {

using test::PrintTo;

// One second of a stereo 44.1 kHz tone as raw PCM of the CLI's format AFormat.
std::string RawTone(const std::string& AFormat) {
  // The format decides the size of a stereo sample frame: 2 bytes for u8, 4 for s16le and 8 for
  // s32le. It is part of the file name, so the formats do not overwrite each other.
  return test::Fixture("wave_tone." + AFormat, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                                                "-ac", "2", "-f", AFormat});
}

// Hands the samples over in pieces of the sizes in turn (never more than
// asked for), then -1.
struct TWaveSource {
  // The handler captures this, so a source must not be copied or moved. Sizes needs at least one
  // entry, because the index is taken modulo its length, and one above 0, or the data never ends.
  TWaveSource(std::string AData, std::vector<int32_t> ASizes) : Data(std::move(AData)), Sizes(std::move(ASizes)) {
    Adapter.OnReadWaveData = [this](TObject*, void* AOut, PInputWaveInfo AInfo) -> int32_t {
      // Stored before anything else, so Infos has one entry for every call, also for those that
      // return 0 or -1.
      Infos.push_back(*AInfo);
      if (Offset == Data.size()) return -1;
      // The record is already stored, so the first call uses entry 1: COddSizes starts with 3, 0,
      // 4096 and comes to 1001 after 5000. The frame size caps 5000 at 4096, and the last piece is
      // cut to what is left. An entry of 0 gives the answer "nothing yet".
      const size_t LSize = std::min({size_t(Sizes[Infos.size() % Sizes.size()]), size_t(AInfo->FrameSize),
                                     Data.size() - Offset});
      std::memcpy(AOut, Data.data() + Offset, LSize);
      Offset += LSize;
      return static_cast<int32_t>(LSize);
    };
  }
  std::string Data;
  std::vector<int32_t> Sizes;
  size_t Offset = 0;
  std::vector<TInputWaveInfo> Infos;
  TWaveInputAdapter Adapter;
};

// Mixes pieces that split a sample frame, empty answers singly and in a row, and one larger than
// the 4096 bytes asked for.
const std::vector<int32_t> COddSizes = {1001, 3, 0, 4096, 777, 2, 0, 0, 5000};

struct TFormatCase {
  const char* Name;  // the sample format, also the CLI's raw format name
  // Names the raw tone file and the CLI's input format. It differs from Name where the CLI wants
  // the byte order too, as in s16 and s16le.
  const char* Cli;
};

class WaveInputRuns : public ::testing::TestWithParam<TFormatCase> {
 protected:
  void SetUp() override { test::LoadAdapters(); }
};

// Pieces of odd sizes and empty answers lose and tear nothing: the output
// equals the CLI's from the same raw samples.
TEST_P(WaveInputRuns, OutputEqualsTheClisFromTheSameSamples) {
  const TFormatCase& C = GetParam();
  const std::string LRaw = RawTone(C.Cli);
  TWaveSource LSource(test::ReadFile(LRaw), COddSizes);
  const std::string LOut = test::TempDir(std::string("waveinput_") + C.Name) + "/out.raw";
  test::TAdapterTask LTask;
  // The output is 16-bit PCM for every input format, so u8 and s32 samples are also converted, on
  // both sides alike.
  ASSERT_TRUE(test::BuildTask(
      LTask, {{std::string("-f waveinput -ar 44100 -ac 2 -sample_fmt ") + C.Name, test::AddressOf(LSource.Adapter)}},
      "-f s16le -c:a pcm_s16le", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  const std::string LExpected =
      test::RunCli({"-f", C.Cli, "-ar", "44100", "-ac", "2", "-i", LRaw, "-f", "s16le", "-c:a", "pcm_s16le", "-"});
  // 44100 sample frames of 4 bytes. It rules out that both outputs are equal only because they are
  // empty or cut short.
  EXPECT_EQ(LExpected.size(), 44100u * 4);
  EXPECT_TRUE(test::ReadFile(LOut) == LExpected);
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveInputRuns,
                         ::testing::Values(TFormatCase{"u8", "u8"}, TFormatCase{"s16", "s16le"},
                                           TFormatCase{"s32", "s32le"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class WaveInput : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadAdapters(); }
  // No options are passed, so the tests built on this run with the format's defaults: 44100 Hz,
  // stereo, 16 bits.
  int Open(TWaveInputAdapter& AAdapter) {
    return test::OpenFormatInput("waveinput", test::AddressOf(AAdapter), {}, FContext);
  }
  TAVInputContextPtr FContext;
};

// Packets hold whole sample frames, stamped by the samples before them.
TEST_F(WaveInput, PacketsHoldWholeSampleFramesWithoutGaps) {
  TWaveSource LSource(test::ReadFile(RawTone("s16le")), COddSizes);
  TInputWaveInfo LAtHeader{};
  // The record can already be read in the header handler. It is copied there to check the values
  // before any data has been asked for.
  LSource.Adapter.OnReadHeader = [&](TObject*) { LAtHeader = *LSource.Adapter.WaveInfo(); };
  ASSERT_EQ(Open(LSource.Adapter), 0);
  // The frame size is in bytes: 4096 is 1024 stereo sample frames of 4 bytes.
  EXPECT_EQ(LAtHeader.FrameSize, 4096);
  EXPECT_EQ(LAtHeader.SampleRate, 44100);
  EXPECT_EQ(LAtHeader.Channels, 2);
  EXPECT_EQ(LAtHeader.SampleFormat, 16);
  std::string LData;
  int LRetries = 0;
  int32_t LNumber = 0;
  TAVPacketPtr LPacket = MakePacket();
  // Only the end of the input leaves the loop. EAGAIN goes round again, and any other error fails
  // the ASSERT below.
  for (int r; (r = av_read_frame(FContext.get(), LPacket.get())) != AVERROR_EOF;) {
    if (r == AVERROR(EAGAIN)) {
      LRetries++;
      continue;
    }
    ASSERT_GE(r, 0);
    EXPECT_EQ(LPacket->size % 4, 0);
    // Taken before this packet is appended, so it counts the sample frames delivered earlier,
    // which is what the time stamp must be based on.
    const int64_t LSamples = int64_t(LData.size()) / 4;
    // Times are in microseconds. One unit of tolerance allows for the fraction lost: 1024 sample
    // frames are 23219.95.
    EXPECT_NEAR(double(LPacket->pts), LSamples * 1e6 / 44100, 1.0);
    // The last record is that of the call which completed this packet. Calls that gave no packet
    // do not raise the number, so it follows the packets and not the calls.
    EXPECT_EQ(LSource.Infos.back().FrameNumber, ++LNumber);
    // TotalSize is the number of bytes in the packets before this one, so it is 0 for the first.
    EXPECT_EQ(LSource.Infos.back().TotalSize, int64_t(LData.size()));
    LData.append(reinterpret_cast<const char*>(LPacket->data), LPacket->size);
    av_packet_unref(LPacket.get());
  }
  // The empty answers and the 3- and 2-byte pieces that completed no sample frame.
  EXPECT_GE(LRetries, 3);
  EXPECT_TRUE(LData == LSource.Data);
  // Closing the input withdraws the record, so the adapter must give null afterwards.
  FContext.reset();
  EXPECT_EQ(LSource.Adapter.WaveInfo(), nullptr);
}

TEST_F(WaveInput, FullPacketOfStereoS16) {
  // 8192 bytes in pieces of 4096 fill two packets exactly, with no remainder carried from one to
  // the other.
  TWaveSource LSource(std::string(8192, '\1'), {4096});
  ASSERT_EQ(Open(LSource.Adapter), 0);
  TAVPacketPtr LPacket = MakePacket();
  ASSERT_EQ(av_read_frame(FContext.get(), LPacket.get()), 0);
  EXPECT_EQ(LPacket->size, 4096);
  EXPECT_EQ(LPacket->pts, 0);
  av_packet_unref(LPacket.get());
  ASSERT_EQ(av_read_frame(FContext.get(), LPacket.get()), 0);
  // 1024 * 1000000 / 44100 = 23219.95, cut down and not rounded. The handler sees the same value
  // as TimeStamp while it fills that packet.
  EXPECT_EQ(LPacket->pts, 23219);
  EXPECT_EQ(LSource.Infos.back().TimeStamp, 23219);
}

// The record is the handler's copy: what it writes there changes neither the
// packets nor the record of the next call, and cannot widen the frame size.
TEST_F(WaveInput, WritesToTheRecordChangeNothing) {
  TWaveInputAdapter LAdapter;
  std::vector<TInputWaveInfo> LSeen;
  // Captured by reference, so the test can change the handler's answer between reads.
  int32_t LResult = 4096;
  LAdapter.OnReadWaveData = [&](TObject*, void*, PInputWaveInfo AInfo) {
    // Saved before the record is overwritten, so LSeen shows what the adapter passed in and not
    // what the handler left there.
    LSeen.push_back(*AInfo);
    *AInfo = TInputWaveInfo{};
    // Far above the real 4096. If the adapter took this value over, the answer of 8192 further
    // down would be accepted.
    AInfo->FrameSize = 1 << 20;
    return LResult;
  };
  ASSERT_EQ(Open(LAdapter), 0);
  TAVPacketPtr LPacket = MakePacket();
  ASSERT_EQ(av_read_frame(FContext.get(), LPacket.get()), 0);
  av_packet_unref(LPacket.get());
  ASSERT_EQ(av_read_frame(FContext.get(), LPacket.get()), 0);
  EXPECT_EQ(LPacket->size, 4096);
  EXPECT_EQ(LPacket->pts, 23219);
  av_packet_unref(LPacket.get());
  LResult = 8192;
  // 8192 is checked against the adapter's own frame size of 4096 and refused.
  EXPECT_EQ(av_read_frame(FContext.get(), LPacket.get()), AVERROR(EINVAL));
  // Three reads made three calls, the refused one included.
  ASSERT_EQ(LSeen.size(), 3u);
  EXPECT_EQ(LSeen[1].FrameSize, 4096);
  // The first call set the whole record to zero, yet the second starts with the true values: 4096
  // bytes delivered and packet number 2.
  EXPECT_EQ(LSeen[1].TotalSize, 4096);
  EXPECT_EQ(LSeen[1].FrameNumber, 2);
  EXPECT_EQ(LSeen[1].SampleFormat, 16);
  // Two packets are 2048 sample frames: 2048 * 1000000 / 44100 = 46439.9, cut to 46439.
  EXPECT_EQ(LSeen[2].TimeStamp, 46439);
}

struct TResultCase {
  const char* Name;
  bool Assigned;
  int32_t Result;
  int Expected;
  // The log line that must appear exactly once; a case with an empty message skips that check.
  const char* Message;
};

class WaveInputResults : public WaveInput, public ::testing::WithParamInterface<TResultCase> {};

TEST_P(WaveInputResults, MapToFFmpegCodes) {
  const TResultCase& C = GetParam();
  TWaveInputAdapter LAdapter;
  // Without a handler the read must end the input by itself, with the same log line as an answer
  // of -1.
  if (C.Assigned) LAdapter.OnReadWaveData = [&](TObject*, void*, PInputWaveInfo) { return C.Result; };
  TLogLines LLog;
  // Opening succeeds in every case, so the result and its message belong to the read.
  ASSERT_EQ(Open(LAdapter), 0);
  TAVPacketPtr LPacket = MakePacket();
  EXPECT_EQ(av_read_frame(FContext.get(), LPacket.get()), C.Expected);
  if (*C.Message) {
    EXPECT_EQ(LLog.Count(C.Message), 1) << LLog.All();
  }
}

// 4097 is the smallest answer that is refused, one byte above the default frame size of 4096.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInputResults,
    ::testing::Values(TResultCase{"NoHandler", false, 0, AVERROR_EOF, "reading wave data return -1"},
                      TResultCase{"End", true, -1, AVERROR_EOF, "reading wave data return -1"},
                      TResultCase{"Error", true, -5, AVERROR(EIO), "reading wave data return -5"},
                      // Not "try again": every negative result ends the input.
                      TResultCase{"TryAgainEnds", true, -11, AVERROR(EIO), "reading wave data return -11"},
                      TResultCase{"NothingYet", true, 0, AVERROR(EAGAIN), ""},
                      TResultCase{"LargerThanTheFrame", true, 4097, AVERROR(EINVAL),
                                  "Wave data of 4097 bytes is larger than the frame size of 4096 bytes"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class WaveInputHeaderErrors : public WaveInput, public ::testing::WithParamInterface<test::THeaderError> {};

TEST_P(WaveInputHeaderErrors, AreRefusedWithTheirMessage) {
  TWaveInputAdapter LAdapter;
  test::ExpectHeaderRefused("waveinput", LAdapter, GetParam());
  // A refused header must leave no record behind on the adapter.
  EXPECT_EQ(LAdapter.WaveInfo(), nullptr);
}

// A leading space is enough to make the address unreadable. A rate or channel count of 0 is
// refused while opening, before any samples are asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveInputHeaderErrors,
    ::testing::Values(
        test::THeaderError{"NotANumber", " 1", {},
                     "Could not parse WaveInputAdapter: \" 1\", it should be address of WaveInputAdapter"},
        test::THeaderError{"Zero", "0", {}, "Invalid WaveInputAdapter"},
        test::THeaderError{"Float", "", {{"sample_fmt", "flt"}}, "Invalid sample format: \"flt\", it should be u8, s16 or s32"},
        test::THeaderError{"NoRate", "", {{"sample_rate", "0"}}, "Invalid sample rate 0"},
        test::THeaderError{"NoChannels", "", {{"channels", "0"}}, "Invalid channels 0"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace wodex
