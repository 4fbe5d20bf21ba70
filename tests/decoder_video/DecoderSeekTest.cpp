// Frame-exact seeking and stepping back in every container: each picture found
// is the one of the CLI's framemd5 at that place.
#include <gtest/gtest.h>

#include <random>

#include "common/DecoderFixtures.h"
#include "decoder/FFDecode.h"

namespace wodex {
namespace {

// 2 s of small pictures at 25 fps, three B-frames, a key frame every 12
// pictures, re-packaged into each container; a clip whose only key frame is
// its first picture; and MPEG-2 in a program stream with open groups of
// pictures (the B pictures after each I picture are shown before it).
std::string SeekFixture(const std::string& AName) {
  const std::vector<std::string> LEncode{"-f",       "lavfi",   "-i",  "testsrc2=size=160x120:rate=25:duration=2",
                                         "-c:v",     "libx264", "-bf", "3",
                                         "-pix_fmt", "yuv420p", "-sc_threshold", "0"};
  auto LWithGop = [&](const char* AGop) {
    std::vector<std::string> L = LEncode;
    L.insert(L.end(), {"-g", AGop, "-keyint_min", AGop});
    return L;
  };
  if (AName == "onekey.ts") return test::Fixture("dec_seek_onekey.ts", LWithGop("1000"));
  if (AName == "opengop.mpg")
    return test::Fixture("dec_seek_opengop.mpg", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                                                  "-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-sc_threshold", "0",
                                                  "-pix_fmt", "yuv420p"});
  const std::string LSource = test::Fixture("dec_seek_gop12.mp4", LWithGop("12"));
  if (AName == "mp4") return LSource;
  return test::Fixture("dec_seek_gop12." + AName, {"-i", LSource, "-c", "copy"});
}

struct TPicture {
  int64_t PTS;
  bool Key;
  std::string Md5;
};

class ExactSeeking : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    FFile = SeekFixture(GetParam());
    // The linear decode, checked against the CLI's pictures.
    const auto LRows = test::FrameMd5(FFile);
    TFFDecoder D;
    ASSERT_TRUE(D.LoadFile(FFile)) << D.LastErrMsg();
    while (D.Decode())
      FPictures.push_back({D.FrameInfo().PTS, D.FrameInfo().IsKeyFrame, test::PictureMd5(D.FrameInfo())});
    ASSERT_EQ(FPictures.size(), 50u);
    ASSERT_EQ(LRows.size(), FPictures.size());
    for (size_t I = 0; I < LRows.size(); ++I) ASSERT_EQ(FPictures[I].Md5, LRows[I].Md5) << I;
  }

  // Expects the decoder's picture to be picture AIndex of the linear decode.
  void ExpectPicture(const TFFDecoder& D, size_t AIndex) {
    EXPECT_EQ(D.FrameInfo().PTS, FPictures[AIndex].PTS) << "picture " << AIndex;
    EXPECT_EQ(test::PictureMd5(D.FrameInfo()), FPictures[AIndex].Md5) << "picture " << AIndex;
  }

  std::string FFile;
  std::vector<TPicture> FPictures;
};

TEST_P(ExactSeeking, BackwardSeekThenDecodeFindsEveryPicture) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(FFile));
  // The host's loop: a backward seek to the time, decoding on until it is reached.
  for (size_t I = 0; I < FPictures.size(); ++I) {
    const int64_t T = FPictures[I].PTS;
    ASSERT_TRUE(D.Seek(T, TSeekFlags{sfBackward})) << "picture " << I << ": " << D.LastErrMsg();
    bool LGot = D.Decode();
    EXPECT_TRUE(LGot) << "picture " << I;
    EXPECT_LE(D.FrameInfo().PTS, T) << "picture " << I;
    while (LGot && D.FrameInfo().PTS < T) LGot = D.Decode();
    ASSERT_TRUE(LGot) << "picture " << I;
    ExpectPicture(D, I);
  }
}

TEST_P(ExactSeeking, ForwardSeekAndNextKeyFrameFindTheFirstKeyFrameFromTheTarget) {
  // The first key picture at or after each picture's time. The last key frame
  // is left out: decoded first, its picture may be timed only by the packets
  // after it, which the end of the file lacks in some containers.
  size_t LLastKey = FPictures.size() - 1;
  while (LLastKey > 0 && !FPictures[LLastKey].Key) --LLastKey;
  std::vector<size_t> LNextKey(FPictures.size(), FPictures.size());
  for (size_t I = LLastKey; I-- > 0;) LNextKey[I] = FPictures[I].Key ? I : LNextKey[I + 1];
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(FFile));
  for (size_t I = 0; I < FPictures.size(); ++I) {
    if (LNextKey[I] == FPictures.size()) continue;
    ASSERT_TRUE(D.Seek(FPictures[I].PTS, TSeekFlags())) << "picture " << I << ": " << D.LastErrMsg();
    ASSERT_TRUE(D.Decode()) << "picture " << I;
    ExpectPicture(D, LNextKey[I]);
    if (HasFailure()) return;
  }
  // From each picture the next key frame is the first key picture after it.
  for (size_t I = 0; I + 1 < FPictures.size(); ++I) {
    if (LNextKey[I + 1] == FPictures.size()) break;
    ASSERT_TRUE(D.Seek(FPictures[I].PTS, TSeekFlags{sfBackward}));
    while (D.Decode() && D.FrameInfo().PTS < FPictures[I].PTS) {
    }
    ASSERT_TRUE(D.DecodeNextKeyFrame()) << "picture " << I << ": " << D.LastErrMsg();
    ExpectPicture(D, LNextKey[I + 1]);
    if (HasFailure()) return;
  }
}

TEST_P(ExactSeeking, PreviousFrameWalksEveryPictureInReverse) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(FFile));
  while (D.Decode()) {
  }
  ASSERT_TRUE(D.Eof());
  ExpectPicture(D, FPictures.size() - 1);
  for (size_t I = FPictures.size() - 1; I-- > 0;) {
    ASSERT_TRUE(D.DecodePreviousFrame()) << "picture " << I << ": " << D.LastErrMsg();
    ExpectPicture(D, I);
    if (HasFailure()) return;
  }
  // Nothing lies before the first picture: the step fails, the picture stays,
  // and a second failure reports the same text.
  EXPECT_FALSE(D.DecodePreviousFrame());
  const std::string LText = D.LastErrMsg();
  EXPECT_FALSE(LText.empty());
  ExpectPicture(D, 0);
  EXPECT_FALSE(D.DecodePreviousFrame());
  EXPECT_EQ(D.LastErrMsg(), LText);
}

TEST_P(ExactSeeking, PreviousKeyFrameReachesEachKeyFrameFromTheEnd) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(FFile));
  while (D.Decode()) {
  }
  for (size_t I = FPictures.size() - 1; I-- > 0;) {
    if (!FPictures[I].Key) continue;
    ASSERT_TRUE(D.DecodePreviousKeyFrame()) << "picture " << I << ": " << D.LastErrMsg();
    EXPECT_TRUE(D.FrameInfo().IsKeyFrame);
    ExpectPicture(D, I);
  }
  // At the first picture the first picture stays.
  EXPECT_TRUE(D.DecodePreviousKeyFrame());
  ExpectPicture(D, 0);
}

TEST_P(ExactSeeking, SeekBeforeAnyDecodingLandsAtOrBefore) {
  // No stream selected yet: the seek takes the file's time.
  for (size_t I : {size_t(13), size_t(35), FPictures.size() - 1}) {
    TFFDecoder D;
    ASSERT_TRUE(D.LoadFile(FFile));
    ASSERT_TRUE(D.Seek(FPictures[I].PTS, TSeekFlags{sfBackward}));
    bool LGot = D.Decode();
    while (LGot && D.FrameInfo().PTS < FPictures[I].PTS) LGot = D.Decode();
    ASSERT_TRUE(LGot) << "picture " << I;
    ExpectPicture(D, I);
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ExactSeeking,
                         ::testing::Values("mp4", "mkv", "avi", "flv", "ts", "onekey.ts", "opengop.mpg"),
                         [](const auto& AInfo) {
                           std::string L = AInfo.param;
                           for (char& C : L)
                             if (C == '.') C = '_';
                           return L;
                         });

double ThreadCpuSeconds() {
  timespec T;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec + T.tv_nsec / 1e9;
}

TEST(ExactSeekCost, SeekWithDecodingCostsLessThanOneAndAHalfGops) {
  test::LoadMediaLibraries();
  const int LGop = 25;
  const std::string LFile =
      test::Fixture("dec_seek_cost.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v",
                                          "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-keyint_min", "25",
                                          "-sc_threshold", "0"});
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile));
  ASSERT_EQ(D.SelectVideoStreamIndex(-1), 0);
  // Decoding one whole group of pictures from its key frame (processor time,
  // steadier than wall time on a shared machine).
  double LGopTime = 0;
  for (int K = 0; K < 4; ++K) {
    const double T0 = ThreadCpuSeconds();
    ASSERT_TRUE(D.Seek(int64_t(K) * LGop * 40000, TSeekFlags{sfBackward}));
    for (int I = 0; I < LGop; ++I) ASSERT_TRUE(D.Decode());
    LGopTime += ThreadCpuSeconds() - T0;
  }
  LGopTime /= 4;
  std::mt19937 LRandom(3);
  std::uniform_int_distribution<int> LPick(0, 4 * LGop - 1);
  const int LSeeks = 40;
  double LSeekTime = 0;
  for (int I = 0; I < LSeeks; ++I) {
    const int64_t LTarget = int64_t(LPick(LRandom)) * 40000;
    const double T0 = ThreadCpuSeconds();
    ASSERT_TRUE(D.Seek(LTarget, TSeekFlags{sfBackward}));
    bool LGot = D.Decode();
    while (LGot && D.FrameInfo().PTS < LTarget) LGot = D.Decode();
    LSeekTime += ThreadCpuSeconds() - T0;
    ASSERT_TRUE(LGot);
    ASSERT_EQ(D.FrameInfo().PTS, LTarget);
  }
  LSeekTime /= LSeeks;
  EXPECT_LT(LSeekTime, 1.5 * LGopTime) << "seek " << LSeekTime * 1000 << " ms, GOP " << LGopTime * 1000 << " ms";
}

}  // namespace
}  // namespace wodex
