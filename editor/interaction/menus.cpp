// The dial menus: the right click's route to a dial's menu, the host's own pop-up or the value
// field; the steps and display menus; the rows, their size and place on the canvas; choosing a row
// and the menu's keys.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

namespace params = formant::params;
using HostMenuItem = EditorController::HostMenuItem;
using tarn::ui::Key;

constexpr int kVowel = params::kParamIndices[params::Vowel];
constexpr int kVowelSteps = params::kParamIndices[params::VowelSteps];
constexpr int kVowelStepOctaves = params::kParamIndices[params::VowelStepOctaves];
// Takes the place of a parameter index when the menu belongs to the display, so dialMenu.dial >= 0
// still means an open menu. openDialMenu tells the display's rows from a dial's by this value
// alone.
constexpr int kDisplayDial = 74;

// Row actions: a host entry, then the editor's own.
enum Action : int32_t {
  // Separators carry this action too; choosable() refuses them, so only a host's row reaches
  // performHostMenu with it.
  kHostEntry = 0,
  kTypeValue = 1,
  kReset = 2,
  kShowMouth = 3,
  kShowCamera = 4,
  kHostMenu = 5,
  kShowSpectrum = 6,
  kShowRobot = 7,
  kShowLedMouth = 8,
};
// Row kinds, held in HostMenuItem::kind, so the host's rows are measured and tested in the same
// way as the editor's own.
constexpr int32_t kEntry = 0, kCheck = 1, kSeparator = 2, kHeading = 3;
constexpr float kScrollColumn = 8;
constexpr float kMenuMinWidth = 160, kMenuMaxWidth = 300;

// Right and bottom edges are outside, so a point on the border of two adjoining boxes belongs to
// one of them only.
bool inside(const tarn::ui::Rect& r, tarn::ui::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Used both for the content height and for placing the rows, so the two agree.
float rowHeight(int32_t kind) { return kind == kSeparator ? 9 : kind == kHeading ? 20 : 22; }

}  // namespace

// Any open value or rename field and any older menu are closed before the point is looked up.
// Returns false when nothing opened there.
bool Editor::contextClick(float x, float y, int viewX, int viewY) {
  if (typing == Typing::Rename || typing == Typing::Value) {
    finishTyping(true);
    if (typing != Typing::None) finishTyping(false);  // a refused text is not kept over the menu
  }
  // Layout runs before the lookups below, so they work on current positions without the closed
  // menu.
  if (dialMenu.dial >= 0) {
    closeDialMenu();
    layout();
  } else if (relayout) {
    layout();
  }
  const Point at{x, y};
  const Dial dial = contextDial(x, y);
  if (dial.index >= 0) {
    lastRightClick = {dial, at};
    noteInput();
    std::vector<HostMenuItem> items = controller.hostParamMenu(dial.index);
    // The vowel dial opens the editor's menu even without host entries, because it has view rows
    // of its own. Other dials without entries try the host's pop-up, then the value field.
    if (!items.empty() || dial.index == kVowel) {
      openDialMenu(dial, at, viewX, viewY, std::move(items));
      return true;
    }
    // Negative view coordinates mean there is no place to give the host's pop-up, so it is
    // skipped.
    if (viewX >= 0 && viewY >= 0 && controller.popupHostParamMenu(dial.index, viewX, viewY))
      return true;
    if (typesValue(dial.index)) {
      startValueField(dial, at);
      return true;
    }
    return false;
  }
  if (stepsMenuAt(x, y)) {
    noteInput();
    // The steps menu is a dial menu on the lane, so its reset row clears the whole sequence
    // through resetDial.
    openDialMenu({&laneControl, kVowelSteps}, at, -1, -1, {});
    return true;
  }
  if (displayMenuAt(x, y)) {
    noteInput();
    openDisplayMenu(at);
    return true;
  }
  return false;
}

bool Editor::stepsMenuAt(float x, float y) const {
  if (settingsMenuOpen || cardBack || presetMenuOpen) return false;
  return inside(stepsCard, {x, y});
}

bool Editor::displayMenuAt(float x, float y) {
  if (settingsMenuOpen || cardBack || presetMenuOpen) return false;
  if (!inside(displayScreen, {x, y})) return false;
  // The peaks control counts as free screen unless the point is near one of its nodes.
  const Control* hit = controls.hitControl(x, y);
  return hit == nullptr || (hit == &peaksControl && nodeAt({x, y}) < 0);
}

void Editor::openDisplayMenu(Point at) { openDialMenu({nullptr, kDisplayDial}, at, -1, -1, {}); }

// Rebuilds the rows from scratch, measures them, fits the box to the canvas, then places the rows
// and marks the menu open. The host's items are moved into the rows.
void Editor::openDialMenu(Dial dial, Point at, int viewX, int viewY,
                          std::vector<EditorController::HostMenuItem> items) {
  DialMenu& m = dialMenu;
  m.rows.clear();
  m.highlighted = -1;
  m.scroll = 0;
  m.contentHeight = 0;
  m.checkColumn = false;
  m.control = dial.control;
  m.param = dial.index;
  m.anchor = at;
  m.viewX = viewX;
  m.viewY = viewY;

  const auto add = [&](int32_t kind, const char* label, int32_t action, bool checked) {
    DialMenuRow row;
    row.item.kind = kind;
    row.item.label = label;
    row.item.checked = checked;
    row.action = action;
    m.rows.push_back(std::move(row));
  };
  if (dial.index == kDisplayDial) {
    add(kCheck, "Show Spectrum", kShowSpectrum, !robotShown());
    add(kCheck, "Show Robot", kShowRobot, robotShown());
  } else {
    if (typesValue(dial.index)) add(kEntry, "Type Value\xE2\x80\xA6", kTypeValue, false);
    add(kEntry, "Reset to Default", kReset, false);
    if (dial.index == kVowel) {
      const bool running = cameraState.state == 3;
      // A wanted camera counts only while it runs; otherwise the check falls back to one of the
      // mouth rows, so exactly one view is checked.
      const bool camera = cameraView && running;
      add(kSeparator, "", kHostEntry, false);
      add(kCheck, "Show Mouth", kShowMouth, !ledMouthShown() && !camera);
      add(kCheck, "Show LED Mouth", kShowLedMouth, ledMouthShown() && !camera);
      if (running) add(kCheck, "Show Camera", kShowCamera, camera);
    }
    if (!items.empty()) {
      add(kSeparator, "", kHostEntry, false);
      for (HostMenuItem& item : items) {
        DialMenuRow row;
        row.item = std::move(item);
        row.action = kHostEntry;
        m.rows.push_back(std::move(row));
      }
    } else if (viewX >= 0 && viewY >= 0 && controller.hostPopsParamMenu(dial.index)) {
      // Offered only when the host gave no entries, can pop up a menu itself and the click came
      // with view coordinates.
      add(kSeparator, "", kHostEntry, false);
      add(kEntry, "Host Menu\xE2\x80\xA6", kHostMenu, false);
    }
  }

  // Size: the rows' heights, the widest label.
  float widest = kMenuMinWidth;
  for (const DialMenuRow& row : m.rows) {
    m.contentHeight += rowHeight(row.item.kind);
    if (row.item.kind == kCheck) m.checkColumn = true;
  }
  // Without a font nothing can be measured and the menu keeps its minimum width.
  if (uiFont) {
    for (const DialMenuRow& row : m.rows) {
      const int32_t k = row.item.kind;
      if (k == kSeparator) continue;
      const float size = k == kHeading ? smallTextSize : headerTextSize;
      // Each level of depth adds 12. A label 100 wide at depth 1 in a menu with checks needs 100 +
      // 28 + 12 + 16 = 156, so the minimum of 160 still decides.
      float w = tarn::ui::measureText(row.item.label, *uiFont, size) + 28 +
                12 * float(std::max(row.item.depth, 0));
      if (m.checkColumn) w += 16;
      widest = std::max(widest, w);
    }
  }
  // The 8 is a margin of 4 above and below the rows. 37 plain rows take 814 and just fit in 822;
  // anything taller scrolls and gives up a column at the right.
  const float h = std::min(8 + m.contentHeight, 822.0f);
  const float column = m.contentHeight > h - 8 ? kScrollColumn : 0;
  const float width = std::min(widest + column, kMenuMaxWidth);
  // Opens 2 right of and below the point, held inside the canvas. With a width of 160, a click at
  // x 690 gives 542. A box 200 high clicked at y 700 would end at 902, past 826, so it goes above,
  // at 498; if it does not fit there either, its top is 4.
  const float x = at.x + 2 < 4 ? 4 : std::round(std::min(702 - width, at.x + 2));
  const float y =
      at.y + 2 + h > 826 ? std::round(std::max(at.y - 2 - h, 4.0f)) : std::round(at.y + 2);
  m.box = {x, y, width, h};

  float top = y + 4;
  for (size_t i = 0; i < m.rows.size(); ++i) {
    DialMenuRow& row = m.rows[i];
    const float rh = rowHeight(row.item.kind);
    row.rect = {x + 4, top, width - 8 - column, rh};
    top += rh;
    row.control = Control{};
    row.control.label = row.item.label;
    row.control.custom = true;
    // The handler keeps the row's index, not its address, and chooseDialMenuRow checks it again
    // when it runs.
    row.control.onChange = [this, i] { chooseDialMenuRow(int(i)); };
  }

  // Set once the rows are complete, and before layout(), since this is what marks the menu open.
  m.dial = dial.index;
  end();
  layout();
  repaint = true;
}

// Headings, separators, disabled rows and indices out of range are refused; the keys and the row
// handlers both rely on this.
bool Editor::choosable(int row) const {
  if (row < 0 || size_t(row) >= dialMenu.rows.size()) return false;
  const auto& item = dialMenu.rows[size_t(row)].item;
  return (item.kind == kEntry || item.kind == kCheck) && item.enabled;
}

void Editor::chooseDialMenuRow(int i) {
  if (dialMenu.dial < 0 || !choosable(i)) return;
  // Copies, so whatever the action does to dialMenu cannot change the values in use here.
  const DialMenuRow row = dialMenu.rows[size_t(i)];
  const Dial dial{dialMenu.control, dialMenu.param};
  const Point at = dialMenu.anchor;
  const int viewX = dialMenu.viewX, viewY = dialMenu.viewY;
  closeDialMenu();
  switch (row.action) {
    case kTypeValue:
      startValueField(dial, at);
      break;
    case kReset:
      resetDial(dial);
      break;
    case kShowMouth:
    case kShowLedMouth:
      // The camera view goes first, because while it shows neither mouth row is checked.
      chooseCameraView(false);
      chooseLedMouth(row.action == kShowLedMouth);
      break;
    case kShowCamera:
      chooseCameraView(true);
      break;
    case kHostMenu:
      controller.popupHostParamMenu(dial.index, viewX, viewY);
      break;
    case kShowSpectrum:
    case kShowRobot:
      chooseRobot(row.action == kShowRobot);
      break;
    default:
      controller.performHostMenu(dial.index, row.item.action);
      break;
  }
  noteInput();
}

void Editor::resetDial(Dial dial) {
  if (dial.index < 0 || size_t(dial.index) >= params::kParamCount) return;
  end();
  const params::ParamDef& def = params::kParams[size_t(dial.index)];
  // The control holds a place in the range, not the value: a default of 2.5 in 0 to 10 becomes
  // 0.25. An empty range would divide by zero.
  if (dial.control != nullptr && def.max > def.min)
    dial.control->value = float((def.defaultValue - def.min) / (def.max - def.min));
  if (dial.index != kVowelSteps) {
    set(dial.index, def.defaultValue);
    return;
  }
  // The sequencer: every step emptied and every octave back to 0, one gesture.
  begin(kVowelSteps);
  set(kVowelSteps, def.defaultValue);
  // Octaves already at 0 are left alone, so the host gets no edit that changes nothing.
  if (values[size_t(kVowelStepOctaves)] != 0) {
    controller.beginEdit(kVowelStepOctaves);
    controller.edit(kVowelStepOctaves, 0);
    controller.endEdit(kVowelStepOctaves);
    // The octaves are edited through the controller while the steps' gesture is open, so the
    // editor's own copy is updated by hand.
    values[size_t(kVowelStepOctaves)] = 0;
    mirrorChanged();
    repaint = true;
  }
  end();
}

void Editor::chooseCameraView(bool on) {
  cameraView = on;
  followCameraPicture();
  repaint = true;
}

void Editor::chooseLedMouth(bool on) {
  showLedMouth(on);
  controller.ledMouthChosen(on);
  repaint = true;
}

void Editor::chooseRobot(bool on) {
  showRobot(on);
  controller.robotChosen(on);
  repaint = true;
  // Only asks for a layout; the next pointer event or context click carries it out.
  relayout = true;
}

// False leaves the key to Editor::key's later cases, as for Enter with no row highlighted.
bool Editor::dialMenuKey(Key key) {
  DialMenu& m = dialMenu;
  const int n = int(m.rows.size());
  int h = m.highlighted;
  switch (key) {
    case Key::Enter:
      if (h < 0) return false;
      chooseDialMenuRow(h);
      return true;
    case Key::Escape:
      closeDialMenu();
      return true;
    case Key::Up:
      // With no highlight the search starts at the last row. It does not wrap, so at the first
      // choosable row the highlight stays put.
      for (int i = (h < 0 ? n : h) - 1; i >= 0; --i)
        if (choosable(i)) {
          h = i;
          break;
        }
      break;
    case Key::Down:
      for (int i = h < 0 ? 0 : h + 1; i < n; ++i)
        if (choosable(i)) {
          h = i;
          break;
        }
      break;
    case Key::Home:
      // Cleared first because the loop runs until h is set; a menu with nothing choosable ends
      // with no highlight.
      h = -1;
      for (int i = 0; i < n && h < 0; ++i)
        if (choosable(i)) h = i;
      break;
    case Key::End:
      h = -1;
      for (int i = n - 1; i >= 0 && h < 0; --i)
        if (choosable(i)) h = i;
      break;
    default:
      return false;
  }
  m.highlighted = h;
  if (h >= 0) {
    // The highlighted row comes into the viewport.
    const Rect& r = m.rows[size_t(h)].rect;
    // Scrolls by just the part that sticks out: with the bottom at 400, a row from 390 to 412
    // moves the list by 12.
    const float top = m.box.y + 4, bottom = m.box.y + m.box.height - 4;
    if (r.y < top)
      scrollDialMenu(m.scroll - (top - r.y));
    else if (r.y + r.height > bottom)
      scrollDialMenu(m.scroll + (r.y + r.height - bottom));
  }
  layout();
  repaint = true;
  return true;
}

// Does nothing when already closed, so callers need not check. The rows stay until the next
// opening; dial alone marks the menu closed.
void Editor::closeDialMenu() {
  if (dialMenu.dial < 0) return;
  dialMenu.dial = -1;
  dialMenu.highlighted = -1;
  repaint = true;
  relayout = true;
}

}  // namespace editor
