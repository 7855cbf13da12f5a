#pragma once
// The X11 view's rules for its input as pure functions: modifiers, keys, typed text, clicks, the
// wheel, the addresses it opens and the clipboard's text. The window feeds them what its events
// carry (X keysyms, state masks, X times in milliseconds); no X connection is needed, and Xlib's
// headers stay out of this one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editor/window.h"
#include "tarn/ui/controls.h"

namespace editor::x11 {

// The editor's modifier bits of an X state mask: Shift kShift, Control kCommand (it plays
// Command's part), Alt (Mod1) kOption. Caps Lock, Num Lock and Super are ignored.
unsigned modifiersOf(unsigned state);

// The editor's key for a key event, Key::None for every other key (those arrive as text, or not
// at all). `keysym` is the key as looked up with the event's modifiers (Shift-Tab gives
// ISO_Left_Tab, the keypad gives its KP_ forms); `letters` are the key's unshifted keysyms, the
// active group's first, then each group's in order. With Control held, the first Latin letter
// among them names the key, so Control-Z works in any layout, a Cyrillic one too.
tarn::ui::Key keyFor(unsigned long keysym, unsigned state, std::span<const unsigned long> letters);

// Whether typed text goes to the editor: valid UTF-8 that begins with a character of at least 32
// other than 127.
bool typedText(std::string_view text);

// Counts the presses of a multi-click: a press of the same button within 400 ms of X time (which
// wraps at 2^32) and 5 pixels of the previous one continues it.
class ClickCount {
 public:
  static constexpr uint32_t kIntervalMs = 400;
  static constexpr int kDistance = 5;  // pixels, either way on each axis

  // This press's count: 1 for a single click, 2 for a double click, ...
  int press(unsigned button, unsigned long time, int x, int y);
  void reset() { count_ = 0; }

 private:
  int count_ = 0;
  unsigned button_ = 0;
  uint32_t time_ = 0;
  int x_ = 0, y_ = 0;
};

// The wheel's delta for a press of an X button: 4 (up) +10 and 5 (down) -10 a notch. The
// sideways buttons 6 (left) +10 and 7 (right) -10 stand in for the vertical delta only while Shift
// is held, and move nothing (0) otherwise. Nothing for buttons that are not a wheel.
std::optional<float> wheelDelta(unsigned button, unsigned state);

// The wheel's delta for a movement of the scroll valuators (XI 2.1) in notches, down and right
// positive: the buttons' 10 a notch, fractions kept, so a notch up is +10. The sideways movement
// stands in for the vertical one only while Shift is held and the vertical one is 0; otherwise
// the vertical one counts alone.
float smoothWheelDelta(double vertical, double horizontal, unsigned state);

// An address the view may hand to the system's opener: valid UTF-8 with no byte of 32 or below
// and no 127, "http://" or "https://" (any case) and then a host name.
bool linkAllowed(std::string_view url);

// ---- Text ------------------------------------------------------------------------------------
bool validUtf8(std::string_view text);
// Latin-1 (the X STRING type) as UTF-8.
std::string latin1ToUtf8(std::string_view text);
// The text's first `limit` bytes at most, cut before a character that would not fit whole.
std::string_view cutAtCharacter(std::string_view text, size_t limit);

}  // namespace editor::x11
