/*
 * Turns short scripts of input into calls on a Controls. The builders return plain Event values,
 * each starting from a default Event and setting the fields its type needs; nothing reaches a
 * Controls until apply switches on the type and forwards those fields to the matching call. play
 * does this for a list in order and hands back the last result. The font comes from a
 * function-local static shared by the whole test program.
 */
#include "tests/controls/fixtures.h"

#include <gtest/gtest.h>

#include <memory>

#include "assets/fonts.h"

namespace tarn::ui::test {

// The static is initialised on the first call, so the returned reference stays the same for the
// whole run. After a failed load the empty font is kept as well: the initialiser does not run
// again.
const BitmapFont& uiFont() {
  static const BitmapFont font = [] {
    FontOptions options;
    options.size = 40;
    options.range = 6;
    options.atlas = std::make_shared<GlyphAtlas>(8);
    std::string error;
    auto loaded = loadFont(formant::kUiFont, options, &error);
    // ADD_FAILURE records the failure and carries on, so the lambda can still return a font; a
    // fatal ASSERT needs a function returning void.
    if (!loaded) ADD_FAILURE() << "DejaVu Sans did not load: " << error;
    return loaded ? *loaded : BitmapFont{};
  }();
  return font;
}

namespace {
Event pointerEvent(PointerPhase phase, float x, float y, int id, bool touch) {
  Event e;
  e.type = Event::Type::Pointer;
  e.phase = phase;
  e.x = x;
  e.y = y;
  e.id = id;
  e.touch = touch;
  return e;
}
}  // namespace

Event press(float x, float y, int id, bool touch) {
  return pointerEvent(PointerPhase::Press, x, y, id, touch);
}
Event drag(float x, float y, int id, bool touch) {
  return pointerEvent(PointerPhase::Move, x, y, id, touch);
}
Event release(float x, float y, int id, bool touch) {
  return pointerEvent(PointerPhase::Release, x, y, id, touch);
}
Event cancelAt(float x, float y, int id) {
  return pointerEvent(PointerPhase::Cancel, x, y, id, false);
}
Event hover(float x, float y) { return pointerEvent(PointerPhase::Move, x, y, 0, false); }

Event wheel(float x, float y, float delta) {
  Event e;
  e.type = Event::Type::Wheel;
  e.x = x;
  e.y = y;
  e.delta = delta;
  return e;
}

Event keyDown(Key k, bool shift, bool command) {
  Event e;
  e.type = Event::Type::Key;
  e.key = k;
  e.shift = shift;
  e.command = command;
  return e;
}

Event keyUp(Key k) {
  Event e = keyDown(k);
  e.down = false;
  return e;
}

Event type(std::string text) {
  Event e;
  e.type = Event::Type::Insert;
  e.text = std::move(text);
  return e;
}

Event compose(std::string text, size_t caret) {
  Event e;
  e.type = Event::Type::Compose;
  e.text = std::move(text);
  e.caret = caret;
  return e;
}

Event tick(float dt) {
  Event e;
  e.type = Event::Type::Tick;
  e.delta = dt;
  return e;
}

Event pad(GamepadState state, float dt) {
  Event e;
  e.type = Event::Type::Pad;
  e.pad = state;
  e.delta = dt;
  return e;
}

Event navigate(Arrow a) {
  Event e;
  e.type = Event::Type::Navigate;
  e.arrow = a;
  return e;
}

bool apply(Controls& controls, const Event& e) {
  switch (e.type) {
    case Event::Type::Pointer:
      return controls.pointer(e.phase, e.id, e.x, e.y, e.touch);
    case Event::Type::Wheel:
      return controls.wheel(e.x, e.y, e.delta);
    case Event::Type::Key:
      return controls.key(e.key, e.down, e.shift, e.command);
    case Event::Type::Insert:
      return controls.insert(e.text);
    case Event::Type::Compose:
      return controls.compose(e.text, e.caret);
    // A tick counts as handled, so a script that ends in one yields true.
    case Event::Type::Tick:
      controls.tick(e.delta);
      return true;
    case Event::Type::Pad:
      return controls.gamepad(e.pad, e.delta);
    case Event::Type::Navigate:
      return controls.navigate(e.arrow);
  }
  return false;
}

bool play(Controls& controls, const std::vector<Event>& events) {
  // An empty list gives false. An event that returns false does not stop the script, and its
  // result is lost once another event follows.
  bool result = false;
  for (const Event& e : events) result = apply(controls, e);
  return result;
}

}  // namespace tarn::ui::test
