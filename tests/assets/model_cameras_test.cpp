// The embedded models through the model layer's own cameras: every vertex, each morph target
// fully applied, lands inside its area of the model picture with a margin and between the near
// and far planes; and what the layer measures of the models (the mouth's bounds, the knob
// pointer's tip, the letters' span) comes out where the drawing needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/assets/model_checks.h"

namespace quenz::test {
namespace {

// Every vertex keeps 2 % of its area's half size (1 % of its size) clear on each side: the
// layer's fits leave 4 % (mouth) and 3 % (name) about the centre plane, so this leaves room for
// depth but catches a model that pokes out.
constexpr double kMargin = 0.02;

// The largest |x|, |y| in normalised device coordinates and the depth range of a model's
// vertices (every target) under `camera` after `place`.
struct Reach {
  double x = 0.0, y = 0.0, nearest = -1e30, farthest = 1e30;
};

Reach reach(const tarn::Model& m, const Mat4& camera, const Mat4& place) {
  Reach r;
  const Mat4 all = multiply(camera, place);
  for (const tarn::ModelPrimitive& p : m.primitives)
    for (int t = 0; t < std::max<int>(int(p.targetCount), 1); ++t)
      for (uint32_t v = 0; v < p.vertexCount; ++v) {
        const auto c = transform(all, positionOf(m, p, v, p.targetCount ? t : -1));
        r.x = std::max(r.x, std::fabs(c[0] / c[3]));
        r.y = std::max(r.y, std::fabs(c[1] / c[3]));
        r.nearest = std::max(r.nearest, c[2] / c[3]);
        r.farthest = std::min(r.farthest, c[2] / c[3]);
      }
  return r;
}

const Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// An area's size in whole pixels at pixel scale s, as the layer rounds it: (round((x + w) s) -
// round(x s)) by (round((y + h) s) - round(y s)).
double pixelAspect(double x, double y, double w, double h, double s) {
  return (std::round((x + w) * s) - std::round(x * s)) /
         (std::round((y + h) * s) - std::round(y * s));
}

TEST(ModelCameras, MouthFillsItsAreaInEveryVowel) {
  // The mouth area is 120 x 64 design units; its aspect in whole pixels moves a little with
  // the pixel scale.
  for (double s : {1.0, 1.1, 2.0}) {
    SCOPED_TRACE(s);
    const double aspect = pixelAspect(0.0, 0.0, 120.0, 64.0, s);
    const Reach r = reach(mouthModel(), mouthCamera(mouthModel(), aspect), kIdentity);
    EXPECT_LE(r.x, 1.0 - kMargin);
    EXPECT_LE(r.y, 1.0 - kMargin);
    EXPECT_GT(std::max(r.x, r.y), 0.9) << "the fit leaves the mouth small";
    EXPECT_LT(r.nearest, 1.0);
    EXPECT_GT(r.farthest, 0.0);
  }
}

TEST(ModelCameras, KnobsStayInTheirCellsAtEveryAngle) {
  // Faces 0 and 22: the first and the last cell of the 240 x 240 faces area, 48 units each.
  for (int face : {0, 22}) {
    const double cellX = 48.0 * (face % 5), cellY = 64.0 + 48.0 * (face / 5);
    for (double size : {1.0, 0.625})
      for (double angle = -135.0; angle <= 135.0; angle += 15.0) {
        SCOPED_TRACE(testing::Message()
                     << "face " << face << " size " << size << " angle " << angle);
        const Mat4 place = knobPlacement(cellX + 24.0, cellY + 24.0, angle, size);
        const Mat4 all = multiply(knobCamera(), place);
        double left = 1e30, right = -1e30, top = 1e30, bottom = -1e30;
        for (const tarn::ModelPrimitive& p : knobModel().primitives)
          for (uint32_t v = 0; v < p.vertexCount; ++v) {
            const auto c = transform(all, positionOf(knobModel(), p, v, -1));
            const double x = (c[0] + 1.0) / 2.0 * 240.0, y = 64.0 + (1.0 - c[1]) / 2.0 * 240.0;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
            ASSERT_GT(c[2], 0.0);
            ASSERT_LT(c[2], 1.0);
          }
        EXPECT_GE(left, cellX + 24.0 * kMargin);
        EXPECT_LE(right, cellX + 48.0 - 24.0 * kMargin);
        EXPECT_GE(top, cellY + 24.0 * kMargin);
        EXPECT_LE(bottom, cellY + 48.0 - 24.0 * kMargin);
        if (size == 1.0) {
          EXPECT_GT(right - left, 39.0) << "a large knob's disc is 20 units round";
        }
      }
  }
}

TEST(ModelCameras, NameFitsTheHeaderAndAboutWithLettersOfTheFlatWidth) {
  // The layer frames the name once, for the header area's pixel aspect, and draws that frame in
  // the header (3h x h) and About (4.8h x 1.6h) areas alike: the margins in device coordinates
  // hold for both. The layout expects the letters 2.75 h wide in the 3h area.
  const tarn::Model& name = nameModel();
  const tarn::ModelPrimitive& letters = name.primitives[0];
  for (double h : {8.0, 27.0, 40.0})
    for (double s : {1.0, 1.5, 2.0}) {
      SCOPED_TRACE(testing::Message() << "name height " << h << " scale " << s);
      const Mat4 camera = nameCamera(name, pixelAspect(120.0, 0.0, 3 * h, h, s));
      const Reach r = reach(name, camera, kIdentity);
      EXPECT_LE(r.x, 1.0 - kMargin);
      EXPECT_LE(r.y, 1.0 - kMargin);
      EXPECT_LT(r.nearest, 1.0);
      EXPECT_GT(r.farthest, 0.0);
      double lo = 1e30, hi = -1e30;
      for (uint32_t v = 0; v < letters.vertexCount; ++v) {
        const auto c = transform(camera, positionOf(name, letters, v, -1));
        lo = std::min(lo, c[0] / c[3]), hi = std::max(hi, c[0] / c[3]);
      }
      const double width = (hi - lo) / 2.0 * 3.0;  // in h, across the 3h area
      EXPECT_NEAR(width, 2.75, 2.75 * 0.05);
    }
}

// Through `camera`, pixels where a triangle facing away (clockwise on screen) would be the nearest
// surface: with back faces culled, as the single-sided primitives are drawn, those pixels show
// what lies behind it, or nothing. `covered` counts the pixels the model covers.
int backFacesInFront(const tarn::Model& m, const Mat4& camera, const Mat4& place, int target,
                     int width, int height, int* covered) {
  Raster all(width, height), culled(width, height);
  const Mat4 full = multiply(camera, place);
  for (const tarn::ModelPrimitive& p : m.primitives)
    for (uint32_t i = 0; i < p.indexCount; i += 3) {
      std::array<P3, 3> c;
      for (int k = 0; k < 3; ++k) {
        const auto q =
            transform(full, positionOf(m, p, m.indices[p.firstIndex + i + k] - p.firstVertex,
                                       p.targetCount ? target : -1));
        c[k] = {(q[0] / q[3] + 1) / 2 * width, (1 - q[1] / q[3]) / 2 * height, q[2] / q[3]};
      }
      const double screenArea =
          (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
      all.fill(c, screenArea < 0 ? 1 : 0);  // counter-clockwise in clip space: y runs down here
      if (screenArea < 0) culled.fill(c, 1);
    }
  int wrong = 0;
  *covered = 0;
  for (size_t i = 0; i < all.label.size(); ++i) {
    *covered += all.label[i] >= 0;
    wrong += all.label[i] == 0;
  }
  return wrong;
}

TEST(ModelCameras, NoBackFaceIsTheNearestSurface) {
  // At four pixels a design unit: the mouth area, a knob's cell, the header's name at h = 27.
  const Mat4 mouth = mouthCamera(mouthModel(), 120.0 / 64.0);
  for (int vowel = 0; vowel < 5; ++vowel) {
    SCOPED_TRACE("AEIOU"[vowel]);
    int covered = 0;
    EXPECT_EQ(backFacesInFront(mouthModel(), mouth, kIdentity, vowel, 480, 256, &covered), 0);
    EXPECT_GT(covered, 480 * 256 / 10);  // something is drawn
  }
  for (double angle : {-135.0, 0.0, 135.0}) {
    SCOPED_TRACE(angle);
    int covered = 0;
    // The faces area is 240 units, 960 pixels; face 12 sits in its middle.
    EXPECT_EQ(backFacesInFront(knobModel(), knobCamera(), knobPlacement(120.0, 184.0, angle, 1.0),
                               -1, 960, 960, &covered),
              0);
    EXPECT_GT(covered, 3000);
  }
  int covered = 0;
  EXPECT_EQ(backFacesInFront(nameModel(), nameCamera(nameModel(), 3.0), kIdentity, -1, 324, 108,
                             &covered),
            0);
  EXPECT_GT(covered, 324 * 108 / 4);
}

TEST(ModelCameras, LayerMeasuresLandWhereTheDrawingNeedsThem) {
  // mouthBounds: centred across, wider than tall, its widest outline at z = 0.
  const std::array<P3, 2> mouth = targetBounds(mouthModel());
  EXPECT_NEAR(mouth[0].x + mouth[1].x, 0.0, 1e-4);
  EXPECT_GT(mouth[1].x - mouth[0].x, 1.5 * (mouth[1].y - mouth[0].y));
  EXPECT_LT(mouth[0].z, 0.0);  // the cavity behind the lips
  EXPECT_LT(mouth[1].z, 0.5);  // the lips stand out little beyond the outline

  // pointerTip: the centre of the pointer's x-y extremes and its top plus 0.09, in the world
  // of the node that draws it. It sits on the pointer's line (x = 0, toward +y), above the cap.
  const tarn::Model& knob = knobModel();
  const uint32_t pointer = knob.findMaterial("Knob Pointer"), cap = knob.findMaterial("Knob Cap");
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9, top = -1e9, capTop = -1e9;
  for (const tarn::ModelNode& node : knob.nodes) {
    if (node.mesh < 0) continue;
    const tarn::ModelMesh& mesh = knob.meshes[node.mesh];
    Mat4 world;
    std::copy(node.world.begin(), node.world.end(), world.begin());
    for (uint32_t i = mesh.firstPrimitive; i < mesh.firstPrimitive + mesh.primitiveCount; ++i) {
      const tarn::ModelPrimitive& p = knob.primitives[i];
      for (uint32_t v = 0; v < p.vertexCount; ++v) {
        const auto w = transform(world, positionOf(knob, p, v, -1));
        if (uint32_t(p.material) == cap) capTop = std::max(capTop, w[2]);
        if (uint32_t(p.material) != pointer) continue;
        minX = std::min(minX, w[0]), maxX = std::max(maxX, w[0]);
        minY = std::min(minY, w[1]), maxY = std::max(maxY, w[1]);
        top = std::max(top, w[2]);
      }
    }
  }
  const P3 tip{(minX + maxX) / 2, (minY + maxY) / 2, top + 0.09};
  EXPECT_NEAR(tip.x, 0.0, 1e-4);
  EXPECT_GT(tip.y, 0.2);
  EXPECT_LT(tip.y, 0.84);  // over the cap, inside the bezel
  EXPECT_GT(tip.z, capTop);

  // lettersSpan: the letters' x range, about 3 units, inside the name's bounds on both sides
  // (the rim reaches beyond them).
  const tarn::Model& name = nameModel();
  const tarn::ModelPrimitive& letters = name.primitives[0];
  double lo = 1e30, hi = -1e30;
  for (uint32_t v = 0; v < letters.vertexCount; ++v) {
    lo = std::min<double>(lo, name.vertices[letters.firstVertex + v].position[0]);
    hi = std::max<double>(hi, name.vertices[letters.firstVertex + v].position[0]);
  }
  EXPECT_NEAR(hi - lo, 3.0, 0.3);
  const std::array<P3, 2> box = targetBounds(name);
  EXPECT_LT(box[0].x, lo);
  EXPECT_GT(box[1].x, hi);
}

}  // namespace
}  // namespace quenz::test
