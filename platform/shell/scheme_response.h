#pragma once
// A response to a custom-scheme request, built without WebKit so that the serving rules can be
// tested on their own; the GTK glue copies it into a WebKitURISchemeResponse.

#include <string>
#include <utility>
#include <vector>

namespace lumadrift::shell {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return &v;
    return nullptr;
  }
};

}  // namespace lumadrift::shell
