// Pictures the model renderer draws on the device, read back and held against what the CPU
// computes: a cube's silhouette and depth, a sphere against the glTF metallic-roughness BRDF,
// clustered lights against every light in every cell, shadows of a box on a plane, alpha cut-outs
// in every stage, and the sky. Each picture is also written under build/model-pictures/.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "tarn/gpu_make.h"
#include "tests/model_renderer/shading.h"
#include "tests/model_renderer/support.h"
#include "tools/model_writer/model_writer.h"

namespace {

using modeltest::Camera;
using modeltest::hitBox;
using modeltest::pixelRay;
using modeltest::Placed;
using modeltest::Ray;
using modeltest::Target;
using shading::brdfRadiance;
using shading::V3;
using tarn::Matrix4;
using tarn::ModelRenderer;
using tarn::ModelRendererOptions;

tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device;
  return device;
}

// One renderer per option set, built once per test program, with the variants these scenes use:
// double-sided (0), single-sided (2) and mirrored single-sided (3).
ModelRenderer& renderer(WGPUTextureFormat format, bool reversed, bool linear) {
  using Key = std::tuple<WGPUTextureFormat, bool, bool>;
  static std::map<Key, std::unique_ptr<modeltest::TestRenderer>> made;
  auto& slot = made[{format, reversed, linear}];
  if (!slot) {
    ModelRendererOptions options;
    options.reversedDepth = reversed;
    options.linearOutput = linear;
    options.glow = linear;
    options.shadowSize = 512;
    slot = modeltest::buildRenderer(gpu(), format, 1, options, 1 | 4 | 8);
  }
  return *slot->renderer;
}

ModelRenderer& linearRenderer() { return renderer(WGPUTextureFormat_RGBA16Float, true, true); }

class ModelPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu().device, nullptr);
    gpu().errors.clear();
  }
  void TearDown() override {
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

// ---- A frame on the stage --------------------------------------------------------------------

struct Shot {
  Camera camera;
  std::vector<Placed> scene;
  std::vector<tarn::gpu::Light> lights;
  std::vector<Matrix4> shadowViews;
  bool allLightsEverywhere = false;  // every cluster word all ones instead of binned
  std::array<double, 4> clear = {0, 0, 0, 0};
  bool reversed = true;
  // Adjusts the frame record before it is written.
  std::function<void(tarn::gpu::Frame&)> adjust;
};

// Pixels read back: RGBA8 bytes, or RGBA16F as floats.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  std::vector<float> values;
  const float* at(uint32_t x, uint32_t y) const {
    return values.data() + (size_t(y) * width + x) * 4;
  }
  const uint8_t* byteAt(uint32_t x, uint32_t y) const {
    return bytes.data() + (size_t(y) * width + x) * 4;
  }
};

std::vector<uint32_t> packClusters(const tarn::LightClusters& clusters, uint32_t lights,
                                   bool allOnes) {
  const uint32_t words = std::min<uint32_t>(8, (lights + 31) / 32);
  std::vector<uint32_t> packed(size_t(6144) * std::max<uint32_t>(words, 1), 0);
  for (uint32_t cell = 0; cell < 6144; ++cell) {
    for (uint32_t w = 0; w < words; ++w) {
      packed[size_t(cell) * words + w] = allOnes ? ~0u : clusters.words[size_t(cell) * 8 + w];
    }
  }
  return packed;
}

void stage(ModelRenderer& r, const Shot& shot) {
  tarn::ModelRendererPeer peer(r);
  modeltest::apply(peer, modeltest::prepare(shot.scene, uint32_t(shot.shadowViews.size())));
  peer.writeShadowViews(shot.shadowViews);
  std::vector<tarn::LightClusters::Sphere> spheres;
  for (const auto& l : shot.lights) {
    spheres.push_back({{l.position[0], l.position[1], l.position[2]},
                       l.direction[3] == 0 ? 0.0f : l.position[3]});
  }
  tarn::LightClusters clusters;
  clusters.bin(shot.camera.viewProjection, shot.camera.eye, shot.camera.forward, shot.camera.near,
               shot.camera.far, spheres);
  peer.writeClusters(
      packClusters(clusters, uint32_t(shot.lights.size()), shot.allLightsEverywhere));
  peer.writeLights(shot.lights);
  tarn::gpu::Frame frame =
      modeltest::frameRecord(shot.camera, uint32_t(shot.lights.size()), clusters, r.shadowSize());
  for (size_t v = 0; v < shot.shadowViews.size(); ++v)
    frame.shadowMatrices[v] = shot.shadowViews[v];
  if (shot.adjust) shot.adjust(frame);
  peer.writeFrame(frame);
  if (r.options().glow) peer.writeGlowFrame(frame);
}

Picture readBack(const Target& target) {
  Picture p;
  p.width = target.width;
  p.height = target.height;
  if (target.format == WGPUTextureFormat_RGBA16Float) {
    std::vector<uint8_t> raw = modeltest::readTexture(gpu(), target.colour, p.width, p.height, 8);
    p.values.resize(raw.size() / 2);
    for (size_t i = 0; i < p.values.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, raw.data() + 2 * i, 2);
      p.values[i] = modeltest::halfToFloat(h);
    }
    for (float v : p.values)
      p.bytes.push_back(uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)));
  } else {
    p.bytes = modeltest::readTexture(gpu(), target.colour, p.width, p.height, 4);
  }
  return p;
}

Picture shoot(ModelRenderer& r, const Shot& shot, uint32_t width, uint32_t height,
              const std::string& name) {
  stage(r, shot);
  Target target(gpu().device, width, height, r.format());
  modeltest::renderScene(gpu(), r, target, shot.clear, shot.reversed);
  Picture p = readBack(target);
  modeltest::writePng(modeltest::picturePath(name), width, height, p.bytes);
  return p;
}

std::vector<float> readDepth(const Target& target) {
  std::vector<uint8_t> raw =
      modeltest::readTexture(gpu(), target.depth, target.width, target.height, 4);
  std::vector<float> depth(raw.size() / 4);
  std::memcpy(depth.data(), raw.data(), raw.size());
  return depth;
}

Matrix4 turned(V3 axis, double angle, V3 at, V3 scale) {
  axis = shading::normalise(axis);
  const double s = std::sin(angle / 2);
  tarn::Quaternion q{float(axis[0] * s), float(axis[1] * s), float(axis[2] * s),
                     float(std::cos(angle / 2))};
  return modelwriter::compose({float(at[0]), float(at[1]), float(at[2])}, q,
                              {float(scale[0]), float(scale[1]), float(scale[2])});
}

// ---- Tests -----------------------------------------------------------------------------------

// The cube covers the silhouette its corners project to, within a pixel, in both depth modes,
// mirrored or not, single-sided; its depth is that of the nearest face.
TEST_F(ModelPictures, CubeCoversItsProjectedSilhouette) {
  tarn::ModelMaterial grey;
  grey.baseColor = {0.7f, 0.7f, 0.7f, 1};
  grey.metalness = 0;
  grey.emissive = {0, 0, 0};
  tarn::Model cube = modeltest::cubeModel(grey);
  const uint32_t w = 96, h = 80;
  for (bool reversed : {true, false}) {
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(testing::Message() << "reversed " << reversed << " mirrored " << mirrored);
      ModelRenderer& r = renderer(WGPUTextureFormat_RGBA8Unorm, reversed, false);
      auto model = modeltest::makeGpuModel(r, cube);
      Shot shot;
      shot.reversed = reversed;
      shot.camera = modeltest::lookAt({2.5f, 1.8f, 4.0f}, {0, 0, 0}, 0.9f, float(w) / h, 0.5f,
                                      20.0f, reversed);
      Matrix4 transform = turned({0.3, 1, 0.1}, 0.6, {0.1, -0.1, 0}, {mirrored ? -1.0 : 1.0, 1, 1});
      shot.scene = {{model.get(), transform}};
      shot.lights = {modeltest::directionalLight({-0.4f, -0.5f, -1.0f}, {1, 1, 1}, 3)};
      stage(r, shot);
      Target target(gpu().device, w, h, r.format());
      modeltest::renderScene(gpu(), r, target, shot.clear, reversed);
      Picture picture = readBack(target);
      std::vector<float> depth = readDepth(target);
      modeltest::writePng(
          modeltest::picturePath(std::string("cube") + (reversed ? "-reversed" : "") +
                                 (mirrored ? "-mirrored" : "")),
          w, h, picture.bytes);

      // The silhouette: the convex hull of the corners in pixels.
      std::vector<std::array<double, 2>> corners;
      for (int c = 0; c < 8; ++c) {
        auto world = modeltest::transform(
            transform, {c & 1 ? 1.0 : -1.0, c & 2 ? 1.0 : -1.0, c & 4 ? 1.0 : -1.0, 1});
        auto clip = modeltest::transform(shot.camera.viewProjection, world);
        corners.push_back(
            {(clip[0] / clip[3] * 0.5 + 0.5) * w, (0.5 - clip[1] / clip[3] * 0.5) * h});
      }
      std::sort(corners.begin(), corners.end());
      std::vector<std::array<double, 2>> hull;
      auto turn = [](auto& o, auto& a, auto& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
      };
      for (int pass = 0; pass < 2; ++pass) {
        size_t start = hull.size();
        for (auto& p : corners) {
          while (hull.size() >= start + 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 0)
            hull.pop_back();
          hull.push_back(p);
        }
        hull.pop_back();
        std::reverse(corners.begin(), corners.end());
      }
      int wrong = 0, inside = 0, depthWrong = 0;
      Matrix4 inverse;
      tarn::invert(transform, inverse);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const double px = x + 0.5, py = y + 0.5;
          double distance = 1e9;  // signed: positive inside
          for (size_t i = 0; i < hull.size(); ++i) {
            auto& a = hull[i];
            auto& b = hull[(i + 1) % hull.size()];
            double ex = b[0] - a[0], ey = b[1] - a[1];
            double side = (ex * (py - a[1]) - ey * (px - a[0])) / std::hypot(ex, ey);
            distance = std::min(distance, side);
          }
          const bool covered = picture.byteAt(x, y)[3] == 255;
          if (distance > 1.0) {
            inside += 1;
            wrong += !covered;
            // The nearest face's depth, from the ray in the cube's own space.
            Ray ray = pixelRay(shot.camera, x, y, w, h);
            auto o =
                modeltest::transform(inverse, {ray.origin[0], ray.origin[1], ray.origin[2], 1});
            auto d = modeltest::transform(
                inverse, {ray.direction[0], ray.direction[1], ray.direction[2], 0});
            Ray local{{o[0], o[1], o[2]}, {d[0], d[1], d[2]}};
            auto t = hitBox(local, {-1, -1, -1}, {1, 1, 1});
            if (t) {
              V3 hit = shading::add(ray.origin, shading::mul(ray.direction, *t));
              auto clip =
                  modeltest::transform(shot.camera.viewProjection, {hit[0], hit[1], hit[2], 1});
              depthWrong += std::abs(depth[size_t(y) * w + x] - clip[2] / clip[3]) > 2e-3;
            }
          } else if (distance < -1.0) {
            wrong += covered;
          }
        }
      }
      EXPECT_GT(inside, 1000);
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(depthWrong, 0);
    }
  }
}

TEST_F(ModelPictures, SphereMatchesTheMetallicRoughnessBrdf) {
  const uint32_t size = 112;
  const V3 base = {0.8, 0.5, 0.3};
  const V3 light = {3, 4, 5};
  const double intensity = 40;
  Camera camera = modeltest::lookAt({0, 0, 4}, {0, 0, 0}, 0.6f, 1.0f, 1.0f, 10.0f, true);
  for (double metal : {0.0, 1.0}) {
    for (double rough : {0.3, 0.7}) {
      SCOPED_TRACE(testing::Message() << "metalness " << metal << " roughness " << rough);
      tarn::ModelMaterial material;
      material.baseColor = {float(base[0]), float(base[1]), float(base[2]), 1};
      material.metalness = float(metal);
      material.roughness = float(rough);
      material.emissive = {0, 0, 0};
      tarn::Model sphere = modeltest::sphereModel(96, 192, material);
      std::string name =
          "sphere-m" + std::to_string(int(metal)) + "-r" + std::to_string(int(rough * 10));
      Shot shot;
      shot.camera = camera;
      shot.lights = {modeltest::pointLight({3, 4, 5}, {1, 1, 1}, float(intensity))};
      ModelRenderer& linear = linearRenderer();
      auto model = modeltest::makeGpuModel(linear, sphere);
      shot.scene = {{model.get(), modeltest::identity()}};
      Picture p = shoot(linear, shot, size, size, name + "-linear");

      ModelRenderer& srgb = renderer(WGPUTextureFormat_RGBA8UnormSrgb, true, false);
      auto srgbModel = modeltest::makeGpuModel(srgb, sphere);
      shot.scene = {{srgbModel.get(), modeltest::identity()}};
      Picture shown = shoot(srgb, shot, size, size, name + "-srgb");

      ModelRenderer& unorm = renderer(WGPUTextureFormat_RGBA8Unorm, true, false);
      auto unormModel = modeltest::makeGpuModel(unorm, sphere);
      shot.scene = {{unormModel.get(), modeltest::identity()}};
      Picture encoded = shoot(unorm, shot, size, size, name + "-unorm");

      int checked = 0, wrong = 0, toneWrong = 0, encodeWrong = 0;
      double worst = 0;
      for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
          // Shader encoding against the hardware's, wherever something was drawn.
          for (int k = 0; k < 4; ++k) {
            encodeWrong += std::abs(int(encoded.byteAt(x, y)[k]) - int(shown.byteAt(x, y)[k])) > 1;
          }
          Ray ray = pixelRay(camera, x, y, size, size);
          double b = shading::dot(ray.origin, ray.direction);
          double disc = b * b - (shading::dot(ray.origin, ray.origin) - 1);
          // Pixels a little inside the rim: the facets and the rim's partial coverage aside.
          if (disc < 0.15) continue;
          auto surface = [&](uint32_t px, uint32_t py) {
            Ray r = pixelRay(camera, px, py, size, size);
            double rb = shading::dot(r.origin, r.direction);
            double rd = std::max(rb * rb - (shading::dot(r.origin, r.origin) - 1), 0.0);
            return shading::add(r.origin, shading::mul(r.direction, -rb - std::sqrt(rd)));
          };
          V3 hit = surface(x, y);
          V3 dx = shading::sub(surface(x + 1, y), hit), dy = shading::sub(surface(x, y + 1), hit);
          double variance = std::min(0.3 * (shading::dot(dx, dx) + shading::dot(dy, dy)), 0.2);
          V3 expected =
              brdfRadiance(hit, hit, {0, 0, 4}, light, intensity, base, metal, rough, variance);
          const float* got = p.at(x, y);
          for (int k = 0; k < 3; ++k) {
            double error = std::abs(got[k] - expected[k]);
            double allowed = 0.02 * expected[k] + 2e-3;  // the half float's step near zero
            worst = std::max(worst, error / std::max(expected[k], 1e-3));
            wrong += error > allowed;
          }
          V3 tone = shading::neutral(expected);
          for (int k = 0; k < 3; ++k) {
            int want = int(std::lround(shading::srgb(shading::saturate(tone[k])) * 255));
            toneWrong += std::abs(int(shown.byteAt(x, y)[k]) - want) > 2;
          }
          checked += 1;
        }
      }
      EXPECT_GT(checked, 3000);
      EXPECT_EQ(wrong, 0) << "worst relative error " << worst;
      EXPECT_EQ(toneWrong, 0);
      EXPECT_EQ(encodeWrong, 0);
    }
  }
}

// 200 small point lights over a plane: lights binned into clusters light the picture exactly as
// every light in every cell does.
TEST_F(ModelPictures, BinnedClustersLightLikeAllLightsEverywhere) {
  ModelRenderer& r = renderer(WGPUTextureFormat_RGBA8Unorm, true, false);
  tarn::ModelMaterial matte;
  matte.metalness = 0;
  matte.roughness = 0.6f;
  matte.emissive = {0, 0, 0};
  auto plane = modeltest::makeGpuModel(r, modeltest::planeModel(20, matte));
  auto ball = modeltest::makeGpuModel(r, modeltest::sphereModel(16, 32, matte));
  Shot shot;
  const uint32_t w = 160, h = 120;
  shot.camera = modeltest::lookAt({0, 6, 9}, {0, 0, 0}, 0.9f, float(w) / h, 0.5f, 40.0f, true);
  shot.scene = {{plane.get(), modeltest::identity()},
                {ball.get(), modeltest::translation(-2, 1, 0)},
                {ball.get(), modeltest::translation(2.5f, 1, -2)}};
  std::mt19937 random(200);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int i = 0; i < 200; ++i) {
    tarn::gpu::Light light = modeltest::pointLight(
        {unit(random) * 20 - 10, 0.2f + unit(random) * 0.6f, unit(random) * 20 - 10},
        {unit(random), unit(random), unit(random)}, 1.5f);
    light.position[3] = 1.0f + unit(random);  // range
    shot.lights.push_back(light);
  }
  Picture binned = shoot(r, shot, w, h, "lights-200-binned");
  shot.allLightsEverywhere = true;
  Picture everywhere = shoot(r, shot, w, h, "lights-200-everywhere");
  shot.lights.clear();
  Picture dark = shoot(r, shot, w, h, "lights-200-none");
  int differ = 0, lit = 0;
  for (size_t i = 0; i < binned.bytes.size(); ++i) {
    differ += std::abs(int(binned.bytes[i]) - int(everywhere.bytes[i])) > 1;
    lit += i % 4 != 3 && binned.bytes[i] > dark.bytes[i] + 8;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(lit, int(w * h / 4));  // the lights do light the scene
}

// A box on a plane under a directional light with one shadow view: pixels whose way to the light
// the box blocks (well inside its shadow) lose the direct light; pixels well outside keep it, to
// 1% of a picture without shadows (no acne); and a light with no shadow view darkens nothing.
TEST_F(ModelPictures, ShadowsFallWhereTheBoxBlocksTheLight) {
  ModelRenderer& r = linearRenderer();
  tarn::ModelMaterial matte;
  matte.metalness = 0;
  matte.roughness = 0.8f;
  matte.emissive = {0, 0, 0};
  auto plane = modeltest::makeGpuModel(r, modeltest::planeModel(8, matte));
  auto box = modeltest::makeGpuModel(r, modeltest::cubeModel(matte));
  const V3 travel = shading::normalise({-1, -0.6, 0.5});
  Shot shot;
  const uint32_t w = 160, h = 128;
  shot.camera = modeltest::lookAt({0, 5, 6}, {0, 0, 0}, 0.9f, float(w) / h, 0.5f, 30.0f, true);
  const Matrix4 boxTransform = modelwriter::multiply(modeltest::translation(0, 0.5f, 0),
                                                     modeltest::scaling(0.5f, 0.5f, 0.5f));
  shot.scene = {{plane.get(), modeltest::identity()}, {box.get(), boxTransform}};
  const float halfWidth = 5, shadowSize = float(r.shadowSize());
  const V3 centre = {0, 0.5, 0};
  const V3 from = shading::sub(centre, shading::mul(travel, 12));
  shot.shadowViews = {modeltest::orthographic({float(from[0]), float(from[1]), float(from[2])},
                                              {0, 0.5f, 0}, halfWidth, 0.1f, 30.0f)};
  tarn::gpu::Light sun = modeltest::directionalLight(
      {float(travel[0]), float(travel[1]), float(travel[2])}, {1, 1, 1}, 3);
  sun.shadow = {0, 1, 0, 0};
  shot.lights = {sun};
  shot.adjust = [](tarn::gpu::Frame& f) {
    f.cascadeSplits = {100, 100, 100, 100};
    f.shadowParams[0] = {0.01f, 0, 30, 10};
  };
  Picture shadowed = shoot(r, shot, w, h, "shadow-box");
  shot.lights[0].shadow = {-1, 0, 0, 0};
  Picture plain = shoot(r, shot, w, h, "shadow-none");

  // Which plane pixels the box blocks, from a ray toward the light against the box shrunk and
  // grown by three shadow texels.
  const double texel = 2 * halfWidth / shadowSize, margin = 3 * texel;
  int blocked = 0, open = 0, dark = 0, acne = 0, unlit = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      Ray ray = pixelRay(shot.camera, x, y, w, h);
      if (ray.direction[1] >= 0) continue;
      const double t = -ray.origin[1] / ray.direction[1];
      V3 p = shading::add(ray.origin, shading::mul(ray.direction, t));
      if (std::abs(p[0]) > 3.9 || std::abs(p[2]) > 3.9) continue;
      if (auto hit = hitBox(ray, {-0.5, 0, -0.5}, {0.5, 1, 0.5}); hit && *hit < t) continue;
      Ray toLight{shading::add(p, {0, 1e-4, 0}), shading::mul(travel, -1)};
      const bool inside = hitBox(toLight, {-0.5 + margin, margin, -0.5 + margin},
                                 {0.5 - margin, 1 - margin, 0.5 - margin})
                              .has_value();
      const bool outside = !hitBox(toLight, {-0.5 - margin, -1, -0.5 - margin},
                                   {0.5 + margin, 1 + margin, 0.5 + margin})
                                .has_value();
      const float* s = shadowed.at(x, y);
      const float* u = plain.at(x, y);
      // The plane lit by the sun alone: Lambert x (1 - F) plus the highlight, about 3 x 0.92 / pi.
      unlit += u[0] < 0.3f;
      if (inside) {
        blocked += 1;
        dark += s[0] > 0.01f * u[0];
      } else if (outside) {
        open += 1;
        for (int k = 0; k < 3; ++k) acne += std::abs(s[k] - u[k]) > 0.01f * u[k];
      }
    }
  }
  EXPECT_GT(blocked, 200);
  EXPECT_GT(open, 5000);
  EXPECT_EQ(dark, 0);
  EXPECT_EQ(acne, 0);
  EXPECT_EQ(unlit, 0);  // with no shadow view, nothing is darkened
}

// A quad cut at alpha 0.5 whose left half has alpha 0.49: the left half is discarded by the
// scene, the shadow casters and the glow pass, the right half drawn by all three.
TEST_F(ModelPictures, AlphaCutoffDiscardsInEveryStage) {
  ModelRenderer& r = linearRenderer();
  tarn::ModelRendererPeer peer(r);
  auto quad = modeltest::makeGpuModel(r, modeltest::maskedQuadModel(0.5f, 125));  // 0.490
  tarn::ModelMaterial matte;
  matte.metalness = 0;
  matte.emissive = {0, 0, 0};
  auto floor = modeltest::makeGpuModel(r, modeltest::planeModel(6, matte));
  const uint32_t w = 96, h = 96;

  // Scene and glow: the quad faces the camera.
  Shot facing;
  facing.camera = modeltest::lookAt({0, 0, 3}, {0, 0, 0}, 0.9f, 1, 0.5f, 10, true);
  facing.scene = {{quad.get(), modeltest::identity()}};
  Picture scene = shoot(r, facing, w, h, "cutoff-scene");
  Target glowTarget(gpu().device, w, h, WGPUTextureFormat_RGBA16Float);
  {
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
    WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    colour.view = glowTarget.colourView;
    colour.loadOp = WGPULoadOp_Clear;
    colour.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depth.view = glowTarget.depthView;
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = 0;
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &colour;
    desc.depthStencilAttachment = &depth;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
    r.drawGlow(pass);
    wgpuRenderPassEncoderEnd(pass);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
    wgpuQueueSubmit(queue, 1, &commands);
    tarn::release(commands);
    tarn::release(pass);
    tarn::release(encoder);
    tarn::release(queue);
  }
  Picture glow = readBack(glowTarget);
  modeltest::writePng(modeltest::picturePath("cutoff-glow"), w, h, glow.bytes);

  // Shadow: the quad lies flat above a floor, the sun straight above it.
  Shot above;
  above.camera = modeltest::lookAt({0, 4, 0.01f}, {0, 0, 0}, 0.9f, 1, 0.5f, 10, true);
  const Matrix4 flat = turned({1, 0, 0}, -1.5707963, {0, 1, 0}, {1, 1, 1});
  above.scene = {{floor.get(), modeltest::identity()}, {quad.get(), flat}};
  above.shadowViews = {modeltest::orthographic({0, 5, 0.001f}, {0, 0, 0}, 3, 0.1f, 10)};
  tarn::gpu::Light sun = modeltest::directionalLight({0, -1, 0}, {1, 1, 1}, 2);
  sun.shadow = {0, 1, 0, 0};
  above.lights = {sun};
  above.adjust = [](tarn::gpu::Frame& f) {
    f.cascadeSplits = {100, 100, 100, 100};
    f.shadowParams[0] = {0.01f, 0, 10, 6};
  };
  Picture shadow = shoot(r, above, w, h, "cutoff-shadow");

  // Scene and glow: columns at a quarter and three quarters of the quad's width.
  for (uint32_t y = 30; y < 66; ++y) {
    EXPECT_EQ(scene.at(34, y)[3], 0.0f) << y;  // left: discarded, the clear colour
    EXPECT_EQ(scene.at(62, y)[3], 1.0f) << y;
    EXPECT_EQ(glow.at(34, y)[0], 0.0f) << y;
    EXPECT_GT(glow.at(62, y)[0], 0.5f) << y;
  }
  // Shadow, seen from above: the floor under the left half is lit, under the right half dark;
  // just beyond the quad it is lit on both sides.
  auto floorAt = [&](double worldX, double worldZ) {
    auto clip = modeltest::transform(above.camera.viewProjection, {worldX, 0, worldZ, 1});
    uint32_t px = uint32_t((clip[0] / clip[3] * 0.5 + 0.5) * w);
    uint32_t py = uint32_t((0.5 - clip[1] / clip[3] * 0.5) * h);
    return shadow.at(px, py)[0];
  };
  const float open = floorAt(0, 1.6);
  EXPECT_GT(open, 0.2f);
  EXPECT_NEAR(floorAt(-0.5, 1.6), open, 0.01f * open);
  // The quad hides the floor from this camera where it is drawn; look past its edges along x
  // at its own depth: under the left half the floor shows and is lit.
  EXPECT_NEAR(floorAt(-0.5, 0.5), open, 0.01f * open);
  EXPECT_NEAR(floorAt(-0.5, -0.5), open, 0.01f * open);
}

// The sky pass draws the sky colour along each pixel's ray, with the sun's disc when its cosine
// is below 1 and without it at 2.
TEST_F(ModelPictures, SkyPassDrawsTheSkyColour) {
  ModelRenderer& r = linearRenderer();
  tarn::ModelRendererPeer peer(r);
  const uint32_t w = 96, h = 72;
  Shot shot;
  shot.camera = modeltest::lookAt({0, 1, 0}, {0, 1.15f, -1}, 1.2f, float(w) / h, 0.5f, 50, true);
  shading::Sky sky;
  sky.zenith = {0.08, 0.14, 0.32, 0};
  sky.horizon = {0.45, 0.5, 0.62, 0.5};
  sky.sunColor = {4, 3.5, 3, 0};
  const V3 sun = shading::normalise({0.1, 0.2, -1});
  sky.sun = {sun[0], sun[1], sun[2], 1};
  for (double disc : {std::cos(0.02), 2.0}) {
    SCOPED_TRACE(disc);
    sky.nadir = {0.1, 0.1, 0.12, disc};
    shot.adjust = [&](tarn::gpu::Frame& f) {
      auto put = [](std::array<float, 4>& out, const std::array<double, 4>& in) {
        for (int k = 0; k < 4; ++k) out[k] = float(in[k]);
      };
      put(f.zenith, sky.zenith);
      put(f.horizon, sky.horizon);
      put(f.nadir, sky.nadir);
      put(f.sun, sky.sun);
      put(f.sunColor, sky.sunColor);
    };
    peer.setSky(true, {});
    Picture p = shoot(r, shot, w, h, disc < 1 ? "sky-sun" : "sky-no-disc");
    peer.setSky(false, {});
    int wrong = 0, bright = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        Ray ray = pixelRay(shot.camera, x, y, w, h);
        V3 expected = shading::skyColour(sky, ray.direction);
        for (int k = 0; k < 3; ++k) {
          wrong += std::abs(p.at(x, y)[k] - expected[k]) > 0.01 * expected[k] + 2e-3;
        }
        bright += p.at(x, y)[0] > 10;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(bright > 0, disc < 1);  // the disc shows only with a cosine below 1
  }
}

// ---- Optional passes -------------------------------------------------------------------------

ModelRenderer& passesRenderer() {
  static std::unique_ptr<modeltest::TestRenderer> made;
  if (!made) {
    ModelRendererOptions options;
    options.normals = options.maskedShadows = options.volumes = true;
    made = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA16Float, 1, options, 4);
  }
  return *made->renderer;
}

struct DepthTexture {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  DepthTexture(uint32_t w, uint32_t h, float value) {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {w, h, 1};
    desc.format = WGPUTextureFormat_Depth32Float;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
    texture = wgpuDeviceCreateTexture(gpu().device, &desc);
    view = tarn::make::view(texture, WGPUTextureViewDimension_2D);
    // Cleared to `value` by an empty pass.
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
    WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depth.view = view;
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = value;
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.depthStencilAttachment = &depth;
    WGPURenderPassEncoder encoded = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    wgpuRenderPassEncoderEnd(encoded);
    submit(encoder);
    tarn::release(encoded);
  }
  ~DepthTexture() {
    tarn::release(view);
    tarn::destroy(texture);
  }
  static void submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
    wgpuQueueSubmit(queue, 1, &commands);
    tarn::release(commands);
    tarn::release(queue);
    tarn::release(encoder);
  }
};

// The shadow mask has four layers of four lights: a frame with 5 masked lights renders two of
// them, with 16 all four, with none only makes the texture; a new size makes a new texture and
// new frame groups before drawing.
TEST_F(ModelPictures, ShadowMaskRendersALayerPerFourLights) {
  ModelRenderer& r = passesRenderer();
  tarn::ModelRendererPeer peer(r);
  const uint32_t w = 24, h = 16;
  DepthTexture depth(w, h, 0.5f);
  struct Case {
    uint32_t lights;
    std::array<float, 4> layers;  // what each layer holds afterwards
  };
  // Nothing is stored in the normals pass's surfaces (none bound): a written texel says "lit".
  for (Case c : {Case{0, {0, 0, 0, 0}}, Case{5, {1, 1, 0, 0}}, Case{16, {1, 1, 1, 1}}}) {
    SCOPED_TRACE(c.lights);
    r.releaseMask();  // start from a fresh, zeroed texture
    peer.setMaskedLights(c.lights);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
    r.maskShadows(encoder, depth.view, w, h, nullptr);
    DepthTexture::submit(encoder);
    ASSERT_NE(peer.maskTexture(), nullptr);
    std::vector<std::array<float, 4>> texels =
        modeltest::readLayers(gpu(), peer.maskTexture(), 0, 0, 4);
    for (uint32_t layer = 0; layer < 4; ++layer) {
      EXPECT_EQ(texels[size_t(layer) * w * h][0], c.layers[layer]) << "layer " << layer;
      EXPECT_EQ(texels[size_t(layer + 1) * w * h - 1][3], c.layers[layer]) << "layer " << layer;
    }
  }
  WGPUTexture before = peer.maskTexture();
  WGPUBindGroup group = peer.frameMain();
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
  r.maskShadows(encoder, depth.view, w, h, nullptr);  // same size: kept
  DepthTexture::submit(encoder);
  EXPECT_EQ(peer.maskTexture(), before);
  DepthTexture larger(w * 2, h, 0.5f);
  encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
  r.maskShadows(encoder, larger.view, w * 2, h, nullptr);
  DepthTexture::submit(encoder);
  EXPECT_NE(peer.frameMain(), group);
  EXPECT_EQ(wgpuTextureGetWidth(peer.maskTexture()), w * 2);
  peer.setMaskedLights(0);
}

// Asking for the over-the-normals variants where there are none draws with the main ones.
TEST_F(ModelPictures, OverNormalsWithoutItsVariantsDrawsLikeTheMainPass) {
  ModelRenderer& r = renderer(WGPUTextureFormat_RGBA8Unorm, true, false);
  tarn::ModelMaterial grey;
  grey.emissive = {0, 0, 0};
  auto cube = modeltest::makeGpuModel(r, modeltest::cubeModel(grey));
  Shot shot;
  shot.camera = modeltest::lookAt({2, 2, 3}, {0, 0, 0}, 0.9f, 1, 0.5f, 10, true);
  shot.scene = {{cube.get(), modeltest::identity()}};
  shot.lights = {modeltest::directionalLight({-1, -2, -1}, {1, 1, 1}, 2)};
  Picture plain = shoot(r, shot, 48, 48, "over-normals-plain");
  Target target(gpu().device, 48, 48, r.format());
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
  WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  colour.view = target.colourView;
  colour.loadOp = WGPULoadOp_Clear;
  colour.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  depth.view = target.depthView;
  depth.depthLoadOp = WGPULoadOp_Clear;
  depth.depthStoreOp = WGPUStoreOp_Store;
  depth.depthClearValue = 0;
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &colour;
  desc.depthStencilAttachment = &depth;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
  r.draw(pass, true);
  wgpuRenderPassEncoderEnd(pass);
  tarn::release(pass);
  DepthTexture::submit(encoder);
  Picture over = readBack(target);
  EXPECT_EQ(over.bytes, plain.bytes);
}

// Haze of even density lit by one directional light: the march writes the transmittance of the
// marched distance and some light; the composite lays it over the scene as scene x transmittance
// + light.
TEST_F(ModelPictures, HazeVolumesMarchAndComposite) {
  ModelRenderer& r = passesRenderer();
  tarn::ModelRendererPeer peer(r);
  const uint32_t w = 32, h = 24;
  Shot shot;
  shot.camera = modeltest::lookAt({0, 1, 0}, {0, 1, -1}, 1.0f, float(w) / h, 0.5f, 100, true);
  tarn::gpu::Light sun = modeltest::directionalLight({0.2f, -1, -0.3f}, {1, 1, 1}, 2);
  sun.cones[3] = 1;  // lights the haze
  shot.lights = {sun};
  const float density = 0.05f, distance = 20;
  shot.adjust = [&](tarn::gpu::Frame& f) {
    f.haze = {density, -100, 0, 0.5f};  // even: the base far below, no falloff
    f.volume = {distance, 16, 1, 0};
    f.volumeLights = {};
    f.cascadeSplits = {100, 100, 100, 100};
  };
  stage(r, shot);
  peer.setVolumeLights(1);
  DepthTexture depth(w, h, 0.0f);  // the far plane everywhere: the march goes its full distance
  Target light(gpu().device, w, h, WGPUTextureFormat_RGBA16Float);
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {w, h, 1};
  desc.format = WGPUTextureFormat_R16Float;
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  WGPUTexture distanceTexture = wgpuDeviceCreateTexture(gpu().device, &desc);
  WGPUTextureView distanceView = tarn::make::view(distanceTexture, WGPUTextureViewDimension_2D);
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
  r.marchVolumes(encoder, depth.view, light.colourView, distanceView, w, h, nullptr);
  DepthTexture::submit(encoder);
  Picture marched = readBack(light);
  const double transmittance = std::exp(-density * (distance - 0.5));
  for (uint32_t y = 0; y < h; y += 5) {
    for (uint32_t x = 0; x < w; x += 5) {
      EXPECT_NEAR(marched.at(x, y)[3], transmittance, 2e-3) << x << "," << y;
      EXPECT_GT(marched.at(x, y)[0], 0.01f) << x << "," << y;
    }
  }

  // Composite over a scene of 0.5 grey.
  Target scene(gpu().device, w, h, WGPUTextureFormat_RGBA16Float);
  encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
  WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  colour.view = scene.colourView;
  colour.loadOp = WGPULoadOp_Clear;
  colour.storeOp = WGPUStoreOp_Store;
  colour.clearValue = {0.5, 0.5, 0.5, 0.25};
  WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &colour;
  WGPURenderPassEncoder encoded = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
  r.compositeVolumes(encoded);
  wgpuRenderPassEncoderEnd(encoded);
  tarn::release(encoded);
  DepthTexture::submit(encoder);
  Picture composed = readBack(scene);
  modeltest::writePng(modeltest::picturePath("haze-march"), w, h, marched.bytes);
  for (uint32_t y = 2; y + 2 < h; y += 5) {
    for (uint32_t x = 2; x + 2 < w; x += 5) {
      const float* m = marched.at(x, y);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(composed.at(x, y)[k], 0.5f * m[3] + m[k], 4e-3) << x << "," << y;
      }
      EXPECT_EQ(composed.at(x, y)[3], 0.25f);  // the scene's alpha stays
    }
  }
  peer.setVolumeLights(0);
  tarn::release(distanceView);
  tarn::destroy(distanceTexture);
}

}  // namespace
