// The sections as the real plug-in draws them, through quenz-shot's library: one shooter (one
// Xvfb, one device) for the program (tests/support/shooter.h), pictures at scale 2 under
// build/pictures/sections, checked at design points: the vowel steps' letter dots, marks and
// empty steps, the envelope's meter, and the veils over bypassed sections. See-through paint is
// composited here as the canvas blends it: over, in encoded values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tarn/ui/types.h"
#include "tests/support/shooter.h"
#include "tools/shot/shot.h"

namespace sections_test {
namespace {

using editor::Editor;
using editor::withAlpha;
using shot::Options;
using shot::Picture;
using tarn::ui::Color;
using tarn::ui::Point;
namespace params = formant::params;

const std::filesystem::path kPictures = QUENZ_PICTURES_DIR;
constexpr Color kWhite{1, 1, 1, 1};

// A colour as the canvas writes it, 8-bit encoded.
std::array<float, 3> bytes(Color c) {
  return {tarn::ui::linearToSrgb(c.red) * 255, tarn::ui::linearToSrgb(c.green) * 255,
          tarn::ui::linearToSrgb(c.blue) * 255};
}
// `top` at its alpha over `under`.
std::array<float, 3> over(Color top, Color under) {
  const std::array<float, 3> t = bytes(top), u = bytes(under);
  std::array<float, 3> out{};
  for (size_t c = 0; c < 3; ++c) out[c] = t[c] * top.alpha + u[c] * (1 - top.alpha);
  return out;
}

// The centre of dot (col, row) of step i's grid on a 4/4 lane of 16 cells, as the lane lays it.
Point dot(int i, int col, int row) {
  const tarn::ui::Rect& strip = editor::vowelStepsStrip;
  const float S = strip.width / 16, gap = std::min(0.2f * S, 8.0f), Sp = S - gap;
  const float Z = std::min(strip.height / 9, Sp / 9);
  const float left = strip.x + float(i) * S + gap / 2 + (Sp - 8 * Z) / 2;
  const float top = strip.y + (strip.height - 8 * Z) / 2;
  return {left + float(col) * Z, top + float(row) * Z};
}

class PicturesTest : public quenz::test::ShooterTest {
 protected:
  PicturesTest() : ShooterTest({1800, 2100}, kPictures) {}

  // The design point `at` shows the encoded `rgb`, each channel within 2 (of 255) of the
  // unrounded blend.
  ::testing::AssertionResult shows(const Picture& p, Point at, std::array<float, 3> rgb) {
    const auto [x, y] = shooter().pixelOf(at.x, at.y);
    const std::array<int, 4> got = p.at(uint32_t(x), uint32_t(y));
    for (size_t c = 0; c < 3; ++c)
      if (!(std::fabs(float(got[c]) - rgb[c]) <= 2))
        return ::testing::AssertionFailure()
               << "(" << at.x << ", " << at.y << ") at pixel (" << x << ", " << y << ") is "
               << got[0] << " " << got[1] << " " << got[2] << ", not " << rgb[0] << " " << rgb[1]
               << " " << rgb[2];
    return ::testing::AssertionSuccess();
  }
};

// Steps 0-2: A an octave up, an empty step, E an octave down; then the sections bypassed, which
// halves the lane's paint and veils the Filter and Formant cards (Cutoff's flat disc and the
// LED mouth's unlit top LED under the veil). The envelope's empty meter is its track throughout.
TEST_F(PicturesTest, StepsMeterAndVeilsAtTheirPoints) {
  uint64_t steps = params::withStepVowel(0, 0, 1);
  steps = params::withStepVowel(steps, 2, 2);
  uint64_t octaves = params::withStepOctave(0, 0, 1);
  octaves = params::withStepOctave(octaves, 2, -1);
  const struct {
    const char* theme;
    bool bypassed;
    const char* name;
  } scenes[] = {{"Nebula", false, "steps"},
                {"Umbra", false, "steps-umbra"},
                {"Nebula", true, "bypassed"},
                {"Comet", true, "bypassed-comet"}};
  for (const auto& scene : scenes) {
    SCOPED_TRACE(scene.name);
    Options options;
    options.theme = scene.theme;
    options.scale = 2;
    options.frames = 1;
    options.withholdModels = true;
    options.values = {{params::VowelSteps, double(steps)},
                      {params::VowelStepOctaves, double(octaves)}};
    if (scene.bypassed)
      for (const params::ParamId id : {params::FilterBypass, params::FormantBypass})
        options.values.emplace_back(id, 1);
    ASSERT_NO_FATAL_FAILURE(open(options));
    const Picture p = capture();
    save(p, scene.name);
    ASSERT_EQ(p.width, 1694u);  // 0 when it could not be read

    // The lane: a dot's plain colour under the see-through letters, halved when bypassed. The
    // dots inside the glass's shading along the cell's edges (the octave marks among them) are
    // left to the shape tests.
    const float g = scene.bypassed ? 0.5f : 1;
    const Color base = Color::mix(editor::kScreenBack, kWhite, 0.049f);
    const struct {
      const char* what;
      Point at;
      Color paint;
    } dots[] = {
        {"A's left leg", dot(0, 2, 2), withAlpha(editor::kVioletLight, 0.75f * g)},
        {"A's crossbar", dot(0, 4, 4), withAlpha(editor::kVioletLight, 0.75f * g)},
        {"inside A", dot(0, 4, 3), withAlpha(base, 1)},
        {"the empty step's centre", dot(1, 4, 4), withAlpha(editor::kVioletLight, 0.3f * g)},
        {"beside it", dot(1, 3, 4), withAlpha(base, 1)},
        {"E's middle bar", dot(2, 5, 4), withAlpha(editor::kVioletLight, 0.75f * g)},
        {"after it", dot(2, 6, 4), withAlpha(base, 1)},
    };
    for (const auto& d : dots) EXPECT_TRUE(shows(p, d.at, over(d.paint, base))) << d.what;

    // The envelope's meter in silence: its track.
    const tarn::ui::Rect& env = editor::envTile;
    EXPECT_TRUE(shows(p, {env.x + env.width - 12, env.y + 77}, bytes(editor::kEnvTrack)));

    // Cutoff's flat disc, and the LED mouth's top LED (unlit), veiled when bypassed.
    const Color veil = scene.bypassed ? withAlpha(editor::kCard, 0.65f) : withAlpha(kWhite, 0);
    EXPECT_TRUE(shows(p, {91, 302}, over(veil, editor::kDisc))) << "Cutoff";
    const editor::RobotLeds& leds = editor::robotLeds(editor::displayScreen);
    const int n = int(std::floor((editor::kVowelBarInner - 2 - leds.radius) / leds.pitch - 0.5f));
    const Point led{editor::mouthCenter.x + 0.5f * leds.pitch,
                    editor::mouthCenter.y - (float(n) - 0.5f) * leds.pitch};
    EXPECT_TRUE(shows(p, led, over(veil, base))) << "the top LED";
  }
}

}  // namespace
}  // namespace sections_test
