#pragma once
// Catches the X errors of one connection while it lives. Xlib's error handler is process-wide, and
// Xlib's default one ends the process, so every call on our connection whose request may fail for
// outside reasons (a parent window the host already destroyed) runs inside a trap:
//
//   x11::ErrorTrap trap(display);
//   XReparentWindow(display, view, parent, 0, 0);
//   if (trap.failed()) ...  // waits for the server's answer
//
// An error reaches a handler when Xlib reads it (in XSync, XPending, or a call that waits for an
// answer), not when its request was made. An error of the trap's connection is taken by the
// innermost trap of that connection then living on this thread; each trap keeps its own flag, so a
// trap opened inside another neither clears nor takes the outer one's. An error of any other
// connection (the host's own, made while our code calls into the host) goes on to the handler in
// place before the outermost trap, as if no trap were there.
//
// Traps nest and end in reverse order, on the thread that opened them; the handler put back by the
// outermost trap is the one it found. [main-thread]

struct _XDisplay;

namespace editor::x11 {

class ErrorTrap {
 public:
  explicit ErrorTrap(_XDisplay* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the requests made so far; whether an error reached this trap.
  bool failed();
  // Waits for the requests made so far and forgets the errors this trap took.
  void clear();

 private:
  _XDisplay* display_;
  ErrorTrap* outer_;    // the trap that was innermost on this thread when this one opened
  void (*previous_)();  // the handler this trap replaced: Xlib's XErrorHandler, cast
  bool caught_ = false;

  friend struct ErrorTrapHandler;  // the handler the traps install (x11_error_trap.cpp)
};

}  // namespace editor::x11
