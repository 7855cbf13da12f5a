// The vowel ring and its mouth screen: bars, wedges and marker, the particles against a list
// written by an independent script, the flat mouth, and the 3D mouth's place on device pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include "editor/paint/paint.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/editor/fake_controller.h"

namespace displays_test {
namespace {

using editor::Editor;
namespace params = formant::params;

// Gives a parameter's slot in `editor.values` through the engine's index table. The tests write
// values straight into that array, so a slot must come from here and not from the id itself.
constexpr size_t index(params::ParamId id) { return size_t(params::kParamIndices[id]); }

// Angle of a point about the ring's centre: degrees clockwise from straight up, 0..360.
double angleOf(Point p) {
  // The sideways offset goes first and the vertical one is flipped, because y grows downwards on
  // the canvas. A point level with the centre gives 90 on its right; on its left atan2 gives -90,
  // which the next line turns into 270.
  const double a =
      std::atan2(p.x - editor::ringCenter.x, editor::ringCenter.y - p.y) * 180 / std::numbers::pi;
  return a < 0 ? a + 360 : a;
}

// The theme and the LED mouth are set through the class, not through one editor, so SetUp puts
// both in a known state and TearDown restores the theme for later tests. `editor` is constructed
// from `controller`, which therefore has to be declared before it.
class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Editor::useTheme(0);
    Editor::showLedMouth(false);
  }
  void TearDown() override { Editor::useTheme(0); }
  // Records the ring on an emptied canvas, so counts and positions belong to this call alone. Set
  // the values first: drawing is also what updates `drawnVowel`.
  void draw() {
    canvas.reset(706, 830);
    editor.drawVowelRing(canvas);
  }
  editor_test::FakeController controller;
  Editor editor{controller};
  Canvas canvas;
};

// The 61 bars: lit by their angle's distance to the heard vowel's, exactly at the edges.
TEST_F(RingTest, BarsLightByTheirDistanceFromTheHeardVowel) {
  const float inner = editor::kVowelBarInner, outer = editor::kVowelBarOuter;
  for (const float vowel : {0.0f, 0.3f, 0.5f, 1.0f}) {
    SCOPED_TRACE(vowel);
    editor.values[index(params::Vowel)] = vowel;
    draw();
    // The scale runs backwards: vowel 0 stands at 300 degrees, 0.5 at 180 and 1 at 60. Vowel 0.3
    // is at 300 - 72 = 228.
    const double heard = 300 - 240 * double(editor.drawnVowel);
    EXPECT_NEAR(editor.drawnVowel, vowel, 1e-6) << "stored for the mouth and the breath";
    std::vector<const Shape*> bars, halos;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line)) {
      // Bars and their halos both start on the inner radius, so that radius sorts out the ring's
      // other lines and the width then tells a bar from a halo.
      const double r =
          std::hypot(lineFrom(*s).x - editor::ringCenter.x, lineFrom(*s).y - editor::ringCenter.y);
      if (std::fabs(r - inner) > 1e-3) continue;
      (lineWidth(*s) == editor::kVowelBarWidth ? bars : halos).push_back(s);
    }
    ASSERT_EQ(bars.size(), 61u);
    int lit = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
      // The bars are recorded in order of angle, 4 degrees apart: bar 0 at 60, bar 30 at 180, bar
      // 60 at 300.
      const double phi = 60 + 4.0 * double(i);
      EXPECT_NEAR(angleOf(lineFrom(*bars[i])), phi, 1e-3);
      EXPECT_NEAR(std::hypot(lineTo(*bars[i]).x - editor::ringCenter.x,
                             lineTo(*bars[i]).y - editor::ringCenter.y),
                  outer, 1e-3);
      // For vowel 0.3, bar 42 stands right at 228 and is bright, the bars 4 and 8 degrees away are
      // lit, those at 12, 16 and 20 are near, and the rest are off.
      const double delta = std::fabs(phi - heard);
      const Color want = delta <= 2.5    ? editor::kVowelBarBright
                         : delta <= 10.5 ? editor::kVowelBarLit
                         : delta <= 22.5 ? editor::kVowelBarNear
                                         : editor::kVowelBarOff;
      EXPECT_TRUE(nearColor(fillOf(*bars[i]), want)) << i;
      // Counts the bright bar as well as the lit ones, since both carry a halo: five at 0.3, but
      // three at vowel 0 or 1, where the ring ends on one side.
      lit += delta <= 10.5;
    }
    EXPECT_EQ(halos.size(), size_t(lit));
  }
  // The edges themselves: a vowel whose angle is exactly 2.5, 10.5 and 22.5 degrees off a bar.
  const struct {
    // Each limit belongs to the brighter colour, so 22.5 is still near while 22.75 is off.
    double off;
    Color colour;
  } edges[] = {{2.5, editor::kVowelBarBright},
               {10.5, editor::kVowelBarLit},
               {22.5, editor::kVowelBarNear},
               {22.75, editor::kVowelBarOff}};
  for (const auto& e : edges) {
    // Bar 30 stands at 180 degrees; the vowel at 180 + off.
    editor.values[index(params::Vowel)] = (300 - (180 + e.off)) / 240;
    // This is the angle formula solved for the vowel: 10.5 degrees off gives (300 - 190.5) / 240 =
    // 0.45625.
    draw();
    std::vector<const Shape*> bars;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line))
      if (lineWidth(*s) == editor::kVowelBarWidth &&
          std::fabs(std::hypot(lineFrom(*s).x - editor::ringCenter.x,
                               lineFrom(*s).y - editor::ringCenter.y) -
                    inner) < 1e-3)
        bars.push_back(s);
    ASSERT_EQ(bars.size(), 61u);
    EXPECT_TRUE(nearColor(fillOf(*bars[30]), e.colour)) << e.off;
  }
}

TEST_F(RingTest, WedgesSpanTheDepthsAboutTheVowelAndTheMarkerStays) {
  // An LFO depth spreads to both sides of the vowel, an envelope depth only towards its sign, and
  // both stop at 0 and 1. So 0.3 with LFO 0.5 spans -0.2 to 0.8, cut to 0 to 0.8. At vowel 1 an
  // envelope of 0.5 has no room left: the wedge goes, but the marker stays because the depth isn't
  // zero.
  const struct {
    const char* name;
    double vowel, lfo, env;
    double lfoFrom, lfoTo, envFrom, envTo;  // -1: no wedge
    bool marker;
  } cases[] = {
      {"LFO 0.5 at 0.3", 0.3, 0.5, 0, 0, 0.8, -1, -1, true},
      {"envelope up", 0.3, 0, 0.4, -1, -1, 0.3, 0.7, true},
      {"envelope down", 0.3, 0, -0.2, -1, -1, 0.1, 0.3, true},
      {"emptied by the clamp", 1, 0, 0.5, -1, -1, -1, -1, true},
      {"none", 0.3, 0, 0, -1, -1, -1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One editor serves all the cases, so each writes all three values, or a depth from the case
    // before would linger.
    editor.values[index(params::Vowel)] = c.vowel;
    editor.values[index(params::VowelLfo)] = c.lfo;
    editor.values[index(params::VowelEnv)] = c.env;
    draw();
    std::vector<const Shape*> lfo, env;
    const float outer = editor::kRingOuter;
    for (const Shape* s : ofKind(canvas, ShapeKind::Arc)) {
      // Only the colour tells the wedges apart: gold for the LFO, pink for the envelope.
      if (nearColor(fillOf(*s), editor::withAlpha(editor::kGold, 0.8f))) lfo.push_back(s);
      if (nearColor(fillOf(*s), editor::withAlpha(editor::kPink, 0.8f))) env.push_back(s);
    }
    const auto check = [&](const std::vector<const Shape*>& arcs, double from, double to,
                           float radius) {
      if (from < 0) {
        EXPECT_TRUE(arcs.empty());
        return;
      }
      ASSERT_EQ(arcs.size(), 1u);
      const Shape& a = *arcs[0];
      EXPECT_NEAR(a.box.z, radius, 1e-4);  // the arc's radius
      EXPECT_NEAR(2 * a.box.w, 1.2f, 1e-4) << "quiet";
      const double degrees = 180 / std::numbers::pi;
      // Angles fall as the vowel rises, so the arc begins at `to` and sweeps back to `from`. The
      // span 0 to 0.8 starts at 300 - 192 = 108 degrees and sweeps 192, ending at 300.
      EXPECT_NEAR(a.params.x * degrees, 300 - 240 * to, 1e-3) << "starts at the upper end";
      EXPECT_NEAR(a.params.y * degrees, 240 * (to - from), 1e-3);
    };
    check(lfo, c.lfoFrom, c.lfoTo, outer + 4);
    check(env, c.envFrom, c.envTo, outer + 7);
    int markers = 0;
    for (const Shape& s : canvas.shapes)
      markers += isCircle(s) && std::fabs(radiusOf(s) - 4.7f) < 1e-4;
    EXPECT_EQ(markers, c.marker ? 1 : 0);
  }
}

// One particle as a row of the list, with the fields in the file's order. `slot` is a fraction of
// the half width, `phase` a fraction of the climb, `swayPhase` a fraction of a turn, and `size`
// the core's radius.
struct Golden {
  double slot, phase, speed, sway, swayPeriod, swayPhase, size, opacity;
};

// Reading stops at the first row that doesn't parse, and a file that can't be opened gives an
// empty list. The caller's count of 26 turns either into a failure.
std::vector<Golden> goldenParticles() {
  std::ifstream in(QUENZ_DISPLAYS_DIR "/particles.txt");
  std::vector<Golden> out;
  Golden g;
  while (in >> g.slot >> g.phase >> g.speed >> g.sway >> g.swayPeriod >> g.swayPhase >> g.size >>
         g.opacity)
    out.push_back(g);
  return out;
}

TEST_F(RingTest, ParticlesRiseAsTheIndependentListSays) {
  const std::vector<Golden> golden = goldenParticles();
  ASSERT_EQ(golden.size(), 26u);
  // The climb is 8 longer than the disc is high: a particle starts 4 below the disc, ends 4 above
  // it and wraps round to the bottom.
  const double r = editor::kVowelRadius, h = 2 * r + 8;
  const double cx = editor::ringCenter.x, cy = editor::ringCenter.y;
  for (const double clock : {0.0, 1.75, 40.0}) {
    SCOPED_TRACE(clock);
    editor.particleClock = clock;
    editor.particleLevel = 0.5f;
    canvas.reset(706, 830);
    editor.drawParticles(canvas);
    size_t at = 0;
    for (size_t i = 0; i < golden.size(); ++i) {
      const Golden& g = golden[i];
      const double risen = std::fmod(g.phase * h + g.speed * clock, h);
      const double x =
          cx + g.slot * (r - 6) +
          g.sway * std::sin(2 * std::numbers::pi * (clock / g.swayPeriod + g.swayPhase));
      const double y = cy + r + 4 - risen;
      // Three fades multiply: the level (0.35 + 0.325 = 0.675 here), a sine that is zero at both
      // ends of the climb, and a ramp over the last 10 units before the rim, zero outside it.
      const double alpha = (0.35 + 0.65 * 0.5) * g.opacity *
                           std::sin(std::numbers::pi * risen / h) *
                           std::clamp((r - std::hypot(x - cx, y - cy)) / 10, 0.0, 1.0);
      // An invisible particle records no shapes, so `at` must stay put, or every later pair would
      // be compared with the wrong particle.
      if (alpha <= 1e-6) continue;
      ASSERT_LT(at + 1, canvas.shapes.size()) << i;
      const Shape& halo = canvas.shapes[at++];
      const Shape& core = canvas.shapes[at++];
      EXPECT_TRUE(nearPoint(centreOf(core), {float(x), float(y)}, 2e-3f)) << i;
      EXPECT_NEAR(radiusOf(core), g.size, 1e-5) << i;
      EXPECT_NEAR(radiusOf(halo), 4 * g.size, 1e-4) << i;
      EXPECT_NEAR(fillOf(core).alpha, alpha, 1e-4) << i;
      // The colour follows the place in the list, skipped particles included.
      const Color colour = i % 3 == 0   ? editor::kVioletLight
                           : i % 3 == 1 ? editor::kPinkLight
                                        : editor::kTitle;
      EXPECT_TRUE(nearColor(editor::withAlpha(fillOf(core), 1), editor::withAlpha(colour, 1))) << i;
    }
    // Fails if shapes were recorded for particles that should be invisible.
    EXPECT_EQ(at, canvas.shapes.size());
  }
}

TEST_F(RingTest, FlatMouthShowsItsTongueOnlyWhenOpenEnough) {
  // The opening's half height is 2 + 17 (F1 - 250) / 510: above 6 from an F1 of 370 Hz. Between
  // I and O F1 passes it: 364 Hz at 0.6, 423 Hz at 0.65.
  const struct {
    float vowel;
    bool tongue;
  } cases[] = {{0, true}, {0.25f, true}, {0.5f, false}, {0.6f, false}, {0.65f, true}, {1, false}};
  // The tongue has no shape kind of its own; its lines are known by this mixed colour.
  const Color tongue = Color::mix(editor::kMouthOpening, editor::kPink, 0.35f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vowel);
    canvas.reset(706, 830);
    editor.drawFlatMouth(canvas, c.vowel);
    int tongueLines = 0, outline = 0;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line)) {
      tongueLines += nearColor(fillOf(*s), tongue);
      outline += nearColor(fillOf(*s), editor::kViolet) && lineWidth(*s) == 2;
    }
    EXPECT_EQ(tongueLines > 0, c.tongue);
    EXPECT_EQ(outline, 64) << "a closed outline through 64 points";
  }
}

// At scale 1.2 and a translated canvas the mouth's picture starts on a whole device pixel.
TEST_F(RingTest, TheMouthsPictureStartsOnWholeDevicePixels) {
  editor.setPixelScale(1.2f);
  editor.setMouthModel(true);
  // The fade is set straight to 1, so that a single draw records the picture.
  editor.modelFade = 1;
  canvas.reset(900, 900);
  // Scaled by 1.2 the shift is 15.96 and 9.48 device pixels, neither whole, so the painter has to
  // take the canvas's transform into account.
  canvas.pushTransform(tarn::ui::Affine::translate(13.3f, 7.9f));
  editor.drawVowelRing(canvas);
  canvas.popTransform();
  const auto previews = ofKind(canvas, ShapeKind::Preview);
  ASSERT_EQ(previews.size(), 1u);
  const Shape& p = *previews[0];
  // The place on the canvas is the recorded translation plus the quad's own corner; times 1.2 it
  // is in device pixels.
  const float left = p.placement.x + p.quad.x, top = p.placement.y + p.quad.y;
  EXPECT_NEAR(left * 1.2f, std::round(left * 1.2f), 2e-3) << left;
  EXPECT_NEAR(top * 1.2f, std::round(top * 1.2f), 2e-3) << top;
}

}  // namespace
}  // namespace displays_test
