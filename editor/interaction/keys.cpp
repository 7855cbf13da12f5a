// The keyboard, typed text and the clipboard: what a key does with a field open and without one,
// copy and cut of the field's selection, and the paste whose answer is voided by anything the user
// does before the clipboard answers.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "editor/editor.h"
#include "editor/editor_internal.h"

namespace editor {

namespace {

using tarn::ui::Key;

constexpr long long kFindSpaceWindow = 1'000'000'000;  // ns a space may follow a found letter
constexpr size_t kPasteBytes = 1024;  // a paste keeps this much, then ends its character

// The length of the valid UTF-8 sequence starting at s[i] (1 to 4), 0 when none starts there:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t sequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return uint8_t(s[k]); };
  const uint8_t b = at(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string Editor::cleanText(std::string_view text, bool dropSpaces, size_t limit) {
  std::string kept;
  kept.reserve(std::min(text.size(), limit + 4));
  for (size_t i = 0; i < text.size() && kept.size() < limit;) {
    const size_t n = sequenceLength(text, i);
    if (n == 0) {  // a byte that begins no character is dropped alone
      ++i;
      continue;
    }
    const uint8_t b = uint8_t(text[i]);
    if (n > 1 || (b > 31 && b != 127 && !(dropSpaces && b == ' '))) kept.append(text.substr(i, n));
    i += n;
  }
  return kept;
}

bool Editor::key(Key key, bool down, unsigned modifiers) {
  const bool shift = modifiers & kShift, command = modifiers & kCommand;

  if (typing != Typing::None) {
    if (down) {
      clipboardToken.reset();
      restartCaret();
    }
    if (key == Key::Escape) {
      if (down) {
        if (typing == Typing::AskQuestion || typing == Typing::AskKey)
          closeCardBack();
        else
          finishTyping(false);
      }
    } else if (key == Key::Enter) {
      if (down) finishTyping(true);
    } else if (command && key == Key::V) {
      if (down) paste();
    } else if (key == Key::Tab) {
      // Tab moves nowhere out of a field.
    } else if (command && (key == Key::X || key == Key::C)) {
      if (down) copy(key == Key::X);
    } else {
      const std::string before = field.text;
      controls.key(key, down, shift, command);
      if (field.text != before) edited();
    }
    repaint = true;
    noteInput();
    return true;
  }

  if (!down) return false;
  if (dialMenu.dial >= 0 && dialMenuKey(key)) return true;
  if (command && (key == Key::Z || key == Key::Y)) {
    const bool redo = key == Key::Y || shift;
    end();
    if (!(redo ? controller.canRedo() : controller.canUndo())) return false;
    undoStep(redo);
    return true;
  }
  if (key == Key::Escape && deletingPreset >= 0) {
    deletingPreset = -1;
    repaint = true;
    relayout = true;
    return true;
  }
  if (presetMenuOpen && !command && deletingPreset < 0) {
    const bool used = presetMenuKey(key);
    if (key != Key::Escape || used) return used;
  }
  if (key == Key::Escape &&
      (presetMenuOpen || settingsMenuOpen || cardBack || dialMenu.dial >= 0)) {
    settingsMenuOpen = false;
    presetMenuOpen = false;
    closeDialMenu();
    closeCardBack();
    return true;
  }
  return false;
}

bool Editor::text(std::string_view text) {
  clipboardToken.reset();
  if (typing != Typing::None) {
    // Typed text is cleaned as a paste is: no control bytes, valid UTF-8 only.
    controls.insert(cleanText(text, false, text.size()));
    restartCaret();
    edited();
    repaint = true;
    noteInput();
    return true;
  }
  if (presetMenuOpen && deletingPreset < 0) return presetMenuText(text);
  return false;
}

bool Editor::acceptsText(std::string_view text) const {
  if (typing != Typing::None) return true;
  if (!presetMenuOpen || deletingPreset >= 0 || text.empty()) return false;
  if (text == " ")
    return !presetFindText.empty() && presetFindTime != kUnset && lastTickTime != kUnset &&
           lastTickTime - presetFindTime <= kFindSpaceWindow;
  return true;
}

void Editor::copy(bool cut) {
  if (typing == Typing::None) return;
  // The key field masks its text: it never leaves through the clipboard.
  if (typing == Typing::AskKey) return;
  const size_t n = field.text.size();
  const size_t a = std::min(std::min(field.caret, field.anchor), n);
  const size_t b = std::min(std::max(field.caret, field.anchor), n);
  if (a == b) return;
  controller.setClipboardText(field.text.substr(a, b - a));
  if (!cut) return;
  controls.insert("");
  edited();
  repaint = true;
  noteInput();
}

void Editor::readClipboard(std::function<void(const std::string&)> use) {
  clipboardToken = std::make_shared<int>(0);
  std::weak_ptr<int> token = clipboardToken;
  const std::string text = field.text;
  const size_t caret = field.caret, anchor = field.anchor;
  controller.readClipboardText(
      [this, token, text, caret, anchor, use = std::move(use)](const std::string& pasted) {
        if (token.expired()) return;
        clipboardToken.reset();
        if (typing == Typing::None || field.text != text || field.caret != caret ||
            field.anchor != anchor)
          return;
        use(pasted);
      });
}

void Editor::paste() {
  readClipboard([this](const std::string& pasted) {
    const std::string kept = cleanText(pasted, typing == Typing::AskKey, kPasteBytes);
    if (kept.empty()) return;
    clipboardToken.reset();
    controls.insert(kept);
    restartCaret();
    edited();
    repaint = true;
    noteInput();
  });
}

void Editor::restartCaret() {
  caretBlinkStart = kUnset;
  if (!caretShown) {
    caretShown = true;
    repaint = true;
  }
}

void Editor::edited() {
  fieldEdited = true;
  fieldError = false;
}

}  // namespace editor
