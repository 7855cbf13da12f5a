// The ask panel on the Formant card's back, in each state of the assistant: its mode, the field as
// painted, the note line, the send and key buttons, the key icon and the clear button; a stored
// key shows only masked.
#include <string>
#include <vector>

#include "tests/editor/paint/menus/menus_fixture.h"

namespace menus_test {
namespace {

using Asked = editor::EditorController::Asked;
using Typing = Editor::Typing;

// With the base theme the panel's top is 174: the field is (200, 298, 306, 28).
constexpr float kTop = 174;
constexpr Rect kField{200, 298, 306, 28};

class AskPanel : public MenusTest {
 protected:
  std::vector<Drawn> show(int32_t state, Typing typing = Typing::None, std::string text = {}) {
    editor->asked.state = state;
    editor->asked.text = state >= Asked::kAnswer ? "What came back" : "";
    editor->cardBack = true;
    editor->askPanelShown = true;
    editor->cardTurn = 1;
    editor->typing = typing;
    editor->field.text = std::move(text);
    editor->layout();
    return draw(&Editor::drawAskPanel);
  }
  // The send button's look: 1 primary, 0 plain, -1 disabled, -2 not found.
  static int sendLook(const std::vector<Drawn>& shapes, float x) {
    const int i = find(shapes, boxAt({x, kTop + 228, 120, 30}));
    if (i < 0) return -2;
    const Drawn& d = shapes[size_t(i)];
    if (sameColour(d.fill, editor::withAlpha(editor::kOversamplingOn, 0.2f))) return 1;
    if (sameColour(d.stroke, editor::withAlpha(editor::kPillEdge, 0.6f))) return -1;
    return 0;
  }
};

TEST_F(AskPanel, EachStateShowsItsModeNoteAndButtons) {
  struct Case {
    const char* what;
    int32_t state;
    bool keyPage;
    Typing typing;
    const char* text;
    const char* subtitle;
    const char* note;  // "" none
    float noteY;
    Color noteInk;
    const char* send;
    int look;
    const char* keyButton;  // "" none
  };
  const char* keyTitle = "Prompt to preset with Claude, using your own API key";
  const char* questionTitle = "Describe a sound or a change to this one";
  const char* kept = "Kept in your keychain and sent only to Anthropic";
  const Case cases[] = {
      {"no key", Asked::kNoKey, false, Typing::AskKey, "", keyTitle, kept, 162, editor::kDimText,
       "Save key", -1, "Get a key"},
      {"ready, blank",
       Asked::kReady,
       false,
       Typing::AskQuestion,
       " \t ",
       questionTitle,
       "",
       0,
       {},
       "Generate",
       -1,
       ""},
      {"ready, a question",
       Asked::kReady,
       false,
       Typing::AskQuestion,
       "wah",
       questionTitle,
       "",
       0,
       {},
       "Generate",
       1,
       ""},
      {"asking", Asked::kAsking, false, Typing::AskQuestion, "", questionTitle,
       "Reading the settings...", 194, editor::kDimText, "Stop", 1, ""},
      {"an answer", Asked::kAnswer, false, Typing::AskQuestion, "wah", questionTitle,
       "What came back", 194, editor::kText, "Generate", 1, ""},
      {"a failure", Asked::kFailure, false, Typing::AskQuestion, "wah", questionTitle,
       "What came back", 194, editor::kPinkLight, "Generate", 1, ""},
      {"the key page", Asked::kReady, true, Typing::AskKey, "", keyTitle, kept, 162,
       editor::kDimText, "Save key", -1, "Forget key"},
  };
  for (const Case& c : cases) {
    editor->askKeyPage = c.keyPage;
    editor->outcomeDismissed = false;
    editor->askNoteOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    editor->askNoteIndex = 0;
    const std::vector<Drawn> shapes = show(c.state, c.typing, c.text);
    EXPECT_TRUE(same(recordOf(c.subtitle), {200, kTop + 92, 306, 18})) << c.what;
    if (*c.note) {
      const Rect r = recordOf(c.note);
      EXPECT_TRUE(same(r, {200, kTop + c.noteY, 306, 18})) << c.what << " " << menus_test::show(r);
      EXPECT_TRUE(sameColour(inkIn(shapes, r), c.noteInk)) << c.what;
    }
    const bool keyMode = c.keyButton[0] != 0;
    const float sendX = keyMode ? 227 : 293;
    EXPECT_GT(recordOf(c.send).width, 0) << c.what;
    EXPECT_EQ(sendLook(shapes, sendX), c.look) << c.what;
    if (keyMode) {
      EXPECT_TRUE(same(recordOf(c.keyButton), {359, kTop + 228, 120, 30})) << c.what;
    }
    for (const char* other : {"Get a key", "Forget key"}) {
      if (!keyMode || std::string(other) != c.keyButton) {
        EXPECT_LT(recordOf(other).width, 0) << c.what << " " << other;
      }
    }
  }
  // A dismissed outcome shows no note.
  editor->outcomeDismissed = true;
  editor->askKeyPage = false;
  show(Asked::kFailure, Typing::AskQuestion, "wah");
  EXPECT_LT(recordOf("What came back").width, 0);
}

TEST_F(AskPanel, ThePaintedFieldGivesWayToTheOpenFieldOnceTurned) {
  // Turning: the field is painted with the question and its clear button.
  editor->cardTurn = 0.6f;
  editor->asked.state = Asked::kReady;
  editor->cardBack = editor->askPanelShown = true;
  editor->typing = Typing::AskQuestion;
  editor->field.text = "make it talk";
  editor->layout();
  std::vector<Drawn> shapes = draw(&Editor::drawAskPanel);
  EXPECT_GE(find(shapes, boxAt(kField, editor::kMenuBack)), 0);
  EXPECT_TRUE(same(recordOf("make it talk"), {208, 298, 306 - 37, 28}));
  const Point x{kField.x + kField.width - 14, kTop + 138};
  EXPECT_GE(
      find(shapes, lineAt({x.x - 3.5f, x.y + 3.5f}, {x.x + 3.5f, x.y - 3.5f}, editor::kDimText)),
      0);

  // Turned: the open field draws itself.
  shapes = show(Asked::kReady, Typing::AskQuestion, "make it talk");
  EXPECT_LT(find(shapes, boxAt(kField)), 0);
  EXPECT_LT(recordOf("make it talk").width, 0);

  // No field open: the placeholder in key mode, nothing in question mode.
  shapes = show(Asked::kNoKey);
  const Rect placeholder = recordOf("Paste your Anthropic API key");
  EXPECT_TRUE(same(placeholder, {212, 298, 290, 28}));
  EXPECT_TRUE(sameColour(inkIn(shapes, placeholder), editor::kFaintText));
  show(Asked::kReady);
  EXPECT_EQ(texts().size(), 2u) << "the subtitle and Generate: nothing in the field";
}

TEST_F(AskPanel, AKeyIsShownOnlyMasked) {
  const std::string key = "sk-ant-api03-SECRETSECRETSECRETSECRET-wxyz";
  editor->cardTurn = 0.6f;
  editor->asked.state = Asked::kNoKey;
  editor->cardBack = editor->askPanelShown = true;
  editor->typing = Typing::AskKey;
  editor->field.text = key;
  editor->fieldError = true;  // storing it failed
  editor->layout();
  const std::vector<Drawn> shapes = draw(&Editor::drawAskPanel);
  EXPECT_GT(recordOf("sk-ant-...wxyz").width, 0);
  for (const std::string& text : texts()) {
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
  const Rect note = recordOf("The key couldn't be kept in the keychain");
  EXPECT_TRUE(same(note, {200, kTop + 162, 306, 18}));
  EXPECT_TRUE(sameColour(inkIn(shapes, note), editor::kPinkLight));
  EXPECT_EQ(sendLook(shapes, 227), 0) << "a refused key is not primary";

  struct Case {
    std::string key, shown;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"abc", "***"}, Case{std::string(15, 'k'), std::string(15, '*')},
        Case{"0123456789abcdef", "0123456...cdef"}})
    EXPECT_EQ(Editor::shortKey(c.key), c.shown);
}

TEST_F(AskPanel, TheKeyIconByHoverKeyPageAndAsking) {
  const Point c{176 + 21, 190 + 19};
  struct Case {
    int32_t state;
    bool keyPage, hovered;
    Color disc;  // alpha -1: none
    Color ink;
  };
  const Color none{0, 0, 0, -1};
  for (const Case k :
       {Case{Asked::kReady, false, false, none, editor::kDimText},
        Case{Asked::kReady, false, true, editor::withAlpha(editor::kButtonHot, 0.8f),
             editor::kText},
        Case{Asked::kReady, true, false, editor::withAlpha(editor::kOversamplingOn, 0.25f),
             editor::kOversamplingLight},
        Case{Asked::kAsking, false, true, none, editor::kFaintText}}) {
    editor->askKeyPage = k.keyPage;
    editor->asked.state = k.state;
    editor->cardBack = editor->askPanelShown = true;
    editor->layout();
    editor->controls.hovered = k.hovered ? &editor->keyIcon : nullptr;
    const std::vector<Drawn> shapes = draw(&Editor::drawAskKeyIcon);
    const int disc = find(shapes, boxAt({c.x - 13, c.y - 13, 26, 26}));
    EXPECT_EQ(disc >= 0, k.disc.alpha >= 0) << k.state << k.keyPage << k.hovered;
    if (disc >= 0) {
      EXPECT_TRUE(sameColour(shapes[size_t(disc)].fill, k.disc));
    }
    const int shaft = find(shapes, lineAt({c.x - 0.5f, c.y}, {c.x + 6, c.y}));
    ASSERT_GE(shaft, 0);
    EXPECT_TRUE(sameColour(shapes[size_t(shaft)].fill, k.ink)) << k.state << k.keyPage << k.hovered;
  }
  editor->asked.state = Asked::kNoKey;
  EXPECT_TRUE(draw(&Editor::drawAskKeyIcon).empty()) << "no key, no icon";
}

}  // namespace
}  // namespace menus_test
