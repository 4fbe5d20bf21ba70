#pragma once
// A per-open state with an opened input and a minimal reader feeding the
// packet queues, so that stream components, decoding threads, filter graphs
// and the audio output run as in a playing player.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/DecoderFixtures.h"
#include "common/PlayerTestSupport.h"
#include "runtime/AVFormatStubs.h"

namespace wodex::test {

// 2 s of 320x240 25 fps h264 with a white square in the top-left corner.
inline std::string MarkedClip() {
  return Fixture("pipe_marked.mp4",
                 {"-f", "lavfi", "-i",
                  "testsrc2=size=320x240:rate=25:duration=2,drawbox=x=0:y=0:w=40:h=40:color=white:t=fill", "-c:v",
                  "libx264", "-pix_fmt", "yuv420p"});
}

// 2 s of a 1 kHz stereo sine, 48 kHz signed 16-bit, amplitude 1/8.
inline std::string SineClip() {
  return Fixture("pipe_sine1k.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-af",
                                     "pan=stereo|c0=c0|c1=c0", "-c:a", "pcm_s16le"});
}

class TPipeline {
 public:
  explicit TPipeline(TTestPlayer& APlayer) : P(APlayer) {}
  ~TPipeline() { Close(); }

  void Open(const std::string& AFile) {
    S = P.Open();
    AVFormatContext* LInput = nullptr;
    ASSERT_EQ(avformat_open_input(&LInput, AFile.c_str(), nullptr, nullptr), 0);
    S->ic.reset(LInput);
    ASSERT_GE(avformat_find_stream_info(S->ic.get(), nullptr), 0);
    for (unsigned I = 0; I < S->ic->nb_streams; ++I) S->ic->streams[I]->discard = AVDISCARD_ALL;
  }
  int Best(AVMediaType AType) { return av_find_best_stream(S->ic.get(), AType, -1, -1, nullptr, 0); }
  int OpenComponent(int AIndex) { return P.stream_component_open(S.get(), AIndex); }

  // Reads the input into the queues of the open streams until the end, then
  // queues null packets and marks the end of the audio queue.
  void StartFeeding() {
    Feeder = std::thread([this] {
      TVideoState* is = S.get();
      TAVPacketPtr LPacket = MakePacket();
      bool LEof = false;
      while (!is->abort_request) {
        const bool LFull = is->audioq.size + is->videoq.size > MAX_QUEUE_SIZE ||
                           ((is->audio_stream < 0 || is->audioq.nb_packets > MIN_FRAMES) &&
                            (is->video_stream < 0 || is->videoq.nb_packets > MIN_FRAMES));
        if (LFull) {
          is->continue_read_thread.WaitFor(std::chrono::milliseconds(10));
          continue;
        }
        if (av_read_frame(is->ic.get(), LPacket.get()) < 0) {
          if (!LEof) {
            if (is->video_stream >= 0) packet_queue_put_nullpacket(&is->videoq, is->video_stream);
            if (is->audio_stream >= 0) packet_queue_put_nullpacket(&is->audioq, is->audio_stream);
            LEof = true;
          }
          if (is->audio_stream >= 0 && is->audioq.nb_packets == 0) {
            is->audioq.eof = 1;
            frame_queue_signal(&is->sampq);
          }
          is->continue_read_thread.WaitFor(std::chrono::milliseconds(10));
          continue;
        }
        if (LPacket->stream_index == is->audio_stream)
          packet_queue_put(&is->audioq, LPacket.get());
        else if (LPacket->stream_index == is->video_stream)
          packet_queue_put(&is->videoq, LPacket.get());
        else
          av_packet_unref(LPacket.get());
      }
    });
  }

  void Close() {
    if (!S) return;
    S->abort_request = 1;
    if (Feeder.joinable()) Feeder.join();
    P.stream_close(S.get());
    P.Close();
    S.reset();
  }

  TTestPlayer& P;
  std::shared_ptr<TVideoState> S;
  std::thread Feeder;
};

// What a test keeps of a queued picture.
struct TPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Serial = 0;
  double Pts = 0;
  double Chroma = 0;  // mean distance of U and V from grey
  int TopLeft = 0;    // mean luma of the 8x8 corners
  int TopRight = 0;
};

inline TPicture Describe(const AVFrame* AFrame, double APts, int32_t ASerial) {
  TPicture LPic{AFrame->width, AFrame->height, ASerial, APts};
  if (AFrame->format != AV_PIX_FMT_YUV420P) return LPic;
  double LSum = 0;
  const int CW = AFrame->width / 2, CH = AFrame->height / 2;
  for (int Y = 0; Y < CH; Y += 4)
    for (int X = 0; X < CW; X += 4)
      LSum += std::abs(AFrame->data[1][Y * AFrame->linesize[1] + X] - 128) +
              std::abs(AFrame->data[2][Y * AFrame->linesize[2] + X] - 128);
  LPic.Chroma = LSum / ((CH / 4 + 1) * (CW / 4 + 1));
  const auto LCorner = [&](int X0) {
    int LTotal = 0;
    for (int Y = 2; Y < 10; ++Y)
      for (int X = X0 + 2; X < X0 + 10; ++X) LTotal += AFrame->data[0][Y * AFrame->linesize[0] + X];
    return LTotal / 64;
  };
  LPic.TopLeft = LCorner(0);
  LPic.TopRight = LCorner(AFrame->width - 12);
  return LPic;
}

}  // namespace wodex::test
