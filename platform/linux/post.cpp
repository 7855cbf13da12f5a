#include "platform/linux/post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/linux/post_transfer.h"
#include "tarn/utf8.h"

namespace editor {
namespace {

// The longest wait between two looks at the cancel flag.
constexpr int kCancelSliceMs = 50;

// An HTTP token (RFC 9110 field name): letters, digits and !#$%&'*+-.^_`|~, at least one.
bool httpToken(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// A value that stays on its one header line: no control byte but tab, no DEL, and UTF-8.
bool singleLineValue(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return tarn::validUtf8(value);
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

PostTransfer::PostTransfer(const formant::ask::Request& request, const PostOptions& options) {
  initialiseCurl();
  // The address: UTF-8, no NUL (libcurl would read it cut there), a URL libcurl can parse, https.
  if (!tarn::validUtf8(request.url) || request.url.find('\0') != std::string::npos) return;
  url_ = curl_url();
  if (url_ == nullptr || curl_url_set(url_, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
    return;
  char* scheme = nullptr;
  if (curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return;
  const bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return;

  // The headers in order, a repeated name replacing the earlier one where it stood.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : request.headers) {
    if (!httpToken(name) || !singleLineValue(value)) return;
    bool replaced = false;
    for (auto& earlier : headers) {
      if (sameName(earlier.first, name)) {
        earlier = {name, value};
        replaced = true;
        break;
      }
    }
    if (!replaced) headers.emplace_back(name, value);
  }
  bool expect = false;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's form for a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers_, line.c_str());
    if (grown == nullptr) return;
    headers_ = grown;
    expect = expect || sameName(name, "Expect");
  }
  // libcurl would otherwise ask larger bodies to wait for "100 Continue", a round trip (up to a
  // second with a server that never sends it) that buys nothing here.
  if (!expect) {
    curl_slist* grown = curl_slist_append(headers_, "Expect:");
    if (grown == nullptr) return;
    headers_ = grown;
  }
  for (const auto& entry : options.connectTo) {
    curl_slist* grown = curl_slist_append(connectTo_, entry.c_str());
    if (grown == nullptr) return;
    connectTo_ = grown;
  }

  handle_ = curl_easy_init();
  if (handle_ == nullptr) return;
  CURL* h = handle_;
  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, url_) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, "quenz") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(options.connectTimeout.count())) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(kMaxPostAnswerBytes)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK;
  if (ok && !options.caFile.empty())
    ok = curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
  if (ok && connectTo_ != nullptr)
    ok = curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo_) == CURLE_OK;
  ready_ = ok;
}

PostTransfer::~PostTransfer() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(connectTo_);
  if (url_ != nullptr) curl_url_cleanup(url_);
}

size_t PostTransfer::receive(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<PostTransfer*>(user);
  const size_t bytes = size * count;
  if (bytes > kMaxPostAnswerBytes - self.answer_.size()) {
    self.over_ = true;
    return 0;  // anything but `bytes` stops the transfer
  }
  self.answer_.append(data, bytes);
  return bytes;
}

formant::ask::Response PostTransfer::finish(CURLcode result) {
  if (!ready_ || result != CURLE_OK || over_) return {};
  long status = 0;
  if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0)
    return {};
  return {static_cast<int>(status), std::move(answer_)};
}

formant::ask::Response postWith(const formant::ask::Request& request,
                                const std::atomic<bool>& cancel, const PostOptions& options) {
  if (cancel.load()) return {};
  PostTransfer transfer(request, options);
  if (!transfer.ready()) return {};
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), transfer.handle()) != CURLM_OK) return {};

  // The transfer runs on this thread in slices: each poll returns as soon as the connection has
  // something to do, or after at most kCancelSliceMs, and the flag is read before the next step.
  bool ended = false;
  CURLcode result = CURLE_FAILED_INIT;
  while (!cancel.load()) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.handle()) {
        result = message->data.result;
        ended = true;
      }
    }
    if (ended || running == 0) break;
    if (curl_multi_poll(multi.get(), nullptr, 0, kCancelSliceMs, nullptr) != CURLM_OK) break;
  }
  // Removing an unfinished transfer closes its connection; QUICK_EXIT keeps the clean-up from
  // waiting for a name lookup still running.
  curl_multi_remove_handle(multi.get(), transfer.handle());
  if (!ended) return {};
  return transfer.finish(result);
}

formant::ask::Response post(const formant::ask::Request& request, const std::atomic<bool>& cancel) {
  return postWith(request, cancel, PostOptions{});
}

}  // namespace editor
