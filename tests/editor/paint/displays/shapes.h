#pragma once
// The displays' tests read recorded canvases with the shared readers of tests/support/shapes.h.

#include <vector>

#include "editor/editor.h"
#include "editor/theme/keys.h"
#include "tests/support/shapes.h"

namespace displays_test {

using namespace quenz::test;

// The response curve's stroke as `editor` draws it on a fresh canvas: its points, in order.
inline std::vector<Point> curveStroke(editor::Editor& editor, Canvas& canvas) {
  canvas.reset(706, 830);
  editor.drawCurve(canvas);
  std::vector<Point> points;
  for (const Shape* s : ofKind(canvas, ShapeKind::Line)) {
    if (!nearColor(fillOf(*s), editor::kCurve) || lineWidth(*s) != 2) continue;
    if (points.empty()) points.push_back(lineFrom(*s));
    points.push_back(lineTo(*s));
  }
  return points;
}

}  // namespace displays_test
