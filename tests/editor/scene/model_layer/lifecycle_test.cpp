// The model layer's cache and life on lavapipe: which input changes draw the picture again (the
// pictures counted), a scale that rounds the picture away, hidden and lit faces, a picture too
// small for any area, weights of other lengths; a lost device and the picture again on a new one;
// a name that can no longer be uploaded; pipelines that do not compile.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/theme/keys.h"
#include "tarn/gpu.h"
#include "tarn/shaders.h"
#include "tests/engine/count_allocations.h"
#include "tests/editor/scene/model_layer/rig.h"

namespace layertest {
namespace {

// The model colours and name height are globals, so a change would leak into later tests. The
// destructor writes the saved copies back, also when an ASSERT returns early; declare the guard
// before the first change.
struct ThemeGuard {
  Editor::ModelColors colours = Editor::modelColors();
  float nameHeight = editor::kNameHeight;
  ~ThemeGuard() {
    setModelColours(colours);
    editor::kNameHeight = nameHeight;
  }
};

// Faces 0 to 9 are shown, 25 degrees apart: face 0 at -120, face 4 at -20, face 9 at 105. Even
// ones are large and face 4 alone is lit; the rest stay hidden.
Faces someFaces() {
  Faces faces = hiddenFaces();
  for (int i = 0; i < 10; ++i) {
    faces[size_t(i)] = face(-120.0f + 25.0f * float(i), {0.9f, 0.8f, 0.2f}, i % 2 == 0, i == 4);
  }
  return faces;
}

TEST(ModelLayerLifecycle, OnlyChangedInputsDrawAgain) {
  Rig& rig = shared();
  ASSERT_TRUE(rig.layer->mouthReady());
  ThemeGuard guard;
  Faces faces = someFaces();
  std::array<float, 5> weights = Editor::vowelWeights(0.4f);
  rig.render(weights, faces, 1.2f);
  // The shared layer may already hold this very picture from before, so the render above may or
  // may not count; the baseline is read after it.
  const uint64_t first = rig.layer->pictures();
  rig.render(weights, faces, 1.2f);
  EXPECT_EQ(rig.layer->pictures(), first) << "equal inputs drew again";
  {
    // The comparison allocates nothing.
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(rig.gpu.device, nullptr);
    // The encoder is made before counting starts, so its own allocations stay out of the total.
    gAllocations = 0;
    gCounting = true;
    rig.layer->render(encoder, weights, faces, 1.2f, *rig.canvas);
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    tarn::release(encoder);
  }

  // Each change alone draws once; the same inputs once more draw nothing.
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The lambdas hold weights and faces by reference and the changes add up: each step starts from
  // the inputs the one before left. Faces 3 and 7 are among the ten shown, and 7 starts unlit, so
  // these edits reach visible faces.
  const std::vector<Change> changes = {
      {"a theme revision with equal colours", [] { Editor::useTheme(Editor::currentTheme()); }},
      {"one weight", [&] { weights[1] += 0.001f; }},
      {"one face's angle", [&] { faces[3].angle += 0.5f; }},
      {"one face's accent alpha", [&] { faces[3].color[3] = 0.5f; }},
      {"one face lit", [&] { faces[7].lit = 1; }},
      {"the name height", [] { editor::kNameHeight += 1; }},
      {"the rim light", [] { editor::kRimLight.red *= 0.5f; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const Editor::ModelColors before = Editor::modelColors();
    change.apply();
    const uint64_t count = rig.layer->pictures();
    rig.render(weights, faces, 1.2f);
    EXPECT_EQ(rig.layer->pictures(), count + 1);
    // Equal inputs again: this fails if the layer draws on a change but doesn't remember it as
    // drawn.
    rig.render(weights, faces, 1.2f);
    EXPECT_EQ(rig.layer->pictures(), count + 1);
    // Equal colours here mean that the extra picture came from applying the theme anew and not
    // from a colour that changed.
    if (std::string(change.what).starts_with("a theme")) {
      EXPECT_TRUE(Editor::modelColors() == before);
    }
  }
}

TEST(ModelLayerLifecycle, ScaleRoundingThePictureAwayKeepsIt) {
  Rig& rig = shared();
  const Faces faces = someFaces();
  rig.render(vowel(1), faces, 1.2f);
  const Picture before = rig.read();
  const uint64_t count = rig.layer->pictures();
  // At 0.001 the 240 x 368 unit picture would be 0.24 x 0.368 pixels, which rounds to 0 x 0; zero,
  // negative and non-finite scales give no usable size either.
  for (float scale : {0.001f, 0.0f, -1.0f, NAN, INFINITY}) {
    SCOPED_TRACE(scale);
    // The vowel differs from the one drawn above, so a layer that compared its inputs alone would
    // draw again; the unchanged count shows that the scale stopped it.
    rig.render(vowel(3), faces, scale);
    EXPECT_EQ(rig.layer->pictures(), count);
    const Picture after = rig.read();
    EXPECT_EQ(after.width, before.width);
    EXPECT_TRUE(after.rgba == before.rgba);
  }
}

TEST(ModelLayerLifecycle, HiddenFacesAreAbsentAndLightNothing) {
  Rig& rig = shared();
  const float scale = 1.2f;
  Faces faces = hiddenFaces();
  faces[5] = face(30, {0.2f, 0.9f, 0.4f}, true, false);
  faces[6] = face(-30, {1, 1, 1}, true, true);
  faces[6].shown = 0;  // hidden, yet lit
  rig.render(vowel(2), faces, scale);
  const Picture litHidden = rig.read();
  editor::ModelLayerPeer peer = rig.peer();
  EXPECT_EQ(peer.knobInstances().size(), 1u);
  EXPECT_EQ(peer.knobLights().size(), 3u);  // key, fill and rim only
  faces[6].lit = 0;
  rig.render(vowel(2), faces, scale);
  EXPECT_TRUE(rig.read().rgba == litHidden.rgba);
  const Pixels hidden = pixels(Editor::faceArea(6), scale);
  int drawn = 0;
  for (int y = hidden.y0; y < hidden.y1; ++y)
    for (int x = hidden.x0; x < hidden.x1; ++x) drawn += litHidden.at(x, y)[3] > 0;
  EXPECT_EQ(drawn, 0);

  // With no face shown the mouth and both names are still drawn.
  rig.render(vowel(2), hiddenFaces(), scale);
  const Picture none = rig.read();
  writePicture(none, "no-faces");
  for (const tarn::ui::Rect& area :
       {Editor::mouthArea(), Editor::nameArea(), Editor::aboutNameArea()}) {
    const Pixels p = pixels(area, scale);
    int covered = 0;
    for (int y = p.y0; y < p.y1; ++y)
      for (int x = p.x0; x < p.x1; ++x) covered += none.at(x, y)[3] > 0;
    EXPECT_GT(covered, p.width() * p.height() / 8);
  }

  // A lit shown face adds its light at its pointer's tip.
  faces[6].shown = faces[6].lit = 1;
  rig.render(vowel(2), faces, scale);
  // The three fixed lights come first, so the one from face 6 is at index 3; face 5 stays unlit
  // and adds none.
  ASSERT_EQ(peer.knobLights().size(), 4u);
  EXPECT_EQ(peer.knobLights()[3].kind, 1u);
  EXPECT_FLOAT_EQ(peer.knobLights()[3].intensity, 0.2f);
  EXPECT_FLOAT_EQ(peer.knobLights()[3].range, 1.2f);
}

TEST(ModelLayerLifecycle, WeightsAreCutOrFilledToTheMouthsFive) {
  Rig& rig = shared();
  editor::ModelLayerPeer peer = rig.peer();
  const tarn::GpuModel& mouth = *peer.uploaded(Which::Mouth);
  // The model's weights lie in one array, and the offset stored for the mouth's node says where
  // its five begin.
  const uint32_t first = mouth.weightOffsets[size_t(peer.mouthNode())];
  auto shown = [&] {
    return std::vector<float>(mouth.weights.begin() + first, mouth.weights.begin() + first + 5);
  };
  const std::vector<float> seven{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
  rig.render(seven, someFaces(), 1.0f);
  EXPECT_EQ(shown(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
  const std::vector<float> two{0.25f, 0.75f};
  rig.render(two, someFaces(), 1.0f);
  // The zeros matter: after the render with seven weights the last three slots held 0.3, 0.4 and
  // 0.5, and these must not linger.
  EXPECT_EQ(shown(), (std::vector<float>{0.25f, 0.75f, 0, 0, 0}));
}

TEST(ModelLayerLifecycle, PictureTooSmallForItsAreasIsNoError) {
  // At 0.004 pixels a unit the picture is 1 x 1 and the mouth and names round to nothing.
  Rig& rig = shared();
  for (float scale : {0.004f, 0.02f}) {
    rig.render(vowel(0), someFaces(), scale);
    EXPECT_EQ(rig.layer->pictureWidth(), uint32_t(std::lround(240 * scale)));
    rig.read();
  }
  // The message is evaluated only when the check fails, so front() is called on a list that has an
  // error.
  EXPECT_TRUE(rig.gpu.errors.empty()) << rig.gpu.errors.front();
}

TEST(ModelLayerLifecycle, NameThatCanNoLongerBeUploadedIsLeftOutAndTold) {
  // A device that cannot hold the recoloured name: the layer draws without it and says so, so the
  // editor stops cutting the 3D name out of the picture.
  auto made = std::make_unique<ModelLayer>();
  // A rig of its own, because the test spoils the layer's name model for good.
  Rig rig(std::move(made));
  ASSERT_TRUE(rig.compile());
  ASSERT_TRUE(rig.layer->nameReady());
  ThemeGuard guard;
  rig.render(vowel(0), someFaces(), 1.0f);
  const int told = rig.changes;
  editor::ModelLayerPeer peer = rig.peer();
  // This edits the parsed model and not the one already uploaded, so it has no effect until the
  // layer has to upload the name again; the new pink below brings that about.
  peer.model(Which::Name)->textureLayers = 1u << 30;  // beyond any device
  editor::kNamePink = tarn::ui::Color::hex(0x20ff20);
  tarn::test::LogCapture log;
  rig.render(vowel(0), someFaces(), 1.0f);
  // The count in told was read after compile, which reports through the same callback, so the one
  // extra call is for the lost name.
  EXPECT_EQ(rig.changes, told + 1);
  EXPECT_FALSE(rig.layer->nameReady());
  EXPECT_EQ(peer.renderer(Which::Name), nullptr);
  EXPECT_EQ(log.count("Quenz editor: the device can't hold the name model"), 1);
  EXPECT_TRUE(rig.layer->mouthReady() && rig.layer->knobReady());
  const Picture p = rig.read();
  for (const tarn::ui::Rect& area : {Editor::nameArea(), Editor::aboutNameArea()}) {
    const Pixels name = pixels(area, 1.0);
    int covered = 0;
    for (int y = name.y0; y < name.y1; ++y)
      for (int x = name.x0; x < name.x1; ++x) covered += p.at(x, y)[3] > 0;
    EXPECT_EQ(covered, 0);
  }
  EXPECT_TRUE(rig.gpu.errors.empty()) << rig.gpu.errors.front();
}

TEST(ModelLayerLifecycle, LostDeviceGivesTheSamePictureOnTheNext) {
  tarn::test::LogCapture log;
  Rig first;
  ASSERT_TRUE(first.compile());
  const Faces faces = someFaces();
  first.render(Editor::vowelWeights(0.6f), faces, 1.2f);
  const Picture before = first.read();

  wgpuDeviceForceLoss(first.gpu.device, WGPUDeviceLostReason_Unknown,
                      tarn::toView("test: device gone"));
  first.layer->release();  // as the scene does before recovering
  EXPECT_FALSE(first.layer->pending() || first.layer->mouthReady() || first.layer->knobReady() ||
               first.layer->nameReady());
  EXPECT_EQ(first.layer->picture(), nullptr);

  tarn::test::Gpu second;
  // The rig's canvas belongs to the lost device, so the new device needs a canvas of its own.
  std::unique_ptr<tarn::CanvasRenderer> canvas = canvasOn(second);
  int told = 0;
  first.layer->initialize(second.device, [&] { told += 1; });
  EXPECT_TRUE(first.layer->pending());
  ASSERT_TRUE(tarn::test::pumpUntil(second.instance, [&] { return !first.layer->pending(); }));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(first.layer->mouthReady() && first.layer->knobReady() && first.layer->nameReady());
  renderOn(second, *first.layer, *canvas, Editor::vowelWeights(0.6f), faces, 1.2f);
  const Picture after = readOn(second, *first.layer);
  EXPECT_EQ(after.width, before.width);
  EXPECT_TRUE(after.rgba == before.rgba) << "the picture differs on the new device";
  EXPECT_TRUE(second.errors.empty()) << second.errors.front();
  // The layer now holds objects of the second device, yet belongs to first, which is declared
  // earlier and so destroyed later. Releasing it here drops them while that device still exists.
  first.layer->release();
  canvas.reset();
}

TEST(ModelLayerLifecycle, PipelinesThatFailLeaveNoModels) {
  const std::string original(tarn::shaderFile("model.wgsl"));
  ASSERT_TRUE(tarn::replaceShader("model.wgsl", "this is not a shader"));
  tarn::test::LogCapture log;
  Rig rig;
  // The result is kept and asserted after the shader is put back: an ASSERT here would return
  // early and leave the broken shader to later tests in this process.
  const bool ended = rig.compile();
  tarn::replaceShader("model.wgsl", original);
  ASSERT_TRUE(ended);
  // A true from compile means that the wait ended, not that the pipelines work; a failure is
  // reported through the callback once, just as a success is.
  EXPECT_EQ(rig.changes, 1);
  EXPECT_EQ(log.count("Quenz editor: the 3D models' pipelines didn't compile: "), 1);
  EXPECT_EQ(log.count("Quenz editor: the 3D models' pipelines failed in "), 1);
  EXPECT_FALSE(rig.layer->mouthReady() || rig.layer->knobReady() || rig.layer->nameReady());
  editor::ModelLayerPeer peer = rig.peer();
  for (Which which : {Which::Mouth, Which::Knob, Which::Name}) {
    EXPECT_EQ(peer.renderer(which), nullptr);
    EXPECT_NE(peer.model(which), nullptr);  // still parsed
  }
  rig.render(vowel(0), someFaces(), 1.0f);
  EXPECT_EQ(rig.layer->picture(), nullptr);
  EXPECT_EQ(rig.layer->pictures(), 0u);
}

}  // namespace
}  // namespace layertest
