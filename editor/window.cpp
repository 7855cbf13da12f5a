/*
 * Holds one process-wide window maker in an atomic; `createWindow` calls it, or returns null while
 * none is set.
 */
#include "editor/window.h"

#include <atomic>

namespace editor {

namespace {
std::atomic<WindowMaker> windowMaker{nullptr};
}  // namespace

void setWindowMaker(WindowMaker maker) { windowMaker.store(maker); }

std::unique_ptr<Window> createWindow(Editor& editor) {
  WindowMaker maker = windowMaker.load();
  return maker ? maker(editor) : nullptr;
}

}  // namespace editor
