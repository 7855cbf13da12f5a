// The editor's movers on a fake controller: the wire's spring against its recurrence solved in
// closed form, the eased values against their exponentials, the card's turn, the robot, the stars,
// the drawn knob positions and the scene's hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <span>

#include "editor/paint/robot_and_stars.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/editor/motion/audio_fixture.h"

namespace motion_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using tarn::ui::Point;
namespace params = formant::params;

int index(params::ParamId id) { return params::kParamIndices[id]; }

// Display screens whose robot stands across the spectrum columns, and beside them.
constexpr tarn::ui::Rect kNarrowScreen{30, 66, 200, 100};
constexpr tarn::ui::Rect kWideScreen{30, 66, 646, 100};

// Frame lengths that split T seconds: steady at `rate` Hz, or uneven.
std::vector<double> frames(double seconds, double rate, unsigned seed = 0) {
  std::vector<double> dts;
  std::mt19937 random(seed);
  for (double t = 0; t < seconds - 1e-12;) {
    double dt = rate > 0 ? 1 / rate : 0.001 + 0.04 * double(random() % 1000) / 1000;
    dt = std::min(dt, seconds - t);
    dts.push_back(dt);
    t += dt;
  }
  return dts;
}

// The spring's error e = q - rest and velocity v after `steps` steps of 1/240 s from (e0, 0): the
// step is linear, (e, v) <- A (e, v) with A = [[1 - 256 h^2, h (1 - 32 h)], [-256 h, 1 - 32 h]],
// so the state is A^steps (e0, 0), the power taken by squaring in double.
double springError(double e0, long steps) {
  const double h = 1.0 / 240;
  using M = std::array<double, 4>;  // row major
  const auto mul = [](const M& a, const M& b) {
    return M{a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
             a[2] * b[1] + a[3] * b[3]};
  };
  M result{1, 0, 0, 1}, power{1 - 256 * h * h, h * (1 - 32 * h), -256 * h, 1 - 32 * h};
  for (long n = steps; n > 0; n >>= 1) {
    if (n & 1) result = mul(result, power);
    power = mul(power, power);
  }
  return result[0] * e0;
}

TEST(Wire, AJumpSettlesAsTheSpringsClosedFormAtAnyFrameRate) {
  for (const double rate : {24.0, 60.0, 144.0, 240.0, 1000.0, 0.0}) {
    SCOPED_TRACE(rate);
    AudioController host;
    auto editor = editor_test::makeEditor(host);
    const Point socket = Editor::lfoSourceCenter();
    editor->wireSource = 0;
    editor->wireEnd = {socket.x - 200, socket.y - 100};
    editor->stepWire(0);
    EXPECT_TRUE(editor->wire.laid);
    EXPECT_EQ(editor->wire.control, editor->wireBendAtRest()) << "laid at rest";
    const Point from = editor->wire.control;
    // The pointer jumps; the control point follows on the spring.
    editor->wireEnd = {socket.x - 320, socket.y + 40};
    const Point rest = editor->wireBendAtRest();
    const double jump = std::hypot(rest.x - from.x, rest.y - from.y);
    double t = 0;
    for (const double dt : frames(0.44, rate, 7)) {
      editor->repaint = false;
      editor->stepWire(dt);
      EXPECT_TRUE(editor->repaint);
      t += dt;
      const long steps = long(std::floor(t * 240 + 1e-9));
      for (int axis = 0; axis < 2; ++axis) {
        const double e0 = axis == 0 ? from.x - rest.x : from.y - rest.y;
        const double got = axis == 0 ? editor->wire.control.x - rest.x : editor->wire.control.y - rest.y;
        ASSERT_NEAR(got, springError(e0, steps), 0.025 * jump) << t;
        ASSERT_GE(got * e0, -1e-4 * jump * jump) << "no overshoot, " << t;
      }
    }
    EXPECT_LE(std::hypot(editor->wire.control.x - rest.x, editor->wire.control.y - rest.y),
              0.01 * jump);
    // The curve runs from the socket to the pointer.
    EXPECT_EQ(editor->wire.curve[0], socket);
    EXPECT_NEAR(editor->wire.curve[23].x, editor->wireEnd.x, 1e-3);
    EXPECT_NEAR(editor->wire.curve[23].y, editor->wireEnd.y, 1e-3);
  }
}

TEST(Wire, RestsUnderTheMiddleAndAStallRunsATenthOfASecond) {
  AudioController host;
  auto editor = editor_test::makeEditor(host);
  editor->wireSource = 1;
  const Point socket = Editor::envSourceCenter();
  struct Case {
    Point end;
    float below;  // under the chord's middle at rest
  };
  for (const Case c : {Case{{socket.x - 300, socket.y}, 160.156f},  // level, 300 long
                       Case{{socket.x, socket.y + 300}, 80.078f}}) {  // hanging
    editor->wireEnd = c.end;
    for (int i = 0; i < 300; ++i) editor->stepWire(1.0 / 60);
    EXPECT_NEAR(editor->wire.control.x, (socket.x + c.end.x) / 2, 0.01);
    EXPECT_NEAR(editor->wire.control.y, (socket.y + c.end.y) / 2 + c.below, 0.01);
  }
  // After a 2 s stall the spring has run 24 steps: as far as 24 steps of 1/240 s go.
  const Point from = editor->wire.control;
  editor->wireEnd = {socket.x - 300, socket.y};
  const Point rest = editor->wireBendAtRest();
  editor->stepWire(2);
  EXPECT_NEAR(editor->wire.control.y - rest.y, springError(from.y - rest.y, 24), 0.01);
  // Released: the next step leaves the wire unlaid; a new drag lays it afresh.
  editor->wireSource = -1;
  editor->stepWire(0.016);
  EXPECT_FALSE(editor->wire.laid);
}

// Eased values against target + (v0 - target) e^(-T / tau), for uneven frames, until the snap.
struct Eased {
  const char* name;
  double tau;
  float snap;
  std::function<void(Editor&)> start;       // puts the value at v0 and sets its target
  std::function<void(Editor&, double)> move;
  std::function<float(const Editor&)> value;
  float target;
};

TEST(Easing, AnySplitOfTheTimeGivesTheExponential) {
  Keep screen(editor::displayScreen);
  editor::displayScreen = kNarrowScreen;
  const bool robotWas = Editor::robotShown();
  Editor::showRobot(true);
  const Point inFormant{editor::formantCard.x + 10, editor::formantCard.y + 10};
  const std::vector<Eased> cases{
      {"glow in", 0.08, 0.01f, [&](Editor& e) { e.pointerAt = inFormant; },
       [](Editor& e, double dt) { e.glowCards(dt); }, [](const Editor& e) { return e.cardGlows[1]; },
       1},
      {"glow out", 0.08, 0.01f,
       [](Editor& e) {
         e.cardGlows[4] = 1;
         e.pointerAt = {-1, -1};
       },
       [](Editor& e, double dt) { e.glowCards(dt); }, [](const Editor& e) { return e.cardGlows[4]; },
       0},
      {"robot eyes", 0.2, 0.01f,
       [](Editor& e) { e.outputBands.fill(-10); },
       [](Editor& e, double dt) { e.moveRobot(0, dt); },
       [](const Editor& e) { return e.robotIdle[0]; }, 0},
      {"robot sparkles", 0.5, 0.01f, [](Editor& e) { e.outputBands.fill(-10); },
       [](Editor& e, double dt) { e.moveRobot(0, dt); },
       [](const Editor& e) { return e.robotIdle[1]; }, 0},
      {"particles", 0.35, 0.002f, [](Editor& e) { e.channelPeaks[3] = -6; },
       [](Editor& e, double dt) { e.moveParticles(dt); },
       [](const Editor& e) { return e.particleLevel; }, 1},
      {"breath lfo", 0.4, 0, [](Editor& e) {
         e.setEffects(true);
         e.channelPeaks[2] = 0;
         e.shownLfo = -0.8f;
       },
       [](Editor& e, double dt) {
         e.channelPeaks[2] = 0;
         e.moveBreath(dt);
       },
       [](const Editor& e) { return e.breath.lfo; }, -0.8f},
  };
  for (const Eased& c : cases) {
    for (const double rate : {60.0, 0.0}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << rate);
      AudioController host;
      auto editor = editor_test::makeEditor(host);
      c.start(*editor);
      const float v0 = c.value(*editor);
      double t = 0;
      for (const double dt : frames(5, rate, 3)) {
        c.move(*editor, dt);
        t += dt;
        const double expected = c.target + (v0 - c.target) * std::exp(-t / c.tau);
        if (std::abs(expected - c.target) < c.snap + 1e-5) break;
        ASSERT_NEAR(c.value(*editor), expected, 1e-5) << t;
      }
      for (int i = 0; i < 10; ++i) c.move(*editor, 0.02);
      if (c.snap > 0) {
        EXPECT_EQ(c.value(*editor), c.target) << "snapped";
      }
    }
  }
  Editor::showRobot(robotWas);
}

TEST(Glows, OnlyTheCardUnderThePointerAndNoneUnderAMenu) {
  const Point gap{editor::formantCard.x - 5, editor::formantCard.y + 50};  // between two cards
  struct Case {
    const char* what;
    Point pointer;
    std::function<void(Editor&)> open;
    int lit;  // the card that glows; -1 none
  };
  const std::vector<Case> cases{
      {"Filter", {editor::filterCard.x, editor::filterCard.y}, nullptr, 0},  // left, top inclusive
      {"Output", {editor::outputCard.x + 5, editor::outputCard.y + 5}, nullptr, 4},
      {"Modulation", {editor::modulationCard.x + 5, editor::modulationCard.y + 5}, nullptr, 3},
      {"past the right edge", {editor::filterCard.x + editor::filterCard.width, 250}, nullptr, -1},
      {"gap", gap, nullptr, -1},
      {"left the view", {-1, -1}, nullptr, -1},
      {"preset menu", {editor::filterCard.x + 5, 250}, [](Editor& e) { e.presetMenuOpen = true; }, -1},
      {"settings", {editor::filterCard.x + 5, 250}, [](Editor& e) { e.settingsMenuOpen = true; }, -1},
      {"dial menu", {editor::filterCard.x + 5, 250}, [](Editor& e) { e.dialMenu.dial = 3; }, -1},
      {"card turning", {editor::filterCard.x + 5, 250}, [](Editor& e) { e.cardTurn = 0.1f; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioController host;
    auto editor = editor_test::makeEditor(host);
    editor->cardGlows.fill(0.5f);
    editor->pointerAt = c.pointer;
    if (c.open) c.open(*editor);
    for (int i = 0; i < 60; ++i) editor->glowCards(1.0 / 60);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(editor->cardGlows[size_t(k)], k == c.lit ? 1 : 0) << k;
  }
}

TEST(CardTurn, TurnsAtAWholeTurnIn045SecondsAndLaysOutBackAtTheFront) {
  AudioController host;
  auto editor = editor_test::makeEditor(host);
  editor->cardBack = true;
  editor->turnAboutCard(0.225);
  EXPECT_FLOAT_EQ(editor->cardTurn, 0.5f);
  EXPECT_TRUE(editor->moving());
  editor->turnAboutCard(1);
  EXPECT_EQ(editor->cardTurn, 1) << "not past the back";
  // From 0.3 toward the front: 0.3 x 0.45 s, then one layout.
  editor->cardBack = false;
  editor->cardTurn = 0.3f;
  editor->relayout = true;
  editor->turnAboutCard(0.1);
  EXPECT_NEAR(editor->cardTurn, 0.3f - 0.1f / 0.45f, 1e-6);
  EXPECT_TRUE(editor->relayout) << "still turning";
  editor->repaint = false;
  editor->turnAboutCard(0.04);
  EXPECT_EQ(editor->cardTurn, 0);
  EXPECT_FALSE(editor->relayout) << "laid out";
  EXPECT_TRUE(editor->repaint);
  editor->repaint = false;
  editor->turnAboutCard(0.1);
  EXPECT_FALSE(editor->repaint) << "at rest";
}

TEST(Robot, IdlesInSilenceAndWakesToSound) {
  const bool was = Editor::robotShown();
  Keep screen(editor::displayScreen);
  AudioController host;
  auto editor = editor_test::makeEditor(host);
  Editor::showRobot(false);
  editor->robotIdle = {0.3f, 0.2f};
  editor->robotIdleStep = 5;
  editor->moveRobot(0, 0.1);
  EXPECT_EQ(editor->robotIdle, (std::array<float, 2>{1, 1})) << "hidden: idle";
  EXPECT_EQ(editor->robotIdleStep, -1);
  EXPECT_FALSE(editor->robotMoving);

  Editor::showRobot(true);
  // Silence: the idle step ticks every 80 ms.
  long long now = 10 * 80'000'000LL + 5;
  editor->moveRobot(now, 0.016);
  EXPECT_EQ(editor->robotIdleStep, 10);
  editor->repaint = false;
  editor->moveRobot(now + 79'000'000, 0.016);
  EXPECT_EQ(editor->robotIdleStep, 10);
  editor->moveRobot(now + 80'000'000, 0.016);
  EXPECT_EQ(editor->robotIdleStep, 11);
  EXPECT_TRUE(editor->repaint);
  EXPECT_EQ(editor->robotClock, double(now + 80'000'000) * 1e-9);

  // Sound lighting an LED: both amounts ease to 0, the first stays 1 on a wide screen.
  for (const bool wide : {false, true}) {
    editor::displayScreen = wide ? kWideScreen : kNarrowScreen;
    const editor::RobotLeds& leds = editor::robotLeds(editor::displayScreen);
    ASSERT_EQ(leds.wide, wide);
    const float led = 78.0f / float(leds.maxLevel + 1);
    editor->robotIdle = {1, 1};
    editor->outputBands.fill(-78);
    editor->outputBands[7] = -78 + led * 0.6f;  // 0.6 of an LED: rounds to one
    for (int i = 0; i < 300; ++i) editor->moveRobot(now, 1.0 / 60);
    EXPECT_EQ(editor->robotIdle[0], wide ? 1 : 0) << wide;
    EXPECT_EQ(editor->robotIdle[1], 0) << wide;
    EXPECT_FALSE(editor->robotMoving);
  }
  // Under half an LED lights nothing.
  editor::displayScreen = kNarrowScreen;
  editor->outputBands[7] = -78 + 78.0f / float(editor::robotLeds(kNarrowScreen).maxLevel + 1) * 0.4f;
  editor->moveRobot(now, 1.0 / 60);
  EXPECT_TRUE(editor->robotMoving) << "waking back to idle";
  EXPECT_GT(editor->robotIdle[1], 0);
  Editor::showRobot(was);
}

TEST(Robot, BlinksFourTimesEveryElevenSeconds) {
  const bool was = Editor::robotShown();
  Editor::showRobot(true);
  AudioController host;
  auto editor = editor_test::makeEditor(host);
  struct Case {
    double cycle;  // fraction of the 11 s cycle
    float eye;
  };
  const double e = 1e-6;
  for (const Case c : {Case{0.1, 1}, Case{0.22 - e, 1}, Case{0.22 + e, 2.6f}, Case{0.224 + e, 7},
                       Case{0.232 - e, 7}, Case{0.232 + e, 2.6f}, Case{0.238 - e, 2.6f},
                       Case{0.238 + e, 1}, Case{0.615, 7}, Case{0.626, 2.6f}, Case{0.85, 7},
                       Case{0.86, 1}, Case{0.868, 2.6f}, Case{0.875, 7}, Case{0.883, 2.6f},
                       Case{0.885, 1}, Case{1.85, 7}}) {
    editor->moveRobot((long long)(c.cycle * 11e9), 0.016);
    EXPECT_EQ(editor->robotEye, c.eye) << c.cycle;
  }
  Editor::showRobot(was);
}

TEST(Stars, TwinkleOnlyWhileSomethingMovesOneStepPerStarOfEveryTile) {
  AudioController host;
  auto editor = editor_test::makeEditor(host);
  editor->setViewSize(847, 996);  // the design exactly: no tiles
  const std::span<const editor::Star> sky = editor::backgroundStars();
  const auto twinkles = [](const editor::Star& s) { return s.twinkles && s.period > 0; };
  const auto twinkler = std::find_if(sky.begin(), sky.end(), twinkles);
  const auto still = std::find_if_not(sky.begin(), sky.end(), twinkles);
  ASSERT_NE(twinkler, sky.end());
  ASSERT_NE(still, sky.end());
  const size_t t = size_t(twinkler - sky.begin()), s = size_t(still - sky.begin());
  // The time at which the twinkler is at `f` of its period.
  const auto at = [&](double f) {
    return (long long)(((100 + f) * twinkler->period - twinkler->phase) * 1e9);
  };

  // At rest: every step 0, even where a star's phase says otherwise.
  editor->twinkleStars(at(0.8));
  EXPECT_EQ(editor->twinkleSteps.size(), sky.size());
  EXPECT_TRUE(std::all_of(editor->twinkleSteps.begin(), editor->twinkleSteps.end(),
                          [](uint8_t v) { return v == 0; }));
  EXPECT_FALSE(editor->moving());
  // Anything animating lets them twinkle: steps 1 to 3 near the end of the period.
  editor->audioMoving = true;
  struct Case {
    double f;
    uint8_t step;
  };
  for (const Case c : {Case{0.65, 0}, Case{0.73, 1}, Case{0.8, 2}, Case{0.88, 3}, Case{0.95, 0},
                       Case{0.8, 2}}) {
    editor->twinkleStars(at(c.f));
    EXPECT_EQ(editor->twinkleSteps[t], c.step) << c.f;
    EXPECT_EQ(editor->twinkleSteps[s], 0);
  }

  // A taller view shows a tile above and below; a star of the lower tile beyond the view's bottom
  // changes step without asking for a repaint, one in the design does.
  editor->setViewSize(847, 1100);
  const Editor::Fit fit = Editor::fitView(847, 1100);
  const float bottom = (1100 - fit.y) / fit.scale + 3;
  const std::span<const editor::Star> above = editor::marginStars(0, -1);
  const std::span<const editor::Star> below = editor::marginStars(0, 1);
  const auto outside = std::find_if(below.begin(), below.end(),
                                    [&](const editor::Star& p) { return p.position.y > bottom + 1; });
  ASSERT_NE(outside, below.end());
  editor->twinkleStars(at(0.8));
  ASSERT_EQ(editor->twinkleSteps.size(), sky.size() + above.size() + below.size());
  const size_t beyond = sky.size() + above.size() + size_t(outside - below.begin());
  for (const auto& [index, repaints] : {std::pair{t, true}, std::pair{beyond, false}}) {
    uint8_t& step = editor->twinkleSteps[index];
    const uint8_t was = step;
    step = uint8_t((step + 1) % 4);
    editor->repaint = false;
    editor->twinkleStars(at(0.8));
    EXPECT_EQ(step, was) << index;
    EXPECT_EQ(editor->repaint, repaints) << index;
  }

  // Wider and taller views show tiles beside the design: one step per star of each.
  struct View {
    float width, height;
    int x, y;  // tiles each side
  };
  for (const View v : {View{847 * 3, 996, 1, 0},       // a design's width each side
                       View{847, 996 * 3, 0, 2},       // a design's height above and below
                       View{847 * 40, 996, 4, 0}}) {  // at most 4 tiles a side
    editor->setViewSize(v.width, v.height);
    editor->twinkleStars(at(0.8));
    size_t stars = editor::backgroundStars().size();
    for (int ty = -v.y; ty <= v.y; ++ty)
      for (int tx = -v.x; tx <= v.x; ++tx)
        if (tx != 0 || ty != 0) stars += editor::marginStars(tx, ty).size();
    EXPECT_EQ(editor->twinkleSteps.size(), stars) << v.width << " x " << v.height;
  }
}

TEST(DrawnPosition, ValueModulationAndTheSequencersGlide) {
  AudioController host;
  auto editor = editor_test::makeEditor(host);
  auto& v = editor->values;
  const int cutoff = index(params::Cutoff);
  const int vowel = index(params::Vowel);
  v[size_t(cutoff)] = 0.5;
  v[size_t(editor::Editor::lfoIndex(kCutoffRow))] = 0;
  v[size_t(editor::Editor::envIndex(kCutoffRow))] = 0;
  editor->shownLfo = 0.8f;
  editor->shownEnv = 0.5f;
  EXPECT_FLOAT_EQ(editor->drawnPosition(kCutoffRow), 0.5f) << "no depths";
  v[size_t(editor::Editor::lfoIndex(kCutoffRow))] = 0.25;
  v[size_t(editor::Editor::envIndex(kCutoffRow))] = -0.2;
  EXPECT_FLOAT_EQ(editor->drawnPosition(kCutoffRow), 0.5f + 0.8f * 0.25f - 0.5f * 0.2f);
  v[size_t(editor::Editor::lfoIndex(kCutoffRow))] = 1;
  EXPECT_FLOAT_EQ(editor->drawnPosition(kCutoffRow), 1) << "clamped";
  editor->gestureParam = cutoff;
  EXPECT_FLOAT_EQ(editor->drawnPosition(kCutoffRow), 0.5f) << "in its own gesture: the value";
  editor->gestureParam = -1;
  v[size_t(editor::Editor::lfoIndex(kCutoffRow))] = -0.5;  // a negative LFO depth does not modulate
  v[size_t(editor::Editor::envIndex(kCutoffRow))] = 0;
  EXPECT_FLOAT_EQ(editor->drawnPosition(kCutoffRow), 0.5f);
  // Formant 1 in Hz, normalised over 80..1200.
  v[size_t(index(params::Formant1))] = 640;
  EXPECT_FLOAT_EQ(editor->drawnPosition(kFormant1Row), 0.5f);
  EXPECT_EQ(editor->drawnPosition(18), 0) << "no such row";

  // The Vowel ring mid-glide from A into E: 0 + (0.25 - 0) x 0.5.
  v[size_t(vowel)] = 0.9;
  v[size_t(index(params::VowelSteps))] = double((1 << 0) | (2 << 3));
  v[size_t(index(params::VowelStepsBypass))] = 0;
  v[size_t(index(params::VowelGlide))] = 0;
  editor->timingKnown = true;
  editor->timing.beat = 8.255;
  editor->timing.transportBeat = 8;
  editor->timing.beatsPerBar = 4;
  editor->timing.tempo = 120;
  v[size_t(editor::Editor::lfoIndex(kVowelRow))] = 0;
  v[size_t(editor::Editor::envIndex(kVowelRow))] = 0;
  EXPECT_NEAR(editor->drawnPosition(kVowelRow), 0.125, 1e-6);
  v[size_t(editor::Editor::envIndex(kVowelRow))] = 0.4;  // shifted by its modulation: 0.2 to 0.45
  EXPECT_NEAR(editor->drawnPosition(kVowelRow), 0.2 + 0.25 * 0.5, 1e-6);
  editor->gestureParam = vowel;
  EXPECT_NEAR(editor->drawnPosition(kVowelRow), 0.9, 1e-6) << "dragged: its own value";
  editor->gestureParam = -1;
  v[size_t(index(params::VowelStepsBypass))] = 1;
  EXPECT_NEAR(editor->drawnPosition(kVowelRow), 1, 1e-6)
      << "bypassed: value and modulation, clamped";
}

TEST(Hooks, ChangesRepaintAndModelsArrivingLateFadeIn) {
  AudioController host;
  auto editor = editor_test::makeEditor(host);
  struct Case {
    const char* what;
    std::function<void(Editor&)> set;
    bool repaints;
  };
  const std::vector<Case> cases{
      {"mouth ready", [](Editor& e) { e.setMouthModel(true); }, true},
      {"mouth again", [](Editor& e) { e.setMouthModel(true); }, false},
      {"knob ready", [](Editor& e) { e.setKnobModel(true); }, true},
      {"name ready", [](Editor& e) { e.setNameModel(true); }, true},
      {"name lost", [](Editor& e) { e.setNameModel(false); }, true},
      {"coming", [](Editor& e) { e.setModelsComing(true); }, true},
      {"coming again", [](Editor& e) { e.setModelsComing(true); }, false},
      {"effects", [](Editor& e) { e.setEffects(true); }, true},
      {"effects again", [](Editor& e) { e.setEffects(true); }, false},
      {"scale 2", [](Editor& e) { e.setPixelScale(2); }, true},
      {"scale 2 again", [](Editor& e) { e.setPixelScale(2); }, false},
      {"scale 0", [](Editor& e) { e.setPixelScale(0); }, false},
      {"scale -1", [](Editor& e) { e.setPixelScale(-1); }, false},
      {"scale NaN", [](Editor& e) { e.setPixelScale(std::nanf("")); }, false},
      {"scale inf", [](Editor& e) { e.setPixelScale(INFINITY); }, false},
  };
  for (const Case& c : cases) {
    editor->repaint = false;
    c.set(*editor);
    EXPECT_EQ(editor->repaint, c.repaints) << c.what;
  }
  EXPECT_EQ(editor->pixelScale, 2);
  EXPECT_EQ(editor->modelFade, 1) << "ready at once: shown at once";
  EXPECT_FALSE(editor->modelFadeStart);

  // The painter saw the models coming; the first to arrive starts the fade from 0.
  auto late = editor_test::makeEditor(host);
  late->modelsWaiting = true;
  late->fadeInModels();
  EXPECT_EQ(late->modelFade, 1) << "none ready yet";
  late->setKnobModel(true);
  EXPECT_EQ(late->modelFade, 0);
  EXPECT_TRUE(late->modelFadeStart);
  EXPECT_FALSE(late->modelsWaiting);
  EXPECT_TRUE(late->moving());
}

TEST(Moving, EachReasonToAnimate) {
  struct Case {
    const char* what;
    std::function<void(Editor&)> make;
  };
  const std::vector<Case> cases{
      {"wire", [](Editor& e) { e.wireSource = 0; }},
      {"scope", [](Editor& e) { e.scopeMoving = true; }},
      {"playhead", [](Editor& e) { e.playheadMoving = true; }},
      {"audio", [](Editor& e) { e.audioMoving = true; }},
      {"particles", [](Editor& e) { e.particlesMoving = true; }},
      {"sonogram", [](Editor& e) { e.sonogramMoving = true; }},
      {"breath", [](Editor& e) { e.breath.on = true; }},
      {"bypass", [](Editor& e) { e.values[size_t(index(params::Bypass))] = 1; }},
      {"fade", [](Editor& e) { e.modelFadeTime = 5; }},
      {"turn", [](Editor& e) { e.cardBack = true; }},
      {"robot", [](Editor& e) { e.robotMoving = true; }},
      {"glow", [](Editor& e) { e.cardGlows[2] = 0.5f; }},
  };
  AudioController host;
  auto rest = editor_test::makeEditor(host);
  EXPECT_FALSE(rest->moving());
  for (const Case& c : cases) {
    auto editor = editor_test::makeEditor(host);
    c.make(*editor);
    EXPECT_TRUE(editor->moving()) << c.what;
  }
  // A modulation depth on any row: the knob rings follow the LFO and the envelope.
  host.sound[size_t(Editor::envIndex(kRepeatMixRow))] = -0.1;
  EXPECT_TRUE(editor_test::makeEditor(host)->moving()) << "depth";
}

}  // namespace
}  // namespace motion_test
