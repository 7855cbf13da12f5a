// The assistant with the platform's real services: the API key in a real Secret Service and the
// requests over HTTPS to a fake of the service on 127.0.0.1. Runs inside
// tests/support/private-keyring: a private session bus with gnome-keyring, a temporary HOME.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "assistant/ask.h"
#include "platform/linux/keyring.h"
#include "platform/linux/post.h"
#include "sound/settings.h"
#include "tests/assistant/fake_owner.h"
#include "tests/assistant/messages_fake.h"
#include "tests/sound/files/temp_folder.h"
#include "tests/support/keyring_session.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using plugin::AskState;
using quenz::test::runProgram;
using Asked = AskState::Asked;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kKey[] = "sk-ant-api03-Zx8_key-for-the-fake-only";
const std::string kAnswer =
    R"({"content":[{"type":"text","text":"A dark, slow wobble."}],"stop_reason":"end_turn"})";

// The items `secret-tool` finds for the assistant's key: label and secret of each.
std::vector<std::pair<std::string, std::string>> keyItems() {
  const auto found = runProgram({"secret-tool", "search", "--all", "service",
                                 editor::kSecretService, "account", plugin::kAskKeyName});
  std::vector<std::pair<std::string, std::string>> items;
  size_t start = 0;
  const std::string& text = found.output;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '[') items.emplace_back();
    if (items.empty()) continue;
    if (line.rfind("label = ", 0) == 0) items.back().first = line.substr(8);
    if (line.rfind("secret = ", 0) == 0) items.back().second = line.substr(9);
  }
  return items;
}

// The platform's real services, the POST pointed at the fake.
AskState::Platform realServices(const quenz::test::MessagesFake& fake,
                                std::chrono::milliseconds timeout = 5s) {
  return {editor::kCanAsk,     fake.post(timeout),   editor::hasSecret,
          editor::readSecret, editor::writeSecret, editor::removeSecret};
}

Asked settled(AskState& ask, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (ask.asked(false).state == Asked::kAsking && Clock::now() < end) {
    ask.runTasks();
    std::this_thread::sleep_for(2ms);
  }
  return ask.asked(false);
}

// The keyring daemon held still (SIGSTOP) while it lives; let go at the end in any case.
struct StoppedKeyring {
  pid_t pid = static_cast<pid_t>(std::atoi(std::getenv("QUENZ_TEST_KEYRING_PID")));
  StoppedKeyring() { ::kill(pid, SIGSTOP); }
  ~StoppedKeyring() { resume(); }
  void resume() { ::kill(pid, SIGCONT); }
};

class KeyringAssistant : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new quenz::test::TempFolder;
    certificates = quenz::test::askCertificates(folder->path);
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    // Never the user's keyring: only inside the private session.
    ASSERT_FALSE(quenz::test::sessionRoot().empty()) << "run through tests/support/private-keyring";
    ASSERT_TRUE(certificates && fake->ready());
    home = std::getenv("HOME");
    owner.folders = formant::mcp::Folders{home / "settings", home / "presets"};
    ask.configure(realServices(*fake));
  }

  static inline quenz::test::TempFolder* folder = nullptr;
  static inline std::optional<quenz::test::TestCertificates> certificates;
  std::unique_ptr<quenz::test::MessagesFake> fake =
      certificates ? std::make_unique<quenz::test::MessagesFake>(*certificates) : nullptr;
  fs::path home;
  quenz::test::Owner owner;
  AskState ask{owner};
};

TEST_F(KeyringAssistant, KeepsAPastedKeyOnlyWhenItLooksLikeOne) {
  const std::string key = "sk-ant-api03-abcdefghij";
  const struct {
    const char* what;
    std::string pasted;
    bool kept;
    std::string stored;
  } cases[] = {
      {"as it is", key, true, key},
      {"between line breaks and blanks", "\r\n  " + key + " \t\r\n", true, key},
      {"a blank inside", "sk-ant-api03 abcdefghij", true, "sk-ant-api03abcdefghij"},
      {"a control byte and DEL", "sk-ant-\x01" "api03-\x7F" "abcdefghij", true, key},
      {"20 bytes", "sk-ant-0123456789abc", false, ""},
      {"21 bytes", "sk-ant-0123456789abcd", true, "sk-ant-0123456789abcd"},
      {"the prefix in capitals", "SK-ANT-api03-abcdefghij", false, ""},
      {"another prefix", "sk-xyz-api03-abcdefghij", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(editor::removeSecret(plugin::kAskKeyName));
    EXPECT_EQ(ask.keepKey(c.pasted), c.kept);
    const auto items = keyItems();
    if (!c.kept) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "quenz: Anthropic API key");
    EXPECT_EQ(items[0].second, c.stored);
    EXPECT_EQ(ask.asked(true), (Asked{Asked::kReady, ""}));
  }
  // Forgetting it, twice: nothing is left either way.
  EXPECT_TRUE(ask.keepKey(""));
  EXPECT_TRUE(ask.keepKey("\n"));
  EXPECT_TRUE(keyItems().empty());
  EXPECT_EQ(ask.asked(false), (Asked{Asked::kNoKey, ""}));
}

TEST_F(KeyringAssistant, WithoutAUsableKeyNothingIsSent) {
  // A key written straight into the keyring with line breaks in it.
  const auto stored = runProgram({"secret-tool", "store", "--label=by hand", "service",
                                  editor::kSecretService, "account", plugin::kAskKeyName},
                                 "sk-ant-api03-abcdefghij\r\nX-Other: 1");
  ASSERT_EQ(stored.status, 0) << stored.errors;
  ask.ask("a line");
  EXPECT_EQ(settled(ask), (Asked{Asked::kFailure, "The API key couldn't be read from the keychain"}));
  // No key at all.
  ASSERT_TRUE(editor::removeSecret(plugin::kAskKeyName));
  ask.ask("a line");
  EXPECT_EQ(settled(ask), (Asked{Asked::kNoKey, ""}));
  EXPECT_EQ(fake->connections(), 0);
}

TEST_F(KeyringAssistant, ALineReachesTheServiceWithTheKeyringsKey) {
  // Whatever the process prints from here on goes to a file we read.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  std::FILE* printed = std::tmpfile();
  ASSERT_NE(printed, nullptr);
  ::dup2(::fileno(printed), 1);
  ::dup2(::fileno(printed), 2);

  formant::settings::Settings settings;
  settings.askModel = "claude-sonnet-5-5";
  ASSERT_TRUE(formant::settings::write(owner.folders->settings, settings,
                                       formant::settings::kFileName));
  EXPECT_TRUE(ask.keepKey(std::string("\n") + kKey + "\n"));
  fake->script({{200, kAnswer}});
  ask.ask("a dark slow wobble");
  const Asked shown = settled(ask);

  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  EXPECT_EQ(shown, (Asked{Asked::kAnswer, "A dark, slow wobble."}));

  const auto requests = fake->received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].head.find(std::string("\r\nx-api-key: ") + kKey + "\r\n"),
            std::string::npos);
  EXPECT_NE(requests[0].head.find("\r\nanthropic-beta: server-side-fallback-2026-07-01\r\n"),
            std::string::npos);
  const auto body = nlohmann::ordered_json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "claude-sonnet-5-5");
  const std::string first = body["messages"][0]["content"];
  EXPECT_TRUE(first.starts_with("What's in the window now:\nThe window's sound isn't from a preset."))
      << first;
  EXPECT_TRUE(first.ends_with("\n\nThe user's line: a dark slow wobble")) << first;

  // The key is in no line printed, nor in the keyring daemon's log, nor in any file under HOME.
  std::rewind(printed);
  std::string output;
  for (int c; (c = std::fgetc(printed)) != EOF;) output += static_cast<char>(c);
  std::fclose(printed);
  EXPECT_EQ(output.find(kKey), std::string::npos) << output;
  EXPECT_EQ(quenz::test::keyringLog().find(kKey), std::string::npos);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(quenz::test::readBytes(entry.path()).find(kKey), std::string::npos) << entry.path();
  }
  EXPECT_GE(files, 1);  // Settings.txt at least
}

TEST_F(KeyringAssistant, AStopEndsTheRequestWhileTheKeyringHangs) {
  ASSERT_TRUE(ask.keepKey(kKey));
  Clock::time_point gone;
  {
    StoppedKeyring stopped;  // let go last, after the assistant is gone
    quenz::test::Owner another;
    another.folders = owner.folders;
    auto hanging = std::make_unique<AskState>(another);
    hanging->configure(realServices(*fake));
    hanging->ask("a line");
    // The request's worker starts the read: once it runs, it is in the stopped keyring.
    const auto started = Clock::now() + 30s;
    while (AskState::keyReadsEnd(0ms) && Clock::now() < started) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(AskState::keyReadsEnd(0ms));
    EXPECT_EQ(hanging->asked(false).state, Asked::kAsking);
    const auto start = Clock::now();
    hanging->stop();
    EXPECT_EQ(settled(*hanging, 10s), (Asked{Asked::kReady, ""}));
    hanging.reset();
    gone = Clock::now();
    EXPECT_LT(gone - start, 2s);  // the read blocks until the daemon continues, below
    EXPECT_FALSE(AskState::keyReadsEnd(0ms));  // the read still blocks
  }  // the daemon continues, the read returns
  EXPECT_TRUE(AskState::keyReadsEnd(20s));
  EXPECT_EQ(fake->connections(), 0);
}

}  // namespace
