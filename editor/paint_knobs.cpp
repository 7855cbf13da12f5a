// Knobs and sliders, in their least form: nothing is drawn yet.
#include "editor/editor.h"
#include "editor/paint.h"
#include "tarn/ui/canvas.h"

namespace editor {

void Editor::drawKnob(tarn::ui::Canvas&, int) {}
void Editor::drawMixKnob(tarn::ui::Canvas&) {}
void Editor::drawSlider(tarn::ui::Canvas&, int) {}

}  // namespace editor
