#pragma once
// The editor's three 3D models, embedded in the program as TARNMDL2 files made by
// tools/modelgen (committed under assets/models/):
//
//   std::optional<tarn::Model> mouth = tarn::parseModel(formant::kVowelMouthModel, &error);
//
// - kVowelMouthModel: one mesh of three primitives ("Mouth Lips", "Mouth Inside", "Mouth
//   Tongue") with five morph targets, the mouth saying A, E, I, O and U (mesh extras
//   {"targetNames":["A","E","I","O","U"]}, node extras {"vowel":0}); 1 unit is 10 design pixels
//   of the flat mouth, facing +z, its outline at z = 0.
// - kKnobModel: a knob of outer radius 1 ("Knob Cap", "Knob Pointer", "Knob Bezel"), its axis
//   +z, its pointer from the centre toward +y.
// - kNameModel: the product's name in the title font, extruded: one mesh of "Name Letters" (the
//   front faces, white vertex colours) and "Name Edge" (sides, back and an outline rim behind
//   the letters), about 3 units wide.
// Every primitive is opaque and single-sided with counter-clockwise fronts; materials have
// emissive 0. The spans are constant-initialised. [thread-safe]: read-only bytes.

#include <cstdint>
#include <span>

namespace formant {

extern const std::span<const std::uint8_t> kVowelMouthModel;
extern const std::span<const std::uint8_t> kKnobModel;
extern const std::span<const std::uint8_t> kNameModel;

}  // namespace formant
