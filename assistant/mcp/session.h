#pragma once
// One Model Context Protocol session over the stdio transport: JSON-RPC 2.0 messages, one a line,
// answered by a tool server without window hooks (it reaches plug-in windows through the window
// link's files).
//
//   formant::mcp::Session session(server, [](const std::string& line) { /* write it */ });
//   session.take(line);   // for each line read; tool calls queue for the worker
//   session.finish(true); // at the end of input: every call read is answered, then it returns
//
// Methods: "initialize" (the client's protocol version when this server knows it, else the newest;
// the capability "tools"; serverInfo "quenz" and the version), "ping", "tools/list" and
// "tools/call" (an unknown tool is an invalid-params error). Notifications are taken silently.
// Anything else gets JSON-RPC's errors: parse error, invalid request (no object, an array, a
// wrong "jsonrpc", id or method, a line over 1 MiB), method not found, invalid params.
//
// Tool calls run one at a time, in the order they came, on the session's worker thread: a call
// that needs a window may wait up to about 7 s for one, and meanwhile lines are still read and
// answered. Every message written is one line of valid UTF-8 (file names are bytes: what is not
// UTF-8 becomes U+FFFD).
//
// Threads: `take`, `refuseLongLine` and `finish` on one reading thread; `write` is called from it
// and from the worker, one call at a time (the session holds its own lock around it).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "assistant/server.h"
#include "tarn/json.h"

namespace formant::mcp {

// The longest line taken, newline not counted.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// The protocol versions this server speaks, newest first.
inline constexpr const char* kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05"};

// JSON-RPC's error codes.
enum class RpcError : int {
  Parse = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
  Internal = -32603,
};

class Session {
 public:
  using Write = std::function<void(const std::string& line)>;  // a line without its newline

  // `version`: the version serverInfo names.
  Session(Server& server, std::string version, Write write);
  // Finishes without draining (see finish).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One line read (without its newline; a trailing carriage return is ignored).
  void take(std::string_view line);
  // A line longer than kMaxLineBytes was read and thrown away.
  void refuseLongLine();
  // Waits for the running call to end and its answer to be written, and with `drain` for every call
  // still queued too (else they are dropped). Nothing is taken afterwards.
  void finish(bool drain);

 private:
  struct Call {
    std::string id;  // the request's id as JSON text
    std::string tool;
    tarn::Json arguments;
  };

  void work();  // [worker]
  void answer(const std::string& id, tarn::Json result);
  void refuse(const std::string& id, RpcError code, const std::string& message);
  void send(std::string line);

  Server& server;
  const std::string version;
  Write write;

  std::mutex writing;  // one message at a time on the output

  std::mutex queueMutex;
  std::condition_variable queueWake;
  std::deque<Call> queue;  // tool calls waiting, oldest first
  bool ending = false;     // finish was called: no call is queued any more
  bool draining = false;   // and the queued ones still run
  std::thread worker;
};

}  // namespace formant::mcp
