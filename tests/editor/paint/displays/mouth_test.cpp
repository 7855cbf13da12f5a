// The mouth screen's pictures: the LED mouth against a sample-by-sample reference, and the camera
// picture with its lip outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "editor/paint/paint.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/formants.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/editor/fake_controller.h"

namespace displays_test {
namespace {

using editor::Editor;

// Compares what the editor records on a canvas with geometry worked out independently in the test.
// The screens, centre and colours come from the static theme, which is reset around every test;
// the editor is built on the controller and so is declared after it.
class MouthTest : public ::testing::Test {
 protected:
  void SetUp() override { Editor::useTheme(0); }
  void TearDown() override { Editor::useTheme(0); }
  editor_test::FakeController controller;
  Editor editor{controller};
  Canvas canvas;
};

// A centre in canvas units and two levels from 0 to 1, the share of light each colour gets. One
// LED on the lip's edge can carry both.
struct Led {
  double x, y, lip, tongue;
};

// Every LED of the disc with its lip and tongue levels, sample by sample, in double.
std::vector<Led> referenceLeds(double vowel, double p, double r) {
  const double cx = editor::mouthCenter.x, cy = editor::mouthCenter.y;
  // The vowel position runs over four segments between five table rows: 0.4 gives t = 1.6, segment
  // 1, 0.6 of the way. Capping the segment at 3 makes 1.0 the end of the last segment instead of
  // reading past the table.
  const double t = std::clamp(vowel, 0.0, 1.0) * 4;
  const int seg = std::min(int(std::floor(t)), 3);
  const double f = t - seg;
  const auto& hz = formant::engine::kVowelHz;
  // Frequencies are blended by their logarithms, so halfway between 400 and 900 Hz is 600, not
  // 650.
  const auto logMix = [&](int k) {
    return std::exp((1 - f) * std::log(double(hz[size_t(seg)][size_t(k)])) +
                    f * std::log(double(hz[size_t(seg) + 1][size_t(k)])));
  };
  // The first formant opens the mouth, from 250 Hz closed to 760 Hz full. The second widens it,
  // from 800 to 2400 Hz on a logarithmic scale.
  const double opening = std::clamp((logMix(0) - 250) / 510, 0.0, 1.0);
  const double width = std::clamp(std::log(logMix(1) / 800) / std::log(3.0), 0.0, 1.0);
  // Half the opening's height goes from 2 to 19, never quite shut, and the lips thicken from 8 to
  // 13.6 as the mouth narrows.
  const double open = 17 * opening + 2, lip = (3.5 * (1 - width) + 5) * 1.6;
  const double half = (26 * width + 14) * 0.88, outer = half + lip;
  const double tongueHalf = 0.42 * half, tongueHigh = 0.3 * open;
  const double top = open + 1.2 * lip, dip = 0.6 * lip, bottom = open + 1.3 * lip;
  // Taking off the LED's radius as well as the gap of 2 keeps whole LEDs, not just their centres,
  // inside the vowel bar.
  const double disc = editor::kVowelBarInner - 2 - r;
  // n is the last column whose centre, (n + 0.5) x pitch, is still within the disc. Running from
  // -n - 1 to n makes the grid symmetric, and its row by row order is the one the canvas is
  // compared in.
  const int n = int(std::floor(disc / p - 0.5));
  std::vector<Led> leds;
  for (int j = -n - 1; j <= n; ++j)
    for (int i = -n - 1; i <= n; ++i) {
      const double x = cx + (i + 0.5) * p, y = cy + (j + 0.5) * p;
      if (std::hypot(x - cx, y - cy) > disc) continue;
      int lips = 0, tongue = 0;
      // Sixteen samples, at the centres of a 4 x 4 division of the LED's cell.
      for (const double a : {-0.375, -0.125, 0.125, 0.375})
        for (const double b : {-0.375, -0.125, 0.125, 0.375}) {
          const double sx = x + a * p, sy = y + b * p, dx = sx - cx, u = dx / outer;
          if (!(std::fabs(u) < 1)) continue;
          // The narrow bell term lowers the upper lip's edge in the middle, to open + 0.6 x lip
          // above the centre instead of open + 1.2 x lip.
          const double upper =
              cy - std::pow(1 - u * u, 0.8) * top + std::exp(-std::pow(u / 0.18, 2)) * dip;
          const double lower = cy + std::pow(1 - u * u, 0.9) * bottom;
          if (sy < upper || sy > lower) continue;
          const double k = dx / half;
          // Beyond the opening's corners there is only lip, and leaving here keeps the square root
          // below from a negative argument.
          if (std::fabs(k) >= 1) {
            ++lips;
            continue;
          }
          const double h = open * std::sqrt(1 - k * k);
          // The opening is an ellipse, and where it is thinner than 0.3 it counts as lip. Inside
          // it, a tongue appears only when the mouth is open by more than 6, as a smaller ellipse
          // below the centre.
          if (std::fabs(sy - cy) >= h || h < 0.3) {
            ++lips;
          } else if (open > 6 && std::fabs(dx) < tongueHalf &&
                     std::fabs(sy - (cy + 0.45 * open)) <
                         tongueHigh * std::sqrt(1 - std::pow(dx / tongueHalf, 2))) {
            ++tongue;
          }
        }
      // 11.2 is 70% of the 16 samples, so 12 hits already give full light and 6 give about 0.54.
      leds.push_back({x, y, std::min(lips / 11.2, 1.0), std::min(tongue / 11.2, 1.0)});
    }
  return leds;
}

TEST_F(MouthTest, LedMouthLightsTheLedsTheReferenceLights) {
  const editor::RobotLeds& table = editor::robotLeds(editor::displayScreen);
  // At a finer pitch nothing is drawn, and the comparison below would have no LEDs to work on.
  ASSERT_GT(table.pitch, 0.5f);
  const Color unlit = Color::mix(editor::kScreenBack, {1, 1, 1, 1}, 0.049f);
  const Color tongue = Color::hex(0xFF70B6, 1);
  // 1.7 and -2 lie outside the range and must look like 1 and 0.
  for (const float vowel : {0.0f, 0.25f, 0.4f, 0.6f, 1.0f, 1.7f, -2.0f}) {
    SCOPED_TRACE(vowel);
    const std::vector<Led> want = referenceLeds(vowel, table.pitch, table.radius);
    canvas.reset(706, 830);
    editor.drawLedMouth(canvas, vowel);
    ASSERT_GE(canvas.shapes.size(), want.size());
    // All unlit LEDs come first, in the reference's order, and the lit ones are laid over them
    // afterwards.
    for (size_t k = 0; k < want.size(); ++k) {
      const Shape& s = canvas.shapes[k];
      ASSERT_TRUE(isCircle(s));
      EXPECT_TRUE(nearPoint(centreOf(s), {float(want[k].x), float(want[k].y)}, 1e-3f)) << k;
      EXPECT_FLOAT_EQ(radiusOf(s), table.radius);
      EXPECT_TRUE(nearColor(fillOf(s), unlit)) << k;
    }
    size_t at = want.size();
    int tongues = 0;
    // Within the lit part, an LED's tongue disc comes before its lip disc, and the tongue reaches
    // at most 0.7 alpha. `at` moves on only when a disc is expected, so one extra or missing disc
    // shifts the rest.
    for (const Led& led : want) {
      if (led.tongue > 0) {
        ++tongues;
        ASSERT_LT(at, canvas.shapes.size());
        EXPECT_TRUE(nearPoint(centreOf(canvas.shapes[at]), {float(led.x), float(led.y)}, 1e-3f));
        EXPECT_TRUE(nearColor(fillOf(canvas.shapes[at++]),
                              editor::withAlpha(tongue, float(0.7 * led.tongue)), 1e-5f));
      }
      if (led.lip > 0) {
        ASSERT_LT(at, canvas.shapes.size());
        EXPECT_TRUE(nearPoint(centreOf(canvas.shapes[at]), {float(led.x), float(led.y)}, 1e-3f));
        EXPECT_TRUE(nearColor(fillOf(canvas.shapes[at++]),
                              editor::withAlpha(editor::kVioletLight, float(led.lip)), 1e-5f));
      }
    }
    // No shapes may follow the last lit LED.
    EXPECT_EQ(at, canvas.shapes.size());
    EXPECT_GT(at, want.size()) << "some lips lit";
    // A's open mouth shows its tongue; I's and U's narrow ones show none.
    EXPECT_EQ(tongues > 0, vowel <= 0.25f) << tongues;
  }
}

TEST_F(MouthTest, LedMouthDrawsNothingOnTooFineAPitch) {
  editor::displayScreen = {30, 66, 646, 10};  // a pitch under half a unit
  ASSERT_LT(editor::robotLeds(editor::displayScreen).pitch, 0.5f);
  canvas.reset(706, 830);
  editor.drawLedMouth(canvas, 0);
  EXPECT_TRUE(canvas.shapes.empty());
}

TEST_F(MouthTest, CameraPictureWithItsOutlinesClosedOrNone) {
  const Rect s = editor::vowelScreen;
  const struct {
    // Outlines are flat lists of x, y pairs, each a fraction of the screen's width or height: 8
    // numbers make 4 points and, closed, 4 lines.
    std::vector<float> outer, inner;
    size_t outerLines, innerLines;
  } cases[] = {
      {{0.2f, 0.5f, 0.5f, 0.3f, 0.8f, 0.5f, 0.5f, 0.7f},
       {0.4f, 0.5f, 0.6f, 0.5f, 0.5f, 0.6f},
       4,
       3},
      {{0.2f, 0.5f, 0.5f, 0.3f}, {}, 0, 0},        // two points: no outline
      {{0.2f, 0.5f, 0.5f, 0.3f, 0.8f}, {}, 0, 0},  // an odd tail is dropped
  };
  for (const auto& c : cases) {
    editor.cameraPicture.outer = c.outer;
    editor.cameraPicture.inner = c.inner;
    canvas.reset(706, 830);
    editor.drawCameraPicture(canvas);
    // The picture is recorded first, so the outlines lie on top of it.
    ASSERT_EQ(kindOf(canvas.shapes[0]), ShapeKind::Texture);
    const auto& q = canvas.shapes[0].quad;
    EXPECT_TRUE(nearRect({q.x, q.y, q.z, q.w}, s, 2)) << "over the screen";
    const auto lines = ofKind(canvas, ShapeKind::Line);
    ASSERT_EQ(lines.size(), c.outerLines + c.innerLines);
    for (size_t k = 0; k < lines.size(); ++k) {
      const bool outer = k < c.outerLines;
      EXPECT_TRUE(nearColor(fillOf(*lines[k]), outer ? editor::kVioletLight : editor::kPinkLight));
      EXPECT_FLOAT_EQ(lineWidth(*lines[k]), 1.5f);
    }
    if (c.outerLines == 0) continue;
    EXPECT_TRUE(nearPoint(lineFrom(*lines[0]), {s.x + 0.2f * s.width, s.y + 0.5f * s.height}));
    // The fourth line leads from the last point back to the first.
    EXPECT_TRUE(nearPoint(lineTo(*lines[3]), lineFrom(*lines[0]))) << "closed";
  }
}

}  // namespace
}  // namespace displays_test
