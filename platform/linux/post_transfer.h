#pragma once
// One POST as a configured libcurl easy handle: the checks, options and answer buffer behind
// editor::post, apart from how the transfer is driven. editor::post drives it with a multi handle
// on the caller's thread so that it can cancel; the benchmark drives the same handle with
// curl_easy_perform to measure what that costs.
//
//   editor::PostTransfer transfer(request, options);
//   if (!transfer.ready()) return {};  // refused: nothing was sent
//   CURLcode result = curl_easy_perform(transfer.handle());
//   formant::ask::Response answer = transfer.finish(result);

#include <curl/curl.h>

#include <string>

#include "platform/linux/post.h"

namespace editor {

class PostTransfer {
 public:
  // Checks the request (an https URL, valid UTF-8, headers that stay single lines) and sets up the
  // handle; ready() is false when the request is refused or libcurl failed to set up. The body is
  // sent from the request itself, which must outlive the transfer.
  PostTransfer(const formant::ask::Request& request, const PostOptions& options);
  ~PostTransfer();
  PostTransfer(const PostTransfer&) = delete;
  PostTransfer& operator=(const PostTransfer&) = delete;

  bool ready() const { return ready_; }
  CURL* handle() const { return handle_; }

  // The answer once the transfer ended with `result`: the status and body of an HTTP answer that
  // arrived whole within the size limit, else status 0 and an empty body.
  formant::ask::Response finish(CURLcode result);

 private:
  static size_t receive(char* data, size_t size, size_t count, void* user);

  CURL* handle_ = nullptr;
  CURLU* url_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connectTo_ = nullptr;
  std::string answer_;
  bool over_ = false;  // the answer passed kMaxPostAnswerBytes
  bool ready_ = false;
};

}  // namespace editor
