// The painted editor on the GPU: each theme at 847 x 996 and at 1001 x 777 points at scale 1.5,
// drawn by the real plug-in's editor offscreen, its pixels at design points mapped as the view
// fits the design: the panel, the cards' faces, the robot's LEDs, the flat title, the card as it
// turns, and the same picture for the same state. PNGs land in build/pictures/paint.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "editor/scene/model_layer.h"
#include "editor/paint/paint.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/layout.h"
#include "tests/editor/scene/effects/effects_rig.h"

namespace paint_gpu_test {
namespace {

using editor::Editor;
using effects_test::Picture;
using effects_test::Rig;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;

struct View {
  float width, height, scale;  // points, pixels per point
};
constexpr View kViews[] = {{847, 996, 1}, {1001, 777, 1.5f}};

// An opaque colour as the picture holds it: sRGB bytes.
std::array<int, 3> bytes(Color c) {
  const auto b = [](float v) { return int(std::lround(tarn::ui::linearToSrgb(v) * 255)); };
  return {b(c.red), b(c.green), b(c.blue)};
}
// `over` at its alpha over an opaque `under`, blended as the canvas does: on sRGB-encoded values.
Color over(Color under, Color over) {
  const float a = over.alpha;
  const auto mix = [&](float u, float o) {
    const float e = tarn::ui::linearToSrgb(u), f = tarn::ui::linearToSrgb(o);
    return tarn::ui::srgbToLinear(e + (f - e) * a);
  };
  return {mix(under.red, over.red), mix(under.green, over.green), mix(under.blue, over.blue), 1};
}

class Pictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    robot = Editor::robotShown();
    theme = Editor::currentTheme();
    Editor::showRobot(true);
  }
  static void TearDownTestSuite() {
    Editor::showRobot(robot);
    Editor::useTheme(theme);
  }
  void SetUp() override {
    Rig& rig = Rig::get();
    // What arrives on its own (the models, the effects) arrives before any picture is taken.
    ASSERT_TRUE(
        rig.pump([&] { return !rig.scene().models.pending() && rig.effects().compiled(); }, true));
    Editor& e = rig.editor();
    e.cardTurn = 0;
    e.cardBack = false;
    e.robotEye = 1;
    e.robotIdle = {1, 0};  // eyes open, no sparkles
    e.robotClock = 0;
    e.twinkleSteps.clear();
    e.outputBands.fill(-78);
    e.hint = {};
  }

  void show(const View& v, int themeIndex) {
    Editor::useTheme(themeIndex);
    Rig& rig = Rig::get();
    rig.view().setScale(v.scale);
    rig.view().setViewSize(v.width, v.height);
    rig.editor().view = {v.width, v.height};
    view = v;
  }
  Picture take() {
    std::optional<Picture> p = Rig::get().capture();
    EXPECT_TRUE(p.has_value());
    return p ? *p : Picture{};
  }
  // The device pixel under design point p.
  std::pair<uint32_t, uint32_t> pixel(Point p) const {
    const Editor::Fit fit = Editor::fitView(view.width, view.height);
    return {uint32_t(std::floor((fit.x + p.x * fit.scale) * view.scale)),
            uint32_t(std::floor((fit.y + p.y * fit.scale) * view.scale))};
  }
  ::testing::AssertionResult shows(const Picture& picture, std::pair<uint32_t, uint32_t> at,
                                   Color want, int tolerance = 2) const {
    if (at.first >= picture.width || at.second >= picture.height)
      return ::testing::AssertionFailure() << "outside the picture";
    const uint8_t* got = picture.at(at.first, at.second);
    const std::array<int, 3> rgb = bytes(want);
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(got[c]) - rgb[c]) > tolerance)
        return ::testing::AssertionFailure()
               << "(" << at.first << ", " << at.second << ") is " << int(got[0]) << " "
               << int(got[1]) << " " << int(got[2]) << ", not " << rgb[0] << " " << rgb[1] << " "
               << rgb[2];
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult showsAt(const Picture& picture, Point p, Color want,
                                     int tolerance = 2) const {
    return shows(picture, pixel(p), want, tolerance) << " at design (" << p.x << ", " << p.y << ")";
  }

  static inline bool robot = true;
  static inline int theme = 0;
  View view{};
};

// A star within `reach` design units of p, in the background or the tiles next to the design.
bool starNear(Point p, float reach) {
  const auto near = [&](std::span<const editor::Star> stars) {
    for (const editor::Star& s : stars)
      if (std::hypot(s.position.x - p.x, s.position.y - p.y) < reach) return true;
    return false;
  };
  if (near(editor::backgroundStars())) return true;
  for (int ty = -1; ty <= 1; ++ty)
    for (int tx = -1; tx <= 1; ++tx)
      if ((tx || ty) && near(editor::marginStars(tx, ty))) return true;
  return false;
}

std::string fileName(const std::string& theme, const View& v) {
  char name[96];
  std::snprintf(name, sizeof name, "%s-%gx%g@%g", theme.c_str(), v.width, v.height, v.scale);
  std::string out = name;
  for (char& c : out)
    if (c == ' ') c = '-';
  return out;
}

// Every theme and both views: the panel at the corner, each card's face beside its left edge, the
// robot's open eye and a dim LED of its matrix.
TEST_F(Pictures, EachThemeShowsItsPanelCardsAndRobot) {
  for (int t = 0; t < Editor::kThemeCount; ++t) {
    for (const View& v : kViews) {
      const std::string name = fileName(Editor::themeName(t), v);
      SCOPED_TRACE(name);
      show(v, t);
      const Picture picture = take();
      ASSERT_EQ(picture.width, uint32_t(std::lround(v.width * v.scale)));
      effects_test::writePng(name, picture.width, picture.height, picture.rgba);

      // The corner pixel, in the design's own edge or in the margin beside it.
      const Editor::Fit fit = Editor::fitView(v.width, v.height);
      const Point corner{(1 / v.scale - fit.x) / fit.scale, (1 / v.scale - fit.y) / fit.scale};
      ASSERT_FALSE(starNear(corner, 4));
      EXPECT_TRUE(shows(picture, {1, 1}, editor::kBackground));

      for (const Rect& card :
           {editor::displayBezel, editor::filterCard, editor::formantCard, editor::outputCard,
            editor::repeatCard, editor::modulationCard, editor::stepsCard})
        EXPECT_TRUE(showsAt(picture, {card.x + 2.5f, card.y + card.height / 2}, editor::kCard));

      // LED (12, 0), an open eye's, and LED (0, -3), one of the dim matrix between the eyes.
      const editor::RobotLeds& leds = editor::robotLeds(editor::displayScreen);
      const Rect s = editor::displayScreen;
      const auto led = [&](int c, int k) {
        return Point{s.x + s.width / 2 + (float(c) + 0.5f) * leds.pitch,
                     s.y + s.height / 2 - (float(k) + 0.5f + 0.5465122f) * leds.pitch};
      };
      EXPECT_TRUE(showsAt(picture, led(12, 0), Color::hex(0xF4E0FC)));
      EXPECT_TRUE(
          showsAt(picture, led(0, -3), Color::mix(editor::kScreenBack, {1, 1, 1, 1}, 0.049f)));
    }
  }
}

// The gap between the Filter card and the Repeat card below it: the Filter card's two drop shadows
// (its far one first, then its near one) and the Repeat card's two over the panel, each a box
// shadow that along one axis is half an erfc with sigma blur / 2.
TEST_F(Pictures, ShadowsInTheGapUnderTheFilterCard) {
  for (const View& v : kViews) {
    show(v, Editor::themeNamed("Nebula"));
    const Picture picture = take();
    const Rect above = editor::filterCard, below = editor::repeatCard;
    const float d = editor::kCardShadowDrop, k = std::min(editor::kCardShadowScale, 1.0f);
    const float a = editor::kCardShadow.alpha;
    struct Shadow {
      float dy, blur, alpha;
    };
    const Shadow pair[2] = {{d, 2.5f * d, a * 0.7f * k}, {0.25f * d, 0.5f * d, a * 0.6f * k}};
    const Editor::Fit fit = Editor::fitView(v.width, v.height);
    const float x = above.x + above.width / 2;
    const uint32_t column = pixel({x, 0}).first;
    const uint32_t first = pixel({x, above.y + above.height}).second + 2;
    const uint32_t last = pixel({x, below.y}).second - 2;
    ASSERT_LT(first, last);
    for (uint32_t row = first; row <= last; ++row) {
      const float y = (float(row + 0.5f) / v.scale - fit.y) / fit.scale;
      if (starNear({x, y}, 4)) continue;
      Color want = editor::kBackground;
      for (const Shadow& s : pair) {  // the card above: its box ends at its bottom
        const float sigma = s.blur / 2;
        const float edge = above.y + above.height + s.dy;
        const float cover = 0.5f * std::erfc((y - edge) / (sigma * std::sqrt(2.0f)));
        want = over(want, editor::withAlpha(editor::kCardShadow, s.alpha * cover));
      }
      for (const Shadow& s : pair) {  // the card below: its box starts at its top
        const float sigma = s.blur / 2;
        const float edge = below.y + s.dy;
        const float cover = 0.5f * std::erfc((edge - y) / (sigma * std::sqrt(2.0f)));
        want = over(want, editor::withAlpha(editor::kCardShadow, s.alpha * cover));
      }
      EXPECT_TRUE(shows(picture, {column, row}, want)) << "design y " << y;
    }
  }
}

// Stars well clear of the cards (in the header's gaps, in the margins beside the design): what a
// star adds to the panel over the pixels around it is its alpha times its disc's area in pixels
// times its tint's distance from the panel's colour.
TEST_F(Pictures, AStarAddsItsAlphaTimesItsArea) {
  for (int t = 0; t < Editor::kThemeCount; ++t) {
    for (const View& v : kViews) {
      SCOPED_TRACE(fileName(Editor::themeName(t), v));
      show(v, t);
      const Picture picture = take();
      const std::vector<Rect> avoid = editor::sky::avoidRects();
      std::vector<editor::Star> stars(editor::backgroundStars().begin(),
                                      editor::backgroundStars().end());
      for (const int tx : {-1, 1})
        for (const editor::Star& s : editor::marginStars(tx, 0)) stars.push_back(s);
      const float scale = Editor::fitView(v.width, v.height).scale * v.scale;  // px per unit
      int checked = 0;
      for (const editor::Star& star : stars) {
        const Point p = star.position;
        const auto [cx, cy] = pixel(p);
        // The edge's smoothing adds about half a pixel of area to any disc, a fifth of a small
        // one's: only the largest size is measured.
        bool clear = star.size == 3 && p.y > 20 && p.y < 810 && cx > 4 && cx + 4 < picture.width;
        for (const Rect& r : avoid)
          clear = clear && !(p.x > r.x - 20 && p.x < r.x + r.width + 20 && p.y > r.y - 20 &&
                             p.y < r.y + r.height + 20);
        for (const editor::Star& other : stars)
          clear = clear && (&other == &star ||
                            std::hypot(other.position.x - p.x, other.position.y - p.y) > 8);
        if (!clear) continue;
        ++checked;
        const Color tint = star.tint == 2   ? editor::kNamePink
                           : star.tint == 1 ? editor::kNameViolet
                                            : Color{1, 1, 1, 1};
        const float u = std::max(float(star.size) / 1.2f, 1 / scale);
        const float alpha = star.brightness * editor::kStarOpacity;
        const std::array<int, 3> panel = bytes(editor::kBackground), ink = bytes(tint);
        // The channel where the tint stands farthest from the panel.
        size_t c = 0;
        for (size_t i = 1; i < 3; ++i)
          if (std::abs(ink[i] - panel[i]) > std::abs(ink[c] - panel[c])) c = i;
        double excess = 0;
        for (uint32_t y = cy - 3; y <= cy + 3; ++y)
          for (uint32_t x = cx - 3; x <= cx + 3; ++x) excess += picture.at(x, y)[c] - panel[c];
        const double want = alpha * (u * scale) * (u * scale) * (ink[c] - panel[c]);
        EXPECT_NEAR(excess, want, std::abs(want) * 0.1 + 1)
            << "star at (" << p.x << ", " << p.y << ") size " << star.size;
      }
      if (v.width > 900) {
        EXPECT_GT(checked, 0);
      }
    }
  }
}

// Without the name model the header's name is the flat one: violet at its left end, pink at its
// right.
TEST_F(Pictures, TheFlatTitleRunsFromVioletToPink) {
  show(kViews[0], Editor::themeNamed("Nebula"));
  Editor& e = Rig::get().editor();
  e.nameModelReady = false;
  e.modelsComing = false;
  ASSERT_TRUE(e.titleFont);
  const Picture picture = take();
  effects_test::writePng("flat-title", picture.width, picture.height, picture.rgba);
  Rig::get().view().tellLayersAgain();  // the models as they are again
  // Scan the title's middle row for the glyphs' extreme pixels.
  const auto [x0, y] = pixel({editor::kTitleX, editor::kHeaderMiddle});
  const Color violet = editor::kNameViolet, pink = editor::kNamePink;
  const auto distance = [&](uint32_t x, Color c) {
    const uint8_t* p = picture.at(x, y);
    const std::array<int, 3> want = bytes(c);
    int d = 0;
    for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(int(p[i]) - want[i]));
    return d;
  };
  int first = -1, last = -1;
  for (uint32_t x = x0; x < x0 + 200; ++x) {
    if (distance(x, violet) <= 8) first = first < 0 ? int(x) : first;
    if (distance(x, pink) <= 8) last = int(x);
  }
  EXPECT_GE(first, int(x0)) << "violet at the left end";
  EXPECT_GT(last, first + 20) << "pink toward the right end";
}

// The card turning: nothing of it edge-on (the panel shows through), the About card's face at the
// back with its close cross, and the face shaded and squeezed mid-way.
TEST_F(Pictures, TheTurningCard) {
  show(kViews[0], Editor::themeNamed("Nebula"));
  Editor& e = Rig::get().editor();
  const Rect f = editor::formantCard;
  const Point centre{f.x + f.width / 2, f.y + f.height / 2};

  e.cardTurn = 0.5f;
  Picture picture = take();
  effects_test::writePng("turn-0.5", picture.width, picture.height, picture.rgba);
  ASSERT_FALSE(starNear(centre, 4));
  EXPECT_TRUE(showsAt(picture, centre, editor::kBackground));

  e.cardTurn = 1;
  picture = take();
  effects_test::writePng("turn-1", picture.width, picture.height, picture.rgba);
  EXPECT_TRUE(showsAt(picture, {f.x + f.width - 21, f.y + 19}, editor::kDimText, 3));
  const Point plain{f.x + 30, f.y + 120};  // a point of the About card with nothing on it
  EXPECT_TRUE(showsAt(picture, plain, editor::kCard));

  // 0.75: eased 0.84375, angle a = pi 0.84375; the face is squeezed about the card's centre by
  // (1 - 0.06 sin a, |cos a|) and darkened by kCardShadow at 0.5 sin a.
  e.cardTurn = 0.75f;
  picture = take();
  effects_test::writePng("turn-0.75", picture.width, picture.height, picture.rgba);
  const float a = 3.14159265f * 0.84375f;
  const Point at{centre.x + (plain.x - centre.x) * (1 - 0.06f * std::sin(a)),
                 centre.y + (plain.y - centre.y) * std::abs(std::cos(a))};
  EXPECT_TRUE(
      showsAt(picture, at,
              over(editor::kCard, editor::withAlpha(editor::kCardShadow, 0.5f * std::sin(a)))));
}

TEST_F(Pictures, TheSameStateMakesTheSamePicture) {
  show(kViews[1], Editor::themeNamed("Nebula"));
  Rig::get().editor().cardTurn = 0.3f;
  const Picture one = take();
  const Picture two = take();
  ASSERT_EQ(one.rgba.size(), two.rgba.size());
  EXPECT_TRUE(one.rgba == two.rgba);
  effects_test::writePng("same-1", one.width, one.height, one.rgba);
  effects_test::writePng("same-2", two.width, two.height, two.rgba);
  const auto read = [](const char* name) {
    std::ifstream in(std::string(QUENZ_PICTURES_DIR) + "/" + name + ".png", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string first = read("same-1");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, read("same-2"));
}

}  // namespace
}  // namespace paint_gpu_test
