#include "editor/editor.h"

namespace editor {

Editor::Editor(EditorController& c) : controller(c) {}
Editor::~Editor() = default;
bool Editor::tick() { return false; }
bool Editor::moving() const { return false; }
void Editor::releaseFont() {}

}  // namespace editor
