#include "platform/linux/portal_chooser.h"

#include <poll.h>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/x11_input.h"

namespace editor {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr uint32_t kResponseChosen = 0;  // 1: the user cancelled; 2: ended some other way

// A token for the request object's name, unique in this process.
std::string nextToken() {
  static unsigned counter = 0;
  return "quenz" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The request object a portal makes for a call with `token` from the connection `unique`.
std::string requestPath(std::string_view unique, const std::string& token) {
  std::string sender(unique.substr(unique.empty() || unique[0] != ':' ? 0 : 1));
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends {key: variant} of one string, boolean or byte string (with its NUL, as the portal
// takes paths) to the open a{sv}.
int appendString(sd_bus_message* m, const char* key, const std::string& value) {
  return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}

int appendPath(sd_bus_message* m, const char* key, const std::string& path) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', path.c_str(), path.size() + 1);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

// The bus's callbacks, with access to the chooser.
struct PortalCalls {
  // The answer to OpenFile or SaveFile: the request object, or a refusal.
  static int onReply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* chooser = static_cast<PortalChooser*>(self);
    chooser->call_ = sd_bus_slot_unref(chooser->call_);
    if (chooser->state_ != PortalChooser::State::Asking) return 0;
    const char* handle = nullptr;
    const char* sender = sd_bus_message_get_sender(reply);
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "o", &handle) < 0 || handle == nullptr || sender == nullptr) {
      chooser->state_ = PortalChooser::State::Unavailable;
      return 0;
    }
    chooser->handle_ = handle;
    chooser->portal_ = sender;
    return 0;
  }

  // A Response signal: ours only from the peer that answered the call, on the object it named.
  // The portal answers the call before it can respond.
  static int onResponse(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* chooser = static_cast<PortalChooser*>(self);
    const char* path = sd_bus_message_get_path(message);
    const char* sender = sd_bus_message_get_sender(message);
    if (chooser->state_ != PortalChooser::State::Asking || chooser->handle_.empty() ||
        path == nullptr || sender == nullptr || chooser->handle_ != path ||
        chooser->portal_ != sender)
      return 0;
    uint32_t response = 2;
    std::optional<std::string> chosen;
    if (sd_bus_message_read(message, "u", &response) >= 0 && response == kResponseChosen)
      chosen = firstUri(message);
    chooser->state_ = chosen ? PortalChooser::State::Chosen : PortalChooser::State::Cancelled;
    if (chosen) chooser->path_ = std::move(*chosen);
    return 0;
  }

  // A name changed owner on the bus: the portal that answered the call leaving it ends the dialog.
  static int onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* chooser = static_cast<PortalChooser*>(self);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (chooser->state_ != PortalChooser::State::Asking || chooser->portal_.empty() ||
        sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || name == nullptr ||
        after == nullptr || chooser->portal_ != name || *after != '\0')
      return 0;
    chooser->state_ = PortalChooser::State::Cancelled;
    return 0;
  }

  // The path of the first URI in the results' "uris".
  static std::optional<std::string> firstUri(sd_bus_message* message) {
    if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return std::nullopt;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(message, "s", &key) < 0 || key == nullptr) return std::nullopt;
      if (std::strcmp(key, "uris") == 0) {
        if (sd_bus_message_enter_container(message, 'v', "as") <= 0 ||
            sd_bus_message_enter_container(message, 'a', "s") <= 0)
          return std::nullopt;
        const char* uri = nullptr;
        if (sd_bus_message_read(message, "s", &uri) <= 0 || uri == nullptr) return std::nullopt;
        return PortalChooser::pathOfUri(uri);
      }
      if (sd_bus_message_skip(message, "v") < 0) return std::nullopt;
      sd_bus_message_exit_container(message);
    }
    return std::nullopt;
  }
};

bool PortalChooser::start(const PanelRequest& request, unsigned long parent) {
  stop();
  if (sd_bus_open_user(&bus_) < 0) {
    bus_ = nullptr;
    return false;
  }
  state_ = State::Asking;
  // Every Response is seen; onResponse keeps ours. The match goes to the bus before the call.
  token_ = nextToken();
  sd_bus_message* m = nullptr;
  char window[32] = "";
  if (parent != 0) std::snprintf(window, sizeof window, "x11:%lx", parent);
  const std::string name = x11::validUtf8(request.suggestedName) ? request.suggestedName : "";
  int r = sd_bus_match_signal_async(bus_, &response_, nullptr, nullptr, kRequest, "Response",
                                    &PortalCalls::onResponse, nullptr, this);
  // The bus reports a peer leaving after everything that peer sent, its answer to the call too.
  if (r >= 0)
    r = sd_bus_match_signal_async(bus_, &owners_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged",
                                  &PortalCalls::onOwnerChanged, nullptr, this);
  if (r >= 0)
    r = sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kFileChooser,
                                       request.save ? "SaveFile" : "OpenFile");
  if (r >= 0) r = sd_bus_message_append(m, "ss", window, request.title.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = appendString(m, "handle_token", token_);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
  const std::string pattern = "*" + request.extension;
  if (r >= 0)
    r = sd_bus_message_append(m, "{sv}", "filters", "a(sa(us))", 1, "Presets", 1, 0u,
                              pattern.c_str());
  if (r >= 0)
    r = sd_bus_message_append(m, "{sv}", "current_filter", "(sa(us))", "Presets", 1, 0u,
                              pattern.c_str());
  if (r >= 0) r = appendPath(m, "current_folder", request.folder.string());
  if (r >= 0 && request.save) r = appendString(m, "current_name", name + request.extension);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_call_async(bus_, &call_, m, &PortalCalls::onReply, this, 0);
  sd_bus_message_unref(m);
  if (r < 0) state_ = State::Unavailable;  // a broken connection: the next poll says so
  return true;
}

int PortalChooser::fd() const { return bus_ != nullptr ? sd_bus_get_fd(bus_) : -1; }

uint32_t PortalChooser::events() const {
  if (bus_ == nullptr) return 0;
  const int wanted = sd_bus_get_events(bus_);
  uint32_t events = EPOLLIN;
  if (wanted > 0 && (wanted & POLLOUT)) events |= EPOLLOUT;
  return events;
}

PortalChooser::State PortalChooser::poll(std::string& path) {
  // Bounded, so a flood of messages cannot hold the host's loop.
  for (int i = 0; bus_ != nullptr && state_ == State::Asking && i < 64; ++i) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      // The connection broke: before the portal took the call nobody asked; after, the dialog
      // is gone with it.
      state_ = handle_.empty() ? State::Unavailable : State::Cancelled;
      break;
    }
    if (r == 0) break;
  }
  const State ended = state_;
  if (ended == State::Asking || ended == State::Idle) return ended;
  if (ended == State::Chosen) path = std::move(path_);
  handle_.clear();  // answered: nothing to close
  stop();
  return ended;
}

void PortalChooser::stop() {
  if (bus_ != nullptr) {
    // What has arrived is read first: the portal's answer naming the request, say.
    for (int i = 0; state_ == State::Asking && i < 64; ++i)
      if (sd_bus_process(bus_, nullptr) <= 0) break;
    bool closing = false;
    if (state_ == State::Asking) {
      // Unanswered yet, the request has the object the token names (once the bus told us who
      // we are, which it did before the portal could take the call).
      std::string handle = handle_, peer = portal_;
      const char* unique = nullptr;
      if (handle.empty() && sd_bus_is_ready(bus_) > 0 &&
          sd_bus_get_unique_name(bus_, &unique) >= 0 && unique != nullptr) {
        handle = requestPath(unique, token_);
        peer = kPortal;
      }
      sd_bus_message* close = nullptr;
      if (!handle.empty() &&
          sd_bus_message_new_method_call(bus_, &close, peer.c_str(), handle.c_str(), kRequest,
                                         "Close") >= 0 &&
          sd_bus_message_set_expect_reply(close, 0) >= 0)
        closing = sd_bus_send(bus_, close, nullptr) >= 0;
      sd_bus_message_unref(close);
    }
    call_ = sd_bus_slot_unref(call_);
    response_ = sd_bus_slot_unref(response_);
    owners_ = sd_bus_slot_unref(owners_);
    if (closing)
      sd_bus_flush_close_unref(bus_);  // the Close is written before the connection goes
    else
      sd_bus_close_unref(bus_);
    bus_ = nullptr;
  }
  state_ = State::Idle;
  token_.clear();
  handle_.clear();
  portal_.clear();
  path_.clear();
}

std::optional<std::string> PortalChooser::pathOfUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest.remove_prefix(slash);
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
      const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      c = char(high * 16 + low);
      i += 2;
    } else if (c == '?' || c == '#') {
      return std::nullopt;  // a query or fragment names no file
    }
    if (c == '\0') return std::nullopt;
    path += c;
  }
  return path;
}

}  // namespace editor
