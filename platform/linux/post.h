#pragma once
// The assistant's HTTPS POST, through libcurl, cancellable by the caller:
//
//   std::atomic<bool> stop{false};
//   formant::ask::Response answer = editor::post(
//       {"https://api.example.test/v1/messages", {{"content-type", "application/json"}}, body},
//       stop);  // blocks; another thread sets `stop` to give up
//   if (answer.status == 0) ...  // nothing usable came back (cancelled, refused, failed)
//
// A request is sent only to an https address, with certificate and host checks always on, the user
// agent "quenz", no cookies, no stored credentials, and never to a redirect's target: a 3xx answer
// is returned as it came (following it would hand the request's headers, the API key among them,
// to another address). Every HTTP status is returned with its body; answers over
// kMaxPostAnswerBytes, transport errors, time-outs and cancels give status 0 and an empty body.
//
// Headers are sent in order after libcurl's own (Host, User-Agent, Accept); a header whose name
// was already given (compared without regard to ASCII case) replaces the earlier one in its place.
// A header that could not be sent as exactly one line (a name that is not an HTTP token, a value
// holding a control byte other than tab, or text that is not UTF-8) refuses the whole request.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/post_request.h"

namespace editor {

// This platform can ask: it has an HTTPS POST and a secret store.
inline constexpr bool kCanAsk = true;

// The most answer bytes a POST keeps; one more and the answer counts as none (status 0).
constexpr std::size_t kMaxPostAnswerBytes = 4194304;

// How a POST reaches its server. The defaults are the plug-in's; tests point a request at a
// server on 127.0.0.1 with certificates of their own. Never read from the environment.
struct PostOptions {
  // A PEM file of the certificate authorities to trust instead of the system's; empty: the
  // system's.
  std::string caFile;
  // libcurl CONNECT_TO entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": connect there
  // instead, while the request (Host header, certificate check) still names HOST.
  std::vector<std::string> connectTo;
  std::chrono::milliseconds connectTimeout{300000};  // until the connection is made
  std::chrono::milliseconds timeout{300000};         // the whole request, answer included
};

// [thread-safe, blocking] Sends the request as an HTTPS POST and waits for the answer on the
// calling thread. `cancel` is read before anything is sent and at least every 50 ms while
// waiting; once it reads true the transfer is dropped (its connection closed) and status 0 is
// returned at once.
formant::ask::Response post(const formant::ask::Request& request, const std::atomic<bool>& cancel);

// post with other options (tests: their own certificate authority, a loopback server, short
// time-outs).
formant::ask::Response postWith(const formant::ask::Request& request,
                                const std::atomic<bool>& cancel, const PostOptions& options);

}  // namespace editor
