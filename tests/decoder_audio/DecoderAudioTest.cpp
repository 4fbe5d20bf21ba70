// Audio decoding and resampling, and the threaded audio decoder, checked
// against the CLI's raw output.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/DecoderFixtures.h"
#include "decoder/FFDecode.h"

namespace wodex {
namespace {

// Runs the decoders over generated clips and compares the bytes they deliver with what the ffmpeg
// program writes for the same file, so the reference is made afresh in each run. TFFDecoder is
// pulled on the calling thread until it answers with a negative count. TAudioDecoder is loaded,
// started with DoStart and read while its own thread decodes; until DoStop, the decoding calls it
// inherits are refused. A loopback HTTP server that falls silent provides the case of a read left
// waiting.
class DecoderAudioTest : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadMediaLibraries(); }
};

// The output name "-" sends the samples to stdout and has no extension to tell the format, so
// AArgs must carry a raw one with -f. A failed run is recorded but the bytes are still returned,
// because a fatal assertion cannot be used in a function that returns a value.
std::vector<uint8_t> CliAudio(const std::string& AFile, const std::vector<std::string>& AArgs) {
  std::vector<std::string> LArgv{"ffmpeg", "-v", "error", "-i", AFile};
  LArgv.insert(LArgv.end(), AArgs.begin(), AArgs.end());
  LArgv.push_back("-");
  const test::TRunResult R = test::RunProgram(LArgv);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  return std::vector<uint8_t>(R.Out.begin(), R.Out.end());
}

// Only a negative count ends the loop. A zero adds nothing and the decoder is asked again, unlike
// in ReadThreaded, where zero is the end.
std::vector<uint8_t> ReadAll(TFFDecoder& D, int32_t APiece) {
  std::vector<uint8_t> LOut;
  std::vector<uint8_t> LBuf(static_cast<size_t>(APiece));
  for (;;) {
    const int32_t N = D.ReadAudio(LBuf.data(), APiece);
    if (N < 0) break;
    LOut.insert(LOut.end(), LBuf.begin(), LBuf.begin() + N);
  }
  return LOut;
}

TEST_F(DecoderAudioTest, ResampledOutputEqualsTheCLIWithItsTail) {
  const std::string LFile = test::Mp4Fixture();  // AAC 48 kHz mono
  const auto LRef = CliAudio(LFile, {"-map", "0:a", "-ac", "2", "-ar", "44100", "-f", "s16le"});
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile));
  // These defaults are what the -ac, -ar and -f arguments of the reference repeat. If a default
  // changes, the command above has to change with it.
  EXPECT_EQ(D.DesireAudioChannels(), 2);
  EXPECT_EQ(D.DesireAudioSampleRate(), 44100);
  EXPECT_EQ(D.DesireAudioSampleFormat(), AV_SAMPLE_FMT_S16);
  // A piece size that splits blocks and sample frames.
  const auto LOut = ReadAll(D, 1001);
  EXPECT_TRUE(D.Eof());
  // The length comes first: samples left behind in the resampler at the end of the stream would
  // show here as a shorter output.
  ASSERT_EQ(LOut.size(), LRef.size());
  EXPECT_TRUE(LOut == LRef);
}

TEST_F(DecoderAudioTest, PlanarFloatIsDeliveredInterleaved) {
  const std::string LFile = test::MkvFixture();  // AC-3 stereo 44.1 kHz, decoded as fltp
  const auto LRef = CliAudio(LFile, {"-map", "0:a", "-f", "f32le"});
  TFFDecoder D;
  // Planar is asked for, yet the reference f32le is interleaved, so the bytes agree only if the
  // two channel planes are woven together on the way out.
  D.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLTP);
  ASSERT_TRUE(D.LoadFile(LFile));
  const auto LOut = ReadAll(D, 4096);
  EXPECT_EQ(D.WaveInfo().BytesPerSample, 4);
  ASSERT_EQ(LOut.size(), LRef.size());
  // Counting up to the first difference makes a failure print its byte offset instead of a bare
  // false.
  size_t LFirst = 0;
  while (LFirst < LOut.size() && LOut[LFirst] == LRef[LFirst]) ++LFirst;
  EXPECT_EQ(LFirst, LOut.size());
}

TEST_F(DecoderAudioTest, ReadAudioWithoutBufferDoesNotConsume) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(test::Mp4Fixture()));
  // A null buffer turns the read into a query of the bytes at hand. The repeated query must give
  // the same N, and the real read below gets exactly N although its buffer has room for 100 more.
  const int32_t N = D.ReadAudio(nullptr, 1 << 20);
  ASSERT_GT(N, 0);
  EXPECT_EQ(D.ReadAudio(nullptr, 1 << 20), N);
  std::vector<uint8_t> LBuf(static_cast<size_t>(N) + 100);
  EXPECT_EQ(D.ReadAudio(LBuf.data(), N + 100), N);
  D.SetDesireAudioSampleRate(22050);
  ASSERT_TRUE(D.DecodeAudio());
  EXPECT_EQ(D.WaveInfo().SampleRate, 22050);
  // 22050 sample frames of 4 bytes (two channels of s16) make 88200 bytes per second. The new rate
  // was set after loading and shows once the next block is decoded.
  EXPECT_EQ(D.WaveInfo().BytesPerSecond, 22050 * 4);
}

// Two stereo s16 streams, 44.1 kHz; the second one of ASecond seconds.
std::string TwoStreams(const std::string& AName, const std::string& AFirst, const std::string& ASecond) {
  // The tones differ in pitch so that samples taken from the wrong stream are noticed, and PCM
  // keeps them free of coding loss.
  return test::Fixture(AName, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + AFirst, "-f",
                               "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=" + ASecond, "-map",
                               "0:a", "-map", "1:a", "-ac", "2", "-c:a", "pcm_s16le"});
}

// The bytes are copied because a byte buffer may not be read through an int16_t pointer. An odd
// last byte is dropped: 4001 bytes give 2000 samples. The s16le data is taken in the host's byte
// order.
std::vector<int16_t> Samples(const std::vector<uint8_t>& ABytes) {
  std::vector<int16_t> S(ABytes.size() / 2);
  std::memcpy(S.data(), ABytes.data(), S.size() * 2);
  return S;
}

// Reads until the decoder has nothing more; bounded by a time limit.
template <typename F>
std::vector<uint8_t> ReadThreaded(F ARead, int32_t APiece) {
  std::vector<uint8_t> LOut, LBuf(static_cast<size_t>(APiece));
  // The limit is tested between reads only, so it cannot interrupt a read that blocks. When it
  // runs out, the data so far is returned and the callers' size checks fail.
  const auto LLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < LLimit) {
    const int32_t N = ARead(LBuf.data(), APiece);
    if (N <= 0) break;
    LOut.insert(LOut.end(), LBuf.begin(), LBuf.begin() + N);
  }
  return LOut;
}

TEST_F(DecoderAudioTest, ThreadedCombinedAndMixedMatchEachStream) {
  const std::string LFile = TwoStreams("dec_two_streams.mkv", "1", "1");
  const auto LRef0 = Samples(CliAudio(LFile, {"-map", "0:a:0", "-f", "s16le"}));
  const auto LRef1 = Samples(CliAudio(LFile, {"-map", "0:a:1", "-f", "s16le"}));
  ASSERT_EQ(LRef0.size(), LRef1.size());

  TAudioDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile));
  D.DoStart(true);
  const auto LCombined = Samples(ReadThreaded([&](uint8_t* B, int32_t N) { return D.DoReadCombined(B, N); }, 4000));
  ASSERT_EQ(LCombined.size(), LRef0.size() * 2);
  // 4-byte sample frames alternate between the streams.
  size_t LBad = 0;
  for (size_t I = 0; I < LRef0.size() / 2; ++I)
    for (int C = 0; C < 2; ++C) {
      if (LCombined[I * 4 + C] != LRef0[I * 2 + C]) ++LBad;
      if (LCombined[I * 4 + 2 + C] != LRef1[I * 2 + C]) ++LBad;
    }
  EXPECT_EQ(LBad, 0u);

  // The combined read has run to the end, so both streams are taken back to their start while the
  // thread is still running. After DoStop the same call fails.
  ASSERT_TRUE(D.Seek(0));
  const auto LMixed = Samples(ReadThreaded([&](uint8_t* B, int32_t N) { return D.DoReadMixed(B, N); }, 3000));
  ASSERT_EQ(LMixed.size(), LRef0.size());
  LBad = 0;
  for (size_t I = 0; I < LMixed.size(); ++I) {
    // The mix is a plain sum that saturates: 20000 + 20000 gives 32767, not a wrapped negative
    // value.
    const int LSum = std::clamp(int(LRef0[I]) + int(LRef1[I]), -32768, 32767);
    if (LMixed[I] != LSum) ++LBad;
  }
  EXPECT_EQ(LBad, 0u);

  // The inherited decoding calls are refused while the thread runs.
  EXPECT_FALSE(D.DecodeAudio());
  EXPECT_EQ(D.ReadAudio(nullptr, 100), -1);
  EXPECT_FALSE(D.Decode());
  // The setter reports nothing while the thread runs; that it was ignored is seen only from the
  // unchanged rate.
  D.SetDesireAudioSampleRate(22050);
  EXPECT_EQ(D.DesireAudioSampleRate(), 44100);
  D.DoStop();
  EXPECT_EQ(D.DoReadCombined(nullptr, 100), -1);
  EXPECT_FALSE(D.Seek(0));
}

TEST_F(DecoderAudioTest, ThreadedSingleStreamEqualsTheCLI) {
  const std::string LFile = test::Mp4Fixture();  // AAC 48 kHz mono beside a video stream
  const auto LRef = CliAudio(LFile, {"-map", "0:a", "-ac", "2", "-ar", "44100", "-f", "s16le"});
  TAudioDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile));
  D.DoStart();
  // With one audio stream a combined read is just that stream's bytes; the video stream beside it
  // must add nothing.
  const auto LOut = ReadThreaded([&](uint8_t* B, int32_t N) { return D.DoReadCombined(B, N); }, 4096);
  ASSERT_EQ(LOut.size(), LRef.size());
  EXPECT_TRUE(LOut == LRef);
}

TEST_F(DecoderAudioTest, ShortStreamReadsAsSilenceUntilTheLongestEnds) {
  const std::string LFile = TwoStreams("dec_uneven_streams.mkv", "0.5", "3");
  const auto LRef0 = Samples(CliAudio(LFile, {"-map", "0:a:0", "-f", "s16le"}));
  const auto LRef1 = Samples(CliAudio(LFile, {"-map", "0:a:1", "-f", "s16le"}));
  // Makes sure that the first stream is far shorter, otherwise the silent part would hardly be
  // tested.
  ASSERT_LT(LRef0.size() * 4, LRef1.size());

  TAudioDecoder D;
  ASSERT_TRUE(D.LoadFile(LFile));
  D.DoStart();
  const auto LCombined = Samples(ReadThreaded(
      [&](uint8_t* B, int32_t N) { return D.DoReadCombined(B, N, AV_NOPTS_VALUE, 100000); }, 1 << 16));
  ASSERT_EQ(LCombined.size(), LRef1.size() * 2);
  size_t LBad = 0;
  for (size_t I = 0; I < LRef1.size() / 2; ++I)
    for (int C = 0; C < 2; ++C) {
      // At 44.1 kHz half a second is about 22050 sample frames; from there on the first stream's
      // half of each combined frame must be zero.
      const int16_t LFirst = I < LRef0.size() / 2 ? LRef0[I * 2 + C] : 0;
      if (LCombined[I * 4 + C] != LFirst) ++LBad;
      if (LCombined[I * 4 + 2 + C] != LRef1[I * 2 + C]) ++LBad;
    }
  EXPECT_EQ(LBad, 0u);
}

TEST_F(DecoderAudioTest, PositionedReadsDiscardOrSeek) {
  TAudioDecoder D;
  ASSERT_TRUE(D.LoadFile(TwoStreams("dec_two_streams.mkv", "1", "1")));
  D.DoStart();
  std::vector<uint8_t> LBuf(8000);
  ASSERT_EQ(D.DoReadCombined(LBuf.data(), 8000, 0, 0), 8000);
  const int64_t LAfter = D.CurrentPTS();
  // The position advances by one stream's share: 8000 bytes over two streams are 4000 each, or
  // 1000 sample frames, about 22.7 ms.
  EXPECT_EQ(LAfter, D.BytesToDuration(4000));
  // Within the threshold nothing moves.
  ASSERT_EQ(D.DoReadCombined(LBuf.data(), 8, LAfter + 50000, 0), 8);
  // The read asked for a place 50 ms ahead, but the position grew by a single 4-byte sample frame.
  EXPECT_EQ(D.CurrentPTS(), LAfter + D.BytesToDuration(4));
  // 0.5 s later with the data buffered: discarded from every ring, whole
  // sample frames only.
  ASSERT_TRUE(test::WaitUntil([&] { return D.DoReadCombined(nullptr, 1 << 20) >= 2 * 44100 * 4 * 6 / 10; }));
  // The wait above is for 211680 bytes, 0.6 s of both streams, so the place at 0.5 s already lies
  // in the buffered data.
  ASSERT_EQ(D.DoReadCombined(LBuf.data(), 8, 500000, 0), 8);
  EXPECT_EQ(D.CurrentPTS(), 500000 + D.BytesToDuration(4));
  // One microsecond is about 0.18 bytes, so the result has to be rounded to whole sample frames.
  EXPECT_EQ(D.DurationToBytes(1) % 4, 0);
  EXPECT_EQ(D.DurationToBytes(500000), 22050 * 4);
  // Earlier: a seek backwards.
  ASSERT_EQ(D.DoReadCombined(LBuf.data(), 8, 100000, 0), 8);
  EXPECT_LT(D.CurrentPTS(), 200000);
}

// Serves the beginning of a WAV stream over HTTP, then stays silent.
class TStallingServer {
 public:
  TStallingServer() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one; getsockname reads it back for
    // Url.
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof(A));
    listen(FSocket, 4);
    socklen_t L = sizeof(A);
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&A), &L);
    FPort = ntohs(A.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TStallingServer() {
    // The flag is raised before FConnection is read, while Serve stores FConnection before it
    // tests the flag. Whichever comes first, either the connection is shut here or Serve skips its
    // wait, so the join cannot hang on a missed connection.
    FStop = true;
    shutdown(FSocket, SHUT_RDWR);
    const int C = FConnection.load();
    if (C >= 0) shutdown(C, SHUT_RDWR);  // ends the wait of Serve
    FThread.join();
    close(FSocket);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/a.wav"; }
  // The one second of sound has gone out.
  bool Sent() const { return FSent.load(); }

 private:
  void Serve() {
    const int C = accept(FSocket, nullptr, nullptr);
    if (C < 0) return;
    char LRequest[2048];
    (void)!recv(C, LRequest, sizeof(LRequest), 0);
    std::string LReply = "HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\n\r\n";
    // The header promises far more data than is sent, so the client goes on waiting for the rest.
    const uint32_t LRate = 44100, LBytesPerSec = 44100 * 4, LHuge = 0x7FFFFFF0, LFmtSize = 16;
    const uint16_t LPcm = 1, LChannels = 2, LAlign = 4, LBits = 16;
    auto Put = [&](const void* P, size_t N) { LReply.append(static_cast<const char*>(P), N); };
    Put("RIFF", 4), Put(&LHuge, 4), Put("WAVEfmt ", 8), Put(&LFmtSize, 4), Put(&LPcm, 2), Put(&LChannels, 2);
    Put(&LRate, 4), Put(&LBytesPerSec, 4), Put(&LAlign, 2), Put(&LBits, 2), Put("data", 4), Put(&LHuge, 4);
    LReply.append(44100 * 4, '\x10');  // one second
    (void)!send(C, LReply.data(), LReply.size(), MSG_NOSIGNAL);
    FSent = true;
    // Silent until the client goes or the destructor shuts the connection.
    FConnection = C;
    if (!FStop)
      while (recv(C, LRequest, sizeof(LRequest), 0) > 0) {
      }
    close(C);
  }
  int FSocket;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FSent{false};
  std::atomic<int> FConnection{-1};
  std::thread FThread;
};

TEST_F(DecoderAudioTest, StoppingReleasesABlockedRead) {
  // Declared before the decoder, so it is destroyed after it.
  TStallingServer LServer;
  TAudioDecoder D;
  D.SetReadTimeout(1500);
  ASSERT_TRUE(D.LoadFile(LServer.Url(), "wav")) << D.LastErrMsg();
  // Only the stop can end the read within the guard below.
  D.SetReadTimeout(600000);
  D.DoStart();
  // -2 stands for "not returned yet"; -1 would not do, as a refused read answers with it.
  std::atomic<int32_t> LResult{-2};
  std::thread LReader([&] {
    std::vector<uint8_t> LBuf(44100 * 4 * 5);
    // Five seconds are asked for; the server sent one.
    LResult = D.DoReadCombined(LBuf.data(), static_cast<int32_t>(LBuf.size()), AV_NOPTS_VALUE, 5000000);
  });
  EXPECT_TRUE(test::WaitUntil([&] { return LServer.Sent(); }));
  EXPECT_EQ(LResult.load(), -2);  // still waiting
  D.DoStop();
  EXPECT_TRUE(test::WaitUntil([&] { return LResult.load() != -2; }, std::chrono::seconds(60)));
  LReader.join();
  // Even a negative result passes; what counts is that the read came back without the five
  // seconds.
  EXPECT_LT(LResult.load(), 44100 * 4 * 5);
}

}  // namespace
}  // namespace wodex
