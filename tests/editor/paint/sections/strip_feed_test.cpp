// The sections fed by the real plug-in in the linked test host at 120 BPM. The Repeat card's strip:
// clicks on every beat, Repeat on at a quarter; its loud level bars stand on the grid's beat
// lines. The vowel steps: a vowel on every step; the playhead stands on the step being heard.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "tests/editor/paint/displays/shapes.h"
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
  const auto set = [&](params::ParamId id, double v) { plugin.edit(params::kParamIndices[id], v); };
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
      for (const float d : {g - bx, g + w - bx, g - w - bx})
        nearest = std::min(nearest, std::fabs(d));
    EXPECT_LE(nearest, column + 1e-3f) << "bar at " << bx - x;
  }
  EXPECT_GT(bars.size(), size_t(loud));
  EXPECT_EQ(loud, 4);  // one a beat
  editor::Editor::useTheme(0);
}

// The editor hears the frame the arrivals put at its tick time less kHeardLag (25 ms), less the
// block being played (10 ms here) and the latency the plug-in reports; the arrival clock is the
// test's, so that frame is exact. Each case ticks when the heard beat is `at` of the way through
// step k: the middle, or late in the step, where the newest beat the host sent (some 0.3 of a
// step ahead) would already be in the next one. Late in step 15 the host has started the next
// bar while the bar heard is still the last.
TEST(StepsFeed, ThePlayheadStandsOnTheStepHeard) {
  const struct {
    int beatsPerBar;
    int step;   // counted from the song's start
    double at;  // of the way through it
    int cell;   // step mod the bar's steps
  } cases[] = {{4, 0, 0.5, 0},  {4, 6, 0.5, 6}, {4, 6, 0.9, 6},   {4, 15, 0.9, 15},
               {4, 21, 0.5, 5}, {7, 3, 0.5, 3}, {7, 27, 0.9, 27}, {7, 30, 0.5, 2}};
  constexpr double kHeardLag = 0.025;  // seconds
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.beatsPerBar) + "/4, step " + std::to_string(c.step) + " at " +
                 std::to_string(c.at));
    fakeNow = 0;
    testhost::Module module = quenz_test::linkedModule();
    testhost::Host host;
    ASSERT_TRUE(host.create(module, quenz_test::kPluginId));
    auto& plugin = plugin::Plugin::from(host.plugin());
    plugin.setArrivalClock(fakeClock);
    ASSERT_TRUE(host.activate(48000, 1, 4096));
    uint64_t steps = 0;
    for (int k = 0; k < params::kVowelStepCount; ++k)
      steps = params::withStepVowel(steps, k, k % 5 + 1);
    plugin.edit(params::kParamIndices[params::VowelSteps], double(steps));

    const double latency = plugin.reportedLatency() / 48000.0;
    const double heardBeat = (c.step + c.at) / 4;
    const double tick = heardBeat / 2 + kHeardLag + 0.010 + latency;  // seconds
    uint64_t position = 0;
    for (; double(position) / 48000 <= tick; position += 480) {
      fakeNow = int64_t(position) * kMs / 48;
      testhost::Block block(480);
      const double beat = double(position) / 48000 * 2;
      clap_event_transport t = testhost::transportEvent(120, beat);
      const double bar = std::floor(beat / c.beatsPerBar) * c.beatsPerBar;
      t.bar_start = testhost::beatTime(bar);
      t.bar_number = int32_t(bar / c.beatsPerBar);
      t.tsig_num = uint16_t(c.beatsPerBar);
      block.transport = t;
      ASSERT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
    }

    editor::Editor::useTheme(0);
    editor::Editor editor(plugin);
    editor.layout();
    editor.tickAt(int64_t(tick * 1e9));
    ASSERT_TRUE(editor.timingKnown);
    const editor::Editor::StepsBar bar = editor.stepsBar();
    ASSERT_EQ(bar.steps, 4 * c.beatsPerBar);
    EXPECT_EQ(bar.playhead, c.cell);
    EXPECT_EQ(bar.lit, c.cell) << "a vowel on every step lights the step under the playhead";

    // Drawn: the playhead's tint fills the whole grid of that cell and of no other.
    Canvas canvas;
    canvas.reset(706, 830);
    editor.drawVowelSteps(canvas);
    const Color base = Color::mix(editor::kScreenBack, {1, 1, 1, 1}, 0.049f);
    const Color play = Color::mix(base, editor::kVioletLight, 0.14f);
    const float x0 = editor::Editor::stepX(bar, c.cell),
                x1 = editor::Editor::stepX(bar, c.cell + 1);
    int tinted = 0;
    for (const Shape* s : ofKind(canvas, ShapeKind::Box)) {
      if (!isCircle(*s) || !nearColor(fillOf(*s), play)) continue;
      ++tinted;
      EXPECT_GT(centreOf(*s).x, x0);
      EXPECT_LT(centreOf(*s).x, x1);
    }
    EXPECT_GT(tinted, 0);
  }
  editor::Editor::useTheme(0);
}

}  // namespace
}  // namespace sections_test
