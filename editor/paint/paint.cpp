// The editor's paint pass: the order of the frame, the text routine, the snapping of pictures to
// device pixels, the product's name, the panel behind the cards, the header, the display's frame,
// the raised cards, the veils over bypassed sections and the Formant card while it turns; and the
// small looks several painters share (raised card, dome lamp, pill seat, the Formant card's dots).
//
// [SECTION] index
// - paint: the frame's resets, the design's placement and the thirty steps.
// - label, onPixels, drawTitle.
// - the frame: drawPanel ... drawTurningCard.
// - shared looks: raiseCard, drawDomeButton, seatPill, drawFormantDots.
#include "editor/paint/paint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "editor/editor.h"
#include "editor/editor_fonts.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Radii;
using tarn::ui::Rect;

namespace params = formant::params;

constexpr int kFilterBypass = params::kParamIndices[params::FilterBypass];

constexpr Color kWhite{1, 1, 1, 1};
// The model picture the 3D layer renders, design pixels.
constexpr float kPictureWidth = 240, kPictureHeight = 368;

Radii all(float r) { return {r, r, r, r}; }
Point centreOf(Rect r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// False for zero, subnormals, infinities and NaN. The caller has already ruled out sizes of zero
// or less, so there it catches infinite and subnormal ones.
bool finiteNormal(float v) { return std::isnormal(v); }

// The pair of drop shadows under a card: a near one and a wider, farther one under it.
void cardShadows(Canvas& canvas, Rect rect) {
  // The scale is capped at 1, so a larger kCardShadowScale can't push the two alphas past 0.6 and
  // 0.7 of the theme's own.
  const float d = kCardShadowDrop, k = std::min(kCardShadowScale, 1.0f), a = kCardShadow.alpha;
  const std::array<tarn::ui::BoxShadow, 2> shadows{
      tarn::ui::BoxShadow{0, 0.25f * d, 0.5f * d, 0, withAlpha(kCardShadow, a * 0.6f * k), false},
      tarn::ui::BoxShadow{0, d, 2.5f * d, 0, withAlpha(kCardShadow, a * 0.7f * k), false}};
  canvas.boxShadows(rect, all(kCardRadius), shadows);
}

// The distance from p to the rect, 0 inside it.
float distanceTo(Point p, float left, float top, float right, float bottom) {
  // With left no greater than right, at most one difference is positive, so dx is the gap on that
  // side or 0 between the edges. For a box from 10 to 20, x = 7 gives 3 and x = 15 gives 0.
  const float dx = std::max({left - p.x, 0.0f, p.x - right});
  const float dy = std::max({top - p.y, 0.0f, p.y - bottom});
  return std::hypot(dx, dy);
}

}  // namespace

// ---- The frame ----------------------------------------------------------------------------------

void Editor::paint(Canvas& canvas, float width, float height) {
  // Runs before anything is drawn, because the painters below place themselves by the card rects
  // and centres.
  if (relayout) layout();
  // Cleared at the start and not at the end, so a request raised while the pass runs stays set for
  // the next frame.
  repaint = false;
  paintedControlsVersion = controls.version;
  labelRecords.clear();
  canvas.reset(width, height);
  // A view that shows more than the design: the rest of it is the panel's colour.
  if (width > kDesignWidth + 0.5f || height > kDesignHeight + 0.5f)
    canvas.rectangle({0, 0, canvas.width, canvas.height}, kBackground);

  // The design centred across; down, as the view fits it between its margins.
  const float tx = (width - kDesignWidth) / 2;
  // Plain centring, which stands when the two margins are equal or the view has no size yet.
  float ty = (height - kDesignHeight) / 2;
  const float top = viewMarginTop(), bottom = viewMarginBottom();
  if (top != bottom && view.width > 0 && view.height > 0) {
    // Dividing by a scale made from an infinite or subnormal size would give a useless offset, so
    // the design stays at the top.
    if (!finiteNormal(view.width) || !finiteNormal(view.height)) {
      ty = 0;
    } else {
      const float m = top + bottom, vh = view.height;
      // Margins that would take up the whole view are ignored, both here and in the offset below.
      const float l = vh - (vh > m ? m : 0);
      const float s = std::min(l / kDesignHeight, view.width / kDesignWidth);
      // The offset is worked out in view units, then divided by s because the canvas is in design
      // pixels. For a design 800 high in a view 1000 high with margins 40 and 0, l is 960. If the
      // height sets s to 1.2, ty is 40 / 1.2, about 33.3; if the width holds s at 1, it is 40 + 80
      // = 120.
      ty = ((vh > m ? top : 0) + (l - kDesignHeight * s) / 2) / s;
    }
  }
  canvas.pushTransform(tarn::ui::Affine::translate(tx, ty));

  for (KnobFace& face : knobFaces) face.shown = 0;
  // Only ever raised here: once modelsComing has been seen, the flag outlasts it until something
  // outside this pass clears it.
  modelsWaiting = modelsWaiting || modelsComing;

  // While the card turns, its shadow, body, switch, controls and handles are left out of the steps
  // below, and drawTurningCard draws the card as one piece. A new step that draws on the Formant
  // card needs the same guard.
  const bool turning = cardTurn > 0;
  drawPanel(canvas);
  drawHeader(canvas);
  drawDisplay(canvas);
  drawCards(canvas);
  drawFilterModes(canvas);
  drawSectionBypass(canvas, false);
  if (!turning) drawSectionBypass(canvas, true);
  drawRepeat(canvas);
  drawModulation(canvas);
  drawVowelSteps(canvas);
  drawStepKnobs(canvas);
  drawVowelGlide(canvas);
  drawVowelStepsBypass(canvas);
  if (!turning) drawFormant(canvas);
  for (const int row : {kCutoffRow, kResonanceRow, kDriveRow}) drawKnob(canvas, row);
  // Relies on the Repeat rows being numbered without a gap from pitch to mix; a row inserted
  // between them would be drawn here as a slider.
  for (int row = kRepeatPitchRow; row <= kRepeatMixRow; ++row) drawSlider(canvas, row);
  drawKnob(canvas, kCeilingRow);
  drawMixKnob(canvas);
  // The depth handles; the formant peaks have none, and the Formant card's turn with it.
  for (int row = 0; row < kTargetRows; ++row) {
    if (isPeakRow(row)) continue;
    if (turning && isFormantRow(row)) continue;
    const bool revealed = modulationRevealed(row);
    const int lfo = lfoIndex(row), env = envIndex(row);
    drawHandle(canvas, handleCenter(row, 0), lfoHandles[size_t(row)], lfo, kGold, revealed,
               float(values[size_t(lfo)]));
    // The envelope depth runs from -1 to 1 and the handle takes 0 to 1, so no depth sits at 0.5
    // and -0.5 becomes 0.25. The LFO depth above is passed as it is.
    drawHandle(canvas, handleCenter(row, 1), envHandles[size_t(row)], env, kPink, revealed,
               float((values[size_t(env)] + 1) / 2));
  }
  // After the controls, so the veil dims them, and before the turning card, which must not be
  // covered by it.
  fadeBypassedSections(canvas);
  if (turning) drawTurningCard(canvas);
  drawMeters(canvas);
  drawPeakHint(canvas);
  drawDrag(canvas);
  drawResizeGrip(canvas);
  if (presetMenuOpen) drawPresetMenu(canvas);
  if (settingsMenuOpen) drawThemeMenu(canvas);
  drawDialMenu(canvas);
  drawField(canvas);
  // Last, so that it lies over everything and the labels of the whole pass have been recorded by
  // now.
  if (overlayOn) drawOverlay(canvas);

  canvas.popTransform();
}

// ---- Text, snapping and the name ----------------------------------------------------------------

void Editor::label(Canvas& canvas, Rect rect, const char* text, float size, Color color,
                   tarn::ui::Align align, bool tabular) {
  // Recording comes before the font check, so the overlay still learns of labels that can't be
  // drawn. Text set while overlayDrawing is on is left out, or the overlay would list its own.
  if (overlayOn && !overlayDrawing) {
    std::string quoted;
    quoted.reserve(std::char_traits<char>::length(text) + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    labelRecords.emplace_back(rect, std::move(quoted));
  }
  if (!uiFont) return;
  tarn::ui::TextStyle style;
  style.size = size;
  style.color = color;
  style.align = align;
  style.middle = 1;
  style.tabular = tabular;
  canvas.text(rect, text, *uiFont, style);
}

// Rounds the top-left corner to a whole device pixel and takes the translation off again; width
// and height are kept. With pixelScale 1.5, a translation of 0.5 and x = 10, 15.75 rounds to 16
// and x comes back as about 10.167.
Rect Editor::onPixels(const Canvas& canvas, Rect rect) const {
  const tarn::ui::Affine& t = canvas.transforms.back();
  const auto near = [](float v, float to) { return std::abs(v - to) <= 0.0001f; };
  // Under a scale or rotation, as while the card turns, the sum below would not give the device
  // position, so the rect is returned unchanged.
  if (!(near(t.a, 1) && near(t.b, 0) && near(t.c, 0) && near(t.d, 1))) return rect;
  const float s = pixelScale;
  rect.x = std::round((rect.x + t.tx) * s) / s - t.tx;
  rect.y = std::round((rect.y + t.ty) * s) / s - t.ty;
  return rect;
}

// Draws the rendered name once its model is ready, else the flat one. A size of 0 or less means
// the header's own size; others scale everything by their ratio to titleTextSize. y is the
// vertical middle.
void Editor::drawTitle(Canvas& canvas, float x, float y, float size) {
  const float s = size > 0 ? size / titleTextSize : 1;
  if (nameModelReady) {
    const float g = s * kNameHeight;
    const Rect destination = onPixels(canvas, {x - 0.125f * g, y - 0.5f * g, 3 * g, g});
    const float fade = modelFade;
    // A ready model that hasn't begun to fade in leaves the place empty; the flat name is not
    // drawn in its stead.
    if (!(fade > 0)) return;
    const Rect area = s <= 1 ? nameArea() : aboutNameArea();
    // The source is in fractions of the whole picture: 60 px across is 60 / 240 = 0.25.
    const Rect source{area.x / kPictureWidth, area.y / kPictureHeight, area.width / kPictureWidth,
                      area.height / kPictureHeight};
    const bool group = fade < 1;
    if (group) canvas.pushOpacity(fade);
    canvas.previewPart(destination, source, kWhite, true);
    if (group) canvas.popOpacity();
    return;
  }
  if (!titleFont || modelsComing) return;
  // The flat name: violet with its outline, then pink fading in from the left over it.
  tarn::ui::TextStyle style;
  style.size = s * titleTextSize;
  style.color = kNameViolet;
  style.middle = 1;
  style.spacing = style.size * kTitleSpacing;
  style.outline = 0.6f * s;
  style.outlineColor = kTrack;
  const Rect rect{x, y - 14 * s, 200 * s, 28 * s};
  canvas.text(rect, "quenz", *titleFont, style);
  // The measured width sets the length of the fade, so it spans the whole word at each size. The
  // second pass uses the same rect and spacing, which keeps the pink letters exactly on the violet
  // ones.
  const float tw = tarn::ui::measureText("quenz", *titleFont, style);
  canvas.pushClip({x, y - 14 * s, tw + 4, 28 * s}, {}, {0, 0, 0, tw});
  style.color = kNamePink;
  style.outline = 0;
  canvas.text(rect, "quenz", *titleFont, style);
  canvas.popClip();
}

// ---- Panel, header, display, cards
// ----------------------------------------------------------------

void Editor::drawPanel(Canvas& canvas) {
  // The shadows are laid down before any card is raised, so no card's shadow falls on its
  // neighbour. The turning Formant card brings its own.
  canvas.box({0, 0, kDesignWidth, kDesignHeight}, kBackground);
  drawStars(canvas);
  for (const Rect& card :
       {displayBezel, filterCard, outputCard, repeatCard, modulationCard, stepsCard})
    cardShadows(canvas, card);
  if (!(cardTurn > 0)) cardShadows(canvas, formantCard);
}

void Editor::drawHeader(Canvas& canvas) {
  const uint32_t state = controls.state(settingsButton);
  if (settingsMenuOpen || (state & (tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed)))
    canvas.box(themeButtonBounds(), withAlpha(kButtonHot, 0.6f), all(8));
  drawTitle(canvas, kTitleX, kHeaderMiddle, 0);
  drawAskHeader(canvas);
  drawPresets(canvas);
  drawUndo(canvas);
  drawBypass(canvas);
}

void Editor::drawDisplay(Canvas& canvas) {
  raiseCard(canvas, displayBezel);
  sinkScreen(canvas, displayScreen, kScreenRadius, kWellLip, kWellRadius, 0);
  // What is drawn inside is cut to the rounded screen. The glass comes after the clip is popped,
  // over the robot or the curves alike.
  canvas.pushClip(displayScreen, all(kScreenRadius));
  if (robotShown()) {
    drawRobot(canvas);
    drawHint(canvas);
  } else {
    if (gpuEffects && sonogram.shown) drawSonogram(canvas);
    drawSpectrum(canvas);
    drawCurve(canvas);
  }
  canvas.popClip();
  shadeScreen(canvas, displayScreen, kScreenRadius, kScreenGlow);
}

void Editor::drawCards(Canvas& canvas) {
  struct Card {
    const Rect* rect;
    const char* title;
    const Color* colour;
  };
  const std::array<Card, 6> cards{
      Card{&filterCard, "Filter", &kDimText},       Card{&formantCard, "Formant", &kDimText},
      Card{&repeatCard, "Repeat", &kOrangeLight},   Card{&modulationCard, "Modulation", &kDimText},
      Card{&stepsCard, "Sequencer", &kVioletLight}, Card{&outputCard, "Output", &kDimText}};
  const bool turning = cardTurn > 0;
  for (const Card& card : cards) {
    // Told apart by address, not by value, so the table must point at formantCard itself and not
    // at a copy.
    const bool formant = card.rect == &formantCard;
    if (formant && turning) continue;
    const Rect r = *card.rect;
    raiseCard(canvas, r);
    if (formant) drawFormantDots(canvas);
    label(canvas, {r.x + 14, r.y + kCardHeader - 10, 100, 20}, card.title, headerTextSize,
          *card.colour, tarn::ui::Align::Left, false);
  }
}

void Editor::drawSectionBypasses(Canvas& canvas) {
  drawSectionBypass(canvas, false);
  if (!(cardTurn > 0)) drawSectionBypass(canvas, true);
}

void Editor::drawFormant(Canvas& canvas) {
  drawVowelRing(canvas);
  for (const int row : {kFormantShiftRow, kFormantMixRow, kFormantQRow, kFormantGainRow})
    drawSlider(canvas, row);
}

void Editor::fadeBypassedSections(Canvas& canvas) {
  // The switch is stored as a number, on from 0.5 up. The veil starts 32 px down, leaving the
  // header strip clear, and stops 1 px short of the sides and bottom.
  if (values[size_t(kFilterBypass)] >= 0.5) {
    const Rect& f = filterCard;
    canvas.box({f.x + 1, f.y + 32, f.width - 2, f.height - 33}, withAlpha(kCard, 0.65f), all(9));
  }
  if (!(cardTurn > 0)) fadeFormant(canvas);
}

// Turns the card about its horizontal middle by squashing its height. The eased turn e goes from 0
// to 1 and the angle from 0 to pi: at t = 0.25, e is 0.156, the angle about 28 degrees, the height
// 0.88 and the width 0.97.
void Editor::drawTurningCard(Canvas& canvas) {
  const float t = cardTurn;
  const float e = t * t * (3 - 2 * t);
  const float a = std::numbers::pi_v<float> * e;
  const float s = std::sin(a), c = std::cos(a);
  // Also keeps the vertical scale away from zero. It leaves before the transform is pushed, so the
  // stack stays balanced.
  if (std::abs(c) < 0.01f) return;  // edge-on
  canvas.pushTransform(tarn::ui::Affine::scale(1 - 0.06f * s, std::abs(c), centreOf(formantCard)));
  cardShadows(canvas, formantCard);
  // The front shows up to a quarter turn, the back after it. The scale uses the cosine's absolute
  // value, so the back is upright and not mirrored.
  if (a < std::numbers::pi_v<float> / 2) {
    drawFormantFace(canvas);
  } else if (askPanelShown && asked.state != EditorController::Asked::kUnavailable) {
    drawAskPanel(canvas);
  } else {
    drawAbout(canvas);
  }
  // Drawn over the face, darkest near edge-on and gone at both ends of the turn.
  if (s > 0.001f) canvas.box(formantCard, withAlpha(kCardShadow, 0.5f * s), all(kCardRadius));
  canvas.popTransform();
}

// ---- Shared looks -------------------------------------------------------------------------------

void raiseCard(Canvas& canvas, Rect rect) {
  canvas.box(rect, kCard, all(kCardRadius));
  canvas.boxShadow(rect, all(kCardRadius), {0, 1, 0, 0, kCardLight, true});
}

void drawDomeButton(Canvas& canvas, Point centre, float r, Color colour, bool lit) {
  canvas.boxShadow({centre.x - r, centre.y - r, 2 * r, 2 * r}, all(r),
                   {0, 1.5f, 3, 0, withAlpha(kDropShadow, 0.8f), false});
  drawSocket(canvas, centre, r, 2, 1);
  // The gradient's centre sits above the middle, so the dome looks lit from above. A lit lamp
  // differs only by a lighter centre and a slightly stronger rim.
  canvas.circle(centre, r,
                tarn::ui::Paint::radial({{Color::mix(colour, kWhite, lit ? 0.14f : 0.06f), 0},
                                         {colour, 0.45f},
                                         {Color::mix(colour, kWellBack, 0.35f), 1}},
                                        0.5f, 0.2f, true));
  canvas.arc(centre, r - 1.6f, 0.7f, 0, 360, withAlpha(kWellBack, lit ? 0.18f : 0.15f), true);
}

// The layers are concentric: for a radius of 9 the ring has 10.5, the hole 9.5 and the pill 8. A
// caller should round the pill by radius - 1 to match its shadow.
Rect seatPill(Canvas& canvas, const Rect& rect, float radius) {
  const Rect p = rect.inset(1);
  const float rho = radius - 1;
  canvas.boxShadow(p, all(rho), {0, 1.5f, 3, 0, withAlpha(kDropShadow, 0.8f), false});
  canvas.ring(rect.inset(-1.5f),
              tarn::ui::Paint::linear(180, {{withAlpha(kWellBack, 0.6f), 0},
                                            {withAlpha(kCardLight, 0), 0.45f},
                                            {withAlpha(kCardLight, 0.95f), 1}}),
              all(radius + 1.5f), {1, 1, 1, 1});
  canvas.box(rect.inset(-0.5f), kWellBack, all(radius + 0.5f));
  return p;
}

void drawFormantDots(Canvas& canvas) {
  const Rect card = formantCard;
  const float x0 = card.x, y0 = card.y, w = card.width, h = card.height;
  const Point centre = ringCenter;
  // The distance from the ring's centre to the farther pair of corners, taking the centre to be
  // midway across the card.
  const float far = std::hypot(w / 2, std::max(centre.y - y0, y0 + h - centre.y));
  // The dots grow from 128 to far - 6 px out; a card whose corners come no farther has none.
  if (!(far > 134)) return;
  const auto& font = fonts::ui();
  const float tw = font ? tarn::ui::measureText("Formant", *font, headerTextSize) : 48;
  // The caption's box must follow the place drawCards gives the label, 14 px in and centred on
  // kCardHeader, or the dots would run into the text.
  const float capLeft = x0 + 14, capRight = x0 + 14 + tw;
  const float capTop = y0 + kCardHeader - 0.35f * headerTextSize;
  const float capBottom = y0 + kCardHeader + 0.35f * headerTextSize;
  const Point knob{x0 + w - 21, y0 + 19};

  // The grid's rows and columns, only those whose points can lie inside both card and design.
  const double rows = std::trunc(double(h) / 7), cols = std::trunc(double(w) / 14);
  const double top = std::max(double(y0) + 5, 0.0), bottom = std::min(double(y0 + h) - 5, 830.0);
  const double left = std::max(double(x0) + 5, 0.0), right = std::min(double(x0 + w) - 5, 706.0);
  // Rounding inward keeps the end rows inside: a top edge 100 px above the centre gives -14.28, so
  // the first row is -14, at 98 px.
  const double iFrom = std::max(-rows, std::ceil((top - centre.y) / 7));
  const double iTo = std::min(rows, std::floor((bottom - centre.y) / 7));
  const double jFrom = std::max(-cols, std::ceil((left - centre.x) / 7));
  const double jTo = std::min(cols, std::floor((right - centre.x) / 7));
  // Written as a negation so that a NaN bound also leaves here, before the conversion to int.
  if (!(iFrom <= iTo && jFrom <= jTo)) return;
  for (int i = int(iFrom); i <= int(iTo); ++i) {
    for (int j = int(jFrom); j <= int(jTo); ++j) {
      const Point p{centre.x + 7.0f * float(j), centre.y + 7.0f * float(i)};
      if (p.y < y0 + 5 || p.y > y0 + h - 5 || p.x < x0 + 5 || p.x > x0 + w - 5) continue;
      // 0 at 128 px from the centre and 1 at far - 6. With far = 194, a dot 158 px out has t =
      // 0.5, so k = 0.5 and r = 1.05.
      float t = (std::hypot(p.x - centre.x, p.y - centre.y) - 128) / (far - 134);
      if (!(t > 0)) continue;
      t = std::min(t, 1.0f);
      const float k = t * t * (3 - 2 * t);
      const float r = 0.5f + 1.1f * k;
      // The free space to the nearer obstacle: a disc of 6 px about the switch, or the caption's
      // box. A dot needs its own radius and 1.5 px more, so one of 1.05 is dropped below 2.55.
      const float clear = std::min(std::hypot(p.x - knob.x, p.y - knob.y) - 6,
                                   distanceTo(p, capLeft, capTop, capRight, capBottom));
      if (clear < r + 1.5f) continue;
      // The light copy goes first and 0.55 px lower, so the dark dot leaves only a thin lit edge
      // beneath it, as on a punched hole.
      canvas.circle({p.x, p.y + 0.55f}, r, withAlpha(kCardLight, 0.9f * k));
      canvas.circle(p, r, withAlpha(kWellBack, k));
    }
  }
}

}  // namespace editor
