#pragma once
// What the frame preparation's tests share: the test models (written with our model writer and
// read back), their upload, a recorder of the renderer's queue writes, a read-back of the posed
// vertices, and the pose of a part computed on the CPU in double precision.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tarn/gpu_model.h"
#include "tarn/model.h"
#include "tarn/model_renderer.h"
#include "tests/renderer/gpu_support.h"

namespace modeltest {

// ---- Models -----------------------------------------------------------------------------------
// A strip from x = 0 to 2 (y from -0.1 to 0.1, facing +z) skinned to two joints: node 1 at the
// origin and node 2 at x = 1, its child. Vertices at x <= 0.5 follow joint 0 only, at x >= 1.5
// joint 1 only, at x = 1 both equally. Tangents along +x. Node 0 holds the mesh and the skin.
// With `joints` above 2 the skin lists node 2 again (same inverse bind) up to that many joints.
tarn::Model skinnedStrip(uint32_t joints = 2);
// A 5 x 5 grid of side 2 in the y = 0 plane facing +y, with tangents along +x and two morph
// targets: 0 lifts the middle (up to 0.5) and tilts its normals, 1 moves every vertex by
// (0.25, 0, -0.25). Default weights 0.5 and 0.
tarn::Model morphGrid();
// Three parts on two nodes: a cube (node 0) and, on node 1 at (0, 2.5, 0), an alpha-masked cube
// of half side 0.5 and a blended one of half side 0.75.
tarn::Model threePartModel();

// Uploads `model` with the renderer (the test fails on refusal).
std::unique_ptr<tarn::GpuModel> upload(tarn::ModelRenderer& renderer, const tarn::Model& model);

// ---- Queue writes -----------------------------------------------------------------------------
// Keeps every write's buffer, offset and size (not the bytes) in storage reserved up front, so
// that recording allocates nothing.
struct Recorder {
  struct Write {
    WGPUBuffer buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  std::vector<Write> writes;
  Recorder() { writes.reserve(4096); }
  tarn::QueueWriter writer() {
    return [this](WGPUBuffer buffer, uint64_t offset, const void*, uint64_t size) {
      if (writes.size() < writes.capacity()) writes.push_back({buffer, offset, size});
    };
  }
  // The writes to one buffer, in order.
  std::vector<Write> to(WGPUBuffer buffer) const;
  uint64_t bytes(WGPUBuffer buffer) const;
};

// ---- Posing on the CPU ------------------------------------------------------------------------
using Matrix4d = std::array<double, 16>;
Matrix4d toDouble(const tarn::Matrix4& m);
Matrix4d multiply(const Matrix4d& a, const Matrix4d& b);

struct PosedVertex {
  std::array<double, 3> position{}, normal{}, tangent{}, previous{};
  double handedness = 1.0;
};

// One part's vertices [first, first + count) posed as the pose pass does, in double precision:
// morphs by `weights` (`previousWeights` for last frame's position), then the weighted joint
// matrices `joints` (`previousJoints`) of the part's skin, or `world` (`previousWorld`) and the
// inverse transpose of `world` without a skin. The rest normal is the model's normal after the
// attribute stream's octahedral 16-bit encoding.
std::vector<PosedVertex> poseOnCpu(const tarn::Model& model, const tarn::ModelPrimitive& primitive,
                                   uint32_t first, uint32_t count, std::span<const Matrix4d> joints,
                                   std::span<const Matrix4d> previousJoints, const Matrix4d& world,
                                   const Matrix4d& previousWorld, std::span<const double> weights,
                                   std::span<const double> previousWeights);

// The posed-vertex buffer's first `count` vertices, copied out by a compute pass (the buffer
// itself cannot be copied from).
std::vector<tarn::gpu::Posed> readPosed(tarn::test::Gpu& gpu, WGPUBuffer posed, uint32_t count);

}  // namespace modeltest
