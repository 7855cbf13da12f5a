// The one text field: opening it for a preset rename, a typed value or the ask panel, what a commit
// does for each kind, losing the keyboard, and painting the field over the window.
#include <algorithm>
#include <cmath>
#include <string>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/paint/paint.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

constexpr float kFieldInset = 8;  // the text's inset from the box's left edge

// The text without blanks and control bytes is empty.
bool blank(const std::string& text) {
  // The cast matters where char is signed: byte 0xC3 of an accented letter would be -61 and pass
  // as blank, while as 195 it counts as text. An empty string is blank too, since all_of holds for
  // an empty range.
  return std::all_of(text.begin(), text.end(), [](char c) {
    const uint8_t b = uint8_t(c);
    return b <= 32 || b == 127;
  });
}

}  // namespace

// Rebuilds the single field for a new use, so text, selection and error state from the last use do
// not carry over. It does not set valueParam or valueDial; startValueField fills those before
// calling here.
void Editor::startTyping(Typing kind, Rect box, const std::string& text) {
  clipboardToken.reset();
  end();
  typing = kind;
  fieldBox = box;
  field = Control{};
  field.kind = tarn::ui::ControlKind::TextField;
  field.label = "Field";
  field.text = text;
  field.textSize = headerTextSize;
  field.textInset = kFieldInset;
  layout();
  controls.focus(&field);
  // Anchor at 0 and caret at the end select the whole text: "0.5" gives 0 and 3. Both are byte
  // offsets into field.text. They are set after layout and focus, so these values are the ones
  // that stand.
  field.anchor = 0;
  field.caret = field.text.size();
  fieldError = false;
  fieldEdited = false;
  restartCaret();
  repaint = true;
}

// Drops the dial pointer together with its parameter index, so neither outlives the value field.
// Nothing is committed here; finishTyping does that before it calls this.
void Editor::closeField() {
  valueParam = -1;
  valueDial = nullptr;
  typing = Typing::None;
  fieldError = false;
  // typing is already None at this point, so a blur() reached through the focus change would
  // return at once and not commit a second time.
  controls.focus(nullptr);
  repaint = true;
  relayout = true;
}

// Leaves typing, text and focus alone, so the rejected entry can be corrected in place.
// startTyping and closeField clear the flag.
void Editor::refuse() {
  fieldError = true;
  repaint = true;
}

// Returns true when the commit was carried out or there was nothing to change. False means
// cancelled, refused, or an ask entry that was not sent; in the last two cases the field stays
// open.
bool Editor::finishTyping(bool commit) {
  clipboardToken.reset();
  // A copy, because the calls below can change or rebuild field while the text is still needed.
  const std::string text = field.text;
  if (!commit) {
    closeField();
    return false;
  }
  switch (typing) {
    case Typing::None:
      return false;
    case Typing::Rename:
      // An unchanged name counts as success and never reaches the controller.
      if (text == renameFrom) {
        closeField();
        return true;
      }
      if (!controller.renameUserPreset(renameFrom, text)) {
        refuse();
        return false;
      }
      readUserPresets();
      follow();
      closeField();
      return true;
    case Typing::Value: {
      // An untouched field closes without writing. Its text is only a formatted number, so storing
      // it again could replace the exact value with a shortened one.
      if (valueParam < 0 || size_t(valueParam) >= formant::params::kParamCount || !fieldEdited) {
        closeField();
        return true;
      }
      using namespace formant::params;
      const ParamDef& def = kParams[size_t(valueParam)];
      const bool triplet = values[size_t(kParamIndices[RepeatTriplet])] >= 0.5;
      double v = 0;
      // The finite check is needed because NaN passes through both clamp and round unchanged.
      if (!parseParam(def.id, text.c_str(), &v, triplet) || !std::isfinite(v)) {
        refuse();
        return false;
      }
      // A number out of range is pulled in, not refused. With a stepped range of 0 to 2, typing 7
      // gives 2 and typing 1.4 gives 1.
      v = std::clamp(v, def.min, def.max);
      if (def.stepped) v = std::round(v);
      // The dial holds a fraction of the range: 45 in a range of 20 to 120 becomes 0.25. The test
      // keeps an empty range from dividing by zero.
      if (valueDial != nullptr && def.max > def.min)
        valueDial->value = float((v - def.min) / (def.max - def.min));
      set(valueParam, v);
      // Must come last, since it resets valueParam and valueDial, which the lines above still use.
      closeField();
      return true;
    }
    case Typing::AskKey:
      if (blank(text)) return false;
      if (!controller.keepAskKey(text)) {
        refuse();
        return false;
      }
      // A kept key moves the panel on to the question: the same field is rebuilt with
      // savedQuestion in place of the key text.
      askKeyPage = false;
      followAsked(false);
      startTyping(Typing::AskQuestion, askFieldBox(), savedQuestion);
      return true;
    case Typing::AskQuestion:
      // A question is not sent while another is still being answered; the typed text stays in the
      // field.
      if (blank(text) || asked.state == EditorController::Asked::kAsking) return false;
      savedQuestion = text;
      controller.ask(text);
      followAsked(false);
      // followAsked may have changed what is being typed, so the text is selected again only if
      // the question field is still the open one.
      if (typing == Typing::AskQuestion) {
        field.anchor = 0;
        field.caret = field.text.size();
      }
      repaint = true;
      return true;
  }
  return false;
}

void Editor::startValueField(Dial dial, Point at) {
  if (dial.control == nullptr || dial.index < 0 ||
      size_t(dial.index) >= formant::params::kParamCount)
    return;
  using namespace formant::params;
  valueParam = dial.index;
  valueDial = dial.control;
  const ParamDef& def = kParams[size_t(dial.index)];
  const bool triplet = values[size_t(kParamIndices[RepeatTriplet])] >= 0.5;
  char number[32] = {};
  formatParamNumber(def.id, values[size_t(dial.index)], number, sizeof number, triplet);
  // Centres the 96 by 26 box on the point, then keeps it in the window: a click at 300, 200 puts
  // its corner at 252, 187, while x = 10 would give -38 and is held at 4.
  const Rect box{std::clamp(at.x - 48, 4.0f, 606.0f), std::clamp(at.y - 13, 4.0f, 800.0f), 96, 26};
  startTyping(Typing::Value, box, number);
}

// Only the dial that was last right-clicked can be typed into. If index is not that dial's, it
// returns false and leaves the menu open.
bool Editor::typeValue(int index) {
  if (!typesValue(index)) return false;
  const Dial dial = lastRightClick.dial;
  if (dial.control == nullptr || dial.index != index) return false;
  closeDialMenu();
  startValueField(dial, lastRightClick.point);
  noteInput();
  return true;
}

// Losing the keyboard commits a name or a value, but leaves the ask fields as they are, so a
// half-written question is not sent. A refused entry stays open with its error edge.
void Editor::blur() {
  if (typing != Typing::Rename && typing != Typing::Value) return;
  finishTyping(true);
}

void Editor::drawField(tarn::ui::Canvas& canvas) {
  if (typing == Typing::None || !uiFont) return;
  const bool ask = typing == Typing::AskQuestion || typing == Typing::AskKey;
  if (ask && cardTurn < 1) return;
  const Rect box = fieldBox;
  const tarn::ui::BitmapFont& font = *uiFont;
  const float size = field.textSize;
  const auto all = [](float r) { return tarn::ui::Radii{r, r, r, r}; };

  // 1-2. The shadow and the box.
  if (!ask) canvas.boxShadow(box, all(6), {0, 3, 10, 1, withAlpha(kDropShadow, 0.6f), false});
  // The error colour is tested first, so a refused key shows it in the ask panel as well.
  const tarn::ui::Color edge = fieldError ? kPink
                               : ask      ? withAlpha(kPillEdgeHot, kPresetMenuEdge)
                                          : kOversamplingOn;
  canvas.box(box, kMenuBack, all(6), {1, 1, 1, 1}, edge);

  const float top = ask ? 7 : 5;
  const auto caretLine = [&](float x, float from) {
    canvas.line({x, box.y + from}, {x, box.y + box.height - from}, 1.5f, kText);
  };
  const tarn::ui::Color highlight = withAlpha(kOversamplingOn, 0.35f);

  // 3. The key field shows its masked form only.
  if (typing == Typing::AskKey && !field.text.empty()) {
    // Caret and selection offsets refer to the real text and do not fit the masked form. So any
    // selection highlights the whole mask, and the caret sits at its end.
    const std::string masked = shortKey(field.text);
    const float w = tarn::ui::measureText(masked, font, size);
    const float x = box.x + field.textInset;
    if (field.caret != field.anchor)
      canvas.box({x, box.y + 4, w, box.height - 8}, highlight, all(2));
    label(canvas, {x, box.y, box.width - field.textInset, box.height}, masked.c_str(), size, kText,
          tarn::ui::Align::Left, false);
    if (caretShown) caretLine(x + w, 5);
    return;
  }

  // 4. The text, clipped, with its selection and caret.
  Rect clip{box.x + 2, box.y + 2, box.width - 4, box.height - 4};
  // Keeps long questions out of the 25 units at the right where the clear button goes.
  if (typing == Typing::AskQuestion) clip.width -= 25;
  canvas.pushClip(clip, all(4));
  const float x = box.x + field.textInset - field.textScroll;
  const std::string& t = field.text;
  const size_t n = t.size();
  // The caret may lie on either side of the anchor: caret 2 and anchor 5 give a = 2 and b = 5. The
  // limit to n keeps both offsets inside the text.
  const size_t a = std::min(std::min(field.caret, field.anchor), n);
  const size_t b = std::min(std::max(field.caret, field.anchor), n);
  if (a != b) {
    const float x0 = x + tarn::ui::measureText(std::string_view(t).substr(0, a), font, size);
    const float x1 = x + tarn::ui::measureText(std::string_view(t).substr(0, b), font, size);
    canvas.box({x0, box.y + 4, x1 - x0, box.height - 8}, highlight, all(2));
  }
  // The width grows by textScroll because x moved left by the same amount, so the label's right
  // end stays put as the text scrolls.
  label(canvas, {x, box.y, box.width + field.textScroll, box.height}, t.c_str(), size, kText,
        tarn::ui::Align::Left, false);
  if (typing == Typing::AskKey && t.empty())
    label(canvas, {x + 4, box.y, box.width, box.height}, "Paste your Anthropic API key", size,
          kFaintText, tarn::ui::Align::Left, false);
  if (caretShown) {
    const size_t c = std::min(field.caret, n);
    caretLine(x + tarn::ui::measureText(std::string_view(t).substr(0, c), font, size), top);
  }
  // Pairs with the pushClip above; the masked key branch returns before that push, so it needs no
  // pop.
  canvas.popClip();
  // 5. The question's clear button is the ask panel's to paint.
}

}  // namespace editor
