// The header's bar (preset name, arrows, Load and Save, the ask button, Undo and Redo, Bypass),
// the preset menu with its delete question, the settings menu, the dial menu, the ask panel on the
// Formant card's back and the design overlay. Each only draws, from the editor's state and the
// controls' hover and press as the last layout listed them.
//
// [SECTION] index
// - shortened, overlayNumber, presetLabel.
// - the bar: drawPresets, drawAskHeader, drawUndo, drawBypass.
// - drawPresetMenu, drawDeleteQuestion.
// - drawThemeMenu, drawOversampling.
// - drawDialMenu.
// - drawAskPanel, drawAskKeyIcon, drawAskClear.
// - drawOverlay.
#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "sound/factory_presets.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Align;
using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Controls;
using tarn::ui::Point;
using tarn::ui::Radii;
using tarn::ui::Rect;

namespace params = formant::params;

// An index into the editor's `values`, as is the one below. drawBypass and drawOversampling read
// their state through them.
constexpr int kBypassParam = params::kParamIndices[params::Bypass];
constexpr int kOversamplingParam = params::kParamIndices[params::Oversampling];
// Moving either parameter in the table fails the build here, so the numbers cannot drift
// unnoticed.
static_assert(kBypassParam == 41 && kOversamplingParam == 47);

// Three UTF-8 bytes that make one character, so it adds 3 to a string's size but one glyph to its
// width.
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

// The bar: the right end of Save, and the left end of the Bypass label less the word's width.
constexpr float kBarLeft = 475, kBypassRight = 658;
// 475 + 658 - 1077 leaves 56 for the word, the width of the box that drawBypass gives its label.
constexpr float kUnmeasuredSpan = 1077;  // L + R without the UI font

Radii all(float r) { return {r, r, r, r}; }

// Either bit is enough, so a control lights under the pointer and also while it is pressed.
constexpr bool hot(uint32_t state) {
  return (state & (Controls::kHovered | Controls::kPressed)) != 0;
}
// For the Bypass label and the oversampling pills, which a press without a hover does not light.
constexpr bool hovered(uint32_t state) { return (state & Controls::kHovered) != 0; }

// UTF-8 continuation bytes have the form 10xxxxxx. Of the ellipsis E2 80 A6 the last two match,
// while E2 & C0 is C0 and marks a start.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The start of the character that holds byte `i` (i < size): back over continuation bytes to the
// byte before them, or to 0 when they run from the start.
size_t characterStart(std::string_view text, size_t i) {
  while (i > 0 && continuation(text[i])) --i;
  // In "a" followed by an ellipsis (bytes 0 and 1 to 3), i = 3 and i = 2 both give 1, and i = 1
  // stays 1.
  return i;
}

// A line of round-capped strokes through points relative to (cx, cy).
template <size_t N>
void strokes(Canvas& canvas, Point c, const std::array<Point, N>& offsets, float width, Color ink,
             bool closed) {
  // Callers have to spell out N, as a braced list cannot deduce it. A list shorter than N still
  // compiles and leaves the remaining offsets at Point's default, so keep the count and the list
  // in step.
  std::array<Point, N> points;
  for (size_t i = 0; i < N; ++i) points[i] = {c.x + offsets[i].x, c.y + offsets[i].y};
  canvas.polyline(points, width, ink, closed);
}

void separator(Canvas& canvas, float x0, float x1, float y) {
  canvas.line({x0, y}, {x1, y}, 1, kPillEdge, true);
}

// The shadow and box every menu stands on.
void menuFrame(Canvas& canvas, Rect box, Color fill, Color edge) {
  // The shadow goes first, so that the box is painted over the part of it that falls inside.
  canvas.boxShadow(box, all(8), {0, 4, 12, 2, withAlpha(kDropShadow, 0.7f), false});
  canvas.box(box, fill, all(8), {1, 1, 1, 1}, edge);
}

}  // namespace

// ---- Texts --------------------------------------------------------------------------------------

std::string shortened(std::string_view text, const tarn::ui::BitmapFont& font, float size,
                      float width) {
  // Gallop over prefixes until one is too wide: a long text that cannot fit is never measured
  // whole. Widths grow with the prefix, so the first prefix too wide bounds the answer.
  size_t end = 0;
  float endWidth = 0;
  // The step doubles, so a text of 500 bytes is tried at 32, 96, 224, 480 and then 500 bytes. The
  // loop ends because `end` reaches the text's size at the latest.
  for (size_t step = 32;; step *= 2) {
    // This cut may fall inside a character. That does no harm, because `end` serves as an upper
    // bound and is never itself the length returned with the ellipsis.
    end = std::min(text.size(), end + step);
    endWidth = tarn::ui::measureText(text.substr(0, end), font, size);
    if (endWidth > width) break;
    // A text that fits whole comes back unchanged, without an ellipsis. The width test stands
    // before this one, so a whole text that is too wide goes on to the search.
    if (end == text.size()) return std::string(text);
  }

  // The longest prefix of whole characters shorter than `end` that fits with the ellipsis.
  // Prefix `low` fits (0 always does: "…" alone is the answer then), prefix `high` does not. The
  // probes take turns: one interpolated from their widths (for most text it lands next to the
  // answer), then the character beside it toward the other bound (which then often settles it),
  // then the middle (so that a skewed text cannot slow the search to a crawl).
  std::string trial;
  // Every probe reuses the buffer of `trial`, and measures the prefix and the ellipsis together,
  // as they will be drawn.
  const auto measured = [&](size_t n) {
    trial.assign(text.substr(0, n)).append(kEllipsis);
    return tarn::ui::measureText(trial, font, size);
  };
  const float ellipsis = tarn::ui::measureText(kEllipsis, font, size);
  size_t low = 0, high = end;
  // highWidth starts as a sum rather than a measurement of the joined text. It merely steers the
  // interpolation, while whether a prefix fits is decided by measuring it.
  float lowWidth = ellipsis, highWidth = endWidth + ellipsis;
  bool lastFit = false;
  // With high - low below 2 no length is left between the bounds, and `low` is the answer. Each
  // pass either stops or moves one bound inward, so the search ends.
  for (int turn = 0; high - low >= 2; turn = (turn + 1) % 3) {
    size_t at = low + (high - low) / 2;
    // When the two widths do not rise from low to high there is nothing to interpolate, and this
    // turn uses the middle set above.
    if (turn == 0 && highWidth > lowWidth) {
      const double t =
          std::clamp(double(width - lowWidth) / double(highWidth - lowWidth), 0.0, 1.0);
      // With low 0 at width 10, high 32 at width 90 and 50 to fill, t is 40 / 80 and the probe is
      // byte 16. The clamp keeps the probe strictly between the bounds, which needs the high - low
      // >= 2 of the loop.
      at = std::clamp(low + size_t(t * double(high - low)), low + 1, high - 1);
    } else if (turn == 1) {
      // After a fit `low` has just risen, so the next character up is tried. After a miss `high`
      // has just fallen, so the last character before it is tried.
      at = lastFit ? low + 1 : characterStart(text, high - 1);
      if (!lastFit && at <= low) break;  // nothing starts between them
    }
    // Rounding down to a whole character can land on `low` again, which would measure a known
    // prefix and never progress. The branch below then moves forward instead.
    at = characterStart(text, at);
    if (at <= low) {
      // No character starts in (low, at]: take the first one after it, if any.
      at = low + 1;
      while (at < high && continuation(text[at])) ++at;
      // What lies between the bounds is the inside of one character, so no longer prefix can be
      // cut cleanly.
      if (at >= high) break;
    }
    const float w = measured(at);
    // The answer goes back into the bounds and, through lastFit, chooses the side that the next
    // turn 1 probes.
    lastFit = w <= width;
    if (lastFit) {
      low = at;
      lowWidth = w;
    } else {
      high = at;
      highWidth = w;
    }
  }
  // `low` is 0 or a prefix that was measured to fit, and ends where a character starts, so the
  // result stays valid UTF-8 if the text was.
  return std::string(text.substr(0, low)) + kEllipsis;
}

// Rounds to one decimal and drops a trailing zero: 12.04 gives "12" and 430.5 gives "430.5". The
// decimal separator comes out as a point in any C locale.
std::string overlayNumber(float v) {
  char out[16];
  std::snprintf(out, sizeof out, "%g", double(std::round(10 * v) / 10));
  char half[32];
  // Formatting 0.5 reveals the locale's separator: "0,5" has n = 3, and the n - 2 = 1 byte after
  // the first digit is the comma. A separator of several bytes works the same way.
  const int n = std::snprintf(half, sizeof half, "%.1f", 0.5);
  std::string text(out);
  if (n >= 3 && n <= 15) {
    const std::string separator(half + 1, size_t(n - 2));
    if (!separator.empty() && separator != ".") {
      const size_t at = text.find(separator);
      // Whole numbers contain no separator and are left as they are.
      if (at != std::string::npos) text.replace(at, separator.size(), ".");
    }
  }
  return text;
}

// A preset's own name comes first, with a star once it is edited, then the name of the factory
// preset that matches. The range check keeps -1, no match, from indexing the table.
std::string Editor::presetLabel() const {
  if (!presetName.empty()) return presetEdited ? presetName + " *" : presetName;
  if (matchingFactoryPreset >= 0 && matchingFactoryPreset < kFactoryRows)
    return formant::presets::kPresets[size_t(matchingFactoryPreset)].name;
  return "Custom";
}

// ---- The bar ------------------------------------------------------------------------------------

namespace {

// L + R of the bar: the Save button's right end plus the Bypass label's left end.
float barSpan(const std::optional<tarn::ui::BitmapFont>& font) {
  // A group of width g centred between the two ends starts at (L + R - g) / 2, which is why
  // callers need just the sum. If the word measures 50, the sum is 475 + 658 - 50 = 1083.
  if (!font) return kUnmeasuredSpan;
  return kBarLeft + kBypassRight - tarn::ui::measureText("Bypass", *font, headerTextSize);
}

// A 26 x 26 header button at (x, 17); its centre.
Point headerButton(Canvas& canvas, float x, bool lit) {
  const Rect r{x, 17, 26, 26};
  canvas.box(r, kCard, all(7), {1, 1, 1, 1}, lit ? kPillEdgeHot : kPillEdge);
  // Inset by 2, the glow has radius 7 - 2 = 5, so its corners run parallel to the button's.
  if (lit) canvas.box(r.inset(2), withAlpha(kButtonHot, 0.6f), all(5));
  return {x + 13, 30};
}

}  // namespace

// Load (231 to 257), the preset box (263 to 443) and Save (449 to 475) stand 6 apart at fixed
// places. The box stays lit while its menu is open, wherever the pointer is.
void Editor::drawPresets(Canvas& canvas) {
  const bool lit = presetMenuOpen || hot(controls.state(presetBox));
  canvas.box({263, 17, 180, 26}, kCard, all(7), {1, 1, 1, 1},
             lit ? withAlpha(kPillEdgeHot, kPresetMenuEdge) : kPillEdge);

  // Load: a folder.
  {
    const bool h = hot(controls.state(loadButton));
    const Point c = headerButton(canvas, 231, h);
    strokes<6>(canvas, c,
               {Point{-5.95f, 4.675f},
                {-5.95f, -4.675f},
                {-1.7f, -4.675f},
                {-0.425f, -2.975f},
                {5.95f, -2.975f},
                {5.95f, 4.675f}},
               1.2f, h ? kText : kDimText, true);
  }
  // Save: a diskette.
  {
    const bool h = hot(controls.state(saveButton));
    // The right end, 449 + 26 = 475, is kBarLeft. Moving this button means changing that constant
    // too, or the centred buttons are placed against the old end.
    const Point c = headerButton(canvas, 449, h);
    const Color ink = h ? kText : kDimText;
    strokes<5>(canvas, c,
               {Point{-5.1f, -5.1f}, {2.975f, -5.1f}, {5.1f, -2.975f}, {5.1f, 5.1f}, {-5.1f, 5.1f}},
               1.2f, ink, true);
    strokes<4>(canvas, c,
               {Point{-2.55f, -5.1f}, {-2.55f, -2.125f}, {2.125f, -2.125f}, {2.125f, -5.1f}}, 1.2f,
               ink, false);
    strokes<4>(canvas, c,
               {Point{-2.975f, 5.1f}, {-2.975f, 1.275f}, {2.975f, 1.275f}, {2.975f, 5.1f}}, 1.2f,
               ink, false);
  }

  // The highlight covers 293 to 413, 4 short of the arrows' own squares at 265 to 289 and 417 to
  // 441, so an arrow's light never overlaps it.
  if (lit) canvas.box({293, 18, 120, 24}, withAlpha(kButtonHot, 0.6f), all(4));

  for (int side = 0; side < 2; ++side) {
    const bool h = hot(controls.state(presetArrows[size_t(side)]));
    const float x = side == 0 ? 265 : 417;
    if (h) canvas.box({x, 18, 24, 24}, withAlpha(kButtonHot, 0.6f), all(5));
    const Color ink = h ? kText : kDimText;
    // Each chevron is centred in its square of 24: 274.5 and 279.5 lie around 277 = 265 + 12, and
    // 426.5 and 431.5 around 429 = 417 + 12.
    const float tip = side == 0 ? 274.5f : 431.5f, back = side == 0 ? 279.5f : 426.5f;
    canvas.line({back, 25}, {tip, 30}, 1.5f, ink, true);
    canvas.line({tip, 30}, {back, 35}, 1.5f, ink, true);
  }

  // The name gives way before the star does.
  std::string text = presetLabel();
  // Here the name is cut by itself and the star added after it. Factory names and "Custom" are not
  // shortened, and without a font presetLabel's text is drawn whole.
  if (uiFont && !presetName.empty()) {
    const char* suffix = presetEdited ? " *" : "";
    // If " *" measures 9, the name gets 111 of the box's 120. An unedited preset has an empty
    // suffix.
    const float room = 120 - tarn::ui::measureText(suffix, *uiFont, headerTextSize);
    text = shortened(presetName, *uiFont, headerTextSize, room) + suffix;
  }
  // Dim is left for "Custom" on an unlit box: no factory match and no name.
  const bool bright = matchingFactoryPreset != -1 || !presetName.empty() || lit;
  label(canvas, {293, 18, 120, 24}, text.c_str(), headerTextSize, bright ? kText : kDimText,
        Align::Center, false);
}

void Editor::drawAskHeader(Canvas& canvas) {
  if (asked.state == EditorController::Asked::kUnavailable) return;
  // 90 is this button with its gap (34) plus Undo and Redo (56). randomizeBounds rounds the same
  // expression, so Undo stays exactly 34 to the right. Without a font, x is 987 / 2 = 493.5,
  // rounded to 494.
  const float x = std::round((barSpan(uiFont) - 90) / 2);
  const bool h = hot(controls.state(askButton));
  const Point c = headerButton(canvas, x, h);
  // 6.8 and 4.78125 are 640 and 450 times 0.010625, so changing the scale means changing both
  // offsets with it.
  drawRobotHead(canvas, c.x - 6.8f, c.y - 4.78125f, 0.010625f, h ? kText : kDimText, kCard);
}

// Also the anchor for drawUndo, which steps back 60 from here. Undo and Redo with their gap (26 +
// 4 + 26 = 56) are centred, after the ask button's 34 when that is drawn. Without a font this
// button is at 34 + 494 + 60 = 588 with the ask button and at 511 + 60 = 571 without it.
Rect Editor::randomizeBounds() const {
  const float a = asked.state != EditorController::Asked::kUnavailable ? 34 : 0;
  const float u = a + std::round((barSpan(uiFont) - (a + 56)) / 2);
  return {u + 60, 17, 26, 26};
}

void Editor::drawUndo(Canvas& canvas) {
  // Taking away the 60 that randomizeBounds added gives Undo's left edge, so the three buttons
  // share one calculation and move together.
  const float x0 = randomizeBounds().x - 60;
  for (int i = 0; i < 2; ++i) {
    const bool possible = i == 0 ? canUndo : canRedo;
    // With nothing to undo or redo the button neither lights nor brightens, even under the
    // pointer.
    const bool h = possible && hot(controls.state(undoButtons[size_t(i)]));
    const Point c = headerButton(canvas, x0 + 30 * float(i), h);
    const Color ink = !possible ? kFaintText : h ? kText : kDimText;
    // One set of shapes serves both arrows: d mirrors it about the button's centre and s scales
    // the horizontal parts. For Undo the shaft runs from c.x + 1.275 to c.x - 3.825, and for Redo
    // from c.x - 1.275 to c.x + 3.825.
    const float d = i == 0 ? -1 : 1, s = 0.85f;
    const float x = c.x - 1.5f * d * s, x1 = x + 6 * d * s, top = c.y - 3.4f, bottom = c.y + 3.4f;
    canvas.arc({x, c.y}, 3.4f, 1.2f, i == 0 ? 0 : 180, 180, ink, true);
    canvas.line({x, top}, {x1, top}, 1.2f, ink, true);
    canvas.line({x1, top}, {x1 - 2.5f * d * s, top - 2.125f}, 1.2f, ink, true);
    canvas.line({x1, top}, {x1 - 2.5f * d * s, top + 2.125f}, 1.2f, ink, true);
    canvas.line({x, bottom}, {x + 3.5f * d * s, bottom}, 1.2f, ink, true);
  }
}

void Editor::drawBypass(Canvas& canvas) {
  // The parameter is stored as a number, and from 0.5 up it counts as on.
  const bool on = values[size_t(kBypassParam)] >= 0.5;
  const bool h = hovered(controls.state(bypassButton));
  label(canvas, {602, 18, 56, 24}, "Bypass", headerTextSize,
        on  ? kOrangeLight
        : h ? kText
            : kDimText,
        Align::Right, false);
  if (on) {
    // The pulse widens the glow from 0.5 to 2 and raises its alpha from 0.22 to 0.70; at p = 0.5
    // they are 1.25 and 0.46. The clamp keeps both in range when bypassPulse is not.
    const float p = std::clamp(bypassPulse, 0.0f, 1.0f);
    canvas.boxShadow({666, 24, 12, 12}, all(6),
                     {0, 0, 9, 0.5f + 1.5f * p, withAlpha(kOrange, 0.22f + 0.48f * p), false});
  }
  // Painted after the glow, whose box from 666 to 678 is just this circle's square, so the light
  // shows around the dome.
  drawDomeButton(canvas, {672, 30}, 6, on ? kOrange : h ? kBypassOffHot : kBypassOff, on);
}

// ---- The preset menu ----------------------------------------------------------------------------

void Editor::drawPresetMenu(Canvas& canvas) {
  // A list that shrank under the open menu shows its last rows, as the layout lists them.
  const int n = int(presetNames.size());
  const int scroll = std::clamp(firstPresetRow, 0, std::max(n - kShownUserRows, 0));
  // `scroll` is at most n - kShownUserRows, so this is kShownUserRows for a long list and n for a
  // short one. It is 0 when there are no user presets.
  const int shown = std::min(kShownUserRows, n - scroll);
  const bool users = shown >= 1;
  // The same flag goes to the bounds of the factory and action rows below. Passing a different one
  // there could place rows for a menu of another shape.
  const Rect menu = presetMenuBounds(users);
  const float w = menu.width, x0 = menu.x;
  menuFrame(canvas, menu, withAlpha(kMenuBack, kPresetMenuFill),
            withAlpha(kPillEdgeHot, kPresetMenuEdge));

  // Which keyboard index a row has: factory rows 0-33, user preset b 34 + b, then Save As, Import.
  const auto row = [&](Rect box, const Control& control, int index, const std::string& text,
                       bool loaded, bool forced, bool tabular, float r, float q) {
    bool lit = forced;
    // While the keyboard has a row highlighted the pointer lights none, so two rows are not lit at
    // once. `forced` overrides both.
    if (!lit) lit = presetHighlight != -1 ? presetHighlight == index : hot(controls.state(control));
    if (lit || loaded)
      canvas.box({box.x, box.y, box.width - r, box.height}, lit ? kMenuRowHot : kButtonHot, all(5));
    // 20 is the padding of 10 on each side, r the strip for the scroll bar and q the space for a
    // row's icons. A user row with both loses 20 + 8 + 43 = 71 of its width to them.
    const float room = box.width - 20 - r - q;
    const std::string cut = uiFont ? shortened(text, *uiFont, headerTextSize, room) : text;
    label(canvas, {box.x + 10, box.y, box.width, box.height}, cut.c_str(), headerTextSize,
          lit || loaded ? kText : kDimText, Align::Left, tabular);
  };

  std::string text;
  for (int i = 0; i < kFactoryRows; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", i + 1);
    text.assign(number).append(" - ").append(formant::presets::kPresets[size_t(i)].name);
    row(factoryRowBounds(i, users), factoryRows[size_t(i)], i, text, i == matchingFactoryPreset,
        false, true, 0, 0);
  }
  // At a half coordinate a line of width 1 covers exactly one unit, 430 to 431. The column rules
  // below end at the same height.
  separator(canvas, x0 + 10, x0 + w - 10, 430.5f);
  // Indices count every user preset, not just the rows shown: with 5 presets Save As is 34 + 5 =
  // 39 and Import is 40. The code that moves presetHighlight has to count the same way.
  row(presetActionBounds(0, users), saveAsRow, kFactoryRows + n, "Save As\xE2\x80\xA6", false,
      false, false, 0, 0);
  row(presetActionBounds(1, users), importRow, kFactoryRows + n + 1, "Import\xE2\x80\xA6", false,
      false, false, 0, 0);
  canvas.line({x0 + 180, 58}, {x0 + 180, 430.5f}, 1, kPillEdge, true);
  // Without user presets the third column, the delete question and the scroll bar all drop out.
  if (shown < 1) return;
  canvas.line({x0 + 360, 58}, {x0 + 360, 430.5f}, 1, kPillEdge, true);

  label(canvas, {x0 + 374, 52, 152, 22}, "Your presets", smallTextSize, kFaintText, Align::Left,
        false);

  // Used for a row whose control is not in the lists, which may be shorter than presetNames. Being
  // static, it outlives the lambda that returns a reference to it.
  static const Control unlisted;
  const auto at = [](const std::vector<Control>& list, int i) -> const Control& {
    return i >= 0 && size_t(i) < list.size() ? list[size_t(i)] : unlisted;
  };
  const bool scrolls = shown < n;
  const float k = scrolls ? 8 : 0;  // the rows end before the scroll bar
  for (int j = 0; j < shown; ++j) {
    const int b = scroll + j;
    // Bounds take the row's place on screen, j, while names, controls and keyboard indices take
    // its place in the list, b. Mixing them goes wrong once the list is scrolled.
    const Rect box = presetRowBounds(j);
    const Control& button = at(presetRowButtons, b);
    const Control& rename = at(renameButtons, b);
    const Control& remove = at(deleteButtons, b);
    const std::string& name = presetNames[size_t(b)];
    // An edited preset is no longer what the row would load, so its row loses the mark.
    const bool current = !currentUserPreset.empty() && !presetEdited && name == currentUserPreset;
    const bool asking = b == deletingPreset;
    // The row being asked about keeps its icons whatever the pointer does. Other rows show them
    // under the pointer when the keyboard has no highlight. The icons' own states count too, so
    // moving onto one does not depend on the row still being hovered.
    const bool icons = asking || (presetHighlight == -1 &&
                                  (hot(controls.state(button)) || hot(controls.state(rename)) ||
                                   hot(controls.state(remove))));
    if (!icons) {
      row(box, button, kFactoryRows + b, name, current, false, false, k, 0);
      continue;
    }
    // Forced, so the row stays lit while the pointer is on one of its icons, and its text is cut
    // 43 earlier to leave them room.
    row(box, button, kFactoryRows + b, name, current, true, false, k, 43);

    // Rename: a pencil.
    const bool renameHot = hot(controls.state(rename));
    const Rect renameBox = presetRenameBounds(j, scrolls);
    if (renameHot) canvas.box(renameBox, withAlpha(kButtonHot, 0.8f), all(5));
    const Point pc{renameBox.x + 10, renameBox.y + 10};
    const Color pencil = renameHot ? kText : kDimText;
    strokes<5>(canvas, pc,
               {Point{4.73136f, -2.46864f},
                {-0.92544f, 3.18816f},
                {-3.98011f, 3.98011f},
                {-3.18816f, 0.92544f},
                {2.46864f, -4.73136f}},
               1.2f, pencil, true);
    canvas.line({pc.x + 3.03432f, pc.y - 0.7716f}, {pc.x + 0.7716f, pc.y - 3.03432f}, 1.2f, pencil,
                true);

    // Delete: a bin.
    const bool deleteHot = asking || hot(controls.state(remove));
    const Rect deleteBox = presetDeleteBounds(j, scrolls);
    if (deleteHot) canvas.box(deleteBox, withAlpha(kPink, 0.18f), all(5));
    const Point bc{deleteBox.x + 10, deleteBox.y + 10};
    const Color bin = deleteHot ? kPink : kDimText;
    canvas.line({bc.x - 4.4f, bc.y - 3.2f}, {bc.x + 4.4f, bc.y - 3.2f}, 1.2f, bin, true);
    strokes<4>(canvas, bc, {Point{-1.6f, -3.2f}, {-1.6f, -4.8f}, {1.6f, -4.8f}, {1.6f, -3.2f}},
               1.2f, bin, false);
    strokes<4>(canvas, bc, {Point{-3.6f, -2}, {-2.8f, 4.8f}, {2.8f, 4.8f}, {3.6f, -2}}, 1.2f, bin,
               false);
    canvas.line({bc.x - 1.2f, bc.y - 0.4f}, {bc.x - 1.2f, bc.y + 2.8f}, 1.2f, bin, true);
    canvas.line({bc.x + 1.2f, bc.y - 0.4f}, {bc.x + 1.2f, bc.y + 2.8f}, 1.2f, bin, true);
  }

  Rect listed = presetListBounds();
  listed.height = 22 * float(shown);
  // Called after the loop, so that the question covers the rows it overlaps. The height of 22 per
  // shown row tells it which rows are in view.
  drawDeleteQuestion(canvas, listed);

  if (scrolls) {
    const float h = 22 * float(shown) - 4;
    canvas.line({614, 76}, {614, 76 + h}, 3, kPill, true);
    // With 10 of 20 rows shown from row 5, h is 216, the thumb starts at 76 + 54 = 130 and is 108
    // long. At the last scroll position, n - shown, it ends exactly at the track's end. The 1.5
    // taken off each end is half the stroke, leaving room for its round caps.
    const float t = 76 + h * float(scroll) / float(n);
    canvas.line({614, t + 1.5f}, {614, t + h * float(shown) / float(n) - 1.5f}, 3, kPillEdgeHot,
                true);
  }
}

void Editor::drawDeleteQuestion(Canvas& canvas, Rect rows) {
  const int n = int(presetNames.size());
  if (deletingPreset < 0 || deletingPreset >= n) return;
  // The same clamp as in drawPresetMenu. If the two differed, the question would open beside
  // another row.
  const int scroll = std::clamp(firstPresetRow, 0, std::max(n - kShownUserRows, 0));
  const int v = deletingPreset - scroll;
  // `rows` is 22 high per shown row: for 10 rows the height is 220, so v = 9 (198) is drawn and v
  // = 10 (220) is not.
  if (v < 0 || 22 * float(v) >= rows.height) return;  // scrolled out of view
  // Everything is placed from the answers' top edge: the frame runs from y0 - 28 to y0 + 26, with
  // the question at y0 - 24 and the 22 high answers at y0, which leaves 4 at the top and bottom.
  const float y0 = deleteAnswerBounds(v, 0).y;
  menuFrame(canvas, {269, y0 - 28, 168, 54}, kMenuBack, kPillEdgeHot);
  const std::string question =
      "Delete \xE2\x80\x9C" + presetNames[size_t(deletingPreset)] + "\xE2\x80\x9D?";
  const std::string cut = uiFont ? shortened(question, *uiFont, headerTextSize, 148) : question;
  label(canvas, {279, y0 - 24, 148, 22}, cut.c_str(), headerTextSize, kText, Align::Left, false);
  const std::array<std::pair<const Control*, const char*>, 2> buttons{
      std::pair{&deleteYes, "Delete"}, std::pair{&deleteNo, "Cancel"}};
  for (size_t i = 0; i < 2; ++i) {
    const Rect answer = deleteAnswerBounds(v, int(i));
    const bool h = hot(controls.state(*buttons[i].first));
    if (h) canvas.box(answer, kMenuRowHot, all(5));
    label(canvas, {answer.x + 10, answer.y, 58, 22}, buttons[i].second, headerTextSize,
          h ? kText : kDimText, Align::Center, false);
  }
}

// ---- The settings menu --------------------------------------------------------------------------

void Editor::drawThemeMenu(Canvas& canvas) {
  Rect menu = themeMenuBounds();
  // Camera state 0 hides the row; further down, 1 draws its switch off and any other value draws
  // it on.
  const bool update = !newerVersion.empty(), camera = cameraState.state != 0;
  // The menu grows by 22 for the update row and 46 for the camera row with its note, so 68 with
  // both. A new optional row has to add its height here, or it falls outside the frame.
  menu.height += (update ? 22.0f : 0.0f) + (camera ? 46.0f : 0.0f);
  menuFrame(canvas, menu, withAlpha(kMenuBack, kPresetMenuFill),
            withAlpha(kPillEdgeHot, kPresetMenuEdge));
  label(canvas, {menu.x + 14, menu.y + 4, 122, 22}, "Theme", headerTextSize, kDimText, Align::Left,
        false);

  const int current = currentTheme();
  for (int i = 0; i < kThemeCount; ++i) {
    const Rect r = themeOptionBounds(i);
    const bool h = hot(controls.state(themeRows[size_t(i)]));
    // Hover wins over the current theme's fill, so the chosen row still responds to the pointer.
    if (h || i == current) canvas.box(r, h ? kMenuRowHot : kButtonHot, all(5));
    const ThemeSwatch swatch = themeSwatch(i);
    const Rect chip{r.x + 10, r.y + 5, 22, 12};
    canvas.box(chip, swatch.card, all(4), {1, 1, 1, 1}, kPillEdge);
    canvas.box(chip.inset(3), tarn::ui::Paint::linear(90, {{swatch.from, 0}, {swatch.to, 1}}),
               all(2));
    label(canvas, {r.x + 40, r.y, 92, 22}, themeName(i), headerTextSize,
          h || i == current ? kText : kDimText, Align::Left, false);
  }

  const float left = menu.x + 10, right = menu.x + 140;
  const Rect hints = hintsSwitchBounds();
  separator(canvas, left, right, hints.y - 4.5f);
  const bool hintsHot = hot(controls.state(hintsRow));
  if (hintsHot) canvas.box(hints, kMenuRowHot, all(5));
  label(canvas, {hints.x + 10, hints.y, 92, 22}, "Show hints", headerTextSize,
        hintsHot ? kText : kDimText, Align::Left, false);
  drawMenuSwitch(canvas, hints, hintsShown());
  // Sections are 9 apart and the rule runs through the middle of the gap, at 4.5. The next heading
  // starts at hints.y + 22 + 9.
  separator(canvas, left, right, hints.y + 22 + 4.5f);

  label(canvas, {menu.x + 14, hints.y + 22 + 9, 122, 24}, "Oversampling", headerTextSize, kDimText,
        Align::Left, false);
  drawOversampling(canvas);

  const Rect about = aboutRowBounds();
  separator(canvas, left, right, about.y - 4.5f);
  const bool aboutHot = hot(controls.state(aboutRow));
  if (aboutHot) canvas.box(about, kMenuRowHot, all(5));
  label(canvas, {about.x + 10, about.y, 122, 22}, "About quenz", headerTextSize,
        aboutHot ? kText : kDimText, Align::Left, false);

  if (update) {
    const Rect r = updateRowBounds();
    const bool h = hot(controls.state(updateRow));
    if (h) canvas.box(r, kMenuRowHot, all(5));
    label(canvas, {r.x + 10, r.y, 122, 22}, "Update available", headerTextSize,
          h ? kText : kPinkLight, Align::Left, false);
  }
  if (camera) {
    const Rect r = cameraRowBounds();
    separator(canvas, left, right, r.y - 4.5f);
    const bool h = hot(controls.state(cameraRow));
    if (h) canvas.box(r, kMenuRowHot, all(5));
    label(canvas, {r.x + 10, r.y, 92, 22}, "Camera", headerTextSize, h ? kText : kDimText,
          Align::Left, false);
    drawMenuSwitch(canvas, r, cameraState.state != 1);
    const std::string note = cameraNote();
    // The note starts 19 below the row's top, 3 inside its height of 22, which keeps it close to
    // the word it explains.
    label(canvas, {r.x + 10, r.y + 22 - 3, 122, 15}, note.c_str(), smallTextSize,
          Color::mix(kDimText, kFaintText, 0.5f), Align::Left, false);
  }
}

void Editor::drawOversampling(Canvas& canvas) {
  const double v = values[size_t(kOversamplingParam)];
  // 1.5 rounds to 2, 7 is clamped to 2 and a negative value gives 0. NaN fails v >= 0 and gives 0
  // as well, so it never reaches the conversion to int, where it would be undefined behaviour.
  const int chosen = v >= 0 ? int(std::clamp(std::round(v), 0.0, 2.0)) : 0;
  for (int i = 0; i < 3; ++i) {
    const Rect r = oversamplingBounds(i);
    const bool h = hovered(controls.state(oversamplingPills[size_t(i)]));
    Color ink;
    if (i == chosen) {
      canvas.box(r, withAlpha(kOversamplingOn, 0.16f), all(5), {1, 1, 1, 1},
                 withAlpha(kOversamplingOn, 0.85f));
      ink = kOversamplingLight;
    } else {
      canvas.box(r, kPill, all(5), {1, 1, 1, 1}, h ? kPillEdgeHot : kPillEdge);
      ink = h ? kText : kFaintText;
    }
    label(canvas, r, params::kOversamplingNames[size_t(i)], smallTextSize, ink, Align::Center,
          false);
  }
}

// ---- The dial menu ------------------------------------------------------------------------------

void Editor::drawDialMenu(Canvas& canvas) {
  const DialMenu& menu = dialMenu;
  // A negative dial means that no menu is open.
  if (menu.dial < 0) return;
  const Rect box = menu.box;
  menuFrame(canvas, box, kMenuBack, kPillEdgeHot);
  const Rect inner{box.x + 4, box.y + 4, box.width - 8, box.height - 8};
  // Rows are placed by their scrolled positions, and the clip cuts those half in view. Leaving the
  // loop early must still reach popClip, or later drawing stays clipped.
  canvas.pushClip(inner);
  const float top = inner.y, bottom = inner.y + inner.height;
  std::string cut;
  for (int i = 0; i < int(menu.rows.size()); ++i) {
    const DialMenuRow& row = menu.rows[size_t(i)];
    const Rect r = row.rect;
    // Rows wholly outside the box are skipped before any text is measured. One that merely touches
    // the edge counts as outside.
    if (!(r.y + r.height > top && r.y < bottom)) continue;
    const float my = r.y + r.height / 2;
    const auto& item = row.item;
    // Kind 2 is a rule, 3 a heading, and 0 and 1 are entries that can light. Any other kind is
    // drawn as faint text.
    if (item.kind == 2) {
      canvas.line({box.x + 10, my}, {box.x + box.width - 10, my}, 1, kPillEdge, true);
      continue;
    }
    const bool heading = item.kind == 3;
    // An entry at depth 1 in a menu with a check column starts at r.x + 10 + 12 + 16 = r.x + 38. A
    // heading leaves out the 16.
    const float tx =
        r.x + 10 + 12 * float(item.depth) + (menu.checkColumn && !heading ? 16.0f : 0.0f);
    const float tw = r.x + r.width - 10 - tx;
    const float size = heading ? smallTextSize : headerTextSize;
    cut = uiFont ? shortened(item.label, *uiFont, size, tw) : item.label;
    if (heading) {
      label(canvas, {tx, r.y + 3, tw, r.height - 3}, cut.c_str(), smallTextSize, kFaintText,
            Align::Left, false);
      continue;
    }
    const bool entry = item.kind == 0 || item.kind == 1;
    bool lit = false;
    // Disabled entries never light. For the rest, a highlighted row in the menu's state takes
    // precedence over the pointer, as in the preset menu.
    if (entry && item.enabled)
      lit = menu.highlighted >= 0 ? menu.highlighted == i : hot(controls.state(row.control));
    if (lit) canvas.box(r, kMenuRowHot, all(5));
    const Color ink = lit ? kText : entry && item.enabled ? kDimText : kFaintText;
    // The tick spans tx - 14 to tx - 4, inside the 16 that checkColumn puts before the label.
    if (item.checked) {
      canvas.line({tx - 14, my}, {tx - 10.5f, my + 3.5f}, 1.2f, ink, true);
      canvas.line({tx - 10.5f, my + 3.5f}, {tx - 4, my - 4}, 1.2f, ink, true);
    }
    label(canvas, {tx, r.y, tw, r.height}, cut.c_str(), headerTextSize, ink, Align::Left, false);
  }
  canvas.popClip();

  const float c = menu.contentHeight, ih = inner.height;
  // The test also guards the division by c - ih below.
  if (c > ih && ih > 0) {
    const float sx = inner.x + inner.width - 3;
    canvas.line({sx, top}, {sx, top + ih}, 3, kPill, true);
    const float q = std::max(ih * ih / c, 12.0f);
    // With ih = 200, c = 800 and scroll = 300 the thumb is 50 long and starts at 150 * 300 / 600 =
    // 75 below the top. The minimum of 12 keeps it visible in a long menu. Using ih - q as the
    // travel brings it exactly to the end at full scroll, even at that minimum.
    const float t = top + (ih - q) * std::clamp(menu.scroll, 0.0f, c - ih) / (c - ih);
    canvas.line({sx, t + 1.5f}, {sx, t + q - 1.5f}, 3, kPillEdgeHot, true);
  }
}

// ---- The ask panel ------------------------------------------------------------------------------

namespace {

// Whether a text has something but blanks and control characters (bytes up to 32, and 127).
bool hasCharacters(const std::string& text) {
  // The cast matters: where char is signed, the bytes of accented and other non-ASCII letters are
  // negative and would count as blanks.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 32 && c != 127; });
}

}  // namespace

void Editor::drawAskPanel(Canvas& canvas) {
  using Asked = EditorController::Asked;
  const Rect card = formantCard;
  const float top = askPanelTop();
  // Without a key the panel can do nothing but ask for one. With a key, askKeyPage opens the same
  // page. The mode then decides the texts, the note's place, the suggestions and the number of
  // buttons.
  const bool keyMode = asked.state == Asked::kNoKey || askKeyPage;
  const bool asking = asked.state == Asked::kAsking;

  raiseCard(canvas, card);
  drawCardClose(canvas);
  drawCardName(canvas, top + 54);
  label(canvas, {card.x + 24, top + 92, card.width - 48, 18},
        keyMode ? "Prompt to preset with Claude, using your own API key"
                : "Describe a sound or a change to this one",
        headerTextSize, kText, Align::Center, false);

  // The field as painted; the open field draws itself over it once the card has turned.
  const bool open = typing == Typing::AskQuestion || typing == Typing::AskKey;
  const Rect f = askFieldBox();
  if (!(open && cardTurn >= 1)) {
    canvas.box(f, kMenuBack, all(6), {1, 1, 1, 1}, withAlpha(kPillEdgeHot, kPresetMenuEdge));
    const bool withText = open && !field.text.empty();
    std::string text;
    if (withText) {
      text = keyMode ? shortKey(field.text) : field.text;
    } else if (keyMode) {
      text = "Paste your Anthropic API key";
    }
    // With text, 8 is the left padding and 3 + 22 the clear button's circle, which drawAskClear
    // centres 14 from the right edge with radius 11. The last 4 is the gap before it. A field 300
    // wide leaves 263.
    const float width = withText ? f.width - 8 - 3 - 22 - 4 : f.width - 16;
    if (uiFont && !text.empty()) text = shortened(text, *uiFont, headerTextSize, width);
    if (!text.empty())
      label(canvas, {f.x + (withText ? 8.0f : 12.0f), f.y, width, 28}, text.c_str(), headerTextSize,
            withText ? kText : kFaintText, Align::Left, false);
    drawAskClear(canvas);
  }

  // The note line.
  const char* note = nullptr;
  Color noteColour = kDimText;
  if (keyMode) {
    note = askKeyNote();
    if (typing == Typing::AskKey && fieldError) noteColour = kPinkLight;
  } else if (asking) {
    note = askingNote();
  } else if ((asked.state == Asked::kAnswer || asked.state == Asked::kFailure) &&
             !outcomeDismissed) {
    // Points into asked.text, so that string must not change before the note is drawn below.
    note = asked.text.c_str();
    noteColour = asked.state == Asked::kFailure ? kPinkLight : kText;
  }
  // A null note and an empty one both leave the line blank.
  if (note && *note) {
    const Rect r{card.x + 24, top + (keyMode ? 162.0f : 194.0f), card.width - 48, 18};
    const std::string cut = uiFont ? shortened(note, *uiFont, headerTextSize, r.width) : note;
    label(canvas, r, cut.c_str(), headerTextSize, noteColour, Align::Center, false);
  }

  if (!keyMode) {
    for (int i = 0; i < 4; ++i) {
      const Rect r = askSuggestionBounds(i);
      // A suggestion without a width has no place in this layout and is skipped.
      if (!(r.width > 0)) continue;
      const Control& chip = chips[size_t(i)];
      const bool h = hot(controls.state(chip));
      canvas.box(r, h ? kButtonHot : kCard, all(11), {1, 1, 1, 1}, h ? kPillEdgeHot : kPillEdge);
      label(canvas, r, chip.label.c_str(), smallTextSize, h ? kText : kDimText, Align::Center,
            false);
    }
  }

  // Blanks alone do not count as a question or a key, so they leave the button as it is for an
  // empty field.
  const bool text = open && hasCharacters(field.text);
  // 252 is two buttons of 120 with 12 between them. On a card 400 wide the first runs from 74 to
  // 194 and the second starts at 412 / 2 = 206.
  const float pair = keyMode ? 252 : 120;
  const Rect send{std::round(card.x + (card.width - pair) / 2), top + 228, 120, 30};
  // The first flag is set for text without an error or while a request runs, the second when there
  // is neither text nor a request. Text with an error sets neither. While asking, Stop therefore
  // looks the same whatever the field holds.
  drawPanelButton(canvas, sendButton, send,
                  keyMode  ? "Save key"
                  : asking ? "Stop"
                           : "Generate",
                  (text && !fieldError) || asking, !text && !asking);
  if (keyMode)
    drawPanelButton(canvas, keyButton,
                    {std::round(card.x + (card.width + 12) / 2), top + 228, 120, 30},
                    asked.state == Asked::kNoKey ? "Get a key" : "Forget key", false, false);
  drawAskKeyIcon(canvas);
}

void Editor::drawAskKeyIcon(Canvas& canvas) {
  using Asked = EditorController::Asked;
  // Without a key the panel already shows the key page, so there is nothing for the icon to switch
  // to.
  if (asked.state == Asked::kNoKey) return;
  const Point c{formantCard.x + 21, formantCard.y + 19};
  const bool asking = asked.state == Asked::kAsking;
  // During a request the icon is faint and ignores the pointer, though the mark of an open key
  // page stays.
  const bool h = !asking && hot(controls.state(keyIcon));
  if (h) {
    canvas.circle(c, 13, withAlpha(kButtonHot, 0.8f));
  } else if (askKeyPage) {
    canvas.circle(c, 13, withAlpha(kOversamplingOn, 0.25f));
  }
  const Color ink = asking ? kFaintText : h ? kText : askKeyPage ? kOversamplingLight : kDimText;
  canvas.arc({c.x - 3.5f, c.y}, 3, 1.6f, 0, 360, ink, true);
  // The shaft starts at c.x - 0.5, the right edge of the ring centred at c.x - 3.5 with radius 3.
  canvas.line({c.x - 0.5f, c.y}, {c.x + 6, c.y}, 1.6f, ink, true);
  canvas.line({c.x + 5.2f, c.y}, {c.x + 5.2f, c.y + 3}, 1.6f, ink, true);
  canvas.line({c.x + 2.4f, c.y}, {c.x + 2.4f, c.y + 2.2f}, 1.6f, ink, true);
}

void Editor::drawAskClear(Canvas& canvas) {
  // Offered for the question but not for a key being typed, and not when there is nothing to
  // clear.
  if (typing != Typing::AskQuestion || field.text.empty()) return;
  const Rect f = askFieldBox();
  // Tied to the text width in drawAskPanel, which leaves this circle's place free. Move or enlarge
  // one and the other has to follow.
  const Point c{f.x + f.width - 14, askPanelTop() + 138};
  const bool h = hot(controls.state(clearButton));
  if (h) canvas.circle(c, 11, withAlpha(kButtonHot, 0.8f));
  const Color ink = h ? kText : kDimText;
  canvas.line({c.x - 3.5f, c.y + 3.5f}, {c.x + 3.5f, c.y - 3.5f}, 1.5f, ink, true);
  canvas.line({c.x - 3.5f, c.y - 3.5f}, {c.x + 3.5f, c.y + 3.5f}, 1.5f, ink, true);
}

// ---- The design overlay -------------------------------------------------------------------------

void Editor::drawOverlay(Canvas& canvas) {
  // Set for the whole of this function and cleared on its last line, so a return added in between
  // has to clear it as well.
  overlayDrawing = true;
  struct Box {
    Rect rect;
    std::string text;
    Color colour;
  };
  std::vector<Box> boxes;
  const Color area = Color::hsla(0, 0, 100, 0.45f);
  // The pointers read the rectangles of the current layout. The count has to match the list: one
  // entry too many does not compile, but one too few leaves a null pointer that the loop below
  // dereferences.
  const std::array<std::pair<const Rect*, const char*>, 14> areas{{
      {&displayBezel, "the display (kBezel)"},
      {&displayScreen, "its screen (kDisplay)"},
      {&filterCard, "Filter (kFilterCard)"},
      {&formantCard, "Formant (kFormantCard)"},
      {&outputCard, "Output (kOutputCard)"},
      {&repeatCard, "Repeat (kRepeatCard)"},
      {&modulationCard, "Modulation (kModCard)"},
      {&stepsCard, "Sequencer (kStepsCard)"},
      {&vowelStepsStrip, "Vowel's steps (kStepsLane)"},
      {&repeatStrip, "Repeat's strip (kRepeatStrip)"},
      {&lfoTile, "the LFO's tile (kLfoTile)"},
      {&envTile, "the envelope's tile (kEnvTile)"},
      {&vowelBox, "the ring of vowels (kRingBox)"},
      {&vowelScreen, "the mouth's screen (kVowelBox)"},
  }};
  boxes.reserve(areas.size() + controls.items.size() + labelRecords.size());
  for (const auto& [rect, text] : areas) boxes.push_back({*rect, text, area});
  const Color cyan = Color::hsla(182.5f, 100, 50, 0.9f);
  for (const Controls::Item& item : controls.items) {
    const Control& c = *item.control;
    boxes.push_back({item.rect,
                     !c.name.empty()    ? c.name
                     : !c.label.empty() ? c.label
                                        : "control",
                     cyan});
  }
  const Color yellow = Color::hsla(56.9f, 100, 50, 0.7f);
  // Copied before this function draws any text of its own, so its read-out does not appear among
  // the boxes.
  for (const auto& [rect, text] : labelRecords) boxes.push_back({rect, text, yellow});

  // Outlines without a fill, in the order collected: areas, then controls, then labels on top.
  for (const Box& b : boxes) canvas.box(b.rect, Color{0, 0, 0, 0}, {}, {1, 1, 1, 1}, b.colour);

  const float px = pointerAt.x, py = pointerAt.y;
  // With a negative pointer x, or no font to measure the read-out with, the overlay stops at the
  // outlines.
  if (px >= 0 && uiFont) {
    const Color white = Color::hsla(0, 0, 100, 0.3f);
    canvas.line({0, py}, {kDesignWidth, py}, 1, white, true);
    canvas.line({px, 0}, {px, kDesignHeight}, 1, white, true);

    // Points into `boxes`, so nothing may be added to that vector from here on.
    const Box* under = nullptr;
    float least = 0;
    for (const Box& b : boxes) {
      const Rect& r = b.rect;
      // The left and top edges belong to a box and the right and bottom ones do not, so two boxes
      // side by side never both claim the pointer.
      if (!(r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height)) continue;
      const float size = r.width * r.height;
      // The smallest box wins, so a 26 x 26 button (676) is picked over the card around it. On
      // equal areas the earlier one stays: an area before a control, a control before a label.
      if (!under || size < least) {
        under = &b;
        least = size;
      }
    }

    std::vector<std::string> lines;
    if (under) {
      const Rect& r = under->rect;
      canvas.box(r, withAlpha(under->colour, 0.14f), {}, {2, 2, 2, 2}, under->colour);
      lines.push_back(under->text);
      lines.push_back(overlayNumber(r.x) + ", " + overlayNumber(r.y) + "   " +
                      overlayNumber(r.width) + " x " + overlayNumber(r.height));
    }
    lines.push_back("at " + overlayNumber(px) + ", " + overlayNumber(py));

    float widest = 0;
    for (const std::string& line : lines)
      widest = std::max(widest, tarn::ui::measureText(line, *uiFont, 10));
    // 6 of padding on each side and 14 per line: three lines over a box make 54, the position
    // alone makes 26.
    const float w = 12 + widest, h = 12 + 14 * float(lines.size());
    float x = px + 14, y = py + 18;
    // Near the right or bottom edge the read-out flips to the pointer's other side. At px = 650
    // with w = 100, 664 + 100 passes 702 and x becomes 536; at py = 800 with h = 54, 818 + 54
    // passes 826 and y becomes 728.
    if (x + w > 702) x = px - 14 - w;
    if (y + h > 826) y = py - 18 - h;
    canvas.box({x, y, w, h}, Color::hsla(273.2f, 100, 3.3f, 0.92f), all(4), {1, 1, 1, 1},
               under ? under->colour : white);
    const Color grey = Color::hsla(0, 0, 80, 1);
    // The first line is white when it names a box. With nothing under the pointer it is the
    // position, and stays grey.
    for (size_t j = 0; j < lines.size(); ++j)
      label(canvas, {x + 6, y + 6 + 14 * float(j), w, 14}, lines[j].c_str(), 10,
            j == 0 && under ? Color::hsla(0, 0, 100, 1) : grey, Align::Left, false);
  }
  overlayDrawing = false;
}

}  // namespace editor
