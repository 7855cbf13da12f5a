// The quenz-shot command as a user runs it: a picture on success, and for every failure a message
// that says what went wrong, a non-zero exit and no file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/theme/theme.h"
#include "tools/shot/shot.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit by itself
  std::string output;
};

// Runs quenz-shot with `args`, standard output and error together; PATH replaced when given.
Outcome runShot(const std::vector<std::string>& args, const char* path = nullptr) {
  // The process id keeps test programs that run at the same time apart. Runs within one program
  // follow each other and can share the name, as each removes the file when done.
  const fs::path log = fs::temp_directory_path() / ("quenz-shot-test-" + std::to_string(getpid()));
  std::vector<std::string> all = {QUENZ_SHOT_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, so that list must be complete by now: adding to
  // it could move them.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Both streams share one descriptor and so one write position; neither overwrites the other's
    // messages.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // Set in the child alone, so the test's own PATH stays. execv() takes a path and doesn't
    // search PATH, so quenz-shot still starts when PATH leads nowhere, and only what it looks up
    // itself is missing.
    if (path != nullptr) setenv("PATH", path, 1);
    execv(argv[0], argv.data());
    // Reached only if execv() failed. _exit() skips the exit handlers and buffered output that the
    // child copied from the test program.
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  // The log is complete only once the child has ended, so this must come before reading it.
  waitpid(pid, &status, 0);
  // A run ended by a signal keeps the -1, which no test expects.
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  std::ifstream in(log);
  outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(log);
  return outcome;
}

// Gives each test an empty place to work in and a path for the picture that isn't written yet, so
// a file found there comes from the run.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("quenz-shot-command-" + std::to_string(getpid()));
    fs::create_directories(folder);
    out = folder / "editor.png";
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path script(const std::string& name, const std::string& text) {
    const fs::path file = folder / name;
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // quenz-shot reads it.
    std::ofstream(file) << text;
    return file;
  }
  fs::path folder, out;
};

TEST_F(CommandTest, WritesThePictureOfTheSoundAsked) {
  const Outcome o = runShot({"--out", out, "--preset", "Talk", "Cutoff=300", "--frames", "0"});
  ASSERT_EQ(o.status, 0) << o.output;
  std::string error;
  std::optional<shot::Picture> picture = shot::readPng(out, error);
  ASSERT_TRUE(picture.has_value()) << error;
  EXPECT_EQ(picture->width, 847u);
  EXPECT_EQ(picture->height, 996u);
}

TEST_F(CommandTest, FailuresSayWhyExitNonZeroAndWriteNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* path;  // PATH for the run; null: the test's own
    // 2 in the rows where the arguments or the script are wrong, 1 where the run itself fails: no
    // X server, or a file that can't be written.
    int status;
    const char* message;
  };
  const std::string steps = script("bad.txt", "move 10 20\nzoom 3\n");
  // A well-formed step that fails only when its picture is written, because the folder is missing.
  const std::string unwritable =
      script("unwritable.txt", "shot " + (folder / "no-folder" / "a.png").string() + "\n");
  const Case cases[] = {
      {"bad preset", {"--out", out, "--preset", "Nope"}, nullptr, 2, "no preset \"Nope\""},
      {"bad value",
       {"--out", out, "Cutoff=banana"},
       nullptr,
       2,
       "\"banana\" is no value of Cutoff"},
      {"a value outside the range",
       {"--out", out, "Mix=150"},
       nullptr,
       2,
       "\"150\" is outside the range of Mix, which takes 0% to 100%"},
      {"bad script line",
       {"--out", out, "--script", steps},
       nullptr,
       2,
       "line 2: \"zoom 3\": no step \"zoom\""},
      {"no Xvfb", {"--out", out}, "/nonexistent", 1, "Xvfb did not start"},
      {"a shot that cannot be written",
       {"--out", out, "--frames", "0", "--script", unwritable},
       nullptr,
       1,
       "line 1: cannot write"},
      {"no picture named", {"--frames", "0"}, nullptr, 2, "--out names the picture"},
      {"the model picture with an editor option",
       {"--model-picture", "--out", out, "--preset", "Talk"},
       nullptr,
       2,
       "--model-picture takes only --out, --theme and --scale, not --preset"},
      {"two sizes",
       {"--out", out, "--size", "900x900", "--editor-size", "1.5"},
       nullptr,
       2,
       "exclude each other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = runShot(c.args, c.path);
    EXPECT_EQ(o.status, c.status);
    EXPECT_THAT(o.output, HasSubstr(c.message));
    // Holds for the failing script shot too: the --out picture must not appear after it.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(folder / "no-folder"));
  }
}

// The model picture's sheet: the theme's card colour around five pictures that are drawn (each
// holds pixels far from the card); an unknown theme is drawn in the default one, with a warning.
TEST_F(CommandTest, ModelPictureIsTheFiveVowelsOverTheThemesCard) {
  auto cardBytes = [](int theme) {
    tarn::ui::Color c;
    editor::themetext::colourIn(editor::baseThemeText(), "kCard", c);
    // Read second, so that the theme's own colour stands over the base text's.
    editor::themetext::colourIn(editor::kBuiltInThemes[size_t(theme)].ownText(), "kCard", c);
    auto byte = [](float v) { return int(std::lround(tarn::ui::linearToSrgb(v) * 255)); };
    return std::array<int, 3>{byte(c.red), byte(c.green), byte(c.blue)};
  };
  struct Case {
    const char* theme;
    int drawn;
    const char* warning;  // null: none
  };
  const Case cases[] = {
      {"Nova", editor::Editor::themeNamed("Nova"), nullptr},
      {"Nope", editor::Editor::defaultTheme(), "no theme \"Nope\"; drawing Umbra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    // Both rows write to the same path; without this, the first row's picture could pass for the
    // second's.
    fs::remove(out);
    const Outcome o =
        runShot({"--model-picture", "--out", out, "--theme", c.theme, "--scale", "1"});
    ASSERT_EQ(o.status, 0) << o.output;
    if (c.warning) {
      EXPECT_THAT(o.output, HasSubstr(c.warning));
    }
    std::string error;
    std::optional<shot::Picture> sheet = shot::readPng(out, error);
    ASSERT_TRUE(sheet.has_value()) << error;
    constexpr uint32_t kGap = 8;  // around and between the pictures at scale 1
    // Five pictures have six gaps, two outside and four between. This check also keeps the
    // unsigned subtraction below from wrapping around.
    ASSERT_GT(sheet->width, 6 * kGap);
    ASSERT_EQ((sheet->width - 6 * kGap) % 5, 0u);
    const uint32_t cell = (sheet->width - 6 * kGap) / 5;
    const std::array<int, 3> card = cardBytes(c.drawn);
    auto isCard = [&](uint32_t x, uint32_t y) {
      const std::array<int, 4> p = sheet->at(x, y);
      // A difference of 1 leaves room for rounding to 8 bits; alpha must be exactly 255.
      for (size_t k = 0; k < 3; ++k)
        if (std::abs(p[k] - card[k]) > 1) return false;
      return p[3] == 255;
    };
    EXPECT_TRUE(isCard(0, 0));
    EXPECT_TRUE(isCard(sheet->width - 1, sheet->height - 1));
    for (uint32_t k = 0; k < 5; ++k) {
      // With cells of 100 pixels the pictures start at 8, 116, 224, 332 and 440.
      const uint32_t left = kGap + k * (cell + kGap);
      int drawn = 0;
      for (uint32_t y = kGap; y < sheet->height - kGap; y += 2)
        for (uint32_t x = left; x < left + cell; x += 2) {
          const std::array<int, 4> p = sheet->at(x, y);
          int far = 0;
          for (size_t i = 0; i < 3; ++i) far = std::max(far, std::abs(p[i] - card[i]));
          // Counts a pixel when its most different channel is over 24 away from the card. Only
          // every second column and row is looked at, so the 200 asked for below stand for about
          // 800 pixels.
          drawn += far > 24 ? 1 : 0;
        }
      EXPECT_GT(drawn, 200) << "picture " << k << " is hardly drawn";
    }
  }
}

}  // namespace
