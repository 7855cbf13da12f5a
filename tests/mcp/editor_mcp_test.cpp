// quenz-mcp against real editor windows on Xvfb, each answering the window link from its own
// editor tick: one in this process (the plug-in linked in, so that its undo history can be looked
// at) and one in a helper process that loads the built quenz.clap into the test host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "assistant/server.h"
#include "tests/gui/linked_fixture.h"
#include "tests/mcp/child.h"
#include "tests/set_sound/support.h"

namespace mcp_test {
namespace {

using namespace std::chrono_literals;
using set_sound_test::json;
using set_sound_test::Reply;
using set_sound_test::replyOf;
namespace fs = std::filesystem;

// The folders every window and quenz-mcp of the program share, in the environment before the
// first host: the helper and quenz-mcp inherit them.
struct SharedFolders {
  quenz::test::TempFolder temp;
  fs::path settings = temp.path / "settings";
  fs::path presets = temp.path / "presets";
  SharedFolders() {
    fs::create_directories(settings);
    quenz::test::putBytes(settings / "Settings.txt", "update-check off\n");
    ::setenv("QUENZ_SETTINGS_DIR", settings.c_str(), 1);
    ::setenv("QUENZ_PRESETS_DIR", presets.c_str(), 1);
  }
};
SharedFolders& folders() {
  static SharedFolders shared;
  return shared;
}

class EditorMcp : public ::testing::Test {
 protected:
  void SetUp() override {
    folders();
    ASSERT_TRUE(gui_test::xServer().running()) << "Xvfb did not start";
    gui_test::keepSharedAlive();
    server = std::make_unique<Child>(std::vector<std::string>{QUENZ_MCP},
                                     std::vector<std::string>{});
    ASSERT_TRUE(server->started());
    ASSERT_TRUE(request(0, "initialize", R"({"protocolVersion":"2025-06-18"})").get("result"));
  }
  void TearDown() override {
    if (!server) return;
    server->closeInput();
    const auto status = server->exit(9s);  // the window of the test is gone by now
    ASSERT_TRUE(status) << server->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    if (fs::exists(folders().settings / "Mcp")) {
      EXPECT_EQ(quenz::test::namesIn(folders().settings / "Mcp"), "");
    }
  }

  tarn::Json request(int id, const std::string& method, const std::string& params) {
    EXPECT_TRUE(server->send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                             R"(,"method":")" + method + R"(","params":)" + params + "}\n"));
    const auto line = server->line(15s, meanwhile);
    EXPECT_TRUE(line) << "no answer to " << method << "\n" << server->log();
    return line ? json(*line) : tarn::Json();
  }
  Reply call(int id, const std::string& tool, const std::string& arguments = "{}") {
    const tarn::Json response = request(id, "tools/call",
                                        R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
    EXPECT_TRUE(response.get("result")) << response.dump();
    return response.get("result") ? replyOf(*response.get("result")) : Reply{};
  }

  std::unique_ptr<Child> server;          // quenz-mcp
  std::function<void()> meanwhile = [] {};  // what runs while an answer is awaited
};

TEST_F(EditorMcp, SetSoundIsOneUndoStepInAnOpenEditor) {
  testhost::Module module = gui_test::linkedModule();
  testhost::Host host;
  ASSERT_TRUE(host.create(module, gui_test::kPluginId));
  gui_test::EditorHost editor(host);
  ASSERT_TRUE(editor.open());
  // Drawn first: a window starting up on a loaded machine may outlast a request's wait.
  ASSERT_TRUE(editor.waitForPicture());
  meanwhile = [&] { host.pump(5ms); };
  plugin::Plugin& plugin = plugin::Plugin::from(host.plugin());
  plugin.beginEdit(formant::params::kParamIndices[formant::params::Cutoff]);
  plugin.edit(formant::params::kParamIndices[formant::params::Cutoff], 0.5);
  plugin.endEdit(formant::params::kParamIndices[formant::params::Cutoff]);
  const auto before = plugin.presetValuesToSave();

  const Reply set = call(1, "quenz_set_sound",
                         R"({"name":"In The Editor","settings":{"Vowel":"O"},"start_from":"current"})");
  EXPECT_EQ(set.text, "Saved as \"In The Editor\" and loaded into the quenz window.\n"
                      "Set: Vowel O\n"
                      "As it differs from Init: Cutoff 632 Hz, Vowel O\n");
  EXPECT_EQ(plugin.currentUserPresetName(), "In The Editor");
  EXPECT_EQ(call(2, "quenz_current_sound").text,
            "The window has the preset \"In The Editor\", as saved.\n"
            "As it differs from Init: Cutoff 632 Hz, Vowel O\n");
  ASSERT_TRUE(plugin.undo());
  EXPECT_EQ(plugin.presetValuesToSave(), before);
  EXPECT_TRUE(plugin.redo());
  EXPECT_EQ(plugin.currentUserPresetName(), "In The Editor");
  editor.close();
  EXPECT_THAT(host.violations(), ::testing::IsEmpty());
}

TEST_F(EditorMcp, AWindowProcessLoadingTheBuiltModuleAnswersEveryTool) {
  Child window({QUENZ_LINK_HELPER, "window", QUENZ_CLAP_PATH}, {});
  ASSERT_TRUE(window.started());
  ASSERT_EQ(window.line(60s), "ready") << window.log();

  EXPECT_NE(call(1, "quenz_controls").text.find("Cutoff"), std::string::npos);
  EXPECT_NE(call(2, "quenz_presets").text.find("\nThe user's presets (" + folders().presets.string()),
            std::string::npos);
  const Reply init = call(3, "quenz_current_sound");
  EXPECT_EQ(init.text, "The window has the preset \"Init\", as saved.\n"
                       "As it differs from Init: nothing (it's Init)\n");
  EXPECT_FALSE(init.error);
  const Reply set = call(4, "quenz_set_sound",
                         R"({"name":"From Outside","settings":{"Vowel":"O","Mix":"40%"}})");
  EXPECT_EQ(set.text, "Saved as \"From Outside\" and loaded into the quenz window.\n"
                      "Set: Vowel O, Mix 40%\n"
                      "As it differs from Init: Mix 40%, Vowel O\n");
  EXPECT_EQ(call(5, "quenz_current_sound").text,
            "The window has the preset \"From Outside\", as saved.\n"
            "As it differs from Init: Mix 40%, Vowel O\n");
  EXPECT_NE(call(6, "quenz_presets").text.find("\n- From Outside: Mix 40%, Vowel O\n"),
            std::string::npos);

  // The host was told its project changed, and the helper closes cleanly.
  window.closeInput();
  const auto dirty = window.line(20s);
  ASSERT_TRUE(dirty) << window.log();
  EXPECT_NE(*dirty, "dirty 0");
  const auto status = window.exit(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << window.log();
}

}  // namespace
}  // namespace mcp_test
