/*
 * Translates raw X values into the editor's keys, clicks, wheel deltas and checked text; only
 * ClickCount keeps state from one call to the next. keyFor tries the fixed table of named keys
 * before the Latin letters. typedText and linkAllowed run validUtf8 first and then test single
 * bytes, while cutAtCharacter relies on text that is already valid.
 */
#include "platform/linux/x11_input.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <cstdlib>
// X.h's None would rename Key::None; nothing here needs it.
#undef None

namespace editor::x11 {

using tarn::ui::Key;

unsigned modifiersOf(unsigned state) {
  unsigned bits = 0;
  if (state & ShiftMask) bits |= kShift;
  if (state & ControlMask) bits |= kCommand;
  if (state & Mod1Mask) bits |= kOption;
  return bits;
}

namespace {

// Keypad digits are not listed, so with Num Lock on they give Key::None and can arrive as text.
Key namedKey(unsigned long keysym) {
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
    case XK_ISO_Enter:
      return Key::Enter;
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_KP_Tab:
      return Key::Tab;
    case XK_BackSpace:
      return Key::Backspace;
    case XK_Escape:
      return Key::Escape;
    case XK_Home:
    case XK_KP_Home:
      return Key::Home;
    case XK_End:
    case XK_KP_End:
      return Key::End;
    case XK_Delete:
    case XK_KP_Delete:
      return Key::Delete;
    case XK_Left:
    case XK_KP_Left:
      return Key::Left;
    case XK_Right:
    case XK_KP_Right:
      return Key::Right;
    case XK_Up:
    case XK_KP_Up:
      return Key::Up;
    case XK_Down:
    case XK_KP_Down:
      return Key::Down;
    default:
      return Key::None;
  }
}

// A Latin letter's key: A is select-all's 13, B to Z run from 17.
Key letterKey(unsigned long keysym) {
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  if (keysym < XK_a || keysym > XK_z) return Key::None;
  if (keysym == XK_a) return Key::A;
  return Key(int(Key::B) + int(keysym - XK_b));
}

}  // namespace

Key keyFor(unsigned long keysym, unsigned state, std::span<const unsigned long> letters) {
  const Key named = namedKey(keysym);
  if (named != Key::None || !(state & ControlMask)) return named;
  // A Cyrillic keysym lies outside both letter ranges and gives Key::None, so the search goes on
  // to the next group's keysym.
  for (unsigned long s : letters)
    if (Key letter = letterKey(s); letter != Key::None) return letter;
  return Key::None;
}

bool typedText(std::string_view text) {
  if (text.empty() || !validUtf8(text)) return false;
  // Unsigned, as a plain char may be signed and the lead byte 0xC3 would then be negative and fail
  // the test. Later bytes are not tested.
  const auto first = static_cast<unsigned char>(text[0]);
  return first >= 32 && first != 127;
}

int ClickCount::press(unsigned button, unsigned long time, int x, int y) {
  // X time is 32 bits wide in an unsigned long; subtracting in 32 bits survives the wrap: 0x10
  // after 0xFFFFFFF0 is 32 ms.
  const uint32_t now = uint32_t(time);
  // Measured from the previous press, not the first, so a series may drift. While count_ is 0 (at
  // the start or after reset) the other fields mean nothing.
  const bool continues = count_ > 0 && button == button_ && uint32_t(now - time_) <= kIntervalMs &&
                         std::abs(x - x_) <= kDistance && std::abs(y - y_) <= kDistance;
  count_ = continues ? count_ + 1 : 1;
  button_ = button;
  time_ = now;
  x_ = x;
  y_ = y;
  return count_;
}

namespace {

constexpr float kNotch = 10;  // the editor's wheel units in one notch

}  // namespace

std::optional<float> wheelDelta(unsigned button, unsigned state) {
  const bool shift = (state & ShiftMask) != 0;
  switch (button) {
    case Button4:
      return kNotch;
    case Button5:
      return -kNotch;
    case 6:
      return shift ? kNotch : 0.0f;
    case 7:
      return shift ? -kNotch : 0.0f;
    default:
      return std::nullopt;
  }
}

float smoothWheelDelta(double vertical, double horizontal, unsigned state) {
  const double notches = vertical == 0 && (state & ShiftMask) ? horizontal : vertical;
  if (notches == 0) return 0.0f;  // not -0
  return float(-kNotch * notches);
}

bool linkAllowed(std::string_view url) {
  if (!validUtf8(url)) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return false;
  auto startsWith = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  std::string_view rest;
  if (startsWith("https://"))
    rest = url.substr(8);
  else if (startsWith("http://"))
    rest = url.substr(7);
  else
    return false;
  // The authority ends the address's host part: [user@]host[:port].
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // A closing bracket at the end means an IPv6 address without a port, whose colons must stay.
  // "[::1]:80" ends in a digit, so its last colon is cut and "[::1]" remains; ":80" leaves nothing
  // and is refused.
  if (!authority.empty() && authority.back() != ']') {
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos)
      authority = authority.substr(0, colon);
  }
  return !authority.empty();
}

bool validUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more = 0;
    uint32_t code = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1F;
      least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
      least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
      least = 0x10000;
    } else {
      return false;
    }
    // Keeps p[i] inside the text: a character needs more + 1 bytes, so E2 82 at the end is
    // refused.
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // `least` refuses a code written longer than needed: E0 80 80 decodes to 0, below 0x800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += more + 1;
  }
  return true;
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Two bytes are enough for codes up to 0xFF: 0xE9 becomes C3 A9.
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string_view cutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out; while it continues a character, the cut moves back to
  // that character's lead byte. 61 E2 82 AC with limit 3 steps from 3 to 1 and keeps only 61.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace editor::x11
