#include "platform/linux/x11_error_trap.h"

#include <atomic>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xlib.h>

namespace editor::x11 {

namespace {

// The innermost trap open on this thread; each links to the one it opened inside.
thread_local ErrorTrap* innermost = nullptr;

// The handler the outermost trap replaced: it takes the errors no trap owns. Atomic because Xlib
// calls the handler on whichever thread read the error, the host's threads included.
std::atomic<XErrorHandler> outside{nullptr};

}  // namespace

struct ErrorTrapHandler {
  static int handle(Display* display, XErrorEvent* error) {
    for (ErrorTrap* trap = innermost; trap != nullptr; trap = trap->outer_) {
      if (trap->display_ == display) {
        trap->caught_ = true;
        return 0;
      }
    }
    const XErrorHandler host = outside.load();
    return host != nullptr && host != &handle ? host(display, error) : 0;
  }
};

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost) {
  const XErrorHandler previous = XSetErrorHandler(&ErrorTrapHandler::handle);
  previous_ = reinterpret_cast<void (*)()>(previous);
  if (previous != &ErrorTrapHandler::handle) outside.store(previous);
  innermost = this;
}

ErrorTrap::~ErrorTrap() {
  innermost = outer_;
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return caught_;
}

void ErrorTrap::clear() {
  XSync(display_, False);
  caught_ = false;
}

}  // namespace editor::x11
