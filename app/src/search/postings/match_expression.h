#pragma once
// The index's query for a list of words, as every reader of "messages_fts" asks it: the search, and
// the postings' reads of the rows past a term's mark.

#include <string>
#include <vector>

namespace lumadrift::app {

// The FTS5 expression for those words: each one a quoted string (inner quotes doubled), joined by
// blanks, so every word must occur and nothing the user typed is read as FTS5 syntax.
std::string fts_match_expression(const std::vector<std::string>& words);

}  // namespace lumadrift::app
