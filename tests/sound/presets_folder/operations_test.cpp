// The sound state's user preset operations against real files, with the presets folder, the file
// panels and the trash of our Linux layer.
#include <fcntl.h>
#include <sys/stat.h>

#include "engine/params.h"
#include "sound/files.h"
#include "tests/sound/presets_folder/support.h"

namespace presets_test {
namespace {

namespace presets = formant::presets;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Positions in Values, not parameter ids. They serve both for indexing a sound and as the argument
// of the calls that change one parameter.
const int kBypass = formant::params::kParamIndices[formant::params::Bypass];
const int kOversampling = formant::params::kParamIndices[formant::params::Oversampling];
const int kDrive = formant::params::kParamIndices[formant::params::Drive];

// Every test gets its own home, folders and sound state, so none sees another's files. Members are
// built in the order they are declared, and home must stay first because both paths are made from
// it.
class UserPresets : public testing::Test {
 protected:
  // The body runs after the members, so the core already exists when its presets folder is
  // created.
  UserPresets() {
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
  }

  fs::path file(const std::string& name) const { return presets::presetPathIn(folder, name); }

  // The folder holds only preset files: no temporary file was left anywhere.
  void expectNoTemporaries() const {
    // Listing the directory itself, and not userPresetNames, is the point: the latter would leave
    // out the very leftovers looked for here.
    for (const auto& name : entriesIn(folder)) {
      EXPECT_EQ(fs::path(name).extension(), ".ffpreset") << name;
    }
  }

  TempHome home;
  fs::path folder = home.presets();
  fs::path elsewhere = home.root / "elsewhere";
  PresetsCore core;
};

TEST_F(UserPresets, WithoutAWindowEveryFolderOperationFails) {
  writePreset(file("Pad"), sound(1));
  writePreset(elsewhere / "Other.ffpreset", sound(2));
  // The files are in place and would load or import, so the missing window is the only reason left
  // for the failures below.
  core.window.reset();

  EXPECT_TRUE(core.userPresetNames().empty());
  EXPECT_FALSE(core.loadUserPreset("Pad"));
  EXPECT_EQ(core.saveNewUserPreset("New"), "");
  EXPECT_FALSE(core.renameUserPreset("Pad", "Lead"));
  EXPECT_FALSE(core.deleteUserPreset("Pad"));
  EXPECT_FALSE(core.importPresetPath(elsewhere / "Other.ffpreset"));
  // These two return nothing. That they did nothing is read from the folder, the undo history and
  // the preset file further down.
  core.savePresetFile("Pad");
  core.loadPresetFile();
  EXPECT_EQ(entriesIn(folder), std::vector<std::string>{"Pad.ffpreset"});
  EXPECT_FALSE(core.canUndo());
  EXPECT_EQ(core.presetFile(), nullptr);
}

TEST_F(UserPresets, SaveNewNumbersTakenNamesAndMakesNoUndoStep) {
  writePreset(file("Pad"), sound(1));
  writePreset(file("Pad 2"), sound(1));
  core.become(sound(3));
  // The sound set above has already made one step, so the check is that saving leaves the history
  // as it was, not that it is empty.
  const bool couldUndo = core.canUndo();
  // Starts the count of state changes afresh, so the 1 expected below belongs to the save alone.
  core.forget();

  // The name is trimmed to "Pad" first. "Pad" and "Pad 2" are taken, so the first free number is
  // 3.
  EXPECT_EQ(core.saveNewUserPreset(" Pad "), "Pad 3");
  EXPECT_EQ(presets::readFile(file("Pad 3")), sound(3));
  EXPECT_EQ(core.currentUserPresetName(), "Pad 3");
  EXPECT_TRUE(core.canSaveInPlace());
  EXPECT_EQ(core.canUndo(), couldUndo);
  EXPECT_EQ(core.undoSteps.size(), 1u);
  EXPECT_EQ(core.stateChanges, 1);
  ASSERT_NE(core.presetFile(), nullptr);
  EXPECT_EQ(core.presetFile()->name, "Pad 3");
  EXPECT_EQ(core.presetFile()->values, sound(3));
  EXPECT_EQ(core.factoryPreset(), -1);

  // Saving the sound of "Pad 3" as "Pad 3" again never picks that same file.
  EXPECT_EQ(core.saveNewUserPreset("Pad 3"), "Pad 3 2");
  for (const std::string unusable : {"a/b", "", "  ", ".x", "x:y"}) {
    SCOPED_TRACE(unusable);
    const std::string saved = core.saveNewUserPreset(unusable);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix. Five unusable names follow one another, which is why the listing below ends its new
    // presets at 5.
    EXPECT_EQ(saved.rfind("New Preset", 0), 0u) << saved;
  }
  EXPECT_EQ(core.userPresetNames(),
            (std::vector<std::string>{"New Preset", "New Preset 2", "New Preset 3", "New Preset 4",
                                      "New Preset 5", "Pad", "Pad 2", "Pad 3", "Pad 3 2"}));
  expectNoTemporaries();
}

TEST_F(UserPresets, TwoProcessesSavingOneNameGetTwoFiles) {
  core.become(sound(4));
  Pipe go;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    // Each child works on its own forked copy of core. Nothing is shared between them but the
    // files, so only the folder can settle who gets which name.
    children[c] = startChild([&] {
      // Without this the child would hold the pipe open itself and never see the end that releases
      // it.
      go.closeWrite();
      char byte;
      if (::read(go.readEnd(), &byte, 1) != 0) return 3;
      const std::string saved = core.saveNewUserPreset("Pad");
      return saved == "Pad" ? 1 : saved == "Pad 2" ? 2 : 0;
    });
  }
  go.closeWrite();
  const auto a = waitChild(children[0], std::chrono::seconds(10));
  const auto b = waitChild(children[1], std::chrono::seconds(10));
  ASSERT_TRUE(a && b);
  // One child must get "Pad" and return 1, the other "Pad 2" and return 2. Which is which does not
  // matter, so the sum is compared, and the listing confirms both files.
  EXPECT_EQ(*a + *b, 3) << *a << " " << *b;
  EXPECT_EQ(entriesIn(folder), (std::vector<std::string>{"Pad 2.ffpreset", "Pad.ffpreset"}));
}

TEST_F(UserPresets, LoadIsOneUndoStepAndKeepsBypassAndOversampling) {
  writePreset(file("Pad"), sound(5));
  // Silent changes leave no undo step, which is why the load below is the only one counted.
  core.changeFromMain(kBypass, 1, core::MainChange::Kind::Silent, false);
  core.changeFromMain(kOversampling, 2, core::MainChange::Kind::Silent, false);
  const Values before = core.sound();
  const auto originBefore = core.presetOrigin();

  ASSERT_TRUE(core.loadUserPreset("Pad"));
  // The expected sound is the file's with the two current settings laid over it. The file says
  // nothing that would switch them back.
  Values expected = sound(5);
  expected[kBypass] = 1;
  expected[kOversampling] = 2;
  EXPECT_EQ(core.sound(), expected);
  EXPECT_EQ(core.currentUserPresetName(), "Pad");
  EXPECT_EQ(core.filePath, file("Pad"));
  // The revision noted at loading is what later tells whether the file is still the one that was
  // read.
  EXPECT_EQ(core.fileRevision, presets::revisionOf(file("Pad")));
  EXPECT_EQ(core.undoSteps.size(), 1u);
  EXPECT_TRUE(core.undoSteps.back().bulk);

  // One undo takes back the sound and its origin together. Otherwise the old sound would still be
  // shown under the loaded preset's name.
  ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.sound(), before);
  EXPECT_EQ(core.presetOrigin(), originBefore);
}

TEST_F(UserPresets, NamesFromOutsideNeverLeaveTheFolder) {
  // A real file outside the folder, so that a name which climbed out of it would have something to
  // load, move or delete.
  writePreset(home.root / "home/Documents/Quenz/Outside.ffpreset", sound(2));
  writePreset(file("Pad"), sound(1));
  // The last name is built with its length to keep the NUL. Cut off there it would read "Pad", a
  // preset that exists.
  for (const std::string& name :
       std::vector<std::string>{"../Outside", "..", ".", "", "a/b", std::string("Pad\0x", 5)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(core.loadUserPreset(name));
    EXPECT_FALSE(core.deleteUserPreset(name));
    // The bad name is tried as the source and then as the target. The other name is good each
    // time, so the refusal can only come from the bad one.
    EXPECT_FALSE(core.renameUserPreset(name, "Moved"));
    EXPECT_FALSE(core.renameUserPreset("Pad", name));
  }
  EXPECT_TRUE(fs::exists(home.root / "home/Documents/Quenz/Outside.ffpreset"));
  EXPECT_EQ(entriesIn(folder), std::vector<std::string>{"Pad.ffpreset"});
  EXPECT_EQ(core.presetFile(), nullptr);
}

TEST_F(UserPresets, FilesThatAreNotRegularAreNeitherListedNorOpened) {
  fs::create_directory(file("Dir"));
  ASSERT_EQ(::mkfifo(file("Fifo").c_str(), 0600), 0);
  EXPECT_TRUE(core.userPresetNames().empty());

  // Run in a child because opening a FIFO to read can wait for a writer without end. The time
  // bound turns that into a failure, and the exit code brings back the verdict.
  const auto result = runChild(
      [&] {
        CaptureStderr();
        // The second load runs only if the first returns false. Both messages, in this order,
        // therefore also prove that both were tried.
        const bool loaded = core.loadUserPreset("Fifo") || core.loadUserPreset("Dir");
        const std::string said = GetCapturedStderr();
        const std::string expected = "Quenz: " + file("Fifo").native() +
                                     " isn't a preset file\nQuenz: " + file("Dir").native() +
                                     " isn't a preset file\n";
        return !loaded && said == expected ? 0 : 1;
      },
      std::chrono::seconds(5));
  EXPECT_EQ(result, 0);
  // Deleting and renaming keep to regular files as well, and the folder and the FIFO must still be
  // there unchanged.
  EXPECT_FALSE(core.deleteUserPreset("Dir"));
  EXPECT_FALSE(core.renameUserPreset("Fifo", "Other"));
  EXPECT_TRUE(fs::is_directory(file("Dir")));
  EXPECT_TRUE(fs::is_fifo(file("Fifo")));
}

TEST_F(UserPresets, AnotherProgramsChangeIsNeverOverwritten) {
  writePreset(file("Pad"), sound(1));
  ASSERT_TRUE(core.loadUserPreset("Pad"));
  // An edit makes the current sound differ from the file, so that a save would really change
  // something.
  core.gestureTo(kDrive, 0.5);

  // Replaced by another program: the tie to the file is gone until it is loaded again.
  ASSERT_TRUE(formant::files::writeWhole(file("Pad"), ffmt(sound(2))));
  // The file was swapped for a new one, so its revision no longer matches the one noted at
  // loading. Saving in place is refused before anything is written.
  EXPECT_FALSE(core.canSaveInPlace());
  EXPECT_EQ(core.currentUserPresetName(), "");
  EXPECT_FALSE(core.savePresetInPlace());
  EXPECT_EQ(presets::readFile(file("Pad")), sound(2));

  // Written in place with its old size and time put back: the revision cannot tell, the content
  // check under the lock does.
  ASSERT_TRUE(core.loadUserPreset("Pad"));
  core.gestureTo(kDrive, 0.5);
  struct stat status {};
  ASSERT_EQ(::stat(file("Pad").c_str(), &status), 0);
  {
    // Opened for reading and writing, the file is neither emptied nor replaced and keeps its
    // inode. The inner block closes the stream before the times are set; a write flushed later
    // would move them again.
    std::fstream out(file("Pad"), std::ios::binary | std::ios::in | std::ios::out);
    out << ffmt(sound(6));
  }
  const timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file("Pad").c_str(), times, 0), 0);
  // This must be true for the test to mean anything: the revision is fooled, and only the
  // comparison of the content remains to stop the save.
  ASSERT_TRUE(core.canSaveInPlace());
  CaptureStderr();
  EXPECT_FALSE(core.savePresetInPlace());
  EXPECT_EQ(GetCapturedStderr(), "Quenz: couldn't save " + file("Pad").native() + "\n");
  EXPECT_EQ(presets::readFile(file("Pad")), sound(6));
  expectNoTemporaries();
}

TEST_F(UserPresets, SaveInPlaceWritesTheSoundAndBringsTheHistoryAlong) {
  writePreset(file("Pad"), sound(1));
  ASSERT_TRUE(core.loadUserPreset("Pad"));
  core.gestureTo(kDrive, 0.25);
  // Saving must not add a step, so the number is noted after the edit.
  const size_t steps = core.undoSteps.size();
  core.forget();

  ASSERT_TRUE(core.savePresetInPlace());
  const Values saved = core.sound();
  EXPECT_EQ(presets::readFile(file("Pad")), saved);
  EXPECT_EQ(core.presetFile()->values, saved);
  // The save itself changes the file's revision. Unless the new one is noted, the next save in
  // place would take our own write for someone else's.
  EXPECT_EQ(core.fileRevision, presets::revisionOf(file("Pad")));
  EXPECT_TRUE(core.canSaveInPlace());
  EXPECT_EQ(core.undoSteps.size(), steps);
  EXPECT_EQ(core.stateChanges, 1);
  // The load's recorded origin now says what the file holds.
  EXPECT_EQ(core.undoSteps.front().after.file->values, saved);
  // The recorded step needs the new revision too. With the old one, returning to that step would
  // restore an origin that no longer matches the file.
  EXPECT_EQ(core.undoSteps.front().after.revision, core.fileRevision);
  expectNoTemporaries();
}

TEST_F(UserPresets, AssistantsSaveOverTheLoadedPresetUpdatesTheOrigin) {
  writePreset(file("Pad"), sound(1));
  ASSERT_TRUE(core.loadUserPreset("Pad"));
  const Values sound1 = core.sound();
  {
    // The lock is held for the write only. It excludes holders in the same process as well, so
    // keeping it longer would block any later operation here that takes it.
    presets::FolderLock lock(folder);
    ASSERT_TRUE(formant::files::writeWhole(file("Pad"), ffmt(sound(7))));
  }
  // Until the core is told of the write, it treats it like any other program's change.
  EXPECT_FALSE(core.canSaveInPlace());
  core.forget();

  core.userPresetSavedOver("Pad");
  EXPECT_EQ(core.stateChanges, 1);
  // From here the sound and the preset differ, sound(1) against sound(7), just as if the sound had
  // been edited since loading.
  EXPECT_EQ(core.sound(), sound1);  // the sound itself stays
  EXPECT_EQ(core.presetFile()->values, sound(7));
  EXPECT_TRUE(core.canSaveInPlace());
  EXPECT_EQ(core.undoSteps.back().after.file->values, sound(7));

  core.userPresetSavedOver("Pad");  // nothing new
  // A name that leads out of the folder is ignored. The count staying at 1 covers this call and
  // the one before it.
  core.userPresetSavedOver("../Pad");
  EXPECT_EQ(core.stateChanges, 1);
}

TEST_F(UserPresets, RenameMovesTheFileAndTheOriginNeverOverAnother) {
  writePreset(file("Pad"), sound(1));
  writePreset(file("Lead"), sound(2));
  ASSERT_TRUE(core.loadUserPreset("Pad"));

  // Three refusals: the target is taken, the target is no usable name, the source is missing. Both
  // files are then read again to show that none of the attempts moved anything.
  EXPECT_FALSE(core.renameUserPreset("Pad", "Lead"));
  EXPECT_FALSE(core.renameUserPreset("Pad", "bad:name"));
  EXPECT_FALSE(core.renameUserPreset("Missing", "Other"));
  EXPECT_EQ(presets::readFile(file("Pad")), sound(1));
  EXPECT_EQ(presets::readFile(file("Lead")), sound(2));

  // Two links of one file are two presets: neither replaces the other.
  fs::create_hard_link(file("Lead"), file("Lead Link"));
  // The system's rename does nothing and reports success when both names are links to the same
  // file. Relying on it alone would claim a rename that never happened.
  EXPECT_FALSE(core.renameUserPreset("Lead", "Lead Link"));
  EXPECT_TRUE(fs::exists(file("Lead")) && fs::exists(file("Lead Link")));

  core.forget();
  // The new name is trimmed, and a change of case alone counts as a real rename.
  ASSERT_TRUE(core.renameUserPreset("Pad", " pad "));
  EXPECT_FALSE(fs::exists(file("Pad")));
  EXPECT_EQ(presets::readFile(file("pad")), sound(1));
  EXPECT_EQ(core.presetFile()->name, "pad");
  EXPECT_EQ(core.filePath, file("pad"));
  EXPECT_TRUE(core.canSaveInPlace());
  EXPECT_EQ(core.currentUserPresetName(), "pad");
  EXPECT_EQ(core.stateChanges, 1);
  // The history follows the file: a step still holding the old path would lead back to a file that
  // is no longer there.
  EXPECT_EQ(core.undoSteps.back().after.path, file("pad"));
  EXPECT_EQ(core.undoSteps.back().after.file->name, "pad");
  expectNoTemporaries();
}

TEST_F(UserPresets, DeleteGoesToTheTrashAndKeepsThePresetsName) {
  writePreset(file("Pad"), sound(1));
  const Values initial = core.sound();
  ASSERT_TRUE(core.loadUserPreset("Pad"));
  core.gestureTo(kDrive, 0.75);

  ASSERT_TRUE(core.deleteUserPreset("Pad"));
  EXPECT_FALSE(fs::exists(file("Pad")));
  // The file is moved and not destroyed, so the preset can still be read from the trash under its
  // own name.
  EXPECT_EQ(presets::readFile(home.trash() / "files/Pad.ffpreset"), sound(1));
  ASSERT_NE(core.presetFile(), nullptr);
  // The origin keeps the name but loses its path. The sound is still known as Pad, while there is
  // no file left to save over.
  EXPECT_EQ(core.presetFile()->name, "Pad");
  EXPECT_FALSE(core.canSaveInPlace());
  EXPECT_EQ(core.currentUserPresetName(), "");
  EXPECT_TRUE(core.filePath.empty());
  // A second delete finds no file and reports failure.
  EXPECT_FALSE(core.deleteUserPreset("Pad"));

  ASSERT_TRUE(core.undo());  // the edit
  ASSERT_TRUE(core.undo());  // the load
  EXPECT_EQ(core.sound(), initial);
  EXPECT_EQ(core.presetFile(), nullptr);
  ASSERT_TRUE(core.redo());
  EXPECT_EQ(core.presetFile()->name, "Pad");
  EXPECT_TRUE(core.filePath.empty());  // the recorded origin lost its file too

  // Where the trash cannot take it, the file is removed.
  writePreset(file("Lead"), sound(2));
  fs::remove_all(home.trash() / "files");
  // A regular file now stands where the trash keeps its folder, so nothing can be moved into it.
  // The delete must still succeed by other means.
  writeBytes(home.trash() / "files", "in the way");
  ASSERT_TRUE(core.deleteUserPreset("Lead"));
  EXPECT_FALSE(fs::exists(file("Lead")));
}

TEST_F(UserPresets, ImportingTheSameFileTwiceKeepsOneCopy) {
  writePreset(elsewhere / "My Sound.ffpreset", sound(8));
  ASSERT_TRUE(core.importPresetPath(elsewhere / "My Sound.ffpreset"));
  EXPECT_EQ(core.currentUserPresetName(), "My Sound");
  EXPECT_EQ(core.sound(), sound(8));
  // Moves away from the imported sound, so the second import has something visible to bring back.
  core.become(sound(0));

  // The copy in the folder already holds the same sound, so it is loaded again instead of being
  // stored as "My Sound 2".
  ASSERT_TRUE(core.importPresetPath(elsewhere / "My Sound.ffpreset"));
  EXPECT_EQ(core.currentUserPresetName(), "My Sound");
  EXPECT_EQ(core.sound(), sound(8));
  EXPECT_EQ(entriesIn(folder), std::vector<std::string>{"My Sound.ffpreset"});

  // Another sound of that name gets a number; a name that cannot be one becomes "Imported".
  writePreset(elsewhere / "other/My Sound.ffpreset", sound(9));
  fs::create_directories(elsewhere / "other");
  writePreset(elsewhere / "other/My Sound.ffpreset", sound(9));
  ASSERT_TRUE(core.importPresetPath(elsewhere / "other/My Sound.ffpreset"));
  // The name is taken by sound(8) and this file holds sound(9). With different content it must
  // become a file of its own.
  EXPECT_EQ(core.currentUserPresetName(), "My Sound 2");
  writePreset(elsewhere / "bad:name.ffpreset", sound(10));
  ASSERT_TRUE(core.importPresetPath(elsewhere / "bad:name.ffpreset"));
  EXPECT_EQ(core.currentUserPresetName(), "Imported");

  // A folder under the name is passed over.
  fs::create_directory(file("Odd"));
  writePreset(elsewhere / "Odd.txt", sound(11));
  ASSERT_TRUE(core.importPresetPath(elsewhere / "Odd.txt"));
  EXPECT_EQ(core.currentUserPresetName(), "Odd 2");
  expectNoTemporaries();
}

TEST_F(UserPresets, FilePanelsLoadImportAndSave) {
  const fs::path big = elsewhere / "big.ffpreset";
  // A valid preset padded with zeros to 70000 bytes, so the beginning alone would pass and the
  // file as a whole must not.
  writeBytes(big, ffmt(sound(1)) + std::string(70000 - ffmt(sound(1)).size(), '\0'));
  writePreset(elsewhere / "Good.ffpreset", sound(12));
  const Values before = core.sound();

  // The call only opens the panel. Loading happens when the panel is confirmed, so each step below
  // needs a call and then an answer.
  core.loadPresetFile();
  ASSERT_TRUE(core.panels.open());
  EXPECT_FALSE(core.panels.open()->save);
  EXPECT_EQ(core.panels.open()->title, "Load Preset");
  EXPECT_EQ(core.panels.open()->folder, folder);
  EXPECT_EQ(core.panels.open()->extension, ".ffpreset");
  CaptureStderr();
  core.panels.confirm(big.native());
  EXPECT_EQ(GetCapturedStderr(), "Quenz: " + big.native() + " isn't a preset file\n");
  EXPECT_EQ(core.sound(), before);
  // A refused file leaves neither a changed sound nor an undo step behind.
  EXPECT_FALSE(core.canUndo());

  core.importPresetFile();
  CaptureStderr();
  core.panels.confirm(big.native());
  // The same file fails on import as well, with a message of its own that names the operation.
  EXPECT_EQ(GetCapturedStderr(), "Quenz: couldn't import " + big.native() + "\n");
  core.importPresetFile();
  core.panels.confirm((elsewhere / "Good.ffpreset").native());
  EXPECT_EQ(core.currentUserPresetName(), "Good");

  core.loadPresetFile();
  // Cancelling changes nothing and leaves the way free for the next panel.
  core.panels.cancel();
  core.loadPresetFile();
  core.panels.confirm((elsewhere / "Good.ffpreset").native());
  // Loading ties the sound to the chosen file where it lies, while the import above made a copy in
  // the folder. The copy named Good is therefore not the current preset any more.
  EXPECT_EQ(core.filePath, elsewhere / "Good.ffpreset");
  EXPECT_EQ(core.currentUserPresetName(), "");  // not a file of the presets folder
  EXPECT_TRUE(core.canSaveInPlace());

  core.gestureTo(kDrive, 0.125);
  // The argument is only the name suggested in the panel. Where the sound goes is decided by the
  // path confirmed below.
  core.savePresetFile("Good");
  ASSERT_TRUE(core.panels.open());
  EXPECT_EQ(core.panels.open()->title, "Save Preset");
  EXPECT_EQ(core.panels.open()->suggestedName, "Good");
  // The path has no extension and the file appears as "Saved.ffpreset", so the ending is added on
  // the way. The saved file then becomes the new origin.
  core.panels.confirm((elsewhere / "Saved").native());
  EXPECT_EQ(presets::readFile(elsewhere / "Saved.ffpreset"), core.sound());
  EXPECT_EQ(core.presetFile()->name, "Saved");
  EXPECT_TRUE(core.canSaveInPlace());

  core.savePresetFile("x");
  CaptureStderr();
  core.panels.confirm((elsewhere / "missing/Out").native());
  // The message shows the path as it was chosen, without the added extension. The failed save
  // leaves the origin with the last file that was written.
  EXPECT_EQ(GetCapturedStderr(),
            "Quenz: couldn't save " + (elsewhere / "missing/Out").native() + "\n");
  EXPECT_EQ(core.presetFile()->name, "Saved");
}

}  // namespace
}  // namespace presets_test
