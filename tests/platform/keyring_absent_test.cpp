// Runs inside tests/support/private-keyring --no-service (a session bus nothing on which answers
// for the Secret Service) and --no-bus (no session bus at all).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/keyring.h"

namespace {

TEST(KeyringAbsent, EveryCallFailsQuicklyAndWritesNoFile) {
  const char* root = std::getenv("QUENZ_TEST_SESSION_ROOT");
  ASSERT_NE(root, nullptr) << "run through tests/support/private-keyring";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(editor::writeSecret("anthropic-api-key", "sk-ant-nowhere"));
  EXPECT_FALSE(editor::hasSecret("anthropic-api-key"));
  EXPECT_EQ(editor::readSecret("anthropic-api-key"), std::nullopt);
  EXPECT_FALSE(editor::removeSecret("anthropic-api-key"));  // nothing can be said to be gone
  // Quickly, with room for a loaded machine's bus.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // No secret went to a file instead: the session's folders hold only the bus's configuration.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(entry.path().filename(), "bus.conf") << entry.path();
  }
}

}  // namespace
