// Opening and stopping, with the failures the host sees, network opens that
// never answer, stream switching, and the waits of seeking and stopping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "bitmapplayer/PlayerHarness.h"
#include "common/LogLines.h"
#include "foundation/FFLoad.h"
#include "foundation/FFUtils.h"
#include "foundation/FormatRegistry.h"
#include "platform/MainThread.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "player/ZIZura.h"

namespace wodex {
namespace {

using test::TTestPlayer;
using test::WaitUntil;

// A TCP listener on 127.0.0.1 that accepts one connection, sends APayload and
// then keeps the connection open without sending more until it goes.
class TStallingServer {
 public:
  explicit TStallingServer(std::string APayload = {}) : FPayload(std::move(APayload)) {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(FSocket, reinterpret_cast<sockaddr*>(&LAddr), sizeof(LAddr)), 0);
    EXPECT_EQ(listen(FSocket, 4), 0);
    socklen_t LLen = sizeof(LAddr);
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    FPort = ntohs(LAddr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TStallingServer() {
    FDone = true;
    FThread.join();
    close(FSocket);
  }
  std::string URL() const { return "tcp://127.0.0.1:" + std::to_string(FPort); }
  // A client has connected.
  bool Accepted() const { return FAccepted; }

 private:
  void Serve() {
    int LClient = -1;
    while (!FDone) {
      pollfd P{LClient < 0 ? FSocket : LClient, POLLIN, 0};
      if (poll(&P, 1, 20) <= 0) continue;
      if (LClient >= 0) {
        char LBuf[4096];
        if (read(LClient, LBuf, sizeof(LBuf)) <= 0) break;
        continue;
      }
      LClient = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
      FAccepted = LClient >= 0;
      for (size_t LSent = 0; LClient >= 0 && LSent < FPayload.size();) {
        const ssize_t N = write(LClient, FPayload.data() + LSent, FPayload.size() - LSent);
        if (N <= 0) break;
        LSent += size_t(N);
      }
    }
    if (LClient >= 0) close(LClient);
  }

  std::string FPayload;
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FDone{false};
  std::atomic<bool> FAccepted{false};
  std::thread FThread;
};

struct TFailCase {
  const char* Name;
  std::string (*File)();
  bool DisableAudio, DisableVideo;
  std::string Message;  // LastErrMsg holds this text
  const char* AudioFilters = "";
  const char* VideoCodec = "";
};
void PrintTo(const TFailCase& C, std::ostream* AOut) { *AOut << C.Name; }


class OpenFailure : public ::testing::TestWithParam<TFailCase> {};

TEST_P(OpenFailure, ReportedOnceWithItsText) {
  const TFailCase& C = GetParam();
  TTestPlayer T;
  T.Player.SetDisableAudio(C.DisableAudio);
  T.Player.SetDisableVideo(C.DisableVideo);
  T.Player.SetAudioFilters(C.AudioFilters);
  T.Player.Setvideo_codec_name(C.VideoCodec);
  const std::string LFile = C.File();
  EXPECT_FALSE(T.Player.Open(LFile));
  std::string LExpected = C.Message;
  if (const size_t P = LExpected.find("%s"); P != std::string::npos) LExpected.replace(P, 2, LFile);
  EXPECT_NE(T.Player.LastErrMsg().find(LExpected), std::string::npos) << T.Player.LastErrMsg();
  // A refusal before anything opens raises nothing; a failed open raises
  // OnOpenFailed once, and never a state.
  const int LFailed = C.DisableAudio && C.DisableVideo ? 0 : 1;
  EXPECT_EQ(T.Rec.OpenFailed, LFailed);
  WaitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(T.Rec.OpenFailed, LFailed);
  EXPECT_TRUE(T.Rec.States().empty());
  EXPECT_EQ(T.Player.VideoState(), nullptr);
}

std::string MissingFile() { return std::string(WODEX_BINARY_DIR) + "/no/such/file.mkv"; }

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailure,
    ::testing::Values(
        TFailCase{"MissingFile", MissingFile, false, false, "%s: No such file or directory"},
        TFailCase{"SubtitlesOnly", test::SubtitleOnlyClip, false, false,
                  "Failed to open file \"%s\" or configure filtergraph"},
        TFailCase{"AudioAndVideoDisabled", test::ShortClip, true, true,
                  "Cannot disable audio and video/display at the same time."},
        TFailCase{"VideoDisabledNoAudio", [] { return test::OddSizeClip(); }, false, true,
                  "There is no audio stream to play while video disabled."},
        // A stream that does not open says why, whatever is disabled.
        TFailCase{"AudioFilterUnknown", test::TwoAudioClip, false, false,
                  "Failed to open file \"%s\" or configure filtergraph: No such filter: 'nosuchfilter'", "nosuchfilter"},
        TFailCase{"AudioFilterUnknownVideoDisabled", test::ShortClip, false, true,
                  "There is no audio stream to play while video disabled.: No such filter: 'nosuchfilter'",
                  "nosuchfilter"},
        TFailCase{"VideoCodecUnknownAudioDisabled", test::ShortClip, true, false,
                  "There is no video stream to play while audio disabled.: No codec could be found with name "
                  "\"nosuchcodec\"",
                  "", "nosuchcodec"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(OpenStop, AsynchronousOpenFailureRaisesOpenFailed) {
  TTestPlayer T;
  T.Player.TryOpen(MissingFile());
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.OpenFailed == 1; }));
  EXPECT_NE(T.Player.LastErrMsg().find("No such file or directory"), std::string::npos);
  // The player opens again after it.
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  EXPECT_TRUE(T.WaitForState(psPlay));
  EXPECT_EQ(T.Rec.OpenFailed, 1);
}

// Why a TryOpen does not open: refused at once, or failing in the caller's
// thread (OpenInCallerThread).
enum class TNoOpen { AudioAndVideoDisabled, FFmpegNotLoaded, SDLNotLoaded, MissingInCallerThread };

struct TNoOpenCase {
  const char* Name;
  bool Window;  // the window player (its own window), else the bitmap player
  TNoOpen Cause;
  bool MainThread;  // TriggerEventInMainThread
};
void PrintTo(const TNoOpenCase& C, std::ostream* AOut) { *AOut << C.Name; }

class TryOpenNotOpening : public ::testing::TestWithParam<TNoOpenCase> {};

// A TryOpen that opens nothing raises OnOpenFailed once, never inside the
// TryOpen itself, in the main thread when TriggerEventInMainThread, with the
// reason in LastErrMsg as the handler runs. The handler, as a list's does,
// opens the next file (here once the cause is mended), which plays.
TEST_P(TryOpenNotOpening, RaisesOpenFailedOnce) {
  const TNoOpenCase& C = GetParam();
  const TLibraries LFFmpeg = CPlayerLibraries - TLibraries{libSDL2};
  std::string LExpected;
  switch (C.Cause) {
    case TNoOpen::AudioAndVideoDisabled:
      test::LoadMediaLibraries();
      LExpected = "Cannot disable audio and video/display at the same time.";
      break;
    case TNoOpen::FFmpegNotLoaded:
      if (FFLoader.Loaded(LFFmpeg)) GTEST_SKIP() << "an earlier test of this process loaded the libraries";
      LExpected = "FFmpeg libraries not loaded.";
      break;
    case TNoOpen::SDLNotLoaded:
      if (FFLoader.Loaded(libSDL2)) GTEST_SKIP() << "an earlier test of this process loaded SDL2";
      ASSERT_TRUE(FFLoader.Load(LFFmpeg)) << FFLoader.LastErrMsg();
      LExpected = "SDL2 not loaded.";
      break;
    case TNoOpen::MissingInCallerThread:
      test::LoadMediaLibraries();
      LExpected = MissingFile() + ": No such file or directory";
      break;
  }
  ZEDavavi()->SetLogLevel(llFatal);
  const std::string LClip = test::ShortClip();
  std::unique_ptr<TFFBasePlayer> LPlayer;
  std::function<void(const std::string&)> LTryOpen;
  if (C.Window) {
    setenv("SDL_RENDER_DRIVER", "software", 1);
    auto P = std::make_unique<TZIZuraer>();
    LTryOpen = [P = P.get()](const std::string& AFile) { P->TryOpen(AFile, 0); };
    LPlayer = std::move(P);
  } else {
    auto P = std::make_unique<TFXPlayer>();
    LTryOpen = [P = P.get()](const std::string& AFile) { P->TryOpen(AFile); };
    LPlayer = std::move(P);
  }
  TFFBasePlayer& P = *LPlayer;
  P.SetAudioDriver("dummy");
  P.SetVideoDriver("dummy");
  P.SetTriggerEventInMainThread(C.MainThread);
  P.SetDisableAudio(C.Cause == TNoOpen::AudioAndVideoDisabled);
  P.SetDisableVideo(C.Cause == TNoOpen::AudioAndVideoDisabled);
  P.SetOpenInCallerThread(C.Cause == TNoOpen::MissingInCallerThread);

  const std::thread::id LCaller = std::this_thread::get_id();
  std::atomic<bool> LInTryOpen{false}, LNested{false}, LOnMain{false};
  std::atomic<int> LFailed{0}, LOpened{0}, LPlays{0};
  std::mutex LLock;
  std::string LSeen;
  P.OnOpenFailed = [&](TObject*) {
    {
      std::lock_guard<std::mutex> L(LLock);
      LSeen = P.LastErrMsg();
    }
    LNested = LNested || (LInTryOpen && std::this_thread::get_id() == LCaller);
    LOnMain = IsMainThread();
    if (++LFailed > 1) return;
    if (C.Cause == TNoOpen::AudioAndVideoDisabled) P.SetDisableAudio(false);
    if (C.Cause == TNoOpen::FFmpegNotLoaded || C.Cause == TNoOpen::SDLNotLoaded) P.LoadAVLib("");
    LTryOpen(LClip);
  };
  P.OnFileOpen = [&](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) { ++LOpened; };
  P.OnState = [&](TObject*, TPlayState AState) {
    if (AState == psPlay) ++LPlays;
  };
  LInTryOpen = true;
  LTryOpen(C.Cause == TNoOpen::MissingInCallerThread ? MissingFile() : LClip);
  LInTryOpen = false;
  ASSERT_TRUE(WaitUntil([&] { return LFailed > 0; }));
  {
    std::lock_guard<std::mutex> L(LLock);
    EXPECT_NE(LSeen.find(LExpected), std::string::npos) << LSeen;
  }
  EXPECT_FALSE(LNested);
  EXPECT_EQ(LOnMain, C.MainThread);
  EXPECT_TRUE(WaitUntil([&] { return LPlays > 0; }, std::chrono::seconds(30))) << P.LastErrMsg();
  EXPECT_EQ(LOpened, 1);
  EXPECT_EQ(LFailed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TryOpenNotOpening,
    ::testing::Values(
        TNoOpenCase{"BitmapDisabledInMainThread", false, TNoOpen::AudioAndVideoDisabled, true},
        TNoOpenCase{"BitmapDisabledInTheirThreads", false, TNoOpen::AudioAndVideoDisabled, false},
        TNoOpenCase{"BitmapNoFFmpegInMainThread", false, TNoOpen::FFmpegNotLoaded, true},
        TNoOpenCase{"BitmapNoFFmpegInTheirThreads", false, TNoOpen::FFmpegNotLoaded, false},
        TNoOpenCase{"BitmapNoSDLInMainThread", false, TNoOpen::SDLNotLoaded, true},
        TNoOpenCase{"BitmapNoSDLInTheirThreads", false, TNoOpen::SDLNotLoaded, false},
        TNoOpenCase{"BitmapMissingInCallerThreadInMainThread", false, TNoOpen::MissingInCallerThread, true},
        TNoOpenCase{"BitmapMissingInCallerThreadInTheirThreads", false, TNoOpen::MissingInCallerThread, false},
        TNoOpenCase{"WindowDisabledInMainThread", true, TNoOpen::AudioAndVideoDisabled, true},
        TNoOpenCase{"WindowDisabledInTheirThreads", true, TNoOpen::AudioAndVideoDisabled, false},
        TNoOpenCase{"WindowNoFFmpegInMainThread", true, TNoOpen::FFmpegNotLoaded, true},
        TNoOpenCase{"WindowNoFFmpegInTheirThreads", true, TNoOpen::FFmpegNotLoaded, false},
        TNoOpenCase{"WindowNoSDLInMainThread", true, TNoOpen::SDLNotLoaded, true},
        TNoOpenCase{"WindowNoSDLInTheirThreads", true, TNoOpen::SDLNotLoaded, false},
        TNoOpenCase{"WindowMissingInCallerThreadInMainThread", true, TNoOpen::MissingInCallerThread, true},
        TNoOpenCase{"WindowMissingInCallerThreadInTheirThreads", true, TNoOpen::MissingInCallerThread, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A TryOpen refused because the earlier open's OnFileOpen handler has not
// returned for 10 s raises OnOpenFailed of its own and leaves the earlier
// open's outcome alone: that open is under way until its handler returns,
// then plays, and the next open goes ahead at once.
TEST(OpenStop, TryOpenRefusedWhileTheEarlierOutcomeRuns) {
  TTestPlayer T;
  T.Player.SetTriggerEventInMainThread(false);
  std::atomic<bool> LRelease{false};
  std::atomic<int> LOpened{0};
  std::mutex LLock;
  std::string LSeen;
  T.Player.OnFileOpen = [&](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) {
    if (++LOpened == 1) WaitUntil([&] { return LRelease.load(); }, std::chrono::seconds(60));
  };
  T.Player.OnOpenFailed = [&, LRecord = T.Player.OnOpenFailed.Get()](TObject* ASender) {
    {
      std::lock_guard<std::mutex> L(LLock);
      LSeen = T.Player.LastErrMsg();
    }
    LRecord(ASender);
  };
  T.Player.TryOpen(test::ShortClip());
  ASSERT_TRUE(WaitUntil([&] { return LOpened == 1; }));
  T.Player.TryOpen(test::ShortClip());
  const bool LRaised = WaitUntil([&] { return T.Rec.OpenFailed > 0; });
  const bool LEarlierUnderWay = T.Player.OpenPending();
  LRelease = true;
  ASSERT_TRUE(LRaised);
  {
    std::lock_guard<std::mutex> L(LLock);
    EXPECT_EQ(LSeen, "Current trying open is not completed.");
  }
  EXPECT_TRUE(LEarlierUnderWay);
  EXPECT_TRUE(T.WaitForState(psPlay));
  const auto LStart = test::TWallClock::now();
  T.Player.TryOpen(test::ShortClip());
  EXPECT_LT(test::Seconds(test::TWallClock::now() - LStart), 5.0);
  EXPECT_TRUE(WaitUntil([&] { return LOpened == 2; }));
  EXPECT_EQ(T.Rec.OpenFailed, 1);
}

struct TListenerCase {
  const char* Name;
  int32_t ReadTimeout;
  bool Stop;  // ended by Stop, else by the read timeout
};

void PrintTo(const TListenerCase& C, std::ostream* AOut) { *AOut << C.Name; }

class OpenListener : public ::testing::TestWithParam<TListenerCase> {};

// A network open of a listener that never answers ends through the interrupt
// callback, and the host learns of it from OnOpenFailed alone.
TEST_P(OpenListener, NeverAnsweringEnds) {
  const TListenerCase& C = GetParam();
  TStallingServer LServer;
  TTestPlayer T;
  T.Player.SetReadTimeout(C.ReadTimeout);
  T.Player.SetForceFormat("matroska");
  const auto LStart = test::TWallClock::now();
  T.Player.TryOpen(LServer.URL());
  if (C.Stop) {
    // Connected, and the open waits for data that never comes.
    ASSERT_TRUE(WaitUntil([&] { return LServer.Accepted(); }));
    EXPECT_EQ(T.Rec.OpenFailed, 0);
    T.Player.Stop();
  }
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.OpenFailed == 1; }));
  EXPECT_LT(test::Seconds(test::TWallClock::now() - LStart), 5.0);
  EXPECT_NE(T.Player.LastErrMsg().find(LServer.URL()), std::string::npos) << T.Player.LastErrMsg();
  EXPECT_TRUE(T.Rec.States().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, OpenListener,
                         ::testing::Values(TListenerCase{"ByReadTimeout", 300, false},
                                           TListenerCase{"ByStop", 30000, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A second open ends the one still under way at once, as a stop does, and
// plays its file.
TEST(OpenStop, SecondOpenEndsTheOneUnderWay) {
  TStallingServer LServer;
  TTestPlayer T;
  T.Player.SetForceFormat("matroska");
  T.Player.TryOpen(LServer.URL());
  ASSERT_TRUE(WaitUntil([&] { return LServer.Accepted(); }));
  const auto LStart = test::TWallClock::now();
  T.Player.TryOpen(test::ShortClip());
  EXPECT_LT(test::Seconds(test::TWallClock::now() - LStart), 5.0);
  EXPECT_EQ(T.Rec.OpenFailed, 1);
  EXPECT_TRUE(T.WaitForState(psPlay));
}

TEST(OpenStop, StopReturnsAtOnceWithoutAnOpen) {
  TTestPlayer T;
  const auto LStart = test::TWallClock::now();
  T.Player.Stop(false);
  T.Player.Stop(true);
  EXPECT_LT(test::Seconds(test::TWallClock::now() - LStart), 0.5);
}

TEST(OpenStop, StopAfterTheEndLogsNoError) {
  TTestPlayer T;
  TLogLines LLog;
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  // The decoding threads wait for packets that never come.
  ASSERT_TRUE(T.WaitForState(psEnd));
  T.Player.Stop(true);
  ASSERT_TRUE(T.WaitForState(psStop));
  EXPECT_EQ(LLog.Count("[Error]"), 0) << LLog.All();
}

struct TStopCase {
  const char* Name;
  bool Window;       // the window player (its own window), else the bitmap player
  bool AtTheEnd;     // stopped at psEnd (RepeatType rtNone), else while it plays
  bool MainThread;   // TriggerEventInMainThread
  bool OtherThread;  // Stop(true) called from a thread of the host's other than the main thread
};
void PrintTo(const TStopCase& C, std::ostream* AOut) { *AOut << C.Name; }

class WaitingStop : public ::testing::TestWithParam<TStopCase> {};

// Stop(true) returns once the host has had the playback's psStop, also when
// the handler that takes it is slow: it holds psStop until Stop(true) has
// returned, or half a second. No second psStop comes, neither from a second
// Stop(true) nor from what is left in the main thread's queue.
TEST_P(WaitingStop, ReturnsOnceThePsStopHasCome) {
  const TStopCase& C = GetParam();
  test::LoadMediaLibraries();
  ZEDavavi()->SetLogLevel(llWarning);
  std::atomic<bool> LEnded{false}, LReturned{false};
  std::atomic<int> LStops{0}, LStopsAtReturn{-1};
  std::unique_ptr<TFFBasePlayer> LPlayer;
  std::function<bool()> LOpen;
  if (C.Window) {
    setenv("SDL_RENDER_DRIVER", "software", 1);
    auto P = std::make_unique<TZIZuraer>();
    LOpen = [P = P.get()] { return P->Open(test::ShortClip(), 0); };
    LPlayer = std::move(P);
  } else {
    auto P = std::make_unique<TFXPlayer>();
    LOpen = [P = P.get()] { return P->Open(test::ShortClip()); };
    LPlayer = std::move(P);
  }
  TFFBasePlayer& P = *LPlayer;
  P.SetAudioDriver("dummy");
  P.SetVideoDriver("dummy");
  P.SetTriggerEventInMainThread(C.MainThread);
  P.OnState = [&](TObject*, TPlayState AState) {
    if (AState == psEnd) LEnded = true;
    if (AState != psStop) return;
    WaitUntil([&] { return LReturned.load(); }, std::chrono::milliseconds(500));
    ++LStops;
  };
  ASSERT_TRUE(LOpen()) << P.LastErrMsg();
  if (C.AtTheEnd)
    ASSERT_TRUE(WaitUntil([&] { return LEnded.load(); }, std::chrono::seconds(30)));
  else
    ASSERT_TRUE(WaitUntil([&] { return P.CurrentPTS() > 300000; }, std::chrono::seconds(30)));
  const auto LStop = [&] {
    P.Stop(true);
    LStopsAtReturn = LStops.load();
    LReturned = true;
  };
  if (C.OtherThread) {
    std::thread LCaller(LStop);
    EXPECT_TRUE(WaitUntil([&] { return LReturned.load(); }, std::chrono::seconds(30)));
    LCaller.join();
  } else {
    LStop();
  }
  EXPECT_EQ(LStopsAtReturn, 1);
  P.Stop(true);
  CheckSynchronize();
  EXPECT_EQ(LStops, 1);
  EXPECT_EQ(P.PlayState(), psStop);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitingStop,
    ::testing::Values(TStopCase{"BitmapPlayingInMainThread", false, false, true, false},
                      TStopCase{"BitmapPlayingInTheirThreads", false, false, false, false},
                      TStopCase{"BitmapAtTheEndInMainThread", false, true, true, false},
                      TStopCase{"BitmapAtTheEndInTheirThreads", false, true, false, false},
                      TStopCase{"WindowPlayingInMainThread", true, false, true, false},
                      TStopCase{"WindowPlayingInTheirThreads", true, false, false, false},
                      TStopCase{"WindowAtTheEndInMainThread", true, true, true, false},
                      TStopCase{"WindowAtTheEndInTheirThreads", true, true, false, false},
                      TStopCase{"BitmapPlayingInMainThreadFromAnotherThread", false, false, true, true},
                      TStopCase{"BitmapPlayingInTheirThreadsFromAnotherThread", false, false, false, true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(OpenStop, AudioStreamSwitchChangesTheFrequency) {
  TTestPlayer T;
  T.Player.SetAudioHook(true);
  ASSERT_TRUE(T.Player.Open(test::TwoAudioClip())) << T.Player.LastErrMsg();
  EXPECT_EQ(T.Player.AudioStreamIndex(), 0);
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.SampleCount() > 48000; }));
  EXPECT_NEAR(test::Frequency(T.Rec.Samples(4800), 48000), 440.0, 10.0);

  // An index past the streams is refused and changes nothing.
  T.Player.SetAudioStream(5);
  EXPECT_EQ(T.Player.LastErrMsg(), "the stream index is invalid.");
  EXPECT_EQ(T.Player.AudioStreamIndex(), 0);

  T.Player.SetAudioStream(1);
  EXPECT_EQ(T.Player.AudioStreamIndex(), 1);
  const size_t LSwitched = T.Rec.SampleCount();
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.SampleCount() > LSwitched + 48000; }));
  // Blocks already decoded before the switch may still come; judge the later ones.
  EXPECT_NEAR(test::Frequency(T.Rec.Samples(LSwitched + 24000), 48000), 880.0, 10.0);
}

TEST(OpenStop, StreamOfAnotherTypeIsNotMatched) {
  TTestPlayer T;
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  const int32_t LVideo = T.Player.VideoStreamIndex();
  ASSERT_GE(LVideo, 0);
  T.Player.SetAudioStream(LVideo);
  EXPECT_EQ(T.Player.LastErrMsg(), "the stream type is not matched.");
  EXPECT_NE(T.Player.AudioStreamIndex(), LVideo);
}

// What was shown and what the read thread does, for failure messages.
std::string ShownText(TTestPlayer& T) {
  const auto S = T.Rec.Shown();
  const auto LState = T.Player.VideoState();
  std::string LText = std::to_string(S.size()) + " pictures shown, the last at " +
                      (S.empty() ? std::string("-") : std::to_string(S.back().PTS)) + " us";
  if (!LState) return LText;
  return LText + "; sound at " + std::to_string(get_clock(&LState->audclk, false)) + " s; reading: " +
         std::to_string(LState->Reading.load()) + "; packets queued: video " +
         std::to_string(LState->videoq.nb_packets.load()) + ", audio " +
         std::to_string(LState->audioq.nb_packets.load());
}

// A stream that stops arriving with no read timeout: the read thread stays in
// its read, and a waiting seek gives up after its limit instead of hanging.
TEST(OpenStop, WaitingSeekGivesUpWhenTheReadThreadDoesNotAnswer) {
  const std::string LClip = test::ReadFile(test::CodedClip(6));
  TStallingServer LServer(LClip.substr(0, LClip.size() / 3));
  TTestPlayer T;
  T.Player.SetReadTimeout(0);
  T.Player.SetForceFormat("matroska");
  ASSERT_TRUE(T.Player.Open(LServer.URL())) << T.Player.LastErrMsg();
  // Let the read thread use up what arrived (about 2 s) and wait in its read.
  // It reads about a second ahead of the sound, so once the sound has played
  // well past its first second nothing is left for it to read. (The pictures
  // are no measure: how many the decoder holds back depends on its threads.)
  ASSERT_TRUE(WaitUntil([&] {
    const auto LState = T.Player.VideoState();
    return LState && LState->Reading && get_clock(&LState->audclk, false) >= 1.6;
  }, std::chrono::seconds(30))) << ShownText(T);
  const auto LStart = test::TWallClock::now();
  T.Player.Seek(int64_t(1000000), TSeekFlags(), true);
  const double LWaited = test::Seconds(test::TWallClock::now() - LStart);
  EXPECT_GT(LWaited, 9.0);
  EXPECT_LT(LWaited, 15.0);
  // Stopping ends the read through the interrupt callback.
  T.Player.Stop(true);
  EXPECT_TRUE(T.WaitForState(psStop));
}

// While a player waits for a pending open, only its own events bypass the
// main thread; another component's hand-over still runs there.
TEST(OpenStop, WaitingBypassesOnlyThePlayersOwnEvents) {
  TTestPlayer T;
  std::atomic<int> LOwnOnMain{-1}, LOtherOnMain{-1};
  // Raised on the read thread: it waits for the main thread, which pumps only
  // once the second open waits for the first, so the first open, which the
  // second ends, raises its OnOpenFailed while that wait lasts.
  T.Player.OnBeforeFindStreamInfo = [](TObject*, AVFormatContext*) {};
  T.Player.OnOpenFailed = [&](TObject*) {
    if (LOwnOnMain >= 0) return;
    std::thread LOther([&] { MainThreadCall([&] { LOtherOnMain = IsMainThread(); }); });
    LOther.join();
    LOwnOnMain = IsMainThread();
  };
  T.Player.TryOpen(test::ShortClip());
  T.Player.TryOpen(test::ShortClip());
  ASSERT_TRUE(WaitUntil([&] { return LOwnOnMain >= 0 && LOtherOnMain >= 0; }));
  EXPECT_EQ(LOwnOnMain, 0);
  EXPECT_EQ(LOtherOnMain, 1);
  EXPECT_TRUE(GEnabledSynchronize);
  // The second open goes on once the first has ended.
  EXPECT_TRUE(WaitUntil([&] { return T.Player.VideoState() && T.Player.PlayState() == psPlay; }));
}

// A state still set when the next open starts is closed, its threads joined,
// before the new one is made.
TEST(OpenStop, StateLeftFromAnEarlierOpenIsClosedFirst) {
  TTestPlayer T;
  ASSERT_TRUE(T.Player.Open(test::ShortClip())) << T.Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > 2; }));
  std::weak_ptr<TVideoState> LOld = T.Player.VideoState();
  ASSERT_TRUE(T.Player.stream_open(test::CodedClip(2), nullptr, false, true));
  T.Player.DoStreamOpened(T.Player.VideoState()->open_serial);
  const auto LOldState = LOld.lock();
  EXPECT_TRUE(!LOldState || LOldState->abort_request);
  EXPECT_NE(T.Player.VideoState().get(), LOldState.get());
  const size_t LShown = T.Rec.ShownCount();
  EXPECT_TRUE(WaitUntil([&] { return T.Rec.ShownCount() > LShown + 5; }));
}

// A sound source of the test's own: 25 packets of 20 ms of silence, then reads
// that fail with an error no I/O context marks, for ever or for 0.2 s, after
// which 25 more packets and the end follow.
namespace failing {
std::atomic<int> GPackets{0};
std::atomic<bool> GRecovers{false};
std::atomic<int64_t> GFailingSince{0};

int ReadHeader(AVFormatContext* s) {
  AVStream* LStream = avformat_new_stream(s, nullptr);
  if (!LStream) return AVERROR(ENOMEM);
  LStream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  LStream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  LStream->codecpar->sample_rate = 48000;
  av_channel_layout_default(&LStream->codecpar->ch_layout, 2);
  avpriv_set_pts_info(LStream, 64, 1, 48000);
  return 0;
}

int ReadPacket(AVFormatContext*, AVPacket* pkt) {
  const int N = GPackets;
  if (N == 25) {
    const int64_t LNow = av_gettime_relative();
    int64_t LSince = 0;
    GFailingSince.compare_exchange_strong(LSince, LNow);
    if (!GRecovers || LNow - GFailingSince < 200000) return AVERROR(EIO);
  }
  if (N >= 50) return AVERROR_EOF;
  if (av_new_packet(pkt, 960 * 4) < 0) return AVERROR(ENOMEM);
  std::memset(pkt->data, 0, size_t(pkt->size));
  pkt->pts = pkt->dts = int64_t(N) * 960;
  pkt->duration = 960;
  pkt->stream_index = 0;
  GPackets = N + 1;
  return 0;
}

const AVInputFormat* Format() {
  static const AVInputFormat LFormat = [] {
    AVInputFormat F = {};
    F.name = "wxfailingread";
    F.long_name = "Reads that fail";
    F.flags = AVFMT_NOFILE;
    F.read_header = ReadHeader;
    F.read_packet = ReadPacket;
    return F;
  }();
  return &LFormat;
}
}  // namespace failing

class ReadsFail : public ::testing::TestWithParam<bool> {};

// Reads that keep failing with an error other than the end of the input end
// reading once they have failed for the read timeout: what was read plays,
// then the open closes with the error in LastErrMsg. Reads that succeed again
// within the time-out play on to the end.
TEST_P(ReadsFail, ForTheReadTimeoutEndTheOpen) {
  const bool LRecovers = GetParam();
  failing::GRecovers = LRecovers;
  TTestPlayer T;
  RegisterInputFormat(failing::Format());
  T.Player.SetReadTimeout(1000);
  T.Player.SetForceFormat("wxfailingread");
  ASSERT_TRUE(T.Player.Open("wxfailingread:test")) << T.Player.LastErrMsg();
  if (LRecovers) {
    ASSERT_TRUE(T.WaitForState(psEnd));
    EXPECT_EQ(failing::GPackets, 50);
    EXPECT_EQ(T.Player.LastErrMsg(), "");
    EXPECT_EQ(T.Rec.StateCount(psStop), 0);
  } else {
    ASSERT_TRUE(T.WaitForState(psStop));
    EXPECT_EQ(T.Player.LastErrMsg(), "wxfailingread:test: " + print_error("", AVERROR(EIO)));
    EXPECT_EQ(T.Rec.States(), (std::vector<TPlayState>{psPlay, psStop}));
    EXPECT_EQ(T.Rec.OpenFailed, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadsFail, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "Recovering" : "ForEver"); });

struct TDestructorCase {
  const char* Name;
  bool Window;        // the window player (its own window), else the bitmap player
  bool Paused;        // opened paused
  bool Asynchronous;  // destroyed while its TryOpen is under way
};

void PrintTo(const TDestructorCase& C, std::ostream* AOut) { *AOut << C.Name; }

class DestructorEvents : public ::testing::TestWithParam<TDestructorCase> {};

// A host whose handler data goes before the player: from the moment the
// destructor begins, none of the player's handlers is called, whatever the
// player was doing.
TEST_P(DestructorEvents, NoneOnceTheDestructorBegins) {
  const TDestructorCase& C = GetParam();
  test::LoadMediaLibraries();
  ZEDavavi()->SetLogLevel(llWarning);
  std::atomic<bool> LDestroying{false};
  std::atomic<int> LEvents{0}, LLate{0};
  const auto LRaised = [&] {
    ++LEvents;
    if (LDestroying) ++LLate;
  };
  std::unique_ptr<TFFBasePlayer> LPlayer;
  std::function<void()> LOpen;
  const std::string LClip = test::CodedClip(4);
  if (C.Window) {
    setenv("SDL_RENDER_DRIVER", "software", 1);
    auto P = std::make_unique<TZIZuraer>();
    P->OnFileOpen = [=](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) { LRaised(); };
    LOpen = [&C, &LClip, P = P.get()] {
      if (C.Asynchronous)
        P->TryOpen(LClip, 0, C.Paused);
      else
        ASSERT_TRUE(P->Open(LClip, 0, C.Paused)) << P->LastErrMsg();
    };
    LPlayer = std::move(P);
  } else {
    auto P = std::make_unique<TFXPlayer>();
    P->OnFileOpen = [=](TObject*, int64_t, int32_t, int32_t, int32_t&, int32_t&) { LRaised(); };
    P->OnDisplayFrame = [=](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t) { LRaised(); };
    P->OnDisplayVideo = [=](TObject*, TBitmap*, float, int64_t) { LRaised(); };
    P->OnClearVideo = [=](TObject*) { LRaised(); };
    P->OnClearAudio = [=](TObject*) { LRaised(); };
    LOpen = [&C, &LClip, P = P.get()] {
      if (C.Asynchronous)
        P->TryOpen(LClip, C.Paused);
      else
        ASSERT_TRUE(P->Open(LClip, C.Paused)) << P->LastErrMsg();
    };
    LPlayer = std::move(P);
  }
  LPlayer->SetAudioDriver("dummy");
  LPlayer->SetVideoDriver("dummy");
  LPlayer->SetAudioHook(true);
  LPlayer->SetFrameHook(true);
  LPlayer->OnState = [=](TObject*, TPlayState) { LRaised(); };
  LPlayer->OnPosition = [=](TObject*, int64_t) { LRaised(); };
  LPlayer->OnAudioHook = [=](TObject*, int64_t, uint8_t*, int32_t, int32_t, int32_t) { LRaised(); };
  LPlayer->OnFrameHook = [=](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, int64_t) { LRaised(); };
  LPlayer->OnOpenFailed = [=](TObject*) { LRaised(); };
  ASSERT_NO_FATAL_FAILURE(LOpen());
  if (!C.Asynchronous) {
    ASSERT_TRUE(WaitUntil([&] { return LEvents > 3; })) << LEvents;
  }
  LDestroying = true;
  LPlayer.reset();
  LDestroying = false;
  EXPECT_EQ(LLate, 0) << "of " << LEvents << " events";
}

INSTANTIATE_TEST_SUITE_P(Table, DestructorEvents,
                         ::testing::Values(TDestructorCase{"BitmapPlaying", false, false, false},
                                           TDestructorCase{"BitmapPaused", false, true, false},
                                           TDestructorCase{"BitmapOpening", false, false, true},
                                           TDestructorCase{"WindowPlaying", true, false, false},
                                           TDestructorCase{"WindowOpening", true, false, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace wodex
