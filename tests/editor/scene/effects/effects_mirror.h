#pragma once
// The effects layer's passes written again on the CPU in double precision, straight from what they
// are meant to compute, fed the same f32 uniform values the GPU reads. The GPU tests compare the
// layer's results with these.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "editor/scene/effects_layer.h"

namespace effects_test {

using Layer = editor::EffectsLayer;
constexpr int N = Layer::kGrid;
constexpr size_t kCells = size_t(N) * N;

using Vec2 = std::array<double, 2>;
using Vec4 = std::array<double, 4>;

// The seven buffers of the fluid, in the layer's order.
struct Fluid {
  std::vector<Vec2> velocity = std::vector<Vec2>(kCells), velocityOut = velocity;
  std::vector<Vec4> dye = std::vector<Vec4>(kCells), dyeOut = dye;
  std::vector<double> pressure = std::vector<double>(kCells), pressureOut = pressure;
  std::vector<Vec2> scratch = std::vector<Vec2>(kCells);
};

// One stage over the grid; group 1 swaps pressure and pressureOut as the second bind group does.
void runStage(Fluid& fluid, const Layer::BreathUniform& uniform, Layer::Stage stage, int group = 0);
// A whole substep: the stages in order, 24 Jacobi iterations, then the copies back.
void substep(Fluid& fluid, const Layer::BreathUniform& uniform);

// The sonogram layer, 256 x 256 pixels of (linear r, g, b, alpha), rows top down.
std::vector<Vec4> drawSonogram(std::span<const uint8_t> ring, const Layer::SonogramUniform& u);
// The pixels whose narrowed band position lies so near 0 or 1 that f32 and double may decide
// differently whether they are inside: not compared.
bool nearBandEdge(const Layer::SonogramUniform& u, int px, int py);

// The smoke layer from a dye buffer (r, g, b, density per cell), 256 x 256 pixels.
std::vector<Vec4> shadeSmoke(std::span<const Vec4> dye);

// sRGB encoding of a linear value, as an 8-bit sRGB target stores it (0..255, not rounded).
double encoded(double linear);

}  // namespace effects_test
