#pragma once
// What the control tests share: the UI font (DejaVu Sans), a little script language of input
// events so that a table row can say "these events in, this out", and a counter of activations.

#include <initializer_list>
#include <string>
#include <vector>

#include "tarn/gamepad.h"
#include "tarn/ui/controls.h"

namespace tarn::ui::test {

// DejaVu Sans at 40 px with its own glyph atlas, loaded once.
const BitmapFont& uiFont();

// One input event for Controls.
struct Event {
  enum class Type { Pointer, Wheel, Key, Insert, Compose, Tick, Pad, Navigate };
  Type type = Type::Pointer;
  PointerPhase phase = PointerPhase::Move;
  int id = 0;
  float x = 0, y = 0;
  bool touch = false;
  float delta = 0;  // wheel delta; tick and pad time step
  Key key = Key::None;
  bool down = true, shift = false, command = false;
  std::string text;
  size_t caret = 0;
  GamepadState pad;
  Arrow arrow = Arrow::Left;
};

Event press(float x, float y, int id = 0, bool touch = false);
Event drag(float x, float y, int id = 0, bool touch = false);  // a move
Event release(float x, float y, int id = 0, bool touch = false);
Event cancelAt(float x, float y, int id = 0);
Event hover(float x, float y);  // a move of the mouse with no button down (id 0)
Event wheel(float x, float y, float delta);
Event keyDown(Key k, bool shift = false, bool command = false);
Event keyUp(Key k);
Event type(std::string text);
Event compose(std::string text, size_t caret);
Event tick(float dt);
Event pad(GamepadState state, float dt);
Event navigate(Arrow a);

bool apply(Controls& controls, const Event& e);
// Plays the events in order; the result of the last one.
bool play(Controls& controls, const std::vector<Event>& events);

// Counts onChange calls of the controls it is attached to.
struct Changes {
  int count = 0;
  void watch(Control& c) {
    c.onChange = [this] { ++count; };
  }
};

}  // namespace tarn::ui::test
