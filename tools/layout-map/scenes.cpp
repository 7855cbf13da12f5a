/*
 * Builds a list of scenes, each a name, a theme index and a set-up function, and turns one scene
 * into an editor laid out in that state. Some set-ups change the controller and then have the
 * editor take the change over; others set the editor's own menu and card fields directly.
 * editorFor fixes the order: theme and robot switch, then the editor, then the set-up, then the
 * layout that turns the state into places. The theme and the robot switch are set on the class,
 * not on one editor, so they stay in force afterwards.
 */
#include "tools/layout-map/scenes.h"

#include <cctype>
#include <cmath>

#include "editor/theme/layout.h"
#include "engine/params.h"

namespace layout_map {

namespace {

namespace params = formant::params;
using Asked = editor::EditorController::Asked;

// Depths on rows of each kind of place, so that their handles show: a Filter knob, the Vowel
// ring, an arc beside and an arc before its handles, a Repeat slider.
void someDepths(MapController& c) {
  for (const auto& [id, value] : {std::pair{params::CutoffLfo, 0.5},
                                  {params::CutoffEnv, -0.3},
                                  {params::VowelLfo, 0.4},
                                  {params::FormantShiftEnv, 0.6},
                                  {params::FormantMixLfo, 0.3},
                                  {params::RepeatSizeLfo, 0.5},
                                  {params::RepeatMixEnv, 0.2}}) {
    // The controller edits by index, so the id is looked up first.
    const int index = params::kParamIndices[id];
    // Begin and end bracket each change, so that no edit is still open when the next parameter
    // starts.
    c.beginEdit(index);
    c.edit(index, value);
    c.endEdit(index);
  }
}

}  // namespace

MapController::MapController() {
  for (int i = 0; i < 20; ++i) userPresets.push_back("My preset " + std::to_string(i + 1));
}

std::vector<MapScene> mapScenes() {
  std::vector<MapScene> scenes;
  for (int theme = 0; theme < editor::Editor::kThemeCount; ++theme) {
    std::string name = editor::Editor::themeName(theme);
    // The cast matters: tolower is undefined for a negative char.
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    scenes.push_back({"main-" + name, theme, [](MapController& c, editor::Editor& e) {
                        someDepths(c);
                        // The editor was made before these edits, so it has to follow the
                        // controller again to show them.
                        e.follow();
                      }});
  }
  scenes.push_back(
      {"settings-menu", -1, [](MapController&, editor::Editor& e) { e.settingsMenuOpen = true; }});
  scenes.push_back({"preset-menu", -1, [](MapController&, editor::Editor& e) {
                      // Fills the list from the controller's names before the menu that shows it
                      // opens.
                      e.readUserPresets();
                      e.presetMenuOpen = true;
                      e.firstPresetRow = 2;
                      e.deletingPreset = 4;
                    }});
  scenes.push_back(
      {"card-about", -1, [](MapController&, editor::Editor& e) { e.cardBack = true; }});
  scenes.push_back({"card-ask", -1, [](MapController&, editor::Editor& e) {
                      e.cardBack = e.askPanelShown = true;
                      const tarn::ui::Rect& card = editor::formantCard;
                      // Centres a block 214 high in the card, lifts it by 44 and rounds to a whole
                      // coordinate: a card at y 100 and 414 high gives 100 + 100 - 44 = 156.
                      const float top = std::round(card.y + (card.height - 214) / 2 - 44);
                      e.field.kind = tarn::ui::ControlKind::TextField;
                      e.field.label = "Field";
                      e.typing = editor::Editor::Typing::AskQuestion;
                      e.fieldBox = {card.x + 24, top + 124, card.width - 48, 28};
                    }});
  scenes.push_back({"card-ask-no-key", -1, [](MapController& c, editor::Editor& e) {
                      // The answer changes on the controller first; followAsked then brings it
                      // into the editor.
                      c.assistant.state = Asked::kNoKey;
                      e.followAsked(false);
                      e.cardBack = e.askPanelShown = true;
                    }});
  scenes.push_back({"dial-menu", -1, [](MapController&, editor::Editor& e) {
                      e.dialMenu.dial = 0;
                      // The height is 4 above and 4 below the rows, three rows of 22, a separator
                      // of 9 and a title of 20, so 103: the last row ends at 349 and the box at
                      // 353.
                      e.dialMenu.box = {110, 250, 180, 8 + 22 * 3 + 9 + 20};
                      const auto row = [&](int kind, const char* label, bool enabled, float y,
                                           float h) {
                        editor::Editor::DialMenuRow r;
                        r.item.kind = kind;
                        r.item.label = label;
                        r.item.enabled = enabled;
                        r.control.label = label;
                        r.control.custom = true;
                        // Choosing a row does nothing here.
                        r.control.onChange = [] {};
                        r.rect = {114, y, 172, h};
                        e.dialMenu.rows.push_back(std::move(r));
                      };
                      row(3, "Cutoff", true, 254, 20);
                      row(0, "Type Value...", true, 274, 22);
                      row(0, "Reset to Default", true, 296, 22);
                      row(2, "", true, 318, 9);
                      row(0, "Automation (host)", false, 327, 22);
                    }});
  return scenes;
}

// The controller must outlive the editor, which goes on reading it.
std::unique_ptr<editor::Editor> editorFor(const MapScene& scene, MapController& controller) {
  editor::Editor::useTheme(scene.theme >= 0 ? scene.theme : editor::Editor::defaultTheme());
  editor::Editor::showRobot(false);  // the display's formant peaks take presses
  auto editor = std::make_unique<editor::Editor>(controller);
  if (scene.setUp) scene.setUp(controller, *editor);
  editor->layout();
  return editor;
}

}  // namespace layout_map
