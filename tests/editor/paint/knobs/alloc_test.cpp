// The knob and slider painters allocate nothing once steady, in a busy state: every depth set, the
// envelope's wire dragged, a knob hot and a handle speaking, the 3D caps in use.
#include <gtest/gtest.h>

#include "editor/paint/paint.h"
#include "tarn/ui/canvas.h"
#include "tests/engine/count_allocations.h"
#include "tests/support/busy_knobs.h"

namespace knobs_test {
namespace {

using quenz::test::paintKnobs;

TEST(KnobAllocations, ABusyFrameOnceSteady) {
  quenz::test::BusyKnobs busy;
  auto& editor = busy.editor;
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
