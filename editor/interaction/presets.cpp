// The preset menu's rows as the keyboard sees them: the arrows' stepping through factory and user
// presets, the menu's keys and type-to-find, the rename field over a user row.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "sound/factory_presets.h"

namespace editor {

namespace {

using tarn::ui::Key;

constexpr long long kFindPause = 1'000'000'000;  // ns after which type-to-find starts anew

// Only ASCII letters change; every other byte, those of multi-byte UTF-8 characters included,
// passes through as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

// Steps through one ring of rows, the factory presets first and then the user presets, taking the
// user names from the controller rather than from presetNames. A current user preset that is still
// listed sets the starting place; otherwise factoryPosition does.
void Editor::stepPreset(int direction) {
  const int d = direction < 0 ? -1 : 1;
  end();
  follow();
  const std::vector<std::string> names = controller.userPresetNames();
  const int total = kFactoryRows + int(names.size());
  int p = -2;
  if (!currentUserPreset.empty()) {
    const auto at = std::find(names.begin(), names.end(), currentUserPreset);
    if (at != names.end()) p = kFactoryRows + int(at - names.begin());
  }
  // With no position at all, the start is chosen so that one step lands on an end: forward goes
  // from -1 to 0, backward from 0 to total - 1.
  if (p == -2) p = factoryPosition >= 0 ? factoryPosition : d > 0 ? -1 : 0;
  // A user preset that fails to load is passed over in the same direction. The count of tries ends
  // the loop when none loads; a factory row ends it at once.
  for (int tries = std::max(total, 1); tries > 0; --tries) {
    p = ((p + d) % total + total) % total;
    end();
    if (presetMenuOpen) {
      presetMenuOpen = false;
      relayout = true;
    }
    repaint = true;
    if (p < kFactoryRows) {
      factoryPosition = p;
      controller.loadPreset(p);
      follow();
      return;
    }
    const bool loaded = controller.loadUserPreset(names[size_t(p - kFactoryRows)]);
    follow();
    if (loaded) return;
  }
}

// The menu closes even if the load fails. The layout is only marked stale here; loadUserPreset
// runs it before returning.
bool Editor::chooseUserPreset(const std::string& name) {
  end();
  if (presetMenuOpen) {
    presetMenuOpen = false;
    relayout = true;
  }
  const bool loaded = controller.loadUserPreset(name);
  follow();
  repaint = true;
  return loaded;
}

// Ends a press, an open value or rename field and the dial menu before the preset changes.
bool Editor::loadUserPreset(const std::string& name) {
  if (pressing) pointer(3, pointerAt.x, pointerAt.y, 0);
  if (typing == Typing::Value || typing == Typing::Rename) finishTyping(false);
  closeDialMenu();
  const bool loaded = chooseUserPreset(name);
  if (relayout) layout();
  return loaded;
}

// Phase 0 notes the starting row and height and returns false, 1 and 2 scroll, 2 and 3 end the
// drag. True means that the list has taken the gesture.
bool Editor::dragPresetList(int phase, float x, float y) {
  const int n = int(presetNames.size());
  if (phase == 0) {
    presetListDrag = {};
    const Rect list = presetListBounds();
    if (presetMenuOpen && typing == Typing::None && n > kShownUserRows && x >= list.x &&
        x < list.x + list.width && y >= list.y && y < list.y + list.height) {
      presetListDrag.startRow = firstPresetRow;
      presetListDrag.startY = y;
    }
    return false;
  }
  if (phase < 0 || phase > 3) return false;
  bool taken = false;
  if ((phase == 1 || phase == 2) && presetListDrag.startRow >= 0 && std::isfinite(y)) {
    const float dy = presetListDrag.startY - y;
    // Less than 8 pixels of travel still counts as a press on a row. Beyond that the controls'
    // press is cancelled and their pointer moved off to -1, -1.
    if (!presetListDrag.dragging && std::fabs(dy) >= 8) {
      presetListDrag.dragging = true;
      controls.cancelPointer();
      controls.pointer(tarn::ui::PointerPhase::Move, -1, -1, -1, false);
      pressing = false;
      repaint = true;
    }
    if (presetListDrag.dragging) {
      // Counted from the starting row, so rounding doesn't add up: from row 2, 50 pixels upward
      // give lround(50 / 22) = 2 and so row 4, if the list is long enough. The max keeps the upper
      // bound at 0 or more if the list has become short during the drag.
      const int row = std::clamp(presetListDrag.startRow + int(std::lround(dy / 22)), 0,
                                 std::max(n, kShownUserRows) - kShownUserRows);
      if (row != firstPresetRow) {
        firstPresetRow = row;
        layout();
        repaint = true;
      }
      taken = true;
    }
  }
  if (phase == 2 || phase == 3) {
    const bool dragged = presetListDrag.dragging;
    presetListDrag = {};
    return dragged;
  }
  return taken;
}

// An edited user preset doesn't count as loaded. Callers read a negative result as no row.
int Editor::presetRowLoaded() const {
  if (!currentUserPreset.empty() && !presetEdited) {
    const auto at = std::find(presetNames.begin(), presetNames.end(), currentUserPreset);
    if (at != presetNames.end()) return kFactoryRows + int(at - presetNames.begin());
  }
  return matchingFactoryPreset;
}

// Defines the row numbers used throughout the menu: the factory rows, the n user rows, Save As at
// kFactoryRows + n, then Import. Anything larger also gives Import; only a negative row gives
// null.
const Editor::Control* Editor::presetRowControl(int row) const {
  const int n = int(presetNames.size());
  if (row < 0) return nullptr;
  if (row < kFactoryRows) return &factoryRows[size_t(row)];
  if (row < kFactoryRows + n) return &presetRowButtons[size_t(row - kFactoryRows)];
  return row == kFactoryRows + n ? &saveAsRow : &importRow;
}

int Editor::presetRowHovered() const {
  const int last = kFactoryRows + int(presetNames.size()) + 1;  // Import
  for (int row = 0; row <= last; ++row)
    if (controls.state(*presetRowControl(row)) & 1u) return row;
  return -1;
}

std::string Editor::presetRowName(int row) const {
  if (row >= 0 && row < kFactoryRows) return formant::presets::kPresets[size_t(row)].name;
  const int k = row - kFactoryRows;
  if (k >= 0 && k < int(presetNames.size())) return presetNames[size_t(k)];
  return "";
}

// Scrolls the user list just far enough to show the row: one below the last shown row moves it by
// one. The find text is left alone, since presetMenuText highlights through here in the middle of
// a search.
void Editor::highlightPresetRow(int row) {
  const int n = int(presetNames.size());
  presetHighlight = std::clamp(row, 0, kFactoryRows + n + 1);
  const int k = presetHighlight - kFactoryRows;
  if (k >= 0 && k < n) {
    if (k < firstPresetRow)
      firstPresetRow = k;
    else if (k >= firstPresetRow + kShownUserRows)
      firstPresetRow = k - (kShownUserRows - 1);
  }
  relayout = true;
}

void Editor::choosePresetRow(int row) {
  if (row < 0) return;
  const int n = int(presetNames.size());
  if (row < kFactoryRows) {
    factoryRows[size_t(row)].onChange();
  } else if (row < kFactoryRows + n) {
    presetRowButtons[size_t(row - kFactoryRows)].onChange();
  } else if (row == kFactoryRows + n) {
    saveAsRow.onChange();
  } else {
    importRow.onChange();
  }
  relayout = true;
}

// The field is placed by the row's position among the shown rows, hence k less the scroll.
void Editor::renamePreset(int k) {
  if (k < 0 || size_t(k) >= presetNames.size()) return;
  deletingPreset = -1;
  relayout = true;
  renameFrom = presetNames[size_t(k)];
  startTyping(Typing::Rename, presetRowBounds(k - firstPresetRow), renameFrom);
}

// Moves start from the highlighted row, else the hovered one, else the loaded one. A key that
// isn't used returns false and leaves the find text as it was.
bool Editor::presetMenuKey(Key key) {
  const int n = int(presetNames.size());
  const int last = kFactoryRows + n + 1;  // Import
  int c = presetHighlight;
  if (c < 0) c = presetRowHovered();
  if (c < 0) c = presetRowLoaded();
  switch (key) {
    case Key::Enter:
      // Enter needs a real highlight; a row that is merely hovered or loaded is not chosen.
      if (presetHighlight < 0) return false;
      choosePresetRow(presetHighlight);
      break;
    case Key::Up:
      highlightPresetRow(c < 0 ? last : std::max(c - 1, 0));
      break;
    case Key::Down:
      highlightPresetRow(c < 0 ? 0 : std::min(c + 1, last));
      break;
    case Key::End:
      highlightPresetRow(last);
      break;
    case Key::Home:
      presetHighlight = 0;  // the user list keeps its scroll
      break;
    case Key::Left:
    case Key::Right: {
      const int d = key == Key::Left ? -1 : 1;
      const int c1 = std::max(c, 0);
      if (c1 >= n + kFactoryRows) {  // Save As and Import
        highlightPresetRow(kFactoryRows + n + (d > 0 ? 1 : 0));
      } else if (c < kFactoryRows) {
        // The factory rows fill two columns: k is the column, r the row within it.
        const int k = c >= kFactoryColumnRows ? 1 : 0;
        const int r = c1 - kFactoryColumnRows * k;
        const int m = k + d;
        if (m < 0) {
          highlightPresetRow(c1);
        } else if (m <= 1) {
          // The second column may be shorter, so the target stops at the last factory row.
          highlightPresetRow(std::min(kFactoryColumnRows * m + r, kFactoryRows - 1));
        } else if (n > 0) {
          const int j = firstPresetRow + r;
          // The user list starts a row lower, so r = 3 with no scroll gives kFactoryRows + 2, the
          // third user row. Row 0 has no neighbour there and takes the first; rows past the end
          // take the last.
          highlightPresetRow(j < 1 ? kFactoryRows : kFactoryRows - 1 + std::min(j, n));
        } else {
          highlightPresetRow(c1);
        }
      } else if (d < 0) {  // from the user column to the factory column beside it
        // Shown row v sits beside factory row kFactoryColumnRows + 1 + v: the list starts a row
        // lower than the columns.
        const int v = c - kFactoryRows - firstPresetRow;
        highlightPresetRow(kFactoryColumnRows + 1 + std::clamp(v, -1, kShownUserRows - 1));
      } else {
        highlightPresetRow(c);
      }
      break;
    }
    default:
      return false;
  }
  // Moving by key ends the search, so the next letter starts a new one.
  presetFindText.clear();
  repaint = true;
  relayout = true;
  return true;
}

// Keeps the same row numbers as the menu, so an index found here can be highlighted directly.
void Editor::lowerPresetNames() {
  presetFindNames.clear();
  presetFindNames.reserve(kFactoryRows + presetNames.size());
  for (int row = 0; row < kFactoryRows; ++row)
    presetFindNames.push_back(lowered(formant::presets::kPresets[size_t(row)].name));
  for (const std::string& name : presetNames) presetFindNames.push_back(lowered(name));
}

// Returns true once the text joins the search, even if no name matches. A space that would start a
// search is refused.
bool Editor::presetMenuText(std::string_view text) {
  const long long now = lastTickTime;
  const bool recent =
      presetFindTime != kUnset && now != kUnset && now - presetFindTime <= kFindPause;
  if (text.empty()) return false;
  if (text == " " && (presetFindText.empty() || !recent)) return false;
  if (!recent) presetFindText.clear();
  presetFindText += lowered(text);
  presetFindTime = now;

  const int n = int(presetNames.size());
  const int rows = kFactoryRows + n;
  if (presetFindNames.size() != size_t(rows)) lowerPresetNames();
  // One letter, or the same one repeated, steps through the names that begin with it; other text
  // is matched as a whole prefix.
  const bool repeated = std::all_of(presetFindText.begin(), presetFindText.end(),
                                    [&](char ch) { return ch == presetFindText[0]; });
  const std::string_view wanted =
      repeated ? std::string_view(presetFindText).substr(0, 1) : std::string_view(presetFindText);
  const int start = presetHighlight >= 0 ? presetHighlight : std::max(presetRowLoaded(), 0);
  // A repeated letter looks past the current row to move on, while a longer prefix may stay on it.
  // With Bass, Bell, Brass and Bass highlighted, "b" goes to Bell, then "r" makes "br" and goes to
  // Brass.
  const int first = repeated ? start + 1 : start;
  const int looks = repeated ? rows + 1 : rows;
  for (int i = 0, row = (first % rows + rows) % rows; i < looks; ++i) {
    if (presetFindNames[size_t(row)].compare(0, wanted.size(), wanted) == 0) {
      highlightPresetRow(row);
      break;
    }
    row = row + 1 == rows ? 0 : row + 1;
  }
  repaint = true;
  relayout = true;
  return true;
}

}  // namespace editor
