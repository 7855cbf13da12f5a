// The engine's sound before and after its speed work: every factory preset renders a bar of the
// demo loop at 44.1, 48 and 96 kHz and at 1x, 2x and 4x, with knob glides, a mode change and an
// oversampling switch in its second half, in blocks of irregular sizes.
//
// - With Maths::Exact, each render's output hash (FNV-1a over the float bits, left and right of
//   each frame in turn) equals the one in engine_reference_hashes.txt, which the engine wrote
//   before its speed work (commit 3de2194): what is computed the same way comes out the same,
//   bit for bit.
// - With Maths::Fast (fastTanh, the filter's operations reordered), each render differs from the
//   exact one by at most -90 dBFS at any sample.
// - The AVX2 kernels give the SSE2 kernels' bits (where the processor has AVX2).
//
// The hashes also hold libm's answers (tan, exp, log, pow in the coefficients, sin and exp in the
// loop), so they are tied to the C library this project builds with (Debian 12's glibc).
//
// After a deliberate change of the sound, QUENZ_WRITE_REFERENCE=<file> writes the exact renders'
// hashes instead of comparing them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/params.h"
#include "sound/factory_presets.h"
#include "tools/render/render.h"

namespace formant::engine {
namespace {

using params::ParamId;

constexpr double kTempo = 120.0;
// Block sizes the host hands over in turn: a whole buffer, single frames, odd sizes.
constexpr uint32_t kBlocks[] = {512, 64, 1, 333, 1024, 17, 256, 100, 2, 777};

struct Render {
  std::vector<float> left, right;
};

struct Input {
  double rate;
  std::vector<float> left, right;
};

const Input& demoInput(double rate) {
  static std::map<double, Input> inputs;
  auto it = inputs.find(rate);
  if (it == inputs.end()) {
    auto [left, right] = render::demoLoop(rate, kTempo, 1);
    it = inputs.emplace(rate, Input{rate, std::move(left), std::move(right)}).first;
  }
  return it->second;
}

void apply(Engine& engine, const presets::Preset& preset, int oversampling) {
  for (std::size_t i = 0; i < params::kParamCount; ++i) {
    params::applyParam(engine, params::kParams[i].id, preset.values[i]);
  }
  params::applyParam(engine, params::Oversampling, oversampling);
}

double valueOf(const presets::Preset& preset, ParamId id) {
  return preset.values[static_cast<std::size_t>(params::kParamIndices[id])];
}

// The preset at `oversampling` (0, 1, 2: 1x, 2x, 4x) on a transport playing from beat 0.
Render renderPreset(const presets::Preset& preset, int oversampling, const Input& input,
                    InstructionSet set, Engine::Maths maths) {
  Engine engine;
  engine.setInstructionSet(set);
  engine.setMaths(maths);
  apply(engine, preset, oversampling);
  engine.clock.tempo = kTempo;
  engine.clock.playing = true;
  engine.prepare(input.rate);

  const uint32_t frames = static_cast<uint32_t>(input.left.size());
  Render out{std::vector<float>(frames), std::vector<float>(frames)};
  bool moved = false, switched = false;
  for (uint32_t start = 0, block = 0; start < frames; ++block) {
    if (!moved && start >= frames / 2) {
      // Knob glides, a filter mode crossfade and a Mix change half way.
      moved = true;
      params::applyParam(engine, params::Cutoff, 0.35 + 0.5 * valueOf(preset, params::Cutoff));
      params::applyParam(engine, params::Formant1, 520.0);
      params::applyParam(engine, params::FormantShift, 3.0);
      params::applyParam(engine, params::Mix, 0.75 * valueOf(preset, params::Mix));
      params::applyParam(engine, params::FilterMode,
                         std::fmod(valueOf(preset, params::FilterMode) + 1.0, 3.0));
    }
    if (!switched && start >= frames / 4 * 3) {
      switched = true;
      params::applyParam(engine, params::Oversampling, (oversampling + 1) % 3);
    }
    const uint32_t end = std::min(frames, start + kBlocks[block % std::size(kBlocks)]);
    engine.process(input.left.data(), input.right.data(), out.left.data(), out.right.data(), start,
                   end);
    start = end;
  }
  return out;
}

uint64_t hashOf(const Render& render) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto add = [&](float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (bits >> (8 * byte)) & 0xffu;
      hash *= 0x100000001b3ull;
    }
  };
  for (std::size_t i = 0; i < render.left.size(); ++i) {
    add(render.left[i]);
    add(render.right[i]);
  }
  return hash;
}

std::string keyOf(const presets::Preset& preset, double rate, int oversampling) {
  std::ostringstream key;
  key << preset.key << ' ' << static_cast<int>(rate) << ' ' << (1 << oversampling);
  return key.str();
}

std::map<std::string, std::string> storedHashes() {
  std::map<std::string, std::string> hashes;
  std::ifstream file(QUENZ_ENGINE_REFERENCE_HASHES);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t last = line.rfind(' ');
    hashes[line.substr(0, last)] = line.substr(last + 1);
  }
  return hashes;
}

std::string hexOf(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The largest difference between two renders, in dBFS (-infinity when they are equal); +infinity
// when either holds a sample that is not finite (std::max would pass over a NaN difference), or
// when their lengths differ.
double peakDifferenceDb(const Render& a, const Render& b) {
  if (a.left.size() != b.left.size()) return INFINITY;
  float peak = 0.0f;
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    for (const auto& [x, y] : {std::pair{a.left[i], b.left[i]}, {a.right[i], b.right[i]}}) {
      if (!std::isfinite(x) || !std::isfinite(y)) return INFINITY;
      peak = std::max(peak, std::fabs(x - y));
    }
  }
  return 20.0 * std::log10(static_cast<double>(peak));
}

TEST(EngineReference, NonFiniteSamplesFailTheComparison) {
  const Render silence{std::vector<float>(8), std::vector<float>(8)};
  Render quiet = silence;
  quiet.right[5] = 1e-6f;
  EXPECT_EQ(peakDifferenceDb(silence, silence), -INFINITY);
  EXPECT_NEAR(peakDifferenceDb(quiet, silence), -120.0, 0.01);
  const float kNotFinite[] = {NAN, INFINITY, -INFINITY};
  for (float bad : kNotFinite) {
    Render all{std::vector<float>(8, bad), std::vector<float>(8, bad)};
    Render one = silence;
    one.right[3] = bad;
    EXPECT_EQ(peakDifferenceDb(all, silence), INFINITY) << bad;
    EXPECT_EQ(peakDifferenceDb(silence, all), INFINITY) << bad;
    EXPECT_EQ(peakDifferenceDb(all, all), INFINITY) << bad;
    EXPECT_EQ(peakDifferenceDb(one, silence), INFINITY) << bad;
  }
}

constexpr double kFastBoundDb = -90.0;

class EngineReference : public ::testing::TestWithParam<double> {};

TEST_P(EngineReference, ExactSoundsAsBeforeAndFastWithin90Db) {
  const double rate = GetParam();
  const Input& input = demoInput(rate);
  const char* writeTo = std::getenv("QUENZ_WRITE_REFERENCE");
  const auto stored = storedHashes();
  const bool avx2 = supported(InstructionSet::Avx2);
  if (!avx2) std::printf("(no AVX2 on this processor: the SSE2 kernels alone)\n");
  std::ostringstream written;
  double worstFast = -INFINITY;
  std::string worstKey;
  for (const presets::Preset& preset : presets::kPresets) {
    for (int oversampling = 0; oversampling < 3; ++oversampling) {
      const std::string key = keyOf(preset, rate, oversampling);
      const Render exact =
          renderPreset(preset, oversampling, input, InstructionSet::Sse2, Engine::Maths::Exact);
      const std::string hash = hexOf(hashOf(exact));
      if (writeTo != nullptr) {
        written << key << ' ' << hash << '\n';
        continue;
      }
      const auto it = stored.find(key);
      ASSERT_NE(it, stored.end()) << "no stored hash for " << key;
      EXPECT_EQ(hash, it->second) << key << ", SSE2";

      const Render fast =
          renderPreset(preset, oversampling, input, InstructionSet::Sse2, Engine::Maths::Fast);
      const double difference = peakDifferenceDb(fast, exact);
      EXPECT_LE(difference, kFastBoundDb) << key << ", SSE2";
      if (difference > worstFast) {
        worstFast = difference;
        worstKey = key;
      }
      if (avx2) {
        // The AVX2 kernels do per lane what the SSE2 ones do: the same bits.
        const Render fastWide =
            renderPreset(preset, oversampling, input, InstructionSet::Avx2, Engine::Maths::Fast);
        EXPECT_EQ(hexOf(hashOf(fastWide)), hexOf(hashOf(fast))) << key << ", AVX2";
      }
    }
  }
  if (writeTo != nullptr) {
    std::ofstream file(writeTo, std::ios::app);
    file << written.str();
    return;
  }
  std::printf("fast against exact: at most %.1f dBFS (%s)\n", worstFast, worstKey.c_str());
}

// A wet path that blows up (a formant's state, or the filter's band state, pushed to the float
// limit between two calls) recovers as it did before, in the middle of a block: on frame 501,
// the second after the push, inside the block of frames 500 to 563, with the frames after it
// already computed.
Render renderBlowUp(int oversampling, bool formant, InstructionSet set, Engine::Maths maths) {
  Engine engine;
  engine.setInstructionSet(set);
  engine.setMaths(maths);
  for (const params::ParamDef& def : params::kParams) {
    params::applyParam(engine, def.id, def.defaultValue);
  }
  for (const auto& [id, value] : {std::pair{params::Resonance, 1.0},
                                  {params::Drive, 1.0},
                                  {params::Mix, 0.5},
                                  {params::FormantQ, 30.0},
                                  {params::FormantMix, 1.0}}) {
    params::applyParam(engine, id, value);
  }
  params::applyParam(engine, params::Oversampling, oversampling);
  engine.prepare(48000.0);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  Render in{std::vector<float>(3000), std::vector<float>(3000)};
  for (std::size_t i = 0; i < in.left.size(); ++i) {
    in.left[i] = 1.6f * d(random);
    in.right[i] = 1.6f * d(random);
  }
  Render out{std::vector<float>(3000), std::vector<float>(3000)};
  engine.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), 0, 500);
  if (formant) {
    engine.filter.formants.ic1[1][0] = 3e38f;
  } else {
    engine.filter.states[0].s1 = 3e38f;
  }
  engine.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), 500, 3000);
  return out;
}

// The frame from which a Fast render of the blow-up is compared with the exact one.
constexpr std::size_t kSettledFrom = 1500;

TEST(EngineReference, ABlowUpRecoversAsBefore) {
  const char* writeTo = std::getenv("QUENZ_WRITE_REFERENCE");
  const auto stored = storedHashes();
  std::ostringstream written;
  for (int oversampling = 0; oversampling < 3; ++oversampling) {
    for (bool formant : {true, false}) {
      std::ostringstream key;
      key << (formant ? "blow-up-formant" : "blow-up-filter") << " 48000 " << (1 << oversampling);
      const Render exact =
          renderBlowUp(oversampling, formant, InstructionSet::Sse2, Engine::Maths::Exact);
      if (writeTo != nullptr) {
        written << key.str() << ' ' << hexOf(hashOf(exact)) << '\n';
        continue;
      }
      const auto it = stored.find(key.str());
      ASSERT_NE(it, stored.end()) << "no stored hash for " << key.str();
      EXPECT_EQ(hexOf(hashOf(exact)), it->second) << key.str();
      // Fast recovers too: every sample finite, and once both have started again from silence,
      // within the bound of exact. (Near the float limit the smallest difference decides on
      // which frame the path overflows, so the frames around the push are not compared.)
      const Render fast =
          renderBlowUp(oversampling, formant, InstructionSet::Sse2, Engine::Maths::Fast);
      const auto tail = [](const Render& r) {
        return Render{std::vector<float>(r.left.begin() + kSettledFrom, r.left.end()),
                      std::vector<float>(r.right.begin() + kSettledFrom, r.right.end())};
      };
      EXPECT_LT(peakDifferenceDb(fast, exact), INFINITY) << key.str() << ", Fast: not finite";
      EXPECT_LE(peakDifferenceDb(tail(fast), tail(exact)), kFastBoundDb) << key.str() << ", Fast";
      if (supported(InstructionSet::Avx2)) {
        const Render wide =
            renderBlowUp(oversampling, formant, InstructionSet::Avx2, Engine::Maths::Exact);
        EXPECT_EQ(hexOf(hashOf(wide)), it->second) << key.str() << ", AVX2";
      }
    }
  }
  if (writeTo != nullptr) {
    std::ofstream file(writeTo, std::ios::app);
    file << written.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineReference, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });

}  // namespace
}  // namespace formant::engine
