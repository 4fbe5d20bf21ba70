// The packetinput format: coded pictures handed over one per call, checked
// against FFmpeg's own demuxers, decoders and command-line program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/AdapterTestSupport.h"
#include "common/HeldCall.h"
#include "common/LogLines.h"
#include "common/TestSupport.h"
#include "encoder/PacketInput.h"

namespace wodex {
namespace {

using test::PrintTo;

// One kind of coded video, used both to make the clip with the CLI and to describe it to
// packetinput. Name also goes into file and test names, so two clips must not share it.
struct TClip {
  const char* Name;  // the input type
  const char* Size;
  const char* PixelFormat;  // as the decoder gives it
  // Also used as the clip's file extension and as the output format of the stream copy test.
  const char* Muxer;
  std::vector<std::string> Encoder;
};

// A 1 s elementary stream with a key picture every 5 pictures.
std::string MakeClip(const TClip& AClip) {
  // The order matters to the CLI: the options of the input, then -i, then those of the output. The
  // encoder's options therefore follow the source.
  std::vector<std::string> LArgs = {"-f", "lavfi", "-i",
                                    std::string("testsrc2=rate=25:duration=1:size=") + AClip.Size};
  LArgs.insert(LArgs.end(), AClip.Encoder.begin(), AClip.Encoder.end());
  LArgs.insert(LArgs.end(), {"-g", "5", "-f", AClip.Muxer});
  return test::Fixture(std::string("packets_") + AClip.Name + "." + AClip.Muxer, LArgs);
}

// The clip split into pictures by FFmpeg's own demuxer and parser.
std::vector<std::string> SplitClip(const std::string& AName) {
  // Gives the pictures in coded order, which is the order packetinput expects them in.
  std::vector<std::string> LPackets;
  TAVInputContextPtr LInput;
  AVFormatContext* LContext = nullptr;
  // A failed open leaves LContext null, so the loop below is skipped and the result is empty. The
  // callers' count or content checks then fail too.
  EXPECT_EQ(avformat_open_input(&LContext, AName.c_str(), nullptr, nullptr), 0);
  LInput.reset(LContext);
  TAVPacketPtr LPacket = MakePacket();
  while (LContext && av_read_frame(LContext, LPacket.get()) >= 0) {
    LPackets.emplace_back(reinterpret_cast<const char*>(LPacket->data), LPacket->size);
    // av_read_frame does not release what the packet held before, so each round has to.
    av_packet_unref(LPacket.get());
  }
  return LPackets;
}

// Hands the pictures over one per call, with "nothing yet" before every
// third one; -1 after the last.
struct TPacketSource {
  // The handler captures this, so the source must not be copied or moved once built. Each call
  // records the buffer size, then either waits, ends or copies one picture.
  explicit TPacketSource(std::vector<std::string> APackets) : Packets(std::move(APackets)) {
    Adapter.OnReadPacket = [this](TObject*, void* ABuffer, int32_t ACount) -> int32_t {
      Counts.push_back(ACount);
      // Waited lets the source say "nothing yet" just once per stop. With Next at 0 the first call
      // returns 0 and the second hands over picture 0; the same happens at 3, 6 and so on. A
      // picture count divisible by 3 also brings one wait before the end.
      if (Next % 3 == 0 && !Waited) {
        Waited = true;
        return 0;
      }
      Waited = false;
      // Reached again on every later call, so the end is repeated for as long as the input asks.
      if (Next == Packets.size()) return -1;
      const std::string& P = Packets[Next++];
      // A picture is never cut to fit. The negative result, other than -1, ends the input with an
      // error, so a too small buffer fails the test instead of passing on part of a picture.
      if (static_cast<int32_t>(P.size()) > ACount) return -5;
      std::copy(P.begin(), P.end(), static_cast<char*>(ABuffer));
      return static_cast<int32_t>(P.size());
    };
  }
  std::vector<std::string> Packets;
  size_t Next = 0;
  bool Waited = false;
  // The buffer size offered in each call, in order, including calls answered with "nothing yet" or
  // the end.
  std::vector<int32_t> Counts;
  TPacketInputAdapter Adapter;
};

// The line breaks are dropped and empty lines are kept. A missing line break at the end changes
// nothing.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> R;
  std::istringstream LIn(AText);
  for (std::string L; std::getline(LIn, L);) R.push_back(L);
  return R;
}

// The key-frame flag of each decoded picture of the clip, as ffprobe sees it
// (frames with side data print an empty section line after their own).
std::vector<std::string> KeyFrames(const std::string& AClip) {
  std::vector<std::string> R;
  // Keeps only what stands before the first comma. When there is none, find gives npos and substr
  // keeps the whole line.
  for (const std::string& L : Lines(test::ProbeCsv(AClip, {"-show_entries", "frame=key_frame"})))
    if (!L.empty()) R.push_back(L.substr(0, L.find(',')));
  return R;
}

// The hash column of framemd5 lines.
std::vector<std::string> Hashes(const std::string& AText) {
  std::vector<std::string> R;
  // Lines starting with # are the header. In the others the hash follows the last comma and one
  // space, hence + 2. Times and sizes are dropped, so two outputs may differ in these and still
  // have equal hashes.
  for (const std::string& L : Lines(AText))
    if (!L.empty() && L[0] != '#') R.push_back(L.substr(L.rfind(',') + 2));
  return R;
}

// With -bf 0 there are no B pictures, so pictures are coded in the order they are shown. The
// reordering cases have their own clips further down.
const TClip CH264{"h264", "320x240", "yuv420p", "h264", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"}};
const TClip CMjpeg{"mjpeg", "320x240", "yuvj420p", "mjpeg", {"-c:v", "mjpeg"}};
const TClip CM4v{"m4v", "320x240", "yuv420p", "m4v", {"-c:v", "mpeg4", "-bf", "0"}};
// The names differ here: the input type is mpegvideo, while the muxer that writes the stream is
// mpeg1video.
const TClip CMpeg1{"mpegvideo", "320x240", "yuv420p", "mpeg1video", {"-c:v", "mpeg1video", "-bf", "0"}};
// H.263 allows only certain picture sizes in its basic form, and 176x144 is one of them.
const TClip CH263{"h263", "176x144", "yuv420p", "h263", {"-c:v", "h263"}};

// The parameter is a clip. Tests for packets and tests for whole transcodes share the set-up and
// the input options through this class.
class PacketInputClips : public ::testing::TestWithParam<TClip> {
 protected:
  void SetUp() override { test::LoadAdapters(); }
  // Spells the clip out as command-line options, since coded pictures handed over singly carry no
  // container header with the rate and size.
  std::string InputOptions() const {
    return std::string("-f packetinput -framerate 25 -input_type ") + GetParam().Name + " -video_size " +
           GetParam().Size + " -pixel_format " + GetParam().PixelFormat;
  }
};

// Every picture arrives as handed over; key pictures are flagged where the
// decoder finds them.
TEST_P(PacketInputClips, PacketsAndKeyPicturesAsInTheClip) {
  const std::string LClip = MakeClip(GetParam());
  TPacketSource LSource(SplitClip(LClip));
  ASSERT_EQ(LSource.Packets.size(), 25u);
  TAVInputContextPtr LInput;
  // The frame rate and pixel format are left out here, so opening has to work without them.
  ASSERT_EQ(test::OpenFormatInput("packetinput", test::AddressOf(LSource.Adapter),
                                  {{"input_type", GetParam().Name}, {"video_size", GetParam().Size}}, LInput),
            0);
  std::vector<std::string> LKeys;
  int64_t LPosition = 0;
  int LRetries = 0;
  TAVPacketPtr LPacket = MakePacket();
  for (;;) {
    const int r = av_read_frame(LInput.get(), LPacket.get());
    // "Nothing yet" reaches the caller as EAGAIN and does not end the input; the next read calls
    // the handler again.
    if (r == AVERROR(EAGAIN)) {
      LRetries++;
      continue;
    }
    if (r < 0) {
      EXPECT_EQ(r, AVERROR_EOF);
      break;
    }
    // The number of flags collected so far is also the index of the current packet. It is checked
    // against the source first, so an extra packet fails the test instead of reading past the end.
    const size_t LIndex = LKeys.size();
    ASSERT_LT(LIndex, LSource.Packets.size());
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(LPacket->data), LPacket->size) ==
                LSource.Packets[LIndex]);
    // The position counts the bytes of the packets before this one: 0 for the first, then the size
    // of the first, and so on.
    EXPECT_EQ(LPacket->pos, LPosition);
    LPosition += LPacket->size;
    LKeys.push_back(LPacket->flags & AV_PKT_FLAG_KEY ? "1" : "0");
    av_packet_unref(LPacket.get());
  }
  // The first "nothing yet" comes while the input opens and reads its first
  // packets.
  EXPECT_EQ(LRetries, 8);
  // With no max_packet_size given, the handler is offered 65536 bytes.
  EXPECT_EQ(LSource.Counts.front(), 65536);
  // The flags come from packets that were not decoded, the expected ones from ffprobe's decoded
  // frames, so the two are found independently.
  EXPECT_EQ(LKeys, KeyFrames(LClip));
}

INSTANTIATE_TEST_SUITE_P(Types, PacketInputClips, ::testing::Values(CH264, CMjpeg, CM4v, CMpeg1, CH263),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Adds nothing to its base but can be instantiated by itself, which lets the whole transcodes run
// with three of the five clips.
class PacketInputRuns : public PacketInputClips {};

// Transcoded, the handed-over pictures decode as the clip itself does.
TEST_P(PacketInputRuns, DecodedPicturesEqualTheClips) {
  const std::string LClip = MakeClip(GetParam());
  TPacketSource LSource(SplitClip(LClip));
  const std::string LOut = test::TempDir(std::string("packetinput_md5_") + GetParam().Name) + "/out.md5";
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{InputOptions(), test::AddressOf(LSource.Adapter)}}, "-f framemd5", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  const std::vector<std::string> LExpected = Hashes(test::RunCli({"-i", LClip, "-f", "framemd5", "-"}));
  // Makes sure that the CLI gave 25 hashes, so two empty lists cannot count as equal.
  EXPECT_EQ(LExpected.size(), 25u);
  EXPECT_EQ(Hashes(test::ReadFile(LOut)), LExpected);
}

// A stream copy keeps every picture, without -copyinkf.
TEST_P(PacketInputRuns, StreamCopyKeepsEveryPicture) {
  const std::string LClip = MakeClip(GetParam());
  TPacketSource LSource(SplitClip(LClip));
  const std::string LOut = test::TempDir(std::string("packetinput_copy_") + GetParam().Name) + "/out";
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask, {{InputOptions(), test::AddressOf(LSource.Adapter)}},
                              std::string("-c copy -f ") + GetParam().Muxer, LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  // The output format is the one the clip was written with, so a copy that drops, repeats or
  // changes a picture shows up as a difference between the files.
  EXPECT_TRUE(test::ReadFile(LOut) == test::ReadFile(LClip));
}

INSTANTIATE_TEST_SUITE_P(Types, PacketInputRuns, ::testing::Values(CH264, CMjpeg, CM4v),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Clips with B pictures: the pictures come out of the decoder later than
// they go in, which the input learns from the first packets.
struct TReorderClip {
  const char* Name;
  const char* InputType;
  // Also names the muxer that writes the clip, except for mpegvideo, which the test replaces.
  const char* Demuxer;  // the CLI's reader of the same elementary stream
  std::vector<std::string> Encoder;
};

class PacketInputReorder : public ::testing::TestWithParam<TReorderClip> {
 protected:
  void SetUp() override { test::LoadAdapters(); }
};

// Pictures, their number and their times equal the CLI's reading the same
// elementary stream.
TEST_P(PacketInputReorder, FramesAndTimesEqualTheCli) {
  const TReorderClip& C = GetParam();
  std::vector<std::string> LArgs = {"-f", "lavfi", "-i", "testsrc2=rate=25:duration=3:size=320x240"};
  LArgs.insert(LArgs.end(), C.Encoder.begin(), C.Encoder.end());
  // FFmpeg has a demuxer called mpegvideo but no muxer of that name. The rawvideo muxer writes the
  // coded packets unchanged and so gives the same elementary stream.
  LArgs.insert(LArgs.end(), {"-g", "12", "-bf", "2", "-f", C.Demuxer == std::string("mpegvideo") ? "rawvideo" : C.Demuxer});
  const std::string LClip = test::Fixture(std::string("reorder_") + C.Name + ".es", LArgs);
  // The packets go in as coded, with B pictures after the later pictures they refer to.
  TPacketSource LSource(SplitClip(LClip));
  const std::string LOut = test::TempDir(std::string("packetinput_reorder_") + C.Name) + "/out.md5";
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask,
                              {{std::string("-f packetinput -framerate 25 -video_size 320x240 -input_type ") +
                                    C.InputType,
                                test::AddressOf(LSource.Adapter)}},
                              "-f framemd5", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  const std::string LExpected = test::RunCli({"-framerate", "25", "-f", C.Demuxer, "-i", LClip, "-f", "framemd5", "-"});
  // Whole lines are compared, with the header and the times, not just hashes. A picture with the
  // right content at the wrong time fails here. Both sides are given 25 pictures per second, as
  // the elementary stream is read without stored times.
  EXPECT_EQ(Lines(test::ReadFile(LOut)), Lines(LExpected));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, PacketInputReorder,
    ::testing::Values(TReorderClip{"h264", "h264", "h264", {"-c:v", "libx264", "-preset", "veryfast"}},
                      TReorderClip{"mpeg2", "mpegvideo", "mpegvideo", {"-c:v", "mpeg2video"}},
                      TReorderClip{"mpeg1", "mpegvideo", "mpegvideo", {"-c:v", "mpeg1video"}},
                      TReorderClip{"m4v", "m4v", "m4v", {"-c:v", "mpeg4"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A stream copy into a container, beside the CLI's copy of the same
// elementary stream.
struct TCopyClip {
  const char* Name;
  const char* InputType;
  const char* Demuxer;
  // Used as the file extension. No output format is given, so the extension alone selects the
  // muxer.
  const char* Container;
  std::vector<std::string> Encoder;
};

class PacketInputCopy : public ::testing::TestWithParam<TCopyClip> {
 protected:
  void SetUp() override { test::LoadAdapters(); }
};

// The stream's codec, tag and parameters and every packet's times, flags and
// size equal the CLI's: MPEG-2 is not labelled MPEG-1, and H.264 I pictures
// with a recovery point are sync samples. (Times in seconds: an mp4 track
// counts in its input's time base, the adapter's microseconds here.)
TEST_P(PacketInputCopy, StreamAndPacketsEqualTheCli) {
  const TCopyClip& C = GetParam();
  std::vector<std::string> LArgs = {"-f", "lavfi", "-i", "testsrc2=rate=25:duration=3:size=320x240"};
  LArgs.insert(LArgs.end(), C.Encoder.begin(), C.Encoder.end());
  LArgs.insert(LArgs.end(), {"-f", C.Demuxer == std::string("mpegvideo") ? "rawvideo" : C.Demuxer});
  const std::string LClip = test::Fixture(std::string("copy_") + C.Name + ".es", LArgs);
  TPacketSource LSource(SplitClip(LClip));
  const std::string LDir = test::TempDir(std::string("packetinput_copy_") + C.Name);
  // Both copies get the same kind of container in the same directory, so the probes differ only
  // where the packets or the stream parameters do.
  const std::string LOut = LDir + "/out." + C.Container, LCliOut = LDir + "/cli." + C.Container;
  test::TAdapterTask LTask;
  ASSERT_TRUE(test::BuildTask(LTask,
                              {{std::string("-f packetinput -framerate 25 -video_size 320x240 -input_type ") +
                                    C.InputType,
                                test::AddressOf(LSource.Adapter)}},
                              "-c copy", LOut));
  ASSERT_TRUE(test::RunTask(LTask)) << LTask.FatalMessage();
  test::RunCli({"-framerate", "25", "-f", C.Demuxer, "-i", LClip, "-c", "copy", LCliOut});
  const std::vector<std::string> LProbe = {
      "-show_entries",
      "stream=codec_name,codec_tag_string,profile,level,width,height,pix_fmt,has_b_frames,sample_aspect_ratio,"
      "field_order:packet=pts_time,dts_time,duration_time,flags,size"};
  const std::string LExpected = test::ProbeCsv(LCliOut, LProbe);
  // A K in the flags marks a key packet. Requiring one ensures that the probe listed packets at
  // all, so the comparison below cannot succeed on two empty results.
  EXPECT_NE(LExpected.find(",K"), std::string::npos);
  EXPECT_EQ(test::ProbeCsv(LOut, LProbe), LExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, PacketInputCopy,
    ::testing::Values(TCopyClip{"mpeg2_avi", "mpegvideo", "mpegvideo", "avi", {"-c:v", "mpeg2video", "-bf", "2"}},
                      TCopyClip{"mpeg2_mp4", "mpegvideo", "mpegvideo", "mp4", {"-c:v", "mpeg2video", "-bf", "2"}},
                      TCopyClip{"h264_open_gop_mp4", "h264", "h264", "mp4",
                                {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-x264-params",
                                 "open-gop=1"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Opens the input on a plain adapter whose handler each test sets for itself. The adapter is
// declared before the context, so the context is destroyed first and never outlives it.
class PacketInput : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadAdapters(); }
  int Open(std::map<std::string, std::string> AOptions) {
    // emplace keeps an entry that is already there, so a test that passes its own video_size
    // overrides this one.
    AOptions.emplace("video_size", "64x48");
    return test::OpenFormatInput("packetinput", test::AddressOf(FAdapter), AOptions, FContext);
  }
  // Returns only FFmpeg's code; a packet that was read is released at once.
  int Read() {
    TAVPacketPtr LPacket = MakePacket();
    return av_read_frame(FContext.get(), LPacket.get());
  }
  TPacketInputAdapter FAdapter;
  TAVInputContextPtr FContext;
};

// One answer of the handler and the code that a read must give for it. With Assigned false no
// handler is set, and Result plays no part.
struct TResultCase {
  const char* Name;
  bool Assigned;
  int32_t Result;
  int Expected;
};

class PacketInputResults : public PacketInput, public ::testing::WithParamInterface<TResultCase> {};

TEST_P(PacketInputResults, MapToFFmpegCodes) {
  const TResultCase& C = GetParam();
  int32_t LCount = 0;
  if (C.Assigned)
    FAdapter.OnReadPacket = [&](TObject*, void*, int32_t ACount) {
      LCount = ACount;
      return C.Result;
    };
  // Opening has to succeed whatever the handler answers. The handler gives the same answer each
  // time, so calls made while opening do not change what the read below sees.
  ASSERT_EQ(Open({{"max_packet_size", "100"}}), 0);
  EXPECT_EQ(Read(), C.Expected);
  if (C.Assigned) {
    // The option sets the size offered to the handler, so the result of 101 in the last case is
    // one byte too many.
    EXPECT_EQ(LCount, 100);
  }
}

// A missing handler counts as the end of the input, like -1. Other negative results become EIO,
// and a count above the offered size becomes EINVAL.
INSTANTIATE_TEST_SUITE_P(Cases, PacketInputResults,
                         ::testing::Values(TResultCase{"NoHandler", false, 0, AVERROR_EOF},
                                           TResultCase{"End", true, -1, AVERROR_EOF},
                                           TResultCase{"Error", true, -5, AVERROR(EIO)},
                                           // Not "try again": every negative result ends the input.
                                           TResultCase{"TryAgainEnds", true, -11, AVERROR(EIO)},
                                           TResultCase{"NothingYet", true, 0, AVERROR(EAGAIN)},
                                           TResultCase{"LargerThanTheBuffer", true, 101, AVERROR(EINVAL)}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(PacketInput, ZeroPacketSizeMeansTheDefault) {
  int32_t LCount = 0;
  FAdapter.OnReadPacket = [&](TObject*, void*, int32_t ACount) {
    LCount = ACount;
    return -1;
  };
  ASSERT_EQ(Open({{"max_packet_size", "0"}}), 0);
  EXPECT_EQ(Read(), AVERROR_EOF);
  EXPECT_EQ(LCount, 65536);
}

// Clearing the handler while a read runs in the reading thread returns once
// that read has returned.
TEST_F(PacketInput, ClearingTheHandlerReturnsAfterTheRunningRead) {
  // Starts unarmed and is armed only after Open, because opening may call the handler too and the
  // held call must be the one in the reading thread.
  test::THeldCall LHeld(false);
  FAdapter.OnReadPacket = [&](TObject*, void*, int32_t) {
    LHeld();
    return 0;  // nothing yet
  };
  ASSERT_EQ(Open({}), 0);
  LHeld.Arm();
  // The handler has to be running in another thread while this one clears it; in a single thread
  // the two could not overlap.
  std::thread LReader([&] { Read(); });
  EXPECT_TRUE(LHeld.ClearAfterTheCall([&] { FAdapter.OnReadPacket = nullptr; }));
  // Must come before the test ends, since the thread uses the fixture and the handler refers to
  // LHeld on this stack.
  LReader.join();
}

class PacketInputHeaderErrors : public PacketInput, public ::testing::WithParamInterface<test::THeaderError> {};

TEST_P(PacketInputHeaderErrors, AreRefusedWithTheirMessage) {
  // The valid size goes in beside the options of the case, so that cases about something else are
  // not refused for a missing size.
  test::ExpectHeaderRefused("packetinput", FAdapter, GetParam(), {{"video_size", "64x48"}});
}

// "12ab" shows that an address must be a number to its last character, and "H264" that type names
// are matched with their case.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketInputHeaderErrors,
    ::testing::Values(
        test::THeaderError{"NotANumber", "12ab", {},
                     "Could not parse PacketInputAdapter: \"12ab\", it should be address of PacketInputAdapter"},
        test::THeaderError{"Zero", "0", {}, "Invalid PacketInputAdapter"},
        test::THeaderError{"CapitalType", "", {{"input_type", "H264"}},
                     "Invalid packet input type: \"H264\", it should be one of h264, h263, mjpeg, m4v, mpegvideo, vc1"},
        test::THeaderError{"BadSize", "", {{"video_size", "0x48"}}, "Couldn't parse video size."},
        test::THeaderError{"UnknownPixelFormat", "", {{"pixel_format", "nosuch"}}, "Unknown pixel format requested"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace wodex
