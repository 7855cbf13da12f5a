#include "platform/linux/x11_window.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "platform/linux/file_chooser.h"
#include "platform/linux/folders.h"
#include "platform/linux/logind_watch.h"
#include "platform/linux/panels.h"
#include "platform/linux/spawn.h"
#include "platform/linux/trash.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_input.h"
#include "sound/editor_controller.h"
#include "tarn/gpu.h"
#include "tarn/log.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/linux/x11_scroll.h"

namespace editor {

namespace {

using tarn::ui::PointerPhase;
using x11::ErrorTrap;
using Kind = ViewCall::Kind;

ViewTap& viewTap() {
  static ViewTap tap;
  return tap;
}

// A pointer call at design point p.
ViewCall pointerCall(PointerPhase phase, Editor::Point p, unsigned modifiers) {
  return {.kind = Kind::Pointer, .phase = phase, .x = p.x, .y = p.y, .modifiers = modifiers};
}

uint32_t pixels(double points, double scale) {
  return uint32_t(std::max(1.0, std::round(points * scale)));
}

// Whether a checked request succeeded, judged by its own answer alone: an error of another request
// on the connection (one of ours made earlier, a library's from another thread) never counts.
bool succeeded(xcb_connection_t* xcb, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(xcb, cookie);
  const bool ok = error == nullptr;
  std::free(error);
  return ok;
}

// Whether `window` exists, by the answer to a request about it.
bool windowExists(xcb_connection_t* xcb, ::Window window) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      xcb, xcb_get_window_attributes(xcb, xcb_window_t(window)), &error);
  const bool exists = reply != nullptr && error == nullptr;
  std::free(reply);
  std::free(error);
  return exists;
}

// A WebGPU surface on `window`, drawn through `display`. [gpu-thread]
WGPUSurface makeSurface(WGPUInstance instance, Display* display, ::Window window) {
  WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  source.display = display;
  source.window = uint64_t(window);
  WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  return instance ? wgpuInstanceCreateSurface(instance, &desc) : nullptr;
}

// Surface connections nothing draws through any more. The renderer's thread lets go of them; the
// host's thread closes them, as the traps that keep the server's late answers from Xlib's default
// handler are the host thread's.
std::mutex retiredMutex;
std::vector<Display*> retiredConnections;

// [any] The connection is closed by the host's thread's next closeRetiredConnections.
void closeSurfaceConnection(void* connection) {
  std::lock_guard lock(retiredMutex);
  retiredConnections.push_back(static_cast<Display*>(connection));
}

// A surface's connection, opened by the first surface made on it. [gpu-thread]
struct SurfaceConnection {
  SurfaceConnection() = default;
  SurfaceConnection(const SurfaceConnection&) = delete;
  SurfaceConnection& operator=(const SurfaceConnection&) = delete;
  ~SurfaceConnection() {
    if (display != nullptr) closeSurfaceConnection(display);
  }
  // The connection; null when the display cannot be opened (every try opens it anew).
  Display* open() {
    if (display == nullptr) display = XOpenDisplay(name.c_str());
    if (display == nullptr)
      tarn::logFormat(tarn::LogLevel::Error, "Quenz editor: no connection to the display %s",
                      name.c_str());
    return display;
  }

  std::string name;  // the window's display
  Display* display = nullptr;
};

}  // namespace

// What the server still answers to the driver's requests is read by the close, inside a trap:
// never by Xlib's default handler.
void closeRetiredConnections() {
  std::vector<Display*> closing;
  {
    std::lock_guard lock(retiredMutex);
    closing.swap(retiredConnections);
  }
  for (Display* display : closing) {
    ErrorTrap trap(display);
    XCloseDisplay(display);
  }
}

namespace {

// What the view listens to on its own window: drawing, its place in the tree, input and focus,
// and its properties (the clipboard's transfers arrive in one).
constexpr long kViewEvents = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                             LeaveWindowMask | FocusChangeMask | PropertyChangeMask |
                             VisibilityChangeMask;
// On each ancestor: unmapping, reparenting and the window manager's state properties.
constexpr long kAncestorEvents = StructureNotifyMask | PropertyChangeMask;

// The text a keysym types when no input method says (libxkbcommon knows every keysym's
// character).
std::string keysymText(KeySym sym) {
  char buffer[16];
  const int n = xkb_keysym_to_utf8(xkb_keysym_t(sym), buffer, sizeof buffer);
  return n > 1 ? std::string(buffer, size_t(n - 1)) : std::string();
}

class X11Window final : public Window {
 public:
  X11Window(Editor& editor, Display* display)
      : editor_(editor), display_(display), xcb_(XGetXCBConnection(display)) {}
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
  void idle(bool frameWanted) override;
  bool startTimer(std::function<void()> tick) override;
  bool animate(bool) override { return false; }
  bool setScale(double scale) override;
  double scale() const override { return scale_; }
  bool pointerHeld() const override {
    return (buttons() & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  }
  void setViewSize(double width, double height) override;
  std::filesystem::path settingsFolder() const override { return editor::settingsFolder(); }
  void readClipboardText(std::function<void(const std::string&)> done) override;
  void setClipboardText(const std::string& text) override;
  bool takeKeyboard() override;
  bool openLink(const std::string& url) override;
  std::filesystem::path presetsFolder() const override { return editor::presetsFolder(); }
  bool choosePresetFile(bool save, const std::string& name,
                        std::function<void(const std::string&)> chosen) override;
  bool trash(const std::filesystem::path& path) override { return moveToTrash(path); }
  bool capture(Capture done) override {
    if (!gpu_->capture(std::move(done))) return false;
    requestDisplay();
    return true;
  }
  GpuView* gpuView() const override { return gpu_.get(); }
  int fd() const override { return events_; }
  void handleEvents() override;
  void descriptorWatched(bool watched) override;

 private:
  // ---- Serving the descriptor ----
  // Everything that is ready: X events, the system bus, the file chooser, the links' processes,
  // a silent clipboard owner. Never blocks.
  void serve();
  void drainEvents();
  void dispatch(XEvent& event);
  void serveBus();
  void serveChooser();
  // Nothing could show a file dialog: the editor says so.
  void noFileDialog();
  void reapLinks();
  bool watch(int fd, uint32_t events);
  void unwatch(int fd);

  // ---- Input ----
  void keyEvent(XKeyEvent& event);
  void buttonPress(XButtonEvent& event);
  void buttonRelease(XButtonEvent& event);
  void motion(const XMotionEvent& event);
  // An XI2 event of the pointer: the core event it stands for, or a smooth scroll.
  void pointerEvent(XGenericEventCookie& cookie);
  // Hands a press the editor did not use to the host (its release follows it there).
  void forwardPress(const XButtonEvent& event);
  void leaving(const XCrossingEvent& event);
  void focusOut(const XFocusChangeEvent& event);
  // The design point under pixel (x, y) of the view.
  Editor::Point designPoint(int x, int y) const;
  // Hands the event to the host's window, where it would have gone without us.
  void forward(XEvent event, long mask);
  // A press whose release X will not deliver: the editor hears a cancel.
  void cancelPress();
  // Opens the input method and its context for our window, once.
  void openInputMethod();
  // What the window's input needs only once it is shown (key releases without auto-repeat,
  // smooth scrolling), one step a call; nothing once all are done.
  void finishSetUp();
  static constexpr int kSetUpSteps = 2;
  // After handled input: the next tick draws when the editor asks.
  void changed() {
    if (editor_.repaint) gpu_->dirty = true;
  }
  unsigned buttons() const;  // the pointer's button mask now

  // Makes `call` on the editor, through the tap when one is set; the editor's answer, or the
  // tap's (true for the calls that answer nothing).
  bool deliver(ViewCall call);

  // ---- Where the window is ----
  void cameraOff() { editor_.controller.cameraChosen(false); }
  // Watches every ancestor up to the root (the old ones no longer).
  void watchAncestors();
  bool isAncestor(::Window window) const;
  // An ancestor's window-manager state changed: iconified or hidden turns the camera off.
  void ancestorState(::Window window, Atom atom);
  // The host's top-level window: the ancestor the window manager manages, else the root's child.
  ::Window topLevel();

  // Whether a frame drawn now could be seen: shown, viewable (our window and every ancestor
  // mapped) and not fully covered. Only the drawing follows this; the camera keeps its own rules.
  bool canBeSeen() const { return isShowing() && viewable_ && !obscured_; }
  // Reads whether our window is viewable after a map, unmap or reparent here or above; a window
  // that can be seen again draws one fresh frame.
  void checkViewable();
  void obscuredChanged(bool obscured);

  void requestDisplay();
  void display();
  void resizeView();
  // The host destroyed its window, and ours with it: the surface goes, nothing is asked of the
  // window any more.
  void windowGone();
  void armTimer(bool on);

  Editor& editor_;
  Display* display_;                 // our own connection, closed last
  xcb_connection_t* xcb_;            // its XCB side, for requests judged by their own answers
  ::Window view_ = 0;                // the editor's window; a child of the root until attached
  ::Window host_ = 0;                // the host's window we were attached to
  ::Window parent_ = 0;              // our parent now: where unused input goes
  int viewX_ = 0, viewY_ = 0;        // our place in the parent, pixels
  std::vector<::Window> ancestors_;  // parent first, up to the root's child
  Atom wmState_ = 0, netWmState_ = 0, netWmHidden_ = 0;
  int events_ = -1;            // epoll over the X connection, timer_, wake_, the bus, the chooser
  int timer_ = -1;             // timerfd of the window's own tick
  int wake_ = -1;              // eventfd: a display was asked for
  bool displayAsked_ = false;  // wake_ holds a request not yet served
  std::unique_ptr<GpuView> gpu_;
  std::function<void()> tick_;  // the window's own timer calls it
  PresetPanels panels_;
  FileChooser chooser_;
  std::unique_ptr<x11::Clipboard> clipboard_;
  std::unique_ptr<LogindWatch> logind_;
  int busFd_ = -1;            // logind_'s descriptor in the epoll set
  uint32_t busEvents_ = 0;    // the events it is watched for
  std::vector<pid_t> links_;  // xdg-open processes not reaped yet
  XIM im_ = nullptr;          // the input method, when there is one
  XIC ic_ = nullptr;
  bool inputMethodTried_ = false;  // opened (or found missing) on the first show
  int setUpStep_ = 0;              // the next step of finishSetUp, one a tick once shown
  int screenSaverBase_ = -1;       // the screen saver extension's first event, -1 without it
  x11::XInputPointer xinput_;      // smooth scrolling, on a server with XI 2.1
  // What became of the last pointer motion's scroll, which a wheel press the server emulates
  // stands for: no delta reached the editor (none moved, or the first after entering only set the
  // values), or the editor used it, or not.
  enum class Scrolled { Nothing, Used, Unused };
  Scrolled lastScroll_ = Scrolled::Nothing;
  x11::ClickCount clicks_;
  bool pressed_ = false;           // button 1 pressed on us, its release not seen yet
  unsigned forwardedButtons_ = 0;  // bit b: button b's press went to the host, so does its release
  int pointerX_ = 0, pointerY_ = 0;  // the pointer at its last event on us, pixels
  Time lastTime_ = 0;                // X time of the user's last input event; 0 before any
  bool watched_ = false;             // the host watches events_
  bool attached_ = false;            // reparented into the host's window
  bool visible_ = false;             // mapped
  bool viewable_ = false;            // the server shows it: it and every ancestor mapped
  bool obscured_ = false;            // fully covered by other windows
  bool gone_ = false;                // destroyed with the host's window
  double scale_ = 1;                 // pixels per point
  double width_ = kDefaultViewWidth, height_ = kDefaultViewHeight;  // points
};

bool X11Window::make() {
  closeRetiredConnections();
  const int screen = DefaultScreen(display_);
  XColor background{};
  background.red = 19 * 257;
  background.green = 0;
  background.blue = 30 * 257;
  background.flags = DoRed | DoGreen | DoBlue;
  {
    ErrorTrap trap(display_);  // only so that no error reaches Xlib's default handler
    XAllocColor(display_, DefaultColormap(display_, screen), &background);
    const xcb_window_t view = xcb_generate_id(xcb_);
    const uint32_t values[] = {uint32_t(background.pixel), uint32_t(kViewEvents)};  // mask order
    if (!succeeded(xcb_, xcb_create_window_checked(
                             xcb_, XCB_COPY_FROM_PARENT, view, RootWindow(display_, screen), 0, 0,
                             uint16_t(pixels(width_, scale_)), uint16_t(pixels(height_, scale_)), 0,
                             XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                             XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values)))
      return false;
    view_ = view;
  }

  // The surface draws through a connection of its own: the Vulkan driver makes requests on it
  // from the renderer's thread and from its own present thread, and neither those nor their
  // errors may meet the window's requests and traps. The renderer's thread opens it with the
  // first surface (the host's thread need not wait for a second connection's set-up) and makes
  // the surface again on it after a device loss; the view holds it until the device has let go
  // of the surface (gpu_view.h).
  auto surfaceConnection = std::make_shared<SurfaceConnection>();
  surfaceConnection->name = DisplayString(display_);
  std::shared_ptr<void> connection = surfaceConnection;
  // The maker does not keep the connection: the view's reference alone decides when it closes.
  auto make = [weak = std::weak_ptr<SurfaceConnection>(surfaceConnection),
               view = view_](WGPUInstance instance) -> WGPUSurface {
    const std::shared_ptr<SurfaceConnection> held = weak.lock();
    Display* display = held ? held->open() : nullptr;
    return display != nullptr ? makeSurface(instance, display, view) : nullptr;
  };
  GpuView::setCacheFolder(editor::cacheFolder());
  gpu_ = GpuView::open(editor_, {make, std::move(connection)});
  if (!gpu_) return false;
  gpu_->setScale(float(scale_));
  gpu_->setViewSize(float(width_), float(height_));

  {
    ErrorTrap trap(display_);
    XSelectInput(display_, view_, kViewEvents);
    int errorBase = 0;
    if (XScreenSaverQueryExtension(display_, &screenSaverBase_, &errorBase))
      XScreenSaverSelectInput(display_, RootWindow(display_, screen), ScreenSaverNotifyMask);
    else
      screenSaverBase_ = -1;
    char* names[] = {const_cast<char*>("WM_STATE"), const_cast<char*>("_NET_WM_STATE"),
                     const_cast<char*>("_NET_WM_STATE_HIDDEN")};
    Atom atoms[3] = {};
    XInternAtoms(display_, names, 3, False, atoms);
    wmState_ = atoms[0];
    netWmState_ = atoms[1];
    netWmHidden_ = atoms[2];
    clipboard_ = std::make_unique<x11::Clipboard>(display_, view_);
    trap.clear();
  }

  events_ = epoll_create1(EPOLL_CLOEXEC);
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (events_ < 0 || timer_ < 0 || wake_ < 0) return false;
  for (int watched : {ConnectionNumber(display_), timer_, wake_})
    if (!watch(watched, EPOLLIN)) return false;
  // Without it a dialog's answer is still read, at the next tick.
  if (chooser_.fd() >= 0) watch(chooser_.fd(), EPOLLIN);

  logind_ = std::make_unique<LogindWatch>();
  busFd_ = logind_->fd();
  busEvents_ = logind_->events();
  if (busFd_ < 0 || !watch(busFd_, busEvents_)) {
    logind_.reset();
    busFd_ = -1;
  }
  return true;
}

// Each loads an extension of the server's, asking it and waiting for each answer, which on a
// loaded machine may wait for the scheduler too: one a tick, not inside gui.create.
void X11Window::finishSetUp() {
  if (gone_) return;
  ErrorTrap trap(display_);
  switch (setUpStep_++) {
    case 0:
      // Key releases only when the key is let go, not between auto-repeated presses.
      XkbSetDetectableAutoRepeat(display_, True, nullptr);
      break;
    case 1:
      xinput_.select(display_, view_);
      break;
    default:
      break;
  }
  trap.clear();
}

X11Window::~X11Window() {
  chooser_.stop();  // its answer is never read, and `chosen` never called
  panels_.cancel();
  for (pid_t pid : links_) processes::leave(pid);
  clipboard_.reset();  // reads still waiting are dropped, uncalled
  if (logind_) unwatch(busFd_);
  logind_.reset();
  armTimer(false);
  tick_ = nullptr;
  // The surface goes before the window it draws into and before the connection. When the
  // renderer's thread is too busy to let go of it at once, the window stays, unmapped, until it
  // has: closing the connection then destroys it.
  const bool released = GpuView::keep(gpu_);
  gpu_.reset();
  {
    ErrorTrap trap(display_);  // the host may have destroyed its window, and ours with it
    if (ic_ != nullptr) XDestroyIC(ic_);
    if (im_ != nullptr) XCloseIM(im_);
    if (view_ != 0) {
      if (released) {
        XDestroyWindow(display_, view_);
      } else {
        XUnmapWindow(display_, view_);
        XReparentWindow(display_, view_, DefaultRootWindow(display_), 0, 0);
      }
    }
    trap.failed();
    if (released) XCloseDisplay(display_);
  }
  if (!released) {
    Display* display = display_;
    GpuView::afterRelease([display] { closeSurfaceConnection(display); });
  }
  if (timer_ >= 0) close(timer_);
  if (wake_ >= 0) close(wake_);
  if (events_ >= 0) close(events_);
  closeRetiredConnections();
}

bool X11Window::watch(int fd, uint32_t events) {
  if (fd < 0 || events_ < 0) return false;
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return epoll_ctl(events_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void X11Window::unwatch(int fd) {
  if (fd >= 0 && events_ >= 0) epoll_ctl(events_, EPOLL_CTL_DEL, fd, nullptr);
}

bool X11Window::attach(const clap_window& parent) {
  if (gone_) return false;
  if (parent.api != nullptr && std::strcmp(parent.api, CLAP_WINDOW_API_X11) != 0) return false;
  const ::Window host = ::Window(parent.x11);
  if (host == 0) return false;
  {
    ErrorTrap trap(display_);  // only so that no error reaches Xlib's default handler
    if (!windowExists(xcb_, host)) return false;
    host_ = host;  // before the reparent, whose notice must not count as leaving
    if (!succeeded(
            xcb_, xcb_reparent_window_checked(xcb_, xcb_window_t(view_), xcb_window_t(host), 0, 0)))
      return false;
  }
  attached_ = true;
  viewX_ = viewY_ = 0;
  watchAncestors();
  checkViewable();
  gpu_->idle(canBeSeen());
  return true;
}

void X11Window::openInputMethod() {
  if (inputMethodTried_ || gone_) return;
  inputMethodTried_ = true;
  ErrorTrap trap(display_);
  // The input method of the host's locale, which we never change; without one, keysyms give the
  // text.
  im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
  long filtered = 0;
  if (im_ != nullptr) {
    ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, view_,
                    XNFocusWindow, view_, nullptr);
    if (ic_ != nullptr && XGetICValues(ic_, XNFilterEvents, &filtered, nullptr) != nullptr)
      filtered = 0;
  }
  if (filtered != 0) XSelectInput(display_, view_, kViewEvents | filtered);
}

void X11Window::setVisible(bool visible) {
  visible_ = visible;
  if (gone_) return;
  // Opened when first shown rather than with the window: it loads the locale's modules, which
  // the host's thread need not wait for while the editor is only being made.
  if (visible) openInputMethod();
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

// ---- Serving ------------------------------------------------------------------------------------

void X11Window::serve() {
  drainEvents();
  serveBus();
  serveChooser();
  reapLinks();
  if (clipboard_ && clipboard_->reading()) {
    ErrorTrap trap(display_);
    clipboard_->expire(x11::Clipboard::Clock::now());
  }
}

void X11Window::drainEvents() {
  ErrorTrap trap(display_);  // errors of earlier requests arrive here, with the events
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (XFilterEvent(&event, 0)) continue;  // the input method's
    dispatch(event);
  }
}

void X11Window::dispatch(XEvent& event) {
  if (clipboard_->handle(event)) return;
  switch (event.type) {
    case Expose:
      gpu_->dirty = true;
      requestDisplay();
      break;
    case MapNotify:
      if (event.xmap.window == view_ || isAncestor(event.xmap.window)) checkViewable();
      gpu_->dirty = true;
      requestDisplay();
      break;
    case VisibilityNotify:
      if (event.xvisibility.window == view_)
        obscuredChanged(event.xvisibility.state == VisibilityFullyObscured);
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == view_)
        windowGone();
      else
        std::erase(ancestors_, event.xdestroywindow.window);
      break;
    case UnmapNotify:
      if (event.xunmap.window == view_ || isAncestor(event.xunmap.window)) {
        cancelPress();
        cameraOff();
        checkViewable();
      }
      break;
    case ReparentNotify: {
      const XReparentEvent& moved = event.xreparent;
      if (moved.window == view_) {
        if (moved.parent != host_) {
          cancelPress();
          cameraOff();
        }
        viewX_ = moved.x;
        viewY_ = moved.y;
        watchAncestors();
        checkViewable();
      } else if (isAncestor(moved.window)) {
        cameraOff();
        watchAncestors();
        checkViewable();
      }
      break;
    }
    case ConfigureNotify:
      if (event.xconfigure.window == view_) {
        viewX_ = event.xconfigure.x;
        viewY_ = event.xconfigure.y;
      }
      break;
    case PropertyNotify:
      if (event.xproperty.state == PropertyNewValue && isAncestor(event.xproperty.window))
        ancestorState(event.xproperty.window, event.xproperty.atom);
      break;
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);  // xdotool, for one, rebinds keys as it types
      break;
    case KeyPress:
    case KeyRelease:
      keyEvent(event.xkey);
      break;
    case ButtonPress:
      buttonPress(event.xbutton);
      break;
    case ButtonRelease:
      buttonRelease(event.xbutton);
      break;
    case MotionNotify:
      motion(event.xmotion);
      break;
    case GenericEvent:
      pointerEvent(event.xcookie);
      break;
    case LeaveNotify:
      leaving(event.xcrossing);
      break;
    case FocusIn:
      if (ic_ != nullptr && event.xfocus.window == view_) XSetICFocus(ic_);
      break;
    case FocusOut:
      focusOut(event.xfocus);
      break;
    default:
      if (screenSaverBase_ >= 0 && event.type == screenSaverBase_ + ScreenSaverNotify &&
          reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state == ScreenSaverOn)
        cameraOff();
      break;
  }
}

void X11Window::serveBus() {
  if (!logind_) return;
  if (logind_->process()) cameraOff();
  if (logind_->fd() < 0 || logind_->fd() != busFd_) {
    unwatch(busFd_);  // closed already: the epoll set forgot it with the descriptor
    logind_.reset();
    busFd_ = -1;
    return;
  }
  const uint32_t events = logind_->events();
  if (events != busEvents_) {
    epoll_event event{};
    event.events = events;
    event.data.fd = busFd_;
    epoll_ctl(events_, EPOLL_CTL_MOD, busFd_, &event);
    busEvents_ = events;
  }
}

void X11Window::serveChooser() {
  if (!chooser_.running()) return;
  std::string path;
  const FileChooser::Result result = chooser_.poll(path);
  if (result == FileChooser::Result::Waiting) return;
  // Called last: `chosen` may ask for the next panel.
  if (result == FileChooser::Result::Chosen) {
    panels_.confirm(path);
    return;
  }
  panels_.cancel();
  if (result == FileChooser::Result::NoDialog) noFileDialog();
}

void X11Window::reapLinks() {
  std::erase_if(links_, [](pid_t pid) { return processes::ended(pid); });
  processes::reapLeft();
}

void X11Window::idle(bool frameWanted) {
  closeRetiredConnections();
  if (frameWanted) gpu_->dirty = true;
  serve();
  // A tick that finds button 1 up while we still wait for its release: the release went
  // elsewhere. Events read meanwhile may hold it after all, so they go first.
  if (pressed_ && !gone_ && (buttons() & Button1Mask) == 0) {
    drainEvents();
    cancelPress();
  }
  gpu_->idle(canBeSeen());
  // Once shown, after the tick of the first painting.
  if (inputMethodTried_ && setUpStep_ < kSetUpSteps && gpu_->ticks >= 2) finishSetUp();
}

void X11Window::checkViewable() {
  if (gone_) return;
  XWindowAttributes attributes;
  bool viewable = false;
  {
    ErrorTrap trap(display_);
    viewable = XGetWindowAttributes(display_, view_, &attributes) != 0 &&
               attributes.map_state == IsViewable;
  }
  if (viewable == viewable_) return;
  viewable_ = viewable;
  // The server tells the covering again once we are viewable (it says nothing while we are not).
  if (!viewable) obscured_ = false;
  if (viewable) repaint();
}

void X11Window::obscuredChanged(bool obscured) {
  if (obscured == obscured_) return;
  obscured_ = obscured;
  if (!obscured) repaint();
}

void X11Window::requestDisplay() {
  if (displayAsked_ || wake_ < 0) return;
  const uint64_t one = 1;
  displayAsked_ = write(wake_, &one, sizeof(one)) == ssize_t(sizeof(one));
}

void X11Window::display() { gpu_->idle(canBeSeen()); }

void X11Window::handleEvents() {
  uint64_t count = 0;
  const bool timed = read(timer_, &count, sizeof(count)) == ssize_t(sizeof(count));
  bool asked = false;
  if (displayAsked_ && read(wake_, &count, sizeof(count)) == ssize_t(sizeof(count))) {
    displayAsked_ = false;
    asked = true;
  }
  serve();
  if (timed && tick_)
    tick_();  // its idle draws what is due
  else if (asked)
    display();
}

void X11Window::armTimer(bool on) {
  if (timer_ < 0) return;
  itimerspec spec{};
  if (on) {
    spec.it_interval.tv_nsec = kTickMs * 1000000L;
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

unsigned X11Window::buttons() const {
  ::Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  ErrorTrap trap(display_);
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                     &mask))
    return 0;
  return mask;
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
  ErrorTrap trap(display_);  // only so that no error reaches Xlib's default handler
  const uint32_t size[] = {pixels(width_, scale_), pixels(height_, scale_)};
  if (!succeeded(xcb_, xcb_configure_window_checked(
                           xcb_, xcb_window_t(view_),
                           XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size)))
    windowGone();
}

void X11Window::windowGone() {
  if (gone_) return;
  cancelPress();  // its release will not come
  gone_ = true;
  view_ = 0;
  attached_ = false;
  ancestors_.clear();
  gpu_->dropSurface();
}

// ---- Input --------------------------------------------------------------------------------------

Editor::Point X11Window::designPoint(int x, int y) const {
  return Editor::layoutPoint(float(width_), float(height_), float(x / scale_), float(y / scale_));
}

void X11Window::keyEvent(XKeyEvent& event) {
  lastTime_ = event.time;
  const bool down = event.type == KeyPress;
  KeySym sym = NoSymbol;
  std::string typed;
  if (down && ic_ != nullptr) {
    char buffer[64];
    Status status = 0;
    int n = Xutf8LookupString(ic_, &event, buffer, sizeof buffer, &sym, &status);
    if (status == XBufferOverflow && n > 0) {
      typed.resize(size_t(n));
      n = Xutf8LookupString(ic_, &event, typed.data(), n, &sym, &status);
      typed.resize(status == XLookupChars || status == XLookupBoth ? size_t(n) : 0);
    } else if (status == XLookupChars || status == XLookupBoth) {
      typed.assign(buffer, size_t(n));
    }
    if (status != XLookupKeySym && status != XLookupBoth) sym = NoSymbol;
  } else {
    XLookupString(&event, nullptr, 0, &sym, nullptr);
  }
  // An input method that only knows the locale's characters (the C locale's, say) gives the
  // keysym alone.
  if (down && typed.empty() && sym != NoSymbol) typed = keysymText(sym);

  const unsigned modifiers = x11::modifiersOf(event.state);
  unsigned long letters[5];
  size_t count = 0;
  if (event.state & ControlMask) {
    auto add = [&](int group) {
      const KeySym s = XkbKeycodeToKeysym(display_, KeyCode(event.keycode), group, 0);
      if (s != NoSymbol) letters[count++] = s;
    };
    add(XkbGroupForCoreState(event.state));
    for (int group = 0; group < 4; ++group) add(group);
  }
  const tarn::ui::Key named = x11::keyFor(sym, event.state, {letters, count});
  const bool isKey = named != tarn::ui::Key{};

  XEvent whole{};
  whole.xkey = event;
  if (!down) {
    if (isKey &&
        deliver({.kind = Kind::Key, .key = named, .down = false, .modifiers = modifiers})) {
      changed();
      return;
    }
    forward(whole, KeyReleaseMask);  // a release is never swallowed
    return;
  }
  if (isKey) {
    if (deliver({.kind = Kind::Key, .key = named, .down = true, .modifiers = modifiers})) {
      changed();
      return;
    }
  } else if (!(modifiers & kCommand) && x11::typedText(typed) &&
             deliver({.kind = Kind::Text, .text = typed})) {
    changed();
    return;
  }
  if (deliver({.kind = Kind::Typing})) return;  // an open text field takes every key
  forward(whole, KeyPressMask);
}

void X11Window::buttonPress(XButtonEvent& event) {
  lastTime_ = event.time;
  pointerX_ = event.x;
  pointerY_ = event.y;
  const unsigned modifiers = x11::modifiersOf(event.state);
  const Editor::Point p = designPoint(event.x, event.y);
  const int clicks = clicks_.press(event.button, event.time, event.x, event.y);
  if (event.button == Button1) {
    // Control-click is a Command-click here; only button 3 opens menus.
    XSetInputFocus(display_, view_, RevertToParent, event.time);
    pressed_ = true;
    if (!(clicks == 2 && deliver({.kind = Kind::DoubleClick, .x = p.x, .y = p.y})))
      deliver(pointerCall(PointerPhase::Press, p, modifiers));
    changed();
    return;
  }
  if (event.button == Button3) {
    XSetInputFocus(display_, view_, RevertToParent, event.time);
    if (deliver(
            {.kind = Kind::ContextClick, .x = p.x, .y = p.y, .viewX = event.x, .viewY = event.y})) {
      changed();
      return;
    }
  } else if (const std::optional<float> delta = x11::wheelDelta(event.button, event.state)) {
    if (deliver(
            {.kind = Kind::Wheel, .x = p.x, .y = p.y, .delta = *delta, .modifiers = modifiers})) {
      changed();
      return;
    }
  }
  forwardPress(event);
}

void X11Window::forwardPress(const XButtonEvent& event) {
  if (event.button < 32) forwardedButtons_ |= 1u << event.button;
  XEvent whole{};
  whole.xbutton = event;
  forward(whole, ButtonPressMask);
}

void X11Window::pointerEvent(XGenericEventCookie& cookie) {
  std::optional<x11::PointerEvent> in = xinput_.read(display_, cookie);
  if (!in) return;
  const bool isMotion = !in->core || in->core->type == MotionNotify;
  if (isMotion) lastScroll_ = Scrolled::Nothing;
  if (in->scroll && (in->scroll->vertical != 0 || in->scroll->horizontal != 0)) {
    const float delta =
        x11::smoothWheelDelta(in->scroll->vertical, in->scroll->horizontal, in->state);
    const Editor::Point p = designPoint(in->x, in->y);
    const bool used = deliver({.kind = Kind::Wheel,
                               .x = p.x,
                               .y = p.y,
                               .delta = delta,
                               .modifiers = x11::modifiersOf(in->state)});
    lastScroll_ = used ? Scrolled::Used : Scrolled::Unused;
    if (used) changed();
  }
  if (!in->core) return;
  XEvent& core = *in->core;
  if (in->emulatedWheel && core.type == ButtonPress && lastScroll_ != Scrolled::Nothing) {
    // The valuators' motion made this press and the editor has had it: the host gets the press
    // only when the editor did not use that motion.
    lastTime_ = core.xbutton.time;
    if (lastScroll_ == Scrolled::Unused) forwardPress(core.xbutton);
    return;
  }
  // A whole notch the editor has not had as a scroll (after entering, say) counts as a wheel
  // button, for the editor first and then the host.
  dispatch(core);
}

void X11Window::buttonRelease(XButtonEvent& event) {
  lastTime_ = event.time;
  if (event.button == Button1) {
    if (!pressed_) return;  // cancelled already
    pressed_ = false;
    pointerX_ = event.x;
    pointerY_ = event.y;
    deliver(pointerCall(PointerPhase::Release, designPoint(event.x, event.y),
                        x11::modifiersOf(event.state)));
    changed();
    return;
  }
  if (event.button >= 32 || !(forwardedButtons_ & (1u << event.button))) return;
  forwardedButtons_ &= ~(1u << event.button);
  XEvent whole{};
  whole.xbutton = event;
  forward(whole, ButtonReleaseMask);
}

void X11Window::motion(const XMotionEvent& event) {
  lastTime_ = event.time;
  pointerX_ = event.x;
  pointerY_ = event.y;
  deliver(pointerCall(PointerPhase::Move, designPoint(event.x, event.y),
                      x11::modifiersOf(event.state)));
  changed();
}

void X11Window::leaving(const XCrossingEvent& event) {
  if (event.window != view_) return;
  lastTime_ = event.time;
  // Another client grabbed the pointer: our press will see no release.
  if (event.mode == NotifyGrab) cancelPress();
  if (event.detail == NotifyInferior) return;
  deliver({.kind = Kind::Leave});
  changed();
}

void X11Window::focusOut(const XFocusChangeEvent& event) {
  if (event.window != view_) return;
  if (ic_ != nullptr) XUnsetICFocus(ic_);
  // A grab (the host's menu, a drag) only borrows the keyboard. Under pointer-root focus the
  // window under the pointer has the keyboard by the pointer's place alone (detail NotifyPointer);
  // that ends when a press of ours takes the focus outright, which is no loss.
  if (event.mode == NotifyGrab || event.mode == NotifyUngrab || event.detail == NotifyInferior ||
      event.detail == NotifyPointer)
    return;
  deliver({.kind = Kind::Blur});
  changed();
}

void X11Window::cancelPress() {
  if (!pressed_) return;
  pressed_ = false;
  deliver(pointerCall(PointerPhase::Cancel, designPoint(pointerX_, pointerY_), 0));
  changed();
}

void X11Window::forward(XEvent event, long mask) {
  if (gone_ || parent_ == 0) return;
  switch (event.type) {
    case KeyPress:
    case KeyRelease:
      event.xkey.window = parent_;
      event.xkey.subwindow = view_;
      event.xkey.x += viewX_;
      event.xkey.y += viewY_;
      break;
    case ButtonPress:
    case ButtonRelease:
      event.xbutton.window = parent_;
      event.xbutton.subwindow = view_;
      event.xbutton.x += viewX_;
      event.xbutton.y += viewY_;
      break;
    default:
      return;
  }
  XSendEvent(display_, parent_, False, mask, &event);
  XFlush(display_);
}

bool X11Window::deliver(ViewCall call) {
  call.editor = &editor_;
  if (const ViewTap& tap = viewTap())
    if (const std::optional<bool> answer = tap(call)) return *answer;
  switch (call.kind) {
    case Kind::Pointer:
      return editor_.pointer(int(call.phase), call.x, call.y, call.modifiers);
    case Kind::DoubleClick:
      return editor_.doubleClick(call.x, call.y);
    case Kind::ContextClick:
      return editor_.contextClick(call.x, call.y, call.viewX, call.viewY);
    case Kind::Wheel:
      return editor_.wheel(call.x, call.y, call.delta, call.modifiers);
    case Kind::Key:
      return editor_.key(call.key, call.down, call.modifiers);
    case Kind::Text:
      return editor_.text(call.text);
    case Kind::Typing:
      return editor_.typing != Editor::Typing{};  // a field is open
    case Kind::Leave:
      editor_.leave();
      return true;
    case Kind::Blur:
      editor_.blur();
      return true;
  }
  return false;
}

// ---- Keyboard, clipboard, links, file panels ----------------------------------------------------

bool X11Window::takeKeyboard() {
  if (gone_ || !attached_) return false;
  ErrorTrap trap(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, view_, &attributes) == 0 || attributes.map_state != IsViewable)
    return false;
  // Asked for outside any event of ours (a menu of the host's opens a field): the time of our
  // last input may be older than the focus's last change, which the server would keep.
  XSetInputFocus(display_, view_, RevertToParent, CurrentTime);
  // Judged by where the focus is: a failed request left it elsewhere.
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus == view_;
}

void X11Window::setClipboardText(const std::string& text) {
  if (gone_) return;
  ErrorTrap trap(display_);
  clipboard_->set(text, lastTime_);
}

void X11Window::readClipboardText(std::function<void(const std::string&)> done) {
  if (!done) return;
  if (gone_) {
    done("");
    return;
  }
  ErrorTrap trap(display_);
  clipboard_->read(std::move(done), lastTime_);
}

bool X11Window::openLink(const std::string& url) {
  reapLinks();
  if (!x11::linkAllowed(url)) return false;
  const pid_t pid = processes::start({"xdg-open", url});
  if (pid <= 0) return false;
  links_.push_back(pid);
  return true;
}

bool X11Window::choosePresetFile(bool save, const std::string& name,
                                 std::function<void(const std::string&)> chosen) {
  // A dialog still open ends unanswered, as if cancelled.
  chooser_.stop();
  if (!panels_.choose(save, name, presetsFolder(), std::move(chosen))) return false;
  if (!chooser_.start(*panels_.open(), gone_ ? 0 : topLevel())) {
    panels_.cancel();
    noFileDialog();
    return false;
  }
  return true;
}

void X11Window::noFileDialog() {
  editor_.showNote({"No file dialog found", "Install zenity or kdialog"});
}

// ---- Where the window is ------------------------------------------------------------------------

void X11Window::watchAncestors() {
  ErrorTrap trap(display_);
  for (::Window w : ancestors_) XSelectInput(display_, w, NoEventMask);
  ancestors_.clear();
  ::Window w = view_;
  for (int depth = 0; depth < 64 && w != 0; ++depth) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, w, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    ancestors_.push_back(parent);
    XSelectInput(display_, parent, kAncestorEvents);
    w = parent;
  }
  parent_ = ancestors_.empty() ? 0 : ancestors_.front();
}

bool X11Window::isAncestor(::Window window) const {
  return std::find(ancestors_.begin(), ancestors_.end(), window) != ancestors_.end();
}

void X11Window::ancestorState(::Window window, Atom atom) {
  if (atom != wmState_ && atom != netWmState_) return;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, atom, 0, 64, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr)
    return;
  bool away = false;
  if (format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // longs, as Xlib gives
    if (atom == wmState_)
      away = count >= 1 && values[0] == IconicState;
    else
      away = std::find(values, values + count, netWmHidden_) != values + count;
  }
  XFree(data);
  if (away) cameraOff();
}

::Window X11Window::topLevel() {
  ErrorTrap trap(display_);
  for (::Window w : ancestors_) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool managed = XGetWindowProperty(display_, w, wmState_, 0, 0, False, AnyPropertyType,
                                            &type, &format, &count, &after, &data) == Success &&
                         type != 0;
    if (data != nullptr) XFree(data);
    if (managed) return w;
  }
  return ancestors_.empty() ? 0 : ancestors_.back();
}

}  // namespace

void setViewTap(ViewTap tap) { viewTap() = std::move(tap); }

std::unique_ptr<Window> createX11Window(Editor& editor) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  auto window = std::make_unique<X11Window>(editor, display);
  if (!window->make()) return nullptr;
  return window;
}

}  // namespace editor
