// The beat clock: grid lines with and without a transport, across block boundaries, loop wraps
// and jumps, and the bar position that the vowel steps read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;

constexpr double kRate = 48000.0;
constexpr int64_t kFramesPerBeat = 24000;  // 120 bpm at 48 kHz
constexpr double kBeatsPerFrame = 1.0 / kFramesPerBeat;

// Every step holds A, so the sequencer's step is the bar position in sixteenths.
constexpr uint64_t kAllA = 01111111111111111;

struct Clocked {
  Clocked(const testing::Overrides& sound, bool playing, double beat, double beatsPerBar) {
    applySound(engine, sound);
    engine.clock.tempo = 120.0;
    engine.clock.playing = playing;
    engine.clock.beatPosition = beat;
    engine.clock.beatsPerBar = beatsPerBar;
    engine.prepare(kRate);
    // A line coming round sets this to 0 before the frame's advance adds one frame's beats.
    engine.clock.beatsSinceGridLine = 1e9;
  }
  // Processes `frames` frames one at a time; true for each frame where a grid line came round.
  std::vector<bool> run(int64_t frames) {
    std::vector<bool> lines(static_cast<size_t>(frames));
    float in = 0.0f, out[2];
    for (int64_t f = 0; f < frames; ++f) {
      engine.process(&in, &in, &out[0], &out[1], 0, 1);
      lines[f] = engine.clock.beatsSinceGridLine == engine.clock.beatsPerFrame;
    }
    return lines;
  }
  Engine engine;
};

TEST(BeatClock, GridLinesWithATransportAcrossBlocksAndLoops) {
  struct Case {
    int numerator, denominator;
    double rate;  // Repeat Rate choice
    bool triplet;
    int64_t gridFrames;
    double loopStart, loopEnd;  // beats; equal for none
  };
  for (Case c : {
           Case{4, 4, 1, false, 12000, 0, 0},      // eighths
           Case{3, 4, 0, true, 4000, 1, 4},        // sixteenth triplets, loop of a bar
           Case{6, 8, 2, false, 24000, 0.5, 3.5},  // quarters, loop off the grid
           Case{7, 8, 1, true, 8000, 0.5, 3.5},    // eighth triplets
           Case{7, 8, 4, false, 96000, 0, 7},      // whole notes across two 7/8 bars
       }) {
    const double beatsPerBar = c.numerator * 4.0 / c.denominator;
    SCOPED_TRACE(::testing::Message()
                 << c.numerator << "/" << c.denominator << ", grid " << c.gridFrames << " frames");
    const testing::Overrides sound = {{params::Repeat, 1},
                                      {RepeatRate, c.rate},
                                      {RepeatTriplet, c.triplet ? 1.0 : 0.0},
                                      {VowelSteps, static_cast<double>(kAllA)}};
    Clocked framed(sound, true, 0.0, beatsPerBar);
    Clocked blocked(sound, true, 0.0, beatsPerBar);
    for (Clocked* e : {&framed, &blocked}) {
      e->engine.clock.loopStart = c.loopStart;
      e->engine.clock.loopEnd = c.loopEnd;
    }

    const int64_t total = 8 * kFramesPerBeat * 4 + 123;
    const int64_t loopStart = std::llround(c.loopStart * kFramesPerBeat);
    const int64_t loopEnd = std::llround(c.loopEnd * kFramesPerBeat);
    const auto positionFrames = [&](int64_t f) {
      if (loopEnd <= loopStart || f < loopEnd) return f;
      return loopStart + (f - loopEnd) % (loopEnd - loopStart);
    };

    // Frame by frame: the lines and the sequencer's step.
    float in = 0.0f, out[2];
    std::vector<double> beatAt(total + 1);
    std::vector<int64_t> framedLines(total + 1);
    for (int64_t f = 0; f < total; ++f) {
      beatAt[f] = framed.engine.clock.beatPosition;
      framed.engine.process(&in, &in, &out[0], &out[1], 0, 1);
      framedLines[f + 1] = framed.engine.clock.lastGridLine;
      const int64_t p = positionFrames(f);
      const bool line = framed.engine.clock.beatsSinceGridLine == kBeatsPerFrame;
      ASSERT_EQ(line, p % c.gridFrames == 0) << "frame " << f << ", position " << p;

      const double sixteenths =
          4.0 * std::fmod(static_cast<double>(p) / kFramesPerBeat, beatsPerBar);
      if (std::fabs(sixteenths - std::round(sixteenths)) > 1e-6) {
        ASSERT_EQ(framed.engine.modulation.vowel.lastStep, static_cast<int32_t>(sixteenths)) << f;
      }
    }
    beatAt[total] = framed.engine.clock.beatPosition;

    // The same frames in blocks of uneven sizes leave the clock exactly where it was.
    std::vector<float> silence(1024, 0.0f), left(1024), right(1024);
    const int64_t sizes[] = {1, 97, 1024, 333, 7, 1000};
    for (int64_t done = 0, n = 0; done < total; ++n) {
      const int64_t size = std::min(sizes[n % 6], total - done);
      blocked.engine.process(silence.data(), silence.data(), left.data(), right.data(), 0,
                             static_cast<uint32_t>(size));
      done += size;
      ASSERT_EQ(blocked.engine.clock.beatPosition, beatAt[done]) << done;
      ASSERT_EQ(blocked.engine.clock.lastGridLine, framedLines[done]) << done;
    }
  }
}

TEST(BeatClock, GridLinesWithoutATransport) {
  // Stopped at beat 5.3: the clock runs on from there at the last tempo; the grid, the bar
  // and the trace count from the clock origin, the LFO from the song position.
  Clocked e({{params::Repeat, 1}, {RepeatRate, 1}, {VowelSteps, static_cast<double>(kAllA)}}, false,
            5.3, 4.0);
  EXPECT_EQ(e.engine.clock.clockOrigin, 5.3);
  const int64_t frames = 5 * kFramesPerBeat;
  float in = 0.0f, out[2];
  for (int64_t f = 0; f < frames; ++f) {
    const double beat = e.engine.clock.beatPosition;
    e.engine.process(&in, &in, &out[0], &out[1], 0, 1);
    ASSERT_EQ(e.engine.clock.beatsSinceGridLine == kBeatsPerFrame, f % 12000 == 0) << f;
    ASSERT_NEAR(e.engine.modulation.lfo.output, lfoRamp(beat, 1.0, kBeatsPerFrame, 96.0), 1e-6)
        << f;
    if (f % 1500 != 0) {
      ASSERT_EQ(e.engine.modulation.vowel.lastStep, (f / 6000) % 16) << f;
    }
  }

  // Switching Repeat off and on while stopped moves the origin and starts a line at once.
  applyParam(e.engine, params::Repeat, 0);
  e.run(777);
  applyParam(e.engine, params::Repeat, 1);
  EXPECT_EQ(e.engine.clock.clockOrigin, e.engine.clock.beatPosition);
  const auto lines = e.run(30000);
  EXPECT_TRUE(lines[0]);
  EXPECT_TRUE(lines[12000]);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), true), 3);
}

TEST(BeatClock, JumpsAndResyncs) {
  // Eighths; the transport has played to beat 1.2, line 2 (beat 1) came round 0.2 beats ago.
  struct Case {
    const char* what;
    double jumpTo;  // beats
    bool resync;
    double window;      // beats
    int64_t firstLine;  // frames after the jump
  };
  for (Case c : {
           Case{"over a line, within the window", 1.8, true, 0.6, 0},
           Case{"over a line, beyond the window", 1.8, true, 0.2, 4800},
           Case{"no jump at all: the line already came round", 1.7, true, 0.6, 7200},
           Case{"onto a line", 2.0, true, 0.0, 0},
           Case{"backwards without a resync", 0.1, false, 0.0, 33600},
           Case{"backwards with a resync", 0.1, true, 0.0, 9600},
       }) {
    SCOPED_TRACE(c.what);
    Clocked e({{params::Repeat, 1}, {RepeatRate, 1}}, true, 0.0, 4.0);
    const auto before = e.run(28800);
    ASSERT_EQ(std::count(before.begin(), before.end(), true), 3);
    e.engine.clock.beatPosition = c.jumpTo;
    if (c.resync) e.engine.resyncClock(c.window);
    const auto lines = e.run(2 * kFramesPerBeat);
    const auto first = std::find(lines.begin(), lines.end(), true);
    EXPECT_EQ(first - lines.begin(), c.firstLine);
  }
}

TEST(BeatClock, NonsenseClockFieldsLeaveTheSoundFinite) {
  struct Case {
    const char* what;
    double beat, tempo, beatsPerBar, loopStart, loopEnd;
  };
  const double nan = std::nan("");
  for (Case c : {
           Case{"position not a number", nan, 120, 4, 0, 0},
           Case{"position beyond any line", 1e300, 120, 4, 0, 0},
           Case{"infinite position", -HUGE_VAL, 120, 4, 0, 0},
           Case{"tempo 0", 3.0, 0, 4, 0, 0},
           Case{"bar of no beats", 3.0, 120, 0, 0, 0},
           Case{"bar not a number", 3.0, 120, nan, 0, 0},
           Case{"loop of nothing", 3.0, 120, 4, 2, 2 + 1e-15},
           Case{"bar of many beats far into the song", 1e18, 120, 1e20, 0, 0},
       }) {
    SCOPED_TRACE(c.what);
    for (bool playing : {true, false}) {
      Engine engine;
      applySound(engine, {{params::Repeat, 1},
                          {VowelSteps, static_cast<double>(kAllA)},
                          {CutoffLfo, 0.5},
                          {VowelLfo, 0.5},
                          {FormantMix, 1},
                          {RepeatPattern, 0x0f0f0f0f0f0f}});
      engine.clock.playing = playing;
      engine.clock.beatPosition = c.beat;
      engine.clock.tempo = c.tempo;
      engine.clock.beatsPerBar = c.beatsPerBar;
      engine.clock.loopStart = c.loopStart;
      engine.clock.loopEnd = c.loopEnd;
      engine.prepare(kRate);
      engine.clock.beatsPerFrame = c.tempo / 60.0 / kRate;
      std::vector<float> in(4000), left(4000), right(4000);
      for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * std::sin(0.05f * i);
      engine.process(in.data(), in.data(), left.data(), right.data(), 0, 4000);
      for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
      }
      EXPECT_TRUE(std::isfinite(engine.modulation.lfo.output));
    }
  }
}

}  // namespace
}  // namespace formant::engine
