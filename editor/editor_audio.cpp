// The audio displays' movers in their least form: nothing is read or analysed yet, and nothing
// moves.
#include "editor/editor.h"

namespace editor {

void Editor::followAudio(long long, double) {}
void Editor::moveSonogram(double) {}
void Editor::moveBreath(double) {}

}  // namespace editor
