#pragma once
// What the shading-term pictures share: one device and one renderer for the program, scenes of
// test models whose records are written directly (tests/model_renderer/peer.h), so that a term is
// switched on by the one field that drives it, and a shot that renders the normals pass (when
// asked), the shadow maps and the scene pass and reads every target back as floats.
//
// The renderer writes linear exposed radiance (no tone mapping) to RGBA16Float, so a picture can
// be held against the CPU's formulas in tests/model_renderer/shading.h without undoing a curve.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/model_renderer/shading.h"
#include "tests/model_renderer/support.h"

namespace terms {

using modeltest::Camera;
using shading::V3;
using tarn::Matrix4;

tarn::test::Gpu& gpu();
// Linear RGBA16Float output, reversed depth, the normals pass with motion, 512-texel shadow maps
// and 16-texel probe cubes; the variants double-sided (0), mirrored double-sided (1) and
// single-sided (2).
tarn::ModelRenderer& renderer();
// As renderer(), but its normals pass without motion, and only the double-sided variant.
tarn::ModelRenderer& stillRenderer();
// The model uploaded for `r` (renderer() when null).
std::unique_ptr<tarn::GpuModel> upload(const tarn::Model& model, tarn::ModelRenderer* r = nullptr);

// Texels read back as floats, rows top first.
struct Picture {
  uint32_t width = 0, height = 0, channels = 4;
  std::vector<float> values;
  const float* at(uint32_t x, uint32_t y) const {
    return values.data() + (size_t(y) * width + x) * channels;
  }
  // build/model-pictures/<name>.png: rgb (rg for two channels) times `scale`, clamped.
  void write(const std::string& name, float scale = 1.0f) const;
};

// A model of a scene: drawn by the camera when `seen`, into shadow view v when bit v of `casts`.
struct Item {
  tarn::GpuModel* model = nullptr;
  Matrix4 transform = modeltest::identity();
  bool seen = true;
  uint32_t casts = ~0u;
};

struct Scene {
  tarn::ModelRenderer* renderer = nullptr;  // renderer() when null; the items uploaded for it
  Camera camera;
  std::vector<Item> items;
  std::vector<tarn::gpu::Light> lights;  // every light in every cluster cell
  std::vector<Matrix4> shadowViews;      // also the frame's shadow matrices
  // Adjust the records before they are written: the frame uniform (made by
  // modeltest::frameRecord: no ambient, no sun, no fog) and the draw records, one per item part.
  std::function<void(tarn::gpu::Frame&)> frame;
  std::function<void(std::vector<tarn::gpu::Draw>&)> draws;
  // Draws the normals pass first and binds its distances (the frame's occlusion.z then 1).
  bool normalsPass = false;
  // Bound as the frame's optional views for the shot; null binds the placeholder.
  WGPUTextureView occlusion = nullptr;
  WGPUTextureView indirect = nullptr;
  WGPUTextureView indirectGeometry = nullptr;
  WGPUTextureView lastScene = nullptr;
};

struct Shot {
  Picture colour;   // the scene pass
  Picture normals;  // with normalsPass: normal xyz and view distance
  Picture motion;   // with normalsPass and a renderer with motion: the UV offset to last
                    // frame's place
};
// Renders the scene at width x height, the colour target cleared to 0.
Shot shoot(const Scene& scene, uint32_t width, uint32_t height);

// An RGBA16Float texture of one mip, filled by `texel`, for the frame's optional views.
class FloatTexture {
 public:
  FloatTexture(uint32_t width, uint32_t height,
               const std::function<std::array<float, 4>(uint32_t x, uint32_t y)>& texel);
  ~FloatTexture();
  FloatTexture(const FloatTexture&) = delete;
  FloatTexture& operator=(const FloatTexture&) = delete;
  WGPUTextureView view() const { return view_; }

 private:
  WGPUTexture texture_ = nullptr;
  WGPUTextureView view_ = nullptr;
};

// ---- Test models ------------------------------------------------------------------------------
// A material of that colour, roughness and metalness, without emission.
tarn::ModelMaterial material(V3 base, double roughness, double metalness);

inline constexpr uint32_t kSide = 16;  // texels per side of the quad's layers
using Texel = std::function<std::array<uint8_t, 4>(uint32_t layer, uint32_t x, uint32_t y)>;
// A double-sided quad from -1 to 1 in the z = 0 plane facing +z, its UVs within the outer texel
// centres of its 16 x 16 layers (so that the repeating sampler never blends opposite edges), with
// `layers` layers filled by `texel` and, when `normalLayer` is 0 or more, a surface stream:
// tangent +x, that normal layer at scale 1.
tarn::Model quadModel(const tarn::ModelMaterial& m, uint32_t layers, const Texel& texel,
                      int normalLayer = -1);
// The quad's UV at a point of its plane, in model space.
std::array<double, 2> quadUv(V3 q);

// ---- Geometry and comparison ------------------------------------------------------------------
V3 eyeOf(const Camera& camera);
// Where a pixel's ray meets the unit sphere at the origin, when well inside its rim (the facets
// and the rim's partial coverage aside).
std::optional<V3> onSphere(const Camera& camera, uint32_t x, uint32_t y, uint32_t width,
                           uint32_t height);
// The point where a pixel's ray meets the plane through `point` with normal `normal`, if ahead.
std::optional<V3> hitPlane(const modeltest::Ray& ray, V3 point, V3 normal);
// Where a world point lands in a picture: pixel coordinates (not rounded) and clip w.
std::array<double, 3> project(const Matrix4& viewProjection, V3 p, uint32_t width, uint32_t height);

// Each of the first three channels within `relative` of the wanted value plus `absolute`.
::testing::AssertionResult near(const float* got, V3 want, double relative, double absolute);

// Gtest fixture: the device is there, and no device error was reported during the test.
class TermTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace terms
