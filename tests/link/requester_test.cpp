// The tool server as the window link's requester, against scripted windows: a thread that plays a
// window's part in the link folder. Waits are the real ones where the wait itself is the point;
// elsewhere the answer wait is shortened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "assistant/link.h"
#include "assistant/server.h"
#include "engine/params.h"
#include "sound/state_format.h"
#include "tests/link/support.h"

namespace {

namespace link = formant::link;
namespace mcp = formant::mcp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using link_test::backDate;
using quenz::test::namesIn;
using quenz::test::putBytes;
using quenz::test::readBytes;
using quenz::test::TempFolder;

formant::state::Values initValues() {
  formant::state::Values values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = formant::params::kParams[i].defaultValue;
  return values;
}

std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A window's part, played by a thread: each request found in the link folder is handed once to
// `play`, which claims, answers or ignores it.
class ScriptedWindow {
 public:
  using Play = std::function<void(const link::Folder&, const link::Request&)>;
  ScriptedWindow(fs::path settings, Play play)
      : thread([this, settings = std::move(settings), play = std::move(play)] {
          std::set<std::string> seen;
          while (!stop) {
            if (const auto folder = link::Folder::open(settings, false)) {
              for (const std::string& name : folder->names()) {
                if (fs::path(name).extension() != ".request") continue;
                const auto text = folder->read(name, link::kTextLimit);
                const auto request = text ? link::parseRequest(*text) : std::nullopt;
                if (request && seen.insert(request->id).second) play(*folder, *request);
              }
            }
            std::this_thread::sleep_for(5ms);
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

// Claims and answers: the sound (for a read) first, then the answer text.
void answerWith(const link::Folder& folder, const link::Request& request,
                const std::string& answer, const std::optional<std::string>& sound) {
  folder.claim(link::claimName(request.id));
  if (sound) folder.write(link::soundName(request.id), *sound);
  folder.write(link::answerName(request.id), answer);
}

struct Requester : ::testing::Test {
  TempFolder temp;
  fs::path settings = temp.path / "settings";
  fs::path mcpFolder = settings / "Mcp";
  mcp::Server server{{settings, temp.path / "presets"}};
};

TEST_F(Requester, NoWindowGivesUpAfterTheAnswerWaitAndClearsOldLeftOvers) {
  // Left-overs of earlier exchanges: only those written more than 120 s ago go.
  fs::create_directories(mcpFolder);
  putBytes(mcpFolder / "old.answer", "done\n");
  putBytes(mcpFolder / "new.answer", "done\n");
  fs::create_directory(mcpFolder / "old.claim");
  ASSERT_TRUE(backDate(mcpFolder / "old.answer", 121));
  ASSERT_TRUE(backDate(mcpFolder / "old.claim", 121));
  ASSERT_TRUE(backDate(mcpFolder / "new.answer", 119));

  std::string message;
  const auto start = Clock::now();
  EXPECT_FALSE(server.readWindow(message));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 4000ms);
  EXPECT_LT(took, 6500ms);  // a claim's 3 s more would make 7 s
  EXPECT_EQ(message, server.noWindow());
  EXPECT_EQ(message,
            "No quenz window answered. Open quenz's window in the DAW (the one to change was last "
            "opened or used), then try again. Settings folder: " +
                settings.string());
  // The request and the claim the requester made are gone.
  EXPECT_EQ(namesIn(mcpFolder), "new.answer");
}

TEST_F(Requester, ReadsTheSoundTheWindowWrote) {
  formant::state::Values values = initValues();
  values[0] = 0.25;
  const formant::state::PresetFile record{"Pad", initValues()};
  const std::string sound = bytesOf(formant::state::saveState(values, &record));
  ScriptedWindow window(settings, [&](const link::Folder& folder, const link::Request& request) {
    EXPECT_TRUE(request.read);
    EXPECT_TRUE(link::isFresh(request.sent, link::nowSeconds()));
    answerWith(folder, request, "done\npreset Pad\nfolder /w/Presets\n", sound);
  });
  std::string message;
  const auto start = Clock::now();
  const auto read = server.readWindow(message);
  EXPECT_LT(Clock::now() - start, 3s);  // not the 4 s wait for a window that never answers
  ASSERT_TRUE(read) << message;
  EXPECT_EQ(read->first, values);
  ASSERT_TRUE(read->second);
  EXPECT_EQ(read->second->name, "Pad");
  EXPECT_EQ(server.windowPresetsFolder, fs::path("/w/Presets"));
  EXPECT_EQ(namesIn(mcpFolder), "");
}

// A window that holds the claim gets 3 s more; one that never answers is given up on.
TEST_F(Requester, AClaimedRequestWaitsThreeSecondsMore) {
  server.answerWait = 1000ms;
  struct Case {
    std::optional<std::chrono::milliseconds> answerAt;
    std::chrono::milliseconds low, high;
  };
  for (const Case& c : {Case{2000ms, 1900ms, 3000ms}, Case{std::nullopt, 4000ms, 5000ms}}) {
    const auto start = Clock::now();
    ScriptedWindow window(settings, [&](const link::Folder& folder, const link::Request& request) {
      folder.claim(link::claimName(request.id));
      if (!c.answerAt) return;
      std::this_thread::sleep_until(start + *c.answerAt);
      folder.write(link::answerName(request.id), "failed busy\n");
    });
    link::Request request{mcp::Server::freshId(), link::nowSeconds(), false, "Pad", "/p"};
    const auto answer = server.ask(request);
    const auto took = Clock::now() - start;
    EXPECT_EQ(answer.has_value(), c.answerAt.has_value());
    if (answer) {
      EXPECT_EQ(answer->message, "busy");
    }
    EXPECT_GE(took, c.low);
    EXPECT_LT(took, c.high);
    EXPECT_EQ(namesIn(mcpFolder), "");
  }
}

TEST_F(Requester, AnUnreadableSoundIsReportedAndRemoved) {
  const std::string good = bytesOf(formant::state::saveState(initValues(), nullptr));
  putBytes(temp.path / "outside.ffpreset", good);
  struct Case {
    const char* what;
    std::function<void(const link::Folder&, const std::string&)> place;
  };
  const Case cases[] = {
      {"65,537 bytes",
       [](const link::Folder& f, const std::string& name) {
         f.write(name, std::string(65537, 'F'));
       }},
      {"a link to a sound",
       [&](const link::Folder&, const std::string& name) {
         fs::create_symlink(temp.path / "outside.ffpreset", mcpFolder / name);
       }},
      {"no sound", [](const link::Folder& f, const std::string& name) { f.write(name, "FFMT"); }},
      {"missing", [](const link::Folder&, const std::string&) {}},
  };
  for (const Case& c : cases) {
    ScriptedWindow window(settings, [&](const link::Folder& folder, const link::Request& request) {
      folder.claim(link::claimName(request.id));
      c.place(folder, link::soundName(request.id));
      folder.write(link::answerName(request.id), "done\n");
    });
    std::string message;
    EXPECT_FALSE(server.readWindow(message)) << c.what;
    EXPECT_EQ(message, "The window's sound couldn't be read.") << c.what;
    EXPECT_EQ(namesIn(mcpFolder), "") << c.what;
  }
  EXPECT_EQ(readBytes(temp.path / "outside.ffpreset"), good);
}

TEST_F(Requester, AFailedReadShowsTheWindowsReasonAndFolder) {
  ScriptedWindow window(settings, [&](const link::Folder& folder, const link::Request& request) {
    answerWith(folder, request, "failed the sound couldn't be saved for it\nfolder /w\n",
               std::nullopt);
  });
  std::string message;
  EXPECT_FALSE(server.readWindow(message));
  EXPECT_EQ(message, "The window couldn't give its sound: the sound couldn't be saved for it");
  EXPECT_EQ(server.windowPresetsFolder, fs::path("/w"));
  EXPECT_EQ(namesIn(mcpFolder), "");
}

TEST_F(Requester, KeepsOnlyAnAbsoluteFolderOfAnotherWindow) {
  server.refusedFolder = "/refused";
  fs::create_directories(temp.path / "presets");
  fs::create_directory_symlink(temp.path / "presets", temp.path / "alias");
  struct Case {
    std::string folder;
    std::optional<fs::path> kept;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"relative/Presets", std::nullopt},
      {(temp.path / "presets").string(), std::nullopt},
      {(temp.path / "x" / ".." / "presets").string(), std::nullopt},
      {(temp.path / "alias").string(), std::nullopt},
      {"/a/../refused", std::nullopt},
      {"/other/Presets", fs::path("/other/Presets")},
  };
  for (const Case& c : cases) EXPECT_EQ(server.windowKeeps(c.folder), c.kept) << c.folder;
}

// A settings folder the requester cannot use makes it give up at once, whatever is in the way.
TEST_F(Requester, AFolderItCannotWriteEndsTheExchangeAtOnce) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a file for a settings folder", [&] { putBytes(settings, "x"); }},
      {"a link for Mcp",
       [&] {
         fs::create_directories(settings);
         fs::create_directories(temp.path / "elsewhere");
         fs::create_directory_symlink(temp.path / "elsewhere", mcpFolder);
       }},
      {"another user's Mcp",
       [&] {
         fs::create_directories(mcpFolder);
         ASSERT_EQ(::chown(mcpFolder.c_str(), link_test::kNobody, link_test::kNobody), 0);
       }},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "another user's Mcp" && !link_test::isRoot()) continue;
    fs::remove_all(settings);
    fs::remove_all(temp.path / "elsewhere");
    c.make();
    server.windowPresetsFolder = "/before";
    std::string message;
    const auto start = Clock::now();
    EXPECT_FALSE(server.readWindow(message)) << c.what;
    EXPECT_LT(Clock::now() - start, 2s) << c.what;  // not the 4 s wait for an answer
    EXPECT_EQ(message, "The window couldn't give its sound: the request couldn't be written to " +
                           mcpFolder.string())
        << c.what;
    EXPECT_FALSE(server.windowPresetsFolder) << c.what;
    if (fs::exists(temp.path / "elsewhere")) {
      EXPECT_EQ(namesIn(temp.path / "elsewhere"), "");
    }
  }
}

TEST_F(Requester, ReadHookIsUsedInsteadOfTheLink) {
  int calls = 0;
  mcp::Server::Sound sound{initValues(), formant::state::PresetFile{"Init", initValues()}};
  server.useWindow({[&]() -> std::optional<mcp::Server::Sound> {
                      ++calls;
                      if (calls == 1) return sound;
                      return std::nullopt;
                    },
                    nullptr});
  std::string message;
  const auto read = server.readWindow(message);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second->name, "Init");
  EXPECT_FALSE(server.readWindow(message));
  EXPECT_EQ(message, server.noWindow());
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(mcpFolder));
}

// Requesters killed in the middle of an exchange leave files behind; once they are old, the next
// exchange takes them all.
TEST_F(Requester, LeftOversOfKilledRequestersGoWithTheNextExchange) {
  std::atomic<int> mode{0};  // 0 ignore, 1 claim only, 2 claim and answer at once
  std::mutex lastMutex;
  std::string last;  // the id of the last request claimed
  const std::string sound = bytesOf(formant::state::saveState(initValues(), nullptr));
  ScriptedWindow window(settings, [&](const link::Folder& folder, const link::Request& request) {
    if (mode == 0) return;
    folder.claim(link::claimName(request.id));
    {
      std::lock_guard lock(lastMutex);
      last = request.id;
    }
    if (mode == 2) answerWith(folder, request, "done\n", sound);
  });
  // A requester in a child process, killed once `reached` holds.
  const auto killedRequester = [&](const std::function<bool()>& reached) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string message;
      server.readWindow(message);
      _exit(0);
    }
    const auto deadline = Clock::now() + 3s;
    while (!reached() && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
  };
  const auto requests = [&] {
    int n = 0;
    if (fs::exists(mcpFolder))
      for (const auto& e : fs::directory_iterator(mcpFolder)) n += e.path().extension() == ".request";
    return n;
  };

  // One killed while nobody answers, one killed once a window claimed its request; that window
  // then answers for nobody.
  killedRequester([&] { return requests() == 1; });
  ASSERT_EQ(requests(), 1);
  const std::string first = fs::directory_iterator(mcpFolder)->path().stem().string();
  mode = 1;
  // The window may come to the first request only now; it waits for the second one's claim.
  killedRequester([&] {
    std::lock_guard lock(lastMutex);
    return !last.empty() && last != first;
  });
  std::string claimed;
  {
    std::lock_guard lock(lastMutex);
    claimed = last;
  }
  const auto folder = link::Folder::open(settings, false);
  ASSERT_TRUE(folder);
  folder->write(link::soundName(claimed), sound);
  folder->write(link::answerName(claimed), "done\n");
  EXPECT_EQ(requests(), 2);
  EXPECT_NE(namesIn(mcpFolder), "");

  for (const auto& entry : fs::directory_iterator(mcpFolder)) ASSERT_TRUE(backDate(entry.path(), 121));
  mode = 2;
  std::string message;
  EXPECT_TRUE(server.readWindow(message)) << message;
  EXPECT_EQ(namesIn(mcpFolder), "");
}

}  // namespace
