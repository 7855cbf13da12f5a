// The ask bar against the recording fake controller: opening the panel per assistant state, a key
// offered from the clipboard, the chips that fit and where they sit, a chip's text in the question,
// the notes' order per request and the outcome's dismissal.
#include <set>
#include <string>
#include <vector>

#include "editor/theme/layout.h"
#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

using Typing = Editor::Typing;
using Asked = editor::EditorController::Asked;

class Ask : public Interaction {
 protected:
  void state(int s, std::string text = "") {
    host.assistant.state = s;
    host.assistant.text = std::move(text);
  }
};

TEST_F(Ask, OpeningThePanelByState) {
  state(Asked::kUnavailable);
  e().openAskPanel();
  EXPECT_FALSE(e().cardBack);
  EXPECT_EQ(e().typing, Typing::None);

  state(Asked::kReady);
  e().savedQuestion = "kept";
  e().presetMenuOpen = true;
  e().openAskPanel();
  EXPECT_TRUE(e().cardBack);
  EXPECT_TRUE(e().askPanelShown);
  EXPECT_FALSE(e().presetMenuOpen);
  EXPECT_EQ(e().typing, Typing::AskQuestion);
  EXPECT_EQ(e().field.text, "kept");
  e().closeCardBack();

  // No key kept: the key field, offered what looks like a key on the clipboard.
  struct Case {
    std::string clip;
    std::string field;
  };
  const std::string key = "sk-ant-" + std::string(30, 'k');
  const std::vector<Case> cases{
      {"  " + key + "\n", key},
      {"sk-ant-" + std::string(13, 'k'), ""},    // 20 bytes: too short
      {"sk-ant-" + std::string(14, 'k'), "sk-ant-" + std::string(14, 'k')},
      {"sk-ant-" + std::string(1018, 'k'), ""},  // over 1024 bytes
      {"not a key at all, though long enough", ""},
  };
  state(Asked::kNoKey);
  for (const Case& c : cases) {
    host.clipboard = c.clip;
    e().openAskPanel();
    EXPECT_EQ(e().typing, Typing::AskKey);
    EXPECT_EQ(e().field.text, c.field) << c.clip;
    EXPECT_EQ(e().field.anchor, 0u);
    e().closeCardBack();
  }
  // A late clipboard answer after the user typed is dropped.
  host.lateClipboard = true;
  host.clipboard = key;
  e().openAskPanel();
  e().text("x");
  host.clipboardAnswer(host.clipboard);
  EXPECT_EQ(e().field.text, "x");
}

TEST_F(Ask, ChipsFitSideBySideCentredOnTheCard) {
  state(Asked::kReady);
  const float room = editor::formantCard.width - 48;
  for (int round = 0; round < 20; ++round) {
    e().random.seed(unsigned(round));
    e().pickAskSuggestions();
    std::set<int> seen;
    float left = 1e9f, right = -1e9f, last = -1e9f;
    int shown = 0;
    for (int slot = 0; slot < 4; ++slot) {
      const int chip = e().askChips[size_t(slot)];
      EXPECT_EQ(e().chips[size_t(slot)].label, e().askSuggestion(slot));
      const auto r = e().askSuggestionBounds(slot);
      if (chip < 0) {
        EXPECT_EQ(r.width, 0);
        continue;
      }
      EXPECT_TRUE(seen.insert(chip).second);  // no suggestion twice
      ASSERT_GT(r.width, 0);
      EXPECT_EQ(r.width, e().askSuggestionWidth(chip));
      EXPECT_GE(r.x, last);  // left to right with gaps
      last = r.x + r.width + 6;
      left = std::min(left, r.x);
      right = std::max(right, r.x + r.width);
      ++shown;
    }
    ASSERT_GT(shown, 0);
    EXPECT_LE(right - left, room);
    const float centre = editor::formantCard.x + editor::formantCard.width / 2;
    EXPECT_NEAR((left + right) / 2, centre, 0.51f);
  }

  // A chip fills the question, not the key field.
  e().openAskPanel();
  e().text("old words");
  e().takeAskSuggestion(0);
  EXPECT_EQ(e().field.text, e().askSuggestion(0));
  EXPECT_TRUE(e().fieldEdited);
  EXPECT_EQ(host.take(), Calls{});  // nothing is sent
  e().askKeyPage = true;
  e().startTyping(Typing::AskKey, Editor::Rect{224, 300, 200, 28}, "");
  e().takeAskSuggestion(1);
  EXPECT_EQ(e().field.text, "");
}

TEST_F(Ask, NotesReshuffledPerRequestAndOutcomeDismissedByClosing) {
  state(Asked::kReady);
  e().openAskPanel();
  e().random.seed(7);
  state(Asked::kAsking);
  e().followAsked(false);
  const auto order = e().askNoteOrder;
  std::set<int> notes(order.begin(), order.end());
  EXPECT_EQ(notes.size(), 10u);
  // The same state twice changes nothing.
  e().repaint = false;
  e().followAsked(false);
  EXPECT_FALSE(e().repaint);
  // The note changes every 3 s and starts over after 30 s.
  tickAfter(1000);
  tickAfter(1000 + 31000);
  EXPECT_EQ(e().askNoteIndex, 0);
  tickAfter(1000 + 3000);
  EXPECT_EQ(e().askNoteIndex, 1);

  state(Asked::kAnswer, "Done.");
  e().followAsked(false);
  EXPECT_TRUE(e().askOutcomeShown());
  e().closeCardBack();
  EXPECT_FALSE(e().askOutcomeShown());
  // A second request shows its own outcome.
  state(Asked::kAsking);
  e().followAsked(false);
  state(Asked::kFailure, "No network.");
  e().followAsked(false);
  EXPECT_TRUE(e().askOutcomeShown());
  // A key forgotten meanwhile: the key field replaces the question, which is kept.
  e().openAskPanel();
  e().text(" more");
  state(Asked::kNoKey);
  e().followAsked(false);
  EXPECT_EQ(e().typing, Typing::AskKey);
  EXPECT_NE(e().savedQuestion.find("more"), std::string::npos);
}

}  // namespace
}  // namespace interaction_test
