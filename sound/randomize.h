#pragma once
// The two dice: "Randomize" throws a new sound, "Randomize Repeat" only the Repeat section.
//
// The throw is not uniform over each range: some parameters are never thrown, Formant Q and
// Formant Gain have narrower ranges, four in five modulation depths are switched off and the rest
// come from small ranges per target, and the Cutoff is placed last so that it and its modulation
// stay inside a frequency range that suits the Filter Mode drawn. Draws come from a std::mt19937
// in a fixed order, so a seed and a starting sound always give the same result.

#include <array>
#include <cstdint>
#include <random>

#include "sound/state_format.h"

namespace formant::presets {

enum class Dice : std::int32_t {
  WholeSound = 0,
  RepeatSection = 1,
};

struct RandomRange {
  double low;
  double high;
};

inline constexpr RandomRange kRandomFormantQ{1, 7};
inline constexpr RandomRange kRandomFormantGainDb{-3, 3};
// Hz, by Filter Mode: LP, HP, BP.
inline constexpr std::array<RandomRange, 3> kRandomCutoffHz{
    {{400, 16000}, {40, 2000}, {200, 2000}}};
inline constexpr RandomRange kRandomCutoffLfo{0.05, 0.2};
inline constexpr RandomRange kRandomCutoffEnv{0.1, 0.4};
inline constexpr RandomRange kRandomFormantQLfo{0.05, 0.1};
inline constexpr RandomRange kRandomFormantQEnv{0.1, 0.2};
inline constexpr RandomRange kRandomFormantGainLfo{0.05, 0.125};
inline constexpr RandomRange kRandomFormantGainEnv{0.1, 0.25};
inline constexpr RandomRange kRandomLfo{0.05, 0.5};
inline constexpr RandomRange kRandomEnv{0.1, 0.5};

// Never changed by either dice.
bool keptByRandomize(unsigned id);
// Whether `dice` changes the parameter `id`.
bool thrownBy(Dice dice, unsigned id);
// The {low, high} range of a depth parameter (an LFO or envelope depth; envelope depths take it
// before their sign); null for any other id.
const RandomRange* randomDepthRange(unsigned id);

// The thrown sound: the parameters `dice` does not throw keep their values.
state::Values randomized(const state::Values& values, std::mt19937& random, Dice dice);

}  // namespace formant::presets
