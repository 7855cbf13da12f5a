// The tool server: its four definitions member for member, dispatch by exact name, the text
// result, and folders made whole.
#include "assistant/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tarn/json.h"

namespace mcp = formant::mcp;
namespace fs = std::filesystem;
using tarn::Json;
using namespace std::string_literals;

namespace {

// The definitions as the model is offered them, members in order.
constexpr char kTools[] = R"([
{"name": "quenz_controls", "title": "quenz's controls",
 "description": "Every control a quenz sound sets, section by section: its range, its default, what it does, and how to write its values. Read it before choosing settings.",
 "inputSchema": {"type": "object", "properties": {}},
 "annotations": {"readOnlyHint": true, "destructiveHint": false, "openWorldHint": false}},
{"name": "quenz_presets", "title": "quenz's presets",
 "description": "The factory presets, each with what it sounds like and how it's set, and the user's own presets: examples to start from or learn from.",
 "inputSchema": {"type": "object", "properties": {}},
 "annotations": {"readOnlyHint": true, "destructiveHint": false, "openWorldHint": false}},
{"name": "quenz_current_sound", "title": "The sound in quenz",
 "description": "The sound in the quenz window open in the user's DAW: the preset it came from, whether it's been edited, and how it's set.",
 "inputSchema": {"type": "object", "properties": {}},
 "annotations": {"readOnlyHint": true, "destructiveHint": false, "openWorldHint": false}},
{"name": "quenz_set_sound", "title": "Set quenz's sound",
 "description": "Saves a sound as a preset in the user's quenz presets folder and loads it into the quenz window open in their DAW, as one step they can undo there. Starts from start_from and changes the settings given. Answers with the sound as it was set, so a value read otherwise than meant shows.",
 "inputSchema": {"type": "object",
  "properties": {
   "name": {"type": "string", "description": "The preset's name, as quenz's preset menu will show it: a few words for the sound."},
   "settings": {"type": "object", "description": "Control name to value, as quenz_controls lists them: {\"Cutoff\": \"900 Hz\", \"Vowel\": \"O\", \"Cutoff LFO\": \"30%\"}. Every control left out stays as it is in start_from.",
    "additionalProperties": {"type": ["string", "number", "boolean"]}},
   "start_from": {"type": "string", "description": "What to start from: \"current\" for the sound in the open window, or a factory or user preset's name. Init, every control at its default, when left out."},
   "replace": {"type": "boolean", "description": "True to save over the user's preset of this name. Only for one this conversation saved, and the user hasn't saved over since; otherwise a taken name gets a number."}},
  "required": ["name", "settings"]},
 "annotations": {"readOnlyHint": false, "destructiveHint": false, "openWorldHint": false}}
])";

TEST(ToolServer, OffersTheFourToolsMemberForMember) {
  // The literal is raw, so its \" sequences reach the parser as JSON escapes. Parsing and dumping
  // it again removes its line layout from the comparison.
  const auto expected = Json::parse(kTools);
  ASSERT_TRUE(expected);
  // dump() writes members in their order, so equal texts mean equal trees in equal order.
  EXPECT_EQ(mcp::Server::tools().dump(2), expected->dump(2));
}

// A known name gives a result and any other gives none, which is how a caller tells an unknown
// tool from one that answered with an error.
TEST(ToolServer, CallsAToolOnlyByItsExactName) {
  mcp::Server server({});
  const auto controls = server.call("quenz_controls", Json::makeObject());
  ASSERT_TRUE(controls);
  // The expected text comes from controls() itself, so rewording the reference does not break this
  // test.
  EXPECT_EQ(controls->dump(), mcp::textContent(server.controls(), false).dump());

  // The s suffix keeps embedded zero bytes: "quenz_controls\0"s has 15 characters, and a
  // comparison that stopped at the zero would take it for the 14-character tool name.
  for (const std::string& name :
       {"QUENZ_CONTROLS"s, "quenz_control"s, "quenz"s, ""s, "quenz_controls "s, " quenz_controls"s,
        "quenz_controls\0"s, "quenz_set_sound\0x"s, "quenz_controls_"s}) {
    EXPECT_FALSE(server.call(name, Json::makeObject())) << name;
  }
}

// Each of the four must give a result, not none: the tool was found, and its refusal travels as
// text with the error flag set. An empty object lacks the name as well, so this also fixes that
// the complaint about settings is the one given.
TEST(ToolServer, SetSoundTakesArgumentsThatAreNoObjectAsAnEmptyOne) {
  mcp::Server server({});
  Json array = Json::makeArray();
  array.push(Json::makeString("x"));
  for (const Json& arguments : {Json::makeObject(), array, Json::makeString("x"), Json()}) {
    const auto result = server.call("quenz_set_sound", arguments);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(),
              mcp::textContent("settings must be an object of control names to values.", true)
                  .dump());
  }
}

// The expected strings are raw, so \n in them is a backslash and an n: the line break has to come
// out escaped. Empty text still gets its block.
TEST(ToolServer, TextContentHasOneTextBlockAndTheErrorFlag) {
  EXPECT_EQ(mcp::textContent("Saved \"Wah\"\n", false).dump(),
            R"({"content":[{"type":"text","text":"Saved \"Wah\"\n"}],"isError":false})");
  EXPECT_EQ(mcp::textContent("", true).dump(),
            R"({"content":[{"type":"text","text":""}],"isError":true})");
}

// Whole means absolute, with "." and ".." resolved. The paths need not exist, and a relative one
// is taken from the current folder, which is read first so that the test holds wherever it runs.
TEST(ToolServer, MakesFoldersWhole) {
  const fs::path here = fs::current_path();
  // Empty stays empty. Were it joined to the current folder, a folder that was not given would
  // turn into a real one.
  EXPECT_EQ(mcp::Server::whole(""), fs::path());
  EXPECT_EQ(mcp::Server::whole("a/../b"), here / "b");
  // The trailing slash matters: std::filesystem::path compares element by element, and "a/b/" has
  // an empty last element that "a/b" lacks.
  EXPECT_EQ(mcp::Server::whole("a/./b/"), here / "a/b/");
  EXPECT_EQ(mcp::Server::whole("/x/./y/../z"), fs::path("/x/z"));
  // Nothing lies above the root, so a ".." there is dropped.
  EXPECT_EQ(mcp::Server::whole("/../x"), fs::path("/x"));

  // The constructor must apply the same rules to both folders: "settings/../s" becomes "s" in the
  // current folder, and the final "." of "/p//q/." leaves a trailing slash.
  mcp::Server server({"settings/../s", "/p//q/."});
  EXPECT_EQ(server.settingsFolder, here / "s");
  EXPECT_EQ(server.presetsFolder, fs::path("/p/q/"));
  EXPECT_FALSE(server.windowPresetsFolder);
  EXPECT_FALSE(server.refusedFolder);
  // The bare count is compared, so changing the duration's unit changes this number even if the
  // wait stays as long.
  EXPECT_EQ(server.answerWait.count(), 4000);
  // An empty folder also passes through the constructor unchanged.
  EXPECT_EQ(mcp::Server({}).settingsFolder, fs::path());
}

}  // namespace
