#pragma once
// An instance of the plug-in inside the test host, either linked into the test (so tests can
// look at the plug-in object) or loaded from the built quenz.clap. Every test ends by checking
// that the plug-in broke none of CLAP's thread rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tests/support/linked_plugin.h"
#include "tools/clap-host/host.h"

namespace quenz_test {

inline constexpr const char* kPluginId = "com.reravezadav.quenz";

inline testhost::Module linkedModule() {
  std::string error;
  auto m = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
  EXPECT_TRUE(m.has_value()) << error;
  return std::move(*m);
}

inline testhost::Module builtModule() {
  std::string error;
  auto m = testhost::Module::load(QUENZ_CLAP_PATH, error);
  EXPECT_TRUE(m.has_value()) << error;
  return std::move(*m);
}

// The linked instance (tests/support/linked_plugin.h: configure() shapes the host first, the
// host's rule violations fail the test) with its parameters read as the host reads them.
class PluginTest : public quenz::test::LinkedPluginTest {
 protected:
  const clap_plugin_params* params() { return host.extension<clap_plugin_params>(CLAP_EXT_PARAMS); }
  double value(clap_id id) {
    double v = -1;
    EXPECT_TRUE(params()->get_value(host.plugin(), id, &v));
    return v;
  }
  static int index(clap_id id) { return formant::params::kParamIndices[id]; }
};

// The events of an output list as compact text: "b1" gesture begin on id 1, "v1=0.5" a value,
// "e1" gesture end.
inline std::vector<std::string> describe(const testhost::OutputEvents& out) {
  std::vector<std::string> text;
  for (const testhost::AnyEvent& e : out.events()) {
    switch (e.header.type) {
      case CLAP_EVENT_PARAM_GESTURE_BEGIN:
        text.push_back("b" + std::to_string(e.gesture.param_id));
        break;
      case CLAP_EVENT_PARAM_GESTURE_END:
        text.push_back("e" + std::to_string(e.gesture.param_id));
        break;
      case CLAP_EVENT_PARAM_VALUE: {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "v%u=%g", e.paramValue.param_id, e.paramValue.value);
        text.push_back(buffer);
        break;
      }
      default:
        text.push_back("?" + std::to_string(e.header.type));
    }
  }
  return text;
}

}  // namespace quenz_test
