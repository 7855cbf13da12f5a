// The About card on the Formant card's back and the small chrome of the cards' backs and the
// settings menu: the close button, the product's name centred on the card, the panel buttons, the
// maker's logo and the menu rows' on/off switch.
#include <cmath>
#include <string>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;

tarn::ui::Radii all(float r) { return {r, r, r, r}; }

// Hovered and pressed count alike, so a press that has left the control still shows it lit while
// its bit is set.
constexpr bool hot(uint32_t state) {
  return (state & (tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed)) != 0;
}

// The maker's logo: the robot head, a gap, then the name.
constexpr const char* kMaker = "orvane audio";
constexpr float kLogoHead = 21.162666f;         // the head's width at the logo's scale
constexpr float kLogoName = kLogoHead + 6.84f;  // where the name starts
constexpr float kLogoScale = 0.016533334f;
constexpr float kLogoHalfHeight = 7.44f;

constexpr const char* kVersionLine = "Version " QUENZ_VERSION;

}  // namespace

void Editor::drawCardName(Canvas& canvas, float y) {
  const float size = titleTextSize * 1.6f;
  float width = 96;
  if (nameModelReady) {
    width = nameLetters(kNameHeight) * 1.6f;
  } else if (titleFont) {
    tarn::ui::TextStyle style;
    style.size = size;
    style.spacing = size * kTitleSpacing;
    width = tarn::ui::measureText("quenz", *titleFont, style);
  }
  drawTitle(canvas, std::round(formantCard.x + (formantCard.width - width) / 2), y, size);
}

void Editor::drawAbout(Canvas& canvas) {
  const Rect card = formantCard;
  raiseCard(canvas, card);
  drawCardClose(canvas);
  // The content is 134.44 high, centred a little above the card's middle.
  const float f = std::round(card.y + (card.height - 90.44f) / 2 - 44);
  // f is the content's top and the rows below are fixed offsets from it. A card 300 high at y 0
  // gives f = round(104.78 - 44) = 61, so the name goes to 115.
  drawCardName(canvas, f + 54);
  label(canvas, {card.x + 24, f + 96, card.width - 48, 18}, kVersionLine, headerTextSize, kDimText,
        tarn::ui::Align::Center, false);
  // The logo's centre at 127 plus its half height of 7.44 makes up the content's 134.44.
  drawLogo(canvas, {card.x + card.width / 2, f + 127});
}

void Editor::drawCardClose(Canvas& canvas) {
  const Point c{formantCard.x + formantCard.width - 21, formantCard.y + 19};
  const bool lit = hot(controls.state(cardClose));
  // The disc goes down before the two strokes of the cross, which would otherwise be covered.
  if (lit) canvas.circle(c, 13, kButtonHot);
  const Color ink = lit ? kText : kDimText;
  canvas.line({c.x - 4.5f, c.y + 4.5f}, {c.x + 4.5f, c.y - 4.5f}, 1.6f, ink, true);
  canvas.line({c.x - 4.5f, c.y - 4.5f}, {c.x + 4.5f, c.y + 4.5f}, 1.6f, ink, true);
}

void Editor::drawPanelButton(Canvas& canvas, const Control& control, Rect rect, const char* text,
                             bool primary, bool disabled) {
  // Disabled is folded in here, so the hover colours below need no test of their own for it.
  const bool lit = !disabled && hot(controls.state(control));
  Color fill, edge, ink;
  if (primary) {
    fill = withAlpha(kOversamplingOn, lit ? 0.32f : 0.2f);
    edge = withAlpha(kOversamplingOn, lit ? 1.0f : 0.85f);
  } else {
    fill = lit ? kButtonHot : kCard;
    edge = disabled ? withAlpha(kPillEdge, 0.6f) : lit ? kPillEdgeHot : kPillEdge;
  }
  ink = lit ? kText : primary ? kOversamplingLight : disabled ? kFaintText : kValueText;
  canvas.box(rect, fill, all(7), {1, 1, 1, 1}, edge);
  label(canvas, rect, text, headerTextSize, ink, tarn::ui::Align::Center, false);
}

void Editor::drawLogo(Canvas& canvas, Point centre) {
  tarn::ui::TextStyle style;
  style.size = 12;
  style.spacing = -0.12f;
  style.color = kText;
  style.middle = 1;
  // Without the font the text counts as 0 wide, and the head with its gap is centred alone.
  const float t = logoFont ? tarn::ui::measureText(kMaker, *logoFont, style) : 0;
  // A name 70 wide makes the logo 98 wide, so it starts 49 left of the centre, rounded to a whole
  // unit.
  const float x0 = std::round(centre.x - (t + kLogoName) / 2);
  drawRobotHead(canvas, x0, centre.y - kLogoHalfHeight, kLogoScale, kText, kCard);
  if (overlayOn && !overlayDrawing)
    labelRecords.emplace_back(
        Rect{x0, centre.y - kLogoHalfHeight, t + kLogoName, 2 * kLogoHalfHeight},
        std::string("\"") + kMaker + "\"");
  if (logoFont) canvas.text({x0 + kLogoName, centre.y - 10, t + 4, 20}, kMaker, *logoFont, style);
}

void drawMenuSwitch(Canvas& canvas, const Rect& row, bool on) {
  // The track ends 10 short of the row's right edge. Its corner radius of 7 is half its height,
  // which makes the ends round.
  const Rect track{row.x + row.width - 34, row.y + (row.height - 14) / 2, 24, 14};
  if (on) {
    canvas.box(track, withAlpha(kOversamplingOn, 0.3f), all(7), {1, 1, 1, 1},
               withAlpha(kOversamplingOn, 0.85f));
  } else {
    canvas.box(track, kPill, all(7), {1, 1, 1, 1}, kPillEdge);
  }
  const float y = track.y + 7;
  // The knob's centre stays 7 from the nearer end, so switching moves it by 24 - 14 = 10.
  canvas.circle({on ? track.x + track.width - 7 : track.x + 7, y}, 4,
                on ? kOversamplingLight : kDimText);
}

}  // namespace editor
