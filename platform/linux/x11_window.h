#pragma once
// The editor's window on Linux: an X11 child window that the host's window takes in.
//
// The window opens its own Xlib connection to the display $DISPLAY names (no display, no window),
// makes an unmapped window of 847 x 996 pixels with its WebGPU surface, and is reparented into the
// host's window by `attach`. Its size is the view's size in points times its scale (X11 sizes are
// pixels; the host sets the scale).
//
// It has no run loop of its own: `fd()` is one epoll descriptor over the X connection and the
// window's 15 ms timer (a timerfd), which the host watches through its descriptor support and
// serves by `handleEvents`. The window's own timer therefore runs only when the host watches that
// descriptor. `handleEvents` and `idle` also drain the events Xlib already read, which leave the
// descriptor quiet.
//
// Requests that may fail for outside reasons (a wrong parent window id, a parent the host already
// destroyed) run with an error handler of ours, installed only around them, so an X error never
// reaches Xlib's default handler, which would end the host.
//
// Clipboard, keyboard focus and links are not served yet: they answer "no". [main-thread]

#include <memory>

#include "editor/window.h"

namespace editor {

class Editor;

inline constexpr int kWindowTickMs = 15;  // the window's own timer, milliseconds

// The X11 window for `editor`; null without a display, or when the window or its surface cannot
// be made.
std::unique_ptr<Window> createX11Window(Editor& editor);

}  // namespace editor
