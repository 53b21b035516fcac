#pragma once
// Character references: named ones from the table of names, numeric ones in decimal or hex.

#include <string>

namespace lumadrift::agent::web::html {

// Decodes the character reference at `at` (just past the '&') into `out`; returns the position
// after it, or `at` when there is none (the '&' is then literal).
const char* char_ref(const char* at, const char* end, bool in_attribute, std::string& out);

}  // namespace lumadrift::agent::web::html
