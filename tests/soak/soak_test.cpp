// A soak of the whole engine: minutes of audio at 44.1, 48 and 96 kHz with random sounds,
// random block sizes and automation bursts (oversampling switches, mode and switch flips, whole
// new sounds, tempo and position jumps, loops, 1 and 10000 bpm), fed with music-like signals,
// overloads and hostile samples. The output must stay finite, never exceed the limiter's
// ceiling while the limiter is on and Bypass off, and nothing may be allocated on the way.
//
// QUENZ_SOAK_SECONDS sets the audio seconds per sample rate (default 30); tools/checks runs a
// longer soak.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "../engine/count_allocations.h"
#include "../engine/engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;

double soakSeconds() {
  if (const char* text = std::getenv("QUENZ_SOAK_SECONDS")) {
    const double seconds = std::atof(text);
    if (seconds > 0.0) return seconds;
  }
  return 30.0;
}

// The host side of the soak: the parameter changes, the transport and the input.
class Host {
 public:
  Host(Engine& engine, double rate, uint32_t seed) : engine(engine), rate(rate), random(seed) {}

  double uniform(double low = 0.0, double high = 1.0) {
    return std::uniform_real_distribution<double>(low, high)(random);
  }
  bool chance(double p) { return uniform() < p; }

  double randomValue(const ParamDef& def) {
    double v = uniform(def.min, def.max);
    // Extremes are where things break: a quarter of the draws sit on an end of the range.
    if (chance(0.25)) v = chance(0.5) ? def.min : def.max;
    return def.stepped ? std::round(v) : v;
  }

  void set(ParamId id, double value) { applyParam(engine, id, value); }
  void setRandom(const ParamDef& def) { set(def.id, randomValue(def)); }
  // A whole new sound; the limiter stays on in most, so that the ceiling gets checked.
  void randomSound() {
    for (const ParamDef& def : kParams) setRandom(def);
    set(params::Limiter, chance(0.75) ? 1 : 0);
  }
  const ParamDef& randomParam() {
    return kParams[std::uniform_int_distribution<size_t>(0, kParams.size() - 1)(random)];
  }

  // What the plug-in does with a host's transport: tempo, position (a jump resyncs the clock),
  // the loop.
  void transport() {
    BeatClock& clock = engine.clock;
    clock.tempo = tempo;
    clock.beatsPerFrame = tempo / 60.0 / rate;
    clock.loopStart = clock.loopEnd = 0.0;
    if (playing) {
      const double tolerance = clock.beatsPerFrame * 64;
      if (!clock.playing || std::abs(position - clock.beatPosition) > tolerance) {
        engine.resyncClock(clock.playing ? clock.beatsSinceTransport : 0.0);
      }
      clock.beatPosition = position;
      if (loopEnd - loopStart > tolerance && position < loopEnd) {
        clock.loopStart = loopStart;
        clock.loopEnd = loopEnd;
      }
    } else if (clock.playing) {
      clock.clockOrigin = 0.0;
    }
    clock.beatsSinceTransport = 0.0;
    clock.playing = playing;
  }

  void advance(uint32_t frames) {
    position += frames * tempo / 60.0 / rate;
    if (loopEnd > loopStart && position >= loopEnd) position -= loopEnd - loopStart;
  }

  void transportEvent() {
    const double r = uniform();
    if (r < 0.3) {
      const double tempos[] = {1.0, 10000.0, 60.0, 120.0, 174.0, uniform(1.0, 400.0)};
      tempo = tempos[std::uniform_int_distribution<int>(0, 5)(random)];
    } else if (r < 0.6) {
      position = uniform(-4.0, 1000.0);  // a jump, backwards or forwards
    } else if (r < 0.8) {
      loopStart = std::floor(uniform(0.0, 64.0));
      loopEnd = loopStart + (chance(0.3) ? uniform(0.001, 0.5) : std::floor(uniform(1.0, 9.0)));
      if (position < loopStart || position >= loopEnd) position = loopStart;
    } else if (r < 0.9) {
      loopStart = loopEnd = 0.0;
    } else {
      playing = !playing;
    }
  }

  // The next input frame: tones, noise and silence, sometimes overloaded, now and then a
  // hostile sample.
  void fill(float* left, float* right, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (--sectionLeft <= 0) newSection();
      phase += frequency / rate;
      phase -= std::floor(phase);
      const double tone = std::sin(2.0 * std::numbers::pi * phase);
      const double noise = uniform(-1.0, 1.0);
      double l = level * (tone * (1.0 - noisiness) + noise * noisiness);
      double r = level * (tone * (1.0 - noisiness) - noise * noisiness);
      if (chance(1e-5)) {
        const double hostile[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -1e9, 1e30};
        l = hostile[std::uniform_int_distribution<int>(0, 3)(random)];
      }
      left[i] = static_cast<float>(l);
      right[i] = static_cast<float>(r);
    }
  }

  Engine& engine;
  double rate;
  std::mt19937 random;
  double tempo = 120.0, position = 0.0, loopStart = 0.0, loopEnd = 0.0;
  bool playing = true;

 private:
  void newSection() {
    sectionLeft = static_cast<int64_t>(uniform(0.05, 1.5) * rate);
    const double r = uniform();
    level = r < 0.15 ? 0.0 : (r < 0.3 ? uniform(2.0, 20.0) : uniform(0.0, 1.0));
    noisiness = uniform();
    frequency = 30.0 * std::pow(600.0, uniform());
  }

  int64_t sectionLeft = 0;
  double level = 0.0, noisiness = 0.0, frequency = 100.0, phase = 0.0;
};

struct Findings {
  long notFinite = 0;
  long overCeiling = 0;
  double worstOver = 0.0;
  long frames = 0;
  long checked = 0;  // frames checked against the ceiling
};

Findings soak(double rate, uint32_t seed, double seconds) {
  Engine engine;
  LfoTrace trace;
  engine.setTrace(&trace);
  Host host(engine, rate, seed);
  host.randomSound();
  host.set(params::Limiter, 1);
  host.set(Bypass, 0);
  engine.prepare(rate);

  constexpr uint32_t kMaxBlock = 2048;
  std::vector<float> inL(kMaxBlock), inR(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock);
  // The ceiling gain each frame went into the limiter with, over the limiter's window.
  const uint32_t window = engine.limiterLookahead() + 1;
  std::vector<float> ceilings(window, std::numeric_limits<float>::infinity());
  uint32_t ceilingIndex = 0;
  // Frames since Bypass was last anything but off.
  long sinceBypass = 0;

  Findings found;
  const long total = static_cast<long>(seconds * rate);
  int burstLeft = 0;
  const ParamDef* burstParam = nullptr;

  gAllocations = 0;
  gCounting = true;
  while (found.frames < total) {
    // Automation: single changes, bursts that move one control every block, whole new sounds.
    if (burstLeft > 0) {
      --burstLeft;
      host.setRandom(*burstParam);
    } else if (host.chance(0.02)) {
      const ParamId bursty[] = {
          Oversampling,   FilterMode, Sub,    FilterBypass,    Cutoff,         Resonance,
          params::Repeat, RepeatRate, Bypass, params::Limiter, LimiterCeiling, OutputLevel};
      const ParamId id = host.chance(0.7)
                             ? bursty[std::uniform_int_distribution<int>(0, 11)(host.random)]
                             : host.randomParam().id;
      burstParam = &kParams[kParamIndices[id]];
      burstLeft = std::uniform_int_distribution<int>(5, 60)(host.random);
    } else if (host.chance(0.003)) {
      host.randomSound();
    } else if (host.chance(0.1)) {
      host.setRandom(host.randomParam());
    }
    if (host.chance(0.02)) host.transportEvent();
    // Bypass is part of the soak, but most of the time it is off so the ceiling can be checked.
    if (burstParam == nullptr || burstParam->id != Bypass || burstLeft == 0) {
      if (host.chance(0.5)) host.set(Bypass, 0);
    }
    host.transport();

    const uint32_t frames =
        host.chance(0.05) ? 1 : std::uniform_int_distribution<uint32_t>(1, kMaxBlock)(host.random);
    host.fill(inL.data(), inR.data(), frames);
    engine.process(inL.data(), inR.data(), outL.data(), outR.data(), 0, frames);
    engine.takeLowestGain();
    engine.repeatSounding();
    host.advance(frames);

    // The frames leaving now went in with the ceiling of this block or of one of the last
    // window's frames.
    const float ceiling =
        std::max(engine.output.ceilingGain, *std::max_element(ceilings.begin(), ceilings.end()));
    for (uint32_t i = 0; i < std::min(frames, window); ++i) {
      ceilings[ceilingIndex] = engine.output.ceilingGain;
      ceilingIndex = ceilingIndex + 1 == window ? 0 : ceilingIndex + 1;
    }
    const bool bypassOff = !engine.output.bypassOn && engine.output.bypass.current == 0.0f;
    for (uint32_t i = 0; i < frames; ++i) {
      sinceBypass = bypassOff ? sinceBypass + 1 : 0;
      if (!std::isfinite(outL[i]) || !std::isfinite(outR[i])) ++found.notFinite;
      if (sinceBypass > static_cast<long>(engine.latency()) && std::isfinite(ceiling)) {
        ++found.checked;
        const double over = std::max(std::fabs(outL[i]), std::fabs(outR[i])) - ceiling;
        if (over > 1e-6 * ceiling) {
          ++found.overCeiling;
          found.worstOver = std::max(found.worstOver, over);
        }
      }
    }
    found.frames += frames;
  }
  gCounting = false;
  return found;
}

TEST(EngineSoak, RandomSoundsAndAutomationStayFiniteUnderTheCeilingWithoutAllocating) {
  const double seconds = soakSeconds();
  uint32_t seed = 1;
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const Findings found = soak(rate, seed++, seconds);
    const long allocations = gAllocations.load();
    EXPECT_EQ(found.notFinite, 0) << rate << " Hz";
    EXPECT_EQ(found.overCeiling, 0) << rate << " Hz, worst by " << found.worstOver;
    EXPECT_EQ(allocations, 0) << rate << " Hz";
    EXPECT_GE(found.frames, static_cast<long>(seconds * rate));
    EXPECT_GT(found.checked, found.frames / 10) << rate << " Hz";
    std::printf("%.0f Hz: %ld frames, %ld checked\n", rate, found.frames, found.checked);
  }
}

}  // namespace
}  // namespace formant::engine
