// The sequencer's vowel at the heard position, in its least form until the motion code keeps it.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "engine/params.h"

namespace editor {

// Yields a default VowelStep when the steps are bypassed or no slot of the current bar is set.
formant::engine::VowelStep Editor::steppedVowel() const {
  namespace params = formant::params;
  if (values[size_t(params::kParamIndices[params::VowelStepsBypass])] >= 0.5) return {};
  // Unknown timing, or a bar length that is zero, negative, NaN or infinite, falls back to 4
  // beats.
  const double b = timingKnown && timing.beatsPerBar > 0 && std::isfinite(timing.beatsPerBar)
                       ? timing.beatsPerBar
                       : 4;
  const uint64_t pattern = params::packedBits(values[size_t(params::kParamIndices[params::VowelSteps])]);
  const int32_t steps = formant::engine::stepsPerBarFor(b);
  bool active = false;
  // Slots past the bar's own step count are ignored, so a step stored there doesn't count as
  // active.
  for (int32_t slot = 0; slot < std::min(steps, 16) && !active; ++slot)
    active = params::stepVowel(pattern, slot) != 0;
  if (!active) return {};
  double position = 0, glide = 0;
  if (timingKnown) {
    position = formant::engine::positionInBar(timing.beat, timing.transportBeat, b);
    const double tempo = std::isfinite(timing.tempo) ? std::max(timing.tempo, 0.0) : 0.0;
    // Glide is in beats and lasts at least 5 ms: at tempo 120 that floor is 0.01 beat, while a
    // full VowelGlide gives 0.25.
    glide = std::max(values[size_t(params::kParamIndices[params::VowelGlide])] * 0.25,
                     tempo * 0.005 / 60);
  }
  return formant::engine::vowelSteppedAt(
      pattern, position, b, glide,
      params::packedBits(values[size_t(params::kParamIndices[params::VowelStepOctaves])]));
}

}  // namespace editor
