#pragma once
// tarn::ui::Controls: an immediate-mode list of controls that turns pointer, wheel, key, text,
// gamepad and assistive input into hover, focus, values and presses.
//
//   tarn::ui::Control cutoff{.kind = ControlKind::Slider, .label = "Cutoff"};  // owner keeps it
//   cutoff.onChange = [&] { apply(cutoff.value); };
//
//   controls.begin(706, 830, font);           // every layout pass
//   controls.add(list, listRect);             // a scroll area
//   controls.add(cutoff, rowRect, &list);     // parents before their children
//   controls.end();
//
//   controls.pointer(PointerPhase::Press, 0, x, y, false);  // native events, between passes
//   if (controls.version != seen) repaint();                // anything drawn changed
//   uint32_t bits = controls.state(cutoff);                 // hover, focus, press, disabled
//
// [SECTION] index
// - Control: the owner's plain record of one control; Controls only points at it.
// - Controls: settings, the frame's items, focus, hover, pointer contacts, the caret clock, the
//   text composition, gamepad and navigation memory.
//   - controls.cpp: frame list, hit-testing, state, focus, pointer and wheel.
//   - controls_edit.cpp: values, scrolling, caret, selection, typing, composition and `key`.
//   - controls_nav.cpp: reveal, spatial navigation, the gamepad and accessibility.
//   - controls_draw.cpp: `draw`, a complete default picture of the frame's controls.
//
// Lifetimes: the owner keeps a control alive at least until the next `end` that no longer lists
// it. Handlers (`onChange`, `onPress`) may change anything, re-enter Controls and even rebuild the
// list; Controls keeps no reference into `items` or `contacts` across a handler.
//
// Text positions are byte offsets into UTF-8 text on grapheme-cluster boundaries. A text field
// holds at most kMaxText bytes after an edit.
//
// [main-thread] one thread (the owner's); no locks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/gamepad.h"
#include "tarn/ui/font.h"
#include "tarn/ui/text.h"
#include "tarn/ui/types.h"

namespace tarn::ui {

class Canvas;

enum class ControlKind : int32_t {
  Button = 0,
  Toggle = 1,
  Slider = 2,
  TextField = 3,
  ScrollArea = 4,
  Knob = 5,
};

// Key codes from the native view. `Controls::key` uses Tab to PageDown (1..15); the letters serve
// the owner's shortcuts (A doubles as select-all).
enum class Key : int32_t {
  None = 0,
  Tab = 1,
  Enter = 2,
  Space = 3,
  Escape = 4,
  Left = 5,
  Right = 6,
  Up = 7,
  Down = 8,
  Home = 9,
  End = 10,
  Backspace = 11,
  Delete = 12,
  A = 13,
  PageUp = 14,
  PageDown = 15,
  // 16 is not assigned.
  B = 17,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z = 41,
};

enum class Arrow : uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

enum class PointerPhase : int32_t { Press = 0, Move = 1, Release = 2, Cancel = 3 };

struct Control {
  ControlKind kind = ControlKind::Button;
  std::string label;        // visible label
  std::string name;         // accessible name; empty: `label`, then `placeholder`
  bool disabled = false;    // not hit, not focusable, not editable
  bool on = false;          // a toggle's state
  bool small = false;       // drawing: compact button
  bool quiet = false;       // drawing: background only when emphasised or on
  bool iconFill = false;    // drawing: icon at 3/4 of the shorter side, tooltip beside it
  bool segment = false;     // drawing: flat segment background
  bool joinLeft = false;    // drawing: square left corners of a segment
  bool joinRight = false;   // drawing: square right corners of a segment
  bool labelRight = false;  // drawing: label aligned right instead of centred
  bool custom = false;      // the default drawing skips this control
  int32_t icon = 0;         // drawing: 1-based icon number in Controls::icons, 0 none
  float value = 0;          // a slider's or knob's value; a scroll area's vertical offset, px
  float min = 0;            // range of `value` (sliders and knobs)
  float max = 100;
  float step = 1;           // value step; 0 or less means 1
  float contentHeight = 0;  // a scroll area's content size, px
  float contentWidth = 0;
  float scrollX = 0;               // a scroll area's horizontal offset, px
  std::string text;                // a text field's UTF-8 text
  std::string placeholder;         // shown in an empty text field
  size_t caret = 0;                // text field: the moving end of the selection, byte offset
  size_t anchor = 0;               // text field: the other end (== caret: nothing selected)
  float textScroll = 0;            // text field: horizontal scroll of the text, px
  float textInset = 10;            // text field: left inset of the text, px
  float textSize = 16;             // text field: text size, px
  std::function<void()> onChange;  // activated: pressed, toggled, value or text changed
  // The pointer position on a press (true) and on each drag move (false).
  std::function<void(Point, bool)> onPress;
  std::optional<Color> fillColor;  // drawing overrides
  std::optional<Color> textColor;
  std::optional<Color> borderColor;
};

enum class AccessibleRole : uint8_t {
  Button = 0,
  Toggle = 1,
  Adjustable = 2,  // slider or knob
  TextField = 3,
  ScrollArea = 4,
};

struct AccessibleNode {
  AccessibleRole role = AccessibleRole::Button;
  std::string name;  // the control's name, else its label, else its placeholder
  std::string text;  // a text field's text
  float value = 0;   // adjustables only; 0 for the rest
  float min = 0;
  float max = 0;
  float step = 0;  // a step of 0 or less reads 1
  bool disabled = false;
  bool on = false;
  bool focused = false;
  Rect rect;            // the item's rect
  int32_t parent = -1;  // index in the output of the node of the parent control's first item
};

enum class AccessibleAction : uint8_t { Press = 0, Focus = 1, SetValue = 2, SetText = 3 };

class Controls {
 public:
  static constexpr size_t kMaxText = 4096;  // bytes a text field may grow to

  // Bits of `state`.
  static constexpr uint32_t kHovered = 1;
  static constexpr uint32_t kFocused = 2;  // while focus is visible
  static constexpr uint32_t kPressed = 4;
  static constexpr uint32_t kDisabled = 8;  // also: not listed this frame

  // One `add` of this frame.
  struct Item {
    Control* control = nullptr;
    Rect rect;  // shifted by the offsets of the control's scroll-area ancestors
    Rect clip;  // visible region: the parent's rect cut by the parent's clip; else the viewport
    Control* parent = nullptr;
  };

  // One pointer or finger that is down.
  struct Contact {
    int id = 0;                   // the caller's contact id
    Control* pressed = nullptr;   // what the press landed on; cleared once it turns into a scroll
    Control* scroller = nullptr;  // the scroll area it may drag; cleared when a value claims it
    Control* over = nullptr;      // under the contact now
    Point start;                  // where it went down
    float startScrollY = 0;       // the scroller's offsets at the press
    float startScrollX = 0;
    float startValue = 0;      // the pressed control's value at the press (after a slider's jump)
    bool verticalBar = false;  // the press landed on the scroller's bar zone
    bool horizontalBar = false;
  };

  uint64_t version = 0;  // grows with every change of what should be drawn

  // Appearance (the default drawing). Colours are sRGB 0xRRGGBB.
  uint32_t foreground = 0xF5E7FF;
  uint32_t muted = 0x9B80AC;
  uint32_t face = 0x352441;
  uint32_t faceHover = 0x4A335B;
  uint32_t fieldFace = 0x1C1026;
  uint32_t segmentFace = 0x38194D;
  uint32_t edge = 0x543C63;
  uint32_t smallEdge = 0x34213F;
  uint32_t edgeHover = 0x80618F;
  uint32_t toggleOn = 0x664D89;
  uint32_t track = 0x655174;
  uint32_t accent = 0xD8AFEA;
  uint32_t iconTint = 0xD8B9EB;
  uint32_t iconOnTint = 0xFFE6BD;
  uint32_t smallText = 0xDAC4E7;
  uint32_t focusRing = 0xE3B8FA;
  uint32_t tipFace = 0x10091B;
  uint32_t tipText = 0xEBD9F5;
  float disabledAlpha = 0.45f;
  float segmentDisabledAlpha = 0.3f;  // factor on a disabled segment's alpha
  float segmentHover = 0.015f;        // added to an emphasised segment's red, green and blue
  float pressScale = 0.96f;           // pressed button rect and label
  float radius = 8;                   // px
  float smallRadius = 6;
  float borderWidth = 1;
  float labelSize = 16;
  float smallLabelSize = 14;
  float iconSize = 24;
  float labelPadding = 8;
  float sliderInset = 10;  // a slider's track starts and ends this far inside its rect
  float sliderTrack = 4;
  float sliderThumb = 16;
  float knobWidth = 3;
  float knobTravel = 160;  // px of vertical drag for a knob's whole range
  float toggleWidth = 50;
  float toggleHeight = 28;
  float togglePadding = 2;
  float toggleGap = 10;
  float barWidth = 4;
  float barMargin = 2;
  float minThumb = 24;  // shortest scroll-bar thumb, px
  float focusOffset = 2;
  float focusWidth = 2;
  float shadowDepth = 0;  // raised style's hard shadow under buttons and knob bodies; 0: flat
  float hoverLift = 1;
  float shadowOpacity = 0.9f;
  float labelShadowOpacity = 0;  // 0: no label shadow
  uint32_t shadowColor = 0x0E0E0E;
  uint32_t labelShadowColor = 0x000000;
  float tipPadding = 8;
  float tipHeight = 25;
  float tipSize = 13;
  float tipGap = 8;
  IconAtlas icons;  // firstPage below 0: no icons

  // Behaviour.
  bool multiTouch = false;       // a second finger may press while another is down
  bool arrowNavigation = false;  // arrows move focus spatially
  bool wrapNavigation = false;   // spatial navigation wraps at the edges
  float repeatDelay = 0.4f;      // gamepad direction: seconds to the first repeat
  float repeatInterval = 0.12f;  // seconds between repeats
  float padScrollSpeed = 800;    // right stick, px per second

  std::vector<Item> items;               // this frame's list in `add` order; later items lie on top
  Rect viewport;                         // (0, 0, width, height) of `begin`
  BitmapFont font;                       // own copy of the font of `begin`: text fields and labels
  const BitmapFont* lastFont = nullptr;  // what `font` was copied from
  Control* focused = nullptr;
  Control* hovered = nullptr;
  std::vector<Contact> contacts;
  float blink = 0;            // caret clock, seconds in [0, 2)
  bool keyPressed = false;    // Enter, Space or the gamepad's confirm held on the focused control
  bool focusVisible = false;  // true after a key, false after a press
  // Gamepad.
  Arrow padDirection = Arrow::Left;
  bool padHeld = false;
  float padClock = 0;  // seconds the direction has been held
  float padNext = 0;   // clock of its next action
  bool padConfirm = false;
  bool padPressed = false;
  bool padFresh = true;  // the next poll only takes the state in
  // Navigation memory: the last move went from navFrom to navTo by navArrow.
  Control* navFrom = nullptr;
  Control* navTo = nullptr;
  Arrow navArrow = Arrow::Left;
  std::string composition;      // the input method's uncommitted text
  size_t compositionCaret = 0;  // byte offset inside it

  // [SECTION] Frame list (controls.cpp). Per layout pass: begin, add (parents first), end.

  // Empties the list; copies the font unless it is the object of last time, unchanged.
  void begin(float width, float height, const BitmapFont& font);
  // Lists `c` at `r` (the parent's content coordinates). Not listed when the parent is not.
  void add(Control& c, Rect r, Control* parent = nullptr);
  // Reconciles focus, hover, contacts and navigation memory with the new list.
  void end();
  // The control's first item this frame, or null.
  const Item* item(const Control* c) const;
  Contact* contact(int id);

  // [SECTION] Hit-testing, top-most first; an item is hit inside its rect cut by its clip,
  // left and top edges included.

  const Item* pick(float x, float y) const;  // enabled controls only
  Control* hitControl(float x, float y) const;
  bool hit(float x, float y) const;  // any item, disabled ones too
  void hoverAt(float x, float y);

  // [SECTION] State.

  uint32_t state(const Control& c) const;  // kHovered | kFocused | kPressed | kDisabled
  bool pressedDown(const Control& c) const;
  void focus(Control* c);
  // Focus as a key would give it (visible), optionally pressed.
  void focusState(Control* c, bool pressed);
  // Drops contacts, hover, the key press, the composition; re-arms the gamepad.
  void cancel();
  void cancelPointer();
  // Advances the caret clock by dt seconds.
  void tick(float dt);

  // [SECTION] Input. Each returns whether the event was used.

  // Coordinates in the units of the rects given to `add`. `id` tells contacts apart; `touch`
  // marks a finger (drag to scroll, multi-touch).
  bool pointer(PointerPhase phase, int id, float x, float y, bool touch);
  // Scrolls the innermost scroll area under the point that can still move; positive delta moves
  // the content up.
  bool wheel(float x, float y, float delta);

  // [SECTION] Values and text (controls_edit.cpp).

  // Flips a toggle, counts a change and runs onChange (through a copy); disabled: nothing.
  void activate(Control& c);
  // A slider's value from pointer x; a knob's from pointer y and its contact's press.
  void slider(Control& c, float x);
  void knob(Control& c, float y, const Contact& contact);
  // A listed area's offsets, clamped to its overflow. No handler runs.
  void scroll(Control& area, float y);
  void scrollAcross(Control& area, float x);

  // A text field as displayed: the composition in place of the selection while composing.
  std::string shown(const Control& c) const;
  size_t shownCaret(const Control& c) const;        // caret within `shown`
  float caretX(const Control& c) const;             // caret x from the start of the text, px
  size_t caretAt(const Item& item, float x) const;  // byte offset under pointer x
  void keepCaretVisible(Control& c);
  // The focused text field's caret box, for an input-method window; empty when none.
  Rect caret() const;
  std::string selectedText() const;
  // Typing and pasting into the focused field; control bytes dropped. Empty deletes the selection.
  bool insert(std::string_view s);
  // The input method's uncommitted text and its caret.
  bool compose(std::string_view s, size_t caret);
  bool key(Key k, bool down, bool shift, bool command);

  // [SECTION] Navigation, gamepad, accessibility (controls_nav.cpp).

  // Scrolls the item's scroll-area ancestors until it is visible.
  void reveal(const Item& item);
  // Moves the items under `area` by (-dx, -dy) after its offsets grew by (dx, dy).
  void shift(const Control* area, float dx, float dy);
  bool navigate(Arrow arrow);
  bool move(Arrow arrow);
  bool gamepad(const GamepadState& pad, float dt);
  void accessible(std::vector<AccessibleNode>& out) const;
  bool accessibleAction(size_t item, AccessibleAction action, float value, std::string_view text);

  // [SECTION] Drawing (controls_draw.cpp).

  void draw(Canvas& canvas) const;

 private:
  struct IndexSlot {
    const Control* control = nullptr;
    uint32_t item = 0;
  };

  // The index of the control's first item, or -1.
  ptrdiff_t find(const Control* c) const;
  ptrdiff_t findSlow(const Control* c) const;
  void indexAdd(const Control* c, uint32_t item);
  bool listedEnabled(const Control* c) const;
  // Focus dropped as `end` drops it.
  void dropFocus();
  bool isParent(const Control* c) const;
  bool pressedListed(const Control& c) const;

  // Text helpers (controls_edit.cpp).
  void clampCaret(Control& c) const;
  const TextLine& shapeShown(const Control& c) const;  // `shown` shaped into lineScratch_
  void replaceSelection(Control& c, std::string_view filtered);
  bool textKey(Control& c, Key k, bool shift, bool command);
  bool valueKey(Control& c, Key k);
  bool scrollKey(Control& c, Key k);

  // Drawing helpers (controls_draw.cpp).
  struct BarsAfter {
    uint32_t after = 0;  // item after which the bars are drawn
    uint32_t area = 0;   // the scroll area's item
  };
  void drawBars(Canvas& canvas, const Item& item) const;

  // Navigation helpers (controls_nav.cpp).
  ptrdiff_t bestCandidate(Rect from, ptrdiff_t source, Arrow arrow, bool overlapRequired,
                          bool fullRects) const;

  // Control -> first item, open addressing; capacity a power of two, kept between frames.
  std::vector<IndexSlot> index_;
  size_t indexCount_ = 0;    // controls in index_
  size_t indexedItems_ = 0;  // items the index covers: all of them unless edited by hand
  mutable TextLine lineScratch_;
  mutable std::string shownScratch_;
  mutable std::vector<BarsAfter> barsScratch_;
  std::string filterScratch_;
};

}  // namespace tarn::ui
