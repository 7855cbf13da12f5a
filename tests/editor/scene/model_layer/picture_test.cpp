// The model picture drawn on lavapipe and read back: its coverage and premultiplied colours at
// three pixel scales and three name heights, the mouth in every vowel against the CPU rasteriser
// through the layer's own camera, the knobs' sizes, pointers and light, the name's two sizes and
// gradient, and the pipeline variants each renderer was given. PNGs of every case under
// build/model-layer/.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "editor/theme/keys.h"
#include "tests/assets/model_checks.h"
#include "tests/editor/scene/model_layer/rig.h"
#include "tests/model_renderer/peer.h"

namespace layertest {
namespace {

using tarn::ui::Color;

// Restores the theme's model colours and name height after a test that changes them.
struct ThemeGuard {
  Editor::ModelColors colours = Editor::modelColors();
  float nameHeight = editor::kNameHeight;
  ~ThemeGuard() {
    setModelColours(colours);
    editor::kNameHeight = nameHeight;
  }
};

// Colours far apart in hue, so a pixel's colour says which material it shows.
Editor::ModelColors primaries() {
  Editor::ModelColors c = Editor::modelColors();
  c.mouthLips = Color::hex(0xff0000);
  c.mouthInside = Color::hex(0x00ff00);
  c.mouthTongue = Color::hex(0x0000ff);
  c.knobCap = Color::hex(0xc02040);
  c.nameViolet = Color::hex(0x0000ff);
  c.namePink = Color::hex(0xff0000);
  c.track = Color::hex(0x00ff00);
  return c;
}

// 0 red, 1 green, 2 blue: the channel clearly above the other two (by 1.5 times in linear light),
// -1 when none is or the pixel is clear.
int dominant(const uint8_t* p) {
  if (p[3] == 0) return -1;
  const double c[3] = {linear(p[0]), linear(p[1]), linear(p[2])};
  for (int k = 0; k < 3; ++k) {
    if (c[k] > 1.5 * c[(k + 1) % 3] && c[k] > 1.5 * c[(k + 2) % 3] && c[k] > 1e-4) return k;
  }
  return -1;
}

// Every face shown, turning from -135 to 135 degrees, large and small, every third lit.
Faces everyFace() {
  Faces faces;
  for (int i = 0; i < Editor::kKnobFaceCount; ++i) {
    faces[size_t(i)] =
        face(-135.0f + 270.0f * float(i) / 22.0f, {1.0f, 0.35f, 0.7f}, i % 2 == 0, i % 3 == 0);
  }
  return faces;
}

TEST(ModelLayerPicture, CoverageColoursAndAreasAtEveryScaleAndNameHeight) {
  Rig& rig = shared();
  ASSERT_TRUE(rig.layer->mouthReady() && rig.layer->knobReady() && rig.layer->nameReady());
  ThemeGuard guard;
  const Faces faces = everyFace();
  const std::array<float, 5> weights = Editor::vowelWeights(0.3f);
  for (float scale : {1.0f, 1.2f, 2.4f})
    for (float h : {8.0f, 27.0f, 40.0f}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " name height " << h);
      editor::kNameHeight = h;
      rig.render(weights, faces, scale);
      const Picture p = rig.read();
      ASSERT_EQ(p.width, uint32_t(std::lround(240.0 * scale)));
      ASSERT_EQ(p.height, uint32_t(std::lround(368.0 * scale)));
      char name[64];
      std::snprintf(name, sizeof name, "scale-%.1f-name-%g", double(scale), double(h));
      writePicture(p, name);

      const Pixels areas[] = {pixels(Editor::mouthArea(), scale),
                              pixels(Editor::facesArea(), scale), pixels(Editor::nameArea(), scale),
                              pixels(Editor::aboutNameArea(), scale)};
      int offNinths = 0, tooBright = 0, outside = 0;
      std::array<int, 4> covered{};
      for (int y = 0; y < int(p.height); ++y)
        for (int x = 0; x < int(p.width); ++x) {
          const uint8_t* px = p.at(x, y);
          // 3 x 3 samples of opaque parts: a ninth of full alpha each.
          const double ninths = px[3] * 9.0 / 255.0;
          if (std::fabs(ninths - std::round(ninths)) * 255.0 / 9.0 > 1.0) offNinths += 1;
          // Premultiplied in linear light: no channel above alpha (one step of 8-bit sRGB).
          for (int c = 0; c < 3; ++c) {
            if (linear(px[c]) > px[3] / 255.0 + 0.01) tooBright += 1;
          }
          int in = -1;
          for (int a = 0; a < 4; ++a) {
            if (areas[a].contains(x, y)) in = a;
          }
          if (in < 0) {
            outside += px[0] || px[1] || px[2] || px[3];
          } else {
            covered[size_t(in)] += px[3] > 0;
          }
        }
      EXPECT_EQ(offNinths, 0);
      EXPECT_EQ(tooBright, 0);
      EXPECT_EQ(outside, 0);
      for (int a = 0; a < 4; ++a) {
        EXPECT_GT(covered[size_t(a)], areas[a].width() * areas[a].height() / 8) << "area " << a;
      }
    }
  EXPECT_TRUE(rig.gpu.errors.empty()) << rig.gpu.errors.front();
}

TEST(ModelLayerPicture, MouthMatchesTheRasteriserInEveryVowel) {
  Rig& rig = shared();
  ThemeGuard guard;
  setModelColours(primaries());
  const float scale = 2.4f;
  const Pixels area = pixels(Editor::mouthArea(), scale);
  const int w = area.width(), h = area.height();
  const tarn::Model& mouth = quenz::test::mouthModel();
  const uint32_t inside = mouth.findMaterial("Mouth Inside");
  const quenz::test::Mat4 camera = quenz::test::mouthCamera(mouth, double(w) / h);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE("AEIOU"[k]);
    rig.render(vowel(k), hiddenFaces(), scale);
    const Picture p = rig.read();
    writePicture(
        p, std::string("mouth-") + "AEIOU" [k], { 0.022, 0.012, 0.045 }, 1);

    // The CPU picture: 3 x 3 samples a pixel, each labelled by the nearest surface's material.
    quenz::test::Raster raster(3 * w, 3 * h);
    for (const tarn::ModelPrimitive& prim : mouth.primitives)
      for (uint32_t i = 0; i < prim.indexCount; i += 3) {
        std::array<quenz::test::P3, 3> c;
        for (int j = 0; j < 3; ++j) {
          const auto q = quenz::test::transform(
              camera,
              quenz::test::positionOf(
                  mouth, prim, mouth.indices[prim.firstIndex + i + j] - prim.firstVertex, k));
          c[size_t(j)] = {(q[0] / q[3] + 1) / 2 * 3 * w, (1 - q[1] / q[3]) / 2 * 3 * h,
                          q[2] / q[3]};
        }
        raster.fill(c, prim.material);
      }
    std::vector<double> cpuCover(size_t(w) * h), gpuCover(size_t(w) * h), cpuInside(size_t(w) * h),
        gpuInside(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        for (int sy = 0; sy < 3; ++sy)
          for (int sx = 0; sx < 3; ++sx) {
            const int label = raster.at(3 * x + sx, 3 * y + sy);
            cpuCover[i] += (label >= 0) / 9.0;
            cpuInside[i] += (label == int(inside)) / 9.0;
          }
        const uint8_t* px = p.at(area.x0 + x, area.y0 + y);
        gpuCover[i] = px[3] / 255.0;
        gpuInside[i] = dominant(px) == 1;  // nearer the inside's green than the lips' red
      }
    EXPECT_GE(quenz::test::intersectionOverUnion(cpuCover, gpuCover), 0.95);
    EXPECT_GE(quenz::test::intersectionOverUnion(cpuInside, gpuInside), 0.85);
  }
}

// The centroid of a cell's pixels of channel `channel` at least half as bright as its brightest
// (the pointer's lit top, not its shaded sides), relative to point (cx, cy).
struct Centroid {
  double dx = 0, dy = 0;
  int count = 0;
};
Centroid centroidOf(const Picture& p, const Pixels& cell, int channel, double cx, double cy) {
  Centroid c;
  uint8_t brightest = 0;
  for (int y = cell.y0; y < cell.y1; ++y)
    for (int x = cell.x0; x < cell.x1; ++x) {
      if (dominant(p.at(x, y)) == channel) brightest = std::max(brightest, p.at(x, y)[channel]);
    }
  for (int y = cell.y0; y < cell.y1; ++y)
    for (int x = cell.x0; x < cell.x1; ++x) {
      const uint8_t* px = p.at(x, y);
      if (dominant(px) != channel || px[channel] < brightest / 2) continue;
      c.dx += x + 0.5 - cx, c.dy += y + 0.5 - cy, c.count += 1;
    }
  if (c.count > 0) c.dx /= c.count, c.dy /= c.count;
  return c;
}

double alphaSum(const Picture& p, const Pixels& cell) {
  double sum = 0;
  for (int y = cell.y0; y < cell.y1; ++y)
    for (int x = cell.x0; x < cell.x1; ++x) sum += p.at(x, y)[3] / 255.0;
  return sum;
}

TEST(ModelLayerPicture, KnobsTurnScaleAndLightAsTheirFacesAsk) {
  Rig& rig = shared();
  ThemeGuard guard;
  setModelColours(primaries());
  const float scale = 2.4f;
  const std::array<float, 3> green{0.0f, 1.0f, 0.0f};
  // Faces 0 to 6 turn from -135 to 135 degrees, large, unlit; face 7 large and 8 small at 0;
  // faces 10 and 11 at 45 degrees, unlit and lit.
  Faces faces = hiddenFaces();
  for (int i = 0; i < 7; ++i)
    faces[size_t(i)] = face(-135.0f + 45.0f * float(i), green, true, false);
  faces[7] = face(0, green, true, false);
  faces[8] = face(0, green, false, false);
  faces[10] = face(45, green, true, false);
  faces[11] = face(45, green, true, true);
  rig.render(vowel(0), faces, scale);
  const Picture p = rig.read();
  writePicture(p, "knobs", {0.022, 0.012, 0.045}, 1);

  // Sizes: a small face covers 0.625^2 of a large one.
  const double ratio = alphaSum(p, pixels(Editor::faceArea(8), scale)) /
                       alphaSum(p, pixels(Editor::faceArea(7), scale));
  EXPECT_NEAR(ratio, 0.390625, 0.02 * 0.390625);

  // Pointers: the centroid of the pointer's pixels from the knob's axis at the pointer's height,
  // the tilt's foreshortening (cos 14 degrees down the picture) and lift (z sin 14) taken out.
  const double tilt = 14.0 * std::numbers::pi / 180.0;
  const double top = rig.layer->pointerTip()[2] - 0.09;  // the pointer's top face
  const double pixelsPerUnit = 20.0 * scale;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(testing::Message() << "face " << i);
    const tarn::ui::Rect cell = Editor::faceArea(i);
    const double cx = (cell.x + 24.0) * scale;
    const double cy = (cell.y + 24.0) * scale - top * std::sin(tilt) * pixelsPerUnit;
    const Centroid c = centroidOf(p, pixels(cell, scale), 1, cx, cy);
    ASSERT_GT(c.count, 20);
    const double angle = std::atan2(c.dx, -c.dy / std::cos(tilt)) * 180.0 / std::numbers::pi;
    EXPECT_NEAR(angle, -135.0 + 45.0 * i, 3.0);
  }

  // Light: the lit cap is brighter than the same face unlit (the pointer's pixels left out).
  auto capBrightness = [&](int i) {
    const Pixels cell = pixels(Editor::faceArea(i), scale);
    double sum = 0;
    int n = 0;
    for (int y = cell.y0; y < cell.y1; ++y)
      for (int x = cell.x0; x < cell.x1; ++x) {
        const uint8_t* px = p.at(x, y);
        if (px[3] < 255 || dominant(px) == 1) continue;
        sum += 0.2126 * linear(px[0]) + 0.7152 * linear(px[1]) + 0.0722 * linear(px[2]);
        n += 1;
      }
    return n > 0 ? sum / n : 0.0;
  };
  EXPECT_GT(capBrightness(11), 1.1 * capBrightness(10));

  // Instances: size 0 is 1.0 with the default-size flag and 0.625 without; 30 canvas units is 1.5.
  editor::ModelLayerPeer peer = rig.peer();
  Faces sized = hiddenFaces();
  sized[0] = face(0, green, true, false);
  sized[1] = face(0, green, false, false);
  sized[2] = face(0, green, false, false, 30);
  peer.beginKnobs(sized);
  ASSERT_EQ(peer.knobInstances().size(), 3u);
  const double expected[] = {1.0, 0.625, 1.5};
  for (int i = 0; i < 3; ++i) {
    const tarn::Matrix4& t = peer.knobInstances()[size_t(i)].transform;
    EXPECT_NEAR(std::hypot(t[0], t[1], t[2]), expected[i], 1e-6);
  }
}

// The columns holding letters (pixels at least half covered) of an area.
std::pair<int, int> inkColumns(const Picture& p, const Pixels& area) {
  int left = area.x1, right = area.x0 - 1;
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x) {
      if (p.at(x, y)[3] < 128) continue;
      left = std::min(left, x), right = std::max(right, x);
    }
  return {left, right};
}

TEST(ModelLayerPicture, NameIsDrawnTwiceWithItsGradientAndEdge) {
  Rig& rig = shared();
  ThemeGuard guard;
  setModelColours(primaries());  // letters blue (left) to red (right), the edge green
  for (float h : {8.0f, 27.0f, 40.0f}) {
    SCOPED_TRACE(testing::Message() << "name height " << h);
    editor::kNameHeight = h;
    const float scale = 2.4f;
    rig.render(vowel(0), hiddenFaces(), scale);
    const Picture p = rig.read();
    writePicture(p, "name-" + std::to_string(int(h)), {0.022, 0.012, 0.045}, 1);
    const Pixels header = pixels(Editor::nameArea(), scale);
    const Pixels about = pixels(Editor::aboutNameArea(), scale);
    const auto [hl, hr] = inkColumns(p, header);
    const auto [al, ar] = inkColumns(p, about);
    ASSERT_GT(hr, hl);
    EXPECT_NEAR(double(ar - al + 1), 1.6 * (hr - hl + 1), 1.0 + 1.6 * 0.5);

    // In the larger name: the letters' left tenth is blue, their right tenth red, and the green
    // edge shows around them.
    const int span = ar - al + 1;
    std::array<int, 3> leftEnd{}, rightEnd{}, all{};
    for (int y = about.y0; y < about.y1; ++y)
      for (int x = al; x <= ar; ++x) {
        const int d = dominant(p.at(x, y));
        if (d < 0) continue;
        all[size_t(d)] += 1;
        if (x < al + span / 10) leftEnd[size_t(d)] += 1;
        if (x > ar - span / 10) rightEnd[size_t(d)] += 1;
      }
    EXPECT_GT(leftEnd[2], 4 * leftEnd[0]);
    EXPECT_GT(rightEnd[0], 4 * rightEnd[2]);
    EXPECT_GT(all[1], (all[0] + all[2]) / 50);
  }
}

TEST(ModelLayerPicture, EachRendererGetsOnlyTheMainVariantItsModelUses) {
  // Every embedded part is opaque, culled and counter-clockwise: main variant 2 only. The other
  // pipelines the renderer needs (shadows, sky, pose...) are all made.
  Rig& rig = shared();
  editor::ModelLayerPeer peer = rig.peer();
  for (Which which : {Which::Mouth, Which::Knob, Which::Name}) {
    tarn::ModelRenderer* renderer = peer.renderer(which);
    ASSERT_NE(renderer, nullptr);
    tarn::ModelRendererPeer inside(*renderer);
    for (uint32_t v = 0; v < 8; ++v) {
      EXPECT_EQ(inside.mainPipeline(v) != nullptr, v == tarn::ModelRenderer::kSingleSided)
          << "variant " << v;
    }
    EXPECT_NE(inside.environmentPipeline(), nullptr);
  }
  EXPECT_NE(peer.shrinkPipeline(), nullptr);
}

}  // namespace
}  // namespace layertest
