// The passes and terms that work in screen space, each in a small picture against the CPU: what
// the normals pass stores (the facing normal, the view distance and, with motion, the offset to
// last frame's place), screen-space reflections of last frame's picture, and contact shadows
// marched against the normals pass's distances. Pictures go under build/model-pictures/.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/model_renderer/terms.h"
#include "tools/model_writer/model_writer.h"

namespace {

using modeltest::pixelRay;
using shading::V3;
using tarn::Matrix4;
using terms::eyeOf;
using terms::material;
using terms::near;
using terms::Picture;
using terms::Scene;

class ScreenTerms : public terms::TermTest {};

Matrix4 turnedAboutY(double angle, V3 at, double scale) {
  const float s = float(std::sin(angle / 2)), c = float(std::cos(angle / 2));
  return modelwriter::compose({float(at[0]), float(at[1]), float(at[2])},
                              tarn::Quaternion{0, s, 0, c},
                              {float(scale), float(scale), float(scale)});
}

V3 placed(const Matrix4& m, V3 p, double w = 1) {
  auto out = modeltest::transform(m, {p[0], p[1], p[2], w});
  return {out[0], out[1], out[2]};
}

// ---- The normals pass ---------------------------------------------------------------------------

// Two double-sided quads, one seen from the front and one from behind, one of them with a normal
// map: the normals pass stores the interpolated normal (the map not applied), negated on the back
// face, and the view distance, with and without motion; with motion its second target holds the
// offset from this frame's place to last frame's (the quad moved, the camera too), both through
// last frame's camera, or (4, 4) for a point behind last frame's camera.
TEST_F(ScreenTerms, NormalsPassStoresFacingNormalsDistancesAndLastFramesPlace) {
  const tarn::Model mappedModel = terms::quadModel(
      material({0.6, 0.6, 0.6}, 0.5, 0), 1,
      [](uint32_t, uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
        return {uint8_t(x < terms::kSide / 2 ? 230 : 25), 128, 180, 255};
      },
      0);
  const tarn::Model plainModel =
      terms::quadModel(material({0.6, 0.6, 0.6}, 0.5, 0), 1,
                       [](uint32_t, uint32_t, uint32_t) -> std::array<uint8_t, 4> {
                         return {255, 255, 255, 255};
                       });
  const uint32_t w = 96, h = 64;
  const modeltest::Camera camera =
      modeltest::lookAt({0, 0.3f, 3.5f}, {0, 0, 0}, 0.7f, float(w) / h, 0.5f, 10, true);
  struct Case {
    const char* name;
    tarn::ModelRenderer* renderer;
    modeltest::Camera last;
    bool behind;
  };
  const std::vector<Case> cases = {
      {"moved", &terms::renderer(),
       modeltest::lookAt({0.2f, 0.35f, 3.4f}, {0, 0, 0}, 0.7f, float(w) / h, 0.5f, 10, true),
       false},
      {"behind", &terms::renderer(),
       modeltest::lookAt({0, 0.3f, -2}, {0, 0.3f, -5}, 0.7f, float(w) / h, 0.5f, 10, true), true},
      {"without motion", &terms::stillRenderer(), camera, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapped = terms::upload(mappedModel, c.renderer);
    auto plain = terms::upload(plainModel, c.renderer);
    struct Quad {
      tarn::GpuModel* model;
      Matrix4 now, before;
    };
    const std::vector<Quad> quads = {
        {mapped.get(), turnedAboutY(0.5, {-0.9, 0, 0}, 0.7),
         turnedAboutY(0.45, {-1.0, 0.1, 0}, 0.7)},
        {plain.get(), turnedAboutY(3.14159 - 0.4, {0.9, 0, 0}, 0.7),
         turnedAboutY(3.14159 - 0.4, {0.95, -0.05, 0.1}, 0.7)},
    };
    const bool moving = c.renderer->options().motion;
    Scene scene;
    scene.renderer = c.renderer;
    scene.camera = camera;
    for (const Quad& q : quads) scene.items.push_back({q.model, q.now});
    scene.normalsPass = true;
    scene.draws = [&](std::vector<tarn::gpu::Draw>& draws) {
      for (size_t i = 0; i < quads.size(); ++i) draws[i].previous = quads[i].before;
    };
    scene.frame = [&](tarn::gpu::Frame& f) { f.previousViewProjection = c.last.viewProjection; };
    terms::Shot shot = terms::shoot(scene, w, h);
    if (!c.behind) {
      Picture shown = shot.normals;
      for (size_t i = 0; i < shown.values.size(); i += 4) {
        for (int k = 0; k < 3; ++k) shown.values[i + k] = shown.values[i + k] * 0.5f + 0.5f;
      }
      shown.write(moving ? "normals-pass" : "normals-pass-without-motion");
    }
    if (moving && !c.behind) {
      Picture motion = shot.motion;
      for (float& m : motion.values) m = 0.5f + 10 * m;
      motion.write("motion-pass");
    }
    int checked = 0, wrongNormal = 0, wrongDistance = 0, wrongMotion = 0, empty = 0;
    for (uint32_t y = 1; y + 1 < h; ++y) {
      for (uint32_t x = 1; x + 1 < w; ++x) {
        const modeltest::Ray ray = pixelRay(camera, x, y, w, h);
        // The nearest quad under the pixel, well inside its edges.
        std::optional<size_t> seen;
        double nearest = 1e30, inner = 0;
        V3 hit{}, local{};
        for (size_t i = 0; i < quads.size(); ++i) {
          const V3 centre = placed(quads[i].now, {0, 0, 0});
          const V3 normal = shading::normalise(placed(quads[i].now, {0, 0, 1}, 0));
          auto p = terms::hitPlane(ray, centre, normal);
          if (!p) continue;
          Matrix4 inverse;
          tarn::invert(quads[i].now, inverse);
          const V3 q = placed(inverse, *p);
          const double margin = 1 - std::max(std::abs(q[0]), std::abs(q[1]));
          const double t = shading::length(shading::sub(*p, ray.origin));
          if (margin > -0.02 && t < nearest) {
            nearest = t;
            seen = i;
            hit = *p;
            local = q;
            inner = margin;
          }
        }
        const float* n = shot.normals.at(x, y);
        if (!seen) {
          empty += n[3] == 0;
          continue;
        }
        if (inner < 0.05) continue;
        checked += 1;
        const Quad& quad = quads[*seen];
        V3 normal = shading::normalise(placed(quad.now, {0, 0, 1}, 0));
        if (shading::dot(normal, shading::sub(eyeOf(camera), hit)) < 0) {
          normal = shading::mul(normal, -1);
        }
        for (int k = 0; k < 3; ++k) wrongNormal += std::abs(n[k] - normal[k]) > 4e-3;
        const double distance =
            modeltest::transform(camera.viewProjection, {hit[0], hit[1], hit[2], 1})[3];
        wrongDistance += std::abs(n[3] - distance) > 2e-3 * distance;

        if (!moving) continue;
        const float* m = shot.motion.at(x, y);
        double want[2] = {4, 4};
        const auto now = modeltest::transform(c.last.viewProjection, {hit[0], hit[1], hit[2], 1});
        const V3 before = placed(quad.before, local);
        const auto then =
            modeltest::transform(c.last.viewProjection, {before[0], before[1], before[2], 1});
        if (now[3] > 1e-6 && then[3] > 1e-6) {
          want[0] = (then[0] / then[3] - now[0] / now[3]) * 0.5;
          want[1] = -(then[1] / then[3] - now[1] / now[3]) * 0.5;
        }
        for (int k = 0; k < 2; ++k) {
          wrongMotion += std::abs(m[k] - want[k]) > 2e-3 + 4e-3 * std::abs(want[k]);
        }
      }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(empty, 1000) << "nothing drawn is stored as distance 0";
    EXPECT_EQ(wrongNormal, 0);
    EXPECT_EQ(wrongDistance, 0);
    EXPECT_EQ(wrongMotion, 0);
  }
}

// ---- Screen-space reflections ---------------------------------------------------------------

// A mirror floor before a wall, with last frame's picture holding its own UV (and 1 in blue):
// the floor shows the texel where its mirror ray meets the wall on screen (through last frame's
// camera, here the same), times the certainty (fading at the screen's edges and toward the march's
// reach); where the ray passes over the wall it shows nothing.
TEST_F(ScreenTerms, ScreenReflectionShowsLastFramesPictureWhereTheRayMeetsTheScene) {
  auto floor = terms::upload(modeltest::planeModel(6, material({1, 1, 1}, 0.04, 1)));
  auto box = terms::upload(modeltest::cubeModel(material({0.5, 0.5, 0.5}, 0.9, 0)));
  const uint32_t w = 128, h = 96;
  terms::FloatTexture last(w, h, [&](uint32_t x, uint32_t y) -> std::array<float, 4> {
    return {(float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h), 1, 1};
  });
  // A reach short enough that the certainty fades over the far part of the reflection.
  const double reach = 2, wallFront = -1, wallTop = 1.5, wallSide = 1.5;
  const double grow = std::pow(reach / 0.04, 1.0 / 24);  // the march's step ratio
  Scene scene;
  // Looking down on the floor steeply enough that a ray leaving it is not hidden by its own
  // pixel's step in depth.
  scene.camera =
      modeltest::lookAt({0, 2.8f, 2.8f}, {0, 0.5f, -1}, 1.0f, float(w) / h, 0.5f, 20, true);
  scene.items = {{floor.get()},
                 {box.get(), modelwriter::multiply(modeltest::translation(0, 0.75f, -1.1f),
                                                   modeltest::scaling(1.5f, 0.75f, 0.1f))}};
  scene.normalsPass = true;
  scene.lastScene = last.view();
  scene.frame = [&](tarn::gpu::Frame& f) { f.reflect = {1, float(reach), 24, 0.3f}; };
  Picture picture = terms::shoot(scene, w, h).colour;
  picture.write("screen-reflection");

  auto smoothstep = shading::smoothstep;
  int hits = 0, faded = 0, misses = 0, wrong = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      auto p = terms::hitPlane(pixelRay(scene.camera, x, y, w, h), {0, 0, 0}, {0, 1, 0});
      if (!p || (*p)[2] < wallFront + 0.05 || std::abs((*p)[0]) > 2.9 || (*p)[2] > 2.9) continue;
      const V3 v = shading::normalise(shading::sub(eyeOf(scene.camera), *p));
      const V3 r = {-v[0], v[1], -v[2]};
      const double t = (wallFront - (*p)[2]) / r[2];
      const V3 q = shading::add(*p, shading::mul(r, t));
      const auto at = terms::project(scene.camera.viewProjection, q, w, h);
      const double u = at[0] / w, vv = at[1] / h;
      const double edge = std::min({u, 1 - u, vv, 1 - vv});
      const float* got = picture.at(x, y);
      // The march's first point past the wall lies at most one growth of its step beyond the
      // wall: where even that point is still on the wall the ray finds it.
      const V3 past = shading::add(*p, shading::mul(r, t * grow));
      const bool onWall = r[2] < 0 && std::abs(past[0]) < wallSide - 0.05 &&
                          past[1] < wallTop - 0.05 && t * grow < 0.98 * reach;
      // Rays from the floor before the wall that clear its top.
      const bool overWall = r[2] < 0 && q[1] > wallTop + 0.1 && std::abs(q[0]) < wallSide - 0.1;
      if (onWall && edge > 0.01) {
        const double certainty = smoothstep(0, 0.06, edge) * (1 - smoothstep(0.6, 1, t / reach));
        hits += certainty > 0.3;
        faded += certainty > 0.1 && certainty < 0.9;
        // The march finds the wall where the stored distances, a texel apart, say it is: a few
        // centimetres along the ray, a few hundredths of certainty where it fades.
        bool bad = std::abs(got[2] - certainty) > 0.1;
        if (certainty > 0.3) {
          bad = bad || std::abs(got[0] / got[2] - u) * w > 1.5 ||
                std::abs(got[1] / got[2] - vv) * h > 1.5;
        }
        wrong += bad;
        if (bad && wrong <= 3) {
          ADD_FAILURE() << "at " << x << "," << y << ": got " << got[0] << " " << got[1] << " "
                        << got[2] << ", want uv " << u << " " << vv << " certainty " << certainty
                        << " p " << (*p)[0] << "," << (*p)[2] << " t " << t << " q " << q[0] << ","
                        << q[1];
        }
      } else if (overWall && edge > 0.01) {
        misses += 1;
        const bool bad = got[2] > 1e-3;
        wrong += bad;
        if (bad && wrong <= 3) {
          ADD_FAILURE() << "at " << x << "," << y << ": got " << got[0] << " " << got[1] << " "
                        << got[2] << " where the ray passes the wall at " << q[0] << "," << q[1];
        }
      }
    }
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(faded, 100);
  EXPECT_GT(misses, 100);
  EXPECT_EQ(wrong, 0);
}

// ---- Contact shadows
// -----------------------------------------------------------------------------

// A box on a floor, the sun low behind it and no shadow map: with a contact reach, floor points
// whose way to the light enters the box well within the reach lose the light, and points whose
// way misses the box, or enters it only beyond the reach, keep all of it; without a reach nothing
// darkens.
TEST_F(ScreenTerms, ContactShadowDarkensOnlyNearTheContact) {
  auto floor = terms::upload(modeltest::planeModel(6, material({0.7, 0.7, 0.7}, 0.8, 0)));
  auto box = terms::upload(modeltest::cubeModel(material({0.6, 0.6, 0.6}, 0.8, 0)));
  const uint32_t w = 160, h = 120;
  const double side = 0.4, reach = 0.9;
  // The light straight behind the box as the camera sees it: its way runs up the picture, across
  // rows of the floor farther than its own, and never stays level with it.
  const V3 travel = shading::normalise({0, -0.55, 1});
  Scene scene;
  scene.camera =
      modeltest::lookAt({0, 2.6f, 2.8f}, {0, 0.2f, 0}, 0.9f, float(w) / h, 0.5f, 12, true);
  scene.items = {{floor.get()},
                 {box.get(), modelwriter::multiply(
                                 modeltest::translation(0, float(side), 0),
                                 modeltest::scaling(float(side), float(side), float(side)))}};
  scene.normalsPass = true;
  scene.lights = {modeltest::directionalLight(
      {float(travel[0]), float(travel[1]), float(travel[2])}, {1, 1, 1}, 3)};
  Picture open = terms::shoot(scene, w, h).colour;
  open.write("contact-off");
  scene.lights[0].color[3] = float(reach);
  Picture contact = terms::shoot(scene, w, h).colour;
  contact.write("contact-shadow");

  const V3 l = shading::mul(travel, -1);
  int dark = 0, lit = 0, wrong = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const modeltest::Ray ray = pixelRay(scene.camera, x, y, w, h);
      auto p = terms::hitPlane(ray, {0, 0, 0}, {0, 1, 0});
      if (!p || std::abs((*p)[0]) > 2.9 || std::abs((*p)[2]) > 2.9) continue;
      const double toFloor = shading::length(shading::sub(*p, ray.origin));
      if (auto hidden = modeltest::hitBox(ray, {-side, 0, -side}, {side, 2 * side, side});
          hidden && *hidden < toFloor + 0.05) {
        continue;  // the box, or the floor at its foot
      }
      const modeltest::Ray toLight{shading::add(*p, {0, 1e-4, 0}), l};
      auto enters = modeltest::hitBox(toLight, {-side, 0, -side}, {side, 2 * side, side});
      auto grazes = modeltest::hitBox(toLight, {-side - 0.1, -1, -side - 0.1},
                                      {side + 0.1, 2 * side + 0.1, side + 0.1});
      const float* got = contact.at(x, y);
      const float* without = open.at(x, y);
      bool bad = false;
      if (enters && *enters < 0.6 * reach) {
        dark += 1;
        bad = got[0] > 0.02f * without[0];
      } else if (!grazes || *grazes > 1.2 * reach) {
        lit += 1;
        bad = !near(got, {without[0], without[1], without[2]}, 1e-3, 0);
      }
      wrong += bad;
      if (bad && wrong <= 3) {
        ADD_FAILURE() << x << "," << y << " enters " << (enters ? *enters : -1) << ": " << got[0]
                      << " of " << without[0];
      }
    }
  }
  EXPECT_GT(dark, 100);
  EXPECT_GT(lit, 2000);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
