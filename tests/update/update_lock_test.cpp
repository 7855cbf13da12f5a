// Two real processes checking for updates in one settings folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/sound/files/temp_folder.h"

namespace {

using quenz::test::readBytes;
using quenz::test::TempFolder;

// Returns -1 when the process cannot be started, which the callers' checks for a pid above 0
// catch. The two local strings back the argument pointers and need to live only until the spawn
// call returns.
pid_t spawnHelper(const char* mode, const std::filesystem::path& folder) {
  const std::string program = QUENZ_LOCK_HELPER, where = folder.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode),
                  const_cast<char*>(where.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// The helper's exit status, or -1 when it did not exit normally.
int waitFor(pid_t pid) {
  int status = 0;
  // A child ended by a signal also lands here, which is how the kill test recognises its victim.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Polls every 5 ms for up to 10 s, less than the 20 s the holding helper waits, so a file seen
// here means the holder is still inside its fetch.
bool waitForFile(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(UpdateLock, OfTwoRacingProcessesOnlyOneFetches) {
  TempFolder folder;
  const pid_t first = spawnHelper("check", folder.path);
  const pid_t second = spawnHelper("check", folder.path);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const int a = waitFor(first), b = waitFor(second);
  // The loser either found the lock taken or, starting later, found the winner's result.
  EXPECT_TRUE((a == 0 && b == 3) || (a == 3 && b == 0)) << a << " " << b;
  // The helper's clock stands at 1000, so the next check is one day later: 1000 + 86400 = 87400.
  EXPECT_EQ(readBytes(folder.path / "Update.txt"), "latest 1.0.21\nnext-check 87400\n");
}

TEST(UpdateLock, AProcessSkipsItsCheckWhileAnotherHoldsTheLock) {
  TempFolder folder;
  const pid_t holder = spawnHelper("hold", folder.path);
  ASSERT_GT(holder, 0);
  // The helper writes this file from within its fetch, so the lock is already taken when the
  // second process starts.
  ASSERT_TRUE(waitForFile(folder.path / "fetching"));
  EXPECT_EQ(waitFor(spawnHelper("check", folder.path)), 3);
  // No result exists yet: the skipped check wrote none and the holder is still waiting for its
  // release.
  EXPECT_FALSE(std::filesystem::exists(folder.path / "Update.txt"));
  std::ofstream(folder.path / "release") << "1";
  EXPECT_EQ(waitFor(holder), 0);
  EXPECT_EQ(readBytes(folder.path / "Update.txt"), "latest 1.0.20\nnext-check 87400\n");
}

TEST(UpdateLock, AKilledHolderReleasesTheLock) {
  TempFolder folder;
  const pid_t holder = spawnHelper("hold", folder.path);
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(waitForFile(folder.path / "fetching"));
  ::kill(holder, SIGKILL);
  // Reaping the killed process first ensures it is gone, and its lock with it, before the next
  // check starts.
  EXPECT_EQ(waitFor(holder), -1);
  EXPECT_EQ(waitFor(spawnHelper("check", folder.path)), 0);
  // Version 1.0.21 is the second helper's answer; the killed one would have stored 1.0.20.
  EXPECT_EQ(readBytes(folder.path / "Update.txt"), "latest 1.0.21\nnext-check 87400\n");
  // The lock file outlives its holders, readable and writable by the owner alone.
  EXPECT_EQ(std::filesystem::status(folder.path / "Update.lock").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
