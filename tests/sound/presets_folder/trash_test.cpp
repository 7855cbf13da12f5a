// The freedesktop.org trash of our Linux layer: where files go, what the info records say, and
// that a failure leaves the file in place with no record behind.
#include <sys/stat.h>

#include <regex>

#include "tests/sound/presets_folder/support.h"

namespace presets_test {
namespace {

std::string infoOf(const fs::path& trash, const std::string& name) {
  return readBytes(trash / "info" / (name + ".trashinfo"));
}

void expectInfo(const std::string& info, const std::string& path) {
  const std::regex form(
      "\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(info, match, form)) << info;
  EXPECT_EQ(match[1].str(), path);
}

TEST(Trash, MovesFilesToTheHomeTrashWithInfo) {
  TempHome home;
  const fs::path folder = home.root / "my presets";
  fs::create_directories(folder);
  writeBytes(folder / "Caf\xc3\xa9 Pad.ffpreset", "first");

  ASSERT_TRUE(editor::moveToTrash(folder / "Caf\xc3\xa9 Pad.ffpreset"));
  EXPECT_FALSE(fs::exists(folder / "Caf\xc3\xa9 Pad.ffpreset"));
  EXPECT_EQ(readBytes(home.trash() / "files/Caf\xc3\xa9 Pad.ffpreset"), "first");
  expectInfo(infoOf(home.trash(), "Caf\xc3\xa9 Pad.ffpreset"),
             (home.root / "my%20presets/Caf%C3%A9%20Pad.ffpreset").native());

  // The same name again gets a name of its own; the first stays.
  writeBytes(folder / "Caf\xc3\xa9 Pad.ffpreset", "second");
  ASSERT_TRUE(editor::moveToTrash(folder / "Caf\xc3\xa9 Pad.ffpreset"));
  EXPECT_EQ(readBytes(home.trash() / "files/Caf\xc3\xa9 Pad.ffpreset"), "first");
  EXPECT_EQ(readBytes(home.trash() / "files/Caf\xc3\xa9 Pad.2.ffpreset"), "second");
  EXPECT_FALSE(infoOf(home.trash(), "Caf\xc3\xa9 Pad.2.ffpreset").empty());

  // The trash folders are private.
  struct stat status {};
  ASSERT_EQ(::stat(home.trash().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(Trash, RelativeDataHomeIsIgnored) {
  TempHome home;
  ::setenv("XDG_DATA_HOME", "relative/share", 1);
  writeBytes(home.root / "x.ffpreset", "x");
  ASSERT_TRUE(editor::moveToTrash(home.root / "x.ffpreset"));
  EXPECT_TRUE(fs::exists(home.root / "home/.local/share/Trash/files/x.ffpreset"));
  EXPECT_FALSE(fs::exists("relative"));
}

TEST(Trash, FailureLeavesTheFileAndNoRecord) {
  TempHome home;
  EXPECT_FALSE(editor::moveToTrash(home.root / "missing.ffpreset"));

  // A trash whose "files" is no folder cannot take anything.
  fs::create_directories(home.trash() / "info");
  writeBytes(home.trash() / "files", "not a folder");
  writeBytes(home.root / "kept.ffpreset", "kept");
  EXPECT_FALSE(editor::moveToTrash(home.root / "kept.ffpreset"));
  EXPECT_EQ(readBytes(home.root / "kept.ffpreset"), "kept");
  EXPECT_TRUE(entriesIn(home.trash() / "info").empty());
}

TEST(Trash, OtherVolumeUsesItsOwnTrash) {
  TempHome home;
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home.root.c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second volume at /dev/shm";
  }
  std::string pattern = "/dev/shm/quenz-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  // A name of its own, so that runs in parallel never meet in the shared trash.
  const std::string name = dir.filename().native() + ".ffpreset";
  writeBytes(dir / name, "far");

  const fs::path trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
  const bool moved = editor::moveToTrash(dir / name);
  const std::string info = infoOf(trash, name);
  const std::string content = readBytes(trash / "files" / name);
  // Only this run's entry goes; the trash folders stay, as a desktop's would.
  fs::remove(trash / "files" / name);
  fs::remove(trash / "info" / (name + ".trashinfo"));
  fs::remove_all(dir);

  ASSERT_TRUE(moved);
  EXPECT_EQ(content, "far");
  expectInfo(info, dir.filename().native() + "/" + name);  // relative to the volume's top
}

}  // namespace
}  // namespace presets_test
