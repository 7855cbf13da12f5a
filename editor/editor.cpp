// The editor's construction and destruction, and its tick.
#include "editor/editor.h"

#include <chrono>
#include <exception>

#include "editor/editor_fonts.h"
#include "editor/editor_internal.h"

namespace editor {

namespace {

long long steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr long long kTickInterval = 25'000'000;  // ns: the tick step runs at most this often
constexpr size_t kAudioFrames = 7168;             // stereo frames of each display buffer

}  // namespace

uint32_t systemSeed(const char* token) {
  // A host calls the editor's constructor through C: an exception must not leave it. Without the
  // device the clock seeds the generator; the shuffles it drives need no more than that.
  try {
    std::random_device device(token);
    return device();
  } catch (const std::exception&) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return uint32_t(uint64_t(now) ^ (uint64_t(now) >> 32));
  }
}

Editor::Editor(EditorController& c)
    : controller(c), random(systemSeed("/dev/urandom")), themeWatch(ThemeWatch::fromEnvironment()) {
  // The process-wide fonts, loaded by the first editor (and by every editor while the UI font
  // fails), then this editor's copies.
  fonts::load();
  uiFont = fonts::ui();
  titleFont = fonts::title();
  logoFont = fonts::logo();

  // A vertical drag of 200 design pixels sweeps a knob's whole range.
  controls.knobTravel = 200;

  // The audio displays start from silence.
  inputFrames.assign(2 * kAudioFrames, 0.0f);
  outputFrames.assign(2 * kAudioFrames, 0.0f);
  inputBands.fill(-78);
  outputBands.fill(-78);
  rawInputBands.fill(-120);
  rawOutputBands.fill(-120);
  sonogramBands.fill(Spectrum::kSilentDb);
  channelPeaks.fill(-60);
  heldPeaks.fill(-60);

  follow();
  layout();
  const long long now = steadyNow();
  if (due(now)) tickAt(now);
}

Editor::~Editor() {
  end();
  if (cameraPictureOn) controller.cameraPictureWanted(false);
}

bool Editor::layerOpen() const {
  return presetMenuOpen || settingsMenuOpen || cardBack || dialMenu.dial >= 0;
}

// ---- Tick ---------------------------------------------------------------------------------------

bool Editor::due(long long now) const {
  if (lastTickTime == kUnset || now - lastTickTime >= kTickInterval) return true;
  if (seenThemeRevision != themeRevision() || seenHintsRevision != hintsRevision() ||
      seenDisplayRevision != displayRevision())
    return true;
  return !displayLinkDrives && moving();
}

bool Editor::tick() {
  const long long now = steadyNow();
  if (due(now)) tickAt(now);
  // Nothing paints yet: the answer is taken as the paint.
  return std::exchange(repaint, false);
}

bool Editor::tickAt(long long now) {
  if (seenThemeRevision != themeRevision()) {
    // Another theme was chosen: lay the preview file over it at once.
    seenThemeRevision = themeRevision();
    themeWatch.forget();
    relayout = true;
    repaint = true;
  }
  if (seenHintsRevision != hintsRevision() || seenDisplayRevision != displayRevision()) {
    seenHintsRevision = hintsRevision();
    seenDisplayRevision = displayRevision();
    repaint = true;
  }
  follow();
  followTheme(now);
  if (relayout) layout();
  lastTickTime = now;
  return repaint;
}

bool Editor::moving() const { return false; }

void Editor::followTheme(long long now) {
  if (!themeWatch.follow(now)) return;
  relayout = true;
  repaint = true;
}

void Editor::layout() {
  relayout = false;
  controls.begin(kDesignWidth, kDesignHeight, uiFont ? *uiFont : fallbackFont);
  controls.end();
}

}  // namespace editor
