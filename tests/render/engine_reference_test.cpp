// Today's sound, kept: every factory preset renders a bar of the demo loop at 44.1, 48 and 96 kHz
// and at 1x, 2x and 4x, with knob glides, a mode change and an oversampling switch in its second
// half, in blocks of irregular sizes. Each render's output is hashed (FNV-1a over the float bits,
// left and right of each frame in turn), and the hashes must equal those in
// engine_reference_hashes.txt, which the engine wrote before its speed work (commit 3de2194):
// what is computed the same way must come out the same, bit for bit.
//
// The hashes also hold libm's answers (tan, exp, log, pow in the coefficients, sin and exp in the
// loop), so they are tied to the C library this project builds with (Debian 12's glibc).
//
// QUENZ_WRITE_REFERENCE=<file> writes the hashes instead of comparing them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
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
                    InstructionSet set) {
  Engine engine;
  engine.setInstructionSet(set);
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

class EngineReference : public ::testing::TestWithParam<std::tuple<double, InstructionSet>> {};

TEST_P(EngineReference, EveryPresetSoundsAsBefore) {
  const auto [rate, set] = GetParam();
  if (!supported(set)) GTEST_SKIP() << "the processor lacks the instruction set";
  const Input& input = demoInput(rate);
  const char* writeTo = std::getenv("QUENZ_WRITE_REFERENCE");
  const auto stored = storedHashes();
  std::ostringstream written;
  for (const presets::Preset& preset : presets::kPresets) {
    for (int oversampling = 0; oversampling < 3; ++oversampling) {
      const std::string key = keyOf(preset, rate, oversampling);
      const std::string hash = hexOf(hashOf(renderPreset(preset, oversampling, input, set)));
      if (writeTo != nullptr) {
        written << key << ' ' << hash << '\n';
        continue;
      }
      const auto it = stored.find(key);
      ASSERT_NE(it, stored.end()) << "no stored hash for " << key;
      EXPECT_EQ(hash, it->second) << key;
    }
  }
  if (writeTo != nullptr) {
    std::ofstream file(writeTo, std::ios::app);
    file << written.str();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, EngineReference,
    ::testing::Combine(::testing::Values(44100.0, 48000.0, 96000.0),
                       ::testing::Values(InstructionSet::Sse2, InstructionSet::Avx2)),
    [](const auto& info) {
      const bool avx2 = std::get<1>(info.param) == InstructionSet::Avx2;
      return std::to_string(int(std::get<0>(info.param))) + (avx2 ? "_Avx2" : "_Sse2");
    });

}  // namespace
}  // namespace formant::engine
