// Reaching controls without a pointer: revealing an item inside scroll areas, spatial focus
// movement, the game controller and the accessibility tree with its actions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tarn/ui/controls.h"

namespace tarn::ui {

namespace {

// Spatial navigation weighs the distance along the arrow 13 times the sideways one (squared).
constexpr float kAlongWeight = 13;
constexpr float kAhead = 0.5f;       // px both edges must lie beyond the source's
constexpr float kStickDead = 0.5f;   // left stick: held beyond this
constexpr float kScrollDead = 0.2f;  // right stick: scrolls beyond this
// Lower bound of the repeat interval, so that a zero or negative repeatInterval does not schedule
// the next repeat at once.
constexpr float kMinInterval = 0.01f;

bool horizontal(Arrow a) { return a == Arrow::Left || a == Arrow::Right; }
float direction(Arrow a) { return a == Arrow::Right || a == Arrow::Down ? 1.0f : -1.0f; }
// Near and far go by coordinate, not by the arrow: near is the left or top edge for both
// directions of an axis.
float nearOf(Rect r, Arrow a) { return horizontal(a) ? r.x : r.y; }
float farOf(Rect r, Arrow a) { return horizontal(a) ? r.x + r.width : r.y + r.height; }
bool opposite(Arrow a, Arrow b) {
  return horizontal(a) == horizontal(b) && direction(a) != direction(b);
}

// `r` lies wholly ahead of `from` in the arrow's direction, by more than half a pixel at both
// ends.
bool ahead(Rect r, Rect from, Arrow a) {
  // Multiplying by the sign lets one comparison serve both directions. For Right from 0..100, a
  // rect at 50..150 is ahead, while 50..100 is not, as its far edge does not pass the source's.
  const float d = direction(a);
  return d * (nearOf(r, a) - nearOf(from, a)) > kAhead &&
         d * (farOf(r, a) - farOf(from, a)) > kAhead;
}

Key keyOf(Arrow a) {
  switch (a) {
    case Arrow::Left:
      return Key::Left;
    case Arrow::Right:
      return Key::Right;
    case Arrow::Up:
      return Key::Up;
    case Arrow::Down:
      return Key::Down;
  }
  return Key::None;
}

AccessibleRole roleOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button:
      return AccessibleRole::Button;
    case ControlKind::Toggle:
      return AccessibleRole::Toggle;
    case ControlKind::Slider:
    case ControlKind::Knob:
      return AccessibleRole::Adjustable;
    case ControlKind::TextField:
      return AccessibleRole::TextField;
    case ControlKind::ScrollArea:
      return AccessibleRole::ScrollArea;
  }
  return AccessibleRole::Button;
}

// Content smaller than the area has the limit 0, so its offset is always 0.
float clampOffset(float v, float content, float size) {
  return v < 0 ? 0 : std::min(v, std::max(content - size, 0.0f));
}

}  // namespace

// [SECTION] Reveal.

void Controls::reveal(const Item& target) {
  Rect r = target.rect;  // copied: shift moves the items, this one among them
  const Control* a = target.parent;
  // Works outwards from the innermost area. The depth limit ends the walk even if the parent links
  // form a loop.
  for (size_t depth = 0; a && depth <= items.size(); ++depth) {
    const ptrdiff_t ai = find(a);
    if (ai < 0) break;
    Control& area = *items[size_t(ai)].control;
    const Rect A = items[size_t(ai)].rect;
    // Moves only as far as needed: for an area at y 100, height 200 and offset 0, an item at 320
    // with height 40 ends at 360, 60 past the bottom, so the offset becomes 60. The top is tested
    // first, so it wins for an item above the area.
    float y = area.value;
    if (r.y < A.y)
      y = area.value + r.y - A.y;
    else if (r.y + r.height > A.y + A.height)
      y = area.value + (r.y + r.height) - (A.y + A.height);
    float x = area.scrollX;
    if (r.x < A.x)
      x = area.scrollX + r.x - A.x;
    else if (r.x + r.width > A.x + A.width)
      x = area.scrollX + (r.x + r.width) - (A.x + A.width);
    y = clampOffset(y, area.contentHeight, A.height);
    x = clampOffset(x, area.contentWidth, A.width);
    // Taken after clamping, so the items move by exactly what the offset changed.
    const float dy = y - area.value, dx = x - area.scrollX;
    if (dy != 0 || dx != 0) {
      area.value = y;
      area.scrollX = x;
      ++version;
    }
    shift(&area, dx, dy);
    // The rect follows the scroll and is cut to this area, so that the next area out has to reveal
    // only the part that can be seen.
    r = Rect{r.x - dx, r.y - dy, r.width, r.height}.intersect(A);
    a = items[size_t(ai)].parent;
  }
}

// Moves everything nested below the area, at any depth, against the change of offset; the area
// itself stays where it is.
void Controls::shift(const Control* area, float dx, float dy) {
  if (dx == 0 && dy == 0) return;
  for (Item& it : items) {
    bool below = false;
    const Control* p = it.parent;
    for (size_t depth = 0; p && depth <= items.size(); ++depth) {
      if (p == area) {
        below = true;
        break;
      }
      const ptrdiff_t pi = find(p);
      p = pi < 0 ? nullptr : items[size_t(pi)].parent;
    }
    if (!below) continue;
    it.rect.x -= dx;
    it.rect.y -= dy;
    // Parents come first in the list, so theirs are already moved.
    const ptrdiff_t pi = it.parent != area ? find(it.parent) : -1;
    // Only deeper items need a new clip, because their parent moved. Direct children are clipped
    // by the area, which did not move.
    if (pi >= 0) it.clip = items[size_t(pi)].rect.intersect(items[size_t(pi)].clip);
  }
}

// [SECTION] Spatial navigation.

ptrdiff_t Controls::bestCandidate(Rect from, ptrdiff_t source, Arrow arrow, bool overlapRequired,
                                  bool fullRects) const {
  const bool across = horizontal(arrow);
  const float d = direction(arrow);
  const Control* sourceParent = source >= 0 ? items[size_t(source)].parent : nullptr;
  ptrdiff_t best = -1;
  float bestScore = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < items.size(); ++i) {
    if (ptrdiff_t(i) == source) continue;
    const Item& it = items[i];
    // Siblings within the source's area count with their whole rect, so items scrolled out of
    // sight can be reached and then revealed. Others count only with their visible part, unless
    // fullRects is set.
    const Rect r = fullRects || (it.parent && it.parent == sourceParent)
                       ? it.rect
                       : it.rect.intersect(it.clip);
    if (it.control->disabled || !(r.width > 0) || !(r.height > 0) || !ahead(r, from, arrow) ||
        isParent(it.control))
      continue;
    // The gap between the facing edges along the arrow; 0 when the rects overlap on that axis.
    const float primary = std::max(
        d > 0 ? nearOf(r, arrow) - farOf(from, arrow) : nearOf(from, arrow) - farOf(r, arrow),
        0.0f);
    const float start = across ? r.y : r.x, end = across ? r.y + r.height : r.x + r.width;
    const float fromStart = across ? from.y : from.x;
    const float fromEnd = across ? from.y + from.height : from.x + from.width;
    // The sideways gap; 0 as soon as the two spans share a stretch, so items in the same row or
    // column pay nothing here.
    const float cross = std::max(std::max(start, fromStart) - std::min(end, fromEnd), 0.0f);
    if (overlapRequired && cross > 0) continue;
    // An item 10 px ahead and straight on scores 1300. One 5 px ahead but 40 px aside scores 325 +
    // 1600 = 1925 and loses; at 30 px aside it scores 1225 and wins.
    const float score = kAlongWeight * primary * primary + cross * cross;
    // Strictly less, so on a tie the earlier item in the list stays.
    if (score < bestScore) {
      bestScore = score;
      best = ptrdiff_t(i);
    }
  }
  return best;
}

bool Controls::navigate(Arrow arrow) {
  Control* const from = focused;
  const ptrdiff_t f = find(from);
  ptrdiff_t target = -1;
  // Without a usable focus, the arrow's direction does not matter: the first eligible item gets
  // the focus, and there is no step to go back on.
  if (f < 0 || from->disabled) {
    for (size_t i = 0; i < items.size() && target < 0; ++i)
      if (!items[i].control->disabled && !isParent(items[i].control)) target = ptrdiff_t(i);
    if (target < 0) return false;
    navFrom = nullptr;
  } else {
    const Rect fr = items[size_t(f)].rect;
    // The opposite arrow right after a move returns to where that move came from, even if another
    // item scores better, as long as the focus is still on the move's target and the old item is
    // still ahead.
    if (navFrom && navTo == from && opposite(arrow, navArrow) && navFrom != from &&
        !navFrom->disabled && !isParent(navFrom)) {
      const ptrdiff_t back = find(navFrom);
      if (back >= 0 && ahead(items[size_t(back)].rect, fr, arrow)) target = back;
    }
    if (target < 0) target = bestCandidate(fr, f, arrow, false, false);
    if (target < 0) {
      if (!wrapNavigation || items.empty()) return false;
      // The source placed just beyond the far side of the whole list.
      Rect wrapped = fr;
      float& near = horizontal(arrow) ? wrapped.x : wrapped.y;
      const float size = horizontal(arrow) ? fr.width : fr.height;
      if (direction(arrow) > 0) {
        float least = std::numeric_limits<float>::infinity();
        for (const Item& it : items) least = std::min(least, nearOf(it.rect, arrow));
        // Ends the moved source 1 px before the first edge: with least 20 and size 50 it starts at
        // -31 and ends at 19, so every item can be ahead of it.
        near = least - size - 1;
      } else {
        float most = -std::numeric_limits<float>::infinity();
        for (const Item& it : items) most = std::max(most, farOf(it.rect, arrow));
        near = most + 1;
      }
      // Overlap is required, so wrapping stays in the source's row or column. Passing f still
      // excludes the source itself.
      target = bestCandidate(wrapped, f, arrow, true, true);
      if (target < 0) return false;
    }
    // Remembered together with navArrow and navTo, which the next call checks before it goes back.
    navFrom = from;
  }
  navArrow = arrow;
  navTo = items[size_t(target)].control;
  focus(navTo);
  focusVisible = true;
  // Comes after the focus change and may move item rects, so no rect read earlier in this method
  // holds after it.
  reveal(items[size_t(target)]);
  ++version;
  return true;
}

bool Controls::move(Arrow arrow) {
  const Control* f = focused;
  if (horizontal(arrow) && listedEnabled(f) &&
      (f->kind == ControlKind::Slider || f->kind == ControlKind::Knob)) {
    // A press and release pair, so the arrow reaches valueKey just as one from the keyboard does.
    // Up and Down on a slider or knob fall through to navigate.
    const bool used = key(keyOf(arrow), true, false, false);
    key(keyOf(arrow), false, false, false);
    return used;
  }
  return navigate(arrow);
}

// [SECTION] Gamepad.

bool Controls::gamepad(const GamepadState& pad, float dt) {
  // A bad time step counts as none: buttons still work, but the repeat clock and stick scrolling
  // stand still.
  if (!(dt > 0) || !std::isfinite(dt)) dt = 0;
  if (!pad.connected) {
    // Losing the pad drops a press the pad began, without activating the control; a press from the
    // keyboard is left alone.
    if (padPressed && keyPressed) {
      keyPressed = false;
      ++version;
    }
    padHeld = padConfirm = padPressed = false;
    padClock = padNext = 0;
    padFresh = true;
    return false;
  }

  Arrow dir = Arrow::Left;
  bool held = true;
  if (pad.buttons & GamepadState::kPadUp)
    dir = Arrow::Up;
  else if (pad.buttons & GamepadState::kPadDown)
    dir = Arrow::Down;
  else if (pad.buttons & GamepadState::kPadLeft)
    dir = Arrow::Left;
  else if (pad.buttons & GamepadState::kPadRight)
    dir = Arrow::Right;
  else {
    const float x = pad.axes[GamepadState::kLeftX], y = pad.axes[GamepadState::kLeftY];
    // The stick counts only when no direction button is down. Its larger axis decides, and equal
    // axes go vertical.
    held = std::max(std::fabs(x), std::fabs(y)) > kStickDead;
    if (!held)
      dir = Arrow::Left;
    else if (std::fabs(x) > std::fabs(y))
      dir = x < 0 ? Arrow::Left : Arrow::Right;
    else
      dir = y < 0 ? Arrow::Up : Arrow::Down;
  }
  const bool confirm = (pad.buttons & GamepadState::kConfirm) != 0;

  if (padFresh) {
    // What is held when the pad appears does nothing until it is let go.
    padFresh = false;
    padDirection = dir;
    padHeld = held;
    padClock = 0;
    // Infinity keeps a direction held from the start from ever repeating; letting go or changing
    // direction sets a real delay.
    padNext = std::numeric_limits<float>::infinity();
    padConfirm = confirm;
    padPressed = false;
    return false;
  }

  bool used = false;
  bool acts = false;
  if (held == padHeld && held && dir == padDirection) {
    padClock += dt;
    if (padClock >= padNext) {
      // Counted from the current clock, not from the missed deadline, so a long frame causes one
      // move and not a burst. With interval 0.1, reaching 0.55 sets the next move at 0.65.
      padNext = padClock + std::max(repeatInterval, kMinInterval);
      acts = true;
    }
  } else if (held != padHeld || (held && dir != padDirection)) {
    padDirection = dir;
    padHeld = held;
    padClock = 0;
    padNext = std::max(repeatDelay, 0.0f);
    // A new direction acts at once and first repeats after repeatDelay; letting go only resets the
    // state.
    acts = held;
  }
  if (acts) used = move(dir) || used;

  if (confirm != padConfirm) {
    padConfirm = confirm;
    if (confirm) {
      // Set only if the focused control used the press, so a release with no such press before it
      // does nothing.
      padPressed = focused && key(Key::Enter, true, false, false);
      used = used || padPressed;
    } else if (padPressed) {
      padPressed = false;
      if (listedEnabled(focused)) {
        used = true;
        Control& c = *focused;
        if (c.kind == ControlKind::Button || c.kind == ControlKind::Toggle) {
          const bool wasPressed = keyPressed;
          // Cleared before activate, as in key, so the handler sees the control already released.
          keyPressed = false;
          ++version;
          if (wasPressed) activate(c);
        }
      }
    }
  }

  const float ry = pad.axes[GamepadState::kRightY];
  if (std::fabs(ry) > kScrollDead) {
    const ptrdiff_t fi = find(focused);
    Control* target = nullptr;
    // A focused scroll area scrolls itself; any other focused control scrolls the area it sits in.
    if (focused && focused->kind == ControlKind::ScrollArea)
      target = focused;
    else if (fi >= 0)
      target = items[size_t(fi)].parent;
    const Item* ti = item(target);
    if (!ti) return used;
    // Speed times time: stick 0.5, speed 1000 and dt 0.016 move 8 px. At either end the offset
    // stays put, but the stick still counts as used.
    const float v = clampOffset(target->value + ry * padScrollSpeed * dt, target->contentHeight,
                                ti->rect.height);
    if (v != target->value) {
      target->value = v;
      ++version;
    }
    return true;
  }
  return used;
}

// [SECTION] Accessibility.

void Controls::accessible(std::vector<AccessibleNode>& out) const {
  // The vector may already hold nodes, so parent indices are offset by its size: with 10 nodes
  // there, item 2 is node 12.
  const size_t base = out.size();
  for (const Item& it : items) {
    const Control& c = *it.control;
    AccessibleNode node;
    node.role = roleOf(c.kind);
    node.name = !c.name.empty() ? c.name : !c.label.empty() ? c.label : c.placeholder;
    if (c.kind == ControlKind::TextField) node.text = c.text;
    if (node.role == AccessibleRole::Adjustable) {
      node.value = c.value;
      node.min = c.min;
      node.max = c.max;
      // The same fallback step as in slider, knob and valueKey, so the reported step matches what
      // the keys do.
      node.step = c.step > 0 ? c.step : 1;
    }
    node.disabled = c.disabled;
    node.on = c.on;
    node.focused = focused == &c;
    node.rect = it.rect;
    const ptrdiff_t p = it.parent ? find(it.parent) : -1;
    node.parent = p < 0 ? -1 : int32_t(base + size_t(p));
    out.push_back(std::move(node));
  }
}

bool Controls::accessibleAction(size_t i, AccessibleAction action, float value,
                                std::string_view text) {
  // The index is the item's place in the list, which is the node's index from accessible less the
  // nodes that were there before.
  if (i >= items.size() || items[i].control->disabled) return false;
  Control& c = *items[i].control;
  switch (action) {
    case AccessibleAction::Press:
      if (c.kind != ControlKind::Button && c.kind != ControlKind::Toggle) return false;
      activate(c);
      return true;
    case AccessibleAction::Focus:
      focus(&c);
      focusVisible = true;
      reveal(items[i]);
      ++version;
      return true;
    case AccessibleAction::SetValue:
      // The range check also upholds the precondition of std::clamp below, that min is not above
      // max. The value is clamped but not rounded to a step.
      if ((c.kind != ControlKind::Slider && c.kind != ControlKind::Knob) || !std::isfinite(value) ||
          !(c.max > c.min))
        return false;
      c.value = std::clamp(value, c.min, c.max);
      activate(c);
      return true;
    case AccessibleAction::SetText: {
      if (c.kind != ControlKind::TextField) return false;
      std::string filtered;
      filtered.reserve(text.size());
      for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 32 && ch != 127) filtered.push_back(ch);
      // Text over the limit is refused whole and the old text stays, even where insert would allow
      // an overfull field to shrink.
      if (filtered.size() > kMaxText) return false;
      c.text = std::move(filtered);
      c.caret = c.anchor = c.text.size();
      // The composition belongs to the focused field, so setting another field's text leaves it
      // alone. It is cleared before the caret is measured, because caretX would include it.
      if (focused == &c) {
        composition.clear();
        keepCaretVisible(c);
      }
      activate(c);
      return true;
    }
  }
  return false;
}

}  // namespace tarn::ui
