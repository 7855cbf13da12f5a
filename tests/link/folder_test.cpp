// The link folder: private whatever the umask, never reached through a link, only the user's own
// files read; claims decided by one creation; the clean-up of left-overs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "assistant/link.h"
#include "assistant/server.h"
#include "tests/link/support.h"

namespace {

namespace link = formant::link;
using link::Folder;
using link_test::backDate;
namespace fs = std::filesystem;
using fs::path;
using link_test::modeOf;
using quenz::test::namesIn;
using quenz::test::putBytes;
using quenz::test::readBytes;
using quenz::test::TempFolder;

// Runs with a umask for the scope.
struct Umask {
  // umask returns the mask it replaces, which is how the old one is kept for the destructor. The
  // mask belongs to the whole process, so files made by other threads in this scope are affected
  // too.
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(LinkFolder, MadePrivateWhateverTheUmask) {
  TempFolder temp;
  // A mask of 0 strips nothing from the mode a file or folder is created with, so the private
  // modes checked below must come from the folder code itself.
  Umask mask(0);
  // Neither a nor b exists yet, so opening has to make both parents as well as Mcp, and each is
  // checked for 0700.
  const path settings = temp.path / "a" / "b";
  const auto folder = Folder::open(settings, true);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path(), settings / "Mcp");
  EXPECT_EQ(modeOf(temp.path / "a"), 0700);
  EXPECT_EQ(modeOf(settings), 0700);
  EXPECT_EQ(modeOf(settings / "Mcp"), 0700);
  ASSERT_TRUE(folder->write("x.request", "id x\n"));
  EXPECT_EQ(modeOf(settings / "Mcp" / "x.request"), 0600);
  EXPECT_EQ(folder->claim("x.claim"), Folder::Claim::Made);
  EXPECT_EQ(modeOf(settings / "Mcp" / "x.claim"), 0700);
  EXPECT_EQ(namesIn(settings / "Mcp"), "x.claim x.request");  // no temporary left

  // A folder that lets others in is closed to them; the window side makes nothing.
  ASSERT_EQ(::chmod((settings / "Mcp").c_str(), 0777), 0);
  // Opening without leave to create still works on a folder that exists, and it tightens 0777 back
  // to 0700.
  EXPECT_TRUE(Folder::open(settings, false));
  EXPECT_EQ(modeOf(settings / "Mcp"), 0700);
  EXPECT_FALSE(Folder::open(temp.path / "other", false));
  EXPECT_FALSE(fs::exists(temp.path / "other"));
  EXPECT_FALSE(Folder::open("", true));
}

TEST(LinkFolder, NeverALinkNorAnotherUsersFolder) {
  TempFolder temp;
  const path elsewhere = temp.path / "elsewhere";
  fs::create_directories(elsewhere);
  const path linked = temp.path / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(elsewhere, linked / "Mcp");
  const path file = temp.path / "file";
  fs::create_directories(file);
  putBytes(file / "Mcp", "");
  for (const path& settings : {linked, file}) {
    EXPECT_FALSE(Folder::open(settings, false)) << settings;
    EXPECT_FALSE(Folder::open(settings, true)) << settings;
  }
  // Checked before the next step, which does make an Mcp folder in here. Empty now means that
  // neither refused open created anything through the link.
  EXPECT_EQ(namesIn(elsewhere), "");

  // The settings folder itself may be reached through a link.
  fs::create_directory_symlink(elsewhere, temp.path / "settings-link");
  EXPECT_TRUE(Folder::open(temp.path / "settings-link", true));
  EXPECT_TRUE(fs::is_directory(elsewhere / "Mcp"));

  // Only root can give a folder to another user, so this part is left out in an ordinary run.
  if (link_test::isRoot()) {
    const path theirs = temp.path / "theirs";
    fs::create_directories(theirs / "Mcp");
    ASSERT_EQ(::chown((theirs / "Mcp").c_str(), link_test::kNobody, link_test::kNobody), 0);
    EXPECT_FALSE(Folder::open(theirs, true));
  }
}

TEST(LinkFolder, ReadsOnlyTheUsersOwnRegularFilesWithinTheLimit) {
  TempFolder temp;
  const auto folder = Folder::open(temp.path, true);
  ASSERT_TRUE(folder);
  const path mcp = temp.path / "Mcp";
  link_test::Canary canary(temp.path / "canary");
  // If the watch had not started, the untouched checks below would pass without proving anything.
  ASSERT_TRUE(canary.watching());
  // The limit is inclusive: 4096 bytes are read whole, while one byte more is refused rather than
  // cut short.
  putBytes(mcp / "exact", std::string(4096, 'x'));
  putBytes(mcp / "over", std::string(4097, 'x'));
  fs::create_symlink(canary.path / "secret", mcp / "link");
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test here
  // instead of failing it.
  ASSERT_EQ(::mkfifo((mcp / "fifo").c_str(), 0600), 0);
  fs::create_directory(mcp / "dir");
  putBytes(mcp / "theirs", "x");
  const bool root = link_test::isRoot();
  if (root) {
    ASSERT_EQ(::chown((mcp / "theirs").c_str(), link_test::kNobody, 0), 0);
  }

  EXPECT_EQ(folder->read("exact", 4096), std::string(4096, 'x'));
  for (const char* name : {"over", "link", "fifo", "dir", "missing", "..", "../canary/secret", ""})
    EXPECT_FALSE(folder->read(name, 4096)) << name;
  if (root) {
    EXPECT_FALSE(folder->read("theirs", 4096));
  }
  EXPECT_FALSE(canary.touched());

  // A write replaces a link of that name; it never writes through it.
  ASSERT_TRUE(folder->write("link", "mine"));
  EXPECT_FALSE(fs::is_symlink(mcp / "link"));
  EXPECT_EQ(folder->read("link", 100), "mine");
  // A write that cannot take its name leaves nothing behind.
  EXPECT_FALSE(folder->write("dir", "x"));
  // One write fails because a folder already has the name, the other because its name contains a
  // separator.
  EXPECT_FALSE(folder->write("a/b", "x"));
  for (const auto& entry : fs::directory_iterator(mcp))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  // Asked before the test reads the secret itself, so that its own read cannot count as a touch.
  EXPECT_FALSE(canary.touched());
  EXPECT_EQ(readBytes(canary.path / "secret"), "secret\n");
}

TEST(LinkFolder, OneClaimWinsAmongProcesses) {
  TempFolder temp;
  // Made once up front, because the children open the folder without leave to create it.
  ASSERT_TRUE(Folder::open(temp.path, true));
  constexpr int kProcesses = 6;
  for (int round = 0; round < 20; ++round) {
    // Every round uses a fresh name, since the claim won in an earlier round is still in the
    // folder.
    const std::string name = "r" + std::to_string(round) + ".claim";
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const auto folder = Folder::open(temp.path, false);
        // The exit status carries the result to the parent, 0 for the one that made the claim.
        // _exit ends the child at once, so it neither runs on into the rest of the test nor
        // flushes output buffers copied from the parent.
        _exit(folder && folder->claim(name) == Folder::Claim::Made ? 0 : 1);
      }
      children.push_back(child);
    }
    int winners = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child killed by a signal fails the test here instead of passing for one that lost the
      // race.
      ASSERT_TRUE(WIFEXITED(status));
      winners += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(winners, 1) << name;
  }
}

TEST(LinkFolder, CleanUpTakesOnlyOldLinkEntries) {
  TempFolder temp;
  const auto folder = Folder::open(temp.path, true);
  ASSERT_TRUE(folder);
  const path mcp = temp.path / "Mcp";
  link_test::Canary canary(temp.path / "canary");

  struct Case {
    const char* name;
    int age;      // seconds
    bool stays;
  };
  // Ages of 119 and 121 seconds pin the age limit from both sides. The old entries that stay show
  // that age is not enough: notes.txt has a foreign ending, bad-id.request has a link ending but
  // an unaccepted name, and full.claim and dir.answer are folders with something inside.
  const Case cases[] = {
      {"a.request", 121, false}, {"a.answer", 121, false},  {"a.ffpreset", 121, false},
      {"a.claim", 121, false},   {"a.request.123-4.tmp", 121, false},
      {"b.request", 119, true},  {"b.answer", 119, true},   {"b.claim", 119, true},
      {"notes.txt", 121, true},  {"bad-id.request", 121, true}, {"full.claim", 121, true},
      {"dir.answer", 121, true}, {"link.answer", 121, false},
  };
  for (const Case& c : cases) {
    const path p = mcp / c.name;
    const std::string name = c.name;
    if (name == "a.claim" || name == "b.claim") {
      fs::create_directory(p);
    } else if (name == "full.claim" || name == "dir.answer") {
      fs::create_directories(p / "inside");
      putBytes(p / "inside" / "f", "x");
    } else if (name == "link.answer") {
      fs::create_symlink(canary.path / "secret", p);
    } else {
      putBytes(p, "x");
    }
  }
  // The target is made old as well, so the link does not look recent through the file it names.
  backDate(canary.path / "secret", 1000);
  // Ages are set only after everything is created, because putting an entry into a folder renews
  // that folder's modification time.
  for (const Case& c : cases) ASSERT_TRUE(backDate(mcp / c.name, c.age)) << c.name;

  formant::mcp::Server::clearLeftOvers(*folder);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(fs::symlink_status(mcp / c.name)), c.stays) << c.name;
  // What was inside a kept folder, and what a removed link named, are untouched.
  EXPECT_TRUE(fs::exists(mcp / "full.claim" / "inside" / "f"));
  EXPECT_EQ(readBytes(canary.path / "secret"), "secret\n");
}

}  // namespace
