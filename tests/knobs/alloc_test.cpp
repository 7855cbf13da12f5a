// The knob and slider painters allocate nothing once steady, in a busy state: every depth set, the
// envelope's wire dragged, a knob hot and a handle speaking, the 3D caps in use.
#include <gtest/gtest.h>

#include "editor/paint.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"
#include "tests/engine/count_allocations.h"

namespace knobs_test {
namespace {

using editor::Editor;

void paintKnobs(Editor& editor, tarn::ui::Canvas& canvas) {
  canvas.reset(706, 830);
  for (const int row : {0, 1, 2}) editor.drawKnob(canvas, row);
  for (const int row : {10, 3, 8, 9}) editor.drawSlider(canvas, row);
  for (int row = 11; row <= 16; ++row) editor.drawSlider(canvas, row);
  editor.drawKnob(canvas, 17);
  editor.drawMixKnob(canvas);
}

TEST(KnobAllocations, ABusyFrameOnceSteady) {
  editor_test::FakeController host;
  for (int row = 0; row < Editor::kTargetRows; ++row) {
    host.sound[size_t(Editor::lfoIndex(row))] = 0.3;
    host.sound[size_t(Editor::envIndex(row))] = -0.4;
  }
  auto editor = editor_test::makeEditor(host);
  editor->follow();
  editor->layout();
  editor->wireSource = 1;
  editor->wireEnd = Editor::knobCenter(1);
  editor->gestureParam = Editor::kKnobParam[12];
  editor->controls.hovered = &editor->lfoHandles[2];
  editor->shownLfo = 0.4f;
  editor->shownEnv = 0.6f;
  for (const bool model : {false, true}) {
    SCOPED_TRACE(model);
    editor->knobModelReady = model;
    editor->modelFade = 0.5f;
    tarn::ui::Canvas canvas;
    for (int i = 0; i < 3; ++i) paintKnobs(*editor, canvas);
    ASSERT_GT(canvas.shapes.size(), 100u);
    gAllocations = 0;
    gCounting = true;
    for (int i = 0; i < 20; ++i) paintKnobs(*editor, canvas);
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
  }
}

}  // namespace
}  // namespace knobs_test
