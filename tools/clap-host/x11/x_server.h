#pragma once
// A private X server for tests, benchmarks and tools: Xvfb on a display number it picks itself, so
// parallel programs never collide, with a second connection of ours that looks at it from outside.
//
//   testhost::XServer x;                        // starts Xvfb; x.running() says whether it did
//   x.useAsDisplay();                           // DISPLAY names it while x lives
//   unsigned long parent = x.window(847, 996);  // a mapped top-level window, the host's
//   x.children(parent);                         // what the plug-in put into it (XQueryTree)
//   testhost::XServer::Picture p = x.image(child);   // its pixels (XGetImage), RGBA
//
// Window ids are X ids (XID); Xlib's own header stays out of this one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace testhost {

class XServer {
 public:
  struct Geometry {
    int x = 0, y = 0;  // relative to the parent
    uint32_t width = 0, height = 0;
    bool mapped = false;  // mapped itself (its parents may not be)
    bool viewable = false;
  };
  struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows top first
    // The pixel at (x, y) as {r, g, b}.
    std::vector<int> at(uint32_t x, uint32_t y) const;
  };

  // A screen of width x height pixels, 24 bits deep. Sizes of windows read back with image() must
  // fit on it.
  explicit XServer(uint32_t width = 2048, uint32_t height = 2048);
  ~XServer();  // restores DISPLAY, closes our connection, stops the server
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool running() const { return display_ != nullptr; }
  _XDisplay* display() const { return display_; }
  std::string name() const { return name_; }  // ":N"
  // Points DISPLAY at this server until the object goes.
  void useAsDisplay();

  // A mapped top-level window of that size at (x, y) on the root, with a black background; 0 on
  // failure. Windows read back with image() must not overlap: the server keeps no hidden pixels.
  unsigned long window(uint32_t width, uint32_t height, int x = 0, int y = 0);
  void destroyWindow(unsigned long window);
  // The children of `window`, bottom first; empty when it has none or does not exist.
  std::vector<unsigned long> children(unsigned long window);
  std::optional<Geometry> geometry(unsigned long window);
  // The window's pixels as the server holds them; nothing when it is not viewable.
  std::optional<Picture> image(unsigned long window);
  // One pixel of the window as {r, g, b}; nothing when it is not viewable.
  std::optional<std::vector<int>> pixel(unsigned long window, uint32_t x, uint32_t y);
  // Presses or releases pointer button 1 through XTest, as a user would.
  bool pressButton(bool down);

  // Input through XTest, as a user would give it; each waits until the server has it.
  void resizeWindow(unsigned long window, uint32_t width, uint32_t height);
  // Where (x, y) of the window lies on the root window.
  std::optional<std::pair<int, int>> onRoot(unsigned long window, int x = 0, int y = 0);
  // Moves the pointer to (x, y) of the root window.
  bool movePointer(int x, int y);
  // Presses or releases pointer button `button` (1 left, 3 right, 4 and 5 the wheel).
  bool button(unsigned button, bool down);
  // Presses or releases the key of an X keysym. A keysym on no key of the keyboard is first bound
  // to a spare keycode, as xdotool does, and stays bound.
  bool key(unsigned long keysym, bool down);
  // Types one keysym: Shift is held around it when the keysym is on its key's shifted level.
  bool typeKeysym(unsigned long keysym);

 private:
  int pid_ = -1;
  _XDisplay* display_ = nullptr;
  std::string name_;
  std::optional<std::string> savedDisplay_;
  bool displaySet_ = false;
  // Keycodes this server's keyboard had no keysym on, bound to keysyms typed since; reused
  // oldest first when all are taken.
  std::vector<unsigned char> spareKeycodes_;
  size_t nextSpare_ = 0;
  bool sparesFound_ = false;
  // The keycode and shift level of a keysym, binding a spare keycode when needed; 0 when none.
  std::pair<unsigned char, int> keycodeOf(unsigned long keysym);
};

}  // namespace testhost
