// Shader hot reload on a running renderer: a scene built from the registry's "model.wgsl" program
// (the shared "model-skin.wgsl" first) is rebuilt with new texts, refuses texts that do not
// compile, and is rolled back when a text compiles but breaks the scene. The model files start as
// small texts of the test's own (a full-screen triangle), so that the scene needs no model data.
#include <gtest/gtest.h>

#include <memory>

#include "tarn/pipeline_compiler.h"
#include "tarn/renderer.h"
#include "tarn/shaders.h"
#include "tests/renderer/gpu_support.h"

namespace {

using tarn::Renderer;
using tarn::shaderFile;
using tarn::test::captureFrame;
using tarn::test::drawUntil;
using tarn::test::pumpUntil;

// Draws one full-screen triangle with the "model.wgsl" program's vertexMain and fragmentMain,
// compiled asynchronously; ready when published, failed when the compiler fails.
class RegistryScene : public tarn::RenderScene {
 public:
  void initialize(const tarn::RenderContext& context) override {
    initializations += 1;
    status = tarn::RenderStatus::Waiting;
    compiler = std::make_unique<tarn::PipelineCompiler>(
        context.device, [this] { status = tarn::RenderStatus::Ready; },
        [this](std::string_view message) {
          status = tarn::RenderStatus::Failed;
          error = std::string(message);
        });
    WGPUShaderModule module =
        tarn::test::makeModule(context.device, tarn::shaderSource("model.wgsl"));
    WGPUFragmentState fragment;
    WGPUColorTargetState target;
    WGPURenderPipelineDescriptor desc = tarn::test::pipelineDesc(
        module, "vertexMain", "fragmentMain", context.format, fragment, target);
    compiler->begin();
    compiler->create(pipeline, desc);
    compiler->end();
    wgpuShaderModuleRelease(module);
  }
  bool load(std::span<const std::byte>) override { return false; }
  void resize(uint32_t, uint32_t) override {}
  bool pipelinesPending() const override { return compiler && compiler->pending() > 0; }
  bool releaseDevice() override {
    compiler.reset();
    tarn::release(pipeline);
    status = tarn::RenderStatus::Waiting;
    return true;
  }
  void update(float) override {}
  void render(WGPUCommandEncoder encoder, WGPUTextureView view) override {
    tarn::test::drawPass(encoder, view, pipeline, {0, 0, 0, 1});
  }
  ~RegistryScene() override { releaseDevice(); }

  std::unique_ptr<tarn::PipelineCompiler> compiler;
  WGPURenderPipeline pipeline = nullptr;
  int initializations = 0;
};

// A shared file with one helper and a model program drawing a full-screen triangle with it.
constexpr const char* kSkinText = R"(
fn shade() -> vec4f { return vec4f(0.0, 0.0, 0.5, 1.0); }
)";
constexpr const char* kModelText = R"(
@vertex fn vertexMain(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fragmentMain() -> @location(0) vec4f { return shade(); }
)";

struct Rig {
  Rig() {
    tarn::replaceShader("model-skin.wgsl", kSkinText);
    tarn::replaceShader("model.wgsl", kModelText);
    tarn::replaceShader("model-shadow.wgsl", "@fragment fn shadowDepth() {}");
    renderer =
        std::make_unique<Renderer>(wgpuCreateInstance(nullptr), nullptr, tarn::RendererOptions{});
    auto owned = std::make_unique<RegistryScene>();
    scene = owned.get();
    renderer->setScene(std::move(owned));
    renderer->resize(9, 5);
    renderer->init();
    ready =
        drawUntil(*renderer, [&] { return renderer->status() != tarn::RenderStatus::Waiting; }) &&
        renderer->status() == tarn::RenderStatus::Ready;
  }
  // Reloads and waits for the compile check's verdict.
  void reload(std::string_view name, std::string text) {
    uint64_t answers = renderer->shaderReloads() + renderer->reloadFailures();
    ASSERT_TRUE(renderer->reloadShader(name, std::move(text)));
    ASSERT_TRUE(pumpUntil(renderer->instance(), [&] {
      return renderer->shaderReloads() + renderer->reloadFailures() > answers;
    }));
  }
  // Draws until the scene was rebuilt `count` times in all and is ready, then reads a frame.
  std::vector<int> colourAfterBuild(int count) {
    EXPECT_TRUE(drawUntil(*renderer, [&] {
      return scene->initializations >= count && renderer->status() == tarn::RenderStatus::Ready;
    })) << renderer->error();
    auto picture = captureFrame(*renderer);
    if (!picture) return {};
    std::vector<int> first = picture->at(0, 0);
    for (uint32_t y = 0; y < picture->height; ++y) {
      for (uint32_t x = 0; x < picture->width; ++x) EXPECT_EQ(picture->at(x, y), first);
    }
    return first;
  }
  std::unique_ptr<Renderer> renderer;
  RegistryScene* scene = nullptr;
  bool ready = false;
};

constexpr const char* kModel = R"(
@vertex fn vertexMain(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fragmentMain() -> @location(0) vec4f { return tint(); }
)";

std::string tint(const char* colour) {
  return std::string("\nfn tint() -> vec4f { return vec4f(") + colour + "); }\n";
}

TEST(ShaderReload, SharedFileRecompilesEveryProgramAndTakesEffect) {
  tarn::test::LogCapture log;
  Rig rig;
  ASSERT_TRUE(rig.ready) << rig.renderer->error();
  const std::string skin(shaderFile("model-skin.wgsl"));

  // The shared file gains tint(), then the model calls it.
  rig.reload("model-skin.wgsl", skin + tint("1.0, 51.0 / 255.0, 0.0, 1.0"));
  rig.reload("model.wgsl", kModel);
  EXPECT_EQ(rig.renderer->shaderReloads(), 2u);
  EXPECT_EQ(rig.colourAfterBuild(2), (std::vector<int>{255, 51, 0, 255}));

  // A new text for the shared file alone changes the picture.
  rig.reload("model-skin.wgsl", skin + tint("0.0, 102.0 / 255.0, 1.0, 1.0"));
  int builds = rig.scene->initializations;
  EXPECT_EQ(rig.colourAfterBuild(builds + 1), (std::vector<int>{0, 102, 255, 255}));
  EXPECT_EQ(log.count("Reloaded model-skin.wgsl"), 2);

  // A faulty shared file is refused: each of the three programs reports the error at its line
  // within the shared file, and nothing is rebuilt.
  std::string broken = skin + "\nfn tint() -> vec4f { return oops; }\n";
  uint64_t line = std::count(skin.begin(), skin.end(), '\n') + 2;
  rig.reload("model-skin.wgsl", broken);
  EXPECT_EQ(rig.renderer->reloadFailures(), 1u);
  EXPECT_EQ(log.count("model-skin.wgsl did not compile; keeping it as it was:"), 1);
  EXPECT_EQ(log.count("model-skin.wgsl:" + std::to_string(line) + ":"), 3);
  EXPECT_NE(shaderFile("model-skin.wgsl"), broken);
  builds = rig.scene->initializations;
  EXPECT_EQ(rig.colourAfterBuild(builds), (std::vector<int>{0, 102, 255, 255}));
  EXPECT_EQ(rig.scene->initializations, builds);

  // An error on the first line of the model is line 1 of "model.wgsl", not of the joined text.
  rig.reload("model.wgsl", std::string("oops\n") + kModel);
  EXPECT_EQ(log.count("model.wgsl:1:"), 1);
  EXPECT_EQ(rig.renderer->reloadFailures(), 2u);
  EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready);
}

TEST(ShaderReload, TextThatBreaksTheSceneIsRolledBackToBeforeTheFirstReload) {
  tarn::test::LogCapture log;
  Rig rig;
  ASSERT_TRUE(rig.ready) << rig.renderer->error();
  const std::string original(shaderFile("model.wgsl"));
  std::vector<int> before = rig.colourAfterBuild(1);

  // Two reloads before the scene's verdict; the second compiles but has no fragmentMain, so the
  // scene's pipeline fails. Both are undone together.
  std::string green = kModel;
  green.replace(green.find("tint()"), 6, "vec4f(0.0, 1.0, 0.0, 1.0)");
  rig.reload("model.wgsl", green);
  std::string noEntry = green;
  noEntry.replace(noEntry.find("fragmentMain"), 12, "otherMain");
  rig.reload("model.wgsl", noEntry);
  EXPECT_EQ(rig.renderer->shaderReloads(), 2u);

  ASSERT_TRUE(drawUntil(*rig.renderer, [&] { return rig.renderer->reloadFailures() == 1; }));
  EXPECT_EQ(shaderFile("model.wgsl"), original);
  EXPECT_EQ(log.count("Restoring model.wgsl after shader reload failed"), 1);
  EXPECT_EQ(rig.colourAfterBuild(3), before);  // built: at start, with the texts, after the undo
  EXPECT_EQ(rig.scene->initializations, 3);
  EXPECT_EQ(rig.renderer->error(), "");
}

TEST(ShaderReload, BeforeTheDeviceTextsApplyAtOnceAndUnknownNamesAreRefused) {
  tarn::test::LogCapture log;
  Renderer renderer(wgpuCreateInstance(nullptr), nullptr, tarn::RendererOptions{});
  uint64_t revision = tarn::shaderRevision();
  EXPECT_TRUE(renderer.reloadShader("model-shadow.wgsl", "// not even checked"));
  EXPECT_EQ(shaderFile("model-shadow.wgsl"), "// not even checked");
  EXPECT_EQ(tarn::shaderRevision(), revision + 1);
  EXPECT_FALSE(renderer.reloadShader("nothing.wgsl", "x"));
  EXPECT_FALSE(renderer.reloadShader("Model.wgsl", "x"));
  EXPECT_EQ(tarn::shaderRevision(), revision + 1);
  EXPECT_TRUE(log.lines.empty());
}

TEST(ShaderReload, SceneThatCannotReleaseKeepsItsShaders) {
  tarn::test::LogCapture log;
  auto owned = std::make_unique<tarn::test::ShapesScene>();
  tarn::test::ShapesScene* scene = owned.get();
  scene->canRelease = false;
  Renderer renderer(wgpuCreateInstance(nullptr), nullptr, tarn::RendererOptions{});
  renderer.setScene(std::move(owned));
  renderer.init();
  ASSERT_TRUE(
      drawUntil(renderer, [&] { return renderer.status() != tarn::RenderStatus::Waiting; }));
  ASSERT_EQ(renderer.status(), tarn::RenderStatus::Ready);
  ASSERT_TRUE(
      renderer.reloadShader("model-shadow.wgsl", std::string(shaderFile("model-shadow.wgsl"))));
  ASSERT_TRUE(pumpUntil(renderer.instance(), [&] { return renderer.shaderReloads() == 1; }));
  renderer.frame(0.0f);
  EXPECT_EQ(log.count("A scene cannot release its device, so keeps its shaders"), 1);
  EXPECT_EQ(scene->initializations, 1);
  EXPECT_EQ(renderer.status(), tarn::RenderStatus::Ready);
}

}  // namespace
