// quenz_set_sound's replies, word for word, with the window hooks bound to a real plug-in
// instance: arguments and what was there before, against the reply, its error flag, the presets
// folder afterwards and the window's sound.
#include <gtest/gtest.h>

#include <functional>

#include "sound/factory_presets.h"
#include "tests/set_sound/support.h"

namespace set_sound_test {
namespace {

using namespace formant::params;
using link_test::writePreset;

// Every row whose settings are absent, an array or a string expects this one text. One of them has
// an empty name as well, which fixes the order of the checks: settings first, then name.
constexpr char kSettingsRefusal[] = "settings must be an object of control names to values.";
// One text covers a missing name, a number, a slash, a leading dot and a name that is too long.
// The rule holds for the trimmed name: " .hidden" is refused because the dot comes first once the
// blank is gone. The 121-letter row is the shortest name over the limit.
constexpr char kNameRefusal[] =
    "name must be a preset name: some text, at most 120 characters, without / \\ : * ? \" < > | or "
    "a leading dot.";

// A sound saved before the call, as the user would have.
Values tripletSound() { return with(initValues(), {{RepeatTriplet, 1}, {Cutoff, 0.5}}); }

// Rows fill these fields by position, so moving or inserting one shifts the meaning of every row.
// A new field belongs at the end, where rows that leave it out get an empty value.
struct Case {
  // Goes into the trace of each failure, since all rows run inside one test.
  const char* what;
  // Runs on the fresh window before the test notes the sound and the undo state, so whatever it
  // changes counts as "what was there before". The test checks for an empty function first,
  // because calling one is an error.
  std::function<void(Window&)> before;  // may be empty
  // JSON text. If it doesn't parse, json() reports that and passes on a default value, so a typo
  // here can also show up as an unexpected reply.
  std::string arguments;
  // Compared whole, line ends included. The folder's path is unknown until the row's Window
  // exists, so expand() puts it in just before the comparison.
  std::string reply;  // "{P}": the presets folder
  // The result's isError, where a missing flag counts as false. A sound that was saved but
  // couldn't be loaded is no error; one that couldn't be saved is.
  bool error;
  // Names are separated by blanks and stand in byte order, where a blank comes before a dot: "Mine
  // 2.ffpreset Mine 3.ffpreset Mine.ffpreset".
  std::string files;  // the presets folder's names afterwards; "-" when there is none
  // The window's preset afterwards (loaded as one undo step); empty: the window's sound unchanged.
  std::string loaded;
};

// Each row gets its own Window, so rows don't depend on their order. Stored values run from 0 to 1
// while replies show units: the Cutoff of 0.5 in tripletSound() reads as 632 Hz, as 20 Hz x
// 1000^0.5 = 632.5 on a range of 20 Hz to 20 kHz. Where a row starts from a factory preset,
// settingsText() builds the expected list, so it follows changes to that preset.
const Case kCases[] = {
    // Refusals: nothing saved, nothing loaded.
    {"settings missing", {}, R"({"name": "A"})", kSettingsRefusal, true, "-", ""},
    {"settings an array", {}, R"({"name": "A", "settings": []})", kSettingsRefusal, true, "-", ""},
    {"settings checked before the name", {}, R"({"settings": "Cutoff 900 Hz", "name": ""})",
     kSettingsRefusal, true, "-", ""},
    {"name missing", {}, R"({"settings": {}})", kNameRefusal, true, "-", ""},
    {"name no string", {}, R"({"settings": {}, "name": 3})", kNameRefusal, true, "-", ""},
    {"name with a leading dot", {}, R"({"settings": {}, "name": " .hidden"})", kNameRefusal, true,
     "-", ""},
    {"name with a slash", {}, R"({"settings": {}, "name": "a/b"})", kNameRefusal, true, "-", ""},
    {"name of 121 bytes", {}, R"({"settings": {}, "name": ")" + std::string(121, 'n') + "\"}",
     kNameRefusal, true, "-", ""},
    {"unknown names first, then unreadable values, each once",
     {},
     R"({"name": "A", "settings": {"Cutoff": "loud", "Wobble": 1, "Mix": null,
         "Vowel Glide": 0.5, "Resonance": "35 percent", "Repeat Rate": "1/12"}})",
     "Nothing was saved or loaded.\n"
     "- \"Wobble\" isn't one of quenz's controls (quenz_controls lists them).\n"
     "- \"Vowel Glide\" isn't one of quenz's controls (quenz_controls lists them).\n"
     "- Couldn't read \"loud\" for Cutoff: it takes 20 Hz to 20.00 kHz.\n"
     "- Couldn't read null for Mix: it takes 0% to 100%.\n"
     "- Couldn't read \"35 percent\" for Resonance: it takes 0% to 100%.\n"
     "- Couldn't read \"1/12\" for Repeat Rate: it takes 1/16, 1/8, 1/4, 1/2, 1/1.\n",
     true, "-", ""},
    {"start_from names no preset",
     [](Window& w) { writePreset(w.temp.path, "x", tripletSound()); },
     R"({"name": "A", "settings": {}, "start_from": "../x"})",
     "There's no preset named \"../x\": start_from takes \"current\", Init, or a name "
     "quenz_presets lists.",
     true, "-", ""},
    {"start_from a path inside the folder",
     [](Window& w) {
       // The preset really exists at a/b inside the folder, so merely joining start_from to the
       // folder's path would find it. The refusal shows that a name is wanted, not a path.
       writePreset(w.presets / "a", "b", tripletSound());
       // Not asked for by this call, but it appears in the expected names, which shows that the
       // listing includes dot files.
       writePreset(w.presets, ".hidden", tripletSound());
     },
     R"({"name": "A", "settings": {}, "start_from": "a/b"})",
     "There's no preset named \"a/b\": start_from takes \"current\", Init, or a name quenz_presets "
     "lists.",
     true, ".hidden.ffpreset a", ""},

    // Saved and loaded.
    {"empty settings: the start sound as it is", {}, R"({"name": "  Blank\t", "settings": {}})",
     "Saved as \"Blank\" and loaded into the quenz window.\n"
     "As it differs from Init: nothing (it's Init)\n",
     false, "Blank.ffpreset", "Blank"},
    {"values of every kind, trimmed strings",
     {},
     R"({"name": "Talking", "settings": {"cut-off": " 1.2 kHz ", "Resonance": 35, "VOWEL":
         "A-E 40%", "Repeat": true, "Filter Mode": "hp", "Repeat Pitch": 5.4,
         "Formant Gain": "0,5 dB"}})",
     "Saved as \"Talking\" and loaded into the quenz window.\n"
     "Set: Cutoff 1.20 kHz, Resonance 35%, Vowel A-E 40%, Repeat On, Filter Mode HP, "
     "Repeat Pitch +5 st, Formant Gain +0.5 dB\n"
     "As it differs from Init: Cutoff 1.20 kHz, Resonance 35%, Formant Gain +0.5 dB, Repeat On, "
     "Repeat Pitch +5 st, Vowel A-E 40%, Filter Mode HP\n",
     false, "Talking.ffpreset", "Talking"},
    {"a number for a percentage is percent", {}, R"({"name": "R", "settings": {"Resonance": 0.35}})",
     "Saved as \"R\" and loaded into the quenz window.\n"
     "Set: Resonance 0%\n"
     "As it differs from Init: Resonance 0%\n",
     false, "R.ffpreset", "R"},
    {"a control named twice keeps the later value", {},
     R"({"name": "C", "settings": {"Repeat Count": "8x", "repeats": 3}})",
     "Saved as \"C\" and loaded into the quenz window.\n"
     "Set: Repeat Count 3x, Repeat Count 3x\n"
     "As it differs from Init: Repeat Count 3x\n",
     false, "C.ffpreset", "C"},
    {"a triplet rate sets Repeat Triplet", {}, R"({"name": "T", "settings": {"Repeat Rate": "1/8T"}})",
     "Saved as \"T\" and loaded into the quenz window.\n"
     "Set: Repeat Rate 1/8T\n"
     "As it differs from Init: Repeat Rate 1/8T, Repeat Triplet On\n",
     false, "T.ffpreset", "T"},
    {"a straight rate clears the start's Repeat Triplet",
     [](Window& w) { writePreset(w.presets, "Trip", tripletSound()); },
     R"({"name": "S", "settings": {"Repeat Rate": "1/8"}, "start_from": "TRIP"})",
     "Saved as \"S\" and loaded into the quenz window.\n"
     "Set: Repeat Rate 1/8\n"
     "As it differs from Init: Cutoff 632 Hz, Repeat Rate 1/8\n",
     false, "S.ffpreset Trip.ffpreset", "S"},
    {"Repeat Triplet given stands over a straight rate, and is listed first", {},
     R"({"name": "S", "settings": {"Repeat Rate": "1/8", "Repeat Triplet": "On"}})",
     "Saved as \"S\" and loaded into the quenz window.\n"
     "Set: Repeat Triplet On, Repeat Rate 1/8T\n"
     "As it differs from Init: Repeat Rate 1/8T, Repeat Triplet On\n",
     false, "S.ffpreset", "S"},
    {"a triplet rate wins over Repeat Triplet off", {},
     R"({"name": "S", "settings": {"Repeat Rate": "1/8T", "Repeat Triplet": "Off"}})",
     "Saved as \"S\" and loaded into the quenz window.\n"
     "Set: Repeat Triplet On, Repeat Rate 1/8T\n"
     "As it differs from Init: Repeat Rate 1/8T, Repeat Triplet On\n",
     false, "S.ffpreset", "S"},
    {"start_from blank is Init", [](Window& w) { w.instance.edit(indexOf(Mix), 0.5); },
     R"({"name": "I", "settings": {}, "start_from": " \t"})",
     "Saved as \"I\" and loaded into the quenz window.\n"
     "As it differs from Init: nothing (it's Init)\n",
     false, "I.ffpreset", "I"},
    {"start_from current, any case",
     [](Window& w) {
       // The index must stay the same as that of kPresets[1] in this row's expected reply.
       w.instance.plugin().loadPreset(1);
       // Comes after the load, which would replace it. The call sets Mix to 40%, so this 0.5 is
       // absent from the reply; it matters for the undo, which must bring back 0.5 and not the
       // preset's own Mix.
       w.instance.edit(indexOf(Mix), 0.5);
     },
     R"({"name": "Now", "settings": {"Mix": "40%"}, "start_from": "cUrReNt"})",
     "Saved as \"Now\" and loaded into the quenz window.\n"
     "Set: Mix 40%\n"
     "As it differs from Init: " +
         mcp::settingsText(with(formant::presets::kPresets[1].values, {{Mix, 0.4}})) + "\n",
     false, "Now.ffpreset", "Now"},
    {"start_from a factory preset in other case", {},
     std::string(R"({"name": "F", "settings": {}, "start_from": ")") +
         formant::presets::kPresets[2].name + " \"}",
     "Saved as \"F\" and loaded into the quenz window.\n"
     "As it differs from Init: " +
         mcp::settingsText(formant::presets::kPresets[2].values) + "\n",
     false, "F.ffpreset", "F"},

    // Names that are not used.
    {"quenz's own name gets a number", {}, R"({"name": "init", "settings": {}, "replace": true})",
     "Saved as \"init 2\" and loaded into the quenz window.\n"
     "(\"init\" is a name of quenz's own (a factory preset's, Init or \"current\"), so no sound is "
     "saved under it. To change this one again, use the name \"init 2\" with replace: true.)\n"
     "As it differs from Init: nothing (it's Init)\n",
     false, "init 2.ffpreset", "init 2"},
    {"a taken name gets the next free number",
     [](Window& w) {
       // Written straight to the folder, as a user's presets would be, and not through the server.
       writePreset(w.presets, "Mine", tripletSound());
       // Takes the first number as well, so the search has to go on: "Mine" and "Mine 2" are in
       // use, "Mine 3" is free.
       writePreset(w.presets, "Mine 2", tripletSound());
     },
     R"({"name": "Mine", "settings": {}})",
     "Saved as \"Mine 3\" and loaded into the quenz window.\n"
     "(\"Mine\" was taken. To change this one again, use the name \"Mine 3\" with replace: true.)\n"
     "As it differs from Init: nothing (it's Init)\n",
     false, "Mine 2.ffpreset Mine 3.ffpreset Mine.ffpreset", "Mine 3"},
    {"replace on a preset this server did not save",
     [](Window& w) { writePreset(w.presets, "Mine", tripletSound()); },
     R"({"name": "Mine", "settings": {}, "replace": true})",
     "Saved as \"Mine 2\" and loaded into the quenz window.\n"
     "(\"Mine\" wasn't saved in this conversation, so it was left as it is. To change this one "
     "again, use the name \"Mine 2\" with replace: true.)\n"
     "As it differs from Init: nothing (it's Init)\n",
     false, "Mine 2.ffpreset Mine.ffpreset", "Mine 2"},
    {"replace on its own untouched preset writes over it",
     [](Window& w) { w.setSound(R"({"name": "Own", "settings": {"Mix": 20}})"); },
     R"({"name": "Own", "settings": {"Mix": 30}, "replace": "yes, a string"})",
     "Saved as \"Own 2\" and loaded into the quenz window.\n"
     "(\"Own\" was taken. To change this one again, use the name \"Own 2\" with replace: true.)\n"
     "Set: Mix 30%\n"
     "As it differs from Init: Mix 30%\n",
     false, "Own 2.ffpreset Own.ffpreset", "Own 2"},
    {"replace true on its own untouched preset writes over it",
     [](Window& w) { w.setSound(R"({"name": "Own", "settings": {"Mix": 20}})"); },
     R"({"name": "Own", "settings": {"Mix": 30}, "replace": true})",
     "Saved as \"Own\" and loaded into the quenz window.\n"
     "Set: Mix 30%\n"
     "As it differs from Init: Mix 30%\n",
     false, "Own.ffpreset", "Own"},
    {"replace on its own preset that the user saved over since",
     [](Window& w) {
       // Saving through this window's own server is what makes "Own" a preset of this
       // conversation. It also loads the sound, so an undo step exists before the call under test.
       w.setSound(R"({"name": "Own", "settings": {"Mix": 20}})");
       // Must follow the save: the file now differs from what the server wrote, and replace: true
       // no longer suffices. In the other order "Own" would already be taken and the first save
       // would go to "Own 2".
       writePreset(w.presets, "Own", tripletSound());
     },
     R"({"name": "Own", "settings": {"Mix": 30}, "replace": true})",
     "Saved as \"Own 2\" and loaded into the quenz window.\n"
     "(\"Own\" has been saved over since this conversation saved it, so it was left as it is. To "
     "change this one again, use the name \"Own 2\" with replace: true.)\n"
     "Set: Mix 30%\n"
     "As it differs from Init: Mix 30%\n",
     false, "Own 2.ffpreset Own.ffpreset", "Own 2"},
    {"replace on its own preset that the user deleted: the name is free again",
     [](Window& w) {
       // The window keeps this sound after the file is gone, so the undo at the end must return to
       // Mix 20%.
       w.setSound(R"({"name": "Own", "settings": {"Mix": 20}})");
       fs::remove(w.presets / "Own.ffpreset");
     },
     R"({"name": "Own", "settings": {"Mix": 30}, "replace": true})",
     "Saved as \"Own\" and loaded into the quenz window.\n"
     "Set: Mix 30%\n"
     "As it differs from Init: Mix 30%\n",
     false, "Own.ffpreset", "Own"},

    // Saved, not loaded.
    {"the window went away after the save",
     [](Window& w) { w.instance.plugin().standInWindow(nullptr); },
     R"({"name": "Gone", "settings": {}})",
     "Saved as \"Gone\", in {P}, but not loaded: no preset named \"Gone\" in  It's in quenz's "
     "preset menu meanwhile.\n"
     "As it differs from Init: nothing (it's Init)\n",
     false, "Gone.ffpreset", ""},
    {"the presets folder can't be made",
     [](Window& w) { quenz::test::putBytes(w.presets, "a file\n"); },
     R"({"name": "Nowhere", "settings": {}})", "The preset couldn't be saved to {P}/Nowhere.ffpreset.",
     true, "-", ""},
};

// The EXPECT checks let the remaining rows run after a failure. The two ASSERTs end the whole
// test, as they return from its body.
TEST(SetSoundReplies, WordForWord) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new server for each row matters as much as a new folder: it remembers which presets it
    // saved, and that decides what replace may do.
    Window w;
    if (c.before) c.before(w);
    // Noted after the preparation, so a row that edits or loads something is compared with that
    // sound and not with Init.
    const Values before = w.sound();
    const int undoBefore = w.instance.plugin().canUndo() ? 1 : 0;
    const Reply reply = w.setSound(c.arguments);
    EXPECT_EQ(reply.text, expand(c.reply, w.presets, w.settings));
    EXPECT_EQ(reply.error, c.error);
    // Asks for a directory, not for mere existence: in the last row a plain file sits at this
    // path, and there is no folder to list.
    EXPECT_EQ(fs::is_directory(w.presets) ? namesIn(w.presets) : "-", c.files);
    // Covers refusals and also the sound that was saved while no window was there to load it.
    if (c.loaded.empty()) {
      EXPECT_EQ(w.sound(), before);
      continue;
    }
    // Loaded: the saved file's sound, undone in one step.
    EXPECT_EQ(w.instance.plugin().currentUserPresetName(), c.loaded);
    // Read back from disk, so the next check compares the window with what was really written; the
    // reply's text already covers the values.
    const auto file = formant::presets::readFile(w.presets / (c.loaded + ".ffpreset"));
    ASSERT_TRUE(file);
    EXPECT_EQ(w.sound(), *file);
    // A single undo has to restore the whole sound, however many controls the call set.
    ASSERT_TRUE(w.instance.plugin().undo());
    EXPECT_EQ(w.sound(), before);
    // Finds a surplus undo step when there was none before the call: it would turn 0 into 1. Where
    // steps existed already, the comparison of sounds above has to show it.
    EXPECT_EQ(w.instance.plugin().canUndo() ? 1 : 0, undoBefore);
  }
}

}  // namespace
}  // namespace set_sound_test
