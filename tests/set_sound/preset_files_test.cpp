// The assistant's preset files: saving under a free or owned name under the folder lock, never over
// a preset it did not make, the record of what it saved, and finding a user preset by name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "sound/factory_presets.h"
#include "sound/presets_folder.h"
#include "tests/set_sound/support.h"

namespace set_sound_test {
namespace {

using namespace formant::params;
using link_test::writePreset;
using mcp::Server;
using quenz::test::putBytes;
using quenz::test::readBytes;

// A presets folder (not made yet) and a server saving in it.
struct Folder {
  // Declared first because presets and server are initialised from temp.path, in declaration
  // order; it is also destroyed last, so it outlives the server working inside it.
  quenz::test::TempFolder temp;
  fs::path presets = temp.path / "presets";
  Server server{{temp.path / "settings", presets}};
  Values sound = with(initValues(), {{Cutoff, 0.3}});
};
// Every test starts with a fresh Folder as its base, which is why presets, server and sound can be
// used by plain name.
struct PresetFiles : ::testing::Test, Folder {};

// 116 letters, a dot and a 3-byte character: 120 bytes, and cut at 118 inside the character.
const std::string kLong = std::string(116, 'a') + ".\xE2\x82\xAC";

// One savePreset call: `before` prepares the folder and the server's record, name and replace are
// the arguments, and the rest is the expected Place and folder listing.
struct SaveCase {
  const char* what;
  std::function<void(Folder&)> before;  // may be empty
  std::string name;
  bool replace;
  std::string savedAs;
  // False only where a file is replaced in place, which takes both replace and an own file that
  // still holds the recorded bytes.
  bool created;
  // True where the wanted name is reserved (Init, Current or a factory preset's, whatever the
  // case); such a name gets a number even in an empty folder.
  bool ownName;
  // With replace, what the record says of the wanted name: 0 for no record, 1 for a recorded file
  // since changed or deleted, 2 for one still as saved. Without replace it stays 0, even on an own
  // file.
  int kept;
  // Names joined by spaces in byte order: a space sorts before a dot, so "Pad 2.ffpreset" comes
  // ahead of "Pad.ffpreset".
  std::string files;  // afterwards
};

// Must encode to other bytes than Folder::sound, or an overwritten preset would pass for an
// untouched one.
const Values kUsers = with(initValues(), {{Mix, 0.1}});

// The long name, traced: kLong has 120 bytes, and a cut at 118 would keep one of the last
// character's three bytes. That character goes whole, then the dot now at the end, leaving 116
// letters plus " 2".
const SaveCase kSaves[] = {
    {"a free name", {}, "Pad", false, "Pad", true, false, 0, "Pad.ffpreset"},
    {"a taken name", [](Folder& f) { writePreset(f.presets, "Pad", kUsers); }, "Pad", false,
     "Pad 2", true, false, 0, "Pad 2.ffpreset Pad.ffpreset"},
    {"the next free number",
     [](Folder& f) {
       writePreset(f.presets, "Pad", kUsers);
       writePreset(f.presets, "Pad 2", kUsers);
     },
     "Pad", false, "Pad 3", true, false, 0, "Pad 2.ffpreset Pad 3.ffpreset Pad.ffpreset"},
    {"replace on the user's preset", [](Folder& f) { writePreset(f.presets, "Pad", kUsers); },
     "Pad", true, "Pad 2", true, false, 0, "Pad 2.ffpreset Pad.ffpreset"},
    {"replace on its own untouched preset",
     [](Folder& f) { f.server.savePreset("Pad", false, kUsers); }, "Pad", true, "Pad", false,
     false, 2, "Pad.ffpreset"},
    {"no replace on its own preset", [](Folder& f) { f.server.savePreset("Pad", false, kUsers); },
     "Pad", false, "Pad 2", true, false, 0, "Pad 2.ffpreset Pad.ffpreset"},
    {"replace on its own preset the user saved over",
     [](Folder& f) {
       f.server.savePreset("Pad", false, kUsers);
       // Mix moves from the recorded 0.1 to 0.2, so the file no longer matches its record and
       // counts as the user's: replace leaves it alone and a numbered name is used.
       writePreset(f.presets, "Pad", with(kUsers, {{Mix, 0.2}}));
     },
     "Pad", true, "Pad 2", true, false, 1, "Pad 2.ffpreset Pad.ffpreset"},
    {"replace on its own preset the user deleted",
     [](Folder& f) {
       f.server.savePreset("Pad", false, kUsers);
       // The record outlives the file, but the name is free again, so the save creates "Pad" anew
       // although kept is 1.
       fs::remove(f.presets / "Pad.ffpreset");
     },
     "Pad", true, "Pad", true, false, 1, "Pad.ffpreset"},
    {"replace on its own preset the user made too long",
     [](Folder& f) {
       f.server.savePreset("Pad", false, kUsers);
       // One byte more than 64 KiB: a file this long counts as changed, not as missing, so its
       // name stays taken.
       putBytes(f.presets / "Pad.ffpreset", std::string(65537, 'x'));
     },
     "Pad", true, "Pad 2", true, false, 1, "Pad 2.ffpreset Pad.ffpreset"},
    {"Init in any case", {}, "INIT", true, "INIT 2", true, true, 0, "INIT 2.ffpreset"},
    {"current in any case", {}, "Current", false, "Current 2", true, true, 0, "Current 2.ffpreset"},
    {"a factory preset's name in any case", {}, "tALK", false, "tALK 2", true, true, 0,
     "tALK 2.ffpreset"},
    {"a numbered own name is no own name", {}, "current 2", false, "current 2", true, false, 0,
     "current 2.ffpreset"},
    {"a long name cut before a character and its dot",
     [](Folder& f) { writePreset(f.presets, kLong, kUsers); }, kLong, false,
     std::string(116, 'a') + " 2", true, false, 0,
     std::string(116, 'a') + " 2.ffpreset " + kLong + ".ffpreset"},
    {"a dangling link at the name is taken, not followed",
     [](Folder& f) {
       fs::create_directories(f.presets);
       // A check that follows links would report this name as free, and writing through the link
       // would create the target, which the test looks for after the save.
       fs::create_symlink(f.temp.path / "elsewhere.ffpreset", f.presets / "Pad.ffpreset");
     },
     "Pad", false, "Pad 2", true, false, 0, "Pad 2.ffpreset Pad.ffpreset"},
    {"a folder at the name is taken",
     [](Folder& f) { fs::create_directories(f.presets / "Pad.ffpreset"); }, "Pad", false,
     "Pad 2", true, false, 0, "Pad 2.ffpreset Pad.ffpreset"},
};

TEST_F(PresetFiles, SavesUnderAFreeOrItsOwnName) {
  for (const SaveCase& c : kSaves) {
    SCOPED_TRACE(c.what);
    // A new folder and server per case, so names taken or recorded in one case can't shift the
    // numbers in the next.
    Folder f;
    // Calling an empty std::function throws, and several cases have nothing to prepare.
    if (c.before) c.before(f);
    const std::map<std::string, std::string> others = [&] {
      std::map<std::string, std::string> bytes;
      // Iterating a missing folder throws, and the cases without preparation start with none.
      if (fs::is_directory(f.presets))
        for (const auto& entry : fs::directory_iterator(f.presets))
          if (entry.is_regular_file()) bytes[entry.path().string()] = readBytes(entry.path());
      return bytes;
    }();

    const Server::Place place = f.server.savePreset(c.name, c.replace, f.sound);
    EXPECT_TRUE(place.saved);
    EXPECT_EQ(place.name, c.savedAs);
    EXPECT_EQ(place.path, f.presets / (c.savedAs + ".ffpreset"));
    EXPECT_EQ(place.created, c.created);
    EXPECT_EQ(place.ownName, c.ownName);
    EXPECT_EQ(int(place.kept), c.kept);
    EXPECT_EQ(namesIn(f.presets), c.files);
    // The sound is in its file; every other file is as it was.
    EXPECT_EQ(readBytes(place.path), Server::bytesOf(f.sound));
    // The saved path is left out because replacing an own file rightly changes its bytes.
    for (const auto& [path, bytes] : others)
      if (path != place.path.string()) EXPECT_EQ(readBytes(path), bytes) << path;
    EXPECT_FALSE(fs::exists(f.temp.path / "elsewhere.ffpreset"));
    // Recorded as its own, once; a changed file's record is gone.
    EXPECT_EQ(f.server.savedHere(place.path), 2);
    for (const Server::Saved& saved : f.server.saved) EXPECT_EQ(f.server.savedHere(saved.path), 2);
  }
}

TEST_F(PresetFiles, AfterAThousandTakenNamesNothingIsSaved) {
  fs::create_directories(presets);
  // Takes "Pad" and "Pad 2" to "Pad 1000". The content is no valid preset: a name is taken by the
  // mere presence of a file.
  for (int n = 1; n <= 1000; ++n)
    putBytes(formant::presets::presetPathIn(presets, formant::presets::numberedName("Pad", n)), "x");
  const Server::Place place = server.savePreset("Pad", false, sound);
  EXPECT_FALSE(place.saved);
  // A failed save still reports the last name it tried.
  EXPECT_EQ(place.path, presets / "Pad 1000.ffpreset");
  EXPECT_EQ(std::distance(fs::directory_iterator(presets), fs::directory_iterator()), 1000);
  EXPECT_TRUE(server.saved.empty());
}

TEST_F(PresetFiles, AFolderThatCannotBeMadeOrLockedSavesNothing) {
  // A regular file where a parent folder is needed makes creating the folder fail whatever the
  // user's permissions.
  putBytes(temp.path / "file", "x");
  Server lost({temp.path, temp.path / "file" / "presets"});
  const Server::Place place = lost.savePreset("Pad", false, sound);
  EXPECT_FALSE(place.saved);
  EXPECT_EQ(place.name, "Pad");
  EXPECT_EQ(place.path, temp.path / "file" / "presets" / "Pad.ffpreset");
  EXPECT_EQ(namesIn(temp.path), "file");
  // Nor is a server without a presets folder saving into the working folder.
  Server none({temp.path, ""});
  const fs::path here = fs::current_path();
  // The working folder belongs to the whole process, so it is put back below; the check between is
  // an EXPECT, as a failing ASSERT would return before that.
  fs::current_path(temp.path);
  EXPECT_FALSE(none.savePreset("Pad", false, sound).saved);
  fs::current_path(here);
  EXPECT_EQ(namesIn(temp.path), "file");
}

TEST_F(PresetFiles, ANewPresetNeverReplacesAnything) {
  fs::create_directories(presets);
  writePreset(presets, "Pad", kUsers);
  const std::string before = readBytes(presets / "Pad.ffpreset");
  EXPECT_EQ(mcp::writeNewPreset(presets / "Pad.ffpreset", sound),
            std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(readBytes(presets / "Pad.ffpreset"), before);
  fs::create_symlink(temp.path / "nowhere", presets / "Link.ffpreset");
  EXPECT_EQ(mcp::writeNewPreset(presets / "Link.ffpreset", sound),
            std::make_error_code(std::errc::file_exists));
  EXPECT_FALSE(fs::exists(temp.path / "nowhere"));
  const std::error_code missing = mcp::writeNewPreset(temp.path / "no" / "Pad.ffpreset", sound);
  EXPECT_EQ(missing, std::make_error_code(std::errc::no_such_file_or_directory));
  // An error_code converts to false when there is no error, so this expects success.
  EXPECT_FALSE(mcp::writeNewPreset(presets / "New.ffpreset", sound));
  EXPECT_EQ(readBytes(presets / "New.ffpreset"), Server::bytesOf(sound));
  EXPECT_EQ(namesIn(presets), "Link.ffpreset New.ffpreset Pad.ffpreset");  // no temporary left
}

TEST_F(PresetFiles, TwoProcessesSavingOneNameGetDistinctNumbers) {
  // Hides the table of the same name inside this test.
  constexpr int kSaves = 50;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child leaves through _exit, so it runs neither the fixture's destructors nor the rest of
    // the test run, which belong to the parent.
    if (children[c] == 0) {
      // Built after the fork, so the two processes share no server state and can only coordinate
      // through the file system.
      Server own({temp.path / "settings", presets});
      // 0.25 in the first child and 0.5 in the second: both are exact in binary, so they can serve
      // as map keys below.
      const Values mine = with(initValues(), {{Mix, 0.25 * (c + 1)}});
      int saved = 0;
      for (int i = 0; i < kSaves; ++i) saved += own.savePreset("Same", false, mine).created;
      ::_exit(saved == kSaves ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every save made its own file: "Same", "Same 2" ... "Same 100", 50 of each sound.
  std::map<double, int> byMix;
  // Reading all 100 numbers in turn proves there is no gap; with the file count at the end, it
  // also rules out extra files.
  for (int n = 1; n <= 2 * kSaves; ++n) {
    const auto values = formant::presets::readFile(
        formant::presets::presetPathIn(presets, formant::presets::numberedName("Same", n)));
    ASSERT_TRUE(values) << n;
    ++byMix[(*values)[indexOf(Mix)]];
  }
  EXPECT_EQ(byMix, (std::map<double, int>{{0.25, kSaves}, {0.5, kSaves}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(presets), fs::directory_iterator()), 2 * kSaves);
}

TEST_F(PresetFiles, KnowsItsFileByAnotherSpellingOfThePath) {
  const Server::Place place = server.savePreset("Pad", false, sound);
  fs::create_directory_symlink(presets, temp.path / "alias");
  EXPECT_EQ(server.savedHere(temp.path / "alias" / "Pad.ffpreset"), 2);
  EXPECT_EQ(server.savedHere(presets / "." / "Pad.ffpreset"), 2);
  // Updates the existing record, found through the alias, instead of adding a second; the path
  // first recorded is kept.
  server.remember(temp.path / "alias" / "Pad.ffpreset", kUsers);  // the same entry, new bytes
  ASSERT_EQ(server.saved.size(), 1u);
  EXPECT_EQ(server.saved[0].path, place.path);
  EXPECT_EQ(server.saved[0].bytes, Server::bytesOf(kUsers));
  // Looking a changed file up also removes its record, so the same question answers 1 now and 0
  // the next time.
  EXPECT_EQ(server.savedHere(place.path), 1);  // the file holds the other bytes: dropped
  EXPECT_TRUE(server.saved.empty());
  EXPECT_EQ(server.savedHere(place.path), 0);
}

TEST_F(PresetFiles, FindsAUserPresetByNameInAnyCaseWindowFolderFirst) {
  const fs::path window = temp.path / "window";
  writePreset(presets, "Pad", with(initValues(), {{Mix, 0.1}}));
  // Needs a file system that tells case apart; elsewhere this would overwrite "Pad".
  writePreset(presets, "pad", with(initValues(), {{Mix, 0.2}}));
  writePreset(presets, "Lead", with(initValues(), {{Mix, 0.3}}));
  writePreset(window, "LEAD", with(initValues(), {{Mix, 0.4}}));
  // Listed ahead of "broken", so it is the match in this folder; being unreadable, it sends the
  // search on to the server's folder, past the readable 0.5.
  putBytes(window / "Broken.ffpreset", "not a preset");
  writePreset(window, "broken", with(initValues(), {{Mix, 0.5}}));
  writePreset(presets, "Broken", with(initValues(), {{Mix, 0.6}}));
  const auto mix = [&](const std::string& name) -> double {
    const auto values = server.userPreset(name);
    return values ? (*values)[indexOf(Mix)] : -1;
  };
  EXPECT_EQ(mix("PAD"), 0.1);  // of two that differ only in case, the first listed
  EXPECT_EQ(mix("lead"), 0.3);
  EXPECT_EQ(mix("nope"), -1);
  // The path leads to a real preset, so a name joined to the folder unchecked would give 0.1 here.
  EXPECT_EQ(mix("../presets/Pad"), -1);
  // Set only now, so the lookups above cover the server's folder alone.
  server.windowPresetsFolder = window;
  EXPECT_EQ(mix("lead"), 0.4);
  EXPECT_EQ(mix("pad"), 0.1);     // not in the window's folder: the server's
  EXPECT_EQ(mix("broken"), 0.6);  // unreadable where found first: no other case tried there
}

}  // namespace
}  // namespace set_sound_test
