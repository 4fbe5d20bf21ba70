// Hostile hosts behind memory URLs: handlers that throw, adapters freed while
// a consumer reads, or freed by their own handlers. Every consumer (decoder,
// task, both players) must end with a clear error and touch nothing freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "bitmapplayer/FXPlay.h"
#include "common/DecoderFixtures.h"
#include "common/LogLines.h"
#include "common/PlayerFixtures.h"
#include "common/TaskSupport.h"
#include "common/TestSupport.h"
#include "decoder/FFDecode.h"
#include "encoder/MemoryAccess.h"
#include "encoder/MemoryProtocol.h"
#include "encoder_memory/HostBytes.h"
#include "foundation/MemoryIO.h"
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
       setenv("SDL_RENDER_DRIVER", "software", 1);
       TZIZuraer P;
       return RunPlayer(P, [&] { return P.Open(AURL, 0); });
     }},
};

class MemoryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    ASSERT_TRUE(register_memory_protocol(true));
  }
};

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

}  // namespace
}  // namespace wodex
