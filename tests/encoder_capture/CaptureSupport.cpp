/*
 * Gives the capture tests an X server of their own, a client to put windows on it, and a reader
 * for what the capture delivers. The private display starts Xvfb as a child process and sets
 * DISPLAY to it; the client connects through that variable, so the display has to be up first and
 * outlive the client. The server's number comes back through a pipe, and without it DISPLAY stays
 * as it was. The capture is opened through FFmpeg as the input format gdicapture, and its packets
 * are read with a time limit on retries.
 */
#include "CaptureSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "common/TestSupport.h"
#include "encoder/GDICapture.h"
#include "foundation/FFLoad.h"
#include "foundation/FormatRegistry.h"
#include "runtime/XCBStubs.h"

namespace wodex::test {

TPrivateDisplay::TPrivateDisplay(int AWidth, int AHeight, int ADepth) {
  int LPipe[2];
  if (pipe2(LPipe, O_CLOEXEC) != 0) return;
  const std::string LScreen = std::to_string(AWidth) + "x" + std::to_string(AHeight) + "x" + std::to_string(ADepth);
  // Without GLX, which no capture test needs, the server starts several times faster.
  const char* LArgs[] = {"Xvfb",      "-displayfd", "3",   "-screen", "0", LScreen.c_str(), "-nolisten", "tcp",
                         "-extension", "GLX",        nullptr};
  const pid_t LParent = getpid();
  FPid = fork();
  if (FPid == 0) {
    // The server ends with the test, also when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, and then the signal would never come. A
    // changed parent id shows this.
    if (getppid() != LParent) _exit(127);
    // The copy made by dup2 does not inherit close-on-exec, so the server keeps descriptor 3, the
    // one named after -displayfd.
    dup2(LPipe[1], 3);
    const int LNull = open("/dev/null", O_RDWR);
    dup2(LNull, 0);
    dup2(LNull, 2);
    execvp("Xvfb", const_cast<char**>(LArgs));
    _exit(127);
  }
  // With the parent's own write end closed, a server that dies early gives end of file at once
  // instead of a wait until the deadline.
  close(LPipe[1]);
  if (FPid < 0) {
    close(LPipe[0]);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string LNumber;
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    // Worked out anew in each round, so a number that comes in pieces still has 15 s in all.
    const auto LLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - std::chrono::steady_clock::now()).count();
    pollfd LFd{LPipe[0], POLLIN, 0};
    if (LLeft <= 0 || poll(&LFd, 1, static_cast<int>(LLeft)) <= 0) break;
    char LBuf[32];
    const ssize_t n = read(LPipe[0], LBuf, sizeof(LBuf));
    if (n <= 0) break;
    LNumber.append(LBuf, n);
    if (LNumber.find('\n') != std::string::npos) break;
  }
  close(LPipe[0]);
  while (!LNumber.empty() && (LNumber.back() == '\n' || LNumber.back() == ' ')) LNumber.pop_back();
  // FName stays empty, which tells the destructor to leave DISPLAY alone; the child is still ended
  // there through FPid.
  if (LNumber.empty()) return;
  FName = ":" + LNumber;
  if (const char* LOld = getenv("DISPLAY")) FHadDisplay = true, FOldDisplay = LOld;
  setenv("DISPLAY", FName.c_str(), 1);
}

TPrivateDisplay::~TPrivateDisplay() {
  if (!FName.empty()) {
    if (FHadDisplay)
      setenv("DISPLAY", FOldDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  // After a failed fork FPid is -1, and kill with -1 would signal every process the user may
  // reach.
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(FPid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > LDeadline) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      break;
    }
    std::this_thread::yield();
  }
}

TXClient::TXClient() {
  std::string LError;
  if (!XCBLoad(FFLoader.LibraryPath(), LError)) {
    ADD_FAILURE() << LError;
    return;
  }
  // A null name means the server in DISPLAY. The result is not null on failure, so the error has
  // to be asked for.
  FConn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(FConn)) {
    ADD_FAILURE() << "no X server";
    return;
  }
  FScreen = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data;
}

TXClient::~TXClient() {
  if (FConn) xcb_disconnect(FConn);
}

xcb_window_t TXClient::Create(xcb_window_t AParent, int AX, int AY, int AWidth, int AHeight, uint32_t APixel) {
  const xcb_window_t LWindow = xcb_generate_id(FConn);
  const uint32_t LValues[] = {APixel};
  xcb_create_window_checked(FConn, XCB_COPY_FROM_PARENT, LWindow, AParent ? AParent : Root(), AX, AY, AWidth, AHeight,
                            0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, LValues);
  xcb_map_window(FConn, LWindow);
  Sync();
  return LWindow;
}

void TXClient::Destroy(xcb_window_t AWindow) {
  xcb_destroy_window(FConn, AWindow);
  Sync();
}

uint32_t TXClient::AllocColor(uint16_t ARed, uint16_t AGreen, uint16_t ABlue) {
  auto LColor =
      XCBReply(xcb_alloc_color_reply(FConn, xcb_alloc_color(FConn, FScreen->default_colormap, ARed, AGreen, ABlue), nullptr));
  EXPECT_TRUE(LColor);
  return LColor ? LColor->pixel : 0;
}

// The server handles a client's requests in order, so once this reply is here the earlier ones
// have been carried out.
void TXClient::Sync() { free(xcb_get_geometry_reply(FConn, xcb_get_geometry(FConn, Root()), nullptr)); }

std::vector<TGeometry> TXClient::OverrideRedirectWindows() {
  std::vector<TGeometry> LResult;
  auto LTree = XCBReply(xcb_query_tree_reply(FConn, xcb_query_tree(FConn, Root()), nullptr));
  if (!LTree) return LResult;
  const xcb_window_t* LChildren = xcb_query_tree_children(LTree.get());
  for (int i = 0; i < xcb_query_tree_children_length(LTree.get()); i++) {
    auto LAttributes = XCBReply(
        xcb_get_window_attributes_reply(FConn, xcb_get_window_attributes(FConn, LChildren[i]), nullptr));
    if (LAttributes && LAttributes->override_redirect && LAttributes->map_state == XCB_MAP_STATE_VIEWABLE)
      LResult.push_back(Geometry(LChildren[i]));
  }
  return LResult;
}

// The window's own position is relative to its parent, so its corner is translated to the root. A
// window that is gone gives an empty geometry.
TGeometry TXClient::Geometry(xcb_window_t AWindow) {
  auto LGeometry = XCBReply(xcb_get_geometry_reply(FConn, xcb_get_geometry(FConn, AWindow), nullptr));
  auto LAt = XCBReply(
      xcb_translate_coordinates_reply(FConn, xcb_translate_coordinates(FConn, AWindow, Root(), 0, 0), nullptr));
  if (!LGeometry || !LAt) return {};
  return {LAt->dst_x, LAt->dst_y, LGeometry->width, LGeometry->height};
}

int TCaptureInput::Open(const std::string& AUrl, const std::map<std::string, std::string>& AOptions,
                        bool ANonBlock) {
  register_gdicapture();
  AVFormatContext* LContext = avformat_alloc_context();
  if (ANonBlock) LContext->flags |= AVFMT_FLAG_NONBLOCK;
  TAVDictionary LOptions;
  for (const auto& [LName, LValue] : AOptions) av_dict_set(LOptions.Ptr(), LName.c_str(), LValue.c_str(), 0);
  // On failure this call frees the context itself, so only a successful open hands it to FContext.
  const int LRet = avformat_open_input(&LContext, AUrl.c_str(), FindInputFormat("gdicapture"), LOptions.Ptr());
  if (LRet >= 0) FContext.reset(LContext);
  return LRet;
}

// Reads at least once and repeats only on EAGAIN; other errors and the end of the input return at
// once.
int TCaptureInput::Read(AVPacket* APacket, std::chrono::milliseconds ALimit) {
  const auto LDeadline = std::chrono::steady_clock::now() + ALimit;
  for (;;) {
    const int LRet = av_read_frame(FContext.get(), APacket);
    if (LRet != AVERROR(EAGAIN) || std::chrono::steady_clock::now() > LDeadline) return LRet;
    // Non-blocking opens come back at once: give the capture a moment.
    if (FContext->flags & AVFMT_FLAG_NONBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

uint32_t PixelAt(const AVPacket* APacket, int AWidth, int x, int y) {
  // Rows follow each other without padding, 4 bytes a pixel in the order blue, green, red. At
  // width 32, pixel (3, 2) begins at byte (2 * 32 + 3) * 4 = 268.
  const uint8_t* p = APacket->data + (static_cast<size_t>(y) * AWidth + x) * 4;
  return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

}  // namespace wodex::test
