#pragma once
// A stand-in for the Messages API: an HTTPS server on 127.0.0.1 that answers the assistant's
// requests from a script, and the post hooks that reach it through the platform's real POST.
//
//   quenz::test::MessagesFake fake(certificates);          // made once per program (certificates)
//   fake.script({{200, R"({"content": [...], "stop_reason": "end_turn"})"}});
//   formant::ask::run(key, model, line, server, fake.post(), stop);
//   fake.received();                                       // the requests, bodies included
//
// The hooks connect the service's real host name (QUENZ_ASK_HOST, port 443) to the fake, whose
// certificate names that host and is signed by an authority made for the run; nothing leaves
// 127.0.0.1. A proxy from the environment is switched off for the process.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assistant/conversation.h"
#include "platform/linux/post.h"
#include "tests/support/certificates.h"
#include "tests/support/tls_transport.h"
#include "tests/update/loopback_server.h"

namespace quenz::test {

// Certificates for the service's host, made in `folder`.
inline std::optional<TestCertificates> askCertificates(const std::filesystem::path& folder) {
  return makeTestCertificates(folder, {QUENZ_ASK_HOST});
}

class MessagesFake {
 public:
  using Reply = LoopbackServer::Reply;

  explicit MessagesFake(const TestCertificates& certificates)
      : authority(certificates.authority),
        tls(std::make_shared<TlsTransport>(certificates.certificate, certificates.key)),
        server(LoopbackServer::RequestHandler([this](const LoopbackServer::Request&) {
                 std::lock_guard lock(mutex);
                 if (replies.empty()) return Reply{500, "no more replies in the script"};
                 Reply next = replies.front();
                 replies.pop_front();
                 return next;
               }),
               tls) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("no_proxy", "*", 1);
  }

  bool ready() const { return tls->ready() && server.running(); }

  // The replies to the next requests, in order; after the last, every request gets a 500.
  void script(std::vector<Reply> next) {
    std::lock_guard lock(mutex);
    replies.assign(next.begin(), next.end());
  }

  // The platform's POST to this fake, trusting `trusted` (default: the fake's authority), giving
  // up after `timeout`; `port` overrides where the connection goes.
  formant::ask::Post post(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                          std::filesystem::path trusted = {}, unsigned port = 0) const {
    editor::PostOptions options;
    options.caFile = (trusted.empty() ? authority : trusted).string();
    options.connectTo = {std::string(QUENZ_ASK_HOST) + ":443:127.0.0.1:" +
                         std::to_string(port ? port : server.port())};
    options.connectTimeout = timeout;
    options.timeout = timeout;
    return [options](const formant::ask::Request& request, const std::atomic<bool>& stop) {
      return editor::postWith(request, stop, options);
    };
  }

  std::vector<LoopbackServer::Request> received() const { return server.received(); }
  int connections() const { return server.connections(); }
  int closedByClient() const { return server.closedByClient(); }

 private:
  std::filesystem::path authority;
  std::shared_ptr<TlsTransport> tls;
  std::mutex mutex;
  std::deque<Reply> replies;
  LoopbackServer server;  // last: its thread stops before the script goes
};

}  // namespace quenz::test
