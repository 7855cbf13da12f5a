#pragma once
// What the set-sound tests share: a plug-in instance with a window that names a settings and a
// presets folder in a folder of the test's own, and a tool server whose window hooks are bound to
// that instance, called on the test's thread (which plays the main thread).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "assistant/server.h"
#include "engine/params.h"
#include "sound/state_format.h"
#include "tarn/json.h"
#include "tests/sound/files/temp_folder.h"
#include "tests/link/window_support.h"

namespace set_sound_test {

namespace fs = std::filesystem;
namespace mcp = formant::mcp;
using formant::state::Values;
using link_test::initValues;
using quenz::test::namesIn;

inline size_t indexOf(formant::params::ParamId id) {
  return size_t(formant::params::kParamIndices[id]);
}

inline Values with(Values values, std::initializer_list<std::pair<formant::params::ParamId, double>>
                                      changes) {
  for (const auto& [id, value] : changes) values[indexOf(id)] = value;
  return values;
}

// Replaces every "{P}" by the presets folder and "{S}" by the settings folder.
inline std::string expand(std::string text, const fs::path& presets, const fs::path& settings) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{P}", presets.string()}, {"{S}", settings.string()}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
      text.replace(at, key.size(), value);
  }
  return text;
}

// The one text of a tool result, and its error flag.
struct Reply {
  std::string text;
  bool error = false;
};
inline Reply replyOf(const tarn::Json& result) {
  const tarn::Json* content = result.get("content");
  EXPECT_TRUE(content && content->items.size() == 1);
  if (!content || content->items.empty()) return {"", result.boolean("isError", false)};
  return {content->items[0].string("text", ""), result.boolean("isError", false)};
}

inline tarn::Json json(const std::string& text) {
  std::string error;
  auto parsed = tarn::Json::parse(text, &error);
  EXPECT_TRUE(parsed) << text << ": " << error;
  return parsed ? *parsed : tarn::Json();
}

// A window (a plug-in instance with folders of its own) and a tool server bound to it.
struct Window {
  quenz::test::TempFolder temp;
  fs::path settings = temp.path / "settings";
  fs::path presets = temp.path / "presets";
  link_test::Instance instance;
  mcp::Server server{{settings, presets}};

  Window() {
    instance.window(settings, presets);
    server.useWindow({[this]() -> std::optional<mcp::Server::Sound> {
                        return instance.plugin().soundAsked();
                      },
                      [this](const std::string& name) {
                        return instance.plugin().loadAsked(name, "");
                      }});
  }
  Values sound() { return instance.values(); }
  Reply setSound(const std::string& arguments) {
    return replyOf(*server.call("quenz_set_sound", json(arguments)));
  }
  // The names in the presets folder, "-" when there is none.
  std::string files() const { return fs::exists(presets) ? namesIn(presets) : "-"; }
};

}  // namespace set_sound_test
