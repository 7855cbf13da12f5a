#pragma once
// editor/paint/: the paint pass, which records the whole window into a Tarn canvas each frame. It
// may use the editor object (editor.h, editor_internal.h, editor_fonts.h), the theme, the engine's
// tables and value texts, the factory presets' names and Tarn's canvas and text; it reads the
// editor's state and changes nothing of it but the records the pass itself keeps (label records,
// shown knob faces), and it never touches the GPU: the scene's pictures arrive as atlas layers.
//
// The drawing routines the editor's painters share, and where each painter lives. Everything is
// in design pixels on the canvas it is given, coloured by theme key (editor/theme/keys.h) at the
// moment it draws. [main-thread], inside Editor::paint.
//
// [SECTION] files of the paint pass
// - paint.cpp: Editor::paint and its order, `label`, `onPixels`, `drawTitle`, the panel, header,
//   display frame, cards, veils and the turning card; raiseCard, drawDomeButton, seatPill and
//   drawFormantDots.
// - stars.cpp: the star lists and Editor::drawStars.
// - robot.cpp: the robot's LED table, Editor::drawRobot, drawRobotHead, Editor::drawHint.
// - about.cpp: the About card, the card's close and panel buttons, the logo, drawMenuSwitch.
// - knobs.cpp: knobs and sliders (drawKnob, drawMixKnob, drawSlider), their faces, labels
//   and value texts, slotArc.
// - displays.cpp: meters, peak hint, drag, grip, the vowel ring, the audio displays,
//   sinkScreen, shadeScreen and Editor::drawMarker.
// - sections.cpp: Filter modes, Repeat, Modulation, depth handles, vowel steps, section
//   switches, the Formant veil and face, drawSocket.
// - menus.cpp: the header's bar, preset and settings menus, dial menu, ask panel, overlay.

#include <string>
#include <string_view>

#include "tarn/ui/types.h"

namespace tarn::ui {
class Canvas;
struct BitmapFont;
}  // namespace tarn::ui

namespace editor {

// `color` with its alpha replaced by `alpha` (a theme colour "at" a number).
inline tarn::ui::Color withAlpha(tarn::ui::Color color, float alpha) {
  color.alpha = alpha;
  return color;
}

// A raised card: kCard with kCardRadius corners and a one-pixel kCardLight edge along its top.
void raiseCard(tarn::ui::Canvas& canvas, tarn::ui::Rect rect);
// A round lamp of `radius` sunk in a socket: its drop shadow, socket, dome and rim.
void drawDomeButton(tarn::ui::Canvas& canvas, tarn::ui::Point centre, float radius,
                    tarn::ui::Color color, bool lit);
// The sunken seat under a pill-shaped button; returns the rect the pill itself is drawn in.
tarn::ui::Rect seatPill(tarn::ui::Canvas& canvas, const tarn::ui::Rect& rect, float radius);
// The Formant card's punched dots, growing toward its corners, clear of its caption and switch.
void drawFormantDots(tarn::ui::Canvas& canvas);
// The robot-head glyph (1280 units wide) times `scale`, its top-left corner at (x, y).
void drawRobotHead(tarn::ui::Canvas& canvas, float x, float y, float scale, tarn::ui::Color ink,
                   tarn::ui::Color hole);
// An on/off switch at the right end of a settings menu row.
void drawMenuSwitch(tarn::ui::Canvas& canvas, const tarn::ui::Rect& row, bool on);

// A sunk screen: its well grown by `grow` with `wellRadius` corners, the screen with `radius`
// corners and a one-pixel edge, each colour darkened toward black by `darken` (0..1).
void sinkScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, float grow,
                float wellRadius, float darken);
// The glass over a screen: light and shade along its edges and a gradient of the glow colour.
void shadeScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, tarn::ui::Color glow);
// The sunk slot of an arc along `radius` from `start` over `sweep` degrees (0 up, clockwise): its
// well (when `well`, 8 wide), edge (4) and groove (2, kScreenBack toward kTrack by `mix`), each
// darkened toward black by `darken` (0..1); when `glow` is above 0 a thin conic line of
// `glowColour` just inside, brightest at the slot's middle and clear at both ends.
void slotArc(tarn::ui::Canvas& canvas, tarn::ui::Point centre, float radius, float start,
             float sweep, float glow, float mix, bool well, tarn::ui::Color glowColour,
             float darken);
// `text` as it fits `width` at `size`: itself when it fits, else the longest run of its whole
// characters that fits with "…" after it ("…" alone when none does). A character is a byte that
// is not a UTF-8 continuation byte with the continuation bytes after it; continuation bytes at
// the start count as one. Measures a few prefixes, not one a removed character.
std::string shortened(std::string_view text, const tarn::ui::BitmapFont& font, float size,
                      float width);
// The design overlay's numbers: "%g" of v rounded to tenths (halves away from zero), with a full
// stop for the locale's decimal separator: 325, 12.3, 293.5 in every locale.
std::string overlayNumber(float v);

// A round socket: a lip ring of width `lip` whose outer radius is r + gap + lip, and the hole, a
// disc of radius r + gap.
void drawSocket(tarn::ui::Canvas& canvas, tarn::ui::Point centre, float r, float gap, float lip);

}  // namespace editor
