#pragma once
// What the model tests share: the embedded models parsed once, vertex positions with a morph
// target applied, the model layer's cameras as the editor builds them, and a small rasteriser.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tarn/model.h"

namespace quenz::test {

struct P3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

const tarn::Model& mouthModel();
const tarn::Model& knobModel();
const tarn::Model& nameModel();

// Vertex v of primitive `p` (0-based within the primitive) with morph target `target` fully
// applied; the base position when the primitive has no targets or `target` is negative.
P3 positionOf(const tarn::Model& model, const tarn::ModelPrimitive& p, uint32_t v, int target);
P3 normalOf(const tarn::Model& model, const tarn::ModelPrimitive& p, uint32_t v, int target);

// Minimum and maximum of every vertex of the mesh's primitives with targets, each target fully
// applied in turn (the model layer's `mouthBounds`), or of every vertex (`nameBounds`).
std::array<P3, 2> targetBounds(const tarn::Model& model);

// A column-major 4 x 4 matrix and clip coordinates.
using Mat4 = std::array<double, 16>;
std::array<double, 4> transform(const Mat4& m, P3 p);
Mat4 multiply(const Mat4& a, const Mat4& b);

// The model layer's view-projections: the mouth for the mouth area's aspect, the knobs' shared
// orthographic camera, the name for the header name area's aspect.
Mat4 mouthCamera(const tarn::Model& mouth, double aspect);
Mat4 knobCamera();
Mat4 nameCamera(const tarn::Model& name, double aspect);
// Where the layer puts a knob face: translation x (tilt after turn) x scale.
Mat4 knobPlacement(double centreX, double centreY, double angleDegrees, double size);

// Pixels of a picture that record, per pixel centre, the nearest surface (largest depth) and a
// label of what drew it; -1 where nothing did.
struct Raster {
  int width = 0, height = 0;
  std::vector<double> depth;
  std::vector<int> label;
  Raster(int w, int h);
  // A triangle in pixel coordinates (x right, y down) with depths; either winding.
  void fill(const std::array<P3, 3>& corners, int label);
  int at(int x, int y) const { return label[size_t(y) * width + x]; }
};

// Intersection over union of two coverage maps of equal size (values 0 to 1).
double intersectionOverUnion(std::span<const double> a, std::span<const double> b);

}  // namespace quenz::test
