#pragma once
// The one reader of absolute URLs, libcurl's, so every check judges a URL the way the transfer that
// follows will read it.

#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::http {

struct Url {
  std::string scheme;                       // lower case
  std::optional<std::string> host;          // as the transfer will use it (IPv6 in brackets); none when empty
  std::optional<std::string> port;          // the port the URL writes, if any
  int effective_port = 0;                   // the written port, else the scheme's default; 0 when neither
  bool default_port = true;                 // whether the effective port is the scheme's default
  std::string path;                         // as written, percent-encoded ("/" when none)
  std::optional<std::string> decoded_path;  // percent-decoded; none when it does not decode

  // "scheme://host", with ":port" only where it is not the scheme's default.
  std::string origin() const;
};

enum class UrlSchemes {
  Supported,  // only schemes the transfer can fetch
  Any,        // any scheme, e.g. for "file:" or a command's arguments
};

// An absolute URL, or nothing (a relative reference, an embedded NUL, a malformed authority).
std::optional<Url> parse_url(std::string_view text, UrlSchemes schemes = UrlSchemes::Supported);

}  // namespace lumadrift::http
