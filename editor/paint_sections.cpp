// The sections' own controls, in their least form: the section switches as dome lamps, the
// Formant card's veil and front, and the round socket; the rest draws nothing yet.
#include "editor/editor.h"
#include "editor/paint.h"
#include "editor/theme_layout.h"
#include "engine/params.h"
#include "tarn/ui/canvas.h"

namespace editor {

namespace {

namespace params = formant::params;

// Draws the section switches, the round socket and the Formant card's front, placed from the card
// and switch bounds the editor holds. drawFormantFace sets the order: card, dots, title, switch,
// contents and last the veil, which has to lie over the contents to dim them. The switch and the
// veil read the same bypass value against the same 0.5, so they agree.
constexpr int kFilterBypass = params::kParamIndices[params::FilterBypass];
constexpr int kFormantBypass = params::kParamIndices[params::FormantBypass];

tarn::ui::Radii all(float r) { return {r, r, r, r}; }

}  // namespace

// The ring takes the outermost `lip` units and the well fills the circle inside it: with r = 10,
// gap = 2 and lip = 1 the outer radius is 13 and the well's is 12.
void drawSocket(tarn::ui::Canvas& canvas, tarn::ui::Point centre, float r, float gap, float lip) {
  const float outer = r + gap + lip;
  canvas.ring({centre.x - outer, centre.y - outer, 2 * outer, 2 * outer},
              tarn::ui::Paint::linear(180, {{withAlpha(kWellBack, 0.6f), 0},
                                            {withAlpha(kCardLight, 0), 0.45f},
                                            {withAlpha(kCardLight, 0.95f), 1}}),
              all(outer), {lip, lip, lip, lip});
  canvas.circle(centre, r + gap, kWellBack);
}

void Editor::drawFilterModes(tarn::ui::Canvas&) {}

void Editor::drawSectionBypass(tarn::ui::Canvas& canvas, bool formant) {
  const Control& control = formant ? formantBypass : filterBypass;
  const tarn::ui::Color colour = formant ? kViolet : kTeal;
  const Rect bounds = formant ? formantBypassBounds() : filterBypassBounds();
  const double value = values[size_t(formant ? kFormantBypass : kFilterBypass)];
  const Point centre{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2};
  // The parameter is a bypass, so a value under 0.5 means the section is working and its lamp is
  // lit.
  if (value < 0.5) {
    drawDomeButton(canvas, centre, 6, colour, true);
  } else {
    const bool hovered = (controls.state(control) & tarn::ui::Controls::kHovered) != 0;
    drawDomeButton(canvas, centre, 6, tarn::ui::Color::mix(kCard, colour, hovered ? 0.5f : 0.3f),
                   false);
  }
}

void Editor::drawRepeat(tarn::ui::Canvas&) {}
void Editor::drawModulation(tarn::ui::Canvas&) {}
void Editor::drawHandle(tarn::ui::Canvas&, Point, const Control&, int, tarn::ui::Color, bool,
                        float) {}
void Editor::drawVowelSteps(tarn::ui::Canvas&) {}
void Editor::drawStepKnobs(tarn::ui::Canvas&) {}
void Editor::drawVowelGlide(tarn::ui::Canvas&) {}
void Editor::drawVowelStepsBypass(tarn::ui::Canvas&) {}

void Editor::fadeFormant(tarn::ui::Canvas& canvas) {
  if (values[size_t(kFormantBypass)] < 0.5) return;
  const Rect& f = formantCard;
  // Starts 32 below the card's top, which leaves the header clear, and stops 1 short of the sides
  // and the bottom: 32 + (height - 33) = height - 1.
  canvas.box({f.x + 1, f.y + 32, f.width - 2, f.height - 33}, withAlpha(kCard, 0.65f), all(9));
}

void Editor::drawFormantFace(tarn::ui::Canvas& canvas) {
  raiseCard(canvas, formantCard);
  drawFormantDots(canvas);
  label(canvas, {formantCard.x + 14, formantCard.y + kCardHeader - 10, 100, 20}, "Formant",
        headerTextSize, kDimText, tarn::ui::Align::Left, false);
  drawSectionBypass(canvas, true);
  drawFormant(canvas);
  fadeFormant(canvas);
}

}  // namespace editor
