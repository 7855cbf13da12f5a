#include "platform/linux/post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sound/files/temp_folder.h"
#include "tests/support/certificates.h"
#include "tests/support/tls_transport.h"
#include "tests/update/loopback_server.h"

namespace {

using formant::ask::Request;
using formant::ask::Response;
using quenz::test::LoopbackServer;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kAnswer =
    R"({"content":[{"type":"text","text":"Done"}],"stop_reason":"end_turn"})";
const std::string kRefused =
    R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
const std::string kOverloaded = R"({"type":"error","error":{"type":"overloaded_error"}})";

LoopbackServer::Reply answer(const LoopbackServer::Request& request) {
  if (request.path == "/answer") return {200, kAnswer};
  if (request.path == "/refused") return {401, kRefused};
  if (request.path == "/overloaded") return {529, kOverloaded};
  if (request.path == "/moved") return {307, "moved", "Location: /target\r\n"};
  if (request.path == "/largest") return {200, std::string(editor::kMaxPostAnswerBytes, 'a')};
  if (request.path == "/too-large") return {200, std::string(editor::kMaxPostAnswerBytes + 1, 'a')};
  if (request.path == "/cookie") return {200, "{}", "Set-Cookie: session=1; Path=/\r\n"};
  if (request.path == "/silent") return {200, "", "", true};
  if (request.path == "/partial") {
    LoopbackServer::Reply reply{200, std::string(1000, 'p')};
    reply.sent = 10;  // then nothing more, the connection kept open
    return reply;
  }
  return {404, "{}"};
}

// The header lines of a request head (the request line and blank line left out).
std::vector<std::string> headerLines(const std::string& head) {
  std::vector<std::string> lines;
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(head.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Post : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new quenz::test::TempFolder;
    certificates = quenz::test::makeTestCertificates(folder->path, {"api.quenz.test"});
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  void SetUp() override {
    // A proxy from the environment must not see loopback requests.
    ::setenv("NO_PROXY", "127.0.0.1,api.quenz.test,other.quenz.test", 1);
    ::setenv("no_proxy", "127.0.0.1,api.quenz.test,other.quenz.test", 1);
    ASSERT_TRUE(certificates);
    ASSERT_TRUE(tls && tls->ready());
    ASSERT_TRUE(server.running());
  }

  editor::PostOptions trusting(const std::filesystem::path& authority) const {
    editor::PostOptions options;
    options.caFile = authority.string();
    options.connectTo = {"api.quenz.test:443:127.0.0.1:" + std::to_string(server.port()),
                         "other.quenz.test:443:127.0.0.1:" + std::to_string(server.port())};
    return options;
  }
  editor::PostOptions trusted() const { return trusting(certificates->authority); }

  Request to(const std::string& path) const {
    return {server.url(path), {{"content-type", "application/json"}}, R"({"model":"m"})"};
  }

  static inline quenz::test::TempFolder* folder = nullptr;
  static inline std::optional<quenz::test::TestCertificates> certificates;
  std::shared_ptr<quenz::test::TlsTransport> tls =
      certificates ? std::make_shared<quenz::test::TlsTransport>(certificates->certificate,
                                                                 certificates->key)
                   : nullptr;
  LoopbackServer server{LoopbackServer::RequestHandler(answer), tls};
};

TEST_F(Post, AnswersAndRefusals) {
  const auto with = [this](std::string path,
                           std::vector<std::pair<std::string, std::string>> headers,
                           std::string url = {}) {
    Request request = to(path);
    if (!url.empty()) request.url = url;
    for (auto& header : headers) request.headers.push_back(std::move(header));
    return request;
  };
  const std::string http = "http" + server.url("/answer").substr(5);
  struct Case {
    const char* what;
    Request request;
    std::optional<editor::PostOptions> options;  // none: editor::post itself
    bool cancelled;
    int status;
    std::string body;
    bool connects;
  };
  const Case cases[] = {
      {"200 JSON", to("/answer"), trusted(), false, 200, kAnswer, true},
      {"401 with its body", to("/refused"), trusted(), false, 401, kRefused, true},
      {"529 with its body", to("/overloaded"), trusted(), false, 529, kOverloaded, true},
      {"307 returned, not followed", to("/moved"), trusted(), false, 307, "moved", true},
      {"4 MiB kept", to("/largest"), trusted(), false, 200,
       std::string(editor::kMaxPostAnswerBytes, 'a'), true},
      {"one byte more", to("/too-large"), trusted(), false, 0, "", true},
      {"the host the certificate names", with("", {}, "https://api.quenz.test/answer"), trusted(),
       false, 200, kAnswer, true},
      {"a tab inside a value", with("/answer", {{"x-note", "a\tb"}}), trusted(), false, 200,
       kAnswer, true},
      // Verification is always on.
      {"a host the certificate does not name", with("", {}, "https://other.quenz.test/answer"),
       trusted(), false, 0, "", true},
      {"an authority not trusted", to("/answer"), trusting(certificates->stranger), false, 0, "",
       true},
      {"the system's authorities", to("/answer"), std::nullopt, false, 0, "", true},
      // Refused before anything is sent.
      {"http", with("", {}, http), trusted(), false, 0, "", false},
      {"not a URL", with("", {}, "https//127.0.0.1/answer"), trusted(), false, 0, "", false},
      {"invalid UTF-8 in the URL", with("", {}, server.url("/answer\xFF")), trusted(), false, 0, "",
       false},
      {"NUL in the URL", with("", {}, server.url("/answer") + std::string(1, '\0') + "x"),
       trusted(), false, 0, "", false},
      {"invalid UTF-8 in a value", with("/answer", {{"x-note", "caf\xC3"}}), trusted(), false, 0,
       "", false},
      {"CR LF in a value", with("/answer", {{"x-api-key", "key\r\nx-injected: 1"}}), trusted(),
       false, 0, "", false},
      {"LF in a value", with("/answer", {{"x-api-key", "key\nx"}}), trusted(), false, 0, "", false},
      {"NUL in a value", with("/answer", {{"x-api-key", std::string("k\0y", 3)}}), trusted(), false,
       0, "", false},
      {"DEL in a value", with("/answer", {{"x-api-key", "k\x7Fy"}}), trusted(), false, 0, "",
       false},
      {"a name with a space", with("/answer", {{"x api", "1"}}), trusted(), false, 0, "", false},
      {"a name with a colon", with("/answer", {{"x-a:b", "1"}}), trusted(), false, 0, "", false},
      {"an empty name", with("/answer", {{"", "1"}}), trusted(), false, 0, "", false},
      {"cancelled before sending", to("/answer"), trusted(), true, 0, "", false},
  };
  for (const auto& c : cases) {
    const int before = server.connections();
    const std::atomic<bool> cancel{c.cancelled};
    const Response response = c.options ? editor::postWith(c.request, cancel, *c.options)
                                        : editor::post(c.request, cancel);
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_TRUE(response.body == c.body) << c.what << ": " << response.body.size() << " bytes";
    EXPECT_EQ(server.connections() > before, c.connects) << c.what;
  }
  // The redirect's target never saw a request.
  for (const auto& request : server.received()) EXPECT_NE(request.path, "/target");
}

TEST_F(Post, SendsTheHeadersInOrderAndTheBodyIntact) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += static_cast<char>(i * 7 % 256);
  const std::atomic<bool> cancel{false};
  // The first answer sets a cookie, which the next request must not carry.
  ASSERT_EQ(editor::postWith(to("/cookie"), cancel, trusted()).status, 200);
  const Request request{server.url("/answer"),
                        {{"content-type", "application/json"},
                         {"x-api-key", "first"},
                         {"anthropic-version", "2026-10-21"},
                         {"X-Api-Key", "second"},
                         {"x-empty", ""}},
                        body};
  ASSERT_EQ(editor::postWith(request, cancel, trusted()).status, 200);

  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  const auto& seen = received[1];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/answer");
  EXPECT_TRUE(seen.body == body) << seen.body.size() << " bytes";
  std::vector<std::string> given, agents;
  for (const auto& line : headerLines(seen.head)) {
    const std::string name = lower(line.substr(0, line.find(':')));
    EXPECT_NE(name, "cookie");
    EXPECT_NE(name, "expect");
    if (name == "user-agent") agents.push_back(line);
    if (name == "content-type" || name == "x-api-key" || name == "anthropic-version" ||
        name == "x-empty")
      given.push_back(line);
  }
  const std::vector<std::string> inOrder = {"content-type: application/json", "X-Api-Key: second",
                                            "anthropic-version: 2026-10-21", "x-empty:"};
  EXPECT_EQ(given, inOrder);
  EXPECT_EQ(agents, std::vector<std::string>{"User-Agent: quenz"});
}

TEST_F(Post, ACancelMidAnswerReturnsAtOnceAndClosesTheConnection) {
  std::atomic<bool> cancel{false};
  Clock::time_point cancelledAt{};
  std::thread canceller([&] {
    // Once the server has sent the start of its answer and stopped.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.received().empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(30));
    cancelledAt = Clock::now();
    cancel = true;
  });
  const Response response = editor::postWith(to("/partial"), cancel, trusted());
  const auto returnedAt = Clock::now();
  canceller.join();
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.body, "");
  // The flag is read at least every 50 ms; the rest is slack for a loaded machine, which may
  // hold either thread up for a while (the request itself would run for minutes).
  EXPECT_LT(returnedAt - cancelledAt, milliseconds(50 + 500));
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (server.closedByClient() == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(server.closedByClient(), 1);
}

TEST_F(Post, AServerThatNeverAnswersRunsIntoTheTimeOut) {
  editor::PostOptions options = trusted();
  options.timeout = milliseconds(300);
  const std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  EXPECT_EQ(editor::postWith(to("/silent"), cancel, options).status, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
