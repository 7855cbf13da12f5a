// The quenz-shot command as a user runs it: a picture on success, and for every failure a message
// that says what went wrong, a non-zero exit and no file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
  const fs::path log = fs::temp_directory_path() / ("quenz-shot-test-" + std::to_string(getpid()));
  std::vector<std::string> all = {QUENZ_SHOT_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (path != nullptr) setenv("PATH", path, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  std::ifstream in(log);
  outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(log);
  return outcome;
}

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
    std::ofstream(file) << text;
    return file;
  }
  fs::path folder, out;
};

TEST_F(CommandTest, WritesThePictureOfTheSoundAsked) {
  const Outcome o = runShot({"--out", out, "--preset", "Talk", "Cutoff=0.3", "--frames", "0"});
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
    int status;
    const char* message;
  };
  const std::string steps = script("bad.txt", "move 10 20\nzoom 3\n");
  const std::string unwritable =
      script("unwritable.txt", "shot " + (folder / "no-folder" / "a.png").string() + "\n");
  const Case cases[] = {
      {"bad preset", {"--out", out, "--preset", "Nope"}, nullptr, 2, "no preset \"Nope\""},
      {"bad value",
       {"--out", out, "Cutoff=banana"},
       nullptr,
       2,
       "\"banana\" is no value of Cutoff"},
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
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(folder / "no-folder"));
  }
}

}  // namespace
