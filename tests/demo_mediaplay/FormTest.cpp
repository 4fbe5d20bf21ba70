// The player demo's form under the test's X display, driven as a user drives
// it: a generated clip opened into the video area, paused, sought with the
// seek bar, full screen entered with a double click and left with Esc, the
// form closed. The pictures are read back from the video area's X window.
#include <gtest/gtest.h>
// X11's headers (FLTK's x.H) define names that gtest's headers use.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Slider.H>
#include <FL/x.H>

#include <X11/Xatom.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoApp.h"
#include "PlayerFrm.h"
#include "common/TestSupport.h"
#include "foundation/FFLog.h"
#include "platform/MainThread.h"
#include "player_window/WindowHarness.h"

namespace wodex::demo {
namespace {

using namespace std::chrono_literals;

// Two seconds each of red, green and blue at 320 x 240 with a tone.
std::string ColourClip() {
  return test::Fixture(
      "form_colours.mkv",
      {"-f", "lavfi", "-i",
       "color=c=0xFF0000:s=320x240:r=25:d=2[a];color=c=0x00FF00:s=320x240:r=25:d=2[b];"
       "color=c=0x0000FF:s=320x240:r=25:d=2[c];[a][b][c]concat=n=3",
       "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
       "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// Runs FLTK's loop and the main-thread queue until APredicate holds.
bool PumpUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ALimit = 30s) {
  const auto LEnd = std::chrono::steady_clock::now() + ALimit;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() >= LEnd) return APredicate();
    Fl::wait(0.01);
    CheckSynchronize();
  }
  return true;
}

struct TRGB {
  int R = -1, G = -1, B = -1;
  bool Near(int AR, int AG, int AB) const {
    return std::abs(R - AR) <= 60 && std::abs(G - AG) <= 60 && std::abs(B - AB) <= 60;
  }
};

std::ostream& operator<<(std::ostream& AOut, const TRGB& C) {
  return AOut << "(" << C.R << "," << C.G << "," << C.B << ")";
}

TRGB PixelOf(Fl_Window* AWindow, int X, int Y) {
  if (!AWindow->shown()) return TRGB{};
  XImage* I = XGetImage(fl_display, fl_xid(AWindow), X, Y, 1, 1, AllPlanes, ZPixmap);
  if (!I) return TRGB{};
  const unsigned long P = XGetPixel(I, 0, 0);
  XDestroyImage(I);
  return {int((P >> 16) & 0xFF), int((P >> 8) & 0xFF), int(P & 0xFF)};
}

Fl_Widget* Labelled(Fl_Group& AGroup, const char* ALabel) {
  for (int I = 0; I < AGroup.children(); I++)
    if (AGroup.child(I)->label() && std::string(AGroup.child(I)->label()) == ALabel) return AGroup.child(I);
  return nullptr;
}

// Every control's place and whether it shows.
using TLayout = std::vector<std::array<int, 5>>;

TLayout LayoutOf(Fl_Group& AGroup) {
  TLayout L;
  for (int I = 0; I < AGroup.children(); I++) {
    const Fl_Widget* C = AGroup.child(I);
    L.push_back({C->x(), C->y(), C->w(), C->h(), C->visible() ? 1 : 0});
  }
  return L;
}

std::string Describe(const TLayout& L) {
  std::ostringstream S;
  for (const auto& C : L) S << C[0] << "," << C[1] << " " << C[2] << "x" << C[3] << (C[4] ? "" : " hidden") << "; ";
  return S.str();
}

// An X server of the test's own, so that its window manager disturbs no other
// test on the shared display.
class TPrivateDisplay {
 public:
  ~TPrivateDisplay() {
    if (FServer <= 0) return;
    kill(FServer, SIGTERM);
    waitpid(FServer, nullptr, 0);
  }
  // Starts Xvfb, which ends with this process, and waits (at most 20 s) until
  // it takes clients; its name then.
  std::string Start() {
    int LPipe[2];
    if (pipe(LPipe) != 0) return std::string();
    const std::string LFd = std::to_string(LPipe[1]);
    FServer = fork();
    if (FServer == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(LPipe[0]);
      execlp("Xvfb", "Xvfb", "-displayfd", LFd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(LPipe[1]);
    std::string LNumber;
    pollfd LPoll{LPipe[0], POLLIN, 0};
    char C = 0;
    while (FServer > 0 && poll(&LPoll, 1, 20000) > 0 && read(LPipe[0], &C, 1) == 1 && C != '\n') LNumber += C;
    close(LPipe[0]);
    return LNumber.empty() ? std::string() : ":" + LNumber;
  }

 private:
  pid_t FServer = -1;
};

// A window manager of the test's own on ADisplay that knows only full screen,
// as the desktop's conventions ask for it (_NET_WM_STATE): it answers a
// request later, as a real one does, by placing the window over the screen
// or back and marking its state. It manages nothing else.
class TFullScreenManager {
 public:
  explicit TFullScreenManager(const std::string& ADisplay) : FDisplay(XOpenDisplay(ADisplay.c_str())) {
    if (!FDisplay) return;
    const Window LRoot = DefaultRootWindow(FDisplay);
    FState = XInternAtom(FDisplay, "_NET_WM_STATE", False);
    FFull = XInternAtom(FDisplay, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom LCheck = XInternAtom(FDisplay, "_NET_SUPPORTING_WM_CHECK", False);
    const Window LChild = XCreateSimpleWindow(FDisplay, LRoot, 0, 0, 1, 1, 0, 0, 0);
    for (const Window W : {LRoot, LChild})
      XChangeProperty(FDisplay, W, LCheck, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&LChild), 1);
    const Atom LSupported[] = {FState, FFull};
    XChangeProperty(FDisplay, LRoot, XInternAtom(FDisplay, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(LSupported), 2);
    XSelectInput(FDisplay, LRoot, SubstructureNotifyMask);
    XSync(FDisplay, False);
    FThread = std::thread([this] { Run(); });
  }
  ~TFullScreenManager() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FDisplay) XCloseDisplay(FDisplay);
  }
  bool Running() const { return FDisplay != nullptr; }

 private:
  void Run() {
    pollfd LPoll{ConnectionNumber(FDisplay), POLLIN, 0};
    while (!FStop) {
      while (XPending(FDisplay)) {
        XEvent E;
        XNextEvent(FDisplay, &E);
        if (E.type == ClientMessage && E.xclient.message_type == FState && Atom(E.xclient.data.l[1]) == FFull)
          Answer(E.xclient.window, E.xclient.data.l[0] == 1);
      }
      poll(&LPoll, 1, 10);
    }
  }
  void Answer(Window AWindow, bool AFull) {
    if (AFull) {
      Window LRoot, LChild;
      unsigned LBorder, LDepth;
      XGetGeometry(FDisplay, AWindow, &LRoot, &FX, &FY, &FW, &FH, &LBorder, &LDepth);
      XTranslateCoordinates(FDisplay, AWindow, LRoot, 0, 0, &FX, &FY, &LChild);
      XMoveResizeWindow(FDisplay, AWindow, 0, 0, 1280, 1024);
    } else {
      XMoveResizeWindow(FDisplay, AWindow, FX, FY, FW, FH);
    }
    XChangeProperty(FDisplay, AWindow, FState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&FFull), AFull ? 1 : 0);
    XFlush(FDisplay);
  }

  Display* FDisplay;
  Atom FState = 0, FFull = 0;
  int FX = 0, FY = 0;
  unsigned FW = 0, FH = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// AParam: under a window manager (on a display of the test's own), else on
// the shared display without one.
class PlayerForm : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      const std::string LName = FServer.Start();
      ASSERT_FALSE(LName.empty()) << "no Xvfb of the test's own";
      setenv("DISPLAY", LName.c_str(), 1);
      FManager = std::make_unique<TFullScreenManager>(LName);
      ASSERT_TRUE(FManager->Running());
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // SDL's default renderer, OpenGL under Xvfb, as a user's program gets it.
    test::KeepOpenGLLoaded();
    ZEDavavi()->SetLogLevel(llWarning);
    ASSERT_TRUE(OpenFltkDisplay()) << "no X display";
    FForm = std::make_unique<TfrmPlayer>(test::TempDir("playerform") + "/");
    FForm->Logic().OnPlayerEvent = [this](const std::string& AEvent) { FEvents.push_back(AEvent); };
    FForm->show();
    FPanel = static_cast<Fl_Window*>(FForm->child(0));
    ASSERT_TRUE(PumpUntil([&] { return FForm->shown() && FPanel->shown() && FForm->visible_r(); }));
  }
  void TearDown() override {
    if (FForm) FForm->hide();
    FForm.reset();
  }

  int Count(const std::string& AEvent) const {
    int N = 0;
    for (const std::string& E : FEvents) N += E == AEvent;
    return N;
  }
  // The video area shows the colour at its centre.
  bool Shows(int AR, int AG, int AB) {
    return PumpUntil([&] { return PixelOf(FPanel, FPanel->w() / 2, FPanel->h() / 2).Near(AR, AG, AB); });
  }
  // The centre's colour, with the player's position and the time of the
  // picture on show.
  std::string Centre() {
    std::ostringstream S;
    int64_t LPTS = -1;
    FForm->Logic().Player.CurrentFrame(LPTS);
    S << PixelOf(FPanel, FPanel->w() / 2, FPanel->h() / 2) << " at " << FForm->Logic().Player.CurrentPTS()
      << ", picture of " << LPTS << ", panel " << FPanel->w() << "x" << FPanel->h() << ", events";
    for (const std::string& E : FEvents) S << " " << E;
    return S.str();
  }
  void Press(const char* ALabel) {
    Fl_Widget* W = Labelled(*FForm, ALabel);
    ASSERT_NE(W, nullptr) << ALabel;
    W->do_callback();
  }
  void Escape() {
    Fl::e_keysym = FL_Escape;
    FForm->handle(FL_SHORTCUT);
  }

  TPrivateDisplay FServer;
  std::unique_ptr<TFullScreenManager> FManager;
  std::unique_ptr<TfrmPlayer> FForm;
  Fl_Window* FPanel = nullptr;
  std::vector<std::string> FEvents;
};

TEST_P(PlayerForm, OpenPauseSeekFullScreenAndClose) {
  // Opened paused, it shows its first picture; played a little and paused.
  static_cast<Fl_Button*>(Labelled(*FForm, "Open Pause&d"))->value(1);
  FForm->OpenMedia(ColourClip(), false);
  ASSERT_TRUE(PumpUntil([&] { return Count("Play") == 1 && Count("Pause") == 1; })) << Centre();
  ASSERT_TRUE(Shows(255, 0, 0)) << Centre();
  Press("&Pause");
  ASSERT_TRUE(PumpUntil([&] { return FForm->Logic().Player.CurrentPTS() > 200000; })) << Centre();
  Press("&Pause");
  ASSERT_TRUE(PumpUntil([&] { return Count("Pause") == 2; })) << Centre();
  EXPECT_EQ(Count("End"), 0) << Centre();
  // The seek bar at the middle of the clip: its fourth second, green.
  auto* LBar = static_cast<Fl_Slider*>(FForm->child(1));
  ASSERT_TRUE(LBar->active());
  LBar->value(LBar->maximum() / 2);
  LBar->do_callback();
  EXPECT_TRUE(Shows(0, 255, 0)) << Centre();

  // Full screen, and back: once the form has its size (from the window
  // manager, which answers later), the video area fills it, then every
  // control is where it was.
  const TLayout LBefore = LayoutOf(*FForm);
  const int LWidth = FForm->w(), LHeight = FForm->h();
  FForm->Panel1DblClick();
  ASSERT_TRUE(PumpUntil([&] { return FForm->w() == Fl::w() && FForm->h() == Fl::h(); }))
      << FForm->w() << "x" << FForm->h();
  EXPECT_TRUE(FPanel->x() == 0 && FPanel->y() == 0 && FPanel->w() == FForm->w() && FPanel->h() == FForm->h())
      << Describe(LayoutOf(*FForm));
  EXPECT_FALSE(FForm->child(1)->visible());
  EXPECT_TRUE(Shows(0, 255, 0)) << "in full screen " << Centre();

  Escape();
  ASSERT_TRUE(PumpUntil([&] { return FForm->w() == LWidth && FForm->h() == LHeight && !FForm->fullscreen_active(); }))
      << FForm->w() << "x" << FForm->h();
  EXPECT_EQ(LayoutOf(*FForm), LBefore) << "before: " << Describe(LBefore) << "\nafter: " << Describe(LayoutOf(*FForm));
  EXPECT_TRUE(Shows(0, 255, 0)) << "after full screen " << Centre();

  FForm->hide();
  EXPECT_TRUE(PumpUntil([&] { return Count("Stop") == 1; }));
  EXPECT_EQ(Count("failed"), 0);
}

INSTANTIATE_TEST_SUITE_P(Displays, PlayerForm, ::testing::Values(false, true), [](const auto& AInfo) {
  return std::string(AInfo.param ? "UnderAWindowManager" : "WithoutAWindowManager");
});

}  // namespace
}  // namespace wodex::demo
