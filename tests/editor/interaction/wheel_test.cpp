// The wheel: dials turned by notches and by precise deltas, stepped parameters a step per notch,
// step octaves, what swallows it, and deltas that are no number or far out of range.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(Interaction, TheWheelTurnsTheDialUnderIt) {
  const Point resonance = Editor::knobCenter(kResonanceRow);
  const Point rate = Editor::lfoRateCenter();
  const struct {
    const char* what;
    Point at;
    params::ParamId id;
    double from;
    std::vector<float> deltas;
    unsigned modifiers;
    double to;
  } cases[] = {
      {"three notches: 15 % of the range", resonance, params::Resonance, 0.2, {10, 10, 10}, 0, 0.35},
      {"with Shift: 1.5 %", resonance, params::Resonance, 0.2, {10, 10, 10}, kShift, 0.215},
      {"down, clamped", resonance, params::Resonance, 0.04, {-10}, 0, 0},
      {"a stepped dial: nothing until 10 units", rate, params::LfoRate, 2, {3, 3, 3}, 0, 2},
      {"the fourth 3 makes a step, 2 kept", rate, params::LfoRate, 2, {3, 3, 3, 3, 8}, 0, 4},
      {"a precise delta", resonance, params::Resonance, 0.2, {2.5f}, 0, 0.2125},
      {"1e30 up: the top", resonance, params::Resonance, 0.2, {1e30f}, 0, 1},
      {"1e30 on a stepped dial: the top", rate, params::LfoRate, 1, {1e30f, -4}, 0, 5},
      {"-1e30 on a stepped dial: the bottom", rate, params::LfoRate, 3, {-1e30f}, 0, 0},
      {"no number: nothing", resonance, params::Resonance, 0.2, {kNaN, 10}, 0, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sound(c.id, c.from);
    for (float d : c.deltas) EXPECT_TRUE(e().wheel(c.at.x, c.at.y, d, c.modifiers));
    EXPECT_NEAR(value(c.id), c.to, 1e-6);
    EXPECT_EQ(e().gestureParam, index(c.id)) << "one wheel gesture";
    e().end();
  }
}

TEST_F(Interaction, TheWheelOverNodesHandlesAndSteps) {
  // A peak node turns Formant Q; a depth handle its depth.
  const Point node = e().peakNodeCenter(1);
  sound(params::FormantQ, 4);
  e().wheel(node.x, node.y, 10, 0);
  EXPECT_NEAR(value(params::FormantQ), 4 + 0.05 * 29, 1e-6);
  sound(params::RepeatChanceEnv, -0.5);
  const Point handle = Editor::handleCenter(kRepeatChanceRow, 1);
  e().wheel(handle.x, handle.y, 10, 0);
  EXPECT_NEAR(value(params::RepeatChanceEnv), -0.4, 1e-6);
  EXPECT_NEAR(e().envHandles[kRepeatChanceRow].value, -0.4f, 1e-6);
  e().end();

  // A step's octave: a step per notch, clamped to one octave either way.
  const tarn::ui::Rect row = Editor::vowelStepKnobsBounds();
  const Point knob{row.x + row.width * 9.5f / 16, row.y + row.height / 2};
  const auto octave = [&] {
    return params::stepOctave(params::packedBits(value(params::VowelStepOctaves)), 9);
  };
  sound(params::VowelStepOctaves, double(params::withStepOctave(0, 9, -1)));
  EXPECT_TRUE(e().wheel(knob.x, knob.y, -10, 0));
  EXPECT_EQ(octave(), -1);
  EXPECT_TRUE(e().wheel(knob.x, knob.y, 20, 0));
  EXPECT_EQ(octave(), 1);
  EXPECT_TRUE(e().wheel(knob.x, knob.y, -1e30f, 0));
  EXPECT_EQ(octave(), -1);
  EXPECT_TRUE(e().wheel(knob.x, knob.y, kNaN, 0));
  EXPECT_EQ(octave(), -1);
  e().end();
  const Calls calls = host.take();
  const std::string begun = "beginEdit " + std::to_string(index(params::VowelStepOctaves));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), begun), 1) << "one gesture";
  // Between the knobs of a long bar there is nothing to turn: the host gets the wheel.
  e().timing = {0, 64, 120, 0, 0};
  e().timingKnown = true;
  EXPECT_FALSE(e().wheel(knob.x, knob.y, 10, 0));
  EXPECT_FALSE(e().wheel(150, 30, 10, 0)) << "nothing under the header's empty space";
}

TEST_F(Interaction, WhatSwallowsTheWheel) {
  const Point resonance = Editor::knobCenter(kResonanceRow);
  const Point cutoff = Editor::knobCenter(kCutoffRow);
  sound(params::Resonance, 0.2);
  // While a knob is dragged.
  e().pointer(0, cutoff.x, cutoff.y, 0);
  EXPECT_TRUE(e().wheel(resonance.x, resonance.y, 10, 0));
  e().pointer(2, cutoff.x, cutoff.y, 0);
  // While a value field is open.
  e().typing = Editor::Typing::Value;
  EXPECT_TRUE(e().wheel(resonance.x, resonance.y, 10, 0));
  e().typing = Editor::Typing::None;
  // Over an open dial menu, outside its box.
  e().dialMenu.dial = 1;
  e().dialMenu.box = {100, 100, 120, 80};
  e().layout();
  EXPECT_TRUE(e().wheel(resonance.x, resonance.y, 10, 0));
  e().dialMenu.dial = -1;
  // With the preset menu open and no more user presets than it shows.
  host.userPresets.assign(16, "Mine");
  e().readUserPresets();
  e().presetMenuOpen = true;
  e().layout();
  EXPECT_TRUE(e().wheel(300, 200, -10, 0));
  EXPECT_EQ(e().firstPresetRow, 0);
  EXPECT_EQ(value(params::Resonance), 0.2);
  EXPECT_EQ(e().gestureParam, -1);
}

TEST_F(Interaction, TheWheelScrollsTheMenus) {
  // The user presets, a row per notch down, the rest kept; far deltas stop at the ends.
  host.userPresets.assign(40, "Mine");
  make();
  e().readUserPresets();
  e().presetMenuOpen = true;
  e().layout();
  EXPECT_TRUE(e().wheel(300, 200, -25, 0));
  EXPECT_EQ(e().firstPresetRow, 2);
  EXPECT_EQ(e().presetWheelRest, -5);
  EXPECT_TRUE(e().wheel(300, 200, -1e30f, 0));
  EXPECT_EQ(e().firstPresetRow, 24);
  EXPECT_TRUE(e().wheel(300, 200, kNaN, 0));
  EXPECT_TRUE(e().wheel(300, 200, 1e30f, 0));
  EXPECT_EQ(e().firstPresetRow, 0);
  EXPECT_TRUE(e().wheel(30, 200, -10, 0)) << "outside the list";
  EXPECT_EQ(e().firstPresetRow, 0);
  e().presetMenuOpen = false;

  // The dial menu, 22 units a notch, its rows moving with it.
  e().dialMenu.dial = 0;
  e().dialMenu.box = {100, 100, 160, 100};
  e().dialMenu.contentHeight = 200;
  e().dialMenu.rows.resize(8);
  for (int i = 0; i < 8; ++i) {
    auto& r = e().dialMenu.rows[size_t(i)];
    r.item.kind = 0;
    r.item.enabled = true;
    r.rect = {104, 104 + 22.0f * float(i), 152, 22};
  }
  e().dialMenu.highlighted = 2;
  e().layout();
  EXPECT_TRUE(e().wheel(150, 150, -10, 0));
  EXPECT_EQ(e().dialMenu.scroll, 22);
  EXPECT_EQ(e().dialMenu.rows[0].rect.y, 82);
  EXPECT_EQ(e().dialMenu.highlighted, -1);
  EXPECT_TRUE(e().wheel(150, 150, -1e30f, 0));
  EXPECT_EQ(e().dialMenu.scroll, 108) << "the content less the box, less 8";
  EXPECT_TRUE(e().wheel(150, 150, kNaN, 0));
  EXPECT_EQ(e().dialMenu.scroll, 108);
}

}  // namespace
}  // namespace interaction_test
