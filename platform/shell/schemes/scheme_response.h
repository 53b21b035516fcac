#pragma once
// A response to a custom-scheme request, built without WebKit so that the serving rules can be
// tested on their own; the GTK glue copies it into a WebKitURISchemeResponse.

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace lumadrift::shell {

// One request to a custom scheme, as the scheme's handler sees it.
struct SchemeRequest {
  std::string uri;
  std::string method;
  std::string body;                         // at most the scheme's body limit plus one byte
  bool body_truncated = false;              // the sender's body was longer than the limit
  std::optional<std::string> range;         // the "Range" header
  const WebKitWebView* web_view = nullptr;  // the requesting view
};

// A body served from an open file: `length` bytes from `offset`, read as the page consumes them.
struct FileBody {
  FileBody(int fd, uint64_t offset, uint64_t length) : offset(offset), length(length), fd_(fd) {}
  ~FileBody() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int release() { return std::exchange(fd_, -1); }

  uint64_t offset;
  uint64_t length;

 private:
  int fd_;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<FileBody> file;  // when set, the body is this file slice and `body` is unused

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return &v;
    return nullptr;
  }
};

}  // namespace lumadrift::shell
