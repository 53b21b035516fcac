#pragma once
// Unicode lowercasing (the root locale's full case mapping), for matching names and words a user or
// a server wrote in any script; ASCII-only names use platform/base/ascii.h.

#include <string>
#include <string_view>

namespace lumadrift::agent {

// `text` (UTF-8) lowercased; ill-formed sequences come out as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace lumadrift::agent
