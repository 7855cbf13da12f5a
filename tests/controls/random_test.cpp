// A seeded random run over everything Controls takes: controls appear, vanish, are disabled and
// freed; pointer, wheel, key, text, composition, tick, gamepad, navigation and accessibility
// events arrive; handlers cancel, move focus or rebuild the list. After each `end` the focus, the
// hover and every pressed contact are listed and enabled, the focused field's caret and anchor
// sit on grapheme boundaries inside its text, and no edit grew a text past the limit.
//
// It runs for QUENZ_CONTROLS_RANDOM_SECONDS (default 1) from QUENZ_CONTROLS_SEED (default 1);
// tools/checks/54-controls-asan.sh runs it longer under AddressSanitizer and UBSan.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "tarn/ui/canvas.h"
#include "tarn/ui/unicode.h"
#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

const char* const kPieces[] = {
    "a",
    "Z",
    " ",
    "e\xCC\x81",
    "\xD7\xA9",
    "\xD7\x9C\xD6\xB8",
    "\xD9\x85",
    "\xD9\x8E",
    "7",
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
    "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
    "\t",
    "\n",
    "\x7F",
    "\xC3",
    "\x80",
    "\xE2\x80\x8D",
    "\xEF\xBF\xBD",
    "\xE0\xB8\x81\xE0\xB8\xB3",
};

class RandomRun {
 public:
  explicit RandomRun(uint32_t seed) : rng_(seed) {
    for (auto& c : pool_) c = std::make_unique<Control>();
    for (auto& c : pool_) shape(*c);
  }

  void step() {
    const int what = pick(100);
    if (what < 8) {
      frame();
    } else if (what < 10) {
      renew();
    } else if (what < 14) {
      ownerEdit();
    } else {
      event();
    }
    if (pick(20) == 0) {
      canvas_.reset(500, 500);
      ui_.draw(canvas_);
      nodes_.clear();
      ui_.accessible(nodes_);
    }
    for (auto& c : pool_) (void)ui_.state(*c);
  }

  // The checks after an end.
  void check() {
    const auto listedEnabled = [&](const Control* c) {
      return c == nullptr || (ui_.item(c) != nullptr && !c->disabled);
    };
    ASSERT_TRUE(listedEnabled(ui_.focused));
    ASSERT_TRUE(listedEnabled(ui_.hovered));
    for (const Controls::Contact& k : ui_.contacts) ASSERT_TRUE(listedEnabled(k.pressed));
    if (Control* f = ui_.focused; f && f->kind == ControlKind::TextField) {
      ASSERT_LE(f->caret, f->text.size());
      ASSERT_LE(f->anchor, f->text.size());
      ASSERT_TRUE(onBoundary(f->text, f->caret)) << f->caret;
      ASSERT_TRUE(onBoundary(f->text, f->anchor)) << f->anchor;
    }
  }

  bool failed() const { return testing::Test::HasFatalFailure(); }

 private:
  static bool onBoundary(const std::string& text, size_t pos) {
    for (size_t at = 0;; at = nextGrapheme(text, at)) {
      if (at == pos) return true;
      if (at >= text.size()) return false;
    }
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  Control& any() { return *pool_[size_t(pick(int(pool_.size())))]; }

  std::string randomText(int pieces) {
    std::string s;
    for (int i = 0; i < pieces; ++i) s += kPieces[pick(int(std::size(kPieces)))];
    return s;
  }

  // Random kind, range, content and text, and a handler that may re-enter.
  void shape(Control& c) {
    c.kind = ControlKind(pick(6));
    c.disabled = pick(6) == 0;
    c.min = float(pick(3)) - 1;
    c.max = c.min + (pick(5) == 0 ? 0 : real(0.001f, 200));
    c.step = pick(4) == 0 ? 0 : real(0.0001f, 10);
    c.value = real(-10, 210);
    c.contentHeight = real(0, 900);
    c.contentWidth = real(0, 900);
    c.text = pick(8) == 0 ? std::string(4090 + size_t(pick(20)), 'x') : randomText(pick(12));
    c.caret = size_t(pick(40));
    c.anchor = size_t(pick(40));
    c.icon = pick(3);
    c.label = pick(2) ? "Label" : "";
    c.onPress = nullptr;
    if (pick(3) == 0) c.onPress = [this](Point, bool) { handler(); };
    c.onChange = [this] { handler(); };
  }

  void handler() {
    if (depth_ > 1) return;
    ++depth_;
    switch (pick(8)) {
      case 0:
        ui_.cancel();
        break;
      case 1:
        ui_.focus(&any());
        break;
      case 2:
        frame();
        break;  // rebuilds the list from inside an event
      case 3:
        ui_.cancelPointer();
        break;
      default:
        break;
    }
    --depth_;
  }

  // A new list: a random subset, some under scroll areas listed before them.
  void frame() {
    ui_.begin(500, 500, uiFont());
    std::vector<Control*> parents;
    for (auto& c : pool_) {
      if (pick(4) == 0) continue;
      if (pick(10) == 0) c->disabled = !c->disabled;
      const Rect r{real(-50, 480), real(-50, 480), pick(10) == 0 ? 0 : real(0, 250), real(0, 250)};
      Control* parent =
          !parents.empty() && pick(2) ? parents[size_t(pick(int(parents.size())))] : nullptr;
      ui_.add(*c, r, parent);
      if (c->kind == ControlKind::ScrollArea) parents.push_back(c.get());
    }
    ui_.end();
    check();
  }

  // The owner frees a control the last list does not hold and makes a new one.
  void renew() {
    const size_t i = size_t(pick(int(pool_.size())));
    if (ui_.item(pool_[i].get())) return;
    pool_[i] = std::make_unique<Control>();
    shape(*pool_[i]);
  }

  // The owner changes a control between frames.
  void ownerEdit() {
    Control& c = any();
    switch (pick(4)) {
      case 0:
        c.text = pick(4) == 0 ? std::string(5000, 'y') : randomText(pick(6));
        break;
      case 1:
        c.caret = size_t(pick(5000));
        break;
      case 2:
        c.disabled = !c.disabled;
        break;
      default:
        c.value = real(-1000, 1000);
        break;
    }
    limits_.clear();
  }

  void event() {
    // What every text may grow to: its size now or the limit.
    limits_.clear();
    for (auto& c : pool_) limits_.push_back(std::max(c->text.size(), Controls::kMaxText));
    // Half the points land inside a listed item, edges included.
    float x = real(-60, 560), y = real(-60, 560);
    if (!ui_.items.empty() && pick(2)) {
      const Rect r = ui_.items[size_t(pick(int(ui_.items.size())))].rect;
      x = r.x + real(0, 1) * r.width;
      y = r.y + real(0, 1) * r.height;
    }
    switch (pick(13)) {
      case 0:
      case 1:
      case 2:
        ui_.pointer(PointerPhase(pick(5)), pick(3) - 1, x, y, pick(2) == 0);
        break;
      case 3:
        ui_.wheel(x, y, real(-300, 300));
        break;
      case 4:
      case 5:
        ui_.key(Key(pick(43)), pick(3) != 0, pick(2) == 0, pick(4) == 0);
        break;
      case 6:
        ui_.insert(randomText(pick(8)));
        break;
      case 7:
        ui_.compose(randomText(pick(3)), size_t(pick(12)));
        break;
      case 8:
        ui_.tick(pick(10) == 0 ? std::nanf("") : real(-0.1f, 0.7f));
        break;
      case 9: {
        GamepadState pad;
        pad.connected = pick(10) != 0;
        pad.buttons = uint32_t(rng_()) &
                      (GamepadState::kConfirm | GamepadState::kPadUp | GamepadState::kPadDown |
                       GamepadState::kPadLeft | GamepadState::kPadRight);
        if (pick(2)) pad.buttons = 0;
        for (float& a : pad.axes) a = pick(2) ? 0 : real(-1, 1);
        ui_.gamepad(pad, real(0, 0.2f));
        break;
      }
      case 10:
        ui_.navigate(Arrow(pick(4)));
        break;
      case 11:
        ui_.accessibleAction(size_t(pick(int(pool_.size()) + 2)), AccessibleAction(pick(4)),
                             real(-500, 500), randomText(pick(6)));
        break;
      default:
        if (pick(2))
          ui_.focusState(&any(), pick(2) == 0);
        else
          (void)ui_.selectedText(), (void)ui_.caret();
        break;
    }
    for (size_t i = 0; i < pool_.size(); ++i)
      ASSERT_LE(pool_[i]->text.size(), limits_[i]) << "an edit grew a text past the limit";
  }

  std::mt19937 rng_;
  std::array<std::unique_ptr<Control>, 24> pool_;
  Controls ui_;
  Canvas canvas_;
  std::vector<AccessibleNode> nodes_;
  std::vector<size_t> limits_;
  int depth_ = 0;
};

double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

TEST(ControlsRandom, SeededRunKeepsTheInvariants) {
  const double seconds = envNumber("QUENZ_CONTROLS_RANDOM_SECONDS", 1);
  const auto seed = uint32_t(envNumber("QUENZ_CONTROLS_SEED", 1));
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  RandomRun run(seed);
  long steps = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 100; ++i) {
      run.step();
      if (run.failed()) FAIL() << "seed " << seed << ", step " << steps;
      ++steps;
    }
  }
  RecordProperty("steps", std::to_string(steps));
}

}  // namespace
}  // namespace tarn::ui::test
