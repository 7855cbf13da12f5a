#pragma once
// The plug-in linked into the test program, so tests can look inside it, with the editor window of
// our X11 layer. One extra instance lives for the whole program: what windows share (the kept GPU
// view, its device) is released only with the last instance, so the tests share one device.

#include <memory>

#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "editor/window.h"
#include "platform/linux/x11_window.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tests/gui/gui_fixture.h"

namespace gui_test {

inline testhost::Module linkedModule() {
  editor::setWindowMaker(editor::createX11Window);
  std::string error;
  auto m = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
  EXPECT_TRUE(m.has_value()) << error;
  return std::move(*m);
}

// The instance that keeps the shared GPU view alive between tests; its first editor makes the
// device that every later window draws with, so each test starts from a kept view. It goes, with
// the device, when the tests end, before the program's own teardown.
struct Keeper {
  testhost::Module module = linkedModule();
  testhost::Host host;
};
inline std::unique_ptr<Keeper>& keeper() {
  static std::unique_ptr<Keeper> kept;
  return kept;
}
struct KeeperEnvironment : ::testing::Environment {
  void TearDown() override { keeper().reset(); }
};
inline ::testing::Environment* const keeperEnvironment =
    ::testing::AddGlobalTestEnvironment(new KeeperEnvironment);

inline void keepSharedAlive() {
  if (keeper()) return;
  keeper() = std::make_unique<Keeper>();
  testhost::Host& host = keeper()->host;
  ASSERT_TRUE(host.create(keeper()->module, kPluginId));
  EditorHost first(host);
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(first.waitForPicture().has_value());
  first.close();
}

class EditorTest : public ::testing::Test {
 protected:
  // Override to shape the host before the instance is made.
  virtual void configure(testhost::Host&) {}

  void SetUp() override {
    ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
    keepSharedAlive();
    writeSettings("");
    configure(host);
    ASSERT_TRUE(host.create(module, kPluginId));
  }
  void TearDown() override {
    host.destroy();
    EXPECT_THAT(host.violations(), ::testing::IsEmpty());
  }

  plugin::Plugin& plugin() { return plugin::Plugin::from(host.plugin()); }

  testhost::Module module = linkedModule();
  testhost::Host host;
  EditorHost editor{host};
};

}  // namespace gui_test
