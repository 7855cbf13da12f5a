// The default drawing as recorded shapes: geometry and colours of sliders, knobs, buttons, text
// fields, scroll bars, the focus ring and the tooltip, in the states that change them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarn/ui/canvas.h"
#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

// A recorded shape read back: its kind, its box (for boxes and rings) and colour.
struct Drawn {
  ShapeKind kind;
  Rect rect;  // boxes: the box; others: the shape's quad
  Color fill;
  Radii radii;
  bool ring;   // a box's border band only
  Float4 box;  // raw, for arcs and lines
  Float4 params;
};

// Shapes keep the order they were recorded in, which is paint order, so the tests can index them
// from the bottom layer up and take back() as the topmost.
std::vector<Drawn> drawn(const Canvas& canvas) {
  std::vector<Drawn> out;
  for (const Shape& s : canvas.shapes) {
    Drawn d;
    // The kind travels as a float in placement.z, hence the step through int before it becomes the
    // enum again.
    d.kind = ShapeKind(int(s.placement.z));
    // A box is stored as centre and half size: centre (120, 40) with half size (100, 20) reads
    // back as the rect (20, 20, 200, 40). Other kinds use box differently, so they fall back to
    // their quad.
    d.rect = d.kind == ShapeKind::Box
                 ? Rect{s.box.x - s.box.z, s.box.y - s.box.w, 2 * s.box.z, 2 * s.box.w}
                 : Rect{s.quad.x, s.quad.y, s.quad.z, s.quad.w};
    d.fill = {s.fill.x, s.fill.y, s.fill.z, s.fill.w};
    d.radii = {s.radii.x, s.radii.y, s.radii.z, s.radii.w};
    // The test of the kind is needed because params.x means something else elsewhere: for an arc
    // it is the start angle.
    d.ring = d.kind == ShapeKind::Box && s.params.x == 1;
    d.box = s.box;
    d.params = s.params;
    out.push_back(d);
  }
  return out;
}

// Counts texture quads, so the number equals the letters of a label only in scenes that draw no
// other texture.
int glyphs(const std::vector<Drawn>& shapes) {
  int n = 0;
  for (const Drawn& d : shapes) n += d.kind == ShapeKind::Texture;
  return n;
}

// Left of the first glyph quad to right of the last.
float labelExtent(const std::vector<Drawn>& shapes) {
  // Start values outside any canvas, so the first glyph replaces both. With no glyph at all the
  // result is -2e9, so callers must draw a label first.
  float left = 1e9f, right = -1e9f;
  for (const Drawn& d : shapes)
    if (d.kind == ShapeKind::Texture) {
      left = std::min(left, d.rect.x);
      right = std::max(right, d.rect.x + d.rect.width);
    }
  return right - left;
}

// Focus rings are boxes too and stay in the result; a caller that wants filled boxes alone has to
// check ring itself.
std::vector<Drawn> boxes(const std::vector<Drawn>& shapes) {
  std::vector<Drawn> out;
  for (const Drawn& d : shapes)
    if (d.kind == ShapeKind::Box) out.push_back(d);
  return out;
}

// Returning an AssertionResult lets EXPECT_TRUE print the colour that was found, while loops can
// still use the call as a plain condition. Alpha is compared as well, so a dimmed colour does not
// match its full-strength one.
testing::AssertionResult sameColor(Color got, Color want) {
  if (std::fabs(got.red - want.red) < 1e-5f && std::fabs(got.green - want.green) < 1e-5f &&
      std::fabs(got.blue - want.blue) < 1e-5f && std::fabs(got.alpha - want.alpha) < 1e-5f)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "colour (" << got.red << ", " << got.green << ", "
                                     << got.blue << ", " << got.alpha << ")";
}

// Allows a thousandth of a pixel for float rounding. A NaN coordinate fails every comparison and
// so never matches.
testing::AssertionResult sameRect(Rect got, Rect want) {
  if (std::fabs(got.x - want.x) < 1e-3f && std::fabs(got.y - want.y) < 1e-3f &&
      std::fabs(got.width - want.width) < 1e-3f && std::fabs(got.height - want.height) < 1e-3f)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "rect (" << got.x << ", " << got.y << ", " << got.width << ", " << got.height << ")";
}

// One control at (20, 20, 200, 40) unless given, drawn after `prepare` set its state.
struct One {
  // list() hands c to ui by reference and the tests pass its address for focus, so a One is used
  // in place as a local and not copied.
  Controls ui;
  Control c;
  Canvas canvas;
  Rect rect{20, 20, 200, 40};
  // Gives the control its rectangle in one begin, add, end pass. The tests set kind, value and
  // label before this call, and hover, press or focus after it.
  void list() {
    ui.begin(400, 300, uiFont());
    ui.add(c, rect);
    ui.end();
  }
  // May be called again after a state change: the canvas is reset first, and callers index the new
  // shapes from 0.
  std::vector<Drawn> draw() {
    canvas.reset(400, 300);
    ui.draw(canvas);
    return drawn(canvas);
  }
};

TEST(ControlsDraw, SliderTrackFillAndThumbAtEachEnd) {
  for (float value : {0.0f, 50.0f, 100.0f}) {
    SCOPED_TRACE(value);
    One o;
    o.c.kind = ControlKind::Slider;
    o.c.value = value;
    o.list();
    const std::vector<Drawn> shapes = o.draw();
    // The expected geometry: t is the value's share of a 0 to 100 range, iw the 200 width less an
    // inset of 10 on both sides, cy the middle of a 40 high control that starts at y = 20.
    const float t = value / 100, iw = 180, cy = 40;
    const Controls& ui = o.ui;
    // At the minimum there is no fill bar, which leaves the track and the thumb. This is an
    // assertion that stops the test because the indices below depend on it.
    ASSERT_EQ(shapes.size(), t > 0 ? 3u : 2u);
    EXPECT_TRUE(sameRect(shapes[0].rect, {30, cy - 2, iw, 4}));
    EXPECT_TRUE(sameColor(shapes[0].fill, Color::hex(ui.track)));
    if (t > 0) {
      // The fill shares the track's left end and height; at 50 it is 90 wide.
      EXPECT_TRUE(sameRect(shapes[1].rect, {30, cy - 2, t * iw, 4}));
      EXPECT_TRUE(sameColor(shapes[1].fill, Color::hex(ui.accent)));
    }
    const Drawn& thumb = shapes.back();
    // The 16 px thumb is centred on the value's point: at 50 it starts at 30 - 8 + 90 = 112, so
    // its centre is 120, the middle of the control. At 100 its centre is 210, the track's right
    // end.
    EXPECT_TRUE(sameRect(thumb.rect, {30 - 8 + t * iw, cy - 8, 16, 16}));
    EXPECT_TRUE(sameColor(thumb.fill, Color::hex(ui.foreground)));
  }
}

TEST(ControlsDraw, DisabledControlsDimButScrollBarsDoNot) {
  One slider;
  slider.c.kind = ControlKind::Slider;
  slider.c.value = 50;
  slider.c.disabled = true;
  slider.list();
  for (const Drawn& d : slider.draw()) EXPECT_FLOAT_EQ(d.fill.alpha, 0.45f);

  One area;
  area.c.kind = ControlKind::ScrollArea;
  // The content exceeds the 200 by 100 area in both directions, so both bars appear.
  area.c.contentHeight = 400;
  area.c.contentWidth = 800;
  area.c.disabled = true;
  area.rect = {0, 0, 200, 100};
  area.list();
  const std::vector<Drawn> bars = area.draw();
  ASSERT_EQ(bars.size(), 2u);
  // The colour check includes alpha, so a bar dimmed like the slider above would fail here.
  for (const Drawn& d : bars) EXPECT_TRUE(sameColor(d.fill, Color::hex(area.ui.muted)));
  // Vertical: thumb max(24, 100²/400) = 25 long, at the top; horizontal: 50 long, at the left.
  EXPECT_TRUE(sameRect(bars[0].rect, {194, 0, 4, 25}));
  // Both bars are 4 thick and stop 2 px short of the area's edge: 194 + 4 = 198 of 200 across, 94
  // + 4 = 98 of 100 down.
  EXPECT_TRUE(sameRect(bars[1].rect, {0, 94, 50, 4}));
}

TEST(ControlsDraw, ScrollBarsLieOverTheirContentButUnderLaterItems) {
  Controls ui;
  Control outer, inner, child, later, custom;
  outer.kind = inner.kind = ControlKind::ScrollArea;
  // Content width stays unset, so each area adds just one vertical bar to the count of boxes
  // below.
  outer.contentHeight = inner.contentHeight = 400;
  // The outer bar has to come out after the area's last item even though that item records no
  // shape of its own.
  custom.custom = true;
  ui.begin(400, 300, uiFont());
  ui.add(outer, {0, 0, 300, 200});
  ui.add(inner, {0, 0, 200, 100}, &outer);
  ui.add(child, {0, 0, 200, 100}, &inner);   // covers the inner area's bar zone
  ui.add(custom, {0, 150, 10, 10}, &outer);  // the outer area's last item draws nothing itself
  ui.add(later, {150, 0, 150, 200});         // over both areas' bars
  ui.end();
  Canvas canvas;
  canvas.reset(400, 300);
  ui.draw(canvas);
  const std::vector<Drawn> shapes = drawn(canvas);
  // Boxes in order: the child's two, the inner bar, the outer bar, the later button's two.
  const std::vector<Drawn> all = boxes(shapes);
  ASSERT_EQ(all.size(), 6u);
  const Color muted = Color::hex(ui.muted);
  EXPECT_TRUE(sameRect(all[0].rect, {0, 0, 200, 100}));
  EXPECT_TRUE(sameColor(all[2].fill, muted));
  // The thumb is 100 * 100 / 400 = 25 long. Coming after the child's two boxes, it is painted over
  // the child that covers the same strip.
  EXPECT_TRUE(sameRect(all[2].rect, {194, 0, 4, 25}));  // the inner area's thumb
  EXPECT_TRUE(sameColor(all[3].fill, muted));
  // 300 wide less 6 gives 294. Only the position is checked, which is enough to tell this bar from
  // the inner one at 194.
  EXPECT_EQ(all[3].rect.x, 294);  // the outer area's
  EXPECT_TRUE(sameRect(all[4].rect, {150, 0, 150, 200}));
}

TEST(ControlsDraw, CustomControlsDrawNothingNotEvenTheirFocusRing) {
  One o;
  o.c.kind = ControlKind::Slider;
  o.c.custom = true;
  o.list();
  // The same call gives an ordinary button its ring in ButtonsByStyleAndState, so the empty result
  // shows that custom suppresses the ring.
  o.ui.focusState(&o.c, false);
  EXPECT_TRUE(o.draw().empty());
}

TEST(ControlsDraw, KnobArcsAndPointer) {
  // The pointer angle is -135 + 270 * value / 100, which gives -135, 0 and 135 for the three rows.
  // At the minimum the value arc is left out and just the track arc remains.
  struct Row {
    float value;
    size_t arcs;
    float pointerAngle;  // degrees clockwise from straight up
  } rows[] = {{0, 1, -135}, {50, 2, 0}, {100, 2, 135}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    One o;
    o.c.kind = ControlKind::Knob;
    o.c.value = row.value;
    o.rect = {100, 100, 60, 60};
    o.list();
    const std::vector<Drawn> shapes = o.draw();
    // The arcs plus one line for the pointer, which is painted last.
    ASSERT_EQ(shapes.size(), row.arcs + 1);
    const float R = 27;  // 30 - knobWidth
    for (size_t i = 0; i < row.arcs; ++i) {
      EXPECT_EQ(shapes[i].kind, ShapeKind::Arc);
      EXPECT_FLOAT_EQ(shapes[i].box.z, R);
      // Track and value arc start at the same angle, stored as a positive one: -135 + 360 = 225
      // degrees, about 3.927 radians.
      EXPECT_NEAR(shapes[i].params.x, 225 * std::numbers::pi / 180, 1e-5);  // -135 degrees
    }
    EXPECT_NEAR(shapes[0].params.y, 1.5 * std::numbers::pi, 1e-5);  // the 270-degree track
    if (row.arcs == 2) {
      // The value arc's sweep is its share of the track's: 135 degrees at 50, and the full 270 at
      // 100.
      EXPECT_NEAR(shapes[1].params.y, row.value / 100 * 1.5 * std::numbers::pi, 1e-5);
    }
    const Drawn& pointer = shapes.back();
    // Asserted before box is read, since a line keeps its two end points there while an arc keeps
    // its radius in box.z.
    ASSERT_EQ(pointer.kind, ShapeKind::Line);
    const double a = row.pointerAngle * std::numbers::pi / 180;
    EXPECT_NEAR(pointer.box.x, 130, 1e-4);
    // The pointer reaches 0.8 * 27 = 21.6 from the centre. Because y grows downwards the cosine is
    // subtracted: value 50 ends at (130, 108.4), straight up, and value 0 at about (114.7, 145.3),
    // lower left.
    EXPECT_NEAR(pointer.box.z, 130 + std::sin(a) * 0.8 * R, 1e-3);
    EXPECT_NEAR(pointer.box.w, 130 - std::cos(a) * 0.8 * R, 1e-3);
  }
}

TEST(ControlsDraw, ButtonsByStyleAndState) {
  struct Row {
    const char* name;
    bool quiet = false, hover = false, press = false, key = false, small = false;
    // Two when the button has a face: the edge colour first, then the face colour on top of it. A
    // quiet button at rest has none.
    size_t backgrounds;  // filled boxes behind the label
    Rect outer;          // the first of them
    float labelSize;
    bool focusRing = false;
  };
  const Rect r{20, 20, 200, 40};
  const Rect pressed{24, 20.8f, 192, 38.4f};  // 96 % about the centre
  // The flags are positional: quiet, hover, press, key, small. The pressed row sets hover too,
  // since a mouse that presses a button is also over it.
  const Row rows[] = {
      {"plain", false, false, false, false, false, 2, r, 16},
      {"quiet", true, false, false, false, false, 0, {}, 16},
      {"quiet and hovered", true, true, false, false, false, 2, r, 16},
      {"pressed", false, true, true, false, false, 2, pressed, 16 * 0.96f},
      {"focused by a key", false, false, false, true, false, 2, r, 16, true},
      {"small", false, false, false, false, true, 2, r, 14},
  };
  One plain;
  plain.c.label = "Save";
  plain.list();
  // A label at size 16 serves as the reference width, so the rows can check label sizes as ratios
  // without knowing the font's metrics.
  const float plainExtent = labelExtent(plain.draw());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    One o;
    o.c.label = "Save";
    o.c.quiet = row.quiet;
    o.c.small = row.small;
    o.list();
    if (row.hover) o.ui.hoverAt(50, 30);
    if (row.press) o.ui.pointer(PointerPhase::Press, 0, 50, 30, false);
    if (row.key) o.ui.focusState(&o.c, false);
    const std::vector<Drawn> shapes = o.draw();
    const std::vector<Drawn> filled = boxes(shapes);
    size_t backgrounds = 0;
    // The ring is a box as well but not a background, so it is left out of the count.
    for (const Drawn& d : filled) backgrounds += !d.ring;
    EXPECT_EQ(backgrounds, row.backgrounds);
    if (row.backgrounds > 0) {
      // filled still contains the ring, so these indices hold only while the backgrounds are
      // painted before it.
      EXPECT_TRUE(sameRect(filled[0].rect, row.outer));
      const bool emphasised = row.hover || row.key;
      // Hover or key focus wins over the small style, whose own edge colour shows only at rest.
      EXPECT_TRUE(sameColor(filled[0].fill, Color::hex(emphasised  ? o.ui.edgeHover
                                                       : row.small ? o.ui.smallEdge
                                                                   : o.ui.edge)));
      EXPECT_TRUE(sameColor(filled[1].fill, Color::hex(emphasised ? o.ui.faceHover : o.ui.face)));
    }
    // The label: four glyphs, as wide as a plain button's times the label size over 16.
    EXPECT_EQ(glyphs(shapes), 4);
    // Expected ratios are 0.96 for the pressed label and 14 / 16 = 0.875 for the small one.
    EXPECT_NEAR(labelExtent(shapes) / plainExtent, row.labelSize / 16, 0.01);
    const auto ring =
        std::find_if(filled.begin(), filled.end(), [](const Drawn& d) { return d.ring; });
    EXPECT_EQ(ring != filled.end(), row.focusRing);
    if (ring != filled.end()) {
      EXPECT_TRUE(sameRect(ring->rect, {18, 18, 204, 44}));  // 2 px outside
      EXPECT_FLOAT_EQ(ring->radii.topLeft, 10);
      EXPECT_TRUE(sameColor(ring->fill, Color::hex(o.ui.focusRing)));
    }
  }
}

TEST(ControlsDraw, RaisedButtonsSinkOntoTheirShadow) {
  One o;
  o.c.label = "Go";
  o.ui.shadowDepth = 4;
  o.list();
  std::vector<Drawn> shapes = o.draw();
  ASSERT_GE(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].kind, ShapeKind::Shadow);
  EXPECT_TRUE(sameRect(shapes[1].rect, {20, 20, 200, 36}));  // the face: shortened by the depth
  o.ui.hoverAt(50, 30);
  shapes = o.draw();
  // Hovered: the shadow 4 + 1 deep, the face lifted by 1.
  EXPECT_TRUE(sameRect(shapes[1].rect, {20, 19, 200, 36}));
  // The face's bottom plus the shadow's offset stays at 60 in all three states: 56 + 4 at rest, 55
  // + 5 hovered, 58.5 + 1.5 pressed.
  o.ui.pointer(PointerPhase::Press, 0, 50, 30, false);
  shapes = o.draw();
  // Pressed (and hovered): offset 5 - 3.5 = 1.5, the face 2.5 lower, not smaller.
  EXPECT_TRUE(sameRect(shapes[1].rect, {20, 22.5f, 200, 36}));
}

TEST(ControlsDraw, TextFieldSelectionCompositionAndBlinkingCaret) {
  struct Row {
    const char* name;
    size_t caret, anchor;
    std::string composition;
    float blink;
    bool caretDrawn;
    int selections;  // toggleOn boxes
    int underlines;  // 1.5-high foreground boxes
  };
  // The blink rows fit a caret that shows in the first half of each whole unit of blink. The last
  // row also has bytes 1 to 4 selected, but the composition stands in for them, so no selection
  // box is drawn.
  const Row rows[] = {
      {"caret shown early in the blink", 2, 2, "", 0.25f, true, 0, 0},
      {"caret hidden late in it", 2, 2, "", 0.75f, false, 0, 0},
      {"caret shown again", 2, 2, "", 1.25f, true, 0, 0},
      {"a selection, no caret", 1, 4, "", 0.25f, false, 1, 0},
      {"a composition with its caret", 1, 4, "xy", 0.25f, true, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    One o;
    o.c.kind = ControlKind::TextField;
    o.c.text = "abcdef";
    o.list();
    o.ui.focus(&o.c);
    // Set after focusing and before composing: the row's offsets must be the ones in force when
    // the composition takes the selection's place.
    o.c.caret = row.caret;
    o.c.anchor = row.anchor;
    if (!row.composition.empty()) o.ui.compose(row.composition, 1);
    // Set last, so that neither focusing nor composing can change the phase the row asks for.
    o.ui.blink = row.blink;
    const std::vector<Drawn> shapes = o.draw();
    const Controls& ui = o.ui;
    // The text starts at the inset of 10, and its line of 1.5 * 16 = 24 is centred in the height
    // of 40, so ty is 28.
    const float tx = 20 + 10, ty = 20 + (40 - 24) / 2.0f;
    int carets = 0, selections = 0, underlines = 0;
    for (const Drawn& d : boxes(shapes)) {
      if (sameColor(d.fill, Color::hex(ui.toggleOn))) ++selections;
      if (!sameColor(d.fill, Color::hex(ui.foreground))) continue;
      // Caret and underline share the foreground colour and are told apart by size alone; a 22
      // high caret cannot also count as a 1.5 high underline.
      if (d.rect.width == 1.5f && d.rect.height == 22) {
        ++carets;
        // caretX is measured from the start of the text, so the text's left edge is added.
        EXPECT_NEAR(d.rect.x, tx + ui.caretX(o.c), 1e-3);
        EXPECT_EQ(d.rect.y, ty);
      }
      if (d.rect.height == 1.5f) {
        ++underlines;
        EXPECT_FLOAT_EQ(d.rect.y, ty + (24 + 16) / 2.0f);
        EXPECT_NEAR(d.rect.width, measureText(row.composition, uiFont(), 16), 0.5);
      }
    }
    EXPECT_EQ(carets, row.caretDrawn ? 1 : 0);
    EXPECT_EQ(selections, row.selections);
    EXPECT_EQ(underlines, row.underlines);
    EXPECT_GT(glyphs(shapes), 0);
  }
}

TEST(ControlsDraw, PlaceholderInMutedText) {
  One o;
  o.c.kind = ControlKind::TextField;
  // The field's own text stays empty, so the four glyphs counted below are the placeholder's.
  o.c.placeholder = "Name";
  o.list();
  const std::vector<Drawn> shapes = o.draw();
  EXPECT_EQ(glyphs(shapes), 4);
  for (const Drawn& d : shapes)
    if (d.kind == ShapeKind::Texture) {
      EXPECT_TRUE(sameColor(d.fill, Color::hex(o.ui.muted)));
    }
}

TEST(ControlsDraw, TooltipOfAHoveredIconButton) {
  struct Row {
    const char* name;
    Rect rect;
    bool iconFill = false;
    std::string label = "Settings";
    int firstPage = 0;
    bool press = false;
    bool tip = true;
    float x = 0, y = 0;  // NaN: centred below (x) or beside (y), computed in the test
  };
  // The centred position depends on the measured label and cannot be a constant in the table. NaN
  // marks it and has to be found with isnan, as it does not equal itself.
  const float kCentred = std::nanf("");
  // The gap to the button is 8: below gives 20 + 40 + 8 = 68, beside gives 100 + 40 + 8 = 148 with
  // y at 20 + (40 - 25) / 2 = 27.5. Near the bottom, 270 + 28 + 8 + 25 = 331 would pass the height
  // of 300, so the tip moves up to 271.
  const Row rows[] = {
      {"below, centred", {100, 20, 40, 40}, false, "Settings", 0, false, true, kCentred, 68},
      {"beside when filling", {100, 20, 40, 40}, true, "Settings", 0, false, true, 148, 27.5f},
      {"kept 4 px inside on the left", {0, 20, 20, 40}, false, "Settings", 0, false, true, 4, 68},
      {"kept inside at the bottom",
       {100, 270, 40, 28},
       false,
       "Settings",
       0,
       false,
       true,
       kCentred,
       300 - 25 - 4},
      {"not while pressing", {100, 20, 40, 40}, false, "Settings", 0, true, false},
      {"not for an empty label", {100, 20, 40, 40}, false, "", 0, false, false},
      {"not without icons (the label shows)",
       {100, 20, 40, 40},
       false,
       "Settings",
       -1,
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    One o;
    o.c.icon = 3;
    o.c.iconFill = row.iconFill;
    o.c.label = row.label;
    o.ui.icons.firstPage = row.firstPage;
    o.rect = row.rect;
    o.list();
    // Five pixels in from the corner lies inside even the narrowest button, which is 20 wide.
    o.ui.hoverAt(row.rect.x + 5, row.rect.y + 5);
    if (row.press) o.ui.pointer(PointerPhase::Press, 0, row.rect.x + 5, row.rect.y + 5, false);
    const std::vector<Drawn> shapes = o.draw();
    const Drawn* tip = nullptr;
    // The tip's face colour is what identifies its box among the button's own.
    for (const Drawn& d : shapes)
      if (d.kind == ShapeKind::Box && sameColor(d.fill, Color::hex(o.ui.tipFace))) tip = &d;
    ASSERT_EQ(tip != nullptr, row.tip);
    if (!tip) continue;
    // The text at size 13 rounded up to a whole pixel, one pixel spare, and 16 more around it.
    const float w = std::ceil(measureText(row.label, uiFont(), 13)) + 1 + 16;
    EXPECT_NEAR(tip->rect.width, w, 1e-3);
    EXPECT_EQ(tip->rect.height, 25);
    EXPECT_NEAR(tip->rect.x, std::isnan(row.x) ? row.rect.x + (row.rect.width - w) / 2 : row.x,
                1e-3);
    EXPECT_NEAR(tip->rect.y, row.y, 1e-3);
  }
}

}  // namespace
}  // namespace tarn::ui::test
