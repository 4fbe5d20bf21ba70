// Picture decoding, seeking and stepping, checked against the CLI's framemd5.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>

#include "common/DecoderFixtures.h"
#include "decoder/FFDecode.h"
#include "foundation/FormatRegistry.h"
#include "foundation/FormatConverter.h"
#include "platform/Graphics.h"

namespace wodex {
namespace {

class DecoderVideoTest : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadMediaLibraries(); }
};

using test::PictureMd5;

// 3 s at 25 fps, a key frame every 12 pictures, B-frames.
std::string GopFixture() {
  // Equal -g and -keyint_min with scene cut detection off fix the key frames at pictures 0, 12, 24
  // and so on, that is every 0.48 s up to 2.88. The seek and step tests have these times written
  // into them.
  return test::Fixture("dec_gop12.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v",
                                         "libx264", "-pix_fmt", "yuv420p", "-g", "12", "-keyint_min", "12",
                                         "-sc_threshold", "0", "-bf", "2"});
}

std::string Remux(const std::string& AExt) {
  const std::string LSource = test::Mp4Fixture();
  if (AExt == "mp4") return LSource;
  // The streams are copied, not encoded again, so the containers differ only in packaging and
  // timing.
  return test::Fixture("dec_h264_aac_remux." + AExt, {"-i", LSource, "-c", "copy"});
}

// The parameter is a container extension that Remux turns into a file.
class LinearDecoding : public DecoderVideoTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LinearDecoding, EveryPictureOfTheCLI) {
  const std::string LFile = Remux(GetParam());
  const auto LRows = test::FrameMd5(LFile);
  // Two seconds at 25 fps. The fixed number keeps an empty reference from matching an empty
  // decode.
  ASSERT_EQ(LRows.size(), 50u);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile)) << D.LastErrMsg();
  std::vector<std::string> LSums;
  while (D.Decode()) {
    LSums.push_back(PictureMd5(D.FrameInfo()));
    // Ends the test if the decoder never reports the end; the margin lets a small surplus reach
    // the clearer size check below.
    ASSERT_LE(LSums.size(), LRows.size() + 5);
  }
  EXPECT_TRUE(D.Eof());
  ASSERT_EQ(LSums.size(), LRows.size());
  for (size_t I = 0; I < LSums.size(); ++I) EXPECT_EQ(LSums[I], LRows[I].Md5) << "picture " << I;
  EXPECT_FALSE(D.Decode());
}

INSTANTIATE_TEST_SUITE_P(Containers, LinearDecoding, ::testing::Values("mp4", "mkv", "ts", "avi"));

// Still pictures, whole and damaged, and a numbered picture sequence: a host's
// "while (Decode())" gets the CLI's pictures and then the end of the file.
TEST_F(DecoderVideoTest, StillPicturesEndAfterTheirPictures) {
  const std::string LJpg = test::Fixture("dec_still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v",
                                                           "1"});
  const std::string LPng = test::Fixture("dec_still.png", {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v",
                                                           "1"});
  const std::string LCut = test::MadeFixture("dec_still_cut.jpg", [&](const std::string& APath) {
    std::string LBytes = test::ReadFile(LJpg);
    if (LBytes.size() < 200) return false;
    // Two thirds keep the start of the file and lose the end of the picture data. The reference is
    // made from the same cut file, so the decoder must reproduce the CLI's damaged picture, not
    // the whole one.
    LBytes.resize(LBytes.size() * 2 / 3);
    test::WriteFile(APath, LBytes);
    return true;
  });
  // The pattern writes pic001.png to pic003.png, and the same pattern is later opened as one input
  // of three pictures.
  const std::string LDir = test::TempDir("dec_still_sequence");
  const test::TRunResult LMade = test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "testsrc2=size=160x120:rate=5", "-frames:v", "3",
                                                   LDir + "/pic%03d.png"});
  ASSERT_EQ(LMade.ExitCode, 0) << LMade.Err;
  for (const std::string& LFile : {LJpg, LPng, LCut, LDir + "/pic%03d.png"}) {
    SCOPED_TRACE(LFile);
    const auto LRows = test::FrameMd5(LFile);
    ASSERT_FALSE(LRows.empty());
    TFFDecoder D;
    ASSERT_TRUE(D.LoadFile(LFile)) << D.LastErrMsg();
    std::vector<std::string> LSums;
    while (D.Decode()) {
      LSums.push_back(PictureMd5(D.FrameInfo()));
      ASSERT_LE(LSums.size(), LRows.size() + 2);
    }
    EXPECT_TRUE(D.Eof());
    EXPECT_FALSE(D.Decode());
    ASSERT_EQ(LSums.size(), LRows.size());
    for (size_t I = 0; I < LSums.size(); ++I) EXPECT_EQ(LSums[I], LRows[I].Md5) << "picture " << I;
    // The last picture stays for the host after the end.
    EXPECT_TRUE(D.FrameInfo().Ready);
  }
}

TEST_F(DecoderVideoTest, FiltersApplyToThePictures) {
  const std::string LFile = test::Mp4Fixture();
  // The order of the filters matters: crop takes the upper left quarter of the flipped 320x240
  // picture, which is the mirrored upper right quarter of the source.
  const auto LRows = test::FrameMd5(LFile, {"-vf", "hflip,crop=160:120:0:0"});
  TFFDecoder D;
  D.SetVideoFilters("hflip,crop=160:120:0:0");
  ASSERT_TRUE(D.LoadFile(LFile));
  size_t N = 0;
  // The bound on N keeps LRows[N] in range if more pictures come than the reference has.
  while (D.Decode() && N < LRows.size()) {
    EXPECT_EQ(D.FrameInfo().Width, 160);
    EXPECT_EQ(PictureMd5(D.FrameInfo()), LRows[N].Md5) << N;
    ++N;
  }
  EXPECT_EQ(N, LRows.size());
}

struct TSeekCase {
  double Target;    // seconds
  bool Backward;
  double KeyFrame;  // the picture the seek lands on
};

TEST_F(DecoderVideoTest, SeeksLandOnKeyFramesAndDecodeOnToTheTarget) {
  const std::string LFile = GopFixture();
  const auto LRows = test::FrameMd5(LFile);
  ASSERT_EQ(LRows.size(), 75u);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile));
  ASSERT_EQ(D.SelectVideoStreamIndex(-1), 0);
  // The targets lie between key frames, on them and at zero. For 1.00 the neighbours are 0.96 and
  // 1.44, so backward lands on the first and forward on the second; a target that is itself a key
  // frame, such as 1.44 or 0.48, is its own answer.
  const TSeekCase LCases[] = {
      {1.00, true, 0.96}, {0.52, true, 0.48}, {1.44, true, 1.44}, {2.96, true, 2.88}, {0.0, true, 0.0},
      {1.00, false, 1.44}, {0.52, false, 0.96}, {0.48, false, 0.48}, {0.0, false, 0.0},
  };
  for (const TSeekCase& C : LCases) {
    SCOPED_TRACE(testing::Message() << C.Target << (C.Backward ? " backward" : " forward"));
    // Rounded, because a product such as 0.52 * 1000000 may fall just below the whole number, and
    // truncation would then miss the PTS by one microsecond.
    const int64_t LTarget = std::llround(C.Target * 1000000);
    ASSERT_TRUE(D.Seek(LTarget, C.Backward ? TSeekFlags{sfBackward} : TSeekFlags{}));
    ASSERT_TRUE(D.Decode());
    EXPECT_EQ(D.FrameInfo().PTS, std::llround(C.KeyFrame * 1000000));
    EXPECT_TRUE(D.FrameInfo().IsKeyFrame);
    // A forward seek has already landed at or past its target, so there is nothing to decode on
    // to.
    if (!C.Backward) continue;
    // Decoding on to the target gives that picture of the CLI.
    while (D.FrameInfo().PTS < LTarget) ASSERT_TRUE(D.Decode());
    // Seconds times the frame rate give the row: 0.52 s is picture 13, reached by decoding on from
    // the key frame at 0.48.
    const size_t LIndex = static_cast<size_t>(std::llround(C.Target * 25));
    EXPECT_EQ(D.FrameInfo().PTS, LTarget);
    EXPECT_EQ(PictureMd5(D.FrameInfo()), LRows[LIndex].Md5);
  }
}

TEST_F(DecoderVideoTest, KeyFrameSteps) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(GopFixture()));
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().PTS, 0);
  ASSERT_TRUE(D.DecodeNextKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 480000);
  ASSERT_TRUE(D.DecodeNextKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 960000);
  // Eight pictures of 40000 microseconds lead from 960000 to 1280000, into the middle of a group.
  // The first step back then finds that group's own key frame; the next, starting on a key frame,
  // must go to an earlier one.
  for (int I = 0; I < 8; ++I) ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().PTS, 1280000);
  ASSERT_TRUE(D.DecodePreviousKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 960000);
  ASSERT_TRUE(D.DecodePreviousKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 480000);
  ASSERT_TRUE(D.DecodePreviousKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 0);
  // At the very beginning the first picture is the answer.
  ASSERT_TRUE(D.DecodePreviousKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 0);
}

TEST_F(DecoderVideoTest, PreviousFrameWalksBackFromTheEnd) {
  const std::string LFile = GopFixture();
  const auto LRows = test::FrameMd5(LFile);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile));
  size_t N = 0;
  while (D.Decode()) ++N;
  ASSERT_EQ(N, LRows.size());
  // The last picture must still be held after Decode has reported the end, since the walk back
  // starts from it.
  ASSERT_EQ(PictureMd5(D.FrameInfo()), LRows.back().Md5);
  // The test compares before it decrements, so the unsigned index ends at 0 without wrapping. With
  // 75 rows the first step back must give picture 73 at 2920000 microseconds.
  for (size_t I = LRows.size() - 1; I-- > 0;) {
    ASSERT_TRUE(D.DecodePreviousFrame()) << I << ": " << D.LastErrMsg();
    ASSERT_EQ(D.FrameInfo().PTS, static_cast<int64_t>(I) * 40000) << I;
    ASSERT_EQ(PictureMd5(D.FrameInfo()), LRows[I].Md5) << I;
  }
}

// No encoder is named, so the extension chooses both the codec and the raw stream format.
std::string RawFixture(const std::string& AExt) {
  return test::Fixture("dec_raw." + AExt,
                       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-pix_fmt", "yuv420p"});
}

TEST_F(DecoderVideoTest, StepBackWithoutTimeStampsFails) {
  // An elementary stream without any time stamps.
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(RawFixture("h264")));
  int N = 0;
  while (D.Decode()) ++N;
  // Decoding forward needs no time stamps, so the whole second arrives; only the step back depends
  // on them.
  EXPECT_EQ(N, 25);
  const auto LStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(D.DecodePreviousFrame());
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::seconds(60));  // a guard against endless scans
  EXPECT_FALSE(D.LastErrMsg().empty());
}

TEST_F(DecoderVideoTest, StepBackInAnElementaryStreamTimedByTheDemuxer) {
  // The demuxer times the pictures of an MPEG-2 elementary stream from the
  // frame rate; stepping back finds each one again.
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(RawFixture("m2v")));
  // The reference is the decoder's own linear pass, times included, so the test assumes nothing
  // about where the demuxer starts its clock.
  std::vector<std::pair<int64_t, std::string>> LLinear;
  while (D.Decode()) LLinear.emplace_back(D.FrameInfo().PTS, PictureMd5(D.FrameInfo()));
  ASSERT_EQ(LLinear.size(), 25u);
  for (size_t I = LLinear.size() - 1; I-- > 0;) {
    ASSERT_TRUE(D.DecodePreviousFrame()) << I << ": " << D.LastErrMsg();
    EXPECT_EQ(D.FrameInfo().PTS, LLinear[I].first) << I;
    EXPECT_EQ(PictureMd5(D.FrameInfo()), LLinear[I].second) << I;
  }
}

TEST_F(DecoderVideoTest, BitmapOfThePicture) {
  const std::string LFile = test::Mp4Fixture();
  {
    // The file is loaded but nothing is decoded yet, so both ways to get a bitmap must decline.
    TFFDecoder D;
    ASSERT_TRUE(D.LoadFile(LFile));
    TBitmap LBitmap;
    EXPECT_FALSE(D.CopyToBitmap(LBitmap));
    EXPECT_EQ(D.LastErrMsg(), "picture not ready, please decode first");
    EXPECT_EQ(D.GetBitmapPtr(), nullptr);
  }
  // Rows without padding are scaled straight into the bitmap, padded ones
  // (150 pixels of 3 bytes) through the converter's picture: the same pixels
  // as the RGB picture of GetBitmapPtr, which are the CLI's.
  struct TCase {
    const char* Filters;
    int Bits;
    int Width, Height, Bytes;
    TPixelFormat Format;
  };
  // A row of 320 * 4 = 1280 bytes is already a multiple of four. A row of 150 * 3 = 450 bytes is
  // not, and is padded to 452 in a bitmap.
  const TCase LCases[] = {{"", 32, 320, 240, 4, pf32bit}, {"crop=150:100:0:0", 24, 150, 100, 3, pf24bit}};
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Bits);
    TFFDecoder D;
    D.SetVideoFilters(C.Filters);
    D.SetBitmapBitsPixel(C.Bits);
    ASSERT_TRUE(D.LoadFile(LFile));
    ASSERT_TRUE(D.Decode());
    TBitmap LBitmap;
    ASSERT_TRUE(D.CopyToBitmap(LBitmap)) << D.LastErrMsg();
    EXPECT_EQ(LBitmap.Width(), C.Width);
    EXPECT_EQ(LBitmap.Height(), C.Height);
    EXPECT_EQ(LBitmap.PixelFormat(), C.Format);
    const TDIB* LDib = D.GetBitmapPtr();
    ASSERT_NE(LDib, nullptr);
    EXPECT_EQ(LDib->bmWidth, C.Width);
    EXPECT_EQ(LDib->bmBitsPixel, C.Bits);
    // Only the pixel bytes of a row are compared, 450 in the cropped case; the content of the
    // padding does not matter.
    const size_t LRow = size_t(C.Width) * C.Bytes;
    // The two pictures may differ in row length, so one is addressed through ScanLine and the
    // other through its own bmWidthBytes.
    for (int Y = 0; Y < C.Height; ++Y)
      ASSERT_EQ(memcmp(LBitmap.ScanLine(Y), static_cast<const uint8_t*>(LDib->bmBits) + size_t(Y) * LDib->bmWidthBytes,
                       LRow),
                0)
          << "row " << Y;
    // The CLI reference below is the full 320x240 picture in four bytes per pixel, which fits the
    // unfiltered case alone.
    if (C.Bits != 32) continue;

    // The CLI's bgra picture, row by row against the bitmap's rows.
    const std::string LRef = test::TempDir("decoder_video") + "/first.bgra";
    const auto R = test::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", LFile, "-frames:v", "1", "-pix_fmt", "bgra",
                                     "-f", "rawvideo", LRef});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    std::ifstream LIn(LRef, std::ios::binary);
    std::vector<uint8_t> LPixels((std::istreambuf_iterator<char>(LIn)), std::istreambuf_iterator<char>());
    ASSERT_EQ(LPixels.size(), 320u * 240 * 4);
    int LDiffer = 0;
    // Every fourth byte is alpha and is left out. The colour bytes may differ by up to 2, so 100
    // against 102 passes and 103 is counted.
    for (int Y = 0; Y < 240; ++Y)
      for (int X = 0; X < 320 * 4; ++X)
        if ((X & 3) != 3 && std::abs(int(LBitmap.ScanLine(Y)[X]) - int(LPixels[size_t(Y) * 1280 + X])) > 2) ++LDiffer;
    EXPECT_EQ(LDiffer, 0);
  }
}

TEST_F(DecoderVideoTest, CombinedDecodingDeliversBothStreams) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(test::Mp4Fixture()));
  int LVideo = 0;
  int64_t LAudioBytes = 0;
  for (;;) {
    const TDecodeResult R = D.Decode(dtBoth);
    // The end of the file also arrives as drError, so Eof is checked after the loop to tell it
    // from a real failure.
    if (R == drError) break;
    if (R == drVideo) ++LVideo;
    if (R == drAudio) LAudioBytes += D.WaveInfo().Size;
  }
  EXPECT_TRUE(D.Eof());
  // Fifty pictures show that taking audio blocks in between loses no video.
  EXPECT_EQ(LVideo, 50);
  // 2 s of 44.1 kHz stereo s16 (the AAC stream's own length, resampled).
  EXPECT_NEAR(static_cast<double>(LAudioBytes), 2.0 * 44100 * 4, 44100 * 4 * 0.05);
}

// A source of the test's own: five gray 16x16 pictures; while armed, its
// reads answer "try again".
namespace tryagain {
// GPictures is the index of the next picture and GTryAgains the number of refusals still to give.
// They live outside the format context, so the test can change them between two Decode calls.
std::atomic<int> GPictures{0};
std::atomic<int> GTryAgains{0};

// Raw video carries no header of its own, so pixel format and size must be given here. Gray at
// 16x16 makes 256 bytes, the size of the packets ReadPacket builds.
int ReadHeader(AVFormatContext* s) {
  AVStream* LStream = avformat_new_stream(s, nullptr);
  if (!LStream) return AVERROR(ENOMEM);
  LStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  LStream->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
  LStream->codecpar->format = AV_PIX_FMT_GRAY8;
  LStream->codecpar->width = LStream->codecpar->height = 16;
  // The time base is one picture, so the pts N set in ReadPacket means N/25 s.
  avpriv_set_pts_info(LStream, 64, 1, 25);
  LStream->avg_frame_rate = LStream->r_frame_rate = AVRational{25, 1};
  return 0;
}

int ReadPacket(AVFormatContext*, AVPacket* pkt) {
  // A refusal leaves GPictures alone, so no picture is lost: the call after the last refusal
  // delivers the one that was due.
  if (GTryAgains > 0) {
    GTryAgains--;
    return AVERROR(EAGAIN);
  }
  const int N = GPictures;
  if (N >= 5) return AVERROR_EOF;
  if (av_new_packet(pkt, 16 * 16) < 0) return AVERROR(ENOMEM);
  std::memset(pkt->data, 128, size_t(pkt->size));
  pkt->pts = pkt->dts = N;
  pkt->duration = 1;
  // Each raw picture stands on its own, so each one is a key frame.
  pkt->flags |= AV_PKT_FLAG_KEY;
  // Moved on only once the packet is complete; a failed allocation does not skip a picture.
  GPictures = N + 1;
  return 0;
}

// AVFMT_NOFILE keeps the library from opening the name as a file, so "wxtryagain:" need not exist.
// There is no probe function, so the format has to be named when loading.
const AVInputFormat GFormat{.name = "wxtryagain",
                            .long_name = "Reads that answer try again",
                            .flags = AVFMT_NOFILE,
                            .read_header = ReadHeader,
                            .read_packet = ReadPacket};
}  // namespace tryagain

// An input that answers "try again": Decode() gives false and says so in
// LastErrMsg; the next calls ask the input again and get its pictures.
TEST_F(DecoderVideoTest, TryAgainOfTheInputIsSaidAndTheNextDecodeAsksAgain) {
  RegisterInputFormat(&tryagain::GFormat);
  // The counter outlives the test, so it is reset for a repeated run in the same process; left at
  // 5, the input would end at once.
  tryagain::GPictures = 0;
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile("wxtryagain:", "wxtryagain")) << D.LastErrMsg();
  ASSERT_TRUE(D.Decode()) << D.LastErrMsg();
  // Armed only after the first picture, so that neither loading nor the first Decode uses up the
  // refusals.
  tryagain::GTryAgains = 3;
  // Starts at one for the picture decoded before the refusals were armed.
  int LPictures = 1, LFalse = 0;
  // The count of tries bounds the loop in case the end is never reported; four more pictures and
  // three refusals fit well within twenty.
  for (int I = 0; I < 20 && !D.Eof(); ++I) {
    if (D.Decode()) {
      LPictures++;
    } else if (!D.Eof()) {
      LFalse++;
      EXPECT_EQ(D.LastErrMsg(), "TFFDecoder.Decode() for video: no data, please try again.");
    }
  }
  EXPECT_TRUE(D.Eof());
  // Not compared with 3, because one Decode call may use up more than one refusal.
  EXPECT_GT(LFalse, 0);
  EXPECT_EQ(LPictures, 5);
}

}  // namespace
}  // namespace wodex
