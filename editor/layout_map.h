#pragma once
// The layout map: a picture of where the editor's hit regions lie, for the eye and for checking
// the layout against the design. It draws the view's empty bands, the design canvas placed by
// Editor::fitView with its panel (kBackground) and the cards the theme derives (kCard), and every
// control the editor's hit list holds now, in list order, each a translucent box with an outline in
// the colour of its kind, with its label where it fits (when the editor has its UI font).
//
//   canvas.reset(width, height);
//   editor::drawLayoutMap(canvas, editor, width, height);  // view points
//
// [main-thread] like the editor it reads.

#include <cstdint>

#include "tarn/ui/types.h"

namespace tarn::ui {
class Canvas;
struct Control;
}  // namespace tarn::ui

namespace editor {

class Editor;

// What a listed control does, as the map colours it.
enum class MapKind : uint8_t {
  Backdrop,  // covers the whole design canvas: a layer's press-outside-to-close
  Surface,   // no handler: it only takes presses or gives a hover region and a name
  Button,    // acts when pressed
  Drag,      // a press starts a drag (sliders, strips, the wire sources, the fader)
  Dial,      // a knob over a parameter's range
  Depth,     // a modulation depth's handle
  Field,     // the open text field
};
inline constexpr int kMapKinds = 7;

MapKind mapKind(const Editor& editor, const tarn::ui::Control& control, const tarn::ui::Rect& rect);
// The kind's colour, opaque; boxes are filled with it at kMapFill and outlined with it.
tarn::ui::Color mapColour(MapKind kind);
inline constexpr float kMapFill = 0.3f;      // a box's fill opacity
inline constexpr float kMapVeil = 0.12f;     // a backdrop's opacity over the whole design
inline constexpr float kMapOutline = 1.25f;  // design pixels
// The view beyond the design.
inline constexpr uint32_t kMapBands = 0x050308;

// Draws the map into `canvas`, whose units are the view's points (a width x height view); the
// caller resets it. Nothing for a view without area.
void drawLayoutMap(tarn::ui::Canvas& canvas, const Editor& editor, float width, float height);

}  // namespace editor
