// Memory URLs through every consumer (decoder, task, both players): long
// URLs, and hostile hosts: handlers that throw, adapters freed while a
// consumer reads, or freed by their own handlers. Every consumer must end with
// a clear error and touch nothing freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bitmapplayer/FXPlay.h"
#include "common/DecoderFixtures.h"
#include "common/HeldCall.h"
#include "common/LogLines.h"
#include "common/PlayerFixtures.h"
#include "common/TaskSupport.h"
#include "common/TestSupport.h"
#include "common/Watchdog.h"
#include "decoder/FFDecode.h"
#include "encoder/FFEncode.h"
#include "encoder/MemoryAccess.h"
#include "encoder/MemoryProtocol.h"
#include "encoder_memory/HostBytes.h"
#include "foundation/LiveRegistry.h"
#include "foundation/MemoryIO.h"
#include "platform/MainThread.h"
#include "player/ZIZura.h"
#include "transcoder/FFmpeg.h"

namespace wodex {
namespace {

using test::THostBytes;

// A text too long for a string's own buffer: it lives on the heap, where the
// sanitizer sees any use after the exception that holds it is gone.
const std::string CHostFailure = "the host's stream handler failed while serving the request";

// One consumer of a memory URL. Run opens (and for a task runs) it on the URL
// and gives its error text, empty when it succeeded.
struct TConsumer {
  const char* Name;
  bool Writes;  // the URL is the task's output
  // In the consumer's error text, and with the URL's I/O error in the log.
  const char* Error;
  std::function<std::string(const std::string& AURL)> Run;
};

std::string RunDecoder(const std::string& AURL) {
  TFFDecoder D;
  if (!D.LoadFile(AURL)) return D.LastErrMsg();
  while (D.Decode()) {
  }
  return D.LastErrMsg();
}

std::string RunTask(const std::string& AInput, const std::string& AOutput) {
  TCustomFFmpeg LTask;
  const ::testing::AssertionResult LBuilt =
      test::BuildTask(LTask, {{"", AInput}}, "-c copy -f matroska", AOutput);
  if (!LBuilt) return LBuilt.message();
  LTask.StartConvert(false);
  return LTask.Finished() ? std::string() : LTask.LastErrMsg() + "\n" + LTask.FatalMessage();
}

template <typename TPlayer, typename TOpen>
std::string RunPlayer(TPlayer& APlayer, TOpen AOpen) {
  APlayer.SetAudioDriver("dummy");
  std::atomic<bool> LEnded{false};
  APlayer.OnState = [&](TObject*, TPlayState AState) {
    if (AState == psEnd) LEnded = true;
  };
  if (!AOpen()) return APlayer.LastErrMsg();
  const bool LEnd = test::WaitUntil([&] { return LEnded.load(); }, std::chrono::seconds(30));
  APlayer.Stop(true);
  return LEnd ? std::string() : "the player did not reach the end";
}

const TConsumer CConsumers[] = {
    {"decoder", false, "I/O error", RunDecoder},
    {"task input", false, "I/O error", [](const std::string& AURL) { return RunTask(AURL, "-"); }},
    {"task output", true, "failed to be written trailer", [](const std::string& AURL) { return RunTask(test::MkvFixture(), AURL); }},
    {"bitmap player", false, "I/O error",
     [](const std::string& AURL) {
       TFXPlayer P;
       return RunPlayer(P, [&] { return P.Open(AURL); });
     }},
    {"window player", false, "I/O error",
     [](const std::string& AURL) {
       // The software renderer straight into the X window: no OpenGL driver,
       // which SDL unloads with blocks the leak checker cannot place.
       setenv("SDL_RENDER_DRIVER", "software", 1);
       setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
       TZIZuraer P;
       return RunPlayer(P, [&] { return P.Open(AURL, 0); });
     }},
};

// A consumer that reads a memory URL in a thread of its own (a task's
// converter thread, a player's read thread): Start returns while it reads,
// Finish waits for its end (false past the time limit) and stops it.
struct TAsyncConsumer {
  const char* Name;
  std::function<void(const std::string& AURL)> Start;
  std::function<bool()> Finish;
};

class MemoryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    ASSERT_TRUE(register_memory_protocol(true));
  }
};

// A memory URL is not a path: the private data may make it longer than any
// file name.
TEST_F(MemoryHost, LongMemoryUrlsOpen) {
  const std::string LPrivateData(3000, 'p');
  for (const TConsumer& C : CConsumers) {
    SCOPED_TRACE(C.Name);
    THostBytes LHost(C.Writes ? std::string() : test::ReadFile(test::MkvFixture()));
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    const std::string LURL = MemoryURL(A.Stream(), LPrivateData);
    ASSERT_GE(LURL.size(), 3000u);
    EXPECT_EQ(C.Run(LURL), "");
    EXPECT_EQ(A.PrivateData(), LPrivateData);
  }
}

// A handler that throws ends the read or write with an I/O error; the log line
// carries the handler's text.
TEST_F(MemoryHost, AThrowingHandlerEndsTheOperationWithAnIOErrorAndItsText) {
  for (const TConsumer& C : CConsumers) {
    SCOPED_TRACE(C.Name);
    TLogLines LLog;
    THostBytes LHost(C.Writes ? std::string() : test::ReadFile(test::MkvFixture()));
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    std::atomic<int> LThrown{0};
    if (C.Writes)
      A.OnWrite = [&](TObject*, const void*, int32_t) -> int32_t { throw Exception(CHostFailure + std::to_string(++LThrown)); };
    else
      A.OnRead = [&](TObject*, void*, int32_t) -> int32_t { throw Exception(CHostFailure + std::to_string(++LThrown)); };
    const std::string LURL = MemoryURL(A.Stream(), "");
    const std::string LError = C.Run(LURL);
    EXPECT_NE(LError.find(C.Error), std::string::npos) << LError;
    EXPECT_GT(LLog.Count(LURL + ": I/O error"), 0) << LLog.All();
    ASSERT_GT(LThrown.load(), 0);
    const std::string LLine = std::string("Error occurs in memory ") + (C.Writes ? "write" : "read") + ": " + CHostFailure;
    EXPECT_EQ(LLog.Count(LLine), LThrown.load()) << LLog.All();
  }
}

// Each asynchronous consumer of one memory URL: a task on its converter
// thread, the bitmap player and the window player on their read threads.
std::vector<TAsyncConsumer> AsyncConsumers() {
  auto LTask = std::make_shared<TCustomFFmpeg>();
  auto LBitmap = std::make_shared<TFXPlayer>();
  auto LWindow = std::make_shared<TZIZuraer>();
  auto LPlayerFailed = [](auto& APlayer) {
    auto LFailed = std::make_shared<std::atomic<bool>>(false);
    APlayer->SetAudioDriver("dummy");
    APlayer->OnOpenFailed = [LFailed](TObject*) { *LFailed = true; };
    return LFailed;
  };
  auto LBitmapFailed = LPlayerFailed(LBitmap);
  auto LWindowFailed = LPlayerFailed(LWindow);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  return {
      {"task",
       [LTask](const std::string& AURL) {
         ASSERT_TRUE(test::BuildTask(*LTask, {{"", AURL}}, "-c:v rawvideo -an -f null", "-"));
         LTask->StartConvert(true);
       },
       [LTask] { return test::WaitUntil([&] { return LTask->Terminated(); }, std::chrono::seconds(60)); }},
      {"bitmap player", [LBitmap](const std::string& AURL) { LBitmap->TryOpen(AURL); },
       [LBitmap, LBitmapFailed] {
         const bool LEnded = test::WaitUntil([&] { return LBitmapFailed->load(); }, std::chrono::seconds(60));
         LBitmap->Stop(true);
         return LEnded;
       }},
      {"window player", [LWindow](const std::string& AURL) { LWindow->TryOpen(AURL, 0); },
       [LWindow, LWindowFailed] {
         const bool LEnded = test::WaitUntil([&] { return LWindowFailed->load(); }, std::chrono::seconds(60));
         LWindow->Stop(true);
         return LEnded;
       }},
  };
}

// The adapter is freed while a read of another thread is in progress: the
// read's handler still sees the adapter's properties, the destructor waits for
// that read, and the consumer fails with later reads.
TEST_F(MemoryHost, FreeingTheAdapterWhileAReadIsInProgress) {
  for (const TAsyncConsumer& C : AsyncConsumers()) {
    SCOPED_TRACE(C.Name);
    THostBytes LHost(test::ReadFile(test::MkvFixture()));
    LHost.MaxRead = 256;  // the open and every packet take several reads
    auto A = std::make_unique<TMemoryAccessAdapter>();
    TMemoryAccessAdapter* LAdapter = A.get();
    A->SetTriggerEventInMainThread(false);
    LHost.Serve(*A);
    const uint64_t LNumber = LiveRegistry<TStream>::NumberOf(A->Stream());
    std::atomic<bool> LInRead{false}, LSeen{false};
    std::string LPrivateData;
    A->OnRead = [&](TObject*, void* ABuffer, int32_t ACount) {
      // The first read of the consumer's own thread (a task opens in the caller's).
      if (!IsMainThread() && !LInRead.exchange(true)) {
        // Until the adapter's destructor has begun: the stream takes no new look-ups.
        EXPECT_TRUE(test::WaitUntil([&] { return !LiveRegistry<TStream>::Find(LNumber); }));
        EXPECT_TRUE(LAdapter->Opened());
        EXPECT_NE(LAdapter->URLContext(), nullptr);
        EXPECT_EQ(LAdapter->Flags(), AVIO_FLAG_READ);
        EXPECT_FALSE(LAdapter->TriggerEventInMainThread());
        LPrivateData = LAdapter->PrivateData();
        LSeen = true;
      }
      return LHost.Read(ABuffer, ACount);
    };
    C.Start(MemoryURL(A->Stream(), "in progress"));
    ASSERT_TRUE(test::WaitUntil([&] { return LInRead.load(); }, std::chrono::seconds(30)));
    const int LReadsBefore = LHost.Reads.load();
    {
      test::TWatchdog LLimit("freeing the adapter during a read", std::chrono::seconds(60));
      A.reset();
    }
    EXPECT_TRUE(LSeen.load());
    EXPECT_EQ(LPrivateData, "in progress");
    EXPECT_TRUE(C.Finish());
    // The read in progress was the last one.
    EXPECT_EQ(LHost.Reads.load(), LReadsBefore + 1);
  }
}

// The host frees the adapter in its own handler, delivered in the main thread
// while the task's converter thread waits for it (the close of the input, a
// read): no hang, the adapter is gone once the handler returns, and the task
// ends: the close after the whole input, the read with the reads after it
// failing. Freed in OnOpen, the adapter refuses the open.
TEST_F(MemoryHost, FreeingTheAdapterInItsOwnHandler) {
  struct TCase {
    const char* Name;
    void (*Arm)(TMemoryAccessAdapter& A, const std::function<void()>& AFree);
    bool Opens;
    bool Finishes;
  };
  const TCase LCases[] = {
      {"OnClose", [](TMemoryAccessAdapter& A, const std::function<void()>& AFree) {
         A.OnClose = [AFree](TObject*) { AFree(); };
       }, true, true},
      {"OnRead", [](TMemoryAccessAdapter& A, const std::function<void()>& AFree) {
         A.OnRead = [AFree, LRead = A.OnRead.Get()](TObject* S, void* ABuffer, int32_t ACount) {
           const int32_t LResult = LRead(S, ABuffer, ACount);
           AFree();
           return LResult;
         };
       }, true, false},
      {"OnOpen", [](TMemoryAccessAdapter& A, const std::function<void()>& AFree) {
         A.OnOpen = [AFree](TObject*, void*, const std::string&, int32_t) { AFree(); return true; };
       }, false, false},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    THostBytes LHost(test::ReadFile(test::MkvFixture()));
    LHost.MaxRead = 4096;  // the task's thread reads too, not only its open
    auto A = std::make_unique<TMemoryAccessAdapter>();
    LHost.Serve(*A);
    std::atomic<int> LFreed{0};
    std::atomic<bool> LRunning{false};
    C.Arm(*A, [&] {
      if (!LRunning.load() && C.Opens) return;  // the task's own thread only
      EXPECT_TRUE(IsMainThread());
      LFreed++;
      A.reset();
    });
    TCustomFFmpeg LTask;
    const ::testing::AssertionResult LBuilt =
        test::BuildTask(LTask, {{"", MemoryURL(A->Stream(), "")}}, "-c copy -f null", "-");
    if (!C.Opens) {
      EXPECT_FALSE(LBuilt);
      EXPECT_EQ(LFreed.load(), 1);
      continue;
    }
    ASSERT_TRUE(LBuilt);
    LRunning = true;
    {
      test::TWatchdog LLimit("freeing the adapter in its own handler", std::chrono::seconds(60));
      LTask.StartConvert(true);
      ASSERT_TRUE(test::WaitUntil([&] { return LTask.Terminated(); }, std::chrono::seconds(60)));
    }
    EXPECT_EQ(LTask.Finished(), C.Finishes) << LTask.FatalMessage();
    EXPECT_EQ(LFreed.load(), 1);
    EXPECT_FALSE(A);
  }
}

// Clearing a handler while a read of another thread runs it returns once that
// read has returned.
TEST_F(MemoryHost, ClearingAHandlerReturnsAfterTheRunningRead) {
  TMemoryAccessAdapter A;
  A.SetTriggerEventInMainThread(false);
  test::THeldCall LHeld;
  A.OnRead = [&](TObject*, void*, int32_t) {
    LHeld();
    return 0;
  };
  char LBuffer[16];
  std::thread LReader([&] { A.Stream()->Read(LBuffer, sizeof LBuffer); });
  EXPECT_TRUE(LHeld.ClearAfterTheCall([&] { A.OnRead = nullptr; }));
  LReader.join();
}

// A host that replaces the stream's handlers from another thread while a
// decoder reads the URL: each read calls the handler in force, whole, and
// none is lost, so the decoder reads the whole input.
TEST_F(MemoryHost, HandlersReplacedWhileTheUrlStreams) {
  THostBytes LHost(test::ReadFile(test::MkvFixture()));
  LHost.MaxRead = 4096;
  TMemoryAccessAdapter A;
  A.SetTriggerEventInMainThread(false);
  LHost.Serve(A);
  std::atomic<int> LCloses{0};
  std::atomic<bool> LStop{false};
  std::thread LOther([&] {
    for (int I = 0; !LStop; ++I) {
      // Two handlers that serve alike: which one runs makes no difference.
      if (I % 2)
        A.OnRead = [&](TObject*, void* ABuffer, int32_t ACount) { return LHost.Read(ABuffer, ACount); };
      else
        LHost.Serve(A);
      A.OnClose = (I % 3) ? TNotifyEvent([&](TObject*) { ++LCloses; }) : TNotifyEvent();
      std::this_thread::yield();
    }
  });
  const std::string LError = RunDecoder(MemoryURL(A.Stream(), ""));
  LStop = true;
  LOther.join();
  EXPECT_EQ(LError, "");
  EXPECT_GT(LHost.Reads.load(), 1);
}


// A host streaming from a socket: past the middle of the input its read
// answers "try again" (-11), for a while or, as a socket that died, for ever
// (a negative stall).
struct TStallingHost {
  explicit TStallingHost(std::chrono::milliseconds AStall) : Stall(AStall) {}

  void Serve(TMemoryAccessAdapter& A) {
    Bytes.Serve(A);
    A.OnRead = [this](TObject*, void* ABuffer, int32_t ACount) -> int32_t {
      if (Stalled()) return TryAgains++, -11;
      return Bytes.Read(ABuffer, ACount);
    };
  }
  bool Stalled() {
    const auto LNow = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> L(Lock);
    if (Bytes.Position < static_cast<int64_t>(Bytes.Data.size() / 2)) return false;
    if (!FStalling) {
      FStalling = true;
      FSince = LNow;
    }
    return Stall.count() < 0 || LNow - FSince < Stall;
  }

  THostBytes Bytes{test::ReadFile(test::MkvFixture())};
  const std::chrono::milliseconds Stall;
  std::atomic<int> TryAgains{0};

 private:
  std::mutex Lock;
  bool FStalling = false;
  std::chrono::steady_clock::time_point FSince;
};

// One consumer of a memory URL, with a read time-out: its error text, empty
// when it read the whole input.
struct TTimedConsumer {
  const char* Name;
  std::function<std::string(const std::string& AURL, int32_t AReadTimeout)> Run;
};

size_t PictureCount(const std::string& AFile) {
  TFFDecoder D;
  if (!D.LoadFile(AFile)) return 0;
  size_t LCount = 0;
  while (D.Decode()) LCount++;
  return LCount;
}

template <typename TPlayer, typename TOpen>
std::string PlayToTheEndOrStop(TPlayer& APlayer, int32_t AReadTimeout, TOpen AOpen) {
  APlayer.SetAudioDriver("dummy");
  APlayer.SetReadTimeout(AReadTimeout);
  std::atomic<bool> LEnded{false}, LStopped{false};
  APlayer.OnState = [&](TObject*, TPlayState AState) {
    if (AState == psEnd) LEnded = true;
    if (AState == psStop) LStopped = true;
  };
  if (!AOpen()) return "open: " + APlayer.LastErrMsg();
  test::WaitUntil([&] { return LEnded || LStopped; }, std::chrono::seconds(30));
  APlayer.Stop(true);
  if (LEnded) return "";
  return LStopped ? APlayer.LastErrMsg() : "the player neither ended nor stopped";
}

std::vector<TTimedConsumer> TimedConsumers() {
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  return {
      {"decoder",
       [](const std::string& AURL, int32_t AReadTimeout) -> std::string {
         TFFDecoder D;
         D.SetReadTimeout(AReadTimeout);
         if (!D.LoadFile(AURL)) return "open: " + D.LastErrMsg();
         size_t LCount = 0;
         while (D.Decode()) LCount++;
         if (!D.Eof()) return D.LastErrMsg().empty() ? "Decode() failed without a reason" : D.LastErrMsg();
         const size_t LAll = PictureCount(test::MkvFixture());
         if (LCount == LAll) return "";
         return "the end came after " + std::to_string(LCount) + " of " + std::to_string(LAll) + " pictures";
       }},
      {"encoder task",
       [](const std::string& AURL, int32_t AReadTimeout) -> std::string {
         TZOZavozer E;
         E.SetReadTimeout(AReadTimeout);
         std::atomic<bool> LDone{false};
         TTerminateInfo LTask;
         E.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
           if (AInfo.TaskIndex == 0) LTask = AInfo;
           if (AInfo.TaskIndex < 0) LDone = true;
         });
         if (E.AddTask(AURL, "") < 0 || E.SetOutput(0, "-", "-c copy -f null") < 0) return "open: " + E.LastErrMsg();
         E.Start(1);
         const bool LEnded = test::WaitUntil([&] { return LDone.load(); }, std::chrono::seconds(30));
         E.Stop(true);
         if (!LEnded) return "the task did not end";
         return LTask.Finished ? "" : LTask.ExceptionMsg;
       }},
      {"bitmap player",
       [](const std::string& AURL, int32_t AReadTimeout) {
         TFXPlayer P;
         return PlayToTheEndOrStop(P, AReadTimeout, [&] { return P.Open(AURL); });
       }},
      {"window player",
       [](const std::string& AURL, int32_t AReadTimeout) {
         TZIZuraer P;
         return PlayToTheEndOrStop(P, AReadTimeout, [&] { return P.Open(AURL, 0); });
       }},
  };
}

// "Try again" for longer than the read time-out fails the read: the decoder's
// Decode(), a task and both players end with the cause in their error text.
TEST_F(MemoryHost, TryAgainForLongerThanTheReadTimeOutFailsTheRead) {
  for (const TTimedConsumer& C : TimedConsumers()) {
    SCOPED_TRACE(C.Name);
    TStallingHost LHost(std::chrono::milliseconds(-1));
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    const std::string LURL = MemoryURL(A.Stream(), "");
    const std::string LError = C.Run(LURL, 1000);
    EXPECT_GT(LHost.TryAgains.load(), 0);
    const std::string LExpected =
        LURL + ": I/O error: the host's read handler answered \"try again\" (-11) for longer than the read time-out";
    EXPECT_NE(LError.find(LExpected), std::string::npos) << LError;
  }
}

// A shorter "try again" is waited out: every consumer reads the data that
// comes back, to the end of the input.
TEST_F(MemoryHost, TryAgainWithinTheReadTimeOutIsWaitedOut) {
  for (const TTimedConsumer& C : TimedConsumers()) {
    SCOPED_TRACE(C.Name);
    TStallingHost LHost(std::chrono::milliseconds(300));
    TMemoryAccessAdapter A;
    LHost.Serve(A);
    EXPECT_EQ(C.Run(MemoryURL(A.Stream(), ""), 5000), "");
    EXPECT_GT(LHost.TryAgains.load(), 0);
    EXPECT_EQ(LHost.Bytes.Position, static_cast<int64_t>(LHost.Bytes.Data.size()));
  }
}

// A player's open of a URL whose host answers "try again" for ever, from the
// first read on, waits, with no read time-out, until the host ends it: a stop,
// the player's destructor and a second open each end it at once, and a stop
// is no time-out.
struct TPlayerKind {
  const char* Name;
  std::function<std::unique_ptr<TFFBasePlayer>()> Make;
  std::function<bool(TFFBasePlayer&, const std::string&, bool AWait)> Open;
};

const TPlayerKind CPlayerKinds[] = {
    {"bitmap player", [] { return std::make_unique<TFXPlayer>(); },
     [](TFFBasePlayer& P, const std::string& AFile, bool AWait) {
       auto& X = static_cast<TFXPlayer&>(P);
       if (AWait) return X.Open(AFile);
       X.TryOpen(AFile);
       return true;
     }},
    {"window player",
     [] {
       setenv("SDL_RENDER_DRIVER", "software", 1);
       setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
       return std::make_unique<TZIZuraer>();
     },
     [](TFFBasePlayer& P, const std::string& AFile, bool AWait) {
       auto& W = static_cast<TZIZuraer&>(P);
       if (AWait) return W.Open(AFile, 0);
       W.TryOpen(AFile, 0);
       return true;
     }},
};

TEST_F(MemoryHost, AnOpenThatWaitsForDataEndsWhenTheHostEndsIt) {
  enum TEnd { eStop, eDestroy, eOpenAnother };
  for (const TPlayerKind& K : CPlayerKinds)
    for (const TEnd LEnd : {eStop, eDestroy, eOpenAnother}) {
      SCOPED_TRACE(std::string(K.Name) + (LEnd == eStop ? ", stop" : LEnd == eDestroy ? ", destructor" : ", open"));
      TMemoryAccessAdapter A;
      A.SetTriggerEventInMainThread(false);
      std::atomic<int> LTries{0};
      A.OnRead = [&](TObject*, void*, int32_t) { return ++LTries, -11; };
      std::unique_ptr<TFFBasePlayer> P = K.Make();
      P->SetAudioDriver("dummy");
      P->SetReadTimeout(0);
      std::atomic<int> LFailed{0};
      P->OnOpenFailed = [&](TObject*) { ++LFailed; };
      K.Open(*P, MemoryURL(A.Stream(), ""), false);
      ASSERT_TRUE(test::WaitUntil([&] { return LTries > 0; }));
      const auto LStart = std::chrono::steady_clock::now();
      const auto LTook = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count(); };
      switch (LEnd) {
        case eStop:
          P->Stop(true);
          EXPECT_TRUE(test::WaitUntil([&] { return LFailed == 1; }));
          EXPECT_EQ(P->LastErrMsg().find("time-out"), std::string::npos) << P->LastErrMsg();
          break;
        case eDestroy:
          P.reset();
          break;
        case eOpenAnother:
          EXPECT_TRUE(K.Open(*P, test::ShortClip(), true)) << P->LastErrMsg();
          EXPECT_EQ(LFailed, 1);
          break;
      }
      EXPECT_LT(LTook(), 5.0);
    }
}

// While the host says "try again" the player's position stays with the
// pictures shown and the samples handed to the device, however long the
// clock runs on.
TEST_F(MemoryHost, APlayersPositionStaysWithWhatItPlayedWhileTheHostSaysTryAgain) {
  TStallingHost LHost(std::chrono::milliseconds(-1));
  TMemoryAccessAdapter A;
  LHost.Serve(A);
  TFXPlayer P;
  std::atomic<int64_t> LPicture{-1}, LSound{-1};
  P.OnDisplayFrame = [&](TObject*, TAVPicture*, AVPixelFormat, int32_t, int32_t, float, int64_t APTS) {
    LPicture = std::max<int64_t>(LPicture, APTS);
  };
  // The time of the end of each block of samples.
  P.SetAudioHook(true);
  P.OnAudioHook = [&](TObject*, int64_t APTS, uint8_t*, int32_t, int32_t, int32_t) {
    LSound = std::max<int64_t>(LSound, APTS);
  };
  std::atomic<bool> LStopped{false};
  P.OnState = [&](TObject*, TPlayState AState) {
    if (AState == psStop) LStopped = true;
  };
  P.SetAudioDriver("dummy");
  P.SetReadTimeout(3000);
  ASSERT_TRUE(P.Open(MemoryURL(A.Stream(), ""))) << P.LastErrMsg();
  // Past the end of the last picture (40 ms) and a little more.
  constexpr int64_t CAllowed = 100000;
  int64_t LAhead = INT64_MIN, LPosition = -1;
  test::WaitUntil([&] {
    const int64_t LPlayed = std::max<int64_t>(LPicture + 40000, LSound);
    const int64_t LNow = P.CurrentPTS();
    if (LPicture >= 0 && LNow - LPlayed > LAhead) {
      LAhead = LNow - LPlayed;
      LPosition = LNow;
    }
    return LStopped.load();
  }, std::chrono::seconds(30));
  P.Stop(true);
  EXPECT_TRUE(LStopped.load());
  EXPECT_LE(LAhead, CAllowed) << "position " << LPosition << ", last picture at " << LPicture.load()
                              << ", sound to " << LSound.load();
}

}  // namespace
}  // namespace wodex
