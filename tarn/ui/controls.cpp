// The frame list, hit-testing, state bits, focus, pointer contacts and the wheel of
// tarn::ui::Controls. Lookups from a control to its first item go through a small open-addressing
// index rebuilt with the list, so `state` and friends cost the same for 10 or 300 controls.
#include "tarn/ui/controls.h"

#include <algorithm>
#include <cmath>

namespace tarn::ui {

namespace {

constexpr float kDragSlop = 5;  // px a touch or slider/knob drag moves before it counts
constexpr float kBarZone = 12;  // px along a scroll area's right and bottom edges

bool finite(float v) { return std::isfinite(v); }

// The item's visible rect contains the point: left and top edges in, right and bottom out.
bool contains(const Controls::Item& it, float x, float y) {
  const Rect v = it.rect.intersect(it.clip);
  return v.width > 0 && v.height > 0 && x >= v.x && x < v.x + v.width && y >= v.y &&
         y < v.y + v.height;
}

bool sameGlyph(const Glyph& a, const Glyph& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.advance == b.advance && a.inkTop == b.inkTop && a.inkBottom == b.inkBottom;
}

// Whether `copy` (made from `font` by begin) still matches it. The two switches begin sets on its
// copy are derived, not compared.
bool sameFont(const BitmapFont& copy, const BitmapFont& font) {
  if (copy.page != font.page || copy.atlas != font.atlas || copy.size != font.size ||
      copy.range != font.range || copy.edge != font.edge || copy.weight != font.weight ||
      copy.baseline != font.baseline || copy.ascent != font.ascent ||
      copy.descent != font.descent || copy.source != font.source)
    return false;
  for (size_t i = 0; i < copy.glyphs.size(); ++i)
    if (!sameGlyph(copy.glyphs[i], font.glyphs[i])) return false;
  // Equal sizes come first so that the paired walk below cannot run past the end of font.more.
  if (copy.more.size() != font.more.size()) return false;
  for (auto a = copy.more.begin(), b = font.more.begin(); a != copy.more.end(); ++a, ++b)
    if (a->first != b->first || !sameGlyph(a->second, b->second)) return false;
  // A shared table needs no comparison; separate tables are compared by content, once both are
  // known to exist.
  if (copy.kerning == font.kerning) return true;
  if (!copy.kerning || !font.kerning) return false;
  return *copy.kerning == *font.kerning;
}

// The mask must be a power of two minus one. The multiplication spreads the address bits, and the
// shift drops the low product bits, which alignment leaves poorly mixed.
size_t slotOf(const Control* c, size_t mask) {
  auto key = reinterpret_cast<uintptr_t>(c);
  key ^= key >> 17;
  return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

}  // namespace

// [SECTION] Frame list.

void Controls::begin(float width, float height, const BitmapFont& f) {
  items.clear();
  // Empties the index but keeps its capacity, so a list of steady size allocates nothing here in
  // later frames. Both counters must restart with it, or find would no longer trust the index.
  std::fill(index_.begin(), index_.end(), IndexSlot{});
  indexCount_ = 0;
  indexedItems_ = 0;
  viewport = {0, 0, width, height};
  // The address alone does not prove the font unchanged: it may have been edited in place, or
  // another font may now live there. So the contents are compared too.
  if (lastFont != &f || !sameFont(font, f)) {
    font = f;
    font.filtered = true;
    font.distanceField = font.range > 0;
    lastFont = &f;
  }
}

void Controls::indexAdd(const Control* c, uint32_t itemIndex) {
  // Keeps the table at most half full, which guarantees the empty slot that ends every probe here
  // and in find. 64 slots hold 32 controls; the 33rd doubles the table. Sizes stay powers of two,
  // as slotOf needs, and re-adding the old entries cannot trigger another growth.
  if ((indexCount_ + 1) * 2 > index_.size()) {
    std::vector<IndexSlot> old;
    old.swap(index_);
    index_.assign(std::max<size_t>(64, old.size() * 2), IndexSlot{});
    indexCount_ = 0;
    for (const IndexSlot& s : old)
      if (s.control) indexAdd(s.control, s.item);
  }
  const size_t mask = index_.size() - 1;
  for (size_t i = slotOf(c, mask);; i = (i + 1) & mask) {
    if (index_[i].control == c) return;  // listed before: lookups keep the first item
    if (!index_[i].control) {
      index_[i] = {c, itemIndex};
      ++indexCount_;
      return;
    }
  }
}

ptrdiff_t Controls::findSlow(const Control* c) const {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].control == c) return ptrdiff_t(i);
  return -1;
}

ptrdiff_t Controls::find(const Control* c) const {
  if (!c) return -1;
  // The owner may have edited `items` by hand: the index then no longer tells.
  if (items.size() != indexedItems_ || index_.empty()) return findSlow(c);
  const size_t mask = index_.size() - 1;
  for (size_t i = slotOf(c, mask);; i = (i + 1) & mask) {
    const IndexSlot& s = index_[i];
    // Equal counts do not prove the list untouched, since an item may have been replaced by hand.
    // The entry is therefore checked against the list before it is believed.
    if (s.control == c)
      return s.item < items.size() && items[s.item].control == c ? ptrdiff_t(s.item) : findSlow(c);
    // Entries are never removed singly, so an empty slot proves that the control is not in the
    // index.
    if (!s.control) return -1;
  }
}

// The pointer leads into items and is valid only until the list changes, as by begin or add.
const Controls::Item* Controls::item(const Control* c) const {
  const ptrdiff_t i = find(c);
  return i < 0 ? nullptr : &items[size_t(i)];
}

// The pointer leads into contacts, so adding or erasing a contact invalidates it. Look it up again
// by id after anything that may run a handler.
Controls::Contact* Controls::contact(int id) {
  for (Contact& k : contacts)
    if (k.id == id) return &k;
  return nullptr;
}

// Looks the address up before reading the control: one that left the list may have been freed.
bool Controls::listedEnabled(const Control* c) const { return c && find(c) >= 0 && !c->disabled; }

bool Controls::isParent(const Control* c) const {
  for (const Item& it : items)
    if (it.parent == c) return true;
  return false;
}

void Controls::add(Control& c, Rect r, Control* parent) {
  Rect clip = viewport;
  if (parent) {
    const ptrdiff_t p = find(parent);
    if (p < 0) return;
    const Item& pi = items[size_t(p)];
    clip = pi.rect.intersect(pi.clip);
    // Every ancestor's offsets, walking up through first items until one is unlisted.
    const Control* a = parent;
    ptrdiff_t ai = p;
    // The depth limit ends the walk even if parent links form a loop. For a child at y 200 in a
    // list scrolled by 30, itself in a page scrolled by 100, the result is 70.
    for (size_t depth = 0; a && ai >= 0 && depth <= items.size(); ++depth) {
      r.x -= a->scrollX;
      r.y -= a->value;
      a = items[size_t(ai)].parent;
      ai = a ? find(a) : -1;
    }
  }
  // Offsets are clamped when the area itself is listed, before its children read them, which is
  // one reason parents come first. Content of 500 in a height of 200 allows 0 to 300, so 350
  // becomes 300; content that fits forces 0.
  if (c.kind == ControlKind::ScrollArea) {
    c.value = c.value < 0 ? 0 : std::min(c.value, std::max(c.contentHeight - r.height, 0.0f));
    c.scrollX = c.scrollX < 0 ? 0 : std::min(c.scrollX, std::max(c.contentWidth - r.width, 0.0f));
  }
  // Read before the push. If the list was edited by hand, the index no longer covers it, so new
  // items are not indexed and lookups scan the list instead.
  const bool indexed = items.size() == indexedItems_;
  items.push_back({&c, r, clip, parent});
  if (indexed) {
    indexAdd(&c, uint32_t(items.size() - 1));
    indexedItems_ = items.size();
  }
}

// The lookup comes before any read through focused, because a control that left the list may
// already be freed.
void Controls::dropFocus() {
  if (focused && find(focused) >= 0 && focused->kind == ControlKind::TextField)
    focused->textScroll = 0;
  focused = nullptr;
  keyPressed = false;
  composition.clear();
  ++version;
  blink = 0;
}

// Runs after the last add, when the index tells which remembered pointers are still listed. The
// others are cleared by address, without reading through them, before keepCaretVisible touches the
// focused control.
void Controls::end() {
  if (focused && !listedEnabled(focused)) dropFocus();

  bool dropped = false;
  // Walks backwards so that erasing a contact does not move the ones still to be checked.
  for (size_t i = contacts.size(); i-- > 0;) {
    const Contact& k = contacts[i];
    if ((k.pressed && !listedEnabled(k.pressed)) || (k.scroller && find(k.scroller) < 0)) {
      contacts.erase(contacts.begin() + ptrdiff_t(i));
      dropped = true;
    }
  }
  // Losing the last contact this way resets the input state much as cancel does. While another
  // finger is still down, its gesture goes on undisturbed.
  if (dropped && contacts.empty()) {
    hovered = nullptr;
    keyPressed = false;
    padPressed = false;
    padFresh = true;
    composition.clear();
    ++version;
  }
  // What a contact is over only matters while it is listed; an unlisted one may be freed and its
  // address reused.
  for (Contact& k : contacts)
    if (k.over && !listedEnabled(k.over)) k.over = nullptr;
  if (hovered && !listedEnabled(hovered)) hovered = nullptr;
  // A return path through a control that left the list would lead a new control at its address.
  if (navFrom && find(navFrom) < 0) navFrom = nullptr;
  if (navTo && find(navTo) < 0) navTo = nullptr;

  if (focused && focused->kind == ControlKind::TextField) keepCaretVisible(*focused);
}

// [SECTION] Hit-testing.

const Controls::Item* Controls::pick(float x, float y) const {
  // Disabled controls are looked through: an enabled one beneath gets the point. hit, in contrast,
  // counts them.
  for (size_t i = items.size(); i-- > 0;) {
    const Item& it = items[i];
    if (!it.control->disabled && contains(it, x, y)) return &it;
  }
  return nullptr;
}

Control* Controls::hitControl(float x, float y) const {
  const Item* it = pick(x, y);
  return it ? it->control : nullptr;
}

bool Controls::hit(float x, float y) const {
  for (size_t i = items.size(); i-- > 0;)
    if (contains(items[i], x, y)) return true;
  return false;
}

void Controls::hoverAt(float x, float y) {
  Control* c = hitControl(x, y);
  if (c != hovered) {
    hovered = c;
    ++version;
  }
}

// [SECTION] State.

// Pressed by a key on the focused control or by a contact still over it; the caller has looked
// the control up.
bool Controls::pressedListed(const Control& c) const {
  if (focused == &c && keyPressed) return true;
  for (const Contact& k : contacts)
    if (k.pressed == &c && k.over == &c) return true;
  return false;
}

uint32_t Controls::state(const Control& c) const {
  // An unlisted control reports kDisabled alone, and none of its fields are read.
  if (find(&c) < 0) return kDisabled;
  uint32_t bits = 0;
  if (hovered == &c) bits |= kHovered;
  if (focused == &c && focusVisible) bits |= kFocused;
  if (pressedListed(c)) bits |= kPressed;
  if (c.disabled) bits |= kDisabled;
  return bits;
}

bool Controls::pressedDown(const Control& c) const { return find(&c) >= 0 && pressedListed(c); }

// Null clears the focus, while an unlisted or disabled control leaves it as it was. Moving away
// ends the composition and scrolls the old text field back to its start. Focusing the same control
// again keeps both and only restarts the caret clock.
void Controls::focus(Control* c) {
  if (c && !listedEnabled(c)) return;
  if (c != focused) {
    if (focused && find(focused) >= 0 && focused->kind == ControlKind::TextField)
      focused->textScroll = 0;
    focused = c;
    keyPressed = false;
    composition.clear();
    ++version;
  }
  blink = 0;
  if (c && c->kind == ControlKind::TextField) keepCaretVisible(*c);
}

void Controls::focusState(Control* c, bool pressed) {
  // Unlike focus, a control that cannot take focus clears it here.
  if (c && !listedEnabled(c)) c = nullptr;
  focus(c);
  focusVisible = c != nullptr;
  // Set after focus, which resets keyPressed when the focus moves.
  keyPressed = pressed && c && focused == c;
  ++version;
}

void Controls::cancel() {
  contacts.clear();
  hovered = nullptr;
  keyPressed = false;
  padPressed = false;
  padFresh = true;
  composition.clear();
  ++version;
}

void Controls::cancelPointer() {
  contacts.clear();
  ++version;
}

void Controls::tick(float dt) {
  if (!finite(dt) || !focused || focused->kind != ControlKind::TextField || find(focused) < 0)
    return;
  const float before = blink;
  blink = std::fmod(blink + std::max(dt, 0.0f), 2.0f);
  // Asks for a redraw only when the clock enters another half second: 0.4 to 0.6 counts, 0.6 to
  // 0.9 does not.
  if (int(2 * before) != int(2 * blink)) ++version;
}

// [SECTION] Pointer and wheel.

bool Controls::pointer(PointerPhase phase, int id, float x, float y, bool touch) {
  if (!finite(x) || !finite(y)) return false;
  const Item* hitItem = pick(x, y);
  // Handlers may rebuild the list: keep a copy, never the pointer, across them.
  const std::optional<Item> h = hitItem ? std::optional<Item>(*hitItem) : std::nullopt;
  Control* const hc = h ? h->control : nullptr;
  Contact* k = contact(id);

  switch (phase) {
    case PointerPhase::Press: {
      if (k) return false;
      if (!contacts.empty()) {
        // A further contact must be a finger on an enabled control, with multiTouch on, and no
        // control can be held by two contacts.
        if (!touch || !h || !multiTouch) return false;
        for (const Contact& other : contacts)
          if (other.pressed == hc) return false;
      }
      focusVisible = false;
      // A press on nothing enabled drops the focus and is left to the caller.
      if (!h) {
        focus(nullptr);
        return false;
      }
      focus(hc);
      hovered = hc;

      Contact n;
      n.id = id;
      n.pressed = n.over = hc;
      n.start = {x, y};
      // A scroll area drags itself, by mouse too. A finger on a child may drag the direct parent,
      // unless the child has onPress and so wants the drag itself.
      if (hc->kind == ControlKind::ScrollArea)
        n.scroller = hc;
      else if (touch && !hc->onPress)
        n.scroller = h->parent;
      // Moves compute offsets from these values instead of adding up steps, so returning a bar to
      // where it was pressed restores its offset even after overshooting the end.
      if (n.scroller) {
        n.startScrollY = n.scroller->value;
        n.startScrollX = n.scroller->scrollX;
      }
      if (hc->kind == ControlKind::ScrollArea) {
        // In the corner the horizontal bar wins, provided the content is wider than the area. At x
        // 0 and width 300, the vertical zone starts at 288.
        if (hc->contentWidth > h->rect.width && y >= h->rect.y + h->rect.height - kBarZone)
          n.horizontalBar = true;
        else
          n.verticalBar = x >= h->rect.x + h->rect.width - kBarZone;
      }
      // Stored before slider and onPress run, so that their handlers find the contact and can
      // cancel it.
      contacts.push_back(n);

      if (hc->kind == ControlKind::Slider) {
        slider(*hc, x);
        k = contact(id);
        if (!k || !k->pressed) return true;
      }
      // Taken after the slider's jump, so it holds the value the drag starts from.
      if ((k = contact(id))) k->startValue = hc->value;
      if (hc->kind == ControlKind::TextField) {
        // Both ends of the selection move here, which clears it. Later moves set only the caret,
        // so dragging selects from this point.
        hc->caret = hc->anchor = caretAt(*h, x);
        blink = 0;
        keepCaretVisible(*hc);
      }
      if (hc->onPress) {
        // Called through a copy, because the handler may replace or destroy the function it was
        // started from.
        const auto handler = hc->onPress;
        handler({x, y}, true);
      }
      ++version;
      return true;
    }

    case PointerPhase::Move: {
      if (!k) {
        // With another contact down, a move of an unknown id changes nothing; otherwise it is
        // plain hovering.
        if (!contacts.empty()) return false;
        if (hovered != hc) {
          hovered = hc;
          ++version;
        }
        return h.has_value();
      }
      if (hc != k->over || hc != hovered) {
        k->over = hovered = hc;
        ++version;
      }
      if (k->scroller) {
        const Control* p = k->pressed;
        const float ax = std::fabs(x - k->start.x), ay = std::fabs(y - k->start.y);
        // Decides who owns the drag. On a slider, 8 px across and 3 px down gives it to the slider
        // for good; 3 across and 8 down lets an overflowing list scroll. A tie goes to the
        // control, and a press on a bar is never claimed.
        const bool claimed = p && !k->verticalBar && !k->horizontalBar &&
                             ((p->kind == ControlKind::Slider && ax > kDragSlop && ax >= ay) ||
                              (p->kind == ControlKind::Knob && ay > kDragSlop && ay >= ax));
        if (claimed) {
          k->scroller = nullptr;
        } else {
          Control* s = k->scroller;
          const Item* si = item(s);
          const bool canV = si && s->contentHeight > si->rect.height;
          const bool canH = si && s->contentWidth > si->rect.width;
          const bool scrolls = k->verticalBar || k->horizontalBar || (canV && ay > kDragSlop) ||
                               (canH && ax > kDragSlop);
          if (scrolls) {
            if (!si) {
              k->pressed = nullptr;
              return true;
            }
            const Rect sr = si->rect;
            if (k->horizontalBar) {
              // The pointer's travel, the width less the thumb, is spread over the overflow. Width
              // 200 and content 800 give a thumb of 50, a travel of 150 and an overflow of 600, so
              // each pixel scrolls 4. The lower bound of 1 avoids dividing by zero when the thumb
              // fills the width.
              const float thumb = std::min(
                  std::max(minThumb, sr.width * sr.width / std::max(s->contentWidth, 1.0f)),
                  sr.width);
              scrollAcross(*s, k->startScrollX + (x - k->start.x) * (s->contentWidth - sr.width) /
                                                     std::max(sr.width - thumb, 1.0f));
            } else if (k->verticalBar) {
              const float thumb = std::min(
                  std::max(minThumb, sr.height * sr.height / std::max(s->contentHeight, 1.0f)),
                  sr.height);
              scroll(*s, k->startScrollY + (y - k->start.y) * (s->contentHeight - sr.height) /
                                               std::max(sr.height - thumb, 1.0f));
            } else {
              // The content follows the finger: moving up 30 px raises the offset by 30.
              scroll(*s, k->startScrollY + (k->start.y - y));
              if (canH) scrollAcross(*s, k->startScrollX + (k->start.x - x));
            }
            // The press has become a scroll, so the release will not activate the control it began
            // on.
            k->pressed = nullptr;
            return true;
          }
        }
      }
      Control* p = k->pressed;
      if (!p) return true;
      if (p->kind == ControlKind::Knob || p->kind == ControlKind::Slider) {
        // The knob gets a copy of the contact, since a handler it runs may change the contacts
        // vector.
        if (p->kind == ControlKind::Knob)
          knob(*p, y, Contact(*k));
        else
          slider(*p, x);
        k = contact(id);
        if (!k || !k->pressed) return true;
      }
      if (p->kind == ControlKind::TextField) {
        if (const Item* pi = item(p)) {
          p->caret = caretAt(*pi, x);
          blink = 0;
          keepCaretVisible(*p);
          ++version;
        }
      }
      if (p->onPress) {
        const auto handler = p->onPress;
        handler({x, y}, false);
      }
      ++version;
      return true;
    }

    case PointerPhase::Release: {
      if (!k) return false;
      hovered = hc;
      Control* const pressed = k->pressed;
      // Erased before activate, so a handler already sees the contact as gone and may start or
      // cancel others. k is invalid from here on, which is why pressed was saved first.
      contacts.erase(contacts.begin() + (k - contacts.data()));
      ++version;
      // Sliding off before release cancels the press, and sliding back on restores it, because
      // only the control under the pointer now counts. After a scroll, pressed is null and never
      // matches.
      if (hc && hc == pressed &&
          (hc->kind == ControlKind::Button || hc->kind == ControlKind::Toggle))
        activate(*hc);
      return true;
    }

    case PointerPhase::Cancel: {
      if (!k) return false;
      contacts.erase(contacts.begin() + (k - contacts.data()));
      // Only the last contact resets the whole input state; other fingers keep their gestures.
      if (contacts.empty()) cancel();
      ++version;
      return true;
    }
  }
  return false;
}

bool Controls::wheel(float x, float y, float delta) {
  if (!finite(delta)) return false;
  for (size_t i = items.size(); i-- > 0;) {
    const Item& it = items[i];
    Control& c = *it.control;
    if (c.kind != ControlKind::ScrollArea || c.disabled || !contains(it, x, y)) continue;
    // An area that overflows only sideways turns the wheel into horizontal scrolling.
    const bool across = c.contentWidth > it.rect.width && !(c.contentHeight > it.rect.height);
    float& offset = across ? c.scrollX : c.value;
    const float limit = std::max(
        (across ? c.contentWidth - it.rect.width : c.contentHeight - it.rect.height), 0.0f);
    const float moved = std::clamp(offset + delta, 0.0f, limit);
    // An area already at its end lets the event through to the next one beneath. At offset 290
    // with limit 300, a delta of 40 moves it to 300; the next such event goes to the area around
    // it. The listed rects stay as they are until the next layout pass.
    if (moved != offset) {
      offset = moved;
      ++version;
      return true;
    }
  }
  return false;
}

}  // namespace tarn::ui
