// The displays drawn by the real plug-in through quenz-shot's library: one shooter (one Xvfb, one
// device) for the program, a picture per theme at scale 2 under build/pictures/displays, each
// checked at the pixels its painter decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tarn/ui/types.h"
#include "tests/response/engine_probe.h"
#include "tests/support/shooter.h"
#include "tools/shot/shot.h"

namespace displays_test {
namespace {

using editor::Editor;
using shot::Options;
using shot::Picture;
using tarn::ui::Color;

const std::filesystem::path kPictures = QUENZ_PICTURES_DIR;

class PicturesTest : public quenz::test::ShooterTest {
 protected:
  PicturesTest() : ShooterTest({1800, 2100}, kPictures) {}
  // Opens the editor at scale 2 in `theme` and writes its picture as `name`.png.
  Picture shoot(Options options, const char* theme, const std::string& name) {
    options.scale = 2;
    options.theme = theme;
    if (options.play.empty()) options.frames = 1;
    std::string error;
    EXPECT_TRUE(shooter().open(options, error)) << error;
    std::optional<Picture> picture = shooter().capture(error);
    EXPECT_TRUE(picture.has_value()) << error;
    if (!picture) return {};
    save(*picture, name);
    return *picture;
  }
};

using quenz::test::encoded;
using quenz::test::shows;

// The LED mouth at A and at U: an LED at the disc's top, far from the lips, keeps the unlit
// colour.
TEST_F(PicturesTest, LedMouthAtAAndU) {
  const struct {
    const char* theme;
    const char* vowel;
    const char* name;
  } cases[] = {{"Nebula", "Vowel=A", "led-mouth-a"}, {"Aurora", "Vowel=U", "led-mouth-u"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.overrides = {c.vowel};
    const Picture picture = shoot(options, c.theme, c.name);
    ASSERT_EQ(picture.width, 1694u);
    const editor::RobotLeds& leds = editor::robotLeds(editor::displayScreen);
    const float p = leds.pitch, r = leds.radius;
    const float disc = editor::kVowelBarInner - 2 - r;
    const int n = int(std::floor(disc / p - 0.5f));
    const float cx = editor::mouthCenter.x, cy = editor::mouthCenter.y;
    const Color unlit = Color::mix(editor::kScreenBack, {1, 1, 1, 1}, 0.049f);
    const auto [x, y] = shooter().pixelOf(cx + 0.5f * p, cy - (float(n) - 0.5f) * p);
    EXPECT_TRUE(shows(picture, {x, y}, encoded(unlit)));
  }
}

// `top` at its alpha over `under`, in the encoded values the canvas blends.
std::array<int, 3> over(Color top, Color under) {
  const std::array<int, 3> t = encoded(top), u = encoded(under);
  std::array<int, 3> out{};
  for (size_t c = 0; c < 3; ++c)
    out[c] = int(std::lround(float(t[c]) * top.alpha + float(u[c]) * (1 - top.alpha)));
  return out;
}

// The response curve of a resonant sound with its formants, the robot off and no sound playing:
// at a dozen of the curve's frequencies its stroke lies within a pixel of the level the engine
// is measured to give a sine there. The dB scale's lines cross the card between the level
// columns in see-through faint text.
TEST_F(PicturesTest, CurveLiesOnTheMeasuredLevels) {
  namespace params = formant::params;
  const formant::testing::Overrides sound = {{params::Cutoff, 0.7},   {params::Resonance, 0.75},
                                             {params::Drive, 0.05},   {params::FormantMix, 0.5},
                                             {params::Vowel, 0.5},    {params::Oversampling, 0},
                                             {params::FilterBite, 0}, {params::Limiter, 0}};
  Options options;
  options.robot = false;
  options.values.assign(sound.begin(), sound.end());
  const Picture picture = shoot(options, "Aurora", "curve");
  ASSERT_EQ(picture.width, 1694u);
  editor::Editor& e = *shooter().editor();
  const double rate = e.controller.sampleRate();

  const tarn::ui::Rect s = editor::displayScreen;
  const double top = s.y + 12, bottom = s.y + s.height - 18;
  const auto xOf = [&](double hz) { return s.x + s.width * std::log(hz / 20) / std::log(1000.0); };
  const auto yOf = [&](double db) { return top + (bottom - top) * (24 - std::min(db, 24.0)) / 60; };
  const std::array<int, 3> stroke = encoded(editor::kCurve);
  const std::array<editor::Editor::Point, 3> nodes = e.peakNodeCenters();
  int checked = 0;
  for (int i = 20; i < 480; i += 40) {
    const double hz = 20 * std::pow(1000.0, i / 479.0);
    SCOPED_TRACE(std::to_string(hz) + " Hz");
    const double level =
        formant::testing::db(formant::testing::probeSound(sound, hz, rate, {0.4, 0.05}));
    // Above the scale's floor, clear of the nodes' discs, and where the curve is gentle enough for
    // one column to hold its level.
    const double x = xOf(hz);
    if (level < -35) continue;
    if (std::any_of(nodes.begin(), nodes.end(), [&](auto n) { return std::fabs(n.x - x) < 9; }))
      continue;
    const double slope = std::fabs(e.curve().db(hz * 1.01) - e.curve().db(hz / 1.01));
    if (slope > 0.5) continue;
    ++checked;
    // The stroke in the column: the middle of the pixels nearest its colour.
    const auto [px, wantY] = shooter().pixelOf(float(x), float(yOf(level)));
    const int from = shooter().pixelOf(0, float(top) - 4).second;
    const int to = shooter().pixelOf(0, float(bottom) + 4).second;
    int first = -1, last = -1;
    for (int y = from; y <= to; ++y) {
      const auto p = picture.at(uint32_t(px), uint32_t(y));
      const int d =
          std::abs(p[0] - stroke[0]) + std::abs(p[1] - stroke[1]) + std::abs(p[2] - stroke[2]);
      if (d > 24) continue;
      if (first < 0) first = y;
      last = y;
    }
    ASSERT_GE(first, 0) << "no stroke in column " << px;
    EXPECT_LE(std::abs((first + last + 1) / 2.0 - (wantY + 0.5)), 1.0)
        << "stroke " << first << "-" << last << ", measured " << level << " dB at " << wantY;
  }
  EXPECT_GE(checked, 6);

  const Color line = editor::withAlpha(editor::kFaintText, 0.22f);
  for (const int mark : {-12, -24, -36, -48}) {
    const float y = editor::levelTop + float(mark) / -60 * editor::levelHeight;
    EXPECT_TRUE(shows(picture, shooter().pixelOf(595, y), over(line, editor::kCard))) << mark;
  }
}

// Red, green and blue of an 8-bit pixel as a hue in degrees.
double hueOf(const std::array<int, 4>& p) {
  const double r = p[0], g = p[1], b = p[2];
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  if (d <= 0) return 0;
  double h = hi == r ? std::fmod((g - b) / d, 6.0) : hi == g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}
double hueOf(Color c) {
  const auto b = encoded(c);
  return hueOf(std::array<int, 4>{b[0], b[1], b[2], 255});
}

// A 1 kHz sine at -6.02 dBFS through the plug-in: the input column's bar reaches where its peak
// puts it (its top edge is the largest step down the column's middle), in the level colour.
TEST_F(PicturesTest, SineFillsTheInputColumnToItsPeak) {
  Options options;
  options.play = "sine:1000:-6.02";
  options.frames = 10;
  options.robot = false;
  options.ledMouth = false;
  const Picture picture = shoot(options, "Comet", "sine-1k");
  ASSERT_EQ(picture.width, 1694u);
  editor::Editor& e = *shooter().editor();
  const float peak = e.channelPeaks[0];
  EXPECT_NEAR(peak, -6.02f, 0.1f);
  const float inner = editor::kMeterHeight - 2 * editor::kLevelInset;
  const float top = editor::meterTop + editor::kLevelInset + inner * (1 - (peak + 60) / 60);
  const float x = editor::levelColumns[0] + editor::kLevelMeterWidth / 2;
  const auto [px, wantY] = shooter().pixelOf(x, top);
  const int from = shooter().pixelOf(x, editor::meterTop + 3).second;
  const int to = shooter().pixelOf(x, editor::meterTop + editor::kMeterHeight - 3).second;
  int edge = -1, largest = 0;
  for (int y = from; y < to; ++y) {
    const auto a = picture.at(uint32_t(px), uint32_t(y)),
               b = picture.at(uint32_t(px), uint32_t(y + 1));
    const int step = (b[0] + b[1] + b[2]) - (a[0] + a[1] + a[2]);
    if (step > largest) largest = step, edge = y + 1;
  }
  EXPECT_LE(std::abs(edge - wantY), 1) << edge << " vs " << wantY;
  const double hue = hueOf(picture.at(uint32_t(px), uint32_t(wantY + 20)));
  EXPECT_NEAR(hue, hueOf(editor::kGreen), 6);
}

// A wire dragged by XTest from the LFO's socket: its plug under the pointer in the LFO's gold.
TEST_F(PicturesTest, WireDraggedFromTheLfoSocket) {
  Options options;
  options.x11 = true;
  options.robot = false;
  options.ledMouth = false;
  shoot(options, "Nova", "default");
  for (const char* line :
       {"move 547 528", "press 547 528", "move 500 450", "move 420 380", "frames 4"}) {
    std::string error;
    std::optional<shot::Step> step = shot::parseStep(line, error);
    ASSERT_TRUE(step) << line << ": " << error;
    ASSERT_TRUE(shooter().run(*step, error)) << line << ": " << error;
  }
  std::string error;
  std::optional<Picture> picture = shooter().capture(error);
  ASSERT_TRUE(picture) << error;
  ASSERT_TRUE(shot::writePng(kPictures / "wire.png", *picture, error)) << error;
  EXPECT_EQ(shooter().editor()->wireSource, 0);
  const auto [x, y] = shooter().pixelOf(422, 382);  // on the plug, off its pin holes
  EXPECT_NEAR(hueOf(picture->at(uint32_t(x), uint32_t(y))), hueOf(editor::kGold), 8);
  std::optional<shot::Step> release = shot::parseStep("release 420 380", error);
  ASSERT_TRUE(release && shooter().run(*release, error)) << error;
}

// The mouth screen without a 3D mouth and with no models coming: the flat mouth.
TEST_F(PicturesTest, FlatMouthWithoutTheModel) {
  Options options;
  options.ledMouth = false;
  shoot(options, "Eclipse", "default");
  editor::Editor& e = *shooter().editor();
  e.setMouthModel(false);
  e.setModelsComing(false);
  std::string error;
  std::optional<Picture> picture = shooter().capture(error);
  ASSERT_TRUE(picture) << error;
  ASSERT_TRUE(shot::writePng(kPictures / "flat-mouth.png", *picture, error)) << error;
  // The lips' colour in the middle of A's lower lip: the opening 2 + 17 (730 - 250) / 510 high,
  // the lip 5 + 3.5 (1 - ln(1090 / 800) / ln 3) thick.
  ASSERT_EQ(e.drawnVowel, 0);
  const float open = 2 + 17 * 480.0f / 510,
              lip = 5 + 3.5f * (1 - std::log(1090 / 800.0f) / std::log(3.0f));
  const auto at =
      shooter().pixelOf(editor::mouthCenter.x, editor::mouthCenter.y + open + 0.9f * lip);
  EXPECT_TRUE(
      shows(*picture, at, encoded(Color::mix(editor::kScreenBack, editor::kViolet, 0.35f)), 3));
}

}  // namespace
}  // namespace displays_test
