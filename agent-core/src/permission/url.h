#pragma once
// The few URL facts the permission checks need, from libcurl's URL parser: scheme, host and the
// decoded path of a file URL.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::permission {

struct ParsedUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // IPv6 hosts keep their brackets
  std::string path;                 // percent-decoded
};

// An absolute URL, or nothing.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The local path of a "file:" URI with no host or the host "localhost".
std::optional<std::filesystem::path> file_uri_path(std::string_view uri);

}  // namespace lumadrift::agent::permission
