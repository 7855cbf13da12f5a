// quenz_set_sound in a server without window hooks: it reaches the window through the window link,
// played by a real plug-in instance's window side (answerLink, pumped by the test's thread as the
// editor's tick would) or by a scripted window. A window that keeps its presets in another folder
// gets the preset saved there again; where that fails, the folder is named and not tried again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "assistant/link.h"
#include "tests/set_sound/support.h"

namespace set_sound_test {
namespace {

using namespace formant::params;
using namespace std::chrono_literals;
using link_test::writePreset;
using mcp::Server;
namespace link = formant::link;

// A server without hooks on folder P and a window (a plug-in instance) on folder W; both share the
// settings folder.
struct Linked : ::testing::Test {
  quenz::test::TempFolder temp;
  fs::path settings = temp.path / "settings";
  fs::path serverPresets = temp.path / "server" / "Presets";
  fs::path windowPresets = temp.path / "window" / "Presets";
  mcp::Server server{{settings, serverPresets}};
  link_test::Instance window;

  void open(const fs::path& presets) {
    window.window(settings, presets);
    window.plugin().linkOpened();
  }
  // The call on a thread of its own while this one answers the link as the window's tick does.
  Reply setSound(const std::string& arguments) {
    auto result = std::async(std::launch::async, [&] {
      return replyOf(*server.call("quenz_set_sound", json(arguments)));
    });
    while (result.wait_for(2ms) != std::future_status::ready) window.plugin().answerLink();
    return result.get();
  }
  std::string expanded(const std::string& text) const {
    std::string out = expand(text, serverPresets, settings);
    for (size_t at = out.find("{W}"); at != std::string::npos; at = out.find("{W}", at))
      out.replace(at, 3, windowPresets.string());
    return out;
  }
  static std::string files(const fs::path& folder) {
    return fs::is_directory(folder) ? namesIn(folder) : "-";
  }
};

TEST_F(Linked, AWindowWithItsOwnFolderGetsThePresetThereAndLaterCallsSaveThereDirectly) {
  open(windowPresets);
  // The start preset exists in both folders: the window's copy is the one laid under the changes.
  writePreset(serverPresets, "Base", with(initValues(), {{Cutoff, 0.5}}));
  writePreset(windowPresets, "Base", with(initValues(), {{Cutoff, 0.25}}));
  const Values before = window.values();

  const Reply first =
      setSound(R"({"name": "Wobble", "settings": {"Mix": "50%"}, "start_from": "base"})");
  EXPECT_EQ(first.text, "Saved as \"Wobble\" and loaded into the quenz window.\n"
                        "Set: Mix 50%\n"
                        "As it differs from Init: Cutoff 112 Hz, Mix 50%\n");
  EXPECT_FALSE(first.error);
  EXPECT_EQ(files(serverPresets), "Base.ffpreset");  // the first copy went
  EXPECT_EQ(files(windowPresets), "Base.ffpreset Wobble.ffpreset");
  EXPECT_EQ(server.presetsFolder, windowPresets);
  EXPECT_EQ(window.plugin().currentUserPresetName(), "Wobble");
  ASSERT_TRUE(window.plugin().undo());
  EXPECT_EQ(window.values(), before);

  // The next call saves in the window's folder at once, and replace finds its own file there.
  const Reply second = setSound(R"({"name": "Wobble", "settings": {"Mix": 60}, "replace": true})");
  EXPECT_EQ(second.text, "Saved as \"Wobble\" and loaded into the quenz window.\n"
                         "Set: Mix 60%\n"
                         "As it differs from Init: Mix 60%\n");
  EXPECT_EQ(files(serverPresets), "Base.ffpreset");
  EXPECT_EQ(files(windowPresets), "Base.ffpreset Wobble.ffpreset");
  EXPECT_EQ(namesIn(settings / "Mcp"), "");
}

TEST_F(Linked, AUserPresetOnlyTheWindowHasIsFoundByAskingTheWindowOnce) {
  open(windowPresets);
  writePreset(windowPresets, "Only There", with(initValues(), {{Vowel, 0.5}}));
  const Reply reply = setSound(R"({"name": "From It", "settings": {}, "start_from": "only there"})");
  EXPECT_EQ(reply.text, "Saved as \"From It\" and loaded into the quenz window.\n"
                        "As it differs from Init: Vowel I\n");
  EXPECT_EQ(files(windowPresets), "From It.ffpreset Only There.ffpreset");
  EXPECT_EQ(files(serverPresets), "");
}

TEST_F(Linked, AFolderWhereNothingCanBeSavedIsNamedAndNotTriedAgain) {
  // The window's folder lies under a regular file: nothing can be made there.
  windowPresets = temp.path / "file" / "Presets";
  quenz::test::putBytes(temp.path / "file", "not a folder\n");
  open(windowPresets);
  const std::string named =
      "\", in {P}, but not loaded: the quenz window keeps its presets in {W}, where this server "
      "can't save a sound for it to load.\n"
      "As it differs from Init: nothing (it's Init)\n";
  const Reply first = setSound(R"({"name": "Here", "settings": {}})");
  EXPECT_EQ(first.text, expanded("Saved as \"Here" + named));
  EXPECT_FALSE(first.error);
  EXPECT_EQ(server.refusedFolder, windowPresets);
  EXPECT_EQ(server.presetsFolder, serverPresets);
  // Again: the same folder named, straight away, the preset saved in the server's folder.
  const Reply second = setSound(R"({"name": "Here", "settings": {}})");
  EXPECT_EQ(second.text,
            expanded("Saved as \"Here 2" + named.substr(0, named.find("As it")) +
                     "(\"Here\" was taken. To change this one again, use the name \"Here 2\" with "
                     "replace: true.)\nAs it differs from Init: nothing (it's Init)\n"));
  EXPECT_EQ(files(serverPresets), "Here 2.ffpreset Here.ffpreset");
  EXPECT_EQ(namesIn(settings / "Mcp"), "");
}

TEST_F(Linked, WithoutAWindowThePresetStaysWhereItWasSaved) {
  server.answerWait = 100ms;
  const Reply reply = setSound(R"({"name": "Alone", "settings": {}})");
  EXPECT_EQ(reply.text, expanded("Saved as \"Alone\", in {P}, but not loaded: ") +
                            server.noWindow() +
                            " It's in quenz's preset menu meanwhile.\n"
                            "As it differs from Init: nothing (it's Init)\n");
  EXPECT_FALSE(reply.error);
  EXPECT_EQ(files(serverPresets), "Alone.ffpreset");
  EXPECT_EQ(namesIn(settings / "Mcp"), "");
}

// A window played by a thread: every load request it finds is answered by `answer`, which gives
// the answer text or nothing to leave it unanswered (the requester then claims it itself).
class ScriptedWindow {
 public:
  using Answer = std::function<std::optional<std::string>(const link::Request&)>;
  ScriptedWindow(fs::path settings, Answer answer)
      : thread([this, settings = std::move(settings), answer = std::move(answer)] {
          std::set<std::string> seen;
          while (!stop) {
            if (const auto folder = link::Folder::open(settings, false)) {
              for (const std::string& name : folder->names()) {
                if (fs::path(name).extension() != ".request") continue;
                const auto text = folder->read(name, link::kTextLimit);
                const auto request = text ? link::parseRequest(*text) : std::nullopt;
                if (!request || !seen.insert(request->id).second) continue;
                if (const auto reply = answer(*request)) {
                  if (folder->claim(link::claimName(request->id)) == link::Folder::Claim::Made)
                    folder->write(link::answerName(request->id), *reply);
                }
              }
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~ScriptedWindow() {
    stop = true;
    thread.join();
  }

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST_F(Linked, AFailedRetryTakesBackItsFileAndOnlyTheFoldersItMade) {
  // The window keeps its presets two folders deep in a folder that does not exist yet, and loads
  // nothing: the retry's file and the folders it made go, the folder that was there stays.
  const fs::path made = temp.path / "window";
  std::atomic<int> loads{0};
  ScriptedWindow scripted(settings, [&](const link::Request& request) -> std::optional<std::string> {
    ++loads;
    EXPECT_FALSE(request.read);
    EXPECT_EQ(fs::exists(windowPresets / (request.load + ".ffpreset")), loads == 2);
    return "failed the window is busy\nfolder " + windowPresets.string() + "\n";
  });
  const Reply reply = replyOf(*server.call("quenz_set_sound", json(R"({"name": "X", "settings": {}})")));
  EXPECT_EQ(reply.text, expanded("Saved as \"X\", in {P}, but not loaded: the quenz window keeps "
                                 "its presets in {W}, where this server can't save a sound for it "
                                 "to load.\nAs it differs from Init: nothing (it's Init)\n"));
  EXPECT_EQ(loads, 2);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_directory(temp.path));
  EXPECT_EQ(files(serverPresets), "X.ffpreset");
  EXPECT_EQ(server.refusedFolder, windowPresets);
  EXPECT_TRUE(server.saved.size() == 1 && server.saved[0].path == serverPresets / "X.ffpreset");
}

TEST_F(Linked, AFirstCopyTheUserSavedOverMeanwhileStays) {
  const std::string users = Server::bytesOf(with(initValues(), {{Mix, 0.1}}));
  std::atomic<int> loads{0};
  ScriptedWindow scripted(settings, [&](const link::Request&) -> std::optional<std::string> {
    if (++loads > 1) return "done\n";
    quenz::test::putBytes(serverPresets / "X.ffpreset", users);  // the user's save, meanwhile
    return "failed not here\nfolder " + windowPresets.string() + "\n";
  });
  const Reply reply = replyOf(*server.call("quenz_set_sound", json(R"({"name": "X", "settings": {}})")));
  EXPECT_EQ(reply.text, "Saved as \"X\" and loaded into the quenz window.\n"
                        "As it differs from Init: nothing (it's Init)\n");
  EXPECT_EQ(quenz::test::readBytes(serverPresets / "X.ffpreset"), users);
  EXPECT_EQ(files(windowPresets), "X.ffpreset");
  ASSERT_EQ(server.saved.size(), 1u);
  EXPECT_EQ(server.saved[0].path, windowPresets / "X.ffpreset");
}

TEST_F(Linked, ARetryThatNoWindowAnswersKeepsTheFirstFile) {
  server.answerWait = 200ms;
  std::atomic<int> loads{0};
  ScriptedWindow scripted(settings, [&](const link::Request&) -> std::optional<std::string> {
    if (++loads > 1) return std::nullopt;
    return "failed not here\nfolder " + windowPresets.string() + "\n";
  });
  const Reply reply = replyOf(*server.call("quenz_set_sound", json(R"({"name": "X", "settings": {}})")));
  EXPECT_EQ(reply.text, expanded("Saved as \"X\", in {P}, but not loaded: ") + server.noWindow() +
                            "\nAs it differs from Init: nothing (it's Init)\n");
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(files(serverPresets), "X.ffpreset");
  EXPECT_FALSE(fs::exists(temp.path / "window"));
  EXPECT_FALSE(server.refusedFolder);
  EXPECT_EQ(server.presetsFolder, serverPresets);
  EXPECT_EQ(namesIn(settings / "Mcp"), "");
}

}  // namespace
}  // namespace set_sound_test
