// The shadow terms that soften and hand over: the penumbra of a sized light through its
// perspective view and of the sun's disc through a cascade, each against the mean of the filter's
// rotated sample disk over an edge, and the blend between cascades and the fade before the last
// split, against their ramps. Each picture is the shadowed scene over the same scene with the
// light unshadowed; they go under build/model-pictures/.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/model_renderer/terms.h"
#include "tools/model_writer/model_writer.h"

namespace {

using modeltest::pixelRay;
using shading::V3;
using tarn::Matrix4;
using terms::material;
using terms::Picture;
using terms::Scene;

class ShadowTerms : public terms::TermTest {};

// The light that reaches each pixel: the shadowed picture over the unshadowed one.
Picture litFraction(const Picture& shadowed, const Picture& open) {
  Picture out = shadowed;
  for (size_t i = 0; i < out.values.size(); i += 4) {
    const float lit = open.values[i] > 1e-4f ? shadowed.values[i] / open.values[i] : 1.0f;
    out.values[i] = out.values[i + 1] = out.values[i + 2] = lit;
  }
  return out;
}

// How much of the filter's 12-point sample disk (radii sqrt((i + 0.5) / 12), turned by a random
// angle at each pixel) falls beyond an edge at `edge` radii from its centre, on average over the
// turn: the lit fraction of a receiver at that distance from the shadow's edge.
double diskBeyond(double edge) {
  double sum = 0;
  for (int i = 0; i < 12; ++i) {
    const double radius = std::sqrt((i + 0.5) / 12);
    sum += std::acos(std::clamp(edge / radius, -1.0, 1.0)) / shading::kPi;
  }
  return sum / 12;
}

Matrix4 box(V3 centre, V3 half) {
  return modelwriter::multiply(
      modeltest::translation(float(centre[0]), float(centre[1]), float(centre[2])),
      modeltest::scaling(float(half[0]), float(half[1]), float(half[2])));
}

// A square plate a metre above a floor casts its shadow's edge across the picture (the plate
// drawn only into the shadow map, so the floor under it shows). A sized spot light through its
// perspective view, and the sun with a disc through a cascade, spread the edge over the filter's
// disk at the radius a light of that size gives from the blocker's and the receiver's depths; the
// same lights without a size keep it within three shadow texels.
TEST_F(ShadowTerms, SizedLightsAndTheSunsDiscSoftenTheShadowsEdge) {
  auto floor = terms::upload(modeltest::planeModel(8, material({0.7, 0.7, 0.7}, 0.8, 0)));
  auto plate = terms::upload(modeltest::cubeModel(material({0.5, 0.5, 0.5}, 0.8, 0)));
  // The spot's view wide enough that the filter's largest spread (0.02 of the view) stays well
  // beyond the penumbra.
  const double top = 1.025, plateHalf = 0.6, lightHeight = 4, tanHalf = 2;
  const uint32_t w = 96, h = 48;
  struct Case {
    const char* name;
    bool sun;
    double size;  // the spot's radius, metres, or the sun disc's angular radius
  };
  for (const Case& c : {Case{"spot-hard", false, 0}, Case{"spot-soft", false, 0.3},
                        Case{"sun-hard", true, 0}, Case{"sun-soft", true, 0.08}}) {
    SCOPED_TRACE(c.name);
    // Where the plate's top edge falls on the floor.
    const double edge = c.sun ? plateHalf : plateHalf * lightHeight / (lightHeight - top);
    Scene scene;
    scene.camera = modeltest::lookAt({float(edge), 0.8f, 0}, {float(edge), 0, 0}, 0.6f,
                                     float(w) / h, 0.2f, 10, true);
    scene.items = {{floor.get(), modeltest::identity(), true, 0},
                   {plate.get(), box({0, 1, 0}, {plateHalf, 0.025, plateHalf}), false}};
    tarn::gpu::Light light;
    if (c.sun) {
      light = modeltest::directionalLight({0, -1, 0}, {1, 1, 1}, 3);
      light.cones[2] = float(std::sin(c.size));
      light.shadow = {0, 1, 0, 0};
      scene.shadowViews = {modeltest::orthographic({0, 6, 0}, {0, 0, 0}, 3, 0.1f, 10)};
    } else {
      light = modeltest::pointLight({0, float(lightHeight), 0}, {1, 1, 1}, 40);
      light.direction = {0, -1, 0, 2};
      light.cones = {std::cos(0.87f), std::cos(1.05f), float(c.size), 0};
      light.shadow = {0, 0, 0.5f, 10};
      scene.shadowViews = {modeltest::lookAt({0, float(lightHeight), 0}, {0, 0, 0},
                                             float(2 * std::atan(tanHalf)), 1, 0.5f, 10, false)
                               .viewProjection};
    }
    scene.lights = {light};
    scene.frame = [&](tarn::gpu::Frame& f) {
      f.cascadeSplits = {100, 100, 100, 100};
      f.shadowParams[0] =
          c.sun ? tarn::gpu::Vec4{0.01f, 0, 9.9f, 6} : tarn::gpu::Vec4{0.01f, 0, float(tanHalf), 0};
    };
    Picture shadowed = terms::shoot(scene, w, h).colour;
    scene.lights[0].shadow[0] = -1;
    Picture open = terms::shoot(scene, w, h).colour;
    Picture lit = litFraction(shadowed, open);
    lit.write(std::string("penumbra-") + c.name);

    // Columns run along x across the edge; each column's mean over its rows against the mean of
    // the disk's share beyond the edge at those pixels. The penumbra's radius at the receiver is
    // the light's size seen past the blocker: radius x (receiver - blocker) / blocker for the
    // spot, depth x tan(angle) for the sun, foreshortened by the light's slant on the floor.
    const double texel = c.sun ? 6.0 / 512 : 2 * tanHalf * lightHeight / 512;
    int wrong = 0, soft = 0;
    for (uint32_t x = 0; x < w; ++x) {
      double measured = 0, wanted = 0, across = 0;
      int rows = 0;
      for (uint32_t y = 2; y + 2 < h; ++y) {
        auto p = terms::hitPlane(pixelRay(scene.camera, x, y, w, h), {0, 0, 0}, {0, 1, 0});
        if (!p) continue;
        const double beyond = (*p)[0] - edge;
        double radius = 0;
        if (c.sun) {
          radius = top * std::tan(c.size);
        } else {
          const double toward =
              lightHeight / shading::length(shading::sub({0, lightHeight, 0}, *p));
          radius = c.size * top / (lightHeight - top) * toward;
        }
        measured += lit.at(x, y)[0];
        wanted += radius > 0 ? diskBeyond(-beyond / radius) : (beyond > 0 ? 1 : 0);
        across += beyond;
        rows += 1;
      }
      if (rows == 0) continue;
      measured /= rows;
      wanted /= rows;
      across /= rows;
      soft += measured > 0.1 && measured < 0.9;
      // The unsized filter's own few texels of blur aside.
      if (c.size == 0 && std::abs(across) < 3 * texel) continue;
      const double tolerance = c.size > 0 ? 0.08 : 0.02;
      if (std::abs(measured - wanted) > tolerance) {
        wrong += 1;
        if (wrong <= 3) {
          ADD_FAILURE() << "column " << x << " (" << across << " m past the edge): lit " << measured
                        << ", want " << wanted;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    if (c.size > 0) {
      EXPECT_GT(soft, 7) << "a penumbra many pixels wide";
    }
  }
}

// A floor under a roof that only the first cascade's view holds: the first cascade shadows, the
// second sees nothing; over the last fifth of the first cascade the second's lookup is blended in
// linearly, beyond it the floor is lit. With one cascade, the shadow fades out over the last tenth
// before its split and is gone beyond it.
TEST_F(ShadowTerms, CascadesBlendOverTheLastFifthAndFadeBeforeTheLastSplit) {
  auto floor = terms::upload(modeltest::planeModel(80, material({0.7, 0.7, 0.7}, 0.8, 0)));
  auto roof = terms::upload(modeltest::cubeModel(material({0.5, 0.5, 0.5}, 0.8, 0)));
  const uint32_t w = 48, h = 96;
  struct Case {
    const char* name;
    uint32_t cascades;
    float split;
  };
  for (const Case& c : {Case{"blend", 2, 10}, Case{"fade", 1, 12}}) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // Looking down at 45 degrees: the floor's view distances run from 5 to 14 m up the picture.
    scene.camera = modeltest::lookAt({0, 5, 1}, {0, 0, -4}, 0.9f, float(w) / h, 0.5f, 100, true);
    scene.items = {{floor.get(), modeltest::identity(), true, 0},
                   {roof.get(), box({0, 3, -8}, {30, 0.05, 30}), false, 1}};
    const Matrix4 view = modeltest::orthographic({0, 20, -8}, {0, 0, -8}, 35, 1, 30);
    scene.shadowViews.assign(c.cascades, view);
    tarn::gpu::Light sun = modeltest::directionalLight({0, -1, 0}, {1, 1, 1}, 3);
    sun.shadow = {0, float(c.cascades), 0, 0};
    scene.lights = {sun};
    scene.frame = [&](tarn::gpu::Frame& f) {
      f.cascadeSplits = {c.split, 100, 100, 100};
      for (uint32_t v = 0; v < c.cascades; ++v) f.shadowParams[v] = {0.02f, 0, 29, 70};
    };
    Picture shadowed = terms::shoot(scene, w, h).colour;
    scene.lights[0].shadow[0] = -1;
    Picture open = terms::shoot(scene, w, h).colour;
    Picture lit = litFraction(shadowed, open);
    lit.write(std::string("cascades-") + c.name);

    int checked = 0, ramp = 0, wrong = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        auto p = terms::hitPlane(pixelRay(scene.camera, x, y, w, h), {0, 0, 0}, {0, 1, 0});
        if (!p || std::abs((*p)[0]) > 25 || (*p)[2] < -35) continue;
        const double d = terms::project(scene.camera.viewProjection, *p, w, h)[2];
        double want;
        if (c.cascades == 2) {
          const double band = 0.2 * c.split;
          want = d > c.split ? 1 : shading::saturate((d - c.split + band) / band);
        } else {
          want = d > c.split ? 1 : shading::smoothstep(0.9 * c.split, c.split, d);
        }
        checked += 1;
        ramp += want > 0.05 && want < 0.95;
        wrong += std::abs(lit.at(x, y)[0] - want) > 0.02;
      }
    }
    EXPECT_GT(checked, 2000);
    EXPECT_GT(ramp, 50);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
