#pragma once
// The requests of the window link's race: request k through a tool server without window hooks.
// Every fourth (k divisible by 4) loads the user preset "L<k / 4>", the others read the window's
// sound. The result as one line: "read ok", "load ok" or "failed <why>".

#include <string>

#include "assistant/link.h"
#include "assistant/server.h"
#include "sound/presets_folder.h"

namespace link_test {

inline constexpr int kRaceRequests = 200;
inline constexpr int kRaceLoads = kRaceRequests / 4;

inline std::string raceRequest(formant::mcp::Server& server, int k) {
  if (k % 4 == 0) {
    const formant::link::Request request{formant::mcp::Server::freshId(),
                                         formant::link::nowSeconds(), false,
                                         "L" + std::to_string(k / 4),
                                         formant::presets::utf8Of(server.presetsFolder)};
    const auto answer = server.ask(request);
    if (!answer) return "failed no answer";
    return answer->done ? "load ok" : "failed " + answer->message;
  }
  std::string message;
  return server.readWindow(message) ? "read ok" : "failed " + message;
}

}  // namespace link_test
