#include "platform/linux/x11_window.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "editor/editor.h"
#include "editor/gpu_view.h"
#include "platform/linux/folders.h"
#include "platform/linux/panels.h"
#include "platform/linux/trash.h"
#include "tarn/gpu.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace editor {

namespace {

// Catches the X errors that reach our connection while it lives, then puts the previous handler
// back. Xlib's handler is process-wide and would end the host on any error; errors of our
// connection only arrive inside calls on it, so every such call runs inside a trap. A request
// whose failure matters (a parent window that may not exist) is checked with `failed`, which
// waits for the server's answer.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    caught = false;
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
  }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the requests made so far; whether any of them failed.
  bool failed() {
    XSync(display_, False);
    return caught;
  }
  // Waits for the requests made so far and forgets their errors.
  void clear() {
    XSync(display_, False);
    caught = false;
  }

 private:
  static int handle(Display*, XErrorEvent*) {
    caught = true;
    return 0;
  }
  static inline bool caught = false;
  Display* display_;
  XErrorHandler previous_;
};

uint32_t pixels(double points, double scale) {
  return uint32_t(std::max(1.0, std::round(points * scale)));
}

class X11Window final : public Window {
 public:
  X11Window(Editor& editor, Display* display) : editor_(editor), display_(display) {}
  ~X11Window() override;

  // The X window, its surface, the GPU view and the descriptors; false when any is missing.
  bool make();

  bool attach(const clap_window& parent) override;
  void setVisible(bool visible) override;
  bool isShowing() const override { return attached_ && visible_; }
  void repaint() override {
    gpu_->dirty = true;
    requestDisplay();
  }
  void idle() override;
  bool startTimer(std::function<void()> tick) override;
  bool animate(bool) override { return false; }
  bool setScale(double scale) override;
  double scale() const override { return scale_; }
  bool pointerHeld() const override;
  void setViewSize(double width, double height) override;
  std::filesystem::path settingsFolder() const override { return editor::settingsFolder(); }
  std::filesystem::path presetsFolder() const override { return editor::presetsFolder(); }
  bool choosePresetFile(bool save, const std::string& name,
                        std::function<void(const std::string&)> chosen) override {
    return panels_.choose(save, name, presetsFolder(), std::move(chosen));
  }
  bool trash(const std::filesystem::path& path) override { return moveToTrash(path); }
  bool capture(Capture done) override {
    if (!gpu_->capture(std::move(done))) return false;
    requestDisplay();
    return true;
  }
  int fd() const override { return events_; }
  void handleEvents() override;
  void descriptorWatched(bool watched) override;

 private:
  void drainEvents();
  // Asks the host's loop for a display soon, through the descriptor, as a window system would
  // after a change; `display` then draws what is due.
  void requestDisplay();
  void display();
  void resizeView();
  // The host destroyed its window, and ours with it: the surface goes, nothing is asked of the
  // window any more.
  void windowGone();
  void armTimer(bool on);

  Editor& editor_;
  Display* display_;           // our own connection, closed last
  ::Window view_ = 0;          // the editor's window; a child of the root until attached
  int events_ = -1;            // epoll over the X connection, timer_ and wake_
  int timer_ = -1;             // timerfd of the window's own tick
  int wake_ = -1;              // eventfd: a display was asked for
  bool displayAsked_ = false;  // wake_ holds a request not yet served
  int warmWakes_ = 0;          // displays asked for while the device is still coming
  std::unique_ptr<GpuView> gpu_;
  std::function<void()> tick_;  // the window's own timer calls it
  PresetPanels panels_;
  bool watched_ = false;   // the host watches events_
  bool attached_ = false;  // reparented into the host's window
  bool visible_ = false;   // mapped
  bool gone_ = false;      // destroyed with the host's window
  double scale_ = 1;       // pixels per point
  double width_ = GpuView::kDefaultWidth, height_ = GpuView::kDefaultHeight;  // points
};

bool X11Window::make() {
  const int screen = DefaultScreen(display_);
  XColor background{};
  background.red = 19 * 257;
  background.green = 0;
  background.blue = 30 * 257;
  background.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(display_, DefaultColormap(display_, screen), &background);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = background.pixel;
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  {
    ErrorTrap trap(display_);
    view_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, pixels(width_, scale_),
                          pixels(height_, scale_), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWEventMask, &attributes);
    if (trap.failed()) view_ = 0;
  }
  if (view_ == 0) return false;

  WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  source.display = display_;
  source.window = uint64_t(view_);
  WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  WGPUInstance instance = GpuView::sharedInstance();
  WGPUSurface surface = instance ? wgpuInstanceCreateSurface(instance, &desc) : nullptr;
  if (surface == nullptr) return false;
  gpu_ = GpuView::open(editor_, surface);
  if (!gpu_) return false;
  gpu_->setScale(float(scale_));
  gpu_->setViewSize(float(width_), float(height_));

  events_ = epoll_create1(EPOLL_CLOEXEC);
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (events_ < 0 || timer_ < 0 || wake_ < 0) return false;
  for (int watched : {ConnectionNumber(display_), timer_, wake_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = watched;
    if (epoll_ctl(events_, EPOLL_CTL_ADD, watched, &event) != 0) return false;
  }
  return true;
}

X11Window::~X11Window() {
  panels_.cancel();
  armTimer(false);
  tick_ = nullptr;
  // The surface goes before the window it draws into and before the connection.
  if (gpu_) GpuView::keep(gpu_);
  gpu_.reset();
  {
    ErrorTrap trap(display_);  // the host may have destroyed its window, and ours with it
    if (view_ != 0) XDestroyWindow(display_, view_);
    trap.failed();
    XCloseDisplay(display_);
  }
  if (timer_ >= 0) close(timer_);
  if (wake_ >= 0) close(wake_);
  if (events_ >= 0) close(events_);
}

bool X11Window::attach(const clap_window& parent) {
  if (gone_) return false;
  if (parent.api != nullptr && std::strcmp(parent.api, CLAP_WINDOW_API_X11) != 0) return false;
  const ::Window host = ::Window(parent.x11);
  if (host == 0) return false;
  {
    ErrorTrap trap(display_);
    trap.clear();  // an earlier request's error is not this parent's
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, host, &attributes) == 0 || trap.failed()) return false;
    XReparentWindow(display_, view_, host, 0, 0);
    if (trap.failed()) return false;
  }
  attached_ = true;
  gpu_->idle(isShowing());
  return true;
}

void X11Window::setVisible(bool visible) {
  visible_ = visible;
  if (gone_) return;
  ErrorTrap trap(display_);
  if (visible) {
    XMapWindow(display_, view_);
    gpu_->dirty = true;
    requestDisplay();
  } else {
    XUnmapWindow(display_, view_);
  }
  XFlush(display_);
}

void X11Window::drainEvents() {
  ErrorTrap trap(display_);  // errors of earlier requests arrive here, with the events
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == Expose || event.type == MapNotify) {
      gpu_->dirty = true;
      requestDisplay();
    }
    if (event.type == DestroyNotify && event.xdestroywindow.window == view_) windowGone();
  }
}

void X11Window::idle() {
  drainEvents();
  gpu_->idle(isShowing());
}

void X11Window::requestDisplay() {
  if (displayAsked_ || wake_ < 0) return;
  const uint64_t one = 1;
  displayAsked_ = write(wake_, &one, sizeof(one)) == ssize_t(sizeof(one));
}

// How often a window whose device is still coming asks for the next display at once instead of
// waiting for its timer: the adapter and device answers each need one more round of events.
constexpr int kWarmWakes = 20;

void X11Window::display() {
  gpu_->idle(isShowing());
  if (!gpu_->ready() && !gpu_->failed() && warmWakes_ < kWarmWakes) {
    ++warmWakes_;
    requestDisplay();
  }
}

void X11Window::handleEvents() {
  uint64_t count = 0;
  const bool timed = read(timer_, &count, sizeof(count)) == ssize_t(sizeof(count));
  bool asked = false;
  if (displayAsked_ && read(wake_, &count, sizeof(count)) == ssize_t(sizeof(count))) {
    displayAsked_ = false;
    asked = true;
  }
  drainEvents();
  if (timed && tick_)
    tick_();  // its idle draws what is due
  else if (asked)
    display();
}

void X11Window::armTimer(bool on) {
  if (timer_ < 0) return;
  itimerspec spec{};
  if (on) {
    spec.it_interval.tv_nsec = kWindowTickMs * 1000000L;
    spec.it_value = spec.it_interval;
  }
  timerfd_settime(timer_, 0, &spec, nullptr);
}

bool X11Window::startTimer(std::function<void()> tick) {
  if (!watched_ || !tick) return false;
  tick_ = std::move(tick);
  armTimer(true);
  return true;
}

void X11Window::descriptorWatched(bool watched) {
  watched_ = watched;
  if (!watched) {
    armTimer(false);
    tick_ = nullptr;
  }
}

bool X11Window::setScale(double scale) {
  if (!(std::isfinite(scale) && scale > 0)) return false;
  scale_ = scale;
  resizeView();  // before the surface follows: see resizeView
  gpu_->setScale(float(scale));
  requestDisplay();
  return true;
}

bool X11Window::pointerHeld() const {
  ::Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  ErrorTrap trap(display_);
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                     &mask))
    return false;
  return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

void X11Window::setViewSize(double width, double height) {
  if (!(width > 0 && height > 0)) return;
  width_ = width;
  height_ = height;
  resizeView();
  editor_.setViewSize(float(width), float(height));
  gpu_->setViewSize(float(width), float(height));
  gpu_->dirty = true;
  requestDisplay();
}

void X11Window::resizeView() {
  // The window takes its new size before the surface is configured for it: a swap chain made for
  // a size the window does not have yet loses its first picture. And a surface must not be
  // configured for a window that is gone, so this waits for the answer.
  if (gone_) return;
  ErrorTrap trap(display_);
  XResizeWindow(display_, view_, pixels(width_, scale_), pixels(height_, scale_));
  if (trap.failed()) windowGone();
}

void X11Window::windowGone() {
  if (gone_) return;
  gone_ = true;
  view_ = 0;
  attached_ = false;
  gpu_->dropSurface();
}

}  // namespace

std::unique_ptr<Window> createX11Window(Editor& editor) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  auto window = std::make_unique<X11Window>(editor, display);
  if (!window->make()) return nullptr;
  return window;
}

}  // namespace editor
