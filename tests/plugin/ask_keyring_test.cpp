// The plug-in's assistant with the Secret Service. Runs inside tests/support/private-keyring: a
// private session bus with gnome-keyring, a temporary HOME.
#include <string>

#include "platform/linux/keyring.h"
#include "tests/plugin/fixture.h"
#include "tests/support/keyring_session.h"
#include "tests/support/program.h"

namespace quenz_test {
namespace {

using Asked = editor::EditorController::Asked;

// The key `secret-tool` finds for the assistant; empty when none.
std::string storedKey() {
  return quenz::test::runProgram({"secret-tool", "lookup", "service", editor::kSecretService,
                                  "account", plugin::kAskKeyName})
      .output;
}

class KeyringPlugin : public PluginTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(quenz::test::sessionRoot().empty()) << "run through tests/support/private-keyring";
    PluginTest::SetUp();
  }
};

TEST_F(KeyringPlugin, KeepsAndForgetsTheKeyAsTheKeyringSees) {
  plugin().assistantState().configure({true, nullptr, editor::hasSecret, editor::readSecret,
                                       editor::writeSecret, editor::removeSecret});
  EXPECT_EQ(plugin().asked(true), (Asked{Asked::kNoKey, ""}));
  EXPECT_TRUE(plugin().keepAskKey(" sk-ant-api03-abcdefghij\n"));
  EXPECT_EQ(storedKey(), "sk-ant-api03-abcdefghij");
  EXPECT_EQ(plugin().asked(true), (Asked{Asked::kReady, ""}));
  // "Forget key".
  EXPECT_TRUE(plugin().keepAskKey(""));
  EXPECT_EQ(storedKey(), "");
  EXPECT_EQ(plugin().asked(true), (Asked{Asked::kNoKey, ""}));
}

TEST_F(KeyringPlugin, OnlyTheModulesEntryGivesTheAssistantItsPlatform) {
  // Linked into this program, whose entry hands over no platform: no assistant.
  EXPECT_EQ(plugin().asked(true), (Asked{Asked::kUnavailable, ""}));

  // The built module's entry hands over the Secret Service: an empty keyring shows "no key".
  testhost::Module built = builtModule();
  testhost::Host other;
  ASSERT_TRUE(other.create(built, kPluginId));
  // The controller's operations are virtual: this reaches the module's own code.
  editor::EditorController& controller = plugin::Plugin::from(other.plugin());
  EXPECT_EQ(controller.asked(true), (Asked{Asked::kNoKey, ""}));
  EXPECT_THAT(other.violations(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quenz_test
