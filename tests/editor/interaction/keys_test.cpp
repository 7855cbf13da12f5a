// Keys, typed text, the clipboard and the text field against the recording fake controller: what a
// key does in each field kind and with no field, what a paste keeps, a clipboard answer voided by
// what the user did meanwhile, and each field kind's commit.
#include <string>
#include <vector>

#include "engine/value_text.h"
#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

using tarn::ui::Key;
using Typing = Editor::Typing;
using Asked = editor::EditorController::Asked;

class Keys : public Interaction {
 protected:
  // The value field of knob row 0 (Cutoff), right-clicked at `at`.
  void openValue(Point at = {100, 100}) {
    e().startValueField({&e().knobs[kCutoffRow], Editor::kKnobParam[kCutoffRow]}, at);
    host.take();
  }
  // The ask panel shown with the assistant ready, and a field of `kind` open in it.
  void openAsk(Typing kind, int state = Asked::kReady) {
    host.assistant.state = state;
    e().followAsked(false);
    e().cardBack = true;
    e().cardTurn = 1;
    e().askPanelShown = true;
    e().startTyping(kind, {224, 300, 200, 28}, e().savedQuestion);
    host.take();
  }
  void type(std::string_view t) { EXPECT_TRUE(e().text(t)); }
  bool press(Key k, unsigned modifiers = 0) {
    const bool used = e().key(k, true, modifiers);
    e().key(k, false, modifiers);
    return used;
  }
  // The field's text after pasting `clip` into an emptied field of `kind`.
  std::string pasted(Typing kind, const std::string& clip) {
    if (kind == Typing::Value) {
      openValue();
    } else {
      openAsk(kind);
    }
    e().text("x");
    press(Key::Backspace);
    host.clipboard = clip;
    EXPECT_TRUE(press(Key::V, kCommand));
    return e().field.text;
  }
};

TEST_F(Keys, ValueFieldPlacedAroundTheClickOnTheCanvasAndPrefilled) {
  struct Case {
    Point at;
    float x, y;
  };
  for (const Case& c : {Case{{10, 10}, 4, 4}, Case{{700, 825}, 606, 800}, Case{{300, 200}, 252, 187}}) {
    openValue(c.at);
    EXPECT_EQ(e().typing, Typing::Value);
    EXPECT_EQ(e().fieldBox.x, c.x);
    EXPECT_EQ(e().fieldBox.y, c.y);
    EXPECT_EQ(e().fieldBox.width, 96);
    EXPECT_EQ(e().fieldBox.height, 26);
    e().finishTyping(false);
  }
  // Prefilled with the number alone, all of it selected.
  char number[32];
  params::formatParamNumber(params::Cutoff, value(params::Cutoff), number, sizeof number, false);
  openValue();
  EXPECT_EQ(e().field.text, number);
  EXPECT_EQ(e().field.anchor, 0u);
  EXPECT_EQ(e().field.caret, e().field.text.size());
  // A dial without a control or index opens nothing.
  e().finishTyping(false);
  e().startValueField({nullptr, 0}, {100, 100});
  e().startValueField({&e().knobs[kCutoffRow], -1}, {100, 100});
  EXPECT_EQ(e().typing, Typing::None);
}

TEST_F(Keys, ValueFieldCommits) {
  // Untouched: Return closes it and changes nothing.
  openValue();
  EXPECT_TRUE(press(Key::Enter));
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(host.take(), Calls{});

  // Refused text keeps the field in the error colour until the next edit.
  openValue();
  type("abc");
  press(Key::Enter);
  EXPECT_EQ(e().typing, Typing::Value);
  EXPECT_TRUE(e().fieldError);
  EXPECT_EQ(host.take(), Calls{});
  press(Key::A, kCommand);
  type("440");
  EXPECT_FALSE(e().fieldError);
  press(Key::Enter);
  EXPECT_EQ(e().typing, Typing::None);
  double want = 0;
  ASSERT_TRUE(params::parseParam(params::Cutoff, "440", &want, false));
  EXPECT_EQ(value(params::Cutoff), want);
  const int cutoff = index(params::Cutoff);
  EXPECT_EQ(host.take(), (Calls{"beginEdit " + std::to_string(cutoff),
                                "edit " + std::to_string(cutoff) + " " + std::to_string(want),
                                "endEdit " + std::to_string(cutoff)}));

  // A stepped parameter is clamped and rounded half away from zero.
  const int pitch = index(params::RepeatPitch);
  for (const auto& [typed, expect] : std::vector<std::pair<std::string, double>>{
           {"2.5", 3}, {"-2.5", -3}, {"99", 24}}) {
    e().startValueField({&e().repeatSwitch, pitch}, {100, 100});
    press(Key::A, kCommand);
    type(typed);
    press(Key::Enter);
    EXPECT_EQ(e().typing, Typing::None) << typed;
    EXPECT_EQ(value(params::RepeatPitch), expect) << typed;
  }
}

TEST_F(Keys, KeysWithAFieldOpen) {
  // Escape cancels a value field without a change.
  openValue();
  type("0");
  EXPECT_TRUE(press(Key::Escape));
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(host.take(), Calls{});

  // Every key is taken; Tab moves nowhere; the caret keys edit through the controls.
  openValue();
  press(Key::A, kCommand);
  type("12");
  for (const Key k : {Key::Tab, Key::Space, Key::Up, Key::Z, Key::PageDown})
    EXPECT_TRUE(press(k)) << int(k);
  EXPECT_TRUE(press(Key::Tab, kCommand));
  EXPECT_EQ(e().field.text, "12");
  press(Key::Left);
  press(Key::Backspace);
  EXPECT_EQ(e().field.text, "2");
  EXPECT_EQ(e().field.caret, 0u);
  EXPECT_TRUE(e().key(Key::Right, false, 0));  // a release too
  EXPECT_TRUE(e().fieldEdited);
  e().finishTyping(false);

  // Escape in the question closes the ask panel; the question waits for it to open again.
  openAsk(Typing::AskQuestion);
  type("make it brighter");
  EXPECT_TRUE(press(Key::Escape));
  EXPECT_FALSE(e().cardBack);
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(e().savedQuestion, "make it brighter");
  openAsk(Typing::AskQuestion);
  EXPECT_EQ(e().field.text, "make it brighter");
}

TEST_F(Keys, KeysWithNoFieldOpen) {
  EXPECT_FALSE(press(Key::Escape));
  EXPECT_FALSE(e().key(Key::Z, false, kCommand));
  // Nothing to undo or redo: the host may use the key.
  EXPECT_FALSE(press(Key::Z, kCommand));
  EXPECT_FALSE(press(Key::Y, kCommand));
  EXPECT_EQ(host.take(), Calls{});
  host.undoable = host.redoable = true;
  host.undoes = host.redoes = true;
  struct Case {
    Key key;
    unsigned modifiers;
    const char* call;
  };
  for (const Case& c : {Case{Key::Z, kCommand, "undo"}, Case{Key::Z, kCommand | kShift, "redo"},
                        Case{Key::Y, kCommand, "redo"}}) {
    EXPECT_TRUE(press(c.key, c.modifiers));
    EXPECT_EQ(host.take(), Calls{c.call});
  }
  EXPECT_FALSE(press(Key::Z));  // without Command
  // Escape closes an open layer.
  e().cardBack = true;
  EXPECT_TRUE(press(Key::Escape));
  EXPECT_FALSE(e().cardBack);
  e().presetMenuOpen = true;
  e().deletingPreset = 0;
  EXPECT_TRUE(press(Key::Escape));
  EXPECT_EQ(e().deletingPreset, -1);
  EXPECT_TRUE(e().presetMenuOpen);
  EXPECT_TRUE(press(Key::Escape));
  EXPECT_FALSE(e().presetMenuOpen);
}

TEST_F(Keys, PasteKeepsCleanUtf8) {
  const std::string twoByte = "\xC3\xA9";      // é
  const std::string fourByte = "\xF0\x9F\x8E\xB5";  // a musical note
  struct Case {
    const char* name;
    Typing kind;
    std::string clip;
    std::string kept;
  };
  const std::vector<Case> cases{
      {"tab and newline", Typing::Value, "a\tb\nc", "abc"},
      {"control and delete bytes", Typing::Value, std::string("a\0b\x7F\x1B", 5) + "c", "abc"},
      {"spaces in the key field", Typing::AskKey, "sk ant 12", "skant12"},
      {"spaces in the question", Typing::AskQuestion, "more air please", "more air please"},
      {"2000 ASCII", Typing::AskQuestion, std::string(2000, 'q'), std::string(1024, 'q')},
      {"1023 and a two-byte character", Typing::AskQuestion, std::string(1023, 'q') + twoByte + "zz",
       std::string(1023, 'q') + twoByte},
      {"1023 and a four-byte character", Typing::AskQuestion,
       std::string(1023, 'q') + fourByte + "zz", std::string(1023, 'q') + fourByte},
      {"stray continuation bytes", Typing::AskQuestion, "a" + std::string(3000, '\x80') + "b", "ab"},
      {"invalid sequences", Typing::AskQuestion,
       "a\xC0\x80" "b\xED\xA0\x80" "c\xF5\x80\x80\x80" "d\xE2\x82" "e\xFF" + twoByte,
       "abcde" + twoByte},
      {"1 MiB", Typing::AskQuestion, std::string(1 << 20, 'm'), std::string(1024, 'm')},
      {"nothing left", Typing::Value, "\t\n\x80", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pasted(c.kind, c.clip), c.kept) << c.name;
    e().finishTyping(false);
    e().closeCardBack();
  }
  // Typed text is cleaned as a paste is.
  openValue();
  press(Key::A, kCommand);
  type("1\x80\t2");
  EXPECT_EQ(e().field.text, "12");
}

TEST_F(Keys, LateClipboardAnswerLandsOnlyInAnUntouchedField) {
  host.lateClipboard = true;
  host.clipboard = "42";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases{
      {"nothing", [] {}},
      {"a key", [&] { press(Key::Left); }},
      {"text", [&] { e().text("7"); }},
      {"a press", [&] { click({120, 110}); }},
      {"another field", [&] { openValue({300, 300}); }},
      {"the field closed", [&] { e().finishTyping(false); }},
  };
  for (const Case& c : cases) {
    openValue();
    press(Key::A, kCommand);
    type("1");
    press(Key::V, kCommand);
    ASSERT_TRUE(host.clipboardAnswer) << c.name;
    c.meanwhile();
    const std::string before = e().field.text;
    host.clipboardAnswer(host.clipboard);
    host.clipboardAnswer = nullptr;
    if (c.name == std::string("nothing"))
      EXPECT_EQ(e().field.text, "142") << c.name;
    else
      EXPECT_EQ(e().field.text, before) << c.name;
    e().finishTyping(false);
  }
}

TEST_F(Keys, CopyAndCut) {
  openValue();
  press(Key::A, kCommand);
  type("12345");
  press(Key::Home, kShift);  // the whole text selected
  e().field.anchor = 1;
  e().field.caret = 3;
  EXPECT_TRUE(press(Key::C, kCommand));
  EXPECT_EQ(host.take(), Calls{"setClipboardText 23"});
  EXPECT_EQ(e().field.text, "12345");
  EXPECT_TRUE(press(Key::X, kCommand));
  EXPECT_EQ(host.take(), Calls{"setClipboardText 23"});
  EXPECT_EQ(e().field.text, "145");
  // Nothing selected: nothing copied.
  EXPECT_TRUE(press(Key::C, kCommand));
  EXPECT_EQ(host.take(), Calls{});
  e().finishTyping(false);

  // The key field keeps the key off the clipboard.
  openAsk(Typing::AskKey, Asked::kNoKey);
  type("sk-ant-secret-key-0123456789");
  press(Key::A, kCommand);
  press(Key::C, kCommand);
  press(Key::X, kCommand);
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_EQ(e().field.text, "sk-ant-secret-key-0123456789");
}

TEST_F(Keys, RenameCommits) {
  host.userPresets = {"Alpha", "Beta"};
  e().readUserPresets();
  e().presetMenuOpen = true;
  e().layout();
  e().renameButtons[1].onChange();
  ASSERT_EQ(e().typing, Typing::Rename);
  EXPECT_EQ(e().field.text, "Beta");
  // Its own name: closed without asking.
  press(Key::Enter);
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(host.take(), Calls{});
  // A refused name stays open in the error colour; a good one closes.
  e().renameButtons[1].onChange();
  host.renames = false;
  type("Gamma");
  press(Key::Enter);
  EXPECT_EQ(e().typing, Typing::Rename);
  EXPECT_TRUE(e().fieldError);
  host.renames = true;
  host.userPresets = {"Alpha", "Gamma"};
  press(Key::Enter);
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(host.take(), (Calls{"renameUserPreset Beta > Gamma", "renameUserPreset Beta > Gamma"}));
  EXPECT_EQ(e().presetNames, (std::vector<std::string>{"Alpha", "Gamma"}));
}

TEST_F(Keys, AskFieldsCommit) {
  // A key of blanks does nothing; a kept key turns the field into the question.
  openAsk(Typing::AskKey, Asked::kNoKey);
  type("   ");
  EXPECT_FALSE(e().finishTyping(true));
  EXPECT_EQ(host.take(), Calls{});
  host.keepsKey = false;
  press(Key::A, kCommand);
  type("sk-ant-1");
  EXPECT_FALSE(e().finishTyping(true));
  EXPECT_TRUE(e().fieldError);
  EXPECT_EQ(e().typing, Typing::AskKey);
  host.keepsKey = true;
  host.assistant.state = Asked::kReady;
  e().savedQuestion = "warmer";
  EXPECT_TRUE(e().finishTyping(true));
  EXPECT_EQ(e().typing, Typing::AskQuestion);
  EXPECT_EQ(e().field.text, "warmer");
  EXPECT_EQ(host.take(), (Calls{"keepAskKey sk-ant-1", "keepAskKey sk-ant-1"}));

  // The question: blanks do nothing; a send keeps it, all selected; nothing while asking.
  press(Key::A, kCommand);
  type(" \t ");
  press(Key::Enter);
  EXPECT_EQ(host.take(), Calls{});
  press(Key::A, kCommand);
  type("darker");
  press(Key::Enter);
  EXPECT_EQ(host.take(), Calls{"ask darker"});
  EXPECT_EQ(e().typing, Typing::AskQuestion);
  EXPECT_EQ(e().field.anchor, 0u);
  EXPECT_EQ(e().field.caret, 6u);
  host.assistant.state = Asked::kAsking;
  e().followAsked(false);
  press(Key::Enter);
  EXPECT_EQ(host.take(), Calls{});

  // Losing the keyboard leaves the question open but commits a value field.
  e().blur();
  EXPECT_EQ(e().typing, Typing::AskQuestion);
  e().closeCardBack();
  openValue();
  type("0");
  e().blur();
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(host.take().size(), 3u);
}

TEST_F(Keys, ShortKeyMasksTheKey) {
  EXPECT_EQ(Editor::shortKey(""), "");
  EXPECT_EQ(Editor::shortKey(std::string(15, 'k')), std::string(15, '*'));
  EXPECT_EQ(Editor::shortKey("sk-ant-0123456789abcdefghijklmnopqrstuvwxyz"), "sk-ant-...wxyz");
  EXPECT_EQ(Editor::shortKey("0123456789abcdef"), "0123456...cdef");
}

TEST_F(Keys, AcceptsText) {
  EXPECT_FALSE(e().acceptsText("a"));
  e().presetMenuOpen = true;
  EXPECT_TRUE(e().acceptsText("a"));
  EXPECT_FALSE(e().acceptsText(""));
  EXPECT_FALSE(e().acceptsText(" "));
  e().presetFindText = "a";
  e().presetFindTime = e().lastTickTime - 1'000'000'000;
  EXPECT_TRUE(e().acceptsText(" "));
  e().presetFindTime = e().lastTickTime - 1'000'000'001;
  EXPECT_FALSE(e().acceptsText(" "));
  e().deletingPreset = 0;
  EXPECT_FALSE(e().acceptsText("a"));
  e().deletingPreset = -1;
  e().presetMenuOpen = false;
  openValue();
  EXPECT_TRUE(e().acceptsText(" "));
}

}  // namespace
}  // namespace interaction_test
