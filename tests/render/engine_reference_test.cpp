// The engine's sound before and after its speed work: every factory preset renders a bar of the
// demo loop at 44.1, 48 and 96 kHz and at 1x, 2x and 4x, with knob glides, a mode change and an
// oversampling switch in its second half, in blocks of irregular sizes.
//
// - With Maths::Exact, at either instruction set, each render's output hash (FNV-1a over the
//   float bits, left and right of each frame in turn) equals the one in
//   engine_reference_hashes.txt, which the engine wrote before its speed work (commit 3de2194):
//   what is computed the same way comes out the same, bit for bit.
// - With Maths::Fast (fastTanh, the filter's operations reordered), each render differs from the
//   exact one by at most -90 dBFS at any sample, at either instruction set, and the two sets'
//   fast renders by no more than that either.
//
// The hashes also hold libm's answers (tan, exp, log, pow in the coefficients, sin and exp in the
// loop), so they are tied to the C library this project builds with (Debian 12's glibc).
//
// QUENZ_WRITE_REFERENCE=<file> writes the exact renders' hashes instead of comparing them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/params.h"
#include "plugin/sound/factory_presets.h"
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

// The largest difference between two renders, in dBFS (-infinity when they are equal).
double peakDifferenceDb(const Render& a, const Render& b) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    peak = std::max({peak, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i])});
  }
  return 20.0 * std::log10(static_cast<double>(peak));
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
  double worstFast = -INFINITY, worstBetween = -INFINITY;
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
        const Render exactWide =
            renderPreset(preset, oversampling, input, InstructionSet::Avx2, Engine::Maths::Exact);
        EXPECT_EQ(hexOf(hashOf(exactWide)), it->second) << key << ", AVX2";
        const Render fastWide =
            renderPreset(preset, oversampling, input, InstructionSet::Avx2, Engine::Maths::Fast);
        const double wideDifference = peakDifferenceDb(fastWide, exact);
        EXPECT_LE(wideDifference, kFastBoundDb) << key << ", AVX2";
        const double between = peakDifferenceDb(fastWide, fast);
        EXPECT_LE(between, kFastBoundDb) << key << ", SSE2 against AVX2";
        worstBetween = std::max(worstBetween, between);
      }
    }
  }
  if (writeTo != nullptr) {
    std::ofstream file(writeTo, std::ios::app);
    file << written.str();
    return;
  }
  std::printf("fast against exact: at most %.1f dBFS (%s); SSE2 against AVX2: %.1f dBFS\n",
              worstFast, worstKey.c_str(), worstBetween);
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineReference, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });

}  // namespace
}  // namespace formant::engine
