#pragma once
// Host X11 windows made by the test, read back pixel by pixel, and a window
// player on SDL's dummy audio driver with a record of its states.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "encoder/FFEncode.h"
#include "foundation/FFLog.h"
#include "player/ZIZura.h"

namespace wodex::test {

struct TRGB {
  int R = 0, G = 0, B = 0;
};

inline bool Near(const TRGB& A, const TRGB& B, int ATolerance = 48) {
  return std::abs(A.R - B.R) <= ATolerance && std::abs(A.G - B.G) <= ATolerance &&
         std::abs(A.B - B.B) <= ATolerance;
}

inline std::ostream& operator<<(std::ostream& AOut, const TRGB& C) {
  return AOut << "(" << C.R << "," << C.G << "," << C.B << ")";
}

constexpr TRGB CRed{255, 0, 0}, CGreen{0, 255, 0}, CBlue{0, 0, 255}, CBlack{0, 0, 0}, CWhite{255, 255, 255};

// The pixels of a window, row by row.
struct TCapture {
  int Width = 0, Height = 0;
  std::vector<TRGB> Pixels;
  const TRGB& At(int X, int Y) const { return Pixels[size_t(Y) * size_t(Width) + size_t(X)]; }
};

// A connection of the test's own to the X display, and the windows it made.
// Windows keep their contents while covered (backing store), so that tests
// running side by side on one display do not disturb each other.
class THostDisplay {
 public:
  THostDisplay() {
    XInitThreads();
    FDisplay = XOpenDisplay(nullptr);
  }
  ~THostDisplay() {
    if (!FDisplay) return;
    for (Window W : FWindows) XDestroyWindow(FDisplay, W);
    XCloseDisplay(FDisplay);
  }
  THostDisplay(const THostDisplay&) = delete;
  THostDisplay& operator=(const THostDisplay&) = delete;

  bool Open() const { return FDisplay != nullptr; }

  uintptr_t Create(int X, int Y, int AWidth, int AHeight) {
    XSetWindowAttributes A{};
    A.backing_store = Always;
    A.background_pixel = BlackPixel(FDisplay, DefaultScreen(FDisplay));
    const Window W = XCreateWindow(FDisplay, RootWindow(FDisplay, DefaultScreen(FDisplay)), X, Y, unsigned(AWidth),
                                   unsigned(AHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackingStore | CWBackPixel, &A);
    XMapWindow(FDisplay, W);
    XSync(FDisplay, False);
    FWindows.push_back(W);
    return uintptr_t(W);
  }

  // Destroys a window made here, as a host does when it closes one.
  void Destroy(uintptr_t AWindow) {
    for (auto I = FWindows.begin(); I != FWindows.end(); ++I)
      if (*I == Window(AWindow)) {
        FWindows.erase(I);
        XDestroyWindow(FDisplay, Window(AWindow));
        XSync(FDisplay, False);
        return;
      }
  }

  void Resize(uintptr_t AWindow, int AWidth, int AHeight) {
    XResizeWindow(FDisplay, Window(AWindow), unsigned(AWidth), unsigned(AHeight));
    XSync(FDisplay, False);
  }

  TCapture Capture(uintptr_t AWindow, int AWidth, int AHeight) {
    TCapture C;
    XImage* I = XGetImage(FDisplay, Window(AWindow), 0, 0, unsigned(AWidth), unsigned(AHeight), AllPlanes, ZPixmap);
    if (!I) return C;
    C.Width = AWidth;
    C.Height = AHeight;
    C.Pixels.resize(size_t(AWidth) * size_t(AHeight));
    for (int Y = 0; Y < AHeight; ++Y)
      for (int X = 0; X < AWidth; ++X) {
        const unsigned long P = XGetPixel(I, X, Y);
        C.Pixels[size_t(Y) * size_t(AWidth) + size_t(X)] = {int((P >> 16) & 0xFF), int((P >> 8) & 0xFF),
                                                             int(P & 0xFF)};
      }
    XDestroyImage(I);
    return C;
  }

  TRGB Pixel(uintptr_t AWindow, int X, int Y) {
    XImage* I = XGetImage(FDisplay, Window(AWindow), X, Y, 1, 1, AllPlanes, ZPixmap);
    if (!I) return TRGB{-1, -1, -1};
    const unsigned long P = XGetPixel(I, 0, 0);
    XDestroyImage(I);
    return {int((P >> 16) & 0xFF), int((P >> 8) & 0xFF), int(P & 0xFF)};
  }

  Display* Handle() const { return FDisplay; }

 private:
  Display* FDisplay = nullptr;
  std::vector<Window> FWindows;
};

// The X errors of every connection of the process, SDL's included, recorded
// from the moment the first recorder is made (Xlib's own handler would end the
// process). SDL's handler, installed when SDL starts its video, passes them
// on here as well.
class TXErrors {
 public:
  TXErrors() {
    static std::once_flag LOnce;
    std::call_once(LOnce, [] { XSetErrorHandler(&Record); });
  }
  // The errors recorded so far that name AResource.
  std::vector<XErrorEvent> About(uintptr_t AResource) {
    std::lock_guard<std::mutex> LLock(Lock());
    std::vector<XErrorEvent> LFound;
    for (const XErrorEvent& E : Errors())
      if (E.resourceid == AResource) LFound.push_back(E);
    return LFound;
  }

 private:
  static int Record(Display*, XErrorEvent* AEvent) {
    std::lock_guard<std::mutex> LLock(Lock());
    Errors().push_back(*AEvent);
    return 0;
  }
  static std::mutex& Lock() {
    static std::mutex LLock;
    return LLock;
  }
  static std::vector<XErrorEvent>& Errors() {
    static std::vector<XErrorEvent> LErrors;
    return LErrors;
  }
};

// SDL unloads the OpenGL driver when it quits, and with it the names of the
// few blocks the driver keeps for the process: kept loaded, the leak checker
// can tell them from the system's own.
inline void KeepOpenGLLoaded() {
  for (const char* L : {"libGL.so.1", "libGLX_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(L, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

// The render driver of the window tests: WODEX_TEST_RENDER_DRIVER names it
// ("software" when unset; "default" is SDL's own choice, OpenGL under Xvfb).
inline const char* TestRenderDriver() {
  const char* LDriver = getenv("WODEX_TEST_RENDER_DRIVER");
  if (!LDriver || !*LDriver) return "software";
  return std::string(LDriver) == "default" ? "" : LDriver;
}

// Sets the render driver hint of the windows made from now on (empty: SDL's
// choice); the software renderer then writes straight into the X window
// rather than through an OpenGL context.
inline void UseRenderDriver(const char* ARenderDriver = TestRenderDriver()) {
  if (ARenderDriver && *ARenderDriver) {
    setenv("SDL_RENDER_DRIVER", ARenderDriver, 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  } else {
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
    KeepOpenGLLoaded();
  }
}

// A window player on SDL's dummy audio driver, drawing with ARenderDriver
// (UseRenderDriver).
struct TWindowPlayer {
  explicit TWindowPlayer(const char* ARenderDriver = TestRenderDriver()) {
    UseRenderDriver(ARenderDriver);
    ZEDavavi()->SetLogLevel(llWarning);
    Player.SetAudioDriver("dummy");
    // The pictures are judged: a loaded machine shows them late rather than
    // dropping them, and the position follows what is shown.
    Player.Setframedrop(0);
    Player.OnState = [this](TObject*, TPlayState AState) {
      std::lock_guard<std::mutex> LLock(FLock);
      FStates.push_back(AState);
    };
    Player.OnOpenFailed = [this](TObject*) { ++OpenFailed; };
  }

  int StateCount(TPlayState AState) {
    std::lock_guard<std::mutex> LLock(FLock);
    int N = 0;
    for (TPlayState S : FStates) N += S == AState;
    return N;
  }
  bool WaitForState(TPlayState AState, int ACount = 1, std::chrono::milliseconds ALimit = std::chrono::seconds(20)) {
    return WaitUntil([&] { return StateCount(AState) >= ACount; }, ALimit);
  }

  struct TLoaded {
    TLoaded() { LoadMediaLibraries(); }
  } Loaded;
  std::atomic<int> OpenFailed{0};
  std::mutex FLock;
  std::vector<TPlayState> FStates;
  TZIZuraer Player;  // last: its destructor may still raise events
};

// An encoder task that shows its pictures in the preview window while it
// runs, read at the pictures' own rate (-re), into no file. The preview paints
// in the main thread, which the waits of the tests pump.
struct TPreviewTask {
  explicit TPreviewTask(const std::string& AInput, const std::string& AInputOptions = "-re") {
    LoadMediaLibraries();
    ZEDavavi()->SetLogLevel(llWarning);
    Encoder.SetOnProgress([this](TObject*, PProgressInfo AInfo) { Frames = AInfo->FrameNumber; });
    Encoder.SetOnTerminate([this](TObject*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex < 0) Done = true;
      else Failed = AInfo.Exception;
    });
    Encoder.SetPreview(true);
    if (!Encoder.LoadAVLib("") || Encoder.AddTask(AInput, AInputOptions) < 0 ||
        Encoder.SetOutput(0, "-", "-f null -c:v rawvideo -an") < 0)
      Error = Encoder.LastErrMsg();
  }
  bool Start() {
    if (!Error.empty()) return false;
    Encoder.Start(1);
    return true;
  }
  std::string Error;
  std::atomic<int> Frames{0};
  std::atomic<bool> Done{false}, Failed{false};
  TZOZavozer Encoder;  // last: its destructor may still raise events
};

// Solid pictures of one colour per second (red, green, blue for three seconds
// by default), each second starting on a key picture, with a quiet 440 Hz
// tone, so that the audio clock leads.
inline std::string ColourClip(int AWidth, int AHeight, const std::vector<std::string>& AColours = {"0xFF0000",
                                                                                                   "0x00FF00",
                                                                                                   "0x0000FF"}) {
  std::string LGraph, LName = "window_keyed_colours_" + std::to_string(AWidth) + "x" + std::to_string(AHeight);
  std::string LInputs;
  for (size_t I = 0; I < AColours.size(); ++I) {
    LGraph += "color=c=" + AColours[I] + ":s=" + std::to_string(AWidth) + "x" + std::to_string(AHeight) +
              ":r=25:d=1[c" + std::to_string(I) + "];";
    LInputs += "[c" + std::to_string(I) + "]";
    LName += "_" + AColours[I];
  }
  LGraph += LInputs + "concat=n=" + std::to_string(AColours.size());
  const std::string LSeconds = std::to_string(AColours.size());
  return Fixture(LName + ".mkv", {"-f", "lavfi", "-i", LGraph, "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=" + LSeconds, "-c:v", "libx264",
                                  "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ac", "2"});
}

}  // namespace wodex::test
