// The displays drawn by the real plug-in through quenz-shot's library: one shooter (one Xvfb, one
// device) for the program, a picture per theme at scale 2 under build/pictures/displays, each
// checked at the pixels its painter decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "editor/editor.h"
#include "editor/robot_and_stars.h"
#include "editor/theme_keys.h"
#include "editor/theme_layout.h"
#include "tarn/ui/types.h"
#include "tools/shot/shot.h"

namespace displays_test {
namespace {

using editor::Editor;
using shot::Options;
using shot::Picture;
using shot::Shooter;
using tarn::ui::Color;

const std::filesystem::path kPictures = QUENZ_PICTURES_DIR;

std::unique_ptr<Shooter>& shared() {
  static std::unique_ptr<Shooter> shooter;
  return shooter;
}
struct Release : ::testing::Environment {
  void TearDown() override { shared().reset(); }
};
::testing::Environment* const release = ::testing::AddGlobalTestEnvironment(new Release);

class PicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared()) {
      std::string error;
      shared() = Shooter::start({1800, 2100}, error);
      ASSERT_TRUE(shared()) << error;
    }
    std::filesystem::create_directories(kPictures);
  }
  Shooter& shooter() { return *shared(); }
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
    EXPECT_TRUE(shot::writePng(kPictures / (name + ".png"), *picture, error)) << error;
    return *picture;
  }
};

// A colour as the canvas writes it: 8-bit encoded.
std::array<int, 3> bytes(Color c) {
  const auto byte = [](float v) { return int(std::lround(tarn::ui::linearToSrgb(v) * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue)};
}

::testing::AssertionResult shows(const Picture& p, std::pair<int, int> at, std::array<int, 3> rgb,
                                 int tolerance = 2) {
  const std::array<int, 4> got = p.at(uint32_t(at.first), uint32_t(at.second));
  for (size_t c = 0; c < 3; ++c)
    if (std::abs(got[c] - rgb[c]) > tolerance)
      return ::testing::AssertionFailure()
             << "(" << at.first << ", " << at.second << ") is " << got[0] << " " << got[1] << " "
             << got[2] << ", not " << rgb[0] << " " << rgb[1] << " " << rgb[2];
  return ::testing::AssertionSuccess();
}

// The LED mouth at A and at U: an LED at the disc's top, far from the lips, keeps the unlit
// colour.
TEST_F(PicturesTest, LedMouthAtAAndU) {
  const struct {
    const char* theme;
    const char* vowel;
    const char* name;
  } cases[] = {{"Nebula", "Vowel=0", "led-mouth-a"}, {"Aurora", "Vowel=1", "led-mouth-u"}};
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
    EXPECT_TRUE(shows(picture, {x, y}, bytes(unlit)));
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
  const auto b = bytes(c);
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
      shows(*picture, at, bytes(Color::mix(editor::kScreenBack, editor::kViolet, 0.35f)), 3));
}

}  // namespace
}  // namespace displays_test
