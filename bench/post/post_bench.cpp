// What editor::post costs over libcurl's own blocking transfer: the same request, the same options
// (one PostTransfer each), over HTTPS to the loopback server on 127.0.0.1. editor::post runs the
// transfer in a multi handle, polling at most 50 ms at a time so that it can be cancelled; that
// must cost nothing measurable, and an answer that comes in 1 ms must not wait for a poll slice.
//
//   Exchange/...   40 KB up, 100 KB down, like a conversation with its system text
//   Small/...      a few bytes each way: the time is the connection and TLS handshake
//   Interleaved/*  both ways alternately in one loop; `ratio` = median post / median easy
//                  (the goal is at most 1.05)
//
// Each request opens a new connection (the server closes after each answer), for both ways.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/post.h"
#include "platform/linux/post_transfer.h"
#include "tests/sound/files/temp_folder.h"
#include "tests/support/certificates.h"
#include "tests/support/tls_transport.h"
#include "tests/update/loopback_server.h"

namespace {

using quenz::test::LoopbackServer;

struct Loopback {
  quenz::test::TempFolder folder;
  std::optional<quenz::test::TestCertificates> certificates =
      quenz::test::makeTestCertificates(folder.path);
  std::shared_ptr<quenz::test::TlsTransport> tls =
      certificates ? std::make_shared<quenz::test::TlsTransport>(certificates->certificate,
                                                                 certificates->key)
                   : nullptr;
  std::unique_ptr<LoopbackServer> server =
      tls ? std::make_unique<LoopbackServer>(
                LoopbackServer::Handler([](const std::string& path) {
                  return LoopbackServer::Reply{
                      200, path == "/large" ? std::string(100 * 1024, 'd') : std::string("{}")};
                }),
                tls)
          : nullptr;
  editor::PostOptions options;

  Loopback() {
    if (certificates) options.caFile = certificates->authority.string();
  }
  bool ready() const { return server && tls->ready() && server->running(); }
  formant::ask::Request request(bool large) const {
    return {server->url(large ? "/large" : "/small"),
            {{"content-type", "application/json"}, {"x-api-key", "sk-ant-bench"}},
            std::string(large ? 40 * 1024 : 16, 'u')};
  }
};

Loopback& loopback() {
  static Loopback shared;
  return shared;
}

int viaPost(const formant::ask::Request& request) {
  const std::atomic<bool> cancel{false};
  return editor::postWith(request, cancel, loopback().options).status;
}

int viaEasy(const formant::ask::Request& request) {
  editor::PostTransfer transfer(request, loopback().options);
  if (!transfer.ready()) return 0;
  return transfer.finish(curl_easy_perform(transfer.handle())).status;
}

void sendOne(benchmark::State& state, bool large, int (*send)(const formant::ask::Request&)) {
  if (!loopback().ready()) {
    state.SkipWithError("no loopback server");
    return;
  }
  const auto request = loopback().request(large);
  for (auto _ : state) {
    if (send(request) != 200) {
      state.SkipWithError("no answer");
      return;
    }
  }
}

void interleaved(benchmark::State& state, bool large) {
  if (!loopback().ready()) {
    state.SkipWithError("no loopback server");
    return;
  }
  const auto request = loopback().request(large);
  std::vector<double> post, easy;
  const auto time = [](auto send, const formant::ask::Request& r, std::vector<double>& into) {
    const auto start = std::chrono::steady_clock::now();
    const int status = send(r);
    into.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    return status == 200;
  };
  for (auto _ : state) {
    if (!time(viaPost, request, post) || !time(viaEasy, request, easy)) {
      state.SkipWithError("no answer");
      return;
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["post_ms"] = median(post);
  state.counters["easy_ms"] = median(easy);
  state.counters["ratio"] = median(easy) > 0 ? median(post) / median(easy) : 0;
}

BENCHMARK_CAPTURE(sendOne, Exchange / post, true, viaPost)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sendOne, Exchange / easy, true, viaEasy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sendOne, Small / post, false, viaPost)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sendOne, Small / easy, false, viaEasy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interleaved, Interleaved / Exchange, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK_CAPTURE(interleaved, Interleaved / Small, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
