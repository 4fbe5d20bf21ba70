/*
 * Drives the video decoding thread with generated clips and judges it mainly by the pictures it
 * queues: their size, colour, time and serial. A recorder hooked into the player stores a short
 * description of each picture on the video thread, while the test thread polls until enough have
 * come. The tests attach the recorder first, then open the clip and its video component, feed
 * packets, and close the pipeline so that the final list no longer grows while it is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "PipelineSupport.h"

namespace wodex {
namespace {

using test::TPicture;
using test::TPipeline;
using test::TTestPlayer;
using test::WaitUntil;

// Records the pictures the video thread queues; AOnPicture runs in the video
// thread after picture number N (from 0) was recorded.
struct TRecorder {
  // Guards Pictures, which the video thread appends to while the test thread polls.
  std::mutex Lock;
  std::vector<TPicture> Pictures;
  std::function<void(size_t)> OnPicture;

  // The hook keeps a pointer to this recorder, so the recorder must outlive the threads that queue
  // pictures. The tests declare it before the TPipeline, whose destructor closes the stream first.
  void Attach(TTestPlayer& APlayer) {
    APlayer.OnQueuePicture = [this](PVideoState, AVFrame* AFrame, double APts, int32_t ASerial) {
      size_t N;
      {
        std::lock_guard<std::mutex> L(Lock);
        Pictures.push_back(test::Describe(AFrame, APts, ASerial));
        N = Pictures.size() - 1;
      }
      // Called after the lock is released: the mutex is not recursive, so a handler calling Count
      // or Get would otherwise deadlock.
      if (OnPicture) OnPicture(N);
      return 0;
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> L(Lock);
    return Pictures.size();
  }
  // Returns a copy, so the caller can walk it while the video thread goes on recording.
  std::vector<TPicture> Get() {
    std::lock_guard<std::mutex> L(Lock);
    return Pictures;
  }
};

TEST(VideoThread, FilterTextAndCommandsChangeThePicturesFromThenOn) {
  TTestPlayer LPlayer;
  TRecorder LRec;
  LRec.Attach(LPlayer);
  std::atomic<bool> LCommandResult{false};
  LRec.OnPicture = [&](size_t N) {
    // The handler runs between two pictures on the video thread, so each change has an exact
    // place: set after picture 10, it first shows in picture 11.
    if (N == 10) LPlayer.SetVideoFilters("hue=s=0");
    if (N == 20) LCommandResult = LPlayer.SendVideoFilterCommand("hue", "s", "1", 0);
  };
  LPlayer.SetVideoFilters("hue");
  TPipeline LPipe(LPlayer);
  LPipe.Open(test::MarkedClip());
  ASSERT_EQ(LPipe.OpenComponent(LPipe.Best(AVMEDIA_TYPE_VIDEO)), 0);
  LPipe.StartFeeding();
  // The clip has 2 s at 25 fps, so this waits for all 50 pictures.
  ASSERT_TRUE(WaitUntil([&] { return LRec.Count() >= 50; }));
  LPipe.Close();
  EXPECT_TRUE(LCommandResult);
  const auto LPics = LRec.Get();
  for (size_t I = 0; I < LPics.size(); ++I) {
    // Saturation 0 holds from picture 11 to 20; the command sent after picture 20 brings the
    // colour back from 21 on.
    const bool LGrey = I >= 11 && I <= 20;
    if (LGrey)
      EXPECT_LT(LPics[I].Chroma, 1.0) << I;
    else
      EXPECT_GT(LPics[I].Chroma, 10.0) << I;
  }
}

TEST(VideoThread, RotatedClipArrivesRotated) {
  TTestPlayer LPlayer;
  TRecorder LRec;
  LRec.Attach(LPlayer);
  TPipeline LPipe(LPlayer);
  LPipe.Open(test::MarkedClip());
  const int LIndex = LPipe.Best(AVMEDIA_TYPE_VIDEO);
  // A display matrix is nine 32-bit integers, hence 36 bytes. It is attached before the component
  // is opened, so that it is there when the first picture is filtered.
  auto* LMatrix = reinterpret_cast<int32_t*>(
      av_stream_new_side_data(LPipe.S->ic->streams[LIndex], AV_PKT_DATA_DISPLAYMATRIX, 36));
  av_display_rotation_set(LMatrix, 90);  // shown a quarter turn clockwise
  ASSERT_EQ(LPipe.OpenComponent(LIndex), 0);
  LPipe.StartFeeding();
  ASSERT_TRUE(WaitUntil([&] { return LRec.Count() >= 5; }));
  LPipe.Close();
  for (const TPicture& P : LRec.Get()) {
    EXPECT_EQ(P.Width, 240);
    EXPECT_EQ(P.Height, 320);
    // A clockwise quarter turn moves the white square from the top-left to the top-right corner
    // and swaps 320x240 to 240x320.
    EXPECT_GT(P.TopRight, 200);
    EXPECT_LT(P.TopLeft, 200);
  }
}

// Commands from several threads while the video thread keeps rebuilding its
// graph and the audio graph is rebuilt: no command reaches a freed graph.
TEST(VideoThread, CommandsFromSeveralThreadsWhileGraphsRebuild) {
  TTestPlayer LPlayer;
  TRecorder LRec;
  LRec.Attach(LPlayer);
  LRec.OnPicture = [&](size_t N) {
    if (N % 2 == 0) LPlayer.SetVerticalFlip(!LPlayer.VerticalFlip());
  };
  LPlayer.SetVideoFilters("hue");
  TPipeline LPipe(LPlayer);
  LPipe.Open(test::Mp4Fixture());
  ASSERT_EQ(LPipe.OpenComponent(LPipe.Best(AVMEDIA_TYPE_VIDEO)), 0);
  std::atomic<bool> LStop{false};
  std::atomic<int> LSent{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 3; ++T)
    LThreads.emplace_back([&, T] {
      while (!LStop) {
        if (T == 2)
          LPlayer.QueueVideoFilterCommand("hue", "s", "0.5", 0, 1.0);
        else
          LPlayer.SendVideoFilterCommand("hue", "s", T ? "0.5" : "1", 0);
        ++LSent;
        // Room for the video thread on a machine with few cores.
        std::this_thread::yield();
      }
    });
  LThreads.emplace_back([&] {
    TVideoState* is = LPipe.S.get();
    // No audio component is opened here, so the source format for the audio graph is filled in by
    // hand.
    is->audio_filter_src.freq = 48000;
    is->audio_filter_src.fmt = AV_SAMPLE_FMT_S16;
    is->audio_filter_src.SetDefaultLayout(2);
    while (!LStop) {
      LPlayer.configure_audio_filters(is, "volume=1", 0);
      LPlayer.SendAudioFilterCommand("volume", "volume", "0.5", 0);
      std::this_thread::yield();
    }
  });
  LPipe.StartFeeding();
  // Not an ASSERT: returning here would destroy threads that are still joinable, which terminates
  // the program.
  EXPECT_TRUE(WaitUntil([&] { return LRec.Count() >= 20; }, std::chrono::seconds(120)));
  LStop = true;
  // Joined before Close, which resets the state that the audio graph thread reaches through a raw
  // pointer.
  for (auto& T : LThreads) T.join();
  LPipe.Close();
  EXPECT_GT(LSent, 0);
}

// After a flush, stale packets are dropped and the pictures carry the new
// serial; the graph is rebuilt only with ResetFilterAfterSeeking.
TEST(VideoThread, SeekSerialsAndGraphRebuilds) {
  for (bool LReset : {false, true}) {
    test::TLogLines LLines;
    TTestPlayer LPlayer;
    TRecorder LRec;
    LRec.Attach(LPlayer);
    LPlayer.SetResetFilterAfterSeeking(LReset);
    TPipeline LPipe(LPlayer);
    LPipe.Open(test::MarkedClip());
    const int LIndex = LPipe.Best(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(LPipe.OpenComponent(LIndex), 0);
    TVideoState* is = LPipe.S.get();
    // Feeds from the test thread instead of StartFeeding, so that the number of video packets on
    // each side of the seek is exact and nothing else reads the input during it. Only video
    // packets count toward ACount.
    const auto LFeed = [&](int ACount) {
      TAVPacketPtr LPacket = MakePacket();
      for (int N = 0; N < ACount && av_read_frame(is->ic.get(), LPacket.get()) >= 0;)
        if (LPacket->stream_index == LIndex) {
          packet_queue_put(&is->videoq, LPacket.get());
          ++N;
        } else {
          av_packet_unref(LPacket.get());
        }
    };
    LFeed(20);
    ASSERT_TRUE(WaitUntil([&] { return LRec.Count() >= 5; }));
    const int32_t LOldSerial = is->videoq.serial;
    // A seek back to the start: the queue is emptied and restarted.
    packet_queue_flush(&is->videoq);
    packet_queue_put_flush(&is->videoq);
    ASSERT_GE(avformat_seek_file(is->ic.get(), -1, INT64_MIN, 0, 0, 0), 0);
    LFeed(20);
    // The null packet drains the decoder; without it, pictures held back for reordering would be
    // missing from the 20 expected below.
    packet_queue_put_nullpacket(&is->videoq, LIndex);
    ASSERT_TRUE(WaitUntil([&] {
      const auto P = LRec.Get();
      // Waits for both a picture with the new serial and the decoder's end mark for that serial,
      // so the list is complete before closing.
      return !P.empty() && P.back().Serial == LOldSerial + 1 && is->viddec.finished == LOldSerial + 1;
    }));
    EXPECT_EQ(is->seek_flushed, 1);
    LPipe.Close();
    const auto LPics = LRec.Get();
    for (size_t I = 1; I < LPics.size(); ++I) EXPECT_GE(LPics[I].Serial, LPics[I - 1].Serial);
    // The wait above has seen a picture with the new serial, so the search for the first one stops
    // inside the list.
    size_t LFirstNew = 0;
    while (LPics[LFirstNew].Serial == LOldSerial) ++LFirstNew;
    EXPECT_NEAR(LPics[LFirstNew].Pts, 0.0, 0.001) << "the first picture after the seek";
    EXPECT_EQ(LPics.size() - LFirstNew, 20u);
    // The log is counted over the whole run: without the reset neither the first picture nor the
    // seek may write this line, with it the seek adds exactly one.
    EXPECT_EQ(LLines.Count("Video frame changed from"), LReset ? 1 : 0);
  }
}

TEST(VideoThread, OpenedPausedRaisesPsPauseOnce) {
  TTestPlayer LPlayer;
  TRecorder LRec;
  LRec.Attach(LPlayer);
  LPlayer.OnState = [](TObject*, TPlayState) {};
  TPipeline LPipe(LPlayer);
  LPipe.Open(test::MarkedClip());
  // Set between Open, which creates the state, and opening the component, so that the video thread
  // finds it from its first picture.
  LPipe.S->open_paused = 1;
  ASSERT_EQ(LPipe.OpenComponent(LPipe.Best(AVMEDIA_TYPE_VIDEO)), 0);
  LPipe.StartFeeding();
  ASSERT_TRUE(WaitUntil([&] { return LRec.Count() >= 5; }));
  LPipe.Close();
  int LPauses = 0;
  // Empties the event queue after closing. At least five pictures went through by then, so an
  // event raised for each picture would be counted several times.
  for (TEventItem I = LPlayer.PopupEvent(); I.EventType != etNone; I = LPlayer.PopupEvent())
    if (I.EventType == etState && I.State == psPause) ++LPauses;
  EXPECT_EQ(LPauses, 1);
}

TEST(DecoderThread, AnUnexpectedMediaTypeEndsOnlyThatDecoder) {
  test::TLogLines LLines;
  TTestPlayer LPlayer;
  TRecorder LRec;
  LRec.Attach(LPlayer);
  TPipeline LPipe(LPlayer);
  LPipe.Open(test::MarkedClip());
  TVideoState* is = LPipe.S.get();
  // A context without a codec is enough, as only its media type matters here; decoder_init takes
  // over its ownership.
  TAVCodecContextPtr LData(avcodec_alloc_context3(nullptr));
  LData->codec_type = AVMEDIA_TYPE_DATA;
  decoder_init(&is->subdec, std::move(LData), &is->subtitleq, &is->continue_read_thread);
  ASSERT_EQ(LPlayer.decoder_start(
                &is->subdec,
                [&](PVideoState) {
                  TAVFramePtr LFrame = MakeFrame();
                  return decoder_decode_frame(&is->subdec, LFrame.get(), nullptr, &LPlayer);
                },
                is),
            0);
  ASSERT_EQ(LPipe.OpenComponent(LPipe.Best(AVMEDIA_TYPE_VIDEO)), 0);
  LPipe.StartFeeding();
  // Requires both the single log line and ten pictures, which shows that the video decoder keeps
  // working beside the ended one.
  EXPECT_TRUE(WaitUntil([&] { return LLines.Count("Never occur") == 1 && LRec.Count() >= 10; }));
  decoder_abort(&is->subdec, &is->subpq);  // the thread has ended: joined at once
  // Comes after the abort, since the decoder's thread must be joined before what it uses is
  // released.
  decoder_destroy(&is->subdec);
  LPipe.Close();
}

}  // namespace
}  // namespace wodex
