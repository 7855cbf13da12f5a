#pragma once
// The knob and slider painters in a busy state, for the tests and benchmarks that measure them:
// every depth set, the envelope's wire dragged, a slider edited (its value shown) and a handle
// hovered (its depth shown). Header only; link quenz_editor.
//
//   quenz::test::BusyKnobs busy;
//   quenz::test::paintKnobs(*busy.editor, canvas);

#include <memory>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"

namespace quenz::test {

// The knobs, the Mix knob, Formant's four arcs and Repeat's six sliders, as a frame draws them, on
// a fresh 706 x 830 canvas.
inline void paintKnobs(editor::Editor& editor, tarn::ui::Canvas& canvas) {
  canvas.reset(706, 830);
  for (const int row : {0, 1, 2}) editor.drawKnob(canvas, row);
  for (const int row : {10, 3, 8, 9}) editor.drawSlider(canvas, row);
  for (int row = 11; row <= 16; ++row) editor.drawSlider(canvas, row);
  editor.drawKnob(canvas, 17);
  editor.drawMixKnob(canvas);
}

// A fake controller whose sound has every LFO and envelope depth set, and an editor on it in the
// busy state above.
struct BusyKnobs {
  BusyKnobs() {
    using editor::Editor;
    for (int row = 0; row < Editor::kTargetRows; ++row) {
      host.sound[size_t(Editor::lfoIndex(row))] = 0.3;
      host.sound[size_t(Editor::envIndex(row))] = -0.4;
    }
    editor = editor_test::makeEditor(host);
    editor->follow();
    editor->layout();
    editor->wireSource = 1;
    editor->wireEnd = Editor::knobCenter(editor::kResonanceRow);
    editor->gestureParam = Editor::kKnobParam[editor::kRepeatSizeRow];
    editor->controls.hovered = &editor->lfoHandles[editor::kDriveRow];
    editor->shownLfo = 0.4f;
    editor->shownEnv = 0.6f;
  }
  BusyKnobs(const BusyKnobs&) = delete;
  BusyKnobs& operator=(const BusyKnobs&) = delete;

  editor_test::FakeController host;
  std::unique_ptr<editor::Editor> editor;  // on `host`
};

}  // namespace quenz::test
