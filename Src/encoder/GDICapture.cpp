// The "gdicapture" format record, its options and its three callbacks.
#include "encoder/GDICapture.h"

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "encoder/AdapterSupport.h"
#include "encoder/GDICaptureState.h"
#include "foundation/FFLog.h"
#include "foundation/FormatRegistry.h"

namespace wodex {

// ---------------------------------------------------------------------------
// State of one open.

bool TGDICapture::IsPaused() const {
  // Zero means that the open named no pause flag, so the capture is never paused.
  if (!Paused) return false;
  // Looked up at each read: the host may free its flag at any time.
  TLivePin<TCapturePauseFlag> LFlag = LiveRegistry<TCapturePauseFlag>::Find(Paused, PausedSerial);
  // A flag that is no longer found counts as not paused, so freeing a raised flag ends the pause.
  return LFlag && LFlag->Value() != 0;
}

// The first error wins: the exchange succeeds only while error is still 0, so a later Stop(0) or a
// second error does not replace an EIO already stored.
void TGDICapture::Stop(int32_t AError) {
  {
    // ReadPacket tests Stoped under this same mutex before it sleeps. Setting the flag without the
    // lock could fall between that test and the sleep, and the reader would miss the wake-up until
    // its wait ran out.
    std::lock_guard<std::mutex> LLock(mutex);
    int32_t LNone = 0;
    if (AError < 0) error.compare_exchange_strong(LNone, AError);
    Stoped.store(1);
  }
  event.notify_all();
}

// Takes ownership of the packet and wakes a waiting reader. The notification comes after the
// unlock, so the woken thread does not run straight into a held mutex.
void TGDICapture::Append(TAVPacketPtr APacket) {
  {
    std::lock_guard<std::mutex> LLock(mutex);
    // The size is counted first because APacket is empty once it has been moved into the queue.
    // ReadPacket subtracts the same amount when it takes the packet out.
    curbufsize += APacket->size;
    pktl.push_back(std::move(APacket));
  }
  event.notify_all();
}

// Thins out frames gradually as the queue fills, by testing four successive frames against
// different limits. With max_picture_buffer 1000 and 800 bytes queued, LFull is 80: frames whose
// number modulo 4 is 0 or 1 are dropped (62 and 75 are reached), and those with 2 or 3 are kept.
// Below 62% nothing is dropped, from 100% on everything is.
bool TGDICapture::DropFrame() {
  static const int CThresholds[4] = {62, 75, 87, 100};
  video_frame_num++;
  const int64_t LLimit = s->max_picture_buffer;
  // Without a positive limit a single queued byte counts as full, so a frame is kept only when the
  // queue is empty.
  const int LFull = LLimit > 0 ? static_cast<int>(curbufsize * 100 / LLimit) : (curbufsize > 0 ? 100 : 0);
  if (LFull < CThresholds[video_frame_num % 4]) return false;
  Log(AV_LOG_ERROR, "real-time buffer %d%% full! frame dropped!\n", LFull);
  return true;
}

// Logs in the name of the format context, which is why ReadHeader sets s before any setup step
// runs.
void TGDICapture::Log(int ALevel, const char* AFormat, ...) const {
  va_list LArgs;
  va_start(LArgs, AFormat);
  av_vlog(s, ALevel, AFormat, LArgs);
  va_end(LArgs);
}

// Serves both a failed setup and the close, so members may still be null here; resetting those
// does nothing. The stop comes first so that whatever watches Stoped can finish before its object
// is destroyed, and the screen thread goes before the Screen it was started after.
void TGDICapture::Release() {
  Stop(0);
  FrameForm.reset();
  ScreenThread.reset();
  Wave.reset();
  Screen.reset();
  // The queue is emptied last, so packets appended while the capture objects were shutting down
  // are freed too.
  std::lock_guard<std::mutex> LLock(mutex);
  pktl.clear();
  curbufsize = 0;
}

namespace {

// ---------------------------------------------------------------------------
// Header steps.

const char* const CInvalidParameters = "Invalid parameters, it should be \"video=hwnd:audio=device_id\"\n";

// Strict decimal integer of the whole text, with an optional sign.
bool ParseInteger(const std::string& AText, int64_t AMin, int64_t AMax, int64_t& AValue) {
  // AValue is written only on success, so a caller's default survives a refused text. Blanks, a
  // lone sign and trailing characters are refused.
  if (AText.empty()) return false;
  size_t I = (AText[0] == '-' || AText[0] == '+') ? 1 : 0;
  if (I == AText.size()) return false;
  int64_t LValue = 0;
  for (; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C < '0' || C > '9') return false;
    // Tests for overflow before multiplying. At 922337203685477580 a further digit 7 passes,
    // giving exactly INT64_MAX, while a digit 8 lowers the bound to 922337203685477579 and is
    // refused.
    if (LValue > (INT64_MAX - (C - '0')) / 10) return false;
    LValue = LValue * 10 + (C - '0');
  }
  if (AText[0] == '-') LValue = -LValue;
  if (LValue < AMin || LValue > AMax) return false;
  AValue = LValue;
  return true;
}

// Splits the URL into its video and audio parts and reads their numbers.
int ParseUrl(TGDICapture& c, const std::string& AUrl) {
  // The two parts may come in either order, and either may be absent, but the URL has to begin
  // with one of the two prefixes.
  std::string LVideo, LAudio;
  bool LHasVideo = false, LHasAudio = false;
  auto LSplit = [&](const char* AFirst, const char* ASecond, std::string& AFirstPart, std::string& ASecondPart,
                    bool& AHasSecond) {
    // For "video=123:audio=1" the rest is "123:audio=1" and LAt is 3, which gives "123" and "1".
    // Without the second marker LAt is npos, and substr then takes the whole rest as the first
    // part.
    const std::string LRest = AUrl.substr(std::strlen(AFirst));
    const size_t LAt = LRest.find(ASecond);
    AFirstPart = LRest.substr(0, LAt);
    AHasSecond = LAt != std::string::npos;
    if (AHasSecond) ASecondPart = LRest.substr(LAt + std::strlen(ASecond));
  };
  if (AUrl.rfind("video=", 0) == 0) {
    LHasVideo = true;
    LSplit("video=", ":audio=", LVideo, LAudio, LHasAudio);
  } else if (AUrl.rfind("audio=", 0) == 0) {
    LHasAudio = true;
    LSplit("audio=", ":video=", LAudio, LVideo, LHasVideo);
  } else {
    c.Log(AV_LOG_ERROR, "%s", CInvalidParameters);
    return AVERROR(EINVAL);
  }
  auto LNumber = [&](const std::string& APart, int64_t AMin, int64_t AMax, int64_t& AValue) {
    if (ParseInteger(APart, AMin, AMax, AValue)) return true;
    c.Log(AV_LOG_ERROR, "Failed to parse \"%s\": '%s' is not a valid integer value\n", AUrl.c_str(), APart.c_str());
    c.Log(AV_LOG_ERROR, "%s", CInvalidParameters);
    return false;
  };
  if (LHasVideo) {
    int64_t LValue = 0;
    // An empty part is allowed and has a default: "video=:audio=" asks for both sources with
    // window handle 0 and device -1.
    if (!LNumber(LVideo.empty() ? "0" : LVideo, INT64_MIN, INT64_MAX, LValue)) return AVERROR(EINVAL);
    c.screen = 1;
    c.window_handle = LValue;
  }
  if (LHasAudio) {
    int64_t LValue = 0;
    if (!LNumber(LAudio.empty() ? "-1" : LAudio, INT32_MIN, INT32_MAX, LValue)) return AVERROR(EINVAL);
    c.wave = 1;
    c.device = static_cast<int32_t>(LValue);
  }
  return 0;
}

int ParseVideoOptions(TGDICapture& c, const TGDICaptureOptions& o) {
  const char* LRate = o.framerate_str ? o.framerate_str : "";
  if (av_parse_video_rate(&c.requested_framerate, LRate) < 0) {
    c.Log(AV_LOG_ERROR, "Could not parse framerate \"%s\".\n", LRate);
    return AVERROR(EINVAL);
  }
  // A rate can parse and still be zero or negative, so both terms are checked before the stream's
  // bit rate is computed from them.
  if (c.requested_framerate.num <= 0 || c.requested_framerate.den <= 0) {
    c.Log(AV_LOG_ERROR, "Invalid frame rate \"%s\".\n", LRate);
    return AVERROR(EINVAL);
  }
  if (o.video_size) c.video_size = o.video_size;
  if (o.capture_offset) c.capture_offset = o.capture_offset;
  // Without the option the requested width and height keep their earlier values, and Screen->Open
  // runs with those.
  if (o.video_size) {
    if (av_parse_video_size(&c.requested_width, &c.requested_height, o.video_size) < 0) {
      c.Log(AV_LOG_ERROR, "Could not parse video size \"%s\".\n", o.video_size);
      return AVERROR(EINVAL);
    }
    if (c.requested_width <= 0 || c.requested_height <= 0) {
      c.Log(AV_LOG_ERROR, "Invalid frame size \"%s\".\n", o.video_size);
      return AVERROR(EINVAL);
    }
  }
  if (o.capture_offset) {
    const std::string LText = o.capture_offset;
    const size_t LComma = LText.find(',');
    int64_t LX = 0, LY = 0;
    // The text is cut at the first comma and both halves must be whole integers: "10,-20" gives x
    // 10 and y -20, while "10, 20" fails on the blank and "1,2,3" on the second comma. Neither
    // offset is stored unless both parse.
    if (LComma == std::string::npos || !ParseInteger(LText.substr(0, LComma), INT32_MIN, INT32_MAX, LX) ||
        !ParseInteger(LText.substr(LComma + 1), INT32_MIN, INT32_MAX, LY)) {
      c.Log(AV_LOG_ERROR, "Could not parse capture-offset \"%s\".\n", o.capture_offset);
      return AVERROR(EINVAL);
    }
    c.x_off = static_cast<int32_t>(LX);
    c.y_off = static_cast<int32_t>(LY);
  }
  c.capture_flags = o.capture_flags;
  c.show_frame = (o.capture_flags & cfShowFrame) != 0;
  c.client = (o.capture_flags & cfClient) != 0;
  c.cursor = (o.capture_flags & cfCursor) != 0;
  c.check_bound = (o.capture_flags & cfCheckBound) != 0;
  return 0;
}

// Reads width, height, pix_fmt and bmp_size, so it has to follow Screen->Open.
int AddVideoStream(TGDICapture& c) {
  const adapter::TVideoOptions LVideo{c.requested_framerate, c.width, c.height, c.pix_fmt};
  AVStream* st = adapter::NewVideoStream(c.s, AV_CODEC_ID_RAWVIDEO, LVideo);
  if (!st) return AVERROR(ENOMEM);
  st->id = 0;
  c.screen_st_idx = st->index;
  // Adding 0.5 rounds to the nearest bit. A picture of 921600 bytes at 30000/1001 frames per
  // second gives 220963036.96, stored as 220963037.
  st->codecpar->bit_rate = static_cast<int64_t>(c.bmp_size * av_q2d(c.requested_framerate) * 8 + 0.5);
  c.s->bit_rate += st->codecpar->bit_rate;
  return 0;
}

int ParseAudioOptions(TGDICapture& c, const TGDICaptureOptions& o) {
  const std::string LFormat = o.sample_fmt_str ? o.sample_fmt_str : "";
  if (LFormat == "u8") {
    c.sample_format = 8;
    c.sample_fmt = AV_SAMPLE_FMT_U8;
    c.wave_codec_id = AV_CODEC_ID_PCM_U8;
  } else if (LFormat == "s16" || LFormat.empty()) {
    c.sample_format = 16;
    c.sample_fmt = AV_SAMPLE_FMT_S16;
    c.wave_codec_id = AV_CODEC_ID_PCM_S16LE;
  } else {
    c.Log(AV_LOG_ERROR, "Invalid sample format: \"%s\", it should be u8 or s16\n", LFormat.c_str());
    return AVERROR(EINVAL);
  }
  // A buffer size of 0 or less falls back to the option's own default.
  c.wave_bufsize = o.wave_bufsize < 1 ? 65536 : o.wave_bufsize;
  if (o.sample_rate <= 0) {
    c.Log(AV_LOG_ERROR, "Invalid sample rate %d\n", o.sample_rate);
    return AVERROR(EINVAL);
  }
  if (o.channels <= 0) {
    c.Log(AV_LOG_ERROR, "Invalid channels %d\n", o.channels);
    return AVERROR(EINVAL);
  }
  c.sample_rate = o.sample_rate;
  c.channels = o.channels;
  // Bytes for one sample of all channels: 16 bits with 2 channels give 4.
  c.block_align = c.sample_format * c.channels / 8;
  if (c.block_align == 0) c.block_align = 1;
  return 0;
}

// Takes the format, rate and block size that ParseAudioOptions left in c, so that must have
// succeeded first.
int AddAudioStream(TGDICapture& c) {
  AVStream* st = adapter::NewInputStream(c.s);
  if (!st) return AVERROR(ENOMEM);
  st->id = 1;
  // The id is fixed at 1 for audio, but the index depends on what was added before: 0 for an
  // audio-only open, 1 after a video stream. Hence the index is stored.
  c.wave_st_idx = st->index;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = c.wave_codec_id;
  av_channel_layout_default(&par->ch_layout, c.channels);
  par->sample_rate = c.sample_rate;
  par->block_align = c.block_align;
  par->format = c.sample_fmt;
  par->bits_per_coded_sample = c.sample_format;
  // The cast makes the whole product 64-bit. 44100 Hz, 2 channels and 16 bits give 1411200, which
  // is then added to the context's total beside the video's rate.
  par->bit_rate = static_cast<int64_t>(c.sample_rate) * c.channels * c.sample_format;
  c.s->bit_rate += par->bit_rate;
  c.Log(AV_LOG_INFO, "ready for wave recording...\n");
  return 0;
}

// A failure may come after the thread has started. Nothing is undone here; SetUp calls Release for
// that.
int SetUpVideo(TGDICapture& c, const TGDICaptureOptions& o) {
  int ret = ParseVideoOptions(c, o);
  if (ret < 0) return ret;
  c.Screen = std::make_unique<TXScreen>();
  ret = c.Screen->Open(c);
  if (ret < 0) return ret;
  c.ScreenThread = std::make_unique<TScreenThread>(c);
  c.ScreenThread->Start();
  ret = AddVideoStream(c);
  if (ret < 0) return ret;
  if (c.show_frame) c.FrameForm = std::make_unique<TFrameForm>(c);
  c.Log(AV_LOG_INFO, "ready for screen capturing %ix%ix%i at (%i,%i)\n", c.width, c.height, c.bpp, c.x_off, c.y_off);
  return 0;
}

// The stream is added only once the device is open, so a failed open leaves no audio stream
// behind.
int SetUpAudio(TGDICapture& c, const TGDICaptureOptions& o) {
  int ret = ParseAudioOptions(c, o);
  if (ret < 0) return ret;
  c.Wave = std::make_unique<TWaveSource>();
  ret = c.Wave->Open(c);
  if (ret < 0) return ret;
  return AddAudioStream(c);
}

int SetUp(TGDICapture& c, TGDICaptureOptions& o) {
  int ret = ParseUrl(c, c.s->url ? c.s->url : "");
  if (ret < 0) return ret;
  // The flag is looked up now so that a wrong number fails the open. The pin lasts only for this
  // block; number and serial are kept instead, and IsPaused finds the flag again with them.
  if (o.pause_pointer) {
    const TLivePin<TCapturePauseFlag> LFlag = LiveRegistry<TCapturePauseFlag>::Find(static_cast<uint64_t>(o.pause_pointer));
    if (!LFlag) {
      c.Log(AV_LOG_ERROR, "Unknown pause flag %" PRId64 ".\n", o.pause_pointer);
      return AVERROR(EINVAL);
    }
    c.Paused = static_cast<uint64_t>(o.pause_pointer);
    c.PausedSerial = LFlag.Serial();
  }
  if (c.screen && (ret = SetUpVideo(c, o)) < 0) {
    c.Release();
    return ret;
  }
  // A failed audio setup also releases a video capture that is already running: an open that asks
  // for both sources gets both or fails.
  if (c.wave && (ret = SetUpAudio(c, o)) < 0) {
    c.Release();
    return ret;
  }
  return 0;
}

int ReadHeader(AVFormatContext* s, TGDICaptureOptions& o) {
  // Multiplies the limit that DropFrame measures against by ten, capped at INT_MAX: 214748364
  // still fits as 2147483640, anything larger becomes INT_MAX. It is done before SetUp starts the
  // screen thread.
  s->max_picture_buffer = s->max_picture_buffer > INT_MAX / 10 ? INT_MAX : s->max_picture_buffer * 10;
  auto LOwner = std::make_unique<TGDICapture>();
  TGDICapture& c = *LOwner;
  c.s = s;
  TLogErrorLines LReason;
  const int ret = SetUp(c, o);
  if (ret < 0) {
    // The reader's error names the reason, which is otherwise in the log only.
    if (const std::string LFirst = LReason.First(); !LFirst.empty()) SetFormatErrorText(s, LFirst);
    return ret;
  }
  // From here the private data owns the state until gdi_read_close takes it back. After a failed
  // setup ctx stays null and LOwner frees the state.
  o.ctx = LOwner.release();
  return 0;
}

// Hands out the oldest packet, or waits about a second for one. The stop flag is tested before the
// queue, so packets still queued at a stop are not delivered but left for Release.
int ReadPacket(TGDICapture& c, AVPacket* pkt) {
  c.Started.store(1);
  while (!c.Stoped.load()) {
    if (c.Wave && c.Wave->Lost()) {
      c.Log(AV_LOG_ERROR, "waveIn device closed.\n");
      // Stop locks the mutex itself, so this check has to come before LLock is taken.
      c.Stop(AVERROR(EIO));
      break;
    }
    std::unique_lock<std::mutex> LLock(c.mutex);
    if (!c.pktl.empty()) {
      TAVPacketPtr LPacket = std::move(c.pktl.front());
      c.pktl.pop_front();
      // The size is subtracted under the lock, while the packet still holds its data;
      // av_packet_move_ref resets the source packet.
      c.curbufsize -= LPacket->size;
      LLock.unlock();
      av_packet_move_ref(pkt, LPacket.get());
      return pkt->size;
    }
    if (c.s->flags & AVFMT_FLAG_NONBLOCK) {
      LLock.unlock();
      c.Log(AV_LOG_DEBUG, "non-block, need read again\n");
      return AVERROR(EAGAIN);
    }
    // The predicate filters out spurious wake-ups. When it turns true the loop starts over, which
    // either takes the packet or ends on the stop flag. A timeout gives EAGAIN, so the caller
    // regains control even when no frames arrive.
    if (!c.event.wait_for(LLock, std::chrono::milliseconds(1000),
                          [&] { return !c.pktl.empty() || c.Stoped.load(); })) {
      LLock.unlock();
      c.Log(AV_LOG_DEBUG, "wait timeout, need read again\n");
      return AVERROR(EAGAIN);
    }
  }
  // A stop without an error is the normal end of the input.
  const int32_t LError = c.error.load();
  return LError < 0 ? LError : AVERROR_EOF;
}

// ---------------------------------------------------------------------------
// The callbacks: no exception leaves them.

TGDICaptureOptions& Options(AVFormatContext* s) { return *static_cast<TGDICaptureOptions*>(s->priv_data); }

int gdi_read_header(AVFormatContext* s) {
  adapter::ForgetErrorText(s);
  return adapter::Guarded(s, [&] { return ReadHeader(s, Options(s)); });
}

int gdi_read_packet(AVFormatContext* s, AVPacket* pkt) {
  return adapter::Guarded(s, [&] {
    // Without a state from a successful header, the read fails with EIO instead of using a null
    // pointer.
    TGDICapture* c = Options(s).ctx;
    return c ? ReadPacket(*c, pkt) : AVERROR(EIO);
  });
}

int gdi_read_close(AVFormatContext* s) {
  TGDICaptureOptions& o = Options(s);
  // Ownership is taken and ctx cleared before anything else, so a repeated close finds null and
  // does nothing. The state itself is destroyed on return, after Release has run under the guard.
  std::unique_ptr<TGDICapture> c(o.ctx);
  o.ctx = nullptr;
  adapter::Guarded(s, [&] {
    if (c) c->Release();
    return 0;
  });
  adapter::ForgetErrorText(s);
  return 0;
}

// ---------------------------------------------------------------------------
// The record.

#define OFFSET(x) offsetof(TGDICaptureOptions, x)
constexpr int DEC = AV_OPT_FLAG_DECODING_PARAM;

// FFmpeg writes each value at its offset, so an entry's type must match the field it points to.
// The four flag names belong to capture_flags through the shared unit string, and the entry with a
// null name ends the table. Ranges here are looser than the setup's: a sample rate or channel
// count of 0 passes as an option and is refused by ParseAudioOptions.
const AVOption COptions[] = {
    {"video_size", "A string describing frame size, such as 640x480 or hd720.", OFFSET(video_size),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"framerate", "", OFFSET(framerate_str), AV_OPT_TYPE_STRING, {.str = "ntsc"}, 0, 0, DEC, nullptr},
    {"capture_offset", "%d,%d: offset on x and y against the final source window", OFFSET(capture_offset),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"capture_flags", "", OFFSET(capture_flags), AV_OPT_TYPE_FLAGS, {.i64 = 7}, INT_MIN, INT_MAX, DEC,
     "capture_flags"},
    {"showframe", "show frame", 0, AV_OPT_TYPE_CONST, {.i64 = cfShowFrame}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"client", "capture client dc instead of window dc", 0, AV_OPT_TYPE_CONST, {.i64 = cfClient}, INT_MIN, INT_MAX,
     DEC, "capture_flags"},
    {"cursor", "capture cursor", 0, AV_OPT_TYPE_CONST, {.i64 = cfCursor}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"checkbound", "check intput bound", 0, AV_OPT_TYPE_CONST, {.i64 = cfCheckBound}, INT_MIN, INT_MAX, DEC,
     "capture_flags"},
    {"sample_rate", "set audio sampling rate (in Hz)", OFFSET(sample_rate), AV_OPT_TYPE_INT, {.i64 = 44100}, 0,
     INT_MAX, DEC, nullptr},
    {"channels", "set number of audio channels", OFFSET(channels), AV_OPT_TYPE_INT, {.i64 = 2}, 0, INT_MAX, DEC,
     nullptr},
    {"sample_fmt", "set sample format", OFFSET(sample_fmt_str), AV_OPT_TYPE_STRING, {.str = "s16"}, 0, 0, DEC,
     nullptr},
    {"wavebufsize", "waveIn buffer size", OFFSET(wave_bufsize), AV_OPT_TYPE_INT, {.i64 = 65536}, 0, INT_MAX, DEC,
     nullptr},
    {"pause_pointer", "integer value of pause flag pointer", OFFSET(pause_pointer), AV_OPT_TYPE_INT64, {.i64 = 0},
     0, static_cast<double>(INT64_MAX), DEC, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0}, 0, 0, 0, nullptr},
};
#undef OFFSET

AVClass GClass = adapter::MakeFormatClass("ScreenCaptureFormat", COptions);
// FFmpeg allocates the private data by this size and zeroes it, so ctx is null until a header
// succeeds.
const AVInputFormat GFormat =
    adapter::MakeInputFormat("gdicapture", "GDI(Screen/Wave) capture", &GClass, sizeof(TGDICaptureOptions),
                             gdi_read_header, gdi_read_packet, gdi_read_close);

}  // namespace

void register_gdicapture() { adapter::RegisterInputAdapterFormat(GClass, GFormat, __FILE_NAME__, __LINE__); }

}  // namespace wodex
