// The scroll wheel: scrolls an open menu, turns a step's octave, or turns the dial under the
// pointer inside a wheel gesture, which closes by itself after a quarter of a second without
// wheel input (the tick), on the next press or when another gesture begins.
//
// The view hands one vertical delta, 10 units a notch, up positive.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "engine/params.h"

namespace editor {

namespace {

namespace params = formant::params;
using tarn::ui::PointerPhase;

constexpr int kVowelStepOctaves = params::kParamIndices[params::VowelStepOctaves];
constexpr float kNotch = 10;    // wheel units of one notch
constexpr float kMenuRow = 22;  // a dial menu row, design pixels

bool inside(const tarn::ui::Rect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Whole notches in `rest`, truncated toward zero; `rest` keeps what is left. The count is
// clamped so that no delta, however large, overflows it.
int wholeNotches(float& rest) {
  const double k = std::trunc(double(rest) / kNotch);
  rest = float(double(rest) - kNotch * k);
  return int(std::clamp(k, -1e6, 1e6));
}

}  // namespace

bool Editor::wheel(float x, float y, float delta, unsigned modifiers) {
  if (relayout) layout();
  const bool usable = std::isfinite(delta) && delta != 0;
  bool used = true;

  if (typing != Typing::None || deletingPreset >= 0) {
    // 1. A text field or the delete question holds the wheel.
  } else if (dialMenu.dial != -1) {
    // 2. The dial menu scrolls a row per notch, a positive delta toward the top.
    if (inside(dialMenu.box, x, y) && std::isfinite(delta)) {
      dialMenu.highlighted = -1;
      scrollDialMenu(dialMenu.scroll - delta * kMenuRow / kNotch);
      controls.pointer(PointerPhase::Move, 0, x, y, false);  // the hover follows the rows
      repaint = true;
    }
  } else if (cardBack || settingsMenuOpen) {
    // 3.
  } else if (presetMenuOpen) {
    // 4. The user presets scroll a row per notch.
    const int n = int(presetNames.size());
    if (n > kShownUserRows && inside(presetMenuBounds(true), x, y) && std::isfinite(delta)) {
      presetWheelRest += delta;
      const int k = wholeNotches(presetWheelRest);
      const int first = int(
          std::clamp<long long>(static_cast<long long>(firstPresetRow) - k, 0, n - kShownUserRows));
      if (first != firstPresetRow) {
        firstPresetRow = first;
        layout();
        controls.pointer(PointerPhase::Move, 0, x, y, false);
        repaint = true;
      }
    }
  } else if (controls.hitControl(x, y) == &octaveKnobs) {
    // 5. A step's octave, a step per notch.
    const int step = stepKnobAt({x, y});
    if (!usable || step < 0) {
      used = step >= 0;
    } else if (!((gestureParam >= 0 && !wheelGesture) || stepKnobDrag >= 0)) {
      if (!(wheelGesture && gestureParam == kVowelStepOctaves && wheelStep == step)) {
        begin(kVowelStepOctaves);
        wheelGesture = true;
        wheelStep = step;
      }
      wheelQuiet = 0;
      wheelRemainder += delta;
      const int k = wholeNotches(wheelRemainder);
      const uint64_t octaves = params::packedBits(values[size_t(kVowelStepOctaves)]);
      const int octave = int(std::clamp<long long>(params::stepOctave(octaves, step) + k, -1, 1));
      set(kVowelStepOctaves, double(params::withStepOctave(octaves, step, octave)));
    }
  } else {
    // 6. The dial under the pointer.
    const Dial dial = dialAt(x, y);
    if (!usable || dial.index < 0) {
      used = dial.index >= 0;
    } else if (!((gestureParam >= 0 && !wheelGesture) || stepKnobDrag >= 0)) {
      const int index = dial.index;
      const params::ParamDef& def = params::kParams[size_t(index)];
      if (gestureParam != index) {
        begin(index);
        wheelGesture = true;
      }
      wheelQuiet = 0;
      const double t = (values[size_t(index)] - def.min) / (def.max - def.min);
      const double p = t >= 0 ? (t <= 1 ? t : 1) : 0;
      double change;
      if (def.stepped) {
        // A step per notch.
        wheelRemainder += delta;
        change = wholeNotches(wheelRemainder) / (def.max - def.min);
      } else {
        // 5 % of the range a notch, 0.5 % with Shift.
        change = double(delta) / ((modifiers & kShift) != 0 ? 2000 : 200);
      }
      const double moved = std::clamp(p + change, 0.0, 1.0);
      if (Control* c = dial.control) {
        // A knob holds its own range; the other controls hold the place in the parameter's.
        c->value = c->kind == tarn::ui::ControlKind::Knob
                       ? float(double(c->min) + moved * (double(c->max) - c->min))
                       : float(moved);
      }
      set(index, def.min + moved * (def.max - def.min));
    }
  }
  noteInput();
  return used;
}

}  // namespace editor
