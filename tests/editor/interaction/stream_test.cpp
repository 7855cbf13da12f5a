// A seeded random stream of pointer, wheel, double-click and leave events with random modifiers and
// tick times, at points on and off the canvas, near the controls, far out of range and no number,
// over a sound and a heard bar that change now and then. After every event: at most one gesture
// is open on the controller, it is the editor's, every value sent lies in its parameter's range,
// and after a release or a cancel none is open.
//
// It runs for QUENZ_STREAM_SECONDS (1 s unless set; the sanitizer check runs it longer).
#include <chrono>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>

#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

// A controller that checks the gestures and values it is sent.
class CheckingController : public FakeController {
 public:
  std::set<int> open;
  std::string fault;  // the first rule broken

  void beginEdit(int index) override {
    if (!open.insert(index).second) note("a second begin on " + std::to_string(index));
    if (open.size() > 1) note("two gestures open");
  }
  void edit(int index, double value) override {
    const params::ParamDef& def = params::kParams[size_t(index)];
    if (!open.count(index)) note("an edit outside its gesture on " + std::to_string(index));
    if (!(value >= def.min && value <= def.max)) note("a value out of range on " + std::string(def.name));
    if (def.stepped && value != std::round(value)) note("a stepped value between steps");
    sound[size_t(index)] = value;
  }
  void endEdit(int index) override {
    if (!open.erase(index)) note("an end without a begin on " + std::to_string(index));
  }
  bool undo() override { return false; }
  bool redo() override { return false; }
  void randomize(formant::presets::Dice) override {}
  bool resizeEditor(uint32_t, uint32_t) override { return true; }

 private:
  void note(const std::string& what) {
    if (fault.empty()) fault = what;
  }
};

double streamSeconds() {
  const char* text = std::getenv("QUENZ_STREAM_SECONDS");
  const double s = text ? std::atof(text) : 1.0;
  return s > 0 && s < 600 ? s : 1.0;
}

TEST(InteractionStream, RandomInputKeepsTheProtocol) {
  const int theme = Editor::currentTheme();
  const bool robot = Editor::robotShown();
  Editor::useTheme(0);
  Editor::showRobot(false);
  const char* seedText = std::getenv("QUENZ_STREAM_SEED");
  const uint32_t seed = seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  const auto chance = [&](double p) { return uniform(0, 1) < p; };

  CheckingController host;
  host.userPresets.assign(30, "Mine");
  auto editor = editor_test::makeEditor(host);
  Editor& e = *editor;
  long long now = editor::steadyNow();

  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const auto point = [&]() -> Point {
    const double r = uniform(0, 1);
    if (r < 0.02) return {kNaN, float(uniform(0, 830))};
    if (r < 0.04) return {float(uniform(0, 706)), chance(0.5) ? 1e30f : -1e30f};
    if (r < 0.07) return {float(uniform(-200, 900)), float(uniform(-200, 1000))};
    if (r < 0.5 && !e.controls.items.empty()) {
      // Near a listed control.
      const auto& item =
          e.controls.items[size_t(random() % e.controls.items.size())];
      return {float(item.rect.x + uniform(-4, item.rect.width + 4)),
              float(item.rect.y + uniform(-4, item.rect.height + 4))};
    }
    return {float(uniform(0, 706)), float(uniform(0, 830))};
  };
  const auto delta = [&]() -> float {
    const double r = uniform(0, 1);
    if (r < 0.03) return kNaN;
    if (r < 0.06) return chance(0.5) ? 1e30f : -1e30f;
    if (r < 0.1) return 0;
    return float(uniform(-25, 25));
  };

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(streamSeconds());
  long events = 0;
  bool pressed = false;
  while (std::chrono::steady_clock::now() < deadline && host.fault.empty()) {
    for (int burst = 0; burst < 64; ++burst, ++events) {
      const unsigned modifiers = chance(0.7) ? 0 : unsigned(random() % 8);
      const double r = uniform(0, 1);
      int phase = -1;
      if (r < 0.08) {
        phase = 0;
      } else if (r < 0.55) {
        phase = 1;
      } else if (r < 0.63) {
        phase = chance(0.85) ? 2 : 3;
      } else if (r < 0.78) {
        const Point p = point();
        e.wheel(p.x, p.y, delta(), modifiers);
      } else if (r < 0.8) {
        const Point p = point();
        if (!e.doubleClick(p.x, p.y)) phase = 0;
      } else if (r < 0.81) {
        e.leave();
      } else if (r < 0.93) {
        // Ticks now and then far apart, now and then backwards.
        now += chance(0.05) ? -(long long)(uniform(0, 1e9)) : (long long)(uniform(0, 300e6));
        e.tickAt(now);
      } else if (r < 0.95) {
        // The host changes the sound or the heard bar meanwhile.
        const int i = int(random() % params::kParamCount);
        const auto& def = params::kParams[size_t(i)];
        if (host.open.count(i) == 0)
          host.sound[size_t(i)] = def.stepped ? std::round(uniform(def.min, def.max))
                                              : uniform(def.min, def.max);
        const double bars[] = {4, 3.5, 0, -1, 1e9, std::nan(""), 0.1};
        e.timing = {uniform(-1e6, 1e6), bars[random() % 7], 120, uniform(-10, 10), 0};
        e.timingKnown = chance(0.8);
        e.shownLfo = float(uniform(-1, 1));
        e.shownEnv = float(uniform(-1, 1));
      } else if (r < 0.97) {
        // A menu or the card now and then (presses on their backdrops close them again).
        e.presetMenuOpen = chance(0.5);
        e.settingsMenuOpen = !e.presetMenuOpen && chance(0.3);
        e.cardTurn = chance(0.2) ? float(uniform(0, 1)) : 0;
        e.relayout = true;
      } else {
        e.end();
      }
      if (phase >= 0) {
        const Point p = point();
        if (phase == 0) pressed = true;
        if (phase >= 2) pressed = false;
        const int before = e.gestureParam;
        e.pointer(phase, p.x, p.y, modifiers);
        if (phase >= 2 && !host.open.empty())
          host.fault = "a gesture left open by a release at (" + std::to_string(p.x) + ", " +
                       std::to_string(p.y) + ") modifiers " + std::to_string(modifiers) +
                       ", before on " + std::to_string(before) + ", now " +
                       std::to_string(*host.open.begin());
      }
      if (host.open.size() > 1) host.fault = "two gestures open";
      const int mine = e.gestureParam;
      if (mine < 0 ? !host.open.empty() : host.open.count(mine) == 0)
        host.fault = "the editor's gesture is not the controller's";
      if (!host.fault.empty()) break;
    }
  }
  EXPECT_EQ(host.fault, "") << "after " << events << " events";
  if (pressed) e.pointer(3, 0, 0, 0);
  // A wheel gesture stays open until a quarter second of ticks without a step.
  const bool wheeling = e.wheelGesture;
  now += 300'000'000;
  e.tickAt(now);
  EXPECT_TRUE(host.open.empty()) << (wheeling ? "after a wheel gesture" : "after a press");
  editor.reset();
  EXPECT_TRUE(host.open.empty()) << "the editor's end closes what it opened";
  Editor::useTheme(theme);
  Editor::showRobot(robot);
}

}  // namespace
}  // namespace interaction_test
