// The model shader's surface terms, each alone in a small picture and held against the CPU's
// mirror of its formula: normal mapping (front, back and mirrored), the lightmap's baked light and
// the highlights of the baked lights its marks name, probe irradiance, box-projected probe
// reflections, ambient occlusion and bounce light, the rim light and the reactive mark of texture
// layers written this frame. Pictures go under build/model-pictures/.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/model_renderer/terms.h"
#include "tools/model_writer/model_writer.h"

namespace {

using modeltest::pixelRay;
using shading::V3;
using tarn::Matrix4;
using terms::eyeOf;
using terms::kSide;
using terms::material;
using terms::near;
using terms::onSphere;
using terms::Picture;
using terms::quadModel;
using terms::quadUv;
using terms::Scene;

class SurfaceTerms : public terms::TermTest {};

// ---- Normal mapping -------------------------------------------------------------------------

// A normal map of four blocks tilting the normal by 35 degrees toward +tangent, -tangent,
// +bitangent and -bitangent lights a quad as n = normalise(t x + b y + g z) says, with
// b = cross(g, t) x handedness: seen from the front, from behind (the whole basis turns: g and t
// negated) and mirrored (the tangent's handedness flipped by the negative determinant).
TEST_F(SurfaceTerms, NormalMapMovesTheHighlightWhereItsTexelsSay) {
  const double tilt = 35 * shading::kPi / 180;
  const std::array<V3, 4> blocks = {
      V3{std::sin(tilt), 0, std::cos(tilt)}, V3{-std::sin(tilt), 0, std::cos(tilt)},
      V3{0, std::sin(tilt), std::cos(tilt)}, V3{0, -std::sin(tilt), std::cos(tilt)}};
  auto encode = [](double c) { return uint8_t(std::lround((c * 0.5 + 0.5) * 255)); };
  auto blockOf = [](uint32_t x, uint32_t y) {
    return (x < kSide / 2 ? 0 : 1) + (y < kSide / 2 ? 0 : 2);
  };
  const V3 base = {0.7, 0.65, 0.6};
  const double roughness = 0.35;
  auto quad = terms::upload(quadModel(
      material(base, roughness, 0), 1,
      [&](uint32_t, uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        const V3& n = blocks[size_t(blockOf(x, y))];
        return {encode(n[0]), encode(n[1]), encode(n[2]), 255};
      },
      0));
  // The local normal the shader reads in a block: the texel's bytes decoded.
  auto local = [&](int block) {
    V3 n = blocks[size_t(block)];
    for (double& c : n) c = encode(c) / 255.0 * 2 - 1;
    return n;
  };

  struct Case {
    const char* name;
    V3 eye, light;
    bool mirrored;
  };
  const uint32_t size = 72;
  const double intensity = 6;
  for (const Case& c : {Case{"front", {0, 0, 3}, {1.2, 0.9, 2.2}, false},
                        Case{"back", {0, 0, -3}, {1.2, 0.9, -2.2}, false},
                        Case{"mirrored", {0, 0, 3}, {1.2, 0.9, 2.2}, true}}) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.camera = modeltest::lookAt({float(c.eye[0]), float(c.eye[1]), float(c.eye[2])}, {0, 0, 0},
                                     0.8f, 1, 0.5f, 10, true);
    const Matrix4 transform = c.mirrored ? modeltest::scaling(-1, 1, 1) : modeltest::identity();
    scene.items = {{quad.get(), transform}};
    scene.lights = {modeltest::pointLight({float(c.light[0]), float(c.light[1]), float(c.light[2])},
                                          {1, 1, 1}, float(intensity))};
    Picture mapped = terms::shoot(scene, size, size).colour;
    mapped.write(std::string("normal-map-") + c.name);
    scene.draws = [](std::vector<tarn::gpu::Draw>& draws) { draws[0].surface[0] = 0; };
    terms::shoot(scene, size, size).colour.write(std::string("normal-map-") + c.name + "-off");

    // The block under a pixel when it and its neighbours lie inside one block, away from where
    // the sampler blends texels (and from the normal's change across the pixel), else -1.
    auto blockAt = [&](uint32_t x, uint32_t y) {
      int block = -1;
      for (uint32_t py = y - 1; py <= y + 1; ++py) {
        for (uint32_t px = x - 1; px <= x + 1; ++px) {
          auto q =
              terms::hitPlane(pixelRay(scene.camera, px, py, size, size), {0, 0, 0}, {0, 0, 1});
          if (!q) return -1;
          const auto uv = quadUv({c.mirrored ? -(*q)[0] : (*q)[0], (*q)[1], 0});
          const double tu = uv[0] * kSide, tv = uv[1] * kSide, half = kSide / 2.0;
          if (tu < 0.6 || tu > kSide - 0.6 || tv < 0.6 || tv > kSide - 0.6 ||
              std::abs(tu - half) < 0.6 || std::abs(tv - half) < 0.6) {
            return -1;
          }
          const int here = (tu < half ? 0 : 1) + (tv < half ? 0 : 2);
          if (block >= 0 && block != here) return -1;
          block = here;
        }
      }
      return block;
    };
    // The basis as the vertex and fragment stages build it.
    const V3 tangent = {c.mirrored ? -1.0 : 1.0, 0, 0};
    const double handedness = c.mirrored ? -1 : 1;
    int checked = 0, wrong = 0, moved = 0;
    for (uint32_t y = 1; y + 1 < size; ++y) {
      for (uint32_t x = 1; x + 1 < size; ++x) {
        const int block = blockAt(x, y);
        if (block < 0) continue;
        const V3 p =
            *terms::hitPlane(pixelRay(scene.camera, x, y, size, size), {0, 0, 0}, {0, 0, 1});
        const bool front = shading::dot({0, 0, 1}, shading::sub(c.eye, p)) > 0;
        const V3 g = front ? V3{0, 0, 1} : V3{0, 0, -1};
        const V3 t =
            shading::normalise(shading::sub(tangent, shading::mul(g, shading::dot(tangent, g))));
        const V3 b = shading::mul(shading::cross(g, t), handedness);
        const V3 along = front ? t : shading::mul(t, -1);
        const V3 l = local(block);
        const V3 n = shading::normalise(shading::add(
            shading::add(shading::mul(along, l[0]), shading::mul(b, l[1])), shading::mul(g, l[2])));
        const V3 want =
            shading::brdfRadiance(p, n, c.eye, c.light, intensity, base, 0, roughness, 0);
        const V3 flat =
            shading::brdfRadiance(p, g, c.eye, c.light, intensity, base, 0, roughness, 0);
        checked += 1;
        moved += std::abs(want[0] - flat[0]) > 0.1 * flat[0] + 0.01;
        if (auto close = near(mapped.at(x, y), want, 0.02, 2e-3); !close && ++wrong <= 3) {
          ADD_FAILURE() << "at " << x << "," << y << " block " << block << ": " << close.message();
        }
      }
    }
    EXPECT_GT(checked, 1500);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(moved, checked / 2) << "the map changes the light";
  }
}

// ---- Lightmaps -------------------------------------------------------------------------------

// A plane with a lightmap: where the marks' blue says a face covers the texel, the baked light
// lights the diffuse colour as (1 - f0) x diffuse x baked, and the light the marks' red names
// through the frame's baked-light table adds its highlight without its diffuse light (baked
// surfaces take no live light here); a number the table does not hold adds nothing; where blue is
// 0 the surface is lit live.
TEST_F(SurfaceTerms, LightmapGivesBakedLightAndTheHighlightsOfItsMarkedLights) {
  const V3 base = {0.7, 0.6, 0.5};
  const double roughness = 0.45, half = 2, range = 1.5;
  auto plane = terms::upload(modeltest::planeModel(float(2 * half), material(base, roughness, 0)));
  constexpr uint32_t S = 8;
  tarn::ModelLightmap lightmap;
  lightmap.size = S;
  lightmap.range = float(range);
  // planeModel's corners: (-h, h), (h, h), (h, -h), (-h, -h) in x and z.
  lightmap.uvs = {0, 1, 1, 1, 1, 0, 0, 0};
  const std::array<uint8_t, 4> bakedTexel = {180, 140, 100, 160};
  for (uint32_t y = 0; y < 2 * S; ++y) {
    for (uint32_t x = 0; x < S; ++x) {
      if (y < S) {
        lightmap.texels.insert(lightmap.texels.end(), bakedTexel.begin(), bakedTexel.end());
      } else {
        const uint32_t row = y - S;
        const uint8_t number = x < S / 2 ? 1 : 2;
        const uint8_t covered = row < 2 ? 0 : 255;
        lightmap.texels.insert(lightmap.texels.end(), {number, 0, covered, 255});
      }
    }
  }
  uint64_t bytes = 0;
  ASSERT_TRUE(terms::renderer().attachLightmap(*plane, lightmap, bytes));

  Scene scene;
  const uint32_t w = 96, h = 72;
  scene.camera = modeltest::lookAt({0, 3, 3.2f}, {0, 0, 0}, 0.95f, float(w) / h, 0.5f, 12, true);
  scene.items = {{plane.get()}};
  // The light's highlight straddles the middle, where the marks' number changes.
  const V3 light = {-0.2, 1.1, 0.6};
  const double intensity = 2.5;
  scene.lights = {modeltest::pointLight({-0.2f, 1.1f, 0.6f}, {1, 1, 1}, float(intensity))};
  scene.draws = [&](std::vector<tarn::gpu::Draw>& draws) { draws[0].surface[1] = float(range); };
  scene.frame = [](tarn::gpu::Frame& f) {
    f.bakedLights[0][1] = 1;  // atlas number 1 is light slot 0; number 2 is none
    f.temporal[2] = 0;        // lightmapped surfaces take no live light
  };
  Picture picture = terms::shoot(scene, w, h).colour;
  picture.write("lightmap");

  V3 baked;
  for (int k = 0; k < 3; ++k) baked[k] = bakedTexel[k] / 255.0 * (bakedTexel[3] / 255.0) * range;
  int checked = 0, wrong = 0, highlighted = 0, unnamed = 0, live = 0;
  const V3 eye = eyeOf(scene.camera);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      auto p = terms::hitPlane(pixelRay(scene.camera, x, y, w, h), {0, 0, 0}, {0, 1, 0});
      if (!p || std::abs((*p)[0]) > half * 0.98 || std::abs((*p)[2]) > half * 0.98) continue;
      const double u = ((*p)[0] + half) / (2 * half) * S, v = ((*p)[2] + half) / (2 * half) * S;
      // Away from the edges of the marks' texels, which are read unfiltered.
      if (std::abs(u - std::round(u)) < 0.05 || std::abs(v - std::round(v)) < 0.05) continue;
      const bool covered = v >= 2, marked = u < S / 2;
      const shading::Direct direct =
          shading::pointLightTerms(*p, {0, 1, 0}, eye, light, intensity, base, 0, roughness, 0);
      V3 want = shading::add(direct.diffuse, direct.specular);
      if (covered) {
        for (int k = 0; k < 3; ++k) want[k] = (1 - 0.04) * base[k] * baked[k];
        if (marked) want = shading::add(want, direct.specular);
      }
      checked += 1;
      highlighted += covered && marked && direct.specular[0] > 0.02;
      unnamed += covered && !marked && direct.specular[0] > 0.02;
      live += !covered;
      wrong += !near(picture.at(x, y), want, 0.02, 2e-3);
    }
  }
  EXPECT_GT(checked, 2500);
  EXPECT_GT(highlighted, 50) << "the marked light's highlight shows";
  EXPECT_GT(unnamed, 50) << "and stops where the marks name no baked light";
  EXPECT_GT(live, 200);
  EXPECT_EQ(wrong, 0);
}

// ---- Probes ---------------------------------------------------------------------------------

// With probe flag 1 the ambient light is the draw's own irradiance harmonics at n in place of the
// sky and ground gradient; the reflected light stays the gradient's.
TEST_F(SurfaceTerms, ProbeIrradianceLightsLikeItsHarmonics) {
  const V3 base = {0.8, 0.5, 0.3};
  auto sphere = terms::upload(modeltest::sphereModel(48, 96, material(base, 1, 0)));
  const V3 sky = {0.5, 0.55, 0.7}, ground = {0.2, 0.16, 0.1};
  std::array<V3, 9> probe{};
  probe[0] = {0.5, 0.35, 0.25};
  probe[1] = {0.2, -0.05, 0};
  probe[2] = {0.15, 0.2, 0.1};
  probe[6] = {0.05, 0.05, -0.1};
  probe[7] = {0.04, 0.02, 0.03};
  const uint32_t size = 64;
  Scene scene;
  scene.camera = modeltest::lookAt({0.5f, 0.8f, 3.6f}, {0, 0, 0}, 0.65f, 1, 1, 10, true);
  scene.items = {{sphere.get()}};
  scene.frame = [&](tarn::gpu::Frame& f) {
    f.sky = {float(sky[0]), float(sky[1]), float(sky[2]), 0};
    f.ground = {float(ground[0]), float(ground[1]), float(ground[2]), 0};
  };
  for (bool probed : {false, true}) {
    SCOPED_TRACE(probed ? "probe" : "sky and ground");
    scene.draws = [&](std::vector<tarn::gpu::Draw>& draws) {
      if (!probed) return;
      draws[0].surface[2] = 1;
      for (size_t i = 0; i < 9; ++i) {
        draws[0].probe[i] = {float(probe[i][0]), float(probe[i][1]), float(probe[i][2]), 0};
      }
    };
    Picture picture = terms::shoot(scene, size, size).colour;
    picture.write(probed ? "probe-irradiance" : "probe-irradiance-off");
    int checked = 0, wrong = 0;
    for (uint32_t y = 0; y < size; ++y) {
      for (uint32_t x = 0; x < size; ++x) {
        auto n = onSphere(scene.camera, x, y, size, size);
        if (!n) continue;
        const V3 v = shading::normalise(shading::sub(eyeOf(scene.camera), *n));
        const V3 r = shading::sub(shading::mul(*n, 2 * shading::dot(*n, v)), v);
        auto gradient = [&](double up) {
          const double t = up * 0.5 + 0.5;
          return shading::add(ground, shading::mul(shading::sub(sky, ground), t));
        };
        const V3 hemisphere = probed ? shading::sphericalHarmonics(probe, *n) : gradient((*n)[1]);
        const V3 want = shading::ambientRadiance(*n, *n, v, base, 0, 1, hemisphere, {1, 1, 1},
                                                 {0, 0, 0}, gradient(r[1]), 1);
        checked += 1;
        wrong += !near(picture.at(x, y), want, 0.02, 2e-3);
      }
    }
    EXPECT_GT(checked, 1500);
    EXPECT_EQ(wrong, 0);
  }
}

// A mirror floor inside a reflection probe's box sees the probe cube (a colour per face) along the
// ray's hit on the box, seen from the capture point, not along the ray itself: where the two
// directions fall on different faces the floor shows the box's face. The probe's light is scaled
// by the local ambient over the probe's own irradiance, and fades in from the box's walls.
TEST_F(SurfaceTerms, ProbeReflectionShowsTheBoxInParallax) {
  tarn::ModelRenderer& r = terms::renderer();
  const std::array<V3, 6> faces = {V3{1, 0.1, 0.1}, V3{0.1, 1, 0.1}, V3{0.1, 0.1, 1},
                                   V3{1, 1, 0.1},   V3{0.1, 1, 1},   V3{1, 0.1, 1}};
  tarn::ModelProbes::Cube cube;
  cube.size = 16;
  for (const V3& colour : faces) {
    for (uint32_t i = 0; i < cube.size * cube.size; ++i) {
      for (int k = 0; k < 4; ++k) {
        const uint16_t half = modeltest::floatToHalf(k < 3 ? float(colour[size_t(k)]) : 1.0f);
        cube.texels.push_back(uint8_t(half & 0xFF));
        cube.texels.push_back(uint8_t(half >> 8));
      }
    }
  }
  r.reserveReflections(1);
  ASSERT_TRUE(r.uploadReflection(0, cube));

  auto floor = terms::upload(modeltest::planeModel(3.6f, material({1, 1, 1}, 0.04, 1)));
  const V3 low = {-2, -1, -2}, high = {2, 3, 2}, capture = {0.4, 1.2, -0.5};
  const double fade = 0.4;
  const V3 sky = {0.2, 0.2, 0.2}, ground = {0.05, 0.05, 0.05}, probeLight = {0.4, 0.4, 0.4};
  const uint32_t w = 96, h = 72;
  Scene scene;
  scene.camera =
      modeltest::lookAt({0, 1.4f, 2.6f}, {0, 0, -0.6f}, 1.1f, float(w) / h, 0.5f, 12, true);
  scene.items = {{floor.get()}};
  scene.draws = [](std::vector<tarn::gpu::Draw>& draws) { draws[0].surface[3] = 1; };
  scene.frame = [&](tarn::gpu::Frame& f) {
    f.sky = {float(sky[0]), float(sky[1]), float(sky[2]), 0};
    f.ground = {float(ground[0]), float(ground[1]), float(ground[2]), 0};
    tarn::gpu::Reflection& probe = f.reflections[0];
    probe.low = {float(low[0]), float(low[1]), float(low[2]), float(fade)};
    probe.high = {float(high[0]), float(high[1]), float(high[2]), 0};
    probe.position = {float(capture[0]), float(capture[1]), float(capture[2]),
                      float(r.probeMips() - 1)};
    probe.irradiance[0] = {float(probeLight[0]), float(probeLight[1]), float(probeLight[2]), 0};
  };
  Picture picture = terms::shoot(scene, w, h).colour;
  picture.write("probe-reflection");

  // The face a direction falls on, when it is not near a face's edge.
  auto faceOf = [](V3 d) -> int {
    int axis = 0;
    for (int k = 1; k < 3; ++k) axis = std::abs(d[k]) > std::abs(d[axis]) ? k : axis;
    for (int k = 0; k < 3; ++k) {
      if (k != axis && std::abs(d[k]) > 0.85 * std::abs(d[axis])) return -1;
    }
    return axis * 2 + (d[axis] < 0 ? 1 : 0);
  };
  const double scale =
      std::clamp(shading::luminance(sky) / shading::luminance(probeLight), 0.0, 1.25);
  int checked = 0, wrong = 0, parallax = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      auto p = terms::hitPlane(pixelRay(scene.camera, x, y, w, h), {0, 0, 0}, {0, 1, 0});
      if (!p || std::abs((*p)[0]) > 1.75 || std::abs((*p)[2]) > 1.75) continue;
      const V3 v = shading::normalise(shading::sub(eyeOf(scene.camera), *p));
      const V3 ray = {-v[0], v[1], -v[2]};
      double along = 1e30, inside = 1e30;
      for (int k = 0; k < 3; ++k) {
        along =
            std::min(along, std::max((high[k] - (*p)[k]) / ray[k], (low[k] - (*p)[k]) / ray[k]));
        inside = std::min({inside, (*p)[k] - low[k], high[k] - (*p)[k]});
      }
      const V3 projected =
          shading::sub(shading::add(*p, shading::mul(ray, std::max(along, 0.0))), capture);
      const int face = faceOf(projected);
      if (face < 0) continue;
      const double t = shading::saturate(inside / fade);
      const V3 fallback =
          shading::add(ground, shading::mul(shading::sub(sky, ground), ray[1] * 0.5 + 0.5));
      V3 want;
      for (int k = 0; k < 3; ++k) {
        want[k] = fallback[k] + (faces[size_t(face)][k] * scale - fallback[k]) * t;
      }
      checked += 1;
      parallax += faceOf(ray) >= 0 && faceOf(ray) != face;
      // Five per cent of the probe's light looser: the floor's roughness blends in a few per cent
      // of the next mip, which carries the neighbouring faces' colours.
      bool bad = false;
      for (int k = 0; k < 3; ++k) {
        const double allowed = 0.03 * want[k] + 3e-3 + 0.05 * scale * t;
        bad = bad || std::abs(picture.at(x, y)[k] - want[k]) > allowed;
      }
      wrong += bad;
      if (bad && wrong <= 3) {
        const float* got = picture.at(x, y);
        ADD_FAILURE() << x << "," << y << " face " << face << " fade " << t << ": got " << got[0]
                      << " " << got[1] << " " << got[2] << ", want " << want[0] << " " << want[1]
                      << " " << want[2];
      }
    }
  }
  EXPECT_GT(checked, 2000);
  EXPECT_GT(parallax, 500) << "the box's parallax decides the face seen";
  EXPECT_EQ(wrong, 0);
}

// ---- Occlusion and bounce light ---------------------------------------------------------------

// Ambient visibility from the occlusion target darkens the ambient light by the multi-bounce fit
// of the diffuse colour and the reflected light by the specular occlusion; bounce light replaces
// the fit by the lower of both visibilities and adds its gathered light times its strength.
TEST_F(SurfaceTerms, AmbientOcclusionAndBounceLightFollowTheirTargets) {
  const V3 base = {0.8, 0.45, 0.25};
  auto sphere = terms::upload(modeltest::sphereModel(48, 96, material(base, 1, 0)));
  const V3 sky = {0.5, 0.55, 0.7}, ground = {0.25, 0.2, 0.15};
  const uint32_t size = 64;
  const double strength = 0.8;
  // Texel values at each pixel: the targets are the picture's size.
  auto visibility = [&](uint32_t x, uint32_t) { return 0.15 + 0.8 * x / (size - 1.0); };
  auto gathered = [&](uint32_t x, uint32_t y) -> std::array<float, 4> {
    const float t = float(y) / float(size - 1);
    return {0.3f * t, 0.2f, 0.1f * (1 - t), 0.4f + 0.6f * float(x) / float(size - 1)};
  };
  terms::FloatTexture occlusion(size, size, [&](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {float(visibility(x, y)), 0, 0, 0};
  });
  terms::FloatTexture indirect(size, size, gathered);
  terms::FloatTexture geometry(size, size, [](uint32_t, uint32_t) -> std::array<float, 4> {
    return {0, 0, 0, 0};
  });
  struct Case {
    const char* name;
    bool occluded, bounced;
  };
  for (const Case& c : {Case{"occlusion", true, false}, Case{"bounce", false, true},
                        Case{"occlusion-bounce", true, true}}) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.camera = modeltest::lookAt({0.3f, 1.0f, 3.5f}, {0, 0, 0}, 0.65f, 1, 1, 10, true);
    scene.items = {{sphere.get()}};
    scene.occlusion = occlusion.view();
    scene.indirect = indirect.view();
    scene.indirectGeometry = geometry.view();
    scene.frame = [&](tarn::gpu::Frame& f) {
      f.sky = {float(sky[0]), float(sky[1]), float(sky[2]), 0};
      f.ground = {float(ground[0]), float(ground[1]), float(ground[2]), 0};
      f.occlusion = {c.occluded ? 1.0f : 0.0f, c.bounced ? float(strength) : 0.0f, 0, 0};
    };
    Picture picture = terms::shoot(scene, size, size).colour;
    picture.write(std::string("ambient-") + c.name);
    int checked = 0, wrong = 0;
    for (uint32_t y = 0; y < size; ++y) {
      for (uint32_t x = 0; x < size; ++x) {
        auto n = onSphere(scene.camera, x, y, size, size);
        if (!n) continue;
        const V3 v = shading::normalise(shading::sub(eyeOf(scene.camera), *n));
        const V3 r = shading::sub(shading::mul(*n, 2 * shading::dot(*n, v)), v);
        auto gradient = [&](double up) {
          return shading::add(ground, shading::mul(shading::sub(sky, ground), up * 0.5 + 0.5));
        };
        double visible = c.occluded ? visibility(x, y) : 1.0;
        V3 ambient, bounce{};
        for (int k = 0; k < 3; ++k) {
          const double a = 2.0404 * base[k] - 0.3324, b = -4.7951 * base[k] + 0.6417,
                       cc = 2.7552 * base[k] + 0.6903;
          ambient[k] = std::max(visible, ((visible * a + b) * visible + cc) * visible);
        }
        if (c.bounced) {
          const auto g = gathered(x, y);
          visible = std::min(visible, double(g[3]));
          ambient = {visible, visible, visible};
          bounce = {g[0] * strength, g[1] * strength, g[2] * strength};
        }
        const double nv = std::max(shading::dot(*n, v), 1e-4);
        const double reflectance =
            shading::saturate(std::pow(nv + visible, std::exp2(-16.0 - 1)) - 1 + visible);
        const V3 want = shading::ambientRadiance(*n, *n, v, base, 0, 1, gradient((*n)[1]), ambient,
                                                 bounce, gradient(r[1]), reflectance);
        checked += 1;
        wrong += !near(picture.at(x, y), want, 0.02, 2e-3);
      }
    }
    EXPECT_GT(checked, 1500);
    EXPECT_EQ(wrong, 0);
  }
}

// ---- Rim light --------------------------------------------------------------------------------

// A light behind a sphere with a rim strength adds (diffuse + 0.15) x energy x rim x
// (1 - n.v)^4 x saturate(-v.l) over the picture without it, also where the light's cosine is 0.
TEST_F(SurfaceTerms, RimLightBrightensTheEdgeFacingAwayFromTheLight) {
  const V3 base = {0.6, 0.3, 0.2};
  auto sphere = terms::upload(modeltest::sphereModel(48, 96, material(base, 0.5, 0)));
  const uint32_t size = 64;
  const V3 travel = shading::normalise({0.3, -0.25, 1});  // from behind, toward the camera
  const double energy = 2, rim = 3;
  Scene scene;
  scene.camera = modeltest::lookAt({0, 0, 3.5f}, {0, 0, 0}, 0.65f, 1, 1, 10, true);
  scene.items = {{sphere.get()}};
  tarn::gpu::Light light = modeltest::directionalLight(
      {float(travel[0]), float(travel[1]), float(travel[2])}, {1, 1, 1}, float(energy));
  scene.lights = {light};
  Picture without = terms::shoot(scene, size, size).colour;
  scene.lights[0].extent[3] = float(rim);
  Picture with = terms::shoot(scene, size, size).colour;
  with.write("rim");
  without.write("rim-off");
  int checked = 0, wrong = 0, brightened = 0;
  const V3 l = shading::mul(travel, -1);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      auto n = onSphere(scene.camera, x, y, size, size);
      if (!n) continue;
      const V3 v = shading::normalise(shading::sub(eyeOf(scene.camera), *n));
      const double grazing = shading::saturate(1 - std::max(shading::dot(*n, v), 1e-4));
      const double term =
          energy * rim * std::pow(grazing, 4) * shading::saturate(-shading::dot(v, l));
      float added[3];
      V3 want;
      for (int k = 0; k < 3; ++k) {
        added[k] = with.at(x, y)[k] - without.at(x, y)[k];
        want[k] = (base[k] + 0.15) * term;
      }
      checked += 1;
      brightened += want[0] > 0.05;
      wrong += !near(added, want, 0.03, 3e-3);
    }
  }
  EXPECT_GT(checked, 1500);
  EXPECT_GT(brightened, 100);
  EXPECT_EQ(wrong, 0);
}

// ---- The reactive mark ----------------------------------------------------------------------

// With the frame's reactive flag, an opaque draw that is not alpha-tested writes as its alpha the
// lower of its colour and emissive samples' alphas, each only when that layer's bit says it was
// written this frame; otherwise alpha 1. Layer 37 is bit 5 of word 1, layer 38 bit 6.
TEST_F(SurfaceTerms, ReactiveMarkShowsTheLayersWrittenThisFrame) {
  constexpr uint32_t kColour = 37, kEmissive = 38;
  tarn::ModelMaterial m = material({0.5, 0.5, 0.5}, 0.6, 0);
  m.baseColorLayer = kColour;
  m.emissiveLayer = kEmissive;
  // The colour layer's left half has alpha 64, the emissive layer's top half 128.
  auto quad = terms::upload(
      quadModel(m, 40, [](uint32_t layer, uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        uint8_t alpha = 255;
        if (layer == kColour && x < kSide / 2) alpha = 64;
        if (layer == kEmissive && y < kSide / 2) alpha = 128;
        return {200, 200, 200, alpha};
      }));
  const float colourAlpha = 64 / 255.0f, emissiveAlpha = 128 / 255.0f;
  struct Case {
    const char* name;
    bool reactive;
    std::vector<uint32_t> written;
    bool alphaTested;
    std::array<float, 4> alphas;  // top left, top right, bottom left, bottom right
  };
  const float c = colourAlpha, e = emissiveAlpha;
  const std::vector<Case> cases = {
      {"off", false, {kColour, kEmissive}, false, {1, 1, 1, 1}},
      {"nothing written", true, {}, false, {1, 1, 1, 1}},
      {"colour written", true, {kColour}, false, {c, 1, c, 1}},
      {"emissive written", true, {kEmissive}, false, {e, e, 1, 1}},
      {"both written", true, {kColour, kEmissive}, false, {c, e, c, 1}},
      {"alpha-tested", true, {kColour, kEmissive}, true, {1, 1, 1, 1}},
  };
  const uint32_t size = 48;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Scene scene;
    scene.camera = modeltest::lookAt({0, 0, 3}, {0, 0, 0}, 0.8f, 1, 0.5f, 10, true);
    scene.items = {{quad.get()}};
    scene.lights = {modeltest::directionalLight({0, 0, -1}, {1, 1, 1}, 1)};
    scene.frame = [&](tarn::gpu::Frame& f) { f.temporal[1] = k.reactive ? 1.0f : 0.0f; };
    scene.draws = [&](std::vector<tarn::gpu::Draw>& draws) {
      for (uint32_t layer : k.written) {
        const uint32_t word = layer / 32;
        draws[0].written[word / 4][word % 4] |= 1u << (layer % 32);
      }
      if (k.alphaTested) draws[0].params[0] = 0.1f;
    };
    Picture picture = terms::shoot(scene, size, size).colour;
    if (k.name == cases[4].name) {
      Picture alpha = picture;
      for (size_t i = 0; i < alpha.values.size(); i += 4) {
        alpha.values[i] = alpha.values[i + 1] = alpha.values[i + 2] = alpha.values[i + 3];
      }
      alpha.write("reactive-alpha");
    }
    const uint32_t quarter = size * 3 / 8, three = size * 5 / 8;
    const std::array<std::array<uint32_t, 2>, 4> points = {
        {{quarter, quarter}, {three, quarter}, {quarter, three}, {three, three}}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(picture.at(points[i][0], points[i][1])[3], k.alphas[i], 2e-3) << "point " << i;
    }
  }
}

}  // namespace
