// The display's robot face, the robot-head glyph and the hint line over the display.
#include <algorithm>
#include <string>

#include "editor/editor.h"
#include "editor/paint.h"
#include "editor/theme_layout.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Rect;

}  // namespace

// Draws the robot-head glyph and the hint line that lies over the display; drawRobot itself draws
// nothing. drawRobotHead is a free function that works from its arguments alone, while drawHint
// reads the editor's hint, font and screen, and places the title and then the keys after it.
void Editor::drawRobot(Canvas&) {}

void drawRobotHead(Canvas& canvas, float x, float y, float scale, Color ink, Color hole) {
  // Glyph units to canvas: offsets and sizes are scaled, then the offset is moved by x and y, so
  // at scale 0.01 the 1280-unit head is 12.8 wide.
  const auto at = [&](float rx, float ry, float rw, float rh) {
    return Rect{x + rx * scale, y + ry * scale, rw * scale, rh * scale};
  };
  const auto point = [&](float px, float py) {
    return tarn::ui::Point{x + px * scale, y + py * scale};
  };
  const float tab = 40 * scale;
  for (const Rect& r : {at(197, 8, 172, 162), at(410, 8, 173, 162), at(634, 8, 434, 162)})
    canvas.box(r, ink, {tab, tab, 0, 0});
  const float corner = 240 * scale;
  canvas.ring(at(0, 100, 1280, 700), ink, {corner, corner, corner, corner},
              {92 * scale, 123 * scale, 92 * scale, 123 * scale});
  canvas.box(at(300, 760, 680, 132), ink, {0, 0, 44 * scale, 44 * scale});
  canvas.circle(point(372, 446), 166 * scale, ink);
  // Each hole lies up and left of its disc's centre and on top of it, so the disc has to be
  // painted first.
  canvas.circle(point(318, 388), 50 * scale, hole);
  canvas.circle(point(908, 446), 166 * scale, ink);
  canvas.circle(point(854, 388), 50 * scale, hole);
  canvas.box(at(588, 552, 104, 66), ink, {0, 0, 48 * scale, 48 * scale});
}

void Editor::drawHint(Canvas& canvas) {
  if (hint.title.empty() || !uiFont) return;
  const Rect s = displayScreen;
  const float x0 = s.x + 12;
  const float w1 = tarn::ui::measureText(hint.title, *uiFont, smallTextSize);
  const float keysX = x0 + w1 + 10;
  float w2 = 0;
  // The keys get at most the room left before the 12-unit right margin, which turns negative after
  // a long title.
  if (!hint.keys.empty())
    w2 = std::min(tarn::ui::measureText(hint.keys, *uiFont, smallTextSize),
                  s.x + s.width - 12 - keysX);
  // A title reaching the right margin leaves no room: the keys are left out.
  const bool keys = !hint.keys.empty() && w2 > 0;
  const float y = s.y + s.height - 22;
  const float right = keys ? keysX + w2 : x0 + w1;
  canvas.box({x0 - 6, y - 2, right - x0 + 12, 19}, withAlpha(kScreenBack, 0.85f), {6, 6, 6, 6});
  label(canvas, {x0, y, w1 + 1, 15}, hint.title.c_str(), smallTextSize, kHintText,
        tarn::ui::Align::Left, false);
  if (keys)
    label(canvas, {keysX, y, w2 + 1, 15}, hint.keys.c_str(), smallTextSize, kHintFaintText,
          tarn::ui::Align::Left, false);
}

}  // namespace editor
