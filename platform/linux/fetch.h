#pragma once
// The blocking HTTP GET of the update check, through libcurl.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace editor {

struct FetchTimeouts {
  // Connecting, and any wait without data once connected.
  std::chrono::milliseconds request{5000};
  // The whole transfer, redirects included.
  std::chrono::milliseconds resource{6000};
};

// [thread-safe, blocking] GETs an http or https address with the user agent "quenz" and no
// cookies, stored credentials or cache. Redirects are followed within the address's own scheme.
// The body of a status 200 answer, cut to at most `limit` bytes; nothing on any other status, an
// error or a time-out.
std::optional<std::string> fetchText(const std::string& url, std::uint64_t limit);

// fetchText with other time-outs (tests keep them short).
std::optional<std::string> fetchTextWithin(const std::string& url, std::uint64_t limit,
                                           const FetchTimeouts& timeouts);

}  // namespace editor
