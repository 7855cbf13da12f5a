#pragma once
// Helpers shared by the engine tests: a sound built from the parameter defaults plus overrides,
// and a renderer that feeds the engine in chunks.

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/params.h"

namespace formant::engine::testing {

using Overrides = std::vector<std::pair<params::ParamId, double>>;

inline void applySound(Engine& engine, const Overrides& overrides) {
  for (const params::ParamDef& def : params::kParams) {
    params::applyParam(engine, def.id, def.defaultValue);
  }
  for (const auto& [id, value] : overrides) params::applyParam(engine, id, value);
}

struct Stereo {
  std::vector<float> left, right;
};

// Processes the whole input in chunks of `chunk` frames.
inline Stereo render(Engine& engine, const Stereo& input, size_t chunk = 512) {
  Stereo out{std::vector<float>(input.left.size()), std::vector<float>(input.left.size())};
  for (size_t start = 0; start < input.left.size(); start += chunk) {
    const size_t end = std::min(start + chunk, input.left.size());
    engine.process(input.left.data(), input.right.data(), out.left.data(), out.right.data(),
                   static_cast<uint32_t>(start), static_cast<uint32_t>(end));
  }
  return out;
}

}  // namespace formant::engine::testing
