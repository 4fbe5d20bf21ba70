/*
 * Runs playback for a user interface without touching a widget: settings are plain fields read
 * when Open is called, and results return through callbacks that may be unset. Open loads the
 * libraries, builds the video filter chain and starts the opening; the player's open event then
 * sets the duration and the stream lists, on which seeking by the bar and choosing a stream rest.
 * The hooks alter pictures and measure sound on the player's threads while the film runs, so the
 * selection rectangle they share with the mouse side is guarded by FSelectLock.
 */
#include "PlayerLogic.h"

#include <jpeglib.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "decoder/FFDecode.h"
#include "foundation/FFLog.h"
#include "foundation/FFUtils.h"
#include "platform/Exception.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/FrameEffects.h"

namespace wodex::demo {

namespace {

// Indexed by the list number ListIndex returns. StreamChosen reads the stream index back from what
// follows the '#', so an item must keep that form.
constexpr const char* CStreamPrefix[3] = {"Video#", "Audio#", "Subtitle#"};

// Any type but video and audio lands in list 2, the subtitles.
int ListIndex(AVMediaType AType) {
  return AType == AVMEDIA_TYPE_VIDEO ? 0 : AType == AVMEDIA_TYPE_AUDIO ? 1 : 2;
}

// A film frame: dark with light holes along its sides.
void MakeIcon(TBitmap& AIcon) {
  constexpr int CSize = 32;
  AIcon.SetPixelFormat(pf32bit);
  AIcon.SetSize(CSize, CSize);
  AIcon.SetAlphaFormat(afDefined);
  for (int Y = 0; Y < CSize; Y++) {
    uint8_t* LRow = AIcon.ScanLine(Y);
    for (int X = 0; X < CSize; X++) {
      // The modulo folds the right edge onto the left: columns 1 to 4 and 28 to 31 pass, in rows 2
      // to 4 of every six, so a dark rim stays around the holes.
      const bool LHole = (X < 5 || X >= CSize - 5) && X % (CSize - 5) >= 1 && Y % 6 >= 2 && Y % 6 < 5;
      const bool LPicture = X >= 8 && X < CSize - 8 && Y >= 4 && Y < CSize - 4;
      uint8_t* P = LRow + 4 * X;
      // The bytes are blue, green, red and alpha, so 200, 120, 40 makes the middle blue.
      P[0] = LHole ? 230 : LPicture ? 200 : 40;
      P[1] = LHole ? 230 : LPicture ? 120 : 40;
      P[2] = LHole ? 230 : LPicture ? 40 : 40;
      P[3] = 255;
    }
  }
}

// A 24- or 32-bit bitmap as a JPEG file of quality 90; false when it cannot be written.
bool SaveJpeg(const TBitmap& ABitmap, const std::string& AFileName) {
  FILE* LFile = std::fopen(AFileName.c_str(), "wb");
  if (!LFile) return false;
  jpeg_compress_struct LInfo{};
  jpeg_error_mgr LErrors{};
  LInfo.err = jpeg_std_error(&LErrors);
  jpeg_create_compress(&LInfo);
  jpeg_stdio_dest(&LInfo, LFile);
  LInfo.image_width = static_cast<JDIMENSION>(ABitmap.Width());
  LInfo.image_height = static_cast<JDIMENSION>(ABitmap.Height());
  // 24 bits give 3 components and 32 give 4. The BGR input spaces are libjpeg-turbo extensions
  // that take the bitmap's rows unconverted, the X marking a fourth byte that is ignored. Both
  // fields must be set before jpeg_set_defaults, which derives its settings from the colour space.
  LInfo.input_components = ABitmap.BitsPerPixel() / 8;
  LInfo.in_color_space = LInfo.input_components == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&LInfo);
  jpeg_set_quality(&LInfo, 90, TRUE);
  jpeg_start_compress(&LInfo, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
  while (LInfo.next_scanline < LInfo.image_height) {
    JSAMPROW LRow = const_cast<uint8_t*>(ABitmap.ScanLine(static_cast<int>(LInfo.next_scanline)));
    jpeg_write_scanlines(&LInfo, &LRow, 1);
  }
  // The last compressed bytes are written here, so the file may be closed only afterwards.
  jpeg_finish_compress(&LInfo);
  jpeg_destroy_compress(&LInfo);
  return std::fclose(LFile) == 0;
}

// Only AText is lowered, so AEnd must be given in lower case. The size test comes first to keep
// the backward comparison inside AText.
bool EndsWithNoCase(const std::string& AText, const std::string& AEnd) {
  return AText.size() >= AEnd.size() &&
         std::equal(AEnd.rbegin(), AEnd.rend(), AText.rbegin(),
                    [](char A, char B) { return std::tolower(static_cast<unsigned char>(A)) == B; });
}

}  // namespace

// AExeDir must end with a path separator, as "LibAV" and "watermark.png" are appended to it
// directly.
TPlayerLogic::TPlayerLogic(std::string AExeDir) : FExeDir(std::move(AExeDir)) {
  MakeIcon(FIcon);
  // SDL's drivers as the environment names them (a dummy sound driver without sound hardware).
  if (const char* LDriver = std::getenv("SDL_AUDIODRIVER")) Player.SetAudioDriver(LDriver);
  if (const char* LDriver = std::getenv("SDL_VIDEODRIVER")) Player.SetVideoDriver(LDriver);
  Player.SetAudioHook(true);
  Player.OnFileOpen = [this](TObject*, int64_t ADuration, int32_t AWidth, int32_t AHeight, int32_t& AScreenWidth,
                             int32_t& AScreenHeight) {
    PlayerFileOpen(ADuration, AWidth, AHeight, AScreenWidth, AScreenHeight);
  };
  Player.OnOpenFailed = [this](TObject*) {
    AddLog(Player.LastErrMsg(), true);
    if (OnPlayerEvent) OnPlayerEvent("failed");
  };
  Player.OnPosition = [this](TObject*, int64_t APTS) {
    if (OnPosition) OnPosition(APTS);
  };
  Player.OnState = [this](TObject*, TPlayState AState) {
    AddLog(CStateNames[AState]);
    // At the end the player is paused and sent back to 0 without waiting, so the film rests at its
    // start. Listeners hear of psEnd after these calls.
    if (AState == psEnd) {
      Player.Pause();
      Player.Seek(int64_t(0), TSeekFlags{sfBackward}, false);
    }
    if (OnState) OnState(AState);
    if (OnPlayerEvent) OnPlayerEvent(CStateNames[AState]);
  };
  Player.OnFrameHook = [this](TObject*, TAVPicture* APicture, AVPixelFormat, int32_t AWidth, int32_t AHeight,
                              int64_t) { PlayerFrameHook(APicture, AWidth, AHeight); };
  Player.OnVideoHook = [this](TObject*, TBitmap* ABitmap, int64_t APTS, bool&) { PlayerVideoHook(ABitmap, APTS); };
  Player.OnAudioHook = [this](TObject*, int64_t, uint8_t* ASample, int32_t ASize, int32_t, int32_t AChannels) {
    PlayerAudioHook(ASample, ASize, AChannels);
  };
  // The log handler captures this object, so it must not outlive it; the destructor takes it off.
  // The three gravest levels are logged with AShow set.
  ZEDavavi()->SetOnLog([this](TObject*, int32_t, TLogLevel ALevel, const std::string& AMessage) {
    AddLog(AMessage, ALevel == llPanic || ALevel == llFatal || ALevel == llError);
  });
}

TPlayerLogic::~TPlayerLogic() {
  // The player stops while its handlers still have what they use; its own
  // destructor then raises nothing. Its handlers are not cleared while it
  // plays: the audio and video threads call the hooks meanwhile.
  Player.Stop(true);
  // Taken off after the stop, so that messages raised while stopping still reach the log.
  ZEDavavi()->SetOnLog(nullptr);
}

void TPlayerLogic::AddLog(const std::string& ALine, bool AShow) {
  if (OnLog) OnLog(ALine, AShow);
}

// Can be called before every open: once loaded it returns at once, and a failed load is tried
// again next time. Only the LibAV load decides the result; if SDL does not start, AudioDevice just
// keeps its value.
bool TPlayerLogic::LoadLibraries() {
  if (Player.AVLibLoaded()) return true;
  if (!Player.LoadAVLib(FExeDir + "LibAV")) {
    AddLog(Player.LastErrMsg(), true);
    return false;
  }
  if (Player.InitSDL()) {
    const std::vector<std::string> LDevices = Player.AudioDevices();
    // The first device is a default only, so a device already chosen stays.
    if (AudioDevice.empty() && !LDevices.empty()) AudioDevice = LDevices.front();
  }
  return true;
}

// Needs the libraries loaded, since it asks LibAV for a filter. The stored brightness, saturation
// and hue go into each new chain, so slider settings carry over to the next film.
std::string TPlayerLogic::MakeVideoFilters(const std::string& AName, bool AURL) {
  std::string LFilters = EqualizerFilter(FBrightness, FSaturation, FHue);
  // The filter lookup returns null when LibAV was built without subtitle rendering; the film then
  // opens without the external subtitle.
  if (!AURL && ExternalSubtitle && avfilter_get_by_name("subtitles")) {
    const std::string LSubtitle = FindExternalSubtitle(AName);
    if (!LSubtitle.empty()) {
      AddLog("Found external subtitle: " + LSubtitle);
      LFilters = AddSubtitleFilter(LFilters, LSubtitle);
    }
  }
  if (WaterMark) LFilters = AddWatermarkFilter(LFilters, FExeDir + "watermark.png");
  return LFilters;
}

// True means that the open was requested, not that it succeeded: the outcome comes through
// OnOpened or the "failed" event. The settings must be handed over before TryOpen.
bool TPlayerLogic::Open(const std::string& AName, bool AURL) {
  if (!LoadLibraries()) return false;
  if (AURL) Player.SetReadTimeout(60000);
  Player.SetDisableAudio(DisableAudio);
  Player.SetDisableVideo(DisableVideo);
  Player.SetVideoFilters(MakeVideoFilters(AName, AURL));
  Player.SetAudioDevice(AudioDevice);
  Player.TryOpen(AName, RenderHandle(), OpenPaused);
  return true;
}

// Targets other than the control and the desktop, the popup among them, have no window to name and
// yield 0.
uintptr_t TPlayerLogic::RenderHandle() const {
  switch (Target) {
    case rtControl: return ControlHandle;
    case rtDesktop: return GetDesktopHandle();
    default: return 0;
  }
}

void TPlayerLogic::ChangeTarget(TRenderTarget ATarget) {
  // Target must change first, because RenderHandle reads it.
  Target = ATarget;
  Player.SetScreenHandle(RenderHandle());
}

void TPlayerLogic::PlayerFileOpen(int64_t ADuration, int32_t AFrameWidth, int32_t AFrameHeight,
                                  int32_t& AScreenWidth, int32_t& AScreenHeight) {
  TFFDecoder* LDecoder = Player.Decoder();
  if (LDecoder) AddLog(LDecoder->GetFileInfoText());
  if (LDecoder && Player.VideoStreamIndex() >= 0 && AFrameHeight > 0) {
    const TVideoStreamInfo LInfo = LDecoder->GetVideoStreamInfos(Player.VideoStreamIndex());
    // LibAV marks an unknown pixel shape with a zero, which counts as square here and also avoids
    // dividing by zero. For 720x576 with a SAR of 16:15 the ratio is 720 * 1.0667 / 576 = 1.333.
    const double LSar = LInfo.SAR.num == 0 || LInfo.SAR.den == 0 ? 1.0 : av_q2d(LInfo.SAR);
    AddLog("aspect ratio: " + FormatFloat(AFrameWidth * LSar / AFrameHeight));
  }
  // The duration is in microseconds, so 90000000 is logged as 90 seconds.
  AddLog("duration: " + FormatFloat(ADuration / 1e6) + Format(", frame size: %dx%d", AFrameWidth, AFrameHeight));
  // For the remaining targets the screen size stays as the player passed it in.
  if (Target == rtControl) {
    AScreenWidth = ControlWidth;
    AScreenHeight = ControlHeight;
  } else if (Target == rtPopup) {
    AScreenWidth = 640;
    AScreenHeight = 480;
  }
  // Duration and stream lists are renewed before OnOpened, so its handler can read them for the
  // new film.
  FDuration = ADuration;
  FillStreamLists();
  if (OnOpened) OnOpened();
  if (OnPlayerEvent) OnPlayerEvent("open");
}

void TPlayerLogic::FillStreamLists() {
  // Cleared before the decoder is checked, so that without a decoder no entries of an earlier film
  // remain.
  for (TStreamList& L : FStreams) L = TStreamList();
  TFFDecoder* LDecoder = Player.Decoder();
  if (!LDecoder) return;
  for (int32_t I = 0; I < LDecoder->StreamCount(); I++) {
    const int LList = LDecoder->IsVideoStream(I)   ? 0
                      : LDecoder->IsAudioStream(I) ? 1
                      : LDecoder->IsSubtitleStream(I) ? 2
                                                      : -1;
    // The number is the stream's index in the file, not its place in the list: a file with video 0
    // and audio 1 and 2 lists "Audio#1" and "Audio#2".
    if (LList >= 0) FStreams[LList].Items.push_back(CStreamPrefix[LList] + std::to_string(I));
  }
  const bool LVideoOpen = Player.VideoStreamIndex() >= 0;
  // Video and audio can be chosen only when there are two to choose from and one is open.
  FStreams[0].Enabled = FStreams[0].Items.size() >= 2 && LVideoOpen;
  FStreams[0].Selected = CStreamPrefix[0] + std::to_string(Player.VideoStreamIndex());
  FStreams[1].Enabled = FStreams[1].Items.size() >= 2 && Player.AudioStreamIndex() >= 0;
  FStreams[1].Selected = CStreamPrefix[1] + std::to_string(Player.AudioStreamIndex());
  FStreams[2].Enabled = !FStreams[2].Items.empty() && LVideoOpen;
  if (FStreams[2].Enabled) {
    // "Subtitle#-1" stands for no subtitle, so a single subtitle stream already offers a choice.
    // It is added after the emptiness test, which it would otherwise defeat.
    FStreams[2].Items.insert(FStreams[2].Items.begin(), std::string(CStreamPrefix[2]) + "-1");
    FStreams[2].Selected = CStreamPrefix[2] + std::to_string(Player.SubtitleStreamIndex());
  }
}

const TStreamList& TPlayerLogic::Streams(AVMediaType AType) const { return FStreams[ListIndex(AType)]; }

bool TPlayerLogic::Capture(const std::string& AFileName) {
  TBitmap LBitmap;
  int64_t LPTS = 0;
  if (TBitmap* LFrame = Player.CurrentFrame(LPTS)) LBitmap.Assign(*LFrame);
  // Catches both a missing frame, which leaves the bitmap as constructed, and an empty one.
  if (LBitmap.Width() <= 0) {
    AddLog("Capture: no picture on show");
    return false;
  }
  // A false from SaveJpeg is turned into an exception so that both formats report failure in one
  // place. Any name not ending in .bmp, in whatever case, is written as JPEG.
  try {
    if (EndsWithNoCase(AFileName, ".bmp"))
      LBitmap.SaveToFile(AFileName);
    else if (!SaveJpeg(LBitmap, AFileName))
      throw Exception("cannot write " + AFileName);
  } catch (const std::exception& E) {
    AddLog(std::string("Capture: ") + E.what(), true);
    return false;
  }
  AddLog(Format("Captured %dx%d at ", LBitmap.Width(), LBitmap.Height()) + DurationToStr(LPTS) + ": " + AFileName);
  return true;
}

// No seek happens when SeekBarTime finds no time for the position.
void TPlayerLogic::SeekBarChanged(int APosition, int AMaximum) {
  if (const std::optional<int64_t> LTime = SeekBarTime(FDuration, APosition, AMaximum)) SeekTo(*LTime, false);
}

void TPlayerLogic::SeekTo(int64_t APTS, bool AWait) { Player.Seek(APTS, TSeekFlags(), AWait); }

void TPlayerLogic::StreamChosen(AVMediaType AType, const std::string& AItem) {
  const size_t LHash = AItem.find('#');
  if (LHash == std::string::npos) return;
  // strtol also takes the sign, so "Subtitle#-1" yields -1.
  const int32_t LIndex = static_cast<int32_t>(std::strtol(AItem.c_str() + LHash + 1, nullptr, 10));
  if (AType == AVMEDIA_TYPE_VIDEO)
    Player.SetVideoStream(LIndex);
  else if (AType == AVMEDIA_TYPE_AUDIO)
    Player.SetAudioStream(LIndex);
  else
    Player.SetSubtitleStream(LIndex);
  FStreams[ListIndex(AType)].Selected = AItem;
  // Seeking to the current position lets the film go on from the same place with the new stream.
  Player.Seek(Player.CurrentPTS(), TSeekFlags(), false);
}

// Position 0 returns the lead to the audio clock; any other sets the speed first and then lets the
// external clock lead. The returned text is the caption to show.
std::string TPlayerLogic::SpeedChanged(int APosition) {
  if (APosition == 0) {
    Player.SetSyncType(stAudio);
    Player.Seek(Player.CurrentPTS(), TSeekFlags(), false);
    return "Playback Speed 100%";
  }
  const double LSpeed = SpeedFromPosition(APosition);
  Player.SetPlaybackSpeed(LSpeed);
  Player.SetSyncType(stExternal);
  // Rounded because a product can fall just short: 1.15 * 100 is slightly under 115 and would be
  // cut to 114.
  return Format("Playback Speed %ld%%", std::lround(LSpeed * 100));
}

// Position 5 gives 0.5. The value is kept for the next open and also sent to the running filter,
// so the change shows without reopening.
void TPlayerLogic::BrightnessChanged(int APosition) {
  FBrightness = APosition / 10.0;
  Player.SendVideoFilterCommand("hue", "b", FormatFloat(FBrightness), 0);
}

void TPlayerLogic::SaturationChanged(int APosition) {
  FSaturation = APosition / 10.0;
  Player.SendVideoFilterCommand("hue", "s", FormatFloat(FSaturation), 0);
}

// The filter's "H" takes radians, its "h" degrees. Position 50 gives half of pi, about 1.571.
void TPlayerLogic::HueChanged(int APosition) {
  FHue = APosition / 100.0 * std::numbers::pi;
  Player.SendVideoFilterCommand("hue", "H", FormatFloat(FHue), 0);
}

void TPlayerLogic::ShowModeChanged(int AIndex) {
  // An index of -1, as from a choice with nothing selected, becomes smDefault.
  Player.SetShowMode(static_cast<TShowMode>(std::clamp(AIndex, int(smDefault), int(smNone))));
}

void TPlayerLogic::SetAudioHook(bool AValue) {
  Player.SetAudioHook(AValue);
  // With the hook off no further levels arrive, so the meters are zeroed here rather than left at
  // their last peak.
  if (OnLevels) OnLevels(0, 0);
}

void TPlayerLogic::SetSelection(const TRect& ARect) {
  std::lock_guard<std::mutex> LLock(FSelectLock);
  FSelectRect = ARect;
}

// Never waits for the frame hook: if the lock is taken the point is dropped and false returned,
// which suits a stream of mouse moves. Left and Top stay as SetSelection put them.
bool TPlayerLogic::TrySetSelectionEnd(int X, int Y) {
  std::unique_lock<std::mutex> LLock(FSelectLock, std::try_to_lock);
  if (!LLock) return false;
  FSelectRect.Right = X;
  FSelectRect.Bottom = Y;
  return true;
}

// Waits for the lock, so this is the one for a point that must not be lost.
void TPlayerLogic::SetSelectionEnd(int X, int Y) {
  std::lock_guard<std::mutex> LLock(FSelectLock);
  FSelectRect.Right = X;
  FSelectRect.Bottom = Y;
}

void TPlayerLogic::PlayerFrameHook(TAVPicture* APicture, int32_t AWidth, int32_t AHeight) {
  TRect LRect;
  {
    // Held only while the rectangle is read and converted from display to frame coordinates, so
    // the pixel work does not block the mouse side.
    std::lock_guard<std::mutex> LLock(FSelectLock);
    LRect = Player.DisplayToActualRect(FSelectRect);
  }
  // Keeps the pixel work inside the frame when the selection reaches past the picture. A selection
  // wholly outside shrinks to zero size and is left at the test below.
  LRect.Left = std::clamp(LRect.Left, 0, AWidth);
  LRect.Right = std::clamp(LRect.Right, 0, AWidth);
  LRect.Top = std::clamp(LRect.Top, 0, AHeight);
  LRect.Bottom = std::clamp(LRect.Bottom, 0, AHeight);
  if (LRect.Width() <= 0 || LRect.Height() <= 0) return;
  // Only the first plane is changed, counted as one byte per pixel: Top 10, Left 100 and a line
  // size of 1920 give an offset of 19300.
  uint8_t* LStart = APicture->data[0] + static_cast<ptrdiff_t>(LRect.Top) * APicture->linesize[0] + LRect.Left;
  adjust_eq(LStart, APicture->linesize[0], LRect.Width(), LRect.Height(), 20, 0);
}

void TPlayerLogic::PlayerVideoHook(TBitmap* ABitmap, int64_t APTS) {
  TCanvas& LCanvas = ABitmap->Canvas();
  LCanvas.Lock();
  LCanvas.Font().SetColor(clWhite);
  LCanvas.Font().SetName("Tahoma");
  LCanvas.Font().SetSize(12);
  LCanvas.Font().SetBold(true);
  LCanvas.Font().SetUnderline(true);
  // A clear brush leaves the picture visible behind the letters instead of filling a box.
  LCanvas.Brush().SetStyle(bsClear);
  LCanvas.TextOut(10, 10, Format("ZIZuraer - Time Stamp: %" PRId64, APTS));
  // Ten pixels in from the bottom right corner: on a 640x480 picture the 32-pixel icon goes to
  // 598, 438.
  LCanvas.Draw(ABitmap->Width() - FIcon.Width() - 10, ABitmap->Height() - FIcon.Height() - 10, FIcon);
  LCanvas.Unlock();
}

// Reads the samples as 16-bit integers. OnLevels is called on the audio thread here but on the
// caller's thread in SetAudioHook, so its handler must cope with both.
void TPlayerLogic::PlayerAudioHook(uint8_t* ASample, int32_t ASize, int32_t AChannels) {
  int32_t LLeft = 0, LRight = 0;
  GetAudioPeaks(reinterpret_cast<const int16_t*>(ASample), ASize, AChannels, LLeft, LRight);
  if (OnLevels) OnLevels(PeakPercent(LLeft), PeakPercent(LRight));
}

}  // namespace wodex::demo
