#pragma once
// Serving the page's own scheme ("lumadrift://localhost/...") from the embedded asset table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/base/context.h"
#include "platform/shell/schemes/scheme_response.h"

namespace lumadrift::shell {

inline constexpr std::string_view kPageScheme = "lumadrift";
inline constexpr std::string_view kPageOrigin = "lumadrift://localhost";

// Request URI -> the table key it names before fallbacks: query and fragment cut, origin dropped,
// one trailing "/" dropped, percent-decoded (invalid UTF-8 replaced), "" -> "/index.html".
std::string page_request_key(std::string_view uri);

// The "Content-Security-Policy" header value: the configured directives with the script hashes
// appended to script-src (exempt directives are left as configured).
std::string content_security_policy(const AppConfig& config, const std::vector<std::string>& script_hashes);

// The media type of a served file: ".svg" by extension; otherwise by the content's signature, then
// by extension; an unknown extension gives `unknown` (the page scheme's table uses "text/html").
std::string media_type(std::string_view key, std::string_view content, std::string_view unknown = "text/html");

// The whole answer to one request of the page's scheme, fallbacks included. `expanded`, when
// given, holds the bytes of the file the URI names, already expanded.
SchemeResponse serve_page_request(const AssetTable& assets, const AppConfig& config, std::string_view uri,
                                  std::optional<std::string> expanded = std::nullopt);

// Percent-decoding that never fails: malformed escapes stay as written, invalid UTF-8 becomes U+FFFD.
std::string percent_decode_lossy(std::string_view text);
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumadrift::shell
