// Filter commands: handed to the thread that runs the graphs, applied there
// between steps, results returned to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "platform/MainThread.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVUtilStubs.h"
#include "transcoder/FFmpegOpt.h"

namespace wodex::test {
namespace {

class TCmdTask : public TCustomFFmpegOpt {
 public:
  TCmdTask() { LoadMediaLibraries(); }
  ~TCmdTask() override {
    for (auto& fg : Ffiltergraphs) free_filtergraph(std::move(fg));
    Ffiltergraphs.clear();
  }
  int opt_VideoHookBitsPixel(void*, const char*, const char*) override { return 0; }

  // A configured audio graph with a low-pass filter named "lowpass@v".
  AVFilterContext* AddGraph() {
    TFilterGraph* fg = Ffiltergraphs.emplace_back(std::make_unique<TFilterGraph>()).get();
    fg->index = nb_filtergraphs() - 1;
    fg->graph.reset(avfilter_graph_alloc());
    AVFilterInOut* in = nullptr;
    AVFilterInOut* out = nullptr;
    EXPECT_GE(avfilter_graph_parse2(fg->graph.get(), "anullsrc=r=8000:cl=mono,lowpass@v=f=1000,anullsink", &in, &out),
              0);
    avfilter_inout_free(&in);
    avfilter_inout_free(&out);
    EXPECT_GE(avfilter_graph_config(fg->graph.get(), nullptr), 0);
    return avfilter_graph_get_filter(fg->graph.get(), "lowpass@v");
  }
};

std::string FrequencyOf(AVFilterContext* f) {
  uint8_t* v = nullptr;
  if (av_opt_get(f->priv, "f", 0, &v) < 0) return "?";
  std::string r(reinterpret_cast<char*>(v));
  av_free(v);
  return r;
}

// The converting thread's side: runs the graphs until told to stop and
// applies handed-over commands between steps.
class TGraphRunner {
 public:
  explicit TGraphRunner(TCmdTask& ATask) : FTask(ATask) {
    FThread = std::thread([this] {
      FTask.FFilterCommands.Enter();
      FEntered = true;
      const auto apply = [this](TFilterCommand& C) { return FTask.ApplyFilterCommand(C); };
      while (!FStop) {
        for (TFilterGraph* fg : Records(FTask.Ffiltergraphs)) avfilter_graph_request_oldest(fg->graph.get());
        FTask.FFilterCommands.ApplyPending(apply);
        FSteps++;
      }
      FTask.FFilterCommands.Leave(apply);
    });
    WaitUntil([this] { return FEntered.load(); });
  }
  ~TGraphRunner() {
    FStop = true;
    FThread.join();
  }
  std::atomic<int64_t> FSteps{0};

 private:
  TCmdTask& FTask;
  std::thread FThread;
  std::atomic<bool> FStop{false}, FEntered{false};
};

TEST(FilterCommand, WithoutConfiguredGraphsDoNothing) {
  TCmdTask task;
  EXPECT_TRUE(task.SendFilterCommand("volume", "volume", "0.5", 0));
  EXPECT_TRUE(task.QueueFilterCommand("volume", "volume", "0.5", 0, 1.0));
  EXPECT_EQ(task.LastErrMsg(), "");
}

TEST(FilterCommand, ResultsAndErrorsWhileAThreadRunsTheGraphs) {
  TCmdTask task;
  AVFilterContext* v0 = task.AddGraph();
  AVFilterContext* v1 = task.AddGraph();
  TGraphRunner runner(task);
  EXPECT_TRUE(task.SendFilterCommand("lowpass@v", "f", "250", 0)) << task.LastErrMsg();
  EXPECT_EQ(FrequencyOf(v0), "250.000000");
  EXPECT_EQ(FrequencyOf(v1), "250.000000");
  // A command no filter takes: both graphs get it, both refuse.
  EXPECT_FALSE(task.SendFilterCommand("lowpass@v", "nosuchcommand", "", 0));
  EXPECT_EQ(task.LastErrMsg().rfind("avfilter_graph_send_command() failed for stream 1", 0), 0u)
      << task.LastErrMsg();
  EXPECT_TRUE(task.QueueFilterCommand("lowpass@v", "f", "500", 0, 0.0));
}

TEST(FilterCommand, HandedToTheGraphsThreadAndAppliedInTheCallerWhenIdle) {
  TCmdTask task;
  task.AddGraph();
  std::thread::id applied_on;
  const auto apply = [&](TFilterCommand&) {
    applied_on = std::this_thread::get_id();
    return true;
  };
  TFilterCommand c1;
  EXPECT_TRUE(task.FFilterCommands.Run(c1, apply));
  EXPECT_EQ(applied_on, std::this_thread::get_id());

  std::thread::id runner_id;
  std::atomic<bool> stop{false}, entered{false};
  std::thread runner([&] {
    runner_id = std::this_thread::get_id();
    task.FFilterCommands.Enter();
    entered = true;
    while (!stop) task.FFilterCommands.ApplyPending(apply);
    task.FFilterCommands.Leave(apply);
  });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  TFilterCommand c2;
  EXPECT_TRUE(task.FFilterCommands.Run(c2, apply));
  EXPECT_EQ(applied_on, runner_id);
  stop = true;
  runner.join();
}

TEST(FilterCommand, CommandsLeftAtTheEndOfARunAreStillApplied) {
  TCmdTask task;
  std::atomic<int> applied{0};
  const auto apply = [&](TFilterCommand&) {
    applied++;
    return true;
  };
  task.FFilterCommands.Enter();  // this thread "runs the graphs" and never steps
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; i++)
    callers.emplace_back([&] {
      TFilterCommand c;
      if (task.FFilterCommands.Run(c, apply)) ok++;
    });
  task.FFilterCommands.Leave(apply);
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(applied.load(), 3);
}

TEST(FilterCommand, ManyCommandsFromSeveralThreadsDuringARun) {
  TCmdTask task;
  AVFilterContext* v = task.AddGraph();
  TGraphRunner runner(task);
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; t++)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        const std::string val = std::to_string(100 + 10 * t + i % 10);
        if (!(i % 3 ? task.SendFilterCommand("lowpass@v", "f", val, 0)
                    : task.QueueFilterCommand("lowpass@v", "f", val, 0, i * 0.001)))
          failures++;
      }
    });
  // The main thread sends too, serving main-thread calls meanwhile.
  for (int i = 0; i < 50; i++)
    if (!task.SendFilterCommand("lowpass@v", "f", "150", 0)) failures++;
  for (auto& t : senders) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Let every queued command come due (their times are below 0.2 s) before the last one.
  const int64_t steps = runner.FSteps.load();
  ASSERT_TRUE(WaitUntil([&] { return runner.FSteps.load() >= steps + 10; }));
  EXPECT_TRUE(task.SendFilterCommand("lowpass@v", "f", "2000", 0));
  EXPECT_EQ(FrequencyOf(v), "2000.000000");
}

}  // namespace
}  // namespace wodex::test
