#pragma once
// A literal prefilter for the grep tool: most files of a folder search hold no match, and finding a
// literal every match must contain is much cheaper than running the regular-expression engine.
//
// `required_literal` reads an RE2 pattern (case-sensitive, no flags) and returns a run of bytes that
// every match contains, or "" when it cannot tell. It errs towards "": anything it does not fully
// understand (top-level alternation, flag groups, escapes of classes, non-ASCII text) ends a run or
// gives up, so a literal it returns is always required. `LiteralFinder` then looks for that run by
// jumping between occurrences of its rarest byte.
//
// Without regard to case the same literal is required up to case folding. An ASCII letter folds to
// its other case only, except that "k" also matches the Kelvin sign (U+212A) and "s" the long s
// (U+017F), so the finder looks for the longest part of the literal without those two letters, in
// either case.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumadrift::agent::tools {

std::string required_literal(std::string_view pattern);

class LiteralFinder {
 public:
  explicit LiteralFinder(std::string literal, bool ignore_case = false);

  // Whether `text` contains the literal (always true for an empty literal).
  bool found_in(std::string_view text) const;
  bool empty() const { return literal_.empty(); }

 private:
  bool found_ignoring_case(std::string_view text) const;

  std::string literal_;  // lower case when case is ignored
  bool ignore_case_ = false;
  size_t rare_ = 0;  // index in literal_ of the byte searched with memchr
};

}  // namespace lumadrift::agent::tools
