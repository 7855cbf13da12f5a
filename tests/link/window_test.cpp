// The window side of the link, looked at directly: the process's list of windows, answerLink's
// looks at the folder, the sound a window gives and the presets it loads, and hostile requests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <thread>

#include "assistant/link.h"
#include "assistant/server.h"
#include "sound/factory_presets.h"
#include "tests/link/window_support.h"

namespace {

namespace link = formant::link;
namespace mcp = formant::mcp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using link_test::Instance;
using quenz::test::namesIn;
using quenz::test::putBytes;
using quenz::test::readBytes;
using quenz::test::TempFolder;

struct WindowSide : ::testing::Test {
  TempFolder temp;
  fs::path settings = temp.path / "settings";
  fs::path presets = temp.path / "presets";
  fs::path mcpFolder = settings / "Mcp";

  void SetUp() override { ASSERT_TRUE(link::Folder::open(settings, true)); }

  // A request file as a requester writes it.
  void request(const link::Request& r) const {
    ASSERT_TRUE(link::Folder::open(settings, false)->write(link::requestName(r.id), link::format(r)));
  }
  link::Request readRequest(const std::string& id, int64_t offset = 0) const {
    return {id, link::nowSeconds() + offset, true, "", ""};
  }
  link::Request loadRequest(const std::string& id, const std::string& name,
                            const std::string& in = "") const {
    return {id, link::nowSeconds(), false, name, in};
  }
  std::optional<std::string> answer(const std::string& id) const {
    const fs::path file = link::answerPath(mcpFolder, id);
    if (!fs::exists(file)) return std::nullopt;
    return readBytes(file);
  }
};

// What each editor tick of the open windows does about the link, without the 250 ms spacing.
void tick(std::initializer_list<Instance*> instances) {
  for (Instance* instance : instances) {
    if (instance->plugin().linkFirst()) instance->plugin().answerLink();
  }
}

TEST_F(WindowSide, TheLastOpenedShownOrUsedWindowIsFirst) {
  Instance a, b;
  struct Step {
    char op;  // o opened or shown, u used, c hidden or closed
    Instance* who;
    Instance* first;  // null: none
  };
  const Step steps[] = {
      {'o', &a, &a}, {'o', &b, &b}, {'u', &a, &a}, {'u', &b, &b},     {'c', &b, &a},
      {'u', &b, &a},  // a hidden window's edit does not list it again
      {'o', &b, &b}, {'o', &b, &b}, {'c', &a, &b}, {'c', &b, nullptr}, {'u', &a, nullptr},
      {'c', &a, nullptr},
  };
  int n = 0;
  for (const Step& s : steps) {
    if (s.op == 'o') s.who->plugin().linkOpened();
    if (s.op == 'u') s.who->edit(0, 0.1 * (++n % 9));
    if (s.op == 'c') s.who->plugin().linkClosed();
    EXPECT_EQ(a.plugin().linkFirst(), s.first == &a) << n;
    EXPECT_EQ(b.plugin().linkFirst(), s.first == &b) << n;
  }
  // An instance that goes takes itself off the list.
  a.plugin().linkOpened();
  {
    Instance c;
    c.plugin().linkOpened();
    EXPECT_FALSE(a.plugin().linkFirst());
  }
  EXPECT_TRUE(a.plugin().linkFirst());
  a.plugin().linkClosed();
}

// A hook-less server reads through the link what the first window holds.
TEST_F(WindowSide, ARequesterReadsTheFirstWindowsSound) {
  Instance a, b;
  a.window(settings, presets);
  b.window(settings, temp.path / "other presets");
  a.plugin().loadPreset(3);
  b.plugin().loadPreset(5);
  a.plugin().linkOpened();
  b.plugin().linkOpened();

  mcp::Server server({settings, presets});
  const auto readThroughLink = [&] {
    std::optional<mcp::Server::Sound> sound;
    std::string message;
    std::atomic<bool> done{false};
    std::thread requester([&] {
      sound = server.readWindow(message);
      done = true;
    });
    while (!done) {
      tick({&a, &b});
      std::this_thread::sleep_for(10ms);
    }
    requester.join();
    EXPECT_TRUE(sound) << message;
    return sound ? sound->second.value_or(formant::state::PresetFile{}).name : "";
  };
  EXPECT_EQ(readThroughLink(), formant::presets::kPresets[5].name);
  EXPECT_EQ(server.windowPresetsFolder, temp.path / "other presets");
  // An edit makes a window first again; its sound still names the preset it came from.
  a.edit(0, 0.5);
  EXPECT_EQ(readThroughLink(), formant::presets::kPresets[3].name);
  EXPECT_FALSE(server.windowPresetsFolder);  // the server's own folder
  EXPECT_EQ(namesIn(mcpFolder), "");
  a.plugin().linkClosed();
  b.plugin().linkClosed();
}

TEST_F(WindowSide, AReadGivesTheSoundAndTheFactoryPresetItCameFrom) {
  Instance a;
  a.window(settings, presets);
  a.plugin().loadPreset(0);
  request(readRequest("r1"));
  EXPECT_TRUE(a.plugin().answerLink());
  EXPECT_EQ(answer("r1"), "done\npreset Init\nfolder " + presets.string() + "\n");
  EXPECT_TRUE(fs::is_directory(link::claimPath(mcpFolder, "r1")));  // the requester removes it
  const std::string sound = readBytes(link::soundPath(mcpFolder, "r1"));
  formant::state::Values values{};
  std::optional<formant::state::PresetFile> record;
  ASSERT_TRUE(formant::state::loadState(reinterpret_cast<const uint8_t*>(sound.data()),
                                        sound.size(), values, &record));
  EXPECT_EQ(values, formant::presets::kPresets[0].values);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Init");
  EXPECT_EQ(record->values, formant::presets::kPresets[0].values);
  // Answered once: the next look finds the claim and leaves it.
  EXPECT_FALSE(a.plugin().answerLink());
}

TEST_F(WindowSide, ALoadIsOneUndoStepAndFailuresLeaveTheSound) {
  Instance a;
  a.window(settings, presets);
  formant::state::Values bright = link_test::initValues();
  bright[0] = 0.3;
  link_test::writePreset(presets, "Bright", bright);
  const formant::state::Values before = a.values();

  request(loadRequest("ok", "  Bright ", presets.string()));
  ASSERT_TRUE(a.plugin().answerLink());
  EXPECT_EQ(answer("ok"), "done\npreset Bright\nfolder " + presets.string() + "\n");
  EXPECT_EQ(a.values()[0], 0.3);

  // Failed loads name the preset the unchanged sound comes from, and the window's folder.
  request(loadRequest("missing", "Dark"));
  request(loadRequest("elsewhere", "Bright", "/elsewhere/Presets"));
  ASSERT_TRUE(a.plugin().answerLink());
  EXPECT_EQ(answer("missing"), "failed no preset named \"Dark\" in " + presets.string() +
                                   "\npreset Bright\nfolder " + presets.string() + "\n");
  EXPECT_EQ(answer("elsewhere"), "failed this window keeps its presets in " + presets.string() +
                                     ", not /elsewhere/Presets\npreset Bright\nfolder " +
                                     presets.string() + "\n");
  EXPECT_EQ(a.undoAll(), 1);
  EXPECT_EQ(a.values(), before);
}

TEST_F(WindowSide, PendingRequestsAreAnsweredInOneLookOldestFirst) {
  Instance a;
  a.window(settings, presets);
  formant::state::Values sound = link_test::initValues();
  for (int k = 1; k <= 3; ++k) {
    sound[0] = 0.1 * k;
    link_test::writePreset(presets, "P" + std::to_string(k), sound);
  }
  link::Request first = loadRequest("z", "P1");
  first.sent -= 2;
  link::Request second = loadRequest("b", "P2");
  link::Request third = loadRequest("a", "P3");  // same time as "b": by id
  second.sent = third.sent = first.sent + 1;
  for (const auto& r : {second, third, first}) request(r);
  ASSERT_TRUE(a.plugin().answerLink());
  // Loaded P1, then P3, then P2: undo walks back the other way.
  EXPECT_DOUBLE_EQ(a.values()[0], 0.2);
  ASSERT_TRUE(a.plugin().undo());
  EXPECT_DOUBLE_EQ(a.values()[0], 0.3);
  ASSERT_TRUE(a.plugin().undo());
  EXPECT_DOUBLE_EQ(a.values()[0], 0.1);
}

// The process remembers 64 ids it took on; an older one could be taken on again.
TEST_F(WindowSide, TakenIdsAreRememberedSixtyFourDeep) {
  Instance a;
  a.window(settings, presets);
  const std::string kept = "keep" + mcp::Server::freshId();
  request(readRequest(kept));
  ASSERT_TRUE(a.plugin().answerLink());
  const auto forgetAnswer = [&] {
    fs::remove(link::answerPath(mcpFolder, kept));
    fs::remove(link::claimPath(mcpFolder, kept));
  };
  forgetAnswer();
  EXPECT_FALSE(a.plugin().answerLink());
  for (int i = 0; i < 63; ++i) request(readRequest("x" + mcp::Server::freshId()));
  ASSERT_TRUE(a.plugin().answerLink());
  EXPECT_FALSE(answer(kept));
  // The look that takes on the 64th later id still skips it (it is older, so it comes first);
  // the next look answers it.
  request(readRequest("y" + mcp::Server::freshId()));
  ASSERT_TRUE(a.plugin().answerLink());
  EXPECT_FALSE(answer(kept));
  ASSERT_TRUE(a.plugin().answerLink());
  EXPECT_TRUE(answer(kept));
}

// Hostile and broken requests: passed over (no claim, no answer) or answered with the failure a
// load of that kind gets; nothing outside the link folder is ever opened or changed.
TEST_F(WindowSide, HostileRequestsAreRefused) {
  Instance a;
  a.window(settings, presets);
  a.plugin().loadPreset(0);
  link_test::Canary canary(temp.path / "canary");
  ASSERT_TRUE(canary.watching());
  putBytes(canary.path / "request", link::format(readRequest("canary")));
  canary.touched();  // what setting it up did
  const std::string ours = presets.string();
  const std::string init = "\npreset Init\nfolder " + ours + "\n";
  const auto write = [&](const std::string& name, const std::string& text) {
    putBytes(mcpFolder / name, text);
  };

  struct Case {
    const char* what;
    std::function<void(const std::string& id)> make;
    std::optional<std::string> answered;  // nothing: passed over
  };
  const auto text = [&](const link::Request& r) { return link::format(r); };
  const auto load = [&](const std::string& id, const std::string& name, const std::string& in) {
    write(link::requestName(id), text(loadRequest(id, name, in)));
  };
  const auto withSent = [&](std::function<std::string()> sent) {
    return [&, sent](const std::string& id) {
      write(link::requestName(id), "id " + id + "\nsent " + sent() + "\nread\n");
    };
  };
  const auto offset = [](int64_t seconds) {
    return [seconds] { return std::to_string(link::nowSeconds() + seconds); };
  };
  const auto fixed = [](const char* sent) { return [sent] { return std::string(sent); }; };
  const int64_t now = link::nowSeconds();
  const Case cases[] = {
      {"4097 bytes",
       [&](const std::string& id) {
         std::string t = text(readRequest(id));
         write(link::requestName(id), t + std::string(4097 - t.size() - 1, 'x') + "\n");
       },
       std::nullopt},
      {"4096 bytes",
       [&](const std::string& id) {
         std::string t = text(readRequest(id));
         write(link::requestName(id), t + std::string(4096 - t.size() - 1, 'x') + "\n");
       },
       "done" + init},
      {"truncated", [&](const std::string& id) { write(link::requestName(id), "id " + id + "\nse"); },
       std::nullopt},
      {"id not the file's",
       [&](const std::string& id) { write(link::requestName(id), text(readRequest(id + "x"))); },
       std::nullopt},
      {"link to the canary",
       [&](const std::string& id) {
         fs::create_symlink(canary.path / "request", mcpFolder / link::requestName(id));
       },
       std::nullopt},
      {"FIFO",
       [&](const std::string& id) {
         ASSERT_EQ(::mkfifo((mcpFolder / link::requestName(id)).c_str(), 0600), 0);
       },
       std::nullopt},
      {"folder", [&](const std::string& id) { fs::create_directory(mcpFolder / link::requestName(id)); },
       std::nullopt},
      {"claimed already",
       [&](const std::string& id) {
         write(link::requestName(id), text(readRequest(id)));
         fs::create_directory(link::claimPath(mcpFolder, id));
       },
       std::nullopt},
      {"another user's file",
       [&](const std::string& id) {
         write(link::requestName(id), text(readRequest(id)));
         ASSERT_EQ(::chown((mcpFolder / link::requestName(id)).c_str(), link_test::kNobody, 0), 0);
       },
       std::nullopt},
      {"sent 10 s ago", withSent(offset(-10)), "done" + init},
      {"sent 10 s ahead", withSent(offset(10)), "done" + init},
      {"sent 11 s ago", withSent(offset(-11)), std::nullopt},
      {"sent 11 s ahead", withSent(offset(11)), std::nullopt},
      {"sent 2^63 - 1", withSent(fixed("9223372036854775807")), std::nullopt},
      {"sent -2^63", withSent(fixed("-9223372036854775808")), std::nullopt},
      {"sent 2^63", withSent(fixed("9223372036854775808")), std::nullopt},
      {"load ../x", [&](const std::string& id) { load(id, "../x", ""); },
       "failed no preset named \"../x\" in " + ours + init},
      {"load a/b", [&](const std::string& id) { load(id, "a/b", ""); },
       "failed no preset named \"a/b\" in " + ours + init},
      {"load ..", [&](const std::string& id) { load(id, "..", ""); },
       "failed no preset named \"..\" in " + ours + init},
      {"load ../canary/secret",
       [&](const std::string& id) { load(id, "../canary/secret", ""); },
       "failed no preset named \"../canary/secret\" in " + ours + init},
      {"load with a NUL",
       [&](const std::string& id) {
         write(link::requestName(id), "id " + id + "\nsent " + std::to_string(now) +
                                          "\nload x\0/../../canary/secret\n"s);
       },
       std::nullopt},
      {"in the canary folder",
       [&](const std::string& id) { load(id, "secret", canary.path.string()); },
       "failed this window keeps its presets in " + ours + ", not " + canary.path.string() +
           init},
      {"in a relative folder", [&](const std::string& id) { load(id, "x", "../canary"); },
       "failed no preset named \"x\" in " + ours + init},
      {"in with a NUL",
       [&](const std::string& id) {
         write(link::requestName(id), "id " + id + "\nsent " + std::to_string(now) +
                                          "\nload x\nin " + ours + "\0/x\n"s);
       },
       std::nullopt},
      {"a link where the sound goes",
       [&](const std::string& id) {
         fs::create_symlink(canary.path / "secret", link::soundPath(mcpFolder, id));
         write(link::requestName(id), text(readRequest(id)));
       },
       "done" + init},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (std::string(c.what) == "another user's file" && !link_test::isRoot()) continue;
    // "Now" must be one second while the request is written and looked at, as the cases at the
    // edge of the 10 s tell: a loaded machine may hold a case up past the second's end, and the
    // case then runs again on a clean folder.
    std::string id;
    bool answered = false;
    std::chrono::steady_clock::duration took{};
    for (int attempt = 0; attempt < 5; ++attempt) {
      fs::remove_all(mcpFolder);
      fs::create_directory(mcpFolder);
      id = "h" + std::to_string(++n);
      link_test::earlyInASecond();
      const int64_t second = link::nowSeconds();
      c.make(id);
      const auto start = std::chrono::steady_clock::now();
      answered = a.plugin().answerLink();
      took = std::chrono::steady_clock::now() - start;
      if (link::nowSeconds() == second) break;
    }
    EXPECT_EQ(answered, c.answered.has_value()) << c.what;
    EXPECT_LT(took, 1s) << c.what;
    EXPECT_EQ(answer(id), c.answered) << c.what;
    if (!c.answered && std::string(c.what) != "claimed already") {
      EXPECT_FALSE(fs::exists(link::claimPath(mcpFolder, id))) << c.what;
    }
    EXPECT_FALSE(canary.touched()) << c.what;
    // Stale requests stay for the requester's clean-up; the next case starts from a clean folder.
    fs::remove_all(mcpFolder);
    fs::create_directory(mcpFolder);
  }
  EXPECT_FALSE(a.plugin().canUndo());
  EXPECT_EQ(readBytes(canary.path / "secret"), "secret\n");
}

TEST_F(WindowSide, NoAnswersThroughALinkedOrForeignFolder) {
  Instance a;
  a.window(settings, presets);
  const fs::path elsewhere = temp.path / "elsewhere";
  fs::create_directories(elsewhere);
  putBytes(elsewhere / "r.request", link::format(readRequest("r")));
  fs::remove_all(mcpFolder);
  fs::create_directory_symlink(elsewhere, mcpFolder);
  EXPECT_FALSE(a.plugin().answerLink());
  EXPECT_EQ(namesIn(elsewhere), "r.request");

  if (link_test::isRoot()) {
    fs::remove(mcpFolder);
    fs::create_directory(mcpFolder);
    putBytes(mcpFolder / "r.request", link::format(readRequest("r")));
    ASSERT_EQ(::chown(mcpFolder.c_str(), link_test::kNobody, link_test::kNobody), 0);
    EXPECT_FALSE(a.plugin().answerLink());
    EXPECT_EQ(namesIn(mcpFolder), "r.request");
  }
  // Without a window, or with a window without a settings folder, there is nothing to look at.
  Instance b;
  EXPECT_FALSE(b.plugin().answerLink());
  b.window("", presets);
  EXPECT_FALSE(b.plugin().answerLink());
}

// Instances on threads of their own (as several hosts in one process may run them) share the
// window list and the taken-on ids; ThreadSanitizer runs this too.
TEST_F(WindowSide, WindowsOnManyThreadsAnswerEachRequestOnce) {
  constexpr int kWindows = 4;
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < kWindows; ++i) {
    instances.push_back(std::make_unique<Instance>());
    instances.back()->window(settings, presets);
  }
  std::atomic<bool> writing{true};
  std::atomic<int> answeredLooks{0};
  std::vector<std::string> ids;
  std::thread requester([&] {
    for (int i = 0; i < 300; ++i) {
      ids.push_back(mcp::Server::freshId());
      request(readRequest(ids.back()));
      std::this_thread::sleep_for(100us);
    }
    writing = false;
  });
  std::vector<std::thread> windows;
  for (auto& instance : instances) {
    windows.emplace_back([&, p = &instance->plugin()] {
      while (writing) {
        p->linkOpened();
        p->linkUsed();
        if (p->linkFirst() && p->answerLink()) ++answeredLooks;
        p->linkClosed();
      }
    });
  }
  requester.join();
  for (auto& t : windows) t.join();
  // What is left after the writer stopped is answered by one last look.
  instances[0]->plugin().linkOpened();
  instances[0]->plugin().answerLink();
  instances[0]->plugin().linkClosed();
  EXPECT_GT(answeredLooks.load(), 0);
  for (const std::string& id : ids) {
    ASSERT_TRUE(answer(id)) << id;
    EXPECT_EQ(*answer(id), "done" "\npreset Init\nfolder " + presets.string() + "\n");
  }
}

}  // namespace
