/*
 * Defines an FFmpeg output format, with 16-bit PCM as its default audio codec and no video codec,
 * that hands its packets to host events. FillInfo copies the first stream's parameters into the
 * record that WriteWave passes to the handler, while WriteHeader and WriteClose raise events that
 * carry only the sender.
 */
#include "encoder/WaveOutput.h"

#include "encoder/OutputMuxer.h"
#include "foundation/FormatRegistry.h"

namespace wodex {

namespace {

using TMuxer = adapter::TOutputMuxer<TWaveOutputAdapter>;

const AVOutputFormat GFormat =
    TMuxer::Make("waveoutput", "Wave output", nullptr, "wav", AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_NONE);

}  // namespace

TWaveOutputAdapter::TWaveOutputAdapter(TComponent* AOwner) : TOutputAdapter(AOwner) {}

TWaveOutputAdapter::~TWaveOutputAdapter() = default;

void TWaveOutputAdapter::FillInfo(TOutputWaveInfo& AInfo, AVFormatContext* s) {
  // Without a stream the record keeps what it held.
  if (s->nb_streams == 0) return;
  const AVCodecParameters* LPar = s->streams[0]->codecpar;
  AInfo.SampleRate = LPar->sample_rate;
  AInfo.SampleFormat = static_cast<AVSampleFormat>(LPar->format);
  AInfo.Channels = LPar->ch_layout.nb_channels;
  AInfo.CodecID = LPar->codec_id;
  AInfo.BitsPerSample = LPar->bits_per_coded_sample;
  AInfo.BlockAlign = LPar->block_align;
  // The low half of the 64-bit rate is kept: 5000000000 becomes 705032704.
  AInfo.BitRate = static_cast<int32_t>(static_cast<uint32_t>(LPar->bit_rate));
}

void TWaveOutputAdapter::WriteHeader() { OnWriteHeader(this); }

void TWaveOutputAdapter::WriteWave(POutputWaveInfo AWaveInfo) { OnWriteWave(this, AWaveInfo); }

void TWaveOutputAdapter::WriteClose() { OnWriteClose(this); }

void register_waveoutput() { RegisterOutputFormat(&GFormat); }

}  // namespace wodex
