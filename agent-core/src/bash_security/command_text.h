#pragma once
// Text helpers that every part of the shell-command analysis shares: removing harmless wrappers in
// front of a command and shortening texts for messages. All return views into their input.

#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::bash_security {

// Environment assignments that may stand in front of a command without changing what it does.
bool is_safe_env_var(std::string_view name);

// Drops leading harmless assignments (LANG=C ...) and the wrappers time, nohup, nice, timeout and
// stdbuf with their options; the rest, trimmed of white space.
std::string_view strip_safe_wrappers(std::string_view command);

// Up to 80 bytes whole; longer texts are cut (on a character boundary) and end in "...".
std::string truncate_for_log(std::string_view text);

}  // namespace lumadrift::agent::bash_security
