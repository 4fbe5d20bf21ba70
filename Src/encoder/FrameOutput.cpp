/*
 * Declares five raw video output formats and hands their packets to a host's event handlers. The
 * format records come from a shared muxer template, which is a friend of the adapter class and so
 * can use its private hooks: one copies the picture's properties from the stream, one picks a
 * bitstream filter for a packet, and one passes the packet on. The write methods then do no more
 * than raise the matching event with the adapter as sender.
 */
#include "encoder/FrameOutput.h"

#include "encoder/OutputMuxer.h"
#include "foundation/FormatRegistry.h"

namespace wodex {

namespace {

using TMuxer = adapter::TOutputMuxer<TFrameOutputAdapter>;

// rawyuv and rawrgb carry the same codec id, so only their names, descriptions and extensions tell
// them apart.
const AVOutputFormat GFormats[] = {
    TMuxer::Make("rawh263", "raw H.263 video format", nullptr, "h263", AV_CODEC_ID_NONE, AV_CODEC_ID_H263),
    TMuxer::Make("rawh264", "raw H.264 video format", nullptr, "h264", AV_CODEC_ID_NONE, AV_CODEC_ID_H264),
    TMuxer::Make("rawmjpeg", "raw MJPEG video", "video/x-mjpeg", "mjpg,mjpeg", AV_CODEC_ID_NONE,
                 AV_CODEC_ID_MJPEG),
    TMuxer::Make("rawyuv", "raw YUV video format", nullptr, "yuv", AV_CODEC_ID_NONE, AV_CODEC_ID_RAWVIDEO),
    TMuxer::Make("rawrgb", "raw RGB video format", nullptr, "rgb", AV_CODEC_ID_NONE, AV_CODEC_ID_RAWVIDEO),
};

}  // namespace

TFrameOutputAdapter::TFrameOutputAdapter(TComponent* AOwner) : TOutputAdapter(AOwner) {}

TFrameOutputAdapter::~TFrameOutputAdapter() = default;

// Without a stream the record's fields stay as they were.
void TFrameOutputAdapter::FillInfo(TOutputFrameInfo& AInfo, AVFormatContext* s) {
  if (s->nb_streams == 0) return;
  const AVCodecParameters* LPar = s->streams[0]->codecpar;
  AInfo.PixelFormat = static_cast<AVPixelFormat>(LPar->format);
  AInfo.Width = LPar->width;
  AInfo.Height = LPar->height;
}

// Bytes 00 00 00 01 65 need no filter, while 00 00 02 0A 65 select one; under 5 bytes no filter is
// named.
const char* TFrameOutputAdapter::BitstreamFilter(AVFormatContext* s, const AVPacket* pkt) {
  // As FFmpeg's raw H.264 muxer: packets that do not begin with a start code
  // (length-prefixed, as mp4 and mkv carry them) become Annex B.
  const bool LStartCode = pkt->size >= 4 && ((pkt->data[0] == 0 && pkt->data[1] == 0 && pkt->data[2] == 1) ||
                                             (pkt->data[0] == 0 && pkt->data[1] == 0 && pkt->data[2] == 0 &&
                                              pkt->data[3] == 1));
  if (s->oformat->video_codec == AV_CODEC_ID_H264 && pkt->size >= 5 && !LStartCode) return "h264_mp4toannexb";
  return nullptr;
}

void TFrameOutputAdapter::WriteHeader() { OnWriteHeader(this); }

void TFrameOutputAdapter::WriteFrame(POutputFrameInfo AFrameInfo) { OnWriteFrame(this, AFrameInfo); }

void TFrameOutputAdapter::WriteClose() { OnWriteClose(this); }

void register_frameoutput() {
  for (const AVOutputFormat& F : GFormats) RegisterOutputFormat(&F);
}

}  // namespace wodex
