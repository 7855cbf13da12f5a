// The header's bar, the menus, the ask panel and the design overlay, in their least form: the ask
// panel is the bare card; the rest draws nothing yet.
#include "editor/editor.h"
#include "editor/paint.h"
#include "editor/theme_layout.h"
#include "tarn/ui/canvas.h"

namespace editor {

void Editor::drawAskHeader(tarn::ui::Canvas&) {}
void Editor::drawPresets(tarn::ui::Canvas&) {}
void Editor::drawUndo(tarn::ui::Canvas&) {}
void Editor::drawBypass(tarn::ui::Canvas&) {}
void Editor::drawPresetMenu(tarn::ui::Canvas&) {}
void Editor::drawThemeMenu(tarn::ui::Canvas&) {}
void Editor::drawDialMenu(tarn::ui::Canvas&) {}

void Editor::drawAskPanel(tarn::ui::Canvas& canvas) {
  raiseCard(canvas, formantCard);
  drawCardClose(canvas);
}

void Editor::drawOverlay(tarn::ui::Canvas&) {}

}  // namespace editor
