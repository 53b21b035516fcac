#pragma once
// A list of texts bound as one parameter. `column IN (SELECT value FROM json_each(?1))` with the
// list's JSON array bound to ?1 matches any of its texts, so one cached statement serves lists of
// every length: a text of placeholders per length would be prepared afresh on every call (a few
// hundred microseconds each on a hot path) and is capped by SQLite's limit on parameters.

#include <span>
#include <string>

namespace lumadrift::sqlite {

// The texts as a JSON array of strings, each byte kept (quotes, backslashes and control characters
// escaped), for binding beside `json_each`. A text holding a NUL byte is refused (SqliteError):
// SQLite's JSON functions end a string there, so it would silently match something else.
std::string text_list(std::span<const std::string> texts);

}  // namespace lumadrift::sqlite
