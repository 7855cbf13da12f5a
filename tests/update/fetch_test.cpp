/*
 * Runs the update fetch against a real HTTP server on the loopback interface and compares what
 * comes back with canned answers. The fixture starts a new server for each test, so the request
 * log holds only that test's requests. Each path picks one behaviour in the handler: a body, an
 * error status, a redirect or silence. A refused or failed fetch is expected as nullopt, which is
 * distinct from an empty body.
 */
#include "platform/linux/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/update/loopback_server.h"

namespace {

using quenz::test::LoopbackServer;

// The byte order mark and the CRLF line ends must come back untouched: the fetch hands over raw
// bytes and leaves parsing to its caller.
const std::string kBomVersion = "\xEF\xBB\xBFv1.0.13\r\nnotes follow\r\n";

LoopbackServer::Reply answer(const std::string& path) {
  // The cookie is bait: a client that kept it would send it back on its next request.
  if (path == "/version") return {200, kBomVersion, "Set-Cookie: id=1\r\n"};
  if (path == "/long") return {200, std::string(100, 'x')};
  if (path == "/huge") return {200, std::string(1 << 20, 'y')};
  if (path == "/empty") return {200, ""};
  if (path == "/error") return {500, "failed"};
  if (path == "/redirect") return {302, "", "Location: /version\r\n"};
  if (path == "/to-file") return {302, "", "Location: file:///etc/hostname\r\n"};
  if (path == "/silent") return {200, "", "", true};
  return {404, "not found"};
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment must not see loopback requests.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    ASSERT_TRUE(server.running());
  }
  LoopbackServer server{answer};
  // Short enough that the silent server costs well under a second.
  const editor::FetchTimeouts quick{std::chrono::milliseconds(300), std::chrono::milliseconds(800)};
};

TEST_F(Fetch, KeepsTheBodyOfA200AnswerUpToTheLimit) {
  struct Case {
    std::string target;
    std::uint64_t limit;
    std::optional<std::string> body;
  };
  // A body over the limit is cut, not refused: 100 bytes with limit 10 give the first 10, and
  // limit 0 gives an empty string rather than nullopt.
  const Case cases[] = {
      {server.url("/version"), 4096, kBomVersion},
      {server.url("/version"), 0, ""},
      {server.url("/long"), 10, std::string(10, 'x')},
      {server.url("/long"), 100, std::string(100, 'x')},
      {server.url("/huge"), 4096, std::string(4096, 'y')},
      {server.url("/empty"), 4096, ""},
      {server.url("/redirect"), 4096, kBomVersion},
      {server.url("/missing"), 4096, std::nullopt},
      {server.url("/error"), 4096, std::nullopt},
      // Redirects stay within the address's scheme; other schemes are refused outright.
      {server.url("/to-file"), 4096, std::nullopt},
      {"file:///etc/hostname", 4096, std::nullopt},
      {"ftp://127.0.0.1:1/x", 4096, std::nullopt},
      {"not a url", 4096, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(editor::fetchTextWithin(c.target, c.limit, quick), c.body) << c.target;
}

TEST_F(Fetch, SendsItsUserAgentAndNoCookie) {
  // Two fetches are needed, as only the second could carry a cookie set by the first answer.
  ASSERT_TRUE(editor::fetchText(server.url("/version"), 4096));
  ASSERT_TRUE(editor::fetchText(server.url("/version"), 4096));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& head : requests) {
    EXPECT_NE(head.find("\r\nUser-Agent: quenz\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
  }
}

TEST_F(Fetch, GivesUpOnAServerThatNeverAnswers) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(editor::fetchTextWithin(server.url("/silent"), 4096, quick), std::nullopt);
  // The bound is loose against the 800 ms time-out, so a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Fetch, NothingFromAClosedPort) {
  std::string closed;
  {
    // Starting a server and destroying it yields a port number that was just free, with its
    // listener closed again before the fetch.
    LoopbackServer gone{answer};
    closed = gone.url("/version");
  }
  EXPECT_EQ(editor::fetchTextWithin(closed, 4096, quick), std::nullopt);
}

}  // namespace
