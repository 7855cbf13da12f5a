// Knobs and sliders as the real plug-in draws them in its window, read back through quenz-shot's
// library: each built-in theme at 100 % and the odd size 1001 x 777 at scale 1.5, the models
// withheld (flat faces) and shown (caps from the model picture). Colours are the theme's, written
// 8-bit sRGB; translucent paint is composited here. Pictures land in build/pictures/knobs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/support/shooter.h"
#include "tools/shot/shot.h"

namespace {

using editor::Editor;
using namespace editor::knob_rows;
using shot::Options;
using shot::Picture;
using tarn::ui::Color;
using tarn::ui::Point;
namespace params = formant::params;

const std::filesystem::path kPictures = QUENZ_PICTURES_DIR;

// The parameter of kParams index `index` at t of its range.
std::pair<params::ParamId, double> at(int index, double t) {
  const params::ParamDef& def = params::kParams[size_t(index)];
  return {def.id, def.min + t * (def.max - def.min)};
}
int indexOf(params::ParamId id) { return params::kParamIndices[id]; }

// The sound of the pictures: Cutoff at a quarter, Formant Mix and Repeat Size at their maximum,
// depths on Drive (LFO), Q (envelope) and Repeat Mix (both).
Options sound(const std::string& theme, uint32_t width, uint32_t height, double scale) {
  Options o;
  o.theme = theme;
  o.width = width;
  o.height = height;
  o.scale = scale;
  o.frames = 1;
  o.values = {at(indexOf(params::Cutoff), 0.25),
              at(indexOf(params::FormantMix), 1),
              at(indexOf(params::RepeatSize), 1),
              at(indexOf(params::Repeat), 1),
              at(Editor::lfoIndex(kDriveRow), 0.4),
              at(Editor::envIndex(kFormantQRow), 0.75),
              at(Editor::lfoIndex(kRepeatMixRow), 0.3),
              at(Editor::envIndex(kRepeatMixRow), 0.25)};
  return o;
}

std::array<float, 3> srgb(Color c) {
  return {tarn::ui::linearToSrgb(c.red) * 255, tarn::ui::linearToSrgb(c.green) * 255,
          tarn::ui::linearToSrgb(c.blue) * 255};
}
// `top` at its alpha over `under`, in the encoded values the canvas blends.
std::array<float, 3> over(Color top, Color under) {
  const std::array<float, 3> t = srgb(top), u = srgb(under);
  return {t[0] * top.alpha + u[0] * (1 - top.alpha), t[1] * top.alpha + u[1] * (1 - top.alpha),
          t[2] * top.alpha + u[2] * (1 - top.alpha)};
}

class KnobsShotTest : public quenz::test::ShooterTest {
 protected:
  KnobsShotTest() : ShooterTest({2048, 2048}, kPictures) {}
  Editor& editor() { return *shooter().editor(); }
  // The models withheld or shown again, as the scene reports them.
  void models(bool shown) {
    editor().setKnobModel(shown);
    editor().setNameModel(shown);
    editor().setMouthModel(shown);
    editor().modelFade = 1;
  }
  // The pixel under design point p shows `rgb` within `tolerance` (of 255).
  ::testing::AssertionResult shows(const Picture& picture, Point p, std::array<float, 3> rgb,
                                   float tolerance = 2) {
    const auto [x, y] = shooter().pixelOf(p.x, p.y);
    const std::array<int, 4> got = picture.at(uint32_t(x), uint32_t(y));
    for (int c = 0; c < 3; ++c)
      if (!(std::fabs(float(got[size_t(c)]) - rgb[size_t(c)]) <= tolerance))
        return ::testing::AssertionFailure()
               << "(" << p.x << ", " << p.y << ") at pixel (" << x << ", " << y << ") is " << got[0]
               << " " << got[1] << " " << got[2] << ", not " << rgb[0] << " " << rgb[1] << " "
               << rgb[2];
    return ::testing::AssertionSuccess();
  }
};

Point around(Point c, float r, float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180;
  return {c.x + r * std::sin(a), c.y - r * std::cos(a)};
}

TEST_F(KnobsShotTest, EachThemeFlatAndWithItsModels) {
  const Point cutoff{91, 302};
  struct View {
    const char* name;
    uint32_t width, height;
    double scale;
  };
  for (const View view : {View{"", 847, 996, 1}, View{"-1001x777", 1001, 777, 1.5}}) {
    for (int theme = 0; theme < Editor::kThemeCount; ++theme) {
      const std::string name = Editor::themeName(theme);
      SCOPED_TRACE(name + view.name);
      open(sound(name, view.width, view.height, view.scale));
      ASSERT_TRUE(editor::knobSizes[1] == 24.5f && editor::knobSizes[0] == 20)
          << "the large knob's sizes the points below are worked for";

      // Flat.
      models(false);
      Picture flat = capture();
      save(flat, "flat-" + name + view.name);
      EXPECT_TRUE(shows(flat, cutoff, srgb(editor::kDisc)));
      EXPECT_TRUE(shows(flat, {79.91f, 297.41f}, srgb(editor::kTeal)));
      EXPECT_TRUE(shows(flat, around(cutoff, 24.5f, -101.25f), srgb(editor::kTeal), 3));
      EXPECT_TRUE(shows(flat, around(cutoff, 24.5f, 67.5f),
                        srgb(Color::mix(editor::kScreenBack, editor::kTrack, 0.8f)), 3));
      EXPECT_TRUE(shows(flat, {273.72f, 267.4f}, srgb(editor::kVioletLight)));
      EXPECT_TRUE(shows(flat, {110, 645}, srgb(editor::kOrange)));
      EXPECT_TRUE(shows(flat, {146.4f, 645}, srgb(editor::kOrangeLight)));

      // Cutoff hovered, the envelope's wire dragged onto Res.
      editor().controls.hovered = &editor().knobs[kCutoffRow];
      editor().wireSource = 1;
      editor().wireEnd = Editor::knobCenter(kResonanceRow);
      editor().repaint = true;
      const Picture hot = capture();
      save(hot, "hot-" + name + view.name);
      EXPECT_TRUE(shows(hot, cutoff, srgb(editor::kDiscHot)));
      const Point res = Editor::knobCenter(kResonanceRow);
      EXPECT_TRUE(shows(hot, around(res, 16.5f + 8, 90),
                        over(editor::withAlpha(editor::kPink, 0.95f), editor::kCard), 3));
      editor().controls.hovered = nullptr;
      editor().wireSource = -1;

      // With the models: the cap's tealest pixels lie where its pointer points.
      models(true);
      editor().repaint = true;
      const Picture modelled = capture();
      save(modelled, "models-" + name + view.name);
      // The tealest pixels between a quarter and 0.8 of the disc from the centre (nearer, the
      // pointer's direction is a pixel or two): their mean direction is the pointer's.
      const auto [cx, cy] = shooter().pixelOf(cutoff.x, cutoff.y);
      const auto [ex, ey] = shooter().pixelOf(cutoff.x + 16, cutoff.y);
      const double reach = ex - cx, inner = reach * 0.25 / 0.8;
      const std::array<float, 3> teal = srgb(editor::kTeal);
      struct Scored {
        double distance, x, y;
      };
      std::vector<Scored> scored;
      double best = 1e9;
      for (int y = int(cy - reach); y <= int(cy + reach); ++y)
        for (int x = int(cx - reach); x <= int(cx + reach); ++x) {
          const double r = std::hypot(x - cx, y - cy);
          if (r > reach || r < inner) continue;
          const std::array<int, 4> p = modelled.at(uint32_t(x), uint32_t(y));
          const double d = std::hypot(std::hypot(p[0] - teal[0], p[1] - teal[1]), p[2] - teal[2]);
          scored.push_back({d, (x - cx) / r, (y - cy) / r});
          best = std::min(best, d);
        }
      double sumX = 0, sumY = 0;
      for (const Scored& s : scored)
        if (s.distance <= best + 2) {
          sumX += s.x;
          sumY += s.y;
        }
      ASSERT_TRUE(sumX != 0 || sumY != 0);
      const double angle = std::atan2(sumX, -sumY) * 180 / std::numbers::pi;
      const double want = 270 * 0.25 - 135;
      EXPECT_LE(std::abs(std::remainder(angle - want, 360.0)), 10) << "pointer at " << angle;
    }
  }
}

// The same state drawn twice gives the same pixels and the same PNG bytes. The set depths keep
// the editor moving: its tick steps the stars' twinkle and the robot's idle animation by the clock.
// The two pictures are drawn straight through the view with no tick between them, however long a
// loaded machine takes for each; the robot is hidden all the same.
TEST_F(KnobsShotTest, TheSameStateTwiceDrawsTheSame) {
  open(sound("Nebula", 847, 996, 1));
  const bool robotWas = Editor::robotShown();
  Editor::showRobot(false);
  editor::GpuView* view = shooter().view();
  ASSERT_NE(view, nullptr);
  const auto take = [&] {
    std::optional<Picture> got;
    EXPECT_TRUE(view->capture([&](unsigned w, unsigned h, std::vector<uint8_t> rgba) {
      got = Picture{w, h, std::move(rgba)};
    }));
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !got && std::chrono::steady_clock::now() < end;) {
      view->idle(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(got.has_value()) << "no picture came";
    return got.value_or(Picture{});
  };
  const Picture first = take(), second = take();
  ASSERT_EQ(first.width, second.width);
  EXPECT_TRUE(first.rgba == second.rgba);
  std::string error;
  ASSERT_TRUE(shot::writePng(kPictures / "twice-1.png", first, error)) << error;
  ASSERT_TRUE(shot::writePng(kPictures / "twice-2.png", second, error)) << error;
  const auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(kPictures / "twice-1.png"), bytes(kPictures / "twice-2.png"));
  Editor::showRobot(robotWas);
}

}  // namespace
