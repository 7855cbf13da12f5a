// The CPU side of lighting: the clustered light grid, a model's lights placed from its nodes and
// extras, and the 4 x 4 inverse. No device is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tarn/light_clusters.h"
#include "tarn/model_renderer.h"
#include "tests/model_renderer/support.h"
#include "tools/model_writer/model_writer.h"

namespace {

using tarn::LightClusters;
using tarn::Matrix4;
using tarn::Vec3;
using Sphere = LightClusters::Sphere;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool has(const LightClusters& c, uint32_t cell, uint32_t light) {
  return (c.words[size_t(cell) * 8 + light / 32] >> (light % 32)) & 1u;
}

uint32_t cellsWith(const LightClusters& c, uint32_t light) {
  uint32_t n = 0;
  for (uint32_t cell = 0; cell < 6144; ++cell) n += has(c, cell, light);
  return n;
}

// A camera at the origin looking down -z, 90 degrees, square, 0.1 to 100.
struct View {
  modeltest::Camera camera =
      modeltest::lookAt({0, 0, 0}, {0, 0, -1}, 1.5707963f, 1.0f, 0.1f, 100.0f, false);
  void bin(LightClusters& c, std::span<const Sphere> spheres, float near = 0.1f,
           float far = 100.0f) const {
    c.bin(camera.viewProjection, camera.eye, camera.forward, near, far, spheres);
  }
};

TEST(LightClusters, BinsWhatReachesACellAndNothingElse) {
  View view;
  LightClusters clusters;
  view.bin(clusters, {});
  EXPECT_TRUE(
      std::all_of(clusters.words.begin(), clusters.words.end(), [](uint32_t w) { return w == 0; }));

  const Sphere spheres[] = {
      {{0, 0, 0}, 0.0f},       // 0 directional: everywhere
      {{0, 0, 0}, kNaN},       // 1 NaN radius: everywhere too
      {{0, 0, -10}, 1.0f},     // 2 ahead: a few cells
      {{-100, 0, -10}, 1.0f},  // 3 far left of the screen: nowhere
      {{0, 0, 0.5f}, 1.0f},    // 4 straddles the camera: whole screen, near slices
      {{kNaN, 0, -10}, 1.0f},  // 5 no centre: nowhere
      {{0, kInf, -10}, 1.0f},  // 6 no centre: nowhere
      {{0, 0, -10}, kInf},     // 7 reaches everything
      {{-100, 0, 10}, 1.0f},   // 8 behind and to the left: its box has corners behind
  };
  view.bin(clusters, spheres);
  EXPECT_EQ(cellsWith(clusters, 0), 6144u);
  EXPECT_EQ(cellsWith(clusters, 1), 6144u);
  EXPECT_GT(cellsWith(clusters, 2), 0u);
  EXPECT_LT(cellsWith(clusters, 2), 200u);
  EXPECT_EQ(cellsWith(clusters, 3), 0u);
  EXPECT_EQ(cellsWith(clusters, 5), 0u);
  EXPECT_EQ(cellsWith(clusters, 6), 0u);
  EXPECT_EQ(cellsWith(clusters, 7), 6144u);
  // Slice 0 of every column and row, nothing in the far slices.
  for (uint32_t cell = 0; cell < 256; ++cell) EXPECT_TRUE(has(clusters, cell, 4)) << cell;
  EXPECT_FALSE(has(clusters, 23 * 256, 4));
  // Behind the camera, every corner behind: the whole screen, only the slices of its depth
  // (clamped to slice 0).
  EXPECT_TRUE(has(clusters, 0, 8));
  EXPECT_TRUE(has(clusters, 255, 8));
  EXPECT_FALSE(has(clusters, 256, 8));
}

TEST(LightClusters, EveryPointInsideASphereFindsItsLightInItsCell) {
  View view;
  std::mt19937 random(29);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<Sphere> spheres;
  for (int i = 0; i < 256; ++i) {
    float depth = 0.2f + 40.0f * (unit(random) * 0.5f + 0.5f);
    spheres.push_back({{unit(random) * depth, unit(random) * depth, -depth},
                       0.05f + 3.0f * (unit(random) * 0.5f + 0.5f)});
  }
  LightClusters clusters;
  view.bin(clusters, spheres);
  int checked = 0;
  for (uint32_t i = 0; i < spheres.size(); ++i) {
    for (int k = 0; k < 40; ++k) {
      Vec3 offset{unit(random), unit(random), unit(random)};
      float length = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
      if (length > 1.0f) continue;
      const Sphere& s = spheres[i];
      Vec3 p{s.centre.x + offset.x * s.radius, s.centre.y + offset.y * s.radius,
             s.centre.z + offset.z * s.radius};
      auto clip = modeltest::transform(view.camera.viewProjection, {p.x, p.y, p.z, 1});
      if (clip[3] <= 0.1 || std::fabs(clip[0]) >= clip[3] || std::fabs(clip[1]) >= clip[3]) {
        continue;  // off screen: no cell to check
      }
      ASSERT_TRUE(has(clusters, clusters.cell(p), i)) << "light " << i;
      checked += 1;
    }
  }
  EXPECT_GT(checked, 2000);
}

TEST(LightClusters, OnlyTheFirst256LightsAreBinned) {
  View view;
  std::vector<Sphere> spheres(257, Sphere{{0, 0, 0}, 0.0f});
  spheres[256] = {{0, 0, -10}, 1.0f};
  LightClusters clusters;
  view.bin(clusters, spheres);
  EXPECT_TRUE(std::all_of(clusters.words.begin(), clusters.words.end(),
                          [](uint32_t w) { return w == 0xFFFFFFFFu; }));
}

TEST(LightClusters, SlicesAndCellsStayInTheGridForAnyInput) {
  View view;
  LightClusters clusters;
  view.bin(clusters, {}, 0.0f, 100.0f);
  EXPECT_EQ(clusters.near, 0.001f);  // near 0 taken as 0.001
  struct Case {
    float distance;
    uint32_t slice;
  };
  for (Case c : {Case{kNaN, 0}, Case{-kInf, 0}, Case{-5.0f, 0}, Case{0.0f, 0}, Case{kInf, 23},
                 Case{1e30f, 23}, Case{99.0f, 23}, Case{0.002f, 1}}) {
    EXPECT_EQ(clusters.slice(c.distance), c.slice) << c.distance;
  }
  for (Vec3 p : {Vec3{kNaN, 0, 0}, Vec3{kInf, -kInf, kNaN}, Vec3{1e30f, 1e30f, -1e30f},
                 Vec3{0, 0, 1}, Vec3{0, 0, 0}}) {
    EXPECT_LT(clusters.cell(p), 6144u);
  }
  EXPECT_EQ(clusters.cell({0, 0, 0}) / 256, 0u);  // the eye is in slice 0

  // A far plane at or before the near one: everything past near lands in the last slice.
  view.bin(clusters, {}, 1.0f, 0.5f);
  EXPECT_GT(clusters.slicesPerEFold, 20000.0f);
  EXPECT_EQ(clusters.slice(1.01f), 23u);
  EXPECT_EQ(clusters.slice(0.5f), 0u);
  auto [direction, grid] = clusters.parameters();
  EXPECT_EQ(direction, (std::array<float, 4>{0, 0, -1, 1.0f}));
  EXPECT_EQ(grid[1], 16.0f);
  EXPECT_EQ(grid[3], 24.0f);

  // Extreme spheres bin without leaving the grid.
  const Sphere wild[] = {
      {{1e30f, -1e30f, -1e30f}, 1e30f}, {{0, 0, -1e-30f}, 1e-30f}, {{3e38f, 3e38f, 3e38f}, 3e38f}};
  view.bin(clusters, wild);
  EXPECT_EQ(clusters.words.size(), 6144u * 8);
}

// ---- Lights of a model ---------------------------------------------------------------------

tarn::Model lightModel() {
  tarn::Model model;
  auto node = [&](std::string extras, std::array<float, 3> t, tarn::Quaternion r,
                  std::array<float, 3> s) {
    tarn::ModelNode n;
    n.extras = std::move(extras);
    n.translation = t;
    n.rotation = r;
    n.scale = s;
    model.nodes.push_back(n);
  };
  // Node 0: a tube along x, 2 long, scaled 3 (the length does not scale), turned to shine down.
  const float h = std::sqrt(0.5f);
  node(R"({"tarn_length": 2, "tarn_radius": 0.1, "tarn_rim": 0.5, "tarn_baked": 7})", {1, 2, 3},
       {-h, 0, 0, h}, {3, 3, 3});
  node(R"({"tarn_baked": 3.5, "tarn_radius": -2})", {0, 0, 0}, {}, {1, 1, 1});
  node(R"({"tarn_baked": 300})", {0, 5, 0}, {}, {1, 1, 1});
  modelwriter::placeNodes(model);
  for (uint32_t n = 0; n < 3; ++n) {
    tarn::ModelLight light;
    light.node = n;
    light.kind = n == 0 ? 2 : 1;
    light.color = {1, 0.5f, 0.25f};
    light.intensity = 4;
    light.range = 10;
    light.innerCone = 0.1f;
    light.outerCone = 0.5f;
    model.lights.push_back(light);
  }
  return model;
}

TEST(ModelLights, ExtrasGiveTubesRadiiRimsAndBakedNumbers) {
  tarn::Model model = lightModel();
  EXPECT_EQ(tarn::ModelRenderer::lightExtra(model, "tarn_baked"),
            (std::vector<float>{7, 3.5f, 300}));
  EXPECT_EQ(tarn::ModelRenderer::lightExtra(model, "tarn_radius"),
            (std::vector<float>{0.1f, 0, 0}));  // a negative radius reads as 0
  EXPECT_EQ(tarn::ModelRenderer::lightExtra(model, "nothing"), (std::vector<float>{0, 0, 0}));

  auto lights = tarn::ModelRenderer::lights(model, {}, modeltest::translation(10, 0, 0));
  ASSERT_EQ(lights.size(), 3u);
  const auto& tube = lights[0];
  EXPECT_EQ(tube.kind, 2u);
  EXPECT_NEAR(tube.position[0], 11, 1e-5);
  EXPECT_NEAR(tube.position[1], 2, 1e-5);
  EXPECT_NEAR(tube.position[2], 3, 1e-5);
  // Turned -90 degrees about x, the node's -Z points down.
  EXPECT_NEAR(tube.direction[0], 0, 1e-5);
  EXPECT_NEAR(tube.direction[1], -1, 1e-5);
  EXPECT_NEAR(tube.direction[2], 0, 1e-5);
  EXPECT_NEAR(tube.axis[0], 1, 1e-5);  // half the length along the node's X, unscaled
  EXPECT_NEAR(tube.axis[1], 0, 1e-5);
  EXPECT_EQ(tube.radius, 0.1f);
  EXPECT_EQ(tube.rim, 0.5f);
  EXPECT_EQ(tube.baked, 7u);
  EXPECT_EQ(tube.color, (std::array<float, 3>{1, 0.5f, 0.25f}));
  EXPECT_EQ(tube.intensity, 4.0f);
  EXPECT_EQ(tube.range, 10.0f);
  EXPECT_EQ(tube.innerCone, 0.1f);
  EXPECT_EQ(tube.outerCone, 0.5f);
  EXPECT_TRUE(tube.castsShadows);
  EXPECT_EQ(tube.contactReach, 0.0f);
  EXPECT_EQ(lights[1].baked, 0u);  // 3.5 is not whole
  EXPECT_EQ(lights[2].baked, 0u);  // 300 is past 255
  EXPECT_EQ(lights[1].radius, 0.0f);
  EXPECT_EQ(lights[1].axis, (std::array<float, 3>{0, 0, 0}));

  // Given node matrices replace the stored ones where they exist; the rest keep theirs.
  std::vector<Matrix4> nodes = {modeltest::translation(0, 0, -7)};
  auto moved = tarn::ModelRenderer::lights(model, nodes, modeltest::identity());
  EXPECT_EQ(moved[0].position, (std::array<float, 3>{0, 0, -7}));
  EXPECT_EQ(moved[0].direction, (std::array<float, 3>{0, 0, -1}));
  EXPECT_NEAR(moved[2].position[1], 5, 1e-6);

  // An uploaded model's stored extras stand in for the model's.
  tarn::GpuModel uploaded;
  uploaded.nodeMatrices = {modeltest::identity(), modeltest::identity(), modeltest::identity()};
  uploaded.lightBaked = {9, 0, 0};
  uploaded.lightLengths = {0, 4, 0};
  auto stored = tarn::ModelRenderer::lights(uploaded, model, modeltest::identity());
  EXPECT_EQ(stored[0].baked, 9u);
  EXPECT_EQ(stored[0].axis, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(stored[1].axis, (std::array<float, 3>{2, 0, 0}));
  EXPECT_EQ(stored[0].radius, 0.0f);  // no stored radii: the default
}

TEST(Invert, GivesTheInverseOrLeavesTheOutputAlone) {
  std::mt19937 random(4);
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  for (int k = 0; k < 100; ++k) {
    Matrix4 m;
    for (float& v : m) v = unit(random);
    for (int i = 0; i < 4; ++i) m[i * 5] += 6.0f;  // well conditioned
    Matrix4 inverse;
    ASSERT_TRUE(tarn::invert(m, inverse));
    Matrix4 product = modeltest::multiply(m, inverse);
    for (int i = 0; i < 16; ++i) {
      ASSERT_NEAR(product[i], i % 5 == 0 ? 1.0f : 0.0f, 2e-3) << k;
    }
  }
  Matrix4 inverse;
  ASSERT_TRUE(tarn::invert(modeltest::translation(1, 2, 3), inverse));
  EXPECT_EQ(inverse, modeltest::translation(-1, -2, -3));

  const Matrix4 kept = modeltest::scaling(5, 5, 5);
  Matrix4 singular = modeltest::identity();
  singular[5] = 0;
  Matrix4 nan = modeltest::identity();
  nan[6] = kNaN;
  for (const Matrix4& bad : {singular, nan, Matrix4{}}) {
    Matrix4 out = kept;
    EXPECT_FALSE(tarn::invert(bad, out));
    EXPECT_EQ(out, kept);
  }
}

}  // namespace
