// The programs the window starts: the opener of links and the file dialog, as fakes on PATH that
// write down how they were started, and the real dialog once, driven by xdotool.
#include <signal.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/x11_view/view_harness.h"

namespace x11_view_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fake xdg-open and zenity first on PATH. Each writes its arguments, one a line, and the targets
// of its open descriptors; the dialog does what QUENZ_FAKE_DIALOG says: "choose PATH" prints the
// path, "cancel" exits 1, "hang" waits for a signal; unset, the real dialog runs.
const std::filesystem::path& fakes() {
  static const std::filesystem::path bin = [] {
    xServer();
    const std::filesystem::path folder = scratch() / "bin";
    std::filesystem::create_directories(folder);
    const std::string record =
        "out=\"$QUENZ_FAKE_OUT/$(basename \"$0\").$$\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.args\"\n"
        "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$out.fds\"\n";
    writeScript(folder / "xdg-open", record);
    writeScript(folder / "zenity", record +
                                       "case \"$QUENZ_FAKE_DIALOG\" in\n"
                                       "  choose*) echo \"${QUENZ_FAKE_DIALOG#choose }\" ;;\n"
                                       "  hang) exec sleep 30 ;;\n"
                                       "  '') exec /usr/bin/zenity \"$@\" ;;\n"
                                       "  *) exit 1 ;;\n"
                                       "esac\n");
    putFirstOnPath(folder);
    return folder;
  }();
  return bin;
}

// A fresh folder for the fakes' records.
std::filesystem::path records(const std::string& name) {
  fakes();
  const std::filesystem::path folder = scratch() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  setenv("QUENZ_FAKE_OUT", folder.c_str(), 1);
  return folder;
}

// The records of one program: each run's arguments, by the pid it had.
std::vector<std::filesystem::path> runsOf(const std::filesystem::path& folder,
                                          const std::string& program) {
  std::vector<std::filesystem::path> runs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.rfind(program + ".", 0) == 0 && name.size() > 5 &&
        name.substr(name.size() - 5) == ".args")
      runs.push_back(entry.path());
  }
  return runs;
}

TEST(X11Links, TheOpenerGetsTheWholeAddressAndNothingOfOurs) {
  const std::filesystem::path out = records("links");
  View view;
  for (const char* refused : {"https://exa mple.com", "-https://example.com", "file:///etc/passwd",
                              "https://\xff.com", "https://example.com\n--help"})
    EXPECT_FALSE(view.window->openLink(refused)) << refused;
  EXPECT_TRUE(view.window->openLink("https://example.com/a?b=1&c=2;d=$(id)"));
  std::vector<std::filesystem::path> runs;
  ASSERT_TRUE(pumpUntil([&] {
    runs = runsOf(out, "xdg-open");
    return runs.size() == 1 && !slurp(runs[0]).empty();
  }));
  EXPECT_THAT(lines(slurp(runs[0])), ElementsAre("https://example.com/a?b=1&c=2;d=$(id)"));
  // No X connection, epoll set or pipe of the host's reached it.
  std::string fds = runs[0].string();
  fds.replace(fds.size() - 5, 5, ".fds");
  for (const std::string& target : lines(slurp(fds))) {
    EXPECT_EQ(target.find("socket:"), std::string::npos) << target;
    EXPECT_EQ(target.find("eventpoll"), std::string::npos) << target;
  }
  EXPECT_TRUE(pumpUntil([] { return zombies() == 0; }, 10s)) << "the opener was not reaped";
}

TEST(X11FileChooser, AnAnswerArrivesOnceAndOnlyForTheDialogAskedLast) {
  const std::filesystem::path out = records("dialogs");
  std::vector<std::string> chosen;
  auto remember = [&](const std::string& path) { chosen.push_back(path); };
  {
    View view;
    // Chosen: called once, with the path.
    setenv("QUENZ_FAKE_DIALOG", "choose /tmp/some where/Pad.ffpreset", 1);
    ASSERT_TRUE(view.window->choosePresetFile(false, "", remember));
    ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }));
    pump(50ms);
    EXPECT_THAT(chosen, ElementsAre("/tmp/some where/Pad.ffpreset"));
    const std::vector<std::filesystem::path> runs = runsOf(out, "zenity");
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> args = lines(slurp(runs[0]));
    EXPECT_THAT(args, Contains("--title=Load Preset"));
    EXPECT_THAT(args, Contains("--attach=" + std::to_string(view.parent)));

    // Cancelled: nothing.
    chosen.clear();
    setenv("QUENZ_FAKE_DIALOG", "cancel", 1);
    ASSERT_TRUE(view.window->choosePresetFile(true, "Pad", remember));
    EXPECT_TRUE(pumpUntil([&] { return runsOf(out, "zenity").size() == 2 && zombies() == 0; }));
    pump(50ms);
    EXPECT_THAT(chosen, IsEmpty());

    // A second dialog ends the first, which never answers.
    setenv("QUENZ_FAKE_DIALOG", "hang", 1);
    ASSERT_TRUE(view.window->choosePresetFile(false, "", remember));
    ASSERT_TRUE(pumpUntil([&] { return runsOf(out, "zenity").size() == 3; }));
    setenv("QUENZ_FAKE_DIALOG", "choose /tmp/Second.ffpreset", 1);
    ASSERT_TRUE(view.window->choosePresetFile(false, "", remember));
    ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }));
    EXPECT_TRUE(pumpUntil([] { return zombies() == 0; }, 10s));
    pump(50ms);
    EXPECT_THAT(chosen, ElementsAre("/tmp/Second.ffpreset"));

    // A dialog open when the window goes: ended, never answered.
    chosen.clear();
    setenv("QUENZ_FAKE_DIALOG", "hang", 1);
    ASSERT_TRUE(view.window->choosePresetFile(true, "Pad", remember));
    ASSERT_TRUE(pumpUntil([&] { return runsOf(out, "zenity").size() == 5; }));
  }
  View later;  // reaps what the closed window left
  EXPECT_TRUE(pumpUntil([] { return zombies() == 0; }, 10s));
  EXPECT_THAT(chosen, IsEmpty());
  unsetenv("QUENZ_FAKE_DIALOG");
}

// The real dialog on the server, answered by xdotool as a user would.
TEST(X11FileChooser, TheRealDialogAnswersWithThePathTyped) {
  xServer();
  const std::filesystem::path folder = scratch() / "presets";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Warm.ffpreset") << "x";
  View view;
  std::vector<std::string> chosen;
  ASSERT_TRUE(view.window->choosePresetFile(
      false, "", [&](const std::string& path) { chosen.push_back(path); }));
  std::string window;
  ASSERT_TRUE(pumpUntil(
      [&] {
        window.clear();
        run({"xdotool", "search", "--name", "Load Preset"}, &window);
        return !window.empty();
      },
      15s))
      << "no dialog";
  window = lines(window).front();
  pump(300ms);  // the dialog settles
  const std::string path = (folder / "Warm.ffpreset").string();
  EXPECT_EQ(run({"xdotool", "windowfocus", "--sync", window}), 0);
  EXPECT_EQ(run({"xdotool", "key", "--window", window, "ctrl+l"}), 0);
  pump(200ms);
  EXPECT_EQ(run({"xdotool", "type", "--delay", "5", path}), 0);
  pump(100ms);
  EXPECT_EQ(run({"xdotool", "key", "Return"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }, 15s));
  EXPECT_THAT(chosen, ElementsAre(path));
}

}  // namespace
}  // namespace x11_view_test
