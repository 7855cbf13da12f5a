#pragma once
// An editor with the base theme and its controls laid out, a canvas to paint one routine into,
// and readers for what that routine recorded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/editor/fake_controller.h"

namespace sections_test {

using namespace displays_test;
using editor::Editor;
using editor::withAlpha;
namespace params = formant::params;

constexpr size_t index(params::ParamId id) { return size_t(params::kParamIndices[id]); }

inline bool near(float a, float b, float e = 1e-3f) { return std::fabs(a - b) <= e; }

class SectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Editor::useTheme(0);
    editor = editor_test::makeEditor(host);
    editor->setOverlay(true);
    editor->layout();
  }
  void TearDown() override { Editor::useTheme(0); }

  template <typename F>
  void draw(F&& painter) {
    canvas.reset(706, 830);
    editor->labelRecords.clear();
    painter();
  }
  // The text of the label recorded in exactly `rect`; "" when none.
  std::string labelAt(Rect rect) const {
    for (const auto& [r, text] : editor->labelRecords)
      if (nearRect(r, rect, 1e-3f)) return text.substr(1, text.size() - 2);
    return "";
  }
  // The boxes recorded exactly at `rect`.
  std::vector<const Shape*> boxesAt(Rect rect, float e = 1e-3f) const {
    std::vector<const Shape*> out;
    for (const Shape& s : canvas.shapes)
      if (kindOf(s) == ShapeKind::Box && nearRect(rectOf(s), rect, e)) out.push_back(&s);
    return out;
  }
  // The last box recorded at `rect`: a pill's face over its seat.
  const Shape* faceAt(Rect rect) const {
    const auto boxes = boxesAt(rect);
    return boxes.empty() ? nullptr : boxes.back();
  }

  editor_test::FakeController host;
  std::unique_ptr<Editor> editor;
  Canvas canvas;
};

}  // namespace sections_test
