/*
 * Plays a movie held in the program's memory by answering the player's stream callbacks. Open
 * hands the player a URL made from the adapter MAA and the movie's name; the adapter's open, read,
 * seek and close callbacks then work on one TResourceStream, which exists from AdapterOpen to
 * AdapterClose. Reads and seeks are logged up to a limit, counted in FEventCount.
 */
#include "MemPlayerLogic.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>

#include "SampleMovie.h"
#include "foundation/MemoryIO.h"
#include "platform/Exception.h"

namespace wodex::demo {

namespace {
constexpr const char* CMovieName = "SAMPLEMOVIE";
}

class TMemPlayerLogic::TResourceStream {
 public:
  // Raises for a resource the program does not hold.
  explicit TResourceStream(const std::string& AName) {
    if (AName != CMovieName) throw Exception("Resource " + AName + " not found");
    FData = SampleMovie();
  }
  int32_t Read(void* ABuffer, int32_t ACount) {
    // Cuts the request to what is left: at 900 of 1000 bytes, asking for 200 gives 100, and the
    // next read gives 0.
    const int64_t LCount = std::clamp<int64_t>(static_cast<int64_t>(FData.size()) - FPosition, 0, ACount);
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(LCount));
    FPosition += LCount;
    return static_cast<int32_t>(LCount);
  }
  // Positions outside the data are refused (-1).
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    const int64_t LBase = AOrigin == TSeekOrigin::soBeginning ? 0
                          : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                              : static_cast<int64_t>(FData.size());
    const int64_t LTarget = LBase + AOffset;
    // The end itself is a valid position, where reads give 0. A refused seek leaves the position
    // as it was.
    if (LTarget < 0 || LTarget > static_cast<int64_t>(FData.size())) return -1;
    FPosition = LTarget;
    return FPosition;
  }

 private:
  // A view, not a copy: the movie's bytes have to outlive the stream.
  std::span<const uint8_t> FData;
  int64_t FPosition = 0;
};

TMemPlayerLogic::TMemPlayerLogic(std::string AExeDir) : TPlayerLogic(std::move(AExeDir)) {
  MAA.OnOpen = [this](TObject*, void*, const std::string& APrivateData, int32_t) {
    return AdapterOpen(APrivateData);
  };
  MAA.OnClose = [this](TObject*) { AdapterClose(); };
  MAA.OnRead = [this](TObject*, void* ABuffer, int32_t ACount) { return AdapterRead(ABuffer, ACount); };
  // The movie is read-only, so writes are answered with -1.
  MAA.OnWrite = [](TObject*, const void*, int32_t) { return int32_t(-1); };
  MAA.OnSeek = [this](TObject*, int64_t AOffset, TSeekOrigin AOrigin) { return AdapterSeek(AOffset, AOrigin); };
}

TMemPlayerLogic::~TMemPlayerLogic() {
  // Player belongs to the base class and outlives this class's members, so it is stopped while the
  // stream its callbacks use still exists.
  Player.Stop(true);
  MAA.OnRead = nullptr;
  MAA.OnSeek = nullptr;
  MAA.OnClose = nullptr;
}

bool TMemPlayerLogic::LoadLibraries() {
  // An early return here also keeps the memory protocol from being registered again on later
  // opens.
  if (Player.AVLibLoaded()) return true;
  if (!TPlayerLogic::LoadLibraries()) return false;
  register_memory_protocol(false);
  return true;
}

std::string TMemPlayerLogic::MovieURL() const { return MemoryURL(MAA.Stream(), CMovieName); }

// Both arguments are ignored, as there is only one movie. The settings go to the player before
// TryOpen, and passing true for AURL rules out an external subtitle.
bool TMemPlayerLogic::Open(const std::string&, bool) {
  if (!LoadLibraries()) return false;
  Player.SetDisableAudio(DisableAudio);
  Player.SetDisableVideo(DisableVideo);
  Player.SetVideoFilters(MakeVideoFilters(std::string(), true));
  Player.SetAudioDevice(AudioDevice);
  Player.TryOpen(MovieURL(), RenderHandle(), OpenPaused);
  return true;
}

bool TMemPlayerLogic::AdapterOpen(const std::string& APrivateData) {
  // The count passes the limit only once LogEvent has written its closing notice; a new open then
  // starts over with a cleared log.
  if (FEventCount > CEventLogLimit) {
    FEventCount = 0;
    if (OnClearLog) OnClearLog();
  }
  AddLog("MAA open");
  AddLog("PrivateData: " + APrivateData);
  // A stream left from an earlier open is rewound, not built again.
  if (FResourceStream) {
    FResourceStream->Seek(0, TSeekOrigin::soBeginning);
    return true;
  }
  try {
    FResourceStream = std::make_unique<TResourceStream>(APrivateData);
    return true;
  } catch (const std::exception& E) {
    AddLog(E.what());
    return false;
  }
}

void TMemPlayerLogic::AdapterClose() {
  AddLog("MAA close");
  // From here until the next open, reads and seeks return -1.
  FResourceStream.reset();
}

void TMemPlayerLogic::LogEvent(const std::string& ALine) {
  if (FEventCount < CEventLogLimit)
    AddLog(ALine);
  else if (FEventCount == CEventLogLimit)
    AddLog(Format("show only %d event log lines...", CEventLogLimit));
  // Counting on past the limit makes the notice appear once and later lines stay silent.
  FEventCount++;
}

int32_t TMemPlayerLogic::AdapterRead(void* ABuffer, int32_t ACount) {
  if (!FResourceStream) return -1;
  const int32_t LRead = FResourceStream->Read(ABuffer, ACount);
  LogEvent(Format("MAA read from input stream %d -> %d", ACount, LRead));
  return LRead;
}

int64_t TMemPlayerLogic::AdapterSeek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (!FResourceStream) return -1;
  const int64_t LPosition = FResourceStream->Seek(AOffset, AOrigin);
  LogEvent(Format("MAA seek input stream [whence: %d] %" PRId64 " -> %" PRId64, static_cast<int>(AOrigin), AOffset,
                  LPosition));
  return LPosition;
}

}  // namespace wodex::demo
