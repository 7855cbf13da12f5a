/*
 * Starts Xvfb as a child process, learns its display number through a pipe and opens one Xlib
 * connection to it, over which windows are made, inspected and read back and input is faked. Calls
 * that change windows or send input end in XSync, so the server has handled them on return.
 * Queries on a window that may be gone swap in an error handler that ignores errors, sync, then
 * restore the old one, as Xlib's default handler ends the program. image() and pixel() ask
 * geometry() first; key() and typeKeysym() go through keycodeOf(), which may change the server's
 * keyboard mapping.
 */
#include "tools/clap-host/x11/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace testhost {

namespace {

// Where the lowest set bit of a colour mask sits, and how many bits it spans.
int shiftOf(unsigned long mask) {
  int shift = 0;
  // A zero mask would never reach a set bit, so it ends the loop at once with shift 0. A mask of
  // 0xff00 is halved eight times and gives 8.
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

std::vector<int> XServer::Picture::at(uint32_t x, uint32_t y) const {
  const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
  return {p[0], p[1], p[2]};
}

XServer::XServer(uint32_t width, uint32_t height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    // The server keeps nothing of ours open: a reader of our output must not wait for it.
    const int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
      dup2(quiet, STDIN_FILENO);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    // The write end stays open across exec, as pipe() does not mark it close-on-exec; Xvfb gets
    // its number as text and writes the chosen display number there.
    const std::string fd = std::to_string(fds[1]);
    // -noreset: a server whose last client leaves resets, and a connection opened at that moment
    // fails; a window closing its connection just as another opens one must not meet that.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // With the parent's copy closed, the child holds the write end alone, so a child that dies gives
  // end of file here instead of a full time-out.
  close(fds[1]);
  std::string number;
  // The 20 seconds below apply to each byte, not to the whole number. Reading "57" and a newline
  // leaves number at "57" and makes the name ":57".
  pollfd waitFor{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&waitFor, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // No digits means the server did not start. display_ stays null, so running() is false, and the
  // destructor still reaps the child if there is one.
  if (number.empty()) return;
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
}

XServer::~XServer() {
  if (displaySet_) {
    if (savedDisplay_)
      setenv("DISPLAY", savedDisplay_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  // The connection goes before the server does: an Xlib call on a connection whose server has died
  // ends the program by default. waitpid then keeps the child from staying a zombie.
  if (display_ != nullptr) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void XServer::useAsDisplay() {
  // A second call must not get further, or it would save our own display name as the one to
  // restore.
  if (name_.empty() || displaySet_) return;
  if (const char* old = std::getenv("DISPLAY")) savedDisplay_ = old;
  setenv("DISPLAY", name_.c_str(), 1);
  displaySet_ = true;
}

unsigned long XServer::window(uint32_t width, uint32_t height, int x, int y) {
  if (display_ == nullptr) return 0;
  ::Window w =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0);
  XMapWindow(display_, w);
  // The round trip makes sure the window exists on the server before its id is handed to another
  // connection.
  XSync(display_, False);
  return w;
}

void XServer::destroyWindow(unsigned long window) {
  if (display_ == nullptr) return;
  // The window must still exist, since errors are not ignored here as they are in the queries.
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

std::vector<unsigned long> XServer::children(unsigned long window) {
  std::vector<unsigned long> list;
  if (display_ == nullptr) return list;
  // Errors of earlier requests arrive during this sync and so still reach the previous handler,
  // not the one that ignores them.
  XSync(display_, False);
  ::Window root = 0, parent = 0, *kids = nullptr;
  unsigned int count = 0;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (XQueryTree(display_, window, &root, &parent, &kids, &count) != 0) {
    list.assign(kids, kids + count);
    if (kids != nullptr) XFree(kids);
  }
  // Errors come in asynchronously; syncing before the handler is restored keeps a late one from
  // reaching the previous handler.
  XSync(display_, False);
  XSetErrorHandler(previous);
  return list;
}

std::optional<XServer::Geometry> XServer::geometry(unsigned long window) {
  if (display_ == nullptr) return std::nullopt;
  XSync(display_, False);
  XWindowAttributes a{};
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const bool ok = XGetWindowAttributes(display_, window, &a) != 0;
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (!ok) return std::nullopt;
  return Geometry{a.x,
                  a.y,
                  uint32_t(a.width),
                  uint32_t(a.height),
                  a.map_state != IsUnmapped,
                  a.map_state == IsViewable};
}

std::optional<XServer::Picture> XServer::image(unsigned long window) {
  std::optional<Geometry> g = geometry(window);
  // XGetImage fails with BadMatch on a window that is not viewable, and also on one reaching
  // beyond the screen, which ends in the null check below.
  if (!g || !g->viewable) return std::nullopt;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image = XGetImage(display_, window, 0, 0, g->width, g->height, AllPlanes, ZPixmap);
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (image == nullptr) return std::nullopt;
  Picture picture{g->width, g->height, std::vector<uint8_t>(size_t(g->width) * g->height * 4)};
  const int red = shiftOf(image->red_mask), green = shiftOf(image->green_mask),
            blue = shiftOf(image->blue_mask);
  for (uint32_t y = 0; y < g->height; ++y) {
    for (uint32_t x = 0; x < g->width; ++x) {
      const unsigned long pixel = XGetPixel(image, int(x), int(y));
      uint8_t* out = picture.rgba.data() + (size_t(y) * g->width + x) * 4;
      // Masking and then shifting isolates one channel: pixel 0x336699 with red mask 0xff0000
      // gives 0x330000, and shifted by 16 that is 0x33, or 51.
      out[0] = uint8_t((pixel & image->red_mask) >> red);
      out[1] = uint8_t((pixel & image->green_mask) >> green);
      out[2] = uint8_t((pixel & image->blue_mask) >> blue);
      out[3] = 255;
    }
  }
  XDestroyImage(image);
  return picture;
}

std::optional<std::vector<int>> XServer::pixel(unsigned long window, uint32_t x, uint32_t y) {
  std::optional<Geometry> g = geometry(window);
  // The bounds are checked here because a request outside the window may fail or return what lies
  // around it. Only a 1 x 1 image is fetched after that.
  if (!g || !g->viewable || x >= g->width || y >= g->height) return std::nullopt;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image = XGetImage(display_, window, int(x), int(y), 1, 1, AllPlanes, ZPixmap);
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (image == nullptr) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0);
  std::vector<int> rgb = {int((value & image->red_mask) >> shiftOf(image->red_mask)),
                          int((value & image->green_mask) >> shiftOf(image->green_mask)),
                          int((value & image->blue_mask) >> shiftOf(image->blue_mask))};
  XDestroyImage(image);
  return rgb;
}

bool XServer::pressButton(bool down) {
  if (display_ == nullptr) return false;
  const bool ok = XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime) != 0;
  XSync(display_, False);
  return ok;
}

void XServer::resizeWindow(unsigned long window, uint32_t width, uint32_t height) {
  // X refuses a window with a zero width or height.
  if (display_ == nullptr || width == 0 || height == 0) return;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XResizeWindow(display_, window, width, height);
  XSync(display_, False);
  XSetErrorHandler(previous);
}

std::optional<std::pair<int, int>> XServer::onRoot(unsigned long window, int x, int y) {
  if (display_ == nullptr) return std::nullopt;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  const bool ok = XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y,
                                        &rootX, &rootY, &child) != 0;
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (!ok) return std::nullopt;
  return std::make_pair(rootX, rootY);
}

bool XServer::movePointer(int x, int y) {
  if (display_ == nullptr) return false;
  const bool ok = XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime) != 0;
  XSync(display_, False);
  return ok;
}

bool XServer::button(unsigned button, bool down) {
  if (display_ == nullptr) return false;
  const bool ok = XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime) != 0;
  XSync(display_, False);
  return ok;
}

// Reads the mapping afresh on each call, so a keysym bound earlier is found again at level 0 and
// takes no second spare. Callers check display_ first. Keycodes start at 8, which leaves 0 free to
// mean none.
std::pair<unsigned char, int> XServer::keycodeOf(unsigned long keysym) {
  int low = 0, high = 0;
  XDisplayKeycodes(display_, &low, &high);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(display_, KeyCode(low), high - low + 1, &perCode);
  if (map == nullptr) return {0, 0};
  std::pair<unsigned char, int> found{0, 0};
  for (int code = low; code <= high && found.first == 0; ++code) {
    // The map holds perCode entries for each keycode, starting at low: with low 8 and perCode 7,
    // code 38 starts at entry 210.
    const KeySym* syms = map + size_t(code - low) * size_t(perCode);
    // Only the plain and the shifted level count, because Shift is the one modifier typeKeysym()
    // can hold. A keysym found only on a higher level is treated as missing.
    for (int level = 0; level < std::min(perCode, 2); ++level) {
      if (syms[level] == keysym) {
        found = {static_cast<unsigned char>(code), level};
        break;
      }
    }
  }
  // Collected once, before the first binding: afterwards a bound spare no longer looks empty, and
  // a new scan would drop it from the rotation.
  if (!sparesFound_) {
    sparesFound_ = true;
    for (int code = high; code >= low; --code) {
      const KeySym* syms = map + size_t(code - low) * size_t(perCode);
      if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
        spareKeycodes_.push_back(static_cast<unsigned char>(code));
    }
  }
  XFree(map);
  if (found.first != 0 || spareKeycodes_.empty()) return found;
  // Bound to the next spare keycode on both levels, so Shift makes no difference.
  const unsigned char code = spareKeycodes_[nextSpare_++ % spareKeycodes_.size()];
  KeySym both[2] = {KeySym(keysym), KeySym(keysym)};
  XChangeKeyboardMapping(display_, code, 2, both, 1);
  XSync(display_, False);
  return {code, 0};
}

bool XServer::key(unsigned long keysym, bool down) {
  if (display_ == nullptr) return false;
  // The shift level is dropped, so a caller who wants the shifted symbol must press Shift itself.
  const unsigned char code = keycodeOf(keysym).first;
  if (code == 0) return false;
  const bool ok = XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) != 0;
  XSync(display_, False);
  return ok;
}

bool XServer::typeKeysym(unsigned long keysym) {
  if (display_ == nullptr) return false;
  const auto [code, level] = keycodeOf(keysym);
  if (code == 0) return false;
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  bool ok = true;
  if (level == 1) ok = XTestFakeKeyEvent(display_, shift, True, CurrentTime) != 0;
  ok = ok && XTestFakeKeyEvent(display_, code, True, CurrentTime) != 0;
  ok = ok && XTestFakeKeyEvent(display_, code, False, CurrentTime) != 0;
  // Sent whatever ok says, so that a failed key event does not leave Shift held for later input.
  if (level == 1) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XSync(display_, False);
  return ok;
}

}  // namespace testhost
