/*
 * Performs one blocking GET on the calling thread and hands back the body only for a final status
 * of 200. fetchTextWithin checks the scheme, sets up a libcurl handle and runs it; during that run
 * libcurl passes each piece of the body to receive, which gathers it in a Reader on the caller's
 * stack. Reaching the limit stops the transfer from inside receive, so libcurl reports a write
 * error that counts as success when Reader.cut is set. No handle is shared between calls, only the
 * one-time libcurl set-up.
 */
#include "platform/linux/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace editor {
namespace {

struct Reader {
  CURL* handle = nullptr;
  // The body never grows past this, so the unsigned subtraction in receive cannot wrap.
  std::uint64_t limit = 0;
  std::string body;
  bool cut = false;  // the transfer was stopped at the limit
};

// Keeps at most `limit` bytes of a status 200 answer; stops the transfer when the answer is
// anything else or the limit is reached.
size_t receive(char* data, size_t size, size_t count, void* user) {
  auto& reader = *static_cast<Reader*>(user);
  long status = 0;
  curl_easy_getinfo(reader.handle, CURLINFO_RESPONSE_CODE, &status);
  // A return that differs from the byte count makes libcurl end the transfer with
  // CURLE_WRITE_ERROR; cut stays false here.
  if (status != 200) return 0;
  const size_t bytes = size * count;
  const std::uint64_t room = reader.limit - reader.body.size();
  // With a limit of 10 and 6 bytes held, a piece of 8 gives room 4: 4 bytes are kept, the body is
  // full and the transfer stops. The minimum is taken in 64 bits, before narrowing to size_t.
  const size_t taken = static_cast<size_t>(std::min<std::uint64_t>(room, bytes));
  reader.body.append(data, taken);
  if (reader.body.size() == reader.limit) {
    reader.cut = true;
    return 0;
  }
  return bytes;
}

// "http" or "https" from the front of the address; empty for any other scheme.
std::string_view schemeOf(std::string_view url) {
  const size_t end = url.find("://");
  if (end == std::string_view::npos) return {};
  std::string scheme(url.substr(0, end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(c | 0x20); });
  // Literals are returned, not a view of the local string, which is gone when the caller looks.
  if (scheme == "http") return "http";
  if (scheme == "https") return "https";
  return {};
}

}  // namespace

std::optional<std::string> fetchTextWithin(const std::string& url, std::uint64_t limit,
                                           const FetchTimeouts& timeouts) {
  const std::string_view scheme = schemeOf(url);
  if (scheme.empty()) return std::nullopt;
  // Threads making their first fetch together wait here until one of them has finished the global
  // set-up.
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::nullopt;
  Reader reader;
  reader.handle = handle.get();
  reader.limit = limit;
  const std::string protocol(scheme);
  // Whole seconds, rounded down: 5000 ms gives 5, and 400 ms gives 0, raised to 1 because a
  // low-speed time of 0 turns the idle check off.
  const long idleSeconds = std::max<long>(1, static_cast<long>(timeouts.request.count() / 1000));

  CURL* h = handle.get();
  // The first refused option ends the chain, so no request goes out half configured. Both protocol
  // lists hold just the address's own scheme, which makes a redirect from https to http fail.
  // NOSIGNAL keeps libcurl from using signals for time-outs in a process with other threads.
  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocol.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocol.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, "quenz") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(timeouts.request.count())) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.resource.count())) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idleSeconds) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader) == CURLE_OK;
  if (!ok) return std::nullopt;

  const CURLcode result = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::nullopt;
  // An error after part of a 200 body arrived, such as a time-out, discards that part; only the
  // deliberate stop at the limit keeps it.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && reader.cut)) return std::nullopt;
  return std::move(reader.body);
}

std::optional<std::string> fetchText(const std::string& url, std::uint64_t limit) {
  return fetchTextWithin(url, limit, FetchTimeouts{});
}

}  // namespace editor
