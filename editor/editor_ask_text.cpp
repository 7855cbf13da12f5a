// The ask panel's texts: the note under the key field, the notes shown while a request runs, and
// the masked form a key is shown in.
#include <array>
#include <string>
#include <string_view>

#include "editor/editor.h"

namespace editor {

namespace {

// Shown in a fresh order while a request runs, 3 s each.
constexpr std::array<const char*, 10> kAskingNotes{
    "Reading the settings...", "Thinking it over...",        "Shaping the sound...",
    "Picking the values...",   "Working out the details...", "Sketching the sound...",
    "Balancing the knobs...",  "Putting it together...",     "Dialling it in...",
    "Fine-tuning..."};

// The text without blanks and control characters (bytes up to 32, and 127).
std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (static_cast<unsigned char>(c) > 32 && c != 127) out += c;
  return out;
}

}  // namespace

const char* Editor::askKeyNote() const {
  if (typing != Typing::AskKey || !fieldError)
    return "Kept in your keychain and sent only to Anthropic";
  const std::string key = withoutBlanks(field.text);
  if (key.size() > 20 && key.starts_with(kAskKeyPrefix))
    return "The key couldn't be kept in the keychain";
  return "That isn't an Anthropic API key";
}

const char* Editor::askingNote() const {
  const int position = askNoteIndex >= 0 && askNoteIndex < 10 ? askNoteIndex : 0;
  const int note = askNoteOrder[size_t(position)];
  return kAskingNotes[size_t(note >= 0 && note < 10 ? note : 0)];
}

std::string Editor::shortKey(const std::string& key) {
  if (key.size() < 16) return std::string(key.size(), '*');
  return key.substr(0, 7) + "..." + key.substr(key.size() - 4);
}

}  // namespace editor
