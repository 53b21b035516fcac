#pragma once
// Unicode case mapping in the root locale, for matching names and words a user or a server wrote in
// any script. The process's locale never changes the result: under a Turkish locale "GIF" must still
// lowercase to "gif", or a match against "gif" silently fails. ASCII-only names use
// platform/base/ascii.h.

#include <string>
#include <string_view>

namespace lumadrift::agent {

// `text` (UTF-8) lowercased; ill-formed sequences come out as U+FFFD.
std::string unicode_lower(std::string_view text);

// `text` (UTF-8) uppercased; ill-formed sequences come out as U+FFFD.
std::string unicode_upper(std::string_view text);

}  // namespace lumadrift::agent
