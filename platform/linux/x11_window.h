#pragma once
// The editor's window on Linux: an X11 child window that the host's window takes in.
//
// The window opens its own Xlib connection to the display $DISPLAY names (no display, no window),
// makes an unmapped window of 847 x 996 pixels with its WebGPU surface, and is reparented into the
// host's window by `attach`. Its size is the view's size in points times its scale (X11 sizes are
// pixels; the host sets the scale).
//
// It has no run loop of its own: `fd()` is one epoll descriptor over the X connection, the
// window's 15 ms timer (a timerfd), its display requests (an eventfd), the system bus connection
// that reports the login leaving the screen, and the file chooser's dialog. The host
// watches it through its descriptor support and serves it by `handleEvents`; the window's own
// timer therefore runs only when the host watches that descriptor. `handleEvents` and `idle`
// (the last step of each tick) both serve everything that is ready, and never block.
//
// Input: every pointer, wheel, key and focus event becomes one call on the editor, at design
// points (pixels over the scale, fitted as the editor fits its design), with the modifier bits
// Shift 1, Control 2 (Command's part on this platform) and Alt 4. A press takes the keyboard's
// focus; button 1 counts its own double clicks (same button, 400 ms, 5 pixels). Only button 3 is
// a context click, its view point in pixels as the host's pop-up menu takes them. Keys the
// editor does not use (while no text field is open), key releases, wheel notches and button
// presses it does not use go on to the host's window with XSendEvent. A press whose release X
// loses (another client's grab, our window unmapped, no button held any more at a tick) is
// cancelled (phase 3), so the editor closes the host's gesture. On a server with XInput 2.1 the
// pointer's events come in XI2 form (x11_scroll.h): scroll valuators reach the wheel in fractions
// of a notch, the buttons 4 to 7 the server emulates from them count no second time, and the
// host gets such a button only when the editor did not use the scroll it stands for.
//
// Nothing is drawn while the window cannot be seen: hidden (gui.hide), our window or one of its
// ancestors unmapped (a host hiding or closing its window), or the window fully covered by others
// (VisibilityNotify). The moment it can be seen again it draws one fresh frame. The editor's tick,
// and everything that follows the sound, goes on meanwhile.
//
// The camera is switched off (the controller's cameraChosen(false)) when our window or one of
// its ancestors is unmapped, reparented or iconified (WM_STATE, _NET_WM_STATE_HIDDEN), the screen
// saver comes on, the system prepares for sleep, or our login session locks or goes inactive.
// Windows in front of ours change nothing.
//
// The clipboard is the CLIPBOARD selection (x11_clipboard.h). `openLink` starts xdg-open for an
// http or https address, without a shell, reaped by pid. `choosePresetFile` shows the desktop's
// file dialog: the XDG desktop portal's, else zenity's, else kdialog's (file_chooser.h); when none
// can be shown it returns false and the editor's hint line says so ("No file dialog found").
//
// Requests that may fail for outside reasons (a wrong parent window id, a parent the host already
// destroyed) run inside an error trap (x11_error_trap.h), so an error of our connection never
// reaches Xlib's default handler, which would end the host, and the host's own errors still reach
// its handler. Those whose failure changes what the window does (making the window, asking after
// the parent, the reparent, the resize) are checked requests judged by their own answers: another
// request's error never fails them. The WebGPU surface draws through a connection of its own,
// which the GPU view closes once the device has let go of the surface. [main-thread]

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "editor/window.h"
#include "tarn/ui/controls.h"

namespace editor {

class Editor;

// The X11 window for `editor`; null without a display, or when the window or its surface cannot
// be made.
std::unique_ptr<Window> createX11Window(Editor& editor);
// Closes the surface connections the renderer's thread has let go of since; every window's tick
// does it too. [main-thread]
void closeRetiredConnections();

// One call a window makes on its editor's input entry points, as a record.
struct ViewCall {
  enum class Kind { Pointer, DoubleClick, ContextClick, Wheel, Key, Text, Typing, Leave, Blur };
  const Editor* editor = nullptr;  // whose window made the call
  Kind kind = Kind::Pointer;
  tarn::ui::PointerPhase phase = tarn::ui::PointerPhase::Press;  // Pointer
  float x = 0, y = 0;                                            // design units
  int viewX = 0, viewY = 0;  // ContextClick: the view point, pixels
  float delta = 0;           // Wheel
  tarn::ui::Key key = tarn::ui::Key::None;
  bool down = false;       // Key
  unsigned modifiers = 0;  // Pointer, Wheel, Key
  std::string text{};      // Text
};

// For tests and tools that watch what the windows hand their editors: every call goes to the tap
// first, and an answer from it stands in for the editor's (which is then not called); nothing
// lets the editor answer. An empty function removes the tap. Process-wide. [main-thread]
using ViewTap = std::function<std::optional<bool>(const ViewCall&)>;
void setViewTap(ViewTap tap);

}  // namespace editor
