// The window link's texts: requests and answers read and written, the bounded file reader, the
// folder comparison and the request ids.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assistant/link.h"
#include "assistant/server.h"
#include "tests/sound/files/temp_folder.h"

namespace {

namespace link = formant::link;
namespace fs = std::filesystem;
using namespace std::string_literals;
using quenz::test::putBytes;
using quenz::test::TempFolder;

// A request as one line of text, for comparing: "id|sent|read|load|in" or "refused".
std::string describe(const std::optional<link::Request>& request) {
  // No separator appears in this word, so it can't be mistaken for a request that was read, whose
  // text has four.
  if (!request) return "refused";
  // The load name is printed for a read too: "load x" followed by "read" gives "a|1|read|x|",
  // which shows that the later key changes the kind of request but leaves the name in place.
  return request->id + "|" + std::to_string(request->sent) + "|" + (request->read ? "read" : "load") +
         "|" + request->load + "|" + request->in;
}

// An answer as "done|message|preset|folder", with "failed" in place of "done", or "refused" when
// it couldn't be read.
std::string describe(const std::optional<link::Answer>& answer) {
  if (!answer) return "refused";
  return std::string(answer->done ? "done" : "failed") + "|" + answer->message + "|" +
         answer->preset + "|" + answer->folder;
}

TEST(LinkRequest, ReadsTheKeysByTheirRules) {
  // The longest id that is accepted; the case that adds an "x" makes 33 characters and is refused.
  const std::string id32(32, 'a');
  struct Case {
    std::string text;
    std::string read;
  };
  // Texts with a NUL need the `s` suffix. A plain literal would end at the NUL when turned into a
  // string, so "load x\0../y" would arrive as "load x" and be accepted.
  const Case cases[] = {
      {"id abc\nsent 5\nread\n", "abc|5|read||"},
      {"id " + id32 + "\nsent 1\nread", id32 + "|1|read||"},  // last line without a line feed
      {"id " + id32 + "x\nsent 1\nread\n", "refused"},
      {"id\nsent 1\nread\n", "refused"},
      {"id a-b\nsent 1\nread\n", "refused"},
      {"id a_b\nsent 1\nread\n", "refused"},
      {"id ab\xc3\xa9\nsent 1\nread\n", "refused"},
      {"idx 1\nid Ab9\nsent 1\nread\n", "Ab9|1|read||"},  // "idx" is no key
      {"id one\nid two\nsent 1\nread\n", "two|1|read||"},
      {"ID abc\nsent 1\nread\n", "refused"},
      // sent: white space and a sign before the number, nothing after it, 64 bits.
      {"id a\nsent 12x\nread\n", "refused"},
      {"id a\nsent\nread\n", "refused"},
      {"id a\nsent \nread\n", "refused"},
      {"id a\nsent  -7\nread\n", "a|-7|read||"},
      {"id a\nsent \t+7\nread\n", "a|7|read||"},
      {"id a\nsent -\nread\n", "refused"},
      {"id a\nsent 9223372036854775807\nread\n", "a|9223372036854775807|read||"},
      {"id a\nsent -9223372036854775808\nread\n", "a|-9223372036854775808|read||"},
      {"id a\nsent 9223372036854775808\nread\n", "refused"},
      {"id a\nsent -9223372036854775809\nread\n", "refused"},
      {"id a\nsent 99999999999999999999999\nread\n", "refused"},
      {"id a\nsent 1\nsent x\nread\n", "refused"},  // the last sent line decides
      {"id a\nsent x\nsent 3\nread\n", "a|3|read||"},
      // read and load: the last one decides.
      {"id a\nsent 1\nreadx\n", "refused"},
      {"id a\nsent 1\nread any words\n", "a|1|read||"},
      {"id a\nsent 1\nload\n", "refused"},
      {"id a\nsent 1\nload \n", "refused"},
      {"id a\nsent 1\nload  Pad 2 \nin /p\n", "a|1|load| Pad 2 |/p"},
      {"id a\nsent 1\nload x\nread\n", "a|1|read|x|"},
      {"id a\nsent 1\nread\nload\n", "refused"},
      {"id a\nsent 1\nread\nload y\n", "a|1|load|y|"},
      {"id a\nsent 1\nin\nread\n", "a|1|read||"},
      // Line endings, empty lines and unknown keys.
      {"id a\r\nsent 1\r\nload x\r\nin /p\r\n", "a|1|load|x|/p"},
      {"\n\nid a\n\nsent 1\nfoo bar\nread\n\n", "a|1|read||"},
      {"id a\r\r\nsent 1\nread\n", "refused"},  // only one carriage return is dropped
      // A NUL anywhere makes the request unusable.
      {"id a\nsent 1\nload x\0../y\n"s, "refused"},
      {"id a\nsent 1\nload x\nin /p\0/q\n"s, "refused"},
      {"id a\nsent 1\nread\nnote \0\n"s, "refused"},
      {"", "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(link::parseRequest(c.text)), c.read) << c.text;
}

TEST(LinkRequest, WritesLinesThatReadBack) {
  // A read is written without its name and folder, even when both are filled in.
  link::Request read{"0123abcd", -5, true, "ignored", "/ignored"};
  EXPECT_EQ(link::format(read), "id 0123abcd\nsent -5\nread\n");

  // A carriage return and a line feed become one blank each, so "My\r\nPad" gets two blanks and no
  // value can start a line of its own. What reads back is therefore the cleaned name, not the one
  // given.
  link::Request load{"x1", 1700000000, false, "My\r\nPad", "/home/u/Pre\nsets"};
  EXPECT_EQ(link::format(load), "id x1\nsent 1700000000\nload My  Pad\nin /home/u/Pre sets\n");
  EXPECT_EQ(describe(link::parseRequest(link::format(load))),
            "x1|1700000000|load|My  Pad|/home/u/Pre sets");

  // An empty folder leaves out the whole "in" line.
  load.in.clear();
  EXPECT_EQ(link::format(load), "id x1\nsent 1700000000\nload My  Pad\n");

  // An id with a line feed keeps the file's lines; the blank then fails the id rule.
  const link::Request broken{"ab\ncd", 1, true, "", ""};
  // Had the line feed been kept, "cd" would be a line with an unknown key, which is skipped, and
  // the request would pass under the id "ab".
  EXPECT_EQ(link::format(broken), "id ab cd\nsent 1\nread\n");
  EXPECT_FALSE(link::parseRequest(link::format(broken)));

  // Both ends of the 64-bit range must survive the round trip. The digits of INT64_MIN without
  // their sign don't fit an int64_t, so reading them first and negating afterwards would overflow.
  for (int64_t sent : {INT64_MIN, INT64_MAX, int64_t(0)}) {
    const link::Request r{"a", sent, true, "", ""};
    ASSERT_TRUE(link::parseRequest(link::format(r)));
    EXPECT_EQ(link::parseRequest(link::format(r))->sent, sent);
  }
}

TEST(LinkAnswer, ReadsTheKeysByTheirRules) {
  struct Case {
    std::string text;
    std::string read;
  };
  // A "done" or "failed" line is required, and the last one decides. Words after "done" are
  // ignored, while those after "failed" are the message.
  const Case cases[] = {
      {"done\n", "done|||"},
      {"done and more\npreset Init\nfolder /p\n", "done||Init|/p"},
      {"failed\n", "failed|||"},
      {"failed \n", "failed|||"},
      {"failed no such\nfolder /p", "failed|no such||/p"},
      {"failed why\ndone\n", "done|why||"},  // the message stays
      {"done\nfailed\n", "failed|||"},
      {"preset A\nfolder /p\n", "refused"},
      {"donex\n", "refused"},
      {"Done\n", "refused"},
      {"done\r\npreset Pad\r\nfolder /p\r\n", "done||Pad|/p"},
      {"done\npreset\nfolder\n", "done|||"},
      {"done\npreset A\npreset B\n", "done||B|"},
      {"done\npreset A\0B\n"s, "refused"},
      {"", "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(link::parseAnswer(c.text)), c.read) << c.text;
}

TEST(LinkAnswer, WritesLinesThatReadBack) {
  struct Case {
    link::Answer answer;
    std::string text;
  };
  // The message is written for a failure only, and an empty one still leaves the blank after
  // "failed".
  const Case cases[] = {
      {{true, "ignored when done", "", ""}, "done\n"},
      {{false, "", "", ""}, "failed \n"},
      {{false, "two\r\nlines", "Pad\n1", "/a\rb"}, "failed two  lines\npreset Pad 1\nfolder /a b\n"},
      {{true, "", "Init", "/home/u/Presets"}, "done\npreset Init\nfolder /home/u/Presets\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link::format(c.answer), c.text);
    const auto back = link::parseAnswer(c.text);
    ASSERT_TRUE(back);
    // Only the outcome is compared, because the other fields needn't come back as given: a message
    // beside "done" is dropped and line breaks turn into blanks.
    EXPECT_EQ(back->done, c.answer.done);
  }
}

TEST(LinkText, ReadsWholeRegularFilesWithinTheLimitWithoutBlocking) {
  TempFolder folder;
  const fs::path exact = folder.path / "exact.request";
  const fs::path over = folder.path / "over.request";
  const fs::path empty = folder.path / "empty.request";
  const fs::path fifo = folder.path / "fifo.request";
  const fs::path dir = folder.path / "dir.request";
  // The variable has the same name as the namespace alias. `link::readText` below still compiles,
  // since a name before `::` is looked up among namespaces and types only.
  const fs::path link = folder.path / "link.request";
  putBytes(exact, std::string(4096, 'e'));
  // One byte over the limit must give nothing at all, not the first 4096 bytes.
  putBytes(over, std::string(4097, 'o'));
  putBytes(empty, "");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would never return and
  // the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir);
  fs::create_symlink(exact, link);

  struct Case {
    fs::path file;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {exact, std::string(4096, 'e')}, {over, std::nullopt},  {empty, ""},
      {fifo, std::nullopt},            {dir, std::nullopt},   {link, std::string(4096, 'e')},
      {folder.path / "missing", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link::readText(c.file, 4096), c.text) << c.file;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.file;
  }
}

TEST(LinkFolders, SameFolderByTextOrOnDisk) {
  TempFolder folder;
  fs::create_directory(folder.path / "real");
  fs::create_directory_symlink(folder.path / "real", folder.path / "alias");
  // Neither path needs to exist: "a/.." cancels out in the text alone.
  EXPECT_TRUE(link::sameFolder("/nowhere/a/../b", "/nowhere/b"));  // without the disk
  EXPECT_TRUE(link::sameFolder(folder.path / "real", folder.path / "alias"));
  EXPECT_FALSE(link::sameFolder("/nowhere/a", "/nowhere/b"));
  EXPECT_FALSE(link::sameFolder(folder.path / "real", folder.path));
}

TEST(LinkTime, FreshWithinTenSecondsWithoutOverflow) {
  const int64_t now = link::nowSeconds();
  const int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The two clock readings may fall on either side of a full second, so a difference of one is
  // accepted.
  EXPECT_LE(std::abs(now - wall), 1);
  // Both ends count as fresh, and a time ahead of now is treated like one behind it.
  for (int64_t d : {-10, 0, 10}) EXPECT_TRUE(link::isFresh(now + d, now)) << d;
  for (int64_t d : {-11, 11}) EXPECT_FALSE(link::isFresh(now + d, now)) << d;
  // INT64_MIN minus a present-day time leaves the 64-bit range, which is undefined for signed
  // numbers, so a plain difference wouldn't do here.
  EXPECT_FALSE(link::isFresh(INT64_MIN, now));
  EXPECT_FALSE(link::isFresh(INT64_MAX, now));
}

TEST(LinkIds, FreshIdsAreSixteenHexDigitsAndDifferAcrossThreads) {
  // Each thread fills its own list, so no lock is needed. The outer vector has its full size
  // before the first thread starts, which keeps the captured references valid.
  std::vector<std::vector<std::string>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& list : drawn) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 2000; ++i) list.push_back(formant::mcp::Server::freshId());
    });
  }
  // The lists may be read only after every thread has ended.
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : drawn) {
    for (const std::string& id : list) {
      ASSERT_EQ(id.size(), 16u);
      ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      ASSERT_TRUE(link::isId(id));
      all.insert(id);
    }
  }
  // The set drops duplicates, so a single id drawn twice among the 4 x 2000 would make it smaller.
  EXPECT_EQ(all.size(), 8000u);

  // Forked children of a process that drew ids draw ids of their own.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  for (int child = 0; child < 2; ++child) {
    // Both children start from a copy of the same parent memory, and the parent draws nothing in
    // between. Generator state that was merely copied would give them the same id.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string id = formant::mcp::Server::freshId();
      // `_exit` ends the child here, without running the test program's exit handlers or going on
      // with the remaining tests.
      _exit(::write(pipeFds[1], id.data(), id.size()) == 16 ? 0 : 1);
    }
    int status = 0;
    // Waiting before the next fork keeps the ids in order in the pipe: bytes 0 to 15 from the
    // first child, 16 to 31 from the second.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  char drawnInChildren[32];
  ASSERT_EQ(::read(pipeFds[0], drawnInChildren, 32), 32);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_NE(std::string(drawnInChildren, 16), std::string(drawnInChildren + 16, 16));
}

}  // namespace
