/*
 * Checks how a published version text turns into an update notice, first on the parsing functions
 * alone, then through a whole check. A check reads the record kept in a folder, fetches the text
 * if it is due, compares it with the running version 1.0.12 and writes the record back. Fetch,
 * folder, clock and running version are all handed to UpdateState by configure, so the tests steer
 * each of them. A check runs beside the caller: open starts it, and the tests wait with finish or
 * stop before they read a result.
 */
#include "plugin/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <locale>
#include <thread>

#include "platform/linux/fetch.h"
#include "tests/sound/files/temp_folder.h"
#include "tests/update/loopback_server.h"

namespace {

using formant::update::latestIn;
using formant::update::parseVersion;
using formant::update::Version;
using plugin::UpdateState;
using quenz::test::LoopbackServer;
using quenz::test::putBytes;
using quenz::test::readBytes;
using quenz::test::TempFolder;

// The fixed start of the tests' clock, in seconds. Expected due times are sums on it: a day
// (86400) after a good check, an hour (3600) after a failed one.
constexpr std::int64_t kT = 1'700'000'000;

TEST(Version, ParsesThreeNumbersAndNothingElse) {
  // White space around the version is dropped, inside it is not. A part may go up to 999999;
  // 1000000 makes the whole text no version rather than a cut-off number.
  const std::pair<const char*, std::optional<Version>> cases[] = {
      {"1.0.12", Version{1, 0, 12}},
      {"v1.2.3", Version{1, 2, 3}},
      {"V10.0.0", Version{10, 0, 0}},
      {" \t v1.2.3\r\n", Version{1, 2, 3}},
      {"999999.0.1", Version{999999, 0, 1}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3 beta", std::nullopt},
      {"v", std::nullopt},
      {"vv1.2.3", std::nullopt},
      {"1000000.0.0", std::nullopt},
      {"1..3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"", std::nullopt},
      {" \r\n", std::nullopt},
  };
  for (const auto& [text, version] : cases) EXPECT_EQ(parseVersion(text), version) << text;
}

TEST(Version, LatestInReadsTheFirstLineAndNormalises) {
  // A leading UTF-8 byte order mark is skipped, but only when all three bytes are there. The
  // result is rebuilt from the parsed numbers, so 007.08.09 gives 7.8.9. A version on the second
  // line is not looked for.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBFv1.0.13\nrelease notes", "1.0.13"},
      {"007.08.09", "7.8.9"},
      {"1.0.13\r\n", "1.0.13"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB", ""},
      {"notes\n1.0.13", ""},
      {"<html>1.0.13</html>", ""},
      {"", ""},
  };
  for (const auto& [text, latest] : cases) EXPECT_EQ(latestIn(text), latest) << text;
}

// A checker in a temporary folder whose fetch answers `body` (or fails when empty) and counts
// its calls, at the settable time `now`.
struct Checker {
  TempFolder folder;
  std::atomic<std::int64_t> now{kT};
  std::atomic<int> fetches{0};
  std::optional<std::string> body;
  // Declared last so that it is destroyed first, while the folder, clock, counter and body that
  // its callbacks reach through this still exist.
  UpdateState state;

  Checker() {
    state.configure(
        [this](const std::string&, std::uint64_t limit) {
          // Runs for each fetch, so every test built on this fetch also checks the size limit the
          // checker asks for.
          EXPECT_EQ(limit, 4096u);
          ++fetches;
          return body;
        },
        folder.path, [this] { return now.load(); }, "1.0.12");
  }
  // One complete check. The notice is read only after finish, when the result is in. Since body is
  // not atomic, a test changes it only between two such runs.
  std::string runCheck() {
    state.open(true);
    state.finish();
    return state.newerVersion();
  }
  std::string record() { return readBytes(folder.path / "Update.txt"); }
};

TEST(UpdateCheck, NoticeOnlyForANewerVersion) {
  // The parts compare as numbers: 1.0.9 is older than 1.0.12, though as text it would sort after
  // it. An equal version gives no notice either.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.13", "1.0.13"}, {"1.1.0", "1.1.0"}, {"v2.0.0\n", "2.0.0"}, {"1.0.12", ""},
      {"1.0.9", ""},        {"0.9.99", ""},     {"garbage", ""},
  };
  for (const auto& [published, notice] : cases) {
    // A new folder for each case; a record left by the previous one would put the next check a day
    // off and no fetch would happen.
    Checker checker;
    checker.body = published;
    EXPECT_EQ(checker.runCheck(), notice) << published;
  }
}

TEST(UpdateCheck, RecordsTheResultAndKeepsAVersionThroughAFailure) {
  Checker checker;
  checker.body = "1.0.13";
  EXPECT_EQ(checker.runCheck(), "1.0.13");
  EXPECT_EQ(checker.record(), "latest 1.0.13\nnext-check " + std::to_string(kT + 86400) + "\n");

  // Not due yet: no fetch.
  checker.now = kT + 86399;
  // One second before the due time; the check below at exactly kT + 86400 does fetch, so the due
  // second itself counts as due.
  checker.runCheck();
  EXPECT_EQ(checker.fetches, 1);

  // Due, and the fetch fails: an hour later, the known version kept and written again.
  checker.now = kT + 86400;
  checker.body.reset();
  EXPECT_EQ(checker.runCheck(), "1.0.13");
  EXPECT_EQ(checker.fetches, 2);
  // The hour runs from the failed check, not from the last good one: 86400 + 3600 = 90000 seconds
  // after kT.
  EXPECT_EQ(checker.record(),
            "latest 1.0.13\nnext-check " + std::to_string(kT + 86400 + 3600) + "\n");

  // A text that holds no version counts as a failure too.
  checker.now = kT + 86400 + 3600;
  checker.body = "<html>moved</html>";
  EXPECT_EQ(checker.runCheck(), "1.0.13");
  EXPECT_EQ(checker.record(),
            "latest 1.0.13\nnext-check " + std::to_string(kT + 86400 + 7200) + "\n");
}

// The body is unset from the start, so the fetch fails with no version known, and the record then
// has no "latest" line at all.
TEST(UpdateCheck, AFirstFailureRecordsOnlyTheNextCheck) {
  Checker checker;
  EXPECT_EQ(checker.runCheck(), "");
  EXPECT_EQ(checker.record(), "next-check " + std::to_string(kT + 3600) + "\n");
}

TEST(UpdateCheck, ThrowingFetchRetriesInAnHour) {
  Checker checker;
  // Configuring again replaces the fetch of the Checker's constructor. The exception must be
  // caught within the check, as one that leaves a thread's function ends the program; it then
  // counts as a failed fetch.
  checker.state.configure(
      [](const std::string&, std::uint64_t) -> std::optional<std::string> {
        throw std::runtime_error("no network");
      },
      checker.folder.path, [] { return kT; }, "1.0.12");
  EXPECT_EQ(checker.runCheck(), "");
  EXPECT_EQ(checker.record(), "next-check " + std::to_string(kT + 3600) + "\n");
}

TEST(UpdateCheck, SwitchedOffOrWithoutServicesNothingHappens) {
  Checker checker;
  checker.body = "1.0.13";
  checker.state.open(false);
  checker.state.finish();
  EXPECT_EQ(checker.fetches, 0);

  checker.state.checkNothing();
  // Even a switched-on check now does nothing. The body still offers 1.0.13, so a fetch would show
  // up in the notice as well as in the count.
  EXPECT_EQ(checker.runCheck(), "");
  EXPECT_EQ(checker.fetches, 0);
  EXPECT_FALSE(std::filesystem::exists(checker.folder.path / "Update.txt"));
  EXPECT_FALSE(std::filesystem::exists(checker.folder.path / "Update.lock"));
}

TEST(UpdateCheck, TheSettingsFileCanSwitchItOff) {
  Checker checker;
  checker.body = "1.0.13";
  putBytes(checker.folder.path / "Settings.txt", "theme Night\nupdate-check off\n");
  plugin::lookForUpdate(checker.state, checker.folder.path);
  checker.state.finish();
  EXPECT_EQ(checker.fetches, 0);
  putBytes(checker.folder.path / "Settings.txt", "update-check on\n");
  // The same state follows the changed file, so the setting is read at each call and not
  // remembered from the first.
  plugin::lookForUpdate(checker.state, checker.folder.path);
  checker.state.finish();
  EXPECT_EQ(checker.fetches, 1);
  EXPECT_EQ(checker.state.newerVersion(), "1.0.13");
}

TEST(UpdateCheck, AnotherProcessesNewerRecordWins) {
  Checker checker;
  checker.body = "1.0.13";
  checker.runCheck();
  // Another process checked later and found a newer version; one with no version found never
  // erases a known one.
  putBytes(checker.folder.path / "Update.txt",
           "latest 1.0.20\nnext-check " + std::to_string(kT + 90000) + "\n");
  // The clock still stands at kT, before either next-check time, so nothing is fetched and 1.0.20
  // can only come from the file.
  EXPECT_EQ(checker.runCheck(), "1.0.20");
  putBytes(checker.folder.path / "Update.txt", "next-check " + std::to_string(kT + 95000) + "\n");
  // This record has no "latest" line; the version comes from what the state already knew.
  EXPECT_EQ(checker.runCheck(), "1.0.20");
  EXPECT_EQ(checker.fetches, 1);
}

TEST(UpdateCheck, ReadIgnoresMalformedLines) {
  TempFolder folder;
  putBytes(folder.path / "Update.txt",
           "garbage\nnext-check -5\nnext-check soon\nlatest v2.0.1\nnext-check 100\nother 7\n"
           "latest\n\n");
  const auto kept = formant::update::read(folder.path);
  // A bare "latest" with no value leaves the earlier version standing, and v2.0.1 is normalised.
  // Of the next-check lines only 100 is a valid time.
  EXPECT_EQ(kept.latest, "2.0.1");
  EXPECT_EQ(kept.nextCheck, 100);
  putBytes(folder.path / "Update.txt", "latest 1.0.13\nlatest 1.0.x\n");
  // Here the second line does have a value, but one that is no version, and that clears the 1.0.13
  // before it.
  EXPECT_EQ(formant::update::read(folder.path).latest, "");
  // A missing file reads as time 0, which is why the first check in an empty folder is due at
  // once.
  EXPECT_EQ(formant::update::read(folder.path / "none").nextCheck, 0);
  EXPECT_EQ(formant::update::read({}).latest, "");
}

TEST(UpdateCheck, RecordIsLocaleIndependent) {
  TempFolder folder;
  // German number formatting groups digits, so a stream using the global locale could write
  // 1.700.000.000. Constructing the locale throws if the system does not have it.
  const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
  const bool written = formant::update::writeVersion(folder.path, {"1.0.13", kT});
  const auto kept = formant::update::read(folder.path);
  // Restored before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // the German locale to later tests.
  std::locale::global(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(readBytes(folder.path / "Update.txt"), "latest 1.0.13\nnext-check 1700000000\n");
  EXPECT_EQ(kept.nextCheck, kT);
}

TEST(UpdateCheck, OneWorkerAtATimeAndStopWaitsForTheFetch) {
  TempFolder folder;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> fetches{0};
  std::atomic<bool> fetchEnded{false};
  UpdateState state;
  state.configure(
      [&](const std::string&, std::uint64_t) -> std::optional<std::string> {
        // Only the first call may set the promise; setting it twice throws.
        if (fetches++ == 0) entered.set_value();
        // The wait is bounded, so a test that fails before the release ends instead of hanging.
        released.wait_for(std::chrono::seconds(10));
        fetchEnded = true;
        return "1.0.13";
      },
      folder.path, [] { return kT; }, "1.0.12");
  state.open(true);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  state.open(true);  // a check is running: no second worker
  // The release comes 100 ms later, so stop is called while the fetch is still blocked. If it
  // returned without waiting, fetchEnded would still be false.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  state.stop();  // waits for the fetch under way
  EXPECT_TRUE(fetchEnded);
  releaser.join();
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(state.newerVersion(), "1.0.13");
}

// The whole path: the platform's GET against a real server on 127.0.0.1.
TEST(UpdateCheck, ThroughARealServer) {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  std::string published;
  LoopbackServer server([&](const std::string& path) -> LoopbackServer::Reply {
    if (path == "/silent") return {200, "", "", true};
    if (path != "/quenz-version.txt") return {404, "missing"};
    return {200, published};
  });
  ASSERT_TRUE(server.running());
  // What the fetch really asks the server for. The checker's own address keeps its file name,
  // checked below, while this sends the request to a failing page.
  std::string path = "/quenz-version.txt";
  TempFolder folder;
  std::int64_t now = kT;
  UpdateState state;
  state.configure(
      [&](const std::string& url, std::uint64_t limit) {
        EXPECT_EQ(url.substr(url.rfind('/')), "/quenz-version.txt");
        return editor::fetchTextWithin(
            server.url(path), limit,
            {std::chrono::milliseconds(300), std::chrono::milliseconds(800)});
      },
      folder.path, [&] { return now; }, "1.0.12");
  const auto check = [&] {
    state.open(true);
    state.finish();
    return state.newerVersion();
  };

  published = "\xEF\xBB\xBFv1.0.13\r\nA newer Quenz.\r\n";
  EXPECT_EQ(check(), "1.0.13");

  // Over the size limit: the first 4096 bytes still hold the version.
  now += 86400;
  // 10007 bytes in all, but the first line ends after seven of them, well inside the limit.
  published = "1.0.14\n" + std::string(10000, '#');
  EXPECT_EQ(check(), "1.0.14");

  // A version line longer than the limit is cut and is no version.
  now += 86400;
  published = "1.0.15" + std::string(5000, '#');
  EXPECT_EQ(check(), "1.0.14");
  EXPECT_EQ(readBytes(folder.path / "Update.txt"),
            "latest 1.0.14\nnext-check " + std::to_string(now + 3600) + "\n");

  // An hour is enough to be due again, since the cut line counted as a failure. The 404 that
  // follows is one too.
  now += 3600;
  path = "/gone";
  EXPECT_EQ(check(), "1.0.14");
  EXPECT_EQ(readBytes(folder.path / "Update.txt"),
            "latest 1.0.14\nnext-check " + std::to_string(now + 3600) + "\n");

  now += 3600;
  path = "/silent";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check(), "1.0.14");
  // The time limits given to the fetch must end the wait for the silent server; three seconds
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(readBytes(folder.path / "Update.txt"),
            "latest 1.0.14\nnext-check " + std::to_string(now + 3600) + "\n");
}

}  // namespace
