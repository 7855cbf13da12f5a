// The editor's construction and destruction.
#include "editor/editor.h"

#include <chrono>
#include <exception>

#include "editor/editor_fonts.h"
#include "editor/editor_internal.h"

namespace editor {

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
  setUpControls();

  // The audio displays start from silence.
  inputFrames.assign(4 * kAudioFrames, 0.0f);
  outputFrames.assign(4 * kAudioFrames, 0.0f);
  audioEnd = kAudioFrames;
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

}  // namespace editor
