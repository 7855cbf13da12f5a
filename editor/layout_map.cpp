/*
 * Sorts the editor's controls into kinds and paints them as coloured boxes over a plain picture of
 * the panel. drawLayoutMap sets the design's transform and clip, draws the cards, then walks the
 * hit list, asking mapKind for each control's kind and mapColour for its colour. The editor is
 * only read, and the canvas gets its transform and clip back at the end.
 */
#include "editor/layout_map.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Color;
using tarn::ui::Rect;

// Indexed by MapKind's value, so the order must follow the enum.
constexpr std::array<unsigned, kMapKinds> kColours{
    0x8C7BFF,  // backdrop: violet
    0xB8B8B8,  // surface: grey
    0x3FA7FF,  // button: blue
    0xFF9F1C,  // drag: orange
    0x2EC4B6,  // dial: teal
    0xFF4FA3,  // depth: pink
    0xF5E663,  // field: yellow
};
constexpr float kLabelSize = 7;  // design pixels

bool covers(const Rect& r) {
  return r.x <= 0 && r.y <= 0 && r.x + r.width >= kDesignWidth && r.y + r.height >= kDesignHeight;
}

// Tells membership by address, so `c` must be the editor's own control and not a copy.
template <size_t N>
bool among(const tarn::ui::Control& c, const std::array<tarn::ui::Control, N>& controls) {
  return &c >= controls.data() && &c < controls.data() + N;
}

}  // namespace

// The first match wins, so the order matters: a depth handle is Depth even if its kind is Knob or
// Slider, and a control with both handlers is Drag.
MapKind mapKind(const Editor& editor, const tarn::ui::Control& c, const Rect& rect) {
  if (c.kind == tarn::ui::ControlKind::TextField || &c == &editor.field) return MapKind::Field;
  if (covers(rect)) return MapKind::Backdrop;
  if (among(c, editor.lfoHandles) || among(c, editor.envHandles)) return MapKind::Depth;
  if (c.kind == tarn::ui::ControlKind::Knob || c.kind == tarn::ui::ControlKind::Slider)
    return MapKind::Dial;
  if (c.onPress) return MapKind::Drag;
  if (!c.onChange) return MapKind::Surface;
  return MapKind::Button;
}

Color mapColour(MapKind kind) { return Color::hex(kColours[size_t(kind)]); }

void drawLayoutMap(tarn::ui::Canvas& canvas, const Editor& editor, float width, float height) {
  // Written as a negation so that a NaN size is turned away too.
  if (!(width > 0 && height > 0)) return;
  canvas.rectangle({0, 0, width, height}, Color::hex(kMapBands));
  const Editor::Fit fit = Editor::fitView(width, height);
  canvas.pushTransform({fit.scale, 0, 0, fit.scale, fit.x, fit.y});
  canvas.pushClip({0, 0, kDesignWidth, kDesignHeight});

  // The panel and the cards.
  canvas.rectangle({0, 0, kDesignWidth, kDesignHeight}, kBackground);
  const float r = kCardRadius;
  for (const Rect& card :
       {displayBezel, filterCard, formantCard, outputCard, repeatCard, modulationCard, stepsCard})
    canvas.box(card, kCard, {r, r, r, r});

  // The hit list, bottom first: a later control lies over an earlier one, as a press finds it.
  const tarn::ui::BitmapFont* font = editor.uiFont ? &*editor.uiFont : nullptr;
  for (const tarn::ui::Controls::Item& item : editor.controls.items) {
    const tarn::ui::Control& c = *item.control;
    const MapKind kind = mapKind(editor, c, item.rect);
    Color colour = mapColour(kind);
    if (kind == MapKind::Backdrop) {
      colour.alpha = kMapVeil;
      canvas.rectangle(item.rect, colour);
      continue;
    }
    Color fill = colour;
    fill.alpha = kMapFill;
    // At most half the shorter side, so opposite edges don't overlap: a box 2 high gets an outline
    // of 1.
    const float w = std::min(kMapOutline, std::min(item.rect.width, item.rect.height) / 2);
    canvas.box(item.rect, fill, {}, {w, w, w, w}, colour);
    // A label needs a box at least 9 high and 21 wide.
    if (!font || item.rect.height < kLabelSize + 2 || item.rect.width < 3 * kLabelSize) continue;
    const std::string& text = c.label.empty() ? c.name : c.label;
    if (text.empty()) continue;
    tarn::ui::TextStyle style;
    style.size = kLabelSize;
    style.color = Color::hex(0xFFFFFF, 0.9f);
    style.align = tarn::ui::Align::Center;
    style.middle = 1;
    const Rect inside{item.rect.x + 2, item.rect.y + 1, item.rect.width - 4, item.rect.height - 2};
    canvas.text(inside, text, *font, style);
  }
  canvas.popClip();
  canvas.popTransform();
}

}  // namespace editor
