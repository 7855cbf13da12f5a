// Values, scroll offsets, the caret, selection and composition of text fields, typing and the key
// table of tarn::ui::Controls.
#include <algorithm>
#include <cmath>

#include "tarn/ui/controls.h"
#include "tarn/ui/unicode.h"

namespace tarn::ui {

namespace {

constexpr float kCaretMargin = 14;  // px kept between the caret and a field's right edge
constexpr float kScrollStep = 40;   // px per arrow key in a scroll area
constexpr float kCaretWidth = 1.5f;
// A value within this fraction of a step from a step boundary counts as on it (arrow keys).
constexpr double kStepTolerance = 0.0001;

// The last grapheme boundary at or before pos (clamped to the text).
size_t snapBack(std::string_view text, size_t pos) {
  // Offsets at or past the end, such as those left after the text became shorter, turn into the
  // end itself, which is a boundary.
  if (pos >= text.size()) return text.size();
  if (pos == 0) return 0;
  const size_t start = previousGrapheme(text, pos);
  // Stepping back and then forward shows whether pos was a boundary. In an "e" followed by a
  // two-byte combining accent, pos 1 goes back to 0 and forward to 3, so the result is 0.
  return nextGrapheme(text, start) == pos ? pos : start;
}

// Drops control bytes (0..31 and 127); UTF-8 sequences pass untouched.
void filterControls(std::string_view s, std::string& out) {
  out.clear();
  for (char ch : s) {
    // The cast matters where char is signed: bytes of UTF-8 sequences would be negative there, and
    // the test against 32 would drop them.
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b != 127) out.push_back(ch);
  }
}

// The paragraph direction the bidi algorithm gives the text: true for right to left.
bool rightToLeft(std::string_view text) {
  std::vector<char32_t> codePoints;
  codePoints.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) codePoints.push_back(readCodePoint(text, pos));
  if (!needsBidi(codePoints)) return false;
  // Odd embedding levels are right to left in the bidi algorithm.
  return (resolveBidi(codePoints, Direction::Auto).level & 1) != 0;
}

// NaN reads as the low end.
double clampValue(double v, double lo, double hi) { return v > lo ? (v < hi ? v : hi) : lo; }

}  // namespace

// [SECTION] Values and scrolling.

void Controls::activate(Control& c) {
  if (c.disabled) return;
  // The toggle flips before the handler runs, so the handler reads the new state. The version
  // moves on even for a control without a handler.
  if (c.kind == ControlKind::Toggle) c.on = !c.on;
  ++version;
  if (c.onChange) {
    // A copy: the handler may replace or clear the control's own while it runs.
    const auto handler = c.onChange;
    handler();
  }
}

// Maps x to a fraction of the track, which is the rect less sliderInset at both ends, and rounds
// to whole steps from min. With x 150, rect.x 100, width 220 and inset 10, the fraction is 40 /
// 200 = 0.2.
void Controls::slider(Control& c, float x) {
  const ptrdiff_t i = find(&c);
  // The negated comparison also turns away limits that are NaN; max equal to min leaves nothing to
  // drag.
  if (i < 0 || !(c.max > c.min) || !std::isfinite(x)) return;
  const Rect r = items[size_t(i)].rect;
  const double t =
      clampValue((double(x) - r.x - sliderInset) / std::max(r.width - 2 * sliderInset, 1.0f), 0, 1);
  const double s = c.step > 0 ? c.step : 1;
  // Rounded as a double: a tiny step makes a count no integer type holds.
  const double v =
      clampValue(std::round((double(c.max) - c.min) * t / s) * s + c.min, c.min, c.max);
  // Compared as floats, the precision the value is stored in, so a drag that stays within one step
  // does not call the handler again.
  if (float(v) == c.value) return;
  c.value = float(v);
  activate(c);
}

// Works from the value and position at the start of the contact, not from the current value, so
// rounding to steps does not build up over a drag. With travel 200, range 0..100 and start value
// 50, moving 20 px up gives 50 + 100 * 20 / 200 = 60.
void Controls::knob(Control& c, float y, const Contact& k) {
  if (!(c.max > c.min) || !std::isfinite(y)) return;
  const double s = c.step > 0 ? c.step : 1;
  const double travel = std::max(knobTravel, 1.0f);
  double v = double(k.startValue) + (double(c.max) - c.min) * (double(k.start.y) - y) / travel;
  // Steps count from min, and the last clamp is needed when max is no whole number of steps away:
  // with 0..10 and step 4, the top rounds to 12 and comes back to 10.
  v = clampValue(std::round((v - c.min) / s) * s + c.min, c.min, c.max);
  if (float(v) == c.value) return;
  c.value = float(v);
  activate(c);
}

void Controls::scroll(Control& area, float y) {
  const Item* it = item(&area);
  // NaN would slip through the comparisons below; infinities are fine and end at a limit.
  if (!it || std::isnan(y)) return;
  // Content of 500 in an area 300 high scrolls 0..200; content that fits has the limit 0. Callers
  // can therefore pass offsets beyond either end.
  const float v = y < 0 ? 0 : std::min(y, std::max(area.contentHeight - it->rect.height, 0.0f));
  if (v != area.value) {
    area.value = v;
    ++version;
  }
}

void Controls::scrollAcross(Control& area, float x) {
  const Item* it = item(&area);
  if (!it || std::isnan(x)) return;
  const float v = x < 0 ? 0 : std::min(x, std::max(area.contentWidth - it->rect.width, 0.0f));
  if (v != area.scrollX) {
    area.scrollX = v;
    ++version;
  }
}

// [SECTION] Caret and composition.

void Controls::clampCaret(Control& c) const {
  // Both ends of the selection are snapped, so code that runs after this may cut the text at
  // either of them without splitting a grapheme.
  c.caret = snapBack(c.text, c.caret);
  c.anchor = snapBack(c.text, c.anchor);
}

// The composition stands in for the selection without touching c.text. With "hello", caret 5,
// anchor 3 and composition "XY", the result is "helXY".
std::string Controls::shown(const Control& c) const {
  if (&c != focused || composition.empty()) return c.text;
  const size_t a = std::min(c.caret, c.text.size()), b = std::min(c.anchor, c.text.size());
  std::string out;
  out.reserve(c.text.size() + composition.size());
  out.append(c.text, 0, std::min(a, b));
  out += composition;
  out.append(c.text, std::max(a, b));
  return out;
}

size_t Controls::shownCaret(const Control& c) const {
  const size_t at = std::min(c.caret, c.text.size());
  if (&c != focused || composition.empty()) return at;
  // The composition starts at the lower end of the selection, whichever of caret and anchor that
  // is, and compositionCaret counts bytes from there.
  return std::min(c.anchor, at) + compositionCaret;
}

// Builds the same string as shown(), but in a reused buffer. The returned line is lineScratch_,
// which the next call of this method or of caretAt overwrites.
const TextLine& Controls::shapeShown(const Control& c) const {
  std::string_view text = c.text;
  if (&c == focused && !composition.empty()) {
    const size_t a = std::min(c.caret, c.text.size()), b = std::min(c.anchor, c.text.size());
    shownScratch_.assign(c.text, 0, std::min(a, b));
    shownScratch_ += composition;
    shownScratch_.append(c.text, std::max(a, b));
    text = shownScratch_;
  }
  TextStyle style;
  style.size = c.textSize;
  shapeLine(text, font, style, lineScratch_);
  return lineScratch_;
}

float Controls::caretX(const Control& c) const { return shapeShown(c).caret(shownCaret(c)); }

size_t Controls::caretAt(const Item& it, float x) const {
  const Control& c = *it.control;
  TextStyle style;
  style.size = c.textSize;
  shapeLine(c.text, font, style, lineScratch_);
  // Turns x into a distance from the start of the text: with rect.x 50, inset 8 and scroll 30, x
  // 100 becomes 72. The hit is taken on c.text, without any composition.
  const size_t at = lineScratch_.hit(x - it.rect.x - c.textInset + c.textScroll, c.text.size());
  return snapBack(c.text, std::min(at, c.text.size()));
}

void Controls::keepCaretVisible(Control& c) {
  const Item* it = item(&c);
  if (!it) return;
  // Must come before caretX, which measures at the stored offsets.
  clampCaret(c);
  const float x = caretX(c);
  // A caret left of the visible part pulls the scroll back to it.
  c.textScroll = std::max(std::min(x, c.textScroll), 0.0f);
  const float room = std::max(it->rect.width - c.textInset - kCaretMargin, 1.0f);
  // With width 200 and inset 10 the room is 176, so a caret at 300 gives a scroll of 124. The
  // floor of 1 on the room keeps it positive in very narrow fields.
  if (x > room + c.textScroll) c.textScroll = x - room;
}

Rect Controls::caret() const {
  if (!focused || focused->kind != ControlKind::TextField) return {};
  const Item* it = item(focused);
  if (!it) return {};
  const Control& c = *focused;
  // Without font metrics the caret has a fixed height; otherwise text of size 20 gets a caret 30
  // high, centred in the field.
  const float h = font.ascent > 0 ? c.textSize * 1.5f : 24;
  return {it->rect.x + c.textInset - c.textScroll + caretX(c),
          it->rect.y + (it->rect.height - h) / 2, kCaretWidth, h};
}

std::string Controls::selectedText() const {
  if (!focused || focused->kind != ControlKind::TextField) return {};
  const Control& c = *focused;
  // The caret may lie before or after the anchor, so the ends are ordered before cutting; the
  // clamp keeps substr from throwing on a stale offset.
  const size_t a = std::min(c.caret, c.text.size()), b = std::min(c.anchor, c.text.size());
  return c.text.substr(std::min(a, b), std::max(a, b) - std::min(a, b));
}

// [SECTION] Typing.

void Controls::replaceSelection(Control& c, std::string_view filtered) {
  // Both offsets must already lie within the text, or replace throws; insert calls clampCaret
  // first for that.
  const size_t start = std::min(c.caret, c.anchor);
  c.text.replace(start, std::max(c.caret, c.anchor) - start, filtered);
  c.caret = c.anchor = start + filtered.size();
  blink = 0;
  // Caret and scroll are settled before activate, so the handler sees the field in its final
  // state.
  keepCaretVisible(c);
  activate(c);
}

// False means that no enabled text field has the focus. True means the input was taken, even when
// it was too long or empty and changed nothing.
bool Controls::insert(std::string_view s) {
  Control* c = focused;
  if (!c || c->kind != ControlKind::TextField || c->disabled) return false;
  filterControls(s, filterScratch_);
  // Inserted text takes the place of a running composition, which goes even when the text is then
  // refused.
  if (!composition.empty()) {
    composition.clear();
    ++version;
  }
  clampCaret(*c);
  const size_t removed = std::max(c->caret, c->anchor) - std::min(c->caret, c->anchor);
  // The size after the edit: 10 bytes with 3 selected and 5 typed give 12.
  const size_t size = c->text.size() + filterScratch_.size() - removed;
  // Only growth past the limit is refused: a field the owner filled beyond it can still shrink.
  if ((size > kMaxText && size > c->text.size()) || (removed == 0 && filterScratch_.empty()))
    return true;
  replaceSelection(*c, filterScratch_);
  return true;
}

// Keeps the text only as a preview: c.text stays as it is and onChange is not called until insert
// commits something.
bool Controls::compose(std::string_view s, size_t at) {
  Control* c = focused;
  if (!c || c->kind != ControlKind::TextField || c->disabled) return false;
  clampCaret(*c);
  filterControls(s, composition);
  const size_t selected = std::max(c->caret, c->anchor) - std::min(c->caret, c->anchor);
  const size_t size = c->text.size() - selected + composition.size();
  // The same limit as in insert; a composition that would not fit is dropped whole, and its caret
  // then clamps to 0.
  if (size > kMaxText && size > c->text.size()) composition.clear();
  compositionCaret = snapBack(composition, std::min(at, composition.size()));
  blink = 0;
  // Runs after composition and compositionCaret are set, since the caret position it measures
  // includes them.
  keepCaretVisible(*c);
  ++version;
  return true;
}

// [SECTION] Keys.

bool Controls::valueKey(Control& c, Key k) {
  if (!(c.max > c.min)) return false;
  const double s = c.step > 0 ? c.step : 1;
  // The value's position in steps from min; it has a fraction when the value lies between two
  // steps.
  const double p = (double(c.value) - c.min) / s;
  double v;
  switch (k) {
    case Key::Left:
    case Key::Down:
      // Goes to the next boundary below: with min 0 and step 10, 25 gives 20 and 20 gives 10.
      // Without the tolerance, a position such as 3.0000001 would round up to 4, and the key would
      // land on 3 again.
      v = (std::ceil(p - kStepTolerance) - 1) * s + c.min;
      break;
    case Key::Right:
    case Key::Up:
      v = (std::floor(p + kStepTolerance) + 1) * s + c.min;
      break;
    case Key::Home:
      v = c.min;
      break;
    case Key::End:
      v = c.max;
      break;
    default:
      return false;
  }
  c.value = float(clampValue(v, c.min, c.max));
  activate(c);  // also when the value did not move: the owner hears every key
  return true;
}

bool Controls::scrollKey(Control& c, Key k) {
  const Item* it = item(&c);
  if (!it) return false;
  const Rect r = it->rect;
  const bool wide = c.contentWidth > r.width;
  switch (k) {
    case Key::Up:
      scroll(c, c.value - kScrollStep);
      break;
    case Key::Down:
      scroll(c, c.value + kScrollStep);
      break;
    case Key::Left:
    case Key::Right:
      // Unused when there is nothing to scroll sideways, so the caller can give the key another
      // meaning.
      if (!wide) return false;
      scrollAcross(c, c.scrollX + (k == Key::Left ? -kScrollStep : kScrollStep));
      break;
    case Key::PageUp:
      scroll(c, c.value - r.height);
      break;
    case Key::PageDown:
      scroll(c, c.value + r.height);
      break;
    case Key::Home:
    case Key::End:
      // Home and End go sideways only if that is the sole direction with overflow. End passes the
      // full content size and leaves it to scroll or scrollAcross to clamp it.
      if (wide && !(c.contentHeight > r.height))
        scrollAcross(c, k == Key::Home ? 0 : c.contentWidth);
      else
        scroll(c, k == Key::Home ? 0 : c.contentHeight);
      break;
    default:
      return false;
  }
  return true;
}

bool Controls::textKey(Control& c, Key k, bool shift, bool command) {
  clampCaret(c);
  switch (k) {
    case Key::A:
      if (!command) return false;
      c.anchor = 0;
      c.caret = c.text.size();
      break;
    case Key::Backspace:
    case Key::Delete: {
      // With no selection, the neighbouring grapheme is selected first, so that insert with empty
      // text does every kind of deletion.
      if (c.caret == c.anchor) {
        const size_t to =
            k == Key::Backspace ? previousGrapheme(c.text, c.caret) : nextGrapheme(c.text, c.caret);
        if (to == c.caret) return true;  // nothing before (after) the caret
        c.anchor = to;
      }
      // Deleting never grows the text, so this always goes through.
      return insert({});
    }
    case Key::Left:
    case Key::Right: {
      // In right-to-left text the two keys swap: Left moves forward through the bytes and Right
      // moves back.
      const bool backward = (k == Key::Left) != rightToLeft(c.text);
      // Without shift, an arrow on a selection only collapses it to the end on that side; the
      // caret takes no extra step.
      if (!shift && c.caret != c.anchor) {
        c.caret = c.anchor = backward ? std::min(c.caret, c.anchor) : std::max(c.caret, c.anchor);
      } else {
        c.caret = backward ? previousGrapheme(c.text, c.caret) : nextGrapheme(c.text, c.caret);
        if (!shift) c.anchor = c.caret;
      }
      break;
    }
    case Key::Home:
    case Key::End:
      c.caret = k == Key::Home ? 0 : c.text.size();
      if (!shift) c.anchor = c.caret;
      break;
    default:
      return false;
  }
  blink = 0;
  keepCaretVisible(c);
  ++version;
  return true;
}

bool Controls::key(Key k, bool down, bool shift, bool command) {
  // Relies on the order of the Key values: whatever lies outside Tab..PageDown is not handled.
  if (k < Key::Tab || k > Key::PageDown) return false;
  if (down && !focusVisible) {
    focusVisible = true;
    ++version;
  }

  if (k == Key::Tab) {
    if (!down) return true;
    size_t count = 0;
    ptrdiff_t at = -1;
    for (const Item& it : items) {
      if (it.control->disabled) continue;
      // Counts positions among enabled items only, the same count the second loop uses to find its
      // target.
      if (at < 0 && it.control == focused) at = ptrdiff_t(count);
      ++count;
    }
    if (count == 0) return false;
    const auto n = ptrdiff_t(count);
    // The remainder of a negative number is negative in C++, hence the added n: from 0 of 4 with
    // shift, (-1 + 4) % 4 = 3. Without a listed focus, Tab starts at the first item and shift+Tab
    // at the last.
    const ptrdiff_t next = at < 0 ? (shift ? n - 1 : 0) : ((at + (shift ? -1 : 1)) % n + n) % n;
    ptrdiff_t seen = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].control->disabled) continue;
      if (seen++ != next) continue;
      focus(items[i].control);
      reveal(items[i]);
      return true;
    }
    return false;
  }

  const bool arrow = k == Key::Left || k == Key::Right || k == Key::Up || k == Key::Down;
  if (arrow && arrowNavigation) {
    const Control* f = focused;
    const Item* fi = item(f);
    // Set when the focused control uses this arrow itself. A slider keeps Left and Right but lets
    // Up and Down move the focus; a scroll area keeps only the directions in which its content
    // overflows.
    bool stays = false;
    if (fi && !f->disabled) {
      if (k == Key::Left || k == Key::Right)
        stays = f->kind == ControlKind::Slider || f->kind == ControlKind::TextField ||
                f->kind == ControlKind::Knob ||
                (f->kind == ControlKind::ScrollArea && f->contentWidth > fi->rect.width);
      else
        stays = f->kind == ControlKind::ScrollArea && f->contentHeight > fi->rect.height;
    }
    if (!stays) {
      if (!down) return false;
      const Arrow a = k == Key::Left    ? Arrow::Left
                      : k == Key::Right ? Arrow::Right
                      : k == Key::Up    ? Arrow::Up
                                        : Arrow::Down;
      return navigate(a);
    }
  }

  // Everything below dereferences focused, so this check has to come first.
  if (!listedEnabled(focused)) return false;

  if (k == Key::Escape) {
    cancel();
    dropFocus();
    return true;
  }

  Control& c = *focused;
  switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::Toggle:
      if (k != Key::Enter && k != Key::Space) return false;
      if (down) {
        keyPressed = true;
        ++version;
      } else {
        // The flag is cleared before the handler runs. Activation waits for the release and needs
        // a recorded press, so a repeating key press fires once.
        const bool wasPressed = keyPressed;
        keyPressed = false;
        ++version;
        if (wasPressed) activate(c);
      }
      return true;
    case ControlKind::Slider:
    case ControlKind::Knob:
      // Releases are reported as used without doing anything, as in the two cases below.
      return !down || valueKey(c, k);
    case ControlKind::TextField:
      return !down || textKey(c, k, shift, command);
    case ControlKind::ScrollArea:
      return !down || scrollKey(c, k);
  }
  return false;
}

}  // namespace tarn::ui
