/*
 * Tests the file helpers on real folders: replacing a file whole, naming temporaries, renaming
 * without overwriting and reading a bounded prefix. The writing tests follow one path: bytes go
 * into a uniquely named temporary beside the target, and a rename puts them in place, so the
 * target is the old file or the new one and nothing between. Listing the names in the test's own
 * folder shows whether a temporary was left behind. Racing threads and a killed child process put
 * the same rules under pressure.
 */
#include "sound/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/sound/files/temp_folder.h"

namespace {

using formant::files::readPrefix;
using formant::files::renameExclusive;
using formant::files::temporaryBeside;
using formant::files::writeTemporaryBeside;
using formant::files::writeWhole;
using quenz::test::namesIn;
using quenz::test::putBytes;
using quenz::test::readBytes;
using quenz::test::TempFolder;

TEST(WholeFile, ReplacesContentAndLeavesNoTemporary) {
  TempFolder folder;
  const auto target = folder.path / "Settings.txt";
  // The order matters: the empty text follows a longer one and the short last text follows 100000
  // bytes, so old content that was not dropped would show. The length 3 keeps the zero byte inside
  // the string.
  for (const std::string& bytes :
       {std::string("hints off\n"), std::string(), std::string("a\0b", 3), std::string(100000, 'x'),
        std::string("last\n")}) {
    ASSERT_TRUE(writeWhole(target, bytes));
    EXPECT_EQ(readBytes(target), bytes);
    EXPECT_EQ(namesIn(folder.path), "Settings.txt");
  }
}

TEST(WholeFile, TemporaryNamesSitBesideTheTargetAndDiffer) {
  const std::filesystem::path target = "/some/folder/Settings.txt";
  const std::string first = temporaryBeside(target).string();
  const std::string second = temporaryBeside(target).string();
  EXPECT_NE(first, second);
  for (const auto& name : {first, second}) {
    // With position 0, rfind can match at the start alone, so this is a prefix check. The prefix
    // is 26 characters long with its dot, which is where the middle part below is cut.
    EXPECT_EQ(name.rfind("/some/folder/Settings.txt.", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    // The ticks, "-" and the counter between the target's name and ".tmp".
    const std::string middle = name.substr(26, name.size() - 26 - 4);
    const size_t dash = middle.find('-');
    ASSERT_NE(dash, std::string::npos) << name;
    EXPECT_EQ(middle.find_first_not_of("0123456789-"), std::string::npos) << name;
  }
  // The counter part goes up by one from one name to the next.
  const auto counter = [](const std::string& name) {
    return std::stoull(name.substr(name.rfind('-') + 1));
  };
  EXPECT_EQ(counter(second), counter(first) + 1);
}

TEST(WholeFile, FailuresLeaveTheTargetAndNoTemporary) {
  TempFolder folder;
  // A folder that does not exist: the open fails, nothing is made.
  EXPECT_FALSE(writeWhole(folder.path / "missing" / "Settings.txt", "x"));
  // Still empty after the failure, so the caller has no temporary to remove.
  std::filesystem::path temporary;
  const auto error = writeTemporaryBeside(folder.path / "missing" / "a", "x", temporary);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(temporary.empty());

  // A rename over a non-empty folder fails: the folder stays and the temporary goes.
  const auto target = folder.path / "taken";
  std::filesystem::create_directory(target);
  putBytes(target / "inside", "kept");
  EXPECT_FALSE(writeWhole(target, "x"));
  EXPECT_EQ(readBytes(target / "inside"), "kept");
  EXPECT_EQ(namesIn(folder.path), "taken");
}

TEST(ExclusiveRename, OnlyAFreeNameIsTaken) {
  TempFolder folder;
  const auto from = folder.path / "new.tmp";
  const auto to = folder.path / "Preset.ffpreset";
  putBytes(from, "first");
  // The result is an error code, so false means that the rename succeeded.
  EXPECT_FALSE(renameExclusive(from, to));
  EXPECT_EQ(readBytes(to), "first");
  EXPECT_FALSE(std::filesystem::exists(from));

  putBytes(from, "second");
  EXPECT_EQ(renameExclusive(from, to), std::errc::file_exists);
  EXPECT_EQ(readBytes(to), "first");
  EXPECT_EQ(readBytes(from), "second");  // left for the caller to remove
}

TEST(ExclusiveRename, RacingWritersGetOneNameEach) {
  TempFolder folder;
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  std::atomic<int> winners{0};
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      std::filesystem::path temporary;
      const auto target = folder.path / "Same.ffpreset";
      if (writeTemporaryBeside(target, std::to_string(i), temporary)) return;
      if (!renameExclusive(temporary, target))
        ++winners;
      else
        std::filesystem::remove(temporary);
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(namesIn(folder.path), "Same.ffpreset");
}

// A writer killed at any moment, also between its temporary write and its rename, leaves the
// target as one complete version: never empty, never a mix.
TEST(WholeFile, AKilledWriterLeavesACompleteFile) {
  TempFolder folder;
  const auto target = folder.path / "Settings.txt";
  const std::string a(20000, 'a'), b(30000, 'b');
  ASSERT_TRUE(writeWhole(target, a));
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot run on into the rest of the test; it lives
      // until the SIGKILL, 2 to 6 ms later. It starts with b, as 0 % 2 is 0.
      for (unsigned i = 0;; ++i) writeWhole(target, i % 2 ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 5));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so it no longer writes while this reads. The two versions
    // differ in letter and length, so a mix or a cut matches neither.
    const std::string seen = readBytes(target);
    ASSERT_TRUE(seen == a || seen == b) << "round " << round << ": " << seen.size() << " bytes";
  }
  // Temporaries of killed writers may remain; the target is whole.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
    if (entry.path() != target) {
      EXPECT_EQ(entry.path().extension(), ".tmp");
    }
  }
}

}  // namespace

namespace {

TEST(ReadPrefix, ReadsRegularFilesUpToTheLimitOnly) {
  TempFolder folder;
  putBytes(folder.path / "small", "abc");
  putBytes(folder.path / "large", std::string(100000, 'z'));
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // the test.
  ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(folder.path / "folder");
  EXPECT_EQ(readPrefix(folder.path / "small", 10), "abc");
  EXPECT_EQ(readPrefix(folder.path / "large", 65536), std::string(65536, 'z'));
  // A limit of 0 gives an empty string, which is distinct from the nullopt for a missing file, a
  // FIFO or a folder.
  EXPECT_EQ(readPrefix(folder.path / "small", 0), "");
  for (const char* name : {"missing", "fifo", "folder"})
    EXPECT_EQ(readPrefix(folder.path / name, 10), std::nullopt) << name;
}

}  // namespace
