#pragma once
// The view's pointer through XInput 2.1, for smooth scrolling.
//
// The core protocol knows the wheel only as buttons 4 to 7, a whole notch a press; a touchpad's
// scrolling and a fine wheel reach XI 2.1 clients as scroll valuators, each with the increment
// that makes one notch. On a server with XI 2.1 the view selects its presses, releases and
// motion in XI2 form (which takes the place of the core events from the devices), turns each back
// into the core event it stands for, and hands a scroll valuator's movement to the editor as a
// delta of its own, in fractions of a notch. Without XI 2.1 nothing is selected and the core
// events come as before.
//
// One movement counts once. The server sends a press of buttons 4 to 7 and a valuator movement
// for it, and flags (XIPointerEmulated) the one it made up: the buttons it emulates from valuator
// motion for core clients, or the motion it makes from a device's own wheel button. The flagged
// one is not counted; valuators a device does not have leave its buttons as they are.
//
// Valuator values are absolute, so a movement is the difference to the last value seen. Values
// run on while the pointer is elsewhere, so when it enters the last values are forgotten and the
// first movement after entering only sets them again (asking the server instead would read values
// newer than the movements already queued behind the entering, and turn them into a scroll the
// wrong way); a wheel button the server emulates from that movement still counts, as the window
// takes it for a notch. The last values are read again when the master pointer's classes change
// (another device drives it). Directions are the server's: down and right are positive, whatever
// the device reports for its own.
//
//   x11::XInputPointer pointer;
//   pointer.select(display, view);                  // false: core events, as without it
//   on a GenericEvent:  if (auto in = pointer.read(display, event.xcookie)) ...
//
// [main-thread]

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <optional>
#include <vector>

namespace editor::x11 {

// A movement of the scroll valuators in notches (one increment each): down and right positive.
struct Notches {
  double vertical = 0, horizontal = 0;
  bool operator==(const Notches&) const = default;
};

// The scroll valuators of the master pointers and the last value seen of each.
class ScrollValuators {
 public:
  // Device `device` has these classes now (a device query's or a device change's): its scroll
  // valuators replace what was known of it, their current values the last seen.
  void describe(int device, XIAnyClassInfo* const* classes, int count);
  // What a motion event moved its device's scroll valuators by since the last event. Nothing when
  // it moved none of them; a valuator without a last value only sets it. A motion the server made
  // from a wheel button (flagged) moves nothing here, as the button counts, but its values are
  // the last seen from then on.
  std::optional<Notches> motion(const XIDeviceEvent& event);
  // The pointer entered the window: the last values of `device` are not known any more.
  void forget(int device);

 private:
  struct Axis {
    int device = 0;
    int number = 0;  // the valuator
    bool vertical = true;
    double increment = 1;  // the valuator's movement that makes one notch; never 0
    std::optional<double> last;
  };
  std::vector<Axis> axes_;
};

// What one XI2 event on the view means to the window.
struct PointerEvent {
  // The core press, release or motion it stands for; none for a motion that only scrolled.
  std::optional<XEvent> core;
  // `core` is a press or release of buttons 4 to 7 that the server emulated from scroll
  // valuators: the valuators' motion has counted already.
  bool emulatedWheel = false;
  // The scroll valuators moved: where the pointer was (pixels of the view) and the modifiers.
  std::optional<Notches> scroll;
  int x = 0, y = 0;
  unsigned state = 0;  // core state mask: modifiers and group
};

// The core event an XI2 press, release or motion stands for: the same window, point, time,
// button and state (modifiers, group and buttons held, as the core protocol packs them).
XEvent coreEvent(const XIDeviceEvent& event);

class XInputPointer {
 public:
  // Asks the server for XI 2.1 and selects presses, releases, motion, entering and class changes
  // of the master pointers on `window`; false, with nothing selected, when the server has no XI
  // 2.1.
  bool select(Display* display, ::Window window);
  bool selected() const { return opcode_ >= 0; }
  // One event of ours (a GenericEvent of the extension), its data fetched and freed here; nothing
  // for other events and for events that mean nothing to the window.
  std::optional<PointerEvent> read(Display* display, XGenericEventCookie& cookie);

  // What `read` does with what the server sends, for events at hand: a press, release or motion
  // of a master pointer, and the classes of a device (its query's or its change's).
  std::optional<PointerEvent> translate(const XIDeviceEvent& event);
  void describe(int device, XIAnyClassInfo* const* classes, int count) {
    scroll_.describe(device, classes, count);
  }
  // Device `device` entered the window (an XI_Enter).
  void entered(int device) { scroll_.forget(device); }

 private:
  // Reads the classes of `device` (XIAllMasterDevices: every master pointer) from the server.
  void query(Display* display, int device);

  int opcode_ = -1;  // the extension's major opcode; -1 until selected
  ScrollValuators scroll_;
};

}  // namespace editor::x11
