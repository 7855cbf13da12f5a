// The editor's kept picture against whole frames: a long seeded stream of input and animation
// drives the real editor on the real GPU, and after every frame, drawn only where it changed, the
// same canvas is drawn whole; the two pictures must be equal to the byte. Audio plays through the
// plug-in on a moving transport with the LFO on the knobs and the vowel, so the 3D mouth and knob
// faces change in the model picture on their own; the theme changes now and then, and notes with
// letters not drawn before put new glyphs into the atlas mid-stream. The stream runs at two output
// sizes and fractional pixel scales and is bounded in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tarn/ui/glyph_atlas.h"
#include "tests/support/png_file.h"
#include "tools/clap-host/host.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarn::ui::Key;

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

void writePng(const std::string& name, const Picture& picture) {
  quenz::test::writeRgbaPng(QUENZ_PICTURES_DIR, name, picture.width, picture.height, picture.rgba);
}

// The stream's clock, which also stamps the plug-in's block arrivals: what the editor hears at a
// tick is what the block played at that moment.
std::atomic<int64_t> streamNow{1'000'000'000};
int64_t streamClock() { return streamNow.load(); }

// The plug-in linked in, one instance, an editor on it and an offscreen view drawing it.
class Rig {
 public:
  Rig() {
    std::string error;
    auto loaded = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
    if (!loaded) return;
    module_ = std::make_unique<testhost::Module>(std::move(*loaded));
    if (!host_.create(*module_, "com.reravezadav.quenz")) return;
    plugin::Plugin::from(host_.plugin()).setArrivalClock(&streamClock);
    editor_ = std::make_unique<editor::Editor>(plugin::Plugin::from(host_.plugin()));
    view_ = std::make_unique<editor::GpuView>(*editor_);
    // Every glyph at once, so that a painting and the next one of the same editor are the same.
    editor::GpuView::setGlyphBudget(std::chrono::microseconds(0));
    // The renderer's thread runs only inside pump: outside it the test reads the scene.
    view_->pause();
  }
  ~Rig() {
    if (view_) view_->resume();
    view_.reset();
    editor_.reset();
    if (block_) {
      host_.stopProcessing();
      host_.deactivate();
    }
    host_.destroy();
    editor::GpuView::joinShared();
  }

  bool made() const { return view_ != nullptr; }

  // 16 ms of a tone through the plug-in at the stream's clock, the transport at 128 bpm rolling
  // on. The first call starts the plug-in, and its block sets what makes the picture move with
  // the sound: the LFO, fast, on the cutoff, the formants and the vowel, and a vowel step pattern.
  static constexpr uint32_t kBlockFrames = 768;
  bool play() {
    using namespace formant::params;
    if (!block_) {
      if (!host_.activate(48000, 1, kBlockFrames) || !host_.startProcessing()) return false;
      block_ = std::make_unique<testhost::Block>(kBlockFrames);
      for (auto [id, value] : {std::pair{LfoRate, 5.0}, {CutoffLfo, 1.0}, {Formant1Lfo, 0.8},
                               {VowelLfo, 1.0}, {VowelSteps, 88307777155201.0}})
        block_->events.add(testhost::paramValueEvent(0, id, value));
    }
    for (uint32_t i = 0; i < kBlockFrames; ++i)
      block_->in[0][i] = block_->in[1][i] = 0.4f * std::sin(float(played_ + i) * 0.05f);
    block_->transport = testhost::transportEvent(128, double(played_) / 48000 * 128 / 60);
    block_->output.clear();
    host_.process(*block_);
    block_->events.clear();
    played_ += kBlockFrames;
    return true;
  }
  editor::Editor& editor() { return *editor_; }
  editor::GpuView& view() { return *view_; }
  editor::EditorScene& scene() { return *view_->scene(); }

  // Idles until `done`, at most 60 s.
  bool pump(const std::function<bool()>& done) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (Clock::now() > until) return false;
      view_->resume();
      if (view_->idle(true)) view_->sync();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      view_->pause();
    }
    return true;
  }
  // Ready, with both layers compiled.
  bool settle() {
    return pump([&] { return view_->settled(); }) && view_->scene()->models.mouthReady();
  }
  // Draws the next frame and reads it back.
  std::optional<Picture> frame() {
    std::optional<Picture> picture;
    if (!view_->capture([&](unsigned w, unsigned h, std::vector<uint8_t> rgba) {
          picture = Picture{w, h, std::move(rgba)};
        }))
      return std::nullopt;
    const int before = view_->framesSubmitted;
    if (!pump([&] { return view_->framesSubmitted > before; })) return std::nullopt;
    if (!pump([&] { return picture.has_value(); })) return std::nullopt;
    return picture;
  }

 private:
  std::unique_ptr<testhost::Module> module_;
  testhost::Host host_;
  std::unique_ptr<testhost::Block> block_;
  uint64_t played_ = 0;  // frames
  std::unique_ptr<editor::Editor> editor_;
  std::unique_ptr<editor::GpuView> view_;
};

// One step of what a musician does, drawn from `random`: pointing, dragging, wheeling, typing,
// turning a control from the host, the effects and the display switching.
class Stream {
 public:
  explicit Stream(uint32_t seed) : random_(seed), rare_(seed + 1) {}

  // With `play` (16 ms of audio at the stream's clock), sound plays, the theme changes now and then
  // and notes with new letters show.
  void step(editor::Editor& editor, const std::function<void()>& play = {}) {
    const int events = int(random_() % 4);
    for (int e = 0; e < events; ++e) event(editor);
    if (play) rareEvent(editor);
    now_ += 16'000'000;
    streamNow = now_;
    if (play) play();
    editor.tickAt(now_);
    // The effects as the motion code feeds them while sound plays (the plug-in here is silent).
    if (sonogram_) {
      using Sonogram = editor::Editor::Sonogram;
      for (uint32_t r = random_() % 3; r > 0; --r) {
        const size_t slot = size_t(editor.sonogram.rowsWritten % Sonogram::kRows);
        for (int b = 0; b < Sonogram::kBands; ++b)
          editor.sonogram.rows[slot * Sonogram::kBands + size_t(b)] = uint8_t(random_() % 220);
        editor.sonogram.rowsWritten += 1;
      }
      editor.sonogram.phase = float(random_() % 4) / 4;
      editor.sonogram.quietRows = 0;
    }
    editor.sonogram.shown = sonogram_;
    if (breath_) {
      editor.breath.on = true;
      editor.breath.strength = 0.9f;
      editor.breath.clock += random_() % 3 == 0 ? 0.0 : 1.0 / 60;
    }
  }

 private:
  // Drawn from a generator of their own, so the stream of input stays what it was: a theme change
  // now and then, and notes with letters the editor has not drawn before.
  void rareEvent(editor::Editor& editor) {
    // A note on the first step and a theme change a few steps on, whatever the draws say, so that
    // even a short run on a loaded machine has both.
    rareSteps_ += 1;
    const uint32_t drawn = rare_() % 100;
    const uint32_t pick = rareSteps_ == 1 ? 5 : rareSteps_ == 6 ? 0 : drawn;
    if (pick < 3) {
      editor::Editor::useTheme((editor::Editor::currentTheme() + 1) % editor::Editor::kThemeCount);
      editor.repaint = true;
    } else if (pick < 7) {
      static constexpr const char* kLetters[] = {"Æ", "Ø", "Å", "ß", "Ð", "Þ", "Ñ", "Ç", "Œ",
                                                 "É", "Ü", "Ÿ", "Ł", "Ž", "Ğ", "Ş"};
      std::string title;
      for (int i = 0; i < 3; ++i) title += kLetters[rare_() % std::size(kLetters)];
      editor.showNote({title, std::to_string(rare_() % 1000)});
    }
  }

  float x() { return float(random_() % 7060) / 10.0f; }
  float y() { return float(random_() % 8300) / 10.0f; }

  void event(editor::Editor& editor) {
    const uint32_t pick = random_() % 100;
    if (held_) {  // a drag goes on until it is let go
      if (pick < 70) {
        dragX_ += float(int(random_() % 41) - 20);
        dragY_ += float(int(random_() % 41) - 20);
        editor.pointer(1, dragX_, dragY_, 0);
      } else {
        editor.pointer(2, dragX_, dragY_, 0);
        held_ = false;
      }
      return;
    }
    if (pick < 35) {
      editor.pointer(1, x(), y(), 0);  // hovering
    } else if (pick < 50) {
      dragX_ = x(), dragY_ = y();
      editor.pointer(0, dragX_, dragY_, random_() % 5 == 0 ? 1u : 0u);
      held_ = true;
    } else if (pick < 60) {
      editor.wheel(x(), y(), random_() % 2 ? 10.0f : -10.0f, 0);
    } else if (pick < 66) {
      const Key keys[] = {Key::Tab, Key::Enter, Key::Escape, Key::Left, Key::Right,
                          Key::Up,  Key::Down,  Key::Backspace};
      const Key key = keys[random_() % std::size(keys)];
      editor.key(key, true, 0);
      editor.key(key, false, 0);
    } else if (pick < 70) {
      const char* texts[] = {"a", "7", " ", "ok"};
      editor.text(texts[random_() % std::size(texts)]);
    } else if (pick < 78) {
      editor.set(int(random_() % 74), double(random_() % 1001) / 1000.0);
    } else if (pick < 81) {
      editor.doubleClick(x(), y());
    } else if (pick < 83) {
      editor.contextClick(x(), y(), 10, 10);
    } else if (pick < 86) {
      editor.leave();
    } else if (pick < 89) {
      sonogram_ = !sonogram_;
    } else if (pick < 92) {
      breath_ = !breath_;
    } else if (pick < 94) {
      editor::Editor::showRobot(!editor::Editor::robotShown());
    } else {
      editor.key(Key::Escape, true, 0);  // closes what the clicks opened
      editor.key(Key::Escape, false, 0);
    }
  }

  std::mt19937 random_;
  std::mt19937 rare_;
  int rareSteps_ = 0;
  long long now_ = 1'000'000'000;
  bool held_ = false;
  float dragX_ = 0, dragY_ = 0;
  bool sonogram_ = true, breath_ = true;
};

// The first differing pixel, or none.
std::optional<size_t> firstDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return 0;
  for (size_t i = 0; i < a.rgba.size(); ++i)
    if (a.rgba[i] != b.rgba[i]) return i / 4;
  return std::nullopt;
}

// The difference of two pictures, brightened: black where they agree.
Picture difference(const Picture& a, const Picture& b) {
  Picture d{a.width, a.height, std::vector<uint8_t>(a.rgba.size(), 255)};
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      d.rgba[i + c] = uint8_t(std::min(255, 8 * std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]))));
  return d;
}

// The partial frame with the rectangles it redrew outlined in green.
Picture outlined(const Picture& picture, const tarn::DamageRegion& region) {
  Picture out = picture;
  auto dot = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || uint32_t(x) >= out.width || uint32_t(y) >= out.height) return;
    uint8_t* p = out.rgba.data() + (size_t(y) * out.width + size_t(x)) * 4;
    p[0] = 0, p[1] = 255, p[2] = 0;
  };
  for (const tarn::PixelRect& r : region.rects()) {
    for (int32_t x = r.x0; x < r.x1; ++x) dot(x, r.y0), dot(x, r.y1 - 1);
    for (int32_t y = r.y0; y < r.y1; ++y) dot(r.x0, y), dot(r.x1 - 1, y);
  }
  return out;
}

TEST(PartialRedraw, EveryFrameEqualsTheSameCanvasDrawnWhole) {
  Rig rig;
  ASSERT_TRUE(rig.made());
  editor::Editor& editor = rig.editor();
  editor.gpuEffects = true;
  ASSERT_TRUE(rig.settle()) << rig.view().error();

  struct Phase {
    float scale, width, height;  // the view: pixels per point, points
    int frames;
    bool sound;  // sound plays, themes change, new glyphs come
  };
  // 847 x 996 at 0.6 (fractional pixel bounds), then a wider view whose design is centred, then
  // the first again with sound.
  const Phase phases[] = {
      {0.6f, 847, 996, 160, false}, {0.55f, 1100, 900, 160, false}, {0.6f, 847, 996, 60, true}};
  const bool ledMouth = editor::Editor::ledMouthShown();
  Stream stream(58);
  // The editor's own glyph atlas, as its canvas holds it.
  auto glyphVersion = [&] {
    const std::shared_ptr<tarn::ui::GlyphAtlas>& atlas = rig.scene().overlay.glyphAtlas;
    return atlas ? atlas->version : 0;
  };
  int frames = 0, partial = 0, unchanged = 0, whole = 0;
  double partialShare = 0;
  // With sound: a playing display moves over much of the picture, so these frames count apart.
  int soundFrames = 0, glyphFrames = 0, modelFrames = 0;
  bool shown = false;
  for (const Phase& phase : phases) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
    // With sound, the 3D mouth, drawn into the model picture.
    if (phase.sound) editor::Editor::showLedMouth(false);
    rig.view().setScale(phase.scale);
    rig.view().setViewSize(phase.width, phase.height);
    for (int k = 0; k < phase.frames && Clock::now() < until; ++k) {
      if (phase.sound)
        stream.step(editor, [&] { ASSERT_TRUE(rig.play()); });
      else
        stream.step(editor);
      const uint64_t glyphs = glyphVersion();
      const uint64_t modelDraws = rig.scene().models.pictures();
      std::optional<Picture> kept = rig.frame();
      ASSERT_TRUE(kept) << "frame " << frames;
      const tarn::DamageRegion region = rig.scene().redrawn();
      const std::vector<tarn::ui::Shape> shapes = rig.scene().overlay.shapes;
      const std::vector<tarn::ui::Float4> data = rig.scene().overlay.data;

      rig.scene().redrawAll();
      std::optional<Picture> drawn = rig.frame();
      ASSERT_TRUE(drawn) << "frame " << frames;
      ASSERT_TRUE(rig.scene().redrawn().whole());
      // The editor paints the same canvas twice running, so the pictures can be compared.
      ASSERT_EQ(rig.scene().overlay.shapes.size(), shapes.size()) << "frame " << frames;
      ASSERT_EQ(std::memcmp(rig.scene().overlay.shapes.data(), shapes.data(),
                            shapes.size() * sizeof(tarn::ui::Shape)),
                0)
          << "frame " << frames;
      ASSERT_EQ(rig.scene().overlay.data, data) << "frame " << frames;

      const std::optional<size_t> at = firstDifference(*kept, *drawn);
      if (at) {
        writePng("mismatch-partial", outlined(*kept, region));
        writePng("mismatch-whole", *drawn);
        writePng("mismatch-difference", difference(*kept, *drawn));
        FAIL() << "frame " << frames << " differs from the whole frame at pixel ("
               << *at % kept->width << ", " << *at / kept->width << "), " << region.rects().size()
               << " rects redrawn";
      }
      if (phase.sound) {
        soundFrames += 1;
        glyphFrames += glyphVersion() != glyphs ? 1 : 0;
        modelFrames += rig.scene().models.pictures() != modelDraws ? 1 : 0;
        continue;
      }
      frames += 1;
      if (region.whole()) {
        whole += 1;
      } else if (region.empty()) {
        unchanged += 1;
      } else {
        partial += 1;
        const double share =
            double(region.area()) / (double(kept->width) * double(kept->height));
        partialShare += share;
        if (!shown && share < 0.3 && frames > 20) {
          writePng("partial-frame", outlined(*kept, region));
          writePng("whole-frame", *drawn);
          writePng("difference", difference(*kept, *drawn));
          shown = true;
        }
      }
    }
  }
  std::printf("%d frames: %d partial (%.1f %% of the picture on average), %d unchanged, %d whole\n",
              frames, partial, partial > 0 ? 100 * partialShare / partial : 0.0, unchanged, whole);
  std::printf("%d frames with sound: %d redrew the model picture, %d put new glyphs into the atlas\n",
              soundFrames, modelFrames, glyphFrames);
  ASSERT_GE(soundFrames, 10) << "too few frames with sound to say anything";
  EXPECT_GT(glyphFrames, 0) << "no new glyphs mid-stream";
  EXPECT_GT(modelFrames, 0) << "the sound moved neither the mouth nor the knob faces";
  editor::Editor::useTheme(editor::Editor::defaultTheme());
  editor::Editor::showLedMouth(ledMouth);
  ASSERT_GT(frames, 40) << "too few frames to say anything";
  // The stream changes a few things a frame: most frames must have redrawn only a part.
  EXPECT_GT(partial + unchanged, frames * 6 / 10);
  EXPECT_LT(partialShare / std::max(partial, 1), 0.5);
}

}  // namespace
