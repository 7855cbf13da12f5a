// The drags, against what they must agree with rather than their own formulas: the sliders against
// their own thumb points, the ring against its dots, the peak nodes against where the engine's
// coefficients put them after the drag, the strip and the lane against the engine's rules for the
// pattern and the sequencer at the beats shown under the pointer.
#include <bit>
#include <cmath>

#include "engine/modulation.h"
#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

const params::ParamDef& def(params::ParamId id) { return params::kParams[size_t(index(id))]; }

double at(params::ParamId id, double t) {
  const double v = def(id).min + t * (def(id).max - def(id).min);
  return def(id).stepped ? std::round(v) : v;
}

TEST_F(Interaction, SlidersJumpKeepAndSpanTheirRange) {
  const struct {
    int row;
    params::ParamId id;
  } sliders[] = {{11, params::RepeatPitch}, {12, params::RepeatSize}, {13, params::RepeatCount},
                 {14, params::RepeatDecay}, {15, params::RepeatChance}, {16, params::RepeatMix},
                 {3, params::FormantMix},   {8, params::FormantQ},     {9, params::FormantGain},
                 {10, params::FormantShift}};
  for (const auto& s : sliders) {
    SCOPED_TRACE(def(s.id).name);
    const double tolerance = 1e-4 * (def(s.id).max - def(s.id).min);
    // A press away from the thumb jumps to the point's place.
    sound(s.id, at(s.id, 0.1));
    click(Editor::sliderPoint(s.row, 0.8f));
    EXPECT_NEAR(value(s.id), at(s.id, 0.8), tolerance);
    // A press on the thumb keeps the value.
    host.take();
    click(Editor::sliderPoint(s.row, 0.8f));
    const int i = index(s.id);
    EXPECT_EQ(host.take(), (Calls{"beginEdit " + std::to_string(i), "endEdit " + std::to_string(i)}));
    // A drag from one end to the other spans the range.
    sound(s.id, def(s.id).min);
    drag(Editor::sliderPoint(s.row, 0), Editor::sliderPoint(s.row, 1), 0, 16);
    EXPECT_NEAR(value(s.id), def(s.id).max, tolerance);
  }
  // Repeat's sliders read right and up as more: the two cancel, or add up.
  const float w = editor::repeatSliderRow.width;
  const Point decay = Editor::sliderPoint(kRepeatDecayRow, 0);
  sound(params::RepeatDecay, 0);
  drag(decay, {decay.x + w / 2, decay.y + w / 2});
  EXPECT_NEAR(value(params::RepeatDecay), 0, 1e-6);
  drag(decay, {decay.x + w / 2, decay.y - w / 2});
  EXPECT_NEAR(value(params::RepeatDecay), 1, 1e-6);
}

TEST_F(Interaction, TheVowelRing) {
  // Each vowel's dot gives exactly its vowel; less than 4 units of movement keeps it.
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    sound(params::Vowel, 0.6);
    const Point dot = Editor::vowelLetterCenter(k);
    run({{0, dot}, {1, {dot.x + 2, dot.y + 2}}});
    EXPECT_EQ(value(params::Vowel), k / 4.0);
    e().pointer(2, dot.x + 2, dot.y + 2, 0);
    EXPECT_EQ(value(params::Vowel), k / 4.0);
  }
  // A press in the ring's top gap changes nothing until the pointer moves, then (dx - dy) / 120.
  const Point c = editor::ringCenter;
  const Point gap{c.x, c.y - (editor::kRingInner + editor::kRingOuter) / 2};
  sound(params::Vowel, 0.5);
  e().pointer(0, gap.x, gap.y, 0);
  EXPECT_EQ(host.take(), Calls{"beginEdit 27"});
  e().pointer(1, gap.x + 6, gap.y - 6, 0);
  EXPECT_NEAR(value(params::Vowel), 0.6, 1e-6);
  e().pointer(2, gap.x + 6, gap.y - 6, 0);
  // Inside the ring the same; with Shift a tenth of it.
  e().pointer(0, c.x, c.y, 0);
  e().pointer(1, c.x + 60, c.y, kShift);
  EXPECT_NEAR(value(params::Vowel), 0.65, 1e-6);
  e().pointer(2, c.x + 60, c.y, kShift);
  // A press elsewhere on the ring jumps there and follows round it.
  const Point i = Editor::vowelTrackPoint(0.5f);  // the bottom, on the thumb's track
  sound(params::Vowel, 0);
  const Point e1 = Editor::vowelTrackPoint(0.4f);
  drag(e1, i);
  EXPECT_NEAR(value(params::Vowel), 0.5, 1e-4);
}

class Nodes : public Interaction {
 protected:
  // A sound whose nodes move with the vowel, the shift and an LFO on the formants.
  void SetUp() override {
    Interaction::SetUp();
    sound(params::Vowel, 0.4);
    sound(params::FormantShift, 3);
    sound(params::Formant2Lfo, 0.3);
    sound(params::Formant1Env, -0.2);
    e().shownLfo = 0.5f;
    e().shownEnv = 0.25f;
  }
};

TEST_F(Nodes, ANodeLandsUnderThePointer) {
  // Dragged sideways it lands where the pointer went, by the engine's coefficients: the axis is
  // logarithmic, so F0 times 1000^(dx / width).
  for (int n = 0; n < 3; ++n) {
    for (const float dx : {-37.0f, 23.0f}) {
      SCOPED_TRACE(::testing::Message() << "node " << n << " by " << dx);
      const Point p = e().peakNodeCenter(n);
      ASSERT_EQ(e().nodeAt(p), n);
      drag(p, {p.x + dx, p.y + 1});
      EXPECT_NEAR(e().peakNodeCenter(n).x, p.x + dx, 0.05);
    }
  }
  // Mid-glide of the vowel sequencer the same holds.
  sound(params::VowelSteps, double(params::withStepVowel(params::withStepVowel(0, 0, 1), 1, 5)));
  sound(params::VowelStepOctaves, double(params::withStepOctave(0, 1, 1)));
  sound(params::VowelGlide, 1);
  e().timing = {0.25 + 0.1, 4, 120, 0, 0};  // a tenth of a beat into step 1's glide
  e().timingKnown = true;
  ASSERT_LT(e().steppedVowel().progress, 1);
  const Point p = e().peakNodeCenter(1);
  drag(p, {p.x + 30, p.y});
  EXPECT_NEAR(e().peakNodeCenter(1).x, p.x + 30, 0.05);
}

TEST_F(Nodes, UpAndDownIsGainAfterThreeUnits) {
  const Point p = e().peakNodeCenter(2);
  host.take();
  e().pointer(0, p.x, p.y, 0);
  e().pointer(1, p.x + 2, p.y - 2, 0);
  EXPECT_EQ(host.take(), Calls{}) << "3 units or less decide nothing";
  const float tenth = (editor::curveBottom - editor::curveTop) / 10;
  e().pointer(1, p.x + 2, p.y - tenth, 0);
  e().pointer(2, p.x + 2, p.y - tenth, 0);
  EXPECT_NEAR(value(params::FormantGain), 6, 1e-4) << "the plot spans 60 dB";
  EXPECT_EQ(host.take().front(), "beginEdit " + std::to_string(index(params::FormantGain)));
}

TEST_F(Interaction, FaderAndGlideGrabTheirThumbs) {
  const tarn::ui::Rect fader = Editor::outputFaderBounds();
  const float x = fader.x + fader.width / 2;
  const float thumb = Editor::outputFaderY(-12);
  sound(params::OutputLevel, -12);
  click({x, thumb + 3});
  EXPECT_NEAR(value(params::OutputLevel), -12, 1e-4) << "3 units below the thumb grabs it";
  drag({x, thumb + 3}, {x, thumb + 3 + editor::levelHeight / 6});
  EXPECT_NEAR(value(params::OutputLevel), -22, 1e-4);
  sound(params::OutputLevel, -12);
  click({x, thumb + 20});
  EXPECT_NEAR(value(params::OutputLevel), -12 - 20 * 60 / editor::levelHeight, 1e-4)
      << "20 units below it jumps";

  const tarn::ui::Rect glide = Editor::vowelGlideBounds();
  const float left = glide.x + editor::kBarThumbRadius + 1.5f;  // the 60-unit slider's left end
  const float y = glide.y + glide.height / 2;
  sound(params::VowelGlide, 0.5);
  drag({left + 32, y}, {left + 47, y});
  EXPECT_NEAR(value(params::VowelGlide), 0.75, 1e-6);
  click({left + 12, y});
  EXPECT_NEAR(value(params::VowelGlide), 0.2, 1e-6);
}

// The heard bar, for the strip and the lane.
struct Bar {
  const char* what;
  double beatsPerBar, now, origin;
  int rate;
  bool triplet;
};
const Bar kBars[] = {
    {"4/4, quarters", 4, 2.5, 0, 2, false},
    {"7/8, eighths", 3.5, 9.2, 1.75, 1, false},
    {"4/4, quarter triplets", 4, 7.1, 0, 2, true},
    {"far into the song", 4, 1e6 + 1.3, 0.5, 1, false},
    {"before the origin", 3, -5.25, 2, 0, false},
};

class Timed : public Interaction {
 protected:
  void use(const Bar& bar) {
    make();
    sound(params::RepeatRate, bar.rate);
    sound(params::RepeatTriplet, bar.triplet ? 1 : 0);
    e().timing = {bar.now, bar.beatsPerBar, 120, bar.origin, 0};
    e().timingKnown = true;
    beats = bar.beatsPerBar;
    origin = bar.origin;
    spacing = params::kRateBeats[size_t(bar.rate)] * (bar.triplet ? 2.0 / 3 : 1.0);
    const double barStart = bar.origin + beats * std::floor((bar.now - bar.origin) / beats);
    shownFrom = barStart;
    heard = bar.now - barStart;
  }
  // The strip's point at fraction f of its width, and the beat of the song it shows there.
  Point stripPoint(double f) const {
    const tarn::ui::Rect s = Editor::repeatStripBounds();
    return {float(s.x + f * s.width), s.y + s.height / 2};
  }
  double songBeat(Point p) const {
    const tarn::ui::Rect s = Editor::repeatStripBounds();
    const double shown = beats * (double(p.x) - s.x) / s.width;
    return shown < heard ? shownFrom + shown : shownFrom - beats + shown;
  }
  // Whether the engine rests the Repeat slot that starts the grid cell holding `beat`.
  bool engineRests(double beat) const {
    const double line = spacing * std::floor(beat / spacing);
    const double q = formant::engine::positionInBar(line, origin, beats);
    const double twelfth = std::fmod(std::floor(12 * q + 0.000001), 48);
    return params::patternRest(params::packedBits(value(params::RepeatPattern)),
                               static_cast<long long>(twelfth));
  }

  double beats = 4, origin = 0, spacing = 1, shownFrom = 0, heard = 0;
};

TEST_F(Timed, TheStripMutesTheSlotsTheEngineRests) {
  for (const Bar& bar : kBars) {
    SCOPED_TRACE(bar.what);
    use(bar);
    for (const double f : {0.04, 0.31, 0.52, 0.77, 0.97}) {
      SCOPED_TRACE(f);
      const Point p = stripPoint(f);
      sound(params::RepeatPattern, 0);
      click(p);
      EXPECT_TRUE(engineRests(songBeat(p))) << "a click mutes the slot";
      click(p);
      EXPECT_EQ(value(params::RepeatPattern), 0) << "a second click plays it again";
    }
    // A drag across the whole strip mutes every slot of the bar shown.
    sound(params::RepeatPattern, 0);
    drag(stripPoint(0.001), stripPoint(0.999), 0, 40);
    for (double f = 0.005; f < 1; f += 0.01) EXPECT_TRUE(engineRests(songBeat(stripPoint(f)))) << f;
  }
  // A triplet slot of 2/3 beat spans 8 twelfths.
  use(kBars[2]);
  sound(params::RepeatPattern, 0);
  click(stripPoint(0.01));
  EXPECT_EQ(std::popcount(params::packedBits(value(params::RepeatPattern))), 8);
}

TEST_F(Timed, TheLanePaintsTheVowelsTheSequencerPlays) {
  const tarn::ui::Rect lane = Editor::vowelStepsBounds();
  const auto heardAt = [&](Point p) {
    const double beat = beats * (double(p.x) - lane.x) / lane.width;
    return formant::engine::vowelSteppedAt(params::packedBits(value(params::VowelSteps)), beat,
                                           beats, 0, 0)
        .vowel;
  };
  for (const Bar& bar : kBars) {
    SCOPED_TRACE(bar.what);
    use(bar);
    e().laneDrag.paintVowel = 1;
    const float y = lane.y + lane.height / 2;
    const Point a{float(lane.x + lane.width * 0.13), y}, b{float(lane.x + lane.width * 0.61), y};
    // An empty step takes the last painted vowel; 7 units up paint the next.
    click(a);
    EXPECT_EQ(heardAt(a), 1);
    drag(b, {b.x, b.y - 7});
    EXPECT_EQ(heardAt(b), 2);
    EXPECT_EQ(e().laneDrag.paintVowel, 2);
    // A tap on a filled step clears it; a drag from a filled step erases what it crosses.
    click(b);
    EXPECT_EQ(heardAt(b), 1) << "the step before sounds on";
    drag(a, {lane.x + lane.width * 0.9f, y});
    EXPECT_EQ(value(params::VowelSteps), 0);
  }
}

TEST_F(Interaction, AStepsOctaveKnob) {
  const tarn::ui::Rect row = Editor::vowelStepKnobsBounds();
  const Point knob{row.x + row.width * 5.5f / 16, row.y + row.height / 2};
  ASSERT_EQ(e().stepKnobAt(knob), 5);
  // A step a 10 units, rounded: 4 units change nothing, and no gesture opens.
  drag(knob, {knob.x, knob.y - 4});
  EXPECT_EQ(host.take(), Calls{});
  drag(knob, {knob.x, knob.y - 25});
  EXPECT_EQ(params::stepOctave(params::packedBits(value(params::VowelStepOctaves)), 5), 1);
  drag(knob, {knob.x, knob.y + 40});
  EXPECT_EQ(params::stepOctave(params::packedBits(value(params::VowelStepOctaves)), 5), -1);
  EXPECT_EQ(e().stepKnobDrag, -1);
  // In a bar of 64 beats a step's column is too narrow for a knob.
  e().timing = {0, 64, 120, 0, 0};
  e().timingKnown = true;
  EXPECT_EQ(e().stepKnobAt(knob), -1);
}

}  // namespace
}  // namespace interaction_test
