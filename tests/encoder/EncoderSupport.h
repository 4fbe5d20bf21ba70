#pragma once
// Fixtures and helpers shared by the encoder tests.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "encoder/FFEncode.h"
#include "encoder/FFEncodeTask.h"  // the tasks themselves
#include "platform/Thread.h"

namespace wodex::enctest {

// 10 pictures of 160x120, no sound.
inline std::string ShortClip() {
  return test::Fixture("enc_short.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.4", "-c:v",
                                         "mpeg4", "-q:v", "3", "-pix_fmt", "yuv420p"});
}

// 2 s of 320x240 pictures with sound.
inline std::string AvClip() {
  return test::Fixture("enc_av.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                      "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-q:v", "3", "-c:a",
                                      "pcm_s16le", "-pix_fmt", "yuv420p"});
}

// What OnTerminate delivered, in order, with the thread each report came in.
class TTerminations {
 public:
  struct TReport {
    TTerminateInfo Info;
    uint32_t Thread;
  };
  TTerminateEvent Handler() {
    return [this](TObject*, const TTerminateInfo& AInfo) {
      std::lock_guard<std::mutex> LLock(FLock);
      FReports.push_back({AInfo, CurrentThreadId()});
    };
  }
  std::vector<TReport> Reports() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FReports;
  }
  // The all-done report arrived.
  bool AllDone() {
    std::lock_guard<std::mutex> LLock(FLock);
    return !FReports.empty() && FReports.back().Info.TaskIndex == -1;
  }
  std::vector<int32_t> Indexes() {
    std::vector<int32_t> LIndexes;
    for (const TReport& R : Reports()) LIndexes.push_back(R.Info.TaskIndex);
    return LIndexes;
  }

 private:
  std::mutex FLock;
  std::vector<TReport> FReports;
};

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMediaLibraries();
    FDir = test::TempDir("enc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  // A task of one input and one output; fails the test on error.
  static int32_t AddSimpleTask(TCustomEncoder& AEncoder, const std::string& AInOptions, const std::string& AIn,
                               const std::string& AOutOptions, const std::string& AOut) {
    const int32_t LTask = AEncoder.AddTask(AIn, AInOptions);
    EXPECT_GE(LTask, 0) << AEncoder.LastErrMsg();
    if (LTask < 0) return LTask;
    EXPECT_EQ(AEncoder.SetOutput(LTask, AOut, AOutOptions), 0) << AEncoder.LastErrMsg();
    return LTask;
  }
  std::string Out(const std::string& AName) const { return FDir + "/" + AName; }
  std::string FDir;
};

}  // namespace wodex::enctest
