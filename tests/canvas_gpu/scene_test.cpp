// The canvas scene on its own (driven as tarn::Renderer drives it): the backdrop's blur behind
// frosted-glass shapes, when it captures and when it cannot, its mip chain, the scene's size rules
// and its UI atlas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "tarn/ui/canvas_scene.h"
#include "tests/canvas/ui_atlas_writer.h"
#include "tests/canvas_gpu/gpu_canvas.h"

namespace {

using namespace canvas_test;
using tarn::CanvasBackdrop;
using tarn::CanvasScene;
using tarn::ui::Backdrop;
using tarn::ui::Color;

tarn::RenderContext context(WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
  tarn::RenderContext c;
  c.device = Gpu::get().device();
  c.queue = Gpu::get().queue();
  c.format = format;
  return c;
}

// One frame of the scene into `target`, as the renderer draws it.
void frame(CanvasScene& scene, Target& target) {
  WGPUCommandEncoder encoder = Gpu::get().encoder();
  scene.output = target.texture;
  scene.update(0.016f);
  scene.render(encoder, target.view);
  scene.output = nullptr;
  Gpu::get().submit(encoder);
}

class CanvasSceneTest : public GpuTest {};

TEST_F(CanvasSceneTest, BackdropChainSizes) {
  CanvasBackdrop backdrop(Gpu::get().device(), WGPUTextureFormat_RGBA8Unorm, Gpu::get().maker());
  EXPECT_FALSE(backdrop.resize(3, 100));
  EXPECT_TRUE(backdrop.resize(7, 7));
  EXPECT_EQ(backdrop.levels(), 1u);  // one level of 3 x 3
  EXPECT_TRUE(backdrop.resize(130, 200));
  EXPECT_EQ(backdrop.levels(), 6u);  // from 65 x 100
  EXPECT_TRUE(backdrop.resize(16, 64));
  EXPECT_EQ(backdrop.levels(), 3u);  // the smaller half side, 8, decides
  backdrop.release();
  EXPECT_EQ(backdrop.width(), 0u);
  EXPECT_EQ(backdrop.mipView(), nullptr);
}

// The base is a black/white step; a backdrop shape over all of it blurs the step.
struct Blurred {
  CanvasScene scene;
  Target target{512, 128, WGPUTextureFormat_RGBA8Unorm};
  Image picture;

  Blurred(float blur, tarn::ui::Rect glass, Color left = {0, 0, 0, 1}, Color right = {1, 1, 1, 1}) {
    scene.resize(512, 128);
    scene.initialize(context());
    scene.base.reset(512, 128);
    scene.base.rectangle({0, 0, 256, 128}, left);
    scene.base.rectangle({256, 0, 256, 128}, right);
    scene.overlay.reset(512, 128);
    scene.overlay.backdrop(glass, {}, Backdrop{blur, 1, 1});
    frame(scene, target);
    picture = target.image();
  }
};

TEST_F(CanvasSceneTest, ABackdropBlursAStepMonotonicallyAndSymmetrically) {
  for (float blur : {8.0f, 16.0f, 32.0f}) {
    SCOPED_TRACE(blur);
    Blurred b(blur, {0, 0, 512, 128});
    writePng(b.picture, "backdrop-step-" + std::to_string(int(blur)));
    ASSERT_EQ(b.scene.overlay.backdrops, 1);
    const int y = 64;
    int previous = 0, low = -1, high = -1;
    for (int x = 0; x < 512; ++x) {
      const int v = b.picture.channel(x, y, 0);
      ASSERT_GE(v, previous) << x;  // monotone
      previous = v;
      if (low < 0 && v >= 0.1 * 255) low = x;
      if (high < 0 && v >= 0.9 * 255) high = x;
      ASSERT_EQ(b.picture.channel(x, y, 3), 255);
    }
    // Symmetric about the step between pixels 255 and 256.
    for (int k = 0; k < 120; ++k)
      EXPECT_NEAR(b.picture.channel(256 + k, y, 0) + b.picture.channel(255 - k, y, 0), 255, 3) << k;
    const double width = high - low;
    EXPECT_NEAR(width, 2.8 * blur, 0.2 * 2.8 * blur);
  }
}

TEST_F(CanvasSceneTest, ABackdropOfAUniformBaseIsUniformAndTheRestIsUntouched) {
  const Color tone = Color::hex(0x3a6ea5);
  Blurred b(24, {100, 20, 300, 80}, tone, tone);
  const Image& p = b.picture;
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 512; ++x) {
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(p.channel(x, y, c), p.channel(0, 0, c), 1) << x << "," << y;
    }
  }
  // A step under glass only at its middle: outside the glass the step stays sharp.
  Blurred s(16, {200, 40, 112, 48});
  EXPECT_EQ(s.picture.channel(255, 10, 0), 0);
  EXPECT_EQ(s.picture.channel(256, 10, 0), 255);
  EXPECT_EQ(s.picture.channel(255, 100, 0), 0);
  EXPECT_EQ(s.picture.channel(150, 64, 0), 0);
  EXPECT_EQ(s.picture.channel(350, 64, 0), 255);
  EXPECT_GT(s.picture.channel(255, 64, 0), 40);  // under the glass, blurred
  EXPECT_LT(s.picture.channel(256, 64, 0), 215);
}

TEST_F(CanvasSceneTest, NoBackdropShapesNoCaptureAndNoCopySourceNoGlass) {
  CanvasScene scene;
  scene.resize(64, 64);
  scene.initialize(context());
  scene.base.reset(64, 64);
  scene.base.rectangle({0, 0, 32, 64}, Color{1, 1, 1, 1});
  scene.overlay.reset(64, 64);
  scene.overlay.box({40, 40, 10, 10}, Color{0, 1, 0, 1});
  Target target(64, 64, WGPUTextureFormat_RGBA8Unorm);
  frame(scene, target);
  EXPECT_EQ(scene.backdrop()->width(), 0u);  // never captured
  EXPECT_EQ(scene.renderer()->flags()[1], 0.0f);

  // An output without CopySrc cannot be captured: the glass draws nothing, the rest draws. (The
  // frame is drawn into a readable view while the scene is told of an output it cannot copy.)
  scene.overlay.backdrop({0, 0, 64, 64}, {}, Backdrop{8, 1, 1});
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {64, 64, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.usage = WGPUTextureUsage_RenderAttachment;
  WGPUTexture plain = wgpuDeviceCreateTexture(Gpu::get().device(), &desc);
  WGPUCommandEncoder encoder = Gpu::get().encoder();
  scene.output = plain;
  scene.render(encoder, target.view);
  scene.output = nullptr;
  Gpu::get().submit(encoder);
  tarn::destroy(plain);
  EXPECT_EQ(scene.renderer()->flags()[1], 0.0f);
  EXPECT_EQ(scene.backdrop()->width(), 0u);
  const Image clear = target.image();
  EXPECT_EQ(clear.channel(10, 10, 0), 255);
  EXPECT_EQ(clear.channel(34, 10, 3), 0);
  EXPECT_EQ(clear.channel(45, 45, 1), 255);

  // With CopySrc it captures, and the glass shows the blurred frame.
  frame(scene, target);
  EXPECT_EQ(scene.backdrop()->width(), 64u);
  EXPECT_EQ(scene.renderer()->flags()[1], 1.0f);
  const Image glass = target.image();
  EXPECT_GT(glass.channel(34, 10, 0), 0);  // white spread over the step
}

TEST_F(CanvasSceneTest, SizeFollowsTheOutputUntilFixed) {
  CanvasScene scene;
  scene.resize(640, 480);
  EXPECT_EQ(scene.width, 640);
  scene.resize(0, 500);
  EXPECT_EQ(scene.width, 640);
  EXPECT_EQ(scene.height, 480);
  for (auto [w, h] : {std::pair{0.0f, 10.0f}, {-1.0f, 10.0f}, {10.0f, NAN}, {INFINITY, 10.0f}})
    scene.setSize(w, h);
  EXPECT_FALSE(scene.sizeFixed);
  scene.setSize(706, 830);
  scene.resize(1920, 1080);
  EXPECT_EQ(scene.width, 706);
  EXPECT_EQ(scene.height, 830);
}

TEST_F(CanvasSceneTest, ReleasingTargetsFreesTheBackdropAndTheCanvasBuffers) {
  Blurred b(8, {0, 0, 512, 128});
  EXPECT_GT(b.scene.baseTarget().shapesCapacity, 0u);
  EXPECT_EQ(b.scene.backdrop()->width(), 512u);
  b.scene.releaseTargets();
  EXPECT_EQ(b.scene.backdrop()->width(), 0u);
  EXPECT_EQ(b.scene.baseTarget().shapesCapacity, 0u);
  EXPECT_EQ(b.scene.overlayTarget().shapes, nullptr);
  frame(b.scene, b.target);  // and the next frame makes them again
  EXPECT_EQ(b.target.image().rgba, b.picture.rgba);
  // A frame of another size replaces them while that frame's base pass still samples the old ones.
  Target smaller(256, 128, WGPUTextureFormat_RGBA8Unorm);
  frame(b.scene, smaller);
  EXPECT_EQ(b.scene.backdrop()->width(), 256u);
}

// A UI atlas of one page whose icon 0 is a white square of full coverage in its 64-texel cell.
std::vector<uint8_t> squareAtlas(char version) {
  ui_atlas_test::AtlasFile file;
  file.version = version;
  file.icons = {0, 64, 1, 0};
  file.texel = [version](uint32_t, uint32_t x, uint32_t y, int c) -> uint8_t {
    const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
    if (version == '3') return c == 3 ? (inside ? 255 : 0) : 255;  // white, coverage in alpha
    return inside ? 255 : 0;
  };
  return ui_atlas_test::write(file);
}

std::span<const std::byte> asBytes(const std::vector<uint8_t>& bytes) {
  return std::as_bytes(std::span(bytes));
}

TEST_F(CanvasSceneTest, LoadsUiAtlasesAndKeepsTheOldOnesAfterAFailure) {
  CanvasScene scene;
  const std::vector<uint8_t> four = squareAtlas('4');
  EXPECT_FALSE(scene.load(asBytes(four)));
  EXPECT_EQ(scene.error, "Invalid UI atlas");

  scene.resize(64, 64);
  scene.initialize(context());
  for (char version : {'4', '3'}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(scene.load(asBytes(squareAtlas(version)))) << scene.error;
    EXPECT_TRUE(scene.error.empty());
    EXPECT_EQ(scene.atlas.icons.firstPage, 0);
    // The icon drawn 1:1 and as a bitmap: its square shows, nothing else.
    scene.base.reset(64, 64);
    scene.base.icon({0, 0, 64, 64}, scene.atlas.icons, 0, Color{1, 0, 0, 1});
    scene.overlay.reset(64, 64);
    Target target(64, 64, WGPUTextureFormat_RGBA8Unorm);
    frame(scene, target);
    const Image image = target.image();
    EXPECT_EQ(image.channel(32, 32, 0), 255);
    EXPECT_EQ(image.channel(32, 32, 3), 255);
    EXPECT_EQ(image.channel(8, 8, 3), 0);
  }
  const WGPUTexture kept = scene.atlasTexture();
  const std::vector<uint8_t> keptBytes = scene.atlasBytes();

  std::vector<uint8_t> broken = four;
  broken.pop_back();
  EXPECT_FALSE(scene.load(asBytes(broken)));
  EXPECT_EQ(scene.error, "Invalid UI atlas");
  ui_atlas_test::AtlasFile webp;
  webp.version = '5';
  webp.blocks = {{'R', 'I', 'F', 'F'}};
  EXPECT_FALSE(scene.load(asBytes(ui_atlas_test::write(webp))));
  EXPECT_EQ(scene.error, "Tarn was built without WebP");
  EXPECT_EQ(scene.atlasTexture(), kept);
  EXPECT_EQ(scene.atlasBytes(), keptBytes);
  EXPECT_EQ(scene.atlas.icons.firstPage, 0);
  EXPECT_EQ(scene.atlas.bytesPerTexel, 4u);  // the version 3 file loaded last

  // After the device objects go, the next initialisation builds the texture again from the bytes.
  EXPECT_TRUE(scene.releaseDevice());
  EXPECT_EQ(scene.status, tarn::RenderStatus::Waiting);
  EXPECT_EQ(scene.atlasTexture(), nullptr);
  scene.initialize(context());
  EXPECT_EQ(scene.status, tarn::RenderStatus::Ready);
  ASSERT_NE(scene.atlasTexture(), nullptr);
  Target target(64, 64, WGPUTextureFormat_RGBA8Unorm);
  frame(scene, target);
  EXPECT_EQ(target.image().channel(32, 32, 0), 255);
}

TEST_F(CanvasSceneTest, AnOverlayWithoutShapesLeavesTheBaseAsDrawn) {
  CanvasScene scene;
  scene.resize(32, 32);
  scene.initialize(context());
  scene.base.reset(32, 32);
  scene.base.circle({16, 16}, 10, Color{0, 0, 1, 1});
  scene.overlay.reset(32, 32);
  Target target(32, 32, WGPUTextureFormat_RGBA8Unorm);
  frame(scene, target);
  const Image first = target.image();
  EXPECT_EQ(first.channel(16, 16, 2), 255);
  frame(scene, target);  // the base is drawn every frame, even unchanged
  EXPECT_EQ(target.image().rgba, first.rgba);
}

// The overlay holder draws over whatever the view holds, and loads atlases as the scene does.
TEST_F(CanvasSceneTest, ACanvasOverlayDrawsOverAFinishedFrame) {
  tarn::CanvasOverlay overlay(Gpu::get().device(), WGPUTextureFormat_RGBA8Unorm,
                              Gpu::get().maker());
  Target target(32, 32, WGPUTextureFormat_RGBA8Unorm);
  {
    auto renderer = makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
    tarn::ui::Canvas below;
    below.reset(32, 32);
    below.rectangle({0, 0, 32, 32}, Color{1, 0, 0, 1});
    tarn::CanvasRenderer::Target buffers;
    uint64_t bytes = 0;
    WGPUCommandEncoder encoder = Gpu::get().encoder();
    ASSERT_TRUE(renderer->render(encoder, target.view, below, buffers, bytes, nullptr, false));
    Gpu::get().submit(encoder);
  }
  tarn::ui::Canvas canvas;
  canvas.reset(32, 32);
  auto draw = [&] {
    WGPUCommandEncoder encoder = Gpu::get().encoder();
    const bool drawn = overlay.render(encoder, target.view, canvas, nullptr);
    Gpu::get().submit(encoder);
    return drawn;
  };
  EXPECT_FALSE(draw());  // nothing to draw
  canvas.rectangle({0, 0, 16, 32}, Color{0, 0, 1, 1});
  EXPECT_TRUE(draw());
  EXPECT_TRUE(draw());  // drawn every time, even unchanged
  const Image image = target.image();
  EXPECT_EQ(image.channel(8, 8, 2), 255);
  EXPECT_EQ(image.channel(24, 8, 0), 255);
  EXPECT_GT(overlay.bytes, 0u);

  std::string error;
  EXPECT_FALSE(overlay.loadAtlas({}, error));
  EXPECT_EQ(error, "Invalid UI atlas");
  EXPECT_TRUE(overlay.loadAtlas(squareAtlas('4'), error)) << error;
  EXPECT_EQ(overlay.atlas.icons.firstPage, 0);
}

}  // namespace

// A kept picture beside a scene drawing every frame whole, fed the same canvases: an unchanged
// frame redraws nothing, a change only around what changed, frosted glass everything; every
// frame's output equals the whole one. An output it cannot copy into is drawn whole.
TEST_F(CanvasSceneTest, AKeptPictureRedrawsOnlyWhatChangedAndEqualsWholeFrames) {
  CanvasScene kept, whole;
  for (CanvasScene* scene : {&kept, &whole}) {
    scene->resize(256, 128);
    scene->initialize(context());
  }
  kept.keepPicture(true);
  Target keptTarget(256, 128, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst);
  Target wholeTarget(256, 128, WGPUTextureFormat_RGBA8Unorm);
  struct Step {
    const char* what;
    float x;       // the moving disc's left edge
    Color card;    // a card under the disc
    bool glass;    // frosted glass over the right half
    int redrawn;   // 0 nothing, 1 a part, 2 everything
  };
  const Step steps[] = {
      {"the first frame", 20, {0.2f, 0.4f, 0.8f, 1}, false, 2},
      {"the same again", 20, {0.2f, 0.4f, 0.8f, 1}, false, 0},
      {"the disc moves", 30, {0.2f, 0.4f, 0.8f, 1}, false, 1},
      {"the card under it turns", 30, {0.8f, 0.4f, 0.2f, 0.5f}, false, 1},
      {"glass", 30, {0.8f, 0.4f, 0.2f, 0.5f}, true, 2},
      {"the glass goes", 30, {0.8f, 0.4f, 0.2f, 0.5f}, false, 2},
      {"the disc moves on", 60, {0.8f, 0.4f, 0.2f, 0.5f}, false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (CanvasScene* scene : {&kept, &whole}) {
      scene->base.reset(256, 128);
      scene->base.rectangle({0, 0, 256, 128}, Color{0.1f, 0.1f, 0.1f, 1});
      scene->overlay.reset(256, 128);
      scene->overlay.box({10, 10, 100, 60}, step.card, {8, 8, 8, 8});
      scene->overlay.box({150, 20, 80, 80}, Color{0.3f, 0.9f, 0.3f, 1}, {40, 40, 40, 40});
      scene->overlay.circle({step.x + 10, 40}, 10, Color{1, 1, 1, 0.8f});
      if (step.glass) scene->overlay.backdrop({128, 0, 128, 128}, {}, Backdrop{8, 1, 1});
    }
    frame(kept, keptTarget);
    frame(whole, wholeTarget);
    const tarn::DamageRegion& region = kept.redrawn();
    const int redrawn = region.empty() ? 0 : region.whole() ? 2 : 1;
    EXPECT_EQ(redrawn, step.redrawn);
    if (redrawn == 1) EXPECT_LT(region.area(), 256u * 128u / 4);
    const Image a = keptTarget.image(), b = wholeTarget.image();
    EXPECT_TRUE(a.rgba == b.rgba);
  }

  // Into an output it cannot copy into, the frame is drawn whole; the next one can be kept again.
  frame(kept, wholeTarget);
  EXPECT_TRUE(kept.redrawn().whole());
  frame(kept, keptTarget);
  EXPECT_TRUE(kept.redrawn().whole());
  frame(kept, keptTarget);
  EXPECT_TRUE(kept.redrawn().empty());
}

// A redraw of a rect starts at the topmost shape that paints all of it opaque: only a solid,
// opaque, upright box whose body (inside its corners and any border) and clip hold the rect with
// room for their anti-aliasing, at full opacity. Every frame still equals the whole one, whether
// what changed lies under such a shape or reaches out from under it.
TEST_F(CanvasSceneTest, AKeptPictureRedrawsFromTheShapeThatHidesWhatLiesUnder) {
  using tarn::ui::Insets;
  using tarn::ui::Paint;
  using tarn::ui::Radii;
  using tarn::ui::Rect;
  struct Case {
    const char* what;
    tarn::PixelRect rect;
    bool covered;
    std::function<void(tarn::ui::Canvas&)> draw;  // over a first shape that covers everything
  };
  const Radii round{8, 8, 8, 8};
  const Color card{0.2f, 0.5f, 0.3f, 1};
  const Case cases[] = {
      {"inside an opaque card", {40, 40, 100, 80}, true,
       [&](auto& c) { c.box(Rect{20, 20, 120, 80}, card, round); }},
      {"into its rounded corner", {21, 21, 60, 60}, false,
       [&](auto& c) { c.box(Rect{20, 20, 120, 80}, card, round); }},
      {"within its anti-aliasing", {21, 40, 60, 60}, false,
       [&](auto& c) { c.box(Rect{20, 20, 120, 80}, card, Radii{}); }},
      {"a card barely see-through", {40, 40, 100, 80}, false,
       [&](auto& c) { c.box(Rect{20, 20, 120, 80}, Color{0.2f, 0.5f, 0.3f, 0.99f}, round); }},
      {"inside its border", {40, 40, 100, 80}, true,
       [&](auto& c) { c.box(Rect{20, 20, 120, 80}, card, round, Insets{4, 4, 4, 4}, Color{1, 1, 1, 1}); }},
      {"over its border", {23, 40, 60, 60}, false,
       [&](auto& c) { c.box(Rect{20, 20, 120, 80}, card, Radii{}, Insets{4, 4, 4, 4}, Color{1, 1, 1, 1}); }},
      {"a gradient", {40, 40, 100, 80}, false,
       [&](auto& c) {
         c.box(Rect{20, 20, 120, 80}, Paint::linear(90, {{card, 0}, {Color{0, 0, 1, 1}, 1}}), round);
       }},
      {"under half opacity", {40, 40, 100, 80}, false,
       [&](auto& c) {
         c.pushOpacity(0.5f);
         c.box(Rect{20, 20, 120, 80}, card, round);
         c.popOpacity();
       }},
      {"clipped short of the rect", {40, 40, 100, 80}, false,
       [&](auto& c) {
         c.pushClip(Rect{0, 0, 90, 128});
         c.box(Rect{20, 20, 120, 80}, card, round);
         c.popClip();
       }},
      {"in a rounded clip's corner", {10, 10, 60, 60}, false,
       [&](auto& c) {
         c.pushClip(Rect{8, 8, 200, 100}, Radii{30, 30, 30, 30});
         c.box(Rect{0, 0, 256, 128}, card);
         c.popClip();
       }},
      {"in a rounded clip's middle", {60, 30, 120, 80}, true,
       [&](auto& c) {
         c.pushClip(Rect{8, 8, 200, 100}, Radii{30, 30, 30, 30});
         c.box(Rect{0, 0, 256, 128}, card);
         c.popClip();
       }},
      {"inside a disc", {40, 40, 60, 60}, true,
       [&](auto& c) { c.circle({50, 50}, 40, card); }},
      {"across a disc's edge", {10, 40, 40, 60}, false,
       [&](auto& c) { c.circle({50, 50}, 40, card); }},
      {"a triangle", {40, 40, 60, 60}, false,
       [&](auto& c) { c.triangle({0, 0}, {250, 0}, {0, 125}, card); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    tarn::ui::Canvas canvas;
    canvas.reset(256, 128);
    canvas.rectangle({-8, -8, 272, 144}, Color{0.1f, 0.1f, 0.1f, 1});
    test.draw(canvas);
    tarn::CanvasDamage damage;
    tarn::DamageRegion region;
    region.limit(256, 128);
    damage.compare(canvas, tarn::TextureChanges{}, 256, 128, region);
    const std::optional<uint32_t> top = CanvasScene::lastCover(canvas, damage, test.rect, 256, 128);
    ASSERT_TRUE(top.has_value());  // the first shape covers everything
    EXPECT_EQ(*top > 0, test.covered) << *top;
  }

  // Frames: a disc moves under an opaque card, then out from under it; another moves over it.
  CanvasScene kept, whole;
  for (CanvasScene* scene : {&kept, &whole}) {
    scene->resize(256, 128);
    scene->initialize(context());
  }
  kept.keepPicture(true);
  Target keptTarget(256, 128, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst);
  Target wholeTarget(256, 128, WGPUTextureFormat_RGBA8Unorm);
  const float under[] = {60, 70, 80, 110, 140, 60};
  const float over[] = {50, 50, 90, 90, 90, 30};
  for (size_t step = 0; step < std::size(under); ++step) {
    SCOPED_TRACE(step);
    for (CanvasScene* scene : {&kept, &whole}) {
      scene->base.reset(256, 128);
      scene->base.rectangle({0, 0, 256, 128}, Color{0.1f, 0.1f, 0.1f, 1});
      scene->overlay.reset(256, 128);
      scene->overlay.circle({under[step], 64}, 16, Color{0.9f, 0.2f, 0.2f, 1});
      scene->overlay.box(Rect{20, 16, 140, 96}, card, round, Insets{3, 3, 3, 3}, Color{1, 1, 1, 1});
      scene->overlay.circle({over[step], 60}, 8, Color{1, 1, 1, 0.7f});
    }
    frame(kept, keptTarget);
    frame(whole, wholeTarget);
    EXPECT_TRUE(keptTarget.image().rgba == wholeTarget.image().rgba);
  }
}
