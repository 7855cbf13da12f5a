// The engine's stages one at a time, each on 10 s of stereo noise at 48 kHz as the engine runs it
// (in blocks of 64 frames where the stage works on blocks), so that the figures of a whole sound
// can be told apart: where the time goes. rt_fraction as in engine_bench.cpp.
//
//   Stage_Oversampler_4x     the wet and the dry path's oversamplers, up and down, at 4x
//   Stage_FilterDrive_4x     Filter Bite and the resonant, driven filter at 4x
//   Stage_Formants           the three formant band-passes and their mix
//   Stage_ModulationPass     the LFO and the modulation pass, frame by frame, with LFO and
//                            envelope depths on the filter and the formants (in process, the
//                            filter's coefficients of a block are then worked out together)
//   Stage_Repeat_Stretch     the Repeat's voices in Stretch at +7, a trigger every sixteenth
//   Stage_Limiter            the limiter, limiting noise 8 dB over its ceiling
//   Stage_Limiter_AtRest     the limiter with nothing to limit

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/params.h"

namespace {

using namespace formant;
using engine::Stereo;

constexpr double kRate = 48000.0;
constexpr int kFrames = 10 * 48000;
constexpr int kBlock = engine::Engine::kBlock;

const std::vector<float>& stageNoise(int channel) {
  static const auto channels = [] {
    std::mt19937 random(2);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<std::vector<float>> c(2, std::vector<float>(kFrames));
    for (auto& ch : c) {
      for (float& x : ch) x = d(random);
    }
    return c;
  }();
  return channels[channel];
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

void Stage_Oversampler_4x(benchmark::State& state) {
  std::array<engine::Oversampler, 2> paths;  // wet and dry
  for (auto& os : paths) os.setFactor(4);
  float sum = 0.0f;
  for (auto _ : state) {
    for (int at = 0; at < kFrames; at += kBlock) {
      const int n = std::min(kBlock, kFrames - at);
      for (auto& os : paths) {
        for (int c = 0; c < 2; ++c) std::copy_n(stageNoise(c).data() + at, n, os.input(c));
        os.up(0, n);
        // Nothing between: the phases go straight back down.
        for (int c = 0; c < 2; ++c) {
          for (int p = 0; p < 4; ++p) std::copy_n(os.upPhase(c, p), n, os.downPhase(c, p));
        }
        os.down(0, n);
        sum += os.result(0)[n - 1] + os.result(1)[n - 1];
        os.endBlock(n);
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  finish(state);
}

void Stage_FilterDrive_4x(benchmark::State& state) {
  // Cutoff 0.5, Resonance 0.8, Drive 0.6, Filter Bite on: the Everything sound's filter.
  engine::Lowpass lowpass;
  const double g = std::tan(3.141592653589793 * engine::cutoffHz(0.5, kRate) / kRate);
  lowpass.set(g, 5.0 - 4.0 * 0.8, 0.6, 4);
  engine::Bite bite;
  bite.dcCoefficient = engine::Bite::dcCoefficientFor(kRate, 4);
  bite.setDrive(0.6f, engine::driveMakeupTable());
  // The noise upsampled once, phase by phase, as the filter receives it.
  std::vector<float> phases[2][4];
  {
    engine::Oversampler os;
    os.setFactor(4);
    for (auto& channel : phases) {
      for (auto& phase : channel) phase.resize(kFrames + 8);
    }
    for (int at = 0; at < kFrames; at += kBlock) {
      const int n = std::min(kBlock, kFrames - at);
      for (int c = 0; c < 2; ++c) std::copy_n(stageNoise(c).data() + at, n, os.input(c));
      os.up(0, n);
      for (int c = 0; c < 2; ++c) {
        for (int p = 0; p < 4; ++p) std::copy_n(os.upPhase(c, p), n, phases[c][p].data() + at);
      }
      os.endBlock(n);
    }
  }
  const std::vector<float> gains(kBlock + 8, bite.gain), makeups(kBlock + 8, bite.makeup);
  std::array<float, kBlock + 8> curve[2][4];
  const engine::StereoLowpass coefficients(lowpass);
  const engine::StereoWeights weights(engine::ModeWeights{1.0f, 0.0f, 0.0f});
  const engine::InstructionSet set = engine::bestInstructionSet();
  engine::FilterMemory<Stereo> memory{};
  engine::Stereo64 dc{};
  Stereo sum{};
  for (auto _ : state) {
    for (int at = 0; at < kFrames; at += kBlock) {
      const int n = std::min(kBlock, kFrames - at);
      for (int c = 0; c < 2; ++c) {
        for (int p = 0; p < 4; ++p) {
          engine::biteCurve(phases[c][p].data() + at, gains.data(), makeups.data(),
                            curve[c][p].data(), 0, n, set);
        }
      }
      for (int f = 0; f < n; ++f) {
        for (int p = 0; p < 4; ++p) {
          Stereo x{phases[0][p][at + f], phases[1][p][at + f]};
          const engine::Stereo64 wide = engine::widen(Stereo{curve[0][p][f], curve[1][p][f]});
          dc += bite.dcCoefficient * (wide - dc);
          x = x + 1.0f * (engine::narrow(wide - dc) - x);
          sum += engine::lowpassStep<true>(coefficients, memory, x, weights);
        }
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  finish(state);
}

void Stage_Formants(benchmark::State& state) {
  engine::TargetPositions positions{};
  positions[params::Target::Formant1] = (730.0f - 80.0f) / (1200.0f - 80.0f);
  positions[params::Target::Formant2] = (1090.0f - 400.0f) / (3500.0f - 400.0f);
  positions[params::Target::Formant3] = (2440.0f - 1000.0f) / (4500.0f - 1000.0f);
  positions[params::Target::FormantQ] = 7.0f / 29.0f;
  positions[params::Target::FormantGain] = 0.5f;
  positions[params::Target::Vowel] = 0.3f;
  positions[params::Target::FormantShift] = 0.5f;
  std::array<float, engine::kStageCoefficients> coefficients{};
  engine::coefficientsFor(positions, kRate, coefficients, true, true, true, 0.0, 1.0, 0.0, 0.0);
  engine::FormantBank bank;
  bank.update(coefficients);
  Stereo sum{};
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      sum += bank.stepStereo(coefficients, Stereo{stageNoise(0)[f], stageNoise(1)[f]}, 0.7f);
    }
  }
  benchmark::DoNotOptimize(sum);
  finish(state);
}

void Stage_ModulationPass(benchmark::State& state) {
  engine::Engine engine;
  for (const params::ParamDef& def : params::kParams) {
    params::applyParam(engine, def.id, def.defaultValue);
  }
  for (const auto& [id, value] :
       std::vector<std::pair<params::ParamId, double>>{{params::Cutoff, 0.5},
                                                       {params::Resonance, 0.8},
                                                       {params::Drive, 0.6},
                                                       {params::Vowel, 0.3},
                                                       {params::CutoffLfo, 0.4},
                                                       {params::Formant1Lfo, 0.3},
                                                       {params::VowelLfo, 0.3},
                                                       {params::CutoffEnv, 0.3},
                                                       {params::ResonanceEnv, 0.2},
                                                       {params::LfoRate, 3}}) {
    params::applyParam(engine, id, value);
  }
  engine.prepare(kRate);
  const engine::LfoShape shape(engine.modulation.lfo.cyclesPerBeat, engine.clock.beatsPerFrame,
                               engine.modulation.lfo.slewFrames);
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      engine.stepLfo(shape);
      engine.modulation.follower.value = 0.5 + 0.4 * stageNoise(0)[f];
      engine.modulate(false);
      engine.clock.beatPosition += engine.clock.beatsPerFrame;
    }
  }
  benchmark::DoNotOptimize(engine.filter.lowpass.g);
  finish(state);
}

void Stage_Repeat_Stretch(benchmark::State& state) {
  engine::Repeat repeat;
  repeat.prepare(kRate);
  repeat.stretch = true;
  repeat.count = 8;
  repeat.instructionSet = engine::bestInstructionSet();
  const int grid = static_cast<int>(kRate * 60.0 / 140.0 / 4.0);  // a sixteenth at 140 bpm
  float left = 0.0f, right = 0.0f;
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      if (f % grid == 0) repeat.trigger(0.1, 1.4983071f);  // +7 semitones
      for (engine::Repeat::Voice& voice : repeat.voices) {
        if (voice.active) {
          voice.process(stageNoise(0)[f], stageNoise(1)[f], left, right, repeat.fade, 0.7f);
        }
      }
    }
  }
  benchmark::DoNotOptimize(left + right);
  finish(state);
}

void runLimiter(benchmark::State& state, float loudness, float ceiling) {
  engine::Limiter limiter;
  limiter.prepare(kRate);
  float sum = 0.0f;
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      float l = loudness * stageNoise(0)[f], r = loudness * stageNoise(1)[f];
      limiter.process(l, r, ceiling);
      sum += l;
    }
  }
  benchmark::DoNotOptimize(sum);
  finish(state);
}
void Stage_Limiter(benchmark::State& state) { runLimiter(state, 5.0f, 1.0f); }
void Stage_Limiter_AtRest(benchmark::State& state) { runLimiter(state, 1.0f, 1.0f); }

BENCHMARK(Stage_Oversampler_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(Stage_FilterDrive_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(Stage_Formants)->Unit(benchmark::kMillisecond);
BENCHMARK(Stage_ModulationPass)->Unit(benchmark::kMillisecond);
BENCHMARK(Stage_Repeat_Stretch)->Unit(benchmark::kMillisecond);
BENCHMARK(Stage_Limiter)->Unit(benchmark::kMillisecond);
BENCHMARK(Stage_Limiter_AtRest)->Unit(benchmark::kMillisecond);

}  // namespace
