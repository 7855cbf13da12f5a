// The canvas renderer's bookkeeping on a real device: what it skips, how its buffers grow and where
// they stop, the preview texture, the glyph pages it uploads and the glyphs they show.
#include <gtest/gtest.h>

#include <map>

#include "tarn/log.h"
#include "tarn/ui/canvas_renderer.h"
#include "tests/canvas_gpu/gpu_canvas.h"

namespace {

using namespace canvas_test;
using tarn::CanvasRenderer;
using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::GlyphAtlas;
using tarn::ui::GlyphSource;
using tarn::ui::Rect;

// Encodes one render into `texture` and runs it; what render returned.
bool renderInto(CanvasRenderer& renderer, Target& texture, const Canvas& canvas,
                CanvasRenderer::Target& buffers, uint64_t& bytes, bool overlay = false) {
  WGPUCommandEncoder encoder = Gpu::get().encoder();
  const bool drawn =
      renderer.render(encoder, texture.view, canvas, buffers, bytes, nullptr, overlay);
  Gpu::get().submit(encoder);
  return drawn;
}

// A 2D-array view of a fresh 1 x 1 texture, for binding into an atlas slot.
struct ArrayTexture {
  ArrayTexture() {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {1, 1, 1};
    desc.format = WGPUTextureFormat_RGBA8UnormSrgb;
    desc.usage = WGPUTextureUsage_TextureBinding;
    texture = wgpuDeviceCreateTexture(Gpu::get().device(), &desc);
    WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
    viewDesc.dimension = WGPUTextureViewDimension_2DArray;
    view = wgpuTextureCreateView(texture, &viewDesc);
  }
  ~ArrayTexture() {
    tarn::release(view);
    tarn::destroy(texture);
  }
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
};

class CanvasRendererTest : public GpuTest {
 protected:
  static CanvasRenderer& shared() {
    static std::unique_ptr<CanvasRenderer> renderer =
        makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
    return *renderer;
  }
};

TEST_F(CanvasRendererTest, SkipsWhatDidNotChangeAndClearsAnEmptyBase) {
  auto renderer = makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
  Target texture(16, 16, WGPUTextureFormat_RGBA8Unorm);
  CanvasRenderer::Target base, overlay;
  uint64_t bytes = 0;
  Canvas canvas;
  canvas.reset(16, 16);
  canvas.rectangle({0, 0, 16, 16}, Color{1, 0, 0, 1});

  EXPECT_TRUE(renderInto(*renderer, texture, canvas, base, bytes));
  EXPECT_EQ(bytes, CanvasRenderer::kShapeBytes + 5 * CanvasRenderer::kRecordBytes + 16);
  // Nothing changed: no pass at all, nothing written.
  EXPECT_FALSE(renderInto(*renderer, texture, canvas, base, bytes));
  EXPECT_EQ(bytes, CanvasRenderer::kShapeBytes + 5 * CanvasRenderer::kRecordBytes + 16);
  // A new binding makes the same canvas stale; the data is not sent again.
  ArrayTexture other;
  renderer->bindAtlas(other.view, 0, false);
  EXPECT_TRUE(renderInto(*renderer, texture, canvas, base, bytes));
  EXPECT_EQ(bytes, CanvasRenderer::kShapeBytes + 5 * CanvasRenderer::kRecordBytes + 16);
  // Slots other than 0 and 1 are not the owners' to bind.
  const uint64_t bindCount = renderer->bindCount();
  renderer->bindAtlas(other.view, 2, true);
  renderer->bindAtlas(nullptr, 0, true);
  EXPECT_EQ(renderer->bindCount(), bindCount);

  // An overlay without shapes records no pass: the red stays.
  Canvas empty;
  empty.reset(16, 16);
  EXPECT_FALSE(renderInto(*renderer, texture, empty, overlay, bytes, true));
  EXPECT_EQ(texture.image().channel(8, 8, 0), 255);
  // A base canvas without shapes only clears.
  EXPECT_TRUE(renderInto(*renderer, texture, empty, base, bytes));
  const Image cleared = texture.image();
  EXPECT_EQ(cleared.alphaSum(), 0);
  EXPECT_EQ(cleared.channel(8, 8, 0), 0);
}

TEST_F(CanvasRendererTest, BuffersGrowByDoublingOrNeedAndNeverShrink) {
  Target texture(8, 8, WGPUTextureFormat_RGBA8Unorm);
  CanvasRenderer::Target buffers;
  uint64_t bytes = 0;
  Canvas canvas;
  auto record = [&](int shapes) {
    canvas.reset(8, 8);
    for (int i = 0; i < shapes; ++i) canvas.rectangle({0, 0, 1, 1}, Color{0, 0, 1, 1});
  };
  record(10);
  ASSERT_TRUE(renderInto(shared(), texture, canvas, buffers, bytes));
  EXPECT_EQ(buffers.shapesCapacity, 2240u);
  EXPECT_EQ(buffers.dataCapacity, 256u);  // 80 bytes of clip state, at least 256
  record(1000);
  ASSERT_TRUE(renderInto(shared(), texture, canvas, buffers, bytes));
  EXPECT_EQ(buffers.shapesCapacity, 224000u);  // the need beats doubling
  record(1100);
  ASSERT_TRUE(renderInto(shared(), texture, canvas, buffers, bytes));
  EXPECT_EQ(buffers.shapesCapacity, 448000u);  // doubling beats the need
  record(10);
  ASSERT_TRUE(renderInto(shared(), texture, canvas, buffers, bytes));
  EXPECT_EQ(buffers.shapesCapacity, 448000u);
  EXPECT_EQ(texture.image().channel(0, 0, 2), 255);
}

// A canvas larger than the device can bind is not drawn: the buffers stop at the binding limit
// instead of doubling past it, one warning says why, and no validation error follows.
TEST_F(CanvasRendererTest, BuffersStopAtTheDevicesBindingLimit) {
  CanvasRenderer& renderer = shared();
  const uint64_t limit = renderer.maxBufferBytes();
  ASSERT_GE(limit, uint64_t(1) << 20);
  const size_t fits = size_t(limit / CanvasRenderer::kShapeBytes);
  Target texture(4, 4, WGPUTextureFormat_RGBA8Unorm);
  CanvasRenderer::Target buffers;
  uint64_t bytes = 0;
  Canvas canvas;
  auto record = [&](size_t shapes) {
    canvas.reset(4, 4);
    canvas.shapes.reserve(shapes);
    for (size_t i = 0; i < shapes; ++i) canvas.rectangle({0, 0, 1, 1}, Color{0, 1, 0, 1});
  };
  record(fits / 2 + 1000);
  ASSERT_TRUE(renderInto(renderer, texture, canvas, buffers, bytes));
  // Doubling would pass the limit: the buffer stops there, and the largest canvas that fits draws.
  record(fits);
  ASSERT_TRUE(renderInto(renderer, texture, canvas, buffers, bytes));
  EXPECT_EQ(buffers.shapesCapacity, limit);

  std::vector<std::string> warnings;
  tarn::detail::logState().sink = [&](tarn::LogLevel level, std::string_view text) {
    if (level == tarn::LogLevel::Warning) warnings.emplace_back(text);
  };
  record(fits + 1);
  EXPECT_FALSE(renderInto(renderer, texture, canvas, buffers, bytes));
  EXPECT_FALSE(renderInto(renderer, texture, canvas, buffers, bytes));
  tarn::detail::logState().sink = nullptr;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("not drawn"), std::string::npos) << warnings[0];
  EXPECT_EQ(buffers.shapesCapacity, limit);

  record(1);
  EXPECT_TRUE(renderInto(renderer, texture, canvas, buffers, bytes));
  canvas = Canvas();  // frees the big recording
}

TEST_F(CanvasRendererTest, PreviewRoundTripsExactlyAndRefusesBadSizes) {
  CanvasRenderer& renderer = shared();
  constexpr uint32_t kW = 37, kH = 23;
  std::vector<uint8_t> pixels(kW * kH * 4);
  for (uint32_t i = 0; i < kW * kH; ++i) {
    pixels[i * 4 + 0] = uint8_t(i * 7);
    pixels[i * 4 + 1] = uint8_t(i * 13 + 5);
    pixels[i * 4 + 2] = uint8_t(255 - i);
    pixels[i * 4 + 3] = 255;
  }
  uint64_t bytes = 0;
  ASSERT_TRUE(renderer.uploadPreview(kW, kH, pixels, bytes));
  EXPECT_EQ(bytes, kW * kH * 4);
  EXPECT_EQ(renderer.previewWidth(), kW);

  const uint64_t bindCount = renderer.bindCount();
  const std::vector<uint8_t> fifteen(15);
  EXPECT_FALSE(renderer.uploadPreview(0, 4, pixels, bytes));
  EXPECT_FALSE(renderer.uploadPreview(2049, 1, std::vector<uint8_t>(2049 * 4), bytes));
  EXPECT_FALSE(renderer.uploadPreview(2, 2, fifteen, bytes));
  EXPECT_EQ(renderer.bindCount(), bindCount);
  EXPECT_EQ(bytes, kW * kH * 4);

  // Texel for pixel, through sRGB decoding and the encoded output.
  Canvas canvas;
  canvas.reset(kW, kH);
  canvas.preview({0, 0, kW, kH}, Color{1, 1, 1, 1});
  const Image image = draw(renderer, canvas, kW, kH);
  writePng(image, "preview");
  int wrong = 0;
  for (uint32_t i = 0; i < kW * kH * 4; ++i) wrong += image.rgba[i] != pixels[i];
  EXPECT_EQ(wrong, 0);
}

// Glyphs drawn as squares of full coverage, each `10 + glyph` texels a side, placed on demand into
// the atlas and placed again after the atlas was cleared.
class SquareGlyphs : public GlyphSource {
 public:
  explicit SquareGlyphs(std::shared_ptr<GlyphAtlas> atlas) : atlas_(std::move(atlas)) {}
  void shape(std::string_view, size_t, size_t, bool,
             std::vector<tarn::ui::ShapedGlyph>&) const override {}
  Placed place(uint32_t glyph) const override {
    if (generation_ != atlas_->generation) {
      placed_.clear();
      generation_ = atlas_->generation;
    }
    auto found = placed_.find(glyph);
    if (found != placed_.end()) return found->second;
    const int side = 10 + int(glyph);
    std::vector<uint8_t> texels(size_t(side) * side * 2);
    for (size_t i = 0; i < texels.size(); i += 2) {
      texels[i] = 255;      // distance: inside
      texels[i + 1] = 255;  // coverage
    }
    Placed placed;
    int page = -1;
    if (atlas_->add(side, side, texels, page, placed.uv)) placed.page = page;
    return placed_[glyph] = placed;
  }
  const std::shared_ptr<GlyphAtlas>& atlas() const override { return atlas_; }

 private:
  std::shared_ptr<GlyphAtlas> atlas_;
  mutable std::map<uint32_t, Placed> placed_;
  mutable uint64_t generation_ = 0;
};

// Records glyph `glyph` of source 0 at `at`, as text drawing does: a texture shape sampling the
// run-time glyph atlas, with its placement record.
void drawGlyph(Canvas& canvas, const SquareGlyphs& source, uint32_t glyph, tarn::ui::Point at,
               Color tint) {
  const GlyphSource::Placed placed = source.place(glyph);
  const Rect uv = placed.uv;
  const size_t index = canvas.shapes.size();
  canvas.textureQuad({at.x, at.y, uv.width, uv.height},
                     {uv.x / 256, uv.y / 256, uv.width / 256, uv.height / 256}, placed.page, 2,
                     tarn::ui::TextureMode::NearestAlpha, tint,
                     {uv.x / 256, uv.y / 256, uv.width / 256, uv.height / 256});
  canvas.placedGlyphs.push_back(
      {uint32_t(index), 0, glyph, 0, source.atlas()->generation, {uv.x, uv.y}, tint, {}});
}

TEST_F(CanvasRendererTest, GlyphsShowAgainAfterTheAtlasIsClearedAndOnlyChangedPagesAreSent) {
  CanvasRenderer& renderer = shared();
  auto atlas = std::make_shared<GlyphAtlas>(8);
  auto source = std::make_shared<SquareGlyphs>(atlas);
  const Color ink{0, 0, 1, 1};
  Canvas canvas;
  canvas.reset(64, 32);
  canvas.glyphAtlas = atlas;
  canvas.glyphSources = {source};
  drawGlyph(canvas, *source, 2, {4, 4}, ink);   // 12 x 12
  drawGlyph(canvas, *source, 6, {30, 4}, ink);  // 16 x 16

  Target texture(64, 32, WGPUTextureFormat_RGBA8Unorm);
  CanvasRenderer::Target buffers;
  auto expectGlyphs = [&](const char* when) {
    SCOPED_TRACE(when);
    const Image image = texture.image();
    writePng(image, std::string("glyphs-") + when);
    // Inside each square the ink, outside nothing.
    EXPECT_EQ(image.channel(4, 4, 2), 255);
    EXPECT_EQ(image.channel(15, 15, 2), 255);
    EXPECT_EQ(image.channel(16, 16, 3), 0);
    EXPECT_EQ(image.channel(30, 4, 2), 255);
    EXPECT_EQ(image.channel(45, 19, 2), 255);
    EXPECT_EQ(image.channel(46, 20, 3), 0);
    EXPECT_EQ(image.alphaSum(), (12 * 12 + 16 * 16) * 255.0);
  };
  const uint64_t canvasBytes =
      2 * CanvasRenderer::kShapeBytes + 5 * CanvasRenderer::kRecordBytes + 16;
  uint64_t bytes = 0;
  ASSERT_TRUE(renderInto(renderer, texture, canvas, buffers, bytes));
  EXPECT_EQ(bytes, GlyphAtlas::kPageBytes + canvasBytes);
  expectGlyphs("placed");

  // Cleared, and another glyph placed first, so both move.
  atlas->clear();
  source->place(20);
  EXPECT_TRUE(canvas.placeGlyphs());
  bytes = 0;
  ASSERT_TRUE(renderInto(renderer, texture, canvas, buffers, bytes));
  EXPECT_EQ(bytes, GlyphAtlas::kPageBytes + canvasBytes);
  expectGlyphs("placed-again");

  // A glyph added later sends only its page; unchanged pages are not sent again.
  std::vector<uint8_t> big(size_t(256) * 256 * 2, 0);
  int page = -1;
  Rect where;
  ASSERT_TRUE(atlas->add(256, 256, big, page, where));
  ASSERT_EQ(page, 1);
  bytes = 0;
  EXPECT_FALSE(renderInto(renderer, texture, canvas, buffers, bytes));  // the canvas is unchanged
  EXPECT_EQ(bytes, uint64_t(GlyphAtlas::kPageBytes));
  ASSERT_TRUE(source->place(7).page == 0);
  bytes = 0;
  renderInto(renderer, texture, canvas, buffers, bytes);
  EXPECT_EQ(bytes, uint64_t(GlyphAtlas::kPageBytes));
}

TEST_F(CanvasRendererTest, GlyphTexturesGrowInPowersOfTwoAndFollowTheAtlasGeneration) {
  CanvasRenderer& renderer = shared();
  ASSERT_EQ(renderer.maxLayers(), 256u);
  std::vector<uint8_t> page(size_t(256) * 256 * 2, 0);
  auto fill = [&](GlyphAtlas& atlas, int pages) {
    int index = -1;
    Rect where;
    for (int i = 0; i < pages; ++i) ASSERT_TRUE(atlas.add(256, 256, page, index, where));
  };
  auto layers = [&](const std::shared_ptr<GlyphAtlas>& atlas) {
    for (const auto& texture : renderer.glyphTextures())
      if (texture->atlas.lock() == atlas) return texture->layers;
    return 0u;
  };
  uint64_t bytes = 0;
  auto two = std::make_shared<GlyphAtlas>(8);
  fill(*two, 2);
  renderer.uploadGlyphs(two, bytes);
  EXPECT_EQ(layers(two), 4u);
  auto five = std::make_shared<GlyphAtlas>(8);
  fill(*five, 5);
  bytes = 0;
  renderer.uploadGlyphs(five, bytes);
  EXPECT_EQ(layers(five), 8u);
  EXPECT_EQ(bytes, 5u * GlyphAtlas::kPageBytes);

  // Cleared: a new texture (sized for the pages there are now), and every page sent again.
  five->clear();
  fill(*five, 3);
  bytes = 0;
  renderer.uploadGlyphs(five, bytes);
  EXPECT_EQ(layers(five), 4u);
  EXPECT_EQ(bytes, 3u * GlyphAtlas::kPageBytes);

  // An atlas that is gone loses its texture at the next upload.
  two.reset();
  renderer.uploadGlyphs(five, bytes);
  EXPECT_EQ(renderer.glyphTextures().size(), 1u);
}

}  // namespace
