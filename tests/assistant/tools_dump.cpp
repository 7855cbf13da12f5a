// Writes the tool definitions and a result of each kind as one JSON object on standard output,
// for the outside checks of tool_schemas.mjs.
#include <cstdio>
#include <utility>

#include "assistant/server.h"
#include "tarn/json.h"

int main() {
  formant::mcp::Server server({});
  tarn::Json results = tarn::Json::makeArray();
  results.push(formant::mcp::textContent("", false));
  results.push(formant::mcp::textContent("Saved \"Wah\".\nLine two", true));
  for (const char* name :
       {"quenz_controls", "quenz_presets", "quenz_current_sound", "quenz_set_sound"}) {
    results.push(*server.call(name, tarn::Json::makeObject()));
  }
  tarn::Json out;
  out.set("tools", formant::mcp::Server::tools());
  out.set("results", std::move(results));
  const std::string text = out.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
