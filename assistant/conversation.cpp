/*
 * Carries one line typed by the user through an exchange with Anthropic's Messages API and brings
 * back one line to show. `run` sends the system text, the tool list and the conversation, lets
 * `toolTurn` carry out the tools the model asks for on the `mcp::Server`, and repeats until the
 * model finishes, something fails or the caller stops it. The API keeps nothing between requests,
 * so the conversation grows by two messages per tool turn and is sent whole each time. The other
 * functions translate between the server's JSON and the API's, or turn a failure into a sentence.
 */
#include "assistant/conversation.h"

#include <optional>

#include "tarn/utf8.h"

namespace formant::ask {
namespace {

using tarn::Json;

constexpr char kGeneral[] =
    "quenz is an audio effect plugin: a filter, three vowel-like formant peaks, a beat-synced"
    " stutter called Repeat, an LFO and an envelope follower. To make a sound the user "
    "describes, read quenz_controls for what each control does and quenz_presets for how the "
    "factory presets are set, choose the settings, then call quenz_set_sound: it saves them "
    "as a preset and loads it into the quenz window open in the user's DAW. For a change to "
    "what's playing (\"darker\", \"a slower wobble\"), start_from \"current\" and set only "
    "what changes. Movement comes from the LFO and the envelope: set the depth of each "
    "control that should move (Cutoff LFO, Vowel Env).";

// The last sentence holds only while `systemText` appends both references after this text.
constexpr char kAskBar[] =
    "You are answering inside quenz itself: the user typed a line into its ask bar, and sees "
    "one line back. Make the sound with quenz_set_sound, named in a few words for what it is."
    " For a change to the sound you made earlier in this window, or to what's playing, "
    "start_from \"current\"; give a sound of yours its name again with replace true, so its "
    "preset is saved over, not copied. Then answer in a few plain words that fit on that one "
    "line: at most 45 characters, about eight words. Say what the sound is, not what you did "
    "(\"Darker, with a slow deep wobble.\", not \"I made it darker by...\"): no lists, no "
    "markdown, no settings. If the line asks for no sound, answer it as briefly. The controls"
    " and the factory presets follow, so quenz_controls needn't be called.";

Json text(std::string value) { return Json::makeString(std::move(value)); }

// The content is either a plain string, as for the user's line, or an array of blocks, as for
// answers and tool results; the API takes both.
Json message(const char* role, Json content) {
  Json out;
  out.set("role", text(role));
  out.set("content", std::move(content));
  return out;
}

bool isObject(const Json& value) { return value.kind == Json::Kind::Object; }

// The member's string, or "" when it is missing or not a string (also for a value that is not an
// object).
std::string stringOf(const Json& value, std::string_view key) {
  return isObject(value) ? value.string(key, "") : std::string();
}

bool isToolUse(const Json& block) { return stringOf(block, "type") == "tool_use"; }

// Strips blanks and tabs only, so line feeds stay. A text of nothing else becomes empty, which
// `run` treats as no answer.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The model asked for tools: its whole answer goes into the conversation, then one user message
// with a result for each tool_use block, in their order.
void toolTurn(const Json& content, mcp::Server& server, Json& conversation) {
  // The answer goes back unchanged, tool_use blocks included: the API accepts a tool result only
  // when the message before it holds the call with the same id.
  conversation.push(message("assistant", content));
  Json results = Json::makeArray();
  for (const Json& block : content.items) {
    if (!isToolUse(block)) continue;
    const std::string name = stringOf(block, "name");
    const Json* input = block.get("input");
    std::optional<Json> result = server.call(name, input ? *input : Json::makeObject());
    // An unknown tool is reported to the model as a failed call instead of ending the run, so each
    // call still gets its result and the model can choose another tool.
    if (!result) result = mcp::textContent("There's no tool " + name, true);
    results.push(toolResult(stringOf(block, "id"), *result));
  }
  conversation.push(message("user", std::move(results)));
}

}  // namespace

// Copies valid sequences and writes U+FFFD for each invalid step, since JSON text must be valid
// UTF-8. The loop relies on `utf8Step` giving a length of at least 1, even for an invalid step.
// One bad byte can become three, so the reserved size is only a starting point.
std::string wellFormed(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const tarn::Utf8Step step = tarn::utf8Step(in, i);
    if (step.valid)
      out.append(in.substr(i, step.length));
    else
      out += "\xEF\xBF\xBD";
    i += step.length;
  }
  return out;
}

// Matches by prefix, so a name with a suffix such as a date counts too, while "claude-sonnet-5"
// does not, being shorter than its prefix. `substr` cuts at the end of the name, so short names
// are no problem.
bool fallbackModel(std::string_view model) {
  for (std::string_view prefix : {"claude-opus-5", "claude-fable-5", "claude-sonnet-5-5"})
    if (model.substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::string systemText(const mcp::Server& server) {
  std::string out = kGeneral;
  out += "\n\n";
  out += kAskBar;
  out += "\n\n";
  out += server.controls();
  out += '\n';
  out += mcp::Server::factoryPresets();
  return out;
}

// Renames the server's `inputSchema` to the API's `input_schema` and copies only the three members
// set here. A tool without a schema gets an empty object.
Json toolsFor() {
  Json list = Json::makeArray();
  for (const Json& definition : mcp::Server::tools().items) {
    const Json* schema = definition.get("inputSchema");
    Json tool;
    tool.set("name", text(stringOf(definition, "name")));
    tool.set("description", text(stringOf(definition, "description")));
    tool.set("input_schema", schema ? *schema : Json::makeObject());
    list.push(std::move(tool));
  }
  return list;
}

Request requestFor(const std::string& key, const std::string& model, const std::string& system,
                   const Json& messages) {
  // Decides both the beta header and the `fallbacks` member below; the two belong together, as the
  // member is only sent along with its header.
  const bool fallback = fallbackModel(model);
  Request request;
  request.url = kEndpoint;
  request.headers = {
      {"content-type", "application/json"}, {"x-api-key", key}, {"anthropic-version", kApiVersion}};
  if (fallback) request.headers.emplace_back("anthropic-beta", kFallbackBeta);

  // Marks the end of the prefix the API may cache. Tools come before the system text in that
  // prefix, so both are covered, and a later request gains from it only if both are the same byte
  // for byte.
  Json cache;
  cache.set("type", text("ephemeral"));
  Json block;
  block.set("type", text("text"));
  block.set("text", text(system));
  block.set("cache_control", std::move(cache));
  Json systemBlocks = Json::makeArray();
  systemBlocks.push(std::move(block));

  Json body;
  body.set("model", text(model));
  body.set("max_tokens", Json::makeNumber(kMaxTokens));
  body.set("system", std::move(systemBlocks));
  body.set("tools", toolsFor());
  if (fallback) body.set("fallbacks", text("default"));
  body.set("messages", messages);
  request.body = body.dump(0);
  return request;
}

// Joins the text blocks without a separator and skips other kinds. It serves the model's answers
// and the tools' results alike, since both are arrays of typed blocks.
std::string textOf(const Json& content) {
  std::string out;
  if (content.kind != Json::Kind::Array) return out;
  for (const Json& block : content.items)
    if (stringOf(block, "type") == "text") out += stringOf(block, "text");
  return out;
}

// Flattens a tool's result to a single string and adds `is_error` only for a failure. The id must
// be the one from the tool_use block being answered.
Json toolResult(const std::string& id, const Json& result) {
  const Json* content = result.get("content");
  Json block;
  block.set("type", text("tool_result"));
  block.set("tool_use_id", text(id));
  block.set("content", text(content ? wellFormed(textOf(*content)) : std::string()));
  if (result.boolean("isError", false)) block.set("is_error", Json::makeBool(true));
  return block;
}

// A status of 0 means no HTTP answer came at all. The API's own message is used for 404 and for
// statuses without a sentence here: a 400 without a message gives "Anthropic answered 400". A body
// that is not JSON just leaves the message empty.
std::string failureText(const Response& response) {
  std::string message;
  if (std::optional<Json> body = Json::parse(response.body)) {
    const Json* error = isObject(*body) ? body->get("error") : nullptr;
    if (error) message = stringOf(*error, "message");
  }
  const int status = response.status;
  switch (status) {
    case 0:
      return "Anthropic couldn't be reached";
    case 401:
      return "Anthropic didn't take the API key";
    case 403:
      return "The API key isn't allowed this";
    case 404:
      return message.empty() ? "Anthropic has no such model" : message;
    case 429:
      return "Too many requests for now: try again in a moment";
    case 529:
      return "Anthropic is busy: try again in a moment";
    default:
      break;
  }
  // 529 has already returned from the switch, so this takes the other server errors, such as 500
  // or 503.
  if (status >= 500) return "Anthropic had a problem: try again in a moment";
  return message.empty() ? "Anthropic answered " + std::to_string(status) : message;
}

// Gives true with the line to show, or false with the reason. After a stop the reason is empty, so
// the caller can tell it from a failure.
std::pair<bool, std::string> run(const std::string& key, const std::string& model,
                                 const std::string& line, mcp::Server& server, const Post& post,
                                 const std::atomic<bool>& stop) {
  // Built once, so every request of this run carries the same system text.
  const std::string system = systemText(server);

  // The window's sound goes with the first message, so that the model needs no tool call for it.
  std::string first;
  const std::optional<Json> sound = server.call(mcp::kCurrentSoundTool, Json::makeObject());
  if (sound && !sound->boolean("isError", false) && sound->get("content")) {
    first = "What's in the window now:\n" + wellFormed(textOf(*sound->get("content"))) + "\n";
  }
  first += "The user's line: " + line;
  Json conversation = Json::makeArray();
  conversation.push(message("user", text(std::move(first))));

  for (int turns = 0;;) {
    if (stop) return {false, ""};
    const Response response = post(requestFor(key, model, system, conversation), stop);
    // Checked again before the status is read: a request cut short by the stop may look like a
    // failed one and would otherwise be reported as an error.
    if (stop) return {false, ""};
    if (response.status != 200) return {false, failureText(response)};

    const std::optional<Json> answer = Json::parse(response.body);
    // Points into `answer`, so it is valid only within this pass of the loop.
    const Json* content = answer && isObject(*answer) ? answer->get("content") : nullptr;
    if (!content || content->kind != Json::Kind::Array)
      return {false, "Anthropic's answer couldn't be read"};
    const std::string reason = stringOf(*answer, "stop_reason");

    if (reason == "refusal") return {false, "Claude declined that one"};
    if (reason == "tool_use") {
      toolTurn(*content, server, conversation);
      // Counts the answers that asked for tools. With a limit of 3, the third such answer ends the
      // run, after its tools have been carried out.
      if (++turns == kMaxRequests) return {false, "Claude kept going without finishing"};
      continue;
    }
    const std::string said = trimmed(textOf(*content));
    // An answer cut off at the token limit may hold a tool call with incomplete input, so it is
    // not carried out. Cut-off text alone is still shown.
    if (reason == "max_tokens") {
      bool toolUse = false;
      for (const Json& block : content->items) toolUse = toolUse || isToolUse(block);
      if (toolUse || said.empty()) return {false, "Claude's answer ran too long"};
    }
    // The model may end without a word once its tools have run; that counts as success.
    return {true, said.empty() ? "Done" : said};
  }
}

}  // namespace formant::ask
