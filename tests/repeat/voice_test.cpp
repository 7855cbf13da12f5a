// The Repeat's voices on their own: slice sizes, counts, decay, reverse, Tape and Stretch pitch.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/repeat.h"

namespace formant::engine {
namespace {

constexpr double kRate = 48000.0;

// Sums the active voices the way the engine does; returns the left sum per frame. The input is
// the same on both channels. `activeFrames` counts the frames that found a voice active.
std::vector<float> play(Repeat& repeat, const std::vector<float>& input,
                        int* activeFrames = nullptr) {
  std::vector<float> out(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (activeFrames != nullptr && repeat.anyActive()) ++*activeFrames;
    float left = 0.0f, right = 0.0f;
    for (Repeat::Voice& v : repeat.voices) {
      if (v.active) v.process(input[i], input[i], left, right, repeat.fade, repeat.decayFactor);
    }
    EXPECT_EQ(left, right) << "frame " << i;
    out[i] = left;
  }
  return out;
}

Repeat::Voice* activeVoice(Repeat& repeat) {
  for (Repeat::Voice& v : repeat.voices) {
    if (v.active && v.gainTarget > 0.0f) return &v;
  }
  return nullptr;
}

std::vector<float> sine(size_t frames, double hz, float level) {
  std::vector<float> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    s[i] = level * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / kRate));
  }
  return s;
}

// Sign changes in [from, to).
int zeroCrossings(const std::vector<float>& s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if ((s[i - 1] < 0.0f) != (s[i] < 0.0f)) ++n;
  }
  return n;
}

double rms(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(RepeatVoice, PrepareSizesBuffersAndFades) {
  struct Case {
    double rate;
    uint32_t buffer, fade, spliceStep;
  };
  for (Case c : {Case{48000, 28801, 72, 4}, Case{44100, 26461, 66, 4}, Case{96000, 57601, 144, 8},
                 Case{8000, 4801, 16, 1}}) {
    Repeat repeat;
    repeat.prepare(c.rate);
    EXPECT_EQ(repeat.bufferLength, c.buffer) << c.rate;
    EXPECT_EQ(repeat.fade, c.fade) << c.rate;
    EXPECT_EQ(repeat.spliceStep, c.spliceStep) << c.rate;
    EXPECT_FALSE(repeat.anyActive());
  }
}

TEST(RepeatVoice, SliceIsRoundedAndKeptBetweenFourFadesAndTheBuffer) {
  struct Case {
    double seconds;
    uint32_t frames;
  };
  for (Case c : {Case{0.05, 2400}, Case{0.1, 4800}, Case{0.0012, 288}, Case{0.0, 288},
                 Case{0.6, 28800}, Case{0.9, 28800}, Case{0.00001 + 1000.5 / kRate, 1001}}) {
    Repeat repeat;
    repeat.prepare(kRate);
    repeat.count = 3;
    repeat.trigger(c.seconds, 1.0f);
    const Repeat::Voice* v = activeVoice(repeat);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sliceLength, c.frames) << c.seconds;
    EXPECT_EQ(v->totalLength, 3 * c.frames) << c.seconds;
  }
}

TEST(RepeatVoice, UnpreparedTriggerDoesNothing) {
  Repeat repeat;
  repeat.trigger(0.1, 1.0f);
  EXPECT_FALSE(repeat.anyActive());
}

// The voice records for one slice, repeats until Count slices have passed and is then idle.
TEST(RepeatVoice, PlaysCountSlicesInAllThenGoesIdle) {
  for (int32_t count : {2, 5, 32}) {
    for (bool stretch : {false, true}) {
      Repeat repeat;
      repeat.prepare(kRate);
      repeat.count = count;
      repeat.stretch = stretch;
      repeat.trigger(0.05, stretch ? 1.5f : 1.0f);
      const uint32_t slice = activeVoice(repeat)->sliceLength;
      int activeFrames = 0;
      const std::vector<float> out =
          play(repeat, sine(count * slice + 1000, 300, 0.5f), &activeFrames);
      // The fade-out ends on the last frame of the total length.
      EXPECT_NEAR(activeFrames, count * static_cast<int>(slice), 1) << count << " " << stretch;
      EXPECT_GT(rms(out, (count - 1) * slice + 500, count * slice - 500), 0.1);
      EXPECT_EQ(rms(out, count * slice, out.size()), 0.0);
    }
  }
}

// Decay 0.5: after the live pass the repeats sound at 0.5, 0.25, 0.125 of the slice.
TEST(RepeatVoice, EachRepeatIsQuieterByTheDecay) {
  for (bool stretch : {false, true}) {
    Repeat repeat;
    repeat.prepare(kRate);
    repeat.count = 4;
    repeat.stretch = stretch;
    repeat.decayFactor = 0.5f;
    // Stretch with a pitch, so the grains really run; a steady input keeps every grain level.
    repeat.trigger(0.1, stretch ? 2.0f : 1.0f);
    const uint32_t slice = activeVoice(repeat)->sliceLength;
    ASSERT_EQ(slice, 4800u);
    const std::vector<float> out = play(repeat, std::vector<float>(5 * slice, 0.8f));
    float expected = 0.8f;
    for (uint32_t k = 0; k < 4; ++k) {
      // Inside piece 0 of each repeat: away from every fade and grain crossfade.
      const size_t at = k * slice + 300;
      EXPECT_NEAR(out[at], expected, 1e-5) << "repeat " << k << (stretch ? " stretch" : " tape");
      expected *= 0.5f;
    }
  }
}

// The live pass plays forward; the repeats play the slice backwards.
TEST(RepeatVoice, ReverseReadsTheSliceBackwards) {
  Repeat repeat;
  repeat.prepare(kRate);
  repeat.count = 3;
  repeat.reverse = true;
  repeat.trigger(0.05, 1.0f);
  const uint32_t slice = activeVoice(repeat)->sliceLength;
  std::vector<float> ramp(3 * slice);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % slice) / slice;
  const std::vector<float> out = play(repeat, ramp);
  for (uint32_t t = 100; t < slice - 100; t += 97) {
    EXPECT_NEAR(out[t], ramp[t], 1e-6) << t;
    EXPECT_NEAR(out[slice + t], static_cast<float>(slice - t) / slice, 1e-5) << t;
    EXPECT_NEAR(out[2 * slice + t], static_cast<float>(slice - t) / slice, 1e-5) << t;
  }
}

// +12 semitones: Tape plays the slice at double speed (double frequency, each repeat half as
// long); Stretch doubles the frequency and keeps each repeat a slice long.
TEST(RepeatVoice, TapeSpeedsUpStretchKeepsTheLength) {
  constexpr double kHz = 500.0;
  const std::vector<float> input = sine(9600 * 3, kHz, 0.5f);
  for (bool stretch : {false, true}) {
    SCOPED_TRACE(stretch ? "stretch" : "tape");
    Repeat repeat;
    repeat.prepare(kRate);
    repeat.count = 3;
    repeat.stretch = stretch;
    repeat.decayFactor = 0.5f;
    repeat.trigger(0.2, 2.0f);
    const Repeat::Voice& v = *activeVoice(repeat);
    const uint32_t slice = v.sliceLength;
    ASSERT_EQ(slice, 9600u);
    EXPECT_EQ(v.stretched, stretch);
    if (stretch) {
      EXPECT_GE(v.pieces, 4u);
    }
    const std::vector<float> out = play(repeat, input);

    // Frequency: crossings per frame against the input's, in the first repeat.
    const double inputRate = zeroCrossings(input, 200, slice - 200) / double(slice - 400);
    const size_t from = slice + 200, to = slice + slice / 2 - 200;
    const double outputRate = zeroCrossings(out, from, to) / double(to - from);
    EXPECT_NEAR(outputRate / inputRate, 2.0, 0.1);

    // Length: with Decay 0.5, Tape's second repeat (quieter by half) starts half a slice in.
    const double firstHalf = rms(out, slice + 200, slice + slice / 2 - 200);
    const double secondHalf = rms(out, slice + slice / 2 + 200, 2 * slice - 200);
    EXPECT_NEAR(firstHalf, 0.25 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(secondHalf / firstHalf, stretch ? 1.0 : 0.5, 0.05);
  }
}

// Grains continue the waveform where the previous grain left it: the spliced output of a sine
// never jumps by much more than the pitched sine's own steepest step, and its level does not
// dip where two grains overlap out of phase.
TEST(RepeatVoice, StretchSplicesWithoutStepsOrDips) {
  constexpr double kHz = 220.0;
  constexpr float kLevel = 0.5f;
  const size_t period = static_cast<size_t>(std::ceil(kRate / kHz));
  for (float semitones : {-12.0f, -5.0f, 7.0f, 12.0f, 19.0f}) {
    SCOPED_TRACE(semitones);
    const float ratio = std::exp2(semitones / 12.0f);
    Repeat repeat;
    repeat.prepare(kRate);
    repeat.count = 4;
    repeat.stretch = true;
    repeat.trigger(0.3, ratio);
    const uint32_t slice = activeVoice(repeat)->sliceLength;
    const std::vector<float> out = play(repeat, sine(4 * slice, kHz, kLevel));
    const double steepest = kLevel * 2.0 * std::numbers::pi * kHz * ratio / kRate;
    double worst = 0.0;
    for (size_t i = slice + 1; i < 4 * slice; ++i) {
      worst = std::max(worst, std::fabs(double(out[i]) - out[i - 1]));
    }
    EXPECT_LT(worst, 1.6 * steepest + kLevel / repeat.fade);

    // The quietest peak over any stretch of one period of the input, inside the repeats.
    float quietest = kLevel;
    for (size_t k = 1; k < 4; ++k) {
      for (size_t at = k * slice + 2 * period; at + 3 * period < (k + 1) * slice; at += 7) {
        float peak = 0.0f;
        for (size_t i = at; i < at + period; ++i) peak = std::max(peak, std::fabs(out[i]));
        quietest = std::min(quietest, peak);
      }
    }
    EXPECT_GT(quietest, 0.9f * kLevel);
  }
}

// Three voices at most: a fourth trigger takes the quietest, and every trigger fades the others.
TEST(RepeatVoice, SpliceSearchFindsTheSameStartAtEitherWidth) {
  // Stretch at +7, forward and reversed, on a tone with noise in it: every grain's splice
  // search scores its candidates four at a time under AVX2, with the scalar score's bits.
  if (!supported(InstructionSet::Avx2)) GTEST_SKIP() << "the processor lacks AVX2";
  std::vector<float> input = sine(30000, 233.0, 0.5f);
  uint32_t state = 1;
  for (float& x : input) {
    state = state * 1664525u + 1013904223u;
    x += 0.2f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
  }
  for (bool reversed : {false, true}) {
    std::vector<float> outs[2];
    for (int wide = 0; wide < 2; ++wide) {
      Repeat repeat;
      repeat.prepare(kRate);
      repeat.instructionSet = wide ? InstructionSet::Avx2 : InstructionSet::Sse2;
      repeat.stretch = true;
      repeat.reverse = reversed;
      repeat.count = 6;
      const std::vector<float> head(input.begin(), input.begin() + 100);
      play(repeat, head);
      repeat.trigger(0.15, 1.4983071f);
      outs[wide] = play(repeat, std::vector<float>(input.begin() + 100, input.end()));
    }
    ASSERT_EQ(outs[0].size(), outs[1].size());
    for (size_t i = 0; i < outs[0].size(); ++i) {
      ASSERT_EQ(outs[0][i], outs[1][i]) << "frame " << i << (reversed ? ", reversed" : "");
    }
  }
}

TEST(RepeatVoice, TriggerTakesAnIdleVoiceThenTheQuietest) {
  Repeat repeat;
  repeat.prepare(kRate);
  repeat.count = 32;
  const std::vector<float> input(200, 0.3f);
  repeat.trigger(0.1, 1.0f);
  play(repeat, input);
  repeat.trigger(0.1, 1.0f);
  EXPECT_EQ(repeat.voices[0].gainTarget, 0.0f);
  EXPECT_TRUE(repeat.voices[1].active);
  play(repeat, std::vector<float>(30, 0.3f));  // voice 0 half faded, voice 1 half in
  repeat.trigger(0.1, 1.0f);
  EXPECT_TRUE(repeat.voices[2].active);
  play(repeat, std::vector<float>(10, 0.3f));
  int taken = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(repeat.voices[i].active);
    if (repeat.voices[i].gain < repeat.voices[taken].gain) taken = i;
  }
  repeat.trigger(0.1, 1.0f);
  EXPECT_EQ(repeat.voices[taken].frameCounter, 0u);
  EXPECT_EQ(repeat.voices[taken].gain, 0.0f);
  EXPECT_EQ(repeat.voices[taken].gainTarget, 1.0f);
}

}  // namespace
}  // namespace formant::engine
