// The Repeat card's strip fed by the real plug-in in the linked test host: clicks on every beat
// at 120 BPM, Repeat on at a quarter; the strip's loud level bars stand on the grid's beat lines.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "editor/editor.h"
#include "editor/theme_keys.h"
#include "editor/theme_layout.h"
#include "tests/displays/shapes.h"
#include "tests/plugin/fixture.h"

namespace sections_test {
namespace {

using namespace displays_test;
namespace params = formant::params;

constexpr int64_t kMs = 1'000'000;  // nanoseconds
std::atomic<int64_t> fakeNow{0};
int64_t fakeClock() { return fakeNow.load(); }

// A click on every beat at 120 BPM and 48 kHz (24,000 frames a beat).
float click(uint64_t frame) { return frame % 24000 < 96 ? 0.9f : 0.0f; }

TEST(StripFeed, LoudLevelBarsStandOnTheBeatLines) {
  fakeNow = 0;
  testhost::Module module = quenz_test::linkedModule();
  testhost::Host host;
  ASSERT_TRUE(host.create(module, quenz_test::kPluginId));
  auto& plugin = plugin::Plugin::from(host.plugin());
  plugin.setArrivalClock(fakeClock);
  ASSERT_TRUE(host.activate(48000, 1, 4096));
  const auto set = [&](params::ParamId id, double v) {
    plugin.edit(params::kParamIndices[id], v);
  };
  set(params::Repeat, 1);
  set(params::RepeatRate, 2);  // a quarter: one beat

  // Three bars in 10 ms blocks, each arriving on time.
  uint64_t position = 0;
  int64_t at = 0;
  for (int n = 0; n < 600; ++n, position += 480, at += 10 * kMs) {
    fakeNow = at;
    testhost::Block block(480);
    clap_event_transport t = testhost::transportEvent(120, double(position) / 48000 * 2);
    t.tsig_num = 4;
    t.tsig_denom = 4;
    block.transport = t;
    for (uint32_t j = 0; j < 480; ++j) block.in[0][j] = block.in[1][j] = click(position + j);
    ASSERT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
  }

  editor::Editor::useTheme(0);
  editor::Editor editor(plugin);
  editor.setOverlay(true);
  editor.layout();
  editor.tickAt(at);
  ASSERT_TRUE(editor.timingKnown);
  Canvas canvas;
  canvas.reset(706, 830);
  editor.drawRepeatStrip(canvas);

  const Rect card = editor::repeatCard;
  const float x = card.x + editor::kCardPadding;
  const float w = editor::kRepeatCardWidth - 2 * editor::kCardPadding;
  const float column = w / 60;  // b/60 beats of a 4-beat bar
  std::vector<float> grid;
  for (const Shape* s : ofKind(canvas, ShapeKind::Line))
    if (std::fabs(lineWidth(*s) - 1) < 1e-3f) grid.push_back(lineFrom(*s).x);
  ASSERT_GE(grid.size(), 3u);
  // The loud bars are the clicks' own columns; the slices' repeats between them stand about half
  // as tall.
  const auto height = [](const Shape& s) { return std::fabs(lineTo(s).y - lineFrom(s).y); };
  std::vector<const Shape*> bars;
  float tallest = 0;
  for (const Shape* s : ofKind(canvas, ShapeKind::Line))
    if (std::fabs(lineWidth(*s) - 2.2f) < 1e-3f) {
      bars.push_back(s);
      tallest = std::max(tallest, height(*s));
    }
  int loud = 0;
  for (const Shape* s : bars) {
    if (height(*s) < 0.75f * tallest) continue;
    ++loud;
    const float bx = lineFrom(*s).x;
    float nearest = 1e9f;
    for (const float g : grid)
      for (const float d : {g - bx, g + w - bx, g - w - bx}) nearest = std::min(nearest, std::fabs(d));
    EXPECT_LE(nearest, column + 1e-3f) << "bar at " << bx - x;
  }
  EXPECT_GT(bars.size(), size_t(loud));
  EXPECT_EQ(loud, 4);  // one a beat
  editor::Editor::useTheme(0);
}

}  // namespace
}  // namespace sections_test
