/*
 * Gives each line of client input at most one JSON-RPC reply and keeps tool calls off the reading
 * thread. take() checks a line, replies at once to errors and quick methods, and queues tool
 * calls, which one worker thread runs in order of arrival. A ping can therefore be answered before
 * an earlier call. Both threads reply through send(), whose lock keeps messages whole. finish()
 * stops the worker and waits for it; calls taken after that get no answer.
 */
#include "assistant/mcp/session.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "assistant/conversation.h"

namespace formant::mcp {
namespace {

using tarn::Json;

constexpr char kNull[] = "null";

// A request id as JSON text: a string, or a number (whole numbers as their digits); nothing for
// any other kind.
std::optional<std::string> idText(const Json& id) {
  // Ids are kept as JSON text because replies splice them in as they stand; the quotes also keep
  // the string "7" apart from the number 7.
  if (id.kind == Json::Kind::String) return Json::quote(id.stringValue);
  if (id.kind != Json::Kind::Number) return std::nullopt;
  const double x = id.numberValue;
  // The range test must precede the cast, which is undefined for a double beyond long long. 7.0
  // gives 7, while 1.5 falls through to dump().
  if (std::trunc(x) == x && std::fabs(x) <= 9007199254740992.0) {  // 2^53: every whole double
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<long long>(x)).ptr;
    return std::string(text, end);
  }
  return id.dump();
}

bool knownTool(const std::string& name) {
  for (const char* tool : {kControlsTool, kPresetsTool, kCurrentSoundTool, kSetSoundTool})
    if (name == tool) return true;
  return false;
}

bool blank(std::string_view line) {
  for (const char c : line)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}

}  // namespace

Session::Session(Server& server, std::string version, Write write)
    : server(server), version(std::move(version)), write(std::move(write)) {
  // Started in the body, when all members are built, because work() uses the lock and the queue at
  // once.
  worker = std::thread([this] { work(); });
}

Session::~Session() { finish(false); }

void Session::take(std::string_view line) {
  if (blank(line)) return;
  std::string error;
  std::optional<Json> message = Json::parse(line, &error);
  if (!message) return refuse(kNull, RpcError::Parse, "Parse error: " + error);
  if (message->kind == Json::Kind::Array)
    return refuse(kNull, RpcError::InvalidRequest,
                  "Invalid Request: batches aren't taken, send one message a line");
  if (message->kind != Json::Kind::Object)
    return refuse(kNull, RpcError::InvalidRequest, "Invalid Request: a message is an object");

  const Json* idValue = message->get("id");
  const Json* method = message->get("method");
  const bool named = method && method->kind == Json::Kind::String;
  // A response to a request of this server's: it sends none, so there is nothing to match.
  if (!named && (message->get("result") || message->get("error"))) return;
  std::optional<std::string> id;
  if (idValue) {
    // An id of another kind, such as true, can't be echoed, so its refusal carries null.
    id = idText(*idValue);
    if (!id)
      return refuse(kNull, RpcError::InvalidRequest,
                    "Invalid Request: an id is a string or a number");
  }
  // {"id":7} is refused with id 7 and {} with null, but a message with a method and no id gets
  // silence.
  if (!named || message->string("jsonrpc", "") != "2.0") {
    // A notification is never answered, not even with an error.
    if (!id && named) return;
    return refuse(id ? *id : kNull, RpcError::InvalidRequest,
                  "Invalid Request: a request has \"jsonrpc\": \"2.0\" and a method");
  }
  if (!id) return;  // notifications: "notifications/initialized", cancellations... taken silently

  const Json* params = message->get("params");
  if (params && params->kind != Json::Kind::Object)
    return refuse(*id, RpcError::InvalidParams, "Invalid params: params must be an object");
  const std::string& name = method->stringValue;

  if (name == "initialize") {
    std::string asked = params ? params->string("protocolVersion", "") : "";
    // A version the client asks for is echoed if it is in the list; an unknown or missing one gets
    // the first entry.
    std::string protocol = kProtocolVersions[0];
    for (const char* known : kProtocolVersions)
      if (asked == known) protocol = known;
    Json capabilities;
    capabilities.set("tools", Json::makeObject());
    Json info;
    info.set("name", Json::makeString("quenz"));
    info.set("version", Json::makeString(version));
    Json result;
    result.set("protocolVersion", Json::makeString(protocol));
    result.set("capabilities", std::move(capabilities));
    result.set("serverInfo", std::move(info));
    return answer(*id, std::move(result));
  }
  if (name == "ping") return answer(*id, Json::makeObject());
  if (name == "tools/list") {
    Json result;
    result.set("tools", Server::tools());
    return answer(*id, std::move(result));
  }
  if (name == "tools/call") {
    const Json* tool = params ? params->get("name") : nullptr;
    if (!tool || tool->kind != Json::Kind::String)
      return refuse(*id, RpcError::InvalidParams,
                    "Invalid params: tools/call needs the name of a tool");
    // Checked here so that a wrong name is refused at once, not after the calls already queued.
    if (!knownTool(tool->stringValue))
      return refuse(*id, RpcError::InvalidParams, "Unknown tool: " + tool->stringValue);
    const Json* arguments = params->get("arguments");
    {
      // finish() sets ending under this same lock, so no call can be queued once the worker has
      // been told to leave.
      std::lock_guard lock(queueMutex);
      if (ending) return;
      queue.push_back({*id, tool->stringValue, arguments ? *arguments : Json::makeObject()});
    }
    queueWake.notify_one();
    return;
  }
  refuse(*id, RpcError::MethodNotFound, "Method not found: " + name);
}

void Session::refuseLongLine() {
  refuse(kNull, RpcError::InvalidRequest, "Invalid Request: a line of more than 1 MiB isn't read");
}

// With drain the worker empties the queue before it leaves; without it only the running call is
// completed. A later call, as from the destructor, finds no thread left to join.
void Session::finish(bool drain) {
  {
    std::lock_guard lock(queueMutex);
    ending = true;
    draining = drain;
    if (!drain) queue.clear();
  }
  queueWake.notify_all();
  if (worker.joinable()) worker.join();
}

void Session::work() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(queueMutex);
      queueWake.wait(lock, [this] { return ending || !queue.empty(); });
      if (queue.empty() || (ending && !draining)) return;
      call = std::move(queue.front());
      queue.pop_front();
    }
    // The call runs without the lock, so take() can go on queueing meanwhile. Exceptions stop
    // here, since one leaving the thread function would terminate the process.
    std::optional<Json> result;
    try {
      result = server.call(call.tool, call.arguments);
    } catch (const std::exception& error) {
      refuse(call.id, RpcError::Internal, std::string("Internal error: ") + error.what());
      continue;
    } catch (...) {
      refuse(call.id, RpcError::Internal, "Internal error");
      continue;
    }
    if (result)
      answer(call.id, std::move(*result));
    else
      refuse(call.id, RpcError::InvalidParams, "Unknown tool: " + call.tool);
  }
}

// The id must already be JSON text, from idText() or kNull.
void Session::answer(const std::string& id, Json result) {
  send("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result.dump() + "}");
}

void Session::refuse(const std::string& id, RpcError code, const std::string& message) {
  send("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" +
       std::to_string(static_cast<int>(code)) + ",\"message\":" + Json::quote(message) + "}}");
}

void Session::send(std::string line) {
  // JSON's own bytes are ASCII: only texts from files and the client can be ill-formed.
  const std::string text = ask::wellFormed(line);
  std::lock_guard lock(writing);
  write(text);
}

}  // namespace formant::mcp
