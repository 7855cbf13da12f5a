// The night sky behind the design and beside it.
#include "editor/editor.h"
#include "editor/paint.h"
#include "tarn/ui/canvas.h"

namespace editor {

void Editor::drawStars(tarn::ui::Canvas&) {}

}  // namespace editor
