// Engine::process on 10 s of stereo noise at 48 kHz (or 96 kHz where the name says so) in
// 512-frame blocks, flush-to-zero on unless the name says otherwise, one thread. Each
// configuration reports:
//   rt_fraction  CPU seconds per audio second (0.02 = 2 % of one core)
//   vs_init_1x   its cost relative to the Init sound at 1x measured in the same run
// DisplayCurve is the editor's response curve: coefficientsFor once and response() with its
// decibels at 512 log-spaced frequencies; it reports frame_fraction, its CPU time as a share of
// one 16.7 ms display frame.
// Run with --benchmark_min_time=2 (seconds; Debian 12's Google Benchmark 1.7.1 takes no "s") or
// more for stable figures.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/params.h"
#include "engine/response.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using namespace formant;
using Overrides = std::vector<std::pair<params::ParamId, double>>;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 10.0;  // of audio per iteration, at every rate
constexpr size_t kFrames = 10 * 48000;
constexpr size_t kMaxFrames = 10 * 96000;
constexpr uint32_t kBlock = 512;

// CPU seconds per audio second of Init at 1x from this run, per aggregate ("" for plain runs).
std::map<std::string, double> gInitCost;

const std::vector<float>& noise(int channel) {
  static const auto channels = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<std::vector<float>> c(2, std::vector<float>(kMaxFrames));
    for (auto& ch : c) {
      for (float& x : ch) x = d(random);
    }
    return c;
  }();
  return channels[channel];
}

// 1 s of the noise, then 9 s of silence: the decaying tails of the filters, the formants, the
// Repeat and the limiter, where denormal numbers would appear without flush-to-zero.
const std::vector<float>& loudThenSilent(int channel) {
  static const auto channels = [] {
    std::vector<std::vector<float>> c(2, std::vector<float>(kFrames, 0.0f));
    for (int ch = 0; ch < 2; ++ch) {
      std::copy(noise(ch).begin(), noise(ch).begin() + 48000, c[ch].begin());
    }
    return c;
  }();
  return channels[channel];
}

// How a configuration runs: the sample rate, the input, and whether denormals are flushed.
struct Setup {
  double rate = kRate;
  bool silentTail = false;
  unsigned flushBits = 0x8040;  // MXCSR: flush to zero (0x8000), denormals are zero (0x0040)
};

// Called before every 32 frames with the count of 32-frame steps so far (null: plain blocks).
using Mover = void (*)(engine::Engine&, uint64_t step);

void runEngine(benchmark::State& state, const Overrides& overrides, double tempo = 120.0,
               Mover move = nullptr, Setup setup = {}) {
#if defined(__SSE__)
  const unsigned csr = _mm_getcsr();
  // Flush to zero and denormals are zero as the setup says; the plug-in sets flush to zero.
  _mm_setcsr((csr & ~0x8040u) | setup.flushBits);
#endif
  const size_t frames = static_cast<size_t>(kSeconds * setup.rate);
  engine::Engine engine;
  for (const params::ParamDef& def : params::kParams) {
    params::applyParam(engine, def.id, def.defaultValue);
  }
  for (const auto& [id, value] : overrides) params::applyParam(engine, id, value);
  engine.clock.tempo = tempo;  // the transport stays stopped: the engine's own clock runs on
  engine.prepare(setup.rate);
  std::vector<float> outL(frames), outR(frames);
  const float* inL = setup.silentTail ? loudThenSilent(0).data() : noise(0).data();
  const float* inR = setup.silentTail ? loudThenSilent(1).data() : noise(1).data();

  uint64_t step = 0;
  for (auto _ : state) {
    for (uint32_t start = 0; start < frames; start += kBlock) {
      const uint32_t end = std::min<uint32_t>(start + kBlock, frames);
      if (move == nullptr) {
        engine.process(inL, inR, outL.data(), outR.data(), start, end);
      } else {
        // The host cuts the block at each parameter event.
        for (uint32_t at = start; at < end; at += 32) {
          move(engine, step++);
          engine.process(inL, inR, outL.data(), outR.data(), at, std::min(at + 32, end));
        }
      }
      benchmark::DoNotOptimize(engine.takeLowestGain());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
#if defined(__SSE__)
  _mm_setcsr(csr);
#endif
}

// Each iteration renders 10 s of audio; the reporter turns its CPU time into the real-time
// fraction and the ratio to Init at 1x (which runs first).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> copy = runs;
    for (Run& run : copy) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double cpuSeconds = run.GetAdjustedCPUTime() * multiplier(run.time_unit);
      const std::string& aggregate = run.aggregate_name;
      if (aggregate == "stddev" || aggregate == "cv") continue;
      if (run.benchmark_name().rfind("DisplayCurve", 0) == 0) {
        run.counters["frame_fraction"] = benchmark::Counter(cpuSeconds / 0.0167);
        continue;
      }
      const double cost = cpuSeconds / kSeconds;
      run.counters["rt_fraction"] = benchmark::Counter(cost);
      if (run.benchmark_name().rfind("Init_1x", 0) == 0) gInitCost[aggregate] = cost;
      if (gInitCost.count(aggregate) != 0) {
        run.counters["vs_init_1x"] = benchmark::Counter(cost / gInitCost[aggregate]);
      }
    }
    ConsoleReporter::ReportRuns(copy);
  }

 private:
  static double multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-9;
      case benchmark::kMicrosecond:
        return 1e-6;
      case benchmark::kMillisecond:
        return 1e-3;
      default:
        return 1.0;
    }
  }
};

void Init_1x(benchmark::State& state) { runEngine(state, {}); }
void Init_2x(benchmark::State& state) { runEngine(state, {{params::Oversampling, 1}}); }
void Init_4x(benchmark::State& state) { runEngine(state, {{params::Oversampling, 2}}); }

// Repeat at every sixteenth at 140 bpm, +7 semitones, Count 8: grains with a splice search
// each (Stretch) against a plain resampling playhead (Tape).
Overrides repeatSound(double pitchMode) {
  return {{params::Repeat, 1},      {params::RepeatRate, 0}, {params::RepeatPitch, 7},
          {params::RepeatCount, 8}, {params::RepeatMix, 1},  {params::RepeatPitchMode, pitchMode}};
}
void Repeat_Stretch_1x(benchmark::State& state) { runEngine(state, repeatSound(1), 140.0); }
void Repeat_Tape_1x(benchmark::State& state) { runEngine(state, repeatSound(0), 140.0); }

BENCHMARK(Init_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(Init_2x)->Unit(benchmark::kMillisecond);
BENCHMARK(Init_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(Repeat_Stretch_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(Repeat_Tape_1x)->Unit(benchmark::kMillisecond);

// The filter alone (formants bypassed), resonant and driven, with Filter Bite off and on.
Overrides filterSound(double oversampling, bool bite) {
  return {{params::Cutoff, 0.5},
          {params::Resonance, 0.7},
          {params::Drive, 0.6},
          {params::FormantBypass, 1},
          {params::FilterBite, bite ? 1.0 : 0.0},
          {params::Oversampling, oversampling}};
}
void Filter_1x(benchmark::State& state) { runEngine(state, filterSound(0, false)); }
void Filter_2x(benchmark::State& state) { runEngine(state, filterSound(1, false)); }
void Filter_4x(benchmark::State& state) { runEngine(state, filterSound(2, false)); }
void FilterBite_1x(benchmark::State& state) { runEngine(state, filterSound(0, true)); }
void FilterBite_2x(benchmark::State& state) { runEngine(state, filterSound(1, true)); }
void FilterBite_4x(benchmark::State& state) { runEngine(state, filterSound(2, true)); }
// The formants alone at full Formant Mix, the filter bypassed.
void Formants_1x(benchmark::State& state) {
  runEngine(state, {{params::FilterBypass, 1}, {params::FormantMix, 1}, {params::Vowel, 0.4}});
}

BENCHMARK(Filter_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(Filter_2x)->Unit(benchmark::kMillisecond);
BENCHMARK(Filter_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterBite_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterBite_2x)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterBite_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(Formants_1x)->Unit(benchmark::kMillisecond);

// Modulation: the LFO on the filter and the formants (coefficients recomputed once per 16
// frames and interpolated between), and knob moves that recompute them every frame.
const Overrides kLfoDepths = {{params::CutoffLfo, 0.5},   {params::Formant1Lfo, 0.5},
                              {params::Formant2Lfo, 0.5}, {params::Formant3Lfo, 0.5},
                              {params::VowelLfo, 0.5},    {params::LfoRate, 5}};

void moveCutoffAndFormant1(engine::Engine& engine, uint64_t step) {
  const double wobble = (step % 64) / 64.0;
  params::applyParam(engine, params::Cutoff, 0.3 + 0.4 * wobble);
  params::applyParam(engine, params::Formant1, 300.0 + 600.0 * wobble);
}

void LfoDepths_1x(benchmark::State& state) { runEngine(state, kLfoDepths); }
void LfoDepths_4x(benchmark::State& state) {
  Overrides sound = kLfoDepths;
  sound.emplace_back(params::Oversampling, 2);
  runEngine(state, sound);
}
void KnobMoves_1x(benchmark::State& state) { runEngine(state, {}, 120.0, moveCutoffAndFormant1); }
void KnobMoves_4x(benchmark::State& state) {
  runEngine(state, {{params::Oversampling, 2}}, 120.0, moveCutoffAndFormant1);
}

BENCHMARK(LfoDepths_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(LfoDepths_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(KnobMoves_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(KnobMoves_4x)->Unit(benchmark::kMillisecond);

// Sub alone: the 64-bit crossover, its high cut after the Repeat and the phase-matched return.
void Sub_1x(benchmark::State& state) { runEngine(state, {{params::Sub, 1}}); }
BENCHMARK(Sub_1x)->Unit(benchmark::kMillisecond);

// Everything at work at once: resonant driven filter with Bite, formants with Vowel steps, the
// LFO and the envelope on several targets, the Repeat in Stretch every eighth, Sub, limiter.
Overrides everythingOn(double oversampling) {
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
void Everything_1x(benchmark::State& state) { runEngine(state, everythingOn(0)); }
void Everything_2x(benchmark::State& state) { runEngine(state, everythingOn(1)); }
void Everything_4x(benchmark::State& state) { runEngine(state, everythingOn(2)); }
BENCHMARK(Everything_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(Everything_2x)->Unit(benchmark::kMillisecond);
BENCHMARK(Everything_4x)->Unit(benchmark::kMillisecond);

// At 96 kHz: twice the frames per audio second.
void At96k_Init_1x(benchmark::State& state) { runEngine(state, {}, 120.0, nullptr, {96000.0}); }
void At96k_Everything_1x(benchmark::State& state) {
  runEngine(state, everythingOn(0), 120.0, nullptr, {96000.0});
}
void At96k_Everything_4x(benchmark::State& state) {
  runEngine(state, everythingOn(2), 120.0, nullptr, {96000.0});
}
BENCHMARK(At96k_Init_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(At96k_Everything_1x)->Unit(benchmark::kMillisecond);
BENCHMARK(At96k_Everything_4x)->Unit(benchmark::kMillisecond);

// Denormal sensitivity: 1 s of noise, then 9 s of silence, with flush-to-zero and
// denormals-are-zero both on, flush-to-zero alone (what the plug-in sets), and neither.
void SilentTail_Everything_4x(benchmark::State& state) {
  runEngine(state, everythingOn(2), 120.0, nullptr, {kRate, true, 0x8040});
}
void SilentTail_Everything_4x_FtzOnly(benchmark::State& state) {
  runEngine(state, everythingOn(2), 120.0, nullptr, {kRate, true, 0x8000});
}
void SilentTail_Everything_4x_NoFtz(benchmark::State& state) {
  runEngine(state, everythingOn(2), 120.0, nullptr, {kRate, true, 0});
}
void SilentTail_Init(benchmark::State& state) {
  runEngine(state, {}, 120.0, nullptr, {kRate, true, 0x8040});
}
void SilentTail_Init_NoFtz(benchmark::State& state) {
  runEngine(state, {}, 120.0, nullptr, {kRate, true, 0});
}
BENCHMARK(SilentTail_Everything_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(SilentTail_Everything_4x_FtzOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(SilentTail_Everything_4x_NoFtz)->Unit(benchmark::kMillisecond);
BENCHMARK(SilentTail_Init)->Unit(benchmark::kMillisecond);
BENCHMARK(SilentTail_Init_NoFtz)->Unit(benchmark::kMillisecond);

// The editor's curve for the everything-on sound's modulated positions.
void DisplayCurve(benchmark::State& state) {
  engine::Engine engine;
  for (const params::ParamDef& def : params::kParams) {
    params::applyParam(engine, def.id, def.defaultValue);
  }
  for (const auto& [id, value] : everythingOn(0)) params::applyParam(engine, id, value);
  engine.prepare(kRate);
  engine::TargetPositions positions{};
  std::copy(engine.modulation.modulated.begin(), engine.modulation.modulated.end(),
            positions.begin());
  std::array<double, 512> frequencies{};
  for (size_t i = 0; i < frequencies.size(); ++i) {
    frequencies[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / (frequencies.size() - 1));
  }
  std::array<float, engine::kStageCoefficients> coefficients{};
  for (auto _ : state) {
    engine::coefficientsFor(positions, kRate, coefficients, true, true, true, 0.0, 1.0, 0.0, 0.0);
    double sum = 0.0;
    for (double f : frequencies) {
      const double magnitude =
          std::abs(engine::response(coefficients, 0.7f, 0.8f, f, kRate, 0, 0.0, 1.0));
      sum += 20.0 * std::log10(std::max(magnitude, 1e-6));
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(DisplayCurve)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
