// The editor's pure queries: the model picture's areas, the sonogram's colours, the mouth's vowel
// weights and shape, the playhead, the vowel sequencer and the wire's rest point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "editor/editor.h"
#include "editor/motion/motion.h"
#include "editor/theme/keys.h"
#include "engine/params.h"
#include "tests/editor/motion/audio_fixture.h"

namespace {

using editor::Editor;
using tarn::ui::Color;
using tarn::ui::Rect;
namespace params = formant::params;

// The case tables set NaN and infinity beside ordinary inputs because clamping alone does not
// settle them: comparisons with NaN are false, so the queries' answers for them are pinned here.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using motion_test::Keep;

TEST(Pictures, FacesTileThePictureAndTheNameFollowsTheTheme) {
  // Faces stand five to a row, 48 units apart, from y = 64. Face 7 is column 2 of row 1, so x = 2
  // x 48 = 96 and y = 64 + 48 = 112.
  EXPECT_EQ(Editor::faceArea(0), (Rect{0, 64, 48, 48}));
  EXPECT_EQ(Editor::faceArea(7), (Rect{96, 112, 48, 48}));
  EXPECT_EQ(Editor::faceArea(22), (Rect{96, 256, 48, 48}));  // third cell of the fifth row
  // Every face inside the faces' area, none overlapping the mouth or each other's cells.
  const Rect faces = Editor::facesArea();
  for (int i = 0; i < 23; ++i) {
    const Rect r = Editor::faceArea(i);
    EXPECT_EQ(r.intersect(faces), r) << i;
    // A product of 0 allows a face to share an edge with the mouth but no area.
    EXPECT_EQ(r.intersect(Editor::mouthArea()).width * r.intersect(Editor::mouthArea()).height, 0);
  }
  // kNameHeight is a global that the queries read when called, so the test takes a Keep on it
  // before writing. The name area takes the new 20, while the about name's area stays 32 high.
  Keep keep(editor::kNameHeight);
  editor::kNameHeight = 20;
  EXPECT_EQ(Editor::nameHeight(), 20);
  EXPECT_EQ(Editor::nameArea(), (Rect{120, 0, 60, 20}));
  EXPECT_EQ(Editor::aboutNameArea(), (Rect{0, 304, 96, 32}));
}

TEST(Pictures, SonogramColoursRunAlongTheOutputRampTheShortWayRound) {
  Keep keep(editor::kSpectrumOutput);
  editor::ColourRamp& ramp = editor::kSpectrumOutput;
  // Nine stops make eight segments, so a level's place on the ramp is level x 8: 0.9375 gives 7.5,
  // halfway from stop 7 (280, 50, 45) to stop 8 (320, 50, 50). The first two stops are then
  // replaced so that their hues lie on either side of 0 degrees.
  for (int i = 0; i < editor::kRampStops; ++i) ramp[size_t(i)] = {40.0f * i, 50, 10.0f + 5 * i};
  ramp[0] = {350, 80, 20};
  ramp[1] = {10, 40, 40};
  struct Case {
    float level;
    Color expected;
  };
  for (const Case c : {
           Case{0, Color::hsla(350, 80, 20)},
           Case{-1, Color::hsla(350, 80, 20)},
           Case{kNaN, Color::hsla(350, 80, 20)},
           Case{1, Color::hsla(320, 50, 50)},  // the last stop: i = 7, t = 1
           Case{5, Color::hsla(320, 50, 50)},
           Case{1 / 16.0f, Color::hsla(0, 60, 30)},    // halfway from 350 to 10 degrees: 0, not 180
           Case{0.9375f, Color::hsla(300, 50, 47.5f)},  // halfway between the last two stops
       }) {
    const Color got = Editor::sonogramColor(c.level);
    EXPECT_NEAR(got.red, c.expected.red, 1e-5) << c.level;
    EXPECT_NEAR(got.green, c.expected.green, 1e-5) << c.level;
    EXPECT_NEAR(got.blue, c.expected.blue, 1e-5) << c.level;
    EXPECT_EQ(got.alpha, 1);
  }
}

TEST(Mouth, VowelWeightsBlendTwoNeighboursAndReadNonFinitePositionsAsA) {
  using W = std::array<float, 5>;
  struct Case {
    float position;
    W weights;
  };
  // Position x 4 is the place along the five weights: 0.6 gives 2.4, so weight 2 gets 0.6 and
  // weight 3 gets 0.4. Finite positions beyond the ends clamp to the nearer one, but infinity
  // reads as the first vowel, not the last.
  for (const Case c : {Case{0.6f, W{0, 0, 0.6f, 0.4f, 0}}, Case{0, W{1, 0, 0, 0, 0}},
                       Case{1, W{0, 0, 0, 0, 1}}, Case{2, W{0, 0, 0, 0, 1}},
                       Case{-3, W{1, 0, 0, 0, 0}}, Case{kNaN, W{1, 0, 0, 0, 0}},
                       Case{std::numeric_limits<float>::infinity(), W{1, 0, 0, 0, 0}}}) {
    const W got = Editor::vowelWeights(c.position);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[size_t(k)], c.weights[size_t(k)], 1e-6) << c.position;
  }
  // A float holds 1/64 exactly, so the loop reaches 1 itself and lands on each vowel's own
  // position as well as between them.
  for (float p = 0; p <= 1; p += 1.0f / 64) {
    const W w = Editor::vowelWeights(p);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0f), 1, 1e-6) << p;
    EXPECT_LE(std::count_if(w.begin(), w.end(), [](float v) { return v > 0; }), 2) << p;
  }
}

TEST(Mouth, ShapesComeFromTheFormantsOfTheVowelsAround) {
  // A: F1 730, F2 1090; U: F1 300, F2 870; halfway from A to E the geometric means.
  const auto shape = [](double f1, double f2) {
    // Width follows F2 on a log scale from 800 to 2400 Hz, the opening follows F1 linearly from
    // 250 to 760 Hz, and the lip thickens as the mouth narrows. U gives w = 0.076 and o = 0.098:
    // half width 15.99, half height 3.67, lip 8.23.
    const double w = std::clamp(std::log(f2 / 800) / std::log(3.0), 0.0, 1.0);
    const double o = std::clamp((f1 - 250) / 510, 0.0, 1.0);
    return std::array<double, 3>{14 + 26 * w, 2 + 17 * o, 5 + 3.5 * (1 - w)};
  };
  struct Case {
    float position;
    std::array<double, 3> expected;
  };
  // Between vowels the formants blend in their logarithms: halfway from A to E is about 622 and
  // 1416 Hz, where plain means would give 630 and 1465.
  for (const Case c : {Case{0, shape(730, 1090)}, Case{kNaN, shape(730, 1090)},
                       Case{-1, shape(730, 1090)}, Case{1, shape(300, 870)},
                       Case{7, shape(300, 870)},
                       Case{0.125f, shape(std::sqrt(730.0 * 530), std::sqrt(1090.0 * 1840))}}) {
    const Editor::MouthShape m = Editor::mouthShape(c.position);
    EXPECT_NEAR(m.halfWidth, c.expected[0], 1e-3) << c.position;
    EXPECT_NEAR(m.halfHeight, c.expected[1], 1e-3) << c.position;
    EXPECT_NEAR(m.lip, c.expected[2], 1e-3) << c.position;
  }
}

editor::HeardTiming timing(double beat, double transportBeat, double beatsPerBar,
                           double tempo = 120) {
  editor::HeardTiming t;
  t.beat = beat;
  t.transportBeat = transportBeat;
  t.beatsPerBar = beatsPerBar;
  t.tempo = tempo;
  return t;
}

TEST(Playhead, WrapsIntoTheBarAndNeverReachesItsEnd) {
  struct Case {
    double beat, transport, perBar, expected;
  };
  // The playhead is beat less transportBeat, wrapped into the bar: 0.5 - 1 = -0.5 becomes 3.5. A
  // bar length that is not finite and positive counts as 4 beats, so 5 gives 1, yet 1e12 is a
  // valid length and leaves 5 alone. A beat that is not finite gives 0.
  for (const Case c : {
           Case{9.5, 1, 4, 0.5}, Case{0.5, 1, 4, 3.5}, Case{7, 0, 3, 1},
           Case{-1e-17, 0, 4, 0},  // rounds to the bar's end: 0
           Case{5, 0, 1e12, 5}, Case{5, 0, kInf, 1}, Case{5, 0, std::nan(""), 1},
           Case{5, 0, -3, 1}, Case{5, 0, 0, 1},
           Case{std::nan(""), 0, 4, 0}, Case{kInf, 0, 4, 0},
       }) {
    const double got = editor::motion::playheadBeats(timing(c.beat, c.transport, c.perBar));
    EXPECT_DOUBLE_EQ(got, c.expected) << c.beat << " " << c.transport << " " << c.perBar;
  }
}

// The pattern travels as a double: sixteen slots of 3 bits take 48 bits, within the 53 that a
// double holds exactly, so no step is lost to rounding.
formant::state::Values sound(uint64_t steps, bool bypass = false, double glide = 0,
                             uint64_t octaves = 0) {
  formant::state::Values v{};
  v[size_t(params::kParamIndices[params::VowelSteps])] = double(steps);
  v[size_t(params::kParamIndices[params::VowelStepsBypass])] = bypass ? 1 : 0;
  v[size_t(params::kParamIndices[params::VowelGlide])] = glide;
  v[size_t(params::kParamIndices[params::VowelStepOctaves])] = double(octaves);
  return v;
}
// An empty slot is 0 and the vowels are 1 to 5, so E on step 1 is 2 << 3 = 16.
uint64_t slot(int s, int vowel) { return uint64_t(vowel) << (3 * s); }

TEST(Sequencer, SoundsWhenAStepLookedAtHoldsAVowel) {
  struct Case {
    uint64_t steps;
    bool bypass;
    double perBar;
    bool on;
  };
  // A beat has four steps, and steps past 15 start again at slot 0. The very long bar is capped at
  // 1048576 steps, a multiple of 16, so its last step falls on slot 15.
  for (const Case c : {
           Case{0, false, 4, false},                      // empty pattern
           Case{slot(15, 3), false, 4, true},             // the last step of a 4/4 bar
           Case{slot(15, 3), true, 4, false},             // bypassed
           Case{slot(3, 6) | slot(9, 7), false, 4, false},  // 6 and 7 are no vowels
           Case{slot(12, 1), false, 2, false},            // 8 steps: slot 12 is never played
           Case{slot(12, 1), false, 7, true},             // 28 steps: every slot
           Case{slot(15, 2), false, 1e12, true},          // 1048576 steps: the last reads slot 15
           Case{slot(15, 2), false, kInf, true},          // as 4 beats
           Case{slot(15, 2), false, std::nan(""), true},
           Case{slot(15, 2), false, -3, true},
       }) {
    EXPECT_EQ(editor::motion::vowelStepsOn(sound(c.steps, c.bypass), c.perBar), c.on)
        << std::hex << c.steps << std::dec << " " << c.perBar;
  }
}

TEST(Sequencer, SteppedVowelAtTheHeardPosition) {
  using formant::engine::VowelStep;
  const auto check = [](const VowelStep& got, int from, int vowel, double progress, int fromOctave,
                        int octave) {
    EXPECT_EQ(got.fromVowel, from);
    EXPECT_EQ(got.vowel, vowel);
    EXPECT_NEAR(got.progress, progress, 1e-9);
    EXPECT_EQ(got.fromOctave, fromOctave);
    EXPECT_EQ(got.octave, octave);
  };
  const uint64_t ae = slot(0, 1) | slot(1, 2);  // A on step 0, E on step 1
  {
    SCOPED_TRACE("inactive: bypassed, empty, 6 and 7, a slot the bar never reaches");
    for (const auto& [values, perBar] :
         {std::pair{sound(ae, true), 4.0}, std::pair{sound(0), 4.0},
          std::pair{sound(slot(2, 6) | slot(4, 7)), 4.0}, std::pair{sound(slot(12, 3)), 2.0}}) {
      const editor::HeardTiming t = timing(0, 0, perBar);
      // With nothing to sound the result is a finished move from vowel 0 to vowel 0, not a glide
      // still under way.
      check(editor::motion::steppedVowel(values, &t), 0, 0, 1, 0, 0);
    }
    const editor::HeardTiming seven = timing(0, 0, 7);
    // Step 0 is empty, so the vowel is the last one before it: looking back over the bar's start
    // from step 27 finds 5 at step 15.
    EXPECT_EQ(editor::motion::steppedVowel(sound(slot(15, 5)), &seven).vowel, 5);
  }
  {
    SCOPED_TRACE("without timing: position 0, no glide");
    // A on step 0 comes from E because step 1 is the last filled step of the bar before. Progress
    // is 1 although the glide is set to 1.
    check(editor::motion::steppedVowel(sound(ae, false, 1), nullptr), 2, 1, 1, 0, 0);
  }
  {
    SCOPED_TRACE("into step 1 at 120 bpm with no Vowel Glide: the 5 ms glide (0.01 beat)");
    // Step 1 starts at beat 0.25; 0.005 beats in is halfway through a glide of 0.04 sixteenths.
    const editor::HeardTiming t = timing(8.255, 8, 4);
    // Beat 8.255 less 8 is 1.02 sixteenths, so 0.02 into step 1. The octave bits give step 1
    // octave 1 and leave step 0 at 0.
    check(editor::motion::steppedVowel(sound(ae, false, 0, 1ull << 2), &t), 1, 2, 0.5, 0, 1);
    const editor::HeardTiming slow = timing(8.255, 8, 4, -50);  // no tempo: no glide at all
    check(editor::motion::steppedVowel(sound(ae), &slow), 1, 2, 1, 0, 0);
  }
  {
    SCOPED_TRACE("bars that are no length read as 4 beats");
    for (const double perBar : {kInf, std::nan(""), -3.0, 0.0}) {
      // Vowel 4 follows E, held since step 1. Position 15.6 is 0.6 into the step, long past the
      // 0.04 glide, so progress is 1.
      const editor::HeardTiming t = timing(3.9, 0, perBar);  // step 15 of 16
      check(editor::motion::steppedVowel(sound(ae | slot(15, 4)), &t), 2, 4, 1, 0, 0);
    }
  }
}

TEST(Wire, RestsBelowTheChordsMiddleMoreWhenLevel) {
  using tarn::ui::Point;
  struct Case {
    Point socket, end, rest;
  };
  // The sag is added to y, which grows downwards. It scales with 0.5 + 0.5 x |dx| / length: the 30
  // by 40 chord is 50 long, so the factor is 0.8 and the sag 2 x 13.35 x 0.8 = 21.35.
  for (const Case c : {
           Case{{100, 50}, {400, 50}, {250, 50 + 160.156f}},   // level: 2 sqrt(0.375 x 300 x 57)
           Case{{100, 50}, {100, 350}, {100, 200 + 80.078f}},  // hanging: half of it
           Case{{100, 50}, {100, 50}, {100, 50}},              // on the socket: no sag
           Case{{0, 0}, {30, 40}, {15, 20 + 2 * std::sqrt(0.375f * 50 * (3.5f + 6)) * 0.8f}},
       }) {
    const Point got = editor::motion::wireBendAtRest(c.socket, c.end);
    EXPECT_NEAR(got.x, c.rest.x, 1e-3);
    EXPECT_NEAR(got.y, c.rest.y, 1e-3);
  }
}

}  // namespace
