// links: ld_agent ld_http
// URLs and hosts a model or a page names: the parser and the private-address rules of the gate.
#include <cstdint>
#include <string_view>

#include "agent-core/src/permission/egress.h"
#include "agent-core/src/permission/url.h"
#include "platform/http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace permission = lumadrift::agent::permission;
  if (auto url = lumadrift::http::parse_url(text, lumadrift::http::UrlSchemes::Any); url && url->host) {
    permission::is_private_host(*url->host);
  }
  permission::is_private_url(text);
  permission::is_loopback_host(text);
  permission::file_uri_path(text);
  permission::http_host(text);
  permission::detect_egress(text);
  return 0;
}
