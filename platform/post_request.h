#pragma once
// One request of the assistant's conversation as the platform's HTTPS POST sends it, and what
// came back: plain data below every library, so the platform layer that sends them
// (platform/linux/post.h) and the assistant that builds them (assistant/conversation.h) share them
// without the platform depending on the assistant.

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
