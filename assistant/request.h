#pragma once
// One request of the assistant's conversation as the platform's HTTPS POST sends it, and what
// came back. The conversation (assistant/conversation.h) builds them; the platform layer sends
// them (platform/linux/post.h).

#include <string>
#include <utility>
#include <vector>

namespace formant::ask {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value; in sending order
  std::string body;
};

// The HTTP status (0 when no usable answer came, a cancelled request included) and the body.
struct Response {
  int status = 0;
  std::string body;
};

}  // namespace formant::ask
