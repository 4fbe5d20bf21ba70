#pragma once
// The memory player demo without its form: the player demo's logic opening a
// movie built into the program through a memory access adapter and a memory
// URL, logging the adapter's events.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "PlayerLogic.h"
#include "encoder/MemoryAccess.h"

namespace wodex::demo {

class TMemPlayerLogic : public TPlayerLogic {
 public:
  // Reads and seeks logged after an open; later ones only count.
  static constexpr int32_t CEventLogLimit = 100;

  explicit TMemPlayerLogic(std::string AExeDir);
  ~TMemPlayerLogic() override;

  // The log window is cleared ("ClearMsgLog").
  std::function<void()> OnClearLog;

  // Also lets FFmpeg open memory URLs.
  bool LoadLibraries() override;
  // Opens the built-in movie; AName is not used.
  bool Open(const std::string& AName, bool AURL) override;
  std::string MovieURL() const;

 private:
  // A read-only stream over a built-in resource.
  class TResourceStream;

  bool AdapterOpen(const std::string& APrivateData);
  void AdapterClose();
  int32_t AdapterRead(void* ABuffer, int32_t ACount);
  int64_t AdapterSeek(int64_t AOffset, TSeekOrigin AOrigin);
  // Logs ALine under the event limit and counts the event.
  void LogEvent(const std::string& ALine);

  std::unique_ptr<TResourceStream> FResourceStream;
  int32_t FEventCount = 0;
  // Last: the player (in the base) is stopped before the adapter goes.
  TMemoryAccessAdapter MAA;
};

}  // namespace wodex::demo
