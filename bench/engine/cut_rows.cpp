// Engine::process cut at every event of dense sample-accurate automation: the host calls it once
// per segment between two events, so a call may hold 1, 2, 8 or 64 frames. Each row renders 1 s
// of stereo noise at 48 kHz with a Mix value event every `cut` frames (Mix glides through its
// smoother and moves no stage coefficient, so the rows show what a call costs, not the
// modulation), flush-to-zero on as the plug-in sets it, one thread.
//
// This file is compiled twice when QUENZ_BENCH_ENGINE_BEFORE names the source tree of an earlier
// engine: against this engine, and against that one with its namespace renamed by the build
// (formant_before), so that one run of engine_cut_bench measures both side by side.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/params.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace formant::bench {

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kFrames = 48000;  // 1 s

using Overrides = std::vector<std::pair<params::ParamId, double>>;

// Plain: the Init sound. Busy: everything at work (engine_bench's Everything rows).
Overrides soundFor(bool busy, double oversampling) {
  if (!busy) return {{params::Oversampling, oversampling}};
  return {{params::Oversampling, oversampling},
          {params::Cutoff, 0.5},
          {params::Resonance, 0.8},
          {params::Drive, 0.6},
          {params::FilterBite, 1},
          {params::FormantMix, 0.7},
          {params::FormantQ, 8},
          {params::Vowel, 0.3},
          {params::VowelSteps, 0x53A971C2E4B6},
          {params::VowelStepsBypass, 0},
          {params::CutoffLfo, 0.4},
          {params::Formant1Lfo, 0.3},
          {params::VowelLfo, 0.3},
          {params::CutoffEnv, 0.3},
          {params::ResonanceEnv, 0.2},
          {params::LfoRate, 3},
          {params::Repeat, 1},
          {params::RepeatRate, 1},
          {params::RepeatPitch, 7},
          {params::RepeatCount, 8},
          {params::RepeatMix, 0.6},
          {params::RepeatPitchMode, 1},
          {params::RepeatChance, 0.8},
          {params::Sub, 1},
          {params::Limiter, 1},
          {params::Mix, 0.8}};
}

const std::vector<float>& noise(int channel) {
  static const auto channels = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<std::vector<float>> c(2, std::vector<float>(kFrames));
    for (auto& ch : c) {
      for (float& x : ch) x = d(random);
    }
    return c;
  }();
  return channels[channel];
}

}  // namespace

// One second in calls of `cut` frames, each after a Mix value event. Not inlined, so that
// `valgrind --tool=callgrind --toggle-collect='*bench::cutLoop*'` counts it alone.
[[gnu::noinline]] void cutLoop(engine::Engine& engine, float* outL, float* outR, uint32_t cut,
                               uint64_t& step) {
  const float* inL = noise(0).data();
  const float* inR = noise(1).data();
  for (uint32_t at = 0; at < kFrames; at += cut) {
    params::applyParam(engine, params::Mix, 0.6 + 0.2 * static_cast<double>(step++ % 97) / 97.0);
    engine.process(inL, inR, outL, outR, at, std::min(at + cut, kFrames));
    benchmark::DoNotOptimize(engine.takeLowestGain());
  }
  benchmark::ClobberMemory();
}

// Registers the row `name`: the plain or busy sound at oversampling 0, 1 or 2 (1x, 2x, 4x).
void registerCutRow(const std::string& name, bool busy, double oversampling, uint32_t cut) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
#if defined(__SSE__)
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8000u);  // flush to zero, as the plug-in's process sets it
#endif
    engine::Engine engine;
    for (const params::ParamDef& def : params::kParams) {
      params::applyParam(engine, def.id, def.defaultValue);
    }
    for (const auto& [id, value] : soundFor(busy, oversampling)) {
      params::applyParam(engine, id, value);
    }
    engine.prepare(kRate);
    std::vector<float> outL(kFrames), outR(kFrames);
    uint64_t step = 0;
    for (auto _ : state) cutLoop(engine, outL.data(), outR.data(), cut, step);
#if defined(__SSE__)
    _mm_setcsr(csr);
#endif
  })->Unit(benchmark::kMillisecond);
}

}  // namespace formant::bench
