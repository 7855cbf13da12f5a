#pragma once
// The generator of the editor's three embedded models (assets/models/): a mouth with a morph
// target per vowel, a knob cap, and the product's name in the title font. Everything is made
// from formulas and the font's outlines, in a fixed order, with no clock and no randomness, so
// the same build writes the same bytes every run.
//
//   std::string error;
//   std::optional<std::vector<uint8_t>> file = modelgen::encode(modelgen::makeKnob(), &error);
//
// The program (main.cpp) writes the three files and flat-shaded previews through the editor's
// cameras:
//   quenz-modelgen --out assets/models [--preview build/model-preview]

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/model.h"

namespace modelgen {

// The flat mouth's measures for a vowel position 0..1 (0 A, 0.25 E, 0.5 I, 0.75 O, 1 U), in
// design pixels: the opening's half width `a` and half height `b`, the lips' thickness `l`.
struct MouthShape {
  double a = 0.0;
  double b = 0.0;
  double l = 0.0;
};
MouthShape mouthShape(double position);

// The mouth: one mesh "Mouth" of the primitives "Mouth Lips", "Mouth Inside" and "Mouth Tongue"
// with five morph targets, target k being the mouth of mouthShape(k / 4) in relief (1 unit = 10
// design pixels, y up, facing +z, the lips' outline at z = 0). The base shape is target 0's, so
// target 0's deltas are zero; the default weights are (1, 0, 0, 0, 0).
tarn::Model makeMouth();

// The knob: "Knob Cap", "Knob Pointer" and "Knob Bezel", closed solids round the +z axis, outer
// radius 1 (a large knob's disc), the pointer from the centre toward +y.
tarn::Model makeKnob();

// Extruded letters: one mesh "Name" of "Name Letters" (front faces, white vertex colours) and
// "Name Edge" (the letters' sides and back, and an outline rim set behind them).
struct NameOptions {
  std::string text = "quenz";
  double spacing = 0.1;      // letter spacing after every character, a share of the em
  double width = 3.0;        // the letters' width in model units
  double tolerance = 0.001;  // how far a flattened curve may stray from the outline, in ems
  double rim = 0.08;         // the rim's reach beyond the letters, in model units
};
std::optional<tarn::Model> makeName(std::span<const uint8_t> font, const NameOptions& options,
                                    std::string* error);

// The TARNMDL2 file of a model as the editor embeds it: vertices and indices stored filtered,
// 16-bit indices when they fit.
std::optional<std::vector<uint8_t>> encode(const tarn::Model& model, std::string* error);

// Flat-shaded PNGs of the three models through the model layer's cameras into `folder`
// (mouth-A.png ... mouth-U.png, knobs.png, name.png).
bool writePreviews(const tarn::Model& mouth, const tarn::Model& knob, const tarn::Model& name,
                   const std::string& folder, std::string* error);

}  // namespace modelgen
