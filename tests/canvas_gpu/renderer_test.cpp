// The canvas renderer: buffers, skipping, bindings, previews and glyph pages.
#include "tarn/ui/canvas_renderer.h"

#include <gtest/gtest.h>

#include "tests/canvas_gpu/gpu_canvas.h"

namespace {

using namespace canvas_test;
using tarn::ui::Canvas;
using tarn::ui::Color;

class CanvasRendererTest : public GpuTest {};

TEST_F(CanvasRendererTest, Smoke) {
  auto renderer = makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
  Canvas canvas;
  canvas.reset(64, 48);
  canvas.box({8, 8, 40, 24}, Color{1, 0, 0, 1}, {6, 6, 6, 6});
  Image image = draw(*renderer, canvas, 64, 48);
  writePng(image, "smoke");
  EXPECT_EQ(image.channel(28, 20, 0), 255);
}

}  // namespace
