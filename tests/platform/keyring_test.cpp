// Runs inside tests/support/private-keyring: a private session bus with gnome-keyring's Secret
// Service, its default keyring unlocked, HOME and the XDG folders temporary.
#include "platform/linux/keyring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/keyring_session.h"
#include "tests/support/program.h"

namespace {

using quenz::test::runProgram;
using Clock = std::chrono::steady_clock;

constexpr char kName[] = "anthropic-api-key";

// What `secret-tool search --all` shows of the items for a name: one entry per item.
struct Item {
  std::string path, label, secret;
};
std::vector<Item> itemsFor(const char* name) {
  const auto found = runProgram(
      {"secret-tool", "search", "--all", "service", editor::kSecretService, "account", name});
  std::vector<Item> items;
  size_t start = 0;
  const std::string& text = found.output;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '[') items.push_back({line, "", ""});
    if (items.empty()) continue;
    if (line.rfind("label = ", 0) == 0) items.back().label = line.substr(8);
    if (line.rfind("secret = ", 0) == 0) items.back().secret = line.substr(9);
  }
  return items;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the user's keyring: only inside the private session.
    ASSERT_FALSE(quenz::test::sessionRoot().empty()) << "run through tests/support/private-keyring";
  }
  void TearDown() override {
    quenz::test::unlockDefaultKeyring();
    editor::removeSecret(kName);
  }
};

TEST_F(Keyring, WritesReplacesInPlaceAndRemoves) {
  EXPECT_FALSE(editor::hasSecret(kName));
  EXPECT_EQ(editor::readSecret(kName), std::nullopt);
  EXPECT_TRUE(editor::removeSecret(kName));  // nothing there is nothing left

  ASSERT_TRUE(editor::writeSecret(kName, "sk-ant-first"));
  auto items = itemsFor(kName);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "quenz: Anthropic API key");
  EXPECT_EQ(items[0].secret, "sk-ant-first");
  const std::string path = items[0].path;

  ASSERT_TRUE(editor::writeSecret(kName, "sk-ant-second"));
  items = itemsFor(kName);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, path);
  EXPECT_EQ(items[0].secret, "sk-ant-second");
  EXPECT_TRUE(editor::hasSecret(kName));
  EXPECT_EQ(editor::readSecret(kName), "sk-ant-second");

  // Another name is another item.
  ASSERT_TRUE(editor::writeSecret("other", "kept"));
  EXPECT_TRUE(editor::removeSecret(kName));
  EXPECT_TRUE(itemsFor(kName).empty());
  EXPECT_TRUE(editor::removeSecret(kName));
  EXPECT_FALSE(editor::hasSecret(kName));
  EXPECT_EQ(editor::readSecret(kName), std::nullopt);
  EXPECT_EQ(editor::readSecret("other"), "kept");
  EXPECT_TRUE(editor::removeSecret("other"));
}

TEST_F(Keyring, ValuesComeBackAsStored) {
  const std::string values[] = {"sk-ant-api03-abcdefghijklmnopqrstuvwxyz", "ключ 🔑",
                                "\xFF\xFE not UTF-8", " \t spaces ", std::string(4096, 'k')};
  for (const auto& value : values) {
    ASSERT_TRUE(editor::writeSecret(kName, value)) << value;
    EXPECT_EQ(editor::readSecret(kName), value);
  }
}

TEST_F(Keyring, ReadsAnItemAnotherProgramStored) {
  const auto stored = runProgram({"secret-tool", "store", "--label=typed by hand", "service",
                                  editor::kSecretService, "account", kName},
                                 "sk-ant-by-hand");
  ASSERT_EQ(stored.status, 0) << stored.errors;
  EXPECT_TRUE(editor::hasSecret(kName));
  EXPECT_EQ(editor::readSecret(kName), "sk-ant-by-hand");
  // Writing replaces that item rather than adding a second one.
  ASSERT_TRUE(editor::writeSecret(kName, "sk-ant-ours"));
  const auto items = itemsFor(kName);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "sk-ant-ours");
  EXPECT_TRUE(editor::removeSecret(kName));
  EXPECT_TRUE(itemsFor(kName).empty());
}

TEST_F(Keyring, RefusesWhatItCannotStoreWhole) {
  const char* badName = "key-\xC3";
  for (const char* name : {badName, static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(editor::writeSecret(name, "v"));
    EXPECT_FALSE(editor::hasSecret(name));
    EXPECT_EQ(editor::readSecret(name), std::nullopt);
    EXPECT_FALSE(editor::removeSecret(name));
  }
  // A NUL would cut the value short.
  EXPECT_FALSE(editor::writeSecret(kName, std::string("sk-ant\0tail", 11)));
  EXPECT_TRUE(itemsFor(kName).empty());
}

TEST_F(Keyring, ALockedKeyringShowsItsItemButGivesNothingUp) {
  ASSERT_TRUE(editor::writeSecret(kName, "sk-ant-locked"));
  ASSERT_TRUE(quenz::test::lockDefaultKeyring());
  // Without a prompter the unlock cannot be asked for: every call fails at once.
  const auto start = Clock::now();
  EXPECT_TRUE(editor::hasSecret(kName));
  EXPECT_EQ(editor::readSecret(kName), std::nullopt);
  EXPECT_FALSE(editor::writeSecret(kName, "sk-ant-new"));
  EXPECT_FALSE(editor::removeSecret(kName));  // the item is still there
  // At once rather than waiting on a prompt, with room for a loaded machine's bus and daemon.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  ASSERT_TRUE(quenz::test::unlockDefaultKeyring());
  EXPECT_EQ(editor::readSecret(kName), "sk-ant-locked");
  EXPECT_TRUE(editor::writeSecret(kName, "sk-ant-new"));
  EXPECT_EQ(editor::readSecret(kName), "sk-ant-new");
  EXPECT_TRUE(editor::removeSecret(kName));
  EXPECT_FALSE(editor::hasSecret(kName));
}

// Every file of the session (HOME, the XDG folders, the keyring daemon's files) as one text.
std::string everyFileUnder(const std::filesystem::path& root) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

TEST_F(Keyring, TheKeyIsInNoFileAndNoMessage) {
  const std::string key = "sk-ant-api03-" + std::to_string(::getpid()) + "-findme";
  // Whatever this process prints while it handles the key goes to a file of its own.
  std::fflush(stderr);
  const int saved = ::dup(2);
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  ::dup2(::fileno(captured), 2);
  const bool written = editor::writeSecret(kName, key);
  const auto read = editor::readSecret(kName);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(captured);
  std::string printed;
  for (int c; (c = std::fgetc(captured)) != EOF;) printed += static_cast<char>(c);
  std::fclose(captured);

  ASSERT_TRUE(written);
  EXPECT_EQ(read, key);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(quenz::test::keyringLog().find(key), std::string::npos);
  // The keyring's file (encrypted) is among those searched.
  EXPECT_TRUE(std::filesystem::exists(quenz::test::sessionRoot() / "data/keyrings/login.keyring"));
  EXPECT_EQ(everyFileUnder(quenz::test::sessionRoot()).find(key), std::string::npos);
}

}  // namespace
