// The editor scene losing its device objects, on the real plug-in: a remake and a lost device give
// the editor its grain, sonogram, camera picture and 3D models back (the editor hears them gone,
// coming, then there; the model picture returns byte for byte) and start the smoke over; effects
// whose pipelines do not compile are reported once and the editor goes on without them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tarn/gpu.h"
#include "tarn/log.h"
#include "tests/editor/scene/effects/effects_mirror.h"
#include "tests/editor/scene/effects/effects_rig.h"

namespace effects_test {
namespace {

using editor::Editor;

// The log's lines while it lives.
struct LogLines {
  std::vector<std::string> lines;
  // The sink holds `this`, so the object must stay where it was made. The destructor takes the
  // sink out before `lines` goes.
  LogLines() {
    tarn::detail::logState().sink = [this](tarn::LogLevel, std::string_view text) {
      lines.emplace_back(text);
    };
  }
  ~LogLines() { tarn::detail::logState().sink = nullptr; }
  // Counts lines that begin with `start`: rfind from position 0 can match nowhere else, so the
  // rest of a line, such as an error text, may vary.
  int count(std::string_view start) const {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
  }
};

class SceneLoss : public RigTest {
 protected:
  // The editor is shared by the whole program, so what these tests switch on is put back. The
  // frame lets the scene take that in, and it comes before the base class compares error counts,
  // so its errors count too.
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

TEST_F(SceneLoss, TheEditorGetsItsPicturesBackAndTheSmokeStartsOver) {
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  // A fixed seed gives the same rows on each run.
  std::mt19937 random(5);
  for (uint8_t& byte : editor.sonogram.rows) byte = uint8_t(random() & 0xFF);
  // More than the 256 rows of a whole history, so the ring has wrapped: 1000 is three rounds and
  // 232 rows.
  editor.sonogram.rowsWritten = 1000;
  editor.sonogram.phase = 0.4f;
  editor.sonogram.shown = true;
  editor.breath.on = true;
  editor.breath.strength = 1;
  editor.cameraPictureOn = true;
  editor.cameraPicture.pixels.assign(256 * 256 * 4, 0);
  // The product is cut to a byte: byte 20 gets 260 - 256 = 4.
  for (size_t i = 0; i < editor.cameraPicture.pixels.size(); ++i)
    editor.cameraPicture.pixels[i] = uint8_t(i * 13);
  // The scene uploads a picture when this count has moved; new pixels under the same count would
  // not reach the layer.
  editor.cameraPictureCount += 1;

  enum class Way { Remake, DeviceLoss };
  // Both ways run on the same editor state, so the second starts from what the first one rebuilt.
  for (Way way : {Way::Remake, Way::DeviceLoss}) {
    const char* name = way == Way::Remake ? "remade" : "device lost";
    for (int frame = 0; frame < 4; ++frame) {
      // The smoke is stepped only when the clock moves, so these frames give the fluid something
      // to lose.
      editor.breath.clock += 1.0 / 60;
      ASSERT_TRUE(rig.frame()) << name;
    }
    // This reference is used again after the loss: the test relies on the scene object staying
    // while its device objects are remade.
    editor::EditorScene& scene = rig.scene();
    ASSERT_TRUE(rig.pump([&] { return scene.models.nameReady(); }, true)) << name;
    ASSERT_TRUE(rig.frame()) << name;
    // Asks for the texture at each call, since a remake may replace it. No picture gives an empty
    // vector, which the check below refuses, so that two missing pictures cannot pass as equal.
    const auto modelPicture = [&] {
      const editor::ModelLayer& models = rig.scene().models;
      if (models.picture() == nullptr) return std::vector<uint8_t>{};
      return rig.readTexture(models.picture(), 0, models.pictureWidth(), models.pictureHeight(), 4);
    };
    const std::vector<uint8_t> pictureBefore = modelPicture();
    ASSERT_FALSE(pictureBefore.empty()) << name;
    // Entries 0 and 1 are the grain, 2 the camera picture and 3 the sonogram. The smoke, layer 1
    // of the atlas, is left out because it is not meant to return.
    const auto layers = [&] {
      std::vector<std::vector<uint8_t>> out;
      for (uint32_t layer = 0; layer < 3; ++layer)
        out.push_back(rig.readTexture(rig.scene().grainTexture(), layer, 256, 256, 4));
      out.push_back(rig.readTexture(rig.effects().atlas(), 0, 256, 256, 4));
      return out;
    };
    const std::vector<std::vector<uint8_t>> before = layers();
    // Shows that the camera picture had reached its layer before anything is lost.
    ASSERT_EQ(before[2], editor.cameraPicture.pixels);

    std::vector<bool> effectsHeard;
    std::vector<std::pair<std::string, bool>> modelsHeard;
    // The hook writes to vectors of this round, so it is taken off before they go: at the end of
    // the round, or in TearDown when an assertion leaves early.
    editor.onHook = [&](std::string_view hook, bool value) {
      if (hook == "setEffects") {
        effectsHeard.push_back(value);
      } else {
        modelsHeard.emplace_back(hook, value);
      }
    };
    const WGPUDevice oldDevice = rig.device();
    if (way == Way::Remake) {
      rig.view().renderer()->remakeScenes();
    } else {
      // Read before the loss is forced. Waiting for the count to grow keeps the next wait from
      // being met by the old device, which may still look ready.
      const uint64_t losses = rig.view().renderer()->deviceLosses();
      wgpuDeviceForceLoss(rig.device(), WGPUDeviceLostReason_Unknown, tarn::toView("test"));
      ASSERT_TRUE(rig.pump([&] { return rig.view().renderer()->deviceLosses() > losses; }));
    }
    // Drawing is on because a lost device is recovered in frames.
    ASSERT_TRUE(rig.pump(
        [&] {
          return rig.view().ready() && scene.effects.compiled() && !scene.models.pending();
        },
        true))
        << name;
    if (way == Way::DeviceLoss) {
      EXPECT_NE(rig.device(), oldDevice) << "a new device";
    }
    ASSERT_FALSE(effectsHeard.empty()) << name;
    // Only the two ends are checked; the hook may be called more often in between.
    EXPECT_FALSE(effectsHeard.front()) << name << ": first the editor hears the effects are gone";
    EXPECT_TRUE(effectsHeard.back()) << name << ": then that they are back";
    EXPECT_TRUE(editor.gpuEffects) << name;
    // The models: first gone, then coming, then each one there.
    const auto first = [&](const char* hook) {
      return std::find_if(modelsHeard.begin(), modelsHeard.end(),
                          [&](const auto& h) { return h.first == hook; });
    };
    const auto last = [&](const char* hook) {
      return std::find_if(modelsHeard.rbegin(), modelsHeard.rend(),
                          [&](const auto& h) { return h.first == hook; });
    };
    ASSERT_NE(first("setMouthModel"), modelsHeard.end()) << name;
    EXPECT_FALSE(first("setMouthModel")->second) << name;
    const auto coming = std::find(modelsHeard.begin(), modelsHeard.end(),
                                  std::pair<std::string, bool>{"setModelsComing", true});
    ASSERT_NE(coming, modelsHeard.end()) << name << ": the models were said to be coming";
    for (const char* hook : {"setMouthModel", "setKnobModel", "setNameModel"}) {
      EXPECT_TRUE(last(hook)->second) << name << ": " << hook;
      // Turns a reverse iterator into an index: with five entries, the last gives 5 - 0 - 1 = 4
      // and the second 5 - 3 - 1 = 1.
      const auto lastAt = modelsHeard.rend() - last(hook) - 1;  // its index from the start
      EXPECT_GT(lastAt, coming - modelsHeard.begin()) << name << ": " << hook << " after coming";
    }
    EXPECT_FALSE(last("setModelsComing")->second) << name;
    EXPECT_TRUE(editor.mouthModelReady && editor.knobModelReady && editor.nameModelReady) << name;

    // The breath clock stands still: the first frame with effects clears the smoke and steps
    // nothing.
    ASSERT_TRUE(rig.frame()) << name;
    EXPECT_EQ(layers(), before) << name << ": grain, camera picture and sonogram come back";
    EXPECT_EQ(modelPicture(), pictureBefore) << name << ": the model picture comes back";
    // Four floats per cell: r, g, b and density.
    const std::vector<float> dye =
        rig.readFloats(scene.effects.buffer(editor::EffectsLayer::Buffer::Dye), kCells * 4);
    EXPECT_TRUE(std::all_of(dye.begin(), dye.end(), [](float v) { return v == 0; }))
        << name << ": the smoke starts from nothing";
    editor.onHook = nullptr;
  }
}

TEST_F(SceneLoss, EffectsThatDoNotCompileAreReportedOnceAndLeftOut) {
  Rig& rig = Rig::get();
  Editor& editor = rig.editor();
  editor.sonogram.shown = true;
  editor.breath.on = true;
  // Listens before the remake, so no report can be missed and the count of one below covers them
  // all.
  LogLines log;
  // The stage is broken first and the scenes remade after, since it is the remake that compiles
  // the pipelines again.
  rig.effects().brokenStage = "advect";
  rig.view().renderer()->remakeScenes();
  ASSERT_TRUE(rig.pump(
      [&] { return log.count("Quenz editor: the effects' pipelines didn't compile: ") > 0; }));
  // Gives a repeated report five frames in which to show itself.
  for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(rig.frame()) << "frames go on";
  EXPECT_EQ(log.count("Quenz editor: the effects' pipelines didn't compile: "), 1);
  EXPECT_FALSE(rig.effects().compiled());
  EXPECT_FALSE(editor.gpuEffects);

  // Mended and remade: this shows that the effects can return, and leaves the shared rig with
  // working effects for the tests that follow.
  rig.effects().brokenStage.clear();
  rig.view().renderer()->remakeScenes();
  ASSERT_TRUE(rig.effectsReady());
  EXPECT_TRUE(editor.gpuEffects);
}

}  // namespace
}  // namespace effects_test
