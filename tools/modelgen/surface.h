#pragma once
// Building blocks of the generator: 3-vectors in double precision, a surface whose vertices move
// with morph targets, and how a surface becomes a primitive of a tarn::Model.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarn/model.h"

namespace modelgen {

struct V3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 normalise(V3 a) {
  const double l = length(a);
  return l > 0.0 ? a * (1.0 / l) : V3{0.0, 0.0, 1.0};
}

inline constexpr double kPi = 3.14159265358979323846;

// Vertices with one position per morph target (`targets` of them, 1 for a still surface) and
// triangles with counter-clockwise fronts. Normals are either given per vertex (hard edges are
// made by giving a corner several vertices) or, when none are given, smoothed from the
// triangles around each vertex, per target.
class Surface {
 public:
  explicit Surface(int targets = 1) : targets_(targets) {}

  int targets() const { return targets_; }
  uint32_t vertexCount() const { return static_cast<uint32_t>(positions_.size() / targets_); }

  // A vertex in every target (`perTarget` holds `targets` positions); its index.
  uint32_t add(std::span<const V3> perTarget);
  // A still vertex with its normal (one target only).
  uint32_t add(V3 position, V3 normal);
  void triangle(uint32_t a, uint32_t b, uint32_t c) { indices_.insert(indices_.end(), {a, b, c}); }

  V3 position(uint32_t vertex, int target) const { return positions_[vertex * targets_ + target]; }
  // Given normals, or the smoothed ones (computed on first use after the last change).
  V3 normal(uint32_t vertex, int target) const;
  const std::vector<uint32_t>& indices() const { return indices_; }

 private:
  int targets_;
  std::vector<V3> positions_;  // vertex-major: vertex v, target t at v * targets + t
  std::vector<V3> given_;      // per vertex (still surfaces only), or empty
  std::vector<uint32_t> indices_;
  mutable std::vector<V3> smoothed_;
};

// A profile point in the (radius, height) half-plane; a `hard` point gets one normal per
// neighbouring segment, so the lathe shows an edge there.
struct ProfilePoint {
  double r = 0.0;
  double z = 0.0;
  bool hard = false;
};

// The closed solid swept by turning `profile` round the z axis in `segments` steps. The profile
// runs with the solid on its left, from (0, bottom) to (0, top) when `loop` is false (the ends
// on the axis become poles), or round a closed loop off the axis when `loop` is true.
void lathe(Surface& surface, std::span<const ProfilePoint> profile, int segments, bool loop);

// The closed prism over the polygon `outline` (counter-clockwise, in the x-y plane) from z0 up
// to z1: its top, bottom and sides, the sides smooth across corners turning less than
// `smoothDegrees`. The caps are fans from the first point, so the outline must be convex.
void convexPrism(Surface& surface, std::span<const V3> outline, double z0, double z1,
                 double smoothDegrees);

// Appends `surface` to `model` as one primitive with `material`: base positions are target 0's,
// and a morphed surface adds one delta block per target (position and normal minus target 0's,
// the normal against target 0's as a TARNMDL2 file stores it). Vertex colours are white.
void addPrimitive(tarn::Model& model, const Surface& surface, int32_t material);

// A material with emissive 0 (the file's vertices bring emissive 1, so the material's factor is
// final), the given base colour (linear RGB), roughness and metalness.
tarn::ModelMaterial material(std::string name, std::array<float, 3> base, float roughness,
                             float metalness);

// Gathers every primitive of `model` into one mesh and places it with one node at the origin.
void finishModel(tarn::Model& model, std::string meshName, std::string meshExtras,
                 std::vector<float> weights, std::string nodeName, std::string nodeExtras);

}  // namespace modelgen
