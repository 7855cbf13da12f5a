// The ask bar's operations: opening the panel (with a key from the clipboard when none is kept),
// the suggestion chips, their places and what a chip does.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

// Chips hold indices into this list, and pickAskSuggestions repeats its size as the literals 18
// and 17, so a longer or shorter list needs those changed too.
constexpr std::array<const char*, 18> kAskSuggestions{
    "Talking wah", "Robot voice",   "Tape stutter",  "Acid squelch",  "Telephone",  "Underwater",
    "Wobble bass", "Ghostly choir", "Lo-fi radio",   "Vowel sweep",   "Auto-wah",   "Glitchy",
    "Darker",      "Brighter",      "Slower wobble", "Faster wobble", "More drive", "Subtler"};
constexpr float kChipGap = 6;
constexpr size_t kKeyMinBytes = 20, kKeyMaxBytes = 1024;

float chipRoom() { return formantCard.width - 48; }

}  // namespace

// An empty slot holds -1 in askChips, which gives the empty string here just as a slot outside
// 0..3 does.
const char* Editor::askSuggestion(int slot) const {
  if (slot < 0 || slot > 3) return "";
  const int k = askChips[size_t(slot)];
  return k >= 0 && k < int(kAskSuggestions.size()) ? kAskSuggestions[size_t(k)] : "";
}

float Editor::askSuggestionWidth(int suggestion) const {
  if (suggestion < 0 || suggestion >= int(kAskSuggestions.size())) return 0;
  if (!uiFont) return 80;
  return std::ceil(
      tarn::ui::measureText(kAskSuggestions[size_t(suggestion)], *uiFont, smallTextSize) + 20);
}

// Shuffles the whole list and takes entries from its front until four fit side by side. The first
// 99 attempts start over at the first entry that is too wide; the last skips such entries instead,
// so it can end with fewer than four.
void Editor::pickAskSuggestions() {
  std::array<int, 18> list{};
  for (int i = 0; i < 18; ++i) list[size_t(i)] = i;
  const float room = chipRoom();
  int count = 0;
  for (int attempt = 0; attempt < 100 && count < 4; ++attempt) {
    for (int i = 0; i < 17; ++i) {
      // Draws from the entries not yet placed: at i = 15, j is 0 to 2, so the swap partner is 15,
      // 16 or 17.
      const int j = std::uniform_int_distribution<int>(0, 17 - i)(random);
      if (j != 0) std::swap(list[size_t(i)], list[size_t(i + j)]);
    }
    count = 0;
    float used = 0;
    for (const int entry : list) {
      if (count == 4) break;
      const float total = used + (count > 0 ? kChipGap : 0) + askSuggestionWidth(entry);
      if (total <= room) {
        askChips[size_t(count++)] = entry;
        used = total;
      } else if (attempt < 99) {
        count = 0;
        break;
      }
    }
  }
  for (int slot = 0; slot < 4; ++slot) {
    if (slot >= count) askChips[size_t(slot)] = -1;
    chips[size_t(slot)].label = askSuggestion(slot);
  }
}

// Measures the chips again rather than keeping their places, so slots that no longer fit get an
// empty rectangle and the rest stay centred. Without a font, four chips take 4 * 80 + 3 * 6 = 338
// units.
Editor::Rect Editor::askSuggestionBounds(int slot) const {
  if (slot < 0 || slot > 3 || askChips[0] < 0) return {};
  const float room = chipRoom();
  std::array<float, 4> widths{};
  widths[0] = askSuggestionWidth(askChips[0]);
  if (widths[0] > room) return {};
  int n = 1;
  float total = widths[0];
  for (int s = 1; s < 4; ++s) {
    if (askChips[size_t(s)] < 0) break;
    widths[size_t(s)] = askSuggestionWidth(askChips[size_t(s)]);
    const float t = total + kChipGap + widths[size_t(s)];
    if (t > room) break;
    total = t;
    ++n;
  }
  if (slot >= n) return {};
  const Rect& card = formantCard;
  float x = std::round(card.x + (card.width - total) / 2);
  for (int s = 0; s < slot; ++s) x += widths[size_t(s)] + kChipGap;
  return {x, askPanelTop() + 162, widths[size_t(slot)], 22};
}

void Editor::takeAskSuggestion(int slot) {
  if (typing != Typing::AskQuestion || slot < 0 || slot > 3 || askChips[size_t(slot)] < 0) return;
  controls.focus(&field);
  // Anchor at the start and caret at the end select the whole question, so the suggestion replaces
  // it.
  field.anchor = 0;
  field.caret = field.text.size();
  clipboardToken.reset();
  controls.insert(askSuggestion(slot));
  edited();
  restartCaret();
  repaint = true;
  noteInput();
}

// closeCardBack dismisses an outcome seen in the panel; followAsked clears that when the next
// request starts.
bool Editor::askOutcomeShown() const {
  return (asked.state == EditorController::Asked::kAnswer ||
          asked.state == EditorController::Asked::kFailure) &&
         !outcomeDismissed;
}

void Editor::openAskPanel() {
  end();
  // Refreshes the state, key check included, before the tests below choose between leaving, the
  // question and the key entry.
  followAsked(true);
  if (asked.state == EditorController::Asked::kUnavailable) return;
  pickAskSuggestions();
  settingsMenuOpen = false;
  presetMenuOpen = false;
  cardBack = true;
  askPanelShown = true;
  askKeyPage = false;
  relayout = true;
  repaint = true;
  if (asked.state != EditorController::Asked::kNoKey) {
    startTyping(Typing::AskQuestion, askFieldBox(), savedQuestion);
    return;
  }
  startTyping(Typing::AskKey, askFieldBox(), "");
  // A key on the clipboard is offered in the field.
  readClipboard([this](const std::string& text) {
    std::string key;
    // Drops spaces, line ends and control characters. The cast keeps bytes above 127, which a
    // signed char would make negative.
    for (const char c : text)
      if (uint8_t(c) > 32 && c != 127) key += c;
    // The length counts after that stripping: 21 to 1024 bytes pass.
    if (key.size() <= kKeyMinBytes || key.size() > kKeyMaxBytes || !key.starts_with(kAskKeyPrefix))
      return;
    startTyping(Typing::AskKey, askFieldBox(), key);
  });
}

}  // namespace editor
