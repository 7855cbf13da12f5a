// quenz-mcp as an AI client runs it: a child process over pipes, speaking JSON-RPC a line at a
// time, on the settings and presets folders a plug-in window shares with it. The window here is a
// plug-in instance linked into the test, whose window side this thread runs as its tick would.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <thread>

#include "assistant/link.h"
#include "assistant/server.h"
#include "tests/link/support.h"
#include "tests/mcp/child.h"
#include "tests/set_sound/support.h"

namespace mcp_test {
namespace {

using namespace std::chrono_literals;
using namespace formant::params;
using set_sound_test::json;
using set_sound_test::Reply;
using set_sound_test::replyOf;
using tarn::Json;
namespace fs = std::filesystem;
namespace mcp = formant::mcp;

// Drives the server binary as a child process, writing JSON-RPC lines to its input and reading its
// answers, while a plug-in instance in this process plays the window. The two meet only on disk,
// through the shared settings folder and its Mcp link folder. The window has no thread of its own:
// exchange() and end() run tick() while they wait, so a request from the child is answered only
// during those waits. A test opens the window if it wants one, starts the child, exchanges lines
// and calls end(); the folders then show what was saved and that no link file is left.
struct QuenzMcp : ::testing::Test {
  quenz::test::TempFolder temp;
  // Both folders are built from temp.path, so temp has to stay declared above them. Neither is
  // created here; some tests rely on their being absent.
  fs::path settings = temp.path / "settings";
  fs::path presets = temp.path / "presets";
  link_test::Instance window;
  int answered = 0;  // link requests the window answered
  // Declared last and so destroyed first, before the window and the temporary folder the child
  // works in.
  std::unique_ptr<Child> child;

  // quenz-mcp on the settings folder and `serverPresets`.
  void start(const fs::path& serverPresets) {
    child = std::make_unique<Child>(
        std::vector<std::string>{QUENZ_MCP},
        std::vector<std::string>{"QUENZ_SETTINGS_DIR=" + settings.string(),
                                 "QUENZ_PRESETS_DIR=" + serverPresets.string()});
    // A fatal assertion returns from the function it stands in, which is why start() and end()
    // return void and the helpers with a value use EXPECT.
    ASSERT_TRUE(child->started());
  }
  // The window's presets folder is a parameter because it may differ from the one the server was
  // started with.
  void openWindow(const fs::path& windowPresets) {
    window.window(settings, windowPresets);
    window.plugin().linkOpened();
  }
  // The window's part of its editor tick.
  void tick() {
    // answerLink() runs only when linkFirst() says yes, and only a true result counts. One tool
    // call can add two, when the window refuses the first request and loads from the second.
    if (window.plugin().linkFirst() && window.plugin().answerLink()) ++answered;
  }
  // Sends one line and reads the next one back, the window ticking meanwhile.
  Json exchange(const std::string& line, std::chrono::milliseconds limit = 9s) {
    EXPECT_TRUE(child->send(line + "\n"));
    // This thread is also the window's, so without the callback a request the child makes of the
    // window would go unanswered until the child gave up.
    const auto reply = child->line(limit, [this] { tick(); });
    // Cut to 200 characters because one test sends a line of 2 MiB.
    EXPECT_TRUE(reply) << "no answer to " << line.substr(0, 200) << "\n" << child->log();
    return reply ? json(*reply) : Json();
  }
  // `params` is spliced in as raw JSON and nothing is escaped. With none, request(1, "ping") sends
  // {"jsonrpc":"2.0","id":1,"method":"ping"}, without a params member.
  Json request(int id, const std::string& method, const std::string& params = "") {
    return exchange(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
                    "\"" + (params.empty() ? "" : ",\"params\":" + params) + "}");
  }
  Json call(int id, const std::string& tool, const std::string& arguments = "{}") {
    return request(id, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
  }
  // Closes the input: the child must end by itself with 0.
  void end() {
    child->closeInput();
    // The window keeps ticking here because a call still under way may need its answer before the
    // child can finish.
    const auto status = child->exit(9s, [this] { tick(); });
    ASSERT_TRUE(status) << child->log();
    // The value is a wait status: the exit code means something only once WIFEXITED holds, so a
    // child killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  // Gives "" for a missing link folder as well as for an empty one, so a comparison with "" means
  // that no request or answer file remains.
  static std::string mcpNames(const fs::path& settings) {
    return fs::exists(settings / "Mcp") ? quenz::test::namesIn(settings / "Mcp") : "";
  }
  // A result's text, checking the response's frame.
  static Reply resultOf(const Json& response, int id) {
    EXPECT_EQ(response.string("jsonrpc", ""), "2.0");
    EXPECT_EQ(response.number("id", -1), id);
    const Json* result = response.get("result");
    EXPECT_TRUE(result) << response.dump();
    // Without a result the failure is already recorded, and an empty Reply lets the caller's own
    // comparisons run without a null pointer.
    return result ? replyOf(*result) : Reply{};
  }
};

TEST_F(QuenzMcp, AnswersEveryToolThroughTheWindow) {
  openWindow(presets);
  link_test::writePreset(presets, "Mine", set_sound_test::with(link_test::initValues(), {{Mix, 0.4}}));
  // This edit is where the "Cutoff 632 Hz" below comes from: set-sound starts from the current
  // sound and doesn't touch Cutoff itself.
  window.edit(kParamIndices[Cutoff], 0.5);
  start(presets);

  EXPECT_EQ(request(1, "initialize",
                    R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                    R"("clientInfo":{"name":"test","version":"1"}})")
                .dump(),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":)"
            R"({"tools":{}},"serverInfo":{"name":"quenz","version":")" QUENZ_VERSION R"("}}})");
  // Sent without reading a line back, since a notification has no id. An answer to it would be
  // taken for the one to request 2 and fail there.
  ASSERT_TRUE(child->send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"));
  // A version the server doesn't speak is answered with its own, 2025-11-25, where the known
  // 2025-06-18 above was echoed.
  EXPECT_EQ(request(2, "initialize", R"({"protocolVersion":"1999-01-01"})")
                .get("result")
                ->string("protocolVersion", ""),
            "2025-11-25");
  EXPECT_EQ(exchange(R"({"jsonrpc":"2.0","id":"p","method":"ping"})").dump(),
            R"({"jsonrpc":"2.0","id":"p","result":{}})");
  Json tools = request(3, "tools/list");
  ASSERT_TRUE(tools.get("result"));
  // Compared with the list linked into the test, so a new tool or a reworded description needs no
  // change here.
  EXPECT_EQ(tools.get("result")->dump(), "{\"tools\":" + mcp::Server::tools().dump() + "}");

  // What a server bound to this window directly answers, the outside server answers too.
  mcp::Server here({settings, presets});
  // This server reads the window by a direct call instead of the link. Its second callback stays
  // empty, as quenz_set_sound is not called on it.
  here.useWindow({[this]() -> std::optional<mcp::Server::Sound> { return window.plugin().soundAsked(); },
                  {}});
  const auto textOf = [&](const char* tool) { return replyOf(*here.call(tool, Json())).text; };
  EXPECT_EQ(resultOf(call(4, "quenz_controls"), 4).text, textOf("quenz_controls"));
  EXPECT_EQ(resultOf(call(5, "quenz_presets"), 5).text, textOf("quenz_presets"));
  const Reply sound = resultOf(call(6, "quenz_current_sound"), 6);
  EXPECT_EQ(sound.text, textOf("quenz_current_sound"));
  EXPECT_FALSE(sound.error);

  // Set-sound: saved beside the user's presets, loaded as one step the user can undo.
  const formant::state::Values before = window.values();
  const Reply set = resultOf(
      call(7, "quenz_set_sound", R"({"name":"Outside","settings":{"Mix":"35%"},"start_from":"current"})"), 7);
  // "Set" lists only what the call asked for, while the comparison with Init also shows the Cutoff
  // kept from the current sound.
  EXPECT_EQ(set.text, "Saved as \"Outside\" and loaded into the quenz window.\n"
                      "Set: Mix 35%\n"
                      "As it differs from Init: Cutoff 632 Hz, Mix 35%\n");
  EXPECT_FALSE(set.error);
  EXPECT_EQ(quenz::test::namesIn(presets), "Mine.ffpreset Outside.ffpreset");
  EXPECT_EQ(window.plugin().currentUserPresetName(), "Outside");
  // A single undo has to bring back every value from before the call; a load split into several
  // steps would leave some of them changed.
  ASSERT_TRUE(window.plugin().undo());
  EXPECT_EQ(window.values(), before);
  EXPECT_EQ(mcpNames(settings), "");
  end();
  EXPECT_NE(child->log().find("quenz-mcp " QUENZ_VERSION ": settings folder " + settings.string()),
            std::string::npos)
      << child->log();
}

TEST_F(QuenzMcp, SavesInTheWindowsFolderAndNamesOneWhereItCannot) {
  const fs::path away = temp.path / "window" / "Presets";
  openWindow(away);
  start(presets);
  const Reply first = resultOf(call(1, "quenz_set_sound", R"({"name":"Away","settings":{}})"), 1);
  EXPECT_EQ(first.text, "Saved as \"Away\" and loaded into the quenz window.\n"
                        "As it differs from Init: nothing (it's Init)\n");
  EXPECT_EQ(answered, 2);  // refused for the server's folder, loaded from the window's
  EXPECT_EQ(quenz::test::namesIn(presets), "");
  EXPECT_EQ(quenz::test::namesIn(away), "Away.ffpreset");
  // The next call saves there directly: one exchange.
  const Reply second = resultOf(call(2, "quenz_set_sound", R"({"name":"Again","settings":{}})"), 2);
  EXPECT_EQ(second.text, "Saved as \"Again\" and loaded into the quenz window.\n"
                         "As it differs from Init: nothing (it's Init)\n");
  // Two from the first call and one from this: the server has kept the window's folder it learned
  // then.
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(quenz::test::namesIn(away), "Again.ffpreset Away.ffpreset");

  // A window whose folder lies under a regular file: named, nothing left there.
  quenz::test::putBytes(temp.path / "file", "x");
  // No directory can be made below a regular file, so creating this folder fails whatever the
  // user's permissions.
  const fs::path blocked = temp.path / "file" / "Presets";
  window.window(settings, blocked);
  const Reply third = resultOf(call(3, "quenz_set_sound", R"({"name":"Blocked","settings":{}})"), 3);
  // The server still holds the folder learned from the first call, so the sound is kept in `away`
  // and the text names both places.
  EXPECT_EQ(third.text, "Saved as \"Blocked\", in " + away.string() +
                            ", but not loaded: the quenz window keeps its presets in " +
                            blocked.string() +
                            ", where this server can't save a sound for it to load.\n"
                            "As it differs from Init: nothing (it's Init)\n");
  EXPECT_EQ(quenz::test::namesIn(away), "Again.ffpreset Away.ffpreset Blocked.ffpreset");
  EXPECT_EQ(mcpNames(settings), "");
  end();
}

// Every path under `root` but those in the presets folder, the link folder and the canary's
// (which is not opened).
std::set<std::string> treeOf(const fs::path& root, const fs::path& presets, const fs::path& link,
                             const fs::path& canary) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == presets || it->path() == link || it->path() == canary) {
      // Has to come before the loop's ++it, which would otherwise step into the folder; for the
      // canary that would be the test's own access. The `continue` still runs ++it.
      it.disable_recursion_pending();
      continue;
    }
    paths.insert(it->path().string());
  }
  return paths;
}

TEST_F(QuenzMcp, HostileLinesGetErrorsOrRefusalsAndTouchNothing) {
  openWindow(presets);
  link_test::Canary canary(temp.path / "canary");
  ASSERT_TRUE(canary.watching());
  // Made before the snapshot, so that the folder itself can't show up as a difference.
  fs::create_directories(settings);
  start(presets);
  // The answer proves that the child is up and serving, so what it creates on starting is already
  // in the snapshot.
  ASSERT_TRUE(request(1, "ping").get("result"));
  const auto treeBefore = treeOf(temp.path, presets, settings / "Mcp", canary.path);
  ASSERT_FALSE(canary.touched());

  const std::string nameRefusal =
      "name must be a preset name: some text, at most 120 characters, without / \\ : * ? \" < > | "
      "or a leading dot.";
  // 2 << 20 is 2097152 characters. The line around it is valid JSON with id 3, yet its answer has
  // a null id and -32600: it is refused for its length, not for its content.
  const std::string pad(2 << 20, 'x');
  const auto setSound = [](const std::string& id, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"tools/call","params":{"name":"quenz_set_sound","arguments":)" +
           arguments + "}}";
  };
  // Two kinds of failure: a line wrong as JSON-RPC, or naming no known method or tool, gets an
  // error object, while a known tool given bad arguments returns a result marked as an error.
  const struct {
    const char* what;
    std::string line;
    std::string id;   // the answer's id as JSON
    int code;         // the JSON-RPC error; 0: a tool result
    std::string text; // the tool result's text (an error)
  } cases[] = {
      {"not JSON", "hello", "null", -32700, ""},
      {"truncated", R"({"jsonrpc":"2.0","id":2,"method":"pi)", "null", -32700, ""},
      {"2 MiB", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"pad":")" + pad + "\"}}",
       "null", -32600, ""},
      {"an array", R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])", "null", -32600, ""},
      {"a number", "5", "null", -32600, ""},
      {"no jsonrpc", R"({"id":6,"method":"ping"})", "6", -32600, ""},
      {"an id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", "null", -32600,
       ""},
      {"params not an object", R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":[1]})",
       "8", -32602, ""},
      {"unknown method", R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})", "9", -32601, ""},
      {"unknown tool", R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"rm"}})",
       "10", -32602, ""},
      {"a tool without a name", R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{}})",
       "11", -32602, ""},
      {"name a/b", setSound("12", R"({"name":"a/b","settings":{}})"), "12", 0, nameRefusal},
      {"name ..", setSound("13", R"({"name":"..","settings":{}})"), "13", 0, nameRefusal},
      {"name with NUL", setSound("14", R"({"name":"x\u0000y","settings":{}})"), "14", 0,
       nameRefusal},
      {"name .x", setSound("15", R"({"name":".x","settings":{}})"), "15", 0, nameRefusal},
      {"name of 121 bytes", setSound("16", R"({"name":")" + std::string(121, 'n') + R"(","settings":{}})"),
       "16", 0, nameRefusal},
      {"start_from outside the folder",
       setSound("17", R"({"name":"x","settings":{},"start_from":"../canary/secret"})"), "17", 0,
       "There's no preset named \"../canary/secret\": start_from takes \"current\", Init, or a name "
       "quenz_presets lists."},
      {"settings not an object", setSound("18", R"({"name":"x","settings":"Cutoff 900 Hz"})"), "18",
       0, "settings must be an object of control names to values."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One line out, one line in: a second answer to any case would be read as the next case's and
    // fail its id check.
    const Json response = exchange(c.line);
    ASSERT_EQ(response.kind, Json::Kind::Object);
    EXPECT_EQ(response.string("jsonrpc", ""), "2.0");
    const Json* id = response.get("id");
    ASSERT_TRUE(id);
    // Compared as JSON text, so the number 6 and the string "6" differ, and an unreadable id must
    // be there as null.
    EXPECT_EQ(id->dump(), c.id);
    if (c.code != 0) {
      ASSERT_TRUE(response.get("error")) << response.dump();
      EXPECT_EQ(response.get("error")->number("code", 0), c.code);
      EXPECT_NE(response.get("error")->string("message", ""), "");
      EXPECT_FALSE(response.get("result"));
    } else {
      ASSERT_TRUE(response.get("result")) << response.dump();
      const Reply reply = replyOf(*response.get("result"));
      EXPECT_EQ(reply.text, c.text);
      EXPECT_TRUE(reply.error);
    }
  }
  // A notification, even an unknown or a broken one, gets no answer; the server still serves.
  ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"
                          "\n{\"jsonrpc\":\"2.0\",\"method\":\"whatever\"}\n"));
  EXPECT_EQ(request(19, "ping").dump(), R"({"jsonrpc":"2.0","id":19,"result":{}})");
  end();

  // Not even the folder may appear: a refused name has to be turned down before anything is
  // prepared for saving.
  EXPECT_FALSE(fs::exists(presets));
  EXPECT_EQ(treeOf(temp.path, presets, settings / "Mcp", canary.path), treeBefore);
  EXPECT_FALSE(canary.touched());
  EXPECT_EQ(mcpNames(settings), "");
}

TEST_F(QuenzMcp, TheEndOfInputMidCallEndsTheExchangeFirst) {
  // No window anywhere: set-sound waits 4 s for one. One child sees its input closed during that
  // call, with another call waiting (both are answered); the other is told to end (the waiting
  // call is dropped).
  start(presets);
  // Settings of its own give the second server its own link folder, so neither can see the other's
  // request.
  const fs::path otherSettings = temp.path / "other";
  const fs::path otherPresets = temp.path / "other-presets";
  Child other({QUENZ_MCP}, {"QUENZ_SETTINGS_DIR=" + otherSettings.string(),
                            "QUENZ_PRESETS_DIR=" + otherPresets.string()});
  ASSERT_TRUE(other.started());
  // Both calls go in one write, so the second is already waiting when the first is under way.
  const std::string calls =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quenz_set_sound",)"
      R"("arguments":{"name":"First","settings":{}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenz_controls"}})"
      "\n";
  ASSERT_TRUE(child->send(calls));
  ASSERT_TRUE(other.send(calls));
  // Both exchanges under way: each request file is in its link folder.
  const auto requests = [](const fs::path& folder) {
    int n = 0;
    if (fs::exists(folder / "Mcp"))
      for (const auto& entry : fs::directory_iterator(folder / "Mcp"))
        n += entry.path().extension() == ".request";
    return n;
  };
  const auto start = Child::Clock::now();
  // Stops at 3 s, inside the 4 s a set-sound waits for a window, so that the input closes and the
  // signal lands while the first call is still running.
  while ((requests(settings) == 0 || requests(otherSettings) == 0) &&
         Child::Clock::now() - start < 3s)
    std::this_thread::sleep_for(5ms);
  child->closeInput();
  other.signal(SIGTERM);

  const auto firstReply = child->line(6s);
  ASSERT_TRUE(firstReply) << child->log();
  // The first 14 characters are enough to show the sound was saved; the rest depends on there
  // being no window.
  EXPECT_EQ(replyOf(*json(*firstReply).get("result")).text.substr(0, 14), "Saved as \"Firs");
  const auto otherReply = other.line(6s);
  ASSERT_TRUE(otherReply) << other.log();
  EXPECT_EQ(json(*otherReply).number("id", 0), 1);
  const auto otherStatus = other.exit(2s);
  ASSERT_TRUE(otherStatus);
  EXPECT_TRUE(WIFEXITED(*otherStatus) && WEXITSTATUS(*otherStatus) == 0);
  // The child has ended, so a zero wait is enough: whatever it wrote is already there, and no
  // answer to call 2 may be.
  EXPECT_FALSE(other.line(0ms));
  EXPECT_EQ(mcpNames(otherSettings), "");
  EXPECT_EQ(quenz::test::namesIn(otherPresets), "First.ffpreset");

  const auto secondReply = child->line(6s);
  ASSERT_TRUE(secondReply) << child->log();
  EXPECT_EQ(json(*secondReply).number("id", 0), 2);
  // Closes the input a second time, so closeInput() has to accept being called again.
  end();
  EXPECT_EQ(mcpNames(settings), "");
  EXPECT_EQ(quenz::test::namesIn(presets), "First.ffpreset");
}

TEST_F(QuenzMcp, TheProtocolsOwnClientConnectsListsAndCallsEveryTool) {
#ifndef QUENZ_NODE
  GTEST_SKIP() << "node is missing: the check with the protocol's own client is skipped";
#else
  openWindow(presets);
  // The child here is node, which gets the server's path as its last argument. This thread only
  // ticks the window and collects what the script prints.
  Child node({QUENZ_NODE, QUENZ_SOURCE "/tests/mcp/sdk_client.mjs", QUENZ_SOURCE "/tools/mcp-sdk",
              QUENZ_MCP},
             {"QUENZ_SETTINGS_DIR=" + settings.string(), "QUENZ_PRESETS_DIR=" + presets.string()});
  ASSERT_TRUE(node.started());
  std::string printed;
  while (const auto line = node.line(30s, [this] { tick(); })) printed += *line + "\n";
  const auto status = node.exit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << printed << node.log();
  // The newline in front matters: without it "10 failed" would match as well.
  EXPECT_NE(printed.find("\n0 failed\n"), std::string::npos) << printed << node.log();
  EXPECT_EQ(window.plugin().currentUserPresetName(), "From the SDK");
#endif
}

// Run by hand or by a client's set-up check, the command answers its options and ends: it never
// waits on its input as a server would.
TEST_F(QuenzMcp, HelpPrintsTheUsageAndAnythingElseIsRefused) {
  struct Case {
    const char* argument;
    int status;
    bool onOutput;  // the usage goes to standard output, else to standard error
  };
  for (const Case c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"--serve", 2, false}}) {
    SCOPED_TRACE(c.argument);
    // The input is left open on purpose, so a command that read it would still be running when the
    // 5 s are over.
    Child child({QUENZ_MCP, c.argument}, {"QUENZ_SETTINGS_DIR=" + settings.string(),
                                           "QUENZ_PRESETS_DIR=" + presets.string()});
    ASSERT_TRUE(child.started());
    const auto status = child.exit(5s);
    ASSERT_TRUE(status) << "still running, its input open: " << child.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << child.log();
    // Read after the exit: what was printed stays in the pipe, and the loop stops when no further
    // line comes.
    std::string printed;
    while (const auto line = child.line(1s)) printed += *line + "\n";
    const std::string& usage = c.onOutput ? printed : child.log();
    EXPECT_NE(usage.find("usage: quenz-mcp"), std::string::npos) << usage;
    EXPECT_NE(usage.find("QUENZ_SETTINGS_DIR"), std::string::npos) << usage;
    EXPECT_FALSE(fs::exists(settings)) << "it served the window link";
  }
}

}  // namespace
}  // namespace mcp_test
