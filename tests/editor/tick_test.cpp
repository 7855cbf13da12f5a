// The tick and frame steps under times the tests choose (from a base taken after construction):
// the first step's zero interval, a clock that goes back, the wheel gesture's end, the shared
// revisions, the limiter meter, the scope, the heard timing, the bypass pulse and the models' fade,
// and `due` against what `tick` does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor_internal.h"
#include "engine/params.h"
#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using formant::params::kParamIndices;
using Asked = editor::EditorController::Asked;
namespace params = formant::params;

constexpr long long kMs = 1'000'000;

class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The idle robot on the display animates every 80 ms; these tests look at the other reasons
    // to repaint.
    Editor::showRobot(false);
    editor = makeEditor(host);
    base = editor::steadyNow();
    e().tickAt(base);
    e().repaint = false;
    host.take();
  }
  void TearDown() override { Editor::showRobot(robotWas); }
  Editor& e() { return *editor; }
  // The repaint flag after a tick step at base + ms, cleared again. The stars twinkle while
  // anything moves and go dark, with a repaint, in the first frame at rest: each step starts from
  // dark stars, so that only the other reasons to repaint count.
  bool tickAt(double ms) {
    darkenStars();
    e().repaint = false;
    e().tickAt(base + (long long)(ms * kMs));
    return std::exchange(e().repaint, false);
  }
  bool frameAt(double ms) {
    darkenStars();
    e().repaint = false;
    e().frame(base + (long long)(ms * kMs));
    return std::exchange(e().repaint, false);
  }

  void darkenStars() { std::fill(e().twinkleSteps.begin(), e().twinkleSteps.end(), uint8_t{0}); }

  const bool robotWas = Editor::robotShown();
  FakeController host;
  std::unique_ptr<Editor> editor;
  long long base = 0;
};

TEST(EditorFirstTick, StartsWithNoIntervalAndTheHeardValues) {
  FakeController host;
  host.lfo = 0.7f;
  host.env = 0.3f;
  auto editor = makeEditor(host);
  EXPECT_NE(editor->lastTickTime, Editor::kUnset);
  EXPECT_EQ(editor->lastFrameTime, editor->lastTickTime) << "no display link: the tick framed";
  EXPECT_EQ(editor->wheelQuiet, 0) << "the first interval is 0";
  EXPECT_EQ(editor->shownLfo, 0.7f) << "the first frame eases all the way";
  EXPECT_EQ(editor->shownEnv, 0.3f);
}

TEST_F(TickTest, AClockThatGoesBackRestartsTheAskingNotesAndTheCaret) {
  host.assistant.state = Asked::kAsking;
  tickAt(0);
  EXPECT_EQ(e().askStartedAt, base) << "a request started";
  tickAt(7000);
  EXPECT_EQ(e().askNoteIndex, 2) << "a note every 3 s";
  EXPECT_TRUE(tickAt(31000)) << "a new note";
  EXPECT_EQ(e().askNoteIndex, 0) << "after ten notes, the first again";
  const long long quiet = e().wheelQuiet;
  tickAt(-1000);
  EXPECT_EQ(e().wheelQuiet, quiet) << "no interval when the clock went back";
  EXPECT_EQ(e().askStartedAt, base - 1000 * kMs);
  EXPECT_EQ(e().askNoteIndex, 0);
  tickAt(2500);
  EXPECT_EQ(e().askNoteIndex, 1);

  // The caret: shown for half a second from its last change, then hidden.
  host.assistant.state = Asked::kReady;
  e().typing = Editor::Typing::Value;
  e().field.text = "12";
  tickAt(10000);
  EXPECT_TRUE(e().caretShown);
  EXPECT_TRUE(tickAt(10600));
  EXPECT_FALSE(e().caretShown);
  EXPECT_FALSE(tickAt(10900));
  EXPECT_TRUE(tickAt(11100));
  EXPECT_TRUE(e().caretShown);
  tickAt(11600);
  EXPECT_FALSE(e().caretShown);
  e().field.caret = 1;  // a change shows it at once
  EXPECT_TRUE(tickAt(11700));
  EXPECT_TRUE(e().caretShown);
  tickAt(12300);
  EXPECT_FALSE(e().caretShown);
  tickAt(9000);  // back before the blink began
  EXPECT_TRUE(e().caretShown);
  EXPECT_EQ(e().caretBlinkStart, base + 9000 * kMs);
}

TEST_F(TickTest, AWheelGestureEndsAfter250QuietMilliseconds) {
  const int depth = Editor::lfoIndex(kCutoffRow);
  host.sound[size_t(depth)] = 0.2;
  tickAt(0);
  ASSERT_TRUE(e().controls.item(&e().lfoHandles[kCutoffRow]));
  // A wheel burst took the depth to 0.
  e().begin(depth);
  e().set(depth, 0);
  e().wheelGesture = true;
  e().wheelQuiet = 0;
  host.take();
  tickAt(100);
  tickAt(240);
  EXPECT_EQ(host.take(), std::vector<std::string>{});
  EXPECT_TRUE(e().wheelGesture);
  tickAt(250);
  EXPECT_EQ(host.take(), std::vector<std::string>{"endEdit " + std::to_string(depth)});
  EXPECT_FALSE(e().wheelGesture);
  EXPECT_EQ(e().gestureParam, -1);
  EXPECT_FALSE(e().relayout) << "laid out in the same step";
  EXPECT_FALSE(e().controls.item(&e().lfoHandles[kCutoffRow])) << "the handle left with its depth";
}

TEST_F(TickTest, SharedRevisionsReachEveryEditorOnItsTick) {
  const int theme = Editor::currentTheme();
  const bool hints = Editor::hintsShown(), robot = Editor::robotShown();
  EXPECT_FALSE(tickAt(30));
  Editor::showHints(!hints);
  EXPECT_TRUE(e().due(base + 31 * kMs)) << "a revision makes the step due at once";
  EXPECT_TRUE(tickAt(31));
  EXPECT_EQ(e().seenHintsRevision, Editor::hintsRevision());
  EXPECT_FALSE(tickAt(32));
  // The robot takes the display's formant peaks away: laid out at once.
  Editor::showRobot(!robot);
  EXPECT_TRUE(tickAt(33));
  EXPECT_EQ(bool(e().controls.item(&e().peaksControl)), robot);
  // A theme: laid out again with its places.
  Editor::useTheme(theme == 1 ? 2 : 1);
  EXPECT_TRUE(tickAt(34));
  EXPECT_EQ(e().seenThemeRevision, Editor::themeRevision());
  EXPECT_EQ(e().controls.item(&e().formantBypass)->rect.x, Editor::formantBypassBounds().x);
  Editor::useTheme(theme);
  Editor::showHints(hints);
  Editor::showRobot(robot);
}

TEST_F(TickTest, TheLimiterMeterHoldsDecaysAndRebases) {
  const double halfGain = 20 * std::log10(2.0);  // 6.02 dB
  host.meter = {0.5f};
  host.meterCount = 1;
  EXPECT_TRUE(tickAt(0));
  EXPECT_FLOAT_EQ(e().shownReduction, float(halfGain));
  EXPECT_FALSE(tickAt(20)) << "held";
  EXPECT_FALSE(tickAt(29));
  // The first decay after the hold takes the whole time since the reading.
  EXPECT_TRUE(tickAt(66));
  EXPECT_NEAR(e().shownReduction, halfGain * 0.5625, 1e-4);
  tickAt(99);
  EXPECT_NEAR(e().shownReduction, halfGain * 0.421875, 1e-4);
  // A new smaller reading: the larger of it and the decayed value.
  host.meter = {0.5f, 0.9f};
  host.meterCount = 2;
  tickAt(132);
  EXPECT_NEAR(e().shownReduction, halfGain * 0.31640625, 1e-4);
  EXPECT_EQ(e().lastMeterTime, base + 132 * kMs);
  // Below 0.05 dB it is 0.
  tickAt(900);
  EXPECT_EQ(e().shownReduction, 0);
  EXPECT_FALSE(tickAt(950));

  // A count lower than the last (the feed started again) reads nothing and is the new base.
  host.meter = {0.1f};
  host.meterCount = 1;
  EXPECT_FALSE(tickAt(1000));
  EXPECT_EQ(e().lastMeterCount, 1);
  EXPECT_EQ(e().shownReduction, 0);
  host.meter = {0.1f, 1.0f};
  host.meterCount = 2;
  tickAt(1030);
  EXPECT_EQ(e().shownReduction, 0) << "readings of 1.0 reduce nothing";

  // More than 64 new readings: only the newest 64 count.
  host.meter.assign(100, 0.5f);
  for (int i = 0; i < 36; ++i) host.meter[size_t(i)] = 0.01f;  // 40 dB, too old to be read
  host.meterCount = 102;
  tickAt(1100);
  EXPECT_FLOAT_EQ(e().shownReduction, float(halfGain));
}

TEST_F(TickTest, TheScopeIsComparedBeforeItIsCopied) {
  // A steady tone: every column alike, so the heard position shows nothing moving.
  host.columns.assign(133, formant::ScopeColumn{0.5f, false});
  host.scopeCount = 0;
  EXPECT_FALSE(frameAt(10)) << "the count did not move: not even read";
  EXPECT_EQ(e().scope[8].level, 0);
  host.scopeCount = 500;
  EXPECT_TRUE(frameAt(20));
  EXPECT_EQ(e().scope[8].level, 0.5f);
  host.scopeCount = 501;
  EXPECT_FALSE(frameAt(30)) << "new count, the same columns";
  EXPECT_EQ(e().lastScopeCount, 501u);
  std::vector<formant::ScopeColumn> columns(133);
  for (size_t i = 0; i < columns.size(); ++i) columns[i] = {float(i % 7) / 7, i % 5 == 0};
  host.columns = columns;
  host.scopeCount = 502;
  EXPECT_TRUE(frameAt(35));
  EXPECT_EQ(e().scope[8].level, columns[8].level);
  EXPECT_TRUE(e().scope[5].repeat);

  // The heard column, at most 12 behind the newest; it moves only over a scope that shows
  // something.
  const struct {
    uint64_t count;
    double heard, position;
  } positions[] = {
      {501, -1, 501},  {501, 400, 489}, {501, 495.5, 494.5},
      {501, 900, 501}, {5, 2, 1},  // fewer than 12 columns: no wrap round
      {5, -1, 5},
  };
  for (const auto& p : positions) {
    host.scopeCount = p.count;
    host.heardColumn = p.heard;
    frameAt(40);
    EXPECT_EQ(e().scopePosition, p.position) << p.count << " " << p.heard;
  }
  host.heardColumn = 3;
  EXPECT_TRUE(frameAt(50));
  EXPECT_TRUE(e().scopeMoving);
  EXPECT_TRUE(e().moving());
  EXPECT_FALSE(frameAt(60)) << "still";
  EXPECT_FALSE(e().scopeMoving);
  // A flat scope: its position moves without anything to show.
  host.columns.assign(133, formant::ScopeColumn{});
  host.scopeCount = 6;
  frameAt(70);
  host.heardColumn = 4;
  EXPECT_FALSE(frameAt(80));
  EXPECT_FALSE(e().scopeMoving);
  EXPECT_EQ(e().scopePosition, 3);
}

TEST_F(TickTest, TheHeardTimingRepaintsForWhatShowsIt) {
  const int repeat = kParamIndices[params::Repeat];
  const editor::HeardTiming a{1.0, 4, 120, 0, 0};
  editor::HeardTiming moved = a, faster = a;
  moved.beat = 1.25;
  faster.tempo = 140;
  const struct {
    const char* what;
    bool repeatOn;
    std::optional<editor::HeardTiming> before, now;
    bool repaint, playheadMoving, known;
  } cases[] = {
      {"unknown, then heard", false, std::nullopt, a, true, false, true},
      {"heard, then not", true, a, std::nullopt, true, false, false},
      {"a running beat that nothing shows", false, a, moved, false, false, true},
      {"the tempo changed under nothing that shows it", false, a, faster, true, false, true},
      {"Repeat shows the playhead", true, a, moved, true, true, true},
      {"Repeat on, nothing moved", true, a, a, false, false, true},
      {"Repeat on, the tempo changed", true, a, faster, true, false, true},
      {"Repeat on, heard for the first time", true, std::nullopt, moved, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.sound[size_t(repeat)] = c.repeatOn ? 1 : 0;
    e().follow();
    host.heard = c.before;
    frameAt(0);
    host.heard = c.now;
    EXPECT_EQ(frameAt(20), c.repaint);
    EXPECT_EQ(e().playheadMoving, c.playheadMoving);
    EXPECT_EQ(e().timingKnown, c.known);
    const editor::HeardTiming kept = c.now ? *c.now : a;
    EXPECT_EQ(e().timing.beat, kept.beat) << "what is stored";
    EXPECT_EQ(e().timing.tempo, kept.tempo);
  }
}

TEST_F(TickTest, TheBypassPulseAndTheModelsFade) {
  host.sound[size_t(kParamIndices[params::Bypass])] = 1;
  e().follow();
  EXPECT_TRUE(e().moving()) << "the pulse runs while Bypass is on";
  const long long cycle = 1'600'000'000;
  const long long start = (base / cycle + 1) * cycle;  // a pulse begins
  const struct {
    long long at;
    float pulse;
  } pulses[] = {{0, 0}, {400 * kMs, 0.5f}, {800 * kMs, 1}, {1200 * kMs, 0.5f}, {cycle, 0}};
  for (const auto& p : pulses) {
    e().frame(start + p.at);
    EXPECT_NEAR(e().bypassPulse, p.pulse, 1e-6) << p.at;
  }
  host.sound[size_t(kParamIndices[params::Bypass])] = 0;
  e().follow();
  e().frame(start + 400 * kMs);
  e().repaint = false;
  EXPECT_EQ(e().bypassPulse, 0);
  EXPECT_FALSE(e().moving());

  e().modelFadeStart = true;
  EXPECT_TRUE(e().moving());
  EXPECT_TRUE(frameAt(1000));
  EXPECT_EQ(e().modelFade, 0);
  EXPECT_TRUE(frameAt(1100));
  EXPECT_FLOAT_EQ(e().modelFade, 0.75f);
  EXPECT_TRUE(frameAt(1250));
  EXPECT_EQ(e().modelFade, 1);
  EXPECT_EQ(e().modelFadeTime, Editor::kUnset);
  EXPECT_FALSE(e().moving());
  EXPECT_FALSE(frameAt(1300));
}

TEST_F(TickTest, TheModulationDisplaysEaseWhereADepthShowsThem) {
  host.lfo = 1;
  EXPECT_TRUE(frameAt(10)) << "a new value heard";
  EXPECT_FALSE(frameAt(20)) << "eased, but no depth shows the LFO";
  const float eased = e().shownLfo;
  EXPECT_GT(eased, 0);
  EXPECT_LT(eased, 1);
  host.sound[size_t(Editor::lfoIndex(kDriveRow))] = 0.5;
  e().follow();
  EXPECT_TRUE(e().moving()) << "a depth is set";
  EXPECT_TRUE(frameAt(30));
  EXPECT_NEAR(e().shownLfo, 1 - (1 - eased) * std::exp(-10.0 / 120), 1e-5)
      << "1 - exp(-dt / 0.12 s) a frame";
  frameAt(2000);
  EXPECT_EQ(e().shownLfo, 1) << "snapped";
}

TEST_F(TickTest, DueAgreesWithTick) {
  const long long now = editor::steadyNow();
  const int bypass = kParamIndices[params::Bypass];
  const struct {
    const char* what;
    long long last;  // the last tick, from now
    bool moves, displayLink, revision;
    bool due;
  } cases[] = {
      {"ticked a moment ago, at rest", 10'000 * kMs, false, false, false, false},
      {"25 ms ago", -1000 * kMs, false, false, false, true},
      {"moving, no display link", 10'000 * kMs, true, false, false, true},
      {"moving under the display link", 10'000 * kMs, true, true, false, false},
      {"25 ms ago under the display link", -1000 * kMs, true, true, false, true},
      {"a revision", 10'000 * kMs, false, false, true, true},
  };
  const bool hints = Editor::hintsShown();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.sound[size_t(bypass)] = c.moves ? 1 : 0;
    e().follow();
    e().displayLinkDrives = c.displayLink;
    e().seenHintsRevision = Editor::hintsRevision() - (c.revision ? 1 : 0);
    // Future "last" times keep the case away from the 25 ms edge however slow the machine.
    e().lastTickTime = now + c.last;
    EXPECT_EQ(e().due(editor::steadyNow()), c.due);
    e().repaint = true;
    EXPECT_TRUE(e().tick()) << "the flag comes back as it was, whether the step ran or not";
    EXPECT_EQ(e().lastTickTime != now + c.last, c.due);
    // Under the display link the step does not frame.
    if (c.due && c.displayLink) {
      EXPECT_NE(e().lastFrameTime, e().lastTickTime);
    }
  }
  Editor::showHints(hints);
}

}  // namespace
}  // namespace editor_test
