// Repeats on the beat grid: what a trigger sizes from the knobs and the tempo, Repeat Chance's
// draw, and the rest pattern across metres and triplet grids.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;

const Repeat::Voice* newestVoice(const Engine& engine) {
  for (const Repeat::Voice& v : engine.repeat.voices) {
    if (v.active && v.gainTarget > 0.0f) return &v;
  }
  return nullptr;
}

TEST(RepeatChance, SplitMix64MatchesItsReferenceOutputs) {
  EXPECT_EQ(splitMix64(0), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(splitMix64(1), 0x910A2DEC89025CC1ull);
}

TEST(RepeatChance, DrawIsInUnitRangeAndEvenlySpread) {
  int below[4] = {};
  constexpr int kLines = 40000;
  for (int64_t line = -kLines / 2; line < kLines / 2; ++line) {
    const double u = lineDraw(line);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    below[static_cast<int>(u * 4)]++;
  }
  for (int q : below) EXPECT_NEAR(q / double(kLines), 0.25, 0.01);
  EXPECT_EQ(lineDraw(7), static_cast<double>(splitMix64(7) >> 40) / 16777216.0);
}

// The sizes of a trigger from Repeat Rate, Triplet, Size, Pitch, Count and the tempo.
TEST(RepeatTrigger, SizesTheRepeatFromKnobsAndTempo) {
  struct Case {
    const char* name;
    double tempo;
    double rate;  // Repeat Rate index
    bool triplet;
    double size, pitch, count;
    uint32_t slice;
    float ratio;
    uint32_t total;
  };
  const Case cases[] = {
      // 0.05 beat = 25 ms, raised to 50 ms; 0.8 of a 125 ms cell allows it.
      {"1/16 at 120", 120, 0, false, 0.05, 0, 8, 2400, 1.0f, 8 * 2400},
      {"1/1 at 60, size 0.2", 60, 4, false, 0.2, 12, 2, 9600, 2.0f, 2 * 9600},
      // The 0.8-cell cap (1.2 ms) is under four fades: four fades it is.
      {"1/16 at 10000", 10000, 0, false, 0.2, -24, 32, 288, 0.25f, 32 * 288},
      // 0.2 beat at 10 bpm is 1.2 s: held to the 0.6 s recording.
      {"1/1 at 10", 10, 4, false, 0.2, 7, 5, 28800, std::exp2(7.0f / 12.0f), 5 * 28800},
      // A triplet sixteenth at 120 is 83.3 ms: 0.8 of it is 66.7 ms, under the 100 ms size.
      {"1/16T at 120", 120, 0, true, 0.2, -5, 3, 3200, std::exp2(-5.0f / 12.0f), 3 * 3200},
      {"1/4 at 90", 90, 2, false, 0.125, 0, 4, 4000, 1.0f, 4 * 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    applySound(engine, {{RepeatRate, c.rate},
                        {RepeatTriplet, c.triplet ? 1.0 : 0.0},
                        {RepeatSize, c.size},
                        {RepeatPitch, c.pitch},
                        {RepeatCount, c.count}});
    engine.clock.tempo = c.tempo;
    engine.prepare(48000);
    engine.triggerRepeat();
    const Repeat::Voice* v = newestVoice(engine);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sliceLength, c.slice);
    EXPECT_FLOAT_EQ(v->ratio, c.ratio);
    EXPECT_EQ(v->totalLength, c.total);
  }
}

// Pitch, Size and Count take the LFO fresh at the line: its plain ramp at the beat position.
TEST(RepeatTrigger, LfoDepthReadsTheRampAtTheLine) {
  struct Case {
    double beat;
    float ratio;
  };
  // One cycle per beat; a depth of 0.5 on a centred pitch knob sweeps -24 to +24 semitones.
  for (Case c : {Case{0.0, 0.25f}, Case{0.25, 0.5f}, Case{8.5, 1.0f}, Case{3.75, 2.0f}}) {
    Engine engine;
    applySound(engine, {{RepeatPitch, 0}, {RepeatPitchLfo, 0.5}, {RepeatCountLfo, 1.0}});
    engine.prepare(48000);
    engine.modulation.lfo.cyclesPerBeat = 1.0;
    engine.clock.beatPosition = c.beat;
    engine.triggerRepeat();
    const Repeat::Voice* v = newestVoice(engine);
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->ratio, c.ratio) << c.beat;
    // Count 8 is 0.2 of its range: the ramp at 0.75 of a beat and above takes it to 32.
    const double lfo = 2.0 * (c.beat - std::floor(c.beat)) - 1.0;
    const double countKnob = std::clamp(0.2 + lfo, 0.0, 1.0);
    EXPECT_EQ(v->totalLength,
              v->sliceLength * std::max(2u, unsigned(std::lround(30 * countKnob + 2))));
  }
}

// Chance 0.5: a line plays exactly when its draw is under the chance, whatever came before; a
// skipped line silences what still plays.
TEST(RepeatChance, SameLineSameDecisionAndSkipsSilence) {
  Engine engine;
  applySound(engine, {{ParamId::Repeat, 1}, {RepeatChance, 0.5}});
  engine.prepare(48000);
  std::vector<bool> forward;
  int played = 0;
  constexpr int kLines = 2000;
  for (int64_t line = 0; line < kLines; ++line) {
    engine.triggerRepeat();  // something is playing when the line comes round
    engine.lineComesRound(line, true);
    const bool started = newestVoice(engine) != nullptr && newestVoice(engine)->frameCounter == 0;
    forward.push_back(started);
    played += started;
    // A trigger fades everything else, a skip fades everything: only a played line leaves a
    // voice on its way in.
    int rising = 0;
    for (const Repeat::Voice& v : engine.repeat.voices) rising += v.gainTarget > 0.0f;
    ASSERT_EQ(rising, started ? 1 : 0) << line;
    ASSERT_EQ(started, lineDraw(line) < 0.5) << line;
    engine.repeat.stop();
  }
  EXPECT_NEAR(played / double(kLines), 0.5, 0.04);
  for (int64_t line = kLines - 1; line >= 0; --line) {
    engine.lineComesRound(line, true);
    ASSERT_EQ(newestVoice(engine) != nullptr, forward[line]) << line;
    engine.repeat.stop();
  }
  // Without the chance test (Repeat just switched on while stopped) the line always plays.
  for (int64_t line = 0; line < 50; ++line) {
    engine.lineComesRound(line, false);
    EXPECT_NE(newestVoice(engine), nullptr);
    engine.repeat.stop();
  }
}

// The grid lines that start a repeat over `beats` of a playing transport from beat 0, found by
// running the engine a frame at a time; reported as line numbers of the grid.
std::set<int64_t> playedLines(Engine& engine, double beats) {
  std::set<int64_t> lines;
  const float silence[1] = {0.0f};
  float out[2][1];
  const auto frames = static_cast<size_t>(beats / engine.clock.beatsPerFrame);
  for (size_t i = 0; i < frames; ++i) {
    const double position = engine.clock.beatPosition;
    engine.process(silence, silence, out[0], out[1], 0, 1);
    for (const Repeat::Voice& v : engine.repeat.voices) {
      if (v.active && v.frameCounter == 1) {
        lines.insert(static_cast<int64_t>(std::floor(position / engine.repeatSettings.grid + 0.5)));
      }
    }
  }
  return lines;
}

uint64_t bits(std::initializer_list<int> steps) {
  uint64_t b = 0;
  for (int s : steps) b |= uint64_t{1} << s;
  return b;
}

std::set<int64_t> range(int64_t from, int64_t to, std::set<int64_t> except = {}) {
  std::set<int64_t> s;
  for (int64_t i = from; i < to; ++i) {
    if (!except.count(i)) s.insert(i);
  }
  return s;
}

TEST(RepeatPattern, RestsOnTheChosenTwelfthsOfTheBar) {
  struct Case {
    const char* name;
    double beatsPerBar;
    double rate;
    bool triplet;
    uint64_t pattern;
    double beats;
    std::set<int64_t> lines;
  };
  uint64_t allButTripletSteps = ((uint64_t{1} << 48) - 1) & ~bits({0, 8, 16, 24, 32, 40});
  uint64_t lastBeatOf44 = bits({36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47});
  const Case cases[] = {
      {"4/4, 1/4, downbeat rests", 4, 2, false, bits({0}), 8, range(0, 8, {0, 4})},
      {"4/4, 1/16, beat 3 rests", 4, 0, false, bits({24, 27, 30, 33}), 8,
       range(0, 32, {8, 9, 10, 11, 24, 25, 26, 27})},
      {"3/4 never reaches bits 36 to 47", 3, 0, false, lastBeatOf44, 6, range(0, 24)},
      {"3/4, 1/4, second beat rests", 3, 2, false, bits({12}), 6, range(0, 6, {1, 4})},
      // Beats 5 and 6 of a 6/4 bar read bits 0 to 23 again.
      {"6/4, 1/4, first beat's bit", 6, 2, false, bits({0}), 12, range(0, 12, {0, 4, 6, 10})},
      {"6/4, 1/4, second beat's bit", 6, 2, false, bits({12}), 12, range(0, 12, {1, 5, 7, 11})},
      // 1/4T lines fall on twelfths 0, 8, 16, 24, 32, 40: no other bit matters.
      {"1/4T, every other bit", 4, 2, true, allButTripletSteps, 8, range(0, 12)},
      {"1/4T, bit 8", 4, 2, true, bits({8}), 8, range(0, 12, {1, 7})},
      {"zero pattern", 4, 1, false, 0, 4, range(0, 8)},
      // A bar length that is no usable number puts every line on the bar's first twelfth.
      {"bar of no beats", 0, 2, false, bits({0}), 4, {}},
      {"bar not a number", std::nan(""), 2, false, bits({0}), 4, {}},
      {"endless bar", HUGE_VAL, 2, false, bits({0}), 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    applySound(engine, {{ParamId::Repeat, 1},
                        {RepeatRate, c.rate},
                        {RepeatTriplet, c.triplet ? 1.0 : 0.0},
                        {RepeatPattern, static_cast<double>(c.pattern)}});
    engine.clock.tempo = 480;  // short bars keep the frame-by-frame run quick
    engine.clock.beatsPerBar = c.beatsPerBar;
    engine.clock.playing = true;
    engine.prepare(48000);
    EXPECT_EQ(playedLines(engine, c.beats), c.lines);
  }
}

// A resting line silences the repeat still sounding from the line before.
TEST(RepeatPattern, RestingLineSilencesTheRunningRepeat) {
  Engine engine;
  applySound(engine, {{ParamId::Repeat, 1}, {RepeatRate, 2}, {RepeatCount, 32}});
  engine.clock.playing = true;
  engine.prepare(48000);
  engine.lineComesRound(3, true);
  ASSERT_NE(newestVoice(engine), nullptr);
  engine.setRepeatPattern(bits({0}));
  engine.lineComesRound(4, true);  // the next bar's downbeat
  EXPECT_EQ(newestVoice(engine), nullptr);
  EXPECT_TRUE(engine.repeat.anyActive());  // still fading out

  // Setting a pattern that rests the line just played silences at once.
  engine.lineComesRound(5, true);
  engine.clock.lastGridLine = 5;
  ASSERT_NE(newestVoice(engine), nullptr);
  engine.setRepeatPattern(bits({12}));
  EXPECT_EQ(newestVoice(engine), nullptr);
}

}  // namespace
}  // namespace formant::engine
