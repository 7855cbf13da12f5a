// What the canvas shader draws where Cairo has nothing to compare with: conic and checkerboard
// paints, feathered clips, colour filters, stops that fade from transparent, cursor icons, images
// cut along page boundaries, and the two fragment outputs against each other on every target
// format the system draws into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/canvas_gpu/gpu_canvas.h"

namespace {

using namespace canvas_test;
using tarn::CanvasRenderer;
using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::CursorIcon;
using tarn::ui::CursorStyle;
using tarn::ui::Filter;
using tarn::ui::Image;
using tarn::ui::Paint;
using tarn::ui::Rect;

class CanvasShaderTest : public GpuTest {
 protected:
  static CanvasRenderer& encoded() {
    static std::unique_ptr<CanvasRenderer> renderer =
        makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
    return *renderer;
  }
};

// The encoded 8-bit value of a linear channel.
int level(double linear) { return int(std::lround(encode(linear) * 255)); }

TEST_F(CanvasShaderTest, ConicGradientStartsStraightUpAndRunsClockwise) {
  Canvas canvas;
  canvas.reset(100, 100);
  // Black to white: the encoded output is the turn's fraction itself.
  canvas.box({0, 0, 100, 100}, Paint::conic({{Color{0, 0, 0, 1}, 0}, {Color{1, 1, 1, 1}, 1}}, 0));
  const canvas_test::Image image = draw(encoded(), canvas, 100, 100);
  writePng(image, "conic");
  for (double degrees : {10.0, 45.0, 90.0, 135.0, 180.0, 250.0, 300.0, 350.0}) {
    const double r = degrees * M_PI / 180;
    const int x = int(50 + 35 * std::sin(r)), y = int(50 - 35 * std::cos(r));
    const double cx = x + 0.5 - 50, cy = y + 0.5 - 50;
    double turn = std::atan2(cx, -cy) / (2 * M_PI);
    if (turn < 0) turn += 1;
    EXPECT_NEAR(image.channel(x, y, 0), turn * 255, 1.5) << degrees << " degrees";
  }
}

TEST_F(CanvasShaderTest, CheckerboardCellsAlternateWithoutBlending) {
  const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  Canvas canvas;
  canvas.reset(64, 32);
  canvas.box({0, 0, 64, 32}, Paint::checker(red, blue, 8));
  const canvas_test::Image image = draw(encoded(), canvas, 64, 32);
  for (int cy = 0; cy < 4; ++cy) {
    for (int cx = 0; cx < 8; ++cx) {
      const bool even = (cx + cy) % 2 == 0;
      // Every pixel of the cell that is not on the box's own edge.
      for (int y = cy * 8; y < cy * 8 + 8; ++y) {
        for (int x = cx * 8; x < cx * 8 + 8; ++x) {
          if (x == 0 || y == 0 || x == 63 || y == 31) continue;
          ASSERT_EQ(image.channel(x, y, 0), even ? 255 : 0) << x << "," << y;
          ASSERT_EQ(image.channel(x, y, 2), even ? 0 : 255) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(CanvasShaderTest, FeatheredClipsFadeLinearlyFromTheirEdges) {
  Canvas canvas;
  canvas.reset(140, 100);
  // Fades 8 units down from the top and 16 in from the left; the right and bottom are hard.
  canvas.pushClip({20, 20, 100, 60}, {}, {8, 0, 0, 16});
  canvas.box({0, 0, 140, 100}, Color{1, 1, 1, 1});
  canvas.popClip();
  const canvas_test::Image image = draw(encoded(), canvas, 140, 100);
  writePng(image, "feather");
  auto expected = [](double x, double y) {
    const double top = std::clamp((y + 0.5 - 20) / 8, 0.0, 1.0);
    const double left = std::clamp((x + 0.5 - 20) / 16, 0.0, 1.0);
    return top * left * 255;
  };
  for (auto [x, y] : {std::pair{80, 21},
                      {80, 23},
                      {80, 26},
                      {80, 40},
                      {21, 50},
                      {27, 50},
                      {34, 50},
                      {24, 22},
                      {30, 25}}) {
    EXPECT_NEAR(image.channel(x, y, 3), expected(x, y), 1.0) << x << "," << y;
  }
  EXPECT_EQ(image.channel(119, 50, 3), 255);  // hard right edge: whole pixels up to it
  EXPECT_EQ(image.channel(120, 50, 3), 0);
}

TEST_F(CanvasShaderTest, ColourFiltersWorkOnEncodedColour) {
  const Color teal = Color::hex(0x2a9d8f);
  Canvas canvas;
  canvas.reset(60, 20);
  canvas.pushFilter(Filter{1, 0});
  canvas.rectangle({0, 0, 20, 20}, teal);
  canvas.popFilter();
  canvas.pushFilter(Filter{0.5f, 1});
  canvas.rectangle({20, 0, 20, 20}, teal);
  canvas.popFilter();
  canvas.pushOpacity(0.5f);
  canvas.rectangle({40, 0, 20, 20}, teal);
  canvas.popOpacity();
  const canvas_test::Image image = draw(encoded(), canvas, 60, 20);
  // Saturation 0: the 0.213 / 0.715 / 0.072 grey of the encoded colour.
  const double grey = 0.213 * 0x2a + 0.715 * 0x9d + 0.072 * 0x8f;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(image.channel(10, 10, c), grey, 1.0);
  // Brightness 0.5 halves the encoded channels.
  EXPECT_NEAR(image.channel(30, 10, 0), 0x2a * 0.5, 1.0);
  EXPECT_NEAR(image.channel(30, 10, 1), 0x9d * 0.5, 1.0);
  EXPECT_NEAR(image.channel(30, 10, 2), 0x8f * 0.5, 1.0);
  // Opacity alone only scales the premultiplied colour.
  EXPECT_NEAR(image.channel(50, 10, 1), 0x9d * 0.5, 1.0);
  EXPECT_NEAR(image.channel(50, 10, 3), 127.5, 1.0);
}

// Stops interpolate premultiplied: a transparent end brings no black into the colour.
TEST_F(CanvasShaderTest, AFadeFromTransparentHasNoDarkFringe) {
  Canvas canvas;
  canvas.reset(128, 16);
  canvas.box({0, 0, 128, 16}, Paint::linear(90, {{Color{0, 0, 0, 0}, 0}, {Color{1, 0, 0, 1}, 1}}));
  const canvas_test::Image image = draw(encoded(), canvas, 128, 16);
  int seen = 0;
  for (int x = 1; x < 127; ++x) {
    const int alpha = image.channel(x, 8, 3);
    EXPECT_NEAR(alpha, (x + 0.5) / 128 * 255, 1.0) << x;
    if (alpha < 16) continue;
    ++seen;
    EXPECT_GE(image.channel(x, 8, 0) * 255.0 / alpha, 253) << x;  // full red, straight
    EXPECT_EQ(image.channel(x, 8, 1), 0);
    EXPECT_EQ(image.channel(x, 8, 2), 0);
  }
  EXPECT_GT(seen, 100);
}

TEST_F(CanvasShaderTest, CursorIconsDrawInsideTheirQuads) {
  Canvas canvas;
  canvas.reset(280, 48);
  CursorStyle style;
  style.top = Color::hex(0xffffff);
  style.bottom = Color::hex(0xc8d0e0);
  style.outline = Color::hex(0x101418);
  style.outlineWidth = 1.2f;
  style.lip = 1.5f;
  style.bevel = 1.5f;
  style.scale = 1.4f;
  style.shadowOffset = {1, 2};
  style.shadowBlur = 2;
  style.shadow = Color{0, 0, 0, 0.4f};
  for (int icon = 0; icon < 7; ++icon) {
    const float x = 20 + icon * 38.0f;
    canvas.cursor({x, icon == 0 || icon == 1 ? 6.0f : 24.0f}, CursorIcon(icon), style);
  }
  ASSERT_EQ(canvas.shapes.size(), 7u);
  // Drawn one at a time, so each icon's pixels are its own.
  for (int icon = 0; icon < 7; ++icon) {
    SCOPED_TRACE(icon);
    Canvas one;
    one.reset(280, 48);
    one.shapes.push_back(canvas.shapes[size_t(icon)]);
    one.data = canvas.data;
    const canvas_test::Image image = draw(encoded(), one, 280, 48);
    const auto& quad = canvas.shapes[size_t(icon)].quad;
    double inside = 0, outside = 0;
    for (uint32_t y = 0; y < 48; ++y)
      for (uint32_t x = 0; x < 280; ++x) {
        const bool in = x + 0.5 > quad.x && x + 0.5 < quad.x + quad.z && y + 0.5 > quad.y &&
                        y + 0.5 < quad.y + quad.w;
        (in ? inside : outside) += image.channel(x, y, 3);
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 60 * 255.0);  // an icon's worth of ink
  }
  writePng(draw(encoded(), canvas, 280, 48), "cursors");
}

// An image wider than a page is drawn as one piece per page; the pieces meet without a gap, a
// doubled pixel or a jump in the picture.
TEST_F(CanvasShaderTest, ImagesCutAtPageBoundariesShowNoSeam) {
  // Two pages side by side: one gradient 512 texels wide, opaque.
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {256, 256, 2};
  desc.format = WGPUTextureFormat_RGBA8UnormSrgb;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  WGPUTexture texture = wgpuDeviceCreateTexture(Gpu::get().device(), &desc);
  std::vector<uint8_t> texels(size_t(256) * 256 * 4 * 2);
  for (int page = 0; page < 2; ++page)
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        uint8_t* t = texels.data() + ((size_t(page) * 256 + y) * 256 + x) * 4;
        t[0] = uint8_t((page * 256 + x) / 2);
        t[1] = uint8_t(y);
        t[2] = 64;
        t[3] = 255;
      }
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.bytesPerRow = 1024;
  layout.rowsPerImage = 256;
  WGPUExtent3D extent = {256, 256, 2};
  wgpuQueueWriteTexture(Gpu::get().queue(), &destination, texels.data(), texels.size(), &layout,
                        &extent);
  WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  viewDesc.dimension = WGPUTextureViewDimension_2DArray;
  WGPUTextureView view = wgpuTextureCreateView(texture, &viewDesc);
  auto renderer = makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
  renderer->bindAtlas(view, 0, false);
  tarn::release(view);

  Canvas canvas;
  canvas.reset(320, 120);
  canvas.image({10.3f, 5.6f, 300.7f, 100.4f}, Image{0, {0, 0, 512, 256}, 2, 0}, Color{1, 1, 1, 1});
  ASSERT_EQ(canvas.shapes.size(), 2u);
  const canvas_test::Image image = draw(*renderer, canvas, 320, 120);
  writePng(image, "image-pages");
  for (uint32_t y = 7; y < 105; ++y) {
    int previous = -1;
    for (uint32_t x = 11; x < 310; ++x) {
      ASSERT_EQ(image.channel(x, y, 3), 255) << x << "," << y;
      const int red = image.channel(x, y, 0);
      if (previous >= 0) {
        ASSERT_GE(red, previous) << x << "," << y;
        ASSERT_LE(red - previous, 2) << x << "," << y;
      }
      previous = red;
    }
  }
  tarn::destroy(texture);
}

// canvasFragment into an sRGB target and canvasFragmentEncoded into the others agree: alpha
// everywhere, colour where a pixel is opaque and its neighbours alike (where translucent colours
// meet, linear and encoded blending differ by design).
TEST_F(CanvasShaderTest, BothFragmentOutputsAgreeOnEveryTargetFormat) {
  Canvas canvas;
  canvas.reset(160, 100);
  canvas.box({5, 5, 150, 90}, Paint::vertical(Color::hex(0x264653), Color::hex(0x2a9d8f)),
             {14, 14, 14, 14}, {2, 2, 2, 2}, Color::hex(0xe9c46a));
  canvas.circle({50, 50}, 24,
                Paint::radial({{Color::hex(0xf1faee), 0}, {Color::hex(0xe63946), 1}}));
  canvas.arc({110, 50}, 22, 8, 30, 250, Color::hex(0xf4a261), true);
  canvas.triangle({20, 90}, {70, 70}, {140, 92}, Color::hex(0x457b9d));
  const canvas_test::Image reference = draw(encoded(), canvas, 160, 100);

  auto linear = makeRenderer(WGPUTextureFormat_RGBA8UnormSrgb, false);
  const canvas_test::Image srgb = draw(*linear, canvas, 160, 100, WGPUTextureFormat_RGBA8UnormSrgb);
  auto bgra = makeRenderer(WGPUTextureFormat_BGRA8Unorm, true);
  const canvas_test::Image swapped = draw(*bgra, canvas, 160, 100, WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(swapped.rgba, reference.rgba);

  // RGB10A2: 10 bits of each colour and 2 of alpha.
  auto wide = makeRenderer(WGPUTextureFormat_RGB10A2Unorm, true);
  Target target(160, 100, WGPUTextureFormat_RGB10A2Unorm);
  {
    CanvasRenderer::Target buffers;
    uint64_t bytes = 0;
    WGPUCommandEncoder encoder = Gpu::get().encoder();
    ASSERT_TRUE(wide->render(encoder, target.view, canvas, buffers, bytes, nullptr, false));
    Gpu::get().submit(encoder);
  }
  const std::vector<uint8_t> packed = target.read();

  int alphaOff = 0, colourOff = 0, wideOff = 0, compared = 0;
  for (uint32_t y = 1; y + 1 < 100; ++y) {
    for (uint32_t x = 1; x + 1 < 160; ++x) {
      alphaOff = std::max(alphaOff, std::abs(srgb.channel(x, y, 3) - reference.channel(x, y, 3)));
      bool flat = reference.channel(x, y, 3) == 255;
      for (int dy = -1; dy <= 1 && flat; ++dy)
        for (int dx = -1; dx <= 1 && flat; ++dx)
          for (int c = 0; c < 4; ++c)
            flat = flat &&
                   std::abs(reference.channel(x + dx, y + dy, c) - reference.channel(x, y, c)) <= 2;
      uint32_t texel;
      std::memcpy(&texel, packed.data() + (size_t(y) * 160 + x) * 4, 4);
      const int wideAlpha = int(texel >> 30) * 85;
      if (reference.channel(x, y, 3) == 255 || reference.channel(x, y, 3) == 0)
        wideOff = std::max(wideOff, std::abs(wideAlpha - reference.channel(x, y, 3)));
      if (!flat) continue;
      ++compared;
      for (int c = 0; c < 3; ++c) {
        colourOff =
            std::max(colourOff, std::abs(srgb.channel(x, y, c) - reference.channel(x, y, c)));
        const double tenBits = (texel >> (10 * c)) & 1023;
        wideOff = std::max(
            wideOff,
            int(std::lround(std::fabs(tenBits / 1023 * 255 - reference.channel(x, y, c)))));
      }
    }
  }
  EXPECT_GT(compared, 5000);
  EXPECT_LE(alphaOff, 1);
  EXPECT_LE(colourOff, 1);
  EXPECT_LE(wideOff, 1);
}

}  // namespace
