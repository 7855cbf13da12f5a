#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one thread, one connection at a time, canned
// answers chosen by a handler. Plain HTTP by default; given a TLS transport
// (tests/support/tls_transport.h) it speaks HTTPS.
//
//   LoopbackServer server{[](const std::string& path) { return LoopbackServer::Reply{200, "hi"};
//   }}; fetch(server.url("/version")); server.requests();  // the request heads it saw, in order
//
// A handler of `const LoopbackServer::Request&` also sees the method, the head and the body (read
// by its Content-Length). Answers can misbehave on purpose: a "silent" one never replies, a
// partial one (`sent` set) sends its head and only the first `sent` bytes of its body; both keep
// the connection open, so a client's time-outs and cancels can be tested, and the server notes
// when the client closes such a connection (closedByClient).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quenz::test {

// One accepted connection's bytes, plain or encrypted. The stream owns the socket.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  virtual int socket() const = 0;
  // Bytes read (> 0), 0 at the end of the stream, < 0 on an error or after the read time-out.
  virtual long read(char* buffer, size_t size) = 0;
  // False when not every byte could be sent.
  virtual bool write(std::string_view bytes) = 0;
};

// How accepted sockets become streams.
class LoopbackTransport {
 public:
  virtual ~LoopbackTransport() = default;
  virtual const char* scheme() const = 0;  // "http" or "https"
  // Takes the socket over; nothing (the socket closed) when the connection cannot be set up, as
  // when a TLS client refuses the server's certificate.
  virtual std::unique_ptr<LoopbackStream> open(int socket) = 0;
};

class PlainStream : public LoopbackStream {
 public:
  explicit PlainStream(int socket) : socket_(socket) {}
  ~PlainStream() override { ::close(socket_); }
  int socket() const override { return socket_; }
  long read(char* buffer, size_t size) override { return ::recv(socket_, buffer, size, 0); }
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

 private:
  int socket_;
};

class PlainTransport : public LoopbackTransport {
 public:
  const char* scheme() const override { return "http"; }
  std::unique_ptr<LoopbackStream> open(int socket) override {
    return std::make_unique<PlainStream>(socket);
  }
};

class LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string head;  // request line and header lines, through the blank line
    std::string body;
  };
  struct Reply {
    Reply(int status, std::string body, std::string headers = {}, bool silent = false)
        : status(status), body(std::move(body)), headers(std::move(headers)), silent(silent) {}
    int status = 200;
    std::string body;
    std::string headers;  // extra header lines, each ending in "\r\n"
    bool silent = false;  // never answer
    // Send the head (with the whole body's Content-Length) and only this many body bytes, then
    // keep the connection open.
    size_t sent = std::string::npos;
  };
  using Handler = std::function<Reply(const std::string& path)>;
  using RequestHandler = std::function<Reply(const Request& request)>;

  explicit LoopbackServer(Handler handler, std::shared_ptr<LoopbackTransport> transport = nullptr)
      : LoopbackServer(RequestHandler([handler = std::move(handler)](const Request& request) {
                         return handler(request.path);
                       }),
                       std::move(transport)) {}

  explicit LoopbackServer(RequestHandler handler,
                          std::shared_ptr<LoopbackTransport> transport = nullptr)
      : handler_(std::move(handler)),
        transport_(transport ? std::move(transport) : std::make_shared<PlainTransport>()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  bool running() const { return port_ != 0; }
  unsigned port() const { return port_; }
  std::string url(std::string_view path) const {
    return std::string(transport_->scheme()) + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
  }
  // The request heads received so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> heads;
    for (const auto& request : received_) heads.push_back(request.head);
    return heads;
  }
  // The requests received so far, in order, with their bodies.
  std::vector<Request> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Connections accepted so far, whether or not a request came over them.
  int connections() const { return connections_.load(); }
  // Silent and partial answers' connections that the client has closed.
  int closedByClient() const { return closedByClient_.load(); }

 private:
  void serve() {
    // A client that closes early must not end the test with SIGPIPE (TLS writes go through
    // write(2)); blocked here, the signal stays with this thread and the write fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
      for (const auto& stream : held_) waiting.push_back({stream->socket(), POLLIN, 0});
      if (::poll(waiting.data(), waiting.size(), 20) <= 0) continue;
      watchHeld(waiting);
      if (waiting[0].revents & POLLIN) answerOne();
    }
    held_.clear();  // here, where SIGPIPE is blocked
  }

  // A held connection that turns readable has been closed by the client (or sent more, which
  // these tests never do): it is dropped.
  void watchHeld(const std::vector<pollfd>& waiting) {
    for (size_t k = waiting.size() - 1; k >= 1; --k) {
      if (waiting[k].revents == 0) continue;
      char byte;
      if (held_[k - 1]->read(&byte, 1) <= 0) {
        held_.erase(held_.begin() + static_cast<long>(k - 1));
        ++closedByClient_;
      }
    }
  }

  void answerOne() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ++connections_;
    timeval bound{2, 0};  // a client that stops reading or writing cannot hold the server
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::unique_ptr<LoopbackStream> stream = transport_->open(client);
    if (!stream) return;
    Request request = readRequest(*stream);
    {
      std::lock_guard lock(mutex_);
      received_.push_back(request);
    }
    const Reply reply = handler_(request);
    if (reply.silent) {
      held_.push_back(std::move(stream));
      return;
    }
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n" +
                             "Content-Length: " + std::to_string(reply.body.size()) + "\r\n" +
                             "Connection: close\r\n" + reply.headers + "\r\n";
    const bool partial = reply.sent < reply.body.size();
    // A client that stops reading (it cut the body at its limit) ends the sending.
    stream->write(head + reply.body.substr(0, reply.sent));
    if (partial) held_.push_back(std::move(stream));
  }

  // The head, up to the blank line, then as many body bytes as its Content-Length says; whatever
  // came when the client stops sending.
  static Request readRequest(LoopbackStream& stream) {
    Request request;
    std::string data;
    char buffer[16384];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const long got = stream.read(buffer, sizeof buffer);
      if (got <= 0) {
        request.head = data;
        return request;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    request.head = data.substr(0, end + 4);
    request.body = data.substr(end + 4);
    request.method = request.head.substr(0, request.head.find(' '));
    const size_t start = request.head.find(' ') + 1;
    request.path = request.head.substr(start, request.head.find(' ', start) - start);
    if (!headerValue(request.head, "expect").empty()) stream.write("HTTP/1.1 100 Continue\r\n\r\n");
    const size_t length =
        std::strtoul(headerValue(request.head, "content-length").c_str(), nullptr, 10);
    while (request.body.size() < length) {
      const long got = stream.read(buffer, sizeof buffer);
      if (got <= 0) break;
      request.body.append(buffer, static_cast<size_t>(got));
    }
    return request;
  }

  // The value of the first header line of that (lower-case) name; empty when there is none.
  static std::string headerValue(const std::string& head, std::string_view name) {
    size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
      const size_t start = line + 2;
      line = head.find("\r\n", start);
      const std::string_view text =
          std::string_view(head).substr(start, line == std::string::npos ? line : line - start);
      if (text.size() <= name.size() || text[name.size()] != ':') continue;
      bool same = true;
      for (size_t i = 0; i < name.size(); ++i)
        same =
            same && static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) == name[i];
      if (!same) continue;
      const size_t value = text.find_first_not_of(' ', name.size() + 1);
      return value == std::string_view::npos ? std::string() : std::string(text.substr(value));
    }
    return {};
  }

  RequestHandler handler_;
  std::shared_ptr<LoopbackTransport> transport_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closedByClient_{0};
  std::thread thread_;
  std::vector<std::unique_ptr<LoopbackStream>> held_;  // silent and partial answers' connections
  mutable std::mutex mutex_;
  std::vector<Request> received_;
};

}  // namespace quenz::test
