#include "editor/editor.h"

#include <chrono>
#include <utility>

namespace editor {

Editor::Editor(EditorController& c) : controller(c), themeWatch(ThemeWatch::fromEnvironment()) {}
Editor::~Editor() = default;

bool Editor::tick() {
  const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  if (seenThemeRevision != themeRevision()) {
    // Another theme was chosen: lay the preview file over it at once.
    seenThemeRevision = themeRevision();
    themeWatch.forget();
    relayout = true;
    repaint = true;
  }
  followTheme(now);
  return std::exchange(repaint, false);
}

bool Editor::moving() const { return false; }

void Editor::followTheme(long long now) {
  if (!themeWatch.follow(now)) return;
  relayout = true;
  repaint = true;
}

void Editor::releaseFont() {}

}  // namespace editor
