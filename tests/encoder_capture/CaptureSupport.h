#pragma once
// Screen and sound capture tests: a private X server per test, windows of
// known colours painted through XCB, and opens of the capture format.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "runtime/FFOwned.h"
#include "runtime/FFStubs.h"
#include "runtime/XCBHeaders.h"

namespace wodex::test {

// An X server of its own (Xvfb) that DISPLAY names while this lives.
class TPrivateDisplay {
 public:
  TPrivateDisplay(int AWidth, int AHeight, int ADepth);
  ~TPrivateDisplay();
  TPrivateDisplay(const TPrivateDisplay&) = delete;
  TPrivateDisplay& operator=(const TPrivateDisplay&) = delete;
  bool Ok() const { return !FName.empty(); }
  const std::string& Name() const { return FName; }

 private:
  pid_t FPid = -1;
  std::string FName;
  std::string FOldDisplay;
  bool FHadDisplay = false;
};

struct TGeometry {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const TGeometry&) const = default;
};

// An X client painting with window backgrounds.
class TXClient {
 public:
  TXClient();
  ~TXClient();
  TXClient(const TXClient&) = delete;
  TXClient& operator=(const TXClient&) = delete;
  xcb_connection_t* Conn() const { return FConn; }
  xcb_window_t Root() const { return FScreen->root; }
  const xcb_screen_t* Screen() const { return FScreen; }
  // A mapped window of background APixel; AParent 0: the root.
  xcb_window_t Create(xcb_window_t AParent, int AX, int AY, int AWidth, int AHeight, uint32_t APixel);
  void Destroy(xcb_window_t AWindow);
  // The pixel of a colour in the default colour map.
  uint32_t AllocColor(uint16_t ARed, uint16_t AGreen, uint16_t ABlue);
  // Waits until the server has handled every request sent so far.
  void Sync();
  // Mapped override-redirect windows on the root, with their geometry.
  std::vector<TGeometry> OverrideRedirectWindows();
  // The window's top-left on the root and its size.
  TGeometry Geometry(xcb_window_t AWindow);

 private:
  xcb_connection_t* FConn = nullptr;
  const xcb_screen_t* FScreen = nullptr;
};

// One open of the capture format through libavformat.
class TCaptureInput {
 public:
  // Returns avformat_open_input's result.
  int Open(const std::string& AUrl, const std::map<std::string, std::string>& AOptions, bool ANonBlock = false);
  void Close() { FContext.reset(); }
  AVFormatContext* Context() const { return FContext.get(); }
  AVCodecParameters* Stream(int AIndex) const { return FContext->streams[AIndex]->codecpar; }
  // Reads one packet, retrying EAGAIN until ALimit; the last result.
  int Read(AVPacket* APacket, std::chrono::milliseconds ALimit = std::chrono::seconds(10));

 private:
  TAVInputContextPtr FContext;
};

// 0xRRGGBB of the pixel at (x, y) of a bgr0 picture AWidth wide.
uint32_t PixelAt(const AVPacket* APacket, int AWidth, int x, int y);

}  // namespace wodex::test
