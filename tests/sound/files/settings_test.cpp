/*
 * Tests how settings go to a small text file and back: one line per setting, a key and then its
 * value, where a missing or unreadable line leaves the default. Some tests put text in a fresh
 * folder and check the fields that read returns, others write a Settings and compare the exact
 * bytes, and round trips do both. The editor size is also written and read under other process
 * locales, which must not change the file's format.
 */
#include "sound/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <locale>

#include "tests/sound/files/temp_folder.h"

namespace {

using formant::settings::kFileName;
using formant::settings::read;
using formant::settings::Settings;
using formant::settings::write;
using quenz::test::putBytes;
using quenz::test::readBytes;
using quenz::test::TempFolder;

void expectDefaults(const Settings& s) {
  EXPECT_EQ(s.editorSize, 0);
  EXPECT_EQ(s.theme, "");
  EXPECT_TRUE(s.hints);
  EXPECT_TRUE(s.updateCheck);
  EXPECT_EQ(s.askModel, "");
  EXPECT_TRUE(s.display);
  EXPECT_TRUE(s.mouth);
}

// The folder lives for this call alone: read has finished before the destructor removes it.
Settings readText(const std::string& text) {
  TempFolder folder;
  putBytes(folder.path / kFileName, text);
  return read(folder.path, kFileName);
}

// Runs the body under each process locale whose numbers differ from the "C" locale's.
template <typename Body>
void inOtherLocales(Body body) {
  for (const char* name : {"de_DE.UTF-8", "ps_AF.UTF-8"}) {
    std::locale other;
    // The constructor throws for a locale that is not installed. That is recorded as a failure, so
    // the check is not skipped silently, and the loop goes on to the next name.
    try {
      other = std::locale(name);
    } catch (const std::runtime_error&) {
      ADD_FAILURE() << name << " is not installed (tools/setup adds it)";
      continue;
    }
    // Both the C++ global locale and the C one are switched, since number conversion may go
    // through either.
    const std::locale previous = std::locale::global(other);
    std::setlocale(LC_ALL, name);
    // An ASSERT that fails inside the body returns from the body alone, so the locales are still
    // restored below.
    body();
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
  }
}

TEST(Settings, MissingFileOrFolderGivesDefaults) {
  TempFolder folder;
  expectDefaults(read(folder.path, kFileName));
  expectDefaults(read({}, kFileName));
  expectDefaults(readText(""));
  // A FIFO in the file's place would block a plain reader.
  ASSERT_EQ(::mkfifo((folder.path / kFileName).c_str(), 0600), 0);
  expectDefaults(read(folder.path, kFileName));
}

TEST(Settings, WritesOnlyWhatDiffersFromTheDefaults) {
  TempFolder folder;
  ASSERT_TRUE(write(folder.path, Settings{}, kFileName));
  EXPECT_EQ(readBytes(folder.path / kFileName), "");

  Settings s;
  s.hints = false;
  // A flag in the struct but a word in the file: false is written as "spectrum", and a false mouth
  // as "model".
  s.display = false;
  ASSERT_TRUE(write(folder.path, s, kFileName));
  EXPECT_EQ(readBytes(folder.path / kFileName), "hints off\ndisplay spectrum\n");

  Settings all;
  all.editorSize = 1.1;
  all.theme = "Deep Blue";
  all.hints = false;
  all.updateCheck = false;
  all.askModel = "model-7";
  all.display = false;
  all.mouth = false;
  ASSERT_TRUE(write(folder.path, all, kFileName));
  EXPECT_EQ(readBytes(folder.path / kFileName),
            "editor-size 1.1\ntheme Deep Blue\nhints off\ndisplay spectrum\nmouth model\n"
            "update-check off\nask-model model-7\n");
  const Settings back = read(folder.path, kFileName);
  EXPECT_EQ(back.editorSize, 1.1);
  EXPECT_EQ(back.theme, "Deep Blue");
  EXPECT_FALSE(back.hints);
  EXPECT_FALSE(back.updateCheck);
  EXPECT_EQ(back.askModel, "model-7");
  EXPECT_FALSE(back.display);
  EXPECT_FALSE(back.mouth);
}

TEST(Settings, EditorSizeIsWrittenWithSixDigitsAndADot) {
  TempFolder folder;
  // Six significant digits turn 0.8333333333 into 0.833333, and 2 gets no trailing zeros. A size
  // that is zero, negative or infinite writes no line, which reads back as the default 0.
  const std::pair<double, const char*> cases[] = {
      {1.1, "editor-size 1.1\n"},
      {1.25, "editor-size 1.25\n"},
      {2, "editor-size 2\n"},
      {0.8333333333, "editor-size 0.833333\n"},
      {0, ""},
      {-1, ""},
      {std::numeric_limits<double>::infinity(), ""},
  };
  inOtherLocales([&] {
    for (const auto& [size, text] : cases) {
      Settings s;
      s.editorSize = size;
      ASSERT_TRUE(write(folder.path, s, kFileName));
      EXPECT_EQ(readBytes(folder.path / kFileName), text) << size;
    }
    // Reading has to hold too: a parser that followed a decimal-comma locale would stop at the dot
    // and give 1.
    EXPECT_EQ(readText("editor-size 1.25\n").editorSize, 1.25);
  });
}

TEST(Settings, ReadsEachKeyAndIgnoresWhatItCannotRead) {
  struct Case {
    const char* text;
    double editorSize;
    const char* theme;
    bool hints;
    const char* askModel;
  };
  // A bad value is skipped and resets nothing: 1.5 followed by "x" keeps 1.5, while "off" followed
  // by "on" ends as on. A theme keeps its inner space and loses those at the end, but ask-model
  // takes the first word, so "big one" gives "big".
  const Case cases[] = {
      {"editor-size 1.25\n", 1.25, "", true, ""},
      {"editor-size 0\n", 0, "", true, ""},
      {"editor-size -1\n", 0, "", true, ""},
      {"editor-size nan\n", 0, "", true, ""},
      {"editor-size inf\n", 0, "", true, ""},
      {"editor-size 1,25\n", 1, "", true, ""},  // a comma ends the number
      {"editor-size 1.5\neditor-size x\n", 1.5, "", true, ""},
      {"theme Deep Blue  \r\n", 0, "Deep Blue", true, ""},
      {"theme\n", 0, "", true, ""},
      {"hints off\r\n", 0, "", false, ""},
      {"hints OFF\n", 0, "", true, ""},
      {"hints\n", 0, "", true, ""},
      {"hints off\nhints on\n", 0, "", true, ""},
      {"ask-model  big one\n", 0, "", true, "big"},
      {"ask-model\n", 0, "", true, ""},
      {"\n   \ncolour red\nhints\toff\n\xff\xfe garbage", 0, "", false, ""},
  };
  for (const auto& c : cases) {
    const Settings s = readText(c.text);
    EXPECT_EQ(s.editorSize, c.editorSize) << c.text;
    EXPECT_EQ(s.theme, c.theme) << c.text;
    EXPECT_EQ(s.hints, c.hints) << c.text;
    EXPECT_EQ(s.askModel, c.askModel) << c.text;
  }
  EXPECT_FALSE(readText("display spectrum\nmouth model\nupdate-check off\n").display);
  EXPECT_FALSE(readText("mouth model\n").mouth);
  EXPECT_FALSE(readText("update-check off\n").updateCheck);
  // The word "no" is not understood here, so the default stays.
  EXPECT_TRUE(readText("update-check no\n").updateCheck);
}

TEST(Settings, AHandWrittenLineSurvivesAnEditorChange) {
  TempFolder folder;
  putBytes(folder.path / kFileName, "update-check off\nask-model mine\n");
  Settings s = read(folder.path, kFileName);
  s.theme = "Night";
  ASSERT_TRUE(write(folder.path, s, kFileName));
  // The lines come out in the writer's order, not the old file's, so the new theme lands above the
  // two that were there.
  EXPECT_EQ(readBytes(folder.path / kFileName), "theme Night\nupdate-check off\nask-model mine\n");
}

TEST(Settings, ALineBreakInAValueCannotAddASetting) {
  TempFolder folder;
  Settings s;
  // Written as it stands, this value would put a second line in the file that reads as a setting
  // of its own. What follows the break must not come back, for "\n" here and for "\r\n" below.
  s.theme = "Night\nupdate-check off";
  s.askModel = "m\r\nhints off";
  ASSERT_TRUE(write(folder.path, s, kFileName));
  const Settings back = read(folder.path, kFileName);
  EXPECT_EQ(back.theme, "Night");
  EXPECT_EQ(back.askModel, "m");
  EXPECT_TRUE(back.updateCheck);
  EXPECT_TRUE(back.hints);
}

TEST(Settings, WriteCreatesTheFolderAndFailsWithoutOne) {
  TempFolder folder;
  Settings s;
  s.mouth = false;
  // Neither "a" nor "b" exists yet, so both levels have to be made.
  ASSERT_TRUE(write(folder.path / "a" / "b", s, kFileName));
  EXPECT_EQ(readBytes(folder.path / "a" / "b" / kFileName), "mouth model\n");
  EXPECT_FALSE(write({}, s, kFileName));
  // A file where the folder should be: nothing is written, nothing is lost.
  putBytes(folder.path / "file", "data");
  EXPECT_FALSE(write(folder.path / "file", s, kFileName));
  EXPECT_EQ(readBytes(folder.path / "file"), "data");
}

}  // namespace
