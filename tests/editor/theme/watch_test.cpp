// The live theme preview on real files in a temporary folder. Write times are set explicitly, so
// that a change is seen whatever the file system's time resolution.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using editor::Editor;
using editor::ThemeWatch;
using tarn::ui::Color;

constexpr long long kSecond = 1'000'000'000;

class Preview : public testing::Test {
 protected:
  void SetUp() override {
    folder =
        fs::temp_directory_path() / ("quenz-theme-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "themes");
    themeFile = folder / "nebula.yaml";
    Editor::useTheme(0);
  }
  void TearDown() override {
    Editor::useTheme(0);
    fs::remove_all(folder);
  }

  // Writes a file and gives it a write time `tick` seconds after a fixed moment.
  void write(const fs::path& path, std::string_view text, int tick) {
    std::ofstream(path, std::ios::binary) << text;
    fs::last_write_time(path, base + std::chrono::seconds(tick));
  }
  // The base text with a line of ours after it (the last line of a key wins).
  std::string baseWith(std::string_view last) {
    return std::string(editor::baseThemeText()) + std::string(last) + "\n";
  }
  // follow() with standard error captured.
  bool follow(ThemeWatch& watch, long long now, std::string* printed = nullptr) {
    testing::internal::CaptureStderr();
    const bool applied = watch.follow(now);
    const std::string out = testing::internal::GetCapturedStderr();
    if (printed) *printed = out;
    return applied;
  }

  fs::path folder, themeFile;
  const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// Only lines of the base text that are not the key's, so the base sets everything else.
std::string without(std::string_view text, std::string_view key) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.substr(0, key.size() + 1) != std::string(key) + ":") out.append(line).append("\n");
    start = end + 1;
  }
  return out;
}

TEST_F(Preview, WithoutAPathNothingEverRuns) {
  ThemeWatch idle("");
  write(themeFile, "kMargin: 3", 1);
  EXPECT_FALSE(follow(idle, 0));
  EXPECT_FALSE(follow(idle, 100 * kSecond));
  EXPECT_EQ(editor::kMargin, 16);

  ::setenv("QUENZ_THEME", "", 1);
  EXPECT_EQ(ThemeWatch::fromEnvironment().path(), "");
  ::unsetenv("QUENZ_THEME");
  EXPECT_EQ(ThemeWatch::fromEnvironment().path(), "");
  ::setenv("QUENZ_THEME", "/no/such/theme.yaml", 1);
  EXPECT_EQ(ThemeWatch::fromEnvironment().path(), "/no/such/theme.yaml");
  ::unsetenv("QUENZ_THEME");
}

TEST_F(Preview, AMissingFileAppliesNothingAndIsLookedForAgain) {
  ThemeWatch watch(themeFile.string());
  std::string printed;
  EXPECT_FALSE(follow(watch, kSecond, &printed));
  EXPECT_EQ(printed, "");
  write(themeFile, baseWith("kMargin: 3"), 1);
  EXPECT_FALSE(follow(watch, kSecond + ThemeWatch::kInterval - 1));  // not yet
  EXPECT_TRUE(follow(watch, kSecond + ThemeWatch::kInterval, &printed));
  EXPECT_EQ(printed, "");
  EXPECT_EQ(editor::kMargin, 3);
  EXPECT_FALSE(follow(watch, 10 * kSecond));  // unchanged since
}

TEST_F(Preview, NebulaWatchesOnlyTheThemeFile) {
  write(themeFile, baseWith("kMargin: 3"), 1);
  write(folder / "themes" / "nebula.yaml", "kMargin: 4", 1);
  ThemeWatch watch(themeFile.string());
  EXPECT_TRUE(follow(watch, 0));
  EXPECT_EQ(editor::kMargin, 3);
  write(folder / "themes" / "nebula.yaml", "kMargin: 5", 2);
  EXPECT_FALSE(follow(watch, kSecond));
  EXPECT_EQ(editor::kMargin, 3);
  EXPECT_EQ(Editor::currentTheme(), 0);
}

TEST_F(Preview, OwnFileGoesOverTheThemeFileAndEitherChangeAppliesBoth) {
  Editor::useTheme(3);  // Nova
  const int revision = Editor::themeRevision();
  write(themeFile, baseWith("kMargin: 3"), 1);
  const fs::path own = folder / "themes" / "nova.yaml";
  write(own, "kCard: '#102030'\nkMargin: 4", 1);
  ThemeWatch watch(themeFile.string());
  std::string printed;
  EXPECT_TRUE(follow(watch, 0, &printed));
  EXPECT_EQ(printed, "");  // the own file's keys without a line are expected
  EXPECT_EQ(editor::kCard, Color::hex(0x102030, 1));
  EXPECT_EQ(editor::kMargin, 4);

  // Saving only the own file: the theme file first, then the own file.
  editor::kMargin = 99;
  editor::kCardGap = 99;
  write(own, "kCard: '#405060'", 2);
  EXPECT_TRUE(follow(watch, kSecond));
  EXPECT_EQ(editor::kCard, Color::hex(0x405060, 1));
  EXPECT_EQ(editor::kMargin, 3);
  EXPECT_EQ(editor::kCardGap, 10);

  // Deleting it: both again, now with the built-in Nova text over the theme file.
  fs::remove(own);
  EXPECT_TRUE(follow(watch, 2 * kSecond));
  EXPECT_EQ(editor::kCard, Color::hsla(344.8f, 44.8f, 10.2f));
  EXPECT_EQ(editor::kMargin, 3);

  // Its values stay until the next theme is chosen; the preview changes no theme or revision.
  EXPECT_EQ(Editor::currentTheme(), 3);
  EXPECT_EQ(Editor::themeRevision(), revision);
}

TEST_F(Preview, ThePreviewOutlivesChoosingAnotherTheme) {
  write(themeFile, baseWith("kMargin: 3"), 1);
  write(folder / "themes" / "aurora.yaml", "kCard: '#102030'", 1);
  ThemeWatch watch(themeFile.string());
  EXPECT_TRUE(follow(watch, 0));
  Editor::useTheme(1);  // an editor's tick sees the new revision and forgets what it saw
  EXPECT_EQ(editor::kMargin, 16);
  watch.forget();
  EXPECT_TRUE(follow(watch, 1));
  EXPECT_EQ(editor::kMargin, 3);
  EXPECT_EQ(editor::kCard, Color::hex(0x102030, 1));
  Editor::useTheme(2);  // Comet has no own file here: its built-in text goes over the file
  watch.forget();
  EXPECT_TRUE(follow(watch, 2));
  EXPECT_EQ(editor::kMargin, 3);
  EXPECT_EQ(editor::kCard, Color::hsla(221.2f, 65.3f, 10.3f));
}

TEST_F(Preview, MessagesArePrintedWithTheirFileButNotTheOwnFilesMissingKeys) {
  Editor::useTheme(4);  // Eclipse
  write(themeFile, without(editor::baseThemeText(), "kCard"), 1);
  const fs::path own = folder / "themes" / "eclipse.yaml";
  write(own, "kMargin: -2\nkCard: '#102030'", 1);
  ThemeWatch watch(themeFile.string());
  std::string printed;
  EXPECT_TRUE(follow(watch, 0, &printed));
  EXPECT_EQ(printed, "Quenz theme, " + themeFile.string() +
                         ": kCard has no line, so stays as it was\n"
                         "Quenz theme, " +
                         own.string() + ": line 1: kMargin isn't a number of pixels: -2\n");
}

TEST_F(Preview, OnlyRegularFilesUpToOneMebibyteAreRead) {
  const Color card = editor::kCard;
  const fs::path fifo = folder / "fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ThemeWatch pipe(fifo.string());
  std::string printed;
  EXPECT_FALSE(follow(pipe, 0, &printed));  // returns: nothing waits for a writer
  EXPECT_EQ(printed, "Quenz theme, " + fifo.string() + ": not a regular file, so not read\n");
  EXPECT_FALSE(follow(pipe, kSecond, &printed));  // said once, until the file changes
  EXPECT_EQ(printed, "");

  const fs::path large = folder / "large.yaml";
  write(large, std::string(2 << 20, '#'), 1);
  ThemeWatch big(large.string());
  EXPECT_FALSE(follow(big, 0, &printed));
  EXPECT_EQ(printed, "Quenz theme, " + large.string() + ": larger than 1 MiB, so not read\n");

  ThemeWatch folderWatch(folder.string());
  EXPECT_FALSE(follow(folderWatch, 0, &printed));
  EXPECT_EQ(printed, "Quenz theme, " + folder.string() + ": not a regular file, so not read\n");
  EXPECT_EQ(editor::kCard, card);

  // The own file the same way; the built-in theme's text takes its place.
  Editor::useTheme(1);
  write(themeFile, baseWith("kMargin: 3"), 1);
  ASSERT_EQ(::mkfifo((folder / "themes" / "aurora.yaml").c_str(), 0600), 0);
  ThemeWatch watch(themeFile.string());
  EXPECT_TRUE(follow(watch, 0, &printed));
  EXPECT_EQ(printed, "Quenz theme, " + (folder / "themes" / "aurora.yaml").string() +
                         ": not a regular file, so not read; the built-in theme is used\n");
  EXPECT_EQ(editor::kMargin, 3);
  EXPECT_EQ(editor::kCard, Color::hsla(178.2f, 58.7f, 10.3f));
}

}  // namespace
