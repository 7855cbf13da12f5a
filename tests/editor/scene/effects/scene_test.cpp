// The editor scene on the real plug-in: the grain and camera layers, what it tells the editor, the
// pixel scale, the effects' pictures reaching the frame they change in, and what a frame costs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "camera/picture.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "tests/editor/scene/effects/effects_mirror.h"
#include "tests/editor/scene/effects/effects_rig.h"

namespace effects_test {
namespace {

using editor::Editor;

class EditorSceneTest : public RigTest {
 protected:
  void TearDown() override {
    Editor& editor = Rig::get().editor();
    editor.sonogram = {};
    editor.breath = {};
    editor.cameraPictureOn = false;
    editor.cameraPicture.pixels.clear();
    editor.onHook = nullptr;
    ASSERT_TRUE(Rig::get().frame());
    RigTest::TearDown();
  }
};

TEST_F(EditorSceneTest, GrainLayersHoldTheGrainPixels) {
  Rig& rig = Rig::get();
  const std::vector<uint8_t> grain = Editor::grainPixels();
  ASSERT_EQ(grain.size(), 524288u);
  const uint8_t firstAlphas[] = {134, 231, 76, 28, 36, 206};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(grain[size_t(i) * 4 + 3], firstAlphas[i]) << i;
  for (uint32_t layer = 0; layer < 2; ++layer) {
    const std::vector<uint8_t> drawn =
        rig.readTexture(rig.scene().grainTexture(), layer, 256, 256, 4);
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), grain.begin() + layer * 262144))
        << "layer " << layer;
  }
}

TEST_F(EditorSceneTest, TheCameraLayerTakesNewPicturesAndIsClearedWhenTheyGo) {
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  editor::EditorScene& scene = rig.scene();
  const auto picture = [](uint8_t seed) {
    std::vector<uint8_t> pixels(256 * 256 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + seed);
    return pixels;
  };
  const std::vector<uint8_t> zero(256 * 256 * 4, 0);
  std::unique_ptr<Editor> other = rig.makeEditor();
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<uint8_t> layer;  // what layer 2 then holds
    uint64_t uploads, clears;    // writes into it this step
  };
  const Step steps[] = {
      {"a first picture",
       [&] {
         editor.cameraPictureOn = true;
         editor.cameraPicture.pixels = picture(1);
         editor.cameraPictureCount += 1;
       },
       picture(1), 1, 0},
      {"the same count", [&] { editor.cameraPicture.pixels = picture(2); }, picture(1), 0, 0},
      {"255 x 256",
       [&] {
         editor.cameraPicture.pixels.assign(255 * 256 * 4, 9);
         editor.cameraPictureCount += 1;
       },
       picture(1), 0, 0},
      {"a new picture",
       [&] {
         editor.cameraPicture.pixels = picture(3);
         editor.cameraPictureCount += 1;
       },
       picture(3), 1, 0},
      {"off", [&] { editor.cameraPictureOn = false; }, zero, 0, 1},
      {"still off", [] {}, zero, 0, 0},
      {"on again, the same count", [&] { editor.cameraPictureOn = true; }, picture(3), 1, 0},
      {"another editor", [&] { rig.view().showEditor(*other); }, zero, 0, 1},
      {"back to the first", [&] { rig.view().showEditor(editor); }, picture(3), 1, 0},
  };
  for (const Step& step : steps) {
    const uint64_t uploads = scene.pictureUploads, clears = scene.pictureClears;
    step.change();
    ASSERT_TRUE(rig.frame()) << step.what;
    EXPECT_EQ(scene.pictureUploads - uploads, step.uploads) << step.what;
    EXPECT_EQ(scene.pictureClears - clears, step.clears) << step.what;
    EXPECT_EQ(rig.readTexture(scene.grainTexture(), 2, 256, 256, 4), step.layer) << step.what;
  }
}

TEST_F(EditorSceneTest, ShowingTellsTheEditorWhatExistsInOrder) {
  Rig& rig = Rig::get();
  std::vector<std::pair<std::string, bool>> heard;
  ASSERT_TRUE(rig.pump([&] { return !rig.scene().models.pending(); }));
  rig.editor().onHook = [&](std::string_view hook, bool value) { heard.emplace_back(hook, value); };
  rig.view().tellLayersAgain();
  rig.view().idle(false);
  EXPECT_THAT(heard, ::testing::ElementsAre(std::pair<std::string, bool>{"setModelsComing", false},
                                            std::pair<std::string, bool>{"setMouthModel", true},
                                            std::pair<std::string, bool>{"setKnobModel", true},
                                            std::pair<std::string, bool>{"setNameModel", true},
                                            std::pair<std::string, bool>{"setEffects", true}));
  EXPECT_TRUE(rig.editor().gpuEffects);
}

TEST_F(EditorSceneTest, ThePixelScaleIsOutputPixelsPerCanvasUnit) {
  Rig& rig = Rig::get();
  ASSERT_TRUE(rig.frame());
  EXPECT_FLOAT_EQ(rig.editor().pixelScale, Editor::fitView(847, 996).scale);
  rig.view().setScale(2);
  ASSERT_TRUE(rig.frame());
  EXPECT_FLOAT_EQ(rig.editor().pixelScale, 2 * Editor::fitView(847, 996).scale);
  rig.view().setScale(1);
  ASSERT_TRUE(rig.frame());
  // An output of no width has no pixels to count: 1.
  rig.scene().resize(0, 996);
  EXPECT_EQ(rig.scene().pixelScale(), 1);
  rig.scene().resize(847, 996);
}

// Where texel (x, y) of an atlas layer drawn over `area` (design units) lands in the output.
std::pair<uint32_t, uint32_t> outputPixel(editor::EditorScene& scene, tarn::ui::Rect area, double x,
                                          double y) {
  const Editor::Fit fit = Editor::fitView(scene.width, scene.height);
  const double s = scene.pixelScale();
  const double dx = area.x + area.width * (x + 0.5) / 256,
               dy = area.y + area.height * (y + 0.5) / 256;
  return {uint32_t((fit.x + dx * fit.scale) * s), uint32_t((fit.y + dy * fit.scale) * s)};
}

TEST_F(EditorSceneTest, AChangedSonogramShowsInThatFramesPicture) {
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  const bool robot = Editor::robotShown();
  Editor::showRobot(false);  // the display shows the analysers
  // Nothing drawn over the sonogram there: the curve's fill and the lines over it clear.
  const tarn::ui::Color fill = editor::kCurveFill, lines = editor::kHintText;
  editor::kCurveFill.alpha = 0;
  editor::kHintText.alpha = 0;
  // A point well inside the screen, clear of the glass along its edges.
  const auto [px, py] = outputPixel(rig.scene(), editor::displayScreen, 128, 200);
  ASSERT_TRUE(rig.frame());
  std::optional<Picture> hidden = rig.capture();
  ASSERT_TRUE(hidden);
  editor.sonogram.shown = true;
  editor.sonogram.rowsWritten = 300;
  ASSERT_TRUE(rig.frame());
  std::optional<Picture> quiet = rig.capture();
  ASSERT_TRUE(quiet);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(quiet->at(px, py)[c], hidden->at(px, py)[c], 1) << "silent rows are clear " << c;

  // A whole new history: every row loud.
  std::fill(editor.sonogram.rows.begin(), editor.sonogram.rows.end(), uint8_t(255));
  editor.sonogram.rowsWritten += 256;
  std::optional<Picture> loud = rig.capture();
  ASSERT_TRUE(loud);
  const std::vector<uint8_t> layer = rig.readTexture(rig.effects().atlas(), 0, 256, 256, 4);
  const uint8_t* texel = layer.data() + (200 * 256 + 128) * 4;
  ASSERT_EQ(texel[3], 255) << "a loud front row is opaque";
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(loud->at(px, py)[c], texel[c], 3) << c;
  writePng("editor-sonogram", loud->width, loud->height, loud->rgba);
  Editor::showRobot(robot);
  editor::kCurveFill = fill;
  editor::kHintText = lines;
}

// A camera frame of 8 x 8 coloured blocks, turned into the camera picture and lip outlines as the
// camera does it (mirrored, as in a looking glass), handed to the editor as the controller would:
// the mouth screen shows each block in its colour where the mirror puts it, and the outlines
// over them where their frame points say.
TEST_F(EditorSceneTest, ACameraTestPatternReachesTheMouthScreenMirroredUnderItsOutlines) {
  namespace camera = formant::camera;
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  const auto blockColour = [](int i, int j) {  // frame block i from the left, j from the top
    return std::array<int, 3>{16 + 32 * i, 16 + 32 * j, 255 - 16 * (i + j)};
  };
  std::vector<uint8_t> rgb(256 * 256 * 3);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const std::array<int, 3> c = blockColour(x / 32, y / 32);
      for (int k = 0; k < 3; ++k)
        rgb[(size_t(y) * 256 + size_t(x)) * 3 + size_t(k)] = uint8_t(c[size_t(k)]);
    }
  const camera::Frame frame{rgb.data(), 256, 256, 256 * 3};
  const camera::ImageArea area{0, 0, 256, 256};
  // Outlines in frame points (origin lower left, y up), on block boundaries so that no block
  // centre lies under a line: the outer one over the upper middle, the inner one in the middle.
  const auto rectangle = [&](double left, double bottom, double right, double top) {
    const std::vector<formant::mouth::Point> points = {
        {left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
    std::vector<float> out;
    camera::outlineOf(points, area, out);
    return out;
  };
  editor.cameraPictureOn = true;
  ASSERT_TRUE(camera::pictureOf(frame, editor.cameraPicture.pixels));
  editor.cameraPicture.outer = rectangle(64, 128, 192, 192);
  editor.cameraPicture.inner = rectangle(96, 96, 160, 160);
  editor.cameraPictureCount += 1;
  rig.view().setScale(2);
  ASSERT_TRUE(rig.frame());
  std::optional<Picture> picture = rig.capture();
  ASSERT_TRUE(picture);
  writePng("camera-pattern", picture->width, picture->height, picture->rgba);
  rig.view().setScale(1);

  // Where (u, v) of the screen's square (0..1, from its top left) lands in the output at scale 2.
  const Editor::Fit fit = Editor::fitView(847, 996);
  const auto pixelOf = [&](double u, double v) {
    const tarn::ui::Rect& s = editor::vowelScreen;
    const double dx = s.x + s.width * u, dy = s.y + s.height * v;
    return std::pair<uint32_t, uint32_t>{uint32_t((fit.x + dx * fit.scale) * 2),
                                         uint32_t((fit.y + dy * fit.scale) * 2)};
  };
  const auto distance = [&](std::pair<uint32_t, uint32_t> at, std::array<int, 3> want) {
    const uint8_t* got = picture->at(at.first, at.second);
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(got[c] - want[size_t(c)]));
    return most;
  };
  // The blocks whose centres lie well inside the round screen, clear of the glass at its edge:
  // the frame's block i from the left shows as 7 - i.
  int checked = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const double u = (32 * i + 16) / 256.0, v = (32 * j + 16) / 256.0;
      if (std::hypot(u - 0.5, v - 0.5) > 0.3) continue;
      ++checked;
      EXPECT_LE(distance(pixelOf(u, v), blockColour(7 - i, j)), 2)
          << "screen block " << i << ", " << j;
    }
  EXPECT_EQ(checked, 16);
  // The outlines' top and bottom edges; the mirror image of the outer one's top is not drawn.
  const auto encoded = [](tarn::ui::Color c) {
    const auto byte = [](float v) { return int(std::lround(tarn::ui::linearToSrgb(v) * 255)); };
    return std::array<int, 3>{byte(c.red), byte(c.green), byte(c.blue)};
  };
  const std::array<int, 3> violet = encoded(editor::kVioletLight),
                           pink = encoded(editor::kPinkLight);
  EXPECT_LE(distance(pixelOf(0.5, 0.25), violet), 2) << "the outer outline's top";
  EXPECT_LE(distance(pixelOf(0.5, 0.5), violet), 2) << "the outer outline's bottom";
  EXPECT_GT(distance(pixelOf(0.5, 0.75), violet), 40) << "no outline below the middle";
  EXPECT_LE(distance(pixelOf(0.5, 0.375), pink), 2) << "the inner outline's top";
  EXPECT_LE(distance(pixelOf(0.5, 0.625), pink), 2) << "the inner outline's bottom";
}

TEST_F(EditorSceneTest, ASteadyFrameWritesItsUniformsAndOnlyTheNewRows) {
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  // A spectrum falling from the low bands, with some noise.
  std::mt19937 random(2);
  for (size_t i = 0; i < editor.sonogram.rows.size(); ++i)
    editor.sonogram.rows[i] =
        uint8_t(std::min(255.0, 220 * std::exp(-double(i % 128) / 50) + double(random() % 40)));
  editor.sonogram.shown = true;
  editor.sonogram.rowsWritten = 250;
  editor.breath.on = true;
  editor.breath.strength = 1;
  ASSERT_TRUE(rig.frame());  // the whole history goes up; the smoke starts
  for (int frame = 0; frame < 10; ++frame) {
    editor.sonogram.rowsWritten += 1;
    editor.breath.clock += 1.0 / 60;
    const editor::EffectsLayer::Writes before = rig.effects().writes;
    ASSERT_TRUE(rig.frame());
    const editor::EffectsLayer::Writes& after = rig.effects().writes;
    EXPECT_EQ(after.uniformBytes - before.uniformBytes, 640u) << frame;
    EXPECT_EQ(after.rowWrites - before.rowWrites, 1u) << frame;
    EXPECT_EQ(after.rowBytes - before.rowBytes, 128u) << frame;
  }
  const std::vector<uint8_t> smoke = rig.readTexture(rig.effects().atlas(), 1, 256, 256, 4);
  EXPECT_TRUE(std::any_of(smoke.begin(), smoke.end(), [](uint8_t b) { return b != 0; }))
      << "the frames shaded smoke";
  // A picture of the editor with both: the display showing the analysers, not the robot.
  const bool robot = Editor::robotShown();
  Editor::showRobot(false);
  for (int frame = 0; frame < 20; ++frame) {
    editor.breath.clock += 1.0 / 60;
    ASSERT_TRUE(rig.frame());
  }
  std::optional<Picture> picture = rig.capture();
  Editor::showRobot(robot);
  ASSERT_TRUE(picture);
  writePng("editor-effects", picture->width, picture->height, picture->rgba);
}

// A layer whose content would not change is not drawn again, and the scene hears which were.
TEST_F(EditorSceneTest, EachEffectIsDrawnOnlyWhenItsContentChanged) {
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  editor.sonogram.shown = true;
  editor.sonogram.rowsWritten = 40;
  editor.breath.on = true;
  editor.breath.strength = 1;
  ASSERT_TRUE(rig.frame());
  EXPECT_EQ(rig.effects().drawnLayers(), 3u) << "both drawn the first time";
  struct Step {
    const char* what;
    std::function<void()> change;
    uint32_t drawn;  // bit 0 the sonogram, bit 1 the smoke
  };
  const Step steps[] = {
      {"nothing new", [] {}, 0},
      {"a new row", [&] { editor.sonogram.rowsWritten += 1; }, 1},
      {"the rows scroll on", [&] { editor.sonogram.phase = 0.5f; }, 1},
      {"the breath's clock moves", [&] { editor.breath.clock += 1.0 / 60; }, 2},
      {"both", [&] { editor.breath.clock += 1.0 / 60, editor.sonogram.rowsWritten += 1; }, 3},
      {"nothing new again", [] {}, 0},
      {"the effects start over", [&] { rig.effects().forget(); }, 3},
  };
  for (const Step& step : steps) {
    step.change();
    const editor::EffectsLayer::Writes before = rig.effects().writes;
    ASSERT_TRUE(rig.frame());
    EXPECT_EQ(rig.effects().drawnLayers(), step.drawn) << step.what;
    if (step.drawn == 0)
      EXPECT_EQ(rig.effects().writes.uniformBytes, before.uniformBytes) << step.what;
  }
}

// Clears one layer of an atlas to transparent black.
void clearLayer(WGPUTexture texture, uint32_t layer) {
  Rig& rig = Rig::get();
  WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  viewDesc.dimension = WGPUTextureViewDimension_2D;
  viewDesc.baseArrayLayer = layer;
  viewDesc.arrayLayerCount = 1;
  WGPUTextureView view = wgpuTextureCreateView(texture, &viewDesc);
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = view;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  passDesc.colorAttachmentCount = 1;
  passDesc.colorAttachments = &attachment;
  WGPUCommandEncoder encoder = rig.encoder();
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  rig.submit(encoder);
  wgpuTextureViewRelease(view);
}

TEST_F(EditorSceneTest, TheBreathClearsWhenOnShadesWhenItsClockGoesBackAndKeepsItsPictureWhenOff) {
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  editor.breath.on = true;
  editor.breath.strength = 1;
  for (int frame = 0; frame < 8; ++frame) {
    editor.breath.clock += 1.0 / 60;
    ASSERT_TRUE(rig.frame());
  }
  const std::vector<uint8_t> picture = rig.readTexture(rig.effects().atlas(), 1, 256, 256, 4);
  ASSERT_TRUE(std::any_of(picture.begin(), picture.end(), [](uint8_t b) { return b != 0; }));

  // A clock going back steps nothing but the layer is shaded again: wipe it, and it comes back.
  clearLayer(rig.effects().atlas(), 1);
  const uint64_t uniformBytes = rig.effects().writes.uniformBytes;
  editor.breath.clock -= 1;
  ASSERT_TRUE(rig.frame());
  EXPECT_EQ(rig.effects().writes.uniformBytes, uniformBytes) << "no substep, no uniform";
  EXPECT_EQ(rig.readTexture(rig.effects().atlas(), 1, 256, 256, 4), picture);

  editor.breath.on = false;
  ASSERT_TRUE(rig.frame());
  ASSERT_TRUE(rig.frame());
  EXPECT_EQ(rig.readTexture(rig.effects().atlas(), 1, 256, 256, 4), picture)
      << "off, the smoke layer keeps its last picture";

  editor.breath.on = true;
  editor.breath.clock += 1;
  ASSERT_TRUE(rig.frame());  // clears and only records the clock
  const std::vector<float> dye =
      rig.readFloats(rig.effects().buffer(editor::EffectsLayer::Buffer::Dye), kCells * 4);
  const std::vector<float> velocity =
      rig.readFloats(rig.effects().buffer(editor::EffectsLayer::Buffer::Velocity), kCells * 2);
  EXPECT_TRUE(std::all_of(dye.begin(), dye.end(), [](float v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(velocity.begin(), velocity.end(), [](float v) { return v == 0; }));
}

}  // namespace
}  // namespace effects_test
