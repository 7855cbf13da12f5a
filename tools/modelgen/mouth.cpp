// The mouth: the flat mouth's outline, opening and tongue (the editor's drawn mouth for a vowel)
// raised into relief, one morph target per vowel.
//
// In design pixels, y up, centred on the mouth's centre, with u = x / (A + L) and q = 1 - u^2:
//   outline, upper edge  y = (B + 1.2 L) q^0.8 - 0.6 L exp(-(u / 0.18)^2)  (the bow's dip)
//   outline, lower edge  y = -(B + 1.3 L) q^0.9
//   opening              (x / A)^2 + (y / B)^2 = 1
//   tongue               centre (0, -0.45 B), half axes 0.42 A and 0.3 B
// The lips fill the ring between the opening and the outline; across it (s from 0 at the opening
// to 1 at the outline) they rise to 0.4 of their local thickness and curl down into the opening:
//   z = 0.4 t sin(pi s) + zRim (1 - s)^3
// so the outline lies at z = 0 and the widest part of the mouth is there. Behind the opening
// the cavity is a bowl, z = zRim - D (1 - rho^2)^2 with rho^2 = (x / A)^2 + (y / B)^2 and D =
// 0.5 B + 1.5, and the tongue a dome on its floor (sunk under it in openings up to 6 pixels
// high, where the drawn mouth has no tongue). Every part is a height field over the x-y
// plane with counter-clockwise triangles, so everything faces the viewer on +z. Positions are
// divided by 10 at the end: 1 unit is 10 design pixels.
#include <algorithm>
#include <cmath>

#include "engine/formants.h"
#include "tools/modelgen/colours.h"
#include "tools/modelgen/modelgen.h"
#include "tools/modelgen/surface.h"

namespace modelgen {

namespace {

constexpr int kTargets = 5;        // A, E, I, O, U
constexpr int kAround = 128;       // steps round the opening and the outline
constexpr int kAcrossLips = 10;    // steps from the opening to the outline
constexpr int kCavityRings = 8;    // rings of the cavity inside the opening
constexpr int kTongueAround = 64;  // steps round the tongue
constexpr int kTongueRings = 6;
constexpr double kRimDepth = -1.5;      // where the lips meet the cavity, design pixels
constexpr double kTongueLift = 0.3;     // the tongue's edge above the cavity floor, pixels
constexpr double kTongueSunk = 0.5;     // the hidden tongue below the floor, pixels
constexpr double kUnitsPerPixel = 0.1;  // 1 unit = 10 design pixels

struct Shape {
  double a, b, l;
};

double cavityDepth(const Shape& s) { return 0.5 * s.b + 1.5; }

double cavityZ(const Shape& s, double x, double y) {
  const double rho2 = std::min((x / s.a) * (x / s.a) + (y / s.b) * (y / s.b), 1.0);
  const double k = 1.0 - rho2;
  return kRimDepth - cavityDepth(s) * k * k;
}

// The opening's point at angle phi and the outline's point that the lips join it to.
V3 openingPoint(const Shape& s, double phi) {
  return {s.a * std::cos(phi), s.b * std::sin(phi), 0};
}

V3 outlinePoint(const Shape& s, double phi) {
  const double u = std::cos(phi);
  const double q = std::max(1.0 - u * u, 0.0);
  const double x = (s.a + s.l) * u;
  if (std::sin(phi) >= 0.0)
    return {x,
            (s.b + 1.2 * s.l) * std::pow(q, 0.8) - 0.6 * s.l * std::exp(-(u / 0.18) * (u / 0.18)),
            0};
  return {x, -(s.b + 1.3 * s.l) * std::pow(q, 0.9), 0};
}

V3 lipsPoint(const Shape& s, double phi, double across) {
  const V3 inner = openingPoint(s, phi), outer = outlinePoint(s, phi);
  const double thickness = length(outer - inner);
  V3 p = inner + (outer - inner) * across;
  const double rest = 1.0 - across;
  p.z = 0.4 * thickness * std::sin(kPi * across) + kRimDepth * rest * rest * rest;
  return p;
}

V3 cavityPoint(const Shape& s, double phi, double rho) {
  V3 p = openingPoint(s, phi) * rho;
  p.z = cavityZ(s, p.x, p.y);
  return p;
}

V3 tonguePoint(const Shape& s, double psi, double rho) {
  const double width = 0.42 * s.a, height = 0.3 * s.b, centre = -0.45 * s.b;
  V3 p{width * rho * std::cos(psi), centre + height * rho * std::sin(psi), 0.0};
  // The drawn mouth shows its tongue only in an opening more than 6 pixels high: below that the
  // tongue sinks under the cavity's floor, and it rises as the opening grows to 10.
  const double shown = std::clamp((s.b - 6.0) / 4.0, 0.0, 1.0);
  const double dome = kTongueLift + 0.5 * cavityDepth(s) * (1.0 - rho * rho);
  p.z = cavityZ(s, p.x, p.y) + shown * dome - (1.0 - shown) * kTongueSunk;
  return p;
}

// A disc-like grid: a centre vertex (when `centre`) and `rings` rings of `around` vertices, ring
// j at radius j / rings (or (j - 1) / (rings - 1) without a centre, from the inner edge to the
// outer). point(shape, angle, radius) places a vertex in one target.
template <typename Point>
Surface radialGrid(const std::array<Shape, kTargets>& shapes, int around, int rings, bool centre,
                   Point point) {
  Surface surface(kTargets);
  std::array<V3, kTargets> at;
  uint32_t middle = 0;
  if (centre) {
    for (int t = 0; t < kTargets; ++t) at[t] = point(shapes[t], 0.0, 0.0);
    middle = surface.add(at);
  }
  std::vector<std::vector<uint32_t>> ids(rings);
  for (int j = 0; j < rings; ++j) {
    const double radius = centre ? double(j + 1) / rings : double(j) / (rings - 1);
    for (int k = 0; k < around; ++k) {
      const double angle = 2.0 * kPi * k / around;
      for (int t = 0; t < kTargets; ++t) at[t] = point(shapes[t], angle, radius);
      ids[j].push_back(surface.add(at));
    }
  }
  for (int k = 0; k < around; ++k) {
    const int k1 = (k + 1) % around;
    if (centre) surface.triangle(middle, ids[0][k], ids[0][k1]);
    for (int j = 0; j + 1 < rings; ++j) {
      const uint32_t a = ids[j][k], b = ids[j][k1], c = ids[j + 1][k1], d = ids[j + 1][k];
      surface.triangle(a, d, c);
      surface.triangle(a, c, b);
    }
  }
  return surface;
}

// Design pixels to model units.
template <typename Point>
auto inUnits(Point point) {
  return [point](const Shape& s, double angle, double radius) {
    return point(s, angle, radius) * kUnitsPerPixel;
  };
}

}  // namespace

MouthShape mouthShape(double position) {
  if (!std::isfinite(position)) position = 0.0;
  const double p = 4.0 * std::clamp(position, 0.0, 1.0);
  const int i = std::min(static_cast<int>(std::floor(p)), 3);
  const double t = p - i;
  const auto& hz = formant::engine::kVowelHz;
  auto blend = [&](int formant) {
    return std::exp((1.0 - t) * std::log(double(hz[i][formant])) +
                    t * std::log(double(hz[i + 1][formant])));
  };
  const double f1 = blend(0), f2 = blend(1);
  const double w = std::clamp(std::log(f2 / 800.0) / std::log(3.0), 0.0, 1.0);
  const double o = std::clamp((f1 - 250.0) / 510.0, 0.0, 1.0);
  return {14.0 + 26.0 * w, 2.0 + 17.0 * o, 5.0 + 3.5 * (1.0 - w)};
}

tarn::Model makeMouth() {
  std::array<Shape, kTargets> shapes;
  for (int t = 0; t < kTargets; ++t) {
    const MouthShape m = mouthShape(t / 4.0);
    shapes[t] = {m.a, m.b, m.l};
  }
  tarn::Model model;
  model.materials = {material("Mouth Lips", linear(kLips), 0.42f, 0.0f),
                     material("Mouth Inside", linear(kInside), 0.9f, 0.0f),
                     material("Mouth Tongue", linear(kTongue), 0.55f, 0.0f)};
  addPrimitive(model, radialGrid(shapes, kAround, kAcrossLips + 1, false, inUnits(lipsPoint)), 0);
  addPrimitive(model, radialGrid(shapes, kAround, kCavityRings, true, inUnits(cavityPoint)), 1);
  addPrimitive(model, radialGrid(shapes, kTongueAround, kTongueRings, true, inUnits(tonguePoint)),
               2);
  finishModel(model, "Mouth", R"({"targetNames":["A","E","I","O","U"]})", {1, 0, 0, 0, 0}, "Mouth",
              R"({"vowel":0})");
  return model;
}

}  // namespace modelgen
